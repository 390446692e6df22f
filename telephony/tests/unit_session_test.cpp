// The TAPI session over the simulated service: start-up attempts, device names, dispatch to
// components, device create and remove, the queue's batches, purging, reply copies, ticks under
// the driven clock, the event thread's restart and shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <functional>
#include <thread>

#include "platform/messages/messages.h"
#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_application.h"
#include "telephony/tests/tapi_session_fixture.h"

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;

namespace {

// One HandleMessage call as received: device, message id and its three parameters.
struct Got {
  DWORD_PTR device;
  DWORD id;
  DWORD_PTR p1, p2, p3;
};

// A line component that records what the session hands it.
class TestLine : public TTapiComponent {
 public:
  // Constructing the component registers it with the session as a line component.
  explicit TestLine(toolkit::TComponent* owner = nullptr) : TTapiComponent(owner, TTapiComponentKind::Line) {}
  // Only active components get time-out checks, as the tick test shows for the idle one.
  bool GetActive() const override { return active; }
  void CheckTimeouts(DWORD tick) override {
    ticks.push_back(tick);
    if (throwOnTick) {
      // One-shot: reset before throwing, so only the next tick raises.
      throwOnTick = false;
      throw toolkit::Exception("tick failed");
    }
  }
  void HandleMessage(DWORD_PTR device, DWORD id, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) override {
    got.push_back({device, id, p1, p2, p3});
    if (id == throwOnMessage) throw toolkit::Exception("handler failed");
  }
  void Close() override {
    ++closed;
    if (throwOnClose) throw toolkit::Exception("close failed");
  }
  void SetDeviceID(int id) override { deviceId = id; }

  bool active = false;
  bool throwOnTick = false;
  bool throwOnClose = false;
  DWORD throwOnMessage = 0xFFFF;
  std::vector<DWORD> ticks;
  std::vector<Got> got;
  int closed = 0;
  // Starts at -2, so a shutdown's SetDeviceID(-1) is visible.
  int deviceId = -2;
};

class OtherComponent : public TTapiComponent {
 public:
  OtherComponent() : TTapiComponent(nullptr, TTapiComponentKind::Other) {}
};

// Runs posted messages until pred holds; a hang becomes a failure after 10 s of real time.
bool PumpUntil(const std::function<bool()>& pred) {
  // Real-time deadline, so a hang fails the test rather than blocking it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ProcessMessages();
    // Gives the event thread room to run between rounds of posted messages.
    std::this_thread::yield();
  }
  return true;
}

std::vector<std::string> Names(const toolkit::TStrings& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

// Counts this process's threads as the entries of /proc/self/task other than dot names; gives 0 if
// the directory cannot be opened.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class Session : public tapitest::FreshSessionTest {
 protected:
  // Opens device 0 for the component, as the line component will.
  HLINE OpenFor(TestLine& line) {
    HLINE h = 0;
    // The component's callback instance goes to lineOpenA, so the line's messages are routed back
    // to it.
    EXPECT_EQ(lineOpenA(S()->LineApp, 0, &h, TAPI_VERSION2_1, 0, line.CallbackInstance(), 6, 4, nullptr), 0);
    return h;
  }
};

// The queued failures, four of one code and one of another, use up all five start-up attempts; the
// error raised is the last one.
TEST_F(Session, FiveFailedStartUpsRaiseTheLastCodeAndALaterAttachRetries) {
  AddLine("A");
  AddPhone("P");
  sim::FailCall("lineInitializeExA", LINEERR_NODRIVER, 4);
  sim::FailCall("lineInitializeExA", LINEERR_RESOURCEUNAVAIL, 1);
  TestLine line;
  EXPECT_FALSE(S()->IsInitialized()) << "registering alone does not start TAPI";
  try {
    line.EnsureEnabled();
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_RESOURCEUNAVAIL);
  }
  EXPECT_EQ(sim::JournalOf("lineInitializeExA").size(), 5u);
  EXPECT_FALSE(S()->IsInitialized());
  EXPECT_FALSE(line.GetEnabled());
  EXPECT_EQ(S()->EventThread, nullptr);

  // The failures are used up, so the sixth initialize succeeds.
  line.EnsureEnabled();
  EXPECT_TRUE(S()->IsInitialized());
  EXPECT_TRUE(line.GetEnabled());
  EXPECT_EQ(sim::JournalOf("lineInitializeExA").size(), 6u);
  EXPECT_EQ(Names(S()->LineNames), std::vector<std::string>{"A"});
}

