#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_testing.h"
#include "common/json.h"
#include "endpoints/application.h"
#include "sync/dav_servers_testing.h"
#include "sync/sync_service.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::post;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

Json get_json(const TestServer& s, const std::string& target) {
  return Json::parse(testing::parse_answer(s.get(target)).body);
}

// Base states under a temp XDG_DATA_HOME for the test's life.
class SyncRunEndpoints : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  void login(const TestServer& s, const sync::testing::DavServer& dav) {
    ASSERT_EQ(
        post(s, "/api/sync/login", Json{{"server_url", dav.url()}, {"username", dav.user()}, {"token", dav.password()}})
            .status,
        200);
  }
  Json run_and_wait(const TestServer& s, const Json& body = Json::object()) {
    const Json started = post(s, "/api/sync/run", body).json();
    EXPECT_EQ(started, (Json{{"success", true}, {"started", true}}));
    for (int i = 0; i < 600; ++i) {
      const Json st = get_json(s, "/api/sync/status");
      if (!st["running"].get<bool>()) return st;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "sync did not finish";
    return {};
  }
  TempDir data_home;
};

TEST_F(SyncRunEndpoints, RunReportsAndStatusShowsServerButNeverToken) {
  TestServer s;
  auto dav = sync::testing::make_nginx();
  const Json before = get_json(s, "/api/sync/status");
  EXPECT_EQ(before["last"], nullptr);
  EXPECT_EQ(before["last_success_at"], nullptr);
  login(s, *dav);
  write_file(s.vault() + "/a.md", "a");
  write_file(s.vault() + "/sub/b.md", "b");
  const Json st = run_and_wait(s);
  ASSERT_TRUE(st["last"]["ok"].get<bool>()) << st.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : st.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "running", "progress", "last", "last_success_at",
                                            "needs_confirmation", "server_url", "username"}));
  EXPECT_EQ(st["last"]["uploaded"], 2);
  EXPECT_TRUE(st["last"]["finished_at"].is_number());
  EXPECT_TRUE(st["last_success_at"].is_number());
  EXPECT_EQ(st["progress"]["files_done"], 2);
  EXPECT_EQ(st["server_url"], dav->url());
  EXPECT_EQ(st["username"], dav->user());
  EXPECT_EQ(st.dump().find(dav->password()), std::string::npos);
  EXPECT_TRUE(fs::exists(dav->root() + "/vault/sub/b.md"));
}

TEST_F(SyncRunEndpoints, DownloadsAndDeletionsLeaveVersionsInTheHistory) {
  TestServer s;
  auto dav = sync::testing::make_nginx();
  login(s, *dav);
  write_file(s.vault() + "/a.md", "local a");
  write_file(s.vault() + "/gone.md", "local gone");
  ASSERT_TRUE(run_and_wait(s)["last"]["ok"].get<bool>());
  write_file(dav->root() + "/vault/a.md", "remote a, longer");
  fs::remove(dav->root() + "/vault/gone.md");
  const Json st = run_and_wait(s);
  ASSERT_EQ(st["last"]["downloaded"], 1) << st.dump();
  ASSERT_EQ(testing::read_file(s.vault() + "/a.md"), "remote a, longer");
  for (const auto& [path, text] : {std::pair{"a.md", "local a"}, std::pair{"gone.md", "local gone"}}) {
    const Json list = get_json(s, std::string("/api/history/list?path=") + path);
    ASSERT_EQ(list["versions"].size(), 1u) << path;
    EXPECT_EQ(list["versions"][0]["source"], "sync");
    const std::string id = list["versions"][0]["id"];
    EXPECT_EQ(testing::parse_answer(s.get("/api/history/get?id=" + id)).body, text);
  }
  // Listed once, though it is in sync's trash too.
  const Json deleted = get_json(s, "/api/history/deleted");
  ASSERT_EQ(deleted["files"].size(), 1u) << deleted.dump();
  EXPECT_EQ(deleted["files"][0]["path"], "gone.md");
}

