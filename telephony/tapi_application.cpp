/*
 * Keeps one TAPI session for the whole process, which line components register with, start through
 * and receive service messages from. TapiApplication creates the session on first use. Components
 * join it when they are constructed, and attach or detach as their wanted enabled state changes;
 * the first attach starts the line and phone services, a session window and an event thread.
 * SessionWndProc hands messages from MessageQueue to DispatchOne one at a time. DispatchOne routes
 * them by callback instance or broadcasts device creation and removal. ShutdownTapiResult detaches
 * every component before the service is shut down.
 */
#include "telephony/tapi_application.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace telephony {

using namespace platform;

// --- component base ---------------------------------------------------------------------------
TTapiComponent::TTapiComponent(toolkit::TComponent* owner, TTapiComponentKind kind)
    : toolkit::TComponent(owner), kind_(kind) {
  // AddTapiComponent can raise after it has already pushed the component onto the list, namely
  // when InitializeTapi fails, so the catch removes it again.
  try {
    TapiApplication()->AddTapiComponent(this);
  } catch (...) {
    // Not constructed, so no destructor will unregister it.
    if (TapiApplicationExists()) TapiApplication()->RemoveTapiComponent(this);
    throw;
  }
}

TTapiComponent::~TTapiComponent() {
  // After FinalizeTapiModule no session exists, and calling TapiApplication here would create a
  // new one.
  if (!TapiApplicationExists()) return;
  TTapiApplication* s = TapiApplication();
  s->RemoveTapiComponent(this);
  // Detaching clears Session and purges the component's queued messages.
  s->AttachComponent(this, false);
}

void TTapiComponent::UpdateEnabled() {
  // Attaches or detaches only when the wanted state differs from GetEnabled, so repeated calls do
  // nothing.
  if (GetEnabled() != WantEnabled) TapiApplication()->AttachComponent(this, WantEnabled);
}

void TTapiComponent::SetEnabled(bool value) {
  WantEnabled = value;
  // While Loading() is true only the wish is stored, and a later UpdateEnabled applies it.
  if (value != GetEnabled() && !Loading()) UpdateEnabled();
}

void TTapiComponent::EnsureEnabled() {
  WantEnabled = true;
  UpdateEnabled();
}

void TTapiComponent::Disable() {
  WantEnabled = false;
  UpdateEnabled();
}

// --- module -------------------------------------------------------------------------------------
namespace {
TTapiApplication* g_session = nullptr;

std::string ProgramFileName() {
  char buf[260];
  // readlink does not add a terminator, so only n bytes are used. On failure the fixed fallback
  // name is returned.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "ostrel";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DeviceText(const char* kind, unsigned id, const char* suffix = nullptr) {
  char buf[320];
  if (suffix) std::snprintf(buf, sizeof buf, "%s Device #%u %s", kind, id, suffix);
  else std::snprintf(buf, sizeof buf, "%s Device #%u", kind, id);
  return buf;
}
}  // namespace

TTapiApplication* TapiApplication() {
  // Created on first call and deleted only by FinalizeTapiModule.
  if (!g_session) g_session = new TTapiApplication();
  return g_session;
}

bool TapiApplicationExists() { return g_session != nullptr; }

void FinalizeTapiModule() {
  if (!g_session) return;
  TTapiApplication* s = g_session;
  // Shuts down if either handle is open. The result is not checked here.
  if (s->IsInitialized() || s->PhoneApp) s->ShutdownTapiResult();
  // Components that outlive the session must not reach it any more.
  for (auto* list : {&s->LineComponents, &s->PhoneComponents})
    for (TTapiComponent* c : *list) c->Session = nullptr;
  // The global is cleared before the delete, so component destructors reached from here see
  // TapiApplicationExists as false.
  g_session = nullptr;
  delete s;
}

// --- session ----------------------------------------------------------------------------------
TTapiApplication::TTapiApplication() : AppName(ProgramFileName()) {}

TTapiApplication::~TTapiApplication() {
  StopEventThread();
  if (SessionWindow) DeallocateHWnd(SessionWindow);
}

bool TTapiApplication::PostToSession(WPARAM wParam, LPARAM lParam) {
  HWND w = SessionWindow;
  return w && PostMessage(w, MessageNumber, wParam, lParam);
}

