// Test support: real WebDAV servers on free loopback ports, configured in
// temp folders.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace nd::sync::testing {

// A port nobody listens on right now.
int free_port();

// What the server does with PROPFIND (every other method works normally).
enum class PropfindFault { none, full_507, unauthorized_401, error_500, html_page };

class DavServer {
 public:
  virtual ~DavServer();
  // The URL of the remote folder "vault" on the server (created empty).
  std::string url() const;
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The certificate of a TLS server (self-signed for 127.0.0.1), else empty.
  const std::string& certificate() const { return certificate_; }
  // The server's files.
  std::string root() const { return dir_.path() + "/root"; }
  // Starts it (again) and waits until it answers.
  void start();
  // Ends it and all its processes at once (SIGKILL), mid-transfer if need be.
  void kill();

 protected:
  DavServer();
  virtual void spawn() = 0;
  nd::testing::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string user_ = "ann";
  std::string password_ = "s3cret token";
  std::string scheme_ = "http";
  std::string certificate_;
};

// nginx with the dav-ext module and Basic auth; `tls`: HTTPS with a
// self-signed certificate.
std::unique_ptr<DavServer> make_nginx(PropfindFault fault = PropfindFault::none, bool tls = false);
// rclone serve webdav with a user and password.
std::unique_ptr<DavServer> make_rclone();
// A scripted server that misbehaves as `mode` says (scripted_dav_testing.py:
// "names", "long", "drip", "endless"); it keeps no files.
std::unique_ptr<DavServer> make_scripted(const std::string& mode);

// Starts `argv` in a process group of its own with `env` added; output to
// `log`. Returns the pid (also the group's id).
pid_t spawn_process(const std::vector<std::string>& argv, const std::string& log,
                    const std::vector<std::string>& env = {});

}  // namespace nd::sync::testing
