// The Winsock layer against plain POSIX peers on loopback: error codes, notifications posted
// to a hidden window, and asynchronous look-ups.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/winsock/winsock.h"

namespace ws = platform;
using platform::HANDLE;
using platform::HWND;
using platform::Message;
using platform::SOCKET;
using platform::WPARAM;
using namespace platform;  // constants and the remaining calls

namespace {

// Waits at most `rounds` times, each wait with a limit of 50, and returns a final check of cond. A
// condition met during the last wait still counts.
bool PumpUntil(const std::function<bool()>& cond, int rounds = 400) {
  for (int i = 0; i < rounds && !cond(); ++i) WaitAndProcessMessages(50);
  return cond();
}

// Gives late notifications a chance to arrive, so a test can then check that a count did not grow.
void PumpFor(int rounds) {
  for (int i = 0; i < rounds; ++i) WaitAndProcessMessages(10);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// POSIX listener on a kernel-chosen loopback port.
struct Listener {
  // A plain POSIX socket, not made through the layer under test, so the peer does not depend on
  // it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  // Binds port 0, then getsockname reads back the port the kernel chose.
  Listener() {
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd, 4);
  }
  ~Listener() { ::close(fd); }
  // Polls without blocking and processes messages between tries, so the layer's notifications keep
  // flowing while the test waits. Gives -1 after 400 tries.
  int Accept() {
    pollfd p{fd, POLLIN, 0};
    for (int i = 0; i < 400; ++i) {
      if (::poll(&p, 1, 0) == 1) return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      WaitAndProcessMessages(50);
    }
    return -1;
  }
};

// A hidden window that records the notifications it gets.
struct Inbox {
  // For socket notes, w is the socket handle. For look-ups, w is the request handle and event
  // holds the buffer length.
  struct Note {
    WPARAM w;
    unsigned event;
    unsigned error;
  };
  std::vector<Note> notes;
  // Routes by message number: the tests select with 1025 and look up with 1026.
  HWND wnd = AllocateHWnd([this](Message& m) {
    if (m.msg == 1025) notes.push_back({m.wParam, WSAGETSELECTEVENT(m.lParam), WSAGETSELECTERROR(m.lParam)});
    if (m.msg == 1026) lookups.push_back({m.wParam, WSAGETASYNCBUFLEN(m.lParam), WSAGETASYNCERROR(m.lParam)});
  });
  std::vector<Note> lookups;
  ~Inbox() { DeallocateHWnd(wnd); }
  // Counts the notes whose event shares any bit with the given mask.
  int Count(unsigned event) const {
    int n = 0;
    for (const auto& x : notes) n += (x.event & event) != 0;
    return n;
  }
  // The error of the first matching note; 0xFFFF when there is none, so a missing note never reads
  // as error 0.
  unsigned ErrorOf(unsigned event) const {
    for (const auto& x : notes)
      if (x.event & event) return x.error;
    return 0xFFFF;
  }
};

class WinsockTest : public ::testing::Test {
 protected:
  // Each test starts the layer at version 1.1 and checks that the layer granted that version;
  // TearDown balances the start-up.
  void SetUp() override {
    WSADATA d;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);
    EXPECT_EQ(d.wVersion, MAKEWORD(1, 1));
  }
  void TearDown() override { WSACleanup(); }
};

// The notification tests run twice: with the socket selected on the main thread (its
// dispatcher watches the socket) and selected on another thread (the poll thread watches it);
// the notifications reach the main thread's window alike.
class WinsockWatchTest : public WinsockTest, public ::testing::WithParamInterface<bool> {
 protected:
  // With the parameter set, the selection runs on a separate thread; r is read only after join, so
  // no race.
  int Select(SOCKET s, HWND wnd, UINT msg, long events) {
    if (!GetParam()) return WSAAsyncSelect(s, wnd, msg, events);
    int r = SOCKET_ERROR;
    std::thread other([&] { r = WSAAsyncSelect(s, wnd, msg, events); });
    other.join();
    return r;
  }
};

// Names the two instances after where the selection happened.
INSTANTIATE_TEST_SUITE_P(Watchers, WinsockWatchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "SelectedOnAnotherThread" : "SelectedOnTheMainThread";
                         });

