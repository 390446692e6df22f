// The CSTA component against the stand-in CSTA server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/messages/messages.h"
#include "standin/csta/csta_peer.h"
#include "toolkit/application.h"
#include "toolkit/csta_control.h"

namespace {

constexpr const char* kHost = "127.0.0.1";

// Runs messages until pred holds; a hang becomes a failure after capMs of real time.
bool PumpUntil(const std::function<bool()>& pred, int capMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::WaitAndProcessMessages(10);
  }
  return true;
}

// What the component reported, one text per event.
struct Recorder {
  std::vector<int> answers;
  std::vector<std::string> events;
  void Attach(toolkit::TCSTA& c) {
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
  EXPECT_EQ(csta.MonitoredDevices(), (std::vector<std::string>{"201", "203"}));
  EXPECT_EQ(peer.Monitors(), (std::vector<std::string>{"201", "203"}));
  EXPECT_EQ(peer.Connections(), 1);  // one connection serves every station of a server
}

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

TEST_F(CstaControlTest, TwoComponentsEachGetTheirOwnStation) {
  toolkit::TCSTA one(nullptr), two(nullptr);
  Recorder r1, r2;
  r1.Attach(one);
  r2.Attach(two);
  ASSERT_TRUE(Monitor(one, r1, "201"));
  ASSERT_TRUE(Monitor(two, r2, "202"));
  peer.Fire("DELIVERED", "202", {"202", "1", "2", "", ""});
  peer.Fire("DELIVERED", "201", {"201", "3", "4", "", ""});
  ASSERT_TRUE(PumpUntil([&] { return !r1.events.empty() && !r2.events.empty(); }));
  EXPECT_EQ(r1.events, (std::vector<std::string>{"delivered 201|3|4||"}));
  EXPECT_EQ(r2.events, (std::vector<std::string>{"delivered 202|1|2||"}));
}

TEST_F(CstaControlTest, MakeCallIsRecordedByTheServer) {
  toolkit::TCSTA csta(nullptr);
  Recorder r;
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

TEST_F(CstaControlTest, LostConnectionFailsTheStationAndCanBeRemade) {
  toolkit::TCSTA csta(nullptr);
  Recorder r;
  r.Attach(csta);
  ASSERT_TRUE(Monitor(csta, r, "201"));
  peer.DropConnections();
  ASSERT_TRUE(PumpUntil([&] { return !r.events.empty(); }));
  EXPECT_EQ(r.events, (std::vector<std::string>{"failed 201||"}));
  EXPECT_FALSE(csta.Connected());
  EXPECT_THROW(csta.MakeCall("0140"), toolkit::EOleError);
  ASSERT_TRUE(Monitor(csta, r, "201"));
  EXPECT_EQ(r.answers.back(), 0);
  csta.MakeCall("0140");
  ASSERT_TRUE(PumpUntil([&] { return peer.CallRequests().size() == 1; }));
}

TEST_F(CstaControlTest, AHandlerMayDestroyTheComponent) {
  auto* csta = new toolkit::TCSTA(nullptr);
  Recorder r;
  r.Attach(*csta);
  ASSERT_TRUE(Monitor(*csta, r, "201"));
  int seen = 0;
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

}  // namespace
