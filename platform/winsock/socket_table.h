#pragma once
// The socket table of the Winsock layer and the watching of its sockets, shared between its
// files. Every function here is called with the table's lock held unless it says otherwise.
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/winsock/winsock.h"

namespace platform::ws_internal {

struct Sock {
  int fd = -1;
  int type = SOCK_STREAM;
  bool nonBlocking = false;
  bool listening = false;
  bool connecting = false;    // a connect is on its way; FD_CONNECT tells its end
  bool connected = false;     // stream socket whose connection is up (connected or accepted)
  bool shutSend = false;      // shutdown for sending was asked locally
  int pendingConnectError = 0;  // a connect that failed at once, reported as FD_CONNECT
  HWND wnd = nullptr;
  UINT msg = 0;
  long mask = 0;
  bool readArmed = true, writeArmed = false, oobArmed = true, acceptArmed = true;
  bool closeSent = false;     // FD_CLOSE posted, or the peer is gone: no more polling
  bool readCheckQueued = false;  // a full recv asked for the check of what is left
  bool wakeWanted = false;       // re-armed on the main thread; the deferred wake-up is for it
  // Selected on the main thread: its dispatcher watches the socket (the table's epoll set),
  // not the poll thread. reg is what the set holds for it (0: not in the set).
  bool onLoop = false;
  std::uint32_t reg = 0;
};

struct Table {
  std::mutex m;
  std::condition_variable cycleCv;
  std::map<SOCKET, Sock> socks;
  SOCKET lastHandle = 0x100;
  int startups = 0;
  std::atomic<int> wakeFd{-1};  // written once, read without the lock
  bool threadStarted = false;
  std::uint64_t cycle = 0;  // completed polls
  HWND checkWnd = nullptr;  // main-thread window that runs the read checks
  bool wakeQueued = false;  // a deferred wake-up of the poll thread waits on checkWnd
  int epollFd = -1;         // the sockets the main thread's dispatcher watches
};

Table& T();

// Notifications posted once the table's lock is released: the main thread calls into the
// table all the time and should not wait for the message queue's wake-up. A notification
// that a close or a new selection overtakes is one the socket's owner already ignores (it
// checks the handle, and a paused socket ignores everything).
struct PendingPost {
  HWND wnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

void Post(const Sock& s, SOCKET h, long event, int error);
void Defer(std::vector<PendingPost>& out, const Sock& s, SOCKET h, long event, int error);
int SocketErrorOf(int fd);

// The poll thread, for sockets selected away from the main thread (or without Qt).
void EnsureThreadLocked(Table& t);
// Wakes the poll thread (also without the lock: woken, it does not block on a lock still held).
void WakeLocked(Table& t);
inline void Wake(Table& t) { WakeLocked(t); }

// True when sockets selected now can be watched by the main thread's dispatcher: on that
// thread, with a Qt application (the watch is set up on first use).
bool LoopWatchLocked(Table& t);
// After a socket's state, selection or arming changed: brings its watch up to date (the
// epoll set for a socket on the loop, a wake-up of the poll thread otherwise).
void RewatchLocked(Table& t, SOCKET h, Sock& s, bool dropStaleRead = false);
// Takes a socket out of the epoll set (before its descriptor closes or it leaves the loop).
void UnwatchLocked(Table& t, Sock& s);

}  // namespace platform::ws_internal
