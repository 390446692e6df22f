// The CSTA component against the stand-in CSTA server on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/text/tests/control_family.h"
#include "standin/csta/csta_peer.h"
#include "toolkit/application.h"
#include "toolkit/csta_control.h"

namespace {

constexpr const char* kHost = "127.0.0.1";

// Runs messages until pred holds; a hang becomes a failure after capMs of real time.
bool PumpUntil(const std::function<bool()>& pred, int capMs = 10000) {
  // A steady clock is used so that a change to the wall clock cannot stretch or cut the time
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Messages are waited for and processed between checks. This lets the component's network
    // replies, delivered through the message queue, reach the handlers that pred watches.
    platform::WaitAndProcessMessages(10);
  }
  return true;
}

// What the component reported, one text per event.
struct Recorder {
  // Result of each monitor answer, in arrival order, as passed to OnSRCreateMonitoredObject.
  std::vector<int> answers;
  std::vector<std::string> events;
  int lost = 0;  // connections told lost
  // Each handler joins its fields with '|'. An empty field therefore shows as adjacent bars: a
  // DELIVERED event with only the station gives "delivered 201||||".
  void Attach(toolkit::TCSTA& c) {
    c.OnConnectionLost = [this](toolkit::TObject*) { ++lost; };
    c.OnSRCreateMonitoredObject = [this](toolkit::TObject*, int icr) { answers.push_back(icr); };
    c.OnEDelivered = [this](toolkit::TObject*, const std::string& a, const std::string& b, const std::string& c2,
                            const std::string& d, const std::string& e) {
      events.push_back("delivered " + a + "|" + b + "|" + c2 + "|" + d + "|" + e);
    };
    c.OnEQueued = [this](toolkit::TObject*, const std::string& a, const std::string& b, const std::string& c2,
                         const std::string& d, const std::string& e) {
      events.push_back("queued " + a + "|" + b + "|" + c2 + "|" + d + "|" + e);
    };
    c.OnEConnectionCleared = [this](toolkit::TObject*, const std::string& a, const std::string& b) {
      events.push_back("cleared " + a + "|" + b);
    };
    c.OnEFailed = [this](toolkit::TObject*, const std::string& a, const std::string& b, const std::string& c2) {
      events.push_back("failed " + a + "|" + b + "|" + c2);
    };
    c.OnEBackInService = [this](toolkit::TObject*, const std::string& a, const std::string& b) {
      events.push_back("back " + a + "|" + b);
    };
    c.OnEConference = [this](toolkit::TObject*, const std::string& a, const std::string& b, const std::string& c2,
                             const std::string& d, const std::string& e, const std::string& f) {
      events.push_back("conference " + a + "|" + b + "|" + c2 + "|" + d + "|" + e + "|" + f);
    };
  }
};

class CstaControlTest : public ::testing::Test {
 protected:
  // The peer is started on loopback, and server holds its "host:port". TearDown stops it after
  // every test.
  void SetUp() override {
    ASSERT_TRUE(peer.Start(kHost)) << peer.Error();
    server = std::string(kHost) + ":" + std::to_string(peer.Port());
  }
  void TearDown() override { peer.Stop(); }

  // Monitors station on a component and waits for the answer.
  bool Monitor(toolkit::TCSTA& c, Recorder& r, const std::string& station) {
    const size_t before = r.answers.size();
    c.CreateMonitoredObject(server, station);
    return PumpUntil([&] { return r.answers.size() > before; });
  }

  standin::CstaPeer peer;
  std::string server;
};

