#include "platform/winsock/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/winsock/socket_table.h"
#include "platform/winsock/winsock_internal.h"

namespace platform {

using namespace ws_internal;

namespace {

thread_local int lastError = 0;

bool Started(Table& t) {
  if (t.startups > 0) return true;
  lastError = WSANOTINITIALISED;
  return false;
}

}  // namespace

namespace ws_internal {

bool CheckStarted() {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  return Started(t);
}

void SetError(int code) { lastError = code; }

}  // namespace ws_internal

using ws_internal::SetError;

// Looks the socket up under the lock; fails with WSANOTINITIALISED / WSAENOTSOCK.
#define WS_FIND(t, s, lk, failValue)            \
  Table& t = T();                              \
  std::unique_lock<std::mutex> lk(t.m);        \
  if (!Started(t)) return failValue;           \
  auto it_##t = t.socks.find(s);               \
  if (it_##t == t.socks.end()) {               \
    lastError = WSAENOTSOCK;                   \
    return failValue;                          \
  }                                            \
  Sock& entry = it_##t->second;


int WSAStartup(WORD versionRequested, WSADATA* data) {
  const unsigned major = versionRequested & 0xFF, minor = versionRequested >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (data) {
    *data = WSADATA{};
    data->wVersion = MAKEWORD(1, 1);
    data->wHighVersion = MAKEWORD(1, 1);
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 1024;
    data->iMaxUdpDg = 65467;
  }
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  ++t.startups;
  return 0;
}

int WSACleanup() {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  if (!Started(t)) return SOCKET_ERROR;
  --t.startups;
  return 0;
}

int WSAStartupCount() {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  return t.startups;
}

int WSAGetLastError() { return lastError; }
void WSASetLastError(int code) { lastError = code; }

SOCKET socket(int af, int type, int protocol) {
  Table& t = T();
  {
    std::lock_guard<std::mutex> g(t.m);
    if (!Started(t)) return INVALID_SOCKET;
  }
  if (af != AF_INET) {
    lastError = WSAEAFNOSUPPORT;
    return INVALID_SOCKET;
  }
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    lastError = WinsockErrorFromErrno(errno);
    return INVALID_SOCKET;
  }
  std::lock_guard<std::mutex> g(t.m);
  const SOCKET h = (t.lastHandle += 4);
  Sock s;
  s.fd = fd;
  s.type = type;
  t.socks.emplace(h, s);
  return h;
}

int closesocket(SOCKET s) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  const int fd = entry.fd;
  // After FD_CLOSE the poll thread no longer watches the descriptor: nothing to tell it.
  const bool watched = !entry.closeSent && !entry.onLoop;
  UnwatchLocked(t, entry);
  t.socks.erase(it_t);
  // The poll thread finds the handle gone at its next look (it posts only for handles in the
  // table, under the lock), so the close need not wait for a whole poll cycle; woken, it
  // lets go of the descriptor it may be polling, so the close takes effect at once.
  lk.unlock();
  if (watched) Wake(t);
  if (::close(fd) != 0 && errno != EINTR) {
    lastError = WinsockErrorFromErrno(errno);
    return SOCKET_ERROR;
  }
  return 0;
}

int shutdown(SOCKET s, int how) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  const int posixHow = how == WS_SD_RECEIVE ? SHUT_RD : how == WS_SD_SEND ? SHUT_WR : SHUT_RDWR;
  if (how < 0 || how > 2) {
    lastError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  if (::shutdown(entry.fd, posixHow) != 0) {
    lastError = WinsockErrorFromErrno(errno);
    return SOCKET_ERROR;
  }
  if (how != WS_SD_RECEIVE) entry.shutSend = true;
  return 0;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  if (!name || namelen < int(sizeof(sockaddr_in))) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (::bind(entry.fd, name, sizeof(sockaddr_in)) != 0) {
    lastError = WinsockErrorFromErrno(errno);
    return SOCKET_ERROR;
  }
  return 0;
}

