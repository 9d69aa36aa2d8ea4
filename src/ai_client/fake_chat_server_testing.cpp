/*
 * Runs a small HTTP or HTTPS server on a loopback port that records what clients send and plays
 * back a prepared answer. The constructor starts an accept thread, which hands connections to
 * session threads; a session reads one request, records it, chooses the answer, writes it and
 * shuts the socket down. Tests and sessions share the answers, the records and the stop flag under
 * one mutex, so an answer must be set before the request meant to get it. The destructor raises
 * the flag, wakes blocked threads and joins them.
 */
#include "ai_client/fake_chat_server_testing.h"

#include <poll.h>
#include <sys/socket.h>

#include <utility>  // before asio: its awaitable.hpp uses std::exchange

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json.h"

namespace nd::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The constructor sets up `acceptor`, `tls` and `port` before it starts the accept thread, and
// they are not reassigned afterwards, so they are read without `mu`.
struct FakeChatServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  Response response;
  std::optional<Response> embeddings_response;
  std::vector<std::vector<std::string>> embedding_inputs;
  std::vector<std::string> events;  // of an events response
  std::vector<std::string> requests;
  int connections = 0;
  StreamLog last_stream;
  mutable std::condition_variable stream_cv;
  // Sockets stay here until the server is destroyed, and sessions shut them down without closing
  // them. The destructor can therefore use each native handle without meeting a number that was
  // reused for something else.
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  // Only the accept thread adds to this, so once that thread is joined the destructor can walk the
  // list without the lock.
  std::vector<std::thread> sessions;
  std::thread accept_thread;

  void accept_loop() {
    while (true) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      // Accepting blocks without the lock; the flag is then tested under it. A connection that
      // arrives during shutdown is thus either in `sockets` when the destructor walks the list, or
      // dropped here. The flag comes before `ec` because the destructor's shutdown can make accept
      // fail, and the loop must then end rather than retry.
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      ++connections;
      sockets.push_back(socket);
      sessions.emplace_back([this, socket] { session(*socket); });
    }
  }

  void session(tcp::socket& socket) {
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      boost::system::error_code ec;
      // A client that rejects the certificate fails here: its connection has been counted, but no
      // request is recorded.
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) serve(stream, socket.native_handle());
    } else {
      serve(socket, socket.native_handle());
    }
    boost::system::error_code ignored;
    // The socket object lives on in `sockets`, so leaving this function would not end the
    // connection. The shutdown is what tells the client that an event stream, which has no
    // Content-Length, is over.
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  // Reads one request (headers and Content-Length body) and answers it.
  template <typename Stream>
  void serve(Stream& stream, int fd) {
    boost::system::error_code ec;
    asio::streambuf buf;
    const std::size_t header_end = asio::read_until(stream, buf, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + header_end);
    std::size_t length = 0;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The search runs on a lower-cased copy because header names ignore case. 17 is the length of
    // "\r\ncontent-length:", and strtoul skips the space after it. Without the header the length
    // stays 0.
    if (const auto p = lower.find("\r\ncontent-length:"); p != std::string::npos)
      length = std::strtoul(lower.c_str() + p + 17, nullptr, 10);
    // read_until may already have taken in part of the body, so only the rest is read: headers of
    // 120 bytes, a length of 50 and 150 bytes in the buffer leave 20.
    if (buf.size() < header_end + length)
      asio::read(stream, buf, asio::transfer_exactly(header_end + length - buf.size()), ec);
    if (ec) return;
    Response r;
    {
      // Recording the request and copying its answer under one lock keeps the two in step with
      // calls to respond. The record is made before anything is written, so a client that has its
      // answer will find its request in requests().
      std::lock_guard lock(mu);
      requests.emplace_back(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
      r = response;
      // The target lies between the first two spaces: in "POST /v1/embeddings HTTP/1.1" they are
      // at 4 and 19, which gives the 14 characters from 5.
      const std::size_t target_end = head.find(' ', head.find(' ') + 1);
      const std::string target = head.substr(head.find(' ') + 1, target_end - head.find(' ') - 1);
      if (target.ends_with("/embeddings")) {
        const std::string body = requests.back().substr(header_end);
        std::vector<std::string> inputs;
        Json doc;
        if (parse_json_strict(body, doc) && doc.is_object() && doc.contains("input")) {
          const Json& in = doc["input"];
          if (in.is_string()) inputs.push_back(in.get<std::string>());
          if (in.is_array())
            for (const Json& x : in) inputs.push_back(x.is_string() ? x.get<std::string>() : dump_api(x));
        }
        // A body that cannot be parsed adds an empty list, so there is still one entry per
        // embeddings request.
        embedding_inputs.push_back(inputs);
        r = embeddings_response ? *embeddings_response
                                : Response{Response::Kind::answer, 200, embeddings_answer(doc, inputs), 0};
      }
    }
    const std::string head_out =
        "HTTP/1.1 " + std::to_string(r.status) + " Scripted\r\n" + "Content-Type: application/json\r\n" +
        "Content-Length: " + std::to_string(r.body.size()) + "\r\n" + "Connection: close\r\n\r\n";
    switch (r.kind) {
      case Response::Kind::answer: asio::write(stream, asio::buffer(head_out + r.body), ec); return;
      // Holds the connection open without a byte until the server is destroyed.
      case Response::Kind::stall: wait_for_stop(); return;
      case Response::Kind::drop: return;
      // Content-Length still names the whole body, so the client can tell that it was cut short:
      // of 10 bytes announced, 5 arrive.
      case Response::Kind::drop_mid_body:
        asio::write(stream, asio::buffer(head_out + r.body.substr(0, r.body.size() / 2)), ec);
        return;
      case Response::Kind::events: {
        std::vector<std::string> script;
        {
          // Copies the events so that the slow sending runs without the lock.
          std::lock_guard lock(mu);
          script = events;
        }
        send_events(stream, fd, r, script);
        return;
      }
      case Response::Kind::drip: {
        const std::string all = head_out + r.body;
        const std::size_t pieces = 6;
        // Rounds up so that there are at most 6 pieces: 100 bytes give a step of 17, which makes
        // five pieces of 17 and one of 15.
        const std::size_t step = (all.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < all.size() && !ec; at += step) {
          if (at > 0 && wait_for_stop(r.drip_ms)) return;
          asio::write(stream, asio::buffer(all.substr(at, step)), ec);
        }
        return;
      }
    }
  }

  template <typename Stream>
  void send_events(Stream& stream, int fd, const Response& r, const std::vector<std::string>& events) {
    {
      std::lock_guard lock(mu);
      // Until this reset, stream_log still returns the log of the previous stream, with `ended`
      // already true.
      last_stream = StreamLog{};
    }
    boost::system::error_code ec;
    const std::string head = "HTTP/1.1 " + std::to_string(r.status) +
                             " Scripted\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                             "Connection: close\r\n\r\n";
    asio::write(stream, asio::buffer(head), ec);
    for (std::size_t i = 0; i < events.size() && !ec; ++i) {
      // The gap before each event but the first doubles as the watch for a client that leaves, so
      // a close after the last event is not logged.
      if (i > 0 && wait_for_client_close(fd, r.drip_ms)) break;
      asio::write(stream, asio::buffer("data: " + events[i] + "\n\n"), ec);
      std::lock_guard lock(mu);
      // The time is taken once the write has returned, not when the client reads the event.
      last_stream.sent.push_back(std::chrono::steady_clock::now());
    }
    {
      std::lock_guard lock(mu);
      // Reached however the loop ended, a failed write or a server stop included, so a waiter in
      // stream_log is always released.
      last_stream.ended = true;
    }
    stream_cv.notify_all();
  }

  // Waits `ms` milliseconds for the client to close (it sends nothing more
  // after its request); true, with the moment logged, when it did.
  bool wait_for_client_close(int fd, int ms) {
    // Polls in slices of at most 50 ms so that a stop is noticed soon: a wait of 120 ms runs as
    // about 50, 50 and 20. A gap of 0 returns false without looking at the connection.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
      if (ready > 0) {
        std::lock_guard lock(mu);
        last_stream.client_left = std::chrono::steady_clock::now();
        return true;
      }
      std::lock_guard lock(mu);
      // Ends the stream as a departed client would, but leaves `client_left` unset.
      if (stopping) return true;
    }
  }

  // Works from its arguments alone and takes no lock, which matters because serve calls it while
  // holding `mu`. A request without a model gets a null "model" back.
  static std::string embeddings_answer(const Json& request, const std::vector<std::string>& inputs) {
    Json data = Json::array();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      Json v = Json::array();
      for (const float x : scripted_vector(inputs[i])) v.push_back(x);
      data.push_back(Json{{"object", "embedding"}, {"index", i}, {"embedding", std::move(v)}});
    }
    const bool named = request.is_object() && request.contains("model");
    return dump_api(Json{{"object", "list"}, {"data", std::move(data)}, {"model", named ? request["model"] : Json()}});
  }

  // Waits until the server stops, or `ms` milliseconds (when >= 0); true if stopping.
  bool wait_for_stop(int ms = -1) {
    // The flag is tested under the lock before and after each sleep, so a stop raised before the
    // wait is not missed and a spurious wake-up does not end it early.
    std::unique_lock lock(mu);
    if (ms < 0) {
      stop_cv.wait(lock, [&] { return stopping; });
    } else {
      stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
    }
    return stopping;
  }
};

