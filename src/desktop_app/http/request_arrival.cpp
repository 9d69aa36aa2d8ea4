#include "http/request_arrival.h"

#include <boost/beast/http.hpp>
#include <limits>

namespace nd {
namespace http = boost::beast::http;

struct RequestArrival::Parser {
  http::request_parser<http::empty_body> parser;
};

std::shared_ptr<const void> BodyBudget::take(const std::shared_ptr<BodyBudget>& budget, std::size_t bytes) {
  std::size_t used = budget->used_.load();
  do {
    if (bytes > budget->max_.load() || used > budget->max_.load() - bytes) return nullptr;
  } while (!budget->used_.compare_exchange_weak(used, used + bytes));
  return std::shared_ptr<const void>(static_cast<const void*>(budget.get()),
                                     [budget, bytes](const void*) { budget->used_ -= bytes; });
}

RequestArrival::RequestArrival(const ServerInfo& server, bool own_user, std::shared_ptr<BodyBudget> budget)
    : parser_(std::make_unique<Parser>()), server_(server), budget_(std::move(budget)) {
  request_.own_user = own_user;
  auto& p = parser_->parser;
  p.header_limit(HEADER_LIMIT);
  // The body is bounded by the frame (a 413 answer), not by the head parser.
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
  p.eager(false);
}

RequestArrival::~RequestArrival() = default;

bool RequestArrival::head_done() const {
  return head_done_;
}

bool RequestArrival::take(std::string_view data) {
  request_.pending.append(data);
  if (!head_done_) {
    auto& p = parser_->parser;
    boost::beast::error_code ec;
    while (!p.is_header_done() && !request_.pending.empty()) {
      const std::size_t used = p.put(boost::asio::buffer(request_.pending), ec);
      request_.pending.erase(0, used);
      if (ec == http::error::need_more) return false;
      if (ec) break;
    }
    if (!ec && !p.is_header_done()) return false;
    head_done_ = true;
    using Head = ArrivedRequest::Head;
    if (ec == http::error::bad_content_length) {
      request_.head = Head::bad_content_length;
    } else if (ec == http::error::header_limit) {
      request_.head = Head::too_large;
    } else if (ec) {
      request_.head = Head::malformed;
      request_.malformed_reason = ec.message();
    } else {
      const auto& msg = p.get();
      request_.method = std::string(msg.method_string());
      request_.target = std::string(msg.target());
      for (const auto& field : msg)
        request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      body_bytes_ = expected_body_bytes(request_, server_);
      if (body_bytes_ > 0 && budget_) {
        request_.body_hold = BodyBudget::take(budget_, body_bytes_);
        if (!request_.body_hold) {
          // Answered busy without reading the body.
          request_.head = Head::over_budget;
          body_bytes_ = 0;
        }
      }
    }
    parser_.reset();
  }
  return request_.pending.size() >= body_bytes_;
}

ArrivedRequest RequestArrival::release() {
  return std::move(request_);
}

}  // namespace nd
