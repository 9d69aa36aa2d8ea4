// Credential store in the desktop's Secret Service, through the module that
// links its client library.
#include <cstdlib>

#include "common/optional_module.h"
#include "store/credential_store.h"
#include "store/secret_module.h"

namespace nd {
namespace {

class SecretServiceStore : public CredentialStore {
 public:
  explicit SecretServiceStore(const NotedeskSecretFunctions& f) : f_(f) {}

  std::optional<std::string> get(const std::string& name) override {
    char* value = nullptr;
    if (f_.lookup(name.c_str(), &value) != 1) return std::nullopt;
    std::string out(value);
    std::free(value);
    return out;
  }

  Status put(const std::string& name, const std::string& value) override {
    char* error = f_.store(name.c_str(), value.c_str());
    if (!error) return {};
    Status failed(StatusCode::io, error);
    std::free(error);
    return failed;
  }

  std::string describe() const override { return "Secret Service"; }

 private:
  const NotedeskSecretFunctions& f_;
};

}  // namespace

std::unique_ptr<CredentialStore> open_secret_service_store() {
  // Without a session bus libsecret would try to start one.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return nullptr;
  const auto get_functions = reinterpret_cast<NotedeskSecretFunctionsGetter>(
      optional_module_symbol(SECRET_MODULE_FILE, SECRET_MODULE_FUNCTIONS));
  // Without the module the file store serves, as without a keyring.
  if (!get_functions) return nullptr;
  const NotedeskSecretFunctions* f = get_functions();
  if (!f->service_answers()) return nullptr;
  return std::make_unique<SecretServiceStore>(*f);
}

}  // namespace nd