TEST_F(Session, AFailedPhoneSideUndoesTheLineSide) {
  AddLine("A");
  // The phone side fails all five attempts after the line side has started each time.
  sim::FailCall("phoneInitializeExA", PHONEERR_NODRIVER, 5);
  TestLine line;
  EXPECT_THROW(line.EnsureEnabled(), ETapiError);
  EXPECT_EQ(sim::JournalOf("lineShutdown").size(), 5u) << "each attempt shuts its line side down";
  EXPECT_EQ(S()->LineApp, 0u);
  EXPECT_EQ(S()->SessionWindow, nullptr);
  EXPECT_EQ(S()->LineEvent, nullptr);
}

TEST_F(Session, TryInitializeRefusesASecondInstance) {
  AddLine("A");
  S()->InitializeTapi();
  // Refused with LINEERR_NOMULTIPLEINSTANCE because the session is already initialized.
  EXPECT_EQ(S()->TryInitialize("x"), LINEERR_NOMULTIPLEINSTANCE);
}

TEST_F(Session, DeviceNamesForEveryKindOfDevice) {
  AddLine("Accueil");
  AddLine("");
  AddLine("gone");
  AddLine("too new", 0x30000, 0x30000);
  AddLine("broken");
  AddLine("no caps");
  sim::RemoveLineDevice(2);
  // Failures aimed at device 4's version check and device 5's caps, on both line and phone.
  sim::FailCall("lineNegotiateAPIVersion", LINEERR_NODRIVER, -1, 4);
  sim::FailCall("lineGetDevCapsA", LINEERR_RESOURCEUNAVAIL, -1, 5);
  AddPhone("Casque");
  AddPhone("");
  AddPhone("gone");
  AddPhone("too new", 0x30000, 0x30000);
  AddPhone("broken");
  AddPhone("no caps");
  sim::RemovePhoneDevice(2);
  sim::FailCall("phoneNegotiateAPIVersion", PHONEERR_NODRIVER, -1, 4);
  sim::FailCall("phoneGetDevCapsA", PHONEERR_RESOURCEUNAVAIL, -1, 5);

  S()->InitializeTapi();
  // Lines and phones differ here. An empty line name stays empty and a line whose caps failed gets
  // a bare numbered name. An empty phone name is numbered, and a failed phone caps query adds its
  // error text.
  EXPECT_EQ(Names(S()->LineNames), (std::vector<std::string>{
                                "Accueil",
                                "",
                                "Line Device #2 (removed)",
                                "Line Device #3 (incompatible)",
                                "Line Device #4 (A telephony service provider is missing or not working.)",
                                "Line Device #5",
                            }));
  EXPECT_EQ(Names(S()->PhoneNames), (std::vector<std::string>{
                                 "Casque",
                                 "Phone Device #1",
                                 "Phone Device #2 (removed)",
                                 "Phone Device #3 (incombatible)",
                                 "Phone Device #4 (A telephony service provider is missing or not working.)",
                                 "Phone Device #5 (The resources needed for the operation are not available.)",
                             }));
}

