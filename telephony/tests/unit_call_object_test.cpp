// The call object: creation, its state flags and times under the driven clock, direction,
// ownership, registration, what its destructor releases, and the options it copies.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "telephony/tests/unit_line_fixture.h"

using namespace linetest;

namespace {

// Runs a call fixture over LineTest. Call times are read from a driven clock that starts at 1000
// and moves only when a test calls Set.
class CallObject : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    clock = std::make_unique<DrivenClock>(1000);
  }
  void TearDown() override {
    // The line is torn down before the clock is released, so teardown still has a clock to read.
    LineTest::TearDown();
    clock.reset();
  }
  // Adds a device, creates and opens a line, rings it, and returns the new call.
  TTapiCall* Incoming() {
    AddDevice("Accueil");
    NewLine();
    OpenLine();
    return Ring();
  }
  // Injects a LINE_CALLSTATE message for this call's handle with the given state and mode.
  void State(TTapiCall* call, DWORD state, DWORD mode = 0) { Inject(LINE_CALLSTATE, call->Handle(), state, mode); }
  std::unique_ptr<DrivenClock> clock;
};

TEST_F(CallObject, CreationNeedsALine) {
  try {
    TTapiCall call(nullptr, 0x1234);
    FAIL() << "no exception";
  } catch (const toolkit::Exception& e) {
    EXPECT_EQ(e.Message(), "TTapiCall.Create failed! Invalid Line");
  }
}

TEST_F(CallObject, AHandlelessCallIsInactiveAndPending) {
  AddDevice("Accueil");
  NewLine();
  OpenLine();
  sim::ClearJournal();
  // A call made with handle 0 is inactive and unowned, and it sits in PendingCalls rather than
  // Calls. Its party-ID objects exist anyway.
  TTapiCall* call = line->CallClass(line.get(), 0);
  EXPECT_FALSE(call->Active());
  EXPECT_FALSE(call->IsActive());
  EXPECT_FALSE(call->IsOwner());
  EXPECT_FALSE(call->WasDisconnected());
  EXPECT_TRUE(InPending(call));
  EXPECT_FALSE(InCalls(call));
  EXPECT_EQ(call->GetStatus(0), 0u);
  ASSERT_NE(call->CallerID(), nullptr);
  ASSERT_NE(call->RemoteID(), nullptr);
  EXPECT_EQ(call->CallerID()->Kind(), TTapiCallPartyID::kCaller);
  EXPECT_EQ(call->RedirectingID()->Kind(), TTapiCallPartyID::kRedirecting);
  // Without a handle, FreeCall skips lineDeallocateCall but still removes the call from
  // PendingCalls.
  line->FreeCall(call);
  EXPECT_TRUE(sim::JournalOf("lineDeallocateCall").empty()) << "nothing to deallocate without a handle";
  EXPECT_EQ(line->PendingCalls.Count(), 0);
}

TEST_F(CallObject, ARepeatedStateChangesNothing) {
  TTapiCall* call = Incoming();
  clock->Set(2000);
  State(call, LINECALLSTATE_CONNECTED, 1);
  const DWORD start = call->StartTick();
  const toolkit::TDateTime connected = call->ConnectTime();
  ASSERT_TRUE(call->Connected());
  sim::ClearJournal();
  clock->Set(3000);
  // Repeating the current state leaves the start tick and connect time unchanged and does not
  // restart digit monitoring.
  State(call, LINECALLSTATE_CONNECTED, 1);
  EXPECT_TRUE(call->Active());
  EXPECT_TRUE(call->Connected());
  EXPECT_EQ(call->StartTick(), start);
  EXPECT_EQ(call->ConnectTime(), connected);
  EXPECT_TRUE(sim::JournalOf("lineMonitorDigits").empty()) << "digit monitoring is not restarted";
}

TEST_F(CallObject, HoldAndBackReconnectsWithoutRestartingTheCall) {
  TTapiCall* call = Incoming();
  const DWORD start = call->StartTick();
  sim::ClearJournal();
  State(call, LINECALLSTATE_CONNECTED);
  const toolkit::TDateTime first = call->ConnectTime();
  State(call, LINECALLSTATE_ONHOLD);
  EXPECT_FALSE(call->Connected());
  EXPECT_TRUE(call->Active()) << "held is still a call in progress";
  State(call, LINECALLSTATE_CONNECTED);
  EXPECT_TRUE(call->Connected());
  EXPECT_GE(call->ConnectTime(), first);
  EXPECT_EQ(call->StartTick(), start);
  // Connecting starts monitoring with P|D. Going on hold stops it with mode 0, and reconnecting
  // starts it again.
  EXPECT_EQ(JournalValues("lineMonitorDigits", "modes"),
            (std::vector<DWORD>{LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF, 0, LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF}));
  EXPECT_TRUE(call->MonitorDigits()->Running());
}

