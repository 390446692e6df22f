#pragma once
// A TCP peer that reads each request's head, sends the same bytes back whatever was asked and
// closes the connection: replies that no real HTTP server would give, word for word. A held one
// answers only once the test lets it: a page asked for stays loading for as long as the test
// needs something to happen meanwhile.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "navigator/tests/loopback_listener.h"

namespace navtest {

class CannedServer {
 public:
  CannedServer(const std::string& host, std::string reply, bool held = false)
      : reply_(std::move(reply)), released_(!held) {
    fd_ = ListenOnLoopback(host, &port_);
    if (port_ != 0) thread_ = std::thread([this] { Run(); });
  }
  ~CannedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  unsigned Port() const { return port_; }  // 0 when it could not listen
  int Answered() const { return answered_; }
  // Requests whose head has come in, answered or not.
  int Asked() const { return asked_; }
  // Answers what waits and, from now on, every request at once.
  void Release() { released_ = true; }

 private:
  void Run() {
    std::vector<int> waiting;
    while (!stop_) {
      if (released_) {
        for (int c : waiting) Answer(c);
        waiting.clear();
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // The whole head first: a close with unread bytes would reset the connection and the
      // client would see a reset instead of the reply.
      std::string head;
      char buf[4096];
      while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      ++asked_;
      if (released_)
        Answer(c);
      else
        waiting.push_back(c);
    }
    for (int c : waiting) ::close(c);
  }
  void Answer(int c) {
    ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    ::close(c);
    ++answered_;
  }

  std::string reply_;
  int fd_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_;
  std::atomic<int> asked_{0};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace navtest
