// Building the knowledge graph of a large vault: 20,000 files, 100,000 wiki
// links, with name collisions, third-rule targets and dangling targets.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "graph/knowledge_graph.h"

namespace {

struct Vault {
  std::vector<nd::GraphFile> files;
  std::vector<std::string> texts;  // by file index; empty for non-notes
};

Vault make_vault(std::size_t file_count, std::size_t link_count) {
  std::mt19937 rng(42);
  Vault v;
  const std::size_t notes = file_count * 8 / 10;
  for (std::size_t i = 0; i < file_count; ++i) {
    const std::string folder = "area" + std::to_string(i % 40) + "/topic" + std::to_string(i % 200) + "/";
    std::string name;
    if (i < notes) {
      // Every tenth note shares its name with a note in another folder.
      name = "note" + std::to_string(i % 10 == 0 ? i % 1000 : i) + ".md";
    } else if (i % 2 == 0) {
      name = "report" + std::to_string(i) + ".final.pdf";
    } else {
      name = "image" + std::to_string(i) + ".png";
    }
    v.files.push_back({folder + name, static_cast<std::int64_t>(rng() % 50000)});
  }
  v.texts.resize(file_count);
  for (std::size_t n = 0; n < link_count; ++n) {
    const std::size_t from = rng() % notes;
    const std::size_t to = rng() % file_count;
    std::string target;
    switch (rng() % 5) {
      case 0: target = "note" + std::to_string(to % notes); break;  // file name without extension
      case 1: target = v.files[to].path; break;                     // relative path
      case 2: target = "report" + std::to_string(notes + (to % (file_count - notes)) / 2 * 2); break;  // third rule
      case 3: target = "missing " + std::to_string(rng() % 5000); break;                               // dangling
      default: target = "note" + std::to_string(to % notes) + ".md"; break;                            // file name
    }
    v.texts[from] += "Some prose before [[" + target + "|shown]] and after.\n";
  }
  for (std::size_t i = 0; i < notes; ++i)
    v.texts[i] += "#tag" + std::to_string(i % 500) + " #topic" + std::to_string(i % 37) + "\n";
  return v;
}

void BM_BuildGraph(benchmark::State& state) {
  const Vault v = make_vault(20000, 100000);
  for (auto _ : state) {
    std::size_t next = 0;
    auto g = nd::build_knowledge_graph(v.files, [&](const nd::GraphFile& f) {
      while (&v.files[next] != &f) ++next;
      return v.texts[next];
    });
    benchmark::DoNotOptimize(g);
    state.counters["links"] = static_cast<double>(g.link_count);
    state.counters["nodes"] = static_cast<double>(g.node_count);
  }
}
BENCHMARK(BM_BuildGraph)->Unit(benchmark::kMillisecond);

// The same, with the answer written as JSON text, as the endpoint sends it.
void BM_BuildGraphAndAnswer(benchmark::State& state) {
  const Vault v = make_vault(20000, 100000);
  for (auto _ : state) {
    std::size_t next = 0;
    auto g = nd::build_knowledge_graph(v.files, [&](const nd::GraphFile& f) {
      while (&v.files[next] != &f) ++next;
      return v.texts[next];
    });
    benchmark::DoNotOptimize(nd::graph_answer(g));
  }
}
BENCHMARK(BM_BuildGraphAndAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
