#include "store/desktop_config.h"

#include <atomic>
#include <filesystem>
#include <iostream>

#include "common/file_io.h"
#include "common/json_limits.h"
#include "platform/platform.h"
#include "store/config_limits.h"

namespace nd {
namespace fs = std::filesystem;

namespace {

// Fills an empty text member from its credential entry, if the entry exists.
void fill_credential(CredentialStore& store, Json& object, const char* member, const char* entry) {
  auto it = object.find(member);
  if (it == object.end() || !it->is_string() || !it->get_ref<const std::string&>().empty()) return;
  if (auto value = store.get(entry)) *it = *value;
}

// Moves a text member's value into the store and blanks it in `object`. An
// empty value that was never fetched says nothing about the entry.
Status stash_credential(CredentialStore& store, Json& object, const char* member, const char* entry, bool fetched) {
  auto it = object.find(member);
  if (it == object.end()) return {};
  if (!it->is_string()) return {};  // not ours to interpret; written as is
  const std::string value = it->get<std::string>();
  *it = "";
  if (value.empty() && !fetched) return {};
  return store.put(entry, value);
}

}  // namespace

Json default_ai_config() {
  Json ai = Json::object();
  ai["provider"] = "custom";
  ai["api_key"] = "";
  ai["base_url"] = "";
  ai["model_name"] = CONFIGURED_DEFAULT_MODEL;
  ai["auto_execute_actions"] = false;
  return ai;
}

ConfigFile::ConfigFile(std::string path, std::string default_vault_dir, CredentialStore& secrets)
    : path_(std::move(path)), default_vault_dir_(std::move(default_vault_dir)), secrets_(secrets) {}

void ConfigFile::report_refused(const std::string& why) const {
  if (!reported_.exchange(true))
    std::cerr << "Ignoring " << path_ << " (" << why << "); using the default settings" << std::endl;
}

DesktopConfig ConfigFile::defaults() const {
  Json config = Json::object();
  config["current_vault_dir"] = default_vault_dir_;
  config["server_url"] = DEFAULT_SERVER_URL;
  config["auth_token"] = "";
  config["username"] = "";
  config["ai_config"] = default_ai_config();
  return config;
}

DesktopConfig ConfigFile::load(Secrets fetch) const {
  Json config;
  bool loaded = false;
  {
    std::string text;
    // An oversized file would be read on every request: it is left as it is
    // and loaded as unreadable.
    const Status read = read_whole_file(path_, text, MAX_CONFIG_FILE_BYTES);
    if (read.code() == StatusCode::too_large) {
      report_refused("larger than " + std::to_string(MAX_CONFIG_FILE_BYTES) + " bytes");
    } else if (read.ok()) {
      if (json_text_depth(text) > MAX_JSON_DEPTH)
        report_refused("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
      else
        loaded = parse_json_strict(text, config) && config.is_object();
    }
  }
  if (!loaded) config = defaults();
  fill_secrets(config, fetch);
  return config;
}

void ConfigFile::fill_secrets(DesktopConfig& config, Secrets which) const {
  if (has(which, Secrets::auth_token)) fill_credential(secrets_, config, "auth_token", CREDENTIAL_AUTH_TOKEN);
  if (!has(which, Secrets::api_key)) return;
  auto ai = config.find("ai_config");
  if (ai != config.end() && ai->is_object()) fill_credential(secrets_, *ai, "api_key", CREDENTIAL_API_KEY);
}

Status ConfigFile::save(const DesktopConfig& config, Secrets fetched) const {
  Json record = config;
  Status stashed =
      stash_credential(secrets_, record, "auth_token", CREDENTIAL_AUTH_TOKEN, has(fetched, Secrets::auth_token));
  if (!stashed.ok()) return Status(stashed.code(), "credential store: " + stashed.message());
  auto ai = record.find("ai_config");
  if (ai != record.end() && ai->is_object()) {
    stashed = stash_credential(secrets_, *ai, "api_key", CREDENTIAL_API_KEY, has(fetched, Secrets::api_key));
    if (!stashed.ok()) return Status(stashed.code(), "credential store: " + stashed.message());
  }
  std::string text = dump_config(record, platform::EOL);
  return write_file_atomically(path_, text);
}

std::string text_member(const Json& object, const char* name, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

std::string ConfigFile::vault_dir(const DesktopConfig& config) const {
  const std::string dir = text_member(config, "current_vault_dir");
  return dir.empty() ? default_vault_dir_ : dir;
}

std::string absolute_folded(const std::string& path) {
  std::string out = fs::absolute(fs::path(path)).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace nd
