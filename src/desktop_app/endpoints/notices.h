// Lasting conditions the page shows until they end (history not written,
// a damaged configuration kept aside, ...). Raised and cleared by whoever
// sees the condition; listed by GET /api/desktop/notices.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "endpoints/api_errors.h"

namespace nd {

class Notices {
 public:
  struct Notice {
    ApiError error;
    std::string message;
  };

  // Raises `error` with its table message, each "{}" filled from `parts`;
  // raising it again replaces the message.
  void raise(ApiError error, std::initializer_list<std::string_view> parts = {});
  // Ends `error`; nothing when it is not raised.
  void clear(ApiError error);
  // Whether `error` is raised now.
  bool raised(ApiError error) const;
  // The raised notices, oldest first.
  std::vector<Notice> list() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Notice> notices_;
};

}  // namespace nd