TEST_F(CallObject, EndTimeIsSetOnceAndTheStateHistoryLastsUntilTheNextCall) {
  TTapiCall* call = Incoming();
  clock->Set(5000);
  // After a disconnect the call still counts as active and has no end tick.
  State(call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
  EXPECT_TRUE(call->Active());
  EXPECT_EQ(call->EndTick(), 0u);
  EXPECT_EQ(call->DisconnectMode(), LINEDISCONNECTMODE_BUSY);
  clock->Set(6000);
  call->MonitorSilence()->SetRunning(true);
  // Going idle stamps the end tick (6000) and stops the running silence monitor.
  State(call, LINECALLSTATE_IDLE);
  EXPECT_EQ(call->EndTick(), 6000u);
  EXPECT_FALSE(call->MonitorSilence()->Running()) << "inactive calls monitor nothing";
  clock->Set(7000);
  State(call, LINECALLSTATE_IDLE);
  // A second idle keeps the first end tick.
  EXPECT_EQ(call->EndTick(), 6000u);
  EXPECT_TRUE(call->WasDisconnected());
  // The history ORs together every state seen since the call began.
  EXPECT_EQ(call->CallStates(), LINECALLSTATE_OFFERING | LINECALLSTATE_DISCONNECTED | LINECALLSTATE_IDLE);
  clock->Set(8000);
  // Offering after idle starts a new call, with start tick 8000 and a history holding only the new
  // state.
  State(call, LINECALLSTATE_OFFERING);
  EXPECT_EQ(call->StartTick(), 8000u);
  EXPECT_FALSE(call->WasDisconnected()) << "the history starts again";
  EXPECT_EQ(call->CallStates(), LINECALLSTATE_OFFERING);
}

// Direction from the call origin, or from the states seen when the origin says nothing.
TEST_F(CallObject, DirectionFromOriginOrStateHistory) {
  constexpr DWORD IN = LINECALLORIGIN_INBOUND, OUT = LINECALLORIGIN_OUTBOUND;
  struct Case {
    DWORD origin, states;
    bool incoming, outgoing;
  } cases[] = {
      {0, LINECALLSTATE_OFFERING, true, false},
      {0, LINECALLSTATE_ACCEPTED, true, false},
      {0, LINECALLSTATE_DIALTONE, false, true},
      {0, LINECALLSTATE_RINGBACK, false, true},
      {0, LINECALLSTATE_PROCEEDING, false, true},
      {0, LINECALLSTATE_CONNECTED, false, false},
      {LINECALLORIGIN_UNKNOWN, LINECALLSTATE_DIALING, false, true},
      {LINECALLORIGIN_UNAVAIL | IN, LINECALLSTATE_DIALING, false, true},
      {IN, LINECALLSTATE_DIALING, true, false},
      {LINECALLORIGIN_INTERNAL, LINECALLSTATE_CONNECTED, true, false},
      {LINECALLORIGIN_EXTERNAL, LINECALLSTATE_RINGBACK, true, false},
      {OUT, LINECALLSTATE_OFFERING, false, true},
  };
  // Each case rebuilds the line. The call goes idle first so that the next state starts a new
  // history holding only the case's state.
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.origin) + " " + Hex(c.states));
    line.reset();
    FinalizeTapiModule();
    sim::Reset();
    TTapiCall* call = Incoming();
    State(call, LINECALLSTATE_IDLE);
    State(call, c.states);
    ASSERT_EQ(call->CallStates(), c.states);
    std::vector<std::uint8_t> info(sizeof(LINECALLINFO), 0);
    // Only dwOrigin is set in the delivered info. Invalidate makes the call read it on the next
    // direction query.
    std::memcpy(info.data() + offsetof(LINECALLINFO, dwOrigin), &c.origin, 4);
    sim::DeliverStructure("lineGetCallInfoA", info, 0, 1);
    call->Info()->Invalidate();
    // The history decides only when the origin is 0 or unknown, or when UNAVAIL is set even with
    // INBOUND. Inbound, internal and external origins mean incoming, and outbound means outgoing.
    // With the history alone, connected gives neither direction.
    EXPECT_EQ(call->IsIncoming(), c.incoming);
    EXPECT_EQ(call->IsOutgoing(), c.outgoing);
  }
}

TEST_F(CallObject, OriginsCollectWhatTheInfoMessagesAnnounce) {
  TTapiCall* call = Incoming();
  EXPECT_EQ(call->Origins(), 0u);
  // Only a LINE_CALLINFO carrying LINECALLINFOSTATE_ORIGIN updates Origins.
  Inject(LINE_CALLINFO, call->Handle(), LINECALLINFOSTATE_CALLERID);
  EXPECT_EQ(call->Origins(), 0u) << "only an ORIGIN change is collected";
  Inject(LINE_CALLINFO, call->Handle(), LINECALLINFOSTATE_ORIGIN);
  EXPECT_EQ(call->Origins(), LINECALLORIGIN_INBOUND);
}

