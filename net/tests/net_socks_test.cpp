// The SOCKS layer against a scripted proxy on loopback (exact bytes, every reply code) and
// against a real SOCKS 5 proxy (microsocks).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "net/line_socket.h"
#include "support_peers.h"
#include "support_pump.h"
#include "support_socks_peer.h"

using namespace net;
using nettest::PeerRead;
using nettest::PumpUntil;

namespace {

// Each int becomes one char, so values such as 0xFF or 0xD2 are stored as that single byte.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

// Fixture that records every SOCKS and session callback as a text event, in the order they fire,
// so tests can compare whole sequences. firstCount and firstDataCount keep RcvdCount at the
// successful session connect and at the first data event, and -1 means not yet seen.
class SocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sock = std::make_unique<TAsyncSocket>();
    sock->OnSocksError = [this](TObject*, int e, const std::string& m) {
      events.push_back("socks error " + std::to_string(e) + " " + m);
    };
    sock->OnSocksConnected = [this](TObject*, Word e) {
      events.push_back("socks connected " + std::to_string(e));
    };
    sock->OnSocksAuthState = [this](TObject*, TSocksAuthState s) {
      events.push_back("auth " + std::to_string(int(s)));
    };
    sock->OnSessionConnected = [this](TObject*, Word e) {
      events.push_back("connected " + std::to_string(e));
      // The count is kept only on success, to show how much data had already arrived together with
      // the proxy's reply.
      if (e == 0) firstCount = sock->RcvdCount();
    };
    sock->OnSessionClosed = [this](TObject*, Word e) {
      events.push_back("closed " + std::to_string(e));
    };
    sock->OnDataAvailable = [this](TObject*, Word) {
      if (dataEvents++ == 0) firstDataCount = sock->RcvdCount();
      received += sock->ReceiveStr();
    };
  }
  void TearDown() override {
    sock.reset();
    if (peer >= 0) ::close(peer);
  }
  // Connects through the scripted proxy to example.host:8080 and accepts the proxy side.
  void ConnectVia(const std::string& level, const std::string& user = "",
                  const std::string& pass = "") {
    // The server address has spaces around it, and the test still expects to reach the proxy.
    sock->SetSocksServer(" 127.0.0.1 ");
    sock->SetSocksPort(std::to_string(proxy.port));
    sock->SetSocksLevel(level);
    sock->SetSocksUsercode(user);
    sock->SetSocksPassword(pass);
    // Username/password authentication is requested only when a password is given.
    if (!pass.empty()) sock->SetSocksAuthentication(socksAuthenticateUsercode);
    // Level 4 carries an IPv4 address in its request, so it gets a numeric destination. The other
    // levels send the host name.
    sock->SetAddr(level == "4" ? "127.0.0.1" : "example.host");
    sock->SetPort("8080");
    sock->Connect();
    peer = proxy.AcceptOne();
    ASSERT_GE(peer, 0);
  }
  void Answer(const std::string& bytes) { nettest::WriteAll(peer, bytes); }
  bool EventSeen(const std::string& e) {
    // Pumps until the event appears anywhere in the list. Returns false if PumpUntil gives up
    // first.
    return PumpUntil([&] {
      for (const auto& x : events)
        if (x == e) return true;
      return false;
    });
  }

  nettest::PosixListener proxy;
  int peer = -1;
  std::unique_ptr<TAsyncSocket> sock;
  std::vector<std::string> events;
  std::string received;
  int dataEvents = 0, firstDataCount = -1, firstCount = -1;
};

// SOCKS 5 CONNECT request: version 5, command 1, reserved 0, address type 3 (name), length 12 for
// "example.host", then port 0x1F90 = 8080 in network order.
const std::string kConnect5 =
    Bytes({5, 1, 0, 3, 12}) + "example.host" + Bytes({0x1F, 0x90});

TEST_F(SocksTest, Socks5GrantWithDataInTheSameRead) {
  ConnectVia("5");
  // Greeting: version 5, one method offered, method 0 (no authentication).
  EXPECT_EQ(PeerRead(peer, 3), Bytes({5, 1, 0}));
  Answer(Bytes({5, 0}));
  EXPECT_EQ(PeerRead(peer, kConnect5.size()), kConnect5);
  EXPECT_TRUE(nettest::PeerQuiet(peer));
  // "socks connected 0" fires once the TCP link to the proxy is up, before any SOCKS reply comes
  // back.
  EXPECT_TRUE(events.size() == 1 && events[0] == "socks connected 0");
  Answer(Bytes({5, 0, 0, 1, 10, 1, 2, 3, 0x04, 0xD2}) + "hello");
  ASSERT_TRUE(PumpUntil([&] { return received == "hello"; }));
  EXPECT_EQ(events, (std::vector<std::string>{"socks connected 0", "connected 0"}));
  EXPECT_EQ(firstCount, 5);
  EXPECT_EQ(firstDataCount, 5);
  EXPECT_EQ(dataEvents, 1);
  EXPECT_EQ(sock->BoundAddr(), "10.1.2.3");
  EXPECT_EQ(sock->BoundPort(), "1234");
  // After the negotiation the socket is a plain connection.
  sock->SendStr("ping");
  EXPECT_EQ(PeerRead(peer, 4), "ping");
  Answer("more");
  EXPECT_TRUE(PumpUntil([&] { return received == "hellomore"; }));
}

