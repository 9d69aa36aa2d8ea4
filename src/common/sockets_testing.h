// Test support: a raw HTTP client on loopback and the pieces of an answer.
#pragma once

#include <string>

namespace nd::testing {

// Connects to 127.0.0.1:`port`; returns the socket. Throws when nothing
// listens there.
int connect_to(int port);

// Sends `raw_request` to 127.0.0.1:`port` and returns everything the server
// sends until it closes the connection.
std::string exchange(int port, const std::string& raw_request);

// Splits an answer into the header block (without the blank line) and body.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};
Answer parse_answer(const std::string& raw);

// The error envelope of `message`, as the server writes it.
std::string envelope(const std::string& message);

}  // namespace nd::testing
