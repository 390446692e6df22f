#pragma once
// A concrete device component over the simulated service, shaped like the line component where
// the request tests need it (open, close, make-call with its handle slot, a call object that
// the clean-up frees), and a thread that drives the tick clock while the main thread waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_device.h"
#include "telephony/tests/tapi_session_fixture.h"

namespace tapitest {

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;

class TestDevice;

// Stands in for the call object: freed by the clean-up, it makes the device forget it.
class FakeCall : public toolkit::TObject {
 public:
  explicit FakeCall(TestDevice* line);
  ~FakeCall() override;
  TestDevice* line;
  HCALL handle = 0;
  int replies = 0;
  int timeouts = 0;
};

struct ReplySeen {
  DWORD id;
  LONG code;
};

class TestDevice : public TTapiDevice {
 public:
  explicit TestDevice(toolkit::TComponent* owner = nullptr) : TTapiDevice(owner) {
    OnTapiReply = [this](toolkit::TObject*, DWORD id, LONG code) {
      replies.push_back({id, code});
      if (onReply) onReply(id, code);
    };
    OnTapiTimeout = [this](toolkit::TObject*, DWORD id) {
      timeouts.push_back(id);
      if (onTimeout) onTimeout(id);
    };
  }
  ~TestDevice() override {
    Close();
    for (FakeCall* c : std::vector<FakeCall*>(calls)) delete c;
  }

  const toolkit::TStrings& GetDevices() override {
    EnsureEnabled();
    return Session->LineNames;
  }
  DWORD GetReplyTimeout() const override { return replyTimeout; }
  bool GetSyncMode() const override { return syncMode; }
  void Open() override {
    if (!Selected) RaiseTapiError(LINEERR_NODEVICE);
    if (IsOpen()) return;
    HLINE h = 0;
    LONG r = lineOpenA(Session->LineApp, static_cast<DWORD>(DeviceID), &h, ServiceProvider->APIVersion,
                       ServiceProvider->ExtVersion, CallbackInstance(), LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
                       LINEMEDIAMODE_INTERACTIVEVOICE, nullptr);
    WantActive = r == 0;
    CheckTapiResult(r);
    DeviceHandle = h;
    CloseEvent.Reset();
  }
  void Close() override {
    if (!DeviceHandle) return;
    CloseEvent.Set();
    ClearRequests(false);
    lineClose(DeviceHandle);
    DeviceHandle = 0;
    WantActive = false;
    ClearRequests(true);
  }
  void HandleMessage(DWORD_PTR hDevice, DWORD id, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) override {
    HandleDeviceMessage(id, p1, p2, p3);
    TTapiDevice::HandleMessage(hDevice, id, p1, p2, p3);
  }
  bool IsCallObject(const toolkit::TObject* o) const override { return dynamic_cast<const FakeCall*>(o) != nullptr; }
  void NotifyRequestReply(TTapiRequest& r, int index, LONG code) override {
    if (auto* c = dynamic_cast<FakeCall*>(r.Objects[index])) {
      ++c->replies;
      if (code == 0 && r.HasHandleSlot()) c->handle = r.SlotHandle();
    }
  }
  void NotifyRequestTimeout(TTapiRequest& r, int index) override {
    if (auto* c = dynamic_cast<FakeCall*>(r.Objects[index])) ++c->timeouts;
  }
  void FreeRequestCalls(TTapiRequest& r, bool timedOut) override {
    for (int i = 2; i >= 0; --i) {
      auto* c = dynamic_cast<FakeCall*>(r.Objects[i]);
      if (c && (timedOut || c->handle == 0)) delete c;
    }
  }
  void DoDevSpecificReply(DWORD id, DWORD, HCALL, const std::string& data, DWORD, LONG code) override {
    devSpecificReplies.push_back(data);
  }
  void DoDevSpecificTimeout(DWORD id, DWORD, HCALL, const std::string& data, DWORD, DWORD) override {
    devSpecificTimeouts.push_back(data);
  }
  void DeviceStateChanged(DWORD state, DWORD d1, DWORD d2) override { TTapiDevice::DeviceStateChanged(state, d1, d2); }

  // lineMakeCall with the handle written into a slot the request owns.
  FakeCall* MakeCall(const std::string& dest) {
    auto* call = new FakeCall(this);
    TTapiHandleSlot slot = std::make_unique<HCALL>(0);
    LONG r = lineMakeCallA(DeviceHandle, slot.get(), dest.c_str(), 0, nullptr);
    if (r < 0) {
      delete call;
      RaiseTapiError(r);
    }
    TTapiRequest* req = Requests.NewRequest(r, replyTimeout);
    req->Kind = TAPIREQ_MAKECALL;
    req->Objects[0] = call;
    req->AdoptHandleSlot(std::move(slot));
    TTapiRequestList::CheckReply(*this, r);
    return call;
  }
  void Forget(FakeCall* c) {
    Requests.RemoveFor(c);
    Timers.RemoveFor(c);
    calls.erase(std::remove(calls.begin(), calls.end(), c), calls.end());
  }
  using TTapiDevice::ClearRequests;

  DWORD replyTimeout = 5000;
  bool syncMode = false;
  std::vector<ReplySeen> replies;
  std::vector<DWORD> timeouts;
  std::vector<std::string> devSpecificReplies, devSpecificTimeouts;
  std::vector<FakeCall*> calls;
  std::function<void(DWORD, LONG)> onReply;
  std::function<void(DWORD)> onTimeout;
};

inline FakeCall::FakeCall(TestDevice* l) : line(l) { line->calls.push_back(this); }
inline FakeCall::~FakeCall() { line->Forget(this); }

// Moves the driven clock on by 10 ms each time the main thread blocks in a wait, running the
// actions scheduled for that driven time first (on this thread). Stops when Stop() is called.
class ClockDriver {
 public:
  explicit ClockDriver(DrivenClock& clock) : clock_(clock) {}
  ~ClockDriver() { Stop(); }
  // Runs action once the clock has reached at least `at`, while the main thread waits.
  void At(DWORD at, std::function<void()> action) { actions_.emplace(at, std::move(action)); }
  void Start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (!clock_.WaitForWaiters(1, 20)) continue;
        if (stop_) break;
        ++waits_;
        while (!actions_.empty() && actions_.begin()->first <= clock_.Now()) {
          auto action = std::move(actions_.begin()->second);
          actions_.erase(actions_.begin());
          action();
        }
        if (clock_.Now() - start_ > 600000) break;  // a runaway wait becomes a failure, not a hang
        clock_.Advance(10);
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Waits() const { return waits_; }

 private:
  DrivenClock& clock_;
  DWORD start_ = clock_.Now();
  std::multimap<DWORD, std::function<void()>> actions_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> waits_{0};
};

// Session over a fresh simulated service with the given line devices; the event thread is
// stopped so tests move messages into the queue themselves (ReadMessages).
class DeviceTest : public FreshSessionTest {
 protected:
  // Moves what the service holds into the session's queue (any thread).
  void ReadMessages() { S()->EventThread->ReadLineMessages(); }
  // Reads and dispatches everything now, as the session window would.
  void DispatchNow() {
    ReadMessages();
    while (S()->DispatchOneGuarded()) {
    }
  }
  // Selects and opens device `id` with the worker stopped.
  void OpenDevice(TestDevice& d, int id = 0) {
    d.SetDeviceID(id);
    StopWorker();
    d.SetActive(true);
    ASSERT_TRUE(d.IsOpen());
  }
};

}  // namespace tapitest
