#include "store/desktop_config.h"

#include <atomic>
#include <filesystem>
#include <iostream>

#include "common/file_io.h"
#include "common/json_limits.h"
#include "platform/platform.h"
#include "store/config_limits.h"
#include "store/credential_store.h"
#include "store/locations.h"

namespace nd {
namespace fs = std::filesystem;

namespace {

// Fills an empty text member from its credential entry, if the entry exists.
void fill_credential(Json& object, const char* member, const char* entry) {
  auto it = object.find(member);
  if (it == object.end() || !it->is_string() || !it->get_ref<const std::string&>().empty()) return;
  if (auto value = credential_store().get(entry)) *it = *value;
}

// Moves a text member's value into the store and blanks it in `object`. An
// empty value that was never fetched says nothing about the entry.
Status stash_credential(Json& object, const char* member, const char* entry, bool fetched) {
  auto it = object.find(member);
  if (it == object.end()) return {};
  if (!it->is_string()) return {};  // not ours to interpret; written as is
  const std::string value = it->get<std::string>();
  *it = "";
  if (value.empty() && !fetched) return {};
  return credential_store().put(entry, value);
}

// One line on standard error for the first refused file of this process.
void report_refused_config(const std::string& why) {
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true))
    std::cerr << "Ignoring " << locations().config_file << " (" << why << "); using the default settings" << std::endl;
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

DesktopConfig default_desktop_config() {
  Json config = Json::object();
  config["current_vault_dir"] = locations().default_vault_dir;
  config["server_url"] = DEFAULT_SERVER_URL;
  config["auth_token"] = "";
  config["username"] = "";
  config["ai_config"] = default_ai_config();
  return config;
}

DesktopConfig load_desktop_config(Secrets fetch) {
  Json config;
  bool loaded = false;
  {
    std::string text;
    // An oversized file would be read on every request: it is left as it is
    // and loaded as unreadable.
    const Status read = read_whole_file(locations().config_file, text, MAX_CONFIG_FILE_BYTES);
    if (read.code() == StatusCode::too_large) {
      report_refused_config("larger than " + std::to_string(MAX_CONFIG_FILE_BYTES) + " bytes");
    } else if (read.ok()) {
      if (json_text_depth(text) > MAX_JSON_DEPTH)
        report_refused_config("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
      else
        loaded = parse_json_strict(text, config) && config.is_object();
    }
  }
  if (!loaded) config = default_desktop_config();
  fill_secrets(config, fetch);
  return config;
}

void fill_secrets(DesktopConfig& config, Secrets which) {
  if (has(which, Secrets::auth_token)) fill_credential(config, "auth_token", CREDENTIAL_AUTH_TOKEN);
  if (!has(which, Secrets::api_key)) return;
  auto ai = config.find("ai_config");
  if (ai != config.end() && ai->is_object()) fill_credential(*ai, "api_key", CREDENTIAL_API_KEY);
}

Status save_desktop_config(const DesktopConfig& config, Secrets fetched) {
  Json record = config;
  Status stashed = stash_credential(record, "auth_token", CREDENTIAL_AUTH_TOKEN, has(fetched, Secrets::auth_token));
  if (!stashed.ok()) return Status(stashed.code(), "credential store: " + stashed.message());
  auto ai = record.find("ai_config");
  if (ai != record.end() && ai->is_object()) {
    stashed = stash_credential(*ai, "api_key", CREDENTIAL_API_KEY, has(fetched, Secrets::api_key));
    if (!stashed.ok()) return Status(stashed.code(), "credential store: " + stashed.message());
  }
  std::string text = dump_config(record, platform::EOL);
  return write_file_atomically(locations().config_file, text);
}

std::unique_lock<std::mutex> lock_config_updates() {
  static std::mutex m;
  return std::unique_lock<std::mutex>(m);
}

std::string text_member(const Json& object, const char* name, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

std::string configured_vault_dir(const DesktopConfig& config) {
  const std::string dir = text_member(config, "current_vault_dir");
  return dir.empty() ? locations().default_vault_dir : dir;
}

std::string absolute_folded(const std::string& path) {
  std::string out = fs::absolute(fs::path(path)).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace nd
