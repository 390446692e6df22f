// The line's calls: existing calls found at open, the two call lists, make-call in both modes,
// the requests Accept, Answer and Drop with their refusals, and malformed new-call lists.
#include <gtest/gtest.h>

#include <cstring>

#include "telephony/tests/unit_line_fixture.h"

using namespace linetest;

namespace {

class LineCalls : public LineTest {};

TEST_F(LineCalls, ThreeExistingCallsBecomeThreeCallObjectsAtOpen) {
  AddDevice("Accueil");
  for (const char* caller : {"01", "02", "03"}) {
    sim::RingSpec spec;
    spec.caller = caller;
    ASSERT_NE(sim::Ring(spec), 0u);
  }
  NewLine();
  OpenLine();
  ASSERT_EQ(line->Calls.Count(), 3);
  EXPECT_EQ(line->PendingCalls.Count(), 0);
  std::set<HCALL> handles;
  for (int i = 0; i < 3; ++i) {
    TTapiCall* c = line->Calls.Items(i);
    handles.insert(c->Handle());
    EXPECT_TRUE(c->Active()) << "offering calls are active from the start";
    EXPECT_EQ(c->GetStatus(0), LINECALLSTATE_OFFERING);
  }
  EXPECT_EQ(handles.size(), 3u);
  EXPECT_EQ(handles.count(0), 0u);
}

// Call lists whose header does not match their data: nothing is read past the array or the
// provider's data, and an empty list divides nothing.
TEST_F(LineCalls, NewCallListsAreReadWithinTheirBounds) {
  struct Case {
    const char* name;
    DWORD entries, size, offset;
    std::vector<DWORD> data;  // dwords from byte 24 on
    std::vector<DWORD> tried;
  } cases[] = {
      {"empty list", 0, 0, 0, {}, {}},
      {"entries without an array", 3, 0, 24, {}, {}},
      {"two handles", 2, 8, 24, {0x9001, 0x9002}, {0x9001, 0x9002}},
      {"zero handles are skipped", 3, 12, 24, {0x9001, 0, 0x9003}, {0x9001, 0x9003}},
      {"a count far beyond the array", 1000000, 8, 24, {0x9001, 0x9002}, {0x9001, 0x9002}},
      {"an array past the data", 2, 8, 4000, {0x9001, 0x9002}, {}},
      {"entries larger than a handle", 2, 16, 24, {0x9001, 0xFFFF, 0x9002, 0xFFFF}, {0x9001, 0x9002}},
      {"a size that overflows the offset", 2, 0xFFFFFFF0u, 24, {0x9001}, {0x9001}},
  };
  AddDevice("Accueil");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewLine();
    Select();
    std::vector<std::uint8_t> bytes(24 + 4 * c.data.size());
    const DWORD header[6] = {0, 0, 0, c.entries, c.size, c.offset};
    std::memcpy(bytes.data(), header, sizeof header);
    if (!c.data.empty()) std::memcpy(bytes.data() + 24, c.data.data(), 4 * c.data.size());
    sim::DeliverStructure("lineGetNewCalls", bytes);
    sim::ClearJournal();
    line->SetActive(true);
    ASSERT_TRUE(line->IsOpen());
    std::vector<DWORD> tried;
    for (DWORD h : JournalValues("lineGetCallStatus", "call")) tried.push_back(h);
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(line->Calls.Count(), 0) << "none of these handles is a call of the service";
    line.reset();
  }
}

