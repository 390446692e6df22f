/*
 * Reads the local host name through gethostname and resolves a host to its first IPv4 address
 * through getaddrinfo. A process-wide override of the name, guarded by a mutex, lets tests replace
 * the real name.
 */
#include "platform/winsock/hostinfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace platform {

namespace {
// Guards hostOverride; LocalHostName reads it and SetLocalHostNameOverride writes it.
std::mutex overrideMutex;
// Empty means no override is set.
std::string hostOverride;
}  // namespace

std::string LocalHostName(std::size_t bufferSize) {
  {
    std::lock_guard<std::mutex> lock(overrideMutex);
    if (!hostOverride.empty()) return hostOverride;
  }
  // A zero-size vector has no back() for the terminator below.
  if (bufferSize == 0) return std::string();
  std::vector<char> buf(bufferSize, '\0');
  if (gethostname(buf.data(), buf.size()) != 0) return std::string();
  buf.back() = '\0';  // a name that filled the buffer is cut, not left unterminated
  return std::string(buf.data());
}

std::string FirstIPv4Address(const std::string& host) {
  if (host.empty()) return std::string();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // Any resolver failure, or a success with no entries, gives "".
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::string();
  std::string out;
  // Stops at the first entry that converts; the list is freed once, after the loop.
  for (addrinfo* p = res; p && out.empty(); p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out = text;
  }
  freeaddrinfo(res);
  return out;
}

void SetLocalHostNameOverride(const std::string& name) {
  std::lock_guard<std::mutex> lock(overrideMutex);
  hostOverride = name;
}

}  // namespace platform
