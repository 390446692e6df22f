/*
 * Manages a telephony line: it opens it with a privilege fallback, tracks its calls, and sends
 * asynchronous call requests and per-call timers. It also turns incoming line messages into typed
 * events. Calls that have a handle live in Calls. Calls still waiting for one, as a MakeCall call
 * does until its reply, live in PendingCalls, and RefileCall moves a call to the list that matches
 * its handle. Call requests are stored in Requests with their kind and call objects.
 * HandleCallState updates a call, fires its events and then sets auto-free or auto-drop timers,
 * which DoInternalTimer runs. TTapiLine turns each Do* hook into an optional callback that fires
 * only when set.
 */
#include "telephony/tapi_line.h"

#include <algorithm>
#include <exception>

#include "toolkit/sysutils.h"

namespace telephony {

using namespace platform;

namespace {
// A provider that claims more addresses than this is not believed.
constexpr DWORD kMaxAddresses = 1024;
// Size of LINECALLLIST's fixed part plus a few entries: the first fetch of lineGetNewCalls.
constexpr DWORD kFirstCallListSize = 536;
}  // namespace

// --- call list -----------------------------------------------------------------------------------------
int TTapiCallList::Add(TTapiCall* call) {
  // A null call is rejected with -1. A call that is already listed returns its existing index, so
  // this path never puts the same call in twice.
  if (!call) return -1;
  const int i = IndexOf(call);
  return i >= 0 ? i : TProtectedList<TTapiCall>::Add(call);
}

// Linear search that returns the first call with a matching handle, or nullptr. Handle 0 would
// match a handle-less call, which is why FindOrCreateCall rejects 0 before searching.
TTapiCall* TTapiCallList::FindByHandle(HCALL handle) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Handle() == handle) return Items(i);
  return nullptr;
}

// --- options -------------------------------------------------------------------------------------------
void TTapiDeviceOptions::Assign(const toolkit::TPersistent* source) {
  // A source of another type is passed to the base Assign. Between device options, only the reply
  // timeout and the sync mode are copied.
  auto* s = dynamic_cast<const TTapiDeviceOptions*>(source);
  if (!s) {
    TPersistent::Assign(source);
    return;
  }
  replyTimeout_ = s->replyTimeout_;
  syncMode_ = s->syncMode_;
}

void TTapiLineOptions::Assign(const toolkit::TPersistent* source) {
  TTapiDeviceOptions::Assign(source);
  // The line-only delays are copied only when the source is itself a line options object, so
  // assigning plain device options keeps the current auto-free and auto-drop delays.
  if (auto* s = dynamic_cast<const TTapiLineOptions*>(source)) {
    autoFreeIdleCalls_ = s->autoFreeIdleCalls_;
    autoDropDiscCalls_ = s->autoDropDiscCalls_;
  }
}

void TTapiCallOptions::Assign(const toolkit::TPersistent* source) {
  auto* s = dynamic_cast<const TTapiCallOptions*>(source);
  if (!s) {
    TPersistent::Assign(source);
    return;
  }
  autoOwner_ = s->autoOwner_;
  // Each nested digit, silence and media setting is copied through its own Assign rather than
  // member by member.
  gatherDigits_.Assign(&s->gatherDigits_);
  monitorDigits_.Assign(&s->monitorDigits_);
  monitorSilence_.Assign(&s->monitorSilence_);
  monitorMedia_.Assign(&s->monitorMedia_);
}

// --- construction --------------------------------------------------------------------------------------
TCustomTapiLine::TCustomTapiLine(toolkit::TComponent* owner) : TTapiDevice(owner, TTapiComponentKind::Line) {
  // Every call object made by FindOrCreateCall, HandleAppNewCall and MakeCall comes from this
  // factory, so replacing CallClass changes the call type. DeviceStateChanged skips removal while
  // DeviceID is negative.
  CallClass = [](TCustomTapiLine* line, HCALL handle) { return new TTapiCall(line, handle); };
  DeviceID = -1;
}

TCustomTapiLine::~TCustomTapiLine() {
  // Only this class's parts are left: nothing fires an event from here on.
  try {
    // Close and Disable are each wrapped so no exception leaves the destructor. The lists are
    // freed here as well because Close frees them only when the line is open.
    Close();
  } catch (...) {
  }
  FreeCallsOf(Calls);
  FreeCallsOf(PendingCalls);
  try {
    Disable();
  } catch (...) {
  }
}

// Takes one call per lock until the list is empty. The lock is released before delete, so the
// call's destructor can take the list lock itself.
void TCustomTapiLine::FreeCallsOf(TTapiCallList& list) {
  for (;;) {
    TTapiCall* call;
    {
      TListLock<TTapiCallList> lock(list, -1);
      if (list.Count() == 0) return;
      // Out of the list first, so a destructor that cannot reach the list does not loop here.
      call = list.Extract(0);
    }
    delete call;
  }
}

void TCustomTapiLine::FreeCall(TTapiCall* call) {
  // Null calls and calls of another line are ignored.
  if (call && call->Line() == this) delete call;
}

// --- device ----------------------------------------------------------------------------------------------
const toolkit::TStrings& TCustomTapiLine::GetDevices() {
  EnsureEnabled();
  return Session->LineNames;
}

