#pragma once
// The line device component: opens one TAPI line (privilege fallback, status-message masks),
// keeps its calls in two lists, turns the LINE_* messages the session dispatches to it into
// updates of its calls, addresses and caches and into events, issues the call requests Accept,
// Answer, Drop and MakeCall, and frees idle calls and drops disconnected ones by timers.
// TTapiLine is the published component forms place on themselves.
#include <functional>
#include <memory>
#include <string>

#include "platform/tapi/tapi.h"
#include "telephony/tapi_address.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_call_info.h"
#include "telephony/tapi_call_params.h"
#include "telephony/tapi_device.h"
#include "telephony/tapi_line_caps.h"
#include "telephony/tapi_lists.h"
#include "telephony/tapi_provider_info.h"
#include "toolkit/classes.h"
#include "toolkit/persistent.h"

namespace telephony {

class TCustomTapiLine;
class TTapiLine;

// Calls of a line; does not own them. Items reads without locking; callers lock.
class TTapiCallList : public TProtectedList<TTapiCall> {
 public:
  // Appends unless nullptr or already listed; the call's index.
  int Add(TTapiCall* call);
  // First call with that handle, or nullptr.
  TTapiCall* FindByHandle(platform::HCALL handle) const;
};

class TTapiLineDevSpecificList : public TTapiDeviceDevSpecificList {};

// --- options --------------------------------------------------------------------------------
class TTapiDeviceOptions : public toolkit::TPersistent {
 public:
  DWORD ReplyTimeout() const { return replyTimeout_; }
  void SetReplyTimeout(DWORD v) { replyTimeout_ = v; }
  bool SyncMode() const { return syncMode_; }
  void SetSyncMode(bool v) { syncMode_ = v; }
  void Assign(const toolkit::TPersistent* source) override;
  std::string ClassName() const override { return "TTapiDeviceOptions"; }

 private:
  DWORD replyTimeout_ = 60000;
  bool syncMode_ = true;
};

class TTapiLineOptions : public TTapiDeviceOptions {
 public:
  // Milliseconds a call may stay IDLE (resp. DISCONNECTED) before the line frees (resp. drops)
  // it; -1 switches the timer off, 0 makes a timer that never expires.
  std::int32_t AutoFreeIdleCalls() const { return autoFreeIdleCalls_; }
  void SetAutoFreeIdleCalls(std::int32_t v) { autoFreeIdleCalls_ = v; }
  std::int32_t AutoDropDiscCalls() const { return autoDropDiscCalls_; }
  void SetAutoDropDiscCalls(std::int32_t v) { autoDropDiscCalls_ = v; }
  void Assign(const toolkit::TPersistent* source) override;
  std::string ClassName() const override { return "TTapiLineOptions"; }

 private:
  std::int32_t autoFreeIdleCalls_ = 500;
  std::int32_t autoDropDiscCalls_ = 500;
};

// Copied into every call the line creates afterwards.
class TTapiCallOptions : public toolkit::TPersistent {
 public:
  bool AutoOwner() const { return autoOwner_; }
  void SetAutoOwner(bool v) { autoOwner_ = v; }
  TTapiCallGatherDigitsOptions* GatherDigits() { return &gatherDigits_; }
  TTapiCallMonitorDigitsOptions* MonitorDigits() { return &monitorDigits_; }
  TTapiCallMonitorSilenceOptions* MonitorSilence() { return &monitorSilence_; }
  // Not published.
  TTapiCallMonitorMediaOptions* MonitorMedia() { return &monitorMedia_; }
  void Assign(const toolkit::TPersistent* source) override;
  std::string ClassName() const override { return "TTapiCallOptions"; }

 private:
  bool autoOwner_ = true;
  TTapiCallGatherDigitsOptions gatherDigits_;
  TTapiCallMonitorDigitsOptions monitorDigits_;
  TTapiCallMonitorSilenceOptions monitorSilence_;
  TTapiCallMonitorMediaOptions monitorMedia_;
};

// Makes the line's call objects (the class reference of the call class): TTapiCall by default.
using TTapiCallClass = std::function<TTapiCall*(TCustomTapiLine* line, platform::HCALL handle)>;

// --- the line -------------------------------------------------------------------------------
class TCustomTapiLine : public TTapiDevice, public TTapiAddressLine {
 public:
  explicit TCustomTapiLine(toolkit::TComponent* owner = nullptr);
  ~TCustomTapiLine() override;

