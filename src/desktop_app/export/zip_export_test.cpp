/*
 * Takes the output of write_zip_archive apart byte by byte and compares it with the source files
 * and with the archive build_zip_archive_with_libzip makes of the same inputs. Tests write files
 * to a TempDir, turn them into inputs with list and get the archive back as a string from
 * new_archive. parse then goes from the end record through the central directory to each local
 * header and its data, so entries compare by meaning, not by position or compressed bytes. The
 * last test covers the scratch files of open_spool_file and remove_spool_leftovers.
 */
#include "export/zip_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <tuple>

#include "common/temp_dir.h"
#include "export/export_spool.h"
#include "export/zip_reference_writer.h"

namespace nd {
namespace {
using testing::TempDir;

// Reads a little-endian number of `bytes` bytes, starting from the highest one: 50 4b 05 06 gives
// 0x06054b50. A field past the end throws, so a damaged archive fails the test instead of yielding
// garbage.
std::uint64_t get(const std::string& s, std::size_t at, int bytes) {
  if (at + bytes > s.size()) throw std::out_of_range("record past the end of the archive");
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::string inflate_raw(const std::string& in, std::size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits select raw deflate: ZIP entries carry no zlib header or checksum, and 15
  // allows the full 32 KiB window.
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // The output buffer is exactly the size the directory states, so a stream that ends early, runs
  // over or leaves input unread is not whole. The marker text then fails the caller's CRC and
  // content checks.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
  inflateEnd(&z);
  return whole ? out : "<corrupt deflate stream>";
}

// Everything an archive says about one entry, except where its bytes lie and
// how they are compressed; `content` is the inflated data.
struct Entry {
  std::string name;
  std::uint64_t made_by, needs, flags, method, time, date, crc, size, internal, external;
  // The local header's copies of these values, kept apart so that a difference between the two
  // writers in either place shows up in the comparison.
  std::uint64_t local_needs, local_flags, local_time, local_date;
  std::string content;
  // std::tie holds references, so comparing entries copies no content; the result must not outlive
  // the entry.
  auto key() const {
    return std::tie(name, made_by, needs, flags, method, time, date, crc, size, internal, external, local_needs,
                    local_flags, local_time, local_date, content);
  }
  bool operator==(const Entry& o) const { return key() == o.key(); }
};

struct Archive {
  // The number the end record states, from the ZIP64 record when there is one; parse reads that
  // many directory records.
  std::uint64_t count = 0;
  bool zip64_end = false;
  std::vector<Entry> entries;
};

// Reads the central directory and every entry's local header and data.
Archive parse(const std::string& z) {
  Archive a;
  // The end record is 22 bytes when the archive has no comment, so it is looked for at that fixed
  // distance from the end. The checks in here are EXPECT, as ASSERT cannot be used in a function
  // that returns a value.
  const std::size_t end = z.size() - 22;
  EXPECT_EQ(get(z, end, 4), 0x06054b50u);
  a.count = get(z, end + 10, 2);
  std::uint64_t offset = get(z, end + 16, 4);
  // A ZIP64 locator is 20 bytes and sits directly before the classic end record. Its field at 8
  // gives the offset of the ZIP64 end record, whose 64-bit count and directory offset replace the
  // classic ones.
  if (end >= 20 && get(z, end - 20, 4) == 0x07064b50u) {
    a.zip64_end = true;
    const std::uint64_t record = get(z, end - 20 + 8, 8);
    EXPECT_EQ(get(z, record, 4), 0x06064b50u);
    a.count = get(z, record + 32, 8);
    offset = get(z, record + 48, 8);
  }
  for (std::uint64_t i = 0; i < a.count; ++i) {
    EXPECT_EQ(get(z, offset, 4), 0x02014b50u);
    Entry e;
    e.made_by = get(z, offset + 4, 2);
    e.needs = get(z, offset + 6, 2);
    e.flags = get(z, offset + 8, 2);
    e.method = get(z, offset + 10, 2);
    e.time = get(z, offset + 12, 2);
    e.date = get(z, offset + 14, 2);
    e.crc = get(z, offset + 16, 4);
    const std::uint64_t compressed = get(z, offset + 20, 4);
    e.size = get(z, offset + 24, 4);
    const std::size_t name_len = get(z, offset + 28, 2), extra_len = get(z, offset + 30, 2),
                      comment_len = get(z, offset + 32, 2);
    e.internal = get(z, offset + 36, 2);
    e.external = get(z, offset + 38, 4);
    const std::uint64_t local = get(z, offset + 42, 4);
    e.name = z.substr(offset + 46, name_len);
    EXPECT_EQ(extra_len, 0u) << e.name;  // no ZIP64 fields below 4 GiB
    // Directory records vary in length: 46 fixed bytes, then name, extra field and comment. A
    // wrong length here makes the next signature check fail.
    offset += 46 + name_len + extra_len + comment_len;

    EXPECT_EQ(get(z, local, 4), 0x04034b50u);
    e.local_needs = get(z, local + 4, 2);
    e.local_flags = get(z, local + 6, 2);
    e.local_time = get(z, local + 10, 2);
    e.local_date = get(z, local + 12, 2);
    // CRC and sizes must stand in the local header itself, which the writer can only do by going
    // back once the data is compressed.
    EXPECT_EQ(get(z, local + 14, 4), e.crc) << e.name;
    EXPECT_EQ(get(z, local + 18, 4), compressed) << e.name;
    EXPECT_EQ(get(z, local + 22, 4), e.size) << e.name;
    EXPECT_EQ(z.substr(local + 30, name_len), e.name);
    // The local extra field has its own length, which may differ from the one in the directory, so
    // it is read here and not taken from extra_len.
    const std::size_t data = local + 30 + name_len + get(z, local + 28, 2);
    e.content = inflate_raw(z.substr(data, compressed), e.size);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())), e.crc)
        << e.name;
    a.entries.push_back(std::move(e));
  }
  return a;
}