std::string TCustomTapiLine::GetDeviceName() {
  // Without a selected device the stored DeviceName is returned. Otherwise the name comes from
  // Caps, with a fallback: DeviceID 3 with no name in Caps gives "Line Device #3".
  if (!Selected) return DeviceName;
  std::string name = Caps.GetString(2);
  if (name.empty()) name = toolkit::Format("Line Device #%d", DeviceID);
  return name;
}

std::uintptr_t TCustomTapiLine::GetDeviceIcon(const std::string& deviceClass) {
  std::uintptr_t icon = 0;
  // An empty device class is passed as null. Any nonzero result gives 0, so a return of 0 means no
  // icon.
  if (lineGetIconA(static_cast<DWORD>(DeviceID), deviceClass.empty() ? nullptr : deviceClass.c_str(), &icon) != 0)
    return 0;
  return icon;
}

LONG TCustomTapiLine::Init(int id) {
  const LONG r = TTapiDevice::Init(id);
  // Caps and phone devices are cleared so they are read again for the new id, and UpdateAddresses
  // then rebuilds the addresses. The base Init's result is returned unchanged.
  Caps.Clear();
  PhoneDevices.Clear();
  UpdateAddresses();
  return r;
}

void TCustomTapiLine::Done() {
  // Cached device data is dropped only when a device was selected, and always before the base Done
  // runs.
  if (Selected) {
    Caps.Clear();
    LineStatus.Clear();
    PhoneDevices.Clear();
  }
  TTapiDevice::Done();
}

void TCustomTapiLine::ConfigDialog(std::uintptr_t ownerWindow) {
  if (!Selected) TapiRaise("ConfigDialog failed! No device.");
  CheckTapiResult(lineConfigDialogA(static_cast<DWORD>(DeviceID), ownerWindow, nullptr));
}

// Gives 0 when there is no session.
platform::HLINEAPP TCustomTapiLine::AddressLineApp() const { return Session ? Session->LineApp : 0; }
DWORD TCustomTapiLine::AddressDeviceID() const { return static_cast<DWORD>(DeviceID); }
DWORD TCustomTapiLine::AddressAPIVersion() const { return ServiceProvider->APIVersion; }
DWORD TCustomTapiLine::AddressExtVersion() const { return ServiceProvider->ExtVersion; }

// Rebuilds both lists from scratch. When Caps is not available, Addresses stays empty and so do
// the names.
void TCustomTapiLine::UpdateAddresses() {
  AddressNames.Clear();
  Addresses.Clear();
  if (Caps.Available()) {
    // The count from Caps is capped, so a provider reporting 5000 addresses gets 1024 TTapiAddress
    // objects, ids 0 to 1023, each with its caps updated at once.
    const DWORD count = std::min(Caps.GetDWord(9), kMaxAddresses);
    for (DWORD id = 0; id < count; ++id) {
      auto* address = new TTapiAddress(this, id);
      address->Caps()->Update();
      Addresses.Add(address);
    }
  }
  for (int i = 0; i < Addresses.Count(); ++i) {
    std::string name = Addresses.Items(i)->Caps()->GetCapsString(0);
    // An address with an empty caps name gets its index, e.g. "Address 0".
    if (name.empty()) name = toolkit::Format("Address %d", i);
    AddressNames.Add(name);
  }
}

// --- open and close ----------------------------------------------------------------------------------------
void TCustomTapiLine::Open() {
  // Raises LINEERR_NODEVICE without a device. Opening an open line does nothing. After a
  // successful open, calls already on the line are picked up by GetNewCalls.
  if (!Selected) RaiseTapiError(LINEERR_NODEVICE);
  if (IsOpen()) return;
  CheckTapiResult(OpenLine(nullptr));
  GetNewCalls();
  PhoneDevices.Clear();
}

LONG TCustomTapiLine::OpenLine(const LINECALLPARAMS* callParams) {
  // A configured media mode of 0 means the value read from Caps is used instead.
  const DWORD media = mediaModes_ != 0 ? mediaModes_ : Caps.GetDWord(12);
  const HLINEAPP app = Session ? Session->LineApp : 0;
  HLINE handle = 0;
  auto open = [&](DWORD privileges) {
    handle = 0;
    return lineOpenA(app, static_cast<DWORD>(DeviceID), &handle, ServiceProvider->APIVersion,
                     ServiceProvider->ExtVersion, CallbackInstance(), privileges, media, callParams);
  };
  LONG r;
  // Tries OWNER|MONITOR, then OWNER, then MONITOR, then NONE, and stops at the first success,
  // whose privileges are recorded. For example, if both owner forms are refused and MONITOR opens,
  // the flags become MONITOR. With media 0 only NONE is tried.
  if (privileges_.AutoSelect()) {
    // Owner needs a media mode to own calls of; without one only NONE can work.
    DWORD privileges = media != 0 ? LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR : LINECALLPRIVILEGE_NONE;
    for (;;) {
      r = open(privileges);
      if (r == 0) {
        privileges_.SetFlags(privileges);
        break;
      }
      // When NONE also fails, the loop ends and that last error code is returned.
      if (privileges == LINECALLPRIVILEGE_NONE) break;
      privileges = privileges == (LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR) ? LINECALLPRIVILEGE_OWNER
                   : privileges == LINECALLPRIVILEGE_OWNER                             ? LINECALLPRIVILEGE_MONITOR
                                                                                        : LINECALLPRIVILEGE_NONE;
    }
  } else {
    // Fixed privileges get a single attempt, and the flags are left as configured.
    r = open(privileges_.GetFlags());
  }
  if (r != 0) {
    // A failed open leaves the handle at 0.
    DeviceHandle = 0;
  } else {
    DeviceHandle = handle;
    LineStatus.Clear();
    // If the wanted states are refused and Caps is available, line states are masked with the Caps
    // value and sent again. Then, if the first address's caps are cached, address states are
    // masked with that address's value as well. The results of these retries are not checked.
    const LONG r1 = lineSetStatusMessages(handle, WantedLineStates, WantedAddressStates);
    if (r1 != 0 && Caps.Available()) {
      // The provider refused some states: ask only for those the device reports.
      const DWORD lineStates = Caps.GetDWord(29) & WantedLineStates;
      lineSetStatusMessages(handle, lineStates, WantedAddressStates);
      if (Addresses.Count() > 0 && Addresses.Items(0)->Caps()->Cached())
        lineSetStatusMessages(handle, lineStates, Addresses.Items(0)->Caps()->GetCapsDWord(4) & WantedAddressStates);
    }
    // The states TAPI actually enabled are read back. If that read fails, both are taken as 0.
    if (lineGetStatusMessages(handle, &ActiveLineStates, &ActiveAddressStates) != 0)
      ActiveLineStates = ActiveAddressStates = 0;
    // Reset on each open so that a Set from an earlier close does not end waits on the new handle.
    CloseEvent.Reset();
  }
  // WantActive records whether this open succeeded.
  WantActive = r == 0;
  return r;
}