void TTapiApplication::InitializeTapi() {
  if (IsInitialized()) return;
  LONG r = 0;
  // Up to five attempts. A failed attempt undoes its partial state, so each retry starts from no
  // handles. The last result goes to CheckTapiResult.
  for (int attempt = 0; attempt < 5; ++attempt) {
    r = TryInitialize(AppName);
    if (r == 0) break;
  }
  CheckTapiResult(r);
}

LONG TTapiApplication::TryInitialize(const std::string& appName) {
  // Refuses while a handle from an earlier start is still open.
  if (LineApp || PhoneApp) return LINEERR_NOMULTIPLEINSTANCE;
  LONG r;
  {
    LINEINITIALIZEEXPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    DWORD api = TAPI_VERSION2_1;
    r = lineInitializeExA(&LineApp, nullptr, nullptr, appName.c_str(), &NumLineDevices, &api, &params);
    if (r == 0) {
      LineEvent = params.Handles.hEvent;
      // The event option was asked for, so a null event handle counts as failure.
      if (!LineEvent) r = LINEERR_NOMEM;
    } else {
      LineApp = 0;
    }
    // Runs even on failure: with LineApp at 0 it only clears the names.
    UpdateLineNames();
  }
  // The phone service is started only after the line service succeeded.
  if (r == 0) {
    PHONEINITIALIZEEXPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwOptions = PHONEINITIALIZEEXOPTION_USEEVENT;
    DWORD api = TAPI_VERSION2_1;
    r = phoneInitializeExA(&PhoneApp, nullptr, nullptr, appName.c_str(), &NumPhoneDevices, &api, &params);
    if (r == 0) {
      PhoneEvent = params.Handles.hEvent;
      if (!PhoneEvent) r = LINEERR_NOMEM;
    } else {
      PhoneApp = 0;
    }
    UpdatePhoneNames();
  }
  // The window exists before the worker starts, so its first post cannot be lost.
  if (r == 0) {
    SessionWindow = AllocateHWnd([this](Message& m) { SessionWndProc(m); });
    if (!SessionWindow) r = LINEERR_OPERATIONFAILED;
  }
  if (r == 0) {
    try {
      EventThread = std::make_unique<TTapiEventThread>(this);
      if (!EventThread->Running()) r = LINEERR_OPERATIONFAILED;
    } catch (const std::exception&) {  // no thread could be made
      EventThread.reset();
      r = LINEERR_OPERATIONFAILED;
    }
  }
  // Any failure unwinds every step, resetting all handles, so IsInitialized and the next attempt
  // see a clean state.
  if (r != 0) {
    StopEventThread();
    if (LineApp) lineShutdown(LineApp);
    if (PhoneApp) phoneShutdown(PhoneApp);
    LineApp = 0;
    PhoneApp = 0;
    if (SessionWindow) DeallocateHWnd(SessionWindow);
    SessionWindow = nullptr;
    LineEvent = nullptr;
    PhoneEvent = nullptr;
  }
  return r;
}

void TTapiApplication::StopEventThread() {
  if (!EventThread) return;
  // Join waits until the thread has really ended before the pointer is released.
  EventThread->Stop();
  EventThread->Join();
  EventThread.reset();
}

void TTapiApplication::ShutdownTapi() {
  if (!IsInitialized()) return;
  CheckTapiResult(ShutdownTapiResult());
}

