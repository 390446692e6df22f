// Asynchronous requests: identifiers, matching, expiry, the clean-up table, replies reaching the
// reply event, and the synchronous wait under the driven clock (delayed replies, time-outs,
// closing, nested waits, replies already queued, handlers that raise).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "telephony/tests/tapi_device_fixture.h"

using namespace tapitest;

namespace {

// NextFreeID gives the smallest positive id that no request holds, so {5, 1, 4, 2} leaves 3 and a
// full run {1, 2, 3} gives 4. A request created with id 0 or a negative id takes that id. The next
// one then gets the following free id: for {1, 2, 4}, id 0 takes 3 and id -7 takes 5.
TEST(TapiRequestList, NextFreeIdTakesTheFirstGap) {
  struct Case {
    std::vector<LONG> ids;
    DWORD expected;
  } cases[] = {
      {{}, 1}, {{1, 2, 4}, 3}, {{2, 3}, 1}, {{1, 2, 3}, 4}, {{3, 1, 2}, 4}, {{5, 1, 4, 2}, 3},
  };
  for (const auto& c : cases) {
    TTapiRequestList list;
    // The second argument is the time-out. These requests only need to occupy their ids.
    for (LONG id : c.ids) list.NewRequest(id, 0);
    EXPECT_EQ(list.NextFreeID(), c.expected) << ::testing::PrintToString(c.ids);
    TTapiRequest* r = list.NewRequest(0, 0);
    EXPECT_EQ(r->ID, c.expected) << "an id of 0 is generated";
    // Read after r has taken the expected id, so the negative id must skip past it.
    const DWORD next = list.NextFreeID();
    EXPECT_EQ(list.NewRequest(-7, 0)->ID, next) << "so is a negative one";
  }
}

// The free ids are kept beside the list: whatever way requests come and go (explicit ids,
// repeated ids, deletes, takes, clears), the next id stays the smallest one not in use.
TEST(TapiRequestList, NextFreeIdFollowsRequestsComingAndGoing) {
  TTapiRequestList list;
  // Brute-force model of the free id: walk up from 1 until an id no listed request uses.
  auto smallestFree = [&] {
    std::set<DWORD> used;
    for (int i = 0; i < list.Count(); ++i) used.insert(list.Items(i)->ID);
    DWORD id = 1;
    while (used.count(id)) ++id;
    return id;
  };
  // Fixed seed, so a failing step number repeats from run to run.
  std::mt19937 random(29);
  for (int step = 0; step < 6000; ++step) {
    // Out of ten: four generated ids, two explicit ids in 1..40, two deletes, one take-and-dispose
    // and one rare clear (1 chance in 50 of the tenth).
    const unsigned op = random() % 10;
    // An empty list always gets a new request, so the modulo below never divides by zero.
    if (op < 4 || list.Count() == 0) {
      list.NewRequest(0, 0);
    } else if (op < 6) {
      list.NewRequest(static_cast<LONG>(1 + random() % 40), 0);  // may repeat an id in use
    } else if (op < 8) {
      list.Delete(static_cast<int>(random() % static_cast<unsigned>(list.Count())));
    } else if (op < 9) {
      // Take removes the request from the list and Dispose frees it; its id must become free just
      // as with Delete.
      list.Dispose(list.Take(static_cast<int>(random() % static_cast<unsigned>(list.Count()))));
    } else if (random() % 50 == 0) {
      list.Clear();
    }
    // ASSERT stops at the first mismatch, so the reported step is the first one where the kept
    // free ids disagree with the model.
    ASSERT_EQ(list.NextFreeID(), smallestFree()) << "after step " << step;
  }
}

// A zero id, zero kind or null object leaves that criterion out; the result is the first index
// matching all the rest, or -1. For {0, DROP, &b}, index 0 is a DROP on &a and fails, so 2 is
// found. {12, ANSWER} fails because request 12 is a DROP.
TEST(TapiRequestList, IndexOfRequestMatchesEveryGivenCriterion) {
  toolkit::TObject a, b;
  TTapiRequestList list;
  auto add = [&](LONG id, DWORD kind, toolkit::TObject* o) {
    TTapiRequest* r = list.NewRequest(id, 0);
    r->Kind = kind;
    r->Objects[0] = o;
  };
  add(10, TAPIREQ_DROP, &a);
  add(11, TAPIREQ_ANSWER, &b);
  add(12, TAPIREQ_DROP, &b);
  struct Case {
    DWORD id, kind;
    toolkit::TObject* object;
    int expected;
  } cases[] = {
      {0, 0, nullptr, 0},        {11, 0, nullptr, 1},        {0, TAPIREQ_DROP, &b, 2},
      {0, 0, &b, 1},             {12, TAPIREQ_ANSWER, nullptr, -1}, {13, 0, nullptr, -1},
      {10, TAPIREQ_DROP, &a, 0}, {0, TAPIREQ_MAKECALL, nullptr, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list.IndexOfRequest(c.id, c.kind, c.object), c.expected) << c.id << " " << c.kind;
  EXPECT_EQ(list.FindByID(0), nullptr) << "a reply never carries id 0";
  // Items are kept in creation order, so id 12 sits at index 2.
  EXPECT_EQ(list.FindByID(12), list.Items(2));
}

// Expired(tick) compares the 32-bit difference tick - StartTick with Timeout, and a zero Timeout
// never expires. With start 0xFFFFFF00 and time-out 0x200, tick 0x100 gives a wrapped difference
// of 0x200 (expired) and tick 0xFF gives 0x1FF (not). Differences that wrap to huge values,
// 0xFFFFFFF6 for tick 990 against start 1000 or 0xFFFFFFE0 for the last case, must read as ticks
// from before the start, not as elapsed time.
TEST(TapiRequestList, ExpiryIsWrapSafeAndIgnoresStaleTicks) {
  struct Case {
    DWORD start, timeout, tick;
    bool expired;
  } cases[] = {
      {1000, 500, 1499, false},        {1000, 500, 1500, true},       {1000, 0, 0xFFFFFFF0u, false},
      {0xFFFFFF00u, 0x200, 0xFF, false}, {0xFFFFFF00u, 0x200, 0x100, true},
      {1000, 50, 990, false},  // a tick posted just before the request was made
      {0xFFFFFF00u, 0x10, 0x5, true},           // the tick count wrapped since the start
      {0x10, 0x20, 0xFFFFFFF0u, false},         // a stale tick from before the wrap
  };
  for (const auto& c : cases) {
    TTapiRequest r;
    r.StartTick = c.start;
    r.Timeout = c.timeout;
    EXPECT_EQ(r.Expired(c.tick), c.expired) << std::hex << c.start << " " << c.timeout << " " << c.tick;
  }
}

// RequestCleanup tells what a failed or expired request of each kind must undo. Among these kinds,
// MAKECALL and four others free calls, DEVSPECIFIC has its own clean-up, and the rest, the
// free-idle timer kind included, need none.
TEST(TapiRequestList, CleanupTableByKind) {
  struct Case {
    DWORD kind;
    TTapiCleanup cleanup;
  } cases[] = {
      {0x01000006, TTapiCleanup::FreeCalls}, {TAPIREQ_DEVSPECIFIC, TTapiCleanup::DevSpecific},
      {TAPIREQ_MAKECALL, TTapiCleanup::FreeCalls}, {0x01000014, TTapiCleanup::FreeCalls},
      {0x01000015, TTapiCleanup::FreeCalls}, {0x01000019, TTapiCleanup::FreeCalls},
      {TAPIREQ_ACCEPT, TTapiCleanup::None},  {TAPIREQ_ANSWER, TTapiCleanup::None},
      {TAPIREQ_DROP, TTapiCleanup::None},    {0x01000005, TTapiCleanup::None},
      {0x0100001A, TTapiCleanup::None},      {TAPITIMER_FREEIDLE, TTapiCleanup::None},
  };
  // Kinds print in hex so a failing line can be matched with the table above.
  for (const auto& c : cases) EXPECT_EQ(RequestCleanup(c.kind), c.cleanup) << std::hex << c.kind;
}

// Request 1 owns the HCALL slot its make-call handed to TAPI. RemoveFor(&call) deletes request 2
// but keeps request 1 with its link cleared. RemoveFor(nullptr) then empties the list, and the
// slot of request 1 moves to the retired set, keyed by request id: releasing id 9 finds nothing,
// releasing id 1 frees it.
TEST(TapiRequestList, RemoveForKeepsAPendingHandleSlot) {
  toolkit::TObject call, other;
  TTapiRequestList list;
  TTapiRequest* make = list.NewRequest(1, 0);
  make->Objects[0] = &call;
  // The request takes ownership of the slot, so the memory TAPI writes into outlives the call
  // object.
  make->AdoptHandleSlot(std::make_unique<HCALL>(0));
  list.NewRequest(2, 0)->Objects[0] = &call;
  list.NewRequest(3, 0)->Objects[0] = &other;
  list.RemoveFor(&call);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), make) << "TAPI may still write the handle";
  EXPECT_EQ(make->Objects[0], nullptr) << "but the call going away is unlinked";
  EXPECT_EQ(list.Items(1)->ID, 3u);
  list.RemoveFor(nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.RetiredSlotCount(), 1) << "freed before its reply: the slot is kept";
  EXPECT_FALSE(list.ReleaseRetiredSlot(9));
  EXPECT_TRUE(list.ReleaseRetiredSlot(1));
  EXPECT_EQ(list.RetiredSlotCount(), 0);
}