TEST_F(LineCalls, ACallIsInTheCallListExactlyWhileItHasAHandle) {
  AddDevice("Accueil");
  NewLine();
  OpenLine();
  // Later mode holds the make-call reply back until the test completes the request itself, so the
  // call stays handle-less for the first checks.
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  TTapiCall* call = line->MakeCall("0102030405");
  EXPECT_FALSE(call->HasHandle());
  EXPECT_TRUE(InPending(call));
  EXPECT_FALSE(InCalls(call));
  ExpectFiledByHandle();

  // Completing with result 0 only queues the reply; Pump must run before the handle reaches the
  // call.
  ASSERT_TRUE(sim::CompleteRequest(line->LastRequestID, 0));
  Pump();
  EXPECT_TRUE(call->HasHandle());
  EXPECT_TRUE(call->Registered());
  EXPECT_TRUE(InCalls(call));
  EXPECT_FALSE(InPending(call));
  ExpectFiledByHandle();

  // A handle-less call gets no call of its own from a message for handle 0.
  EXPECT_EQ(line->FindOrCreateCall(0, true), nullptr);

  // Deallocate drops the handle but leaves the object where it was filed, so the lists disagree
  // with the handle until RefileCall sorts them again.
  call->Deallocate();
  EXPECT_TRUE(InCalls(call)) << "until the lists are sorted again";
  // RefileCall moves the now handle-less call back to PendingCalls; false is the result expected
  // for this move.
  EXPECT_FALSE(line->RefileCall());
  EXPECT_TRUE(InPending(call));
  EXPECT_FALSE(InCalls(call));
  ExpectFiledByHandle();
  // FreeCall on a pending call empties PendingCalls, which shows the call was filed there and
  // nowhere else.
  line->FreeCall(call);
  EXPECT_EQ(line->PendingCalls.Count(), 0);
}

TEST_F(LineCalls, AsynchronousMakeCallGetsItsHandleWithTheReply) {
  AddDevice("Accueil");
  NewLine();
  OpenLine();
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  TTapiCall* call = line->MakeCall("0102030405");
  // In asynchronous mode MakeCall returns at once with the request ID stored, and the request
  // links back to the call it will give a handle to.
  ASSERT_NE(line->LastRequestID, 0u);
  TTapiRequest* request = line->Requests.FindByID(line->LastRequestID);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->Kind, TAPIREQ_MAKECALL);
  EXPECT_EQ(request->Objects[0], call);
  // With no options set the request gets a time-out of 60000, in the same tick units that
  // CheckTimeouts compares against GetTickCount.
  EXPECT_EQ(request->Timeout, 60000u);
  EXPECT_EQ(call->PendingRequestKind(), TAPIREQ_MAKECALL);
  // The journal records country code 0 and the presence of call parameters, so the line sends its
  // parameter block even when nothing in it was set.
  EXPECT_EQ(JournalValues("lineMakeCallA", "country"), std::vector<DWORD>{0});
  EXPECT_NE(sim::JournalOf("lineMakeCallA").back().args.find("dest=\"0102030405\" country=0 params=yes"),
            std::string::npos);
  ASSERT_TRUE(sim::CompleteRequest(line->LastRequestID, 0));
  Pump();
  // The reply is handled first, then the service's call states: DIALING (0x10), owner privilege
  // (4), CallBegin, then RINGBACK (0x20). CallBegin follows the first state because the call only
  // has a handle from the reply on.
  EXPECT_EQ(log, (Events{"TapiReply 0", "CallState 10", "Dialing", "CallPrivilege 4", "CallBegin", "CallState 20",
                         "Ringback"}));
  // A handled reply clears the call's pending request kind, so a later request on the call is not
  // mistaken for the make-call.
  EXPECT_EQ(call->PendingRequestKind(), 0u);
  EXPECT_TRUE(call->IsOutgoing());
}

TEST_F(LineCalls, AFailedReplyFreesTheCall) {
  AddDevice("Accueil");
  NewLine();
  OpenLine();
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Fail, LINEERR_CALLUNAVAIL);
  line->MakeCall("0102");
  // Fail mode still answers by message, so before Pump the call waits in PendingCalls like any
  // other make-call.
  ASSERT_EQ(line->PendingCalls.Count(), 1);
  Pump();
  // The logged code is LINEERR_CALLUNAVAIL in hex. Handling the negative reply frees the call,
  // which leaves both lists empty.
  EXPECT_EQ(log, (Events{"TapiReply 80000005"}));
  EXPECT_EQ(line->PendingCalls.Count(), 0);
  EXPECT_EQ(line->Calls.Count(), 0);
}

