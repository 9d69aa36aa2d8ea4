#include "http/closing_drain.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace nd {

namespace {
// How often connections past their time are looked for.
constexpr auto SWEEP_STEP = std::chrono::milliseconds(50);
// After a wake with work, the thread lets more clients end before it looks
// again: under load one wake then closes many connections, each a little
// later, which no client notices (its answer and end of stream are out).
constexpr auto GATHER_TIME = std::chrono::microseconds(1000);
}  // namespace

ClosingDrain::ClosingDrain(std::chrono::milliseconds limit, std::size_t max_open)
    : limit_(limit),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      max_open_(max_open) {
  if (epoll_ && wake_) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_.get();
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      stopped_ = true;  // then every connection closes at once
    }
  } else {
    stopped_ = true;
  }
}

ClosingDrain::~ClosingDrain() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void ClosingDrain::set_max_open(std::size_t max_open) {
  std::lock_guard lock(mutex_);
  max_open_ = max_open;
}

void ClosingDrain::add(int fd) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_ && open_.size() < max_open_) {
      open_[fd] = Clock::now() + limit_;
      // Level-triggered: each wake reads one buffer, the next wake the rest.
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = fd;
      if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0) return;
      open_.erase(fd);
    }
  }
  ::close(fd);
}

void ClosingDrain::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void ClosingDrain::close_one(int fd) {
  {
    std::lock_guard lock(mutex_);
    // Forgotten before it is closed: its number may come back at once.
    if (open_.erase(fd) == 0) return;
  }
  ::close(fd);
}

void ClosingDrain::run() {
  std::array<epoll_event, 64> events;
  std::array<char, 64 * 1024> sink;
  auto next_sweep = Clock::now() + SWEEP_STEP;
  for (;;) {
    const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()),
                               static_cast<int>(SWEEP_STEP.count()));
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == wake_.get()) continue;
      ssize_t got;
      do {
        got = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
      } while (got < 0 && errno == EINTR);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) close_one(fd);
    }
    if (n > 0 && n < static_cast<int>(events.size())) std::this_thread::sleep_for(GATHER_TIME);
    const auto now = Clock::now();
    std::vector<int> due;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        for (const auto& [fd, at] : open_) ::close(fd);
        open_.clear();
        return;
      }
      if (now < next_sweep) continue;
      next_sweep = now + SWEEP_STEP;
      for (auto it = open_.begin(); it != open_.end();) {
        if (it->second <= now) {
          due.push_back(it->first);
          it = open_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const int fd : due) ::close(fd);
  }
}

}  // namespace nd
