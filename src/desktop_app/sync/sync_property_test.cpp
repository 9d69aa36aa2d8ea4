// Random edits on two devices with the server killed at random moments:
// whatever content either device held when it synced is, in the end, in both
// vaults, in a conflict copy or in a trash, unless its user dropped it.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "sync/sync_testing.h"

namespace nd::sync {
namespace {
namespace fs = std::filesystem;
using testing::all_files_of;
using testing::Device;
using testing::errors_of;
using testing::Files;
using testing::files_of;
using testing::write_file;

class RandomOps {
 public:
  explicit RandomOps(unsigned seed) : rng_(seed) {}

  // One to three user operations on `d`; contents the user overwrites or
  // deletes go to `dropped`.
  void apply(Device& d, std::multiset<std::string>& dropped) {
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      const Files now = d.files();
      const int op = now.empty() ? 0 : pick(4);
      auto any = [&] {
        auto it = now.begin();
        std::advance(it, pick(static_cast<int>(now.size())));
        return *it;
      };
      if (op == 0) {
        const std::string path = new_name();
        if (now.count(path)) dropped.insert(now.at(path));  // written over
        write_file(d / path, content(d.host));
      } else if (op == 1) {
        const auto [path, old] = any();
        dropped.insert(old);
        write_file(d / path, content(d.host));
      } else if (op == 2) {
        const auto [path, old] = any();
        dropped.insert(old);
        fs::remove(d / path);
      } else {
        const auto [path, old] = any();
        const std::string to = new_name();
        fs::create_directories((d / to).parent_path());
        if (!fs::exists(d / to)) fs::rename(d / path, d / to);
      }
    }
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::string new_name() {
    static const char* folders[] = {"", "a/", "a/b/", "c/"};
    return std::string(folders[pick(4)]) + "f" + std::to_string(pick(12)) + ".md";
  }
  std::string content(const std::string& host) {
    // Some large files, so a kill can land inside a transfer.
    const size_t size = pick(4) == 0 ? 200000 + static_cast<size_t>(pick(200000)) : static_cast<size_t>(pick(64));
    return host + "#" + std::to_string(++counter_) + ":" + std::string(size, static_cast<char>('a' + pick(26)));
  }
  std::mt19937 rng_;
  int counter_ = 0;
};

void add_all(std::multiset<std::string>& seen, const Files& f) {
  for (const auto& [p, c] : f) seen.insert(c);
}

// The devices' deletions are the person's own: with vaults this small, one
// round can remove more than half of the files, which a sync asks about.
constexpr bool CONFIRM = true;

TEST(SyncProperty, RandomEditsAndKillsLoseNothing) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto server = testing::make_nginx();
    Device a{"a"}, b{"b"};
    RandomOps ops(seed);
    std::multiset<std::string> seen, dropped;
    for (int round = 0; round < 10; ++round) {
      ops.apply(a, dropped);
      ops.apply(b, dropped);
      for (Device* d : {&a, &b}) {
        add_all(seen, d->files());
        if (ops.pick(3) == 0) {
          const int delay = ops.pick(40);
          std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            server->kill();
          });
          d->sync(*server, CONFIRM);
          killer.join();
          server->start();
        } else {
          d->sync(*server, CONFIRM);
        }
      }
    }
    // Settle: no more edits, no more kills.
    for (Device* d : {&a, &b, &a, &b}) {
      add_all(seen, d->files());
      const SyncReport r = d->sync(*server, CONFIRM);
      EXPECT_TRUE(r.ok) << errors_of(r);
    }
    EXPECT_EQ(a.files(), b.files());
    EXPECT_EQ(a.files(), files_of(server->root() + "/vault"));
    std::set<std::string> kept;
    for (Device* d : {&a, &b})
      for (const auto& [p, c] : all_files_of(d->vault.path())) kept.insert(c);
    for (const auto& c : seen) {
      if (kept.count(c) || dropped.count(c)) continue;
      ADD_FAILURE() << "lost: " << c.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace nd::sync