LONG TTapiApplication::ShutdownTapiResult() {
  // With no open handles there is nothing to shut down, and components are left untouched.
  if (!LineApp && !PhoneApp) return 0;
  // The worker is gone before the service is shut down: nothing runs on freed state.
  StopEventThread();
  for (auto* list : {&LineComponents, &PhoneComponents}) {
    // Works on a copy because Close or SetEnabled may remove components from the list. The find
    // skips any already removed.
    std::vector<TTapiComponent*> copy = *list;
    for (TTapiComponent* c : copy) {
      if (std::find(list->begin(), list->end(), c) == list->end()) continue;
      // Each step on its own: a failed close must not leave the component attached to a
      // session that is going away, nor keep the others open.
      try {
        c->Close();
      } catch (...) {
      }
      try {
        c->SetDeviceID(-1);
      } catch (...) {
      }
      try {
        c->SetEnabled(false);
      } catch (...) {
      }
    }
  }
  // When both services were open, the returned value is phoneShutdown's result.
  LONG r = 0;
  if (LineApp) {
    r = lineShutdown(LineApp);
    LineApp = 0;
    LineEvent = nullptr;
  }
  if (PhoneApp) {
    r = phoneShutdown(PhoneApp);
    PhoneApp = 0;
    PhoneEvent = nullptr;
  }
  if (SessionWindow) DeallocateHWnd(SessionWindow);
  SessionWindow = nullptr;
  // Messages of the closed session carry handles that no longer mean anything.
  if (MessageQueue.Lock(-1)) {
    MessageQueue.Clear();
    MessageQueue.Unlock();
  }
  return r;
}

// --- registry -----------------------------------------------------------------------------------
void TTapiApplication::AddTapiComponent(TTapiComponent* component) {
  // Only line components are accepted; any other kind raises before anything is added.
  if (component->Kind() != TTapiComponentKind::Line) TapiRaise("AddTapiComponent: Unknow TapiComponent");
  if (std::find(LineComponents.begin(), LineComponents.end(), component) == LineComponents.end())
    LineComponents.push_back(component);
  // Registering alone starts the session once any registered line component has WantEnabled set.
  if (!IsInitialized() &&
      std::any_of(LineComponents.begin(), LineComponents.end(), [](TTapiComponent* c) { return c->WantEnabled; }))
    InitializeTapi();
}

void TTapiApplication::RemoveTapiComponent(TTapiComponent* component) {
  // Removes from both lists; a component in neither list is left alone.
  LineComponents.erase(std::remove(LineComponents.begin(), LineComponents.end(), component), LineComponents.end());
  PhoneComponents.erase(std::remove(PhoneComponents.begin(), PhoneComponents.end(), component),
                        PhoneComponents.end());
}

void TTapiApplication::AttachComponent(TTapiComponent* component, bool attach) {
  if (attach) {
    // Session is set before initializing so the component is reachable during it. The catch clears
    // it again on failure.
    component->Session = this;
    try {
      if (!IsInitialized()) InitializeTapi();
    } catch (...) {
      // Left attached, the component would never ask again: a later attach retries.
      component->Session = nullptr;
      throw;
    }
    return;
  }
  component->Session = nullptr;
  // If the queue lock cannot be taken within its wait, the component's queued messages stay.
  TListLock<TTapiMsgStack> lock(MessageQueue, 10);
  if (lock) MessageQueue.PurgeInstance(component->CallbackInstance());
}

bool TTapiApplication::NoComponentAttached() const {
  for (auto* list : {&LineComponents, &PhoneComponents})
    for (TTapiComponent* c : *list)
      if (c->GetEnabled()) return false;
  return true;
}

bool TTapiApplication::IsRegistered(const TTapiComponent* component) const {
  return std::find(LineComponents.begin(), LineComponents.end(), component) != LineComponents.end() ||
         std::find(PhoneComponents.begin(), PhoneComponents.end(), component) != PhoneComponents.end();
}

// --- device names -----------------------------------------------------------------------------
void TTapiApplication::UpdateLineNames() {
  LineNames.Clear();
  if (!LineApp) return;
  try {
    TVarBlock caps(sizeof(LINEDEVCAPS));
    for (DWORD id = 0; id < NumLineDevices; ++id) {
      DWORD version = 0;
      LINEEXTENSIONID ext{};
      LONG r = lineNegotiateAPIVersion(LineApp, id, 0x00010000, TAPI_VERSION2_1, &version, &ext);
      if (r == 0) {
        LONG f = FetchVarStruct(caps, [&](TVarBlock& b) {
          return lineGetDevCapsA(LineApp, id, version, 0, b.As<LINEDEVCAPS>());
        });
        // One entry per device id, so LineNames is indexed by device id. A failed caps fetch falls
        // back to a plain "Line Device #id".
        LineNames.Add(f == 0 ? GetVarString(caps, offsetof(LINEDEVCAPS, dwLineNameSize)) : DeviceText("Line", id));
      } else if (r == LINEERR_NODEVICE) {
        LineNames.Add(DeviceText("Line", id, "(removed)"));
      } else if (r == LINEERR_INCOMPATIBLEAPIVERSION) {
        LineNames.Add(DeviceText("Line", id, "(incompatible)"));
      } else {
        LineNames.Add(DeviceText("Line", id, ("(" + TapiErrorText(r) + ")").c_str()));
      }
    }
  } catch (...) {
    // the names made so far stay
  }
}

