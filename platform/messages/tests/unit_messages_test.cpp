/*
 * Exercises the message layer from the Qt main thread. It covers cross-thread posting and
 * per-sender order, drops for freed windows, re-entrant draining, hooks and SendMessage, error
 * reporting, window timers and the ways WaitAndProcessMessages ends. Windows and hooks are made
 * through the PlatformMessages fixture, which records them so TearDown can remove and free them,
 * reset the error handler and drain before the next test. Timer tests hold a DrivenClock, so a
 * WM_TIMER can only become due through an explicit Advance followed by a drain. The wait tests use
 * helper threads, mutexes and condition variables to act while the main thread is inside the wait.
 */
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/sync/sync.h"

namespace platform {
namespace {

// WM_USER + 7 is 1031, which lets handlers and hooks tell test messages from WM_TIMER (275).
constexpr UINT WM_TEST = WM_USER + 7;

// Windows and hooks made by a test are freed by it, so nothing leaks into the next test.
class PlatformMessages : public ::testing::Test {
 protected:
  // Every window goes into windows_, which TearDown walks after the test body has returned.
  HWND Make(WindowProc proc) {
    HWND h = AllocateHWnd(std::move(proc));
    windows_.push_back(h);
    return h;
  }
  // A window that records "<msg>:<wParam>" for every message it gets.
  HWND Recorder(std::vector<std::string>& log, const std::string& tag = "") {
    // tag is copied and log is referenced; for example, tag "wnd " with WM_TEST and wParam 2 logs
    // "wnd 1031:2".
    return Make([&log, tag](Message& m) {
      log.push_back(tag + std::to_string(m.msg) + ":" + std::to_string(m.wParam));
    });
  }
  int Hook(MessageHook h) {
    int id = AddMessageHook(std::move(h));
    hooks_.push_back(id);
    return id;
  }
  // Hooks are removed before windows are freed, and the last drain runs after both, so nothing
  // queued here reaches a hook or handler in the next test.
  void TearDown() override {
    for (int id : hooks_) RemoveMessageHook(id);
    for (HWND h : windows_) DeallocateHWnd(h);
    SetMessageErrorHandler(nullptr);
    ProcessMessages();
  }
  std::vector<HWND> windows_;
  std::vector<int> hooks_;
};

// Builds the same text Recorder logs, so expectations read as M(WM_TIMER, 2), which is "275:2".
std::string M(UINT msg, WPARAM w) { return std::to_string(msg) + ":" + std::to_string(w); }

// --- posting ------------------------------------------------------------------------------

TEST_F(PlatformMessages, ManyThreadsPostEveryMessageOnceInEachSendersOrder) {
  // 8 senders × 4000 posts gives 32000 messages. wParam selects the sender's vector and lParam is
  // its sequence number, so only each sender's own order is checked, not the interleaving between
  // senders.
  constexpr int kThreads = 8, kEach = 4000;
  std::vector<std::vector<LPARAM>> got(kThreads);
  int total = 0;
  HWND w = Make([&](Message& m) {
    got[m.wParam].push_back(m.lParam);
    ++total;
  });
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (!PostMessage(w, WM_TEST, WPARAM(t), LPARAM(i))) ++refused;
    });
  // The main thread pumps while the senders run; each wait ends when messages arrive.
  while (total < kThreads * kEach) WaitAndProcessMessages(INFINITE_WAIT);
  for (auto& s : senders) s.join();
  // A final drain after the joins means any extra or duplicated delivery would push total past
  // 32000 and fail the checks below.
  ProcessMessages();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(total, kThreads * kEach);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), size_t(kEach)) << "sender " << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(got[t][i], i) << "sender " << t;
  }
}

// The handler quits the QEventLoop on the third message, so the test ends only if posts from the
// sender thread are delivered through Qt's own loop, in the sender's order.
TEST_F(PlatformMessages, PostsFromAThreadReachAWindowWhileQtRunsItsOwnLoop) {
  QEventLoop loop;
  std::vector<LPARAM> got;
  HWND w = Make([&](Message& m) {
    got.push_back(m.lParam);
    if (got.size() == 3) loop.quit();
  });
  std::thread sender([w] {
    for (LPARAM i = 1; i <= 3; ++i) PostMessage(w, WM_TEST, 0, i);
  });
  loop.exec();  // nobody calls ProcessMessages: the posts must wake Qt's loop by themselves
  sender.join();
  EXPECT_EQ(got, (std::vector<LPARAM>{1, 2, 3}));
}

