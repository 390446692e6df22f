// The asynchronous socket against real peers on loopback: our own listening socket, and plain
// POSIX sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/async_socket.h"
#include "support_pump.h"

using namespace net;
using nettest::PumpFor;
using nettest::PumpUntil;

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Records the events of a socket as text, in order.
struct Recorder {
  std::vector<std::string> events;
  std::string received;
  void Attach(TCustomAsyncSocket& s) {
    s.OnChangeState = [this](TObject*, TSocketState o, TSocketState n) {
      events.push_back("state " + std::to_string(o) + ">" + std::to_string(n));
    };
    s.OnSessionConnected = [this](TObject*, Word e) { events.push_back("connected " + std::to_string(e)); };
    s.OnSessionClosed = [this](TObject*, Word e) { events.push_back("closed " + std::to_string(e)); };
    s.OnDataAvailable = [this, &s](TObject*, Word) {
      char buf[8192];
      const int n = s.Receive(buf, sizeof buf);
      if (n > 0) {
        received.append(buf, static_cast<size_t>(n));
        if (events.empty() || events.back() != "data") events.push_back("data");
      }
    };
  }
  int Count(const std::string& e) const {
    int n = 0;
    for (const auto& x : events) n += x == e;
    return n;
  }
};

// A listening socket of ours that accepts into server-side sockets echoing what they receive.
struct EchoServer {
  TCustomAsyncSocket listener;
  std::vector<std::unique_ptr<TCustomAsyncSocket>> peers;
  bool echo = true;
  std::string received;
  EchoServer() {
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.OnSessionAvailable = [this](TObject*, Word) {
      auto peer = std::make_unique<TCustomAsyncSocket>();
      TCustomAsyncSocket* p = peer.get();
      p->OnDataAvailable = [this, p](TObject*, Word) {
        char buf[16384];
        const int n = p->Receive(buf, sizeof buf);
        if (n <= 0) return;
        received.append(buf, static_cast<size_t>(n));
        if (echo) p->Send(buf, n);
      };
      p->Dup(listener.Accept());
      peers.push_back(std::move(peer));
    };
    listener.Listen();
  }
  std::string Port() { return listener.GetBoundPort(); }
};

class AsyncSocketTest : public ::testing::Test {
 protected:
  void Connect(TCustomAsyncSocket& s, const std::string& port) {
    s.SetAddr("127.0.0.1");
    s.SetPort(port);
    s.Connect();
  }
};

TEST_F(AsyncSocketTest, RoundTripThroughOurOwnEchoServerInEventOrder) {
  EchoServer server;
  ASSERT_EQ(server.listener.State(), wsListening);
  Recorder rec;  // outlives the socket, whose destruction still reports
  TCustomAsyncSocket client;
  rec.Attach(client);
  Connect(client, server.Port());
  ASSERT_TRUE(PumpUntil([&] { return client.State() == wsConnected; }));
  EXPECT_EQ(client.PeerAddr(), "127.0.0.1");
  EXPECT_EQ(client.PeerPort(), server.Port());
  EXPECT_EQ(client.SendStr("Bonjour, serveur\r\n"), 18);
  ASSERT_TRUE(PumpUntil([&] { return rec.received.size() == 18; }));
  EXPECT_EQ(rec.received, "Bonjour, serveur\r\n");
  EXPECT_EQ(client.ReadCount(), 18);
  client.Close();
  const std::vector<std::string> expected = {"state 7>1", "state 1>3", "state 3>4", "connected 0",
                                             "data",      "state 4>7", "closed 0"};
  EXPECT_EQ(rec.events, expected);
  // the server side learns of the close once
  ASSERT_TRUE(PumpUntil([&] { return server.peers.size() == 1 && server.peers[0]->State() == wsClosed; }));
}

