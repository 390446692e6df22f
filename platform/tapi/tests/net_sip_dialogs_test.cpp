// Several dialogs of one Call-ID on a SIP line: INVITEs written by the test reach the line's real
// agent over UDP on loopback. Another caller reusing a Call-ID, and one INVITE forked to both
// accounts of the line, each ring as a call of their own, and each CANCEL ends only its own call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "platform/sync/sync.h"
#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tests/raw_sip.h"
#include "platform/tapi/tests/sip_peer.h"

using namespace platform;
using siptest::RawDialog;
namespace sim = platform::tapisim;

namespace {

class SipDialogs : public ::testing::Test {
 protected:
  // The line: two accounts that do not register.
  virtual bool AddLine(std::string& report) {
    return siptest::AddSipLine({"0556990001", "0556990002"}, where, device, report);
  }

  void SetUp() override {
    std::string report;
    ASSERT_TRUE(AddLine(report)) << report;
    ASSERT_TRUE(caller.Open(siptest::HostB()));
    ASSERT_TRUE(siptest::OpenLine(&app, &line, device, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR));
  }
  void TearDown() override {
    if (app) lineShutdown(app);
    sim::Reset();
  }

  std::string Account(const char* number) const { return "sip:" + std::string(number) + "@" + where; }

  // The handle of the call offered to the test on that account, once its offer is read (0: none
  // within 10 s of the tick clock).
  HCALL HandleOf(const std::string& called) {
    const WaitLimit limit(10000);
    do {
      for (HCALL h : handles) {
        std::vector<std::uint8_t> buf(4096);
        auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
        info->dwTotalSize = static_cast<DWORD>(buf.size());
        if (lineGetCallInfoA(h, info) == 0 && info->dwCalledIDSize &&
            std::string(reinterpret_cast<const char*>(buf.data()) + info->dwCalledIDOffset) == called)
          return h;
      }
      LINEMESSAGE m{};
      if (lineGetMessage(app, &m, 200) == 0 && m.dwMessageID == LINE_APPNEWCALL)
        handles.push_back(static_cast<HCALL>(m.dwParam2));
    } while (!limit.Passed());
    return 0;
  }

  // Drops and frees every call offered to the test, once each has ended at the agent.
  void FreeCalls() {
    // Every offer read first: a call whose state was seen before its offer was read.
    const WaitLimit reading(10000);
    while (handles.size() < sim::Calls().size() && !reading.Passed()) {
      LINEMESSAGE m{};
      if (lineGetMessage(app, &m, 200) == 0 && m.dwMessageID == LINE_APPNEWCALL)
        handles.push_back(static_cast<HCALL>(m.dwParam2));
    }
    for (HCALL h : handles) EXPECT_GT(lineDrop(h, nullptr, 0), 0);
    const auto allIdle = [] {
      for (const auto& c : sim::Calls())
        if (c.state != LINECALLSTATE_IDLE) return false;
      return true;
    };
    const WaitLimit ending(10000);
    while (!allIdle() && !ending.Passed()) {
      LINEMESSAGE m{};
      lineGetMessage(app, &m, 200);
    }
    for (HCALL h : handles) EXPECT_EQ(lineDeallocateCall(h), 0);
    handles.clear();
    EXPECT_TRUE(sim::Calls().empty());
  }

  // The state of the provider's call of a caller to an account (idle when there is none; the
  // test ends each round with no call left).
  static DWORD StateOf(const std::string& caller, const std::string& called) {
    for (const auto& c : sim::Calls())
      if (c.caller == caller && c.called == called) return c.state;
    return LINECALLSTATE_IDLE;
  }

  // Reads the line's messages until the call of that caller to that account is in that state
  // (10 s of the tick clock at most).
  ::testing::AssertionResult Becomes(const std::string& caller, const std::string& called, DWORD state) {
    const WaitLimit limit(10000);
    while (StateOf(caller, called) != state) {
      if (limit.Passed())
        return ::testing::AssertionFailure() << "the call of " << caller << " to " << called << " is in state "
                                             << StateOf(caller, called) << ", not " << state;
      LINEMESSAGE m{};
      if (lineGetMessage(app, &m, 200) == 0 && m.dwMessageID == LINE_APPNEWCALL)
        handles.push_back(static_cast<HCALL>(m.dwParam2));
    }
    return ::testing::AssertionSuccess();
  }