// A wait that looks for a message before it sleeps must deliver one that comes while it looks
// (the sender answers each delivery at once), and still sleep and wake for one that comes later.
TEST_F(PlatformMessages, ASpinningWaitDeliversWhatComesWhileItLooksAndWhatComesLater) {
  // The sender posts message i only after i messages are handled, so at most one is ever queued.
  // Most posts land during the 100 µs look, while every tenth comes after a 2 ms sleep and must
  // wake a real sleep.
  constexpr int kRounds = 300;
  // handled is atomic because the sender thread polls it; got is written only on the main thread.
  std::atomic<int> handled{0};
  std::vector<LPARAM> got;
  HWND w = Make([&](Message& m) {
    got.push_back(m.lParam);
    handled.store(int(got.size()));
  });
  std::thread sender([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (handled.load() < i) std::this_thread::yield();
      // every tenth message comes well after the look has given up
      if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      PostMessage(w, WM_TEST, 0, LPARAM(i));
    }
  });
  int waits = 0;
  // The loop stops after 30000 waits at most, and the size check then reports what was lost.
  while (handled.load() < kRounds && waits < 100 * kRounds) {
    WaitAndProcessMessages(INFINITE_WAIT, 100);
    ++waits;
  }
  sender.join();
  ProcessMessages();
  ASSERT_EQ(got.size(), size_t(kRounds));
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(got[size_t(i)], i);
}

// Posts go a:1, b:2, a:3. Case 0 drops both of a's messages, case 1 delivers a1 and then loses a3,
// and case 2 loses b2. Because the hook's count matches the log, dropped messages pass neither the
// hook nor a handler.
TEST_F(PlatformMessages, FreedWindowsLoseTheirMessagesSilently) {
  struct Case {
    const char* name;
    // Frees windows at some point; returns which of a and b are expected to get message 2.
    int freeWhat;  // 0: a before the drain, 1: a from a's own handler of message 1,
                   // 2: b from a's handler of message 1
  } cases[] = {{"freed before the drain", 0}, {"frees itself", 1}, {"frees another", 2}};
  for (const auto& c : cases) {
    std::vector<std::string> log, hooked;
    HWND a = nullptr, b = nullptr;
    a = Make([&](Message& m) {
      log.push_back("a" + std::to_string(m.wParam));
      if (m.wParam == 1 && c.freeWhat == 1) DeallocateHWnd(a);
      if (m.wParam == 1 && c.freeWhat == 2) DeallocateHWnd(b);
    });
    b = Make([&](Message& m) { log.push_back("b" + std::to_string(m.wParam)); });
    Hook([&](Message& m, bool&) {
      if (m.hwnd == a || m.hwnd == b) hooked.push_back(std::to_string(m.wParam));
    });
    ASSERT_TRUE(PostMessage(a, WM_TEST, 1, 0));
    ASSERT_TRUE(PostMessage(b, WM_TEST, 2, 0));
    ASSERT_TRUE(PostMessage(a, WM_TEST, 3, 0));
    if (c.freeWhat == 0) DeallocateHWnd(a);
    ProcessMessages();

    std::vector<std::string> expected;
    if (c.freeWhat == 0) expected = {"b2"};
    if (c.freeWhat == 1) expected = {"a1", "b2"};
    if (c.freeWhat == 2) expected = {"a1", "a3"};
    EXPECT_EQ(log, expected) << c.name;
    EXPECT_EQ(hooked.size(), expected.size()) << c.name << ": the hook sees only live messages";
    // Case 2 frees b, and the other cases free a.
    HWND freed = c.freeWhat == 2 ? b : a;
    EXPECT_FALSE(IsWindow(freed)) << c.name;
    EXPECT_FALSE(PostMessage(freed, WM_TEST, 9, 0)) << c.name;
    EXPECT_EQ(SendMessage(freed, WM_TEST, 9, 0), 0) << c.name;
    // The hook captures this iteration's a, b, log and hooked by reference, so it must go before
    // they leave scope.
    RemoveMessageHook(hooks_.back());
    hooks_.pop_back();
  }
}

TEST_F(PlatformMessages, HandlesAreNeverReused) {
  std::set<HWND> seen;
  // These windows bypass Make, so TearDown never sees them. Across 1001 allocations, each handle
  // must be new to the set.
  HWND first = AllocateHWnd([](Message&) {});
  seen.insert(first);
  DeallocateHWnd(first);
  for (int i = 0; i < 1000; ++i) {
    HWND h = AllocateHWnd([](Message&) {});
    EXPECT_TRUE(seen.insert(h).second);
    DeallocateHWnd(h);
  }
  // Even after 1000 later allocations, the first handle still names no window.
  EXPECT_FALSE(PostMessage(first, WM_TEST, 0, 0));
}

