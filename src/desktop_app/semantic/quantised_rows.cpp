/*
 * Turns float vectors into int8 codes with one scale each, and keeps them row after row in a block
 * that is searched by scanning it whole. A vector comes in through quantise, or through
 * quantised_from_bytes when it was stored as bytes, and append gives it a row. The query is
 * quantised the same way, so an integer dot product times both scales is a cosine. Row r owns dim_
 * codes from r * dim_ and scales_[r], so whatever moves one must move the other.
 */
#include "semantic/quantised_rows.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nd {

ChunkHash chunk_hash(std::string_view text) {
  ChunkHash h{};
  crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  return h;
}

QuantisedVector quantise(std::span<const float> v) {
  QuantisedVector q;
  q.codes.assign(v.size(), 0);
  double norm = 0;
  float top = 0;
  for (const float x : v) {
    norm += static_cast<double>(x) * x;
    top = std::max(top, std::fabs(x));
  }
  // A zero, NaN or infinite norm leaves all codes and the scale at 0, so such a vector scores 0.
  if (!(norm > 0) || !std::isfinite(norm)) return q;
  const double length = std::sqrt(norm);
  // The largest component maps to ±127.
  const double scale = top / length / 127.0;
  // For {3, 4} the length is 5, the scale 0.8 / 127, and the codes are 95 and 127.
  for (std::size_t i = 0; i < v.size(); ++i)
    q.codes[i] = static_cast<std::int8_t>(std::clamp(std::lround(v[i] / length / scale), -127L, 127L));
  q.scale = static_cast<float>(scale);
  return q;
}

std::string quantised_to_bytes(const QuantisedVector& q) {
  std::string out(sizeof(float) + q.codes.size(), '\0');
  std::memcpy(out.data(), &q.scale, sizeof(float));
  std::memcpy(out.data() + sizeof(float), q.codes.data(), q.codes.size());
  return out;
}

bool quantised_from_bytes(std::string_view bytes, std::size_t dim, QuantisedVector& out) {
  // The size must exceed the scale's alone, so at least one code is present even when any width is
  // accepted.
  if (bytes.size() <= sizeof(float) || (dim != 0 && bytes.size() != sizeof(float) + dim)) return false;
  std::memcpy(&out.scale, bytes.data(), sizeof(float));
  if (!std::isfinite(out.scale) || out.scale < 0) return false;
  out.codes.resize(bytes.size() - sizeof(float));
  std::memcpy(out.codes.data(), bytes.data() + sizeof(float), out.codes.size());
  return true;
}

std::int32_t dot_codes(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
  std::int32_t sum = 0;
  // Codes from quantise stay within ±127, so a product is at most 16129 and the int32 sum has room
  // for about 133,000 dimensions.
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::int16_t>(a[i]) * static_cast<std::int16_t>(b[i]);
  return sum;
}

void QuantisedRows::reserve(std::size_t rows) {
  codes_.reserve(rows * dim_);
  scales_.reserve(rows);
}

std::uint32_t QuantisedRows::append(const QuantisedVector& q) {
  codes_.insert(codes_.end(), q.codes.begin(), q.codes.end());
  scales_.push_back(q.scale);
  return static_cast<std::uint32_t>(scales_.size() - 1);
}

void QuantisedRows::compact(std::vector<std::uint32_t>& renumber, const std::vector<bool>& keep) {
  renumber.assign(size(), UINT32_MAX);
  std::size_t to = 0;
  for (std::size_t row = 0; row < size(); ++row) {
    if (!keep[row]) continue;
    // Rows only move down, since `to` never passes `row`, so no row is overwritten before it has
    // been copied.
    if (to != row) {
      std::memmove(codes_.data() + to * dim_, codes_.data() + row * dim_, dim_);
      scales_[to] = scales_[row];
    }
    renumber[row] = static_cast<std::uint32_t>(to++);
  }
  codes_.resize(to * dim_);
  scales_.resize(to);
  // Reallocating copies the whole block, so it is done only when the spare room exceeds an eighth
  // of what is used.
  if (codes_.capacity() > codes_.size() + codes_.size() / 8) {
    codes_.shrink_to_fit();
    scales_.shrink_to_fit();
  }
}

void QuantisedRows::score_all(const QuantisedVector& query, std::vector<float>& out) const {
  out.resize(size());
  const std::int8_t* q = query.codes.data();
  for (std::size_t row = 0; row < size(); ++row)
    out[row] = static_cast<float>(dot_codes(q, codes_.data() + row * dim_, dim_)) * query.scale * scales_[row];
}

void QuantisedRows::add_to(std::uint32_t row, std::vector<float>& sum) const {
  // An empty sum becomes zeros; one already of this width keeps its values, so calls for several
  // rows accumulate.
  sum.resize(dim_, 0.0f);
  const std::int8_t* c = codes_.data() + static_cast<std::size_t>(row) * dim_;
  for (std::size_t i = 0; i < dim_; ++i) sum[i] += static_cast<float>(c[i]) * scales_[row];
}

}  // namespace nd
