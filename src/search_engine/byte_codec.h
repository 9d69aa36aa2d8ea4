// Plain byte forms of numbers, texts and arrays, for data kept in a local
// cache file (native byte order: the file never leaves the machine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace nd {

class ByteWriter {
 public:
  template <class T>
  void number(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void text(std::string_view s) {
    number<std::uint64_t>(s.size());
    out_.append(s);
  }
  template <class T>
  void array(const std::vector<T>& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    number<std::uint64_t>(v.size());
    if (!v.empty()) out_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads what a ByteWriter wrote; any read past the end makes ok() false and
// yields zeros or empties from then on.
class ByteReader {
 public:
  explicit ByteReader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool at_end() const { return in_.empty(); }

  template <class T>
  T number() {
    T v{};
    if (!take(sizeof v)) return v;
    std::memcpy(&v, in_.data() - sizeof v, sizeof v);
    return v;
  }
  std::string text() {
    const auto n = number<std::uint64_t>();
    if (n > in_.size() || !take(static_cast<std::size_t>(n))) return ok_ = false, std::string();
    return std::string(in_.data() - n, static_cast<std::size_t>(n));
  }
  template <class T>
  std::vector<T> array() {
    const auto n = number<std::uint64_t>();
    std::vector<T> v;
    if (n > in_.size() / sizeof(T) || !take(static_cast<std::size_t>(n) * sizeof(T))) return ok_ = false, v;
    v.resize(static_cast<std::size_t>(n));
    if (n != 0) std::memcpy(v.data(), in_.data() - v.size() * sizeof(T), v.size() * sizeof(T));
    return v;
  }

 private:
  bool take(std::size_t n) {
    if (!ok_ || n > in_.size()) return ok_ = false;
    in_.remove_prefix(n);
    return true;
  }

  std::string_view in_;
  bool ok_ = true;
};

}  // namespace nd