// Message 1's handler drains 2 and 3 completely before it logs "end 1".
TEST_F(PlatformMessages, ProcessMessagesInsideAHandlerRunsTheFollowingMessages) {
  std::vector<std::string> log;
  HWND w = Make([&](Message& m) {
    log.push_back("begin " + std::to_string(m.wParam));
    if (m.wParam == 1) ProcessMessages();
    log.push_back("end " + std::to_string(m.wParam));
  });
  for (WPARAM i = 1; i <= 3; ++i) PostMessage(w, WM_TEST, i, 0);
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"begin 1", "begin 2", "end 2", "begin 3", "end 3",
                                           "end 1"}));
}

// Message 3 posts nothing, so the extra drains show the chain stops at 3 with nothing repeated.
TEST_F(PlatformMessages, MessagesPostedByAHandlerAreKeptForLater) {
  std::vector<std::string> log;
  HWND w = nullptr;
  w = Make([&](Message& m) {
    log.push_back(std::to_string(m.wParam));
    if (m.wParam < 3) PostMessage(w, WM_TEST, m.wParam + 1, 0);
  });
  PostMessage(w, WM_TEST, 1, 0);
  for (int i = 0; i < 5; ++i) ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "3"}));
}

// --- hook and SendMessage -----------------------------------------------------------------

TEST_F(PlatformMessages, HookSeesQueuedMessagesFirstAndMayHandleThem) {
  struct Case {
    WPARAM wParam;
    bool hookHandles;
  } cases[] = {{1, false}, {2, true}, {3, false}, {4, true}};
  std::vector<std::string> log;
  HWND w = Recorder(log, "wnd ");
  Hook([&](Message& m, bool& handled) {
    if (m.hwnd != w) return;
    log.push_back("hook " + M(m.msg, m.wParam));
    for (const auto& c : cases)
      if (c.wParam == m.wParam) handled = c.hookHandles;
  });
  for (const auto& c : cases) PostMessage(w, WM_TEST, c.wParam, 0);
  ProcessMessages();
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    expected.push_back("hook " + M(WM_TEST, c.wParam));
    if (!c.hookHandles) expected.push_back("wnd " + M(WM_TEST, c.wParam));
  }
  EXPECT_EQ(log, expected);
}

// The first hook claims wParam 1, so neither the second hook nor the window sees it. After the
// first hook is removed, message 3 runs the second hook and then the window.
TEST_F(PlatformMessages, FirstHookThatHandlesEndsTheChainAndRemovedHooksAreSilent) {
  std::vector<std::string> log;
  HWND w = Recorder(log, "wnd ");
  int first = Hook([&](Message& m, bool& handled) {
    log.push_back("first");
    handled = m.wParam == 1;
  });
  Hook([&](Message&, bool&) { log.push_back("second"); });
  PostMessage(w, WM_TEST, 1, 0);
  PostMessage(w, WM_TEST, 2, 0);
  ProcessMessages();
  RemoveMessageHook(first);
  PostMessage(w, WM_TEST, 3, 0);
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "first", "second", "wnd " + M(WM_TEST, 2),
                                           "second", "wnd " + M(WM_TEST, 3)}));
}

// The hook claims every queued message, yet sends still reach the handler. Its result is wParam ×
// 10 + lParam: 2,3 gives 23, 0,−5 gives −5, and 7,0 gives 70.
TEST_F(PlatformMessages, SendMessageCallsTheHandlerAtOnceAndReturnsItsResult) {
  std::vector<std::string> log;
  HWND w = Make([&](Message& m) {
    log.push_back(M(m.msg, m.wParam));
    m.result = LRESULT(m.wParam) * 10 + m.lParam;
  });
  Hook([&](Message&, bool& handled) {
    log.push_back("hook");
    handled = true;
  });
  PostMessage(w, WM_TEST, 1, 0);  // still queued when the send runs
  struct Case {
    WPARAM w;
    LPARAM l;
    LRESULT expected;
  } cases[] = {{2, 3, 23}, {0, -5, -5}, {7, 0, 70}};
  for (const auto& c : cases) EXPECT_EQ(SendMessage(w, WM_TEST, c.w, c.l), c.expected);
  EXPECT_EQ(log, (std::vector<std::string>{M(WM_TEST, 2), M(WM_TEST, 0), M(WM_TEST, 7)}))
      << "sent messages bypass the queue and the hook";
  // Only now does the queued post with wParam 1 reach the hook, which claims it, so the window
  // logs nothing more.
  ProcessMessages();
  EXPECT_EQ(log.back(), "hook");
}