void TTapiApplication::UpdatePhoneNames() {
  PhoneNames.Clear();
  if (!PhoneApp) return;
  try {
    TVarBlock caps(sizeof(PHONECAPS));
    for (DWORD id = 0; id < NumPhoneDevices; ++id) {
      DWORD version = 0;
      PHONEEXTENSIONID ext{};
      LONG r = phoneNegotiateAPIVersion(PhoneApp, id, 0x00010000, TAPI_VERSION2_1, &version, &ext);
      std::string name;
      if (r == 0) {
        r = FetchVarStruct(
            caps, [&](TVarBlock& b) { return phoneGetDevCapsA(PhoneApp, id, version, 0, b.As<PHONECAPS>()); }, true);
        if (r == 0) name = GetVarString(caps, offsetof(PHONECAPS, dwPhoneNameSize));
      }
      // Unlike lines, a failed caps fetch here ends in the error-text branch, and an empty name
      // also falls back to the plain device text.
      if (r == 0) PhoneNames.Add(name.empty() ? DeviceText("Phone", id) : name);
      else if (r == PHONEERR_NODEVICE) PhoneNames.Add(DeviceText("Phone", id, "(removed)"));
      else if (r == PHONEERR_INCOMPATIBLEAPIVERSION) PhoneNames.Add(DeviceText("Phone", id, "(incombatible)"));
      else PhoneNames.Add(DeviceText("Phone", id, ("(" + TapiErrorText(r) + ")").c_str()));
    }
  } catch (...) {
    // the names made so far stay
  }
}

// --- dispatch ------------------------------------------------------------------------------------
void TTapiApplication::SessionWndProc(Message& m) {
  if (m.msg != MessageNumber) return;
  try {
    if (m.wParam == kQueued) {
      // During a synchronous wait (SyncDepth above 0) queued messages are not dispatched from the
      // window.
      if (SyncDepth == 0) DispatchOneGuarded();
    } else if (m.wParam == kTick) {
      // A tick of 0 or less in lParam means the current tick count is used.
      TickLines(m.lParam > 0 ? static_cast<DWORD>(m.lParam) : GetTickCount());
    } else if (m.wParam == kWorkerFailed) {
      RestartEventThread();
    }
  } catch (const toolkit::Exception&) {
    // a component's failure does not stop the dispatching; the next message was already posted
  }
}

void TTapiApplication::RestartEventThread() {
  // Acts only when a thread exists and reports failure. The failure text is read before the thread
  // object is destroyed.
  if (!EventThread || !EventThread->Failed()) return;
  const std::string text = EventThread->FailureText();
  EventThread->Join();
  EventThread.reset();
  // A new thread is made only while the session is still started; the report is made either way.
  if (IsInitialized()) EventThread = std::make_unique<TTapiEventThread>(this);
  const std::string report = "TAPI event thread stopped (" + text + ") and was restarted";
  if (OnEventThreadError) OnEventThreadError(report);
  else std::fprintf(stderr, "%s\n", report.c_str());
  // Messages that arrived while no thread was reading are still signalled by the service's event.
}

void TTapiApplication::TickLines(DWORD tick) {
  struct Rearm {
    TTapiApplication* s;
    ~Rearm() {
      // The reset runs in a destructor so that ticking is rearmed even when CheckTimeouts raises.
      if (s->EventThread) s->EventThread->TickWanted = true;  // one exception does not end the ticks
    }
  } rearm{this};
  std::vector<TTapiComponent*> copy = LineComponents;
  // Walks a copy backwards. IsRegistered skips components removed by an earlier handler.
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
    TTapiComponent* c = *it;
    if (!IsRegistered(c)) continue;
    if (c->GetActive()) c->CheckTimeouts(tick);
  }
}

