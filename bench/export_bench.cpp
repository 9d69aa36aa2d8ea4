// Writing the vault archive to a scratch file, against `zip -r -6 -q` on the
// same generated vault (2,000 notes and 40 binary files, about 26 MB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "export/zip_export.h"
#include "vault/vault_walk.h"

namespace {

// Compares two archivers on one vault, which is generated on the first call with a fixed seed and
// reused afterwards. inputs walks that vault into a list of entries and a byte total; the total
// gives both benchmarks their throughput, while the list feeds only write_zip_archive.
const nd::testing::TempDir& vault() {
  static const nd::testing::TempDir dir;
  static bool made = false;
  if (!made) {
    made = true;
    std::mt19937 rng(7);
    const char* words[] = {"note", "graph", "link", "笔记", "知识", "tag", "vault", "sync", "plan", "项目"};
    for (int i = 0; i < 2000; ++i) {
      std::string text = "# Note " + std::to_string(i) + "\n\n";
      while (text.size() < 10000) {
        text += words[rng() % 10];
        text += (rng() % 12 == 0) ? "\n" : " ";
      }
      dir.write("folder" + std::to_string(i % 40) + "/note" + std::to_string(i) + ".md", text);
    }
    for (int i = 0; i < 40; ++i) {
      std::string blob(150000, '\0');
      // Random bytes hardly compress, unlike the notes built from ten repeated words, so the
      // archivers meet both kinds of data.
      for (auto& c : blob) c = static_cast<char>(rng());
      dir.write("media/blob" + std::to_string(i) + ".bin", blob);
    }
  }
  return dir;
}

std::vector<nd::ZipInput> inputs(std::int64_t& bytes) {
  std::vector<nd::ZipInput> out;
  bytes = 0;
  const std::string root = vault().path();
  nd::walk_vault(root, nd::DotNames::report, [&](const nd::VaultFolder& f) {
    for (const auto& name : f.files) {
      nd::ZipInput in;
      in.path = nd::child_path(f.path, name);
      // Entry names are relative to the vault, which keeps the scratch directory's path out of the
      // archive.
      in.name = nd::vault_relative_path(root, in.path);
      struct stat st;
      ::stat(in.path.c_str(), &st);
      in.size = static_cast<std::uint64_t>(st.st_size);
      in.mtime = st.st_mtime;
      bytes += st.st_size;
      out.push_back(std::move(in));
    }
  });
  return out;
}

void BM_BuildVaultArchive(benchmark::State& state) {
  std::int64_t bytes = 0;
  // The archive lies beside the vault, not in it, or the next iteration's walk would pick it up.
  const std::string out = vault().path() + "/../export_bench_ours.zip";
  const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  for (auto _ : state) {
    // Listing is timed on purpose of comparison, since the zip command also walks the tree itself.
    const auto list = inputs(bytes);
    if (!nd::write_zip_archive(list, fd).ok()) state.SkipWithError("archive failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  // The end offset is the archive's size, so a ratio below 1 means it is smaller than its input.
  state.counters["ratio"] = static_cast<double>(::lseek(fd, 0, SEEK_END)) / static_cast<double>(bytes);
  ::close(fd);
  std::remove(out.c_str());
}
BENCHMARK(BM_BuildVaultArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipToolSameVault(benchmark::State& state) {
  std::int64_t bytes = 0;
  // Called for the byte total alone; the list is dropped.
  inputs(bytes);
  const std::string out = vault().path() + "/../export_bench_tool.zip";
  // The old archive is removed first because zip would otherwise update it instead of starting
  // afresh.
  const std::string cmd = "cd '" + vault().path() + "' && rm -f '" + out + "' && zip -r -6 -q '" + out + "' .";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("zip failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  std::remove(out.c_str());
}
// zip runs in a child process, so wall time is what covers its work.
BENCHMARK(BM_ZipToolSameVault)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
