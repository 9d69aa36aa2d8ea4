// Vectors kept as int8 codes with one scale per vector, in one contiguous
// block, and the exact search over them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nd {

// 128-bit hash of a chunk's text (BLAKE2b), the key of its vector.
using ChunkHash = std::array<std::uint8_t, 16>;

// The hash of `text`.
ChunkHash chunk_hash(std::string_view text);

struct ChunkHashKey {
  std::size_t operator()(const ChunkHash& h) const {
    std::size_t v;
    static_assert(sizeof(v) <= sizeof(ChunkHash));
    __builtin_memcpy(&v, h.data(), sizeof(v));
    return v;
  }
};

// A vector in int8 form: x[i] ≈ codes[i] * scale, after L2 normalisation.
struct QuantisedVector {
  float scale = 0;
  std::vector<std::int8_t> codes;
};

// `v` normalised to length 1 and quantised (a zero vector stays zero).
QuantisedVector quantise(std::span<const float> v);

// The quantised form as bytes (scale, then codes) for the disk cache, and
// back; none when `bytes` is not such a form of width `dim` (0: any).
std::string quantised_to_bytes(const QuantisedVector& q);
bool quantised_from_bytes(std::string_view bytes, std::size_t dim, QuantisedVector& out);

// Σ a[i]·b[i] over `n` codes; a loop the compiler vectorises.
std::int32_t dot_codes(const std::int8_t* a, const std::int8_t* b, std::size_t n);

class QuantisedRows {
 public:
  explicit QuantisedRows(std::size_t dim = 0) : dim_(dim) {}

  std::size_t dim() const { return dim_; }
  std::size_t size() const { return scales_.size(); }
  // Room for `rows` in all, so appending does not move the block.
  void reserve(std::size_t rows);
  // Appends `q` (codes of width dim()); its row number.
  std::uint32_t append(const QuantisedVector& q);
  // Keeps only the rows where `keep[row]`, in order; `keep` gets each kept
  // row's new number (others: UINT32_MAX). Gives unused room back.
  void compact(std::vector<std::uint32_t>& renumber, const std::vector<bool>& keep);

  // Cosine of `query` (quantised) with every row, in row order.
  void score_all(const QuantisedVector& query, std::vector<float>& out) const;
  // Row `row` as floats, added into `sum`.
  void add_to(std::uint32_t row, std::vector<float>& sum) const;

  // Bytes held by the block and the scales (capacity, not size).
  std::size_t bytes() const { return codes_.capacity() + scales_.capacity() * sizeof(float); }
  // Bytes the rows need: size() × (dim + 4).
  std::size_t quantised_bytes() const { return size() * (dim_ + sizeof(float)); }

 private:
  std::size_t dim_;
  std::vector<std::int8_t> codes_;
  std::vector<float> scales_;
};

}  // namespace nd