// Message 2 throws in a queued handler, so it is reported once and message 3 is still delivered.
// The same throw through SendMessage propagates to the caller instead.
TEST_F(PlatformMessages, AHandlerExceptionIsReportedAndTheQueueGoesOn) {
  std::vector<std::string> errors, log;
  SetMessageErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      errors.push_back(x.what());
    }
  });
  HWND w = Make([&](Message& m) {
    if (m.wParam == 2) throw std::runtime_error("handler failed");
    log.push_back(std::to_string(m.wParam));
  });
  for (WPARAM i = 1; i <= 3; ++i) PostMessage(w, WM_TEST, i, 0);
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(errors, (std::vector<std::string>{"handler failed"}));
  EXPECT_THROW(SendMessage(w, WM_TEST, 2, 0), std::runtime_error);
}

// --- timers -------------------------------------------------------------------------------

struct TimerCase {
  const char* name;
  DWORD start;
  UINT interval;
  std::vector<DWORD> steps;   // each step: advance, then ProcessMessages
  std::vector<int> expected;  // WM_TIMERs delivered so far, after each step
};
void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

// Inheriting the fixture gives each parameterised case the same cleanup.
class DrivenTimers : public PlatformMessages, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(DrivenTimers, FireByTheDrivenClock) {
  const TimerCase& c = GetParam();
  // clock starts at c.start, and the timer below is set while it drives the tick clock.
  DrivenClock clock(c.start);
  int fired = 0;
  HWND w = Make([&](Message& m) {
    // Only WM_TIMER with id 7 counts, so any other message cannot inflate fired.
    if (m.msg == WM_TIMER && m.wParam == 7) ++fired;
  });
  ASSERT_EQ(SetTimer(w, 7, c.interval), 7u);
  ProcessMessages();
  EXPECT_EQ(fired, 0);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    clock.Advance(c.steps[i]);
    ProcessMessages();
    EXPECT_EQ(fired, c.expected[i]) << c.name << ", step " << i;
  }
  EXPECT_TRUE(KillTimer(w, 7));
}

