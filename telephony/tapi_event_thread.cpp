#include "telephony/tapi_event_thread.h"

#include <exception>

#include "telephony/tapi_application.h"

namespace telephony {

TTapiEventThread::TTapiEventThread(TTapiApplication* session, bool start)
    : session_(session), thread_([this](platform::Thread& t) { Execute(t); }) {
  if (start) thread_.Start();
}

TTapiEventThread::~TTapiEventThread() {
  Stop();
  Join();
}

void TTapiEventThread::Stop() {
  thread_.Terminate();
  wake_.Set();
}

void TTapiEventThread::Join() { thread_.Join(); }

bool TTapiEventThread::Failed() const {
  std::lock_guard<std::mutex> lk(failureMutex_);
  return failed_;
}

std::string TTapiEventThread::FailureText() const {
  std::lock_guard<std::mutex> lk(failureMutex_);
  return failure_;
}

void TTapiEventThread::Execute(platform::Thread& self) {
  try {
    platform::TapiEvent* events[3] = {session_->LineEvent, session_->PhoneEvent, &wake_};
    // The tick is due every kTickInterval whatever the traffic: a line that keeps ringing must
    // still have its time-outs and call timers checked, or calls pile up unfreed.
    platform::DWORD lastTick = platform::GetTickCount();
    while (!self.Terminated()) {
      platform::DWORD now = platform::GetTickCount();
      platform::DWORD since = platform::TicksSince(lastTick, now);
      if (since >= kTickInterval && TickWanted.exchange(false)) {
        lastTick = now;
        since = 0;
        ++ticksPosted_;
        session_->PostToSession(TTapiApplication::kTick, static_cast<platform::LPARAM>(now));
      }
      // A tick that is due but still held by the main thread is looked at again soon.
      const platform::DWORD wait = since >= kTickInterval ? kTickRetry : kTickInterval - since;
      const int r = platform::TapiEvent::WaitAnyOf(events, 3, static_cast<int>(wait));
      lastSeenTick_ = platform::GetTickCount();
      if (self.Terminated()) break;
      if (r == 0) {
        ReadLineMessages();
      } else if (r == 1) {
        ReadPhoneMessages();
      }
    }
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lk(failureMutex_);
    failed_ = true;
    failure_ = e.what();
  } catch (...) {
    std::lock_guard<std::mutex> lk(failureMutex_);
    failed_ = true;
    failure_ = "unknown exception";
  }
  if (Failed()) session_->PostToSession(TTapiApplication::kWorkerFailed, 0);
}

void TTapiEventThread::ReadLineMessages() { ReadMessages(false); }
void TTapiEventThread::ReadPhoneMessages() { ReadMessages(true); }

void TTapiEventThread::ReadMessages(bool phone) {
  TTapiMsgStack& queue = session_->MessageQueue;
  TListLock<TTapiMsgStack> lock(queue, 250);
  if (!lock) return;  // the event stays signalled, so the next wait returns at once
  int read = 0;
  for (; read < 10; ++read) {
    platform::LINEMESSAGE m{};
    const platform::LONG r = phone ? platform::phoneGetMessage(session_->PhoneApp, &m, 0)
                                   : platform::lineGetMessage(session_->LineApp, &m, 0);
    if (r != 0) break;
    if (phone) queue.Add(std::make_unique<TTapiPhoneMsgStackItem>(m));
    else queue.Add(std::make_unique<TTapiLineMsgStackItem>(m));
  }
  // Only the first batch into an empty queue posts; the dispatcher re-posts while items remain.
  if (read > 0 && queue.Count() == read) session_->PostToSession(TTapiApplication::kQueued, phone ? 1 : 0);
}

}  // namespace telephony
