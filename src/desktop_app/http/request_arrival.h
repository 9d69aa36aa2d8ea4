// Collects one request's bytes as they arrive, until the frame can run it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "http/handler.h"

namespace nd {

// The bytes of request bodies held at once, shared by all requests of a
// server. Thread-safe.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t max_bytes) : max_(max_bytes) {}
  void set_max(std::size_t max_bytes) { max_ = max_bytes; }
  // A hold on `bytes`, given back when its last copy goes; null when they
  // do not fit beside the bodies held now.
  static std::shared_ptr<const void> take(const std::shared_ptr<BodyBudget>& budget, std::size_t bytes);
  std::size_t used() const { return used_; }

 private:
  std::atomic<std::size_t> max_;
  std::atomic<std::size_t> used_{0};
};

class RequestArrival {
 public:
  // `own_user`: whether the client runs as our user (decided at accept).
  // `budget` (may be null: no bound) holds the body while the request lives.
  RequestArrival(const ServerInfo& server, bool own_user, std::shared_ptr<BodyBudget> budget = nullptr);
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
  std::shared_ptr<BodyBudget> budget_;
};

}  // namespace nd
