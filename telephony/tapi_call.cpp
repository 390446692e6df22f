/*
 * Implements the call object a line component creates for each TAPI call: construction files it
 * with the line and copies the line's call options into the call's own monitors, and destruction
 * deallocates the handle and has the line forget it. The line reports changes through
 * CallStateChanged and CallInfoChanged, which drop the status and info caches so the next read
 * fetches fresh data. SetActive and SetConnected turn state changes into start, connect and end
 * times and start or stop digit monitoring. Accept, Answer and Drop first try to make the call
 * owner, then hand the work to the line.
 */
#include "telephony/tapi_call.h"

#include "telephony/tapi_line.h"
#include "toolkit/sysutils.h"

namespace telephony {

using namespace platform;

namespace {
// Call states in which a call is not active: idle and the held states.
constexpr DWORD kInactiveStates = LINECALLSTATE_IDLE | LINECALLSTATE_ONHOLD | LINECALLSTATE_ONHOLDPENDCONF |
                                  LINECALLSTATE_ONHOLDPENDTRANSFER;

// Runs inside the member initializer list, so a null line raises before any member or body code
// touches line_.
TCustomTapiLine* RequireLine(TCustomTapiLine* line) {
  if (!line) TapiRaise("TTapiCall.Create failed! Invalid Line");
  return line;
}

bool OriginUnknown(DWORD origin) {
  return origin == 0 || (origin & (LINECALLORIGIN_UNKNOWN | LINECALLORIGIN_UNAVAIL)) != 0;
}
}  // namespace

TTapiCall::TTapiCall(TCustomTapiLine* line, HCALL handle) : line_(RequireLine(line)), handle_(handle) {
  callerID_ = std::make_unique<TTapiCallPartyID>(this, TTapiCallPartyID::kCaller);
  calledID_ = std::make_unique<TTapiCallPartyID>(this, TTapiCallPartyID::kCalled);
  connectedID_ = std::make_unique<TTapiCallPartyID>(this, TTapiCallPartyID::kConnected);
  redirectionID_ = std::make_unique<TTapiCallPartyID>(this, TTapiCallPartyID::kRedirection);
  redirectingID_ = std::make_unique<TTapiCallPartyID>(this, TTapiCallPartyID::kRedirecting);
  remoteID_ = std::make_unique<TTapiCallRemoteID>(this);
  // If copying options, filing or reading the status raises, the call is taken out of the line's
  // lists before the exception leaves, because the destructor never runs for a half-built object.
  TTapiCallOptions* options = line_->CallOptions();
  autoOwner_ = options->AutoOwner();
  try {
    gatherDigits_.Assign(options->GatherDigits());
    monitorDigits_.Assign(options->MonitorDigits());
    monitorMedia_.Assign(options->MonitorMedia());
    monitorSilence_.Assign(options->MonitorSilence());
    line_->FileCall(this);
    // Only a call that already has a handle reads its state; any dwCallState other than IDLE makes
    // it active, and a failed read gives 0, which is IDLE, so it stays inactive.
    if (handle_ != 0) SetActive(GetStatus(0) != LINECALLSTATE_IDLE);
  } catch (...) {
    line_->ForgetCall(this);
    throw;
  }
}

TTapiCall::~TTapiCall() {
  if (handle_ != 0) Deallocate();
  // The handle is deallocated first, then the line drops the call and what it holds for it.
  line_->ForgetCall(this);
}

void TTapiCall::UnlinkRelated(const TTapiCall* call) {
  // Matching slots become null rather than being removed, so the array keeps its two positions.
  for (auto& r : RelatedCalls)
    if (r == call) r = nullptr;
}

// --- status ----------------------------------------------------------------------------------------
DWORD TTapiCall::GetStatus(int index) { return status_.GetStatusDWord(index); }

std::string TTapiCall::GetCallStateName() { return CallStateToStr(GetStatus(0)); }

// Example: CONNECTED has bits outside kInactiveStates and counts as active, while ONHOLD masks to
// 0; a failed status read also gives 0, so inactive.
bool TTapiCall::IsActive() { return HasHandle() && (GetStatus(0) & ~kInactiveStates) != 0; }

bool TTapiCall::IsOwner() { return (GetPrivilege() & LINECALLPRIVILEGE_OWNER) != 0; }

void TTapiCall::SetOwner(bool value) {
  CheckTapiResult(lineSetCallPrivilege(handle_, value ? LINECALLPRIVILEGE_OWNER : LINECALLPRIVILEGE_MONITOR));
  status_.Invalidate();
}

bool TTapiCall::EnsureOwner() {
  if (IsOwner()) return true;
  // A failure here returns false instead of raising; Accept, Answer and Drop ignore the result and
  // ask the line anyway.
  return autoOwner_ && lineSetCallPrivilege(handle_, LINECALLPRIVILEGE_OWNER) == 0;
}

bool TTapiCall::IsIncoming() {
  // Info index 12 is dwOrigin; when it is 0 or marked unknown or unavailable, the call states seen
  // so far decide instead.
  const DWORD origin = info_.GetInfoDWord(12);
  if (OriginUnknown(origin)) return (callStates_ & (LINECALLSTATE_OFFERING | LINECALLSTATE_ACCEPTED)) != 0;
  return (origin & (LINECALLORIGIN_INTERNAL | LINECALLORIGIN_EXTERNAL | LINECALLORIGIN_INBOUND)) != 0;
}

bool TTapiCall::IsOutgoing() {
  const DWORD origin = info_.GetInfoDWord(12);
  if (OriginUnknown(origin))
    return (callStates_ & (LINECALLSTATE_DIALTONE | LINECALLSTATE_DIALING | LINECALLSTATE_RINGBACK |
                           LINECALLSTATE_PROCEEDING)) != 0;
  return (origin & LINECALLORIGIN_OUTBOUND) != 0;
}

// --- operations --------------------------------------------------------------------------------------
void TTapiCall::Accept(const std::string& userUserInfo) {
  EnsureOwner();
  line_->Accept(this, userUserInfo);
}

void TTapiCall::Answer(const std::string& userUserInfo) {
  EnsureOwner();
  line_->Answer(this, userUserInfo);
}

void TTapiCall::Drop(const std::string& userUserInfo) {
  EnsureOwner();
  line_->Drop(this, userUserInfo);
}

void TTapiCall::Deallocate() {
  lineDeallocateCall(handle_);
  handle_ = 0;
}

// --- messages from the line ----------------------------------------------------------------------------
void TTapiCall::CallStateChanged(DWORD state, DWORD mode, DWORD) {
  // Each mode is stored only for its own state, so for example the busy mode stays readable after
  // the call moves on.
  status_.Invalidate();
  SetActive(state != LINECALLSTATE_IDLE);
  SetConnected(state == LINECALLSTATE_CONNECTED);
  switch (state) {
    case LINECALLSTATE_OFFERING: offeringMode_ = mode; break;
    case LINECALLSTATE_DIALTONE: dialToneMode_ = mode; break;
    case LINECALLSTATE_BUSY: busyMode_ = mode; break;
    case LINECALLSTATE_SPECIALINFO: specialInfo_ = mode; break;
    case LINECALLSTATE_CONNECTED: connectedMode_ = mode; break;
    case LINECALLSTATE_DISCONNECTED: disconnectMode_ = mode; break;
    default: break;
  }
}

void TTapiCall::CallInfoChanged(DWORD infoState) {
  info_.Invalidate();
  // Origins are OR-ed in, not replaced, until SetActive clears them when the call becomes active
  // again.
  if (infoState & LINECALLINFOSTATE_ORIGIN) origins_ |= info_.GetInfoDWord(12);
}

void TTapiCall::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  if (value) {
    startTime_ = toolkit::Now();
    startTick_ = GetTickCount();
    callStates_ = 0;
    origins_ = 0;
  } else {
    endTime_ = toolkit::Now();
    endTick_ = GetTickCount();
    // Only the local running flags are cleared; the service is not told, since an inactive call
    // may no longer accept requests.
    monitorDigits_.SetRunning(false);
    gatherDigits_.SetRunning(false);
    monitorSilence_.SetRunning(false);
  }
}

