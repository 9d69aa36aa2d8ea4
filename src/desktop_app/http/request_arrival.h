// Collects one request's bytes as they arrive, until the frame can run it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "http/handler.h"

namespace nd {

class RequestArrival {
 public:
  // `own_user`: whether the client runs as our user (decided at accept).
  RequestArrival(const ServerInfo& server, bool own_user);
  ~RequestArrival();
  RequestArrival(const RequestArrival&) = delete;
  RequestArrival& operator=(const RequestArrival&) = delete;

  // Takes bytes received from the client. True once the request has fully
  // arrived: the head parsed (or refused) and the whole body the frame will
  // read behind it.
  bool take(std::string_view data);
  // True once the head is complete or refused; a client that leaves before
  // that gets no answer.
  bool head_done() const;
  // The arrived request (after take() said so, or at the client's end of
  // stream with head_done()). Call once.
  ArrivedRequest release();

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  ArrivedRequest request_;
  bool head_done_ = false;
  std::size_t body_bytes_ = 0;
  const ServerInfo& server_;
};

}  // namespace nd