// --- through the device -------------------------------------------------------------------------
class Requests : public DeviceTest {};

// ReplyMode::Later holds the make-call in the simulator until CompleteRequest answers it.
// DispatchNow then runs the queued LINE_REPLY.
TEST_F(Requests, AsyncMakeCallReturnsAtOnceAndTheReplyDeliversTheHandle) {
  AddLine("A");
  TestDevice d;
  OpenDevice(d);
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  FakeCall* call = d.MakeCall("123");
  // The positive request id lineMakeCall returned; the reply carries the same id.
  const DWORD id = d.LastRequestID;
  ASSERT_NE(id, 0u);
  EXPECT_EQ(call->handle, 0u);
  EXPECT_TRUE(d.replies.empty());
  ASSERT_TRUE(sim::CompleteRequest(id, 0));
  DispatchNow();
  ASSERT_EQ(d.replies.size(), 1u);
  EXPECT_EQ(d.replies[0].id, id);
  EXPECT_EQ(d.replies[0].code, 0);
  EXPECT_NE(call->handle, 0u) << "written by TAPI into the request's slot";
  EXPECT_EQ(d.Requests.Count(), 0);
  EXPECT_EQ(S()->ReplyStack.Count(), 0) << "no wait ran, so no copy is kept";
}

// Every LINE_REPLY reaches OnTapiReply exactly once, whatever became of its request.
TEST_F(Requests, EveryReplyReachesTheReplyEventOnce) {
  // One row per fate of request 40: listed, unknown, already expired, or answered while the reply
  // handler raises.
  AddLine("A");
  struct Case {
    const char* name;
    bool listed;
    LONG code;
    bool expireFirst;
    bool handlerRaises;
  } cases[] = {
      {"listed, success", true, 0, false, false},
      {"listed, failure", true, LINEERR_OPERATIONFAILED, false, false},
      {"unknown id", false, 0, false, false},
      {"after its time-out", true, 0, true, false},
      {"handler raises", true, LINEERR_CALLUNAVAIL, false, true},
  };
  for (const auto& c : cases) {
    // A fresh device per case, so replies and time-outs from one case cannot leak into the next.
    TestDevice d;
    OpenDevice(d);
    toolkit::TObject linked;
    if (c.listed) {
      // A 100 ms time-out, so a check at now + 100 expires it in the expireFirst case.
      TTapiRequest* r = d.Requests.NewRequest(40, 100);
      r->Kind = TAPIREQ_DROP;
      r->Objects[0] = &linked;
    }
    // After expiry the request is gone from the list, so the reply below arrives for an id nobody
    // lists.
    if (c.expireFirst) d.CheckTimeouts(GetTickCount() + 100);
    if (c.handlerRaises) d.onReply = [](DWORD, LONG) { throw toolkit::Exception("handler"); };
    // param1 is the request id and param2 the result. The LONG code travels as a DWORD, so failure
    // codes are cast on the way in and compared as LONG on the way out.
    sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{0, LINE_REPLY, d.CallbackInstance(), 40,
                                                     static_cast<DWORD>(c.code), 0});
    DispatchNow();
    ASSERT_EQ(d.replies.size(), 1u) << c.name;
    EXPECT_EQ(d.replies[0].code, c.code) << c.name;
    EXPECT_EQ(d.Requests.Count(), 0) << c.name;
    // Only the expired case records a time-out; a reply never adds one.
    EXPECT_EQ(d.timeouts.size(), c.expireFirst ? 1u : 0u) << c.name;
  }
}

