// A scripted chat-completions server on loopback for tests: records the
// exact bytes of every request and answers as told.
#pragma once

#include <memory>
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
    };
    Kind kind = Kind::answer;
    int status = 200;
    std::string body;
    int drip_ms = 0;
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
  // A 200 answer whose first choice's message content is `content`.
  void answer_content(const std::string& content);

  // Raw bytes of each complete request received, in order.
  std::vector<std::string> requests() const;
  // Number of accepted TCP connections.
  int connections() const;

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
