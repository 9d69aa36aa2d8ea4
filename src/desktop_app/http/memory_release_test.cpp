#include "http/memory_release.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

// Polls `done` for up to two seconds.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(IdleMemoryRelease, OnceAfterEachQuietSpell) {
  IdleMemoryRelease release(std::chrono::milliseconds(30));
  EXPECT_EQ(release.releases(), 0);  // nothing to give back before any request
  for (int i = 0; i < 50; ++i) release.request_done();
  EXPECT_TRUE(eventually([&] { return release.releases() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(release.releases(), 1);  // an idle server is left alone
  release.request_done();
  EXPECT_TRUE(eventually([&] { return release.releases() == 2; }));
}

}  // namespace
}  // namespace nd