TEST_F(Requests, AFailedMakeCallReplyFreesTheHandlelessCall) {
  AddLine("A");
  TestDevice d;
  OpenDevice(d);
  // Fail mode makes the make-call reply arrive with LINEERR_CALLUNAVAIL.
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Fail, LINEERR_CALLUNAVAIL);
  d.onReply = [](DWORD, LONG) { throw toolkit::Exception("the form's handler fails too"); };
  d.MakeCall("5");
  ASSERT_EQ(d.calls.size(), 1u);
  DispatchNow();
  EXPECT_TRUE(d.calls.empty()) << "the clean-up runs even when the reply handler raises";
  ASSERT_EQ(d.replies.size(), 1u);
  EXPECT_EQ(d.replies[0].code, LINEERR_CALLUNAVAIL);
}

// DrivenClock makes GetTickCount return driven time starting at 5000, so StartTick and the checks
// below are exact.
TEST_F(Requests, TimeoutFiresOnceAndFreesThePendingCall) {
  AddLine("A");
  DrivenClock clock(5000);
  TestDevice d;
  OpenDevice(d);
  d.replyTimeout = 300;
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Never);
  FakeCall* call = d.MakeCall("5");
  TTapiRequest* r = d.Requests.FindByID(d.LastRequestID);
  ASSERT_NE(r, nullptr);
  // 299 ms after the start is one short of the 300 ms time-out.
  d.CheckTimeouts(r->StartTick + 299);
  EXPECT_TRUE(d.timeouts.empty());
  d.CheckTimeouts(r->StartTick + 300);
  ASSERT_EQ(d.timeouts.size(), 1u);
  EXPECT_EQ(d.timeouts[0], d.LastRequestID);
  EXPECT_TRUE(d.calls.empty()) << "the time-out frees the call still waiting for its handle";
  (void)call;
  // A far later tick finds no request left to expire, so the time-out is not reported twice.
  d.CheckTimeouts(0x7FFFFFFF);
  EXPECT_EQ(d.timeouts.size(), 1u);
  EXPECT_EQ(d.Requests.RetiredSlotCount(), 1) << "TAPI may still write the handle after the time-out";
  d.Close();
  EXPECT_EQ(d.Requests.RetiredSlotCount(), 0) << "not after lineClose";
}