int listen(SOCKET s, int backlog) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  if (::listen(entry.fd, backlog) != 0) {
    lastError = WinsockErrorFromErrno(errno);
    return SOCKET_ERROR;
  }
  entry.listening = true;
  RewatchLocked(t, s, entry);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
  int fd;
  {
    WS_FIND(t, s, lk, INVALID_SOCKET)
    if (!entry.listening) {
      lastError = WSAEINVAL;
      return INVALID_SOCKET;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    fd = ::accept4(entry.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    entry.acceptArmed = true;  // FD_ACCEPT again while connections wait
    RewatchLocked(t, s, entry);
    if (fd < 0) {
      lastError = WinsockErrorFromErrno(errno);
      return INVALID_SOCKET;
    }
    if (addr && addrlen) {
      if (*addrlen < int(sizeof peer)) {
        ::close(fd);
        lastError = WSAEFAULT;
        return INVALID_SOCKET;
      }
      std::memcpy(addr, &peer, sizeof peer);
      *addrlen = sizeof peer;
    }
    const SOCKET h = (t.lastHandle += 4);
    Sock n;
    n.fd = fd;
    n.type = SOCK_STREAM;
    n.connected = true;
    t.socks.emplace(h, n);
    return h;
  }
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  if (!name || namelen < int(sizeof(sockaddr_in))) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (entry.connecting) {
    lastError = WSAEALREADY;
    return SOCKET_ERROR;
  }
  const int fd = entry.fd;
  const bool nb = entry.nonBlocking;
  lk.unlock();  // a blocking connect must not hold the table
  const int r = ::connect(fd, name, sizeof(sockaddr_in));
  const int err = r == 0 ? 0 : errno;
  lk.lock();
  auto it = t.socks.find(s);
  if (it == t.socks.end()) {
    lastError = WSAENOTSOCK;
    return SOCKET_ERROR;
  }
  Sock& e = it->second;
  if (e.type != SOCK_STREAM) {
    if (r != 0) {
      lastError = WinsockErrorFromErrno(err);
      return SOCKET_ERROR;
    }
    return 0;
  }
  if (!nb) {
    if (r != 0) {
      lastError = WinsockErrorFromErrno(err);
      return SOCKET_ERROR;
    }
    e.connected = true;
    return 0;
  }
  // Non-blocking: the outcome always arrives as FD_CONNECT, as Winsock does.
  if (r == 0 || err == EINPROGRESS) {
    e.connecting = true;
    // On loopback the handshake is often over when connect returns: then FD_CONNECT is
    // posted from here, without waiting for the poll thread to notice.
    pollfd p{fd, POLLOUT, 0};
    if (e.wnd && (e.mask & FD_CONNECT) && ::poll(&p, 1, 0) == 1 && p.revents == POLLOUT &&
        SocketErrorOf(fd) == 0) {
      e.connecting = false;
      e.connected = true;
      Post(e, s, FD_CONNECT, 0);
      Post(e, s, FD_WRITE, 0);  // FD_WRITE follows the connection; the buffer is empty
    }
  } else if (err == ECONNREFUSED || err == ETIMEDOUT || err == ENETUNREACH ||
             err == EHOSTUNREACH) {
    e.pendingConnectError = WinsockErrorFromErrno(err);
  } else {
    lastError = WinsockErrorFromErrno(err);
    return SOCKET_ERROR;
  }
  if (e.onLoop) {
    RewatchLocked(t, s, e);
  } else {
    lk.unlock();
    Wake(t);
  }
  lastError = WSAEWOULDBLOCK;
  return SOCKET_ERROR;
}

namespace {
int SendError(Sock& e, int err) {
  if (err == EPIPE) return e.shutSend ? WSAESHUTDOWN : WSAECONNRESET;
  return WinsockErrorFromErrno(err);
}

// A stream send's outcome, the table locked again: the error of a failed send, and FD_WRITE armed
// when the buffer is full (a refused or short non-blocking send) so it tells when there is room.
ssize_t SendDone(Table& t, SOCKET s, bool nb, ssize_t n, size_t offered, int err) {
  auto it = t.socks.find(s);
  if (n < 0) {
    lastError = it != t.socks.end() ? SendError(it->second, err) : WinsockErrorFromErrno(err);
    if (err == EWOULDBLOCK && it != t.socks.end()) {
      it->second.writeArmed = true;
      RewatchLocked(t, s, it->second);
    }
    return -1;
  }
  if (nb && size_t(n) < offered && it != t.socks.end()) {
    it->second.writeArmed = true;
    RewatchLocked(t, s, it->second);
  }
  return n;
}
}  // namespace

int send(SOCKET s, const char* buf, int len, int flags) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  if (len < 0 || (!buf && len > 0)) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (entry.type == SOCK_STREAM && !entry.connected) {
    lastError = WSAENOTCONN;
    return SOCKET_ERROR;
  }
  const int fd = entry.fd;
  const bool nb = entry.nonBlocking;
  if (!nb) lk.unlock();
  const ssize_t n =
      ::send(fd, buf, size_t(len), (flags & MSG_OOB) | MSG_NOSIGNAL | (nb ? MSG_DONTWAIT : 0));
  const int err = errno;
  if (!nb) lk.lock();
  return SendDone(t, s, nb, n, size_t(len), err) < 0 ? SOCKET_ERROR : int(n);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  if (len < 0 || (!buf && len > 0)) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (entry.type == SOCK_STREAM) {
    lk.unlock();
    return send(s, buf, len, flags);
  }
  if (to && tolen < int(sizeof(sockaddr_in))) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  const ssize_t n = ::sendto(entry.fd, buf, size_t(len), (flags & MSG_OOB) | MSG_NOSIGNAL | MSG_DONTWAIT,
                             to, to ? sizeof(sockaddr_in) : 0);
  if (n < 0) {
    lastError = WinsockErrorFromErrno(errno);
    if (errno == EWOULDBLOCK) {
      entry.writeArmed = true;
      RewatchLocked(t, s, entry);
    }
    return SOCKET_ERROR;
  }
  return int(n);
}

