// The key and the sync token in a real Secret Service: a keyring daemon on a
// session bus of its own, with HOME and the XDG folders in a temp folder.
// The test runs itself again inside that bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/app_testing.h"
#include "common/json.h"
#include "common/temp_dir.h"
#include "endpoints/application.h"
#include "store/credential_store.h"
#include "store/desktop_config.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::post;
using testing::TempDir;
using testing::TestServer;

constexpr const char* INSIDE_BUS = "NOTEDESK_TEST_INSIDE_BUS";
const std::string KEY = "sk-keyring-0123456789";
const std::string TOKEN = "tok-keyring-42";

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether any file below `root` holds `secret`.
bool any_file_holds(const std::string& root, const std::string& secret) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.find(secret) != std::string::npos) return true;
  }
  return false;
}

// Inside the bus: the program's own settings flow against the keyring.
void check_inside_bus() {
  std::unique_ptr<CredentialStore> keyring = open_secret_service_store();
  ASSERT_TRUE(keyring) << "the keyring daemon does not answer";
  TestServer s(std::move(keyring));
  ASSERT_EQ(post(s, "/api/ai/config", Json{{"api_key", KEY}}).status, 200);
  ASSERT_EQ(post(s, "/api/sync/login", Json{{"server_url", "https://h"}, {"username", "u"}, {"token", TOKEN}}).status,
            200);
  // A save that fetched neither secret keeps both.
  ASSERT_EQ(post(s, "/api/desktop/set_vault", Json{{"vault_dir", s.vault()}}).status, 200);

  const DesktopConfig loaded = s.app().config().load();
  EXPECT_EQ(loaded["ai_config"]["api_key"], KEY);
  EXPECT_EQ(loaded["auth_token"], TOKEN);
  EXPECT_EQ(s.app().credentials().get(CREDENTIAL_API_KEY), KEY);
  EXPECT_EQ(s.app().credentials().get(CREDENTIAL_AUTH_TOKEN), TOKEN);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(any_file_holds(home, KEY));
  EXPECT_FALSE(any_file_holds(home, TOKEN));
  EXPECT_FALSE(any_file_holds(s.base_dir(), KEY));
  EXPECT_FALSE(any_file_holds(s.base_dir(), TOKEN));
}

TEST(SecretService, KeysLandInTheKeyringAndInNoFile) {
  if (std::getenv(INSIDE_BUS)) return check_inside_bus();
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is missing";

  TempDir home;
  const std::string runtime = home.path() + "/runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command =
      "env HOME='" + home.path() + "' XDG_CONFIG_HOME='" + home.path() + "/.config' XDG_DATA_HOME='" + home.path() +
      "/.local/share' XDG_CACHE_HOME='" + home.path() + "/.cache' XDG_RUNTIME_DIR='" + runtime +
      "' NOTEDESK_CREDENTIAL_STORE= " + INSIDE_BUS +
      "=1 dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets "
      ">/dev/null && exec \"$0\" --gtest_filter=SecretService.KeysLandInTheKeyringAndInNoFile' '" +
      self + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside the bus failed (its output is above)";
}

}  // namespace
}  // namespace nd
