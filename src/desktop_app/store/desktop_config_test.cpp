/*
 * Exercises the configuration file on real temporary folders with the file-backed credential
 * store, so no desktop keyring takes part. One folder holds the configuration and another the
 * credentials, which lets a test look at each side separately. Most checks compare the exact bytes
 * on disk or the whole dumped record, so member order and formatting count as well as values. The
 * damage, descriptor and threading tests force conditions that ordinary loads and saves do not
 * meet.
 */
#include "store/desktop_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/files_testing.h"
#include "common/temp_dir.h"
#include "store/credential_store.h"

namespace nd {
namespace {
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The members depend on their order: both folders exist before the store and file_ take paths from
// them, and file_, which holds a reference to *store_, is destroyed first.
class ConfigTest : public ::testing::Test {
 protected:
  std::string config_file() const { return base_.path() + "/desktop_config.json"; }
  std::string credentials_file() const { return home_.path() + "/notedesk/credentials.json"; }

  TempDir base_;
  TempDir home_;
  std::unique_ptr<CredentialStore> store_ = open_file_store(home_.path());
  ConfigFile file_{config_file(), base_.path() + "/MyNotes", *store_};
};

TEST_F(ConfigTest, DefaultsWhenTheFileIsMissingOrBroken) {
  const std::string expected =
      "{\"current_vault_dir\": \"" + base_.path() +
      "/MyNotes\", \"server_url\": \"http://127.0.0.1:8080\", \"auth_token\": \"\", \"username\": \"\", "
      "\"ai_config\": {\"provider\": \"custom\", \"api_key\": \"\", \"base_url\": \"\", "
      "\"model_name\": \"gpt-4o-mini\", \"auto_execute_actions\": false}}";
  EXPECT_EQ(dump_api(file_.load()), expected);
  EXPECT_FALSE(std::filesystem::exists(config_file()));  // loading never creates it
  // In turn: a byte order mark before valid JSON, an object cut short, a byte that is not UTF-8, a
  // value that is not an object, and an empty file.
  for (const std::string broken : {"\xEF\xBB\xBF{}", "{\"a\": ", "{\"a\": \"\xff\"}", "[1]", ""}) {
    write_file(config_file(), broken);
    EXPECT_EQ(dump_api(file_.load()), expected) << broken;
  }
  std::filesystem::remove(config_file());
  // A directory can be opened for reading, so this case gets past open() and is turned down by the
  // regular-file test.
  std::filesystem::create_directory(config_file());
  EXPECT_EQ(dump_api(file_.load()), expected);
}

// The files kept aside beside the configuration.
std::vector<std::string> kept_files(const std::string& dir) {
  std::vector<std::string> out;
  // rfind() with position 0 matches only at the start of the name, so it serves as a prefix test.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("desktop_config.json.damaged-", 0) == 0) out.push_back(e.path().string());
  return out;
}

// A damaged file loads as the defaults, but is kept aside (once) before any
// save may replace it.
TEST_F(ConfigTest, DamagedFilesAreKeptAsideBeforeASaveReplacesThem) {
  // Well-formed JSON that must fail on depth alone: 70 arrays inside one object. The other cases
  // are a trailing comma, a non-object, and 5 MiB of padding against the 4 MiB bound.
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  for (const std::string damaged :
       {std::string("{\"current_vault_dir\": \"/v\", \"username\": \"u\",}"), std::string("[1]"),
        "{\"deep\": " + deep + "}", "{\"pad\": \"" + std::string(5 << 20, ' ') + "\"}"}) {
    // Copies from the previous round would spoil the count of one below.
    for (const auto& old : kept_files(base_.path())) std::filesystem::remove(old);
    write_file(config_file(), damaged);
    // Shortened so that a failure does not print the 5 MiB case.
    const std::string label = damaged.substr(0, 40);
    EXPECT_EQ(file_.load()["current_vault_dir"], base_.path() + "/MyNotes") << label;
    // A second load of the same version must not add a second copy.
    file_.load();
    const auto kept = kept_files(base_.path());
    ASSERT_EQ(kept.size(), 1u) << label;
    EXPECT_EQ(file_.kept_aside(), kept[0]) << label;
    // The oversized file is never read, so its copy can only come from the hard link.
    EXPECT_EQ(read_file(kept[0]), damaged) << label;
    EXPECT_EQ(read_file(config_file()), damaged) << label;  // loading changes nothing

    DesktopConfig c = file_.load();
    c["sync_interval_minutes"] = 5;
    ASSERT_TRUE(file_.save(c).ok()) << label;
    // The save renames a new file over the path, which leaves the linked copy with the old
    // content.
    EXPECT_EQ(read_file(kept[0]), damaged) << label;
    EXPECT_EQ(file_.load()["sync_interval_minutes"], 5) << label;
    // The load just before found the saved file sound, and that clears the path.
    EXPECT_EQ(file_.kept_aside(), "") << label;
  }
  // What cannot be kept aside is not replaced.
  std::filesystem::remove(config_file());
  // A directory can be neither hard-linked nor copied as text, so keep_aside() fails and save()
  // stops before it writes.
  std::filesystem::create_directory(config_file());
  file_.load();
  EXPECT_FALSE(file_.save(file_.defaults()).ok());
  EXPECT_TRUE(std::filesystem::is_directory(config_file()));
}

// Out of descriptors the file cannot say which vault is meant.
TEST_F(ConfigTest, RunningOutOfDescriptorsIsAFailureNotTheDefaults) {
  write_file(config_file(), "{\"current_vault_dir\": \"/configured\"}");
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  // Only the soft limit drops, to keep the filling loop short; the hard limit stays, so the old
  // value can be restored.
  low.rlim_cur = std::min<rlim_t>(was.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  // Taken at once, before later calls can overwrite errno; it shows that the loop ended for want
  // of descriptors.
  const int err = errno;
  // Secrets::none keeps the credential store out of both calls, so a failure can only come from
  // the configuration file.
  const auto loaded = file_.load_checked(Secrets::none);
  const Status saved = file_.save(Json::object(), Secrets::none);
  // Descriptors and limit are restored before the first ASSERT on the results, since a failing one
  // leaves the test at once and would starve those that follow.
  for (const int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &was);
  ASSERT_TRUE(err == EMFILE || err == ENFILE) << err;
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code(), StatusCode::busy);
  EXPECT_FALSE(saved.ok());
  // The same object recovers once descriptors are free, and the refused save has left the file as
  // it was.
  EXPECT_EQ(file_.load_checked(Secrets::none).value()["current_vault_dir"], "/configured");
  EXPECT_EQ(read_file(config_file()), "{\"current_vault_dir\": \"/configured\"}");
}

TEST_F(ConfigTest, LoadsAsParsedAndSavesInPlace) {
  // "zeta" is a member the code does not know, placed first to show that such members keep both
  // content and position.
  write_file(config_file(), "{\"zeta\": [1, {}], \"username\": \"李\", \"current_vault_dir\": \"C:\\\\v\"}");
  DesktopConfig c = file_.load();
  EXPECT_EQ(dump_api(c), "{\"zeta\": [1, {}], \"username\": \"李\", \"current_vault_dir\": \"C:\\\\v\"}");
  c["current_vault_dir"] = "/new";
  c["server_url"] = "http://s";
  ASSERT_TRUE(file_.save(c).ok());
  // The changed member stays in its place and the new one goes to the end. No auth_token appears,
  // because saving blanks only credentials the record has.
  EXPECT_EQ(read_file(config_file()),
            "{\n  \"zeta\": [\n    1,\n    {}\n  ],\n  \"username\": \"李\",\n"
            "  \"current_vault_dir\": \"/new\",\n  \"server_url\": \"http://s\"\n}");
}

TEST_F(ConfigTest, CredentialsLiveInTheStoreNotTheFile) {
  write_file(config_file(), "{\"auth_token\": \"tok\", \"ai_config\": {\"api_key\": \"sk-1\", \"model_name\": \"m\"}}");
  DesktopConfig c = file_.load();
  EXPECT_EQ(c["ai_config"]["api_key"], "sk-1");  // a key in the file is used as found
  ASSERT_TRUE(file_.save(c).ok());
  const std::string file = read_file(config_file());
  EXPECT_EQ(file.find("sk-1"), std::string::npos);
  EXPECT_EQ(file.find("\"tok\""), std::string::npos);
  EXPECT_NE(file.find("\"api_key\": \"\""), std::string::npos);
  // The file now holds empty text for both, so these values come from the store.
  EXPECT_EQ(file_.load()["ai_config"]["api_key"], "sk-1");
  EXPECT_EQ(file_.load()["auth_token"], "tok");

  struct stat st;
  ASSERT_EQ(::stat(credentials_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home_.path() + "/notedesk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An empty value removes the entry; a record without the member leaves it.
  c = file_.load();
  // load() fetched both credentials and save() assumes the same by default, so empty text here
  // means cleared and the entry goes.
  c["auth_token"] = "";
  c["ai_config"].erase("api_key");
  ASSERT_TRUE(file_.save(c).ok());
  EXPECT_EQ(store_->get(CREDENTIAL_AUTH_TOKEN), std::nullopt);
  EXPECT_EQ(store_->get(CREDENTIAL_API_KEY), "sk-1");
}

TEST_F(ConfigTest, VaultDirFallbacksAndAbsoluteForm) {
  EXPECT_EQ(file_.vault_dir(Json::object()), base_.path() + "/MyNotes");
  EXPECT_EQ(file_.vault_dir(Json::parse("{\"current_vault_dir\": \"\"}")), base_.path() + "/MyNotes");
  // Null is not text, so it counts as unset just like a missing or empty member.
  EXPECT_EQ(file_.vault_dir(Json::parse("{\"current_vault_dir\": null}")), base_.path() + "/MyNotes");
  EXPECT_EQ(file_.vault_dir(Json::parse("{\"current_vault_dir\": \"notes\"}")), "notes");
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absolute_folded("notes"), cwd + "/notes");
  EXPECT_EQ(absolute_folded("/a/b/../c/./d/"), "/a/c/d");
  EXPECT_EQ(absolute_folded("/"), "/");
}

TEST_F(ConfigTest, ConcurrentUpdatesUnderTheLockLoseNothing) {
  write_file(config_file(), "{\"username\": \"u\"}");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] {
      for (int j = 0; j < 20; ++j) {
        // Held to the end of the round, past the save; released earlier, another thread could load
        // the old record and write it back.
        auto lock = file_.lock_updates();
        DesktopConfig c = file_.load();
        c["k" + std::to_string(i)] = j;
        ASSERT_TRUE(file_.save(c).ok());
      }
    });
  }
  // Readers never see a half-written file.
  for (int j = 0; j < 200; ++j) ASSERT_EQ(file_.load()["username"], "u");
  for (auto& t : threads) t.join();
  const DesktopConfig c = file_.load();
  // Each thread writes only its own member and ends on 19, so a smaller or missing value means
  // another thread's save dropped its last change.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c["k" + std::to_string(i)], 19);
}

}  // namespace
}  // namespace nd
