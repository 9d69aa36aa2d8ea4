/*
 * Runs nginx, rclone or a Python script as a child process on a loopback port, so that sync code
 * can talk to a live server. A make_ function builds the object and calls start(), which picks a
 * port, has the subclass's spawn() launch the program and polls until a connection succeeds. The
 * subclasses share the base's folder, port, pid and credentials, and spawn() has to leave the
 * child's pid in pid_. kill() and start() may alternate on one object, because the port and the
 * files outlive the process.
 */
#include "sync/dav_servers_testing.h"

#include "common/free_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nd::sync::testing {
namespace fs = std::filesystem;

int free_port() {
  return nd::testing::free_loopback_port();
}

namespace {

// A bare TCP connect, with no HTTP request: true means that something is listening on the port,
// not that it is the expected server.
bool answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Goes through the shell, so arguments have to be quoted by the caller. The exit status is
// dropped; a failed command shows only as missing output.
std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

// The parent returns at once with the child's pid, or -1 when fork fails. A program that cannot be
// run shows up later, as a child that exits with 127.
pid_t spawn_process(const std::vector<std::string>& argv, const std::string& log, const std::vector<std::string>& env) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // its own group, so a kill takes nginx's workers too
    // Appending keeps the output of earlier runs when a server is restarted. If the log cannot be
    // opened, the child goes on with the parent's output.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // putenv keeps the pointer instead of copying the text; the strings stay alive in the child
    // until execvp replaces it.
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    // execvp wants a null-terminated array and takes the program from args[0], so argv must hold
    // at least the program's name.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

DavServer::DavServer() {
  fs::create_directories(root() + "/vault");
}

// The process ends here, before the members are destroyed, so dir_ still exists while the server
// is running.
DavServer::~DavServer() {
  kill();
}

std::string DavServer::url() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/vault";
}

// The port is chosen on the first start only, so url() stays the same after a kill() and a new
// start().
void DavServer::start() {
  if (port_ == 0) port_ = free_port();
  spawn();
  // Waits up to about 5 seconds (200 rounds of 25 ms). A child that has already exited ends the
  // wait early, and both cases reach the throw.
  for (int i = 0; i < 200; ++i) {
    if (answers(port_)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error("the WebDAV server did not start; see " + dir_.path() + "/server.log");
}

void DavServer::kill() {
  // -1 means that nothing is running. Without this check the destructor, after an explicit kill(),
  // would negate -1 and send SIGKILL to process 1.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // The group's other processes (nginx's worker) are not our children: wait
  // until the port is let go, or a restart could take the dying worker's
  // answer for the new server's and find nothing listening afterwards.
  for (int i = 0; i < 400 && answers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pid_ = -1;
}

namespace {

// The constructor prepares what does not depend on the port (certificate, password file); spawn()
// writes the configuration, since the port is known only then.
class Nginx : public DavServer {
 public:
  Nginx(PropfindFault fault, bool tls) : fault_(fault) {
    fs::create_directories(dir_.path() + "/tmp");
    if (tls) {
      scheme_ = "https";
      certificate_ = dir_.path() + "/cert.pem";
      run_capture(
          "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
          "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
          dir_.path() + "/key.pem' -out '" + certificate_ + "' 2>/dev/null");
    }
    // The quotes keep a password with blanks in one shell word. The password file stores only the
    // hash.
    const std::string hash = run_capture("openssl passwd -apr1 '" + password_ + "'");
    std::ofstream(dir_.path() + "/htpasswd") << user_ << ":" << hash << "\n";
  }

 protected:
  void spawn() override {
    const std::string d = dir_.path();
    const passwd* pw = ::getpwuid(::getuid());
    std::string fault;
    // The chosen text goes into an `if` on the request method: full_507 gives `if ($request_method
    // = PROPFIND) { return 507; }`. With none, the block is left out.
    switch (fault_) {
      case PropfindFault::none: break;
      case PropfindFault::full_507: fault = "return 507;"; break;
      case PropfindFault::unauthorized_401: fault = "return 401;"; break;
      case PropfindFault::error_500: fault = "return 500;"; break;
      case PropfindFault::html_page: fault = "return 200 '<html><body>Please log in</body></html>';"; break;
    }
    // `daemon off` keeps the master as the forked child itself; otherwise pid_ would name a
    // process that exits right after launch.
    std::ofstream conf(d + "/nginx.conf");
    // `user` only counts when started as root: the workers then still own
    // the files they write.
    conf << "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
         << "daemon off; master_process on; worker_processes 2;\n"
         << "user " << (pw ? pw->pw_name : "nobody") << ";\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << d << "/tmp; proxy_temp_path " << d << "/tmp;\n"
         << "  fastcgi_temp_path " << d << "/tmp; uwsgi_temp_path " << d << "/tmp; scgi_temp_path " << d << "/tmp;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << (certificate_.empty() ? "" : " ssl") << ";\n"
         << (certificate_.empty()
                 ? ""
                 : "    ssl_certificate " + certificate_ + ";\n    ssl_certificate_key " + d + "/key.pem;\n")
         << "    location / {\n      root " << d << "/root;\n"
         << "      dav_methods PUT DELETE MKCOL COPY MOVE;\n      dav_ext_methods PROPFIND OPTIONS;\n"
         << "      create_full_put_path on;\n      client_max_body_size 0;\n"
         << "      auth_basic \"notes\";\n      auth_basic_user_file " << d << "/htpasswd;\n"
         << (fault.empty() ? "" : "      if ($request_method = PROPFIND) { " + fault + " }\n") << "    }\n  }\n}\n";
    // Closing flushes the text to disk; nginx could otherwise read a cut-off configuration.
    conf.close();
    pid_ = spawn_process({"nginx", "-c", d + "/nginx.conf", "-p", d, "-e", d + "/error.log"}, d + "/server.log");
  }

 private:
  PropfindFault fault_;
};

class Rclone : public DavServer {
 protected:
  void spawn() override {
    const std::string d = dir_.path();
    // HOME and the XDG folders point into the server's own folder, so rclone does not pick up the
    // configuration or cache of the person running the tests.
    pid_ = spawn_process({"rclone", "serve", "webdav", root(), "--addr", "127.0.0.1:" + std::to_string(port_), "--user",
                          user_, "--pass", password_, "--config", d + "/rclone.conf"},
                         d + "/server.log", {"HOME=" + d, "XDG_CONFIG_HOME=" + d, "XDG_CACHE_HOME=" + d});
  }
};

class Scripted : public DavServer {
 public:
  explicit Scripted(std::string mode) : mode_(std::move(mode)) {}

 protected:
  void spawn() override {
    // The script gets just the port and the mode; neither the root folder nor the credentials are
    // passed on.
    pid_ = spawn_process({"python3", SCRIPTED_DAV_SERVER, std::to_string(port_), mode_}, dir_.path() + "/server.log");
  }

 private:
  std::string mode_;
};

}  // namespace

// start() is called on the finished object, since the base constructor could not reach the
// subclass's spawn(). If it throws, the unique_ptr destroys the server, which also ends the
// process.
std::unique_ptr<DavServer> make_scripted(const std::string& mode) {
  auto s = std::make_unique<Scripted>(mode);
  s->start();
  return s;
}

std::unique_ptr<DavServer> make_nginx(PropfindFault fault, bool tls) {
  auto s = std::make_unique<Nginx>(fault, tls);
  s->start();
  return s;
}

std::unique_ptr<DavServer> make_rclone() {
  auto s = std::make_unique<Rclone>();
  s->start();
  return s;
}

}  // namespace nd::sync::testing
