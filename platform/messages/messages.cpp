#include "platform/messages/messages.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/messages/messages_internal.h"
#include "platform/sync/sync.h"
#include "platform/text/printable.h"

namespace platform {

namespace {

// Set on the main thread while a descriptor watch's handler runs: its posts are delivered
// right after it, so they need no wake-up of the queue.
thread_local int drainFollows = 0;

constexpr UINT kMinTimerMs = 10;

struct Window {
  WindowProc proc;
  std::atomic<bool> alive{true};
};

struct Timer {
  UINT interval = 0;
  DWORD start = 0;        // tick at which the current period began
  bool pending = false;   // one WM_TIMER of this timer waits in the queue
  QTimer* qt = nullptr;   // real clock only; lives in the main thread
};

struct Queued {
  Message m;
  std::uint64_t seq = 0;
  bool timer = false;     // made by a window timer (not by PostMessage)
};

struct Hook {
  MessageHook fn;
  bool removed = false;
};

// A blocking wait of WaitAndProcessMessages under the driven clock.
struct DrivenWait {
  DWORD start;
  DWORD ms;
};

using TimerKey = std::pair<HWND, UINT_PTR>;

struct State {
  std::mutex m;
  std::condition_variable cv;  // the queue grew or the clock moved (waits without Qt)
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::uintptr_t lastHandle = 0x10000;
  std::deque<Queued> queue;
  std::uint64_t nextSeq = 1;
  std::map<TimerKey, Timer> timers;
  std::vector<std::pair<int, std::shared_ptr<Hook>>> hooks;
  int lastHook = 0;
  bool wakePosted = false;
  std::atomic<std::uint64_t> posts{0};  // PostMessage calls, read without the lock
  bool clockWasDriven = false;
  std::vector<DrivenWait*> drivenWaits;
  MessageErrorHandler onError;
};

void OnClockMoved();

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

State& St() {
  // Never destroyed: worker threads may still post while static objects go away.
  static State* s = [] {
    auto* st = new State;
    st->clockWasDriven = ClockIsDriven();
    AddClockListener(&OnClockMoved);
    return st;
  }();
  return *s;
}

bool OnMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void OnWake();

// Asks the main thread's Qt loop to run the queue. Called after the lock is released, with
// post = the result of MarkWakeLocked.
bool MarkWakeLocked(State& s) {
  if (s.wakePosted || !QCoreApplication::instance()) return false;
  s.wakePosted = true;
  return true;
}

void PostWake(bool post) {
  St().cv.notify_all();
  if (!post) return;
  if (auto* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, &OnWake, Qt::QueuedConnection);
}

// Queues the WM_TIMER of a timer unless one is already waiting.
bool QueueTimerLocked(State& s, const TimerKey& key, Timer& t) {
  if (t.pending) return false;
  t.pending = true;
  Queued q;
  q.m.hwnd = key.first;
  q.m.msg = WM_TIMER;
  q.m.wParam = key.second;
  q.seq = s.nextSeq++;
  q.timer = true;
  s.queue.push_back(q);
  return true;
}

void OnClockMoved() {
  State& s = St();
  const bool driven = ClockIsDriven();
  const DWORD now = GetTickCount();
  bool post = false;
  {
    std::lock_guard<std::mutex> g(s.m);
    bool queued = false;
    if (driven != s.clockWasDriven) {
      // The time base changed: every period starts again from the new clock.
      s.clockWasDriven = driven;
      for (auto& [key, t] : s.timers) t.start = now;
    } else if (driven) {
      for (auto& [key, t] : s.timers) {
        const DWORD elapsed = TicksSince(t.start, now);
        if (elapsed < t.interval) continue;
        t.start += t.interval * (elapsed / t.interval);  // keeps the timer's phase
        queued |= QueueTimerLocked(s, key, t);
      }
    }
    bool waitOver = false;
    for (DrivenWait* w : s.drivenWaits)
      if (!driven || TicksSince(w->start, now) >= w->ms) waitOver = true;
    if (queued || waitOver) post = MarkWakeLocked(s);
  }
  PostWake(post);
}

void ReportError(std::exception_ptr e) {
  MessageErrorHandler h;
  {
    std::lock_guard<std::mutex> g(St().m);
    h = St().onError;
  }
  if (h) {
    try {
      h(e);
      return;
    } catch (...) {
      // A failing error handler falls back to the plain report below.
    }
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    std::fprintf(stderr, "Unhandled exception in a message handler: %s\n", Printable(x.what(), true).c_str());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception in a message handler\n");
  }
}

void Deliver(Message& m, const std::shared_ptr<Window>& w) {
  State& s = St();
  try {
    std::vector<std::shared_ptr<Hook>> hooks;
    {
      std::lock_guard<std::mutex> g(s.m);
      for (auto& [id, h] : s.hooks) hooks.push_back(h);
    }
    bool handled = false;
    for (auto& h : hooks) {
      if (h->removed) continue;
      h->fn(m, handled);
      if (handled) return;
    }
    if (w->alive) w->proc(m);
  } catch (...) {
    ReportError(std::current_exception());
  }
}

// Delivers the messages queued before the call; later ones wait for the next call. Handlers
// may call it again (the nested call takes the following messages in order).
void Drain() {
  State& s = St();
  std::uint64_t last;
  {
    std::lock_guard<std::mutex> g(s.m);
    last = s.nextSeq - 1;
  }
  for (;;) {
    Message m;
    std::shared_ptr<Window> w;
    {
      std::lock_guard<std::mutex> g(s.m);
      if (s.queue.empty() || s.queue.front().seq > last) return;
      Queued q = s.queue.front();
      s.queue.pop_front();
      auto it = s.windows.find(q.m.hwnd);
      if (it == s.windows.end()) continue;
      if (q.timer) {
        auto t = s.timers.find({q.m.hwnd, q.m.wParam});
        if (t == s.timers.end()) continue;
        t->second.pending = false;
      }
      m = q.m;
      w = it->second;
    }
    Deliver(m, w);
  }
}

void OnWake() {
  State& s = St();
  {
    std::lock_guard<std::mutex> g(s.m);
    s.wakePosted = false;
  }
  Drain();
}

// Counts the events the application delivers, so a wait can tell one from a bare wake-up of
// the dispatcher. Installed once per application object, never per wait.
class EventCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent*) override {
    ++count;
    return false;
  }
  std::uint64_t count = 0;
};

