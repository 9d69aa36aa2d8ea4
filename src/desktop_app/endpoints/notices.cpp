/*
 * Holds the raised conditions in one list with at most one entry per error, every access being
 * made under the same mutex. Readers get a copy, so they can use it after the lock is released.
 */
#include "endpoints/notices.h"

#include <algorithm>

namespace nd {

void Notices::raise(ApiError error, std::initializer_list<std::string_view> parts) {
  std::string message = api_error_message(error, parts);
  std::lock_guard lock(mutex_);
  auto it = std::find_if(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.error == error; });
  if (it != notices_.end()) {
    // Replaced in place, so a condition raised again keeps its position in the oldest-first order.
    it->message = std::move(message);
  } else {
    notices_.push_back({error, std::move(message)});
  }
}

void Notices::clear(ApiError error) {
  std::lock_guard lock(mutex_);
  std::erase_if(notices_, [&](const Notice& n) { return n.error == error; });
}

bool Notices::raised(ApiError error) const {
  std::lock_guard lock(mutex_);
  return std::any_of(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.error == error; });
}

std::vector<Notices::Notice> Notices::list() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

}  // namespace nd
