// Throughput of encrypting and decrypting 64 MiB in the crypt format, and the
// heap the streams hold at their peak, which must not grow with the size.
// The peak is measured by counting every operator new of the process while a
// stream runs (the format's code allocates nowhere else).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "crypt/crypt_contents.h"

namespace {

std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void note_alloc(void* p) {
  const std::int64_t now = live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// The replacement pairs itself: its new is malloc, so its delete is free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (!p) return;
  live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

using nd::crypt::BLOCK_DATA_SIZE;
constexpr std::size_t MiB = 1024 * 1024;

// `size` bytes of a fixed random pattern, made on the fly: no file in memory.
class PatternSource : public nd::crypt::ByteSource {
 public:
  explicit PatternSource(std::uint64_t size) : left_(size) {
    static const std::vector<std::uint8_t> pattern = [] {
      std::vector<std::uint8_t> p(BLOCK_DATA_SIZE + 13);
      std::mt19937 gen(3);
      for (auto& b : p) b = static_cast<std::uint8_t>(gen());
      return p;
    }();
    pattern_ = &pattern;
  }
  nd::Status read(std::span<std::uint8_t> buf, std::size_t& got) override {
    got = static_cast<std::size_t>(std::min<std::uint64_t>({buf.size(), left_, pattern_->size() - at_}));
    std::memcpy(buf.data(), pattern_->data() + at_, got);
    at_ = (at_ + got) % pattern_->size();
    left_ -= got;
    return {};
  }

 private:
  const std::vector<std::uint8_t>* pattern_;
  std::uint64_t left_;
  std::size_t at_ = 0;
};

class MemorySource : public nd::crypt::ByteSource {
 public:
  explicit MemorySource(const std::vector<std::uint8_t>& data) : data_(data) {}
  nd::Status read(std::span<std::uint8_t> buf, std::size_t& got) override {
    got = std::min(buf.size(), data_.size() - at_);
    std::memcpy(buf.data(), data_.data() + at_, got);
    at_ += got;
    return {};
  }

 private:
  const std::vector<std::uint8_t>& data_;
  std::size_t at_ = 0;
};

struct NullSink : nd::crypt::ByteSink {
  std::uint64_t bytes = 0;
  nd::Status write(std::span<const std::uint8_t> d) override {
    bytes += d.size();
    return {};
  }
};

const nd::crypt::Keys& keys() {
  static nd::crypt::Keys k;
  static const bool ready = nd::crypt::derive_keys("bench passphrase", "", k).ok();
  if (!ready) std::abort();
  return k;
}

// Reads `source` to its end in pieces of 64 KiB into a buffer made once.
std::uint64_t drain(nd::crypt::ByteSource& source, std::vector<std::uint8_t>& buf) {
  std::uint64_t total = 0;
  while (true) {
    std::size_t n = 0;
    if (!source.read(buf, n).ok()) std::abort();
    if (n == 0) return total;
    total += n;
  }
}

// The stream's heap at its peak, over what the process held when it began.
std::int64_t begin_peak() {
  peak_bytes = live_bytes.load();
  return live_bytes.load();
}

void BM_Encrypt(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * MiB;
  std::vector<std::uint8_t> buf(BLOCK_DATA_SIZE);
  std::int64_t held = 0;
  for (auto _ : state) {
    const std::int64_t base = begin_peak();
    PatternSource plain(size);
    nd::crypt::EncryptingReader reader(keys(), plain);
    benchmark::DoNotOptimize(drain(reader, buf));
    held = std::max(held, peak_bytes.load() - base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_heap_KiB"] = static_cast<double>(held) / 1024;
}

const std::vector<std::uint8_t>& encrypted_64mib() {
  static const std::vector<std::uint8_t> data = [] {
    PatternSource plain(64 * MiB);
    nd::crypt::EncryptingReader reader(keys(), plain);
    std::vector<std::uint8_t> out(nd::crypt::encrypted_size(64 * MiB));
    std::size_t got = 0;
    std::size_t at = 0;
    do {
      if (!reader.read(std::span(out).subspan(at), got).ok()) std::abort();
      at += got;
    } while (got != 0 && at < out.size());
    return out;
  }();
  return data;
}

// Decryption pulled by a reader (a local encrypted file).
void BM_DecryptReader(benchmark::State& state) {
  const auto& encrypted = encrypted_64mib();
  std::vector<std::uint8_t> buf(BLOCK_DATA_SIZE);
  std::int64_t held = 0;
  for (auto _ : state) {
    const std::int64_t base = begin_peak();
    MemorySource source(encrypted);
    nd::crypt::DecryptingReader reader(keys(), source);
    benchmark::DoNotOptimize(drain(reader, buf));
    held = std::max(held, peak_bytes.load() - base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 64 * MiB));
  state.counters["peak_heap_KiB"] = static_cast<double>(held) / 1024;
}

// Decryption pushed by a writer in the 16 KiB pieces a download hands over.
void BM_DecryptWriter(benchmark::State& state) {
  const auto& encrypted = encrypted_64mib();
  std::int64_t held = 0;
  for (auto _ : state) {
    const std::int64_t base = begin_peak();
    NullSink sink;
    nd::crypt::DecryptingWriter writer(keys(), sink);
    for (std::size_t at = 0; at < encrypted.size(); at += 16384)
      if (!writer.write(std::span(encrypted).subspan(at, std::min<std::size_t>(16384, encrypted.size() - at))).ok())
        std::abort();
    if (!writer.finish().ok()) std::abort();
    benchmark::DoNotOptimize(sink.bytes);
    held = std::max(held, peak_bytes.load() - base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 64 * MiB));
  state.counters["peak_heap_KiB"] = static_cast<double>(held) / 1024;
}

// Encryption feeding decryption, over growing sizes: the peak heap of both
// streams together stays put.
void BM_PeakHeapOverSizes(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * MiB;
  std::vector<std::uint8_t> buf(BLOCK_DATA_SIZE);
  std::int64_t held = 0;
  for (auto _ : state) {
    const std::int64_t base = begin_peak();
    PatternSource plain(size);
    nd::crypt::EncryptingReader encrypting(keys(), plain);
    nd::crypt::DecryptingReader decrypting(keys(), encrypting);
    if (drain(decrypting, buf) != size) std::abort();
    held = std::max(held, peak_bytes.load() - base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_heap_KiB"] = static_cast<double>(held) / 1024;
}

BENCHMARK(BM_Encrypt)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeapOverSizes)->Arg(1)->Arg(64)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