// A call freed before its make-call reply: the reply still writes into live memory (the
// sanitizer build checks it) and is reported.
TEST_F(Requests, ACallFreedBeforeItsReplyLeavesTheSlotWithTheRequest) {
  AddLine("A");
  TestDevice d;
  OpenDevice(d);
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  FakeCall* call = d.MakeCall("5");
  const DWORD id = d.LastRequestID;
  // Deleting the call unlinks its request, as the next checks show, but the request keeps the
  // HCALL slot.
  delete call;
  ASSERT_EQ(d.Requests.Count(), 1);
  EXPECT_EQ(d.Requests.Items(0)->Objects[0], nullptr);
  ASSERT_TRUE(sim::CompleteRequest(id, 0));
  DispatchNow();
  ASSERT_EQ(d.replies.size(), 1u);
  EXPECT_EQ(d.Requests.Count(), 0);
  // The request got its reply, so no slot is left retired.
  EXPECT_EQ(d.Requests.RetiredSlotCount(), 0);
}

TEST_F(Requests, ALateReplyReleasesTheKeptSlot) {
  AddLine("A");
  DrivenClock clock(100);
  TestDevice d;
  OpenDevice(d);
  // A 50 ms time-out, so the check at now + 50 expires the request while its make-call is still
  // held.
  d.replyTimeout = 50;
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  d.MakeCall("5");
  const DWORD id = d.LastRequestID;
  d.CheckTimeouts(GetTickCount() + 50);
  ASSERT_EQ(d.Requests.RetiredSlotCount(), 1);
  ASSERT_TRUE(sim::CompleteRequest(id, 0));
  DispatchNow();
  // The late reply carries the id the retired slot is keyed by, which releases the slot.
  EXPECT_EQ(d.Requests.RetiredSlotCount(), 0);
  ASSERT_EQ(d.replies.size(), 1u) << "a reply after the time-out still reaches the event";
}