// Stations with a nonzero result are refused. The peer records only the accepted stations 201 and
// 203, and all four requests share one connection.
TEST_F(CstaControlTest, MonitorAnswersCarryTheServersResult) {
  struct Case {
    const char* station;
    int result;
  } cases[] = {{"201", 0}, {"202", 5}, {"203", 0}, {"204", 12}};
  for (const auto& c : cases) peer.SetMonitorResult(c.station, c.result);
  toolkit::TCSTA csta(nullptr);
  Recorder r;
  r.Attach(csta);
  for (const auto& c : cases) {
    ASSERT_TRUE(Monitor(csta, r, c.station)) << c.station;
    EXPECT_EQ(r.answers.back(), c.result) << c.station;
  }
  // Each station asked for replaces the one before: the last, refused, leaves none.
  EXPECT_TRUE(csta.MonitoredDevices().empty());
  EXPECT_EQ(peer.Monitors(), (std::vector<std::string>{"201", "203"}));
  EXPECT_EQ(peer.Connections(), 1);  // one connection serves every station of a server
}

// A component monitors the station asked for last: it dials from that one alone and hears that
// one alone, also when the server still sends the earlier station's events.
TEST_F(CstaControlTest, AStationMonitoredAgainReplacesTheOneBefore) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    int secondResult;
    const char* dialsFrom;  // nullptr: no station to dial from
    // The events the handlers should see from the DELIVERED lines. The "back" line for the
    // dialling station is appended later in the test.
    std::vector<std::string> heard;
  } cases[] = {
      {"another station", "301", "302", 0, "302", {"delivered 302||||"}},
      {"the same station", "303", "303", 0, "303", {"delivered 303||||"}},
      {"another station, refused", "304", "305", 5, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.SetMonitorResult(c.second, c.secondResult);
    toolkit::TCSTA csta(nullptr);
    Recorder r;
    r.Attach(csta);
    ASSERT_TRUE(Monitor(csta, r, c.first));
    ASSERT_TRUE(Monitor(csta, r, c.second));
    const size_t calls = peer.CallRequests().size();
    if (c.dialsFrom) {
      csta.MakeCall("0612345678");
      ASSERT_TRUE(PumpUntil([&] { return peer.CallRequests().size() > calls; }));
      EXPECT_EQ(peer.CallRequests().back().station, c.dialsFrom);
    } else {
      EXPECT_THROW(csta.MakeCall("0612345678"), toolkit::EOleError);
    }
    // The first station's event, then the second's: the second's arriving means the first's
    // was handled before it, on the same connection.
    const bool two = std::string(c.first) != c.second;
    if (two) peer.Fire("DELIVERED", c.first, {c.first});
    peer.Fire("DELIVERED", c.second, {c.second});
    if (two) peer.Fire("BACKINSERVICE", c.first, {c.first});
    peer.Fire("BACKINSERVICE", c.second, {c.second});
    if (c.dialsFrom) {
      // Waiting for two events is used only when a station is monitored. Events for the first
      // station are fired before the second's, so by then any event of the first would already
      // have been handled.
      ASSERT_TRUE(PumpUntil([&] { return r.events.size() >= 2; }));
    }
    // Extra passes give any late event a chance to appear before the full list is compared.
    for (int i = 0; i < 20; ++i) platform::ProcessMessages();
    std::vector<std::string> heard = c.heard;
    if (c.dialsFrom) heard.push_back(std::string("back ") + c.dialsFrom + "|");
    EXPECT_EQ(r.events, heard);
  }
}

