// POST /api/ai/chat_rag over a vault of 10,000 notes: walk, extraction,
// chunking and ranking on every request, the service answering at once.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "ai_client/fake_chat_server_testing.h"
#include "app/app_testing.h"
#include "common/json.h"

namespace {

// Times whole requests, from serialised body to parsed answer. One Setup, built on first use,
// writes the vault and points the service at the fake chat server; both benchmarks share it, so
// its cost falls outside the timed loops. Each benchmark supplies only a JSON body, and
// chat_request posts it once untimed, then repeatedly, expecting status 200.
constexpr int NOTES = 10000;
constexpr int NOTES_PER_FOLDER = 100;

const char* const WORDS[] = {"notes",      "project", "Meeting", "BM25",   "search", "index", "vault",
                             "markdown",   "review",  "design",  "the",    "and",    "of",    "version3",
                             "snake_case", "2024",    "API",     "client", "server", "todo"};
const char* const HANZI[] = {"知", "识", "库", "笔", "记", "检", "索", "排", "序", "算",
                             "法", "会", "议", "设", "计", "文", "档", "内", "容", "的"};

// A note of mixed Chinese and English paragraphs, about `bytes` long.
std::string make_note(std::size_t bytes, std::mt19937& rng) {
  std::string s = "# Note\n\n";
  // The length is checked before each append, so a note ends at most 22 bytes over: seven
  // characters of three bytes and a blank line.
  while (s.size() < bytes) {
    if (rng() % 2) {
      // The 20 here and for HANZI is the length of both arrays and must change with them.
      s += WORDS[rng() % 20];
      s += ' ';
    } else {
      for (unsigned i = 0, n = 2 + rng() % 6; i < n; ++i) s += HANZI[rng() % 20];
    }
    if (rng() % 30 == 0) s += "\n\n";
  }
  return s;
}

struct Setup {
  nd::testing::TestServer server;
  nd::testing::FakeChatServer chat;

  Setup() {
    // The fixed seed gives every run the same vault, so figures can be compared.
    std::mt19937 rng(7);
    for (int i = 0; i < NOTES; ++i) {
      // Integer division fills the folders in order: note 250 goes to folder2, and the last folder
      // is folder99.
      const std::string path =
          server.vault() + "/folder" + std::to_string(i / NOTES_PER_FOLDER) + "/note" + std::to_string(i) + ".md";
      nd::testing::write_file(path, make_note(300 + rng() % 1200, rng));
    }
    chat.answer_content("好的。");
    const nd::Json config = {{"api_key", "sk-bench"}, {"base_url", chat.base_url()}, {"model_name", "m"}};
    if (nd::testing::parse_answer(server.post("/api/ai/config", nd::dump_api(config))).status != 200)
      throw std::runtime_error("cannot configure the service");
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void chat_request(benchmark::State& state, const nd::Json& body) {
  Setup& s = setup();
  const std::string text = nd::dump_api(body);
  s.server.post("/api/ai/chat_rag", text);  // warm the page cache
  for (auto _ : state) {
    const auto answer = nd::testing::parse_answer(s.server.post("/api/ai/chat_rag", text));
    if (answer.status != 200) state.SkipWithError("chat_rag did not answer 200");
    benchmark::DoNotOptimize(answer.body.data());
  }
  state.counters["notes"] = NOTES;
}

void BM_ChatRag(benchmark::State& state) {
  chat_request(state, {{"query", "BM25 排序算法 in the project notes"},
                       {"current_note", {{"path", "folder0/note0.md"}, {"content", "BM25"}}}});
}
// Process CPU time also counts work done on threads other than the calling one.
BENCHMARK(BM_ChatRag)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same request without retrieval: the walk alone.
void BM_ChatNoRetrieval(benchmark::State& state) {
  chat_request(state, {{"query", "BM25 排序算法"}, {"use_rag", false}});
}
BENCHMARK(BM_ChatNoRetrieval)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