TEST_F(Session, DeviceCreateAndRemoveRebuildNamesAndReachEnabledComponents) {
  AddLine("L0");
  AddLine("L1");
  AddLine("L2");
  TestLine enabled, detached;
  // Only this component is enabled; detached is constructed but never enabled.
  enabled.EnsureEnabled();
  ASSERT_EQ(S()->NumLineDevices, 3u);

  // LINE_CREATE for id 5 while 3 are known: the count jumps to 6.
  AddLine("L3");
  AddLine("L4");
  AddLine("L5");
  // Each added device sends a LINE_CREATE to the enabled component.
  ASSERT_TRUE(PumpUntil([&] { return enabled.got.size() == 3; }));
  EXPECT_EQ(S()->NumLineDevices, 6u);
  ASSERT_EQ(S()->LineNames.Count(), 6);
  EXPECT_EQ(S()->LineNames.Strings(5), "L5");
  EXPECT_EQ(enabled.got[2].id, LINE_CREATE);
  EXPECT_EQ(enabled.got[2].p1, 5u);
  EXPECT_TRUE(detached.got.empty()) << "only enabled components hear of devices";

  // A create for an id below the count only rebuilds.
  sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{0, LINE_CREATE, 0, 1, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return enabled.got.size() == 4; }));
  EXPECT_EQ(S()->NumLineDevices, 6u);

  sim::RemoveLineDevice(2);
  ASSERT_TRUE(PumpUntil([&] { return enabled.got.size() == 5; }));
  EXPECT_EQ(enabled.got[4].id, LINE_REMOVE);
  EXPECT_EQ(enabled.got[4].p1, 2u);
  ASSERT_EQ(S()->LineNames.Count(), 6) << "a removed device keeps its place";
  EXPECT_EQ(S()->LineNames.Strings(2), "Line Device #2 (removed)");

  AddPhone("P0");
  // No phone was known at start-up, and the PHONE_CREATE has not been dispatched yet.
  ASSERT_EQ(S()->PhoneNames.Count(), 0);
  ASSERT_TRUE(PumpUntil([&] { return S()->PhoneNames.Count() == 1; }));
  EXPECT_EQ(S()->PhoneNames.Strings(0), "P0");
  EXPECT_EQ(S()->NumPhoneDevices, 1u);
}

TEST_F(Session, CallMessagesReachTheirComponentInOrder) {
  AddLine("A");
  TestLine line;
  line.EnsureEnabled();
  HLINE h = OpenFor(line);
  sim::RingSpec spec;
  spec.caller = "0612345678";
  spec.called = "0140000001";
  // A ringing call gives LINE_APPNEWCALL, the offering LINE_CALLSTATE and LINE_CALLINFO, in that
  // order.
  sim::Ring(spec);
  ASSERT_TRUE(PumpUntil([&] { return line.got.size() == 3; }));
  EXPECT_EQ(line.got[0].id, LINE_APPNEWCALL);
  EXPECT_EQ(line.got[0].device, h);
  EXPECT_EQ(line.got[1].id, LINE_CALLSTATE);
  EXPECT_EQ(line.got[1].p1, LINECALLSTATE_OFFERING);
  EXPECT_EQ(line.got[2].id, LINE_CALLINFO);

  // A message for a callback instance nobody registered is dropped.
  TestLine witness;
  witness.EnsureEnabled();
  // Messages are dispatched in order, so once the second one reaches line, the first has been
  // handled and dropped.
  sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{1, LINE_CALLSTATE, 0xBAD0, 2, 0, 0});
  sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{1, LINE_CALLSTATE, line.CallbackInstance(), 4, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return line.got.size() == 4; }));
  EXPECT_EQ(line.got[3].p1, 4u);
  EXPECT_TRUE(witness.got.empty());
}