namespace {

void ReadCheck(Message& m);

constexpr UINT kReadCheck = WM_USER, kDeferredWake = WM_USER + 1;

HWND CheckWindowLocked(Table& t) {
  if (!t.checkWnd) t.checkWnd = AllocateHWnd(&ReadCheck);
  return t.checkWnd;
}

// Called with the lock held after a recv that filled the caller's buffer: the reader usually
// goes on until "would block", so instead of waking the poll thread for each read, one check
// runs on the main thread once the current message is handled (see ReadCheck).
void QueueReadCheckLocked(Table& t, Sock& e, SOCKET h) {
  if (e.readCheckQueued) return;
  e.readCheckQueued = true;
  PostMessage(CheckWindowLocked(t), kReadCheck, WPARAM(h), 0);
}

// Called with the lock held when a read notification is re-armed on the main thread: the
// poll thread is woken once the current message is handled, so that a reader who closes the
// socket right after its last read (a finished reply) wakes it once, not twice.
void QueueWakeLocked(Table& t) {
  if (t.wakeQueued) return;
  t.wakeQueued = true;
  PostMessage(CheckWindowLocked(t), kDeferredWake, 0, 0);
}

// The reader stopped after a full recv: when bytes are still waiting, FD_READ comes now, as
// Winsock re-enables it; otherwise the poll thread watches the socket again.
void ReadCheck(Message& m) {
  Table& t = T();
  std::unique_lock<std::mutex> lk(t.m);
  if (m.msg == kDeferredWake) {
    t.wakeQueued = false;
    // Only sockets still open and still watched need the poll thread to look again.
    bool wake = false;
    for (auto& [h, e] : t.socks) {
      wake |= e.wakeWanted && !e.closeSent;
      e.wakeWanted = false;
    }
    lk.unlock();
    if (wake) Wake(t);
    return;
  }
  auto it = t.socks.find(SOCKET(m.wParam));
  if (it == t.socks.end()) return;
  Sock& e = it->second;
  e.readCheckQueued = false;
  if (e.readArmed || e.closeSent) return;  // a later recv already saw the socket empty
  int waiting = 0;
  if (::ioctl(e.fd, FIONREAD, &waiting) == 0 && waiting > 0) {
    Post(e, it->first, FD_READ, 0);
    return;
  }
  e.readArmed = true;
  WakeLocked(t);
}

}  // namespace

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  if (len < 0 || (!buf && len > 0)) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (entry.type == SOCK_STREAM && !entry.connected) {
    lastError = WSAENOTCONN;
    return SOCKET_ERROR;
  }
  const int fd = entry.fd;
  const bool nb = entry.nonBlocking;
  const bool stream = entry.type == SOCK_STREAM;
  sockaddr_in peer{};
  socklen_t plen = sizeof peer;
  // The handle stays valid: only its owner closes it. The poll thread is not held up.
  lk.unlock();
  const ssize_t n = ::recvfrom(fd, buf, size_t(len), (flags & (MSG_OOB | MSG_PEEK)) | (nb ? MSG_DONTWAIT : 0),
                               reinterpret_cast<sockaddr*>(&peer), &plen);
  const int err = errno;
  lk.lock();
  auto it = t.socks.find(s);
  bool wake = false;
  if (it != t.socks.end()) {
    Sock& e = it->second;
    // The next FD_READ (FD_OOB) comes when more is waiting.
    if (e.onLoop) {
      // The main thread's dispatcher looks at the socket again once the current message is
      // handled: re-arming costs nothing while the read stays in its set.
      if (flags & MSG_OOB) e.oobArmed = true;
      else e.readArmed = true;
      RewatchLocked(t, s, e);
    } else if (flags & MSG_OOB) {
      e.oobArmed = wake = true;
    } else if (stream && nb && !(flags & MSG_PEEK) && len > 0 && n == len &&
               IsMessageThread()) {
      if (!e.readArmed) QueueReadCheckLocked(t, e, s);
    } else if (!e.readArmed || !stream) {
      e.readArmed = true;
      if (e.closeSent) {
        // FD_CLOSE is out: the poll thread no longer watches this socket.
      } else if (stream && nb && IsMessageThread()) {
        e.wakeWanted = true;
        QueueWakeLocked(t);
      } else {
        wake = true;
      }
    }
  }
  lk.unlock();
  if (wake) Wake(t);
  if (n < 0) {
    lastError = WinsockErrorFromErrno(err);
    return SOCKET_ERROR;
  }
  if (from && fromlen) {
    if (*fromlen < int(sizeof peer)) {
      lastError = WSAEFAULT;
      return SOCKET_ERROR;
    }
    std::memcpy(from, &peer, sizeof peer);
    *fromlen = sizeof peer;
  }
  return int(n);
}

