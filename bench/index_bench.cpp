// index_bench [FILES]: the vault index's speed on a generated vault, through
// the HTTP server with an instant chat service. Prints each figure and the
// ratios the index is held to.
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

#include "ai_client/fake_chat_server.h"
#include "common/json.h"
#include "common/temp_dir.h"
#include "index/text_disk_cache.h"
#include "index/vault_index.h"
#include "app/test_server.h"
#include "vault_maker.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& run) {
  const auto t0 = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(const std::function<void()>& run, int times) {
  std::vector<double> t;
  for (int i = 0; i < times; ++i) t.push_back(seconds(run));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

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
  testing::TestServer s;
  testing::FakeChatServer chat;
  testing::TempDir caches;
  chat.answer_content("好的。");
  testing::post(s, "/api/ai/config", Json{{"api_key", "k"}, {"base_url", chat.base_url()}});
  const double idle_rss = rss_mib();
  const std::size_t bytes = bench::make_vault(s.vault(), {files});
  std::printf("vault: %zu files, %.1f MiB\n", files, bytes / 1048576.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string rg = "rg -i -l garden " + s.vault() + " > /dev/null";
  if (std::system(rg.c_str()) < 0) return 1;  // warms the page cache

  const std::string question = dump_api(Json{{"query", "BM25 排序算法 garden planning"}});
  const auto ask = [&] { testing::post(s, "/api/ai/chat_rag", question); };
  const auto graph = [&] { s.get("/api/graph/data"); };

  TextDiskCache::set_text_cache_folder(caches.path() + "/cache");
  VaultIndex::forget_all();
  const double cold = seconds(ask);
  const double repeated = median(ask, 5);
  const auto index = VaultIndex::for_vault(s.vault(), DEFAULT_INDEX_MEMORY_MIB << 20);
  const double index_mib = index->memory_bytes() / 1048576.0;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double rss_after = rss_mib();
  VaultIndex::forget_all();
  const double restart = seconds(ask);
  VaultIndex::forget_all();
  const double graph_first = seconds(graph);
  const double graph_repeated = median(graph, 5);

  std::printf("question: cold %.0f ms, repeated %.0f ms (%.2fx), first after restart with disk cache %.0f ms (%.2fx)\n",
              cold * 1e3, repeated * 1e3, repeated / cold, restart * 1e3, restart / cold);
  std::printf("graph: first %.0f ms, repeated %.0f ms (%.2fx)\n", graph_first * 1e3, graph_repeated * 1e3,
              graph_repeated / graph_first);
  std::printf("memory: index %.1f MiB; RSS idle %.1f MiB, 5 s after a question %.1f MiB (%.2fx of idle + index)\n",
              index_mib, idle_rss, rss_after, rss_after / (idle_rss + index_mib));

  const double rg_time = median([&] { (void)std::system(rg.c_str()); }, 5);
  for (const char* q : {"garden", "%E7%9F%A5%E8%AF%86", "project%20plan", "%22BM25%20search%22", "rev"}) {
    const std::string target = std::string("/api/files/search?q=") + q;
    s.get(target);
    const double t = median([&] { s.get(target); }, 5);
    std::printf("search %-22s %6.1f ms (%.2fx of rg -i -l garden at %.1f ms)\n", q, t * 1e3, t / rg_time, rg_time * 1e3);
  }

  // A file written by another program, seen by a waiting poll.
  const std::string seq = Json::parse(testing::parse_answer(s.get("/api/files/changes")).body)["seq"];
  Clock::time_point written, answered;
  std::thread poll([&] {
    s.get("/api/files/changes?since=" + seq);
    answered = Clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  written = Clock::now();
  testing::write_file(s.vault() + "/fresh.md", "new note");
  poll.join();
  std::printf("change feed: %.0f ms from write to answer\n",
              std::chrono::duration<double>(answered - written).count() * 1e3);
}
