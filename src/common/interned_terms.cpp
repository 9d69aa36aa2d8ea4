/*
 * Keeps a map from term to number and a vector from number back to the map's own key, grown
 * together by intern.
 */
#include "common/interned_terms.h"

#include "common/mapped_memory.h"

namespace nd {

InternedTerms::InternedTerms() : ids_(kept_memory()), names_(kept_memory()) {}

std::uint32_t InternedTerms::intern(std::string_view term) {
  if (const auto it = ids_.find(term); it != ids_.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(names_.size());
  const auto it = ids_.emplace(std::pmr::string(term, kept_memory()), id).first;
  // Rehashing never moves a map's nodes, so this pointer lasts.
  names_.push_back(&it->first);
  return id;
}

bool InternedTerms::find(std::string_view term, std::uint32_t& id) const {
  const auto it = ids_.find(term);
  if (it == ids_.end()) return false;
  id = it->second;
  return true;
}

}  // namespace nd
