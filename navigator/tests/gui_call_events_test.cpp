// What the main window makes of a call's many events when something around it fails: no
// database connection (the "Connexion" box once per call), a database server that accepts and
// never answers (no freeze, no retry on every event), and a telephony event thread that dies
// (one error box, and calls keep coming). Over the simulated provider; the silent server is a
// real socket on loopback.
#include <algorithm>

#include "navigator/caller_window.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/navigator_fixture.h"
#include "navigator/tests/silent_server.h"
#include "standin/orvela/service_env.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_line.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

class CallEvents : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartWithLine());
    F()->CheckBox_1->SetChecked(true);
    F()->CheckBox_2->SetChecked(true);
  }

  // Rings and runs messages until every event of the call has been handled.
  void Ring(const char* caller, const char* called) {
    const int before = F()->TapiLine1->Calls.Count();
    sim::RingSpec r;
    r.caller = caller;
    r.called = called;
    ASSERT_NE(sim::Ring(r), 0u);
    ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() > before; }));
    ASSERT_TRUE(PumpUntil(LineEventsHandled));
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }

  int Shown(const std::string& text) const {
    int n = 0;
    for (const ShownDialog& d : dialogs) n += d.text == text;
    return n;
  }
};

// Without "Connexion", each call asks for it once, however many events the call brings; the
// operator's own click on the look-up always asks.
TEST_F(CallEvents, TheConnexionBoxIsShownOncePerCall) {
  ASSERT_EQ(MainSessionOpen, 0);
  // As on screen, the box runs the message loop while it waits: the call's later events are
  // handled meanwhile, and must not open boxes of their own.
  int depth = 0, deepest = 0;
  auto recorder = toolkit::SetDialogResponder([&](toolkit::DialogRequest& r) {
    dialogs.push_back({r.kind, r.type, r.caption, r.text});
    deepest = std::max(deepest, ++depth);
    for (int i = 0; i < 10; ++i) platform::WaitAndProcessMessages(5);
    --depth;
    return dialogAnswer;
  });
  struct Restore {
    toolkit::DialogResponder previous;
    ~Restore() { toolkit::SetDialogResponder(previous); }
  } restore{recorder};
  Ring("0612345678", "0556990001");
  EXPECT_EQ(F()->EditCallerIDNumber->Text(), "0556990001") << "the called number was handled";
  EXPECT_EQ(Shown(kSelectConnection), 1);
  Ring("0147556677", "0147990002");
  EXPECT_EQ(Shown(kSelectConnection), 2) << "the next call asks again";
  F()->Button4Click(nullptr);
  F()->Button4Click(nullptr);
  EXPECT_EQ(Shown(kSelectConnection), 4);
  EXPECT_EQ(static_cast<int>(dialogs.size()), 4);
  EXPECT_EQ(deepest, 1) << "no box opened over another";
}

// A database server that accepts and stays silent: every attempt gives up within its time-out,
// the failure is reported once, and a call's many events do not try again each time.
TEST_F(CallEvents, ADatabaseThatNeverAnswersFreezesNothing) {
  SilentServer server(standin::DbHost());
  ASSERT_NE(server.Port(), 0u);
  const MysqlTimeouts saved = MysqlConnectionTimeouts();
  MysqlConnectionTimeouts() = MysqlTimeouts{1, 1, 1};
  MysqlConnectionPort() = server.Port();
  struct Restore {
    MysqlTimeouts saved;
    ~Restore() {
      MysqlConnectionTimeouts() = saved;
      MysqlConnectionPort() = 0;
    }
  } restore{saved};
  F()->ComboBox_2->SetText(standin::DbHost());

  F()->Connexion1Click(nullptr);
  EXPECT_EQ(MainSessionOpen, 0);
  EXPECT_EQ(Shown("La connexion a echouee"), 1);
  EXPECT_EQ(server.Accepted(), 1);

  // The pop-up's look-up tries its own connection once; the call's other events find the
  // failure still fresh and go on without waiting.
  Ring("0612345678", "0556990001");
  EXPECT_EQ(server.Accepted(), 2);
  EXPECT_EQ(Form5->Caption(), "0612345678");
  EXPECT_EQ(Form5->nom->Caption(), "");
  EXPECT_EQ(Shown(kSelectConnection), 1);
  EXPECT_EQ(static_cast<int>(dialogs.size()), 2);

  // And the window still handles its messages.
  bool handled = false;
  platform::HWND w = platform::AllocateHWnd([&](platform::Message&) { handled = true; });
  platform::PostMessage(w, 0x0400, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return handled; }));
  platform::DeallocateHWnd(w);
}

// The telephony event thread dies: one error box, and the next call is still handled.
TEST_F(CallEvents, ADyingEventThreadIsReportedOnceAndCallsGoOn) {
  F()->CheckBox_1->SetChecked(false);  // no database is wanted here
  F()->CheckBox_2->SetChecked(false);
  sim::ThrowFrom("lineGetMessage");
  sim::RingSpec r;
  r.caller = "0612345678";
  r.called = "";
  ASSERT_NE(sim::Ring(r), 0u);
  ASSERT_TRUE(PumpUntil([&] { return Shown(kEventThreadStopped) > 0; }));
  EXPECT_EQ(Shown(kEventThreadStopped), 1);
  EXPECT_EQ(dialogs[0].type, toolkit::mtError);
  ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 1; })) << "the waiting call arrives";
  Ring("0147556677", "");
  EXPECT_EQ(F()->TapiLine1->Calls.Count(), 2);
  EXPECT_EQ(Shown(kEventThreadStopped), 1);
}

// A notice of the line's state waits for the operator's OK; a call that comes meanwhile is
// handled all the same.
TEST_F(CallEvents, ACallIsHandledWhileALineNoticeWaitsForTheOperator) {
  bool asked = false;
  std::string shownMeanwhile;
  auto recorder = toolkit::SetDialogResponder([&](toolkit::DialogRequest& r) {
    dialogs.push_back({r.kind, r.type, r.caption, r.text});
    if (!asked && r.text.find("ne reçoit plus d'appels") != std::string::npos) {
      asked = true;
      sim::RingSpec ring;
      ring.caller = "0612345678";
      ring.called = "0556990001";
      sim::Ring(ring);
      PumpUntil([] { return Form5->Caption() == "0612345678"; }, 5000);
      shownMeanwhile = Form5->Caption();
    }
    return toolkit::mrOk;
  });
  telephony::TTapiLine* line = F()->TapiLine1;
  sim::InjectLineMessage(line->Session->LineApp,
                         platform::LINEMESSAGE{line->DeviceHandle, platform::LINE_LINEDEVSTATE, line->CallbackInstance(),
                                               platform::LINEDEVSTATE_OUTOFSERVICE, 0, 0});
  EXPECT_TRUE(PumpUntil([&] { return asked; })) << "no notice of the line out of service";
  EXPECT_EQ(shownMeanwhile, "0612345678") << "the call waited for the operator's OK";
  toolkit::SetDialogResponder(recorder);
}

}  // namespace