  std::string where;
  DWORD device = 0;
  siptest::RawSipCaller caller;
  HLINEAPP app = 0;
  HLINE line = 0;
  std::vector<HCALL> handles;  // the calls offered to the test
};

// The first dialog, and what the second changes of it.
struct Case {
  const char* name;
  const char* secondUser;
  const char* secondTag;
  const char* secondAccount;
};
const Case kCases[] = {
    {"another caller with the same Call-ID", "0622222222", "tagB", "0556990001"},
    {"another caller with the same Call-ID and From tag, to the other account", "0622222222", "tagA", "0556990002"},
    {"one INVITE forked to both accounts", "0611111111", "tagA", "0556990002"},
};

TEST_F(SipDialogs, EachDialogOfOneCallIdRingsAndEndsAsItsOwnCall) {
  int round = 0;
  for (const Case& c : kCases) {
    for (const bool laterFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (laterFirst ? ", the later cancelled first" : ", the earlier cancelled first"));
      const std::string callId = "shared-" + std::to_string(++round) + "@caller";
      const RawDialog a{Account("0556990001"), callId, "0611111111", "", "tagA", "z9hG4bK-a" + std::to_string(round)};
      const RawDialog b{Account(c.secondAccount), callId, c.secondUser, "", c.secondTag,
                        "z9hG4bK-b" + std::to_string(round)};
      ASSERT_TRUE(caller.Invite(a));
      ASSERT_TRUE(caller.Await(a, 180));
      ASSERT_TRUE(Becomes(a.user, "0556990001", LINECALLSTATE_OFFERING));
      ASSERT_TRUE(caller.Invite(b));
      ASSERT_TRUE(caller.Await(b, 180));
      ASSERT_TRUE(Becomes(b.user, c.secondAccount, LINECALLSTATE_OFFERING)) << "the second dialog is a call too";
      EXPECT_EQ(StateOf(a.user, "0556990001"), DWORD(LINECALLSTATE_OFFERING));

      const RawDialog& gone = laterFirst ? b : a;
      const RawDialog& stays = laterFirst ? a : b;
      const std::string goneAccount = laterFirst ? c.secondAccount : "0556990001";
      const std::string staysAccount = laterFirst ? "0556990001" : c.secondAccount;
      ASSERT_TRUE(caller.Cancel(gone));
      ASSERT_TRUE(caller.Await(gone, 200, "CANCEL"));
      ASSERT_TRUE(caller.Await(gone, 487));
      ASSERT_TRUE(Becomes(gone.user, goneAccount, LINECALLSTATE_DISCONNECTED));
      // The agent still rings the other dialog: so does its call.
      EXPECT_EQ(StateOf(stays.user, staysAccount), DWORD(LINECALLSTATE_OFFERING));

      ASSERT_TRUE(caller.Cancel(stays));
      ASSERT_TRUE(caller.Await(stays, 487));
      EXPECT_TRUE(Becomes(stays.user, staysAccount, LINECALLSTATE_DISCONNECTED));
      // Neither call is left for the next round.
      FreeCalls();
    }
  }
}

// One dialog of a Call-ID answered and hung up by its caller (BYE) while the other rings: the
// BYE ends only its own call. The two are on the line's two accounts (the agent answers only
// the one call of an account).
TEST_F(SipDialogs, AByeEndsOnlyItsOwnDialogOfOneCallId) {
  struct ByeCase {
    const char* name;
    const char* secondUser;
    const char* secondTag;
    bool laterAnswered;
  };
  const ByeCase cases[] = {
      {"forked, the later branch answered", "0611111111", "tagA", true},
      {"forked, the earlier branch answered", "0611111111", "tagA", false},
      {"another caller with the same Call-ID, the later answered", "0622222222", "tagB", true},
  };
  int round = 0;
  for (const ByeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string callId = "bye-" + std::to_string(++round) + "@caller";
    const RawDialog a{Account("0556990001"), callId, "0611111111", "", "tagA", "z9hG4bK-ba" + std::to_string(round)};
    const RawDialog b{Account("0556990002"), callId, c.secondUser, "", c.secondTag, "z9hG4bK-bb" + std::to_string(round)};
    ASSERT_TRUE(caller.Invite(a));
    ASSERT_TRUE(caller.Await(a, 180));
    ASSERT_TRUE(Becomes(a.user, "0556990001", LINECALLSTATE_OFFERING));
    ASSERT_TRUE(caller.Invite(b));
    ASSERT_TRUE(caller.Await(b, 180));
    ASSERT_TRUE(Becomes(b.user, "0556990002", LINECALLSTATE_OFFERING));

    const RawDialog& answered = c.laterAnswered ? b : a;
    const RawDialog& rings = c.laterAnswered ? a : b;
    const std::string answeredAccount = c.laterAnswered ? "0556990002" : "0556990001";
    const std::string ringsAccount = c.laterAnswered ? "0556990001" : "0556990002";
    const HCALL h = HandleOf(answeredAccount);
    ASSERT_NE(h, HCALL(0));
    ASSERT_GT(lineAnswer(h, nullptr, 0), 0);
    ASSERT_TRUE(caller.Await(answered, 200));
    ASSERT_TRUE(Becomes(answered.user, answeredAccount, LINECALLSTATE_CONNECTED));
    EXPECT_EQ(StateOf(rings.user, ringsAccount), DWORD(LINECALLSTATE_OFFERING));

    ASSERT_TRUE(caller.Bye(answered));
    ASSERT_TRUE(caller.Await(answered, 200, "BYE"));
    ASSERT_TRUE(Becomes(answered.user, answeredAccount, LINECALLSTATE_DISCONNECTED));
    EXPECT_EQ(StateOf(rings.user, ringsAccount), DWORD(LINECALLSTATE_OFFERING)) << "the other dialog rings on";

    ASSERT_TRUE(caller.Cancel(rings));
    ASSERT_TRUE(caller.Await(rings, 487));
    EXPECT_TRUE(Becomes(rings.user, ringsAccount, LINECALLSTATE_DISCONNECTED));
    FreeCalls();
  }
}