void TCustomTapiLine::Close() {
  if (!IsOpen()) return;
  ReleaseLine(true);
}

// Runs when this object closes the line and when TAPI has already closed it (closeHandle false).
// The handle is saved first because lineClose needs it after DeviceHandle may have been zeroed.
void TCustomTapiLine::ReleaseLine(bool closeHandle) {
  const HLINE handle = DeviceHandle;
  // A line TAPI closed is gone at once: nothing may use its handle while the calls go.
  if (!closeHandle) DeviceHandle = 0;
  CloseEvent.Set();  // every synchronous wait on this line ends
  // Requests are cleared before the calls are freed, and the kept make-call slots are cleared only
  // at the end.
  ClearRequests(false);
  FreeCallsOf(Calls);
  FreeCallsOf(PendingCalls);
  {
    TListLock<TTapiDeviceDevSpecificList> lock(DevSpecifics, -1);
    // Each dev-specific item is unlinked from Requests before the list is cleared, so no request
    // keeps a link to an item that is gone.
    for (int i = 0; i < DevSpecifics.Count(); ++i) Requests.Unlink(DevSpecifics.Items(i));
    DevSpecifics.Clear();
  }
  PhoneDevices.Clear();
  // Each address's cached status is invalidated, since it described the closed handle.
  for (int i = 0; i < Addresses.Count(); ++i) Addresses.Items(i)->Status()->Invalidate();
  if (closeHandle) lineClose(handle);
  DeviceHandle = 0;
  WantActive = false;
  // Nothing writes into the kept make-call handle slots any more.
  ClearRequests(true);
}

void TCustomTapiLine::DeviceClosed() {
  if (!IsOpen()) return;
  // TAPI closed the line: release what hung on it without closing it again.
  ReleaseLine(false);
  // The close event fires after the release, so handlers already see a closed line.
  if (OnDeviceClose) OnDeviceClose(this);
}

void TCustomTapiLine::DeviceRemoved(DWORD id) {
  // A removal of any other device id, or one arriving while no device is selected, is ignored.
  if (!Selected || static_cast<int>(id) != DeviceID) return;
  // The open line of a removed device is useless: let its calls, requests and waits go.
  if (IsOpen()) Close();
  TTapiDevice::DeviceRemoved(id);
}

// --- call requests --------------------------------------------------------------------------------------------
void TCustomTapiLine::RequireOpen() {
  if (IsOpen()) return;
  const std::string name = GetDeviceName();
  if (name.empty()) TapiRaise("TAPI device not active.");
  // The message names the device, e.g. "Line Device #2 not active.". When the name is empty, a
  // generic text is used.
  TapiRaise(toolkit::Format("%s not active.", name));
}

void TCustomTapiLine::CheckCall(TTapiCall* call, const std::string& what) {
  bool listed;
  {
    TListLock<TTapiCallList> lock(Calls, -1);
    listed = call && Calls.IndexOf(call) >= 0;
  }
  // The call must be listed in Calls and have a handle. The error reads, e.g., "Answer failed!
  // Invalid call.".
  if (!listed || !call->HasHandle()) TapiRaise(what + "! Invalid call.");
}

// Shared path for Accept, Answer and Drop. CheckTapiResult raises on an error code and otherwise
// yields the request id. The request is stored with that id, the kind and the call in slot 0 only
// after the TAPI function returns, and CheckReply's result is returned.
LONG TCustomTapiLine::CallRequest(TTapiCall* call, const std::string& userUserInfo, const char* what, DWORD kind,
                                  LONG (*function)(HCALL, const char*, DWORD)) {
  RequireOpen();
  CheckCall(call, what);
  const LONG id =
      CheckTapiResult(function(call->Handle(), userUserInfo.c_str(), static_cast<DWORD>(userUserInfo.size())));
  {
    TListLock<TTapiRequestList> lock(Requests, -1);
    TTapiRequest* request = Requests.NewRequest(id, options_.ReplyTimeout());
    request->Kind = kind;
    request->Objects[0] = call;
  }
  return TTapiRequestList::CheckReply(*this, id);
}

