// The per-user store that holds the sync token and the AI key, so they never
// sit in the configuration file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/status.h"

namespace nd {

// Entry names.
inline constexpr const char* CREDENTIAL_AUTH_TOKEN = "auth_token";
inline constexpr const char* CREDENTIAL_API_KEY = "api_key";

// Implementations are safe to call from several request threads at once.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored value, or nothing when the entry does not exist or the store
  // cannot be read.
  virtual std::optional<std::string> get(const std::string& name) = 0;
  // Stores `value`; an empty value removes the entry.
  virtual Status put(const std::string& name, const std::string& value) = 0;
  // Human-readable description for the start-up notice.
  virtual std::string describe() const = 0;
};

// The desktop Secret Service, or nullptr when it cannot be reached.
std::unique_ptr<CredentialStore> open_secret_service_store();

// A private file `notedesk/credentials.json` under `config_home`
// (folder mode 0700, file mode 0600, replaced atomically).
std::unique_ptr<CredentialStore> open_file_store(const std::string& config_home);

// $XDG_CONFIG_HOME, else $HOME/.config.
std::string default_config_home();

// The process-wide store, chosen on first use: the Secret Service when it
// answers, else the file store. NOTEDESK_CREDENTIAL_STORE=file forces the file.
CredentialStore& credential_store();

// Whether credential_store() fell back to the file.
bool credential_store_is_fallback();

// Replaces the process-wide store (tests). Call before serving: a reference
// returned by credential_store() earlier is left dangling.
void set_credential_store(std::unique_ptr<CredentialStore> store, bool fallback);

}  // namespace nd
