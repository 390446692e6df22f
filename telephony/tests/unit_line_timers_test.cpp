// The line's two call timers under the driven clock: idle calls freed, disconnected calls
// dropped, restarts, a pending request holding a call back, and a drop that fails.
#include <gtest/gtest.h>

#include "telephony/tests/unit_line_fixture.h"

using namespace linetest;

namespace {

// Every test gets device 0 and a driven clock starting at 100000. TearDown destroys the line
// through LineTest::TearDown before it resets the clock.
class LineTimers : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    AddDevice("Accueil");
    clock = std::make_unique<DrivenClock>(100000);
  }
  void TearDown() override {
    LineTest::TearDown();
    clock.reset();
  }
  // Moves the clock to `at` ms after t0 and runs the session's tick.
  void TickAt(DWORD t0, DWORD at) {
    clock->Set(t0 + at);
    S()->TickLines(GetTickCount());
  }
  // An outgoing call of this line, dropped: IDLE with no request left.
  TTapiCall* IdleCall() {
    TTapiCall* call = line->MakeCall("0102");
    Pump();
    EXPECT_TRUE(call->HasHandle());
    call->Drop();
    Pump();
    EXPECT_EQ(call->GetStatus(0), LINECALLSTATE_IDLE);
    return call;
  }
  std::unique_ptr<DrivenClock> clock;
};

// The free delay is 500 ms in every case. A second IDLE at 300 restarts the timer, so it expires
// at 300 + 500 = 800, and a tick at 799 still leaves the call. An open request on the call lets
// the expired timer go without freeing the call.
TEST_F(LineTimers, IdleCallsAreFreedAfterTheirDelay) {
  struct Case {
    const char* name;
    DWORD repeatIdleAt;  // 0: no second IDLE
    bool pendingRequest;
    DWORD stillThereAt, freedAt;  // 0: never freed
  } cases[] = {
      {"freed on the first tick at 500 ms", 0, false, 499, 500},
      {"a repeated IDLE restarts the timer", 300, false, 799, 800},
      {"a pending request holds the call back", 0, true, 500, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewLine();
    line->Options()->SetAutoFreeIdleCalls(500);
    OpenLine();
    TTapiCall* call = IdleCall();
    const DWORD t0 = GetTickCount();
    ASSERT_EQ(line->Timers.Count(), 1);
    EXPECT_EQ(line->Timers.Items(0)->Kind, TAPITIMER_FREEIDLE);
    EXPECT_EQ(line->Timers.Items(0)->Objects[0], call);
    const HCALL handle = call->Handle();
    bool deallocatedListed = true;
    HCALL deallocatedHandle = 0;
    // The handler records whether the call was still listed, and which handle it had, when the
    // event fired.
    line->OnCallDeallocate = [&](TTapiLine*, TTapiCall* c) {
      log.push_back("CallDeallocate");
      deallocatedListed = InCalls(c) || InPending(c);
      deallocatedHandle = c->Handle();
    };
    if (c.repeatIdleAt) {
      clock->Set(t0 + c.repeatIdleAt);
      Inject(LINE_CALLSTATE, handle, LINECALLSTATE_IDLE);
      ASSERT_EQ(line->Timers.Count(), 1) << "one timer per call";
    }
    if (c.pendingRequest) {
      // A request of kind DROP naming the call stays open in Requests for the rest of the case.
      TTapiRequest* r = line->Requests.NewRequest(4242, 0);
      r->Kind = TAPIREQ_DROP;
      r->Objects[0] = call;
    }
    log.clear();
    sim::ClearJournal();
    TickAt(t0, c.stillThereAt);
    EXPECT_TRUE(InCalls(call));
    EXPECT_TRUE(log.empty());
    if (c.freedAt) {
      TickAt(t0, c.freedAt);
      EXPECT_EQ(log, Events{"CallDeallocate"});
      EXPECT_FALSE(deallocatedListed) << "forgotten before the event";
      EXPECT_EQ(deallocatedHandle, handle) << "and freed only after it";
      EXPECT_EQ(line->Calls.Count(), 0);
      EXPECT_EQ(JournalValues("lineDeallocateCall", "call"), std::vector<DWORD>{static_cast<DWORD>(handle)});
    } else {
      EXPECT_EQ(line->Timers.Count(), 0) << "the expired timer is gone";
      TickAt(t0, 5000);
      EXPECT_TRUE(InCalls(call)) << "not freed while the request is pending";
    }
    // The line, the module and the simulator are reset, and the device SetUp added is added again,
    // so that the next case starts exactly as the first did.
    line.reset();
    FinalizeTapiModule();
    sim::Reset();
    AddDevice("Accueil");
  }
}

// A delay of -1 creates no timer. A delay of 0 creates one that has still not freed the call an
// hour (3600000 ms) later. FreeCall removes the call together with its timer.
TEST_F(LineTimers, MinusOneSwitchesATimerOffAndZeroNeverExpires) {
  struct Case {
    std::int32_t delay;
    int timers;
  } cases[] = {{-1, 0}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    NewLine();
    line->Options()->SetAutoFreeIdleCalls(c.delay);
    OpenLine();
    TTapiCall* call = IdleCall();
    EXPECT_EQ(line->Timers.Count(), c.timers);
    TickAt(GetTickCount(), 3600000);
    EXPECT_TRUE(InCalls(call)) << "stays until the application frees it";
    line->FreeCall(call);
    EXPECT_EQ(line->Calls.Count(), 0);
    EXPECT_EQ(line->Timers.Count(), 0) << "the call's timer went with it";
    line.reset();
    FinalizeTapiModule();
  }
}

// The far hang-up makes the call DISCONNECTED and starts the drop timer. At 500 the line calls
// lineDrop, and the resulting IDLE arrives with the clock at t0 + 500, so the free timer that
// replaces the drop timer expires at t0 + 1000.
TEST_F(LineTimers, DisconnectedCallsAreDroppedThenFreed) {
  NewLine();
  line->Options()->SetAutoDropDiscCalls(500);
  line->Options()->SetAutoFreeIdleCalls(500);
  OpenLine();
  TTapiCall* call = Ring();
  ASSERT_NE(call, nullptr);
  call->Answer();
  Pump();
  ASSERT_TRUE(sim::FarHangUp(lastCallId));
  Pump();
  const DWORD t0 = GetTickCount();
  ASSERT_EQ(line->Timers.Count(), 1);
  EXPECT_EQ(line->Timers.Items(0)->Kind, TAPITIMER_DROPDISCONNECTED);
  EXPECT_TRUE(call->WasDisconnected());
  log.clear();
  sim::ClearJournal();
  TickAt(t0, 499);
  EXPECT_TRUE(sim::JournalOf("lineDrop").empty());
  TickAt(t0, 500);
  EXPECT_EQ(JournalValues("lineDrop", "size"), std::vector<DWORD>{0}) << "dropped with an empty text";
  Pump();
  EXPECT_EQ(log, (Events{"TapiReply 0", "CallState 1", "Idle", "CallEnd"}));
  ASSERT_EQ(line->Timers.Count(), 1);
  EXPECT_EQ(line->Timers.Items(0)->Kind, TAPITIMER_FREEIDLE);
  TickAt(t0, 1000);
  EXPECT_EQ(line->Calls.Count(), 0);
}

// One drop TAPI refuses does not keep the other timers from running.
TEST_F(LineTimers, AFailingAutoDropDoesNotStopTheOtherTimers) {
  NewLine();
  line->Options()->SetAutoDropDiscCalls(500);
  OpenLine();
  TTapiCall* first = Ring("01");
  const DWORD firstId = lastCallId;
  TTapiCall* second = Ring("02");
  const DWORD secondId = lastCallId;
  ASSERT_NE(first, second);
  ASSERT_TRUE(sim::FarHangUp(firstId));
  ASSERT_TRUE(sim::FarHangUp(secondId));
  Pump();
  ASSERT_EQ(line->Timers.Count(), 2);
  sim::FailCall("lineDrop", LINEERR_OPERATIONFAILED, 1);
  sim::ClearJournal();
  EXPECT_NO_THROW(TickAt(GetTickCount(), 500));
  const auto drops = sim::JournalOf("lineDrop");
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].result, LINEERR_OPERATIONFAILED);
  EXPECT_GT(drops[1].result, 0) << "the second call's drop went out";
  Pump();
  EXPECT_EQ(first->GetStatus(0), LINECALLSTATE_DISCONNECTED) << "its drop was refused";
  EXPECT_EQ(second->GetStatus(0), LINECALLSTATE_IDLE);
  // The refused drop's timer is gone, and the drop is not retried.
  EXPECT_EQ(line->Timers.Count(), 0);
}

