// Every error answer names its code in a header, beside an unchanged body.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "app/app_testing.h"
#include "endpoints/api_errors.h"

namespace nd {
namespace {
using testing::parse_answer;
using testing::TestServer;

// The value of the error-code header in an answer's head; "" when absent.
std::string error_code(const std::string& head) {
  // The leading line break ties the match to the start of a header line, so the name inside
  // another header's value is not taken for it.
  const std::string name = std::string("\r\n") + ERROR_CODE_HEADER + ": ";
  const auto at = head.find(name);
  if (at == std::string::npos) return {};
  const auto from = at + name.size();
  // If no line break follows, the count becomes a huge unsigned number and substr stops at the end
  // of the head.
  return head.substr(from, head.find("\r\n", from) - from);
}

// Sends a POST with headers of the caller's choice. Each line in `extra_headers` must end with its
// own "\r\n", because Content-Length follows directly; the length is taken from `body`.
std::string post_raw(const TestServer& s, const std::string& target, const std::string& extra_headers,
                     const std::string& body) {
  return s.raw("POST " + target + " HTTP/1.1\r\nHost: " + s.host() + "\r\n" + extra_headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(ErrorCodes, EachAreaAnswersItsCodeWithTheBodyUnchanged) {
  TestServer s;
  // This file is named by the trash restore case below and must survive all the requests.
  testing::write_file(s.vault() + "/kept.md", "x");
  // One hundred nested arrays, balanced so that the JSON is well formed and only its depth can be
  // refused.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // The requests run in order while this array is initialised, so every answer is in hand before
  // the first check. The "too large" case declares 268435457 bytes but sends one, so its refusal
  // has to come from the declared length.
  const struct {
    const char* area;
    std::string raw_answer;
    int status;
    const char* message;
    const char* code;
  } cases[] = {
      {"files", s.post("/api/files/delete", "{}"), 400, "缺少path参数", "missing_path"},
      {"files (paths)", s.post("/api/files/save", R"({"path": "../out.md", "content": ""})"), 400,
       "路径无效：不能指向工作区之外或工作区本身", "path_outside"},
      {"files (text)", s.post("/api/files/save", R"({"path": 5})"), 400, "参数 path 必须是文本", "not_text"},
      {"reading", s.get("/api/files/get?path=none.md"), 404, "文件不存在", "file_not_found"},
      {"folders", s.post("/api/folders/delete", R"({"folder_path": "none"})"), 404, "文件夹不存在", "folder_not_found"},
      {"upload", s.post("/api/files/upload", R"({"path": "a.bin", "data": 5})"), 400, "Base64解码失败", "bad_base64"},
      {"sync", s.post("/api/sync/pull", R"({"path": "none.md"})"), 404, "本地文件不存在", "local_file_not_found"},
      {"sync trash", s.post("/api/sync/trash/restore", R"({"trash_path": "kept.md"})"), 400, "不是同步回收站中的文件",
       "not_in_trash"},
      {"ai", s.post("/api/ai/summarize", "{}"), 400, "请先在顶部【AI配置】中填入 API Key", "ai_no_key"},
      {"frame: origin", post_raw(s, "/api/files/delete", "Origin: http://evil.example\r\n", "{}"), 403,
       "拒绝来自其他来源的请求", "foreign_origin"},
      {"frame: host", s.raw("GET /api/auth/me HTTP/1.1\r\nHost: evil.example\r\n\r\n"), 403, "拒绝未知主机名的请求",
       "unknown_host"},
      {"frame: chunked",
       s.raw("POST /api/files/save HTTP/1.1\r\nHost: " + s.host() + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
       411, "不支持分块请求体", "chunked_body"},
      {"frame: too large",
       s.raw("POST /api/files/save HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: 268435457\r\n\r\n{"), 413,
       "请求体过大", "body_too_large"},
      {"frame: too deep", s.post("/api/files/save", "{\"path\": " + deep + "}"), 400, "请求内容嵌套过深",
       "body_too_deep"},
      {"no such endpoint", s.get("/api/nothing"), 404, "接口不存在", "no_such_endpoint"},
  };
  for (const auto& c : cases) {
    const auto a = parse_answer(c.raw_answer);
    // The area is printed on failure, since all cases share these lines.
    EXPECT_EQ(a.status, c.status) << c.area;
    EXPECT_EQ(a.body, testing::envelope(c.message)) << c.area;
    EXPECT_EQ(error_code(a.head), c.code) << c.area;
    // The code comes last, after the headers every JSON answer has.
    EXPECT_NE(a.head.find("Access-Control-Allow-Headers: Content-Type, Authorization\r\n" +
                          std::string(ERROR_CODE_HEADER) + ": "),
              std::string::npos)
        << c.area;
  }
  // None of the refused requests may have touched the file, including the restore that named it.
  EXPECT_EQ(testing::read_file(s.vault() + "/kept.md"), "x");
}

TEST(ErrorCodes, SuccessAnswersAndFrameworkPagesAreMarkedOnlyWhenTheyFail) {
  TestServer s;
  // An empty result here means that the success answer has no error-code header.
  EXPECT_EQ(error_code(parse_answer(s.get("/api/auth/me")).head), "");
  const auto head = parse_answer(s.raw("HEAD / HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n"));
  EXPECT_EQ(head.status, 501);
  EXPECT_EQ(error_code(head.head), "unsupported_method");
}

TEST(ErrorCodes, TheTableIsConsistent) {
  // regex_match must cover the whole code, so "ai_no_key" passes while "_a", "a_" and "a__b" fail.
  const std::regex snake("[a-z][a-z0-9]*(_[a-z0-9]+)*");
  std::set<std::string> codes;
  std::size_t rows = 0;
  for (const ApiErrorText& row : api_error_table()) {
    ++rows;
    EXPECT_TRUE(std::regex_match(row.code, snake)) << row.code;
    // The bound is 200 rather than 400, so a row may carry a success status.
    EXPECT_GE(row.status, 200) << row.code;
    EXPECT_FALSE(std::string(row.message).empty()) << row.code;
    codes.insert(row.code);
  }
  // Only the two forms of the missing key share a code.
  EXPECT_EQ(codes.size(), rows - 1);
  EXPECT_STREQ(api_error_text(ApiError::ai_no_key).code, api_error_text(ApiError::ai_no_key_reply).code);
  // rfind from position 0 can match only at the very start, which makes this a prefix test.
  for (const ApiError e : {ApiError::ai_http_status, ApiError::ai_network, ApiError::ai_failed})
    EXPECT_EQ(std::string(api_error_text(e).code).rfind("ai_", 0), 0u);

  // Arguments fill the placeholders in order, and a "{}" inside an argument stays as text instead
  // of being filled in turn.
  EXPECT_EQ(api_error_message(ApiError::ai_http_status, {"502", "a {} b"}), "AI调用失败 (HTTP 502): a {} b");
  // A missing argument becomes empty text, which leaves the two spaces around it; a surplus one,
  // as in the next check, is ignored.
  EXPECT_EQ(api_error_message(ApiError::not_text, {}), "参数  必须是文本");
  EXPECT_EQ(api_error_message(ApiError::no_such_endpoint, {"ignored"}), "接口不存在");
}

}  // namespace
}  // namespace nd