// pread takes its own offset, so the result does not depend on where the writer left the file
// position.
std::string read_all(int fd) {
  std::string out;
  char buf[1 << 16];
  ssize_t n;
  off_t at = 0;
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) out.append(buf, static_cast<std::size_t>(n)), at += n;
  return out;
}

// The archive write_zip_archive makes of `inputs`, or the error text.
std::string new_archive(const std::vector<ZipInput>& inputs, const TempDir& scratch) {
  // Some tests call this repeatedly with one scratch folder; O_TRUNC keeps a longer earlier
  // archive from leaving its tail behind the new one.
  const int fd = ::open((scratch.path() + "/new.zip").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const Status s = write_zip_archive(inputs, fd);
  std::string out = s.ok() ? read_all(fd) : "error: " + s.message();
  ::close(fd);
  return out;
}

std::vector<ZipInput> list(const TempDir& dir, const std::vector<std::string>& names) {
  std::vector<ZipInput> out;
  for (const auto& n : names) {
    const std::string path = dir.path() + "/" + n;
    // Zeroed first, so a file that does not exist is still listed, with size 0 and time 0.
    // UnreadableFilesFail relies on this to have the writer meet the missing file.
    struct stat st {};
    ::stat(path.c_str(), &st);
    out.push_back({n, path, static_cast<std::uint64_t>(st.st_size), st.st_mtime});
  }
  return out;
}

// Data that deflate cannot shrink. The same seed gives the same bytes, so a test can call this
// again for the expected content.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Repetitive text that compresses well, with a fixed seed. The final resize may cut a multi-byte
// character, which is harmless as contents are compared as bytes.
std::string prose(std::size_t n) {
  const char* words[] = {"note ", "graph ", "链接 ", "tag\n", "vault ", "知识 "};
  std::mt19937 rng(3);
  std::string s;
  while (s.size() < n) s += words[rng() % 6];
  s.resize(n);
  return s;
}

// The old writer and the new one agree on every entry: names, order, flags,
// dates, attributes, CRCs and contents, across the sizes that take the
// whole-file and the piecewise paths.
TEST(ZipExport, MatchesTheEarlierWriter) {
  TempDir v, scratch;
  const std::map<std::string, std::string> files = {
      {"a.md", "# A\n"},
      {"empty.txt", ""},
      {"中文/笔记 一.md", "内容"},
      {"raw\xff name.txt", "not UTF-8"},
      {".hidden/x.md", prose(5000)},
      {"media/noise.bin", noise(300000, 1)},
      {"media/exactly-2MiB.bin", noise(2u << 20, 2)},
      {"big/prose.md", prose((5u << 20) + 123)},
      {"big/noise.bin", noise((3u << 20) + 7, 4)},
  };
  std::vector<std::string> names;
  std::time_t t = 1600000000;
  for (const auto& [name, data] : files) {
    v.write(name, data);
    const timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, (v.path() + "/" + name).c_str(), times, 0);
    // Steps of 40 days and 3601 seconds give each file its own date and alternate even and odd
    // seconds, which matters as DOS times count in steps of two. Nine files span 320 days, so
    // zones with summer time see both offsets.
    t += 86400 * 40 + 3601;
    names.push_back(name);
  }
  const auto inputs = list(v, names);

  std::string old_zip;
  ASSERT_TRUE(build_zip_archive_with_libzip(inputs, old_zip).ok());
  const std::string new_zip = new_archive(inputs, scratch);
  const Archive before = parse(old_zip), after = parse(new_zip);
  ASSERT_EQ(after.entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(after.entries[i] == before.entries[i]) << names[i];
    // Also compared with the source, so that both writers making the same mistake does not pass.
    EXPECT_EQ(after.entries[i].content, files.at(names[i])) << names[i];
  }
  EXPECT_FALSE(after.zip64_end);
  // The same compression effort as the zip tool's -6: not more than 1% over
  // the earlier archive.
  EXPECT_LT(static_cast<double>(new_zip.size()), static_cast<double>(old_zip.size()) * 1.01);
}

