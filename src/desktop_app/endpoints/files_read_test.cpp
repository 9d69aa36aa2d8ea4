/*
 * Checks the file get, download, raw and preview endpoints through real HTTP requests to a
 * TestServer. Each test writes its files under the server's vault, or beside it for the cases that
 * must be refused, then sends a hand-built GET and inspects the parsed answer. Status, body and
 * the endpoint's own headers are mostly compared as exact text, so header order and spelling are
 * part of what is pinned down. The error cases also fix which check answers first when a request
 * could fail in several ways.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/app_testing.h"
#include "common/json.h"
#include "vault/vault_walk.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::Answer;
using testing::parse_answer;
using testing::TestServer;
using testing::write_file;

using testing::envelope;

// A GET with extra header lines (each ending in CRLF).
Answer get(const TestServer& s, const std::string& target, const std::string& extra = "") {
  // The request is assembled as raw text so that tests can send repeated headers or odd header
  // spelling unchanged. The last CRLF is the blank line that ends the head; an extra line without
  // its own CRLF would swallow it.
  return parse_answer(s.raw("GET " + target + " HTTP/1.1\r\nHost: " + s.host() + "\r\n" + extra + "\r\n"));
}

// The header lines after the frame's Server and Date, as sent.
std::string own_headers(const Answer& a) {
  // Everything up to the end of the Date line is cut away. The search from server + 2 skips the
  // CRLF in front of Server, so it finds the one that ends that line, which must be where Date
  // begins. The CRLF added at the end lets expected texts close every header line the same way.
  const auto server = a.head.find("\r\nServer: ");
  const auto date = a.head.find("\r\nDate: ");
  EXPECT_NE(server, std::string::npos);
  EXPECT_EQ(date, a.head.find("\r\n", server + 2)) << "Date follows Server";
  const auto after = a.head.find("\r\n", date + 2);
  return after == std::string::npos ? "" : a.head.substr(after + 2) + "\r\n";
}

// A blank message means that only the status and success=false are checked, as for refused paths.
// With a message the whole body must equal its envelope.
void expect_error(const Answer& a, int status, const std::string& message, const std::string& what) {
  EXPECT_EQ(a.status, status) << what;
  if (message.empty()) {
    EXPECT_EQ(Json::parse(a.body)["success"], false) << what << " " << a.body;
  } else {
    EXPECT_EQ(a.body, envelope(message)) << what;
  }
}

// The expected time is read from the file itself and formatted by the same function the endpoint
// uses, so the comparison does not depend on the clock or the time zone.
std::string mtime_text(const std::string& path) {
  struct stat st;
  ::stat(path.c_str(), &st);
  return updated_at_text(st.st_mtim.tv_sec);
}

TEST(FilesGet, NoteWithLinksAndTags) {
  TestServer s;
  const std::string note = "# Plan\n#todo see [[Week|this week]] and [[Ideas]], [[Week]]\n";
  write_file(s.vault() + "/notes/Plan.MD", note);
  const Answer a = get(s, "/api/files/get?path=notes/Plan.MD");
  ASSERT_EQ(a.status, 200) << a.body;
  Json file = {{"id", "notes/Plan.MD"},
               {"path", "notes/Plan.MD"},
               {"name", "Plan.MD"},
               {"filename", "Plan.MD"},
               {"type", "md"},
               {"file_type", "md"},
               {"size", note.size()},
               {"file_size", note.size()},
               {"content", note},
               {"tags", Json::array()},
               {"links", {"Week", "Ideas"}},
               {"updated_at", mtime_text(s.vault() + "/notes/Plan.MD")}};
  // The serialized text is compared, not parsed values, so an added or missing field fails the
  // test too.
  EXPECT_EQ(a.body, dump_api(Json{{"success", true}, {"file", file}}));
  EXPECT_NE(a.head.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos);
}

TEST(FilesGet, RequestedPathIsEchoedAsReceived) {
  TestServer s;
  write_file(s.vault() + "/docs/a.md", "x");
  // The echo is the query value after percent-decoding (%5C becomes a backslash) but before the
  // path is resolved. The row with docs/x works although no such folder exists, so the dot-dot is
  // taken out before the disk is asked.
  const std::pair<std::string, std::string> cases[] = {
      {"path=/docs/a.md", "/docs/a.md"},
      {"path=%5Cdocs%5Ca.md", "\\docs\\a.md"},
      {"path=&id=docs/a.md", "docs/a.md"},  // blank path: id counts
      {"id=docs/a.md&path=docs%2Fa.md", "docs/a.md"},
      {"path=docs/x/../a.md", "docs/x/../a.md"},
  };
  for (const auto& [query, echoed] : cases) {
    const Answer a = get(s, "/api/files/get?" + query);
    ASSERT_EQ(a.status, 200) << query << " " << a.body;
    const Json file = Json::parse(a.body)["file"];
    EXPECT_EQ(file["id"], echoed) << query;
    EXPECT_EQ(file["path"], echoed) << query;
    EXPECT_EQ(file["name"], "a.md") << query;
    EXPECT_EQ(file["content"], "x") << query;
  }
}

TEST(FilesGet, FilesWithoutTextAndFolders) {
  TestServer s;
  write_file(s.vault() + "/empty.md", "");
  // These are 17 bytes: three that are not valid UTF-8 and the 14 of the bracketed text. The
  // brackets must not show up as a link, because links are taken from the content, which is empty
  // here.
  write_file(s.vault() + "/photo.JPG", "\xff\xd8\xff[[not a link]]");
  // A folder is answered like a file by this endpoint, and the part after its dot is reported as
  // its type. The download and preview endpoints answer 404 for a folder.
  fs::create_directories(s.vault() + "/sub.d/inner");
  struct Case {
    const char* path;
    const char* name;
    const char* type;
  };
  for (const Case c :
       {Case{"empty.md", "empty.md", "md"}, Case{"photo.JPG", "photo.JPG", "jpg"}, Case{"sub.d", "sub.d", "d"}}) {
    const Answer a = get(s, std::string("/api/files/get?path=") + c.path);
    ASSERT_EQ(a.status, 200) << c.path << " " << a.body;
    const Json file = Json::parse(a.body)["file"];
    EXPECT_EQ(file["name"], c.name);
    EXPECT_EQ(file["type"], c.type);
    EXPECT_EQ(file["content"], "") << c.path;
    EXPECT_EQ(file["links"], Json::array()) << c.path;
    EXPECT_EQ(file["tags"], Json::array()) << c.path;
  }
  // The size comes from the file's stat and not from the returned content, so the photo reports 17
  // although its content is empty.
  EXPECT_EQ(Json::parse(get(s, "/api/files/get?path=photo.JPG").body)["file"]["size"], 17);
  EXPECT_EQ(Json::parse(get(s, "/api/files/get?path=empty.md").body)["file"]["size"], 0);
}

TEST(FilesGet, Failures) {
  TestServer s;
  // The file sits in the folder above the vault, where ../secret.md would lead if the path were
  // not refused.
  write_file(s.base_dir() + "/secret.md", "outside");
  fs::create_directories(s.vault() + "/a");
  expect_error(get(s, "/api/files/get"), 400, "缺少path参数", "no path");
  expect_error(get(s, "/api/files/get?path=&id="), 400, "缺少path参数", "blank values");
  expect_error(get(s, "/api/files/get?path=nothing.md"), 404, "文件不存在", "missing");
  // "." and "a/.." lead to the vault root itself, which is refused just like a path outside it.
  // The %2E%2E row shows that the check sees the decoded text.
  for (const char* outside : {"../secret.md", "a/../../secret.md", ".", "a/..", "%2E%2E/secret.md"}) {
    const Answer a = get(s, std::string("/api/files/get?path=") + outside);
    expect_error(a, 400, "", outside);
    EXPECT_EQ(a.body.find("outside"), std::string::npos);
  }
}

TEST(FilesDownload, BytesWithMediaTypeOnly) {
  TestServer s;
  // The length 10 is needed because the literal holds NUL bytes, at which a plain conversion to
  // string would stop. With the 7 bytes of "payload" the file has the 17 bytes expected in
  // Content-Length.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n\0\0", 10) + "payload";
  write_file(s.vault() + "/img/pic.png", bytes);
  for (const char* route : {"/api/files/download", "/api/files/raw"}) {
    // A Range header changes nothing here.
    const Answer a = get(s, std::string(route) + "?path=img/pic.png", "Range: bytes=0-1\r\n");
    EXPECT_EQ(a.head.substr(0, 17), "HTTP/1.0 200 OK\r\n") << route;
    EXPECT_EQ(own_headers(a), "Content-Type: image/png\r\nContent-Length: 17\r\n") << route;
    EXPECT_EQ(a.body, bytes) << route;
  }
}

TEST(FilesDownload, MediaTypesAndEmptyFiles) {
  TestServer s;
  write_file(s.vault() + "/data.unknownext", "abc");
  write_file(s.vault() + "/.md", "abc");  // only a leading dot: no extension
  write_file(s.vault() + "/noext", "abc");
  write_file(s.vault() + "/Notes.MD", "# x");
  write_file(s.vault() + "/empty.txt", "");
  const std::pair<std::string, std::string> cases[] = {
      {"data.unknownext", "Content-Type: application/octet-stream\r\nContent-Length: 3\r\n"},
      {".md", "Content-Type: application/octet-stream\r\nContent-Length: 3\r\n"},
      {"noext", "Content-Type: application/octet-stream\r\nContent-Length: 3\r\n"},
      {"Notes.MD", "Content-Type: text/markdown\r\nContent-Length: 3\r\n"},
      {"empty.txt", "Content-Type: text/plain\r\nContent-Length: 0\r\n"},
  };
  for (const auto& [path, headers] : cases) {
    const Answer a = get(s, "/api/files/download?path=" + path);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(own_headers(a), headers) << path;
  }
  EXPECT_EQ(get(s, "/api/files/download?path=empty.txt").body, "");
}

TEST(FilesDownload, NonAsciiName) {
  TestServer s;
  write_file(s.vault() + "/资料/周报 终稿.txt", "内容 text");
  // Both %20 and + stand for a space in a query; this one uses +. The expected length of 11 counts
  // bytes: two Chinese characters of three bytes each, then the five of " text".
  const Answer a = get(s, "/api/files/download?path=%E8%B5%84%E6%96%99/%E5%91%A8%E6%8A%A5+%E7%BB%88%E7%A8%BF.txt");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(own_headers(a), "Content-Type: text/plain\r\nContent-Length: 11\r\n");
  EXPECT_EQ(a.body, "内容 text");
}

TEST(FilesDownload, Failures) {
  TestServer s;
  write_file(s.base_dir() + "/secret.txt", "outside");
  fs::create_directories(s.vault() + "/folder");
  for (const char* route : {"/api/files/download", "/api/files/raw"}) {
    const std::string r = route;
    // A missing or blank path is a 404 here, while the get endpoint answers the same request with
    // 400 and another message.
    expect_error(get(s, r), 404, "文件不存在", r + " no path");
    expect_error(get(s, r + "?path=&id="), 404, "文件不存在", r + " blank");
    expect_error(get(s, r + "?path=missing.txt"), 404, "文件不存在", r + " missing");
    expect_error(get(s, r + "?path=folder"), 404, "文件不存在", r + " folder");
    expect_error(get(s, r + "?id=folder/"), 404, "文件不存在", r + " folder by id");
    expect_error(get(s, r + "?path=../secret.txt"), 400, "", r + " outside");
    expect_error(get(s, r + "?path=folder/../../secret.txt"), 400, "", r + " climbing out");
  }
}

TEST(FilesDownload, ActiveContentIsSandboxed) {
  TestServer s;
  write_file(s.vault() + "/page.html", "<script>fetch('/api/files/delete')</script>");
  write_file(s.vault() + "/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  // A sandbox policy without allowances keeps a browser from running the page's scripts and gives
  // it an origin of its own. It has to be present on both routes that can show a file, raw and
  // preview.
  EXPECT_EQ(own_headers(get(s, "/api/files/raw?path=page.html")),
            "Content-Type: text/html\r\nContent-Length: 43\r\nContent-Security-Policy: sandbox\r\n");
  EXPECT_EQ(own_headers(get(s, "/api/files/preview?path=icon.svg")),
            "Content-Type: image/svg+xml\r\nAccept-Ranges: bytes\r\nContent-Length: 41\r\n"
            "Content-Disposition: inline; filename*=UTF-8''icon.svg\r\nContent-Security-Policy: sandbox\r\n");
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bytes run through the alphabet and start again every 26, so a slice that begins one byte
    // off does not compare equal.
    for (int i = 0; i < 1000; ++i) data_ += static_cast<char>('a' + i % 26);
    write_file(s_.vault() + "/doc.pdf", data_);
  }
  // The range line brings its own CRLF; an empty text sends no Range header at all.
  Answer preview(const std::string& range_line) const { return get(s_, "/api/files/preview?path=doc.pdf", range_line); }
  TestServer s_;
  std::string data_;
};

TEST_F(Preview, WholeFileWithoutRange) {
  const Answer a = preview("");
  EXPECT_EQ(a.head.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(own_headers(a),
            "Content-Type: application/pdf\r\nAccept-Ranges: bytes\r\nContent-Length: 1000\r\n"
            "Content-Disposition: inline; filename*=UTF-8''doc.pdf\r\n");
  EXPECT_EQ(a.body, data_);
}

TEST_F(Preview, PartialContent) {
  // Both ends of a range are inclusive, so 0-499 is 500 bytes.
  const Answer a = preview("Range: bytes=0-499\r\n");
  EXPECT_EQ(a.head.substr(0, 28), "HTTP/1.0 206 Partial Content");
  EXPECT_EQ(own_headers(a),
            "Content-Type: application/pdf\r\nAccept-Ranges: bytes\r\nContent-Length: 500\r\n"
            "Content-Disposition: inline; filename*=UTF-8''doc.pdf\r\nContent-Range: bytes 0-499/1000\r\n");
  EXPECT_EQ(a.body, data_.substr(0, 500));
}

TEST_F(Preview, NotSatisfiable) {
  // The last byte is number 999, so a start of 1000 is already past the end. An end before the
  // start and a suffix of zero bytes are refused as well, and an unreadable end does not rescue a
  // start beyond the file.
  for (const char* range : {"bytes=1000-", "bytes=1200-1300", "bytes=600-500", "bytes=-0", "bytes=1500-xyz"}) {
    const Answer a = preview(std::string("Range: ") + range + "\r\n");
    EXPECT_EQ(a.head.substr(0, 50), "HTTP/1.0 416 Requested Range Not Satisfiable\r\nServ") << range;
    EXPECT_EQ(own_headers(a), "Content-Range: bytes */1000\r\n") << range;
    EXPECT_EQ(a.body, "") << range;
  }
}

