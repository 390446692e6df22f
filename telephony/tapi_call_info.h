#pragma once
// What a call keeps of the service's view of it: the LINECALLINFO and LINECALLSTATUS caches,
// filled on first read and dropped when the service announces a change, and the per-call
// gather-digits, digit, media and silence monitoring objects with their options.
#include <string>

#include "platform/tapi/tapi.h"
#include "telephony/tapi_utils.h"
#include "toolkit/persistent.h"

namespace telephony {

// What the caches and monitors need of their call. The call object implements it; its handle
// changes over its life (assigned when a request completes, 0 once deallocated).
class TTapiCallLink {
 public:
  virtual ~TTapiCallLink() = default;
  virtual platform::HCALL CallHandle() const = 0;
  // The line's LINEDEVCAPS dwMonitorDigitModes; 0 when the caps cannot be read.
  virtual DWORD LineMonitorDigitModes() const = 0;
};

// --- LINECALLINFO ---------------------------------------------------------------------------
class TTapiCallInfo {
 public:
  static constexpr DWORD kFirstSize = sizeof(platform::LINECALLINFO);  // the TAPI 2.0 size
  static constexpr int kLastDWord = 72;
  static constexpr int kLastString = 20;

  explicit TTapiCallInfo(TTapiCallLink* call) : call_(call) {}
  virtual ~TTapiCallInfo() = default;
  TTapiCallInfo(const TTapiCallInfo&) = delete;
  TTapiCallInfo& operator=(const TTapiCallInfo&) = delete;
  TTapiCallLink* Call() const { return call_; }

  // Index 0-11: dwLineDeviceID .. dwMonitorMediaModes (offset 16 + 4*i); 12-72: dwOrigin ..
  // dwReceivingFlowspecOffset (offset 32 + 4*i). 0 for any other index or an unreadable call.
  DWORD GetInfoDWord(int index);
  // Index 0 CallerID, 1 CallerIDName, 2 CalledID, 3 CalledIDName, 4 ConnectedID,
  // 5 ConnectedIDName, 6 RedirectionID, 7 RedirectionIDName, 8 RedirectingID,
  // 9 RedirectingIDName, 10 AppName, 11 DisplayableAddress, 12 CalledParty, 13 Comment,
  // 14 Display, 15 UserUserInfo, 16 HighLevelComp, 17 LowLevelComp, 18 ChargingInfo,
  // 19 TerminalModes, 20 DevSpecific. Empty for any other index or an unreadable call.
  std::string GetInfoString(int index);
  // Fetches unless cached; a TAPI error raises ETapiError.
  virtual void Refresh();
  // Fetches unless cached; the TAPI result (the cache stays empty on failure).
  LONG Update();
  void Invalidate() { block_.Free(); }
  bool Cached() const { return block_.Assigned(); }
  const TVarBlock& Block() const { return block_; }

 private:
  TTapiCallLink* call_;
  TVarBlock block_;
};

// --- LINECALLSTATUS -------------------------------------------------------------------------
class TTapiCallStatus {
 public:
  static constexpr DWORD kFirstSize = sizeof(platform::LINECALLSTATUS);
  static constexpr int kLastDWord = 6;

  explicit TTapiCallStatus(TTapiCallLink* call) : call_(call) {}
  TTapiCallStatus(const TTapiCallStatus&) = delete;
  TTapiCallStatus& operator=(const TTapiCallStatus&) = delete;
  TTapiCallLink* Call() const { return call_; }

  // Index 0 dwCallState, 1 dwCallStateMode, 2 dwCallPrivilege, 3 dwCallFeatures,
  // 4 dwDevSpecificSize, 5 dwDevSpecificOffset, 6 dwCallFeatures2; 0 otherwise or on failure.
  DWORD GetStatusDWord(int index);
  LONG Update();
  void Invalidate() { block_.Free(); }
  bool Cached() const { return block_.Assigned(); }
  const TVarBlock& Block() const { return block_; }

 private:
  TTapiCallLink* call_;
  TVarBlock block_;
};

// --- gather digits --------------------------------------------------------------------------
class TTapiCallGatherDigitsOptions : public toolkit::TPersistent {
 public:
  DWORD DigitModes() const { return digitModes_; }
  void SetDigitModes(DWORD v) { digitModes_ = v; }
  const std::string& Digits() const { return digits_; }
  void SetDigits(const std::string& v) { digits_ = v; }
  const std::string& TerminationDigits() const { return terminationDigits_; }
  void SetTerminationDigits(const std::string& v) { terminationDigits_ = v; }
  DWORD FirstDigitTimeout() const { return firstDigitTimeout_; }
  void SetFirstDigitTimeout(DWORD v) { firstDigitTimeout_ = v; }
  DWORD InterDigitTimeout() const { return interDigitTimeout_; }
  void SetInterDigitTimeout(DWORD v) { interDigitTimeout_ = v; }
  DWORD NumDigits() const { return numDigits_; }
  void SetNumDigits(DWORD v) { numDigits_ = v; }

