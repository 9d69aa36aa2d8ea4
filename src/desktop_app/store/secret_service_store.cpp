// Credential store in the desktop's Secret Service (through libsecret).
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "store/credential_store.h"

namespace nd {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.notedesk.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

class SecretServiceStore : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string& name) override {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "entry", name.c_str(), nullptr);
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
    if (!value) return std::nullopt;
    std::string out(value);
    secret_password_free(value);
    return out;
  }

  std::string put(const std::string& name, const std::string& value) override {
    GError* error = nullptr;
    if (value.empty()) {
      secret_password_clear_sync(schema(), nullptr, &error, "entry", name.c_str(), nullptr);
    } else {
      const std::string label = "notedesk " + name;
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                 "entry", name.c_str(), nullptr);
    }
    if (!error) return {};
    std::string message = error->message ? error->message : "Secret Service error";
    g_error_free(error);
    return message;
  }

  std::string describe() const override { return "Secret Service"; }
};

// One lookup, cut short after a few seconds: a bus without a keyring daemon
// can otherwise keep an activation request waiting for a long time.
bool service_answers() {
  GCancellable* cancel = g_cancellable_new();
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread probe([&] {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), cancel, &error, "entry", "probe", nullptr);
    if (value) secret_password_free(value);
    ok = error == nullptr;
    if (error) g_error_free(error);
    done = true;
  });
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(5);
  while (!done && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  if (!done) g_cancellable_cancel(cancel);
  probe.join();
  g_object_unref(cancel);
  return ok;
}

}  // namespace

std::unique_ptr<CredentialStore> open_secret_service_store() {
  // Without a session bus libsecret would try to start one.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return nullptr;
  if (!service_answers()) return nullptr;
  return std::make_unique<SecretServiceStore>();
}

}  // namespace nd
