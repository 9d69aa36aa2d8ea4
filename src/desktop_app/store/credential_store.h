// The per-user store that holds the sync token, the sync's encryption
// passwords and the AI key, so they never sit in the configuration file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/status.h"

namespace nd {

// Entry names.
inline constexpr const char* CREDENTIAL_AUTH_TOKEN = "auth_token";
inline constexpr const char* CREDENTIAL_API_KEY = "api_key";
// The sync's encryption passphrase and its second (salt) password.
inline constexpr const char* CREDENTIAL_CRYPT_PASSWORD = "crypt_password";
inline constexpr const char* CREDENTIAL_CRYPT_PASSWORD2 = "crypt_password2";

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
// (folder mode 0700, file mode 0600, replaced atomically). An empty
// `config_home` gives a store that keeps nothing and refuses secrets.
std::unique_ptr<CredentialStore> open_file_store(const std::string& config_home);

// The program's store: the Secret Service when it answers, else the file
// store under `config_home` (then `*fell_back` turns true).
// NOTEDESK_CREDENTIAL_STORE=file forces the file.
std::unique_ptr<CredentialStore> open_credential_store(const std::string& config_home, bool* fell_back);

}  // namespace nd