TEST_F(AsyncSocketTest, RefusedConnectionGivesConnectedWithErrorThenOneClose) {
  Recorder rec;  // outlives the socket, whose destruction still reports
  TCustomAsyncSocket client;
  rec.Attach(client);
  Connect(client, std::to_string(nettest::ClosedPort()));
  ASSERT_TRUE(PumpUntil([&] { return client.State() == wsClosed; }));
  PumpFor(5);
  const std::vector<std::string> expected = {"state 7>1", "state 1>3", "state 3>4", "connected 10061",
                                             "state 4>7", "closed 0"};
  EXPECT_EQ(rec.events, expected);
  EXPECT_EQ(SocketErrorText(10061), "Connection refused");
}

TEST_F(AsyncSocketTest, SocketErrorsRaiseWithTextOrGoToOnError) {
  EchoServer server;  // holds a port
  struct {
    bool withHandler;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    TCustomAsyncSocket s;
    int errors = 0;
    if (c.withHandler) s.OnError = [&](TObject*) { ++errors; };
    s.SetAddr("127.0.0.1");
    s.SetPort(server.Port());
    if (!c.withHandler) {
      try {
        s.Listen();
        ADD_FAILURE() << "Listen on a port in use did not fail";
      } catch (const ESocketException& e) {
        EXPECT_EQ(e.Message(), "Error 10048 in function Bind\r\nAddress already in use");
      }
    } else {
      EXPECT_NO_THROW(s.Listen());
      EXPECT_EQ(errors, 1);
    }
    EXPECT_EQ(s.LastError(), 10048);
    EXPECT_EQ(s.HSocket(), platform::INVALID_SOCKET);  // no handle left behind
  }
}

TEST_F(AsyncSocketTest, RefusalsBeforeAnySocketIsMade) {
  struct {
    const char* label;
    std::function<void(TCustomAsyncSocket&)> prepare;
    const char* message;
  } cases[] = {
      {"no address", [](TCustomAsyncSocket& s) { s.SetPort("80"); }, "Connect: No IP Address Specified"},
      {"no port", [](TCustomAsyncSocket& s) { s.SetAddr("127.0.0.1"); }, "Connect: No Port Specified"},
      {"no proto",
       [](TCustomAsyncSocket& s) {
         s.SetAddr("127.0.0.1");
         s.SetPort("80");
         s.SetProto("");
       },
       "Connect: No Protocol Specified"},
      {"bad host",
       [](TCustomAsyncSocket& s) {
         s.SetAddr("1.2.3.999");
         s.SetPort("80");
       },
       "connect: AsyncSocketResolveHost: Cannot convert host address '1.2.3.999', Error #11001"},
  };
  for (const auto& c : cases) {
    TCustomAsyncSocket s;
    c.prepare(s);
    try {
      s.Connect();
      ADD_FAILURE() << c.label;
    } catch (const ESocketException& e) {
      EXPECT_EQ(e.Message(), c.message) << c.label;
    }
    EXPECT_EQ(s.HSocket(), platform::INVALID_SOCKET) << c.label;
    EXPECT_EQ(s.State(), wsClosed) << c.label;
  }
}