// The compact list makes the same archive as a list of full entries, and
// reads each file at its own path, also where that is not its name below
// the root.
TEST(ZipExport, CompactListWritesTheSameArchive) {
  TempDir v, scratch;
  v.write("a.md", "# A\n");
  v.write("中文/笔记.md", "内容");
  v.write("big/prose.md", prose((5u << 20) + 123));
  v.write("back\\slash.md", "the file with a backslash");
  // A decoy: if the list lost the separate path of the last entry, root plus name would find this
  // file and the content check at the end would fail.
  v.write("back/slash.md", "another file");
  const std::vector<std::pair<std::string, std::string>> entries = {{"a.md", "a.md"},
                                                                    {"中文/笔记.md", "中文/笔记.md"},
                                                                    {"big/prose.md", "big/prose.md"},
                                                                    {"back/slash.md", "back\\slash.md"}};
  std::vector<ZipInput> full;
  ZipInputList compact(v.path());
  for (const auto& [name, file] : entries) {
    ZipInput in = list(v, {file}).front();
    in.name = name;
    // Must come before the move below, which empties `in`.
    compact.add(in.name, in.path, in.size, in.mtime);
    full.push_back(std::move(in));
  }
  const std::string expected = new_archive(full, scratch);
  const int fd = ::open((scratch.path() + "/compact.zip").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_TRUE(write_zip_archive(compact, fd).ok());
  const std::string got = read_all(fd);
  ::close(fd);
  // Byte equality, so the output must not depend on the order in which the cores finish.
  EXPECT_EQ(got, expected);
  const Archive a = parse(got);
  ASSERT_EQ(a.entries.size(), 4u);
  EXPECT_EQ(a.entries[3].content, "the file with a backslash");
}

// Past 65,535 entries the count moves to the ZIP64 end records, as before;
// at exactly 65,535 it still fits the classic one.
TEST(ZipExport, EntryCountBeyondTheClassicField) {
  TempDir v, scratch;
  v.write("n.md", "x");
  for (const std::size_t count : {65535u, 65536u}) {
    std::vector<ZipInput> inputs;
    const auto one = list(v, {"n.md"}).front();
    for (std::size_t i = 0; i < count; ++i) inputs.push_back({"f" + std::to_string(i), one.path, one.size, one.mtime});
    std::string old_zip;
    ASSERT_TRUE(build_zip_archive_with_libzip(inputs, old_zip).ok());
    const std::string new_zip = new_archive(inputs, scratch);
    const Archive before = parse(old_zip), after = parse(new_zip);
    EXPECT_EQ(after.zip64_end, before.zip64_end) << count;
    EXPECT_EQ(after.zip64_end, count > 65535) << count;
    ASSERT_EQ(after.entries.size(), count);
    EXPECT_TRUE(after.entries.back() == before.entries.back());
    // The end records match byte for byte but for the directory's offset.
    const std::size_t tail = after.zip64_end ? 22 + 20 + 56 : 22;
    // Directory offset (6 bytes from the end) plus directory size (10 from the end) must give the
    // place where the end records start. These take 22 bytes, or 22 + 20 + 56 = 98 with the ZIP64
    // locator and record.
    EXPECT_EQ(old_zip.size() - tail, get(old_zip, old_zip.size() - 6, 4) + get(old_zip, old_zip.size() - 10, 4));
    EXPECT_EQ(new_zip.size() - tail, get(new_zip, new_zip.size() - 6, 4) + get(new_zip, new_zip.size() - 10, 4));
    // The first 12 bytes are the signature, the disk numbers and both entry counts; directory size
    // and offset follow them.
    EXPECT_EQ(new_zip.substr(new_zip.size() - 22, 12), old_zip.substr(old_zip.size() - 22, 12));
  }
}

// A file that changed size since it was listed goes in as it is read.
TEST(ZipExport, FilesChangedSinceListing) {
  TempDir v, scratch;
  v.write("shrank.bin", noise(100, 5));
  v.write("grew.md", prose((3u << 20) + 5));
  v.write("small-now-big.md", prose(4u << 20));
  auto inputs = list(v, {"shrank.bin", "grew.md", "small-now-big.md"});
  inputs[0].size = 5u << 20;  // listed in pieces, now one small piece
  inputs[1].size = 3u << 20;  // listed a little shorter
  inputs[2].size = 10;        // listed as a whole-file piece
  const Archive a = parse(new_archive(inputs, scratch));
  ASSERT_EQ(a.entries.size(), 3u);
  EXPECT_EQ(a.entries[0].content, noise(100, 5));
  EXPECT_EQ(a.entries[1].content, prose((3u << 20) + 5));
  EXPECT_EQ(a.entries[2].content, prose(4u << 20));
}

TEST(ZipExport, UnreadableFilesFail) {
  TempDir v, scratch;
  v.write("a.md", "a");
  // Opening a pipe for reading normally waits for a writer, and none comes here, so the archive
  // code has to refuse it without blocking.
  ASSERT_EQ(::mkfifo((v.path() + "/pipe").c_str(), 0644), 0);
  for (const char* bad : {"missing.md", "pipe"}) {
    const auto inputs = list(v, {"a.md", bad});
    const std::string out = new_archive(inputs, scratch);
    // rfind from position 0 tests for a prefix; the system's reason may follow the path.
    EXPECT_EQ(out.rfind("error: cannot read " + v.path() + "/" + bad, 0), 0u) << out;
  }
  EXPECT_EQ(new_archive({}, scratch), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

// Scratch files leave no name behind; names a stopped run left go at start-up.
TEST(ExportSpool, LeavesNothingBehind) {
  TempDir cache;
  const std::string folder = cache.path() + "/notedesk";
  {
    const Result<UniqueFd> spool = open_spool_file(folder);
    ASSERT_TRUE(spool.ok()) << spool.error().message();
    ASSERT_EQ(::write(spool.value().get(), "abc", 3), 3);
    // Checked while the descriptor is still open and written to: the name must be gone already,
    // not only after closing. is_empty throws for a missing folder, so open_spool_file has to have
    // created it.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }

  cache.write("notedesk/export-Ab12Cd", "left over");
  cache.write("notedesk/notes.txt", "not ours");
  // A folder that shares the "export-" prefix must survive the clean-up.
  std::filesystem::create_directories(folder + "/export-dir");
  remove_spool_leftovers(folder);
  EXPECT_FALSE(std::filesystem::exists(folder + "/export-Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/export-dir"));
  // A missing folder must not throw, as on a first start.
  remove_spool_leftovers(cache.path() + "/missing");
}

}  // namespace
}  // namespace nd
