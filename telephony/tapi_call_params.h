#pragma once
// Parameters of an outgoing call and the LINECALLPARAMS block built from them for lineMakeCall.
#include <string>

#include "platform/tapi/tapi.h"
#include "telephony/tapi_utils.h"
#include "toolkit/persistent.h"

namespace telephony {

// The four LINEDIALPARAMS values.
class TTapiDialParams : public toolkit::TPersistent {
 public:
  DWORD DialPause() const { return dialPause_; }
  void SetDialPause(DWORD v) { dialPause_ = v; }
  DWORD DialSpeed() const { return dialSpeed_; }
  void SetDialSpeed(DWORD v) { dialSpeed_ = v; }
  DWORD DigitDuration() const { return digitDuration_; }
  void SetDigitDuration(DWORD v) { digitDuration_ = v; }
  DWORD WaitForDialtone() const { return waitForDialtone_; }
  void SetWaitForDialtone(DWORD v) { waitForDialtone_ = v; }

  void Assign(const toolkit::TPersistent* source) override;
  std::string ClassName() const override { return "TTapiDialParams"; }

 private:
  DWORD dialPause_ = 0, dialSpeed_ = 0, digitDuration_ = 0, waitForDialtone_ = 0;
};

class TTapiCallParams : public toolkit::TPersistent {
 public:
  // Size of the fixed part of LINECALLPARAMS; the texts follow it.
  static constexpr DWORD kFixedSize = sizeof(platform::LINECALLPARAMS);

  TTapiCallParams() = default;
  ~TTapiCallParams() override = default;
  TTapiCallParams(const TTapiCallParams&) = delete;
  TTapiCallParams& operator=(const TTapiCallParams&) = delete;

  DWORD AddressID() const { return addressID_; }
  void SetAddressID(DWORD v) { addressID_ = v; }
  DWORD AddressMode() const { return addressMode_; }
  void SetAddressMode(DWORD v) { addressMode_ = v; }
  DWORD BearerMode() const { return bearerMode_; }
  void SetBearerMode(DWORD v) { bearerMode_ = v; }
  const std::string& CalledParty() const { return calledParty_; }
  void SetCalledParty(const std::string& v) { calledParty_ = v; }
  const std::string& CallingPartyID() const { return callingPartyID_; }
  void SetCallingPartyID(const std::string& v) { callingPartyID_ = v; }
  DWORD CallParamFlags() const { return callParamFlags_; }
  void SetCallParamFlags(DWORD v) { callParamFlags_ = v; }
  const std::string& Comment() const { return comment_; }
  void SetComment(const std::string& v) { comment_ = v; }
  TTapiDialParams* DialParams() { return &dialParams_; }
  const TTapiDialParams* DialParams() const { return &dialParams_; }
  const std::string& DisplayableAddress() const { return displayableAddress_; }
  void SetDisplayableAddress(const std::string& v) { displayableAddress_ = v; }
  DWORD MaxRate() const { return maxRate_; }
  void SetMaxRate(DWORD v) { maxRate_ = v; }
  DWORD MediaMode() const { return mediaMode_; }
  void SetMediaMode(DWORD v) { mediaMode_ = v; }
  DWORD MinRate() const { return minRate_; }
  void SetMinRate(DWORD v) { minRate_ = v; }
  DWORD NoAnswerTimeout() const { return noAnswerTimeout_; }
  void SetNoAnswerTimeout(DWORD v) { noAnswerTimeout_ = v; }
  const std::string& OrigAddress() const { return origAddress_; }
  void SetOrigAddress(const std::string& v) { origAddress_ = v; }
  const std::string& TargetAddress() const { return targetAddress_; }
  void SetTargetAddress(const std::string& v) { targetAddress_ = v; }
  const std::string& UserUserInfo() const { return userUserInfo_; }
  void SetUserUserInfo(const std::string& v) { userUserInfo_ = v; }

  // One bit of CallParamFlags by index: 0 SECURE, 1 IDLE, 2 BLOCKID, 3 ORIGOFFHOOK,
  // 4 DESTOFFHOOK, 5 NOHOLDCONFERENCE, 6 PREDICTIVEDIAL, 7 ONESTEPTRANSFER. Other indexes read
  // False and write nothing.
  bool GetCallParamFlag(int index) const;
  void SetCallParamFlag(int index, bool value);

  // Copies every value (not the block) from another TTapiCallParams.
  void Assign(const toolkit::TPersistent* source) override;
  std::string ClassName() const override { return "TTapiCallParams"; }

  // Builds a new LINECALLPARAMS block, owned here and valid until the next build or destruction.
  const platform::LINECALLPARAMS* GetLineCallParams();
  // The last block built (dwTotalSize bytes), or nullptr.
  const platform::LINECALLPARAMS* Block() const;

 private:
  DWORD addressID_ = 0;
  DWORD addressMode_ = platform::LINEADDRESSMODE_ADDRESSID;
  DWORD bearerMode_ = platform::LINEBEARERMODE_VOICE;
  std::string calledParty_;
  std::string callingPartyID_;
  DWORD callParamFlags_ = 0;
  std::string comment_;
  TTapiDialParams dialParams_;
  std::string displayableAddress_;
  DWORD maxRate_ = 0;
  DWORD mediaMode_ = platform::LINEMEDIAMODE_INTERACTIVEVOICE;
  DWORD minRate_ = 0;
  DWORD noAnswerTimeout_ = 0;
  std::string origAddress_;
  TVarBlock block_;
  std::string targetAddress_;
  std::string userUserInfo_;
};

// The call parameters a line publishes; BlockID is flag index 2.
class TTapiLineCallParams : public TTapiCallParams {
 public:
  bool BlockID() const { return GetCallParamFlag(2); }
  void SetBlockID(bool v) { SetCallParamFlag(2, v); }
  std::string ClassName() const override { return "TTapiLineCallParams"; }
};

}  // namespace telephony
