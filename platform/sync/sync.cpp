#include "platform/sync/sync.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <vector>

namespace platform {

namespace {

// One lock and one condition for the clock, the events and the mutexes: a waiter must wake up
// both when its object changes and when the driven clock moves, and the program never has more
// than a handful of waiting threads, so a shared condition costs nothing worth a finer scheme.
struct SyncState {
  std::mutex m;
  std::condition_variable cv;
  std::condition_variable waitersCv;  // tells WaitForWaiters that a thread now waits
  std::uint64_t moves = 0;            // how often the driven clock has moved
  std::vector<std::uint64_t*> blocked;  // per waiting thread: the move it has seen
  int drivenDepth = 0;  // DrivenClock objects alive
  DWORD drivenNow = 0;
  std::uint64_t driver = 0;  // the thread that installed, advanced or set it last (ThreadToken)
};

SyncState& S() {
  static SyncState* s = new SyncState;  // never destroyed: threads may outlive static teardown
  return *s;
}

struct Listeners {
  std::mutex m;
  std::map<int, std::shared_ptr<ClockListener>> list;
  int nextId = 1;
};

Listeners& L() {
  static Listeners* l = new Listeners;
  return *l;
}

std::atomic<bool> g_driven{false};

DWORD RealTicks() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<DWORD>(static_cast<std::uint64_t>(ms));
}

DWORD NowLocked(const SyncState& s) { return s.drivenDepth > 0 ? s.drivenNow : RealTicks(); }

// A number of the calling thread's own, never given to another thread (an id can be reused).
std::uint64_t ThreadToken() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t token = next++;
  return token;
}

bool DrivingLocked(const SyncState& s) { return s.drivenDepth > 0 && s.driver == ThreadToken(); }

void NotifyListeners() {
  std::vector<std::shared_ptr<ClockListener>> copy;
  {
    std::lock_guard<std::mutex> g(L().m);
    for (auto& [id, l] : L().list) copy.push_back(l);
  }
  for (auto& l : copy) (*l)();
}

// Waits on the shared condition until ready() holds or timeoutMs of the tick clock have passed.
// Called with the shared lock held; returns ready()'s last value.
template <class Ready>
bool WaitLocked(std::unique_lock<std::mutex>& lk, int timeoutMs, Ready ready) {
  SyncState& s = S();
  if (ready()) return true;
  if (timeoutMs == 0) return false;
  auto block = [&](auto&& wait) {
    std::uint64_t seen = s.moves;
    s.blocked.push_back(&seen);
    s.waitersCv.notify_all();
    wait();
    s.blocked.erase(std::find(s.blocked.begin(), s.blocked.end(), &seen));
  };
  if (timeoutMs < 0) {
    while (!ready()) block([&] { s.cv.wait(lk); });
    return true;
  }
  const DWORD limit = static_cast<DWORD>(timeoutMs);
  const DWORD start = NowLocked(s);
  const auto realEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  for (;;) {
    if (ready()) return true;
    const DWORD elapsed = TicksSince(start, NowLocked(s));
    if (elapsed >= limit) return false;
    if (DrivingLocked(s)) {
      // Only this thread moves the clock, and it waits: the wait lasts its time in real time.
      if (std::chrono::steady_clock::now() >= realEnd) return false;
      block([&] { s.cv.wait_until(lk, realEnd); });
    } else if (s.drivenDepth > 0) {
      block([&] { s.cv.wait(lk); });  // Advance() notifies
    } else {
      block([&] { s.cv.wait_for(lk, std::chrono::milliseconds(limit - elapsed)); });
    }
  }
}

}  // namespace

// --- clock -------------------------------------------------------------------------------

DWORD GetTickCount() {
  if (!g_driven.load(std::memory_order_acquire)) return RealTicks();
  std::lock_guard<std::mutex> g(S().m);
  return NowLocked(S());
}