TEST_F(AsyncSocketTest, PropertiesChangeOnlyWhileClosedAndNeedAssigningAfterClose) {
  EchoServer server;
  TCustomAsyncSocket s;
  Connect(s, server.Port());
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  EXPECT_NO_THROW(s.SetAddr("127.0.0.1"));  // same value: accepted
  struct {
    std::function<void()> set;
    const char* message;
  } cases[] = {{[&] { s.SetAddr("127.0.0.2"); }, "Cannot change Addr if not closed"},
               {[&] { s.SetPort("1"); }, "Cannot change Port if not closed"},
               {[&] { s.SetProto("udp"); }, "Cannot change Proto if not closed"},
               {[&] { s.SetLocalAddr("127.0.0.1"); }, "Cannot change LocalAddr if not closed"},
               {[&] { s.SetLocalPort("5"); }, "Cannot change LocalPort if not closed"}};
  for (const auto& c : cases) {
    try {
      c.set();
      ADD_FAILURE() << c.message;
    } catch (const ESocketException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_EQ(s.Addr(), "127.0.0.1");
  s.Close();
  try {
    s.Connect();
    ADD_FAILURE();
  } catch (const ESocketException& e) {
    EXPECT_EQ(e.Message(), "Connect: No Port Specified");
  }
  // assigning the same texts again is enough to reconnect the same object
  Connect(s, server.Port());
  EXPECT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
}

TEST_F(AsyncSocketTest, ChangeStateHandlerClosingDuringConnectIsReported) {
  EchoServer server;
  TCustomAsyncSocket s;
  s.OnChangeState = [&](TObject*, TSocketState, TSocketState n) {
    if (n == wsOpened) s.Close();
  };
  try {
    Connect(s, server.Port());
    ADD_FAILURE();
  } catch (const ESocketException& e) {
    EXPECT_EQ(e.Message(),
              "Error 10022 in function Connect (Invalid operation in OnChangeState)\r\nInvalid argument");
  }
  EXPECT_EQ(s.LastError(), 10022);
}

TEST_F(AsyncSocketTest, FourThousandBytesGoOutInThreeChunksAndDataSentComesLater) {
  EchoServer server;
  server.echo = false;
  TCustomAsyncSocket s;
  Connect(s, server.Port());
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  PumpFor(3);  // the FD_WRITE after connecting
  std::vector<int> sends;
  int dataSent = 0;
  bool insideSend = false;
  int sentInsideSend = 0;
  s.OnSendData = [&](TObject*, int n) { sends.push_back(n); };
  s.OnDataSent = [&](TObject*, Word e) {
    EXPECT_EQ(e, 0);
    ++dataSent;
    if (insideSend) ++sentInsideSend;
  };
  const std::string data = Pattern(4000);
  insideSend = true;
  EXPECT_EQ(s.Send(data.data(), 4000), 4000);
  insideSend = false;
  EXPECT_EQ(sends, (std::vector<int>{1460, 1460, 1080}));
  EXPECT_EQ(dataSent, 0);
  ASSERT_TRUE(PumpUntil([&] { return dataSent == 1; }));
  EXPECT_EQ(sentInsideSend, 0);
  ASSERT_TRUE(PumpUntil([&] { return server.received.size() == 4000; }));
  EXPECT_EQ(server.received, data);
  EXPECT_EQ(s.Send(data.data(), 0), 0);
  EXPECT_EQ(s.Send(data.data(), -3), 0);
}

TEST_F(AsyncSocketTest, LargeTransferArrivesIntactThroughPartialSends) {
  EchoServer server;
  server.echo = false;
  TCustomAsyncSocket s;
  Connect(s, server.Port());
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  long long sentTotal = 0;
  int dataSent = 0;
  s.OnSendData = [&](TObject*, int n) { sentTotal += n; };
  s.OnDataSent = [&](TObject*, Word) { ++dataSent; };
  const std::string data = Pattern(8 * 1024 * 1024 + 17);
  // three sends of uneven sizes, queued behind each other
  const size_t cuts[] = {0, 1000003, 5000000, data.size()};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(s.Send(data.data() + cuts[i], int(cuts[i + 1] - cuts[i])), int(cuts[i + 1] - cuts[i]));
  EXPECT_FALSE(s.AllSent());  // more than the kernel takes at once: the queue holds the rest
  EXPECT_GT(s.SendQueueChunks(), 1);
  ASSERT_TRUE(PumpUntil([&] { return server.received.size() >= data.size(); }, 2000));
  EXPECT_EQ(server.received.size(), data.size());
  EXPECT_TRUE(server.received == data);
  EXPECT_EQ(sentTotal, (long long)data.size());
  ASSERT_TRUE(PumpUntil([&] { return s.AllSent() && dataSent >= 1; }));
  EXPECT_EQ(s.SendQueueChunks(), 1);  // the last chunk stays for reuse
}

// A reader that keeps up takes part of a large Send straight from the caller's bytes and the
// rest from the queue, back and forth; OnSendData must still report whole chunks' pieces only.
TEST_F(AsyncSocketTest, OneLargeSendToAReaderThatKeepsUpKeepsItsChunksAndOrder) {
  nettest::PosixListener peer;
  TCustomAsyncSocket s;
  Connect(s, std::to_string(peer.port));
  const int fd = peer.AcceptOne();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  PumpFor(3);  // the FD_WRITE after connecting
  std::string data = Pattern(12 * 1024 * 1024 + 7);
  long long pos = 0;
  int crossings = 0, empty = 0;
  s.OnSendData = [&](TObject*, int n) {
    if (n <= 0) ++empty;
    if (pos % kSocketChunkSize + n > kSocketChunkSize) ++crossings;
    pos += n;
  };
  std::string got;
  std::thread reader([&] { got = nettest::ReadAll(fd, data.size() + 1); });
  ASSERT_EQ(s.Send(data.data(), int(data.size())), int(data.size()));
  const std::string sent = data;
  data.assign(data.size(), '\0');  // the caller may reuse its buffer once Send returns
  s.Flush();
  EXPECT_TRUE(s.AllSent());
  s.Close();
  reader.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(pos, (long long)sent.size());
  EXPECT_EQ(crossings, 0);
  EXPECT_EQ(empty, 0);
  ::close(fd);
}

// A handler of OnSendData that sends more from inside a large Send: its bytes go out after
// every byte of the Send that is being reported, whether the kernel took them at once or not.
TEST_F(AsyncSocketTest, BytesSentFromASendDataHandlerFollowTheWholeSendBeingReported) {
  nettest::PosixListener peer;
  TCustomAsyncSocket s;
  Connect(s, std::to_string(peer.port));
  const int fd = peer.AcceptOne();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  PumpFor(3);  // the FD_WRITE after connecting
  const std::string first = Pattern(6 * 1024 * 1024 + 3), tail = "and then this";
  int reports = 0;
  s.OnSendData = [&](TObject*, int) {
    if (++reports == 1) s.Send(tail.data(), int(tail.size()));
  };
  std::string got;
  std::thread reader([&] { got = nettest::ReadAll(fd, first.size() + tail.size() + 1); });
  ASSERT_EQ(s.Send(first.data(), int(first.size())), int(first.size()));
  s.Flush();
  s.Close();
  reader.join();
  ASSERT_EQ(got.size(), first.size() + tail.size());
  EXPECT_TRUE(got == first + tail);
  ::close(fd);
}

TEST_F(AsyncSocketTest, CloseRightAfterSendingStillDeliversEverything) {
  nettest::PosixListener peer;
  TCustomAsyncSocket s;
  Connect(s, std::to_string(peer.port));
  const int fd = peer.AcceptOne();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  const std::string data = Pattern(3 * 1024 * 1024);
  std::string got;
  std::thread reader([&] { got = nettest::ReadAll(fd, data.size() + 1); });  // reads to the end
  s.Send(data.data(), int(data.size()));
  s.Flush();
  EXPECT_TRUE(s.AllSent());
  s.Close();  // at once: bytes may still be on their way in the kernel
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  ::close(fd);
}

TEST_F(AsyncSocketTest, PeerCloseDeliversPendingDataThenOneSessionClosed) {
  nettest::PosixListener peer;
  struct {
    const char* label;
    bool localCloseAfter;
  } cases[] = {{"peer only", false}, {"peer then local close", true}};
  for (const auto& c : cases) {
    Recorder rec;  // outlives the socket, whose destruction still reports
    TCustomAsyncSocket s;
    rec.Attach(s);
    Connect(s, std::to_string(peer.port));
    const int fd = peer.AcceptOne();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
    nettest::WriteAll(fd, "dernier message");
    ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return rec.Count("closed 0") == 1; })) << c.label;
    if (c.localCloseAfter) s.Close();
    PumpFor(5);
    EXPECT_EQ(rec.received, "dernier message") << c.label;
    EXPECT_EQ(rec.Count("closed 0"), 1) << c.label;
    EXPECT_EQ(s.State(), wsClosed) << c.label;
    // data first, then the close, then the state change
    const std::vector<std::string> tail = {"data", "closed 0", "state 4>7"};
    ASSERT_GE(rec.events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(rec.events.end() - 3, rec.events.end()), tail) << c.label;
  }
}

