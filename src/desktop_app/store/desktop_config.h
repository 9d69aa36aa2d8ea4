// The persistent settings in desktop_config.json beside the program.
//
// The record is the parsed JSON object itself: members keep the file's order,
// unknown members survive saves, and each reader applies its own fallback.
#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "common/json.h"
#include "common/status.h"
#include "store/credential_store.h"

namespace nd {

using DesktopConfig = Json;

inline constexpr const char* DEFAULT_SERVER_URL = "http://127.0.0.1:8080";
// The model a new configuration names (not the one the client sends for an
// empty name: MODEL_FOR_EMPTY_NAME).
inline constexpr const char* CONFIGURED_DEFAULT_MODEL = "gpt-4o-mini";

// The default `AiConfig` object.
Json default_ai_config();

// The credential members of the record: `auth_token` and `ai_config.api_key`.
// Each lookup may be a round trip to the desktop's keyring, so a request
// fetches only the ones it uses.
enum class Secrets : unsigned { none = 0, auth_token = 1, api_key = 2, both = 3 };

constexpr bool has(Secrets set, Secrets one) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

// The configuration file of one program and the credential store its secrets
// go to. Safe to use from several request threads at once.
class ConfigFile {
 public:
  // The record in the file `path`; `default_vault_dir` is the vault of a
  // record that names none. `secrets` outlives this object.
  ConfigFile(std::string path, std::string default_vault_dir, CredentialStore& secrets);

  const std::string& path() const { return path_; }
  CredentialStore& secrets() const { return secrets_; }

  // The default record (the default vault; empty credentials).
  DesktopConfig defaults() const;

  // Reads the file anew. Never fails: a missing, unreadable or unparsable
  // file (or one whose value is not an object) gives the default record. The
  // empty credential members named by `fetch` are filled from the credential
  // store; the others stay as the file has them. A damaged file (there, but
  // not a readable JSON object within the bounds) is first kept aside, once
  // per version of it: see kept_aside().
  DesktopConfig load(Secrets fetch = Secrets::both) const;

  // As load(), but running out of file descriptors while reading the file is
  // a failure (StatusCode::busy), not the default record: the request cannot
  // know which vault is meant.
  Result<DesktopConfig> load_checked(Secrets fetch = Secrets::both) const;

  // Where the file that the last load found damaged was kept
  // ("<path>.damaged-YYYYMMDD-HHMMSS"); empty when the last load found it
  // sound or missing.
  std::string kept_aside() const;

  // Fills the empty credential members named by `which` from the credential
  // store, where the entry exists.
  void fill_secrets(DesktopConfig& config, Secrets which) const;

  // Writes the whole record: the file replaced atomically through a temp file
  // and rename, with credential members written as empty text. A non-empty
  // credential member goes into the store. An empty one removes its entry
  // only when `fetched` names it (the record then holds the entry's real
  // value, so empty means cleared); otherwise the entry is left untouched.
  // Pass what the record was loaded with. A damaged file is kept aside first;
  // when that fails, nothing is written and the save fails.
  Status save(const DesktopConfig& config, Secrets fetched = Secrets::both) const;

  // Held by every load-change-save sequence, so concurrent changes never
  // drop each other.
  std::unique_lock<std::mutex> lock_updates() const { return std::unique_lock<std::mutex>(updates_); }

  // The configured vault folder as text: `current_vault_dir` when it is
  // non-empty text, else the default vault. Not made absolute.
  std::string vault_dir(const DesktopConfig& config) const;

 private:
  struct Read;
  // Reads and judges the file; keeps a damaged one aside.
  Read read_file() const;
  // Keeps the damaged file (`text` when it could be read) aside, once per
  // version of it, with one line on standard error.
  Status keep_aside(const struct stat& st, const std::string* text, const std::string& why) const;

  std::string path_;
  std::string default_vault_dir_;
  CredentialStore& secrets_;
  mutable std::mutex updates_;
  mutable std::mutex aside_mutex_;
  mutable std::string kept_aside_;  // of the last load; empty when sound
  // The version of the file kept aside last (device, inode, size, mtime).
  mutable std::array<long long, 4> kept_version_{};
};

// Absolute, folded form of `path` (relative to the working directory), without
// a trailing separator except for the root.
std::string absolute_folded(const std::string& path);

// Text member `name` of `object`, or `fallback` when it is missing or not text.
std::string text_member(const Json& object, const char* name, const std::string& fallback = {});

}  // namespace nd
