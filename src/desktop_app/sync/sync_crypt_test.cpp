// Encrypted sync against the rclone program: a crypt remote over the same
// WebDAV folder (nginx) reads what we upload and writes what we download.
// Also the format checks (wrong password, plain and encrypted files mixed)
// and that a plan names exactly what the run then does.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/file_io.h"
#include "sync/sync_testing.h"

// Drives run_sync from one or more throwaway devices against a server folder that lives on local
// disk. The fixture starts the server and writes an rclone configuration, so "secret:" in a test
// means the same folder seen through rclone's crypt layer. A test then edits device files, syncs
// and compares three views: the SyncReport, the device's files and the raw files that stored()
// reads straight from disk. Most tests sync through the fixture's helper; those that need
// plan_only or keep build their own SyncJob.
extern char** environ;

namespace nd::sync {
namespace {
namespace fs = std::filesystem;
using testing::Device;
using testing::errors_of;
using testing::Files;
using testing::files_of;
using testing::write_file;

const std::string PASSWORD = " horse 电池 staple ";  // blanks are part of it
const std::string SALT = "pepper";

// Runs `argv` (found on PATH), output to `log`; the exit code, -1 when it
// could not start.
int run(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added: stdout is opened first, then stderr is made a
  // copy of it. The other way round, stderr would go to the test's own stdout.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The array must end in a null pointer; its entries point into `argv`, which outlives the call.
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit code and also counts as -1.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A failed read is not reported here; the text serves failure messages and obscure().
std::string slurp(const std::string& path) {
  std::string out;
  (void)read_whole_file(path, out);
  return out;
}

// The server's files as stored (encrypted names and all), hidden ones included.
Files stored(const testing::DavServer& server) {
  // Keys are relative to the vault folder, so a test can join one to the root again to change that
  // file.
  return testing::all_files_of(server.root() + "/vault");
}

// Each test gets a temp folder and server of its own. The environment is set before the first
// run() because the child process inherits it.
class CryptSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // rclone keeps its configuration and cache in the temp folder.
    ::setenv("RCLONE_CONFIG", (dir / "rclone.conf").c_str(), 1);
    ::setenv("RCLONE_CACHE_DIR", (dir / "cache").c_str(), 1);
    // The skip returns from SetUp at once and the test body does not run, so `server` may stay
    // null.
    if (run({"rclone", "version"}, (dir / "version").string()) != 0) GTEST_SKIP() << "rclone is not installed";
    server = testing::make_nginx();
    // Two remotes are stacked: "dav" is the bare server, "secret" encrypts on top of it. File and
    // folder names are both encrypted, matching the engine, which encrypts every path segment.
    dir.write("rclone.conf", "[dav]\ntype = webdav\nurl = " + server->url() + "\nvendor = other\nuser = " +
                                 server->user() + "\npass = " + obscure(server->password()) +
                                 "\n\n[secret]\ntype = crypt\nremote = dav:\nfilename_encryption = standard\n"
                                 "directory_name_encryption = true\npassword = " +
                                 obscure(PASSWORD) + "\npassword2 = " + obscure(SALT) + "\n");
  }

