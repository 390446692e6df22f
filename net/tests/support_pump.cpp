#include "support_pump.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/messages/messages.h"

namespace nettest {

bool PumpUntil(const std::function<bool()>& cond, int rounds) {
  for (int i = 0; i < rounds && !cond(); ++i) platform::WaitAndProcessMessages(50);
  return cond();
}

void PumpFor(int rounds) {
  for (int i = 0; i < rounds; ++i) platform::WaitAndProcessMessages(10);
}

namespace {
int BoundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}
}  // namespace

PosixListener::PosixListener() {
  fd = BoundSocket(port);
  ::listen(fd, 8);
}

PosixListener::~PosixListener() {
  if (fd >= 0) ::close(fd);
}

int PosixListener::AcceptOne() {
  for (int i = 0; i < 400; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    platform::WaitAndProcessMessages(50);
  }
  return -1;
}

int ClosedPort() {
  int port = 0;
  const int fd = BoundSocket(port);
  ::close(fd);
  return port;
}

std::string ReadAll(int fd, size_t len) {
  std::string out;
  char buf[65536];
  while (out.size() < len) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace nettest