TEST_F(CallObject, OwnershipIsAskedFromTheService) {
  AddDevice("Accueil");
  NewLine();
  // The privileges are set to none plus monitor, so the rung call arrives without ownership.
  line->Privileges()->SetAutoSelect(false);
  line->Privileges()->SetNone(true);
  line->Privileges()->SetMonitor(true);
  OpenLine();
  TTapiCall* call = Ring();
  ASSERT_FALSE(call->IsOwner());
  // SetOwner requests the privilege through lineSetCallPrivilege and then reads the status again.
  call->SetOwner(true);
  EXPECT_TRUE(call->IsOwner()) << "the status is read again";
  call->SetOwner(false);
  EXPECT_FALSE(call->IsOwner());
  EXPECT_EQ(JournalValues("lineSetCallPrivilege", "privilege"),
            (std::vector<DWORD>{LINECALLPRIVILEGE_OWNER, LINECALLPRIVILEGE_MONITOR}));
  sim::FailCall("lineSetCallPrivilege", LINEERR_INVALCALLSTATE);
  try {
    call->SetOwner(true);
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_INVALCALLSTATE);
  }
  // A refused privilege change raises ETapiError and leaves ownership unchanged.
  EXPECT_FALSE(call->IsOwner());
}

TEST_F(CallObject, EnsureOwnerNeverRaises) {
  struct Case {
    const char* name;
    bool monitorOnly, autoOwner, fails;
    bool result;
    size_t privilegeCalls;
  } cases[] = {
      {"already owner", false, true, false, true, 0},
      {"monitor made owner", true, true, false, true, 1},
      {"monitor, AutoOwner off", true, false, false, false, 0},
      {"monitor, TAPI refuses", true, true, true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line.reset();
    FinalizeTapiModule();
    sim::Reset();
    AddDevice("Accueil");
    NewLine();
    if (c.monitorOnly) {
      line->Privileges()->SetAutoSelect(false);
      line->Privileges()->SetNone(true);
      line->Privileges()->SetMonitor(true);
    }
    OpenLine();
    TTapiCall* call = Ring();
    call->SetAutoOwner(c.autoOwner);
    sim::ClearJournal();
    if (c.fails) sim::FailCall("lineSetCallPrivilege", LINEERR_OPERATIONFAILED);
    // EnsureOwner reports failure as false instead of raising. It calls lineSetCallPrivilege only
    // for a non-owner call with AutoOwner on.
    EXPECT_EQ(call->EnsureOwner(), c.result);
    EXPECT_EQ(sim::JournalOf("lineSetCallPrivilege").size(), c.privilegeCalls);
  }
}

TEST_F(CallObject, RegisteredAtTheFirstReplyWithAHandle) {
  TTapiCall* call = Incoming();
  EXPECT_FALSE(call->Registered());
  call->Accept();
  // Accept leaves an accept request pending until Pump delivers the reply that carries a handle.
  EXPECT_EQ(call->PendingRequestKind(), TAPIREQ_ACCEPT);
  Pump();
  EXPECT_TRUE(call->Registered());
  EXPECT_EQ(call->PendingRequestKind(), 0u);
}

TEST_F(CallObject, DestructorDeallocatesAndTakesItsRequestsAndTimers) {
  TTapiCall* call = Incoming();
  TTapiCall* other = Ring("0611");
  ASSERT_NE(call, other);
  for (TTapiCall* c : {call, other}) {
    // Both calls get one request and one timer pointing at them, so the test can check that only
    // the freed call's entries go.
    line->Requests.NewRequest(0, 0)->Objects[0] = c;
    line->Timers.NewRequest(0, 0)->Objects[0] = c;
  }
  const HCALL handle = call->Handle();
  sim::ClearJournal();
  line->FreeCall(call);
  // Freeing the call deallocates exactly its handle.
  EXPECT_EQ(JournalValues("lineDeallocateCall", "call"), std::vector<DWORD>{static_cast<DWORD>(handle)});
  ASSERT_EQ(line->Requests.Count(), 1);
  EXPECT_EQ(line->Requests.Items(0)->Objects[0], other);
  ASSERT_EQ(line->Timers.Count(), 1);
  EXPECT_EQ(line->Timers.Items(0)->Objects[0], other);
  EXPECT_EQ(line->Calls.Count(), 1);
}

TEST_F(CallObject, DropWithAnEmptyTextPassesLengthZero) {
  TTapiCall* call = Incoming();
  sim::ClearJournal();
  call->Drop();
  const auto drops = sim::JournalOf("lineDrop");
  ASSERT_EQ(drops.size(), 1u);
  // An empty user-user text is passed with size 0.
  EXPECT_NE(drops[0].args.find("uui=\"\" size=0"), std::string::npos) << drops[0].args;
}

TEST_F(CallObject, OptionDefaults) {
  TTapiLine l;
  // A line that was never opened reports no device name, no media modes and DeviceID -1.
  EXPECT_FALSE(l.GetActive());
  EXPECT_EQ(l.GetDeviceName(), "");
  EXPECT_EQ(l.MediaModes(), 0u);
  EXPECT_EQ(l.Options()->ReplyTimeout(), 60000u);
  EXPECT_TRUE(l.Options()->SyncMode());
  EXPECT_EQ(l.Options()->AutoFreeIdleCalls(), 500);
  EXPECT_EQ(l.Options()->AutoDropDiscCalls(), 500);
  TTapiCallOptions* c = l.CallOptions();
  EXPECT_TRUE(c->AutoOwner());
  EXPECT_EQ(c->GatherDigits()->DigitModes(), LINEDIGITMODE_DTMF);
  EXPECT_EQ(c->GatherDigits()->TerminationDigits(), "*#");
  EXPECT_EQ(c->GatherDigits()->FirstDigitTimeout(), 5000u);
  EXPECT_EQ(c->GatherDigits()->InterDigitTimeout(), 5000u);
  EXPECT_EQ(c->GatherDigits()->NumDigits(), 0u);
  EXPECT_EQ(c->MonitorDigits()->DigitModes(), LINEDIGITMODE_DTMF);
  EXPECT_TRUE(c->MonitorDigits()->AutoSelect());
  EXPECT_EQ(c->MonitorSilence()->Duration(), 0u);
  EXPECT_EQ(c->MonitorMedia()->MediaModes(), 0u);
  EXPECT_TRUE(l.Privileges()->AutoSelect());
  // Privileges default to auto-select with owner and monitor flags.
  EXPECT_EQ(l.Privileges()->GetFlags(), LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR);
  EXPECT_EQ(l.WantedLineStates, 0x1FFFFFFu);
  EXPECT_EQ(l.WantedAddressStates, 0x1FFu);
  EXPECT_EQ(l.DeviceID, -1);
}

TEST_F(CallObject, OptionsAreCopiedIntoCallsWhenTheyAreMade) {
  TTapiCall* first = Incoming();
  TTapiCallOptions* o = line->CallOptions();
  o->SetAutoOwner(false);
  o->GatherDigits()->SetTerminationDigits("#");
  o->GatherDigits()->SetNumDigits(4);
  o->MonitorDigits()->SetAutoSelect(false);
  o->MonitorSilence()->SetDuration(3000);
  o->MonitorMedia()->SetMediaModes(LINEMEDIAMODE_DATAMODEM);
  // Options are copied into a call when it is made, so the changes reach the second call but not
  // the first.
  TTapiCall* second = Ring("0611");
  EXPECT_TRUE(first->AutoOwner());
  EXPECT_EQ(first->GatherDigits()->TerminationDigits(), "*#");
  EXPECT_FALSE(second->AutoOwner());
  EXPECT_EQ(second->GatherDigits()->TerminationDigits(), "#");
  EXPECT_EQ(second->GatherDigits()->NumDigits(), 4u);
  EXPECT_FALSE(second->MonitorDigits()->AutoSelect());
  EXPECT_EQ(second->MonitorSilence()->Duration(), 3000u);
  EXPECT_EQ(second->MonitorMedia()->MediaModes(), LINEMEDIAMODE_DATAMODEM);

  // A whole set of options copies over in one go.
  TTapiLineOptions lineOptions;
  lineOptions.SetReplyTimeout(1234);
  lineOptions.SetSyncMode(false);
  lineOptions.SetAutoFreeIdleCalls(-1);
  lineOptions.SetAutoDropDiscCalls(0);
  TTapiLine other;
  // Assign copies a whole option set at once.
  other.Options()->Assign(&lineOptions);
  other.CallOptions()->Assign(o);
  EXPECT_EQ(other.Options()->ReplyTimeout(), 1234u);
  EXPECT_FALSE(other.Options()->SyncMode());
  EXPECT_EQ(other.Options()->AutoFreeIdleCalls(), -1);
  EXPECT_EQ(other.Options()->AutoDropDiscCalls(), 0);
  EXPECT_FALSE(other.CallOptions()->AutoOwner());
  EXPECT_EQ(other.CallOptions()->GatherDigits()->TerminationDigits(), "#");
  EXPECT_EQ(other.CallOptions()->MonitorMedia()->MediaModes(), LINEMEDIAMODE_DATAMODEM);
  // Line options refuse a call-options source with EConvertError.
  EXPECT_THROW(other.Options()->Assign(o), toolkit::EConvertError);
}

}  // namespace