  // Gives `password` in the form rclone expects in its configuration file, which is not the plain
  // text.
  std::string obscure(const std::string& password) {
    const std::string out = (dir / "obscured").string();
    EXPECT_EQ(run({"rclone", "obscure", password}, out), 0);
    std::string s = slurp(out);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // A sync of `d` with encryption (`password` empty: without).
  SyncReport sync(Device& d, const std::string& password = PASSWORD, bool reupload = false) {
    SyncJob job = d.job_for(*server, true);
    job.crypt_password = password;
    // The salt password goes along only with a password, so an empty one gives a fully plain job.
    job.crypt_password2 = password.empty() ? "" : SALT;
    job.reupload = reupload;
    SyncProgress progress;
    return run_sync(job, progress);
  }

  nd::testing::TempDir dir;
  std::unique_ptr<testing::DavServer> server;
};

// The character takes 3 bytes in UTF-8, so chinese(47) is 141 bytes long and chinese(46) is 138.
std::string chinese(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "记";
  return s;
}

// Names at and past the limit of an encrypted segment (143 bytes).
const Files NAMES = {
    {"notes.md", "# plain ascii\n"},
    {"中文笔记/会议 记录.md", "中文内容\n"},
    {" two  spaces .md", "blanks kept\n"},
    {"deep/a/b/" + chinese(47) + ".md", "141 + 3 bytes of name is too long\n"},
    {"deep/" + chinese(46) + ".md", "138 + 3 bytes fit\n"},
    {std::string(143, 'n'), "exactly at the limit\n"},
    {"empty.md", ""},
    {"big.bin", std::string(3 * 65536 + 17, 'x')},
};

// The files cover the block edges too: empty.md has no data block, while big.bin holds 196625
// bytes, three full 64 KiB blocks and a last one of 17 bytes.
TEST_F(CryptSync, RcloneDecryptsWhatWeUpload) {
  Device a("a");
  for (const auto& [path, content] : NAMES) write_file(a / path, content);
  const SyncReport r = sync(a);
  // A name that is too long is left out and listed, but is no error, so the run still succeeds.
  ASSERT_TRUE(r.ok) << errors_of(r);
  EXPECT_TRUE(r.encrypted);
  const std::string too_long = "deep/a/b/" + chinese(47) + ".md";
  EXPECT_EQ(r.too_long_names, std::vector<std::string>{too_long});
  // Nothing of the names shows on the server.
  for (const auto& [path, content] : stored(*server))
    EXPECT_TRUE(path.find("notes") == std::string::npos && path.find("记") == std::string::npos) << path;

  const std::string out = (dir / "copied").string();
  ASSERT_EQ(run({"rclone", "copy", "secret:", out}, (dir / "copy.log").string()), 0) << slurp((dir / "copy.log"));
  Files expected = NAMES;
  expected.erase(too_long);
  const Files copied = files_of(out);
  EXPECT_EQ(copied.size(), expected.size());
  for (const auto& [path, content] : expected) {
    // Must stop the test when the path is missing, since at() below would throw.
    ASSERT_TRUE(copied.count(path)) << path;
    // Compared as a bool so that a mismatch does not print the contents of big.bin.
    EXPECT_TRUE(copied.at(path) == content) << path;
  }
}

TEST_F(CryptSync, WeDecryptWhatRcloneUploads) {
  Files source = NAMES;
  source.erase("deep/a/b/" + chinese(47) + ".md");  // rclone refuses it too
  for (const auto& [path, content] : source) write_file(dir / ("source/" + path), content);
  ASSERT_EQ(run({"rclone", "copy", (dir / "source").string(), "secret:"}, (dir / "up.log").string()), 0)
      << slurp((dir / "up.log"));
  Device b("b");
  const SyncReport r = sync(b);
  ASSERT_TRUE(r.ok) << errors_of(r);
  EXPECT_EQ(b.files(), source);

  // A file changed on the server without the key is refused, not written.
  Device c("c");
  auto files = stored(*server);
  // An encrypted file starts with 8 magic bytes and a 24-byte nonce. More than 32 bytes therefore
  // means it has a data block, which passes over the stored form of empty.md.
  const auto victim = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.second.size() > 32; });
  ASSERT_NE(victim, files.end());
  std::string damaged = victim->second;
  // Offset 40 lies past the header, in the first sealed block, so the flipped bit makes its
  // authentication fail.
  damaged[40] ^= 1;
  write_file(fs::path(server->root()) / "vault" / victim->first, damaged);
  const SyncReport rc = sync(c);
  EXPECT_FALSE(rc.ok);
  ASSERT_FALSE(rc.errors.empty());
  EXPECT_EQ(rc.errors[0].kind, SyncFileError::Kind::undecryptable);
  // One undecryptable file does not stop the run: the others still arrive.
  EXPECT_EQ(c.files().size(), source.size() - 1) << errors_of(rc);
}

TEST_F(CryptSync, WrongPasswordChangesNothing) {
  Device a("a");
  write_file(a / "shared.md", "from a");
  ASSERT_TRUE(sync(a).ok);
  const Files remote_before = stored(*server);

  Device b("b");
  write_file(b / "shared.md", "b's own version");
  write_file(b / "only_b.md", "b");
  const Files local_before = testing::all_files_of(b.vault.path());
  // The first wrong password differs only by one more blank at the end, so trimming it anywhere
  // would make this fail. A refused run returns before the base is saved, so the second pass
  // starts from the same state.
  for (const std::string& wrong : {PASSWORD + " ", std::string("other")}) {
    const SyncReport r = sync(b, wrong);
    ASSERT_EQ(r.errors.size(), 1u) << errors_of(r);
    EXPECT_EQ(r.errors[0].kind, SyncFileError::Kind::wrong_password);
    EXPECT_EQ(testing::all_files_of(b.vault.path()), local_before);
    EXPECT_EQ(stored(*server), remote_before);
  }
}

TEST_F(CryptSync, PlainAndEncryptedDoNotMix) {
  Device plain("plain");
  write_file(plain / "p.md", "plain text");
  ASSERT_TRUE(sync(plain, "").ok);

  // Encrypting against plain files: refused, then replaced on request.
  Device enc("enc");
  write_file(enc / "e.md", "secret text");
  SyncReport r = sync(enc);
  ASSERT_EQ(r.errors.size(), 1u);
  // The only listed name is plain and none decrypts, which the format check reports before local
  // files are even listed.
  EXPECT_EQ(r.errors[0].kind, SyncFileError::Kind::remote_plain);
  EXPECT_EQ(enc.files(), (Files{{"e.md", "secret text"}}));
  r = sync(enc, PASSWORD, true);
  ASSERT_TRUE(r.ok) << errors_of(r);
  // Replacing clears the remote listing and the base, so e.md counts as a new local file.
  EXPECT_EQ(r.changes.uploads, std::vector<std::string>{"e.md"});
  // The plain file was moved aside on the server, not deleted.
  bool kept = false;
  for (const auto& [path, content] : stored(*server))
    kept = kept || (path.rfind(".notedesk-replaced/", 0) == 0 && content == "plain text");
  EXPECT_TRUE(kept);

  // The plain device now meets encrypted files.
  r = sync(plain, "");
  ASSERT_EQ(r.errors.size(), 1u) << errors_of(r);
  // The base does not know the encrypted name, so it counts as new. The check ends the run before
  // planning; otherwise the missing p.md would read as a deletion and go to the local trash.
  EXPECT_EQ(r.errors[0].kind, SyncFileError::Kind::remote_encrypted);
  EXPECT_EQ(plain.files(), (Files{{"p.md", "plain text"}}));

  // A plain file among encrypted ones stops both kinds of device.
  write_file(fs::path(server->root()) / "vault" / "stray.md", "plain");
  // The encrypting device counts one decrypted and one plain name, the plain device one new
  // encrypted and one plain.
  EXPECT_EQ(sync(enc).errors.at(0).kind, SyncFileError::Kind::remote_mixed);
  EXPECT_EQ(sync(plain, "").errors.at(0).kind, SyncFileError::Kind::remote_mixed);
}

