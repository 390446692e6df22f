#include "fuzz/support.h"

#include <QApplication>
#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/messages/messages.h"

namespace fuzzsupport {

void StartApplication(int* argc, char*** argv) {
  static QApplication* app = nullptr;
  if (app) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app = new QApplication(*argc, *argv);  // lives as long as the process
}

const std::string& ScratchFolder() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* folder = new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string f = base + "/ostrel-fuzz-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(f);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchFolder(), ec);
    });
    return f;
  }());
  return *folder;
}

void EmptyFolder(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code ec2;
    // Read-only folders would stop the removal of what they hold.
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec2);
    std::filesystem::remove_all(e.path(), ec2);
  }
}

bool PumpUntil(const std::function<bool()>& done, int maxMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    platform::WaitAndProcessMessages(5);
  }
  return true;
}

// --- the scripted peer -----------------------------------------------------------------------

ScriptedPeer::ScriptedPeer(std::vector<std::string> chunks, int maxConnections)
    : maxConnections_(maxConnections), chunks_(std::move(chunks)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, kPeerAddress, &a.sin_addr);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  ::listen(listenFd_, 8);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
  thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  ::close(stopFd_);
}

std::string ScriptedPeer::Received() const {
  std::lock_guard<std::mutex> g(m_);
  return received_;
}

void ScriptedPeer::Run() {
  // Waits for fd to be readable; false on stop or after ms.
  auto wait = [this](int fd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    return ::poll(p, 2, ms) > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
  };
  while (connections_.load() < maxConnections_) {
    if (!wait(listenFd_, 3000)) break;
    const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ++connections_;
    bool quiet = false;
    for (const std::string& chunk : chunks_) {
      // One read of what the client sent, then the next chunk. A client that has nothing
      // more to say (it waits for data) gets the remaining chunks at once.
      if (!quiet && wait(c, 30)) {
        char buf[4096];
        const ssize_t n = ::recv(c, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(m_);
        if (received_.size() < 65536) received_.append(buf, size_t(n));
      } else {
        quiet = true;
      }
      size_t off = 0;
      while (off < chunk.size()) {
        const ssize_t w = ::send(c, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += size_t(w);
      }
      if (off < chunk.size()) break;
    }
    ::shutdown(c, SHUT_WR);
    // Lets the client read to the end before the socket goes.
    for (int i = 0; i < 20 && wait(c, 50);) {
      char buf[4096];
      if (::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
    }
    ::close(c);
  }
  // Refuse whatever comes next (a redirect back here, a retry).
  ::close(listenFd_);
  listenFd_ = -1;
  finished_ = true;
}

}  // namespace fuzzsupport

// --- network guard ---------------------------------------------------------------------------
// The targets link with --wrap for these calls: the code under test may only reach the peer's
// address, and no name is looked up outside the process (an HTTP redirect or a SOCKS server
// name from the fuzzer's bytes must never become traffic to another host).
extern "C" {
int __real_connect(int fd, const sockaddr* addr, socklen_t len);
int __real_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res);

int __wrap_connect(int fd, const sockaddr* addr, socklen_t len) {
  if (addr && addr->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in))) {
    in_addr allowed{};
    ::inet_pton(AF_INET, fuzzsupport::kPeerAddress, &allowed);
    if (reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr == allowed.s_addr)
      return __real_connect(fd, addr, len);
  }
  errno = ECONNREFUSED;
  return -1;
}

int __wrap_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  in_addr a{};
  if (!node || ::inet_pton(AF_INET, node, &a) != 1) return EAI_NONAME;
  addrinfo h{};
  if (hints) h = *hints;
  h.ai_flags |= AI_NUMERICHOST;
  h.ai_flags &= ~AI_CANONNAME;
  return __real_getaddrinfo(node, service, &h, res);
}

int __wrap_getnameinfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) {
  return EAI_NONAME;
}
}