TEST_F(SyncRunEndpoints, OneRunAtATimeAndTheScheduleRunsOnStartUp) {
  TestServer s;
  auto dav = sync::testing::make_nginx();
  login(s, *dav);
  for (int i = 0; i < 300; ++i) write_file(s.vault() + "/bulk/n" + std::to_string(i) + ".md", "x");
  EXPECT_EQ(post(s, "/api/sync/run", Json::object()).json(), (Json{{"success", true}, {"started", true}}));
  EXPECT_EQ(post(s, "/api/sync/run", Json::object()).json(), (Json{{"success", true}, {"started", false}}));
  s.app().stop_sync();  // waits for the run
  EXPECT_EQ(get_json(s, "/api/sync/status")["last"]["uploaded"], 300);

  // Switched on in the configuration: a sync as soon as the schedule starts.
  EXPECT_EQ(post(s, "/api/sync/schedule", Json{{"interval_minutes", 5}, {"on_startup", true}}).json(),
            (Json{{"success", true}, {"interval_minutes", 5}, {"on_startup", true}}));
  write_file(s.vault() + "/late.md", "late");
  s.app().sync_service().start_schedule();
  for (int i = 0; i < 500 && !fs::exists(dav->root() + "/vault/late.md"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s.app().stop_sync();
  EXPECT_TRUE(fs::exists(dav->root() + "/vault/late.md"));
  EXPECT_EQ(post(s, "/api/sync/schedule", Json{{"interval_minutes", -1}}).status, 400);
}

TEST_F(SyncRunEndpoints, TestNamesTheStageThatFailed) {
  TestServer s;
  auto dav = sync::testing::make_nginx();
  auto html = sync::testing::make_nginx(sync::testing::PropfindFault::html_page);
  auto tls = sync::testing::make_nginx(sync::testing::PropfindFault::none, true);
  login(s, *dav);
  const std::string closed = "http://127.0.0.1:" + std::to_string(sync::testing::free_port()) + "/x";
  const struct {
    Json body;
    std::string stage;  // empty: ok
  } cases[] = {
      {Json::object(), ""},  // the saved address and credentials
      {Json{{"token", "wrong"}}, "auth"},
      {Json{{"server_url", closed}}, "connect"},
      {Json{{"server_url", "http://no-such-host.invalid/dav"}}, "dns"},
      {Json{{"server_url", "https://127.0.0.1:" + std::to_string(sync::testing::free_port())}}, "connect"},
      {Json{{"server_url", html->url()}}, "not_webdav"},
      // A home server's own certificate: refused until it is trusted.
      {Json{{"server_url", tls->url()}}, "tls"},
      {Json{{"server_url", tls->url()}, {"ca_file", tls->certificate()}}, ""},
  };
  for (const auto& c : cases) {
    const Json r = post(s, "/api/sync/test", c.body).json();
    EXPECT_EQ(r["ok"], c.stage.empty()) << c.body.dump() << r.dump();
    if (!c.stage.empty()) {
      EXPECT_EQ(r["stage"], c.stage) << c.body.dump() << r.dump();
      EXPECT_FALSE(r["message"].get<std::string>().empty());
    }
  }
}

TEST_F(SyncRunEndpoints, TrashListsAndRestoresToAFreeName) {
  TestServer s;
  auto dav = sync::testing::make_nginx();
  login(s, *dav);
  write_file(s.vault() + "/n.md", "old");
  write_file(s.vault() + "/stays.md", "stays");  // an emptied remote would ask first
  ASSERT_TRUE(run_and_wait(s)["last"]["ok"].get<bool>());
  fs::remove(dav->root() + "/vault/n.md");
  const Json st = run_and_wait(s);
  ASSERT_TRUE(st["last"]["ok"].get<bool>()) << st.dump();
  EXPECT_EQ(st["last"]["deleted"], 1);
  EXPECT_FALSE(fs::exists(s.vault() + "/n.md"));

  const Json trash = get_json(s, "/api/sync/trash");
  ASSERT_EQ(trash["items"].size(), 1u);
  const Json item = trash["items"][0];
  EXPECT_EQ(item["path"], "n.md");
  EXPECT_EQ(item["size"], 3);
  EXPECT_TRUE(item["deleted_at"].is_number());

  write_file(s.vault() + "/n.md", "new one in the way");
  const Json restored = post(s, "/api/sync/trash/restore", Json{{"trash_path", item["trash_path"]}}).json();
  EXPECT_EQ(restored, (Json{{"success", true}, {"path", "n (2).md"}}));
  EXPECT_EQ(testing::read_file(s.vault() + "/n (2).md"), "old");
  EXPECT_TRUE(get_json(s, "/api/sync/trash")["items"].empty());

  const auto refused = post(s, "/api/sync/trash/restore", Json{{"trash_path", "../etc/passwd"}});
  EXPECT_EQ(refused.status, 400);
}

}  // namespace
}  // namespace nd