  // --- owned state --------------------------------------------------------------------------
  TTapiAddressList Addresses{this};
  toolkit::TStringList AddressNames;
  TTapiCallClass CallClass;
  TTapiCallList Calls;         // calls with a handle
  TTapiCallList PendingCalls;  // calls without one (a make-call waiting, a deallocated call)
  TTapiLineCaps Caps{this};
  TTapiLineStatus LineStatus{this};
  TTapiLinePhoneDevices PhoneDevices{this};
  TTapiSystemLocation Location;
  DWORD ActiveAddressStates = 0;
  DWORD ActiveLineStates = 0;
  DWORD WantedAddressStates = platform::LINEADDRESSSTATE_ALL;
  DWORD WantedLineStates = platform::LINEDEVSTATE_ALL;

  // --- published ----------------------------------------------------------------------------
  TTapiCallOptions* CallOptions() { return &callOptions_; }
  TTapiLineCallParams* CallParams() { return &callParams_; }
  DWORD MediaModes() const { return mediaModes_; }
  void SetMediaModes(DWORD v) { mediaModes_ = v; }
  TTapiLineOptions* Options() { return &options_; }
  TTapiLinePrivileges* Privileges() { return &privileges_; }

  // --- device -------------------------------------------------------------------------------
  const toolkit::TStrings& GetDevices() override;
  std::string GetDeviceName() override;
  std::uintptr_t GetDeviceIcon() override { return GetDeviceIcon(std::string()); }
  std::uintptr_t GetDeviceIcon(const std::string& deviceClass);
  DWORD GetReplyTimeout() const override { return options_.ReplyTimeout(); }
  bool GetSyncMode() const override { return options_.SyncMode(); }
  LONG Init(int id) override;
  void Done() override;
  // Raises "ConfigDialog failed! No device." when nothing is selected.
  virtual void ConfigDialog(std::uintptr_t ownerWindow);

  // --- open and close -----------------------------------------------------------------------
  void Open() override;
  void Close() override;
  // lineOpen with the privilege fallback and the status masks; the TAPI result.
  LONG OpenLine(const platform::LINECALLPARAMS* callParams);

  // --- call requests ------------------------------------------------------------------------
  void Accept(TTapiCall* call, const std::string& userUserInfo = std::string());
  void Answer(TTapiCall* call, const std::string& userUserInfo = std::string());
  void Drop(TTapiCall* call, const std::string& userUserInfo = std::string());
  // With CallParams. The call object has its handle on return in SyncMode, else at the reply.
  TTapiCall* MakeCall(const std::string& destAddress);
  TTapiCall* MakeCall(const std::string& destAddress, DWORD countryCode, const platform::LINECALLPARAMS* block);

  // --- calls --------------------------------------------------------------------------------
  TTapiCall* FindOrCreateCall(platform::HCALL handle, bool create);
  // lineGetCallStatus succeeds for the handle.
  bool CallHandleValid(platform::HCALL handle);
  void FileCall(TTapiCall* call);
  // Moves the call to the list that matches its handle (nullptr: every call); true when it is
  // now among the calls with a handle.
  bool RefileCall(TTapiCall* call = nullptr);
  // The call's destructor: its requests and timers go, and it leaves both lists.
  void ForgetCall(toolkit::TObject* object);
  // Every listed call drops its links to call.
  void UnlinkCall(TTapiCall* call);
  virtual LONG GetNewCalls();
  // Frees a call object of this line (the application's way to let a call go).
  void FreeCall(TTapiCall* call);

  // --- TTapiAddressLine ---------------------------------------------------------------------
  platform::HLINEAPP AddressLineApp() const override;
  DWORD AddressDeviceID() const override;
  DWORD AddressAPIVersion() const override;
  DWORD AddressExtVersion() const override;

  // --- messages -----------------------------------------------------------------------------
  void HandleMessage(DWORD_PTR hDevice, DWORD messageID, DWORD_PTR param1, DWORD_PTR param2,
                     DWORD_PTR param3) override;
  void DeviceStateChanged(DWORD state, DWORD detail1, DWORD detail2) override;
  void DeviceClosed() override;
  void DeviceRemoved(DWORD id) override;

