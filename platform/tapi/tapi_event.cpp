// Level-triggered event handles. All of them share one condition variable; the tick clock's
// listener wakes waiters when a driven clock moves, so time-outs follow the tick clock.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/tapi/tapi.h"

namespace platform {
namespace {

std::mutex& WaitMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& WaitCv() {
  static std::condition_variable cv;
  return cv;
}
std::uint64_t g_clockGeneration = 0;  // guarded by WaitMutex()
std::vector<const std::uint64_t*> g_blocked;  // generation each blocked waiter has seen
std::condition_variable& WaitersCv() {
  static std::condition_variable cv;
  return cv;
}

void EnsureClockListener() {
  static std::once_flag once;
  std::call_once(once, [] {
    AddClockListener([] {
      {
        std::lock_guard<std::mutex> lk(WaitMutex());
        ++g_clockGeneration;
      }
      WaitCv().notify_all();
    });
  });
}

}  // namespace

TapiEvent::TapiEvent() = default;
TapiEvent::~TapiEvent() = default;

void TapiEvent::Set() {
  {
    std::lock_guard<std::mutex> lk(WaitMutex());
    set_ = true;
  }
  WaitCv().notify_all();
}

void TapiEvent::Reset() {
  std::lock_guard<std::mutex> lk(WaitMutex());
  set_ = false;
}

bool TapiEvent::IsSet() const {
  std::lock_guard<std::mutex> lk(WaitMutex());
  return set_;
}

WaitResult TapiEvent::Wait(int timeoutMs) { return WaitAny(this, nullptr, timeoutMs); }

WaitResult TapiEvent::WaitAny(TapiEvent* a, TapiEvent* b, int timeoutMs) {
  TapiEvent* events[2] = {a, b};
  int i = WaitAnyOf(events, 2, timeoutMs);
  return i == 0 ? WaitResult::Object0 : i == 1 ? WaitResult::Object1 : WaitResult::Timeout;
}

int TapiEvent::WaitAnyOf(TapiEvent* const* events, int count, int timeoutMs) {
  EnsureClockListener();
  auto firstSet = [&]() -> int {
    for (int i = 0; i < count; ++i)
      if (events[i] && events[i]->set_) return i;
    return -1;
  };
  const WaitLimit limit(timeoutMs);
  std::unique_lock<std::mutex> lk(WaitMutex());
  for (;;) {
    if (int i = firstSet(); i >= 0) return i;
    if (timeoutMs == 0) return -1;
    const std::uint64_t generation = g_clockGeneration;
    lk.unlock();
    const int left = limit.Left();
    // Real time ends the wait unless another thread moves a driven clock.
    const bool realTime = !ClockIsDriven() || DrivesTheClock();
    lk.lock();
    if (left == 0) return firstSet();
    if (firstSet() >= 0 || generation != g_clockGeneration) continue;
    // A driven clock wakes us through its listener; the short real-time bound only notices a
    // clock that was switched back to real time meanwhile.
    DWORD slice = 50;
    if (realTime && left > 0) slice = std::min<DWORD>(slice, static_cast<DWORD>(left));
    g_blocked.push_back(&generation);
    WaitersCv().notify_all();
    WaitCv().wait_for(lk, std::chrono::milliseconds(slice == 0 ? 1 : slice));
    g_blocked.erase(std::find(g_blocked.begin(), g_blocked.end(), &generation));
  }
}

bool TapiEvent::WaitForWaiters(int count, int safetyMs) {
  EnsureClockListener();
  std::unique_lock<std::mutex> lk(WaitMutex());
  return WaitersCv().wait_for(lk, std::chrono::milliseconds(safetyMs), [&] {
    int n = 0;
    for (const std::uint64_t* seen : g_blocked) n += *seen == g_clockGeneration;
    return n >= count;
  });
}

}  // namespace platform
