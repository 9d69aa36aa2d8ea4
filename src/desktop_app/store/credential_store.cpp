#include "store/credential_store.h"

#include <cstdlib>
#include <mutex>

namespace nd {
namespace {

std::mutex g_store_mutex;
std::unique_ptr<CredentialStore> g_store;
bool g_fallback = false;

}  // namespace

std::string default_config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

CredentialStore& credential_store() {
  std::lock_guard lock(g_store_mutex);
  if (!g_store) {
    const char* forced = std::getenv("NOTEDESK_CREDENTIAL_STORE");
    if (!(forced && std::string(forced) == "file")) g_store = open_secret_service_store();
    g_fallback = !g_store;
    if (!g_store) g_store = open_file_store(default_config_home());
  }
  return *g_store;
}

bool credential_store_is_fallback() {
  credential_store();
  std::lock_guard lock(g_store_mutex);
  return g_fallback;
}

void set_credential_store(std::unique_ptr<CredentialStore> store, bool fallback) {
  std::lock_guard lock(g_store_mutex);
  g_store = std::move(store);
  g_fallback = fallback;
}

}  // namespace nd
