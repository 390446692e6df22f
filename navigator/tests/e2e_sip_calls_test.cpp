// Real SIP calls through the navigator: the line's own SIP user agent (started by the telephony
// service) and a caller's agent driven by the test, both real and on loopback, with the database
// and the stand-in Orvela server (scripts/services start) and the real browser engine. A patient
// calls a client's direct-dial account, the operator answers and hangs up, the caller hangs up,
// a withheld caller, a call the navigator dials, and the line's agent killed during a call.
#include <signal.h>

#include "navigator/dialer_window.h"
#include "navigator/tests/navigator_fixture.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tests/sip_peer.h"
#include "standin/orvela/service_env.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

class SipCalls : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_TRUE(DatabaseAnswers());
    ASSERT_TRUE(peer.Start()) << "the caller's agent did not start";
    std::string report;
    ASSERT_TRUE(siptest::AddSipLine({"0556990001", "0147990002"}, where, device, report)) << report;
    ASSERT_NO_FATAL_FAILURE(StartTakingCalls(/*clientPages=*/true));
  }

  // The caller dials a number of the line from one of its accounts.
  void Dial(const std::string& from, const std::string& number) {
    ASSERT_TRUE(peer.Command("uafind", from));
    ASSERT_TRUE(peer.Command("dial", "sip:" + number + "@" + where));
  }

  telephony::TTapiCall* FirstCall() {
    return F()->TapiLine1->Calls.Count() > 0 ? F()->TapiLine1->Calls.Items(0) : nullptr;
  }
  platform::DWORD State() {
    telephony::TTapiCall* c = FirstCall();
    return c ? c->GetStatus(0) : 0;
  }

  siptest::SipPeer peer;
  std::string where;
  platform::DWORD device = 0;
};

