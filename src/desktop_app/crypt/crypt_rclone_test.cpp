// Both ways against the rclone program: a crypt remote over a plain local
// folder, configured in a temp folder. Names must equal rclone's, files we
// place in the backing folder must read back through rclone, and files rclone
// writes must decrypt with our code.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/temp_dir.h"
#include "crypt/crypt_contents.h"
#include "crypt/crypt_names.h"

// POSIX leaves this declaration to the program. `run` hands it to the child, which is how the
// RCLONE_ variables that SetUp sets reach rclone.
extern char** environ;

namespace nd::crypt {
namespace {

// Runs `argv` (found on PATH) with its output in `out_file`; the exit code,
// or -1 when it could not start.
int run(const std::vector<std::string>& argv, const std::string& out_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Errors go to a file of their own, so `out_file` holds nothing but the answer that the callers
  // parse or compare. The ".err" file is what the assertions print when a command fails.
  posix_spawn_file_actions_addopen(&actions, 2, (out_file + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives the spawn. There is no shell in between, so
  // spaces at the ends of a password or inside a name arrive unchanged. The list has to end with a
  // null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit code and counts as -1, like one that never started.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string slurp(const std::string& path) {
  std::string out;
  (void)read_whole_file(path, out);
  return out;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  // The low byte of each 32-bit draw. A fixed seed gives the same bytes on every run, so a failure
  // can be repeated.
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// Spaces at both ends stay part of the passphrase.
const std::string PASSPHRASE = "  correct horse 电池 ";

// With the second password (the salt) as the parameter: none, or one with
// spaces.
class RcloneCrypt : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // rclone keeps its configuration and cache in the temp folder, never in
    // the home folder.
    ::setenv("RCLONE_CONFIG", (dir / "rclone.conf").c_str(), 1);
    ::setenv("RCLONE_CACHE_DIR", (dir / "cache").c_str(), 1);
    // This also covers a missing program, for which `run` gives -1. The environment is set before
    // this first start because a child gets the variables as they are when it is spawned.
    if (run({"rclone", "version"}, (dir / "version").string()) != 0) GTEST_SKIP() << "rclone is not installed";
    std::filesystem::create_directories(back());
    // Both name settings are on because `encrypt_path` encrypts folder segments as well as the
    // file name.
    std::string conf = "[secret]\ntype = crypt\nremote = " + back() + "\nfilename_encryption = standard\n" +
                       "directory_name_encryption = true\npassword = " + obscure(PASSPHRASE) + "\n";
    // Without a password2 line rclone falls back to its built-in salt, the case that an empty
    // parameter stands for in `derive_keys`.
    if (!GetParam().empty()) conf += "password2 = " + obscure(GetParam()) + "\n";
    dir.write("rclone.conf", conf);
    // Derived from the same two strings that went into the configuration, so `keys` and the remote
    // "secret:" must agree in every test.
    ASSERT_TRUE(derive_keys(PASSPHRASE, GetParam(), keys).ok());
  }

  std::string back() const { return (dir / "back").string(); }

  // rclone expects passwords in its configuration in this obscured form, so the program itself is
  // asked for it. The line end it prints is cut off, since the result is placed inside a line of
  // the configuration.
  std::string obscure(const std::string& password) {
    const std::string out = (dir / "obscured").string();
    EXPECT_EQ(run({"rclone", "obscure", password}, out), 0);
    std::string s = slurp(out);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // rclone's answer per name of `cryptdecode` (`reverse`: encryption).
  std::vector<std::string> cryptdecode(const std::vector<std::string>& names, bool reverse) {
    std::vector<std::string> argv = {"rclone", "cryptdecode"};
    if (reverse) argv.push_back("--reverse");
    argv.push_back("secret:");
    // All names go into one run, and the answers are returned in the order printed, so a caller
    // can compare the whole vector with its own.
    argv.insert(argv.end(), names.begin(), names.end());
    const std::string out = (dir / "names").string();
    EXPECT_EQ(run(argv, out), 0) << slurp(out + ".err");
    // Lines of "<given> \t <answer>".
    std::vector<std::string> answers;
    std::istringstream lines(slurp(out));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find(" \t ");
      // The separator is three characters long: in "abc \t notes.md" it is found at 3 and the
      // answer starts at 6. A line without it is kept whole, so that it shows up in the failed
      // comparison.
      answers.push_back(tab == std::string::npos ? line : line.substr(tab + 3));
    }
    return answers;
  }

  nd::testing::TempDir dir;
  Keys keys;
};

TEST_P(RcloneCrypt, NamesAgreeBothWays) {
  std::string chinese_near_limit;
  for (int i = 0; i < 47; ++i) chinese_near_limit += "记";  // 141 bytes
  // The edges here are spaces at the front and doubled, the longest allowed segment, and 141 bytes
  // of three-byte characters, which pad to 144 just as 143 bytes do. The last entry is a path,
  // hence `encrypt_path`.
  const std::vector<std::string> names = {
      "notes.md",         " two  spaces .md",       "中文笔记.md", std::string(MAX_PLAIN_NAME, 'n'),
      chinese_near_limit, "folder/sub dir/file.md",
  };
  std::vector<std::string> ours;
  for (const std::string& name : names) {
    std::string encrypted;
    ASSERT_TRUE(encrypt_path(keys, name, encrypted).ok()) << name;
    ours.push_back(encrypted);
  }
  EXPECT_EQ(cryptdecode(names, true), ours);
  EXPECT_EQ(cryptdecode(ours, false), names);
}

// rclone encrypts contents in blocks of 64 KiB (65536 bytes). The sizes are empty, a single byte,
// one byte short of a block, exactly one, one byte over, and 48 whole blocks with 5 bytes left.
const std::size_t SIZES[] = {0, 1, 65535, 65536, 65537, 3 * 1024 * 1024 + 5};

TEST_P(RcloneCrypt, RcloneReadsFilesWeEncrypt) {
  std::vector<std::string> plains;
  for (std::size_t size : SIZES) {
    const std::string name = "file " + std::to_string(size) + ".bin";
    plains.push_back(random_bytes(size, static_cast<unsigned>(size)));
    const std::string source = dir.write("plain/" + name, plains.back()).string();
    std::string encrypted;
    ASSERT_TRUE(encrypt_name(keys, name, encrypted).ok());
    ASSERT_TRUE(encrypt_file(keys, source, back() + "/" + encrypted).ok());
  }
  const std::string log = (dir / "copy.log").string();
  ASSERT_EQ(run({"rclone", "copy", "secret:", (dir / "copied").string()}, log), 0) << slurp(log + ".err");
  for (std::size_t i = 0; i < std::size(SIZES); ++i) {
    SCOPED_TRACE(SIZES[i]);
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(slurp((dir / "copied").string() + "/file " + std::to_string(SIZES[i]) + ".bin") == plains[i]);
  }
  const std::string cat = (dir / "cat").string();
  ASSERT_EQ(run({"rclone", "cat", "secret:file 65537.bin"}, cat), 0) << slurp(cat + ".err");
  // Index 4 of SIZES is 65537, the file named in the command; its second block holds a single
  // byte.
  EXPECT_TRUE(slurp(cat) == plains[4]);
}

TEST_P(RcloneCrypt, WeReadFilesRcloneEncrypts) {
  std::vector<std::string> plains;
  for (std::size_t size : SIZES) {
    plains.push_back(random_bytes(size, static_cast<unsigned>(size) + 7));
    dir.write("source/sub/" + std::to_string(size), plains.back());
  }
  const std::string log = (dir / "copy.log").string();
  ASSERT_EQ(run({"rclone", "copy", (dir / "source").string(), "secret:"}, log), 0) << slurp(log + ".err");
  for (std::size_t i = 0; i < std::size(SIZES); ++i) {
    SCOPED_TRACE(SIZES[i]);
    std::string encrypted;
    // The file is looked up under the name we compute, so this step also needs rclone to have
    // given folder and file the same encrypted names.
    ASSERT_TRUE(encrypt_path(keys, "sub/" + std::to_string(SIZES[i]), encrypted).ok());
    const std::string target = (dir / "out").string();
    // `target` is the same path for each size, so from the second round on `decrypt_file` has to
    // replace an existing file.
    ASSERT_TRUE(decrypt_file(keys, back() + "/" + encrypted, target).ok());
    EXPECT_TRUE(slurp(target) == plains[i]);
  }

  // The wrong passphrase: refused at the first block, nothing written.
  Keys wrong;
  // One more space at the end is enough for different keys, which also shows that the passphrase
  // is not trimmed.
  ASSERT_TRUE(derive_keys(PASSPHRASE + " ", GetParam(), wrong).ok());
  std::string encrypted;
  // The largest size, so the encrypted file surely holds the header and one full block that are
  // cut from it below.
  ASSERT_TRUE(encrypt_path(keys, "sub/" + std::to_string(SIZES[5]), encrypted).ok());
  const std::string file = slurp(back() + "/" + encrypted);
  struct CountingSink : ByteSink {
    std::size_t bytes = 0;
    Status write(std::span<const std::uint8_t> d) override {
      bytes += d.size();
      return {};
    }
  } sink;
  DecryptingWriter writer(wrong, sink);
  const auto first_block = std::span(reinterpret_cast<const std::uint8_t*>(file.data()), HEADER_SIZE + BLOCK_SIZE);
  EXPECT_EQ(writer.write(first_block).code(), StatusCode::unauthenticated);
  // Plain bytes may reach the sink only after their block has been authenticated; a count above
  // zero would mean they were passed on too early.
  EXPECT_EQ(sink.bytes, 0u);
  const std::string target = (dir / "never").string();
  EXPECT_EQ(decrypt_file(wrong, back() + "/" + encrypted, target).code(), StatusCode::unauthenticated);
  EXPECT_FALSE(std::filesystem::exists(target));
  // The refused decryption must not leave a temporary file behind either. `rfind` with position 0
  // matches only at the start of the name.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().rfind(".nd-tmp-", 0), std::string::npos) << entry.path();
}

// Runs every test of the fixture twice, with the built-in salt and with a second password. The
// lambda supplies readable names, because GoogleTest does not accept spaces in them.
INSTANTIATE_TEST_SUITE_P(SecondPassword, RcloneCrypt, ::testing::Values("", " pepper salt "),
                         [](const auto& info) { return info.param.empty() ? "BuiltInSalt" : "OwnSalt"; });

}  // namespace
}  // namespace nd::crypt