TEST_F(AsyncSocketTest, AHandlerClosingOnTheLastDataOfAPeerCloseHearsOneClose) {
  // The peer's last bytes and its close arrive together; the handler reads one byte at a
  // time and closes the socket on the last one, which may be delivered by the close
  // notification's own drain. The close it caused is the only one it hears.
  nettest::PosixListener peer;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    TCustomAsyncSocket s;
    s.SetComponentOptions({wsoNoReceiveLoop});
    std::string got;
    int closed = 0;
    s.OnSessionClosed = [&](TObject*, Word) { ++closed; };
    s.OnDataAvailable = [&](TObject*, Word) {
      char c;
      if (s.Receive(&c, 1) == 1) got += c;
      if (got == "abc") s.Close();
    };
    Connect(s, std::to_string(peer.port));
    const int fd = peer.AcceptOne();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
    nettest::WriteAll(fd, "abc");
    ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }));
    PumpFor(5);
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(closed, 1);
  }
}

TEST_F(AsyncSocketTest, WithoutDataHandlerIncomingBytesAreDropped) {
  nettest::PosixListener peer;
  TCustomAsyncSocket s;
  Connect(s, std::to_string(peer.port));
  const int fd = peer.AcceptOne();
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  nettest::WriteAll(fd, Pattern(5000));
  ASSERT_TRUE(PumpUntil([&] { return s.RcvdCount() == 0 && s.State() == wsConnected; }));
  PumpFor(3);
  EXPECT_EQ(s.RcvdCount(), 0);
  ::close(fd);
}