TEST_F(SocksTest, Socks5BoundNameLongerThanTheOldBuffer) {
  ConnectVia("5");
  EXPECT_EQ(PeerRead(peer, 3), Bytes({5, 1, 0}));
  Answer(Bytes({5, 0}));
  PeerRead(peer, kConnect5.size());
  const std::string name(200, 'n');
  // Bound address type 3 with a 200-byte name and port {0, 80} = 80. The whole name must come back
  // from BoundAddr.
  Answer(Bytes({5, 0, 0, 3, 200}) + name + Bytes({0, 80}));
  ASSERT_TRUE(EventSeen("connected 0"));
  EXPECT_EQ(sock->BoundAddr(), name);
  EXPECT_EQ(sock->BoundPort(), "80");
}

struct ReplyCase {
  int reply;
  int code;
  const char* msg;
};

TEST_F(SocksTest, Socks5ReplyCodesFailTheSession) {
  // SOCKS 5 reply codes 1 to 9 become error codes 20004 to 20012, that is the reply plus 20003.
  // Code 9 has no name, so its message carries the number.
  const ReplyCase cases[] = {
      {1, 20004, "general SOCKS server failure"}, {2, 20005, "connection not allowed by ruleset"},
      {3, 20006, "network unreachable"},          {4, 20007, "host unreachable"},
      {5, 20008, "connection refused"},           {6, 20009, "time to live expired"},
      {7, 20010, "command not supported"},        {8, 20011, "address type not supported"},
      {9, 20012, "unassigned error #9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    TearDown();
    events.clear();
    SetUp();
    ConnectVia("5");
    PeerRead(peer, 3);
    Answer(Bytes({5, 0}));
    PeerRead(peer, kConnect5.size());
    Answer(Bytes({5, c.reply, 0, 1, 0, 0, 0, 0, 0, 0}));
    const std::string code = std::to_string(c.code);
    ASSERT_TRUE(EventSeen("closed " + code));
    // Each failure follows the same order: socks error, then the session connect event and then
    // the close, both carrying that same code.
    EXPECT_EQ(events, (std::vector<std::string>{"socks connected 0",
                                                "socks error " + code + " " + c.msg,
                                                "connected " + code, "closed " + code}));
    EXPECT_EQ(sock->State(), wsClosed);
  }
}

TEST_F(SocksTest, BadMethodRepliesFail) {
  const struct {
    std::string reply;
    const char* event;
  } cases[] = {
      {Bytes({4, 0}), "socks error 20002 socks version error"},
      {Bytes({5, 0xFF}), "socks error 20003 authentification method not acceptable"},
      {Bytes({5, 9, 0, 0}), "socks error 20003 authentification method not acceptable"},
  };
  for (const auto& c : cases) {
    TearDown();
    events.clear();
    SetUp();
    ConnectVia("5");
    PeerRead(peer, 3);
    Answer(c.reply);
    EXPECT_TRUE(EventSeen(c.event));
  }
}

TEST_F(SocksTest, UserPasswordReplyByteByByte) {
  ConnectVia("5", "user", "pass");
  // With credentials, the greeting offers method 2 (username/password). The sub-negotiation is
  // version 1, length 4, "user", length 4, "pass", which makes 11 bytes.
  EXPECT_EQ(PeerRead(peer, 3), Bytes({5, 1, 2}));
  Answer(Bytes({5, 2}));
  EXPECT_EQ(PeerRead(peer, 11), Bytes({1, 4}) + "user" + Bytes({4}) + "pass");
  // Only the first byte of the two-byte reply is sent. Nothing more may go out and only "auth 0"
  // is reported until the status byte arrives.
  Answer(Bytes({1}));
  EXPECT_TRUE(nettest::PeerQuiet(peer));
  EXPECT_EQ(events, (std::vector<std::string>{"socks connected 0", "auth 0"}));
  Answer(Bytes({0}));
  EXPECT_EQ(PeerRead(peer, kConnect5.size()), kConnect5);
  EXPECT_EQ(events.back(), "auth 1");
}

TEST_F(SocksTest, UserPasswordRejected) {
  ConnectVia("5", "user", "pass");
  PeerRead(peer, 3);
  Answer(Bytes({5, 2}));
  PeerRead(peer, 11);
  // Status 1 fails authentication with 20015 and takes the same error, connect, close order as
  // reply failures.
  Answer(Bytes({1, 1}));
  ASSERT_TRUE(EventSeen("closed 20015"));
  EXPECT_EQ(events, (std::vector<std::string>{"socks connected 0", "auth 0",
                                              "socks error 20015 socks authentication failed",
                                              "connected 20015", "closed 20015"}));
}

TEST_F(SocksTest, ProxyHangingUpDuringAuthenticationReportsAuthFailure) {
  ConnectVia("5", "user", "pass");
  PeerRead(peer, 3);
  Answer(Bytes({5, 2}));
  PeerRead(peer, 11);
  ::close(peer);
  peer = -1;
  ASSERT_TRUE(EventSeen("closed 0"));
  // A hang-up during authentication reports "auth 2" and closes with code 0, with no socks error
  // event.
  EXPECT_EQ(events, (std::vector<std::string>{"socks connected 0", "auth 0", "auth 2", "closed 0"}));
}

TEST_F(SocksTest, AuthenticationNotRequiredWhenProxyChoosesNone) {
  ConnectVia("5", "user", "pass");
  PeerRead(peer, 3);
  Answer(Bytes({5, 0}));
  EXPECT_EQ(PeerRead(peer, kConnect5.size()), kConnect5);
  // The proxy picks method 0 although credentials were set. The socket reports "auth 3" and goes
  // straight on to the CONNECT request.
  EXPECT_EQ(events.back(), "auth 3");
}

TEST_F(SocksTest, Socks4RequestAndReplies) {
  // SOCKS 4 replies: 90 grants the connection, and 92 maps to the same 20008 as the SOCKS 5
  // refusal. 95 is unknown and gets 20012, with its number in the message.
  const ReplyCase cases[] = {
      {90, 0, ""},
      {91, 20016, "request rejected or failed"},
      {92, 20008, "connection refused"},
      {93, 20015, "authentification failed"},
      {95, 20012, "unassigned error #95"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    TearDown();
    events.clear();
    SetUp();
    ConnectVia("4", "uid");
    EXPECT_EQ(PeerRead(peer, 12), Bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1}) + "uid" + Bytes({0}));
    Answer(Bytes({0, c.reply, 0, 0, 0, 0, 0, 0}));
    if (c.code == 0) {
      ASSERT_TRUE(EventSeen("connected 0"));
      Answer("data");
      EXPECT_TRUE(PumpUntil([&] { return received == "data"; }));
    } else {
      const std::string code = std::to_string(c.code);
      ASSERT_TRUE(EventSeen("closed " + code));
      EXPECT_EQ(events[1], "socks error " + code + " " + c.msg);
      EXPECT_EQ(events[2], "connected " + code);
    }
  }
}

