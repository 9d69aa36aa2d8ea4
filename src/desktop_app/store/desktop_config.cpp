/*
 * Loads and saves the settings record, split between a JSON file and a credential store. Both
 * directions go through read_file(), which judges the file on disk and hands a damaged one to
 * keep_aside() before anything can replace it. Loading then takes the parsed object or the
 * defaults and fills empty credentials from the store. Saving moves credentials into the store,
 * checks the file on disk, and only then writes. aside_mutex_ guards just the note of what was
 * kept; a load-change-save sequence relies on its caller holding lock_updates().
 */
#include "store/desktop_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "common/file_io.h"
#include "common/json_limits.h"
#include "common/time_ns.h"
#include "common/unique_fd.h"
#include "platform/platform.h"
#include "store/config_limits.h"

namespace nd {
namespace fs = std::filesystem;

namespace {

// Fills an empty text member from its credential entry, if the entry exists.
void fill_credential(CredentialStore& store, Json& object, const char* member, const char* entry) {
  auto it = object.find(member);
  // Text already in the file wins over the store's entry, and a missing or non-text member is left
  // as it is.
  if (it == object.end() || !it->is_string() || !it->get_ref<const std::string&>().empty()) return;
  if (auto value = store.get(entry)) *it = *value;
}

// Moves a text member's value into the store and blanks it in `object`. An
// empty value that was never fetched says nothing about the entry.
Status stash_credential(CredentialStore& store, Json& object, const char* member, const char* entry, bool fetched) {
  auto it = object.find(member);
  if (it == object.end()) return {};
  if (!it->is_string()) return {};  // not ours to interpret; written as is
  // Copied first, because the next line blanks the same member through `it`.
  const std::string value = it->get<std::string>();
  *it = "";
  // A record loaded with Secrets::none has an empty auth_token even when the store holds one;
  // passing that empty text to put() would remove the entry.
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

// The outcome of one read. A missing file leaves `sound` false and `aside` ok, so a load takes the
// defaults and a save may go ahead.
struct ConfigFile::Read {
  Json config;         // the object, when `sound`
  bool sound = false;  // a readable JSON object within the bounds
  bool out_of_descriptors = false;
  Status aside;  // keeping a damaged file aside failed
};

Status ConfigFile::keep_aside(const struct stat& st, const std::string* text, const std::string& why) const {
  std::lock_guard lock(aside_mutex_);
  // These four numbers stand for the file's content, so repeated loads of one damaged file make
  // one copy, while a rewritten file gets its own.
  const std::array<long long, 4> version{static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                                         static_cast<long long>(st.st_size), mtime_ns_of(st)};
  // Sound, missing and failed reads clear kept_aside_, so an equal version counts only while the
  // copy noted here still belongs to the last file judged.
  if (!kept_aside_.empty() && version == kept_version_) return {};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string aside = path_ + ".damaged-" + stamp;
  // A name counts as free only when access() fails with ENOENT; any other error leaves that
  // unknown and moves on. A second damaged version within one second gets "-2", and the search
  // gives up once "-100" is taken as well.
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0 || errno != ENOENT; ++n) {
    if (n > 100) return Status(StatusCode::io, path_ + ": no free name to keep it aside");
    aside = path_ + ".damaged-" + stamp + "-" + std::to_string(n);
  }
  // A second name for the same file survives the save's replacement and
  // needs no reading; a copy where links are not possible.
  if (::link(path_.c_str(), aside.c_str()) != 0) {
    const int err = errno;
    // Without the text (an oversized file, a directory, a failed read) the link was the only way,
    // so its error is the result.
    if (!text) return Status::from_errno(err, "cannot keep " + path_ + " aside");
    if (const Status copied = write_file_atomically(aside, *text, 0600); !copied.ok()) return copied;
  }
  // Noted only once the link or copy exists, so a failed attempt is made again at the next read.
  kept_aside_ = aside;
  kept_version_ = version;
  std::cerr << "The settings file " << path_ << " cannot be used (" << why << "); kept it as " << aside
            << " and using the default settings" << std::endl;
  return {};
}

ConfigFile::Read ConfigFile::read_file() const {
  Read r;
  // Non-blocking: a FIFO must not wait for a writer.
  const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    const int err = errno;
    // Running out of descriptors says nothing about the file, so it is told apart from a missing
    // one and leaves kept_aside_ alone.
    if (err == EMFILE || err == ENFILE) {
      r.out_of_descriptors = true;
      return r;
    }
    std::lock_guard lock(aside_mutex_);
    kept_aside_.clear();  // missing (or unreachable): nothing to keep
    return r;
  }
  struct stat st {};
  std::string why;
  std::string text;
  bool have_text = false;
  // Asked of the open descriptor, so type and size belong to the file about to be read even if a
  // save renames another over the path meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > MAX_CONFIG_FILE_BYTES) {
    // An oversized file would be read on every request: never read whole.
    why = "larger than " + std::to_string(MAX_CONFIG_FILE_BYTES) + " bytes";
  } else if (const Status read = read_whole_fd(fd.get(), path_, text); !read.ok()) {
    why = read.message();
  } else {
    // Set before the content is judged, so that text which does not parse can still be copied
    // aside where linking fails.
    have_text = true;
    // The size is tested again because the file may have grown since fstat(), and the depth is
    // taken from the text so that the parser never meets excessive nesting.
    if (text.size() > MAX_CONFIG_FILE_BYTES)
      why = "larger than " + std::to_string(MAX_CONFIG_FILE_BYTES) + " bytes";
    else if (json_text_depth(text) > MAX_JSON_DEPTH)
      why = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
    else if (!parse_json_strict(text, r.config))
      why = "not valid JSON";
    else if (!r.config.is_object())
      why = "not a JSON object";
  }
  if (why.empty()) {
    r.sound = true;
    std::lock_guard lock(aside_mutex_);
    kept_aside_.clear();
    return r;
  }
  r.aside = keep_aside(st, have_text ? &text : nullptr, why);
  // A path from an earlier damaged version must not pass for a copy of this one. keep_aside() has
  // released aside_mutex_ by now, so it can be locked again.
  if (!r.aside.ok()) {
    std::lock_guard lock(aside_mutex_);
    kept_aside_.clear();
  }
  return r;
}