TEST_F(AsyncSocketTest, NoReceiveLoopGivesOnePassPerNotification) {
  nettest::PosixListener peer;
  TCustomAsyncSocket s;
  s.SetComponentOptions({wsoNoReceiveLoop});
  std::string got;
  int calls = 0;
  s.OnDataAvailable = [&](TObject*, Word) {
    ++calls;
    char c[10];
    const int n = s.Receive(c, sizeof c);  // deliberately less than waiting
    if (n > 0) got.append(c, size_t(n));
  };
  Connect(s, std::to_string(peer.port));
  const int fd = peer.AcceptOne();
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  const std::string data = Pattern(95);
  nettest::WriteAll(fd, data);
  ASSERT_TRUE(PumpUntil([&] { return got.size() == data.size(); }));
  EXPECT_EQ(got, data);
  EXPECT_EQ(calls, 10);  // one read of at most 10 bytes per notification
  ::close(fd);
}

TEST_F(AsyncSocketTest, SendWhileConnectingFailsWithNotConnectedAndCloses) {
  EchoServer server;
  TCustomAsyncSocket s;
  int errors = 0, closed = 0;
  Word closeCode = 0;
  s.OnError = [&](TObject*) { ++errors; };
  s.OnSessionClosed = [&](TObject*, Word e) {
    ++closed;
    closeCode = e;
  };
  Connect(s, server.Port());
  ASSERT_EQ(s.State(), wsConnecting);  // FD_CONNECT not yet handled
  EXPECT_EQ(s.SendStr("trop tôt"), -1);
  EXPECT_EQ(s.LastError(), 10057);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(closeCode, 10057);
  EXPECT_EQ(s.State(), wsClosed);
  PumpFor(5);
  EXPECT_EQ(closed, 1);
}

TEST_F(AsyncSocketTest, BackgroundExceptionGoesToHandlerAndAborts) {
  struct {
    bool keepOpen;
    TSocketState after;
  } cases[] = {{false, wsClosed}, {true, wsConnected}};
  for (const auto& c : cases) {
    EchoServer server;
    TCustomAsyncSocket s;
    std::string seen;
    s.OnBgException = [&](TObject*, toolkit::Exception& e, bool& canClose) {
      seen = e.Message();
      if (c.keepOpen) canClose = false;
    };
    // An exception that leaves a handler run from the socket's window.
    s.OnSessionConnected = [&](TObject*, Word) { throw ESocketException("raised in a handler"); };
    Connect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "raised in a handler");
    EXPECT_EQ(s.State(), c.after);
  }
}

