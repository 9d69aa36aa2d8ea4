// The vault chooser's folder browser and the page's own state on the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app_testing.h"
#include "common/json.h"
#include "common/temp_dir.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::parse_answer;
using testing::post;
using testing::TempDir;
using testing::TestServer;

// Sets an environment variable for the fixture's lifetime.
class EnvOverride {
 public:
  // Remembers the value found before the override. An unset variable leaves old_ empty, so the
  // destructor unsets it again instead of leaving an empty string behind.
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Held as a bare pointer, so the name must outlive this object; the fixture passes string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// HOME and XDG_CONFIG_HOME in temp folders, and a server.
class Chooser : public ::testing::Test {
 protected:
  // Members are built in this order: both folders exist before the variables point at them, and
  // the server starts last, with the environment already changed. Destruction runs backwards, so
  // the server is gone before the variables are restored and the folders removed.
  TempDir home_;
  TempDir config_home_;
  EnvOverride home_env_{"HOME", home_.path()};
  EnvOverride xdg_env_{"XDG_CONFIG_HOME", config_home_.path()};
  // Optional so that a test can end this server and start another over the same folders.
  std::optional<TestServer> server_{std::in_place};

  testing::Reply get(const std::string& target) const {
    const auto a = parse_answer(server_->get(target));
    return {a.status, a.body};
  }
  static std::string q(const std::string& s) {  // percent-encodes a query value
    std::string out;
    const char* hex = "0123456789ABCDEF";
    // Works byte by byte, high nibble first, so 0xFF becomes %FF and each byte of a multi-byte
    // character gets its own escape. The unsigned type keeps std::isalnum defined and the shift
    // within 0 to 15 for bytes from 0x80 up.
    for (const unsigned char c : s) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
        out += static_cast<char>(c);
      else
        out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
  }
  std::string state_file() const { return config_home_.path() + "/notedesk/page_state.json"; }
};

TEST_F(Chooser, ListsSubFoldersSortedWithHiddenOnRequest) {
  TempDir t;
  for (const char* d : {"beta", "Alpha", "笔记", ".git", "gamma/deep"}) fs::create_directories(t / d);
  t.write("file.md", "x");
  t.write("beta/inside.md", "x");
  // Not valid UTF-8, so no expected list below holds it.
  fs::create_directories(t / std::string("bad\xff"));
  // Links are judged by their target: this one is listed as a folder, the one to file.md is not.
  fs::create_directory_symlink(t / "beta", t / "link_to_beta");
  fs::create_symlink(t / "file.md", t / "link_to_file");

  const std::string p = t.path();
  // Names are compared in order: "Alpha" stands before "beta" because ASCII case is ignored, and
  // "笔记" comes last by its bytes. The last query normalises to beta, which holds only a file and
  // so gives an empty list; gamma/deep never shows, as one level is read.
  const struct {
    std::string query;
    Json names;
  } cases[] = {
      {"path=" + q(p), {"Alpha", "beta", "gamma", "link_to_beta", "笔记"}},
      {"path=" + q(p + "/"), {"Alpha", "beta", "gamma", "link_to_beta", "笔记"}},
      {"path=" + q(p) + "&hidden=1", {".git", "Alpha", "beta", "gamma", "link_to_beta", "笔记"}},
      {"path=" + q(p) + "&hidden=0", {"Alpha", "beta", "gamma", "link_to_beta", "笔记"}},
      {"path=" + q(p + "/gamma/../beta"), Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto r = get("/api/desktop/folders?" + c.query);
    ASSERT_EQ(r.status, 200);
    const Json j = r.json();
    Json names = Json::array();
    for (const auto& f : j["folders"]) {
      names.push_back(f["name"]);
      EXPECT_EQ(f["path"], j["path"].get<std::string>() + "/" + f["name"].get<std::string>());
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(j["exists"], true);
  }
  const Json j = get("/api/desktop/folders?path=" + q(p)).json();
  std::vector<std::string> members;
  for (const auto& [k, v] : j.items()) members.push_back(k);
  // Comparing vectors fixes the order of the answer's members as well as their presence.
  EXPECT_EQ(members, (std::vector<std::string>{"success", "path", "parent", "home", "exists", "folders"}));
  EXPECT_EQ(j["path"], p);
  EXPECT_EQ(j["parent"], fs::path(p).parent_path().string());
  EXPECT_EQ(j["home"], home_.path());
}

TEST_F(Chooser, HomeRootMissingAndUnreadableFolders) {
  home_.write("Documents/a.md", "x");
  // Without a path the listing starts at HOME, which the fixture points at home_.
  Json j = get("/api/desktop/folders").json();
  EXPECT_EQ(j["path"], home_.path());
  ASSERT_EQ(j["folders"].size(), 1u);
  EXPECT_EQ(j["folders"][0]["path"], home_.path() + "/Documents");

  j = get("/api/desktop/folders?path=/").json();
  EXPECT_EQ(j["path"], "/");
  EXPECT_TRUE(j["parent"].is_null());
  EXPECT_EQ(j["exists"], true);
  ASSERT_FALSE(j["folders"].empty());
  EXPECT_EQ(j["folders"][0]["path"].get<std::string>().rfind("/", 0), 0u);
  // The root already ends in a slash, so joining a name to it must not give "//name".
  EXPECT_EQ(j["folders"][0]["path"].get<std::string>().find("//"), std::string::npos);

  j = get("/api/desktop/folders?path=" + q(home_.path() + "/nope/deeper")).json();
  EXPECT_EQ(j["exists"], false);
  EXPECT_EQ(j["folders"], Json::array());
  // The parent is worked out from the path's text, so it is given even though neither folder
  // exists.
  EXPECT_EQ(j["parent"], home_.path() + "/nope");
  EXPECT_FALSE(fs::exists(home_ / "nope"));  // looking never creates

  j = get("/api/desktop/folders?path=" + q(home_.path() + "/Documents/a.md")).json();
  // A path that names a file counts as no folder, rather than as an error.
  EXPECT_EQ(j["exists"], false);

  if (::geteuid() != 0) {  // root reads any folder
    fs::create_directories(home_ / "locked/inner");
    ::chmod((home_ / "locked").c_str(), 0);
    // Mode 0 stops the folder from being opened, but stat needs only access to its parent. So it
    // exists and yet lists nothing. The mode is put back before the checks, so that the temp
    // folder can be cleaned up.
    j = get("/api/desktop/folders?path=" + q(home_.path() + "/locked")).json();
    ::chmod((home_ / "locked").c_str(), 0700);
    EXPECT_EQ(j["exists"], true);
    EXPECT_EQ(j["folders"], Json::array());
  }
}

TEST_F(Chooser, RefusesRelativeAndForeignRequests) {
  // None of these starts with "/": "~" is not expanded, and the last decodes to a backslash path
  // with a drive letter.
  for (const std::string bad : {"notes", "./x", "~/x", "C:%5Cx"}) {
    SCOPED_TRACE(bad);
    const auto r = get("/api/desktop/folders?path=" + bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, testing::envelope("路径必须是绝对路径（以 / 开头）"));
  }
  // The path is absolute, but its decoded newline is a control character.
  EXPECT_EQ(get("/api/desktop/folders?path=/tmp%0Ax").status, 400);

  for (const std::string target : {"/api/desktop/folders", "/api/desktop/page_state"}) {
    // The Origin names another port than the server's own Host, which is enough for a 403 even on
    // a plain read.
    const auto a = parse_answer(server_->raw("GET " + target + " HTTP/1.0\r\nHost: " + server_->host() +
                                             "\r\nOrigin: http://127.0.0.1:1\r\n\r\n"));
    EXPECT_EQ(a.status, 403) << target;
  }
  const std::string body = R"({"state": {"a": 1}})";
  const auto a = parse_answer(server_->raw("POST /api/desktop/page_state HTTP/1.0\r\nHost: " + server_->host() +
                                           "\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n"
                                           "Content-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(a.status, 403);
  // The refusal must come before the save, so no state file may appear.
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(Chooser, PageStateSurvivesAnotherServer) {
  auto r = get("/api/desktop/page_state");
  EXPECT_EQ(r.body, R"({"success": true, "state": {}})");

  const Json state = {{"settings", {{"theme", "dark"}}}, {"recent_vaults", {"/a/笔记", "/b"}}, {"n", 1.5}};
  r = post(*server_, "/api/desktop/page_state", Json{{"state", state}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"success": true})");

  struct stat st {};
  ASSERT_EQ(::stat(state_file().c_str(), &st), 0);
  // The file is for its owner alone; the check on its folder below only asks that group and others
  // have no rights.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((config_home_ / "notedesk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  const int old_port = server_->port();
  // Ends the first server before the second starts, so the state read back can only have come from
  // the file.
  server_.reset();
  server_.emplace();
  EXPECT_NE(server_->port(), old_port);
  EXPECT_EQ(get("/api/desktop/page_state").json()["state"], state);

  // A damaged file reads as no state, and the next save replaces it.
  testing::write_file(state_file(), "{\"truncated\": ");
  EXPECT_EQ(get("/api/desktop/page_state").json()["state"], Json::object());
  EXPECT_EQ(post(*server_, "/api/desktop/page_state", Json{{"state", Json::object()}}).status, 200);
  EXPECT_EQ(testing::read_file(state_file()), "{}");
}

TEST_F(Chooser, PageStateRefusesWhatCannotBeStored) {
  // Saved first, so that the end of the test can show that no refused request replaced it.
  const Json kept = {{"keep", true}};
  ASSERT_EQ(post(*server_, "/api/desktop/page_state", Json{{"state", kept}}).status, 200);

  Json deep = Json::object();
  // Each turn wraps the previous value once more, so 40 turns leave 41 nested objects.
  for (int i = 0; i < 40; ++i) deep = Json{{"d", deep}};
  const struct {
    const char* what;
    std::string body;
    const char* message;
  } cases[] = {
      {"no state", "{}", "页面状态必须是 JSON 对象"},
      {"array", R"({"state": [1, 2]})", "页面状态必须是 JSON 对象"},
      {"text", R"({"state": "x"})", "页面状态必须是 JSON 对象"},
      {"body not an object", "[1]", "页面状态必须是 JSON 对象"},
      {"too large", dump_api(Json{{"state", {{"big", std::string(1 << 20, 'x')}}}}), "页面状态过大或嵌套过深"},
      {"too deep", dump_api(Json{{"state", deep}}), "页面状态过大或嵌套过深"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = post(*server_, "/api/desktop/page_state", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, testing::envelope(c.message));
  }
  // A refused save leaves the earlier state whole.
  EXPECT_EQ(get("/api/desktop/page_state").json()["state"], kept);
}

}  // namespace
}  // namespace nd
