// dialect_bench [FILES]: the vault dialect's figures on a generated vault
// (half of its notes given front matter), through the HTTP server: the
// links panel for one note, the page's graph, and what the dialect adds to
// deriving every note on a cold index build (both measured in this run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_testing.h"
#include "common/file_io.h"
#include "common/json.h"
#include "dialect/note_scan.h"
#include "endpoints/application.h"
#include "index/derived_file.h"
#include "index/unlinked_mentions.h"
#include "index/vault_index.h"
#include "vault_maker.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& run) {
  const auto t0 = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU time of the calling thread: single-threaded work measured apart from
// whatever else the machine runs.
double cpu_seconds(const std::function<void()>& run) {
  timespec a{}, b{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  run();
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

double median(const std::function<void()>& run, int times) {
  std::vector<double> t;
  for (int i = 0; i < times; ++i) t.push_back(seconds(run));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nd;
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  testing::TestServer s;
  bench::make_vault(s.vault(), {files});
  // Front matter on every other note, as current editors write it.
  std::vector<std::string> notes;
  for (const auto& e : std::filesystem::recursive_directory_iterator(s.vault()))
    if (e.is_regular_file() && e.path().extension() == ".md") notes.push_back(e.path().string());
  std::sort(notes.begin(), notes.end());
  std::vector<std::string> texts(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    std::string text;
    (void)read_whole_file(notes[i], text);
    if (i % 2 == 0) {
      text = "---\ntitle: Note " + std::to_string(i) + "\ntags: [project, area/" + std::to_string(i % 7) +
             "]\naliases: [N" + std::to_string(i) + "]\ncreated: 2024-05-01\n---\n" + text;
      (void)write_file_atomically(notes[i], text);
    }
    texts[i] = std::move(text);
  }
  std::printf("vault: %zu files, %zu notes\n", files, notes.size());

  // Cold build: deriving every note, and the dialect's share of it.
  double derive_all = 0, dialect = 0, keys = 0;
  for (int round = 0; round < 5; ++round) {
    const double d = cpu_seconds([&] {
      for (std::size_t i = 0; i < texts.size(); ++i) (void)derive_from_text(texts[i], "n.md");
    });
    // The dialect's part: the scan, and the term keys kept for mentions.
    const double f = cpu_seconds([&] {
      for (const auto& t : texts) {
        (void)scan_note(t);
        (void)mention_keys(t);
      }
    });
    const double k = cpu_seconds([&] {
      for (const auto& t : texts) (void)mention_keys(t);
    });
    if (round == 0 || k < keys) keys = k;
    if (round == 0 || d < derive_all) derive_all = d;
    if (round == 0 || f < dialect) dialect = f;
  }
  const double before = derive_all - dialect;
  std::printf("cold derive of every note (CPU time): without the dialect %.0f ms, with it %.0f ms (+%.1f%%)\n",
              before * 1e3, derive_all * 1e3, 100.0 * dialect / before);
  std::printf("  of which the scan %.0f ms, the mention keys %.0f ms\n", (dialect - keys) * 1e3, keys * 1e3);

  // The links panel of one note, first and repeated.
  std::string self = notes[notes.size() / 2].substr(s.vault().size() + 1);
  std::string target = "/api/files/links?path=";
  for (const unsigned char c : self) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    target += std::isalnum(c) || c == '/' || c == '.' ? std::string(1, static_cast<char>(c)) : std::string(buf);
  }
  const double links_first = seconds([&] { s.get(target); });
  std::vector<double> again;
  for (int i = 0; i < 15; ++i) again.push_back(seconds([&] { s.get(target); }));
  std::sort(again.begin(), again.end());
  const double links_repeated = again[again.size() / 2];
  std::string other = notes[notes.size() / 3].substr(s.vault().size() + 1);
  testing::write_file(notes[notes.size() / 3], texts[notes.size() / 3] + "\n[[changed]]");
  const double links_after_change = seconds([&] { s.get(target); });
  std::printf("links of one note: first %.0f ms, repeated %.1f ms (fastest %.1f), after another note changed %.1f ms\n",
              links_first * 1e3, links_repeated * 1e3, again.front() * 1e3, links_after_change * 1e3);

  // The page's graph against the specified one.
  std::size_t vault_bytes = 0, data_bytes = 0;
  const double vault_first = seconds([&] { vault_bytes = s.get("/api/graph/vault").size(); });
  const double vault_repeated = median([&] { s.get("/api/graph/vault"); }, 5);
  const double data_repeated = median([&] { data_bytes = s.get("/api/graph/data").size(); }, 3);
  std::printf("graph/vault: first %.0f ms, repeated %.1f ms, %.2f MiB; graph/data repeated %.0f ms, %.2f MiB\n",
              vault_first * 1e3, vault_repeated * 1e3, vault_bytes / 1048576.0, data_repeated * 1e3,
              data_bytes / 1048576.0);

  // The background build of a vault opened again (the disk cache already
  // holds what the first build read), until the status says ready.
  s.app().indexes().forget_all();
  std::size_t total = 0;
  const double build = seconds([&] {
    for (;;) {
      const std::string answer = s.get("/api/files/index_status");
      const auto body = answer.find("\r\n\r\n");
      const Json j = Json::parse(body == std::string::npos ? "" : answer.substr(body + 4), nullptr, false);
      if (!j.is_object() || j.value("state", "") == "ready" || !j.value("success", false)) {
        total = j.is_object() ? j.value("total", 0) : 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::printf("background build after reopening: %.0f ms for %zu files\n", build * 1e3, total);
}