TEST_F(AsyncSocketTest, CloseDelayedAndReleaseActFromTheMessageLoop) {
  EchoServer server;
  auto* s = new TCustomAsyncSocket;
  bool destroyed = false;
  struct Watch : TComponent {
    bool* flag;
    Watch(TComponent* o, bool* f) : TComponent(o), flag(f) {}
    ~Watch() override { *flag = true; }
  };
  new Watch(s, &destroyed);  // owned by the socket: tells when the socket goes
  Connect(*s, server.Port());
  ASSERT_TRUE(PumpUntil([&] { return s->State() == wsConnected; }));
  s->OnDataAvailable = [&](TObject*, Word) {
    char b[64];
    s->Receive(b, sizeof b);
    s->CloseDelayed();  // from inside its own handler
    EXPECT_EQ(s->State(), wsConnected);
  };
  s->SendStr("x");
  ASSERT_TRUE(PumpUntil([&] { return s->State() == wsClosed; }));
  s->Release();
  EXPECT_FALSE(destroyed);
  ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
}

TEST_F(AsyncSocketTest, LibraryLoadsOnFirstUseAndUnloadsWithTheLastSocket) {
  {
    auto a = std::make_unique<TCustomAsyncSocket>();
    a->SetAddr("127.0.0.1");  // no Winsock call yet
    ASSERT_EQ(LiveSocketCount(), 1);
    EXPECT_TRUE(SocketWindowClassRegistered());
    a->SetPort(std::to_string(nettest::ClosedPort()));
    a->Connect();
    EXPECT_TRUE(WinsockLoaded());
    EXPECT_GE(platform::WSAStartupCount(), 1);
    auto b = std::make_unique<TCustomAsyncSocket>();
    EXPECT_EQ(LiveSocketCount(), 2);
    a.reset();
    EXPECT_TRUE(WinsockLoaded());  // b still lives
    b.reset();
  }
  EXPECT_FALSE(WinsockLoaded());
  EXPECT_EQ(LiveSocketCount(), 0);
  EXPECT_FALSE(SocketWindowClassRegistered());
  EXPECT_EQ(platform::WSAStartupCount(), 0);
  // the next socket loads it again
  TCustomAsyncSocket c;
  EchoServer server;
  Connect(c, server.Port());
  EXPECT_TRUE(WinsockLoaded());
  EXPECT_TRUE(PumpUntil([&] { return c.State() == wsConnected; }));
}

TEST_F(AsyncSocketTest, UdpConnectIsAtOnceConnectedAndDatagramsArrive) {
  TCustomAsyncSocket server;
  std::string got;
  server.OnDataAvailable = [&](TObject*, Word) {
    char b[2048];
    sockaddr_in from{};
    int len = sizeof from;
    const int n = server.ReceiveFrom(b, sizeof b, from, len);
    if (n > 0) got.append(b, size_t(n));
  };
  server.SetProto("udp");
  server.SetAddr("127.0.0.1");
  server.SetPort("0");
  server.Listen();
  ASSERT_EQ(server.State(), wsConnected);
  TCustomAsyncSocket client;
  int connected = -1;
  client.OnSessionConnected = [&](TObject*, Word e) { connected = e; };
  client.SetProto("udp");
  client.SetAddr("127.0.0.1");
  client.SetPort(server.GetBoundPort());
  client.Connect();
  EXPECT_EQ(connected, 0);  // inside Connect
  EXPECT_EQ(client.State(), wsConnected);
  EXPECT_EQ(client.SendStr("datagramme"), 10);
  ASSERT_TRUE(PumpUntil([&] { return got == "datagramme"; }));
}

TEST_F(AsyncSocketTest, UdpToTheBroadcastAddressSetsBroadcastOption) {
  struct {
    const char* addr;
    int broadcast;
  } cases[] = {{"255.255.255.255", 1}, {"127.0.0.1", 0}};
  for (const auto& c : cases) {
    TCustomAsyncSocket s;
    s.SetProto("udp");
    s.SetAddr(c.addr);
    s.SetPort("9");
    s.Connect();
    ASSERT_EQ(s.State(), wsConnected) << c.addr;
    int v = -1, len = 4;
    ASSERT_EQ(platform::getsockopt(s.HSocket(), platform::WS_SOL_SOCKET, platform::WS_SO_BROADCAST,
                                   reinterpret_cast<char*>(&v), &len),
              0);
    EXPECT_EQ(v, c.broadcast) << c.addr;
  }
}

