/*
 * Exercises the ZIP export from the outside: each test fills a vault, requests the archive over
 * HTTP from a test server and checks the bytes that come back. Python's zipfile is the main
 * reader, with installed archivers as further witnesses, so the format is judged by independent
 * code. The later tests cover failure and concurrency, where the shared state is the server's
 * single export turn and its scratch file in the cache folder. An export that was cut short may
 * hold that turn for a while, so those tests ask again until the server is free.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <regex>

#include "app/app_testing.h"
#include "common/json.h"
#include "vault/vault_walk.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::parse_answer;
using testing::read_file;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

// Lists an archive with Python's zipfile and extracts it to argv[2]: one JSON
// object per entry (name, flags of the central and the local header, method,
// date and time, size of the extra fields), after checking every CRC.
constexpr const char* LIST_SCRIPT = R"PY(
import json, struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("bad CRC: " + bad)
    raw = open(sys.argv[1], "rb").read()
    out = []
    for i in z.infolist():
        sig, _, local_flags = struct.unpack_from("<IHH", raw, i.header_offset)
        assert sig == 0x04034b50
        out.append({"name": i.filename, "flags": i.flag_bits, "local_flags": local_flags,
                    "method": i.compress_type, "date_time": list(i.date_time), "size": i.file_size,
                    "extra": len(i.extra)})
    z.extractall(sys.argv[2])
    print(json.dumps(out))
)PY";

// Returns a null value when Python cannot start, finds a bad CRC or fails in any other way.
// Callers check for an array, or compare the result with one, to notice this.
Json list_archive(const std::string& archive, const std::string& extract_to) {
  TempDir tmp;
  write_file(tmp.path() + "/a.zip", archive);
  write_file(tmp.path() + "/list.py", LIST_SCRIPT);
  // The system interpreter starts faster than version-manager shims.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string cmd = python + " " + tmp.path() + "/list.py " + tmp.path() + "/a.zip " + extract_to;
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return nullptr;
  std::array<char, 4096> buf;
  while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // The exit code is known only here, after all output has been read; output from a failed run is
  // dropped, not parsed.
  if (::pclose(p) != 0) return nullptr;
  return Json::parse(out);
}

// Files only: relative path -> content.
std::map<std::string, std::string> files_below(const std::string& root) {
  // A sorted map makes two trees comparable whatever order the directory iterator visits them in.
  // Empty folders leave no trace in it.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = read_file(it->path().string());
  return out;
}

void set_mtime(const std::string& path, std::time_t t) {
  // The first entry is the access time, the second the modification time that the export reads.
  const timespec times[2] = {{t, 0}, {t, 0}};
  // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Takes the calendar values as people write them: June 2021 becomes year 121 and month 5. The
// result depends on the machine's time zone, as the dates in the archive do.
std::time_t local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  // A negative value makes mktime work out whether summer time applies; 0 would shift summer dates
  // by an hour where it does.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// An export once the one before has ended: a client that left is noticed
// by the server only at its next write.
testing::Answer export_when_free(const TestServer& s) {
  testing::Answer a = parse_answer(s.get("/api/files/export_zip"));
  // Waits up to 250 times 20 ms, about five seconds plus the requests themselves. If the server is
  // still busy after that, the last 503 is returned and the caller's check fails.
  for (int i = 0; i < 250 && a.status == 503; ++i) {
    ::usleep(20'000);
    a = parse_answer(s.get("/api/files/export_zip"));
  }
  return a;
}

TEST(ExportZip, RoundTripsTheVault) {
  TestServer s;
  const std::string v = s.vault();
  std::string binary;
  // Multiplying wraps around at 32 bits, which gives the same varied bytes in every run, including
  // zeros and bytes above 0x7f.
  for (int i = 0; i < 300000; ++i) binary.push_back(static_cast<char>((i * 2654435761u) >> 13));
  write_file(v + "/a.md", "# A\n");
  write_file(v + "/.gitignore", "x\n");
  write_file(v + "/.hidden/in.md", "hidden");
  write_file(v + "/.only-dot/.cfg", "cfg");
  write_file(v + "/notes/deep/er/img.bin", binary);
  write_file(v + "/notes/empty.txt", "");
  write_file(v + "/中文/笔记 一.md", "内容");
  write_file(v + "/.trash_buffer/gone.md", "gone");
  // Here the trash name is only part of a folder's name, and the folder is still expected to be
  // left out.
  write_file(v + "/x/old.trash_buffer2/y.md", "gone");
  // A folder without files gets no entry, so it does not come back on extraction.
  fs::create_directories(v + "/empty/folder");
  // Taken before the request, so it serves both as the expected content and as proof that the
  // export left the vault alone.
  const auto before = files_below(v);

  const auto a = parse_answer(s.get("/api/files/export_zip?ignored=1"));
  ASSERT_EQ(a.status, 200);
  TempDir out;
  const Json entries = list_archive(a.body, out.path());
  ASSERT_TRUE(entries.is_array()) << "python could not read the archive";

  // The archive must list files in the order of the vault walk, so the same walk, dot names
  // included, supplies the expected list.
  std::vector<std::string> walk_order;
  walk_vault(v, DotNames::report, [&](const VaultFolder& f) {
    for (const auto& n : f.files) walk_order.push_back(vault_relative_path(v, child_path(f.path, n)));
  });
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e["name"]);
    const bool ascii = std::all_of(names.back().begin(), names.back().end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Bit 0x800 marks a name as UTF-8. It must be set exactly for names with non-ASCII bytes, and
    // alike in the central and the local header, since readers differ in which one they use.
    EXPECT_EQ(e["flags"].get<int>() & 0x800, ascii ? 0 : 0x800) << names.back();
    EXPECT_EQ(e["local_flags"].get<int>() & 0x800, ascii ? 0 : 0x800) << names.back();
    // Method 8 is deflate, expected even for the empty file.
    EXPECT_EQ(e["method"], 8) << names.back();
    EXPECT_EQ(e["extra"], 0) << names.back();  // no ZIP64 records for small files
  }
  EXPECT_EQ(names, walk_order);

  auto expected = before;
  // These two are the only differences allowed between the vault and the extracted tree.
  expected.erase(".trash_buffer/gone.md");
  expected.erase("x/old.trash_buffer2/y.md");
  EXPECT_EQ(files_below(out.path()), expected);
  EXPECT_FALSE(fs::exists(out.path() + "/empty"));
  // The export changes nothing on disk, and its scratch file is gone.
  EXPECT_EQ(files_below(v), before);
  EXPECT_TRUE(fs::is_empty(s.cache_dir()));
  // Nine files were written and the two in trash folders are left out.
  EXPECT_EQ(names.size(), 7u);
}

// Runs `cmd`; its exit code and standard output.
std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {-1, out};
  std::array<char, 4096> buf;
  while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int status = ::pclose(p);
  // Gives -1 when a signal ended the command, so a crash cannot pass for exit code 0.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ExportZip, CommonArchiversReadIt) {
  TestServer s;
  write_file(s.vault() + "/a.md", "# A\n");
  write_file(s.vault() + "/中文/笔记 一.md", "内容");
  write_file(s.vault() + "/deep/x/y.txt", std::string(100000, 'y'));
  const auto a = parse_answer(s.get("/api/files/export_zip"));
  ASSERT_EQ(a.status, 200);
  TempDir tmp;
  const std::string zip = tmp.path() + "/v.zip";
  write_file(zip, a.body);
  // Pairs the program's path, used to see whether it is installed, with the command that makes it
  // read the archive.
  const struct {
    const char* tool;
    std::string cmd;
  } readers[] = {
      {"/usr/bin/unzip", "/usr/bin/unzip -tq '" + zip + "'"},
      {"/usr/bin/zipinfo", "/usr/bin/zipinfo '" + zip + "'"},
      {"/usr/bin/7z", "/usr/bin/7z t '" + zip + "'"},
      {"/usr/bin/bsdtar", "/usr/bin/bsdtar -tf '" + zip + "'"},
  };
  int tried = 0;
  for (const auto& r : readers) {
    // Archivers that are not installed are passed over; the test counts as skipped only when none
    // was found.
    if (!fs::exists(r.tool)) continue;
    ++tried;
    // A bare machine may have no UTF-8 locale set; archivers need one for
    // non-ASCII names.
    const auto [code, out] = run("LC_ALL=C.UTF-8 " + r.cmd + " 2>&1");
    EXPECT_EQ(code, 0) << r.cmd << "\n" << out;
    // The other readers are judged by exit code alone; bsdtar's listing must also show the
    // non-ASCII name intact.
    if (std::string(r.tool) == "/usr/bin/bsdtar") EXPECT_NE(out.find("中文/笔记 一.md"), std::string::npos) << out;
  }
  if (tried == 0) GTEST_SKIP() << "no archiver installed";
}

TEST(ExportZip, HeadersAndFileName) {
  TestServer s;
  write_file(s.vault() + "/a.md", "a");
  // The server stamps the file name at some moment between these two readings, so any second from
  // t0 to t1 is accepted.
  const std::time_t t0 = std::time(nullptr);
  const auto a = parse_answer(s.get("/api/files/export_zip"));
  const std::time_t t1 = std::time(nullptr);
  ASSERT_EQ(a.status, 200);
  std::smatch m;
  // regex_match must cover the whole head, so an extra, missing or reordered header fails too.
  // Group 1 is the length, group 2 the time stamp.
  const std::regex head(
      "HTTP/1.0 200 OK\r\nServer: [^\r]*\r\nDate: [^\r]*\r\nContent-Type: application/zip\r\nContent-Length: "
      "([0-9]+)\r\nContent-Disposition: attachment; filename=\"local_notes_([0-9]{8}_[0-9]{6})\\.zip\"");
  ASSERT_TRUE(std::regex_match(a.head, m, head)) << a.head;
  EXPECT_EQ(std::stoul(m[1]), a.body.size());
  std::vector<std::string> allowed;
  // Usually one or two seconds, each formatted in local time just as the export does it.
  for (std::time_t t = t0; t <= t1; ++t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    allowed.push_back(buf);
  }
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), m[2].str()), allowed.end()) << m[2];
}

TEST(ExportZip, EntryDatesAreLocalAndClamped) {
  TestServer s;
  const std::string v = s.vault();
  struct Case {
    std::string name;
    std::time_t mtime;
    Json date_time;
  };
  // ZIP dates hold the years 1980 to 2107 in steps of two seconds. Odd seconds round down, 31 to
  // 30 and 59 to 58, and times outside the range become its first or last moment.
  const Case cases[] = {
      {"now.md", local(2021, 6, 15, 10, 20, 31), {2021, 6, 15, 10, 20, 30}},  // two-second steps
      {"epoch.md", 0, {1980, 1, 1, 0, 0, 0}},
      {"before.md", local(1979, 12, 31, 23, 59, 59), {1980, 1, 1, 0, 0, 0}},
      {"first.md", local(1980, 1, 1, 0, 0, 0), {1980, 1, 1, 0, 0, 0}},
      {"last.md", local(2107, 12, 31, 23, 59, 59), {2107, 12, 31, 23, 59, 58}},
      {"after.md", local(2200, 3, 1, 12, 0, 0), {2107, 12, 31, 23, 59, 58}},
  };
  // The time is set after writing, because writing would replace it with the current one.
  for (const auto& c : cases) {
    write_file(v + "/" + c.name, c.name);
    set_mtime(v + "/" + c.name, c.mtime);
  }
  TempDir out;
  const Json entries = list_archive(parse_answer(s.get("/api/files/export_zip")).body, out.path());
  ASSERT_TRUE(entries.is_array());
  std::map<std::string, Json> dates;
  // Keyed by name, so the check does not depend on the order of the entries. A missing entry would
  // read as null and fail the comparison.
  for (const auto& e : entries) dates[e["name"]] = e["date_time"];
  for (const auto& c : cases) EXPECT_EQ(dates[c.name], c.date_time) << c.name;
}

TEST(ExportZip, EmptyVaultIsTheEndRecordAlone) {
  TestServer s;
  fs::create_directories(s.vault() + "/empty");
  write_file(s.vault() + "/.trash_buffer/x.md", "x");
  const auto a = parse_answer(s.get("/api/files/export_zip"));
  ASSERT_EQ(a.status, 200);
  // The end record is a 4-byte signature and 18 bytes that are all zero here: no entries, no
  // directory and no comment.
  EXPECT_NE(a.head.find("\r\nContent-Length: 22\r\n"), std::string::npos);
  EXPECT_EQ(a.body, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  TempDir out;
  // An empty array, unlike null, shows that Python opened the archive and found nothing in it.
  EXPECT_EQ(list_archive(a.body, out.path()), Json::array());
}

TEST(ExportZip, LinksToNothingPipesAndLoopsAreLeftOut) {
  TestServer s;
  write_file(s.vault() + "/a.md", "a");
  // The target does not exist, so following the link fails with ENOENT, which the export passes
  // over.
  fs::create_symlink(s.vault() + "/nowhere", s.vault() + "/broken.md");
  // The two links point at each other, so following either one fails with ELOOP.
  fs::create_symlink(s.vault() + "/loop2.md", s.vault() + "/loop1.md");
  fs::create_symlink(s.vault() + "/loop1.md", s.vault() + "/loop2.md");
  ASSERT_EQ(::mkfifo((s.vault() + "/pipe.md").c_str(), 0644), 0);  // must not wait for a writer
  TempDir out;
  const auto a = parse_answer(s.get("/api/files/export_zip"));
  ASSERT_EQ(a.status, 200);
  const Json entries = list_archive(a.body, out.path());
  // Four names are left out and only the regular file remains.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "a.md");
}

TEST(ExportZip, AnUnreadableFileSendsNothing) {
  // Root ignores permission bits, so the file would be readable and the export would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TestServer s;
  write_file(s.vault() + "/a.md", "a");
  // A file's size and time can be read without read permission on it, so the walk still lists it
  // and the failure comes when its content is needed.
  fs::permissions(s.vault() + "/a.md", fs::perms::none);
  // Not even a status line arrives, because the answer starts only after the archive is complete.
  EXPECT_EQ(s.get("/api/files/export_zip"), "");
  EXPECT_TRUE(fs::is_empty(s.cache_dir()));  // the scratch file is gone
}

// A client that leaves while the archive streams must not take the server
// down with it (the file is sent with sendfile, which cannot suppress SIGPIPE).
TEST(ExportZip, ClientLeavingHalfWayLeavesTheServerRunning) {
  TestServer s;
  // Six megabytes of varied bytes. Zeros alone would shrink to a few kilobytes, and the server
  // could finish sending before the client leaves.
  std::string noise(6 << 20, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 11);
  write_file(s.vault() + "/noise.bin", noise);
  for (int i = 0; i < 3; ++i) {
    const int fd = testing::connect_to(s.port());
    const std::string request = "GET /api/files/export_zip HTTP/1.0\r\nHost: " + s.host() + "\r\n\r\n";
    // MSG_NOSIGNAL turns a broken connection into an error return instead of a signal that would
    // end the test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char first[512];
    ASSERT_GT(::recv(fd, first, sizeof first, 0), 0);  // the answer has begun
    ::close(fd);
  }
  // The last abandoned export may still hold the turn, so a plain request could be answered with
  // 503.
  const auto a = export_when_free(s);
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(fs::is_empty(s.cache_dir()));
}

// Each export builds a scratch copy of the vault: while one runs, another is
// refused at once with the busy answer, and the next one after it runs.
TEST(ExportZip, OneExportAtATime) {
  TestServer s;
  // Incompressible, and four times what the server's send buffer holds.
  std::string noise(16 << 20, '\0');
  // A fixed seed gives the same bytes in every run.
  std::mt19937 rng(9);
  for (auto& c : noise) c = static_cast<char>(rng());
  write_file(s.vault() + "/noise.bin", noise);
  // A client that reads next to nothing: the first export stays in its
  // sending for as long as the client stays.
  const int first = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  // Set before connecting, because the receive window is negotiated during the handshake. A small
  // window soon fills up and stalls the server's sending.
  ASSERT_EQ(::setsockopt(first, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(s.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET /api/files/export_zip HTTP/1.0\r\nHost: " + s.host() + "\r\n\r\n";
  ASSERT_EQ(::send(first, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char head[512];
  // One read is enough: the first bytes of the answer prove that the archive is finished, while
  // the export's turn lasts until sending ends.
  ASSERT_GT(::recv(first, head, sizeof head, 0), 0);  // the archive is built and sending

  const auto busy = parse_answer(s.get("/api/files/export_zip"));
  EXPECT_EQ(busy.status, 503);
  // The refusal must carry the usual error body, not just the status.
  EXPECT_EQ(busy.body, testing::envelope("服务器繁忙，请稍后再试"));

  ::close(first);
  // Closing the stalled connection makes the server's pending write fail, which ends the first
  // export and frees its turn.
  EXPECT_EQ(export_when_free(s).status, 200);
}

}  // namespace
}  // namespace nd
