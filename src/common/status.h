// The outcome of an operation that can fail: ok, or a code from a small set
// with a message for the log. Returned by value; callers decide what the
// user reads (the message is never shown as it is).
#pragma once

#include <string>
#include <utility>
#include <variant>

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
  changed,           // the thing changed meanwhile; nothing was done
  too_large,         // beyond a size limit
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

// A value, or why there is none. `E` is Status unless a layer needs a richer
// failure (it must not be convertible from T). Contract: exactly one of
// value() and error() is valid, chosen by ok(); reading the other is a bug
// (std::bad_variant_access). Returned by value, like Status.
template <class T, class E = Status>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

}  // namespace nd