// Events reach their handlers with fields in order. Missing trailing fields arrive empty, as
// FAILED with two fields shows. A tab or newline inside a field arrives as a blank.
TEST_F(CstaControlTest, EventsReachTheHandlersWithTheirFields) {
  toolkit::TCSTA csta(nullptr);
  Recorder r;
  r.Attach(csta);
  ASSERT_TRUE(Monitor(csta, r, "201"));
  struct Case {
    const char* event;
    std::vector<std::string> fields;
    const char* seen;
  } cases[] = {
      {"DELIVERED", {"201", "0612345678", "0140000001", "", "x"}, "delivered 201|0612345678|0140000001||x"},
      {"QUEUED", {"201", "0611", "0140", "300", ""}, "queued 201|0611|0140|300|"},
      {"CLEARED", {"201", "d"}, "cleared 201|d"},
      {"FAILED", {"201", "0140"}, "failed 201|0140|"},  // missing fields arrive empty
      {"BACKINSERVICE", {"201", ""}, "back 201|"},
      {"CONFERENCE", {"201", "202", "203", "p2", "p3", "z"}, "conference 201|202|203|p2|p3|z"},
      {"DELIVERED", {"201", "a\tb", "c\nd", "", ""}, "delivered 201|a b|c d||"},  // no field breaks out
  };
  for (const auto& c : cases) {
    const size_t before = r.events.size();
    // Fire must report 1 before the test waits, so a case cannot pass by timing out unseen.
    ASSERT_EQ(peer.Fire(c.event, "201", c.fields), 1) << c.event;
    ASSERT_TRUE(PumpUntil([&] { return r.events.size() > before; })) << c.event;
    EXPECT_EQ(r.events.back(), c.seen);
  }
  // An event the component does not know is ignored; the next one still arrives.
  peer.Fire("UNKNOWN", "201", {"201"});
  peer.Fire("CLEARED", "201", {"201", "after"});
  ASSERT_TRUE(PumpUntil([&] { return r.events.size() == std::size(cases) + 1; }));
  EXPECT_EQ(r.events.back(), "cleared 201|after");
}

// The server's devices are a peer's numbers: whatever control they carry, in any encoding, the
// handlers get them without it.
TEST_F(CstaControlTest, EventFieldsLoseEveryControl) {
  toolkit::TCSTA csta(nullptr);
  Recorder r;
  r.Attach(csta);
  ASSERT_TRUE(Monitor(csta, r, "201"));
  for (const auto& m : texttest::ControlMembers()) {
    // Tabs and line breaks cannot travel inside a field: the server sends blanks for them.
    if (m.bytes.find_first_of("\t\r\n") != std::string::npos) continue;
    SCOPED_TRACE(m.name);
    const size_t before = r.events.size();
    // Each field has the control bytes inserted somewhere in it, for example "2"+bytes+"01". The
    // expected line holds the fields with those bytes removed.
    ASSERT_EQ(peer.Fire("DELIVERED", "201", {"2" + m.bytes + "01", "87654" + m.bytes + "32160",
                                             "01400" + m.bytes + "00001", m.bytes + "300", "x" + m.bytes}),
              1);
    ASSERT_TRUE(PumpUntil([&] { return r.events.size() > before; }));
    EXPECT_EQ(r.events.back(), "delivered 201|8765432160|0140000001|300|x");
  }
}

TEST_F(CstaControlTest, TwoComponentsEachGetTheirOwnStation) {
  toolkit::TCSTA one(nullptr), two(nullptr);
  Recorder r1, r2;
  r1.Attach(one);
  r2.Attach(two);
  ASSERT_TRUE(Monitor(one, r1, "201"));
  ASSERT_TRUE(Monitor(two, r2, "202"));
  // The events are fired in the opposite order to monitoring. Each component must still get only
  // its own station's event.
  peer.Fire("DELIVERED", "202", {"202", "1", "2", "", ""});
  peer.Fire("DELIVERED", "201", {"201", "3", "4", "", ""});
  ASSERT_TRUE(PumpUntil([&] { return !r1.events.empty() && !r2.events.empty(); }));
  EXPECT_EQ(r1.events, (std::vector<std::string>{"delivered 201|3|4||"}));
  EXPECT_EQ(r2.events, (std::vector<std::string>{"delivered 202|1|2||"}));
}