// Handlers that close the line while a request is processed cannot free it under the processing.
TEST_F(Requests, ClosingFromAReplyOrTimeoutHandlerFreesNothingTwice) {
  AddLine("A");
  for (bool viaTimeout : {false, true}) {
    TestDevice d;
    OpenDevice(d);
    // Three requests with 10 ms time-outs. On the time-out path only one is reported: its
    // handler's Close empties the list before the other two are looked at.
    for (LONG id : {7, 8, 9}) {
      TTapiRequest* r = d.Requests.NewRequest(id, 10);
      r->Kind = TAPIREQ_DROP;
    }
    // The handlers capture d by reference and close it from inside its own processing.
    d.onReply = [&](DWORD, LONG) { d.Close(); };
    d.onTimeout = [&](DWORD) { d.Close(); };
    if (viaTimeout) {
      d.CheckTimeouts(GetTickCount() + 10);
      EXPECT_EQ(d.timeouts.size(), 1u);
    } else {
      d.DoReply(8, 0);
      EXPECT_EQ(d.replies.size(), 1u);
    }
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(d.Requests.Count(), 0);
  }
}

// Timers hold internal timers. Each expired one is taken out of the list before DoInternalTimer
// runs, and a handler may add new timers during the pass.
TEST_F(Requests, ExpiredTimersAreTakenOutBeforeTheyRun) {
  AddLine("A");
  struct TimerDevice : TestDevice {
    std::vector<DWORD> ran;
    void DoInternalTimer(DWORD id, TTapiRequest* t) override {
      ran.push_back(id);
      // The running timer is no longer listed, so scheduling again cannot meet it.
      EXPECT_EQ(Timers.IndexOf(t), -1);
      Timers.NewRequest(0, 0);  // a handler may schedule again
    }
  } d;
  OpenDevice(d);
  // Generated ids 1 to 4 for time-outs 100, 0, 50 and 300 ms. At now + 100, ids 1 and 3 expire;
  // the zero time-out never does and 300 ms is not reached.
  for (DWORD timeout : {100u, 0u, 50u, 300u}) d.Timers.NewRequest(0, timeout);
  d.CheckTimeouts(GetTickCount() + 100);
  EXPECT_EQ(d.ran, (std::vector<DWORD>{1, 3}));
  // The timers added by the handlers have zero time-outs, so they do not run in the same pass.
  EXPECT_EQ(d.Timers.Count(), 4) << "the zero time-out and the 300 ms one stay, plus two new";
}