TEST_F(LineCalls, ARefusedMakeCallLeavesNoCall) {
  AddDevice("Accueil");
  NewLine();
  OpenLine();
  // FailCall makes lineMakeCallA itself return the error, so MakeCall throws before any request or
  // call is kept.
  sim::FailCall("lineMakeCallA", LINEERR_INVALADDRESS);
  try {
    line->MakeCall("x");
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_INVALADDRESS);
  }
  EXPECT_EQ(line->PendingCalls.Count(), 0);
  EXPECT_EQ(line->Requests.Count(), 0);
}

// Synchronous make-call: MakeCall blocks until its reply comes or the 3000-tick reply time-out
// passes, and meanwhile the ClockDriver advances a driven clock and runs actions scheduled at
// given ticks.
class SyncMakeCall : public LineCalls {
 protected:
  void SetUp() override {
    LineCalls::SetUp();
    AddDevice("Accueil");
    // The clock starts at 50000, so times given to ReplyAt and At are absolute: 50500 is 500 ticks
    // after the start.
    clock = std::make_unique<DrivenClock>(50000);
    NewLine();
    line->Options()->SetSyncMode(true);
    line->Options()->SetReplyTimeout(3000);
    OpenLine();
    driver = std::make_unique<tapitest::ClockDriver>(*clock);
  }
  void TearDown() override {
    // The driver is stopped first so that no scheduled action runs while the base fixture tears
    // down.
    driver->Stop();
    LineCalls::TearDown();
  }
  // Schedules, at tick t, the completion of the only pending request with code, then reads the
  // messages so the reply reaches the queue MakeCall is waiting on.
  void ReplyAt(DWORD t, LONG code) {
    driver->At(t, [this, code] {
      auto pending = sim::PendingRequests();
      // Exactly one request must be pending at that moment; a second one would mean MakeCall was
      // re-entered or an earlier request leaked.
      ASSERT_EQ(pending.size(), 1u);
      ASSERT_TRUE(sim::CompleteRequest(pending[0], code));
      ReadMessages();
    });
  }
  std::unique_ptr<DrivenClock> clock;
  std::unique_ptr<tapitest::ClockDriver> driver;
};

TEST_F(SyncMakeCall, ReturnsWithTheHandleOnceTheReplyCame) {
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  ReplyAt(50500, 0);
  driver->Start();
  const DWORD start = GetTickCount();
  TTapiCall* call = line->MakeCall("0102030405");
  const DWORD elapsed = GetTickCount() - start;
  driver->Stop();
  // The reply is scheduled 500 ticks after start; the upper bound allows 20 ticks for the driver's
  // steps.
  EXPECT_GE(elapsed, 500u);
  EXPECT_LE(elapsed, 520u);
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->HasHandle());
  EXPECT_TRUE(InCalls(call));
  // In sync mode the request is gone once MakeCall returns with the handle.
  EXPECT_EQ(line->Requests.Count(), 0);
}

TEST_F(SyncMakeCall, ANegativeReplyRaisesItsCodeAndFreesTheCall) {
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  ReplyAt(50200, LINEERR_CALLUNAVAIL);
  driver->Start();
  try {
    line->MakeCall("0102");
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    // The reply's negative code (LINEERR_CALLUNAVAIL) comes back as the ETapiError's code, not as
    // a generic wait failure.
    EXPECT_EQ(e.ErrorCode(), LINEERR_CALLUNAVAIL);
  }
  driver->Stop();
  EXPECT_EQ(line->PendingCalls.Count(), 0);
  EXPECT_EQ(line->Calls.Count(), 0);
}

TEST_F(SyncMakeCall, NoReplyRaisesAfterTheReplyTimeoutAndTheTimeoutFreesTheCall) {
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Never);
  driver->Start();
  const DWORD start = GetTickCount();
  EXPECT_THROW(line->MakeCall("0102"), ETapiError);
  const DWORD elapsed = GetTickCount() - start;
  driver->Stop();
  // The wait gives up at the 3000-tick reply time-out; 30 ticks of slack are allowed.
  EXPECT_GE(elapsed, 3000u);
  EXPECT_LE(elapsed, 3030u);
  EXPECT_EQ(line->PendingCalls.Count(), 1) << "the request is still pending";
  // Only the request's own time-out, run by TickLines at a later tick, frees the pending call and
  // removes the request.
  S()->TickLines(GetTickCount() + 100);
  EXPECT_EQ(line->PendingCalls.Count(), 0);
  EXPECT_EQ(line->Requests.Count(), 0);
}