// A plain test with no fixture, so no start-up is in force and the count must begin at 0.
TEST(WinsockStartup, CountedAndRequiredForEveryCall) {
  ASSERT_EQ(WSAStartupCount(), 0);
  WSASetLastError(0);
  EXPECT_EQ(ws::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  // A cleanup without a start-up fails.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  // Version 1.0 is refused and does not count. The 1.1 and 2.2 start-ups that follow bring the
  // count to 2, so one cleanup leaves 1 in force.
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), nullptr), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), 0);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), 0);
  EXPECT_EQ(WSACleanup(), 0);
  const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);  // one start-up is still in force
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(ws::closesocket(s), 0);
  // The second cleanup brings the count to 0, so the name look-up below fails again.
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(ws::gethostbyname("localhost"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(WinsockTest, FailuresCarryWinsockCodes) {
  Listener busy;
  // A listener opened and closed at once leaves a port with nothing listening, so a connect to it
  // is refused.
  const int closedPort = [] {
    Listener l;
    return l.port;
  }();
  struct {
    const char* label;
    std::function<int()> call;
    int code;
  } cases[] = {
      {"send unconnected",
       [] {
         const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
         const int r = ws::send(s, "x", 1, 0);
         // closesocket may overwrite the last error, so the code from the call under test is saved
         // and then restored.
         const int e = WSAGetLastError();
         ws::closesocket(s);
         WSASetLastError(e);
         return r;
       },
       WSAENOTCONN},
      {"blocking connect refused",
       [&] {
         const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in a = Loopback(closedPort);
         const int r = ws::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
         const int e = WSAGetLastError();
         ws::closesocket(s);
         WSASetLastError(e);
         return r;
       },
       WSAECONNREFUSED},
      {"bind in use",
       [&] {
         const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in a = Loopback(busy.port);
         const int r = ws::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
         const int e = WSAGetLastError();
         ws::closesocket(s);
         WSASetLastError(e);
         return r;
       },
       WSAEADDRINUSE},
      {"unknown handle", [] { return ws::closesocket(SOCKET(12345)); }, WSAENOTSOCK},
      {"unknown option",
       [] {
         const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
         int v = 1;
         // An option number the layer does not recognise.
         const int r = ws::setsockopt(s, WS_SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&v), 4);
         const int e = WSAGetLastError();
         ws::closesocket(s);
         WSASetLastError(e);
         return r;
       },
       WSAENOPROTOOPT},
      {"short address record",
       [] {
         const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in a = Loopback(1);
         // A length of 8 is shorter than sockaddr_in.
         const int r = ws::connect(s, reinterpret_cast<sockaddr*>(&a), 8);
         const int e = WSAGetLastError();
         ws::closesocket(s);
         WSASetLastError(e);
         return r;
       },
       WSAEFAULT},
      {"other family", [] { return ws::socket(AF_INET6, SOCK_STREAM, 0) == INVALID_SOCKET ? -1 : 0; },
       WSAEAFNOSUPPORT},
  };
  for (const auto& c : cases) {
    // Clearing first ensures a stale code cannot pass the check.
    WSASetLastError(0);
    EXPECT_EQ(c.call(), SOCKET_ERROR) << c.label;
    EXPECT_EQ(WSAGetLastError(), c.code) << c.label;
  }
}

// The handle just closed is not handed out again, so it still fails with WSAENOTSOCK.
TEST_F(WinsockTest, HandlesAreNeverReused) {
  const SOCKET a = ws::socket(AF_INET, SOCK_STREAM, 0);
  ws::closesocket(a);
  const SOCKET b = ws::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(a, b);
  WSASetLastError(0);
  EXPECT_EQ(ws::send(a, "x", 1, 0), SOCKET_ERROR);  // the old handle stays dead
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  ws::closesocket(b);
}

TEST_F(WinsockTest, LingerAndBooleanOptionsUseTheWinsockRecords) {
  const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  WS_LINGER l{1, 7};
  ASSERT_EQ(ws::setsockopt(s, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<char*>(&l), sizeof l), 0);
  WS_LINGER back{};
  int len = sizeof back;
  ASSERT_EQ(ws::getsockopt(s, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<char*>(&back), &len), 0);
  EXPECT_EQ(back.l_onoff, 1);
  EXPECT_EQ(back.l_linger, 7);
  const int minusOne = -1;  // Winsock's True
  ASSERT_EQ(ws::setsockopt(s, WS_SOL_SOCKET, WS_SO_KEEPALIVE, reinterpret_cast<const char*>(&minusOne), 4), 0);
  int v = 0;
  len = 4;
  ASSERT_EQ(ws::getsockopt(s, WS_SOL_SOCKET, WS_SO_KEEPALIVE, reinterpret_cast<char*>(&v), &len), 0);
  // The layer stores -1 as on and reports it back as 1.
  EXPECT_EQ(v, 1);
  ws::closesocket(s);
}

TEST_P(WinsockWatchTest, AsyncSelectReportsConnectWriteReadOobAndOneClose) {
  Listener peer;
  Inbox inbox;
  const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(Select(s, inbox.wnd, 1025, FD_READ | FD_WRITE | FD_OOB | FD_CONNECT | FD_CLOSE), 0);
  sockaddr_in a = Loopback(peer.port);
  // Once the socket is selected, connect does not wait: it reports WSAEWOULDBLOCK and its end
  // arrives as FD_CONNECT.
  EXPECT_EQ(ws::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  const int fd = peer.Accept();
  ASSERT_GE(fd, 0);
  // FD_WRITE is armed by the successful connect, so it always follows FD_CONNECT.
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_WRITE) == 1; }));
  ASSERT_GE(inbox.notes.size(), 2u);
  EXPECT_EQ(inbox.notes[0].event, unsigned(FD_CONNECT));  // connect first, then room to write
  EXPECT_EQ(inbox.notes[0].error, 0u);
  EXPECT_EQ(inbox.notes[0].w, WPARAM(s));
  EXPECT_EQ(inbox.notes[1].event, unsigned(FD_WRITE));

  // one FD_READ until recv is called, then another while bytes wait
  ASSERT_EQ(::send(fd, "abcdef", 6, 0), 6);
  // The read stays disarmed after the first FD_READ, so the extra pumping adds no second one.
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_READ) == 1; }));
  PumpFor(5);
  EXPECT_EQ(inbox.Count(FD_READ), 1);
  ws::u_long waiting = 0;
  // FIONREAD reports all 6 waiting bytes.
  ASSERT_EQ(ws::ioctlsocket(s, WS_FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 6u);
  char buf[16];
  // Reading 2 of the 6 bytes re-arms the read while 4 remain, which brings the second FD_READ.
  EXPECT_EQ(ws::recv(s, buf, 2, 0), 2);
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_READ) == 2; }));
  EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  // An empty selected socket reports WSAEWOULDBLOCK instead of blocking.
  EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  // urgent data
  ASSERT_EQ(::send(fd, "!", 1, MSG_OOB), 1);
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_OOB) == 1; }));
  EXPECT_EQ(ws::recv(s, buf, 1, MSG_OOB), 1);
  EXPECT_EQ(buf[0], '!');

  ::close(fd);
  // After the peer's orderly close, FD_CLOSE carries error 0. Because closeSent stops further
  // polling, more pumping adds no second FD_CLOSE.
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_CLOSE) == 1; }));
  EXPECT_EQ(inbox.ErrorOf(FD_CLOSE), 0u);
  PumpFor(10);
  EXPECT_EQ(inbox.Count(FD_CLOSE), 1);
  EXPECT_EQ(ws::closesocket(s), 0);
}

