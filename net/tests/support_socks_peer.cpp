#include "support_socks_peer.h"

#include <poll.h>
#include <sys/socket.h>

#include "platform/messages/messages.h"

namespace nettest {

std::string PeerRead(int fd, size_t n) {
  std::string out;
  for (int round = 0; round < 400 && out.size() < n; ++round) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) {
      char buf[4096];
      const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, size_t(got));
      continue;
    }
    platform::WaitAndProcessMessages(50);
  }
  return out;
}

bool PeerQuiet(int fd) {
  PumpFor(3);
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace nettest
