// Vault entries that are not plain files, and files too large to read whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_testing.h"
#include "endpoints/text_bound.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::parse_answer;
using testing::TestServer;
using testing::write_file;

const std::string NO_FILE = "{\"success\": false, \"message\": \"文件不存在\", \"error\": \"文件不存在\"}";
const std::string NO_LOCAL_FILE =
    "{\"success\": false, \"message\": \"本地文件不存在\", \"error\": \"本地文件不存在\"}";

// Each endpoint must answer 404 for a named pipe and for a link to a device. A plain read-only
// open of a pipe without a writer blocks, and /dev/zero never reaches an end, so a server that
// simply opened and read them would hang this test.
TEST(HostileFiles, PipesAndDevicesAreNotFilesAndNeverBlock) {
  TestServer s;
  fs::create_directories(s.vault());
  ASSERT_EQ(::mkfifo((s.vault() + "/note.md").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", s.vault() + "/zero.bin");
  for (const char* name : {"note.md", "zero.bin"}) {
    for (const std::string endpoint : {"download", "raw", "preview"}) {
      const auto a = parse_answer(s.get("/api/files/" + endpoint + "?path=" + name));
      EXPECT_EQ(a.status, 404) << endpoint << " " << name;
      EXPECT_EQ(a.body, NO_FILE) << endpoint << " " << name;
    }
    const auto r = testing::post(s, "/api/sync/pull", Json{{"path", name}});
    EXPECT_EQ(r.status, 404) << name;
    EXPECT_EQ(r.body, NO_LOCAL_FILE) << name;
  }
}

// A sparse file: large on paper, no disk space used.
void make_sparse(const std::string& path, std::uint64_t size, const std::string& head) {
  // The head is written first because resize_file then extends the file with zero bytes and leaves
  // the existing ones in place.
  write_file(path, head);
  fs::resize_file(path, size);
}

TEST(HostileFiles, RangesOfHugeFilesReadOnlyTheRange) {
  TestServer s;
  make_sparse(s.vault() + "/big.md", std::uint64_t{8} << 30, "hello");
  const auto a = parse_answer(
      s.raw("GET /api/files/preview?path=big.md HTTP/1.1\r\nHost: " + s.host() + "\r\nRange: bytes=0-4\r\n\r\n"));
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "hello");
  // The total after the slash is the full 8 GiB, 8 * 2^30 = 8589934592, which also shows that the
  // size survives beyond 32 bits.
  EXPECT_NE(a.head.find("\r\nContent-Range: bytes 0-4/8589934592"), std::string::npos);
  const auto tail = parse_answer(
      s.raw("GET /api/files/preview?path=big.md HTTP/1.1\r\nHost: " + s.host() + "\r\nRange: bytes=-3\r\n\r\n"));
  EXPECT_EQ(tail.status, 206);
  // A suffix range asks for the last three bytes, which lie in the sparse part and read as zeros.
  EXPECT_EQ(tail.body, std::string(3, '\0'));
}

TEST(HostileFiles, DownloadStreamsTheWholeFile) {
  TestServer s;
  std::string data(3 << 20, '\0');
  // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two buffers
  // and a repeated or misplaced chunk would show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  write_file(s.vault() + "/b.bin", data);
  const auto a = parse_answer(s.get("/api/files/download?path=b.bin"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, data);
  EXPECT_NE(a.head.find("\r\nContent-Length: " + std::to_string(data.size())), std::string::npos);
}

TEST(HostileFiles, GetCutsTextPastTheBoundAndSaysSo) {
  TestServer s;
  // Multi-byte characters across the bound: the cut never splits one.
  std::string text(MAX_ANSWER_TEXT_BYTES - 1, 'a');
  for (int i = 0; i < 10; ++i) text += "中";
  write_file(s.vault() + "/long.md", text);
  const auto body = parse_answer(s.get("/api/files/get?path=long.md")).body;
  const Json got = Json::parse(body);
  // One byte is left under the bound after the letters, and the next character needs three in
  // UTF-8, so the text stops before it.
  EXPECT_EQ(got["file"]["content"], std::string(MAX_ANSWER_TEXT_BYTES - 1, 'a'));
  EXPECT_EQ(got["file"]["size"], text.size());
  // The flag is the last member of the answer, after the file object.
  EXPECT_EQ(got.back(), true);
  EXPECT_TRUE(body.ends_with("}, \"truncated\": true}"));
  write_file(s.vault() + "/short.md", "short");
  EXPECT_FALSE(Json::parse(parse_answer(s.get("/api/files/get?path=short.md")).body).contains("truncated"));

  // A note far larger than memory is read only up to the bound, and the
  // bound holds for the answer: its NUL bytes take six bytes each there.
  make_sparse(s.vault() + "/huge.md", std::uint64_t{1} << 40, "# huge [[other]]");
  const std::string huge_body = parse_answer(s.get("/api/files/get?path=huge.md")).body;
  EXPECT_LT(huge_body.size(), MAX_ANSWER_TEXT_BYTES + 1000);
  const Json huge = Json::parse(huge_body);
  // The head "# huge [[other]]" takes 16 bytes unescaped. Each following NUL is written as a
  // six-byte escape, so the remaining budget holds a sixth as many of them.
  EXPECT_EQ(huge["file"]["content"].get<std::string>().size(), 16 + (MAX_ANSWER_TEXT_BYTES - 16) / 6);
  EXPECT_TRUE(huge["file"]["content"].get<std::string>().starts_with("# huge [[other]]"));
  EXPECT_EQ(huge["file"]["links"], Json::array({"other"}));
  EXPECT_EQ(huge["truncated"], true);
}

}  // namespace
}  // namespace nd