// A linger of zero seconds makes the peer's close send a reset, which arrives as FD_CLOSE with
// WSAECONNRESET.
TEST_P(WinsockWatchTest, ResetByPeerArrivesAsCloseWithTheCode) {
  Listener peer;
  Inbox inbox;
  const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  Select(s, inbox.wnd, 1025, FD_CONNECT | FD_CLOSE);
  sockaddr_in a = Loopback(peer.port);
  ws::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int fd = peer.Accept();
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_CONNECT) == 1; }));
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);  // sends a reset
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_CLOSE) == 1; }));
  EXPECT_EQ(inbox.ErrorOf(FD_CLOSE), unsigned(WSAECONNRESET));
  ws::closesocket(s);
}

// The first mask watches no reads, so the data stays unread when the reset comes. The second reads
// the data first.
TEST_P(WinsockWatchTest, AResetAfterDataKeepsItsCodeWhetherOrNotReadsAreWatched) {
  // Peeking at a reset socket consumes its error: the close must still carry the reset.
  for (long mask : {FD_CONNECT | FD_CLOSE, FD_CONNECT | FD_READ | FD_CLOSE}) {
    SCOPED_TRACE(mask);
    Listener peer;
    Inbox inbox;
    const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
    Select(s, inbox.wnd, 1025, mask);
    sockaddr_in a = Loopback(peer.port);
    ws::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int fd = peer.Accept();
    ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_CONNECT) == 1; }));
    ASSERT_EQ(::send(fd, "data", 4, 0), 4);
    if (mask & FD_READ) {
      // The data is read first: the reset then finds an empty socket.
      ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_READ) == 1; }));
      char buf[8];
      EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 4);
      PumpFor(5);  // the poll thread watches for reads again
    }
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_CLOSE) == 1; }));
    EXPECT_EQ(inbox.ErrorOf(FD_CLOSE), unsigned(WSAECONNRESET));
    ws::closesocket(s);
  }
}

