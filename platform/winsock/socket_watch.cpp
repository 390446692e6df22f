// Who watches the sockets for their notifications: the main thread's own dispatcher, through
// one epoll set it watches, for sockets selected on that thread (no thread hop, no wake-up of
// the message queue per event); a poll thread for sockets selected elsewhere.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/winsock/socket_table.h"

namespace platform::ws_internal {

Table& T() {
  static Table* t = new Table;  // never destroyed: the poll thread outlives static objects
  return *t;
}

void WakeLocked(Table& t) {
  const int fd = t.wakeFd.load(std::memory_order_acquire);
  if (fd < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void Post(const Sock& s, SOCKET h, long event, int error) {
  if (s.wnd && (s.mask & event))
    PostMessage(s.wnd, s.msg, WPARAM(h), WSAMAKESELECTREPLY(unsigned(event), unsigned(error)));
}

void Defer(std::vector<PendingPost>& out, const Sock& s, SOCKET h, long event, int error) {
  if (s.wnd && (s.mask & event))
    out.push_back({s.wnd, s.msg, WPARAM(h), WSAMAKESELECTREPLY(unsigned(event), unsigned(error))});
}

int SocketErrorOf(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

namespace {

// What the socket's owner is to hear of next, as poll events (0: nothing to watch).
short WantedEvents(const Sock& s) {
  if (!s.wnd || !s.mask || s.closeSent || s.pendingConnectError) return 0;
  short ev = 0;
  if (s.listening) {
    if ((s.mask & FD_ACCEPT) && s.acceptArmed) ev |= POLLIN;
  } else if (s.connecting) {
    ev |= POLLOUT;
  } else if (s.connected || s.type != SOCK_STREAM) {
    if ((s.mask & FD_READ) && s.readArmed) ev |= POLLIN;
    if ((s.mask & FD_WRITE) && s.writeArmed) ev |= POLLOUT;
    if ((s.mask & FD_OOB) && s.oobArmed) ev |= POLLPRI;
    if (s.type == SOCK_STREAM) ev |= POLLRDHUP;
  }
  return ev;
}

// A connect that failed at once is told as FD_CONNECT; a failed connection has no FD_CLOSE.
void TakeConnectError(Sock& s, SOCKET h, std::vector<PendingPost>& posts) {
  s.connecting = false;
  s.closeSent = true;
  Defer(posts, s, h, FD_CONNECT, s.pendingConnectError);
  s.pendingConnectError = 0;
}

// The notifications of what poll (or epoll, whose bits are the same) found on a socket, with
// the socket's state moved on; called with the lock held, whichever thread watches it.
void Ready(Sock& s, SOCKET h, short re, std::vector<PendingPost>& posts) {
  if (s.listening) {
    if ((re & POLLIN) && s.acceptArmed) {
      s.acceptArmed = false;
      Defer(posts, s, h, FD_ACCEPT, 0);
    }
    return;
  }
  if (s.connecting) {
    if (!(re & (POLLOUT | POLLERR | POLLHUP))) return;
    const int err = SocketErrorOf(s.fd);
    s.connecting = false;
    if (err) {
      s.closeSent = true;
      Defer(posts, s, h, FD_CONNECT, WinsockErrorFromErrno(err));
    } else {
      s.connected = true;
      s.writeArmed = true;  // FD_WRITE follows the connection
      Defer(posts, s, h, FD_CONNECT, 0);
    }
    return;
  }
  if (!s.connected && s.type == SOCK_STREAM) return;
  // Read the error of a reset before peeking: a failed peek would consume it, and the
  // close would look orderly.
  const bool hangUp = s.type == SOCK_STREAM && (re & (POLLRDHUP | POLLHUP | POLLERR));
  int closeError = hangUp ? SocketErrorOf(s.fd) : 0;
  if ((re & POLLPRI) && s.oobArmed && (s.mask & FD_OOB)) {
    s.oobArmed = false;
    Defer(posts, s, h, FD_OOB, 0);
  }
  if ((re & POLLIN) && s.readArmed && (s.mask & FD_READ)) {
    // Without a hang-up, a stream that polls readable holds bytes; with one, only a peek
    // tells bytes from the end of the stream.
    bool data = !hangUp || s.type != SOCK_STREAM;
    if (!data) {
      char c;
      const ssize_t n = ::recv(s.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && !closeError && errno != EAGAIN) closeError = errno;
      data = n > 0;
    }
    if (data) {
      s.readArmed = false;
      Defer(posts, s, h, FD_READ, 0);
    }
  }
  if ((re & POLLOUT) && s.writeArmed && (s.mask & FD_WRITE)) {
    s.writeArmed = false;
    Defer(posts, s, h, FD_WRITE, 0);
  }
  if (hangUp) {
    s.closeSent = true;
    Defer(posts, s, h, FD_CLOSE, closeError ? WinsockErrorFromErrno(closeError) : 0);
  }
}

void PollThread() {
  Table& t = T();
  std::vector<pollfd> fds;
  std::vector<SOCKET> handles;
  std::vector<PendingPost> posts;
  for (;;) {
    for (const PendingPost& p : posts) PostMessage(p.wnd, p.msg, p.wParam, p.lParam);
    posts.clear();
    fds.clear();
    handles.clear();
    fds.push_back({t.wakeFd, POLLIN, 0});
    handles.push_back(INVALID_SOCKET);
    {
      std::lock_guard<std::mutex> g(t.m);
      for (auto& [h, s] : t.socks) {
        if (s.onLoop || !s.wnd || !s.mask || s.closeSent) continue;
        if (s.pendingConnectError) {
          TakeConnectError(s, h, posts);
          continue;
        }
        const short ev = WantedEvents(s);
        if (!ev) continue;
        fds.push_back({s.fd, ev, 0});
        handles.push_back(h);
      }
    }
    for (const PendingPost& p : posts) PostMessage(p.wnd, p.msg, p.wParam, p.lParam);
    posts.clear();
    ::poll(fds.data(), fds.size(), -1);
    std::lock_guard<std::mutex> g(t.m);
    ++t.cycle;
    t.cycleCv.notify_all();
    if (fds[0].revents & POLLIN) {
      std::uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(t.wakeFd, &v, sizeof v);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      const short re = fds[i].revents;
      if (!re) continue;
      auto it = t.socks.find(handles[i]);
      if (it == t.socks.end() || it->second.onLoop) continue;
      Ready(it->second, it->first, re, posts);
    }
  }
}

// The main thread's dispatcher found the epoll set readable: the sockets it reports are
// handled as the poll thread would, and their notifications posted (the message layer
// delivers them as soon as this returns).
void OnLoopReady() {
  Table& t = T();
  static std::vector<PendingPost> posts;  // main thread only
  posts.clear();
  {
    std::lock_guard<std::mutex> g(t.m);
    epoll_event evs[64];
    const int n = ::epoll_wait(t.epollFd, evs, 64, 0);
    for (int i = 0; i < n; ++i) {
      auto it = t.socks.find(SOCKET(evs[i].data.u64));
      if (it == t.socks.end() || !it->second.onLoop) continue;
      Sock& s = it->second;
      const short re = short(evs[i].events);
      // Readable while no read is armed: the owner has not read yet, so the set stops
      // reporting it until a recv arms the read again.
      const bool stale = (re & POLLIN) && !s.readArmed;
      Ready(s, it->first, re, posts);
      RewatchLocked(t, it->first, s, stale);
    }
  }
  for (const PendingPost& p : posts) PostMessage(p.wnd, p.msg, p.wParam, p.lParam);
}

}  // namespace

// Called with the lock held: starts the poll thread on first use.
void EnsureThreadLocked(Table& t) {
  if (t.threadStarted) return;
  t.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  t.threadStarted = true;
  std::thread(PollThread).detach();
}

bool LoopWatchLocked(Table& t) {
  if (t.epollFd >= 0) return IsMessageThread();
  if (!IsMessageThread()) return false;
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return false;
  if (!WatchDescriptor(fd, &OnLoopReady)) {
    ::close(fd);
    return false;
  }
  t.epollFd = fd;
  return true;
}

// A read notification leaves EPOLLIN in the set: the reader usually reads until "would block"
// before the dispatcher looks again, and then nothing needs changing. Only a socket reported
// readable while its read is not armed (dropStaleRead) is taken out of EPOLLIN.
void RewatchLocked(Table& t, SOCKET h, Sock& s, bool dropStaleRead) {
  if (!s.onLoop) {
    WakeLocked(t);
    return;
  }
  if (s.pendingConnectError && s.wnd && s.mask) {
    std::vector<PendingPost> posts;
    TakeConnectError(s, h, posts);
    for (const PendingPost& p : posts) PostMessage(p.wnd, p.msg, p.wParam, p.lParam);
  }
  const std::uint32_t want = std::uint32_t(std::uint16_t(WantedEvents(s)));
  std::uint32_t next = want;
  if (want && !dropStaleRead) next |= s.reg & EPOLLIN;
  if (next == s.reg) return;
  if (!next) {
    UnwatchLocked(t, s);
    return;
  }
  epoll_event ev{};
  ev.events = next;
  ev.data.u64 = h;
  if (::epoll_ctl(t.epollFd, s.reg ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s.fd, &ev) == 0) {
    s.reg = next;
    return;
  }
  // The set refused it (out of memory): the poll thread takes the socket over.
  UnwatchLocked(t, s);
  s.onLoop = false;
  EnsureThreadLocked(t);
  WakeLocked(t);
}

void UnwatchLocked(Table& t, Sock& s) {
  if (!s.reg) return;
  epoll_event ev{};
  ::epoll_ctl(t.epollFd, EPOLL_CTL_DEL, s.fd, &ev);
  s.reg = 0;
}

}  // namespace platform::ws_internal