int WSASend(SOCKET s, const WSABUF* buffers, u_long count, u_long* sent, int flags) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  if ((!buffers && count > 0) || !sent) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (entry.type != SOCK_STREAM || !entry.connected) {
    lastError = entry.type != SOCK_STREAM ? WSAEOPNOTSUPP : WSAENOTCONN;
    return SOCKET_ERROR;
  }
  const int fd = entry.fd;
  const bool nb = entry.nonBlocking;
  if (count > 1024) count = 1024;  // IOV_MAX: the rest goes with the next call
  thread_local iovec iov[1024];
  size_t offered = 0;
  for (u_long i = 0; i < count; ++i) {
    iov[i].iov_base = buffers[i].buf;
    iov[i].iov_len = buffers[i].len;
    offered += buffers[i].len;
  }
  msghdr mh{};
  mh.msg_iov = iov;
  mh.msg_iovlen = count;
  lk.unlock();
  const ssize_t n =
      ::sendmsg(fd, &mh, (flags & MSG_OOB) | MSG_NOSIGNAL | (nb ? MSG_DONTWAIT : 0));
  const int err = errno;
  lk.lock();
  if (SendDone(t, s, nb, n, offered, err) < 0) return SOCKET_ERROR;
  *sent = u_long(n);
  return 0;
}

int recv(SOCKET s, char* buf, int len, int flags) { return recvfrom(s, buf, len, flags, nullptr, nullptr); }

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  if (!argp) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (cmd == WS_FIONREAD) {
    int n = 0;
    if (::ioctl(entry.fd, FIONREAD, &n) != 0) {
      lastError = WinsockErrorFromErrno(errno);
      return SOCKET_ERROR;
    }
    *argp = u_long(n);
    return 0;
  }
  if (cmd == WS_FIONBIO) {
    if (!*argp && entry.wnd) {  // Winsock refuses blocking mode while notifications run
      lastError = WSAEINVAL;
      return SOCKET_ERROR;
    }
    entry.nonBlocking = *argp != 0;
    return 0;
  }
  lastError = WSAEINVAL;
  return SOCKET_ERROR;
}


