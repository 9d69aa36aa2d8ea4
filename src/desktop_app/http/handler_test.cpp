/*
 * Exercises the HTTP frame over real loopback connections and compares the answers down to status
 * line, header order and body bytes. Each test starts its own TestServer, sends a request through
 * it or over a hand-made socket, and takes the answer apart with parse_answer. A 404 often serves
 * as the sign that a request passed the frame's own checks and found no route, while an empty
 * answer means it was abandoned. Several tests delete the vault directory first and look for it
 * afterwards, because its return shows that the request got as far as the GET prologue.
 */
#include "http/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "app/app_testing.h"

namespace nd {
namespace {
using testing::parse_answer;
using testing::TestServer;

// Compared byte for byte, so key order, the blanks after colons and commas, and the unescaped
// UTF-8 text are all part of the expectation.
const std::string NOT_FOUND = "{\"success\": false, \"message\": \"接口不存在\", \"error\": \"接口不存在\"}";

// Header names of an answer, in order.
std::vector<std::string> header_names(const std::string& head) {
  // The search starts at the first line break, which skips the status line. A single line break at
  // the end of the head adds no name, but a blank line there would add an empty one.
  std::vector<std::string> names;
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const auto next = head.find("\r\n", pos + 2);
    // On the last line without a line break `next` is npos; the length is then huge and substr
    // cuts it to the rest of the head.
    const std::string line = head.substr(pos + 2, next - pos - 2);
    names.push_back(line.substr(0, line.find(':')));
    pos = next;
  }
  return names;
}

TEST(Frame, NotFoundEnvelopeExactBytesAndHeaderOrder) {
  TestServer s;
  const auto a = parse_answer(s.get("/api/nothing"));
  EXPECT_EQ(a.head.substr(0, a.head.find("\r\n")), "HTTP/1.0 404 Not Found");
  EXPECT_EQ(a.body, NOT_FOUND);
  EXPECT_EQ(
      header_names(a.head),
      (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length", "Access-Control-Allow-Origin",
                                "Access-Control-Allow-Methods", "Access-Control-Allow-Headers", "X-Notedesk-Error"}));
  EXPECT_NE(a.head.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  // The length counts bytes, not characters: the five characters of each Chinese text take 15
  // bytes in UTF-8.
  EXPECT_NE(a.head.find("\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(a.head.find("\r\nAccess-Control-Allow-Origin: http://127.0.0.1:" + std::to_string(s.port())),
            std::string::npos);
  // The clock moves between runs, so only the shape of the date is checked.
  EXPECT_TRUE(std::regex_search(a.head, std::regex("\r\nDate: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                                   "\\d\\d:\\d\\d:\\d\\d GMT\r\n")));
}

TEST(Frame, RoutesCompareTheRawPath) {
  TestServer s;
  // No target is normalized into a match: a trailing slash or another letter case misses the
  // route, and "%2e%2e" stays a literal name because the path is not percent-decoded.
  for (const char* target : {"/api/files/list/", "/API/files/list", "/static/", "/static/missing.css",
                             "/static/../static/index.html/..", "/static/../../etc/passwd", "/static/%2e%2e/x"}) {
    const auto a = parse_answer(s.get(target));
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, NOT_FOUND) << target;
  }
  const auto post = parse_answer(s.post("/api/files/list", "{}"));
  EXPECT_EQ(post.status, 404);
  EXPECT_EQ(post.body, NOT_FOUND);
}

TEST(Frame, IndexAndStaticFiles) {
  TestServer s;
  testing::write_file(s.base_dir() + "/static/css/site.css", "body{}");
  testing::write_file(s.base_dir() + "/static/app.js", "let x;");
  // The percent sign is part of the file's name on disk. If the server decoded the path, it would
  // look for "a b.css" and the request below would fail.
  testing::write_file(s.base_dir() + "/static/a%20b.css", "pct");
  testing::write_file(s.base_dir() + "/static/blob.qqq", "?");
  // This file really exists beside the static directory, so the 404 at the end cannot come from a
  // missing file.
  testing::write_file(s.base_dir() + "/outside.css", "secret");
  std::filesystem::remove_all(s.vault());

  const auto index = parse_answer(s.get("/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<!doctype html><title>t</title>");
  EXPECT_EQ(header_names(index.head), (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length"}));
  EXPECT_NE(index.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_EQ(parse_answer(s.get("/index.html")).body, index.body);
  EXPECT_TRUE(std::filesystem::is_directory(s.vault()));  // every GET makes the vault

  // Covers doubled slashes, a "." segment, a query that must not become part of the file name, and
  // an unknown extension, which falls back to application/octet-stream.
  const struct {
    const char* target;
    const char* body;
    const char* type;
  } served[] = {
      {"/static//css/site.css", "body{}", "text/css"},
      {"/static/app.js?v=2", "let x;", "text/javascript"},
      {"/static/a%20b.css", "pct", "text/css"},
      {"//static/css/./site.css", "body{}", "text/css"},
      {"/static/blob.qqq", "?", "application/octet-stream"},
  };
  for (const auto& c : served) {
    const auto a = parse_answer(s.get(c.target));
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    // The line break directly after the type proves that no charset follows, unlike for the index
    // page.
    EXPECT_NE(a.head.find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos) << c.target;
  }
  EXPECT_EQ(parse_answer(s.get("/static/../outside.css")).status, 404);
}

TEST(Frame, MissingIndexIsAGenericFailure) {
  TestServer s;
  // MatchesRegex must match the whole captured text, so a second line on standard error would fail
  // the test.
  std::filesystem::remove(s.base_dir() + "/static/index.html");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s.get("/"), "");  // nothing sent, connection closed
  // One line that names the client's address and port.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex("Request from 127\\.0\\.0\\.1:[1-9][0-9]* failed: [^\n]+\n"));
  EXPECT_EQ(parse_answer(s.get("/api/x")).status, 404);  // still serving
}

TEST(Frame, ForeignOriginAndHostAreRefusedBeforeAnyWork) {
  TestServer s;
  std::filesystem::remove_all(s.vault());
  const std::string own = "http://127.0.0.1:" + std::to_string(s.port());
  const struct {
    std::string headers;
    int status;
  } cases[] = {
      {"Host: " + s.host() + "\r\nOrigin: http://evil.example\r\n", 403},
      {"Host: " + s.host() + "\r\nOrigin: null\r\n", 403},
      {"Host: " + s.host() + "\r\nOrigin: http://127.0.0.1:1\r\n", 403},
      {"Host: rebound.example:" + std::to_string(s.port()) + "\r\n", 403},
      {"Host: 127.0.0.1:1\r\n", 403},
      {"Host: localhost:" + std::to_string(s.port()) + "\r\nOrigin: " + own + "\r\n", 404},
      {"Host: " + s.host() + "\r\n", 404},
      {"", 404},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "POST"}) {
      const auto a =
          parse_answer(s.raw(std::string(method) + " /api/x HTTP/1.1\r\n" + c.headers + "Content-Length: 2\r\n\r\n{}"));
      EXPECT_EQ(a.status, c.status) << method << " " << c.headers;
      if (c.status == 403) {
        EXPECT_NE(a.body.find("\"success\": false, \"message\": "), std::string::npos);
      }
    }
    // Preflights face the same check; one that is let through is covered by the next test.
    if (c.status == 403) {
      const auto pre = parse_answer(s.raw("OPTIONS /x HTTP/1.1\r\n" + c.headers + "\r\n"));
      EXPECT_EQ(pre.status, 403);
    }
  }
  // Refused requests never reached the prologue that creates the vault.
  std::filesystem::remove_all(s.vault());
  // The 404 rows above got past the check and may have made the vault again, hence the second
  // removal. An accepted GET would create it here.
  s.raw("GET / HTTP/1.1\r\nHost: " + s.host() + "\r\nOrigin: http://x\r\n\r\n");
  EXPECT_FALSE(std::filesystem::exists(s.vault()));
}

TEST(Frame, PreflightHasNoBodyAndTouchesNothing) {
  TestServer s;
  std::filesystem::remove_all(s.vault());
  // The path has no route and still gets 200, so OPTIONS is answered without routing.
  const std::string answer = s.raw("OPTIONS /nowhere HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n");
  const auto a = parse_answer(answer);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(header_names(a.head),
            (std::vector<std::string>{"Server", "Date", "Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                      "Access-Control-Allow-Headers"}));
  EXPECT_FALSE(std::filesystem::exists(s.vault()));
}

TEST(Frame, OtherMethodsAndMalformedRequests) {
  TestServer s;
  // Method names are case-sensitive, so "get" is as unknown as PUT.
  for (const char* method : {"HEAD", "PUT", "DELETE", "get"}) {
    const auto a = parse_answer(s.raw(std::string(method) + " / HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n"));
    EXPECT_EQ(a.status, 501) << method;
    EXPECT_NE(a.head.find("Content-Type: text/html"), std::string::npos);
  }
  EXPECT_EQ(parse_answer(s.raw("GARBAGE\r\n\r\n")).status, 400);
  EXPECT_EQ(parse_answer(s.raw("GET / HTTP/1.1\r\nBad Header\r\n\r\n")).status, 400);
  // 70000 bytes exceed HEADER_LIMIT, which is 64 * 1024 = 65536.
  EXPECT_EQ(parse_answer(s.raw("GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n")).status, 431);
  // A Content-Length that is no whole number: no answer at all.
  for (const char* length : {"abc", "-5", "1.5", "12abc"}) {
    EXPECT_EQ(s.raw(std::string("POST /api/x HTTP/1.1\r\nHost: ") + s.host() + "\r\nContent-Length: " + length +
                    "\r\n\r\n{}"),
              "")
        << length;
  }
  // A client that connects and leaves without a word gets nothing.
  const int fd = testing::connect_to(s.port());
  ::shutdown(fd, SHUT_WR);
  char c;
  // A result of 0 is an orderly close without a byte sent; a reset would give -1.
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
  ::close(fd);
  EXPECT_EQ(parse_answer(s.get("/api/x")).status, 404);
}

TEST(Frame, BodiesThatDoNotParseReachTheEndpointAsEmptyObjects) {
  TestServer s;
  // With no endpoint yet, an unmatched POST still reads its body first; a
  // short body (client half-closes) must not hang the request.
  const int fd = testing::connect_to(s.port());
  // Announces 100 bytes but carries 4; the half-close then tells the server that the other 96 will
  // not come.
  const std::string head = "POST /api/x HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: 100\r\n\r\n{\"a\"";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  ::shutdown(fd, SHUT_WR);
  // The end of the connection marks the end of the answer, so reading goes on until recv returns
  // 0.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(parse_answer(out).body, NOT_FOUND);
  // Mixes text that is not valid JSON with an array and a string, which are valid but no objects.
  // An abandoned request would give an empty answer instead of the 404.
  for (const std::string body : {"", "\xEF\xBB\xBF{}", "{bad", "[1,2]", "\"text\"", "\xff"}) {
    EXPECT_EQ(parse_answer(s.post("/api/x", body)).status, 404);
  }
}

TEST(Frame, ASlowClientDoesNotBlockOthers) {
  TestServer s;
  const int slow = testing::connect_to(s.port());
  // One of ten announced bytes is sent and the socket stays open, so this request remains
  // unfinished while the five below must be answered.
  const std::string partial = "POST /api/x HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: 10\r\n\r\n{";
  ::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(parse_answer(s.get("/api/x")).status, 404);
  ::close(slow);
}

}  // namespace
}  // namespace nd