void TCustomTapiLine::Accept(TTapiCall* call, const std::string& userUserInfo) {
  CallRequest(call, userUserInfo, "Accept failed", TAPIREQ_ACCEPT, lineAccept);
}

void TCustomTapiLine::Answer(TTapiCall* call, const std::string& userUserInfo) {
  CallRequest(call, userUserInfo, "Answer failed", TAPIREQ_ANSWER, lineAnswer);
}

void TCustomTapiLine::Drop(TTapiCall* call, const std::string& userUserInfo) {
  CallRequest(call, userUserInfo, "Drop failed", TAPIREQ_DROP, lineDrop);
}

TTapiCall* TCustomTapiLine::MakeCall(const std::string& destAddress) {
  TTapiCallParams params;
  // The stored call parameters are copied into a local block that stays alive for the whole
  // MakeCall below, with country code 0.
  params.Assign(&callParams_);
  return MakeCall(destAddress, 0, params.GetLineCallParams());
}

TTapiCall* TCustomTapiLine::MakeCall(const std::string& destAddress, DWORD countryCode, const LINECALLPARAMS* block) {
  RequireOpen();
  // The call is created with handle 0 and is not put in a list here. Both failure paths delete it
  // before the error leaves.
  TTapiCall* call = CallClass(this, 0);
  // TAPI writes the new handle here when the request completes; the request keeps it until then.
  auto slot = std::make_unique<HCALL>(0);
  LONG r;
  try {
    r = lineMakeCallA(DeviceHandle, slot.get(), destAddress.c_str(), countryCode, block);
  } catch (...) {
    delete call;
    throw;
  }
  // A negative result is an error. Otherwise the result is the request id that the reply will
  // carry.
  if (r < 0) {
    delete call;
    RaiseTapiError(r);
  }
  {
    TListLock<TTapiRequestList> lock(Requests, -1);
    TTapiRequest* request = Requests.NewRequest(r, options_.ReplyTimeout());
    request->Kind = TAPIREQ_MAKECALL;
    request->Objects[0] = call;
    // The request takes ownership of the handle slot that TAPI writes into. NotifyRequestReply
    // copies the handle into the call on success.
    request->AdoptHandleSlot(std::move(slot));
  }
  TTapiRequestList::CheckReply(*this, r);
  return call;
}

// --- requests and timers --------------------------------------------------------------------------------------
void TCustomTapiLine::NotifyRequestReply(TTapiRequest& request, int index, LONG replyCode) {
  // Only call objects are handled. The handle is taken from the slot only for a successful reply
  // on slot 0 of a request that has one, and only if the call has no handle yet. The call is told
  // of every reply, whatever its code.
  auto* call = dynamic_cast<TTapiCall*>(request.Objects[index]);
  if (!call) return;
  if (replyCode == 0 && index == 0 && request.HasHandleSlot() && !call->HasHandle())
    call->AssignHandle(request.SlotHandle());
  call->RequestReplied(replyCode, &request);
}

// Lines take no action of their own when a request times out.
void TCustomTapiLine::NotifyRequestTimeout(TTapiRequest&, int) {}

// Goes through slots 2 to 0. After a time-out, a call is freed only while it is still in
// PendingCalls. Otherwise it is freed only if it never got a handle.
void TCustomTapiLine::FreeRequestCalls(TTapiRequest& request, bool timedOut) {
  for (int i = 2; i >= 0; --i) {
    auto* call = dynamic_cast<TTapiCall*>(request.Objects[i]);
    if (!call) continue;
    bool free;
    if (timedOut) {
      TListLock<TTapiCallList> lock(PendingCalls, -1);
      free = PendingCalls.IndexOf(call) >= 0;
    } else {
      free = !call->HasHandle();
    }
    if (!free) continue;
    // Every slot that points to the call is cleared before delete, so a lower slot holding the
    // same call is skipped and not deleted twice.
    for (auto& o : request.Objects)
      if (o == call) o = nullptr;
    delete call;
  }
}

bool TCustomTapiLine::IsCallObject(const toolkit::TObject* object) const {
  return dynamic_cast<const TTapiCall*>(object) != nullptr;
}

void TCustomTapiLine::ScheduleTimer(TTapiCall* call, std::int32_t delay, DWORD state, DWORD kind) {
  // A timer is set only for a listed call whose current state still equals state. Any older timer
  // for that call is removed first, so this path keeps at most one timer per call.
  if (delay < 0 || !call) return;  // -1 (any negative value) switches the timer off
  {
    TListLock<TTapiCallList> lock(Calls, -1);
    if (Calls.IndexOf(call) < 0) return;
  }
  if (call->GetStatus(0) != state) return;
  TListLock<TTapiRequestList> lock(Timers, -1);
  Timers.RemoveFor(call);
  // A timer is a request with id 0 and the delay as its timeout.
  TTapiRequest* timer = Timers.NewRequest(0, static_cast<DWORD>(delay));
  timer->Kind = kind;
  timer->Objects[0] = call;
}

void TCustomTapiLine::ScheduleFreeIdle(TTapiCall* call) {
  ScheduleTimer(call, options_.AutoFreeIdleCalls(), LINECALLSTATE_IDLE, TAPITIMER_FREEIDLE);
}

