// Runs one sync and prints what it did and its peak memory:
//   sync_once URL USER TOKEN VAULT STATE_DIR
#include <sys/resource.h>

#include <chrono>
#include <iostream>

#include "sync/base_state.h"
#include "sync/sync_engine.h"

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
  nd::sync::SyncProgress progress;
  const auto t0 = std::chrono::steady_clock::now();
  const nd::sync::SyncReport r = nd::sync::run_sync(job, progress);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::cout << "ok=" << r.ok << " uploaded=" << r.uploaded << " downloaded=" << r.downloaded << " deleted=" << r.deleted
            << " seconds=" << secs << " max_rss_kib=" << ru.ru_maxrss << "\n";
  for (const auto& e : r.errors) std::cerr << e.path << ": " << e.log_text() << "\n";
  return r.ok ? 0 : 1;
}
