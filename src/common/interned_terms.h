// Terms numbered in order of first sight, kept for the life of the process.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nd {

// Not thread-safe: the owner locks. Its memory comes from kept_memory(), so
// terms added by worker threads do not pin pages of their heaps.
class InternedTerms {
 public:
  InternedTerms();
  // The number of `term`, added when new.
  std::uint32_t intern(std::string_view term);
  // The number of `term` into `id`; false when it was never added.
  bool find(std::string_view term, std::uint32_t& id) const;
  // The term numbered `id` (< size()); stays valid for good.
  std::string_view name(std::uint32_t id) const { return *names_[id]; }
  std::size_t size() const { return names_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::pmr::unordered_map<std::pmr::string, std::uint32_t, Hash, std::equal_to<>> ids_;
  std::pmr::vector<const std::pmr::string*> names_;  // by number
};

}  // namespace nd