void TCustomTapiLine::ScheduleDropDisconnected(TTapiCall* call) {
  ScheduleTimer(call, options_.AutoDropDiscCalls(), LINECALLSTATE_DISCONNECTED, TAPITIMER_DROPDISCONNECTED);
}

// Nothing happens for a call that is no longer in Calls.
void TCustomTapiLine::DoInternalTimer(DWORD, TTapiRequest* timer) {
  if (!timer) return;
  auto* call = dynamic_cast<TTapiCall*>(timer->Objects[0]);
  if (!call) return;
  {
    TListLock<TTapiCallList> lock(Calls, -1);
    if (Calls.IndexOf(call) < 0) return;
  }
  if (timer->Kind == TAPITIMER_FREEIDLE) {
    // Only a call still idle with no pending request is freed. It is first removed from every
    // request, timer and call list, then the deallocate event fires, and then it is deleted.
    if (call->GetStatus(0) != LINECALLSTATE_IDLE || call->PendingRequestKind() != 0) return;
    ForgetCall(call);
    // Freed even when the handler raises: the call is no longer listed anywhere.
    std::unique_ptr<TTapiCall> owned(call);
    DoCallDeallocate(call);
  } else if (timer->Kind == TAPITIMER_DROPDISCONNECTED) {
    // A call that has left DISCONNECTED is not dropped.
    if (call->GetStatus(0) != LINECALLSTATE_DISCONNECTED) return;
    try {
      call->Drop(std::string());
    } catch (const toolkit::Exception&) {
      // One call TAPI will not drop must not stop the other timers; it stays DISCONNECTED.
    }
  }
}

// --- finding calls -------------------------------------------------------------------------------------------
bool TCustomTapiLine::CallHandleValid(HCALL handle) {
  // Handle 0 is never valid. Any other handle is valid when lineGetCallStatus succeeds on it.
  if (handle == 0) return false;
  TVarBlock block(sizeof(LINECALLSTATUS));
  return FetchVarStruct(block, [&](TVarBlock& b) { return lineGetCallStatus(handle, b.As<LINECALLSTATUS>()); }) == 0;
}

TTapiCall* TCustomTapiLine::FindOrCreateCall(HCALL handle, bool create) {
  // Handle-less calls wait in PendingCalls: handle 0 names none of them.
  if (handle == 0) return nullptr;
  // Looks in Calls first, then in PendingCalls, and moves a pending match into Calls through
  // RefileCall. Only if both miss, create is true and TAPI accepts the handle is a new call made.
  TListLock<TTapiCallList> lock(Calls, -1);
  if (TTapiCall* call = Calls.FindByHandle(handle)) return call;
  TTapiCall* pending;
  {
    TListLock<TTapiCallList> pendingLock(PendingCalls, -1);
    pending = PendingCalls.FindByHandle(handle);
  }
  if (pending) {
    RefileCall(pending);
    return pending;
  }
  if (create && CallHandleValid(handle)) return CallClass(this, handle);
  return nullptr;
}

void TCustomTapiLine::FileCall(TTapiCall* call) {
  if (!call) return;
  // The list is picked by whether the call has a handle. Add ignores duplicates.
  TTapiCallList& list = call->HasHandle() ? Calls : PendingCalls;
  TListLock<TTapiCallList> lock(list, -1);
  list.Add(call);
}

// With a call, moves it to the list that matches its handle and returns true only when it ends up
// in Calls. With null, both lists are swept, walking backwards so that Extract does not skip
// entries, and false is returned.
bool TCustomTapiLine::RefileCall(TTapiCall* call) {
  TListLock<TTapiCallList> lock(Calls, -1);
  TListLock<TTapiCallList> pendingLock(PendingCalls, -1);
  if (call) {
    if (call->HasHandle()) {
      PendingCalls.Remove(call);
      Calls.Add(call);
      return true;
    }
    Calls.Remove(call);
    PendingCalls.Add(call);
    return false;
  }
  for (int i = Calls.Count() - 1; i >= 0; --i)
    if (!Calls.Items(i)->HasHandle()) PendingCalls.Add(Calls.Extract(i));
  for (int i = PendingCalls.Count() - 1; i >= 0; --i)
    if (PendingCalls.Items(i)->HasHandle()) Calls.Add(PendingCalls.Extract(i));
  return false;
}

void TCustomTapiLine::ForgetCall(toolkit::TObject* object) {
  if (!object) return;
  // A list whose lock is not taken within the given wait is skipped. The object is only taken out
  // of lists here; the caller still owns it and must delete it.
  for (TTapiRequestList* list : {&Requests, &Timers}) {
    TListLock<TTapiRequestList> lock(*list, 10);
    if (!lock) continue;
    list->RemoveFor(object);
    // Also those whose handlers run right now, and links past the first.
    list->Unlink(object);
  }
  for (TTapiCallList* list : {&Calls, &PendingCalls}) {
    TListLock<TTapiCallList> lock(*list, 10);
    if (!lock) continue;
    for (int i = list->Count() - 1; i >= 0; --i)
      if (static_cast<toolkit::TObject*>(list->Items(i)) == object) list->Extract(i);
  }
}