TEST_F(AsyncSocketTest, ReceiveStrReadsWhatWaitsOrUpTo255Bytes) {
  nettest::PosixListener peer;
  TCustomAsyncSocket s;
  std::vector<std::string> pieces;
  s.OnDataAvailable = [&](TObject*, Word) { pieces.push_back(s.ReceiveStr()); };
  Connect(s, std::to_string(peer.port));
  const int fd = peer.AcceptOne();
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  nettest::WriteAll(fd, "ligne un\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !pieces.empty(); }));
  EXPECT_EQ(pieces[0], "ligne un\r\n");
  ::close(fd);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }));
}

TEST_F(AsyncSocketTest, PausedSocketHearsNothingUntilResumed) {
  nettest::PosixListener peer;
  Recorder rec;  // outlives the socket, whose destruction still reports
  TCustomAsyncSocket s;
  rec.Attach(s);
  Connect(s, std::to_string(peer.port));
  const int fd = peer.AcceptOne();
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  s.Pause();
  nettest::WriteAll(fd, "en pause");
  PumpFor(20);
  EXPECT_EQ(rec.received, "");
  s.Resume();
  ASSERT_TRUE(PumpUntil([&] { return rec.received == "en pause"; }));
  ::close(fd);
}

TEST_F(AsyncSocketTest, WaitForCloseReturnsOnceThePeerHasClosed) {
  nettest::PosixListener peer;
  Recorder rec;  // outlives the socket, whose destruction still reports
  TCustomAsyncSocket s;
  rec.Attach(s);
  Connect(s, std::to_string(peer.port));
  const int fd = peer.AcceptOne();
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  std::thread closer([fd] {
    nettest::WriteAll(fd, "au revoir");
    ::close(fd);
  });
  s.WaitForClose();
  closer.join();
  EXPECT_EQ(s.State(), wsClosed);
  EXPECT_EQ(rec.received, "au revoir");
  EXPECT_EQ(rec.Count("closed 0"), 1);
}

// --- look-ups -------------------------------------------------------------------------------

struct LookupRecorder {
  std::vector<int> done;
  void Attach(TCustomAsyncSocket& s) {
    s.OnDnsLookupDone = [this](TObject*, Word e) { done.push_back(e); };
  }
};

TEST_F(AsyncSocketTest, LookupsOfNamesAndAddresses) {
  struct {
    const char* name;
    int error;
    const char* result;
    bool inside;  // reported before DnsLookup returns
  } cases[] = {{"localhost", 0, "127.0.0.1", false},
               {"nulle-part.invalid", 11001, "", false},
               {"192.168.1.10", 0, "192.168.1.10", true},
               {"010.1.1.1", 0, "8.1.1.1", true}};  // inet_addr reads a leading 0 as octal
  for (const auto& c : cases) {
    LookupRecorder rec;  // outlives the socket, whose destruction still reports
    TCustomAsyncSocket s;
    rec.Attach(s);
    s.DnsLookup(c.name);
    EXPECT_EQ(rec.done.size(), c.inside ? 1u : 0u) << c.name;
    ASSERT_TRUE(PumpUntil([&] { return !rec.done.empty(); })) << c.name;
    PumpFor(3);
    EXPECT_EQ(rec.done, std::vector<int>{c.error}) << c.name;
    EXPECT_EQ(s.DnsResult(), c.result) << c.name;
    if (c.inside) {
      EXPECT_EQ(s.DnsResultList().Count(), 0) << c.name;
    } else if (c.error == 0) {
      ASSERT_GE(s.DnsResultList().Count(), 1) << c.name;
      EXPECT_EQ(s.DnsResultList().Strings(0), c.result) << c.name;
    }
  }
}