TEST_F(SocksTest, Socks4ARequestCarriesTheName) {
  ConnectVia("4a", "uid");
  const std::string expected =
      Bytes({4, 1, 0x1F, 0x90, 0, 0, 0, 1}) + "uid" + Bytes({0}) + "example.host" + Bytes({0});
  EXPECT_EQ(PeerRead(peer, expected.size()), expected);
  Answer(Bytes({0, 90, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(EventSeen("connected 0"));
}

TEST_F(SocksTest, Socks4UnresolvableDestinationFailsTheSession) {
  sock->SetSocksServer("127.0.0.1");
  sock->SetSocksPort(std::to_string(proxy.port));
  sock->SetSocksLevel("4");
  sock->SetAddr("no-such-host.invalid");
  sock->SetPort("80");
  sock->Connect();
  peer = proxy.AcceptOne();
  // SOCKS 4 needs the name resolved on the client side. Here that fails, so the error 20017
  // carries the exception text, and the test checks its start through rfind at position 0.
  ASSERT_TRUE(EventSeen("closed 20017"));
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1].rfind("socks error 20017 ESocketException AsyncSocketResolveHost", 0), 0u)
      << events[1];
  EXPECT_EQ(events[2], "connected 20017");  // the application learns it never connected
}

TEST_F(SocksTest, LevelSetter) {
  const struct {
    const char* in;
    const char* stored;  // nullptr: refused
  } cases[] = {{"4", "4"}, {"4a", "4A"}, {"4A", "4A"}, {"5", "5"}, {"6", nullptr},
               {"4b", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    TAsyncSocket s;
    s.SetSocksLevel("4");
    if (c.stored) {
      s.SetSocksLevel(c.in);
      EXPECT_EQ(s.SocksLevel(), c.stored);
    } else {
      try {
        s.SetSocksLevel(c.in);
        ADD_FAILURE() << c.in;
      } catch (ESocketException& e) {
        EXPECT_EQ(e.Message(), "Invalid socks level. Must be 4, 4A or 5.");
      }
      EXPECT_EQ(s.SocksLevel(), "4");
    }
  }
}

TEST_F(SocksTest, RefusedOperations) {
  const struct {
    const char* what;
    std::function<void(TAsyncSocket&)> run;
    const char* message;
  } cases[] = {
      {"udp", [](TAsyncSocket& s) { s.SetProto("udp"); s.Connect(); },
       "tcp is the only protocol supported thru socks server"},
      {"listen", [](TAsyncSocket& s) { s.Listen(); },
       "Listening is not supported thru socks server"},
      {"long name", [](TAsyncSocket& s) { s.SetAddr(std::string(122, 'h')); s.Connect(); },
       "connect: socks user code, password or host name too long"},
      {"long 4A", [](TAsyncSocket& s) {
         s.SetSocksLevel("4A");
         s.SetSocksUsercode(std::string(60, 'u'));
         s.SetAddr(std::string(59, 'h'));
         s.Connect();
       }, "connect: socks user code, password or host name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TAsyncSocket s;
    s.SetSocksServer("127.0.0.1");
    s.SetSocksPort(std::to_string(proxy.port));
    s.SetAddr("example.host");
    s.SetPort("80");
    try {
      c.run(s);
      ADD_FAILURE() << "no exception";
    } catch (ESocketException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(s.State(), wsClosed);
  }
}

TEST_F(SocksTest, CloseForgetsTheSocksSettings) {
  ConnectVia("4", "uid");
  PeerRead(peer, 12);
  Answer(Bytes({0, 90, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(EventSeen("connected 0"));
  // Close clears the proxy server and port and sets the level back to "5", so the next Connect
  // below reaches the plain listener directly.
  sock->Close();
  EXPECT_EQ(sock->SocksServer(), "");
  EXPECT_EQ(sock->SocksPort(), "");
  EXPECT_EQ(sock->SocksLevel(), "5");
  // A new Connect goes straight to the destination.
  nettest::PosixListener direct;
  ::close(peer);
  peer = -1;
  sock->SetAddr("127.0.0.1");
  sock->SetPort(std::to_string(direct.port));
  sock->Connect();
  const int fd = direct.AcceptOne();
  ASSERT_GE(fd, 0);
  nettest::WriteAll(fd, "direct");
  EXPECT_TRUE(PumpUntil([&] { return received == "direct"; }));
  ::close(fd);
}

TEST_F(SocksTest, RealSocks5ProxyWithPassword) {
  nettest::TempDir dir;
  nettest::PeerProcess microsocks;
  // A real SOCKS 5 proxy is started as a child process on a port from ClosedPort, with user "u"
  // and password "p". The test waits until it accepts connections.
  const int port = nettest::ClosedPort();
  ASSERT_TRUE(microsocks.Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                std::to_string(port), "-u", "u", "-P", "p"},
                               dir.path + "/m.log"));
  ASSERT_TRUE(nettest::WaitForPort(port));
  nettest::PosixListener target;
  sock->SetSocksServer("127.0.0.1");
  sock->SetSocksPort(std::to_string(port));
  sock->SetSocksUsercode("u");
  sock->SetSocksPassword("p");
  sock->SetSocksAuthentication(socksAuthenticateUsercode);
  sock->SetAddr("127.0.0.1");
  sock->SetPort(std::to_string(target.port));
  sock->Connect();
  const int fd = target.AcceptOne();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(EventSeen("connected 0"));
  // Against the real proxy, authentication reports started (0) and then succeeded (1) before the
  // session connects.
  EXPECT_EQ(events, (std::vector<std::string>{"socks connected 0", "auth 0", "auth 1",
                                              "connected 0"}));
  sock->SendStr("through");
  EXPECT_EQ(nettest::ReadAll(fd, 7), "through");
  nettest::WriteAll(fd, "back");
  EXPECT_TRUE(PumpUntil([&] { return received == "back"; }));
  ::close(fd);
  // Closing the target side travels back through the proxy as a normal close with code 0.
  EXPECT_TRUE(EventSeen("closed 0"));
}

}  // namespace
