// The request head as the frame takes it: the head parser, then the target
// split and the query parser. Query keys and values always come out UTF-8.
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/utf8.h"
#include "http/request_target.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(text), ec);
  std::string target = text;
  if (!ec && parser.is_header_done()) target = std::string(parser.get().target());
  const nd::RequestTarget t = nd::split_target(target);
  if (t.path.find_first_of("?#") != std::string::npos) std::abort();
  for (const auto& [key, values] : nd::parse_query(t.query)) {
    if (!nd::is_valid_utf8(key)) std::abort();  // an empty key may carry a value
    for (const auto& v : values)
      if (!nd::is_valid_utf8(v) || v.empty()) std::abort();
  }
  return 0;
}