void TCustomTapiLine::UnlinkCall(TTapiCall* call) {
  TListLock<TTapiCallList> lock(Calls, -1);
  // Removes every listed call's related-call links to call.
  for (int i = 0; i < Calls.Count(); ++i) Calls.Items(i)->UnlinkRelated(call);
}

LONG TCustomTapiLine::GetNewCalls() {
  // The list is fetched starting from the small fixed size.
  TVarBlock block(kFirstCallListSize);
  const LONG r = FetchVarStruct(block, [&](TVarBlock& b) {
    return lineGetNewCalls(DeviceHandle, 0, LINECALLSELECT_LINE, b.As<LINECALLLIST>());
  });
  if (r != 0) return r;
  const DWORD entries = block.Dword(offsetof(LINECALLLIST, dwCallsNumEntries));
  if (entries == 0) return r;
  const std::uint64_t offset = block.Dword(offsetof(LINECALLLIST, dwCallsOffset));
  const std::uint64_t size = block.Dword(offsetof(LINECALLLIST, dwCallsSize));
  // Each entry holds one handle; never read past the array or the provider's data.
  const std::uint64_t end = std::min<std::uint64_t>(offset + size, block.ReadableSize());
  // The stride is the array size divided by entries, and at least 4. Example: 3 entries, size 12,
  // offset 40 reads at 40, 44 and 48. With size 0, end equals offset and nothing is read.
  const std::uint64_t stride = std::max<std::uint64_t>(size / entries, 4);
  std::vector<HCALL> handles;
  for (std::uint64_t i = 0, at = offset; i < entries && at + 4 <= end; ++i, at += stride)
    handles.push_back(block.Dword(static_cast<size_t>(at)));
  // Handles are collected first and then looked up, and zero handles are skipped.
  for (HCALL handle : handles)
    if (handle != 0) FindOrCreateCall(handle, true);
  return r;
}

// --- messages --------------------------------------------------------------------------------------------------
void TCustomTapiLine::HandleMessage(DWORD_PTR hDevice, DWORD messageID, DWORD_PTR param1, DWORD_PTR param2,
                                    DWORD_PTR param3) {
  // The parameters are cut to DWORD. For call messages hDevice is the call handle.
  const auto p1 = static_cast<DWORD>(param1), p2 = static_cast<DWORD>(param2), p3 = static_cast<DWORD>(param3);
  const HCALL call = hDevice;
  switch (messageID) {
    case LINE_ADDRESSSTATE: HandleAddressState(p1, p2); break;
    case LINE_CALLINFO: HandleCallInfo(call, p1); break;
    case LINE_CALLSTATE: HandleCallState(call, p1, p2, p3); break;
    case LINE_CLOSE:
      // A close of a handle this line no longer holds (closed and opened again) is stale.
      if (hDevice == 0 || hDevice == DeviceHandle) DeviceClosed();
      break;
    case LINE_DEVSPECIFIC: HandleDevSpecific(call, param1, param2, param3); break;
    case LINE_DEVSPECIFICFEATURE: HandleDevSpecificFeature(); break;
    case LINE_GATHERDIGITS: HandleGatherDigits(call, p1); break;
    case LINE_GENERATE: HandleGenerate(call, p1); break;
    case LINE_LINEDEVSTATE: DeviceStateChanged(p1, p2, p3); break;
    case LINE_MONITORDIGITS: HandleMonitorDigits(call, p1, p2); break;
    case LINE_MONITORMEDIA: HandleMonitorMedia(call, p1, p3); break;
    case LINE_MONITORTONE: HandleMonitorTone(call, p1); break;
    case LINE_REPLY: DoReply(p1, static_cast<LONG>(p2)); break;
    case LINE_CREATE: DeviceCreated(); break;
    case LINE_AGENTSTATUS: HandleAgentStatus(); break;
    case LINE_APPNEWCALL: HandleAppNewCall(static_cast<HCALL>(param2)); break;
    case LINE_REMOVE: DeviceRemoved(p1); break;
    default: break;
  }
  // The base handler runs after the switch for every message, including unknown ones.
  TTapiDevice::HandleMessage(hDevice, messageID, param1, param2, param3);
}

void TCustomTapiLine::DeviceStateChanged(DWORD state, DWORD detail1, DWORD detail2) {
  // Cached line status is dropped on any state change. The bits are then handled one by one, and
  // DoDeviceState always gets the raw values last.
  LineStatus.Clear();
  if (state & LINEDEVSTATE_REINIT) {
    Location.RefreshQuietly();
    DoReinit();
  }
  if (state & LINEDEVSTATE_CAPSCHANGE) Caps.Clear();
  if (state & LINEDEVSTATE_TRANSLATECHANGE) Location.RefreshQuietly();
  if ((state & LINEDEVSTATE_REMOVED) && DeviceID >= 0) DeviceRemoved(static_cast<DWORD>(DeviceID));
  DoDeviceState(state, detail1, detail2);
}