// The data is read in full, so nothing is left to notify until the peer writes again.
TEST_P(WinsockWatchTest, AFullReadThatEmptiesTheSocketStillHearsLaterData) {
  Listener peer;
  Inbox inbox;
  const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  Select(s, inbox.wnd, 1025, FD_READ | FD_CONNECT | FD_CLOSE);
  sockaddr_in a = Loopback(peer.port);
  ws::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int fd = peer.Accept();
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_CONNECT) == 1; }));
  ASSERT_EQ(::send(fd, "abcd", 4, 0), 4);
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_READ) == 1; }));
  char buf[8];
  EXPECT_EQ(ws::recv(s, buf, 4, 0), 4);  // fills the buffer and empties the socket
  PumpFor(5);
  EXPECT_EQ(inbox.Count(FD_READ), 1);  // nothing waits: no notification
  ASSERT_EQ(::send(fd, "efg", 3, 0), 3);
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_READ) == 2; }));
  EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 3);
  EXPECT_EQ(std::string(buf, 3), "efg");
  ::close(fd);
  ws::closesocket(s);
}

// The writer and closer run on their own threads, so the main thread is already inside the
// unbounded wait when the socket becomes ready.
TEST_P(WinsockWatchTest, AWaitWithoutLimitWakesForTheSocket) {
  // A synchronous wait sleeps in the message loop with no time-out: the socket's own
  // readiness must end the sleep, whichever thread watches it.
  Listener peer;
  Inbox inbox;
  const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(Select(s, inbox.wnd, 1025, FD_READ | FD_CONNECT | FD_CLOSE), 0);
  sockaddr_in a = Loopback(peer.port);
  ws::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int fd = peer.Accept();
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_CONNECT) == 1; }));
  std::thread writer([fd] { ASSERT_EQ(::send(fd, "xyz", 3, 0), 3); });
  while (inbox.Count(FD_READ) == 0) WaitAndProcessMessages(INFINITE_WAIT);
  writer.join();
  char buf[8];
  EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 3);
  std::thread closer([fd] { ::close(fd); });
  while (inbox.Count(FD_CLOSE) == 0) WaitAndProcessMessages(INFINITE_WAIT);
  closer.join();
  // After the peer closes, a peek finds the end of the stream rather than bytes, so only FD_CLOSE
  // is posted and no second FD_READ.
  EXPECT_EQ(inbox.Count(FD_READ), 1);
  ws::closesocket(s);
}

// This test uses WSAAsyncSelect directly, on the main thread only.
TEST_F(WinsockTest, GatheredSendGoesOutInOrderAndNeedsAConnection) {
  Listener peer;
  Inbox inbox;
  const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  char one[] = "first ", two[] = "second ", three[] = "third";
  WSABUF bufs[] = {{6, one}, {7, two}, {5, three}};
  ws::u_long sent = 0;
  // A gathered send on an unconnected socket fails with WSAENOTCONN.
  EXPECT_EQ(WSASend(s, bufs, 3, &sent, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
  WSAAsyncSelect(s, inbox.wnd, 1025, FD_CONNECT | FD_WRITE | FD_CLOSE);
  sockaddr_in a = Loopback(peer.port);
  ws::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int fd = peer.Accept();
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_CONNECT) == 1; }));
  ASSERT_EQ(WSASend(s, bufs, 3, &sent, 0), 0);
  // The three buffers add up to 6 + 7 + 5 = 18 bytes.
  EXPECT_EQ(sent, 18u);
  // Closing first lets the peer's recv loop stop at the end of the stream.
  ws::closesocket(s);
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  EXPECT_EQ(got, "first second third");
  ::close(fd);
}