// "across the wrap": the due tick is 0xFFFFFFF0 + 100 = 0x54; after 16 + 83 = 99 ticks nothing
// fires, at 100 one fires, and at 200 the second. "keeps its phase": firing at 150 sets the next
// due tick to 200, not 250. "one pending at most": 1000 ticks yield one message, and 1001 is still
// short of 1100. Zero interval fires at 10 and 20. "long interval" crosses 0x80000000.
INSTANTIATE_TEST_SUITE_P(
    PlatformMessages, DrivenTimers,
    ::testing::Values(
        TimerCase{"across the wrap", 0xFFFFFFF0u, 100, {0x10, 83, 1, 99, 1}, {0, 0, 1, 1, 2}},
        TimerCase{"keeps its phase", 0, 100, {150, 49, 1, 100}, {1, 1, 2, 3}},
        TimerCase{"one pending at most", 0, 100, {1000, 1}, {1, 1}},
        TimerCase{"zero interval counts as 10 ms", 0, 0, {9, 1, 10}, {0, 1, 2}},
        TimerCase{"long interval", 0x7FFFFFF0u, 60000, {59999, 1}, {0, 1}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Five elapsed periods without a drain still leave one message, and the next period adds exactly
// one more.
TEST_F(PlatformMessages, ATimerNeverHasMoreThanOneMessageWaiting) {
  DrivenClock clock;
  int fired = 0;
  HWND w = Make([&](Message& m) { fired += m.msg == WM_TIMER; });
  SetTimer(w, 1, 10);
  for (int i = 0; i < 5; ++i) clock.Advance(10);  // five periods without a drain
  ProcessMessages();
  EXPECT_EQ(fired, 1);
  clock.Advance(10);
  ProcessMessages();
  EXPECT_EQ(fired, 2);
}

// Both timers are due at 100. Killing timer 1 or freeing the window drops its queued WM_TIMER.
// With the window alive, timer 2 delivers once now and once more by tick 600.
TEST_F(PlatformMessages, KillTimerAndFreeingTheWindowDropWaitingTimerMessages) {
  struct Case {
    const char* name;
    bool freeWindow;
  } cases[] = {{"KillTimer", false}, {"DeallocateHWnd", true}};
  for (const auto& c : cases) {
    DrivenClock clock;
    std::vector<std::string> log;
    HWND w = Recorder(log);
    SetTimer(w, 1, 100);
    SetTimer(w, 2, 100);
    clock.Advance(100);  // both queued
    if (c.freeWindow) {
      DeallocateHWnd(w);
      EXPECT_FALSE(KillTimer(w, 1)) << c.name;
    } else {
      EXPECT_TRUE(KillTimer(w, 1)) << c.name;
      EXPECT_FALSE(KillTimer(w, 1)) << c.name << ": already gone";
    }
    ProcessMessages();
    clock.Advance(500);
    ProcessMessages();
    std::vector<std::string> expected;
    if (!c.freeWindow) expected = {M(WM_TIMER, 2), M(WM_TIMER, 2)};
    EXPECT_EQ(log, expected) << c.name;
    // In the freed case this call targets a freed window; it matters only for the live one.
    KillTimer(w, 2);
  }
}

// Restarting at tick 90 moves the due tick to 190, so nothing fires at 180 and one fires at 190.
TEST_F(PlatformMessages, SetTimerRestartsAnExistingTimerAndRefusesBadArguments) {
  DrivenClock clock;
  int fired = 0;
  HWND w = Make([&](Message& m) { fired += m.msg == WM_TIMER; });
  SetTimer(w, 3, 100);
  clock.Advance(90);
  EXPECT_EQ(SetTimer(w, 3, 100), 3u);  // restarts: due 100 ms from now
  clock.Advance(90);
  ProcessMessages();
  EXPECT_EQ(fired, 0);
  clock.Advance(10);
  ProcessMessages();
  EXPECT_EQ(fired, 1);

  HWND gone = AllocateHWnd([](Message&) {});
  DeallocateHWnd(gone);
  // A freed window, a null window and id 0 each make SetTimer return 0.
  EXPECT_EQ(SetTimer(gone, 1, 100), 0u);
  EXPECT_EQ(SetTimer(nullptr, 1, 100), 0u);
  EXPECT_EQ(SetTimer(w, 0, 100), 0u);
  EXPECT_FALSE(KillTimer(w, 99));
}

// The handler kills its timer on the first delivery, so four periods yield one hook entry and one
// window entry.
TEST_F(PlatformMessages, TimerMessagesPassTheHookAndKillingInTheHandlerStopsThem) {
  DrivenClock clock;
  std::vector<std::string> log;
  HWND w = nullptr;
  w = Make([&](Message& m) {
    log.push_back("wnd " + M(m.msg, m.wParam));
    KillTimer(w, m.wParam);
  });
  Hook([&](Message& m, bool&) {
    if (m.hwnd == w) log.push_back("hook " + M(m.msg, m.wParam));
  });
  SetTimer(w, 5, 50);
  for (int i = 0; i < 4; ++i) {
    clock.Advance(50);
    ProcessMessages();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"hook " + M(WM_TIMER, 5), "wnd " + M(WM_TIMER, 5)}));
}

// The period counts from when the driven clock starts at 0xFFFFFF00: nothing fires after 59999
// ticks, and it fires at 60000.
TEST_F(PlatformMessages, ATimerSetBeforeTheClockIsDrivenFollowsTheDrivenClock) {
  int fired = 0;
  HWND w = Make([&](Message& m) { fired += m.msg == WM_TIMER; });
  SetTimer(w, 1, 60000);  // real clock: far from due
  DrivenClock clock(0xFFFFFF00u);
  clock.Advance(59999);
  ProcessMessages();
  EXPECT_EQ(fired, 0);
  clock.Advance(1);
  ProcessMessages();
  EXPECT_EQ(fired, 1);
  KillTimer(w, 1);
}

// Only the first entry is checked, since a second WM_TIMER may be queued before KillTimer runs.
TEST_F(PlatformMessages, RealClockTimerArrivesThroughTheWait) {
  ASSERT_FALSE(ClockIsDriven());
  std::vector<std::string> log;
  HWND w = Recorder(log);
  SetTimer(w, 4, 10);
  while (log.empty()) WaitAndProcessMessages(INFINITE_WAIT);
  KillTimer(w, 4);
  EXPECT_EQ(log.front(), M(WM_TIMER, 4));
}

// --- waiting ------------------------------------------------------------------------------

TEST_F(PlatformMessages, DrivenWaitEndsWhenItsTimeHasPassedAndNotBefore) {
  // Expected end is 0xFFFFFFC0 + 100 = 0x24, and TicksSince measures across that wrap.
  DrivenClock clock(0xFFFFFFC0u);
  const DWORD start = clock.Now();
  // The mover thread moves the clock only while the main thread sleeps in the wait: 99 ms, then
  // it wakes the main thread's dispatcher without any event; a wait that ended at 99 ms returns
  // then, a sound one goes back to sleep and the last millisecond ends it.
  std::mutex m;
  std::condition_variable cv;
  bool asleep = false, returned = false;
  auto* dispatcher = QThread::currentThread()->eventDispatcher();
  ASSERT_NE(dispatcher, nullptr);
  // aboutToBlock fires whenever the main dispatcher is about to sleep, which is the signal the
  // mover waits for.
  auto conn = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
    std::lock_guard<std::mutex> g(m);
    asleep = true;
    cv.notify_all();
  });
  std::thread mover([&] {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return asleep || returned; });
    // returned lets the mover stop if the wait ends without the dispatcher blocking again.
    if (returned) return;
    clock.Advance(99);
    asleep = false;
    dispatcher->wakeUp();
    cv.wait(lk, [&] { return asleep || returned; });
    if (returned) return;
    clock.Advance(1);
  });
  WaitAndProcessMessages(100);
  {
    std::lock_guard<std::mutex> g(m);
    returned = true;
    cv.notify_all();
  }
  mover.join();
  // Disconnecting keeps later blocks from touching this test's locals.
  QObject::disconnect(conn);
  EXPECT_EQ(TicksSince(start, clock.Now()), 100u);
}