TEST_F(SyncMakeCall, AnswerWaitsForItsReply) {
  TTapiCall* call = Ring();
  ASSERT_NE(call, nullptr);
  log.clear();
  // Answer's reply is completed at once by the simulator but only reaches the queue when the
  // messages are read at 50300, so the wait lasts about 300 ticks.
  driver->At(50300, [this] { ReadMessages(); });  // the reply reaches the queue 300 ms later
  driver->Start();
  const DWORD start = GetTickCount();
  call->Answer();
  const DWORD elapsed = GetTickCount() - start;
  driver->Stop();
  EXPECT_GE(elapsed, 300u);
  EXPECT_LE(elapsed, 320u);
  EXPECT_EQ(log, (Events{"TapiReply 0"})) << "the reply was handled inside the wait";
  // The state messages that follow the reply are only dispatched by this Pump, after Answer has
  // returned.
  Pump();
  EXPECT_TRUE(call->Connected());
  EXPECT_EQ(call->GetCallStateName(), "CONNECTED");
}

// The requests' exact refusals, made before TAPI is called.
TEST_F(LineCalls, RefusalTextsForAClosedLineAndAnInvalidCall) {
  AddDevice("Accueil");
  NewLine();
  using Op = std::function<void(TTapiLine&, TTapiCall*)>;
  struct OpCase {
    const char* what;
    Op op;
  } ops[] = {
      {"Accept failed", [](TTapiLine& l, TTapiCall* c) { l.Accept(c); }},
      {"Answer failed", [](TTapiLine& l, TTapiCall* c) { l.Answer(c); }},
      {"Drop failed", [](TTapiLine& l, TTapiCall* c) { l.Drop(c); }},
  };
  // Runs f and returns the text of what it threw. ETapiError texts get a prefix, so an expected
  // text without "ETapiError " proves the refusal was a plain toolkit::Exception.
  auto message = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const ETapiError& e) {
      return "ETapiError " + e.Message();
    } catch (const toolkit::Exception& e) {
      return e.Message();
    }
    return "no exception";
  };
  // Never selected: the line has no name yet.
  for (const auto& o : ops) EXPECT_EQ(message([&] { o.op(*line, nullptr); }), "TAPI device not active.");
  EXPECT_EQ(message([&] { line->MakeCall("1"); }), "TAPI device not active.");
  // Selected but closed: the device's name.
  Select();
  // Once selected, the refusal names the device, "Accueil", instead of the generic "TAPI device
  // not active."
  for (const auto& o : ops) EXPECT_EQ(message([&] { o.op(*line, nullptr); }), "Accueil not active.");
  EXPECT_EQ(message([&] { line->MakeCall("1"); }), "Accueil not active.");

  line->SetActive(true);
  Pump();
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  TTapiCall* pending = line->MakeCall("0102");
  // A call built by hand on the stack, owned by the line but never filed in Calls or PendingCalls.
  TTapiCall foreign(line.get(), 0);
  foreign.AssignHandle(0x7777);  // has a handle but was never filed among the calls
  sim::ClearJournal();
  for (const auto& o : ops) {
    const std::string invalid = std::string(o.what) + "! Invalid call.";
    EXPECT_EQ(message([&] { o.op(*line, nullptr); }), invalid);
    EXPECT_EQ(message([&] { o.op(*line, pending); }), invalid) << "no handle yet";
    EXPECT_EQ(message([&] { o.op(*line, &foreign); }), invalid) << "not listed";
  }
  // The handle is cleared again before foreign leaves scope.
  foreign.AssignHandle(0);
  EXPECT_TRUE(sim::Journal().empty()) << "refused before TAPI is called";
}

