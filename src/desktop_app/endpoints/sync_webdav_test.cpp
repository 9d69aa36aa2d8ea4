/*
 * Drives the sync endpoints end to end: each test starts an application server with a vault, most
 * of them beside a WebDAV test server, and checks the JSON answers together with the files on both
 * sides. The usual path is a login that saves address and credentials, a POST that starts a run,
 * and polling of the status until the run is over. Runs work in the background, so results are
 * read only after run_and_wait(), wait_idle() or eventually(). Remote changes are made by writing
 * straight into the WebDAV server's root directory.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_testing.h"
#include "common/base64.h"
#include "common/file_io.h"
#include "common/json.h"
#include "endpoints/application.h"
#include "index/vault_watcher.h"
#include "sync/dav_servers_testing.h"
#include "sync/sync_service.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::post;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

// Drops the HTTP status, so an error answer shows up only through the members a test compares.
Json get_json(const TestServer& s, const std::string& target) {
  return Json::parse(testing::parse_answer(s.get(target)).body);
}

// Polls until `done()` holds; false after a minute. Runs and schedules take
// their time on a busy machine, so the guard is far above what they need.
template <class Done>
bool eventually(Done done) {
  // The steady clock keeps the limit right when the wall clock is set during a test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // `done` is asked before the deadline is looked at, so a condition that already holds costs no
  // sleep. A call that blocks is not interrupted; the limit counts only between calls.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Base states under a temp XDG_DATA_HOME for the test's life.
class SyncRunEndpoints : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so two servers in one test share this data
  // directory. It is set before the test body constructs its servers.
  void SetUp() override { ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1); }
  // Servers local to a test body are already destroyed here.
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  // ASSERT_EQ returns only from this helper: after a failed login the test is marked failed but
  // its body goes on.
  void login(const TestServer& s, const sync::testing::DavServer& dav) {
    ASSERT_EQ(
        post(s, "/api/sync/login", Json{{"server_url", dav.url()}, {"username", dav.user()}, {"token", dav.password()}})
            .status,
        200);
  }
  // Needs an idle service, since it expects `started` to be true. Returns the whole status, with
  // the run's result under `last`; after a timeout it records a failure and returns an empty
  // value.
  Json run_and_wait(const TestServer& s, const Json& body = Json::object()) {
    const Json started = post(s, "/api/sync/run", body).json();
    EXPECT_EQ(started, (Json{{"success", true}, {"started", true}}));
    Json st;
    // Each poll overwrites `st`, so the status returned is the one that first showed the run
    // ended. This counts on `running` being true once the POST is answered; otherwise the first
    // poll would return the state from before the run.
    const auto finished = [&] {
      st = get_json(s, "/api/sync/status");
      return !st["running"].get<bool>();
    };
    if (eventually(finished)) return st;
    ADD_FAILURE() << "sync did not finish";
    return {};
  }
  TempDir data_home;
};

// A loopback listener that keeps the head of every request it gets and
// answers 401.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() below reads it back
    // into the same struct.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started in the body, after listen(): `mu_` and `heads_` are declared after `thread_` and
    // must exist before serve() uses them. Connections made before the first poll wait in the
    // backlog.
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() {
    // The order matters: flag, join, close. Closing first would leave serve() polling a descriptor
    // number that may by then belong to something else.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/vault"; }
  // Returns a copy made under the lock, as serve() may append at the same time.
  std::string heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  // Handles one connection at a time and closes it after one answer, so a further request has to
  // come over a new connection.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit is what lets an idle loop notice `stop_`; without it the destructor's join
      // would wait for another connection.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      // A head may arrive in pieces, so reading goes on up to the blank line that ends it. If the
      // peer closes early or recv() fails, the part received so far is kept.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t r = ::recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        head.append(buf, static_cast<size_t>(r));
      }
      {
        // Kept before the answer goes: the asker may look as soon as it has one.
        std::lock_guard lock(mu_);
        heads_ += head;
      }
      // The zero length and `Connection: close` tell the client that nothing more follows.
      // MSG_NOSIGNAL turns a peer that has already gone into an error from send() instead of a
      // SIGPIPE that would end the test process.
      const std::string answer = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor's thread writes it while serve() reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  // Guarded by `mu_`; the heads of all requests, one after the other.
  std::string heads_;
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
  // Compared as a sequence: an added, missing or moved member of the status fails the test.
  std::vector<std::string> keys;
  for (const auto& [k, v] : st.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"success", "running", "progress", "last", "last_success_at", "needs_confirmation",
                                      "server_url", "username", "encrypted", "state", "next_retry_at"}));
  EXPECT_EQ(st["state"], "synced");
  EXPECT_EQ(st["encrypted"], false);
  EXPECT_EQ(st["last"]["uploaded"], 2);
  EXPECT_TRUE(st["last"]["finished_at"].is_number());
  EXPECT_TRUE(st["last_success_at"].is_number());
  EXPECT_EQ(st["progress"]["files_done"], 2);
  EXPECT_EQ(st["server_url"], dav->url());
  EXPECT_EQ(st["username"], dav->user());
  // Searches the whole serialized status, so the token would be found in any member, nested ones
  // included.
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
  // Differs in length too (16 bytes against 7), so the change shows in the size even if both
  // writes fall within one second.
  write_file(dav->root() + "/vault/a.md", "remote a, longer");
  fs::remove(dav->root() + "/vault/gone.md");
  const Json st = run_and_wait(s);
  ASSERT_EQ(st["last"]["downloaded"], 1) << st.dump();
  ASSERT_EQ(testing::read_file(s.vault() + "/a.md"), "remote a, longer");
  // Each path has exactly one version: the local text as it was before the run replaced or removed
  // it.
  for (const auto& [path, text] : {std::pair{"a.md", "local a"}, std::pair{"gone.md", "local gone"}}) {
    const Json list = get_json(s, std::string("/api/history/list?path=") + path);
    ASSERT_EQ(list["versions"].size(), 1u) << path;
    EXPECT_EQ(list["versions"][0]["source"], "sync");
    const std::string id = list["versions"][0]["id"];
    EXPECT_EQ(testing::parse_answer(s.get("/api/history/get?id=" + id)).body, text);
  }
  // Listed once, though it is in sync's trash too.
  const Json deleted = get_json(s, "/api/history/deleted");
  // Only gone.md counts as deleted; a.md has an older version but still exists.
  ASSERT_EQ(deleted["files"].size(), 1u) << deleted.dump();
  EXPECT_EQ(deleted["files"][0]["path"], "gone.md");
}

TEST_F(SyncRunEndpoints, OneRunAtATimeAndTheScheduleRunsOnStartUp) {
  TestServer s;
  auto dav = sync::testing::make_nginx();
  login(s, *dav);
  // Enough files to keep the first run busy until the second POST arrives. That one still
  // succeeds, but answers `started: false`.
  for (int i = 0; i < 300; ++i) write_file(s.vault() + "/bulk/n" + std::to_string(i) + ".md", "x");
  EXPECT_EQ(post(s, "/api/sync/run", Json::object()).json(), (Json{{"success", true}, {"started", true}}));
  EXPECT_EQ(post(s, "/api/sync/run", Json::object()).json(), (Json{{"success", true}, {"started", false}}));
  s.app().sync_service().wait_idle();
  // Also shows that the second request was not queued: a run after the first would have found
  // nothing left to upload.
  EXPECT_EQ(get_json(s, "/api/sync/status")["last"]["uploaded"], 300);

  // Switched on in the configuration: a sync as soon as the schedule starts.
  EXPECT_EQ(post(s, "/api/sync/schedule", Json{{"interval_minutes", 5}, {"on_startup", true}}).json(),
            (Json{{"success", true}, {"interval_minutes", 5}, {"on_startup", true}, {"on_change", true}}));
  // Written before the schedule starts, so the start-up run can find it. The five-minute interval
  // cannot be what uploads it, as eventually() gives up after one minute.
  write_file(s.vault() + "/late.md", "late");
  s.app().sync_service().start_schedule();
  EXPECT_TRUE(eventually([&] { return fs::exists(dav->root() + "/vault/late.md"); }));
  s.app().stop_sync();
  EXPECT_EQ(post(s, "/api/sync/schedule", Json{{"interval_minutes", -1}}).status, 400);
}

// Two vaults on one server, encrypted: the passwords stay in the credential
// store, a plan comes first, a change reaches the other vault by itself, and
// both logs keep their runs.
TEST_F(SyncRunEndpoints, EncryptedChangeReachesTheOtherVaultWithoutAClick) {
  TestServer a, b;
  auto dav = sync::testing::make_nginx();
  // The outer spaces and the non-ASCII character would reveal any trimming or change of encoding
  // on the way to the credential store.
  const std::string password = " pass 词 ";
  // Both vaults get the same passphrase, which lets b read what a uploads.
  for (const TestServer* s : {&a, &b}) {
    const Json answer = post(*s, "/api/sync/login",
                             Json{{"server_url", dav->url()},
                                  {"username", dav->user()},
                                  {"token", dav->password()},
                                  {"crypt_password", password},
                                  {"crypt_password2", ""}})
                            .json();
    EXPECT_EQ(answer,
              (Json{{"success", true}, {"message", "已保存云端连接凭证"}, {"user", {{"username", dav->user()}}}}));
    EXPECT_EQ(s->app().credentials().get(CREDENTIAL_CRYPT_PASSWORD), password);  // not trimmed
    EXPECT_EQ(get_json(*s, "/api/sync/status")["encrypted"], true);
  }
  std::string config_text;
  ASSERT_TRUE(read_whole_file(a.app().config().path(), config_text).ok());
  // Searched without the outer spaces, so a trimmed copy would be found as well.
  EXPECT_EQ(config_text.find("pass 词"), std::string::npos);
  EXPECT_EQ(get_json(a, "/api/sync/status").dump().find("pass 词"), std::string::npos);

  // The first sync's plan, nothing done yet.
  write_file(a.vault() + "/first.md", "1");
  const Json plan = post(a, "/api/sync/plan", Json::object()).json();
  EXPECT_EQ(plan["uploads"], Json::array({"first.md"})) << plan.dump();
  EXPECT_EQ(plan["first_sync"], true);
  // is_empty() throws for a missing path, so the folder has to exist on the server before the
  // first run.
  EXPECT_TRUE(fs::is_empty(dav->root() + "/vault"));
  ASSERT_TRUE(run_and_wait(a)["last"]["ok"].get<bool>());

  // A change settles into a sync of its own; the other vault picks it up
  // when its schedule starts.
  a.app().watchers().for_vault(a.vault());
  a.app().sync_service().start_schedule();
  // Written only after the watcher and the schedule are set up, so that it is a change they can
  // notice.
  write_file(a.vault() + "/later/笔记.md", "changed after the first sync");
  // Two runs are expected: the one started by hand and the one the change set off. The newest
  // comes first, and its uploads name only the new file, so first.md was not sent again.
  const bool uploaded = eventually([&] {
    const Json log = get_json(a, "/api/sync/log");
    return log["runs"].size() == 2 && log["runs"][0]["uploads"] == Json::array({"later/笔记.md"});
  });
  ASSERT_TRUE(uploaded) << get_json(a, "/api/sync/log").dump();
  // A run is in the log a moment before it counts as ended.
  a.app().sync_service().wait_idle();
  EXPECT_EQ(get_json(a, "/api/sync/status")["state"], "synced");
  EXPECT_EQ(post(b, "/api/sync/schedule", Json{{"on_startup", true}}).status, 200);
  b.app().sync_service().start_schedule();
  EXPECT_TRUE(eventually([&] { return fs::exists(b.vault() + "/later/笔记.md"); }));
  // The file can appear before its run has ended; the log is complete only after the wait.
  b.app().sync_service().wait_idle();
  EXPECT_EQ(testing::read_file(b.vault() + "/later/笔记.md"), "changed after the first sync");
  const Json log = get_json(b, "/api/sync/log");
  // One run, although a has logged two under the same data directory: each vault has its own log.
  ASSERT_EQ(log["runs"].size(), 1u) << log.dump();
  // first.md and later/笔记.md.
  EXPECT_EQ(log["runs"][0]["downloads"].size(), 2u);
  EXPECT_EQ(log["runs"][0]["encrypted"], true);

  // An empty passphrase turns encryption off.
  post(b, "/api/sync/login", Json{{"server_url", dav->url()}, {"crypt_password", ""}});
  EXPECT_EQ(get_json(b, "/api/sync/status")["encrypted"], false);
  // A plain string for `keep` is refused with 400, as is a number for the passphrase below.
  EXPECT_EQ(post(b, "/api/sync/run", Json{{"keep", "a.md"}}).status, 400);
  EXPECT_EQ(post(b, "/api/sync/login", Json{{"server_url", dav->url()}, {"crypt_password", 5}}).status, 400);
}

TEST_F(SyncRunEndpoints, TestNamesTheStageThatFailed) {
  TestServer s;
  auto dav = sync::testing::make_nginx();
  auto html = sync::testing::make_nginx(sync::testing::PropfindFault::html_page);
  auto tls = sync::testing::make_nginx(sync::testing::PropfindFault::none, true);
  // Only this server is saved; the first two cases rely on it for whatever their bodies leave out.
  login(s, *dav);
  const std::string closed = "http://127.0.0.1:" + std::to_string(sync::testing::free_port()) + "/x";
  const struct {
    Json body;
    std::string stage;  // empty: ok
  } cases[] = {
      {Json::object(), ""},  // the saved address and credentials
      {Json{{"token", "wrong"}}, "auth"},
      // Other addresses bring their own token (the saved one stays with its server).
      {Json{{"server_url", closed}, {"token", "t"}}, "connect"},
      {Json{{"server_url", "https://no-such-host.invalid/dav"}, {"token", "t"}}, "dns"},
      {Json{{"server_url", "https://127.0.0.1:" + std::to_string(sync::testing::free_port())}, {"token", "t"}},
       "connect"},
      {Json{{"server_url", html->url()}, {"token", "t"}}, "not_webdav"},
      // A home server's own certificate: refused until it is trusted.
      {Json{{"server_url", tls->url()}, {"token", tls->password()}}, "tls"},
      {Json{{"server_url", tls->url()}, {"token", tls->password()}, {"ca_file", tls->certificate()}}, ""},
  };
  for (const auto& c : cases) {
    const Json r = post(s, "/api/sync/test", c.body).json();
    EXPECT_EQ(r["ok"], c.stage.empty()) << c.body.dump() << r.dump();
    // A successful test is judged by `ok` alone; stage and message are looked at only for
    // failures.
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
  // The three bytes of "old".
  EXPECT_EQ(item["size"], 3);
  EXPECT_TRUE(item["deleted_at"].is_number());

  // Takes the original name, so the restore has to pick another: n.md becomes "n (2).md" and the
  // newer file is not the target.
  write_file(s.vault() + "/n.md", "new one in the way");
  const Json restored = post(s, "/api/sync/trash/restore", Json{{"trash_path", item["trash_path"]}}).json();
  EXPECT_EQ(restored, (Json{{"success", true}, {"path", "n (2).md"}}));
  EXPECT_EQ(testing::read_file(s.vault() + "/n (2).md"), "old");
  // Restoring takes the item out of the trash listing.
  EXPECT_TRUE(get_json(s, "/api/sync/trash")["items"].empty());

  // A path that leads out of the trash is refused.
  const auto refused = post(s, "/api/sync/trash/restore", Json{{"trash_path", "../etc/passwd"}});
  EXPECT_EQ(refused.status, 400);
}

TEST_F(SyncRunEndpoints, CancelAndQuitEndADownloadThatNeverEnds) {
  auto dav = sync::testing::make_scripted("drip");
  // On the heap so that the test can destroy the server in the middle of a transfer. Declared
  // after `dav`, it also goes first when an assertion ends the test early.
  auto s = std::make_unique<TestServer>();
  login(*s, *dav);
  EXPECT_EQ(post(*s, "/api/sync/cancel", Json::object()).json(), (Json{{"success", true}, {"cancelled", false}}));
  // Makes sure that the cancel or the shutdown meets a transfer under way, not a run that has yet
  // to receive anything.
  const auto wait_for_bytes = [&] {
    ASSERT_TRUE(eventually([&] {
      return get_json(*s, "/api/sync/status")["progress"]["bytes_done"].get<std::int64_t>() > 0;
    })) << "the download did not start";
  };
  ASSERT_TRUE(post(*s, "/api/sync/run", Json::object()).json()["started"].get<bool>());
  wait_for_bytes();
  EXPECT_EQ(post(*s, "/api/sync/cancel", Json::object()).json(), (Json{{"success", true}, {"cancelled", true}}));
  // The answer to the cancel says that a run was there to stop, not that it has ended.
  s->app().sync_service().wait_idle();
  const Json last = get_json(*s, "/api/sync/status")["last"];
  ASSERT_EQ(last["errors"].size(), 1u) << last.dump();
  EXPECT_EQ(last["errors"][0]["code"], "sync_cancelled");
  // The partial download must not be left under the file's final name.
  EXPECT_FALSE(fs::exists(s->vault() + "/slow.md"));

  // Stopping the application (what quitting does) aborts the transfer too.
  ASSERT_TRUE(post(*s, "/api/sync/run", Json::object()).json()["started"].get<bool>());
  wait_for_bytes();
  // The check is that this returns although the server never finishes sending.
  s.reset();
}

TEST_F(SyncRunEndpoints, TestSendsTheSavedTokenOnlyToTheSavedServer) {
  TestServer s;
  auto dav = sync::testing::make_nginx();
  login(s, *dav);
  Listener other;
  // The tail of the saved address from its last colon on, so it brings the colon with it.
  const std::string saved_port = dav->url().substr(dav->url().rfind(':'));
  const struct {
    Json body;
    const char* code;  // of a refusal before any request; empty: tried
  } cases[] = {
      {Json{{"server_url", other.url()}}, "sync_token_elsewhere"},
      {Json{{"server_url", other.url()}, {"username", "ann"}}, "sync_token_elsewhere"},
      {Json{{"server_url", "https://127.0.0.1" + saved_port}}, "sync_token_elsewhere"},
      {Json{{"server_url", other.url()}, {"token", "its own"}}, ""},
  };
  for (const auto& c : cases) {
    const Json r = post(s, "/api/sync/test", c.body).json();
    EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
    if (*c.code) EXPECT_EQ(r["code"], c.code) << c.body.dump() << r.dump();
  }
  const std::string heads = other.heads();
  // Basic authentication sends base64 of "user:token", so searching for the bare token would miss
  // it.
  EXPECT_EQ(heads.find(base64_encode("ann:" + dav->password())), std::string::npos) << heads;
  // That case sends no user name: the saved "ann" is combined with the token from the body.
  EXPECT_NE(heads.find("Authorization: Basic " + base64_encode("ann:its own")), std::string::npos) << heads;
  // The saved server, written differently, still gets the saved token.
  const Json same = post(s, "/api/sync/test", Json{{"server_url", "http://127.0.0.1" + saved_port + "/vault/"}}).json();
  EXPECT_TRUE(same["ok"].get<bool>()) << same.dump();
}

TEST_F(SyncRunEndpoints, PlainHttpBeyondTheLocalNetworkNeedsConsent) {
  TestServer s;
  // From a range reserved for documentation, so it is neither local nor a real server.
  const std::string far = "http://203.0.113.5/dav";
  const auto refused = post(s, "/api/sync/login", Json{{"server_url", far}, {"token", "t"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["message"], "本机和局域网以外的地址请使用 https://；确需 http:// 时请先确认风险");
  // Consent travels in the request body. The test of the same address further down leaves it out
  // and is refused again, despite this login.
  EXPECT_EQ(post(s, "/api/sync/login", Json{{"server_url", far}, {"allow_http", true}}).status, 200);
  // A private address counts as local network and needs no consent.
  EXPECT_EQ(post(s, "/api/sync/login", Json{{"server_url", "http://192.168.1.9/dav"}}).status, 200);
  const Json test = post(s, "/api/sync/test", Json{{"server_url", far}, {"token", "t"}}).json();
  EXPECT_FALSE(test["ok"].get<bool>());
  EXPECT_EQ(test["code"], "insecure_http");
}

TEST_F(SyncRunEndpoints, CaFileThatIsNoRegularFileIsRefusedAtOnce) {
  TestServer s;
  // A running TLS server, so that a failure comes from the CA file and not from the connection.
  auto tls = sync::testing::make_nginx(sync::testing::PropfindFault::none, true);
  TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, and here none ever does; a
  // check that simply opened the file would hang.
  const std::string fifo = dir.path() + "/ca.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The directory is the second kind of path that exists but is no regular file; both must give
  // the same stage and code.
  for (const std::string& ca : {fifo, dir.path()}) {
    const Json r = post(s, "/api/sync/test", Json{{"server_url", tls->url()}, {"token", "t"}, {"ca_file", ca}}).json();
    EXPECT_FALSE(r["ok"].get<bool>()) << ca;
    EXPECT_EQ(r["stage"], "tls") << r.dump();
    EXPECT_EQ(r["code"], "dav_bad_ca_file") << r.dump();
  }
}

}  // namespace
}  // namespace nd
