#pragma once
// A TCP peer that accepts connections and never says a word, as a database server does when it
// hangs: clients must give up by their own time-outs. Each connection is dropped after a safety
// delay, so a client without time-outs ends up failing instead of hanging the test for ever.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "navigator/tests/loopback_listener.h"

namespace navtest {

class SilentServer {
 public:
  explicit SilentServer(const std::string& host, int safetyMs = 15000) : safetyMs_(safetyMs) {
    fd_ = ListenOnLoopback(host, &port_);
    if (port_ != 0) thread_ = std::thread([this] { Run(); });
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  unsigned Port() const { return port_; }  // 0 when it could not listen
  int Accepted() const { return accepted_; }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<int, Clock::time_point>> open;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) {
          open.emplace_back(c, Clock::now() + std::chrono::milliseconds(safetyMs_));
          ++accepted_;
        }
      }
      for (auto it = open.begin(); it != open.end();) {
        if (Clock::now() < it->second) {
          ++it;
          continue;
        }
        ::close(it->first);
        it = open.erase(it);
      }
    }
    for (auto& c : open) ::close(c.first);
  }

  int fd_ = -1;
  unsigned port_ = 0;
  int safetyMs_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace navtest