// A phone system that does not answer: the REGISTERs the line's agent sends it, told apart by
// Call-ID (the agent's own retransmissions keep theirs; an account made anew sends a new one).
class SilentRegistrar {
 public:
  ~SilentRegistrar() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& host) {
    host_ = host;
    fd_ = siptest::OpenUdpOnLoopback(host, &port_);
    return fd_ >= 0;
  }
  // Reads what comes for ms of the tick clock.
  void Listen(DWORD ms) {
    const WaitLimit limit(static_cast<int>(ms));
    for (int left = limit.Left(); left > 0; left = limit.Left()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      const std::string msg(buf, n > 0 ? static_cast<size_t>(n) : 0);
      if (msg.rfind("REGISTER ", 0) != 0) continue;
      const size_t at = msg.find("\r\nCall-ID:");
      if (at != std::string::npos) callIds.insert(msg.substr(at + 11, msg.find("\r\n", at + 2) - at - 11));
    }
  }
  std::string Aor(const std::string& user) const { return "sip:" + user + "@" + host_ + ":" + std::to_string(port_); }

  std::set<std::string> callIds;

 private:
  std::string host_;
  int fd_ = -1;
  int port_ = 0;
};

class SipUnansweredRegistration : public SipDialogs {
 protected:
  bool AddLine(std::string& report) override {
    sim::Reset();
    if (!registrar.Open(siptest::HostA())) return false;
    return siptest::AddSipLineWith({"<" + registrar.Aor("0556990001") + ">;auth_pass=secret;regint=60"}, where, device,
                                   report);
  }
  SilentRegistrar registrar;
};

// Thirty callers ring the agent straight while its phone system does not answer (the account
// unregistered all along): the account is never removed and made anew under them, so each
// rings and ends as its own call, and the agent never dies.
TEST_F(SipUnansweredRegistration, TheAccountIsNotMadeAnewWhileCallsComeIn) {
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE("caller " + std::to_string(i));
    const std::string n = std::to_string(i);
    const RawDialog d{Account("0556990001"), "burst-" + n + "@caller", "06000000" + std::string(i < 10 ? "0" : "") + n,
                      "", "tag" + n, "z9hG4bK-burst" + n};
    ASSERT_TRUE(caller.Invite(d));
    ASSERT_TRUE(caller.Await(d, 180));
    ASSERT_TRUE(Becomes(d.user, "0556990001", LINECALLSTATE_OFFERING));
    ASSERT_TRUE(caller.Cancel(d));
    ASSERT_TRUE(caller.Await(d, 487)) << "ended by its caller, not refused by an account made anew";
    ASSERT_TRUE(Becomes(d.user, "0556990001", LINECALLSTATE_DISCONNECTED));
    FreeCalls();
    // Time for the keeper between callers: half a second each, the whole burst longer than
    // the line takes to give up waiting for an answer and try again.
    registrar.Listen(500);
  }
  const auto state = sim::SipLineState(device);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->restarts, 0) << state->lastReport;
  ASSERT_EQ(state->accounts.size(), 1u);
  EXPECT_FALSE(state->accounts[0].registered);
  EXPECT_EQ(registrar.callIds.size(), 1u) << "the account was made anew while nobody answered";
}

}  // namespace