FakeChatServer::FakeChatServer(const std::string& cert_file, const std::string& key_file)
    : impl_(std::make_unique<Impl>()) {
  if (!cert_file.empty()) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(cert_file);
    impl_->tls->use_private_key_file(key_file, asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which is read back below, so several servers can run
  // side by side.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->response.body = chat_answer("ok");
  // Started last because the loop uses everything set above. Clients can connect as soon as the
  // constructor returns, since the socket is already listening and holds them until accept runs.
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeChatServer::~FakeChatServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // shutdown() wakes the threads blocked in accept or read on these sockets.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto& s : impl_->sockets) ::shutdown(s->native_handle(), SHUT_RDWR);
  }
  // The lock is released before the joins because sessions need `mu` to finish. The accept thread
  // is joined first, as it could otherwise still add a session while the list is walked.
  impl_->stop_cv.notify_all();
  impl_->accept_thread.join();
  for (auto& t : impl_->sessions) t.join();
}

int FakeChatServer::port() const {
  return impl_->port;
}

std::string FakeChatServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// A session that has already copied its answer keeps the old one.
void FakeChatServer::respond(Response response) {
  std::lock_guard lock(impl_->mu);
  impl_->response = std::move(response);
}

void FakeChatServer::respond_events(std::vector<std::string> events, int gap_ms) {
  std::lock_guard lock(impl_->mu);
  // The body stays empty because send_events writes its own headers and takes the text from
  // `events`; the gap travels in `drip_ms`.
  impl_->response = Response{Response::Kind::events, 200, {}, gap_ms};
  impl_->events = std::move(events);
}

