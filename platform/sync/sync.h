#pragma once
// Synchronisation and time: a timed recursive mutex, manual-reset events, worker threads,
// and the tick clock. Every wait and time-out reads the tick clock, which tests can drive.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

using DWORD = std::uint32_t;
constexpr int INFINITE_WAIT = -1;

// Result of a wait: the event signalled (0 or 1), or a time-out.
enum class WaitResult { Object0 = 0, Object1 = 1, Timeout = 258 };

// --- clock -------------------------------------------------------------------------------
// 32-bit milliseconds since an arbitrary origin; wraps after about 49.7 days.
DWORD GetTickCount();
// Sleeps for ms milliseconds of the tick clock (advances the driven clock instead of sleeping).
void Sleep(DWORD ms);

// A clock that tests drive: while installed, GetTickCount returns its value, Sleep and timed
// waits advance it instead of blocking on real time, and window timers fire when it passes them.
class DrivenClock {
 public:
  explicit DrivenClock(DWORD start = 0);  // installs itself
  ~DrivenClock();                         // restores the real clock
  DrivenClock(const DrivenClock&) = delete;
  DrivenClock& operator=(const DrivenClock&) = delete;
  void Advance(DWORD ms);  // moves time on (wrapping) and wakes waiters and timers
  void Set(DWORD now);
  DWORD Now() const;
  // Blocks in real time until at least count threads wait in this module's waits (events,
  // mutex) and have seen the clock's latest move, so a test moves the clock only once a worker
  // really waits, or knows it did not time out. False when that did not happen within safetyMs
  // (a hang becomes a failure instead).
  bool WaitForWaiters(int count, int safetyMs = 30000) const;
};
bool ClockIsDriven();
// Whether the calling thread drives the driven clock: it installed, advanced or set it last.
// Time passes for its waits only when it moves the clock itself, which it cannot do while it
// waits: their limits are also reached when their time has passed in real time.
bool DrivesTheClock();

// The time limit of a wait, read on the tick clock, and on the real clock too on the thread
// that drives the driven clock (see DrivesTheClock): every wait that reads the tick clock
// ends by one of them, never by a clock only the waiting thread moves.
class WaitLimit {
 public:
  explicit WaitLimit(int timeoutMs);  // INFINITE_WAIT: none
  bool Passed() const;
  // Milliseconds left (INFINITE_WAIT: no limit), for a wait nested in this one.
  int Left() const;

 private:
  int timeoutMs_;
  DWORD start_;
  std::chrono::steady_clock::time_point realStart_;
};
// Called with the new time each time the driven clock moves (used by the timer service).
using ClockListener = std::function<void()>;
int AddClockListener(ClockListener l);
void RemoveClockListener(int id);

// Wrap-safe: milliseconds from start to now.
inline DWORD TicksSince(DWORD start, DWORD now) { return now - start; }

// --- mutex ------------------------------------------------------------------------------
// Recursive for its owner; Lock(ms) gives up after ms milliseconds (-1: no limit).
class TimedMutex {
 public:
  TimedMutex();
  ~TimedMutex();
  bool Lock(int timeoutMs = INFINITE_WAIT);
  void Unlock();
 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// --- events -----------------------------------------------------------------------------
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initiallySet = false);
  ~ManualResetEvent();
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until set or timeoutMs elapsed (-1: no limit).
  WaitResult Wait(int timeoutMs = INFINITE_WAIT);
  // Waits for either event: Object0 if a is set, Object1 if b is set (a wins a tie).
  static WaitResult WaitAny(ManualResetEvent& a, ManualResetEvent& b, int timeoutMs = INFINITE_WAIT);
  struct Impl;
 private:
  std::shared_ptr<Impl> d;
};

// --- threads ----------------------------------------------------------------------------
class Thread {
 public:
  using Body = std::function<void(Thread&)>;
  explicit Thread(Body body);  // does not start
  ~Thread();                   // sets the terminate flag and joins
  void Start();
  void Terminate();            // sets the flag; the body polls Terminated()
  bool Terminated() const;
  void Join();
  bool Running() const;
 private:
  Body body_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> running_{false};
};

}  // namespace platform
