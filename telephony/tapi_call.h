#pragma once
// One call on a line component: its handle, the cached call information and status, the party
// identifiers, its own call parameters and monitoring objects, the times it became active,
// connected and inactive, and the user operations Accept, Answer and Drop. The line creates,
// files and frees its calls.
#include <memory>
#include <string>

#include "platform/tapi/tapi.h"
#include "telephony/tapi_call_info.h"
#include "telephony/tapi_call_params.h"
#include "telephony/tapi_line_caps.h"
#include "telephony/tapi_party.h"
#include "telephony/tapi_requests.h"
#include "toolkit/sysutils.h"

namespace telephony {

class TCustomTapiLine;

class TTapiCall : public toolkit::TObject, public TTapiCallLink, public TTapiRelatedOwner {
 public:
  // Files itself into the line's lists; a call with a handle reads its status to know whether it
  // is active. Raises "TTapiCall.Create failed! Invalid Line" without a line.
  TTapiCall(TCustomTapiLine* line, platform::HCALL handle);
  // Deallocates the handle, makes the line forget the call (its requests and timers go too).
  ~TTapiCall() override;
  TTapiCall(const TTapiCall&) = delete;
  TTapiCall& operator=(const TTapiCall&) = delete;

  // --- state ----------------------------------------------------------------------------------
  TCustomTapiLine* Line() const { return line_; }
  platform::HCALL Handle() const { return handle_; }
  bool HasHandle() const { return handle_ != 0; }
  bool Active() const { return active_; }
  bool Connected() const { return connected_; }
  bool Registered() const { return registered_; }
  bool AutoOwner() const { return autoOwner_; }
  void SetAutoOwner(bool v) { autoOwner_ = v; }
  DWORD StartTick() const { return startTick_; }
  toolkit::TDateTime StartTime() const { return startTime_; }
  DWORD EndTick() const { return endTick_; }
  toolkit::TDateTime EndTime() const { return endTime_; }
  toolkit::TDateTime ConnectTime() const { return connectTime_; }
  DWORD BusyMode() const { return busyMode_; }
  DWORD ConnectedMode() const { return connectedMode_; }
  DWORD DialToneMode() const { return dialToneMode_; }
  DWORD DisconnectMode() const { return disconnectMode_; }
  DWORD OfferingMode() const { return offeringMode_; }
  DWORD SpecialInfo() const { return specialInfo_; }
  // OR of every call state the line delivered since the call last became active.
  DWORD CallStates() const { return callStates_; }
  // OR of every call origin seen while the call is active.
  DWORD Origins() const { return origins_; }

  // --- owned objects --------------------------------------------------------------------------
  // Party identifiers, owned by the call.
  TTapiCallPartyID* CallerID() const { return callerID_.get(); }
  TTapiCallPartyID* CalledID() const { return calledID_.get(); }
  TTapiCallPartyID* ConnectedID() const { return connectedID_.get(); }
  TTapiCallPartyID* RedirectionID() const { return redirectionID_.get(); }
  TTapiCallPartyID* RedirectingID() const { return redirectingID_.get(); }
  TTapiCallRemoteID* RemoteID() const { return remoteID_.get(); }
  TTapiCallInfo* Info() { return &info_; }
  TTapiCallStatus* Status() { return &status_; }
  TTapiCallParams* CallParams() { return &callParams_; }
  TTapiCallGatherDigits* GatherDigits() { return &gatherDigits_; }
  TTapiCallMonitorDigits* MonitorDigits() { return &monitorDigits_; }
  TTapiCallMonitorMedia* MonitorMedia() { return &monitorMedia_; }
  TTapiCallMonitorSilence* MonitorSilence() { return &monitorSilence_; }
  TTapiCommDevice* CommDevice() { return &commDevice_; }
  TTapiRelatedWaveDevice* WaveInDevice() { return &waveInDevice_; }
  TTapiRelatedWaveDevice* WaveOutDevice() { return &waveOutDevice_; }

  // Calls this one is tied to (conference, consultation); cleared by the line when either call
  // goes idle or is conferenced. No operation of the component sets them.
  TTapiCall* RelatedCalls[2] = {nullptr, nullptr};
  // Drops the links that point to call.
  void UnlinkRelated(const TTapiCall* call);

