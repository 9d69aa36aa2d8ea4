// Requests that must be refused before they can hurt: foreign local users,
// deep or huge bodies, chunked bodies, oversized settings, system folders.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app_testing.h"
#include "common/base64.h"
#include "platform/peer_credentials.h"

namespace nd {
namespace {
using testing::parse_answer;
using testing::TestServer;

// The exact text of an error answer, spaces included, since the tests compare bodies as strings.
// `message` is inserted without escaping, so it must not contain quotes or backslashes.
std::string envelope(const std::string& message) {
  return "{\"success\": false, \"message\": \"" + message + "\", \"error\": \"" + message + "\"}";
}

// Arrays nested `depth` levels deep: nested(2) gives "[[]]".
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(PeerOwner, OwnConnectionsBelongToThisUser) {
  // The server side of a connection we make ourselves: its peer is us.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back into `addr`
  // below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Connecting before accept works in a single thread, because the kernel completes the connection
  // into the listen queue.
  const int client = testing::connect_to(ntohs(addr.sin_port));
  const int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  EXPECT_EQ(platform::peer_socket_owner(served), ::geteuid());
  EXPECT_TRUE(platform::peer_is_own_user(served));
  ::close(served);
  ::close(client);
  ::close(listener);
}

// Out of descriptors the owner cannot be told: that is not a foreign user.
TEST(PeerOwner, WithoutDescriptorsTheOwnerIsUnknownNotForeign) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks need descriptors of their own.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof server;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&server), &len);
  const int client = testing::connect_to(ntohs(server.sin_port));
  sockaddr_in peer{};
  len = sizeof peer;
  // Keeps the client's address: `peer` and `server` together name the connection that is looked up
  // below.
  const int served = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
  ASSERT_GE(served, 0);
  // Starts with a value the check below rejects, so the test cannot pass unless the lookup really
  // sets it.
  platform::PeerUser starved = platform::PeerUser::own;
  // A thread of its own: it has no lookup socket open yet.
  std::thread([&] {
    // The limit belongs to the whole process, not to this thread, so the old values are kept to be
    // put back before the thread ends.
    rlimit was{};
    ::getrlimit(RLIMIT_NOFILE, &was);
    rlimit low = was;
    // Only the soft limit is lowered, which can be raised again without privileges. At most 512
    // keeps the filling loop short.
    low.rlim_cur = std::min<rlim_t>(was.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &low);
    std::vector<int> filler;
    // Opens files until the limit refuses one, which leaves no free descriptor for the lookup that
    // follows.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    starved = platform::peer_user(peer, server);
    // The descriptors are released only after the lookup; closing them sooner would give it room
    // to succeed.
    for (const int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &was);
  }).join();
  EXPECT_EQ(starved, platform::PeerUser::unknown);
  // The same pair of addresses, asked again with descriptors available, is recognised. So the
  // unknown above came from the shortage and not from the connection.
  EXPECT_EQ(platform::peer_user(peer, server), platform::PeerUser::own);
  ::close(served);
  ::close(client);
  ::close(listener);
}

TEST(PeerOwner, AnotherLocalUserIsRefused) {
  // Only root may switch to another user id, so the test is skipped for everyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  if (std::system("command -v setpriv >/dev/null && command -v curl >/dev/null") != 0)
    GTEST_SKIP() << "needs setpriv and curl";
  TestServer s;
  testing::TempDir home;
  // The folder serves as curl's HOME under the other user id, which could not enter it with the
  // owner's permissions alone.
  std::filesystem::permissions(home.path(), std::filesystem::perms::all);
  const std::string url = "http://" + s.host();
  // `-w` prints a space and the status after the body, so the whole output can be compared as the
  // envelope followed by " 403". `-q` keeps a curl configuration file from changing the request.
  const std::string cmd = "HOME=" + home.path() +
                          " setpriv --reuid=65534 --regid=65534 --clear-groups curl -q -s -w ' %{http_code}' " +
                          "-XPOST -d '{\"vault_dir\":\"/tmp\"}' " + url + "/api/desktop/set_vault 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  EXPECT_EQ(out, envelope("仅限本机当前用户访问") + " 403");
  // A vault change is saved in this file, so its absence shows that the refused request changed
  // nothing.
  EXPECT_FALSE(std::filesystem::exists(s.base_dir() + "/desktop_config.json"));
  // The app's own user is served as before.
  EXPECT_EQ(parse_answer(s.get("/api/auth/me")).status, 200);
}

