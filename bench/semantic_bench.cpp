// A query by meaning over N chunk vectors: the int8 store as the server
// keeps it (VaultVectors: exact search, best 5 chunks) against a plain
// float32 exact search of the same vectors. Counters: the bytes the store
// holds for its vectors over their quantised size (rows × (dim + 4)).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "semantic/quantised_rows.h"
#include "semantic/vault_vectors.h"

namespace nd {
namespace {

constexpr std::size_t CHUNKS_PER_FILE = 10;

std::vector<float> random_vector(std::mt19937& random, std::size_t dim) {
  std::normal_distribution<float> normal;
  std::vector<float> v(dim);
  for (float& x : v) x = normal(random);
  return v;
}

// A vault of `n` chunks (ten per file) with a vector each, added the way the
// embedder adds them: a layout, then batches of 32.
std::unique_ptr<VaultVectors> make_store(std::size_t n, std::size_t dim) {
  auto store = std::make_unique<VaultVectors>("/vault", "bench");
  std::vector<std::string> paths;
  std::vector<ChunkSlot> slots;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % CHUNKS_PER_FILE == 0) paths.push_back("notes/" + std::to_string(i / CHUNKS_PER_FILE) + ".md");
    const std::string text = "chunk " + std::to_string(i);
    slots.push_back({static_cast<std::uint32_t>(paths.size() - 1), static_cast<std::uint32_t>(i % CHUNKS_PER_FILE),
                     chunk_hash(text)});
  }
  const std::vector<ChunkHash> missing = store->set_layout(std::move(paths), slots);
  store->reserve_more(missing.size());
  std::mt19937 random(1);
  for (std::size_t b = 0; b < missing.size(); b += 32) {
    std::vector<ChunkHash> hashes;
    std::vector<QuantisedVector> vectors;
    for (std::size_t i = b; i < std::min(missing.size(), b + 32); ++i) {
      hashes.push_back(missing[i]);
      vectors.push_back(quantise(random_vector(random, dim)));
    }
    store->add(hashes, vectors);
  }
  store->compact();
  return store;
}

void BM_QueryInt8(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto dim = static_cast<std::size_t>(state.range(1));
  const auto store = make_store(n, dim);
  std::mt19937 random(2);
  const std::vector<float> query = random_vector(random, dim);
  for (auto _ : state) benchmark::DoNotOptimize(store->search(query, 5));
  state.counters["vector_bytes"] = static_cast<double>(store->vector_bytes());
  state.counters["quantised_bytes"] = static_cast<double>(store->quantised_bytes());
  state.counters["bytes_ratio"] =
      static_cast<double>(store->vector_bytes()) / static_cast<double>(store->quantised_bytes());
}

// The anchor: the same kind of vectors as float32, normalised, one dot
// product each, the best five kept.
void BM_QueryFloat32(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto dim = static_cast<std::size_t>(state.range(1));
  std::vector<float> rows(n * dim);
  std::mt19937 random(1);
  for (std::size_t r = 0; r < n; ++r) {
    std::vector<float> v = random_vector(random, dim);
    double norm = 0;
    for (const float x : v) norm += static_cast<double>(x) * x;
    for (std::size_t i = 0; i < dim; ++i) rows[r * dim + i] = static_cast<float>(v[i] / std::sqrt(norm));
  }
  std::mt19937 qrandom(2);
  const std::vector<float> query = random_vector(qrandom, dim);
  std::vector<float> scores(n);
  std::vector<std::uint32_t> order(n);
  for (auto _ : state) {
    for (std::size_t r = 0; r < n; ++r) {
      float s = 0;
      const float* row = rows.data() + r * dim;
      for (std::size_t i = 0; i < dim; ++i) s += row[i] * query[i];
      scores[r] = s;
    }
    for (std::size_t r = 0; r < n; ++r) order[r] = static_cast<std::uint32_t>(r);
    std::partial_sort(order.begin(), order.begin() + 5, order.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return scores[a] > scores[b]; });
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["float_bytes"] = static_cast<double>(rows.size() * sizeof(float));
}

BENCHMARK(BM_QueryInt8)->Args({50000, 768})->Args({50000, 1536})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryFloat32)->Args({50000, 768})->Args({50000, 1536})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nd

BENCHMARK_MAIN();