TEST_F(CstaControlTest, MakeCallIsRecordedByTheServer) {
  toolkit::TCSTA csta(nullptr);
  Recorder r;
  // MakeCall throws before any station is monitored. Afterwards it also throws for a number with a
  // tab and for an empty number, so only the two valid calls reach the server.
  r.Attach(csta);
  // Nothing monitored yet: the request cannot be placed.
  EXPECT_THROW(csta.MakeCall("0140000001"), toolkit::EOleError);
  ASSERT_TRUE(Monitor(csta, r, "201"));
  csta.MakeCall("0140000001");
  csta.MakeCall("3615");
  EXPECT_THROW(csta.MakeCall("01\t40"), toolkit::EOleError);
  EXPECT_THROW(csta.MakeCall(""), toolkit::EOleError);
  ASSERT_TRUE(PumpUntil([&] { return peer.CallRequests().size() == 2; }));
  const auto calls = peer.CallRequests();
  EXPECT_EQ(calls[0].station, "201");
  EXPECT_EQ(calls[0].number, "0140000001");
  EXPECT_EQ(calls[1].number, "3615");
}

// A number or station holding a control in any encoding is refused before anything is sent.
TEST_F(CstaControlTest, NumbersAndStationsWithAControlAreRefused) {
  toolkit::TCSTA csta(nullptr);
  Recorder r;
  r.Attach(csta);
  ASSERT_TRUE(Monitor(csta, r, "201"));
  // Every control member is tried in both a number and a station. Each must throw without a
  // request being sent.
  for (const auto& m : texttest::ControlMembers()) {
    EXPECT_THROW(csta.MakeCall("01" + m.bytes + "40000001"), toolkit::EOleError) << m.name;
    EXPECT_THROW(csta.CreateMonitoredObject(server, "20" + m.bytes + "2"), toolkit::EOleError) << m.name;
  }
  // The valid call afterwards must be the first the peer records, and the only monitor is still
  // 201.
  csta.MakeCall("0140000001");  // the connection is still there, and the first request to reach it
  ASSERT_TRUE(PumpUntil([&] { return peer.CallRequests().size() == 1; }));
  EXPECT_EQ(peer.CallRequests()[0].number, "0140000001");
  EXPECT_EQ(peer.Monitors(), std::vector<std::string>{"201"});
}

// The cases are an empty address, a missing port, port 99999, a non-numeric port, a space, a port
// whose peer has stopped, an empty station and a station with a newline. Each must throw, with no
// answer and no monitor recorded.
TEST_F(CstaControlTest, BadAddressesAndUnreachableServersRaise) {
  standin::CstaPeer gone;
  ASSERT_TRUE(gone.Start(kHost));
  const std::string refused = std::string(kHost) + ":" + std::to_string(gone.Port());
  gone.Stop();
  struct Case {
    std::string server;
    std::string station;
  } cases[] = {
      {"", "201"}, {"127.0.0.1:", "201"}, {"127.0.0.1:99999", "201"}, {"127.0.0.1:ab", "201"},
      {"a b", "201"}, {refused, "201"}, {server, ""}, {server, "20\n1"},
  };
  toolkit::TCSTA csta(nullptr);
  Recorder r;
  r.Attach(csta);
  for (const auto& c : cases)
    EXPECT_THROW(csta.CreateMonitoredObject(c.server, c.station), toolkit::EOleError) << c.server << "/" << c.station;
  EXPECT_TRUE(r.answers.empty());
  EXPECT_TRUE(peer.Monitors().empty());
}