TEST_F(Session, TwentyFiveWaitingMessagesAreReadTenAtATimeWithOneNotification) {
  AddLine("A");
  TestLine line;
  line.EnsureEnabled();
  // With the worker stopped, the test calls ReadLineMessages itself and sees each batch.
  StopWorker();
  for (DWORD i = 0; i < 25; ++i)
    sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{1, LINE_CALLSTATE, line.CallbackInstance(), i, 0, 0});
  int notifications = 0;
  int hook = AddMessageHook([&](Message& m, bool&) {
    if (m.hwnd == S()->SessionWindow && m.msg == WM_USER && m.wParam == TTapiApplication::kQueued) ++notifications;
  });
  // Each read takes at most ten: the queue grows 10, 20, 25 while the service holds 15, 5, 0.
  const size_t expectedQueue[] = {10, 20, 25};
  const size_t expectedLeft[] = {15, 5, 0};
  for (int pass = 0; pass < 3; ++pass) {
    S()->EventThread->ReadLineMessages();
    EXPECT_EQ(static_cast<size_t>(S()->MessageQueue.Count()), expectedQueue[pass]);
    EXPECT_EQ(sim::QueuedLineMessages(S()->LineApp), expectedLeft[pass]);
  }
  ASSERT_TRUE(PumpUntil([&] { return line.got.size() == 25; }));
  // Drains any further notification so the count below is final.
  for (int i = 0; i < 10; ++i) ProcessMessages();
  RemoveMessageHook(hook);
  // One post from the reader; the dispatcher re-posted for each of the 24 that remained.
  EXPECT_EQ(notifications, 25);
  for (DWORD i = 0; i < 25; ++i) EXPECT_EQ(line.got[i].p1, i);
}

TEST_F(Session, AReaderThatCannotLockTheQueueLosesNothing) {
  AddLine("A");
  DrivenClock clock(1000);
  TestLine line;
  line.EnsureEnabled();
  StopWorker();
  for (DWORD i = 0; i < 3; ++i)
    sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{1, LINE_CALLSTATE, line.CallbackInstance(), i, 0, 0});
  // The main thread holds the queue, so the reader cannot put anything into it.
  ASSERT_TRUE(S()->MessageQueue.Lock(-1));
  std::thread reader([&] { S()->EventThread->ReadLineMessages(); });
  ASSERT_TRUE(clock.WaitForWaiters(1)) << "the reader waits for the queue";
  // Advancing 251 ms lets the reader's wait for the queue lock run out, so the thread returns
  // without reading.
  clock.Advance(251);
  reader.join();
  S()->MessageQueue.Unlock();
  EXPECT_EQ(S()->MessageQueue.Count(), 0);
  EXPECT_EQ(sim::QueuedLineMessages(S()->LineApp), 3u) << "still with the service";
  EXPECT_TRUE(S()->LineEvent->IsSet()) << "so the next wait returns at once";
  // The next read finds the queue free and takes all three.
  S()->EventThread->ReadLineMessages();
  EXPECT_EQ(S()->MessageQueue.Count(), 3);
}

TEST_F(Session, ADetachedComponentsMessagesArePurged) {
  AddLine("A");
  TestLine a, b;
  a.EnsureEnabled();
  b.EnsureEnabled();
  StopWorker();
  for (DWORD i = 0; i < 5; ++i) {
    // Even i go to a and odd i to b: three messages for a and two for b.
    TestLine& target = i % 2 ? b : a;
    sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{1, LINE_CALLSTATE, target.CallbackInstance(), i, 0, 0});
  }
  S()->EventThread->ReadLineMessages();
  ASSERT_EQ(S()->MessageQueue.Count(), 5);
  // Disabling a removes its three queued messages at once.
  a.Disable();
  EXPECT_EQ(S()->MessageQueue.Count(), 2);
  ASSERT_TRUE(PumpUntil([&] { return b.got.size() == 2; }));
  for (int i = 0; i < 5; ++i) ProcessMessages();
  EXPECT_TRUE(a.got.empty());
  EXPECT_TRUE(S()->IsInitialized()) << "detaching the last component leaves TAPI running";
}