TEST_F(Preview, RangeTableOverHttp) {
  struct Case {
    std::string range_line;
    int status;
    std::size_t start;
    std::size_t end;
  };
  // The start and end columns are inclusive. An unknown unit, which BYTES in capitals is, drops
  // the header and gives 200. An unreadable start or a list of ranges gives the whole file as 206,
  // while an unreadable end only falls back to 999. The suffix -300 starts at 1000 - 300 = 700.
  const Case cases[] = {
      {"Range: BYTES=0-499\r\n", 200, 0, 999},
      {"Range: bytes=500-\r\n", 206, 500, 999},
      {"Range: bytes=0-5000\r\n", 206, 0, 999},
      {"Range: bytes=999-999\r\n", 206, 999, 999},
      {"Range: bytes=-300\r\n", 206, 700, 999},
      {"Range: bytes=-5000\r\n", 206, 0, 999},
      {"Range: bytes=\r\n", 206, 0, 999},
      {"Range: bytes=abc-10\r\n", 206, 0, 999},
      {"Range: bytes=100-xyz\r\n", 206, 100, 999},
      {"Range: bytes=0-99,200-299\r\n", 206, 0, 999},
      {"rAnGe: bytes=10-19\r\n", 206, 10, 19},                  // name in any case
      {"Range: bytes=1-2\r\nRange: bytes=3-4\r\n", 206, 1, 2},  // the first counts
  };
  for (const auto& c : cases) {
    const Answer a = preview(c.range_line);
    EXPECT_EQ(a.status, c.status) << c.range_line;
    EXPECT_EQ(a.body, data_.substr(c.start, c.end - c.start + 1)) << c.range_line;
    const std::string length = "\r\nContent-Length: " + std::to_string(c.end - c.start + 1) + "\r\n";
    EXPECT_NE(a.head.find(length), std::string::npos) << c.range_line;
    const std::string content_range =
        "Content-Range: bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/1000";
    // Two truth values are compared: Content-Range must be there for each 206 and absent for the
    // 200 row.
    EXPECT_EQ(a.head.find(content_range) != std::string::npos, c.status == 206) << c.range_line;
  }
}

