// The history's cost on a save of a 20 KiB note (median of repetitions; the
// anchor is the same atomic write without the history), and the stored size
// of 1,000 one-line edits and of notes changed once by another program.
// Run: history_bench --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/temp_dir.h"
#include "history/history_store.h"

namespace nd {
namespace {

const char* const WORDS[] = {
    "the",     "of",      "and",    "to",      "in",       "is",     "that",     "for",        "it",      "as",
    "with",    "was",     "on",     "be",      "at",       "by",     "this",     "had",        "not",     "are",
    "but",     "from",    "or",     "have",    "an",       "they",   "which",    "one",        "you",     "were",
    "meeting", "project", "design", "budget",  "review",   "server", "client",   "release",    "notes",   "index",
    "garden",  "river",   "travel", "stone",   "planning", "search", "deadline", "draft",      "summary", "question",
    "answer",  "version", "change", "history", "restore",  "backup", "folder",   "attachment", "link",    "tag",
    "会议",    "项目",    "设计",   "预算",    "笔记",     "检索",   "知识",     "文档",       "计划",    "总结"};
constexpr std::size_t NWORDS = sizeof WORDS / sizeof *WORDS;

// A note of about `bytes` bytes in lines of prose; `seed` picks its words.
std::vector<std::string> note_lines(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  std::size_t size = 0;
  while (size < bytes) {
    std::string line;
    for (unsigned w = 0, n = 6 + rng() % 14; w < n; ++w) {
      line += WORDS[rng() % NWORDS];
      line += rng() % 9 == 0 ? ", " : " ";
    }
    line += std::to_string(rng() % 1000) + ".\n";
    size += line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l;
  return s;
}

std::unique_ptr<HistoryStore> open_store(const std::string& dir) {
  auto s = HistoryStore::open(dir);
  if (!s.ok()) std::abort();
  return std::move(s.value());
}

// One save: the history's keep (when `mode` says) and the atomic write.
void save_20k(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));  // 0: off, 1: on (batched), 2: on, every save kept
  testing::TempDir dir;
  auto store = open_store(dir.path() + "/history");
  store->set_batching(mode != 2);
  auto lines = note_lines(20 << 10, 1);
  const std::string path = dir.path() + "/note.md";
  (void)write_file_atomically(path, joined(lines));
  std::size_t n = 0;
  for (auto _ : state) {
    lines[n % lines.size()] = "edit " + std::to_string(n) + "\n";
    ++n;
    const std::string text = joined(lines);
    if (mode != 0) (void)store->keep("note.md", path, {HistorySource::editor});
    if (!write_file_atomically(path, text).ok()) state.SkipWithError("write failed");
  }
}
BENCHMARK(save_20k)->Arg(0)->Arg(1)->Arg(2)->ArgName("history")->Unit(benchmark::kMicrosecond)->UseRealTime();

// 1,000 saves of one 20 KiB note, one line changed each, every one kept.
void thousand_edits_size(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempDir dir;
    auto store = open_store(dir.path() + "/history");
    store->set_batching(false);
    auto lines = note_lines(20 << 10, 2);
    const std::string path = dir.path() + "/note.md";
    std::mt19937 rng(5);
    for (int i = 0; i < 1000; ++i) {
      lines[rng() % lines.size()] = "a line edited in save " + std::to_string(i) + "\n";
      (void)write_file_atomically(path, joined(lines));
      (void)store->keep("note.md", path, {HistorySource::editor});
    }
    state.counters["history_KiB"] = static_cast<double>(store->stored_bytes()) / 1024;
  }
}
BENCHMARK(thousand_edits_size)->Iterations(1)->Unit(benchmark::kMillisecond);

// 300 notes of 2-40 KiB, each changed once by another program: the growth
// over the notes' own size, when the history already held the note
// (a delta) and when it meets the note for the first time (a full copy).
void outside_change_growth(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempDir dir;
    auto store = open_store(dir.path() + "/history");
    std::mt19937 rng(9);
    std::vector<std::vector<std::string>> notes;
    std::size_t note_bytes = 0;
    for (unsigned i = 0; i < 300; ++i) {
      notes.push_back(note_lines((2 + rng() % 39) << 10, 100 + i));
      note_bytes += joined(notes.back()).size();
    }
    const auto keep_all = [&] {
      for (std::size_t i = 0; i < notes.size(); ++i) {
        const std::string rel = "n" + std::to_string(i) + ".md";
        (void)write_file_atomically(dir.path() + "/" + rel, joined(notes[i]));
        (void)store->keep(rel, dir.path() + "/" + rel, {HistorySource::outside});
      }
    };
    keep_all();
    const double first = static_cast<double>(store->stored_bytes());
    for (auto& n : notes) n[rng() % n.size()] = "changed elsewhere\n";
    keep_all();
    const double second = static_cast<double>(store->stored_bytes()) - first;
    state.counters["first_sight_ratio"] = first / static_cast<double>(note_bytes);
    state.counters["changed_ratio"] = second / static_cast<double>(note_bytes);
    state.counters["notes_KiB"] = static_cast<double>(note_bytes) / 1024;
  }
}
BENCHMARK(outside_change_growth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nd

BENCHMARK_MAIN();
