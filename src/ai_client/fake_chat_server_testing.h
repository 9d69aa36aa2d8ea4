// A scripted chat-completions server on loopback for tests: records the
// exact bytes of every request and answers as told.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nd::testing {

class FakeChatServer {
 public:
  struct Response {
    enum class Kind {
      answer,         // status line, Content-Length, body
      stall,          // read the request, then never answer
      drop,           // read the request, then close
      drop_mid_body,  // headers and half of the body, then close
      drip,           // the answer in small pieces, `drip_ms` apart
      events,         // an event stream (see respond_events)
    };
    Kind kind = Kind::answer;
    int status = 200;
    std::string body;
    int drip_ms = 0;
  };

  // What happened to the latest event stream sent.
  struct StreamLog {
    std::vector<std::chrono::steady_clock::time_point> sent;  // when each event left
    // When its client was seen closing the connection before the last event.
    std::optional<std::chrono::steady_clock::time_point> client_left;
    bool ended = false;  // all sent, or the client left
  };

  // Plain HTTP, or HTTPS when PEM files of a certificate and key are given.
  explicit FakeChatServer(const std::string& cert_file = "", const std::string& key_file = "");
  ~FakeChatServer();
  FakeChatServer(const FakeChatServer&) = delete;
  FakeChatServer& operator=(const FakeChatServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" (https for a TLS server).
  std::string base_url() const;

  // The answer to every following request.
  void respond(Response response);
  // An event stream as the answer to every following request: each of
  // `events` as one "data: <event>" event, `gap_ms` apart, then close.
  void respond_events(std::vector<std::string> events, int gap_ms);
  // A 200 answer whose first choice's message content is `content`.
  void answer_content(const std::string& content);

  // Requests to a path ending in "/embeddings" get the scripted vectors
  // (scripted_vector of each input) unless this answer is set (none: back to
  // the scripted vectors). Chat answers are not affected.
  void respond_embeddings(std::optional<Response> response);
  // The inputs of each embeddings request received, in order.
  std::vector<std::vector<std::string>> embedding_inputs() const;
  // The 64-wide vector the scripted service gives `text`: its lower-cased
  // words (runs of letters) mapped through a small synonym table to
  // concepts, each concept counted in dimension FNV-1a-32(concept) % 64, the
  // counts L2-normalised; no words: the unit vector of dimension 0.
  static std::vector<float> scripted_vector(const std::string& text);

  // Raw bytes of each complete request received, in order.
  std::vector<std::string> requests() const;
  // Number of accepted TCP connections.
  int connections() const;
  // The latest event stream's log; waits up to `timeout` for it to end.
  StreamLog stream_log(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) const;

  // Events of a streamed chat answer: one delta per piece, then [DONE].
  static std::vector<std::string> stream_events(const std::vector<std::string>& pieces);

  // Body of a chat-completions answer carrying `content`.
  static std::string chat_answer(const std::string& content);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes a self-signed certificate for 127.0.0.1 (cert.pem, key.pem) into
// `dir` with the openssl tool; false if that failed.
bool make_self_signed_cert(const std::string& dir);

}  // namespace nd::testing