// --- synchronous wait ----------------------------------------------------------------------------
class SyncWait : public DeviceTest {
 protected:
  // Driven time starts at 10000. syncMode makes MakeCall wait for its reply. The ClockDriver runs
  // actions scheduled with At at given driven times, and the window counts each posted message and
  // hands it to onPosted.
  void SetUp() override {
    DeviceTest::SetUp();
    AddLine("A");
    clock = std::make_unique<DrivenClock>(10000);
    device = std::make_unique<TestDevice>();
    OpenDevice(*device);
    device->syncMode = true;
    driver = std::make_unique<ClockDriver>(*clock);
    window = AllocateHWnd([this](Message& m) {
      ++posted;
      if (onPosted) onPosted(m);
    });
  }
  void TearDown() override {
    // The driver stops first, so no scheduled action runs against a device or clock being
    // destroyed. The device then goes before the clock it reads.
    driver->Stop();
    DeallocateHWnd(window);
    device.reset();
    clock.reset();
    DeviceTest::TearDown();
  }
  // At driven time t: answer the held request (0 = the newest) and let it reach the queue.
  void ReplyAt(DWORD t, LONG code, int nth = -1) {
    // A negative nth answers the last entry of PendingRequests, otherwise the entry at that index.
    driver->At(t, [this, code, nth] {
      auto pending = sim::PendingRequests();
      ASSERT_FALSE(pending.empty());
      ASSERT_TRUE(sim::CompleteRequest(nth < 0 ? pending.back() : pending[static_cast<size_t>(nth)], code));
      // Moves the reply from the service into the session queue, where the running wait can find
      // it.
      ReadMessages();
    });
  }
  std::unique_ptr<DrivenClock> clock;
  std::unique_ptr<TestDevice> device;
  std::unique_ptr<ClockDriver> driver;
  HWND window = nullptr;
  int posted = 0;
  std::function<void(Message&)> onPosted;
};

// Messages posted at 10050, 10500 and 11500 and the reply at 12000, so the wait started at 10000
// should take about 2000 driven ms.
TEST_F(SyncWait, ReturnsAfterADelayedReplyWhileMessagesKeepBeingHandled) {
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  for (DWORD t : {10050u, 10500u, 11500u}) driver->At(t, [this] { PostMessage(window, WM_USER, 0, 0); });
  ReplyAt(12000, 0);
  driver->Start();
  const DWORD start = GetTickCount();
  FakeCall* call = device->MakeCall("0102030405");
  const DWORD elapsed = GetTickCount() - start;
  driver->Stop();
  EXPECT_GE(elapsed, 2000u);
  // The bound leaves a few driven milliseconds between the reply and the wait noticing it.
  EXPECT_LE(elapsed, 2020u);
  EXPECT_EQ(posted, 3) << "the window loop ran during the wait";
  EXPECT_NE(call->handle, 0u) << "in SyncMode the call has its handle on return";
  ASSERT_EQ(device->replies.size(), 1u);
  EXPECT_EQ(S()->SyncDepth, 0);
  EXPECT_EQ(S()->ReplyStack.Count(), 0) << "copies go when the outermost wait ends";
}

// With no reply, the wait gives up after its 1000 ms time-out and raises LINEERR_OPERATIONFAILED.
// The request itself stays listed until a tick expires it.
TEST_F(SyncWait, NoReplyGivesTheTimeoutErrorAndLaterTheTimeoutEvent) {
  device->replyTimeout = 1000;
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Never);
  driver->Start();
  const DWORD start = GetTickCount();
  try {
    device->MakeCall("5");
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_OPERATIONFAILED);
  }
  driver->Stop();
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 1000u);
  EXPECT_LE(elapsed, 1030u);
  ASSERT_EQ(device->Requests.Count(), 1) << "the request stays until its own time-out";
  EXPECT_TRUE(device->timeouts.empty());
  // Hands the lines a tick 100 ms past now, well over the request's 1000 ms time-out, so the
  // time-out event fires and the call waiting for its handle is freed.
  S()->TickLines(GetTickCount() + 100);
  EXPECT_EQ(device->timeouts.size(), 1u);
  EXPECT_TRUE(device->calls.empty());
}