// Each of Accept, Answer and Drop becomes a request of its own kind; the replies and the states
// they bring are checked together at the end.
TEST_F(LineCalls, AnswerAcceptAndDropGoThroughTheService) {
  AddDevice("Accueil");
  NewLine();
  OpenLine();
  TTapiCall* call = Ring();
  ASSERT_NE(call, nullptr);
  log.clear();
  call->Accept();
  TTapiRequest* r = line->Requests.FindByID(line->LastRequestID);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Kind, TAPIREQ_ACCEPT);
  EXPECT_EQ(r->Objects[0], call);
  Pump();
  call->Answer();
  EXPECT_EQ(line->Requests.FindByID(line->LastRequestID)->Kind, TAPIREQ_ANSWER);
  Pump();
  EXPECT_TRUE(call->Connected());
  // The text "bye" is sent with Drop; lineDrop journals size 3, the text's length without a
  // terminating NUL, while Answer with no user info journals size 0 and an empty uui.
  call->Drop("bye");
  EXPECT_EQ(line->Requests.FindByID(line->LastRequestID)->Kind, TAPIREQ_DROP);
  Pump();
  EXPECT_EQ(log, (Events{"TapiReply 0", "CallState 4", "Accepted", "TapiReply 0", "CallState 100", "Connected",
                         "TapiReply 0", "CallState 1", "Idle", "CallEnd"}));
  EXPECT_EQ(JournalValues("lineAnswer", "size"), std::vector<DWORD>{0});
  EXPECT_NE(sim::JournalOf("lineAnswer")[0].args.find("uui=\"\""), std::string::npos);
  EXPECT_EQ(JournalValues("lineDrop", "size"), std::vector<DWORD>{3});
  EXPECT_TRUE(sim::JournalOf("lineSetCallPrivilege").empty()) << "already owner";
}