// A wait for messages on the thread that drives the clock, the main thread's (in Qt's loop) or
// another's: nobody else moves the clock, so it ends when its time has passed in real time.
TEST_F(PlatformMessages, TheDrivingThreadsWaitEndsByTheRealClock) {
  for (const bool onMain : {true, false}) {
    SCOPED_TRACE(onMain ? "main thread" : "another thread");
    std::mutex m;
    std::condition_variable cv;
    DrivenClock* clock = nullptr;
    bool returned = false;
    // The waiting thread creates its own DrivenClock at 7000, publishes it under the mutex and
    // then waits 50 ms. Nothing else moves this clock.
    const auto wait = [&] {
      DrivenClock own(7000);
      {
        std::lock_guard<std::mutex> g(m);
        clock = &own;
      }
      cv.notify_all();
      const auto start = std::chrono::steady_clock::now();
      WaitAndProcessMessages(50);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_GE(took, std::chrono::milliseconds(50)) << "not before its time";
      EXPECT_EQ(own.Now(), 7000u) << "the wait does not move the clock";
      std::lock_guard<std::mutex> g(m);
      returned = true;
      cv.notify_all();
    };
    // Should the wait hang, the watcher moves the clock to release it.
    const auto watch = [&] {
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return clock != nullptr; });
      // After 10 s of real time, the watcher reports a failure and advances the clock 50 ticks to
      // release the wait.
      if (!cv.wait_for(lk, std::chrono::seconds(10), [&] { return returned; })) {
        ADD_FAILURE() << "still waiting after 10 s of real time";
        clock->Advance(50);
      }
    };
    if (onMain) {
      std::thread watcher(watch);
      wait();
      watcher.join();
    } else {
      std::thread waiter(wait);
      watch();
      waiter.join();
    }
  }
}

// The driven clock stays at 0, so only the zero-delay Qt event can end a wait with no limit.
TEST_F(PlatformMessages, AQtEventEndsAWaitUnderTheDrivenClock) {
  DrivenClock clock;
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  WaitAndProcessMessages(INFINITE_WAIT);  // e.g. a modal loop waiting for a click
  EXPECT_TRUE(ran);
  EXPECT_EQ(clock.Now(), 0u);
}

// The only thing that ends the unlimited wait here is the post from the other thread.
TEST_F(PlatformMessages, APostedMessageEndsAWaitWithoutLimit) {
  std::vector<std::string> log;
  HWND w = Recorder(log);
  std::thread sender([w] { PostMessage(w, WM_TEST, 11, 0); });
  while (log.empty()) WaitAndProcessMessages(INFINITE_WAIT);
  sender.join();
  EXPECT_EQ(log, (std::vector<std::string>{M(WM_TEST, 11)}));
}

}  // namespace
}  // namespace platform