void TTapiApplication::Broadcast(std::vector<TTapiComponent*>& list, const TTapiMsgStackItem& item) {
  std::vector<TTapiComponent*> copy = list;
  for (TTapiComponent* c : copy) {
    if (std::find(list.begin(), list.end(), c) == list.end()) continue;
    if (c->GetEnabled())
      c->HandleMessage(item.hDevice, item.dwMessageID, item.dwParam1, item.dwParam2, item.dwParam3);
  }
}

bool TTapiApplication::DispatchOne() {
  std::unique_ptr<TTapiMsgStackItem> item;
  // Waits up to 250 for the lock. If more messages remain it posts itself again, so the queue
  // drains one message per window message. A failed lock also reposts and returns false.
  if (MessageQueue.Lock(250)) {
    item = MessageQueue.Pop();
    if (MessageQueue.Count() > 0 && SyncDepth == 0) PostToSession(kQueued, 0);
    MessageQueue.Unlock();
  } else {
    PostToSession(kQueued, 0);
  }
  if (!item) return false;

  const bool phone = item->IsPhone();
  // The synchronous wait looks for reply copies, even when a handler raised. Without a wait
  // nobody reads them, so none are kept.
  struct ReplyCopy {
    TTapiApplication* s;
    const TTapiMsgStackItem* item;
    DWORD replyId;
    ~ReplyCopy() {
      // A copy is kept only for reply messages, and only while a synchronous wait is running.
      if (item->dwMessageID != replyId || s->SyncDepth == 0) return;
      try {
        TListLock<TTapiMsgStack> lock(s->ReplyStack, -1);
        if (lock) s->ReplyStack.Add(item->Clone());
      } catch (...) {
      }
    }
  } replyCopy{this, item.get(), phone ? PHONE_REPLY : LINE_REPLY};

  std::vector<TTapiComponent*>& list = phone ? PhoneComponents : LineComponents;
  if (item->dwCallbackInstance != 0) {
    TTapiComponent* target = nullptr;
    // The loop does not stop at a match, so the last component with that instance gets the
    // message.
    for (TTapiComponent* c : list)
      if (c->CallbackInstance() == item->dwCallbackInstance) target = c;
    if (target) {
      target->HandleMessage(item->hDevice, item->dwMessageID, item->dwParam1, item->dwParam2, item->dwParam3);
    } else if (!phone && item->dwCallbackInstance == reinterpret_cast<DWORD_PTR>(this) &&
               item->dwMessageID == LINE_REQUEST) {
      LINEREQMAKECALL request{};
      lineGetRequestA(LineApp, LINEREQUESTMODE_MAKECALL, &request);  // read and discarded
    }
  } else if (!phone) {
    if (item->dwMessageID == LINE_CREATE) {
      // With dwParam1 4 and NumLineDevices 3 the count becomes 5, so the names list covers the new
      // id.
      if (item->dwParam1 >= NumLineDevices) NumLineDevices = static_cast<DWORD>(item->dwParam1) + 1;
      UpdateLineNames();
      Broadcast(list, *item);
    } else if (item->dwMessageID == LINE_REMOVE) {
      UpdateLineNames();
      Broadcast(list, *item);
    }
  } else {
    if (item->dwMessageID == PHONE_CREATE) {
      if (item->dwParam1 >= NumPhoneDevices) NumPhoneDevices = static_cast<DWORD>(item->dwParam1) + 1;
      UpdatePhoneNames();
      Broadcast(list, *item);
    } else if (item->dwMessageID == PHONE_REMOVE) {
      UpdatePhoneNames();
      Broadcast(list, *item);
    }
  }
  // True for any message popped, even one no component took. DispatchAll stops only on an empty
  // queue or a lock that cannot be taken.
  return true;
}

bool TTapiApplication::DispatchOneGuarded() {
  try {
    return DispatchOne();
  } catch (const toolkit::Exception&) {
    // A handler that raised still counts as dispatched, so the caller goes on.
    return true;
  }
}

void TTapiApplication::DispatchAll() {
  // Not guarded: an exception from a handler leaves this loop, and the remaining messages stay
  // queued.
  while (DispatchOne()) {
  }
}

}  // namespace telephony
