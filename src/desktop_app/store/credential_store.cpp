/*
 * Tries the Secret Service unless the environment variable is exactly "file", and takes the file
 * store on a null result, so forcing the file sets *fell_back too.
 */
#include "store/credential_store.h"

#include <cstdlib>

namespace nd {

std::unique_ptr<CredentialStore> open_credential_store(const std::string& config_home, bool* fell_back) {
  std::unique_ptr<CredentialStore> store;
  const char* forced = std::getenv("NOTEDESK_CREDENTIAL_STORE");
  if (!(forced && std::string(forced) == "file")) store = open_secret_service_store();
  *fell_back = !store;
  if (!store) store = open_file_store(config_home);
  return store;
}

}  // namespace nd
