// Runs one sync and prints what it did and its peak memory:
//   sync_once URL USER TOKEN VAULT STATE_DIR
// With SYNC_CRYPT_PASSWORD set, the sync encrypts with that passphrase.
// `max_rss_kib` is the whole run's peak (the key derivation's 16 MiB of
// scrypt included); `transfer_rss_kib` the peak sampled while bytes moved.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "sync/base_state.h"
#include "sync/sync_engine.h"

namespace {

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: sync_once URL USER TOKEN VAULT STATE_DIR\n";
    return 2;
  }
  nd::sync::SyncJob job;
  job.dav.url = argv[1];
  job.dav.username = argv[2];
  job.dav.token = argv[3];
  job.vault_dir = argv[4];
  job.state_file = nd::sync::base_state_file(argv[5], argv[4], argv[1]);
  job.host_name = "bench";
  if (const char* password = std::getenv("SYNC_CRYPT_PASSWORD")) job.crypt_password = password;
  nd::sync::SyncProgress progress;
  std::atomic<bool> done{false};
  std::atomic<long> transfer_peak{0};
  std::thread sampler([&] {
    while (!done) {
      if (progress.bytes_done > 0) transfer_peak = std::max(transfer_peak.load(), resident_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  const nd::sync::SyncReport r = nd::sync::run_sync(job, progress);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  done = true;
  sampler.join();
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::cout << "ok=" << r.ok << " uploaded=" << r.uploaded << " downloaded=" << r.downloaded << " deleted=" << r.deleted
            << " seconds=" << secs << " max_rss_kib=" << ru.ru_maxrss << " transfer_rss_kib=" << transfer_peak << "\n";
  for (const auto& e : r.errors) std::cerr << e.path << ": " << e.log_text() << "\n";
  return r.ok ? 0 : 1;
}