// Another site's page can make the browser send a request without Origin (an
// image, a link); what the browser says of the sender decides.
TEST(CrossSite, RequestsTheBrowserMarksCrossSiteAreRefused) {
  TestServer s;
  // The first two rows differ in the case of the header's name and value, and both must be
  // refused. The page itself is refused like the API, while same-origin, none and a missing header
  // are let through.
  const struct {
    const char* method;
    const char* target;
    const char* site_header;
    int status;
  } cases[] = {
      {"GET", "/api/files/export_zip", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"GET", "/api/auth/me", "sec-fetch-site: Cross-Site\r\n", 403},
      {"GET", "/", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"POST", "/api/files/save", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"GET", "/api/auth/me", "Sec-Fetch-Site: same-origin\r\n", 200},
      {"GET", "/api/auth/me", "Sec-Fetch-Site: none\r\n", 200},
      {"GET", "/api/auth/me", "", 200},
  };
  const std::string body = R"({"path": "x.md", "content": "x"})";
  for (const auto& c : cases) {
    // Only the POST row announces and sends a body; a GET row ends with the blank line after its
    // headers.
    const std::string length =
        std::string(c.method) == "POST" ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "";
    const auto a = parse_answer(s.raw(std::string(c.method) + " " + c.target + " HTTP/1.1\r\nHost: " + s.host() +
                                      "\r\n" + c.site_header + length + "\r\n" + (length.empty() ? "" : body)));
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.site_header;
    if (c.status == 403) {
      EXPECT_EQ(a.body, envelope("拒绝来自其他网站的请求")) << c.target;
      EXPECT_NE(a.head.find("\r\nX-Notedesk-Error: cross_site_request"), std::string::npos) << c.target;
    }
  }
  // The refused POST row names this note, so it would exist if the save had run.
  EXPECT_FALSE(std::filesystem::exists(s.vault() + "/x.md"));
}