// The form's handler failing on IDLE does not keep the line from freeing the call.
TEST_F(LineTimers, AHandlerThatRaisesDoesNotStopTheFreeTimer) {
  NewLine();
  line->Options()->SetAutoFreeIdleCalls(500);
  OpenLine();
  TTapiCall* call = line->MakeCall("0102");
  Pump();
  line->OnIdle = [](TTapiLine*, TTapiCall*) { throw toolkit::Exception("form handler failed"); };
  call->Drop();
  Pump();
  ASSERT_EQ(line->Timers.Count(), 1);
  EXPECT_TRUE(call->CallStates() & LINECALLSTATE_IDLE);
  TickAt(GetTickCount(), 500);
  EXPECT_EQ(line->Calls.Count(), 0);
}

// A call that left IDLE or DISCONNECTED before its timer expired is left alone.
TEST_F(LineTimers, ATimerForAStateTheCallLeftDoesNothing) {
  NewLine();
  line->Options()->SetAutoDropDiscCalls(500);
  OpenLine();
  TTapiCall* call = Ring();
  call->Answer();
  Pump();
  ASSERT_TRUE(sim::FarHangUp(lastCallId));
  Pump();
  const DWORD t0 = GetTickCount();
  ASSERT_EQ(line->Timers.Count(), 1);
  call->Drop();  // the application drops it first
  Pump();
  sim::ClearJournal();
  TickAt(t0, 500);
  EXPECT_TRUE(sim::JournalOf("lineDrop").empty());
  EXPECT_TRUE(InCalls(call)) << "the free timer is off";
}

}  // namespace