  virtual void UpdateAddresses();
  virtual void HandleAddressState(DWORD addressID, DWORD states);
  virtual void HandleAgentStatus() {}
  virtual void HandleAppNewCall(platform::HCALL handle);
  virtual void HandleCallState(platform::HCALL handle, DWORD state, DWORD detail, DWORD privilege);
  virtual void HandleCallInfo(platform::HCALL handle, DWORD infoStates);
  virtual void HandleDevSpecific(platform::HCALL handle, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {}
  virtual void HandleDevSpecificFeature() {}
  virtual void HandleGatherDigits(platform::HCALL handle, DWORD termination);
  virtual void HandleGenerate(platform::HCALL handle, DWORD termination);
  virtual void HandleMonitorDigits(platform::HCALL handle, DWORD digit, DWORD digitMode);
  virtual void HandleMonitorMedia(platform::HCALL handle, DWORD mediaMode, DWORD tick);
  virtual void HandleMonitorTone(platform::HCALL handle, DWORD value);

  // --- event-firing operations (TTapiLine fires the events) ---------------------------------
  virtual void DoAddressState(TTapiAddress* address, DWORD states) {}
  virtual void DoCallBegin(TTapiCall* call) {}
  virtual void DoCallEnd(TTapiCall* call) {}
  virtual void DoCallInfo(TTapiCall* call, DWORD infoStates) {}
  virtual void DoCallPrivilege(TTapiCall* call, DWORD privilege) {}
  virtual void DoCallState(TTapiCall* call, DWORD state, DWORD detail, DWORD privilege) {}
  virtual void DoCallDeallocate(TTapiCall* call) {}
  void DoDevSpecificReply(DWORD requestID, DWORD addressID, platform::HCALL call, const std::string& data,
                          DWORD param, LONG replyCode) override {}
  void DoDevSpecificTimeout(DWORD requestID, DWORD addressID, platform::HCALL call, const std::string& data,
                            DWORD param, DWORD timeout) override {}
  virtual void DoDigit(TTapiCall* call, DWORD digit, DWORD digitMode) {}
  virtual void DoDigits(TTapiCall* call, const std::string& digits, DWORD termination) {}
  virtual void DoGenerate(TTapiCall* call, DWORD termination) {}
  virtual void DoMediaMode(TTapiCall* call, DWORD mediaMode, DWORD tick) {}
  virtual void DoTone(TTapiCall* call, DWORD appSpecific) {}
  virtual void DoSilence(TTapiCall* call) {}
  virtual void DoNewCall(TTapiCall* call) {}

  // --- requests and timers ------------------------------------------------------------------
  void NotifyRequestReply(TTapiRequest& request, int index, LONG replyCode) override;
  void NotifyRequestTimeout(TTapiRequest& request, int index) override;
  void FreeRequestCalls(TTapiRequest& request, bool timedOut) override;
  bool IsCallObject(const toolkit::TObject* object) const override;
  void DoInternalTimer(DWORD id, TTapiRequest* timer) override;
  void ScheduleFreeIdle(TTapiCall* call);
  void ScheduleDropDisconnected(TTapiCall* call);

 protected:
  // Raises "TAPI device not active." / "%s not active." when the line is not open.
  void RequireOpen();
  // Raises "<what>! Invalid call." unless the call is listed with a handle.
  void CheckCall(TTapiCall* call, const std::string& what);
  // Lets go of everything tied to the open line; lineClose only when the line is still ours.
  void ReleaseLine(bool closeHandle);

 private:
  LONG CallRequest(TTapiCall* call, const std::string& userUserInfo, const char* what, DWORD kind,
                   LONG (*function)(platform::HCALL, const char*, DWORD));
  void ScheduleTimer(TTapiCall* call, std::int32_t delay, DWORD state, DWORD kind);
  void FreeCallsOf(TTapiCallList& list);

  TTapiCallOptions callOptions_;
  TTapiLineCallParams callParams_;
  DWORD mediaModes_ = 0;
  TTapiLineOptions options_;
  TTapiLinePrivileges privileges_;
};

// --- published component and its events -----------------------------------------------------
using TTapiLineRingEvent = std::function<void(TTapiLine* Sender, DWORD RingMode, DWORD RingCount)>;
using TTapiAddressStateEvent = std::function<void(TTapiLine* Sender, TTapiAddress* Address, DWORD AddressState)>;
using TTapiCallStateEvent = std::function<void(TTapiLine* Sender, TTapiCall* Call, DWORD CallState)>;
using TTapiCallPrivilegeEvent = std::function<void(TTapiLine* Sender, TTapiCall* Call, DWORD CallPrivilege)>;
using TTapiCallEvent = std::function<void(TTapiLine* Sender, TTapiCall* Call)>;
using TLineCallInfoEvent = std::function<void(TTapiLine* Sender, TTapiCall* Call, DWORD InfoState)>;
using TTapiCallDigitEvent = std::function<void(TTapiLine* Sender, TTapiCall* Call, char Digit)>;
using TTapiCallGatherDigitsEvent =
    std::function<void(TTapiLine* Sender, TTapiCall* Call, const std::string& Digits, DWORD Termination)>;
using TTapiCallGenerateEvent = std::function<void(TTapiLine* Sender, TTapiCall* Call, DWORD GenerateTermination)>;
using TTapiCallToneEvent = std::function<void(TTapiLine* Sender, TTapiCall* Call, DWORD AppSpecific)>;
using TTapiDevSpecificReplyEvent = std::function<void(TTapiLine* Sender, DWORD RequestID, DWORD AddressID,
                                                      platform::HCALL Call, const std::string& Data, DWORD Param,
                                                      LONG ReplyCode)>;
using TTapiDevSpecificTimeoutEvent = std::function<void(TTapiLine* Sender, DWORD RequestID, DWORD AddressID,
                                                        platform::HCALL Call, const std::string& Data, DWORD Param,
                                                        DWORD Timeout)>;

class TTapiLine : public TCustomTapiLine {
 public:
  explicit TTapiLine(toolkit::TComponent* owner = nullptr) : TCustomTapiLine(owner) {}

