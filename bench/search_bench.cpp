// Tokenizer throughput and ranking over a vault-sized collection of chunks.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "search_engine/chunker.h"
#include "search_engine/search_engine.h"
#include "search_engine/tokenizer.h"

namespace {

// The generators below draw with a literal `% 20`, so this table and HANZI must each keep at least
// 20 entries; a shorter one would be read past its end.
const char* const WORDS[] = {"notes",      "project", "Meeting", "BM25",   "search", "index", "vault",
                             "markdown",   "review",  "design",  "the",    "and",    "of",    "version3",
                             "snake_case", "2024",    "API",     "client", "server", "todo"};
const char* const HANZI[] = {"知", "识", "库", "笔", "记", "检", "索", "排", "序", "算",
                             "法", "会", "议", "设", "计", "文", "档", "内", "容", "的"};

// Mixed Chinese and English prose with punctuation, about `bytes` long.
std::string make_text(std::size_t bytes, unsigned seed) {
  // The standard fixes the output of mt19937, so a seed gives the same text on each run and
  // platform.
  std::mt19937 rng(seed);
  std::string s;
  // The loop may overshoot by one piece. The longest is seven characters, a comma and a newline, 7
  // × 3 + 3 + 1 = 25 bytes, so 64 spare bytes avoid a reallocation.
  s.reserve(bytes + 64);
  while (s.size() < bytes) {
    const unsigned r = rng() % 10;
    // Half of the draws add an ASCII word, the other half a run of 2 to 7 Chinese characters with
    // no space after it.
    if (r < 5) {
      s += WORDS[rng() % 20];
      s += (rng() % 8 == 0) ? ". " : " ";
    } else {
      for (unsigned i = 0, n = 2 + rng() % 6; i < n; ++i) s += HANZI[rng() % 20];
      s += (rng() % 4 == 0) ? "，" : "";
    }
    if (rng() % 40 == 0) s += "\n";
  }
  return s;
}

void BM_Tokenize(benchmark::State& state) {
  const std::string text = make_text(1 << 20, 1);
  for (auto _ : state) {
    // The result is built and destroyed inside the loop, so freeing the tokens is part of the
    // measured time.
    auto tokens = nd::tokenize(text);
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

// The sizes tokenize really sees: questions, titles and ~400-character chunks.
void BM_TokenizeChunks(benchmark::State& state) {
  std::vector<std::string> chunks;
  std::size_t bytes = 0;
  // Seeding with the index gives each chunk its own text. At 700 bytes or a little more apiece, 1
  // MiB takes at most 1,498 chunks.
  for (unsigned i = 0; bytes < (1u << 20); ++i) {
    chunks.push_back(make_text(700, i));
    bytes += chunks.back().size();
  }
  for (auto _ : state) {
    for (const auto& c : chunks) {
      auto tokens = nd::tokenize(c);
      benchmark::DoNotOptimize(tokens.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TokenizeChunks)->Unit(benchmark::kMillisecond);

// Spaced ASCII words without punctuation or line breaks, in the same amount as BM_Tokenize uses,
// so the two rates can be set side by side.
void BM_TokenizeAscii(benchmark::State& state) {
  std::string text;
  std::mt19937 rng(2);
  while (text.size() < (1 << 20)) text += std::string(WORDS[rng() % 20]) + " ";
  for (auto _ : state) {
    auto tokens = nd::tokenize(text);
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokenizeAscii)->Unit(benchmark::kMillisecond);

void BM_ChunkText(benchmark::State& state) {
  const std::string text = make_text(1 << 20, 3);
  for (auto _ : state) {
    auto chunks = nd::chunk_text(text, 400, 50);
    benchmark::DoNotOptimize(chunks.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChunkText)->Unit(benchmark::kMillisecond);

// `count` chunks of about 400 code points each, as the chat endpoint builds.
const std::vector<nd::DocChunk>& collection(std::size_t count) {
  // Keeps one collection and rebuilds it when another size is asked for, which spares repeated
  // calls with the same size. The returned reference is to this shared vector, so a later call
  // with a different count changes what an earlier caller sees.
  static std::vector<nd::DocChunk> docs;
  if (docs.size() != count) {
    docs.clear();
    docs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Eight chunks in a row share a note: chunks 0 to 7 belong to note0, chunk 8 starts note1.
      docs.push_back({"note" + std::to_string(i / 8) + ".md", "folder/note" + std::to_string(i / 8) + ".md",
                      make_text(700, static_cast<unsigned>(i))});
    }
  }
  return docs;
}

void BM_Search(benchmark::State& state) {
  const auto& docs = collection(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  // Titles and contents count towards the rate; paths do not.
  for (const auto& d : docs) bytes += d.title.size() + d.content.size();
  for (auto _ : state) {
    auto hits = nd::search_engine.search("BM25 排序算法 in the project notes", docs, 5);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["chunks"] = static_cast<double>(docs.size());
}
// The larger size holds about 100,000 × 700 bytes, or 70 MB of text, against 0.7 MB for the
// smaller.
BENCHMARK(BM_Search)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