int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  int plevel, pname;
  if (!ws_internal::MapOption(level, optname, plevel, pname)) {
    lastError = WSAENOPROTOOPT;
    return SOCKET_ERROR;
  }
  if (!optval || optlen < 0) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  int r;
  if (pname == SO_LINGER && plevel == SOL_SOCKET) {
    if (optlen < int(sizeof(WS_LINGER))) {
      lastError = WSAEFAULT;
      return SOCKET_ERROR;
    }
    WS_LINGER wl;
    std::memcpy(&wl, optval, sizeof wl);
    linger l{wl.l_onoff ? 1 : 0, int(wl.l_linger)};
    r = ::setsockopt(entry.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else if (pname == IP_ADD_MEMBERSHIP || pname == IP_DROP_MEMBERSHIP) {
    if (optlen < int(sizeof(ip_mreq))) {
      lastError = WSAEFAULT;
      return SOCKET_ERROR;
    }
    r = ::setsockopt(entry.fd, plevel, pname, optval, sizeof(ip_mreq));
  } else {
    // Booleans and counts: Winsock takes any non-zero 4-byte value (True is -1).
    if (optlen < 1) {
      lastError = WSAEFAULT;
      return SOCKET_ERROR;
    }
    int v = 0;
    if (optlen >= 4) std::memcpy(&v, optval, 4);
    else v = static_cast<unsigned char>(optval[0]);
    const bool boolean = pname != SO_SNDBUF && pname != SO_RCVBUF && pname != IP_MULTICAST_TTL &&
                         pname != IP_MULTICAST_IF;
    if (boolean) v = v ? 1 : 0;
    if (pname == IP_MULTICAST_IF) r = ::setsockopt(entry.fd, plevel, pname, optval, 4);
    else r = ::setsockopt(entry.fd, plevel, pname, &v, sizeof v);
  }
  if (r != 0) {
    lastError = WinsockErrorFromErrno(errno);
    return SOCKET_ERROR;
  }
  return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  int plevel, pname;
  if (!ws_internal::MapOption(level, optname, plevel, pname)) {
    lastError = WSAENOPROTOOPT;
    return SOCKET_ERROR;
  }
  if (!optval || !optlen) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (pname == SO_LINGER && plevel == SOL_SOCKET) {
    if (*optlen < int(sizeof(WS_LINGER))) {
      lastError = WSAEFAULT;
      return SOCKET_ERROR;
    }
    linger l{};
    socklen_t len = sizeof l;
    if (::getsockopt(entry.fd, SOL_SOCKET, SO_LINGER, &l, &len) != 0) {
      lastError = WinsockErrorFromErrno(errno);
      return SOCKET_ERROR;
    }
    WS_LINGER wl{std::uint16_t(l.l_onoff ? 1 : 0), std::uint16_t(l.l_linger)};
    std::memcpy(optval, &wl, sizeof wl);
    *optlen = sizeof wl;
    return 0;
  }
  if (*optlen < 4) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(entry.fd, plevel, pname, &v, &len) != 0) {
    lastError = WinsockErrorFromErrno(errno);
    return SOCKET_ERROR;
  }
  if (pname == SO_ERROR && plevel == SOL_SOCKET) v = WinsockErrorFromErrno(v);
  std::memcpy(optval, &v, 4);
  *optlen = 4;
  return 0;
}

namespace {
int NameCall(SOCKET s, sockaddr* name, int* namelen, bool peer) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  if (!name || !namelen || *namelen < int(sizeof(sockaddr_in))) {
    lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  const int r = peer ? ::getpeername(entry.fd, reinterpret_cast<sockaddr*>(&a), &len)
                     : ::getsockname(entry.fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (r != 0) {
    lastError = WinsockErrorFromErrno(errno);
    return SOCKET_ERROR;
  }
  std::memcpy(name, &a, sizeof a);
  *namelen = sizeof a;
  return 0;
}
}  // namespace

int getpeername(SOCKET s, sockaddr* name, int* namelen) { return NameCall(s, name, namelen, true); }
int getsockname(SOCKET s, sockaddr* name, int* namelen) { return NameCall(s, name, namelen, false); }


int WSAAsyncSelect(SOCKET s, HWND wnd, UINT msg, long events) {
  WS_FIND(t, s, lk, SOCKET_ERROR)
  if (events && !IsWindow(wnd)) {
    lastError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  const int fl = ::fcntl(entry.fd, F_GETFL);
  if (fl >= 0 && !(fl & O_NONBLOCK)) ::fcntl(entry.fd, F_SETFL, fl | O_NONBLOCK);
  entry.nonBlocking = true;
  entry.wnd = events ? wnd : nullptr;
  entry.msg = msg;
  entry.mask = events;
  // A new selection reports again what is already true (data waiting, room to send).
  entry.readArmed = entry.oobArmed = entry.acceptArmed = true;
  entry.writeArmed = entry.connected || entry.type != SOCK_STREAM;
  // Selected on the main thread, the socket is watched by its dispatcher; elsewhere (or
  // without Qt) by the poll thread. A socket that moves leaves the epoll set first.
  const bool onLoop = events && LoopWatchLocked(t);
  if (!onLoop) UnwatchLocked(t, entry);
  entry.onLoop = onLoop;
  if (onLoop) {
    RewatchLocked(t, s, entry);
    return 0;
  }
  if (events) EnsureThreadLocked(t);
  // Notifications of the old selection still queued (or just being posted by the poll thread)
  // must not be acted on: the caller filters them by socket handle and pause state. The poll
  // thread needs waking only for a socket it has something to watch on (not one still to be
  // connected).
  const bool watch = events && (entry.connected || entry.connecting || entry.listening ||
                                entry.pendingConnectError || entry.type != SOCK_STREAM);
  lk.unlock();
  if (watch) Wake(t);
  return 0;
}

}  // namespace platform