  // Published: Active (GetActive/SetActive), DeviceName (GetDeviceName/SetDeviceName),
  // CallOptions, CallParams, MediaModes, Options, Privileges; the device events OnDeviceClose,
  // OnDeviceRemove, OnDeviceState, OnTapiReply and OnTapiTimeout.
  TTapiLineRingEvent OnRing;
  TTapiAddressStateEvent OnAddressState;
  TTapiCallStateEvent OnCallState;
  TTapiCallPrivilegeEvent OnCallPrivilege;
  TTapiCallEvent OnIdle, OnOffering, OnAccepted, OnDialtone, OnDialing, OnRingback, OnBusy, OnSpecialInfo,
      OnConnected, OnProceeding, OnHold, OnHoldPendTrans, OnDisconnected;
  TLineCallInfoEvent OnCallInfo;
  TTapiCallEvent OnCallerID, OnCalledID, OnConnectedID;
  TTapiCallEvent OnNewCall, OnCallDeallocate, OnCallBegin, OnCallEnd;
  TTapiCallDigitEvent OnDigit;
  TTapiCallGatherDigitsEvent OnDigits;
  TTapiCallGenerateEvent OnGenerate;
  TTapiCallToneEvent OnTone;
  TTapiCallEvent OnSilence;
  // Public, not published.
  TTapiCallEvent OnConferenced, OnHoldPendConf, OnUnknownState;
  TTapiCallEvent OnRedirectionID, OnRedirectingID;
  TTapiCallEvent OnMediaMode;
  TTapiDevSpecificReplyEvent OnDevSpecificReply;
  TTapiDevSpecificTimeoutEvent OnDevSpecificTimeout;

  void DoAddressState(TTapiAddress* address, DWORD states) override;
  void DoCallBegin(TTapiCall* call) override;
  void DoCallEnd(TTapiCall* call) override;
  void DoCallInfo(TTapiCall* call, DWORD infoStates) override;
  void DoCallPrivilege(TTapiCall* call, DWORD privilege) override;
  void DoCallState(TTapiCall* call, DWORD state, DWORD detail, DWORD privilege) override;
  void DoCallDeallocate(TTapiCall* call) override;
  void DoDevSpecificReply(DWORD requestID, DWORD addressID, platform::HCALL call, const std::string& data,
                          DWORD param, LONG replyCode) override;
  void DoDevSpecificTimeout(DWORD requestID, DWORD addressID, platform::HCALL call, const std::string& data,
                            DWORD param, DWORD timeout) override;
  void DoDigit(TTapiCall* call, DWORD digit, DWORD digitMode) override;
  void DoDigits(TTapiCall* call, const std::string& digits, DWORD termination) override;
  void DoGenerate(TTapiCall* call, DWORD termination) override;
  void DoMediaMode(TTapiCall* call, DWORD mediaMode, DWORD tick) override;
  void DoTone(TTapiCall* call, DWORD appSpecific) override;
  void DoSilence(TTapiCall* call) override;
  void DoNewCall(TTapiCall* call) override;
  // OnDeviceState, then OnRing for RINGING.
  void DoDeviceState(DWORD state, DWORD detail1, DWORD detail2) override;
};

}  // namespace telephony
