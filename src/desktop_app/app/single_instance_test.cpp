/*
 * Tests InstanceLock on real lock files in temp folders, with owner and later start living in one
 * process. That works because flock belongs to the opened file, not to the process, so a second
 * open of the same path is refused like one from another program.
 */
#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/temp_dir.h"

namespace nd {
namespace {
using namespace std::chrono_literals;
using State = InstanceLock::State;
using testing::TempDir;

TEST(InstanceLock, OneOwnerPerConfigFileOthersGetItsAddress) {
  TempDir run;
  auto first = std::make_unique<InstanceLock>(run.path(), "/home/u/.config/notedesk/desktop_config.json");
  ASSERT_EQ(first->state(), State::owner);
  first->publish("http://127.0.0.1:8771");

  InstanceLock second(run.path(), "/home/u/.config/notedesk/desktop_config.json");
  EXPECT_EQ(second.state(), State::other_owner);
  EXPECT_EQ(second.path(), first->path());
  // Even with no time to wait, the file is read once.
  EXPECT_EQ(second.owner_address(0ms), "http://127.0.0.1:8771");

  InstanceLock other_config(run.path(), "/home/v/.config/notedesk/desktop_config.json");
  EXPECT_EQ(other_config.state(), State::owner);
  EXPECT_NE(other_config.path(), first->path());

  // Once the owner is gone nobody waits for it, and the next start owns.
  first.reset();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.owner_address(5s), "");
  // Returning well before the 5 s are over shows that the free lock was noticed, not that the time
  // ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(InstanceLock(run.path(), "/home/u/.config/notedesk/desktop_config.json").state(), State::owner);
}

TEST(InstanceLock, WaitsForAnOwnerStillStarting) {
  TempDir run;
  InstanceLock owner(run.path(), "/c.json");
  InstanceLock later(run.path(), "/c.json");
  ASSERT_EQ(later.state(), State::other_owner);
  EXPECT_EQ(later.owner_address(100ms), "");  // not published yet: gives up
  std::thread publisher([&] {
    std::this_thread::sleep_for(200ms);
    owner.publish("http://127.0.0.1:8766");
  });
  // The address comes after about 200 ms, and polling picks it up long before the limit.
  EXPECT_EQ(later.owner_address(5s), "http://127.0.0.1:8766");
  publisher.join();
}

TEST(InstanceLock, UnavailableWithoutARuntimeFolder) {
  EXPECT_EQ(InstanceLock("", "/c.json").state(), State::unavailable);
  TempDir run;
  EXPECT_EQ(InstanceLock(run.path() + "/missing", "/c.json").state(), State::unavailable);
}

}  // namespace
}  // namespace nd