// A monitor that may take ownership does so before answering; one that may not is refused by TAPI.
TEST_F(LineCalls, AutoOwnerTakesOwnershipBeforeARequest) {
  // autoOwner decides whether the call first asks for LINECALLPRIVILEGE_OWNER; in both cases
  // lineAnswer is called once, but without ownership the simulator refuses it with
  // LINEERR_NOTOWNER.
  struct Case {
    bool autoOwner;
    std::vector<DWORD> privilegeCalls;
    bool answered;
  } cases[] = {{true, {LINECALLPRIVILEGE_OWNER}, true}, {false, {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.autoOwner);
    // Each case resets the simulator and, at its end, frees the line and finalizes the module, so
    // the second case starts from a fresh TAPI session.
    sim::Reset();
    AddDevice("Accueil");
    NewLine();
    line->CallOptions()->SetAutoOwner(c.autoOwner);
    // With auto-select off and only the none and monitor privileges, the ringing call arrives as a
    // monitored call, not an owned one.
    line->Privileges()->SetAutoSelect(false);
    line->Privileges()->SetNone(true);
    line->Privileges()->SetMonitor(true);
    OpenLine();
    TTapiCall* call = Ring();
    ASSERT_NE(call, nullptr);
    EXPECT_FALSE(call->IsOwner());
    EXPECT_EQ(call->AutoOwner(), c.autoOwner);
    sim::ClearJournal();
    if (c.answered) {
      call->Answer();
    } else {
      try {
        call->Answer();
        FAIL() << "no exception";
      } catch (const ETapiError& e) {
        EXPECT_EQ(e.ErrorCode(), LINEERR_NOTOWNER);
      }
    }
    EXPECT_EQ(JournalValues("lineSetCallPrivilege", "privilege"), c.privilegeCalls);
    EXPECT_EQ(sim::JournalOf("lineAnswer").size(), 1u);
    line.reset();
    FinalizeTapiModule();
  }
}

// Links between calls (conference, consultation) do not outlast the calls' end.
TEST_F(LineCalls, RelatedCallLinksAreDroppedOnIdleAndConference) {
  // The links are set by hand both ways, then b gets one state. IDLE clears only a's link to b,
  // CONFERENCED clears both directions, and CONNECTED clears neither.
  struct Case {
    const char* name;
    DWORD state;
    bool aLinksB, bLinksA;  // afterwards
  } cases[] = {
      {"b goes idle: links to b go", LINECALLSTATE_IDLE, false, true},
      {"b is conferenced: both sides unlink", LINECALLSTATE_CONFERENCED, false, false},
      {"b connected: links stay", LINECALLSTATE_CONNECTED, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    AddDevice("Accueil");
    NewLine();
    OpenLine();
    TTapiCall* a = Ring("01");
    TTapiCall* b = Ring("02");
    ASSERT_NE(a, b);
    a->RelatedCalls[0] = b;
    b->RelatedCalls[0] = a;
    Inject(LINE_CALLSTATE, b->Handle(), c.state);
    EXPECT_EQ(a->RelatedCalls[0] == b, c.aLinksB);
    EXPECT_EQ(b->RelatedCalls[0] == a, c.bLinksA);
    line.reset();
    FinalizeTapiModule();
  }
}

// A failed device-specific request reaches the line's event with the item's values.
TEST_F(LineCalls, DeviceSpecificRepliesAndTimeoutsReachTheirEvents) {
  AddDevice("Accueil");
  NewLine();
  OpenLine();
  Events seen;
  line->OnDevSpecificReply = [&](TTapiLine*, DWORD id, DWORD address, HCALL call, const std::string& data, DWORD param,
                                 LONG code) {
    seen.push_back("reply " + Hex(id) + " " + Hex(address) + " " + Hex(static_cast<DWORD>(call)) + " " + data + " " +
                   Hex(param) + " " + Hex(static_cast<DWORD>(code)));
  };
  line->OnDevSpecificTimeout = [&](TTapiLine*, DWORD id, DWORD, HCALL, const std::string& data, DWORD,
                                   DWORD timeout) { seen.push_back("timeout " + Hex(id) + " " + data + " " + Hex(timeout)); };
  // Two device-specific requests, IDs 31 and 32, each with a 100-tick time-out and an item that
  // DevSpecifics owns; the request only points at the item.
  for (DWORD id : {31u, 32u}) {
    auto item = std::make_unique<TTapiDevSpecificItem>();
    item->AddressID = 1;
    item->Call = 0x77;
    item->Data = "ab";
    item->Param = 9;
    TTapiRequest* r = line->Requests.NewRequest(static_cast<LONG>(id), 100);
    r->Kind = TAPIREQ_DEVSPECIFIC;
    r->Objects[0] = item.get();
    line->DevSpecifics.Add(std::move(item));
  }
  // Request 31 gets a failed reply, and its event shows the ID as 1F, address 1, call 77, the data
  // "ab", param 9 and the code LINEERR_OPERATIONFAILED in hex.
  Inject(LINE_REPLY, 0, 31, static_cast<DWORD>(LINEERR_OPERATIONFAILED));
  // Request 32 never got a reply, so at 100 ticks past now it times out and its event shows ID 20
  // and time-out 64, that is 32 and 100 in hex.
  line->CheckTimeouts(GetTickCount() + 100);
  EXPECT_EQ(seen, (Events{"reply 1F 1 77 ab 9 80000048", "timeout 20 ab 64"}));
  EXPECT_EQ(line->DevSpecifics.Count(), 0) << "freed, the line not being in SyncMode";
}

TEST_F(LineCalls, MakeCallUsesTheLinesCallParameters) {
  sim::LineDeviceConfig cfg;
  cfg.name = "Accueil";
  // Two addresses give the line address IDs 0 and 1, so SetAddressID(1) picks the second one.
  cfg.addresses = {"100", "200"};
  sim::AddLineDevice(cfg);
  NewLine();
  line->CallParams()->SetAddressID(1);
  OpenLine();
  TTapiCall* call = line->MakeCall("0102");
  Pump();
  ASSERT_TRUE(call->HasHandle());
  EXPECT_EQ(call->Info()->GetInfoDWord(1), 1u) << "dwAddressID of the new call";
  // ID 7 is beyond the two addresses, so the service refuses the call and MakeCall throws, leaving
  // no pending call behind.
  line->CallParams()->SetAddressID(7);
  EXPECT_THROW(line->MakeCall("0102"), ETapiError);
  EXPECT_EQ(line->PendingCalls.Count(), 0);
}

// A reply or time-out handler may free the request's call or close the line; what runs after the
// handler (the failed-request clean-up, the request's disposal) must not reach the freed call.
// Run under the sanitizers, a dangling link shows as a heap-use-after-free.
TEST_F(LineCalls, ReplyAndTimeoutHandlersMayFreeTheirCallOrCloseTheLine) {
  // Every combination of request and handler: the reply or time-out handler frees the call or
  // closes the line, and the line must then neither touch the call nor keep the request.
  enum class Request { DropReply, MakeCallFailedReply, MakeCallTimeout, DropTimeout };
  enum class Handler { FreeCall, CloseLine };
  struct Case {
    const char* name;
    Request request;
    Handler handler;
  };
  const Case cases[] = {
      {"successful drop reply frees the call", Request::DropReply, Handler::FreeCall},
      {"successful drop reply closes the line", Request::DropReply, Handler::CloseLine},
      {"failed make-call reply closes the line", Request::MakeCallFailedReply, Handler::CloseLine},
      {"failed make-call reply frees the call", Request::MakeCallFailedReply, Handler::FreeCall},
      {"make-call time-out frees the call", Request::MakeCallTimeout, Handler::FreeCall},
      {"make-call time-out closes the line", Request::MakeCallTimeout, Handler::CloseLine},
      {"drop time-out frees the call", Request::DropTimeout, Handler::FreeCall},
      {"drop time-out closes the line", Request::DropTimeout, Handler::CloseLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    AddDevice("Accueil");
    // lineDrop must never reply so that the drop request can reach its time-out; the drop-reply
    // cases keep the default reply.
    if (c.request == Request::DropTimeout) sim::SetReplyMode("lineDrop", sim::ReplyMode::Never);
    NewLine();
    OpenLine();
    TTapiCall* call = nullptr;
    int fired = 0;
    // Counts the firings and either frees the request's call or closes the whole line, which frees
    // every call.
    auto handle = [&] {
      ++fired;
      if (c.handler == Handler::FreeCall) line->FreeCall(call);
      else line->Close();
    };
    line->OnTapiReply = [&](toolkit::TObject*, DWORD, LONG) { handle(); };
    line->OnTapiTimeout = [&](toolkit::TObject*, DWORD) { handle(); };
    switch (c.request) {
      case Request::DropReply:
      case Request::DropTimeout:
        call = Ring();
        ASSERT_NE(call, nullptr);
        call->Drop("");
        break;
      case Request::MakeCallFailedReply:
        sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Fail, LINEERR_CALLUNAVAIL);
        call = line->MakeCall("0102");
        break;
      case Request::MakeCallTimeout:
        sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Never);
        call = line->MakeCall("0102");
        break;
    }
    ASSERT_NE(call, nullptr);
    const DWORD requestID = line->LastRequestID;
    ASSERT_NE(line->Requests.FindByID(requestID), nullptr);
    // Time-out cases check one tick past the request's own time-out; reply cases only need the
    // queued reply dispatched.
    if (c.request == Request::MakeCallTimeout || c.request == Request::DropTimeout)
      line->CheckTimeouts(GetTickCount() + line->Requests.FindByID(requestID)->Timeout + 1);
    else
      Pump();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(line->Requests.FindByID(requestID), nullptr);
    EXPECT_EQ(line->Calls.IndexOf(call), -1);
    EXPECT_EQ(line->PendingCalls.IndexOf(call), -1);
    // The line stays open only when the handler freed just the call.
    EXPECT_EQ(line->IsOpen(), c.handler == Handler::FreeCall);
    ExpectFiledByHandle();
    Pump();  // whatever the service still sends about the call finds nothing freed
    line.reset();
    FinalizeTapiModule();
  }
}

}  // namespace
