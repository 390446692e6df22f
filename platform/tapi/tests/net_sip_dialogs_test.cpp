// Several dialogs of one Call-ID on a SIP line: INVITEs written by the test reach the line's real
// agent over UDP on loopback. Another caller reusing a Call-ID, and one INVITE forked to both
// accounts of the line, each ring as a call of their own, and each CANCEL ends only its own call.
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
  void SetUp() override {
    std::string report;
    ASSERT_TRUE(siptest::AddSipLine({"0556990001", "0556990002"}, where, device, report)) << report;
    ASSERT_TRUE(caller.Open(siptest::HostB()));
    LINEINITIALIZEEXPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    DWORD api = TAPI_VERSION2_1, devices = 0;
    ASSERT_EQ(lineInitializeExA(&app, nullptr, nullptr, "ostrel", &devices, &api, &params), 0);
    ASSERT_EQ(lineOpenA(app, device, &line, TAPI_VERSION2_1, 0, 0, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
                        LINEMEDIAMODE_INTERACTIVEVOICE, nullptr),
              0);
  }
  void TearDown() override {
    if (app) lineShutdown(app);
    sim::Reset();
  }

  std::string Account(const char* number) const { return "sip:" + std::string(number) + "@" + where; }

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
    const DWORD start = GetTickCount();
    while (StateOf(caller, called) != state) {
      if (GetTickCount() - start > 10000)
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
      for (HCALL h : handles) EXPECT_GT(lineDrop(h, nullptr, 0), 0);
      ASSERT_TRUE(Becomes(a.user, "0556990001", LINECALLSTATE_IDLE));
      ASSERT_TRUE(Becomes(b.user, c.secondAccount, LINECALLSTATE_IDLE));
      for (HCALL h : handles) EXPECT_EQ(lineDeallocateCall(h), 0);
      handles.clear();
      EXPECT_TRUE(sim::Calls().empty());
    }
  }
}

}  // namespace