void Sleep(DWORD ms) {
  bool driven = false;
  {
    std::lock_guard<std::mutex> g(S().m);
    driven = S().drivenDepth > 0;
    if (driven) {
      // The sleeper makes the driven time pass instead of waiting for it.
      S().drivenNow += ms;
      ++S().moves;
      S().cv.notify_all();
    }
  }
  if (driven) {
    NotifyListeners();
  } else if (ms == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

DrivenClock::DrivenClock(DWORD start) {
  {
    std::lock_guard<std::mutex> g(S().m);
    ++S().drivenDepth;
    S().drivenNow = start;
    S().driver = ThreadToken();
    ++S().moves;
    g_driven.store(true, std::memory_order_release);
    S().cv.notify_all();
  }
  NotifyListeners();
}

DrivenClock::~DrivenClock() {
  {
    std::lock_guard<std::mutex> g(S().m);
    if (--S().drivenDepth == 0) {
      g_driven.store(false, std::memory_order_release);
      S().driver = 0;
    }
    ++S().moves;
    S().cv.notify_all();
  }
  NotifyListeners();
}

void DrivenClock::Advance(DWORD ms) {
  {
    std::lock_guard<std::mutex> g(S().m);
    S().drivenNow += ms;  // unsigned: wraps like the real tick count
    S().driver = ThreadToken();
    ++S().moves;
    S().cv.notify_all();
  }
  NotifyListeners();
}

void DrivenClock::Set(DWORD now) {
  {
    std::lock_guard<std::mutex> g(S().m);
    S().drivenNow = now;
    S().driver = ThreadToken();
    ++S().moves;
    S().cv.notify_all();
  }
  NotifyListeners();
}

DWORD DrivenClock::Now() const {
  std::lock_guard<std::mutex> g(S().m);
  return S().drivenNow;
}

bool DrivenClock::WaitForWaiters(int count, int safetyMs) const {
  std::unique_lock<std::mutex> lk(S().m);
  // Only waiters that went back to sleep after the clock's last move count: they have
  // already compared their deadline with the current time.
  return S().waitersCv.wait_for(lk, std::chrono::milliseconds(safetyMs), [&] {
    int n = 0;
    for (auto* seen : S().blocked) n += *seen == S().moves;
    return n >= count;
  });
}

bool ClockIsDriven() { return g_driven.load(std::memory_order_acquire); }

bool DrivesTheClock() {
  if (!ClockIsDriven()) return false;
  std::lock_guard<std::mutex> g(S().m);
  return DrivingLocked(S());
}

WaitLimit::WaitLimit(int timeoutMs)
    : timeoutMs_(timeoutMs), start_(GetTickCount()), realStart_(std::chrono::steady_clock::now()) {}

int WaitLimit::Left() const {
  if (timeoutMs_ < 0) return INFINITE_WAIT;
  const DWORD limit = static_cast<DWORD>(timeoutMs_);
  DWORD left;
  bool driving;
  {
    std::lock_guard<std::mutex> g(S().m);
    const DWORD elapsed = TicksSince(start_, NowLocked(S()));
    left = elapsed >= limit ? 0 : limit - elapsed;
    driving = DrivingLocked(S());
  }
  if (driving) {
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart_);
    const DWORD realElapsed = real.count() >= limit ? limit : static_cast<DWORD>(real.count());
    left = std::min(left, limit - realElapsed);
  }
  return static_cast<int>(left);
}

bool WaitLimit::Passed() const { return Left() == 0; }

int AddClockListener(ClockListener l) {
  std::lock_guard<std::mutex> g(L().m);
  int id = L().nextId++;
  L().list.emplace(id, std::make_shared<ClockListener>(std::move(l)));
  return id;
}

void RemoveClockListener(int id) {
  std::lock_guard<std::mutex> g(L().m);
  L().list.erase(id);
}

// --- mutex ------------------------------------------------------------------------------

struct TimedMutex::Impl {
  std::thread::id owner;  // default id: free
  int depth = 0;
};

TimedMutex::TimedMutex() : d(std::make_unique<Impl>()) {}
TimedMutex::~TimedMutex() = default;

bool TimedMutex::Lock(int timeoutMs) {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(S().m);
  if (d->owner == me) {
    ++d->depth;
    return true;
  }
  if (!WaitLocked(lk, timeoutMs, [&] { return d->depth == 0; })) return false;
  d->owner = me;
  d->depth = 1;
  return true;
}

void TimedMutex::Unlock() {
  std::lock_guard<std::mutex> g(S().m);
  // A thread that does not own the mutex cannot release it.
  if (d->owner != std::this_thread::get_id() || d->depth == 0) return;
  if (--d->depth == 0) {
    d->owner = std::thread::id();
    S().cv.notify_all();
  }
}

// --- events -----------------------------------------------------------------------------

struct ManualResetEvent::Impl {
  bool set = false;
};

ManualResetEvent::ManualResetEvent(bool initiallySet) : d(std::make_shared<Impl>()) {
  d->set = initiallySet;
}
ManualResetEvent::~ManualResetEvent() = default;

void ManualResetEvent::Set() {
  std::lock_guard<std::mutex> g(S().m);
  d->set = true;
  S().cv.notify_all();
}

void ManualResetEvent::Reset() {
  std::lock_guard<std::mutex> g(S().m);
  d->set = false;
}

bool ManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> g(S().m);
  return d->set;
}

WaitResult ManualResetEvent::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lk(S().m);
  return WaitLocked(lk, timeoutMs, [&] { return d->set; }) ? WaitResult::Object0
                                                            : WaitResult::Timeout;
}

WaitResult ManualResetEvent::WaitAny(ManualResetEvent& a, ManualResetEvent& b, int timeoutMs) {
  std::unique_lock<std::mutex> lk(S().m);
  if (!WaitLocked(lk, timeoutMs, [&] { return a.d->set || b.d->set; })) return WaitResult::Timeout;
  return a.d->set ? WaitResult::Object0 : WaitResult::Object1;
}

// --- threads ----------------------------------------------------------------------------

Thread::Thread(Body body) : body_(std::move(body)) {}

Thread::~Thread() {
  Terminate();
  Join();
  if (thread_.joinable()) thread_.detach();  // destroyed from its own body
}

void Thread::Start() {
  if (thread_.joinable()) return;  // started once already
  running_ = true;
  thread_ = std::thread([this] {
    try {
      if (body_) body_(*this);
    } catch (...) {
      // An exception ends the thread; it must not end the process.
    }
    running_ = false;
  });
}

void Thread::Terminate() { terminated_ = true; }
bool Thread::Terminated() const { return terminated_; }

void Thread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Thread::Running() const { return running_; }

}  // namespace platform
