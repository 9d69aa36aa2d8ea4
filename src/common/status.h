// The outcome of an operation that can fail: ok, or a code from a small set
// with a message for the log. Returned by value; callers decide what the
// user reads (the message is never shown as it is).
#pragma once

#include <string>

namespace nd {

enum class StatusCode {
  ok,
  not_found,         // the thing named is not there
  invalid_argument,  // the request itself cannot be carried out (a folder into itself, ...)
  permission,        // the system refused access
  busy,              // in use by someone else
  io,                // any other failure of the system
  upstream,          // a service this program called failed
  bad_format,        // data is not in the form it claims (a foreign header, a name that does not decode)
  truncated,         // data ends before its form says it should
  unauthenticated,   // a check of integrity failed: the wrong key, or data changed by someone without it
  too_long,          // a result would pass a fixed bound (a name longer than file systems take)
};

class Status {
 public:
  Status() = default;  // ok
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}
  // The status of a failed system call: `err` (an errno value) sorted into a
  // code, the message `context` followed by the system's text.
  static Status from_errno(int err, const std::string& context);

  bool ok() const { return code_ == StatusCode::ok; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  StatusCode code_ = StatusCode::ok;
  std::string message_;
};

}  // namespace nd
