/*
 * Implements the device layer under a line: choosing a TAPI device by index or name, opening and
 * closing it through the Enabled and Active switches, and routing the common LINE_* messages.
 * Pending requests and internal timers live in Requests and Timers. A reply or an expiry takes the
 * matching entry out of its list and wraps it in Taken, so the list brackets its processing and
 * disposes of it afterwards. It then runs the notify hooks, fires the event and runs the clean-up
 * that RequestCleanup picks for the request's kind. While loading only the wished states are
 * stored; Loaded, UpdateEnabled and UpdateActive bring the device to them later.
 */
#include "telephony/tapi_device.h"

#include <cctype>
#include <cstdio>
#include <exception>

namespace telephony {

using namespace platform;

namespace {
std::string Fmt1(const char* format, const std::string& arg) {
  char buf[512];
  // snprintf truncates a result longer than 511 characters and still terminates buf.
  std::snprintf(buf, sizeof buf, format, arg.c_str());
  return buf;
}

// Case-insensitive comparison by per-byte tolower; the cast to unsigned char keeps bytes above 127
// valid input for tolower.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A request taken out of its list is freed through the list even when its processing raises,
// so a handle slot TAPI may still write into is kept.
// A request out of its list while its handlers run; the list still clears its links.
struct Taken {
  TTapiRequestList& list;
  std::unique_ptr<TTapiRequest> request;
  // BeginProcessing and EndProcessing bracket the handling, and the destructor hands the request
  // to Dispose even when a handler raises.
  Taken(TTapiRequestList& l, std::unique_ptr<TTapiRequest> r) : list(l), request(std::move(r)) {
    list.BeginProcessing(request.get());
  }
  ~Taken() {
    list.EndProcessing(request.get());
    list.Dispose(std::move(request));
  }
};
}  // namespace

TTapiDevice::TTapiDevice(toolkit::TComponent* owner, TTapiComponentKind kind)
    : TTapiComponent(owner, kind),
      ServiceProvider(std::make_unique<TTapiLineTSP>(this)),
      WaveInDevice(std::make_unique<TTapiRelatedWaveDevice>(this, "wave/in")),
      WaveOutDevice(std::make_unique<TTapiRelatedWaveDevice>(this, "wave/out")) {}

TTapiDevice::~TTapiDevice() {
  // Nothing may reach this object once its own parts start going away.
  if (TapiApplicationExists()) {
    TTapiApplication* s = TapiApplication();
    // The device is removed from the application's component list and detached, and only when an
    // application still exists.
    s->RemoveTapiComponent(this);
    s->AttachComponent(this, false);
  }
}

// --- attachment ----------------------------------------------------------------------------------
void TTapiDevice::Loaded() {
  TTapiComponent::Loaded();
  // Enabled is resolved first, so a device stored by DeviceName is selected before UpdateActive
  // may open it.
  UpdateEnabled();
  UpdateActive();
}

void TTapiDevice::SetEnabled(bool value) {
  if (value == GetEnabled()) return;
  WantEnabled = value;
  // While loading only the wish is kept; Loaded applies it.
  if (!Loading()) UpdateEnabled();
}

void TTapiDevice::UpdateEnabled() {
  if (GetEnabled() == WantEnabled) return;
  TTapiComponent::UpdateEnabled();
  if (GetEnabled()) {
    int index = -1;
    // An empty DeviceName leaves index -1, so SetDeviceID calls Done.
    if (!DeviceName.empty()) index = GetDevices().IndexOf(DeviceName);
    SetDeviceID(index);
  } else {
    // A detached device cannot stay open: its messages no longer reach it.
    WantActive = false;
    if (IsOpen()) Close();
    SetDeviceID(-1);
  }
}

// --- active ----------------------------------------------------------------------------------------
bool TTapiDevice::GetActive() const { return Loading() ? WantActive : WantActive && IsOpen(); }

void TTapiDevice::SetActive(bool value) {
  // WantActive is stored first so Loaded or a later UpdateEnabled sees it; on a device that is not
  // enabled the wish is dropped again.
  WantActive = value;
  if (Loading() || value == IsOpen()) return;
  if (GetEnabled()) UpdateActive();
  else WantActive = false;
}

void TTapiDevice::UpdateActive() {
  // Nothing happens while loading or when the open state already matches WantActive.
  if (Loading() || IsOpen() == WantActive) return;
  if (WantActive) Open();
  else Close();
}

void TTapiDevice::CheckEnabled() const {
  if (!GetEnabled()) TapiRaise(Fmt1("%s is not enabled", Name()));
}

// --- selection -------------------------------------------------------------------------------------
void TTapiDevice::SetDeviceID(int id) {
  if (id == -1) Done();
  else Init(id);
}

LONG TTapiDevice::Init(int id) {
  if (IsOpen()) TapiRaise("TTapiDevice.Init failed! Already active.");
  // Ids outside 0 to Count-1, -1 included, only release the current selection and return 0.
  const bool inRange = id >= 0 && id < GetDevices().Count();
  if (inRange && !GetEnabled()) EnsureEnabled();
  // Switching to a different id releases the current selection before the provider is told the new
  // one.
  if (id != DeviceID && Selected) Done();
  if (!inRange) return 0;
  const LONG r = ServiceProvider->SetDeviceID(id);
  // Selected, DeviceID and DeviceName change only when the provider accepts the id with 0; any
  // other code is returned and Selected stays false.
  Selected = r == 0;
  if (Selected) {
    DeviceID = id;
    DeviceName = GetDevices().Strings(id);
    Icon = 0;
    Icon = GetDeviceIcon();
  }
  return r;
}

void TTapiDevice::Done() {
  Selected = false;
  DeviceID = -1;
  DeviceName.clear();
  // The provider is also set to -1 and both related wave devices are cleared, so nothing of the
  // old device stays selected.
  ServiceProvider->SetDeviceID(-1);
  Icon = 0;
  WaveInDevice->Clear();
  WaveOutDevice->Clear();
}

void TTapiDevice::SetDeviceName(const std::string& name) {
  // A non-empty name attaches the device; the name is stored even when the device is not enabled,
  // for UpdateEnabled to resolve later.
  if (!name.empty()) EnsureEnabled();
  DeviceName = name;
  if (!GetEnabled()) return;
  // An empty name chooses no device, even when some device has an empty name.
  SetDeviceID(name.empty() ? -1 : GetDevices().IndexOf(name));
}

// --- messages ------------------------------------------------------------------------------------
void TTapiDevice::HandleMessage(DWORD_PTR, DWORD messageID, DWORD_PTR param1, DWORD_PTR param2, DWORD_PTR param3) {
  DoMessage(messageID, param1, param2, param3);
}

bool TTapiDevice::HandleDeviceMessage(DWORD messageID, DWORD_PTR param1, DWORD_PTR param2, DWORD_PTR param3) {
  switch (messageID) {
    case LINE_REPLY:
      // param1 carries the request id and param2 the result, reinterpreted as a signed LONG
      // because TAPI error codes are negative.
      DoReply(static_cast<DWORD>(param1), static_cast<LONG>(static_cast<DWORD>(param2)));
      return true;
    case LINE_CLOSE:
      DeviceClosed();
      return true;
    case LINE_LINEDEVSTATE:
      DeviceStateChanged(static_cast<DWORD>(param1), static_cast<DWORD>(param2), static_cast<DWORD>(param3));
      return true;
    case LINE_CREATE:
      DeviceCreated();
      return true;
    case LINE_REMOVE:
      DeviceRemoved(static_cast<DWORD>(param1));
      return true;
    default:
      return false;
  }
}

void TTapiDevice::DeviceStateChanged(DWORD state, DWORD detail1, DWORD detail2) { DoDeviceState(state, detail1, detail2); }

void TTapiDevice::DeviceClosed() {
  // A LINE_CLOSE on a device that is not open does nothing, so a repeated close is ignored.
  if (!IsOpen()) return;
  // The handle is dropped before Close, so IsOpen already reads false while Close and
  // OnDeviceClose run.
  DeviceHandle = 0;
  // TAPI has closed the line: waits end, and what was pending on it will never be answered.
  CloseEvent.Set();
  // Passing true also releases the retired handle slots, since TAPI will write no more replies for
  // this line.
  ClearRequests(true);
  Close();
  if (OnDeviceClose) OnDeviceClose(this);
}

void TTapiDevice::DeviceRemoved(DWORD id) {
  // Only the removal of the selected device's own id deselects it; any other id is ignored.
  if (!Selected || static_cast<int>(id) != DeviceID) return;
  Done();
  if (OnDeviceRemove) OnDeviceRemove(this);
}

void TTapiDevice::DoMessage(DWORD messageID, DWORD_PTR param1, DWORD_PTR param2, DWORD_PTR param3) {
  if (OnTapiMessage) OnTapiMessage(this, messageID, param1, param2, param3);
}

void TTapiDevice::DoDeviceState(DWORD state, DWORD detail1, DWORD detail2) {
  if (OnDeviceState) OnDeviceState(this, state, detail1, detail2);
}

void TTapiDevice::DoReinit() {
  if (OnReinit) OnReinit(this);
}

void TTapiDevice::DoTapiReply(DWORD requestID, LONG replyCode) {
  if (OnTapiReply) OnTapiReply(this, requestID, replyCode);
}

void TTapiDevice::DoTapiTimeout(DWORD requestID) {
  if (OnTapiTimeout) OnTapiTimeout(this, requestID);
}

// --- requests ------------------------------------------------------------------------------------
void TTapiDevice::DoReply(DWORD requestID, LONG replyCode) {
  std::unique_ptr<TTapiRequest> request;
  {
    // The lock covers only the lookup and the take, so the handlers below run without it.
    TListLock<TTapiRequestList> lock(Requests, -1);
    // Request id 0 never matches a listed request.
    const int i = requestID == 0 ? -1 : Requests.IndexOfRequest(requestID);
    if (i >= 0) request = Requests.Take(i);
  }
  if (!request) {
    // An id with no listed request releases any slot still kept for it, then only fires
    // OnTapiReply.
    Requests.ReleaseRetiredSlot(requestID);
    DoTapiReply(requestID, replyCode);
    return;
  }
  request->Replied = true;  // TAPI has written its slot, if any
  // From here the request is freed through Requests when taken leaves scope, even if a handler
  // raises.
  Taken taken{Requests, std::move(request)};
  DoRequestReply(requestID, replyCode, taken.request.get());
}

void TTapiDevice::DoRequestReply(DWORD requestID, LONG replyCode, TTapiRequest* request) {
  // Done stops a second reply, or a reply after a time-out, from processing the same request
  // twice.
  if (!request || request->Done) return;
  request->Done = true;
  // Linked objects are notified from index 2 down to 0; an exception from one is swallowed, so the
  // others still hear of the reply.
  for (int i = 2; i >= 0; --i) {
    if (!request->Objects[i]) continue;
    try {
      NotifyRequestReply(*request, i, replyCode);
    } catch (...) {
    }
  }
  // The clean-up runs even when the reply handler raises: no handle-less call stays behind.
  struct Cleanup {
    TTapiDevice* d;
    TTapiRequest* r;
    LONG code;
    ~Cleanup() noexcept(false) {
      // The clean-up runs after DoTapiReply; during unwinding its own exception is dropped so the
      // first one propagates, and otherwise it is rethrown.
      const bool unwinding = std::uncaught_exceptions() > 0;
      try {
        d->CleanupAfterReply(*r, code);
      } catch (...) {
        if (!unwinding) throw;
      }
    }
  } cleanup{this, request, replyCode};
  DoTapiReply(requestID, replyCode);
}

void TTapiDevice::CleanupAfterReply(TTapiRequest& r, LONG replyCode) {
  auto* item = dynamic_cast<TTapiDevSpecificItem*>(r.Objects[0]);
  // The item's fields are read only while it is still in DevSpecifics.
  const bool listed = item && DevSpecifics.IndexOf(item) >= 0;
  // On success only a listed device-specific item is freed, and only outside sync mode; calls are
  // freed only on a failed reply.
  if (replyCode == 0) {
    if (r.Kind == TAPIREQ_DEVSPECIFIC && listed && !GetSyncMode()) FreeDevSpecific(r);
    return;
  }
  // A failure picks its clean-up by kind: a FreeCalls kind replying with a negative code frees its
  // calls with timedOut false.
  switch (RequestCleanup(r.Kind)) {
    case TTapiCleanup::FreeCalls:
      FreeRequestCalls(r, false);
      break;
    case TTapiCleanup::DevSpecific:
      if (listed) {
        DoDevSpecificReply(r.ID, item->AddressID, item->Call, item->Data, item->Param, replyCode);
        if (!GetSyncMode()) FreeDevSpecific(r);
      }
      break;
    case TTapiCleanup::None:
      break;
  }
}

void TTapiDevice::DoRequestTimeout(DWORD requestID, TTapiRequest* request) {
  if (!request || request->Done) return;
  request->Done = true;
  for (int i = 2; i >= 0; --i) {
    // Only linked objects that IsCallObject accepts are told of a time-out.
    if (!request->Objects[i] || !IsCallObject(request->Objects[i])) continue;
    try {
      NotifyRequestTimeout(*request, i);
    } catch (...) {
    }
  }
  struct Cleanup {
    TTapiDevice* d;
    TTapiRequest* r;
    ~Cleanup() noexcept(false) {
      const bool unwinding = std::uncaught_exceptions() > 0;
      try {
        d->CleanupAfterTimeout(*r);
      } catch (...) {
        if (!unwinding) throw;
      }
    }
  } cleanup{this, request};
  DoTapiTimeout(requestID);
}

void TTapiDevice::CleanupAfterTimeout(TTapiRequest& r) {
  switch (RequestCleanup(r.Kind)) {
    case TTapiCleanup::FreeCalls:
      FreeRequestCalls(r, true);
      break;
    case TTapiCleanup::DevSpecific: {
      auto* item = dynamic_cast<TTapiDevSpecificItem*>(r.Objects[0]);
      if (item && DevSpecifics.IndexOf(item) >= 0) {
        DoDevSpecificTimeout(r.ID, item->AddressID, item->Call, item->Data, item->Param, r.Timeout);
        if (!GetSyncMode()) FreeDevSpecific(r);
      }
      break;
    }
    case TTapiCleanup::None:
      break;
  }
}

void TTapiDevice::FreeDevSpecific(TTapiRequest& r) {
  auto* item = dynamic_cast<TTapiDevSpecificItem*>(r.Objects[0]);
  // The item is looked up again under the list lock, and every pointer to it in Objects is cleared
  // before Delete frees it.
  TListLock<TTapiDeviceDevSpecificList> lock(DevSpecifics, -1);
  const int i = item ? DevSpecifics.IndexOf(item) : -1;
  if (i < 0) return;
  for (auto& o : r.Objects)
    if (o == item) o = nullptr;
  DevSpecifics.Delete(i);
}

void TTapiDevice::CheckTimeouts(DWORD tick) {
  {
    TListLock<TTapiRequestList> lock(Requests, -1);
    // i advances only past entries that stay listed; a taken entry moves the next one into index
    // i.
    for (int i = 0; i < Requests.Count();) {
      TTapiRequest* r = Requests.Items(i);
      // Requests already Done, or not yet expired at tick, stay in the list.
      if (r->Done || !r->Expired(tick)) {
        ++i;
        continue;
      }
      // Out of the list while it is processed: nothing else can free it meanwhile.
      Taken taken{Requests, Requests.Take(i)};
      DoRequestTimeout(taken.request->ID, taken.request.get());
    }
  }
  {
    TListLock<TTapiRequestList> lock(Timers, -1);
    // Timers have no Done flag: each expired timer is taken out and fired once.
    for (int i = 0; i < Timers.Count();) {
      TTapiRequest* t = Timers.Items(i);
      if (!t->Expired(tick)) {
        ++i;
        continue;
      }
      Taken taken{Timers, Timers.Take(i)};
      DoInternalTimer(taken.request->ID, taken.request.get());
    }
  }
}

void TTapiDevice::ClearRequests(bool lineClosed) {
  {
    TListLock<TTapiRequestList> lock(Requests, -1);
    Requests.Clear();
    // An ordinary clear keeps the retired slots; they are released only once the line has closed.
    if (lineClosed) Requests.ReleaseRetiredSlots();
  }
  TListLock<TTapiRequestList> lock(Timers, -1);
  Timers.Clear();
  if (lineClosed) Timers.ReleaseRetiredSlots();
}

// --- notes -------------------------------------------------------------------------------------------
void TTapiDevice::SetRequestIdent(DWORD requestID, const std::string& ident, const TTapiNote& value) {
  // Identifiers starting with '&' are reserved for the built-in notes that GetRequestNote reads.
  if (!ident.empty() && ident[0] == '&') TapiRaise(Fmt1("SetRequestIdent failed! Invalid Identifier: %s.", ident));
  TTapiRequest* r = Requests.FindByID(requestID);
  if (!r) TapiRaise("SetRequestIdent failed! Request not found!");
  std::string text;
  // An integer note is stored as its decimal text.
  if (auto* i = std::get_if<std::int64_t>(&value)) text = std::to_string(*i);
  else text = std::get<std::string>(value);
  // A Name=Value list cannot hold an empty value: the note is then absent, which reads as 0.
  r->Notes.SetValues(ident, text);
}

TTapiNote TTapiDevice::GetRequestNote(DWORD requestID, const std::string& ident) {
  TTapiRequest* r = Requests.FindByID(requestID);
  if (!r) TapiRaise("GetRequestNote failed! Request not found!");
  // '&TapiRequest' matches in any letter case and returns the request kind as an integer.
  if (SameText(ident, "&TapiRequest")) return static_cast<std::int64_t>(r->Kind);
  if (ident.empty() || ident[0] != '&') {
    std::string text = r->Notes.Values(ident);
    // An absent note reads as integer 0; any stored text comes back as text even if numeric, so a
    // note set to 42 reads as "42".
    if (text.empty()) return std::int64_t{0};
    return text;
  }
  // For a device-specific request the built-in identifiers read its item, giving empty text or 0
  // when there is none.
  if (r->Kind == TAPIREQ_DEVSPECIFIC) {
    auto* item = dynamic_cast<TTapiDevSpecificItem*>(r->Objects[0]);
    if (SameText(ident, "&Data")) return item ? item->Data : std::string();
    if (SameText(ident, "&Address")) return static_cast<std::int64_t>(item ? item->AddressID : 0);
    if (SameText(ident, "&Call")) return static_cast<std::int64_t>(item ? item->Call : 0);
  } else if (SameText(ident, "&Call")) {
    toolkit::TObject* o = r->Objects[0];
    // For other kinds &Call yields the first linked object's address as an integer, or 0 when it
    // is not a call object.
    return static_cast<std::int64_t>(o && IsCallObject(o) ? reinterpret_cast<std::intptr_t>(o) : 0);
  }
  // Any other '&' identifier raises, including &Data and &Address on requests that are not
  // device-specific.
  TapiRaise(Fmt1("GetRequestNote failed! Invalid Identifier: %s.", ident));
}

TTapiRelatedOwner::Selection TTapiDevice::RelatedSelection() const {
  Selection s;
  s.line = DeviceHandle;
  // The related selection names the line handle with LINECALLSELECT_LINE, so it carries 0 while
  // the device is closed.
  s.select = LINECALLSELECT_LINE;
  return s;
}

}  // namespace telephony
