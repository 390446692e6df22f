#pragma once
// The worker that waits on the service's line and phone event handles, moves waiting messages
// into the session's queue and posts a window message; every 100 ms of the tick clock, busy or
// quiet, it posts a tick (at most one in flight).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sync/sync.h"
#include "platform/tapi/tapi.h"

namespace telephony {

class TTapiApplication;

class TTapiEventThread {
 public:
  // Starts the thread unless start is false.
  explicit TTapiEventThread(TTapiApplication* session, bool start = true);
  ~TTapiEventThread();  // stops and joins
  TTapiEventThread(const TTapiEventThread&) = delete;
  TTapiEventThread& operator=(const TTapiEventThread&) = delete;

  // Asks the thread to end; it wakes at once. Join waits for it.
  void Stop();
  void Join();
  bool Running() const { return thread_.Running(); }

  static constexpr platform::DWORD kTickInterval = 100;
  static constexpr platform::DWORD kTickRetry = 10;

  // True when the main thread has finished the previous tick.
  std::atomic<bool> TickWanted{true};

  // One read pass (the loop's work when an event is signalled).
  void ReadLineMessages();
  void ReadPhoneMessages();

  // The loop ended by an exception: its text (empty while healthy).
  bool Failed() const;
  std::string FailureText() const;
  // Tick-clock value the loop last looked at, and ticks posted so far (diagnostics).
  platform::DWORD LastSeenTick() const { return lastSeenTick_.load(); }
  unsigned TicksPosted() const { return ticksPosted_.load(); }

 private:
  void Execute(platform::Thread& self);
  void ReadMessages(bool phone);

  TTapiApplication* session_;
  platform::TapiEvent wake_;
  platform::Thread thread_;
  std::atomic<platform::DWORD> lastSeenTick_{0};
  std::atomic<unsigned> ticksPosted_{0};
  mutable std::mutex failureMutex_;
  std::string failure_;
  bool failed_ = false;
};

}  // namespace telephony