// A refused asynchronous connect reports only FD_CONNECT carrying the error.
TEST_P(WinsockWatchTest, RefusedAsyncConnectArrivesAsConnectWithTheCodeAndNoClose) {
  const int closedPort = [] {
    Listener l;
    return l.port;
  }();
  Inbox inbox;
  const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  Select(s, inbox.wnd, 1025, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
  sockaddr_in a = Loopback(closedPort);
  EXPECT_EQ(ws::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_CONNECT) == 1; }));
  EXPECT_EQ(inbox.ErrorOf(FD_CONNECT), unsigned(WSAECONNREFUSED));
  PumpFor(10);
  // The single note is FD_CONNECT: a failed connect posts no FD_WRITE and no FD_CLOSE.
  EXPECT_EQ(inbox.notes.size(), 1u);
  ws::closesocket(s);
}

// FD_ACCEPT stays disarmed until accept is called, then is posted again while a connection still
// waits.
TEST_P(WinsockWatchTest, AcceptIsAnnouncedAgainWhileConnectionsWait) {
  Inbox inbox;
  const SOCKET l = ws::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(ws::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int len = sizeof a;
  ASSERT_EQ(ws::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(ws::listen(l, 5), 0);
  ASSERT_EQ(Select(l, inbox.wnd, 1025, FD_ACCEPT), 0);
  int c1 = ::socket(AF_INET, SOCK_STREAM, 0), c2 = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(c1, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::connect(c2, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_ACCEPT) == 1; }));
  PumpFor(5);
  EXPECT_EQ(inbox.Count(FD_ACCEPT), 1);  // not again before accept
  sockaddr_in peer{};
  int plen = sizeof peer;
  const SOCKET x = ws::accept(l, reinterpret_cast<sockaddr*>(&peer), &plen);
  ASSERT_NE(x, INVALID_SOCKET);
  // accept fills in the peer's loopback address.
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  ASSERT_TRUE(PumpUntil([&] { return inbox.Count(FD_ACCEPT) == 2; }));  // the second one waits
  const SOCKET y = ws::accept(l, nullptr, nullptr);
  EXPECT_NE(y, INVALID_SOCKET);
  EXPECT_EQ(ws::send(x, "ok", 2, 0), 2);  // accepted sockets are connected
  char b[2];
  EXPECT_EQ(::recv(c1, b, 2, 0), 2);
  for (SOCKET s : {x, y, l}) ws::closesocket(s);
  ::close(c1);
  ::close(c2);
}

// The buffer is aligned for hostent because the entry is written into its start.
TEST_F(WinsockTest, AsyncLookupWritesAHostEntryIntoTheCallersBuffer) {
  Inbox inbox;
  alignas(hostent) char buf[1025];
  const HANDLE h = WSAAsyncGetHostByName(inbox.wnd, 1026, "localhost", buf, sizeof buf);
  // A zero handle would mean the request was refused.
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(PumpUntil([&] { return !inbox.lookups.empty(); }));
  ASSERT_EQ(inbox.lookups[0].w, WPARAM(h));
  ASSERT_EQ(inbox.lookups[0].error, 0u);
  EXPECT_LE(inbox.lookups[0].event, sizeof buf);  // bytes used
  const auto* he = reinterpret_cast<const hostent*>(buf);
  EXPECT_EQ(he->h_addrtype, AF_INET);
  EXPECT_EQ(he->h_length, 4);
  ASSERT_NE(he->h_addr_list[0], nullptr);
  in_addr first;
  std::memcpy(&first, he->h_addr_list[0], 4);
  EXPECT_STREQ(ws::inet_ntoa(first), "127.0.0.1");
  // every pointer of the entry points into the caller's buffer
  EXPECT_GE(he->h_name, buf);
  EXPECT_LT(he->h_name, buf + sizeof buf);
}