  // Copies the published values (not the gathered text).
  void Assign(const toolkit::TPersistent* source) override;
  std::string ClassName() const override { return "TTapiCallGatherDigitsOptions"; }

 protected:
  DWORD digitModes_ = platform::LINEDIGITMODE_DTMF;
  std::string digits_;
  std::string terminationDigits_ = "*#";
  DWORD firstDigitTimeout_ = 5000;
  DWORD interDigitTimeout_ = 5000;
  DWORD numDigits_ = 0;
};

class TTapiCallGatherDigits : public TTapiCallGatherDigitsOptions {
 public:
  explicit TTapiCallGatherDigits(TTapiCallLink* call) : call_(call) {}
  TTapiCallLink* Call() const { return call_; }
  bool Running() const { return running_; }
  void SetRunning(bool v) { running_ = v; }
  // LINE_GATHERDIGITS arrived: the gathered text ends at its first NUL and gathering is over.
  const std::string& Finish();
  std::string ClassName() const override { return "TTapiCallGatherDigits"; }

 private:
  TTapiCallLink* call_;
  bool running_ = false;
};

// --- digit monitoring -----------------------------------------------------------------------
class TTapiCallMonitorDigitsOptions : public toolkit::TPersistent {
 public:
  DWORD DigitModes() const { return digitModes_; }
  virtual void SetDigitModes(DWORD v) { digitModes_ = v; }
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool v) { autoSelect_ = v; }

  void Assign(const toolkit::TPersistent* source) override;
  std::string ClassName() const override { return "TTapiCallMonitorDigitsOptions"; }

 protected:
  DWORD digitModes_ = platform::LINEDIGITMODE_DTMF;
  bool autoSelect_ = true;
};

class TTapiCallMonitorDigits : public TTapiCallMonitorDigitsOptions {
 public:
  explicit TTapiCallMonitorDigits(TTapiCallLink* call) : call_(call) {}
  TTapiCallLink* Call() const { return call_; }
  bool Running() const { return running_; }
  void SetRunning(bool v) { running_ = v; }  // clears without telling the service
  // Raises while monitoring runs.
  void SetDigitModes(DWORD v) override;

  // Starts monitoring with the first mode the service accepts, trying PULSE|DTMF, PULSE|DTMFEND,
  // DTMF, then PULSE; only with AutoSelect and a line that can monitor digits at all. Returns
  // the last TAPI result. Raises when the call has no handle.
  LONG Start();
  // Stops monitoring when it runs and the call still has a handle.
  void Stop();
  std::string ClassName() const override { return "TTapiCallMonitorDigits"; }

 private:
  TTapiCallLink* call_;
  bool running_ = false;
};

// --- media monitoring -----------------------------------------------------------------------
class TTapiCallMonitorMediaOptions : public toolkit::TPersistent {
 public:
  DWORD MediaModes() const { return mediaModes_; }
  virtual void SetMediaModes(DWORD v) { mediaModes_ = v; }

  void Assign(const toolkit::TPersistent* source) override;
  std::string ClassName() const override { return "TTapiCallMonitorMediaOptions"; }

 protected:
  DWORD mediaModes_ = 0;
};

class TTapiCallMonitorMedia : public TTapiCallMonitorMediaOptions {
 public:
  explicit TTapiCallMonitorMedia(TTapiCallLink* call) : call_(call) {}
  TTapiCallLink* Call() const { return call_; }
  bool Running() const { return running_; }
  void SetRunning(bool v) { running_ = v; }
  void SetMediaModes(DWORD v) override;  // raises while monitoring runs
  std::string ClassName() const override { return "TTapiCallMonitorMedia"; }

 private:
  TTapiCallLink* call_;
  bool running_ = false;
};

// --- silence monitoring ---------------------------------------------------------------------
class TTapiCallMonitorSilenceOptions : public toolkit::TPersistent {
 public:
  DWORD Duration() const { return duration_; }
  void SetDuration(DWORD v) { duration_ = v; }

  // Copies from the same class; any other source is ignored.
  void Assign(const toolkit::TPersistent* source) override;
  std::string ClassName() const override { return "TTapiCallMonitorSilenceOptions"; }

 protected:
  DWORD duration_ = 0;
};

class TTapiCallMonitorSilence : public TTapiCallMonitorSilenceOptions {
 public:
  explicit TTapiCallMonitorSilence(TTapiCallLink* call) : call_(call) {}
  TTapiCallLink* Call() const { return call_; }
  bool Running() const { return running_; }
  void SetRunning(bool v) { running_ = v; }
  std::string ClassName() const override { return "TTapiCallMonitorSilence"; }

 private:
  TTapiCallLink* call_;
  bool running_ = false;
};

}  // namespace telephony