void FakeChatServer::answer_content(const std::string& content) {
  respond({Response::Kind::answer, 200, chat_answer(content), 0});
}

void FakeChatServer::respond_embeddings(std::optional<Response> response) {
  std::lock_guard lock(impl_->mu);
  // Inputs are recorded whether or not an answer is set here.
  impl_->embeddings_response = std::move(response);
}

std::vector<std::vector<std::string>> FakeChatServer::embedding_inputs() const {
  std::lock_guard lock(impl_->mu);
  return impl_->embedding_inputs;
}

std::vector<float> FakeChatServer::scripted_vector(const std::string& text) {
  static const std::map<std::string, std::string> concepts = {
      {"car", "car"},      {"automobile", "car"}, {"vehicle", "car"},
      {"auto", "car"},     {"repair", "repair"},  {"maintenance", "repair"},
      {"fix", "repair"},   {"mend", "repair"},    {"service", "repair"},
      {"dog", "dog"},      {"puppy", "dog"},      {"hound", "dog"},
      {"canine", "dog"},   {"cook", "cook"},      {"recipe", "cook"},
      {"bake", "cook"},    {"kitchen", "cook"},   {"money", "money"},
      {"budget", "money"}, {"finance", "money"},  {"savings", "money"},
  };
  std::vector<float> v(64, 0.0f);
  bool any = false;
  std::string word;
  // Counts the word gathered so far and clears it; with no word pending, as between two spaces, it
  // does nothing.
  const auto take = [&] {
    if (word.empty()) return;
    const auto it = concepts.find(word);
    // A word outside the table is its own concept. This may refer to `word` itself, so `word` is
    // cleared only after the hash.
    const std::string& concept_name = it == concepts.end() ? word : it->second;
    std::uint32_t h = 2166136261u;
    // The hash relies on the 32-bit unsigned product wrapping around.
    for (const unsigned char c : concept_name) h = (h ^ c) * 16777619u;
    // Two concepts that hash to the same dimension add up there.
    v[h % 64] += 1.0f;
    any = true;
    word.clear();
  };
  for (const char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c)))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else
      take();
  }
  // The last word has no separator after it; without this call "car repair" would lose "repair".
  take();
  // Without a word all counts are 0, and the division by the norm below would give NaN.
  if (!any) {
    v[0] = 1.0f;
    return v;
  }
  // Scales to length 1: two concepts in separate dimensions become about 0.707 each, while "car
  // auto" counts one concept twice and becomes 2 / 2 = 1.
  float norm = 0;
  for (const float x : v) norm += x * x;
  norm = std::sqrt(norm);
  for (float& x : v) x /= norm;
  return v;
}

std::vector<std::string> FakeChatServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

int FakeChatServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

FakeChatServer::StreamLog FakeChatServer::stream_log(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // When the time runs out, the log is returned as it stands, so callers must look at `ended`. A
  // timeout of 0 takes the current state without waiting.
  impl_->stream_cv.wait_for(lock, timeout, [&] { return impl_->last_stream.ended; });
  return impl_->last_stream;
}

std::vector<std::string> FakeChatServer::stream_events(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    // These are bare payloads; send_events adds the "data: " prefix and the blank line.
    const Json event = {{"id", "chatcmpl-1"},
                        {"object", "chat.completion.chunk"},
                        {"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", piece}}}}})}};
    out.push_back(dump_api(event));
  }
  out.push_back("[DONE]");
  return out;
}

std::string FakeChatServer::chat_answer(const std::string& content) {
  const Json answer = {{"id", "chatcmpl-1"},
                       {"object", "chat.completion"},
                       {"choices", Json::array({Json{{"index", 0},
                                                     {"message", Json{{"role", "assistant"}, {"content", content}}},
                                                     {"finish_reason", "stop"}}})}};
  return dump_api(answer);
}

bool make_self_signed_cert(const std::string& dir) {
  // The address is also given as an IP subjectAltName, matching the host in base_url(), because
  // clients check an IP host against that entry. The single quotes let `dir` contain spaces.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
      " -keyout '" +
      dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace nd::testing