// A missing port gives kCstaDefaultPort and surrounding spaces are trimmed. Port 65535 is
// accepted, while port 0, a missing host and a negative port are refused.
TEST_F(CstaControlTest, ParseServerAddress) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"10.0.0.5", true, "10.0.0.5", toolkit::kCstaDefaultPort},
      {" csta.local:4000 ", true, "csta.local", 4000},
      {"h:65535", true, "h", 65535},
      {"h:0", false, "", 0},
      {":4000", false, "", 0},
      {"h:-1", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string host;
    int port = 0;
    EXPECT_EQ(toolkit::TCSTA::ParseServerAddress(c.text, host, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

// Dropping the connection produces one failed event for the monitored station, with its other two
// fields empty, and one lost notice. MakeCall throws until the station is monitored again, which
// reconnects and gets result 0.
TEST_F(CstaControlTest, LostConnectionFailsTheStationAndCanBeRemade) {
  toolkit::TCSTA csta(nullptr);
  Recorder r;
  r.Attach(csta);
  ASSERT_TRUE(Monitor(csta, r, "201"));
  peer.DropConnections();
  ASSERT_TRUE(PumpUntil([&] { return !r.events.empty(); }));
  EXPECT_EQ(r.events, (std::vector<std::string>{"failed 201||"}));
  EXPECT_EQ(r.lost, 1);
  EXPECT_FALSE(csta.Connected());
  EXPECT_THROW(csta.MakeCall("0140"), toolkit::EOleError);
  ASSERT_TRUE(Monitor(csta, r, "201"));
  EXPECT_EQ(r.answers.back(), 0);
  csta.MakeCall("0140");
  ASSERT_TRUE(PumpUntil([&] { return peer.CallRequests().size() == 1; }));
}

// Every way the connection goes is told once, so that the calls it carried are ended; a
// station monitored again on the same connection, or a component destroyed, tells nothing.
TEST_F(CstaControlTest, EveryWayTheConnectionGoesIsTold) {
  standin::CstaPeer other;
  ASSERT_TRUE(other.Start(kHost)) << other.Error();
  const std::string otherServer = std::string(kHost) + ":" + std::to_string(other.Port());
  struct Case {
    const char* name;
    std::function<void(toolkit::TCSTA&, Recorder&)> act;
    int lost;
  } const cases[] = {
      {"the server closes it",
       [&](toolkit::TCSTA&, Recorder& r) {
         peer.DropConnections();
         ASSERT_TRUE(PumpUntil([&] { return r.lost > 0; }));
       },
       1},
      {"another server asked for",
       [&](toolkit::TCSTA& c, Recorder& r) {
         c.CreateMonitoredObject(otherServer, "201");
         ASSERT_TRUE(PumpUntil([&] { return r.answers.size() == 2; }));
       },
       1},
      {"the same station again", [&](toolkit::TCSTA& c, Recorder& r) { ASSERT_TRUE(Monitor(c, r, "201")); }, 0},
      {"another station on the same server",
       [&](toolkit::TCSTA& c, Recorder& r) { ASSERT_TRUE(Monitor(c, r, "202")); }, 0},
  };
  // Each case uses its own component in an inner scope, so its destructor runs before the final
  // check. r.lost is reset first, so any notice sent on destruction would show as nonzero.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Recorder r;
    {
      toolkit::TCSTA csta(nullptr);
      r.Attach(csta);
      ASSERT_TRUE(Monitor(csta, r, "201"));
      k.act(csta, r);
      for (int i = 0; i < 5; ++i) platform::ProcessMessages();
      EXPECT_EQ(r.lost, k.lost);
      r.lost = 0;
    }
    EXPECT_EQ(r.lost, 0) << "told when the component went";
  }
  other.Stop();
}

TEST_F(CstaControlTest, AHandlerMayDestroyTheComponent) {
  auto* csta = new toolkit::TCSTA(nullptr);
  Recorder r;
  r.Attach(*csta);
  ASSERT_TRUE(Monitor(*csta, r, "201"));
  int seen = 0;
  // The handler deletes the component it belongs to. Two events are queued, yet seen must end at
  // 1, so the second event must not reach a handler.
  csta->OnEDelivered = [&](toolkit::TObject*, auto&&...) {
    ++seen;
    delete csta;
  };
  // Two events in one read: the second must not touch the destroyed component.
  peer.Fire("DELIVERED", "201", {"201"});
  peer.Fire("DELIVERED", "201", {"201"});
  ASSERT_TRUE(PumpUntil([&] { return seen > 0; }));
  for (int i = 0; i < 20; ++i) platform::ProcessMessages();
  EXPECT_EQ(seen, 1);
}

// A server of our own that answers the monitor request and then sends what the case says: a
// line just within the limit, or one line that never ends.
class RawCstaServer {
 public:
  // The socket binds to loopback with port 0, so the system picks a free port, which getsockname
  // reads back. If bind or listen fails, port_ stays 0 and no thread starts, and the tests check
  // for that.
  explicit RawCstaServer(std::string after) : after_(std::move(after)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, kHost, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // Setting stop_ makes any Wait loop in Run give up within one 20 ms poll, so join returns.
  ~RawCstaServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  bool Closed() const { return closed_; }  // the client closed the connection
  size_t Sent() const { return sent_; }

 private:
  // Polls in 20 ms slices until fd is ready or stop_ is set. It returns false only on stop.
  bool Wait(int fd, short what) {
    while (!stop_) {
      pollfd p{fd, what, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // Accepts a single client and reads until the first newline, which ends the monitor request. It
  // answers with a monitor result of 0 followed by after_. With an empty after_, it keeps sending
  // 16384-byte chunks of 'x' with no newline until a send fails.
  void Run() {
    if (!Wait(fd_, POLLIN)) return;
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[256];
    while (in.find('\n') == std::string::npos && Wait(c, POLLIN)) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    std::string out = "SR\t201\t0\n" + after_;
    const std::string endless(16384, 'x');
    while (Wait(c, POLLOUT)) {
      if (out.empty()) {
        if (after_.empty()) out = endless;  // the line that never ends
        else break;
      }
      const ssize_t n = ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      sent_ += static_cast<size_t>(n);
      out.erase(0, static_cast<size_t>(n));
    }
    // Without more to send, wait for the client to go.
    while (!closed_ && Wait(c, POLLIN)) {
      if (::recv(c, buf, sizeof buf, 0) <= 0) closed_ = true;
    }
    ::close(c);
  }
  std::string after_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // These are atomic because the server thread writes them while the test thread reads them
  // through the accessors.
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::atomic<size_t> sent_{0};
};

TEST(CstaControlLines, ALineWithinTheLimitIsReadAnEndlessOneDropsTheConnection) {
  // A field 64 bytes under kMaxLineBytes keeps the whole event line within the limit. It must
  // arrive intact, with the connection kept and no error.
  const std::string longField(toolkit::TCSTA::kMaxLineBytes - 64, 'a');
  {
    RawCstaServer server("EV\tDELIVERED\t201\t" + longField + "\n");
    ASSERT_NE(server.Port(), 0);
    toolkit::TCSTA csta(nullptr);
    Recorder r;
    r.Attach(csta);
    csta.CreateMonitoredObject(std::string(kHost) + ":" + std::to_string(server.Port()), "201");
    ASSERT_TRUE(PumpUntil([&] { return !r.events.empty(); }));
    EXPECT_EQ(r.events[0], "delivered " + longField + "||||");
    EXPECT_TRUE(csta.Connected());
    EXPECT_EQ(csta.LastError(), "");
  }
  RawCstaServer server("");
  ASSERT_NE(server.Port(), 0);
  toolkit::TCSTA csta(nullptr);
  Recorder r;
  r.Attach(csta);
  csta.CreateMonitoredObject(std::string(kHost) + ":" + std::to_string(server.Port()), "201");
  // With the endless line, the component drops the connection. It reports a failed event for the
  // station after the earlier answer of 0, and a lost notice. Its LastError must contain the
  // figure 65536.
  ASSERT_TRUE(PumpUntil([&] { return !r.events.empty(); })) << "the connection is dropped";
  EXPECT_EQ(r.answers, std::vector<int>{0});
  EXPECT_EQ(r.events, (std::vector<std::string>{"failed 201||"}));
  EXPECT_FALSE(csta.Connected());
  EXPECT_NE(csta.LastError().find("65536"), std::string::npos) << csta.LastError();
  EXPECT_EQ(r.lost, 1);
  // The raw server must see the component close its side of the socket.
  EXPECT_TRUE(PumpUntil([&] { return server.Closed(); }));
  EXPECT_THROW(csta.MakeCall("0140"), toolkit::EOleError);
}

}  // namespace