// The message posted at 10300 makes onPosted close the device from inside the wait.
TEST_F(SyncWait, ClosingDuringAWaitEndsItWithinTenMilliseconds) {
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  DWORD closedAt = 0;
  onPosted = [&](Message&) {
    closedAt = GetTickCount();
    device->Close();
  };
  driver->At(10300, [this] { PostMessage(window, WM_USER, 0, 0); });
  driver->Start();
  try {
    device->MakeCall("5");
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_OPERATIONFAILED);
  }
  const DWORD endedAt = GetTickCount();
  driver->Stop();
  ASSERT_NE(closedAt, 0u);
  // Measured on the driven clock from the close to the moment MakeCall raised.
  EXPECT_LE(endedAt - closedAt, 10u);
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(SyncWait, AReplyAlreadyQueuedIsFoundWithoutWaiting) {
  // Immediate mode queues the LINE_REPLY at once. Calling lineMakeCallA directly means no wait is
  // running yet.
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Immediate);
  HCALL slot = 0;
  const LONG id = lineMakeCallA(device->DeviceHandle, &slot, "5", 0, nullptr);
  ASSERT_GT(id, 0);
  // The reply is now in the session queue before WaitReply begins.
  ReadMessages();
  // The request is registered by hand so that WaitReply has a listed request to match the queued
  // reply against.
  device->Requests.NewRequest(id, 5000)->Kind = TAPIREQ_MAKECALL;
  driver->Start();
  const DWORD start = GetTickCount();
  EXPECT_EQ(TTapiRequestList::WaitReply(*device, id), 0);
  driver->Stop();
  // Zero waits means the clock never had to move: the reply was found on the first look.
  EXPECT_EQ(driver->Waits(), 0);
  EXPECT_LE(GetTickCount() - start, 1u);
}

TEST_F(SyncWait, AFailedReplyIsRaisedWithItsCode) {
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  ReplyAt(10100, LINEERR_CALLUNAVAIL);
  driver->Start();
  try {
    device->MakeCall("5");
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_CALLUNAVAIL);
  }
  driver->Stop();
  EXPECT_TRUE(device->calls.empty()) << "the failed reply freed the handle-less call";
}

// An inner wait started by a handler dispatches the outer request's reply; the outer wait still
// finds it and each returns its own result.
TEST_F(SyncWait, NestedWaitsEachFindTheirOwnReply) {
  // The outer MakeCall waits at depth 1; the message at 10100 starts the inner MakeCall from
  // onPosted.
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  FakeCall* inner = nullptr;
  LONG innerError = 0;
  int depthInside = 0;
  onPosted = [&](Message&) {
    depthInside = S()->SyncDepth;
    try {
      inner = device->MakeCall("inner");
    } catch (const ETapiError& e) {
      innerError = e.ErrorCode();
    }
  };
  driver->At(10100, [this] { PostMessage(window, WM_USER, 0, 0); });
  // The outer request's reply comes at 10500 while the inner wait runs; the inner wait dispatches
  // it, and its copy is kept for the outer wait.
  ReplyAt(10500, 0, 0);                    // the outer request, while the inner wait runs
  ReplyAt(10800, LINEERR_CALLUNAVAIL, 0);  // then the inner one fails
  driver->Start();
  const DWORD start = GetTickCount();
  // Elapsed is counted from 10000: the inner reply at 10800 plus a little slack, far short of the
  // outer time-out.
  FakeCall* outer = device->MakeCall("outer");
  const DWORD elapsed = GetTickCount() - start;
  driver->Stop();
  EXPECT_EQ(depthInside, 1);
  EXPECT_EQ(inner, nullptr);
  EXPECT_EQ(innerError, LINEERR_CALLUNAVAIL);
  EXPECT_NE(outer->handle, 0u);
  EXPECT_LE(elapsed, 830u) << "the outer wait ended with the inner one, not at its time-out";
  EXPECT_EQ(device->replies.size(), 2u);
  EXPECT_EQ(S()->SyncDepth, 0);
}

