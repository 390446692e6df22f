/*
 * Tests the tick clock, the driven clock, manual-reset events, the timed mutex, wait limits and
 * worker threads. Timed cases install a DrivenClock, start a waiter through std::async, and call
 * WaitForWaiters before every Advance, so each move lands on a thread that is already asleep and
 * has read its start time. Every blocking join is bounded by kHang of real time, so a hang fails
 * instead of stalling the run. The driving-thread tests check that a thread which installed or
 * last moved the clock ends its timed waits by real time, while other threads follow only the
 * driven time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <tuple>
#include <stdexcept>
#include <vector>

#include "platform/sync/sync.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A hang is reported as a failure after this much real time; it bounds nothing that passes.
constexpr auto kHang = 30s;

// False means the future was not ready within kHang of real time.
template <class T>
bool Finished(std::future<T>& f) {
  return f.wait_for(kHang) == std::future_status::ready;
}

// Truncated to 32 bits just like the real tick count, so TicksSince comparisons with GetTickCount
// stay ordered across a wrap.
DWORD SteadyMs() {
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// --- clock -------------------------------------------------------------------------------

TEST(PlatformTickClock, RealClockIsSteadyMillisecondsTruncated) {
  // A driven clock left over from another test would make the tick unrelated to steady time.
  ASSERT_FALSE(ClockIsDriven());
  const DWORD before = SteadyMs();
  const DWORD tick = GetTickCount();
  const DWORD after = SteadyMs();
  EXPECT_LE(TicksSince(before, tick), TicksSince(before, after));
}

TEST(PlatformTickClock, TicksSinceIsWrapSafe) {
  struct Case {
    DWORD start, now, expected;
  } cases[] = {
      {0, 0, 0},
      {100, 250, 150},
      {0xFFFFFFF0u, 0x10, 0x20},
      {0xFFFFFFFFu, 0, 1},
      {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TicksSince(c.start, c.now), c.expected) << c.start << " -> " << c.now;
}

TEST(PlatformTickClock, DrivenClockOwnsTheTickWhileInstalled) {
  {
    // Starts near the wrap: 0xFFFFFF80 + 0x200 overflows to 0x180.
    DrivenClock clock(0xFFFFFF00u);
    EXPECT_TRUE(ClockIsDriven());
    EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
    clock.Advance(0x80);
    EXPECT_EQ(GetTickCount(), 0xFFFFFF80u);
    clock.Advance(0x200);  // crosses the wrap
    EXPECT_EQ(GetTickCount(), 0x180u);
    EXPECT_EQ(clock.Now(), 0x180u);
    clock.Set(42);
    EXPECT_EQ(GetTickCount(), 42u);
  }
  // The destructor of the only installed clock brings back the real clock.
  EXPECT_FALSE(ClockIsDriven());
  const DWORD before = SteadyMs();
  const DWORD tick = GetTickCount();
  EXPECT_LE(TicksSince(before, tick), TicksSince(before, SteadyMs()));
}

TEST(PlatformTickClock, SleepAdvancesTheDrivenClockAndWakesWaiters) {
  DrivenClock clock(0xFFFFFFA0u);
  ManualResetEvent never;
  // This worker never moves the clock, so only driven time can end its 100 ms wait.
  auto waiter = std::async(std::launch::async, [&] { return never.Wait(100); });
  // Otherwise Sleep could move the clock before the worker reads its start time, and the worker
  // would then wait 100 ms from the new time that never comes.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  Sleep(250);  // returns at once: the driven clock just moves
  // 0xFFFFFFA0 + 250 wraps to 0x9A; 250 ms is past the 100 ms limit.
  EXPECT_EQ(GetTickCount(), 0xFFFFFFA0u + 250u);
  ASSERT_TRUE(Finished(waiter));
  EXPECT_EQ(waiter.get(), WaitResult::Timeout);
}

TEST(PlatformTickClock, ListenersHearEveryMoveUntilRemoved) {
  DrivenClock clock(10);
  std::vector<DWORD> heard;
  // Added after the clock was installed, so the installation's notification is not heard.
  const int id = AddClockListener([&] { heard.push_back(GetTickCount()); });
  clock.Advance(5);
  clock.Set(1000);
  Sleep(7);
  RemoveClockListener(id);
  clock.Advance(1);
  // Advance gives 10 + 5 = 15, Set gives 1000, Sleep(7) advances to 1007, and the last Advance
  // comes after removal.
  EXPECT_EQ(heard, (std::vector<DWORD>{15, 1000, 1007}));
}

// --- events -----------------------------------------------------------------------------

TEST(PlatformEvent, StaysSetUntilReset) {
  ManualResetEvent e(true);
  EXPECT_EQ(e.Wait(0), WaitResult::Object0);
  EXPECT_EQ(e.Wait(0), WaitResult::Object0);  // manual reset: a wait does not clear it
  e.Reset();
  EXPECT_FALSE(e.IsSet());
  EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
  e.Set();
  EXPECT_TRUE(e.IsSet());
}

TEST(PlatformEvent, OneSetReleasesEveryWaiter) {
  DrivenClock clock;
  ManualResetEvent e;
  auto w1 = std::async(std::launch::async, [&] { return e.Wait(); });
  // The clock never moves here, so the 500 ms limit cannot be reached; only Set ends this wait.
  auto w2 = std::async(std::launch::async, [&] { return e.Wait(500); });
  // Both must be asleep before Set, so the test shows that one Set wakes sleeping waiters.
  ASSERT_TRUE(clock.WaitForWaiters(2));
  e.Set();
  ASSERT_TRUE(Finished(w1));
  ASSERT_TRUE(Finished(w2));
  EXPECT_EQ(w1.get(), WaitResult::Object0);
  EXPECT_EQ(w2.get(), WaitResult::Object0);
}

TEST(PlatformEvent, WaitAnyTellsWhichEventWins) {
  struct Case {
    bool a, b;
    WaitResult expected;
  } cases[] = {
      {false, false, WaitResult::Timeout},
      {true, false, WaitResult::Object0},
      {false, true, WaitResult::Object1},
      {true, true, WaitResult::Object0},  // a wins a tie
  };
  for (const auto& c : cases) {
    ManualResetEvent a(c.a), b(c.b);
    // A zero timeout only reads the current state.
    EXPECT_EQ(ManualResetEvent::WaitAny(a, b, 0), c.expected) << c.a << c.b;
  }
}

TEST(PlatformEvent, WaitAnyWakesOnTheSecondEvent) {
  DrivenClock clock;
  ManualResetEvent a, b;
  auto w = std::async(std::launch::async, [&] { return ManualResetEvent::WaitAny(a, b); });
  // The worker is asleep before b.Set, so the wake-up on the second event is what gets tested.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  b.Set();
  ASSERT_TRUE(Finished(w));
  EXPECT_EQ(w.get(), WaitResult::Object1);
}

// Timed waits under the driven clock: the clock moves in steps while a worker waits; at the end
// either the event is set (the wait must not have timed out yet) or the wait must have timed out.
struct TimedCase {
  const char* name;
  DWORD start;
  int timeoutMs;
  // Advanced one at a time, each after the worker is back asleep.
  std::vector<DWORD> steps;
  // Set b after the last step; the wait should then report the event, not a timeout.
  bool setAtEnd;
  WaitResult expected;
};
void PrintTo(const TimedCase& c, std::ostream* os) { *os << c.name; }

class TimedEventWait : public ::testing::TestWithParam<TimedCase> {};

TEST_P(TimedEventWait, TimesOutExactlyAtTheDeadline) {
  const TimedCase& c = GetParam();
  // Each case runs once with a single event and once with WaitAny; b is always the event set, so
  // the two-event run expects Object1.
  for (bool two : {false, true}) {
    DrivenClock clock(c.start);
    ManualResetEvent a, b;
    auto w = std::async(std::launch::async, [&] {
      return two ? ManualResetEvent::WaitAny(a, b, c.timeoutMs) : b.Wait(c.timeoutMs);
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      clock.Advance(c.steps[i]);
      // Still waiting after every step but a final one that reaches the deadline.
      if (i + 1 < c.steps.size() || c.setAtEnd) {
        ASSERT_TRUE(clock.WaitForWaiters(1)) << c.name;
      }
    }
    if (c.setAtEnd) b.Set();
    ASSERT_TRUE(Finished(w)) << c.name;
    const WaitResult expected =
        (c.expected == WaitResult::Object0 && two) ? WaitResult::Object1 : c.expected;
    EXPECT_EQ(w.get(), expected) << c.name << (two ? " (two events)" : " (one event)");
  }
}

INSTANTIATE_TEST_SUITE_P(
    PlatformClock, TimedEventWait,
    ::testing::Values(
        TimedCase{"one short of the deadline", 0, 100, {99}, true, WaitResult::Object0},
        TimedCase{"at the deadline", 0, 100, {100}, false, WaitResult::Timeout},
        TimedCase{"in small steps", 500, 100, {30, 30, 30, 10}, false, WaitResult::Timeout},
        TimedCase{"across the wrap, short", 0xFFFFFFC0u, 100, {0x40, 35}, true,
                  WaitResult::Object0},
        TimedCase{"across the wrap, due", 0xFFFFFFC0u, 100, {0x40, 36}, false,
                  WaitResult::Timeout},
        TimedCase{"no limit ignores time", 0, INFINITE_WAIT, {0x7FFFFFFF, 0x7FFFFFFF}, true,
                  WaitResult::Object0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// --- mutex ------------------------------------------------------------------------------

TEST(PlatformTimedMutex, OwnerReentersAndOthersWaitForTheLastUnlock) {
  TimedMutex m;
  // Tries from another thread with no wait, and unlocks on success so the probe leaves no
  // ownership behind.
  auto tryOther = [&] {
    return std::async(std::launch::async, [&] {
             bool got = m.Lock(0);
             if (got) m.Unlock();
             return got;
           }).get();
  };
  ASSERT_TRUE(m.Lock());
  ASSERT_TRUE(m.Lock(0));
  // The third lock by the owner; it now takes three Unlock calls to free the mutex.
  ASSERT_TRUE(m.Lock(10));
  EXPECT_FALSE(tryOther());
  m.Unlock();
  m.Unlock();
  EXPECT_FALSE(tryOther());  // still held once
  m.Unlock();
  EXPECT_TRUE(tryOther());
}

TEST(PlatformTimedMutex, UnlockByAnotherThreadDoesNotRelease) {
  TimedMutex m;
  ASSERT_TRUE(m.Lock());
  // The foreign Unlock returns without changing the owner or the depth.
  std::async(std::launch::async, [&] { m.Unlock(); }).get();
  EXPECT_FALSE(std::async(std::launch::async, [&] { return m.Lock(0); }).get());
  m.Unlock();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                bool got = m.Lock(0);
                if (got) m.Unlock();
                return got;
              }).get());
}

TEST(PlatformTimedMutex, WaiterGetsTheMutexOrTimesOutByTheDrivenClock) {
  struct Case {
    const char* name;
    int timeoutMs;
    std::vector<DWORD> steps;
    bool ownerUnlocks;
    bool expected;
  } cases[] = {
      {"released before the deadline", 50, {49}, true, true},
      {"deadline reached", 50, {50}, false, false},
      {"deadline in steps", 50, {20, 20, 10}, false, false},
      {"across the wrap", 50, {0x30, 0x20}, false, false},
      {"no limit", INFINITE_WAIT, {0x7FFFFFFF, 0x7FFFFFFF}, true, true},
  };
  for (const auto& c : cases) {
    // Starts 32 ms before the wrap: in the wrap case, 0x30 crosses zero after 48 ms and 0x20 more
    // makes 80, past 50.
    DrivenClock clock(0xFFFFFFE0u);
    TimedMutex m;
    ASSERT_TRUE(m.Lock());
    auto w = std::async(std::launch::async, [&] {
      bool got = m.Lock(c.timeoutMs);
      if (got) m.Unlock();
      return got;
    });
    ASSERT_TRUE(clock.WaitForWaiters(1)) << c.name;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      clock.Advance(c.steps[i]);
      if (i + 1 < c.steps.size() || c.ownerUnlocks) {
        ASSERT_TRUE(clock.WaitForWaiters(1)) << c.name;
      }
    }
    if (c.ownerUnlocks) m.Unlock();
    ASSERT_TRUE(Finished(w)) << c.name;
    EXPECT_EQ(w.get(), c.expected) << c.name;
    // Unlocked here when the owner did not unlock earlier, so every case ends with the mutex free.
    if (!c.ownerUnlocks) m.Unlock();
  }
}

// --- waits on the thread that drives the clock ----------------------------------------------

// Under the driven clock, a thread that installed or last moved the clock is the only one that
// moves it, and it cannot while it waits: its timed waits end when their time has passed in real
// time, without moving the clock. Should one hang, the test moves the clock to release it.
TEST(PlatformDrivingThread, ItsTimedWaitsEndByTheRealClock) {
  ManualResetEvent never, neverEither;
  TimedMutex held;
  ManualResetEvent heldByOwner, release;
  // Holds the mutex until release is set, so every Lock attempt in the cases must time out.
  std::thread owner([&] {
    held.Lock();
    heldByOwner.Set();
    release.Wait();
    held.Unlock();
  });
  ASSERT_EQ(heldByOwner.Wait(), WaitResult::Object0);
  struct Case {
    const char* name;
    std::function<bool(int ms)> timesOut;
  };
  const Case cases[] = {
      {"an event", [&](int ms) { return never.Wait(ms) == WaitResult::Timeout; }},
      {"either of two events",
       [&](int ms) { return ManualResetEvent::WaitAny(never, neverEither, ms) == WaitResult::Timeout; }},
      {"a mutex another thread holds", [&](int ms) { return !held.Lock(ms); }},
      {"a wait limit looked at",
       [&](int ms) {
         // Spins without moving the clock, so when this thread drives, only the real clock can end
         // the loop.
         const WaitLimit limit(ms);
         while (!limit.Passed()) std::this_thread::yield();
         return limit.Left() == 0;
       }},
  };
  constexpr int kMs = 50;
  for (const bool installs : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (installs ? ", the waiter installed the clock" : ", the waiter moved it"));
      // When the worker does not install the clock, this thread creates it, and the worker takes
      // over the driving.
      std::unique_ptr<DrivenClock> mine = installs ? nullptr : std::make_unique<DrivenClock>(1000);
      std::promise<DrivenClock*> installed;
      auto w = std::async(std::launch::async, [&] {
        std::unique_ptr<DrivenClock> own = installs ? std::make_unique<DrivenClock>(1000) : nullptr;
        DrivenClock& clock = installs ? *own : *mine;
        // Changes no time; it only makes the worker the driver and counts as a move.
        if (!installs) clock.Advance(0);  // takes the driving over
        // Hands the clock to this thread, which may need it to release a hung wait.
        installed.set_value(&clock);
        const auto start = std::chrono::steady_clock::now();
        const bool timedOut = c.timesOut(kMs);
        return std::make_tuple(timedOut, std::chrono::steady_clock::now() - start, clock.Now());
      });
      DrivenClock* clock = installed.get_future().get();
      if (w.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting after 10 s of real time";
        // Moving the clock makes this thread the driver, so the worker's wait follows driven time
        // and 50 ms reaches its limit.
        clock->Advance(kMs);  // this thread drives now: the wait follows the driven clock
      }
      const auto [timedOut, took, now] = w.get();
      EXPECT_TRUE(timedOut);
      EXPECT_GE(took, std::chrono::milliseconds(kMs)) << "not before its time";
      // Still at 1000, since the worker's own limits ended the wait and nothing moved the clock.
      EXPECT_EQ(now, 1000u) << "the wait does not move the clock";
      // This thread neither installed the clock nor moved it last, so it never drives.
      EXPECT_FALSE(DrivesTheClock());
    }
  }
  // Lets the owner unlock and finish, so join returns.
  release.Set();
  owner.join();
}

// A thread that neither installed nor moved the clock waits for the driven time, however long
// it takes in real time.
TEST(PlatformDrivingThread, OtherThreadsFollowTheDrivenClockAlone) {
  DrivenClock clock(0);
  ManualResetEvent never;
  auto w = std::async(std::launch::async, [&] {
    // Started at driven time 0, in the same thread as the wait.
    const WaitLimit limit(100);
    const WaitResult r = never.Wait(100);
    return std::make_pair(r, limit.Passed());
  });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  // Real time past its limit is the point here, not something awaited.
  std::this_thread::sleep_for(150ms);
  // 60 is short of 100, so the wait must go back to sleep, as the next line checks.
  clock.Advance(60);
  ASSERT_TRUE(clock.WaitForWaiters(1)) << "a waiter of another thread ended by the real clock";
  // The total reaches 100 driven milliseconds, so the event wait times out and the limit has
  // passed.
  clock.Advance(40);
  ASSERT_TRUE(Finished(w));
  const auto [result, passed] = w.get();
  EXPECT_EQ(result, WaitResult::Timeout);
  EXPECT_TRUE(passed);
}

// --- threads ----------------------------------------------------------------------------

TEST(PlatformThread, RunsUntilTerminatedAndJoins) {
  ManualResetEvent started;
  // Written by the worker and read only after Join, which orders the write before the read.
  bool left = false;
  Thread t([&](Thread& self) {
    started.Set();
    while (!self.Terminated()) std::this_thread::yield();
    left = true;
  });
  // Start has not run yet, so the running flag is still false.
  EXPECT_FALSE(t.Running());
  EXPECT_EQ(started.Wait(0), WaitResult::Timeout);  // not started by the constructor
  t.Start();
  ASSERT_EQ(started.Wait(), WaitResult::Object0);
  // Start sets the running flag before it creates the thread, so it is already true here.
  EXPECT_TRUE(t.Running());
  EXPECT_FALSE(t.Terminated());
  t.Terminate();
  t.Join();
  EXPECT_TRUE(t.Terminated());
  EXPECT_FALSE(t.Running());
  EXPECT_TRUE(left);
}

TEST(PlatformThread, DestructorStopsARunningBody) {
  ManualResetEvent started, left;
  {
    Thread t([&](Thread& self) {
      started.Set();
      while (!self.Terminated()) std::this_thread::yield();
      left.Set();
    });
    t.Start();
    ASSERT_EQ(started.Wait(), WaitResult::Object0);
  }
  // The destructor sets the terminate flag and joins, so the body has returned by the end of the
  // scope.
  EXPECT_TRUE(left.IsSet());
}

TEST(PlatformThread, ExceptionEndsOnlyTheThread) {
  // The body's exception is caught inside the thread, and the running flag is still cleared after
  // it.
  Thread t([](Thread&) { throw std::runtime_error("worker failed"); });
  t.Start();
  t.Join();
  EXPECT_FALSE(t.Running());
}

}  // namespace
}  // namespace platform