void TTapiCall::SetConnected(bool value) {
  if (value == connected_) return;
  connected_ = value;
  // The comm and wave device caches are cleared on every change of connection, whichever way it
  // goes.
  commDevice_.Clear();
  waveInDevice_.Clear();
  waveOutDevice_.Clear();
  if (value) {
    connectTime_ = toolkit::Now();
    // The TAPI result of Start is ignored here; Start raises when the call has no handle.
    monitorDigits_.Start();
  } else {
    monitorDigits_.Stop();
  }
}

void TTapiCall::RequestReplied(LONG, TTapiRequest*) {
  if (!registered_) Register();
}

void TTapiCall::Register() {
  if (registered_) return;
  // The line refiles the call in either case; a call still without a handle stays unregistered and
  // tries again on the next reply.
  registered_ = HasHandle();
  line_->RefileCall(this);
}

DWORD TTapiCall::PendingRequestKind() {
  // The line's request list stays locked while searching, so index i is still valid when Items
  // reads it.
  TListLock<TTapiRequestList> lock(line_->Requests, -1);
  const int i = line_->Requests.IndexOfRequest(0, 0, this);
  return i < 0 ? 0 : line_->Requests.Items(i)->Kind;
}

// Caps dword 18 is the line's monitor-digit modes that Start checks before monitoring.
DWORD TTapiCall::LineMonitorDigitModes() const { return line_->Caps.GetDWord(18); }

TTapiRelatedOwner::Selection TTapiCall::RelatedSelection() const {
  Selection s;
  s.line = line_->DeviceHandle;
  s.call = handle_;
  s.select = LINECALLSELECT_CALL;
  return s;
}

}  // namespace telephony