TEST_F(SyncWait, AnUnrelatedHandlerThatRaisesDoesNotAbortTheWait) {
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  int raised = 0;
  // Raises only for LINE_DEVSPECIFIC, so the reply handling itself is unaffected.
  device->OnTapiMessage = [&](toolkit::TObject*, DWORD id, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    if (id == LINE_DEVSPECIFIC) {
      ++raised;
      throw toolkit::Exception("form handler failed");
    }
  };
  // At 10200 a device-specific message is queued and read while the wait runs.
  driver->At(10200, [this] {
    sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{0, LINE_DEVSPECIFIC, device->CallbackInstance(), 1, 2, 3});
    ReadMessages();
  });
  ReplyAt(10400, 0);
  driver->Start();
  FakeCall* call = device->MakeCall("5");
  driver->Stop();
  EXPECT_EQ(raised, 1);
  EXPECT_NE(call->handle, 0u);
}

// The thread that waits drives the clock and nobody else moves it (a test's own clock): the
// reply that comes while it waits is found, and without one the request still times out, both
// by the real clock. Should the wait hang, the helper moves the clock to release it.
TEST_F(SyncWait, OnTheThreadThatDrivesTheClockTheReplyOrTheTimeOutEndsIt) {
  // The same device is reused for both passes, so SyncDepth must be back at 0 after each one.
  for (const bool replies : {true, false}) {
    SCOPED_TRACE(replies ? "a reply comes while it waits" : "no reply");
    device->replyTimeout = 200;
    sim::SetReplyMode("lineMakeCallA", replies ? sim::ReplyMode::Later : sim::ReplyMode::Never);
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    // The helper starts once the waiting thread is blocked on the clock. In the reply case it
    // answers the request then. In both cases it then waits for MakeCall to return.
    std::thread helper([&] {
      // A failed ASSERT here only leaves the lambda; the thread still joins.
      ASSERT_TRUE(clock->WaitForWaiters(1));
      if (replies) {
        auto pending = sim::PendingRequests();
        ASSERT_FALSE(pending.empty());
        ASSERT_TRUE(sim::CompleteRequest(pending.back(), 0));
        ReadMessages();
      }
      std::unique_lock<std::mutex> lk(m);
      // wait_for with a predicate returns false only when 10 s of real time pass without returned
      // being set.
      if (!cv.wait_for(lk, std::chrono::seconds(10), [&] { return returned; })) {
        ADD_FAILURE() << "still waiting after 10 s of real time";
        // Moves the clock past the time-out so a hung wait ends and the test can finish.
        clock->Advance(device->replyTimeout + 10);
      }
    });
    const auto start = std::chrono::steady_clock::now();
    LONG error = 0;
    FakeCall* call = nullptr;
    try {
      call = device->MakeCall("0102030405");
    } catch (const ETapiError& e) {
      error = e.ErrorCode();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    {
      std::lock_guard<std::mutex> g(m);
      returned = true;
      cv.notify_all();
    }
    helper.join();
    if (replies) {
      EXPECT_EQ(error, 0);
      ASSERT_NE(call, nullptr);
      EXPECT_NE(call->handle, 0u);
    } else {
      EXPECT_EQ(error, LINEERR_OPERATIONFAILED);
      // Real time, from steady_clock: no one advances the driven clock in this case, so the 200 ms
      // time-out is spent for real.
      EXPECT_GE(took, std::chrono::milliseconds(200)) << "its whole time-out";
    }
    EXPECT_EQ(S()->SyncDepth, 0);
  }
}

TEST_F(SyncWait, WithoutSyncModeNothingWaits) {
  device->syncMode = false;
  // WaitReply returns 0 without looking for a reply, but still records the id.
  EXPECT_EQ(TTapiRequestList::WaitReply(*device, 77), 0);
  EXPECT_EQ(device->LastRequestID, 77u);
  EXPECT_EQ(TTapiRequestList::WaitReply(*device, 0), 0);
  EXPECT_EQ(device->LastRequestID, 77u) << "only positive ids are remembered";
}

}  // namespace