  // --- status ---------------------------------------------------------------------------------
  // LINECALLSTATUS field: 0 state, 1 state mode, 2 privilege, 3 features, 4/5 device-specific
  // size/offset, 6 features 2; 0 when the status cannot be read.
  DWORD GetStatus(int index);
  DWORD GetPrivilege() { return GetStatus(2); }
  std::string GetCallStateName();
  // Has a handle and a state outside IDLE and the held states.
  virtual bool IsActive();
  bool IsOwner();
  // lineSetCallPrivilege OWNER or MONITOR; raises ETapiError; drops the status cache.
  void SetOwner(bool value);
  // True when owner, or when AutoOwner and TAPI makes it owner. Never raises.
  bool EnsureOwner();
  bool WasDisconnected() const { return (callStates_ & platform::LINECALLSTATE_DISCONNECTED) != 0; }
  bool IsIncoming();
  bool IsOutgoing();

  // --- operations -----------------------------------------------------------------------------
  void Accept(const std::string& userUserInfo = std::string());
  void Answer(const std::string& userUserInfo = std::string());
  void Drop(const std::string& userUserInfo = std::string());
  // lineDeallocateCall (result ignored); the handle becomes 0.
  void Deallocate();

  // --- what the line tells the call -----------------------------------------------------------
  virtual void CallStateChanged(DWORD state, DWORD mode, DWORD privilege);
  virtual void CallInfoChanged(DWORD infoState);
  // A request tied to the call got its LINE_REPLY.
  void RequestReplied(LONG reply, TTapiRequest* request);
  static DWORD RequestKind(const TTapiRequest* request) { return request ? request->Kind : 0; }
  // Kind of the first pending request of the line tied to this call; 0 when none.
  DWORD PendingRequestKind();
  // Stores the state bits the line has delivered (the line ORs each state in).
  void AddCallState(DWORD state) { callStates_ |= state; }
  // The handle TAPI wrote for a make-call request.
  void AssignHandle(platform::HCALL handle) { handle_ = handle; }

  // Expires when the call object is freed: an event handler may free the call it is given.
  std::weak_ptr<const void> Life() const { return life_; }

  // TTapiCallLink
  platform::HCALL CallHandle() const override { return handle_; }
  DWORD LineMonitorDigitModes() const override;
  // TTapiRelatedOwner: this call on its line.
  Selection RelatedSelection() const override;

 protected:
  void SetActive(bool value);
  void SetConnected(bool value);
  void Register();

 private:
  TCustomTapiLine* line_;
  platform::HCALL handle_;
  bool active_ = false;
  bool autoOwner_ = true;
  DWORD startTick_ = 0;
  toolkit::TDateTime startTime_ = 0;
  DWORD busyMode_ = 0;
  std::unique_ptr<TTapiCallPartyID> calledID_;
  std::unique_ptr<TTapiCallPartyID> callerID_;
  bool registered_ = false;
  bool connected_ = false;
  std::unique_ptr<TTapiCallPartyID> connectedID_;
  DWORD connectedMode_ = 0;
  toolkit::TDateTime connectTime_ = 0;
  DWORD dialToneMode_ = 0;
  DWORD disconnectMode_ = 0;
  DWORD endTick_ = 0;
  toolkit::TDateTime endTime_ = 0;
  DWORD offeringMode_ = 0;
  DWORD origins_ = 0;
  std::unique_ptr<TTapiCallPartyID> redirectingID_;
  std::unique_ptr<TTapiCallPartyID> redirectionID_;
  std::unique_ptr<TTapiCallRemoteID> remoteID_;
  DWORD specialInfo_ = 0;
  DWORD callStates_ = 0;

  TTapiCallParams callParams_;
  TTapiCallInfo info_{this};
  TTapiCallStatus status_{this};
  TTapiCommDevice commDevice_{this};
  TTapiRelatedWaveDevice waveInDevice_{this, "wave/in"};
  TTapiRelatedWaveDevice waveOutDevice_{this, "wave/out"};
  TTapiCallGatherDigits gatherDigits_{this};
  TTapiCallMonitorDigits monitorDigits_{this};
  TTapiCallMonitorMedia monitorMedia_{this};
  TTapiCallMonitorSilence monitorSilence_{this};
  std::shared_ptr<const void> life_ = std::make_shared<int>(0);

};

}  // namespace telephony