TEST_F(SipCalls, APatientCallingAClientsNumberIsPoppedAndTheClientsPageOpens) {
  const size_t before = LoggedTargets("/cgi-bin/orvela/bon.pl?base=MARTIN").size();
  Dial(peer.aor, "0556990001");
  ASSERT_TRUE(PumpUntil([] { return Form5->nom->Caption() == "DUPONT"; })) << Form5->Caption();
  EXPECT_EQ(Form5->Caption(), "0612345678");
  EXPECT_EQ(Form5->prenom->Caption(), "Jean");
  EXPECT_EQ(F()->EditCallerIDNumber->Text(), "0556990001");
  EXPECT_EQ(F()->Button2->Caption(), "MARTIN");
  EXPECT_TRUE(PumpUntil([&] { return F()->Edit4->Text() == "MARTIN"; })) << "the client page's title";
  EXPECT_GT(LoggedTargets("/cgi-bin/orvela/bon.pl?base=MARTIN").size(), before);
  EXPECT_EQ(State(), platform::DWORD(platform::LINECALLSTATE_ACCEPTED)) << "taken over, still ringing";

  // The caller gives up: the navigator's call ends and is freed.
  ASSERT_TRUE(peer.Command("hangup"));
  EXPECT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(SipCalls, AnsweredCallsEndFromEitherSide) {
  for (const bool operatorHangsUp : {true, false}) {
    SCOPED_TRACE(operatorHangsUp ? "the operator hangs up" : "the caller hangs up");
    Dial(peer.aor, "0147990002");
    ASSERT_TRUE(PumpUntil([&] { return State() == platform::LINECALLSTATE_ACCEPTED; }));
    EXPECT_EQ(F()->Button2->Caption(), "D'ARGENSON") << "the second account's client";
    FirstCall()->Answer();
    ASSERT_TRUE(PumpUntil([&] { return State() == platform::LINECALLSTATE_CONNECTED; }));
    EXPECT_TRUE(peer.Await("CALL_ESTABLISHED"));
    if (operatorHangsUp) {
      Form3->Button2->Click();  // "Annuler" drops the call
      EXPECT_TRUE(peer.Await("CALL_CLOSED"));
    } else {
      ASSERT_TRUE(peer.Command("hangup"));
    }
    EXPECT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
  }
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

// The caller is blocked, and the client called is still looked up: its name replaces "Bloqué".
TEST_F(SipCalls, AWithheldCallerIsBlockedAndTheCalledClientStillHandled) {
  Dial(peer.anonymousAor, "0556990001");
  ASSERT_TRUE(PumpUntil([] {
    return F()->EditCallerIDNumber->Text() == "0556990001" && F()->EditInfo->Text() == "MARTIN";
  })) << F()->EditInfo->Text();
  ASSERT_NE(FirstCall(), nullptr);
  ASSERT_NE(FirstCall()->CallerID(), nullptr);
  EXPECT_NE(FirstCall()->CallerID()->GetFlags() & platform::LINECALLPARTYID_BLOCKED, 0u);
  EXPECT_EQ(Form5->Caption(), "");
  EXPECT_EQ(Form5->nom->Caption(), "");
  ASSERT_TRUE(peer.Command("hangup"));
  EXPECT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
}

TEST_F(SipCalls, ACallTheNavigatorDialsReachesTheOtherAgent) {
  F()->TapiLine1->MakeCall(peer.aor);
  sim::SipMessage incoming;
  ASSERT_TRUE(peer.Await("CALL_INCOMING", &incoming));
  EXPECT_EQ(sim::SipUser(incoming.peerUri), "0556990001");
  ASSERT_TRUE(peer.Command("accept"));
  ASSERT_TRUE(PumpUntil([&] { return State() == platform::LINECALLSTATE_CONNECTED; }));
  ASSERT_TRUE(peer.Command("hangup"));
  EXPECT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(SipCalls, TheLinesAgentKilledDuringACallEndsItAndComesBack) {
  Dial(peer.aor, "0556990001");
  ASSERT_TRUE(PumpUntil([&] { return State() == platform::LINECALLSTATE_ACCEPTED; }));
  FirstCall()->Answer();
  ASSERT_TRUE(PumpUntil([&] { return State() == platform::LINECALLSTATE_CONNECTED; }));
  const int pid = sim::SipLineState(device)->pid;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; })) << "disconnected, dropped, freed";
  ASSERT_TRUE(sim::WaitSipLineReady(device, 10000));
  EXPECT_EQ(sim::SipLineState(device)->restarts, 1);
  ASSERT_TRUE(peer.Command("hangup"));

  Form5->nom->SetCaption("");
  Dial(peer.aor, "0556990001");
  EXPECT_TRUE(PumpUntil([] { return Form5->nom->Caption() == "DUPONT"; })) << "the restarted agent rings again";
  // The operator was told the line stopped taking calls, and that it takes them again.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].text.rfind("La ligne « Standard SIP » ne reçoit plus d'appels", 0), 0u) << dialogs[0].text;
  EXPECT_EQ(dialogs[1].text, "La ligne « Standard SIP » reçoit de nouveau les appels.");
  EXPECT_EQ(F()->LabelLineState->Caption(), "Ligne en service");
}

telephony::TTapiCall* NewestCall(telephony::TTapiLine* line) {
  telephony::TTapiCall* newest = nullptr;
  for (int i = 0; i < line->Calls.Count(); ++i)
    if (!newest || line->Calls.Items(i)->Handle() > newest->Handle()) newest = line->Calls.Items(i);
  return newest;
}
bool Ended(telephony::TTapiCall* c) {
  return (c->CallStates() & (platform::LINECALLSTATE_DISCONNECTED | platform::LINECALLSTATE_IDLE)) != 0;
}