std::string ConfigFile::kept_aside() const {
  std::lock_guard lock(aside_mutex_);
  return kept_aside_;
}

DesktopConfig ConfigFile::defaults() const {
  // The order of these assignments is the order of the members in answers and in the saved file.
  Json config = Json::object();
  config["current_vault_dir"] = default_vault_dir_;
  config["server_url"] = DEFAULT_SERVER_URL;
  config["auth_token"] = "";
  config["username"] = "";
  config["ai_config"] = default_ai_config();
  return config;
}

DesktopConfig ConfigFile::load(Secrets fetch) const {
  Read r = read_file();
  // Running out of descriptors also ends in the defaults here; load_checked() is the one that
  // reports it.
  DesktopConfig config = r.sound ? std::move(r.config) : defaults();
  fill_secrets(config, fetch);
  return config;
}

Result<DesktopConfig> ConfigFile::load_checked(Secrets fetch) const {
  Read r = read_file();
  if (r.out_of_descriptors) return Status(StatusCode::busy, path_ + ": out of file descriptors");
  DesktopConfig config = r.sound ? std::move(r.config) : defaults();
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
  // A copy, because blanking the credentials must not reach the caller's record.
  Json record = config;
  // Credentials go first: when the store refuses one, the file keeps whatever it still holds. When
  // a later step fails, the store already has the new values.
  Status stashed =
      stash_credential(secrets_, record, "auth_token", CREDENTIAL_AUTH_TOKEN, has(fetched, Secrets::auth_token));
  if (!stashed.ok()) return Status(stashed.code(), "credential store: " + stashed.message());
  auto ai = record.find("ai_config");
  if (ai != record.end() && ai->is_object()) {
    stashed = stash_credential(secrets_, *ai, "api_key", CREDENTIAL_API_KEY, has(fetched, Secrets::api_key));
    if (!stashed.ok()) return Status(stashed.code(), "credential store: " + stashed.message());
  }
  // A damaged file is never replaced before it is kept aside.
  if (const Read current = read_file(); current.out_of_descriptors)
    return Status(StatusCode::busy, path_ + ": out of file descriptors");
  else if (!current.aside.ok())
    return current.aside;
  // Nothing from the file just read is merged in, so the record replaces it whole, including
  // changes made since the record was loaded.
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
  // Works on the text alone, so symbolic links are not resolved and the path need not exist.
  // "/a/b/../c/./d/" becomes "/a/c/d/" and then loses its last slash; the size test keeps "/" from
  // becoming empty.
  std::string out = fs::absolute(fs::path(path)).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace nd