void TCustomTapiLine::HandleCallState(HCALL handle, DWORD state, DWORD detail, DWORD privilege) {
  // State 0 is ignored. The weak life pointer shows whether a handler has destroyed the call.
  // wasActive is captured before the update so that begin and end can be detected.
  if (state == 0) return;
  TTapiCall* call = FindOrCreateCall(handle, true);
  if (!call) return;
  const std::weak_ptr<const void> life = call->Life();
  const bool wasActive = call->Active();
  call->CallStateChanged(state, detail, privilege);
  // The state history and the timers follow the events, even when a handler raises: an idle
  // call whose handler failed is still freed in time.
  struct Finish {
    TCustomTapiLine* line;
    TTapiCall* call;
    const std::weak_ptr<const void>& life;
    DWORD state;
    // Runs on every exit, including early returns and exceptions. It records the state and sets
    // the idle or disconnected timer only while the call still exists and is listed.
    ~Finish() {
      if (life.expired()) return;
      try {
        call->AddCallState(state);
        bool listed;
        {
          TListLock<TTapiCallList> lock(line->Calls, -1);
          listed = line->Calls.IndexOf(call) >= 0;
        }
        if (!listed) return;
        const DWORD current = call->GetStatus(0);
        if (current == LINECALLSTATE_IDLE) line->ScheduleFreeIdle(call);
        else if (current == LINECALLSTATE_DISCONNECTED) line->ScheduleDropDisconnected(call);
      } catch (...) {
      }
    }
  } finish{this, call, life, state};
  // An idle call is unlinked from every call that links to it. A conferenced call breaks its link
  // with its first related call.
  if (state == LINECALLSTATE_IDLE) {
    if (call->RelatedCalls[0] || call->RelatedCalls[1]) UnlinkCall(call);
  } else if (state == LINECALLSTATE_CONFERENCED) {
    if (TTapiCall* related = call->RelatedCalls[0]) {
      related->UnlinkRelated(call);
      call->RelatedCalls[0] = call->RelatedCalls[1] = nullptr;
    }
  }
  // Order is the state event, then the privilege event when privilege is nonzero, then call begin
  // or end. Each later step is skipped once the call is gone.
  DoCallState(call, state, detail, privilege);
  if (life.expired()) return;
  if (privilege != 0) {
    DoCallPrivilege(call, privilege);
    if (life.expired()) return;
  }
  const bool active = call->Active();
  if (!wasActive && active) DoCallBegin(call);
  else if (wasActive && !active) DoCallEnd(call);
}

void TCustomTapiLine::HandleCallInfo(HCALL handle, DWORD infoStates) {
  TTapiCall* call = FindOrCreateCall(handle, true);
  if (!call) return;
  const std::weak_ptr<const void> life = call->Life();
  call->CallInfoChanged(infoStates);
  // The media mode event uses the info's value and the current tick count, and comes before the
  // general info event.
  if (infoStates & LINECALLINFOSTATE_MEDIAMODE) {
    DoMediaMode(call, call->Info()->GetInfoDWord(4), GetTickCount());
    if (life.expired()) return;
  }
  DoCallInfo(call, infoStates);
}

void TCustomTapiLine::HandleAppNewCall(HCALL handle) {
  if (handle == 0) return;
  TListLock<TTapiCallList> lock(Calls, -1);
  // Known in either list (a call of ours refiled when its handle came): nothing new.
  if (FindOrCreateCall(handle, false)) return;
  if (!CallHandleValid(handle)) return;
  TTapiCall* call = CallClass(this, handle);
  const std::weak_ptr<const void> life = call->Life();
  DoNewCall(call);
  // Begin fires only if the call is already active and still alive after the new-call event.
  if (!life.expired() && call->Active()) DoCallBegin(call);
}

void TCustomTapiLine::HandleAddressState(DWORD addressID, DWORD states) {
  // Every address with a matching id is updated, not only the first.
  for (int i = 0; i < Addresses.Count(); ++i) {
    TTapiAddress* address = Addresses.Items(i);
    if (address->AddressID() != addressID) continue;
    address->AddressStateChanged(states);
    DoAddressState(address, states);
  }
}

void TCustomTapiLine::HandleGatherDigits(HCALL handle, DWORD termination) {
  TTapiCall* call = FindOrCreateCall(handle, true);
  if (!call) return;
  // Finish returns the digits gathered for this call. They are passed on with the termination
  // value.
  const std::string digits = call->GatherDigits()->Finish();
  DoDigits(call, digits, termination);
}

void TCustomTapiLine::HandleGenerate(HCALL handle, DWORD termination) {
  if (TTapiCall* call = FindOrCreateCall(handle, true)) DoGenerate(call, termination);
}

void TCustomTapiLine::HandleMonitorDigits(HCALL handle, DWORD digit, DWORD digitMode) {
  if (TTapiCall* call = FindOrCreateCall(handle, true)) DoDigit(call, digit, digitMode);
}

void TCustomTapiLine::HandleMonitorMedia(HCALL handle, DWORD mediaMode, DWORD tick) {
  if (TTapiCall* call = FindOrCreateCall(handle, true)) DoMediaMode(call, mediaMode, tick);
}

void TCustomTapiLine::HandleMonitorTone(HCALL handle, DWORD value) {
  TTapiCall* call = FindOrCreateCall(handle, true);
  if (!call) return;
  // 0xFFFFFFFF is sent to the silence event. Every other value is passed to the tone event.
  if (value == 0xFFFFFFFFu) DoSilence(call);
  else DoTone(call, value);
}

// --- TTapiLine: the events -------------------------------------------------------------------------------------
void TTapiLine::DoAddressState(TTapiAddress* address, DWORD states) {
  if (OnAddressState) OnAddressState(this, address, states);
}

void TTapiLine::DoCallBegin(TTapiCall* call) {
  if (OnCallBegin) OnCallBegin(this, call);
}