TEST(RequestBody, TooDeepIsRefusedBeforeAnyEndpoint) {
  TestServer s;
  // A settings file with known text, compared at the end to show that none of the refused bodies
  // led to a save.
  testing::write_file(s.base_dir() + "/desktop_config.json", "{\"username\": \"kept\"}");
  const std::string deep = nested(100000);
  // The rows put the depth in different members and endpoints. The last one names no endpoint at
  // all and still gets the depth message, so the check comes before routing. The login row has 65
  // arrays inside an object, far less than the others.
  const struct {
    const char* target;
    std::string body;
  } cases[] = {
      {"/api/ai/chat_rag", "{\"query\": \"hi\", \"current_note\": " + deep + "}"},
      {"/api/ai/config", "{\"provider\": " + deep + "}"},
      {"/api/ai/execute_actions", "{\"actions\": [{\"type\": \"create\", \"content\": " + deep + "}]}"},
      {"/api/ai/summarize", "{\"content\": " + deep + "}"},
      {"/api/sync/login", "{\"username\": " + nested(65) + "}"},
      {"/api/nothing", deep},
  };
  for (const auto& c : cases) {
    const auto r = testing::post(s, c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.target;
    EXPECT_EQ(r.body, envelope("请求内容嵌套过深")) << c.target;
  }
  EXPECT_EQ(testing::read_file(s.base_dir() + "/desktop_config.json"), "{\"username\": \"kept\"}");
  EXPECT_EQ(testing::post(s, "/api/sync/login", "{\"username\": " + nested(64) + "}").status, 400);
}

TEST(ConfigValues, DeepOrLargeValuesAreRefusedAndNothingIsWritten) {
  TestServer s;
  // 65537 characters, one more than 64 KiB.
  const std::string big(64 * 1024 + 1, 'x');
  // Covers depth (33 levels), a large string inside an array, and a large string as the value
  // itself, through both endpoints that save settings.
  const struct {
    const char* target;
    Json body;
  } refused[] = {
      {"/api/ai/config", {{"provider", Json::parse(nested(33))}}},
      {"/api/ai/config", {{"provider", Json::array({big})}}},
      {"/api/ai/config", {{"model_name", big}}},
      {"/api/sync/login", {{"server_url", big}}},
  };
  for (const auto& c : refused) {
    const auto r = testing::post(s, c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.target;
    EXPECT_EQ(r.body, envelope("配置项过大或嵌套过深")) << c.target;
  }
  // No row may leave a file behind, not even one with the other settings in it.
  EXPECT_FALSE(std::filesystem::exists(s.base_dir() + "/desktop_config.json"));
  // At the bounds the value is stored and comes back.
  const Json provider = Json::parse(nested(32));
  // 32 levels are accepted where 33 were refused above, which pins the depth bound from both
  // sides.
  EXPECT_EQ(testing::post(s, "/api/ai/config", Json{{"provider", provider}}).status, 200);
  EXPECT_EQ(parse_answer(s.get("/api/ai/config")).status, 200);
  // Compared as parsed values, so the spacing of the stored text does not matter.
  EXPECT_EQ(Json::parse(parse_answer(s.get("/api/ai/config")).body)["config"]["provider"], provider);
}

TEST(ConfigFile, OversizedOrTooDeepFilesLoadAsDefaultsAndStayOnDisk) {
  // The first text is valid JSON made too large by 5 << 20 = 5242880 spaces of padding. The second
  // is small, but nests 70 arrays.
  for (const std::string& text : {"{\"username\": \"u\", \"pad\": \"" + std::string(5 << 20, ' ') + "\"}",
                                  "{\"username\": \"u\", \"deep\": " + nested(70) + "}"}) {
    // A new server for each text, so that neither case sees the other's file or state.
    TestServer s;
    const std::string file = s.base_dir() + "/desktop_config.json";
    testing::write_file(file, text);
    const auto me = Json::parse(parse_answer(s.get("/api/auth/me")).body);
    // The name shown for a workspace without a username, not the "u" from the file: the file's
    // values were not taken over.
    EXPECT_EQ(me["user"]["username"], "本地工作区");
    EXPECT_EQ(testing::read_file(file), text);
  }
}

// A damaged settings file is said, kept aside before the next save replaces
// it, and the notice ends once a sound file is there.
TEST(ConfigFile, ADamagedFileIsKeptAsideAndSaid) {
  TestServer s;
  const std::string file = s.base_dir() + "/desktop_config.json";
  // The comma before the closing brace makes this invalid JSON.
  const std::string damaged = "{\"username\": \"u\", \"sync_interval_minutes\": 30,}";
  testing::write_file(file, damaged);
  // One request is enough: the configuration is loaded, and the notice raised, before the notices
  // endpoint runs.
  const Json notices = Json::parse(parse_answer(s.get("/api/desktop/notices")).body)["notices"];
  ASSERT_EQ(notices.size(), 1u) << notices;
  EXPECT_EQ(notices[0]["code"], "config_damaged");
  const std::string message = notices[0]["message"];
  const auto at = message.find(file + ".damaged-");
  ASSERT_NE(at, std::string::npos) << message;
  // Cuts the path of the kept copy out of the message: from the settings file's name with
  // ".damaged-" up to the full-width comma that follows. Rewording the message around the path can
  // break this.
  const std::string aside = message.substr(at, message.find("，", at) - at);

  // A save that replaces the damaged file; the next lines check that the copy keeps the old bytes
  // and the new file is sound.
  EXPECT_EQ(testing::post(s, "/api/sync/schedule", Json{{"interval_minutes", 5}}).status, 200);
  EXPECT_EQ(testing::read_file(aside), damaged);
  EXPECT_EQ(Json::parse(testing::read_file(file))["sync_interval_minutes"], 5);
  // This request loads the sound file first, which ends the notice before the list is made.
  EXPECT_EQ(Json::parse(parse_answer(s.get("/api/desktop/notices")).body)["notices"], Json::array());
}

TEST(RequestBody, LargeBodiesUpToTheLimit) {
  TestServer s;
  // A 50 MB upload and a 5 MB note both arrive whole.
  const std::string bytes(50'000'000, '\x5a');
  // As base64 the 50,000,000 bytes become 66,666,668 characters, so the request body is a third
  // larger than the file.
  auto r = testing::post(s, "/api/files/upload", Json{{"path", "big.bin"}, {"data", base64_encode(bytes)}});
  // Prints only the start of the answer on a failure, to keep the output readable.
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
  EXPECT_EQ(std::filesystem::file_size(s.vault() + "/big.bin"), bytes.size());
  const std::string note(5'000'000, 'n');
  r = testing::post(s, "/api/files/save", Json{{"path", "long.md"}, {"content", note}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(testing::read_file(s.vault() + "/long.md"), note);
}

TEST(RequestBody, OversizedAndChunkedBodiesAreRefusedUnread) {
  TestServer s;
  const std::string head = "POST /api/files/save HTTP/1.1\r\nHost: " + s.host() + "\r\n";
  // The first length is 256 MiB plus one byte. The second is larger than a signed 64-bit number
  // can hold, so it must be refused as too large and not be misread as a small or negative length.
  for (const char* length : {"268435457", "9999999999999999999"}) {
    // Only one byte of the announced body is sent. The answer must therefore come from the header
    // alone, since waiting for the rest would never end.
    const auto a = parse_answer(s.raw(head + "Content-Length: " + length + "\r\n\r\n{"));
    EXPECT_EQ(a.status, 413) << length;
    EXPECT_EQ(a.body, envelope("请求体过大")) << length;
  }
  const auto a = parse_answer(
      s.raw(head + "Transfer-Encoding: chunked\r\n\r\n1e\r\n{\"path\": \"c.md\", \"content\": \"\"}\r\n0\r\n\r\n"));
  EXPECT_EQ(a.status, 411);
  EXPECT_EQ(a.body, envelope("不支持分块请求体"));
  // The chunked body names this note; nothing of it may have been saved.
  EXPECT_FALSE(std::filesystem::exists(s.vault() + "/c.md"));
}

TEST(SetVault, SystemFoldersAreRefused) {
  TestServer s;
  testing::TempDir links;
  // A link with a harmless name, so that the folder is recognised only when the link is followed.
  std::filesystem::create_directory_symlink("/etc", links / "etc-link");
  // Besides plain names there are a trailing slash, a ".." step and the link, so comparing the
  // text with a list of names would not refuse them all.
  for (const std::string& folder :
       {std::string("/"), std::string("/etc"), std::string("/proc/self"), std::string("/usr/share/"),
        std::string("/tmp"), std::string("/home"), std::string("/etc/../etc"), (links / "etc-link").string()}) {
    const auto r = testing::post(s, "/api/desktop/set_vault", Json{{"vault_dir", folder}});
    EXPECT_EQ(r.status, 400) << folder;
    EXPECT_EQ(r.body, envelope("不能选择系统文件夹")) << folder;
  }
  EXPECT_FALSE(std::filesystem::exists(s.base_dir() + "/desktop_config.json"));
  testing::TempDir notes;
  // An ordinary folder is accepted, although `n` does not exist before the request.
  EXPECT_EQ(testing::post(s, "/api/desktop/set_vault", Json{{"vault_dir", notes.path() + "/n"}}).status, 200);
}

}  // namespace
}  // namespace nd
