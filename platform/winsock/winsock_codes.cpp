// Winsock's codes and texts on the POSIX side: error numbers, option names, dotted addresses.
#include <arpa/inet.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstdio>

#include "platform/winsock/winsock.h"
#include "platform/winsock/winsock_internal.h"

namespace platform {

int WinsockErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

namespace ws_internal {

// Winsock option to POSIX level and name; false when unknown.
bool MapOption(int level, int name, int& plevel, int& pname) {
  if (level == WS_SOL_SOCKET) {
    plevel = SOL_SOCKET;
    switch (name) {
      case WS_SO_DEBUG: pname = SO_DEBUG; return true;
      case WS_SO_REUSEADDR: pname = SO_REUSEADDR; return true;
      case WS_SO_KEEPALIVE: pname = SO_KEEPALIVE; return true;
      case WS_SO_BROADCAST: pname = SO_BROADCAST; return true;
      case WS_SO_LINGER: pname = SO_LINGER; return true;
      case WS_SO_OOBINLINE: pname = SO_OOBINLINE; return true;
      case WS_SO_SNDBUF: pname = SO_SNDBUF; return true;
      case WS_SO_RCVBUF: pname = SO_RCVBUF; return true;
      case WS_SO_ERROR: pname = SO_ERROR; return true;
      case WS_SO_TYPE: pname = SO_TYPE; return true;
    }
    return false;
  }
  if (level == WS_IPPROTO_TCP) {
    plevel = IPPROTO_TCP;
    if (name == WS_TCP_NODELAY) {
      pname = TCP_NODELAY;
      return true;
    }
    return false;
  }
  if (level == WS_IPPROTO_IP) {
    plevel = IPPROTO_IP;
    switch (name) {
      case WS_IP_MULTICAST_IF: pname = IP_MULTICAST_IF; return true;
      case WS_IP_MULTICAST_TTL: pname = IP_MULTICAST_TTL; return true;
      case WS_IP_MULTICAST_LOOP: pname = IP_MULTICAST_LOOP; return true;
      case WS_IP_ADD_MEMBERSHIP: pname = IP_ADD_MEMBERSHIP; return true;
      case WS_IP_DROP_MEMBERSHIP: pname = IP_DROP_MEMBERSHIP; return true;
    }
  }
  return false;
}

}  // namespace ws_internal

u_long inet_addr(const char* cp) {
  if (!cp) return INADDR_NONE;
  return ::inet_addr(cp);
}

char* inet_ntoa(in_addr in) {
  thread_local char text[16];
  const auto* b = reinterpret_cast<const unsigned char*>(&in.s_addr);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace platform