EventCounter& Events() {
  static EventCounter* counter = new EventCounter;  // main thread
  static QCoreApplication* installedOn = nullptr;
  QCoreApplication* app = QCoreApplication::instance();
  if (app != installedOn) {
    app->installEventFilter(counter);
    installedOn = app;
  }
  return *counter;
}

void FireRealTimer(TimerKey key) {
  if (ClockIsDriven()) return;
  State& s = St();
  bool post = false;
  {
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.timers.find(key);
    if (it == s.timers.end()) return;
    it->second.start = GetTickCount();
    if (QueueTimerLocked(s, key, it->second)) post = MarkWakeLocked(s);
  }
  PostWake(post);
}

void DisposeQTimer(QTimer* t) {
  if (!t) return;
  // Never inside its own timeout: that only queues a message, handlers run from the queue.
  delete t;
}

// Removes the timer's waiting WM_TIMER from the queue.
void DropTimerMessagesLocked(State& s, HWND wnd, UINT_PTR id) {
  auto& q = s.queue;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [&](const Queued& e) {
                           return e.timer && e.m.hwnd == wnd && e.m.wParam == id;
                         }),
          q.end());
}

}  // namespace

namespace messages_internal {

void RunThenDeliver(const std::function<void()>& fn) {
  ++drainFollows;
  try {
    fn();
  } catch (...) {
    ReportError(std::current_exception());
  }
  --drainFollows;
  Drain();
}

bool OnMessageThread() { return OnMainThread(); }

}  // namespace messages_internal

HWND AllocateHWnd(WindowProc proc) {
  State& s = St();
  auto w = std::make_shared<Window>();
  w->proc = std::move(proc);
  std::lock_guard<std::mutex> g(s.m);
  s.lastHandle += 0x10;  // never reused
  HWND h = reinterpret_cast<HWND>(s.lastHandle);
  s.windows.emplace(h, std::move(w));
  return h;
}

void DeallocateHWnd(HWND wnd) {
  State& s = St();
  std::vector<QTimer*> dead;
  std::shared_ptr<Window> w;  // released outside the lock (its handler may hold captures)
  {
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.windows.find(wnd);
    if (it == s.windows.end()) return;
    w = it->second;
    w->alive = false;
    s.windows.erase(it);
    auto& q = s.queue;
    q.erase(std::remove_if(q.begin(), q.end(), [&](const Queued& e) { return e.m.hwnd == wnd; }),
            q.end());
    for (auto t = s.timers.begin(); t != s.timers.end();) {
      if (t->first.first == wnd) {
        dead.push_back(t->second.qt);
        t = s.timers.erase(t);
      } else {
        ++t;
      }
    }
  }
  for (QTimer* t : dead) DisposeQTimer(t);
}

bool IsWindow(HWND wnd) {
  State& s = St();
  std::lock_guard<std::mutex> g(s.m);
  return s.windows.count(wnd) != 0;
}

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  State& s = St();
  bool post;
  {
    std::lock_guard<std::mutex> g(s.m);
    if (!s.windows.count(wnd)) return false;
    Queued q;
    q.m.hwnd = wnd;
    q.m.msg = msg;
    q.m.wParam = wParam;
    q.m.lParam = lParam;
    q.seq = s.nextSeq++;
    s.queue.push_back(q);
    s.posts.fetch_add(1, std::memory_order_release);
    post = drainFollows == 0 && MarkWakeLocked(s);
  }
  PostWake(post);
  return true;
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  State& s = St();
  std::shared_ptr<Window> w;
  {
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.windows.find(wnd);
    if (it == s.windows.end()) return 0;
    w = it->second;
  }
  Message m;
  m.hwnd = wnd;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  w->proc(m);
  return m.result;
}

bool IsMessageThread() { return OnMainThread(); }

