#include "testsupport/odd_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace testsupport {

FifoRescue::FifoRescue(const std::string& path)
    : thread_([this, path] {
        std::unique_lock<std::mutex> lock(mutex_);
        // Every round: both ends, so that an open waiting for either ends; what earlier writes
        // left taken away and lines put in, then no writer of ours left, so that reads end; a
        // reader kept, so that writes neither break the pipe nor wait for room.
        while (!done_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) {
          const int both = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
          if (both < 0) return;
          if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          static char buffer[4096];
          while (::read(fd_, buffer, sizeof buffer) > 0) {
          }
          std::memset(buffer, '\n', sizeof buffer);
          (void)!::write(both, buffer, sizeof buffer);
          ::close(both);
        }
      }) {}

FifoRescue::~FifoRescue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
  thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool FifoRescue::Rescued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

SocketFile::SocketFile(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (fd_ < 0 || path.size() >= sizeof a.sun_path) return;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
}

SocketFile::~SocketFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testsupport