TEST_F(SipCalls, AnnulerDropsTheRingingCallNotAnEndedOneStillListed) {
  F()->TapiLine1->Options()->SetAutoFreeIdleCalls(-1);  // an ended call stays listed
  Dial(peer.aor, "0556990001");
  ASSERT_TRUE(PumpUntil([&] { return State() == platform::LINECALLSTATE_ACCEPTED; }));
  ASSERT_TRUE(peer.Command("hangup"));
  ASSERT_TRUE(peer.Await("CALL_CLOSED"));
  ASSERT_TRUE(PumpUntil([&] { return Ended(FirstCall()); }));

  Dial(peer.anonymousAor, "0147990002");
  ASSERT_TRUE(PumpUntil([&] {
    return F()->TapiLine1->Calls.Count() == 2 && NewestCall(F()->TapiLine1)->GetStatus(0) == platform::LINECALLSTATE_ACCEPTED;
  }));
  Form3->Button2->Click();  // "Annuler"
  EXPECT_TRUE(peer.Await("CALL_CLOSED")) << "the ringing call is refused";
  EXPECT_TRUE(PumpUntil([&] { return Ended(NewestCall(F()->TapiLine1)); }));
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

TEST_F(SipCalls, WithTwoCallsAnnulerDropsThePopUpsCall) {
  Dial(peer.aor, "0556990001");
  ASSERT_TRUE(PumpUntil([] { return Form5->nom->Caption() == "DUPONT"; }));
  Dial(peer.anonymousAor, "0147990002");
  ASSERT_TRUE(PumpUntil([&] {
    return F()->TapiLine1->Calls.Count() == 2 && F()->EditCallerIDNumber->Text() == "0147990002" &&
           NewestCall(F()->TapiLine1)->GetStatus(0) == platform::LINECALLSTATE_ACCEPTED;
  }));
  telephony::TTapiCall* older = FirstCall();
  ASSERT_NE(older, NewestCall(F()->TapiLine1));
  Form3->Button2->Click();  // "Annuler": the withheld caller the operator sees
  EXPECT_TRUE(peer.Await("CALL_CLOSED"));
  EXPECT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 1; }));
  ASSERT_EQ(F()->TapiLine1->Calls.Count(), 1);
  EXPECT_EQ(F()->TapiLine1->Calls.Items(0)->CallerID()->GetAddress(), "0612345678") << "the older call still rings";
  EXPECT_EQ(State(), platform::DWORD(platform::LINECALLSTATE_ACCEPTED));
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
  ASSERT_TRUE(peer.Command("hangup"));
}

TEST_F(SipCalls, TheClientsPageOpensOncePerCallEvenWhenTheOperatorDropsIt) {
  const std::string page = "/cgi-bin/orvela/bon.pl?base=MARTIN";
  const size_t before = LoggedTargets(page).size();
  // This browser's own loads of the page: the server's log is shared with other tests. The
  // navigator's own handler still runs, and has its place back however the test ends: a handler
  // of the test's locals must not outlive them.
  int loads = 0;
  struct Handler {
    std::function<void(toolkit::TObject*, const std::string&, bool&)> navigators = F()->WebBrowser1->OnBeforeNavigate2;
    ~Handler() {
      if (Form1) F()->WebBrowser1->OnBeforeNavigate2 = navigators;
    }
  } handler;
  F()->WebBrowser1->OnBeforeNavigate2 = [&](toolkit::TObject* sender, const std::string& url, bool& cancel) {
    if (url.find(page) != std::string::npos) ++loads;
    if (handler.navigators) handler.navigators(sender, url, cancel);
  };
  Dial(peer.aor, "0556990001");
  // The server's log is shared with the tests that run beside this one: another's load of the
  // same page is no sign of this call. This browser's own load is, with the call it came for.
  ASSERT_TRUE(PumpUntil([&] { return loads > 0 && FirstCall(); }));
  EXPECT_TRUE(PumpUntil([&] { return LoggedTargets(page).size() > before; })) << "the page reached the server";
  FirstCall()->Answer();
  ASSERT_TRUE(PumpUntil([&] { return State() == platform::LINECALLSTATE_CONNECTED; }));
  Form3->Button2->Click();
  EXPECT_TRUE(peer.Await("CALL_CLOSED"));
  EXPECT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
  PumpUntil([] { return false; }, 1500);  // a second load would have come by now
  EXPECT_EQ(loads, 1);
}

}  // namespace