void ProcessMessages() {
  if (OnMainThread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  Drain();
}

void WaitAndProcessMessages(int maxWaitMs, int spinUs) {
  State& s = St();
  bool pending;
  {
    std::lock_guard<std::mutex> g(s.m);
    pending = !s.queue.empty();
  }
  if (pending || maxWaitMs == 0) {
    ProcessMessages();
    return;
  }

  if (!OnMainThread()) {
    // No Qt loop to sleep in: wait for the queue itself.
    const WaitLimit limit(maxWaitMs);
    std::unique_lock<std::mutex> lk(s.m);
    while (s.queue.empty()) {
      if (limit.Passed()) break;
      // A driven clock that another thread moves wakes us through the clock listener.
      if (maxWaitMs < 0 || (ClockIsDriven() && !DrivesTheClock()))
        s.cv.wait(lk);
      else
        s.cv.wait_for(lk, std::chrono::milliseconds(limit.Left()));
    }
    lk.unlock();
    Drain();
    return;
  }

  // Sleep in the Qt dispatcher, so sockets and widgets stay alive, until it delivers an event
  // (a posted message's wake, a timer, input, a socket, the end of the wait); a bare wake-up
  // of the dispatcher sleeps again. No nested loop or filter is built per wait: a synchronous
  // request waits many times.
  DrivenWait dw{GetTickCount(), static_cast<DWORD>(maxWaitMs)};
  const bool driven = ClockIsDriven();
  {
    std::lock_guard<std::mutex> g(s.m);
    if (maxWaitMs > 0 && driven) s.drivenWaits.push_back(&dw);
    pending = !s.queue.empty();
  }
  if (!pending && !driven && spinUs > 0) {
    const std::uint64_t posted = s.posts.load(std::memory_order_acquire);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinUs);
    do {
      for (int i = 0; i < 64; ++i) CpuRelax();
      if (s.posts.load(std::memory_order_acquire) != posted) {
        std::lock_guard<std::mutex> g(s.m);
        pending = !s.queue.empty();
        break;
      }
    } while (std::chrono::steady_clock::now() < until);
  }
  if (!pending) {
    std::unique_ptr<QTimer> limit;
    // On the thread that drives the clock, nobody else moves it: the wait lasts its real time.
    if (maxWaitMs > 0 && (!driven || DrivesTheClock())) {
      limit = std::make_unique<QTimer>();
      limit->setSingleShot(true);
      // A coarse timer may fire up to 5 % early: a wait never ends before its time.
      limit->setTimerType(Qt::PreciseTimer);
      limit->start(maxWaitMs);  // its timeout is an event: the wait ends there
    }
    EventCounter& events = Events();
    const std::uint64_t before = events.count;
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } while (events.count == before);
  }
  if (maxWaitMs > 0 && driven) {
    std::lock_guard<std::mutex> g(s.m);
    auto& v = s.drivenWaits;
    v.erase(std::remove(v.begin(), v.end(), &dw), v.end());
  }
  // The dispatcher has just run the Qt events; the messages queued meanwhile run now.
  if (pending) ProcessMessages();
  else Drain();
}

MessageErrorHandler SetMessageErrorHandler(MessageErrorHandler handler) {
  State& s = St();
  std::lock_guard<std::mutex> g(s.m);
  std::swap(s.onError, handler);
  return handler;
}

int AddMessageHook(MessageHook hook) {
  State& s = St();
  auto h = std::make_shared<Hook>();
  h->fn = std::move(hook);
  std::lock_guard<std::mutex> g(s.m);
  s.hooks.emplace_back(++s.lastHook, std::move(h));
  return s.lastHook;
}

void RemoveMessageHook(int id) {
  State& s = St();
  std::lock_guard<std::mutex> g(s.m);
  for (auto it = s.hooks.begin(); it != s.hooks.end(); ++it) {
    if (it->first == id) {
      it->second->removed = true;  // a dispatch in progress skips it
      s.hooks.erase(it);
      return;
    }
  }
}

UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapseMs) {
  if (id == 0) return 0;  // 0 is the failure result
  State& s = St();
  const UINT interval = std::max(elapseMs, kMinTimerMs);
  const TimerKey key{wnd, id};
  QTimer* qt = nullptr;
  {
    std::lock_guard<std::mutex> g(s.m);
    if (!s.windows.count(wnd)) return 0;
    Timer& t = s.timers[key];
    t.interval = interval;
    t.start = GetTickCount();
    qt = t.qt;
    if (!qt && OnMainThread()) {
      qt = new QTimer;  // owned by the timer record, freed by KillTimer/DeallocateHWnd
      QObject::connect(qt, &QTimer::timeout, [key] { FireRealTimer(key); });
      t.qt = qt;
    }
  }
  if (qt) qt->start(static_cast<int>(interval));
  return id;
}

bool KillTimer(HWND wnd, UINT_PTR id) {
  State& s = St();
  QTimer* qt = nullptr;
  {
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.timers.find({wnd, id});
    if (it == s.timers.end()) return false;
    qt = it->second.qt;
    s.timers.erase(it);
    DropTimerMessagesLocked(s, wnd, id);
  }
  DisposeQTimer(qt);
  return true;
}

}  // namespace platform