TEST_F(AsyncSocketTest, CancelOfAPendingLookupReports10004AndNothingLater) {
  platform::SetLookupHoldName("en-attente.invalid");
  LookupRecorder rec;  // outlives the socket, whose destruction still reports
  TCustomAsyncSocket s;
  rec.Attach(s);
  s.DnsLookup("en-attente.invalid");
  PumpFor(3);
  EXPECT_TRUE(rec.done.empty());
  s.CancelDnsLookup();
  EXPECT_EQ(rec.done, std::vector<int>{10004});
  platform::SetLookupHoldName(nullptr);
  // Only once no look-up thread runs is "nothing came" an answer: a cancel that failed would
  // have posted by then.
  ASSERT_TRUE(PumpUntil([] { return platform::LookupThreadCount() == 0; }));
  PumpFor(1);
  EXPECT_EQ(rec.done, std::vector<int>{10004});
  s.CancelDnsLookup();  // nothing pending: nothing happens
  EXPECT_EQ(rec.done.size(), 1u);
}

TEST_F(AsyncSocketTest, NewLookupCancelsThePendingOneSilently) {
  platform::SetLookupHoldName("en-attente.invalid");
  LookupRecorder rec;  // outlives the socket, whose destruction still reports
  TCustomAsyncSocket s;
  rec.Attach(s);
  s.DnsLookup("en-attente.invalid");
  s.DnsLookup("localhost");
  ASSERT_TRUE(PumpUntil([&] { return !rec.done.empty(); }));
  platform::SetLookupHoldName(nullptr);
  // Only once no look-up thread runs is "nothing came" an answer: a cancel that failed would
  // have posted by then.
  ASSERT_TRUE(PumpUntil([] { return platform::LookupThreadCount() == 0; }));
  PumpFor(1);
  EXPECT_EQ(rec.done, std::vector<int>{0});
  EXPECT_EQ(s.DnsResult(), "127.0.0.1");
}

TEST_F(AsyncSocketTest, DestroyingASocketWithAPendingLookupIsQuiet) {
  platform::SetLookupHoldName("en-attente.invalid");
  LookupRecorder rec;
  {
    TCustomAsyncSocket s;
    rec.Attach(s);
    s.DnsLookup("en-attente.invalid");
  }
  platform::SetLookupHoldName(nullptr);
  // Only once no look-up thread runs is "nothing came" an answer: a cancel that failed would
  // have posted by then.
  ASSERT_TRUE(PumpUntil([] { return platform::LookupThreadCount() == 0; }));
  PumpFor(1);
  EXPECT_TRUE(rec.done.empty());
}

TEST_F(AsyncSocketTest, InvalidLookupArguments) {
  struct {
    bool reverse;
    const char* text;
    const char* message;
  } cases[] = {{false, "", "DNS lookup: invalid host name."},
               {true, "", "ReverseDnsLookup: Invalid host name."},
               {true, "pas-une-adresse", "ReverseDnsLookup: Invalid host name."}};
  for (const auto& c : cases) {
    LookupRecorder rec;  // outlives the socket, whose destruction still reports
    TCustomAsyncSocket s;
    rec.Attach(s);
    try {
      c.reverse ? s.ReverseDnsLookup(c.text) : s.DnsLookup(c.text);
      ADD_FAILURE() << c.message;
    } catch (const ESocketException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    int errors = 0;
    s.OnError = [&](TObject*) { ++errors; };
    c.reverse ? s.ReverseDnsLookup(c.text) : s.DnsLookup(c.text);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(rec.done, std::vector<int>{10022});
  }
}

TEST_F(AsyncSocketTest, ReverseLookupOfLoopbackGivesAName) {
  LookupRecorder rec;  // outlives the socket, whose destruction still reports
  TCustomAsyncSocket s;
  rec.Attach(s);
  s.ReverseDnsLookup("127.0.0.1");
  ASSERT_TRUE(PumpUntil([&] { return !rec.done.empty(); }));
  ASSERT_EQ(rec.done, std::vector<int>{0});
  EXPECT_FALSE(s.DnsResult().empty());
  ASSERT_EQ(s.DnsResultList().Count(), 1);
  EXPECT_EQ(s.DnsResultList().Strings(0), s.DnsResult());
}

}  // namespace