void TTapiLine::DoCallEnd(TTapiCall* call) {
  if (OnCallEnd) OnCallEnd(this, call);
}

void TTapiLine::DoCallInfo(TTapiCall* call, DWORD infoStates) {
  const std::weak_ptr<const void> life = call->Life();
  auto fire = [&](const TTapiCallEvent& event) {
    if (event && !life.expired()) event(this, call);
  };
  // OnCallInfo gets the raw flags. Then each set flag fires its own event, which is skipped once
  // the call is gone.
  if (OnCallInfo) OnCallInfo(this, call, infoStates);
  if (infoStates & LINECALLINFOSTATE_CALLERID) fire(OnCallerID);
  if (infoStates & LINECALLINFOSTATE_CALLEDID) fire(OnCalledID);
  if (infoStates & LINECALLINFOSTATE_CONNECTEDID) fire(OnConnectedID);
  if (infoStates & 0x40000) fire(OnRedirectionID);
  if (infoStates & 0x80000) fire(OnRedirectingID);
}

void TTapiLine::DoCallPrivilege(TTapiCall* call, DWORD privilege) {
  if (OnCallPrivilege) OnCallPrivilege(this, call, privilege);
}

void TTapiLine::DoCallState(TTapiCall* call, DWORD state, DWORD, DWORD) {
  const std::weak_ptr<const void> life = call->Life();
  // The general OnCallState fires first, then the event for that state unless the call was
  // destroyed. States not in the switch fire only the general event.
  if (OnCallState) OnCallState(this, call, state);
  if (life.expired()) return;
  const TTapiCallEvent* event = nullptr;
  switch (state) {
    case LINECALLSTATE_IDLE: event = &OnIdle; break;
    case LINECALLSTATE_OFFERING: event = &OnOffering; break;
    case LINECALLSTATE_ACCEPTED: event = &OnAccepted; break;
    case LINECALLSTATE_DIALTONE: event = &OnDialtone; break;
    case LINECALLSTATE_DIALING: event = &OnDialing; break;
    case LINECALLSTATE_RINGBACK: event = &OnRingback; break;
    case LINECALLSTATE_BUSY: event = &OnBusy; break;
    case LINECALLSTATE_SPECIALINFO: event = &OnSpecialInfo; break;
    case LINECALLSTATE_CONNECTED: event = &OnConnected; break;
    case LINECALLSTATE_PROCEEDING: event = &OnProceeding; break;
    case LINECALLSTATE_ONHOLD: event = &OnHold; break;
    case LINECALLSTATE_CONFERENCED: event = &OnConferenced; break;
    case LINECALLSTATE_ONHOLDPENDCONF: event = &OnHoldPendConf; break;
    case LINECALLSTATE_ONHOLDPENDTRANSFER: event = &OnHoldPendTrans; break;
    case LINECALLSTATE_DISCONNECTED: event = &OnDisconnected; break;
    case LINECALLSTATE_UNKNOWN: event = &OnUnknownState; break;
    default: break;
  }
  if (event && *event) (*event)(this, call);
}

void TTapiLine::DoCallDeallocate(TTapiCall* call) {
  if (OnCallDeallocate) OnCallDeallocate(this, call);
}

void TTapiLine::DoDevSpecificReply(DWORD requestID, DWORD addressID, HCALL call, const std::string& data, DWORD param,
                                   LONG replyCode) {
  if (OnDevSpecificReply) OnDevSpecificReply(this, requestID, addressID, call, data, param, replyCode);
}

void TTapiLine::DoDevSpecificTimeout(DWORD requestID, DWORD addressID, HCALL call, const std::string& data,
                                     DWORD param, DWORD timeout) {
  if (OnDevSpecificTimeout) OnDevSpecificTimeout(this, requestID, addressID, call, data, param, timeout);
}

void TTapiLine::DoDigit(TTapiCall* call, DWORD digit, DWORD) {
  // Only the low byte of the digit is passed, and the digit mode is ignored.
  if (OnDigit) OnDigit(this, call, static_cast<char>(digit & 0xFF));
}

void TTapiLine::DoDigits(TTapiCall* call, const std::string& digits, DWORD termination) {
  if (OnDigits) OnDigits(this, call, digits, termination);
}

void TTapiLine::DoGenerate(TTapiCall* call, DWORD termination) {
  if (OnGenerate) OnGenerate(this, call, termination);
}

void TTapiLine::DoMediaMode(TTapiCall* call, DWORD, DWORD) {
  // The mode and tick are not passed on. The handler reads them from the call if needed.
  if (OnMediaMode) OnMediaMode(this, call);
}

void TTapiLine::DoTone(TTapiCall* call, DWORD appSpecific) {
  if (OnTone) OnTone(this, call, appSpecific);
}

void TTapiLine::DoSilence(TTapiCall* call) {
  if (OnSilence) OnSilence(this, call);
}

void TTapiLine::DoNewCall(TTapiCall* call) {
  if (OnNewCall) OnNewCall(this, call);
}

void TTapiLine::DoDeviceState(DWORD state, DWORD detail1, DWORD detail2) {
  TCustomTapiLine::DoDeviceState(state, detail1, detail2);
  // The base hook runs first. OnRing fires only when the RINGING bit is set, with both details
  // passed.
  if ((state & LINEDEVSTATE_RINGING) && OnRing) OnRing(this, detail1, detail2);
}

}  // namespace telephony