// The small buffer is filled with a marker byte so any write into it shows.
TEST_F(WinsockTest, AsyncLookupFailuresAndTooSmallBuffers) {
  Inbox inbox;
  alignas(hostent) char small[40];
  alignas(hostent) char big[1025];
  std::memset(small, 0x5A, sizeof small);
  const HANDLE h1 = WSAAsyncGetHostByName(inbox.wnd, 1026, "localhost", small, sizeof small);
  const HANDLE h2 = WSAAsyncGetHostByName(inbox.wnd, 1026, "nulle-part.invalid", big, sizeof big);
  ASSERT_TRUE(PumpUntil([&] { return inbox.lookups.size() == 2; }));
  for (const auto& r : inbox.lookups) {
    if (r.w == WPARAM(h1)) {
      // Too small a buffer gives WSAENOBUFS, with the size the entry would need in the length
      // field.
      EXPECT_EQ(r.error, unsigned(WSAENOBUFS));
      EXPECT_GT(r.event, sizeof small);  // the size it would need
    } else {
      EXPECT_EQ(r.w, WPARAM(h2));
      EXPECT_EQ(r.error, unsigned(WSAHOST_NOT_FOUND));
    }
  }
  for (unsigned char c : small) EXPECT_EQ(c, 0x5A);  // nothing written past or into it
  // refusals when starting
  EXPECT_EQ(WSAAsyncGetHostByName(inbox.wnd, 1026, "localhost", big + 1, 100), 0u);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  // A null window is refused with WSAEINVAL.
  EXPECT_EQ(WSAAsyncGetHostByName(HWND(nullptr), 1026, "localhost", big, sizeof big), 0u);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockTest, CancelledLookupNeitherWritesNorPosts) {
  Inbox inbox;
  // The hold name is set before the request starts and cleared after the cancel.
  SetLookupHoldName("retenu.invalid");
  alignas(hostent) char buf[1025];
  std::memset(buf, 0x33, sizeof buf);
  const HANDLE h = WSAAsyncGetHostByName(inbox.wnd, 1026, "retenu.invalid", buf, sizeof buf);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(WSACancelAsyncRequest(h), 0);
  SetLookupHoldName(nullptr);
  // Only once no look-up thread runs is "nothing came" an answer.
  ASSERT_TRUE(PumpUntil([] { return LookupThreadCount() == 0; }));
  PumpFor(1);
  EXPECT_TRUE(inbox.lookups.empty());
  for (unsigned char c : buf) ASSERT_EQ(c, 0x33);
  // A second cancel of the same handle fails with WSAEALREADY; handle 0 fails with WSAEINVAL.
  EXPECT_EQ(WSACancelAsyncRequest(h), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
  EXPECT_EQ(WSACancelAsyncRequest(HANDLE(0)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockTest, NamesServicesAndProtocols) {
  hostent* he = ws::gethostbyname("localhost");
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(he->h_length, 4);
  EXPECT_EQ(ws::gethostbyname("nulle-part.invalid"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  servent* se = ws::getservbyname("http", "tcp");
  ASSERT_NE(se, nullptr);
  // s_port is in network byte order, so ntohs gives 80.
  EXPECT_EQ(ntohs(uint16_t(se->s_port)), 80);
  EXPECT_EQ(ws::getservbyname("pas-un-service", "tcp"), nullptr);
  protoent* pe = ws::getprotobyname("udp");
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->p_proto, 17);
  struct {
    const char* text;
    ws::u_long value;
  } addrs[] = {{"127.0.0.1", htonl(0x7F000001)}, {"010.1.1.1", htonl(0x08010101)},
               {"pas une adresse", INADDR_NONE}, {"", INADDR_NONE}, {nullptr, INADDR_NONE}};
  // A leading zero makes a part octal, so "010" is 8 and the address is 0x08010101. An empty text,
  // a null pointer and non-numeric text all give INADDR_NONE.
  for (const auto& c : addrs) EXPECT_EQ(ws::inet_addr(c.text), c.value) << (c.text ? c.text : "null");
}

}  // namespace