TEST_F(Session, WhileASynchronousWaitRunsOnlyItDispatches) {
  AddLine("A");
  TestLine line;
  line.EnsureEnabled();
  StopWorker();
  for (DWORD i = 0; i < 3; ++i)
    sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{1, LINE_CALLSTATE, line.CallbackInstance(), i, 0, 0});
  // A request message for the session itself is read and discarded.
  sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{0, LINE_REQUEST, reinterpret_cast<DWORD_PTR>(S()), 1, 0, 0});
  // Pretends a synchronous wait is running, so posted dispatch requests do nothing.
  S()->SyncDepth = 1;
  S()->EventThread->ReadLineMessages();
  for (int i = 0; i < 10; ++i) ProcessMessages();
  EXPECT_TRUE(line.got.empty()) << "posted dispatch requests are ignored during the wait";
  // The wait's own dispatch runs the three queued messages.
  S()->DispatchAll();
  EXPECT_EQ(line.got.size(), 3u);
  EXPECT_EQ(S()->MessageQueue.Count(), 0);
  // The LINE_REQUEST for the session led to one lineGetRequestA and reached no component.
  EXPECT_EQ(sim::JournalOf("lineGetRequestA").size(), 1u);
  S()->SyncDepth = 0;
}

TEST_F(Session, AReplyIsCopiedEvenWhenItsHandlerRaises) {
  AddLine("A");
  TestLine line;
  line.EnsureEnabled();
  // The line's handler raises on the reply; DispatchOneGuarded contains the exception and carries
  // on.
  line.throwOnMessage = LINE_REPLY;
  sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{0, LINE_REPLY, line.CallbackInstance(), 77,
                                                   static_cast<DWORD>(LINEERR_OPERATIONFAILED), 0});
  sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{1, LINE_CALLSTATE, line.CallbackInstance(), 2, 0, 0});
  // Copies are kept while a synchronous wait runs; the wait dispatches by itself.
  S()->SyncDepth = 1;
  ASSERT_TRUE(PumpUntil([&] {
    S()->DispatchOneGuarded();
    return line.got.size() == 2;
  })) << "the next message still comes";
  S()->SyncDepth = 0;
  LONG code = 0;
  // FindReply returns 0 when the copy is found and passes the reply's code out through code.
  EXPECT_EQ(S()->ReplyStack.FindReply(77, code), 0);
  EXPECT_EQ(code, LINEERR_OPERATIONFAILED);
}

TEST_F(Session, UnknownComponentKindIsRefused) {
  try {
    // Construction registers the component, and an Other kind makes it raise from the constructor.
    OtherComponent c;
    FAIL() << "constructed";
  } catch (const toolkit::Exception& e) {
    EXPECT_EQ(e.Message(), "AddTapiComponent: Unknow TapiComponent");
  }
  EXPECT_TRUE(S()->LineComponents.empty());
  EXPECT_TRUE(S()->PhoneComponents.empty());
}

TEST_F(Session, TicksEveryHundredMillisecondsWithOneInFlight) {
  AddLine("A");
  // 0xFFFFFFC4 is 60 ms short of 2^32: the first 60 ms step wraps it to 0, and 40 more give 0x28.
  DrivenClock clock(0xFFFFFFC4u);  // wraps to 0 during the test
  TestLine line;
  line.active = true;
  line.EnsureEnabled();
  TestLine idle;  // not active: no time-out checks
  idle.EnsureEnabled();
  TTapiEventThread* worker = S()->EventThread.get();
  // Waits until the worker blocks on its event, so each clock step is seen by it.
  ASSERT_TRUE(TapiEvent::WaitForWaiters(1));

  auto step = [&](DWORD ms) {
    clock.Advance(ms);
    ASSERT_TRUE(TapiEvent::WaitForWaiters(1)) << "worker did not look at the clock";
  };
  step(60);
  EXPECT_EQ(worker->TicksPosted(), 0u) << "60 ms is not a time-out";
  step(40);
  EXPECT_EQ(worker->TicksPosted(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return line.ticks.size() == 1; }));
  EXPECT_EQ(line.ticks[0], 0x28u) << "the tick carries the worker's tick count";

  // While a tick waits for the main thread, no second one is posted.
  step(100);
  EXPECT_EQ(worker->TicksPosted(), 2u);
  step(100);
  step(100);
  step(100);
  EXPECT_EQ(worker->TicksPosted(), 2u);
  // Tick 2 raises when handled, and the next check proves the ticks continue.
  line.throwOnTick = true;
  ASSERT_TRUE(PumpUntil([&] { return line.ticks.size() == 2; }));
  for (int i = 0; i < 5; ++i) ProcessMessages();
  EXPECT_EQ(line.ticks.size(), 2u);

  // The failed check above did not stop the ticks.
  step(100);
  EXPECT_EQ(worker->TicksPosted(), 3u);
  ASSERT_TRUE(PumpUntil([&] { return line.ticks.size() == 3; }));
  EXPECT_EQ(line.ticks[2], clock.Now());
  EXPECT_TRUE(idle.ticks.empty());

  // Messages arriving less than 100 ms apart do not hold the ticks back: a busy line still has
  // its calls timed out and freed. With the clock moving 60 ms at a time, a tick every 120 ms.
  for (int i = 0; i < 10; ++i) {
    sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{1, LINE_CALLSTATE, line.CallbackInstance(), 2, 0, 0});
    ASSERT_TRUE(TapiEvent::WaitForWaiters(1));
    step(60);
    ASSERT_TRUE(PumpUntil([&] { return line.ticks.size() == worker->TicksPosted(); }));
  }
  EXPECT_EQ(worker->TicksPosted(), 8u);
  EXPECT_EQ(line.ticks.back(), clock.Now());
}

