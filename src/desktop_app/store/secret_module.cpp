// The Secret Service module: the only code that touches libsecret.
#include "store/secret_module.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Entries are told apart by the single string attribute "entry"; the row with a null name ends the
// attribute list. Storing, finding and clearing must share this schema to meet the same items.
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

int lookup(const char* name, char** value) {
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "entry", name, nullptr);
  if (error) {
    g_error_free(error);
    return -1;
  }
  if (!found) return 0;
  *value = ::strdup(found);
  // Memory from libsecret must go back through its own function, while the caller releases the
  // strdup copy with free(). A failed copy is reported as -1, not as a hit without text.
  secret_password_free(found);
  return *value ? 1 : -1;
}

char* store(const char* name, const char* value) {
  GError* error = nullptr;
  if (!*value) {
    secret_password_clear_sync(schema(), nullptr, &error, "entry", name, nullptr);
  } else {
    const std::string label = std::string("notedesk ") + name;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "entry",
                               name, nullptr);
  }
  // Success is judged by the error alone: clearing an entry that does not exist sets none, so
  // removing it twice succeeds.
  if (!error) return nullptr;
  char* message = ::strdup(error->message ? error->message : "Secret Service error");
  g_error_free(error);
  return message;
}

// One lookup, cut short after a few seconds: a bus without a keyring daemon
// can otherwise keep an activation request waiting for a long time.
int service_answers() {
  GCancellable* cancel = g_cancellable_new();
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread probe([&] {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), cancel, &error, "entry", "probe", nullptr);
    if (value) secret_password_free(value);
    // A missing "probe" entry is still an answer; only an error means the service failed.
    ok = error == nullptr;
    if (error) g_error_free(error);
    done = true;
  });
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(5);
  while (!done && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  // Cancelling makes a blocked lookup return with an error, so the join below ends and the result
  // is 0. The join must come before `cancel` is released and `ok` is read, since the thread uses
  // both by reference.
  if (!done) g_cancellable_cancel(cancel);
  probe.join();
  g_object_unref(cancel);
  return ok ? 1 : 0;
}

const NotedeskSecretFunctions FUNCTIONS = {service_answers, lookup, store};

}  // namespace

// C linkage keeps the symbol's name equal to SECRET_MODULE_FUNCTIONS, by which the program looks
// it up.
extern "C" __attribute__((visibility("default"))) const NotedeskSecretFunctions* notedesk_secret_functions() {
  return &FUNCTIONS;
}