// Random edits on two devices; before each sync, a plan; the run must do
// exactly what the plan said.
TEST_F(CryptSync, PlanIsWhatTheRunDoes) {
  Device devices[2] = {Device("a"), Device("b")};
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  int counter = 0;
  for (int round = 0; round < 12; ++round) {
    Device& d = devices[round % 2];
    // The bound is drawn anew before each pass: the first edit always happens, a second follows in
    // three of four cases, and a fifth never does.
    for (int k = 0; k < 1 + pick(4); ++k) {
      const Files now = d.files();
      // Only 16 names exist, so the two devices often touch the same path.
      const std::string name = std::string(pick(2) ? "" : "f/") + "n" + std::to_string(pick(8)) + ".md";
      // An empty device can only write, because any() needs at least one file to pick from.
      const int op = now.empty() ? 0 : pick(4);
      auto any = [&] { return std::next(now.begin(), pick(static_cast<int>(now.size())))->first; };
      if (op <= 1) {
        write_file(d / name, d.host + std::to_string(++counter));
      } else if (op == 2) {
        fs::remove(d / any());
      } else if (!fs::exists(d / name)) {
        fs::create_directories((d / name).parent_path());
        fs::rename(d / any(), d / name);
      }
    }
    SyncJob job = d.job_for(*server, true);
    job.crypt_password = PASSWORD;
    job.plan_only = true;
    SyncProgress p1, p2;
    const Files before = d.files();
    const Files remote_before = stored(*server);
    const SyncReport plan = run_sync(job, p1);
    ASSERT_TRUE(plan.ok) << errors_of(plan);
    EXPECT_EQ(d.files(), before);
    EXPECT_EQ(stored(*server), remote_before);
    job.plan_only = false;
    const SyncReport done = run_sync(job, p2);
    ASSERT_TRUE(done.ok) << errors_of(done);
    // The run notes changes as its threads finish them, the plan in path order, so only sorted
    // lists compare.
    auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    SCOPED_TRACE("round " + std::to_string(round));
    // A rename appears in both reports as a pair: n1.md moved to n5.md gives an upload of n5.md
    // and a remote deletion of n1.md.
    EXPECT_EQ(sorted(plan.changes.uploads), sorted(done.changes.uploads));
    EXPECT_EQ(sorted(plan.changes.downloads), sorted(done.changes.downloads));
    EXPECT_EQ(sorted(plan.changes.deletes_local), sorted(done.changes.deletes_local));
    EXPECT_EQ(sorted(plan.changes.deletes_remote), sorted(done.changes.deletes_remote));
    // A conflict is noted under its original path alone; the uploads that settle it are not in the
    // list of uploads.
    EXPECT_EQ(sorted(plan.changes.conflicts), sorted(done.changes.conflicts));
  }
}

TEST_F(CryptSync, KeptDeletionComesBack) {
  Device a("a"), b("b");
  write_file(a / "keep.md", "k");
  write_file(a / "drop.md", "d");
  ASSERT_TRUE(sync(a).ok);
  ASSERT_TRUE(sync(b).ok);
  fs::remove(a / "keep.md");
  fs::remove(a / "drop.md");
  SyncJob job = a.job_for(*server, true);
  job.crypt_password = PASSWORD;
  job.crypt_password2 = SALT;
  // The base forgets keep.md because only the server still has it, so the plan sees a new remote
  // file and downloads it. The entry for drop.md stays, and its absence reads as a deletion.
  job.keep = {"keep.md"};
  SyncProgress progress;
  const SyncReport r = run_sync(job, progress);
  ASSERT_TRUE(r.ok) << errors_of(r);
  EXPECT_EQ(r.changes.deletes_remote, std::vector<std::string>{"drop.md"});
  EXPECT_EQ(a.files(), (Files{{"keep.md", "k"}}));
  // For b, one of two known files is gone from the server. That is not more than half, so the run
  // goes on without asking for confirmation.
  ASSERT_TRUE(sync(b).ok);
  EXPECT_EQ(b.files(), (Files{{"keep.md", "k"}}));
}

}  // namespace
}  // namespace nd::sync