TEST(PreviewFiles, NameEncodingAndFailures) {
  TestServer s;
  write_file(s.vault() + "/周报 v2.png", "png");
  write_file(s.vault() + "/empty.png", "");
  write_file(s.base_dir() + "/secret.png", "outside");
  fs::create_directories(s.vault() + "/folder");

  const Answer named = get(s, "/api/files/preview?id=%E5%91%A8%E6%8A%A5%20v2.png");
  EXPECT_EQ(named.status, 200);
  EXPECT_EQ(own_headers(named),
            "Content-Type: image/png\r\nAccept-Ranges: bytes\r\nContent-Length: 3\r\n"
            "Content-Disposition: inline; filename*=UTF-8''%E5%91%A8%E6%8A%A5%20v2.png\r\n");

  expect_error(get(s, "/api/files/preview?path=empty.png"), 404, "物理文件为空", "empty");
  // Emptiness is checked before the range, so this is a 404 and not the 416 that a range on zero
  // bytes would suggest.
  expect_error(get(s, "/api/files/preview?path=empty.png", "Range: bytes=0-0\r\n"), 404, "物理文件为空",
               "empty with range");
  expect_error(get(s, "/api/files/preview"), 404, "文件不存在", "no path");
  expect_error(get(s, "/api/files/preview?path=missing.png"), 404, "文件不存在", "missing");
  expect_error(get(s, "/api/files/preview?path=folder"), 404, "文件不存在", "folder");
  expect_error(get(s, "/api/files/preview?path=../secret.png"), 400, "", "outside");
}

}  // namespace
}  // namespace nd
