// index_bench [FILES] [search]: the vault index's speed on a generated vault,
// through the HTTP server with an instant chat service. Prints each figure
// and the ratios the index is held to; with `search`, only the search
// figures (each query run 50 times: for profiles).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "ai_client/fake_chat_server_testing.h"
#include "app/app_testing.h"
#include "common/json.h"
#include "common/temp_dir.h"
#include "endpoints/application.h"
#include "index/text_disk_cache.h"
#include "index/vault_index.h"
#include "vault_maker.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time and the CPU time of this process and its children (the server
// runs in this process): on a busy machine the CPU time is the steadier figure.
struct Cost {
  // Both figures are in seconds; the printing code multiplies them by 1e3 to show milliseconds.
  double wall = 0;
  double cpu = 0;
};

// Adds user and system time over both groups. RUSAGE_CHILDREN covers children that have ended and
// been waited for, so an `rg` run through std::system is counted once that call returns.
double cpu_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage u;
    getrusage(who, &u);
    total += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  }
  return total;
}

// The braces evaluate left to right, so the wall clock is read before the CPU time. CPU time sums
// over threads and can exceed the wall time.
Cost measure(const std::function<void()>& run) {
  const auto t0 = Clock::now();
  const double c0 = cpu_seconds();
  run();
  return {std::chrono::duration<double>(Clock::now() - t0).count(), cpu_seconds() - c0};
}

// The median of each figure over `times` runs.
Cost median(const std::function<void()>& run, int times) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < times; ++i) {
    const Cost c = measure(run);
    wall.push_back(c.wall);
    cpu.push_back(c.cpu);
  }
  // Each list is sorted on its own, so the two medians may come from different runs. Five runs
  // pick index 2; fifty pick index 25, the upper of the two middle values. `times` must be at
  // least 1, or the lists are empty.
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// statm counts pages, with the resident ones second: 25,600 pages of 4,096 bytes come to 100 MiB.
double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nd;
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  // `search` is recognised as the second argument, so a file count has to come before it.
  const bool search_only = argc > 2 && std::string(argv[2]) == "search";
  testing::TestServer s;
  testing::FakeChatServer chat;
  chat.answer_content("好的。");
  testing::post(s, "/api/ai/config", Json{{"api_key", "k"}, {"base_url", chat.base_url()}});
  // Read before the vault is generated, so the generator's own memory stays out of the idle
  // figure.
  const double idle_rss = rss_mib();
  const std::size_t bytes = bench::make_vault(s.vault(), {files});
  std::printf("vault: %zu files, %.1f MiB\n", files, bytes / 1048576.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string rg = "rg -i -l garden " + s.vault() + " > /dev/null";
  if (std::system(rg.c_str()) < 0) return 1;  // warms the page cache

  // Serialised once here, so building the request body is not part of the timed question.
  const std::string question = dump_api(Json{{"query", "BM25 排序算法 garden planning"}});
  const auto ask = [&] { testing::post(s, "/api/ai/chat_rag", question); };
  const auto graph = [&] { s.get("/api/graph/data"); };

  // The server's own cache folder is fresh: the first question fills it.
  if (!search_only) {
    s.app().indexes().forget_all();
    std::printf("load average at start: %.2f\n", load_average());
    // Has to be the first question: it fills the disk cache that the restart figure below depends
    // on.
    const Cost cold = measure(ask);
    const Cost repeated = median(ask, 5);
    const auto index = s.app().indexes().for_vault(s.vault(), DEFAULT_INDEX_MEMORY_MIB << 20);
    const double index_mib = index->memory_bytes() / 1048576.0;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double rss_after = rss_mib();
    // Drops the indexes held in memory while the disk cache stays, which is how a restart is
    // imitated without starting a new process.
    s.app().indexes().forget_all();
    const Cost restart = measure(ask);
    // Dropped again so that the first graph request cannot use the index the question has just
    // loaded.
    s.app().indexes().forget_all();
    const Cost graph_first = measure(graph);
    const Cost graph_repeated = median(graph, 5);

    std::printf("question: cold %.0f ms (cpu %.0f), repeated %.0f ms (cpu %.0f; %.2fx, cpu %.2fx)\n", cold.wall * 1e3,
                cold.cpu * 1e3, repeated.wall * 1e3, repeated.cpu * 1e3, repeated.wall / cold.wall,
                repeated.cpu / cold.cpu);
    std::printf("question: first after restart with disk cache %.0f ms (cpu %.0f; %.2fx, cpu %.2fx)\n",
                restart.wall * 1e3, restart.cpu * 1e3, restart.wall / cold.wall, restart.cpu / cold.cpu);
    std::printf("graph: first %.0f ms (cpu %.0f), repeated %.0f ms (cpu %.0f; %.2fx, cpu %.2fx)\n",
                graph_first.wall * 1e3, graph_first.cpu * 1e3, graph_repeated.wall * 1e3, graph_repeated.cpu * 1e3,
                graph_repeated.wall / graph_first.wall, graph_repeated.cpu / graph_first.cpu);
    std::printf("memory: index %.1f MiB; RSS idle %.1f MiB, 5 s after a question %.1f MiB (%.2fx of idle + index)\n",
                index_mib, idle_rss, rss_after, rss_after / (idle_rss + index_mib));
  }

  // `rg` is a child process, which is why the CPU figure includes children. This one `garden` run
  // is the yardstick for all the queries below, whatever they search for.
  const Cost rg_time = median([&] { (void)std::system(rg.c_str()); }, 5);
  // The queries go into the URL as they are, so they are already percent-encoded: `project%20plan`
  // asks for `project plan`.
  for (const char* q : {"garden", "%E7%9F%A5%E8%AF%86", "project%20plan", "%22BM25%20search%22", "rev"}) {
    const std::string target = std::string("/api/files/search?q=") + q;
    // An untimed request first, so that one-off costs of a query stay out of the median.
    s.get(target);
    const Cost t = median([&] { s.get(target); }, search_only ? 50 : 5);
    std::printf("search %-22s %6.1f ms (cpu %.1f; %.2fx of rg -i -l garden at %.1f ms, cpu %.2fx of %.1f)\n", q,
                t.wall * 1e3, t.cpu * 1e3, t.wall / rg_time.wall, rg_time.wall * 1e3, t.cpu / rg_time.cpu,
                rg_time.cpu * 1e3);
  }
  const auto searched = s.app().indexes().for_vault(s.vault(), DEFAULT_INDEX_MEMORY_MIB << 20);
  std::printf("memory: index %.1f MiB after the searches (%zu entries)\n", searched->memory_bytes() / 1048576.0,
              searched->entry_count());
  std::printf("load average at end: %.2f\n", load_average());

  // A file written by another program, seen by a waiting poll.
  const std::string seq = Json::parse(testing::parse_answer(s.get("/api/files/changes")).body)["seq"];
  Clock::time_point written, answered;
  std::thread poll([&] {
    s.get("/api/files/changes?since=" + seq);
    answered = Clock::now();
  });
  // Gives the poll time to reach the server and wait there before the file appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  written = Clock::now();
  testing::write_file(s.vault() + "/fresh.md", "new note");
  // The join must come before `answered` is read: it makes the other thread's write visible here.
  poll.join();
  std::printf("change feed: %.0f ms from write to answer\n",
              std::chrono::duration<double>(answered - written).count() * 1e3);
}