TEST_F(Session, ShutdownStopsTheThreadAndReleasesComponents) {
  AddLine("A");
  TestLine first, second;
  // First's Close raises during shutdown.
  first.throwOnClose = true;
  const int before = ThreadCount();
  first.EnsureEnabled();
  second.EnsureEnabled();
  // Enabling starts one event thread.
  EXPECT_EQ(ThreadCount(), before + 1) << "one event thread";
  S()->ShutdownTapi();
  EXPECT_EQ(ThreadCount(), before) << "no thread left behind";
  EXPECT_EQ(S()->EventThread, nullptr);
  EXPECT_FALSE(S()->IsInitialized());
  EXPECT_EQ(S()->SessionWindow, nullptr);
  for (TestLine* l : {&first, &second}) {
    EXPECT_EQ(l->closed, 1);
    EXPECT_FALSE(l->GetEnabled());
  }
  // Shutdown continued past first's failed Close and reset second's device id.
  EXPECT_EQ(second.deviceId, -1) << "the first one's failure did not stop the second";
  EXPECT_EQ(sim::JournalOf("lineShutdown").size(), 1u);
  EXPECT_EQ(sim::JournalOf("phoneShutdown").size(), 1u);

  // The session can start again, with a new worker.
  first.EnsureEnabled();
  EXPECT_EQ(ThreadCount(), before + 1);
  FinalizeTapiModule();
  EXPECT_EQ(ThreadCount(), before);
  // FinalizeTapiModule clears the component's session link.
  EXPECT_EQ(first.Session, nullptr);
}

TEST_F(Session, AnEventThreadThatDiesIsReportedAndRestarted) {
  AddLine("A");
  TestLine line;
  line.EnsureEnabled();
  std::vector<std::string> reports;
  S()->OnEventThreadError = [&](const std::string& text) { reports.push_back(text); };
  // lineGetMessage will now raise inside the event thread, killing it.
  sim::ThrowFrom("lineGetMessage");
  sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{1, LINE_CALLSTATE, line.CallbackInstance(), 2, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }));
  // The report text carries the exception message raised in the dead thread.
  EXPECT_NE(reports[0].find("simulated failure in lineGetMessage"), std::string::npos) << reports[0];
  ASSERT_NE(S()->EventThread, nullptr);
  EXPECT_FALSE(S()->EventThread->Failed()) << "a new thread took over";
  // The message that was waiting when the thread died still arrives.
  ASSERT_TRUE(PumpUntil([&] { return line.got.size() == 1; }));
  EXPECT_EQ(line.got[0].p1, 2u);
}

}  // namespace
