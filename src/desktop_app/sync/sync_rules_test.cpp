// Rules of sync that need no server: names never made local, addresses that
// count as the same server or the local network, sync without a data folder,
// a change told as the schedule starts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/free_port.h"
#include "common/temp_dir.h"
#include "sync/dav_url.h"
#include "sync/local_tree.h"
#include "sync/sync_service.h"

namespace nd::sync {
namespace {

TEST(RefusedSegments, NamesThatMustNotBecomeFiles) {
  const std::vector<std::string> refused = {"a\\b.md", "a/..", "./a.md", "a//b.md", "x\x7f", std::string("n\0l", 3),
                                            "t\tb.md"};
  for (const auto& name : refused) EXPECT_TRUE(has_refused_segment(name)) << name;
  for (const char* name : {"a/b.md", "...md", "a b/c..d.md", "笔记/日记.md"})
    EXPECT_FALSE(has_refused_segment(name)) << name;
}

TEST(DavOrigin, SchemeHostAndPortAsTheServerSeesThem) {
  const struct {
    const char* url;
    std::optional<DavOrigin> origin;
  } cases[] = {
      {"https://dav.example.org/notes", DavOrigin{"https", "dav.example.org", 443}},
      {"HTTP://DAV.Example.org.:80/x/", DavOrigin{"http", "dav.example.org", 80}},
      {"http://127.0.0.1:8080@evil.example/x", DavOrigin{"http", "evil.example", 80}},
      {"http://evil.example#@127.0.0.1/", DavOrigin{"http", "evil.example", 80}},
      {"https://[::1]:8443/dav", DavOrigin{"https", "::1", 8443}},
      {"http://evil.example\\@127.0.0.1/", std::nullopt},
      {"http://host:80x/", std::nullopt},
      {"http://host:0/", std::nullopt},
      {"ftp://host/", std::nullopt},
      {"host/dav", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dav_origin(c.url), c.origin) << c.url;
}

TEST(DavOrigin, LocalNetworkHostsAreLiteralAddressesOrLocalhost) {
  for (const char* host : {"localhost", "127.0.0.1", "127.9.9.9", "10.1.2.3", "172.16.0.1", "172.31.255.255",
                           "192.168.1.20", "169.254.1.1", "::1", "fd12::1", "fe80::1", "::ffff:192.168.0.2"})
    EXPECT_TRUE(is_local_network_host(host)) << host;
  for (const char* host : {"example.org", "nas.local", "8.8.8.8", "172.32.0.1", "192.169.0.1", "2001:db8::1",
                           "::ffff:8.8.8.8", "127.0.0.1.nip.io"})
    EXPECT_FALSE(is_local_network_host(host)) << host;
}

TEST(SyncServiceOff, NoDataFolderStartsNothing) {
  SyncService service([] { return SyncSettings{}; }, "host");
  EXPECT_FALSE(service.start(false));
  EXPECT_FALSE(service.status().running);
  EXPECT_FALSE(service.status().last.has_value());
}

// The schedule's thread may start late and read its settings slowly; a change
// told as soon as start_schedule() returns still brings a sync.
TEST(SyncSchedule, AChangeToldAsTheScheduleStartsIsSynced) {
  nd::testing::TempDir vault, state;
  const int port = nd::testing::free_loopback_port();
  SyncService service(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SyncSettings s;
        s.dav.url = "http://127.0.0.1:" + std::to_string(port) + "/dav";
        s.vault_dir = vault.path();
        s.state_dir = state.path();
        s.on_change = true;
        s.on_change_delay_seconds = 1;
        return s;
      },
      "host");
  service.start_schedule();
  service.vault_changed(vault.path());
  // Nothing listens there: the run fails, and the log keeps it all the same.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (service.log().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(service.log().size(), 1u);
}

}  // namespace
}  // namespace nd::sync
