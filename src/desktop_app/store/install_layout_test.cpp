/*
 * Checks how environment variables, a fake xdg-user-dir script and the marker file decide where
 * configuration, caches and the default vault go. The fixture points HOME and PATH at temp folders
 * before each test, and its ScopedEnv member restores the old values when the fixture is
 * destroyed. Tests change the environment first and resolve afterwards, because the functions
 * under test read the variables afresh on each call. Since the environment belongs to the whole
 * process, these tests must not run in parallel threads.
 */
#include "store/install_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/files_testing.h"
#include "common/temp_dir.h"
#include "store/desktop_config.h"
#include "store/locations.h"
#include "store/page_state.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Only the first call for a name records the old value. A test that changes HOME again after
  // SetUp therefore still gets back the value from before the test, not the temp folder.
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // An empty optional records that the variable was unset, which differs from set but empty;
      // the destructor then removes it instead of setting "".
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// HOME and XDG_CONFIG_HOME in a temp folder; PATH holds only a folder for a
// fake xdg-user-dir plus the system's (for the shell it runs under).
class InstallLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path());
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    // The fake's folder comes first, so the shell finds it before a real xdg-user-dir in /usr/bin.
    env_.set("PATH", bin_.path() + ":/usr/bin:/bin");
  }
  // A fake `xdg-user-dir` running `script_body`.
  void fake_xdg_user_dir(const std::string& script_body) {
    const auto path = bin_.write("xdg-user-dir", "#!/bin/sh\n" + script_body + "\n");
    // The shell started by popen can run the script only with execute permission.
    fs::permissions(path, fs::perms::owner_all);
  }

  ScopedEnv env_;
  TempDir home_;
  TempDir bin_;
};

TEST_F(InstallLayoutTest, DocumentsFolderFromXdgUserDirElseHomeDocuments) {
  struct Case {
    const char* name;
    std::string script;  // empty: the tool prints the folder below
    std::string expected;
  };
  const std::string home = home_.path();
  const Case cases[] = {
      {"configured folder", "echo " + home + "/Dokumente", home + "/Dokumente"},
      {"trailing slash dropped", "echo " + home + "/Docs/", home + "/Docs"},
      {"HOME means not set", "echo " + home, home + "/Documents"},
      {"relative answer ignored", "echo Documents", home + "/Documents"},
      {"tool fails", "exit 3", home + "/Documents"},
      {"tool prints nothing", "true", home + "/Documents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the script of the one before, and the next call picks it up because no
    // answer is cached.
    fake_xdg_user_dir(c.script);
    EXPECT_EQ(documents_dir(), c.expected);
    EXPECT_EQ(installed_default_vault(), c.expected + "/MyNotes");
  }
}

TEST_F(InstallLayoutTest, ConfigFileUnderXdgConfigHome) {
  EXPECT_EQ(installed_config_file(resolve_user_folders().config_home),
            home_.path() + "/.config/notedesk/desktop_config.json");
  // An absolute XDG_CONFIG_HOME wins although HOME is still usable; the folder need not exist, as
  // only the path is put together.
  env_.set("XDG_CONFIG_HOME", home_.path() + "/cfg");
  EXPECT_EQ(installed_config_file(resolve_user_folders().config_home),
            home_.path() + "/cfg/notedesk/desktop_config.json");
}

// Without a home folder of this user's own, what would live below it is off
// rather than put in a shared place; an XDG folder still counts.
TEST_F(InstallLayoutTest, WithoutAUsableHomeNothingGoesToASharedPlace) {
  // SetUp clears only XDG_CONFIG_HOME. Values inherited for these two would fill cache_dir and
  // data_dir whatever HOME says.
  for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME"}) env_.set(name, std::nullopt);
  TempDir others;
  write_file(others.path() + "/file", "");
  std::vector<std::pair<const char*, std::optional<std::string>>> homes = {
      {"unset", std::nullopt}, {"empty", ""}, {"relative", "home"}, {"a file", others.path() + "/file"}};
  // Giving a folder to another user needs root, so this case is added only then. It passes the
  // checks for an absolute path and a folder, and fails on the owner alone.
  if (::geteuid() == 0) {
    fs::create_directory(others.path() + "/theirs");
    ASSERT_EQ(::chown((others.path() + "/theirs").c_str(), 65534, 65534), 0);
    homes.push_back({"another user's folder", others.path() + "/theirs"});
  }
  for (const auto& [name, home] : homes) {
    SCOPED_TRACE(name);
    env_.set("HOME", home);
    const UserFolders f = resolve_user_folders();
    EXPECT_EQ(f.config_home, "");
    EXPECT_EQ(f.cache_dir, "");
    EXPECT_EQ(f.data_dir, "");
  }
  // What would be kept there is refused, not written elsewhere.
  EXPECT_FALSE(open_file_store("")->put("token", "secret").ok());
  EXPECT_EQ(open_file_store("")->get("token"), std::nullopt);
  PageStateFile state("");
  EXPECT_FALSE(state.save(Json::object()).ok());
  EXPECT_EQ(state.load(), Json::object());

  // HOME still holds the last unusable value from the loop, so cache_dir can come only from this
  // variable, while data_dir stays empty.
  env_.set("XDG_CACHE_HOME", others.path() + "/cache");
  const UserFolders f = resolve_user_folders();
  EXPECT_EQ(f.cache_dir, others.path() + "/cache/notedesk");
  EXPECT_EQ(f.data_dir, "");
}

TEST_F(InstallLayoutTest, MarkerSwitchesLocationsAndDefaultVault) {
  fake_xdg_user_dir("echo " + home_.path() + "/Docs");
  TempDir base;

  const auto store = open_file_store(home_.path());
  Locations where = resolve_locations(base.path());  // no marker: everything beside the program
  EXPECT_FALSE(where.installed);
  EXPECT_EQ(where.config_file, base.path() + "/desktop_config.json");
  const ConfigFile beside(where.config_file, where.default_vault_dir, *store);
  EXPECT_EQ(beside.vault_dir(beside.load()), base.path() + "/MyNotes");

  // An empty file is enough, since only the marker's existence is tested.
  write_file(base.path() + "/" + INSTALLED_MARKER, "");
  where = resolve_locations(base.path());
  EXPECT_TRUE(where.installed);
  EXPECT_EQ(where.static_dir, base.path() + "/static");  // the front end stays
  EXPECT_EQ(where.config_file, home_.path() + "/.config/notedesk/desktop_config.json");
  const ConfigFile installed(where.config_file, where.default_vault_dir, *store);
  EXPECT_EQ(installed.defaults()["current_vault_dir"], home_.path() + "/Docs/MyNotes");
  // The object names no vault, so the default handed to the constructor is expected back.
  EXPECT_EQ(installed.vault_dir(Json::object()), home_.path() + "/Docs/MyNotes");
}

}  // namespace
}  // namespace nd
