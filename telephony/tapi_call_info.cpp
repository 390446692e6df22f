/*
 * Fills and reads a call's LINECALLINFO and LINECALLSTATUS caches and implements the copying and
 * running rules of its monitoring options. Each Update fetches only while the cache block is
 * empty, starting from a block the size of the structure and letting FetchVarStruct do the fetch;
 * a failed fetch leaves the cache empty so the next read tries again. Field readers map an index
 * to a byte offset and give 0 or empty text for a bad index, a failed fetch or a field the
 * provider did not fill. Monitor mode setters raise while monitoring runs.
 */
#include "telephony/tapi_call_info.h"

#include <cstddef>
#include <cstring>

namespace telephony {

using platform::LINECALLINFO;
using platform::LINECALLSTATUS;

namespace {

// A dword of a fetched block, 0 past what the provider filled in.
DWORD ReadDWord(const TVarBlock& block, size_t offset) {
  // Example: with 100 readable bytes, offset 96 is read, while offset 100 returns 0.
  if (offset + 4 > block.ReadableSize()) return 0;
  return block.Dword(offset);
}

// Size fields of the LINECALLINFO texts, by string index (the offset field follows each).
constexpr size_t kInfoStrings[] = {
    offsetof(LINECALLINFO, dwCallerIDSize),          offsetof(LINECALLINFO, dwCallerIDNameSize),
    offsetof(LINECALLINFO, dwCalledIDSize),          offsetof(LINECALLINFO, dwCalledIDNameSize),
    offsetof(LINECALLINFO, dwConnectedIDSize),       offsetof(LINECALLINFO, dwConnectedIDNameSize),
    offsetof(LINECALLINFO, dwRedirectionIDSize),     offsetof(LINECALLINFO, dwRedirectionIDNameSize),
    offsetof(LINECALLINFO, dwRedirectingIDSize),     offsetof(LINECALLINFO, dwRedirectingIDNameSize),
    offsetof(LINECALLINFO, dwAppNameSize),           offsetof(LINECALLINFO, dwDisplayableAddressSize),
    offsetof(LINECALLINFO, dwCalledPartySize),       offsetof(LINECALLINFO, dwCommentSize),
    offsetof(LINECALLINFO, dwDisplaySize),           offsetof(LINECALLINFO, dwUserUserInfoSize),
    offsetof(LINECALLINFO, dwHighLevelCompSize),     offsetof(LINECALLINFO, dwLowLevelCompSize),
    offsetof(LINECALLINFO, dwChargingInfoSize),      offsetof(LINECALLINFO, dwTerminalModesSize),
    offsetof(LINECALLINFO, dwDevSpecificSize),
};
// Keeps the table at one size field per string index, 0 through kLastString, so GetInfoString
// never reads past its end.
static_assert(sizeof kInfoStrings / sizeof kInfoStrings[0] == TTapiCallInfo::kLastString + 1);

}  // namespace

// --- LINECALLINFO ---------------------------------------------------------------------------
LONG TTapiCallInfo::Update() {
  // A cached block is returned without calling TAPI; only Invalidate makes the next read fetch
  // again.
  if (block_.Assigned()) return 0;
  if (!call_) return platform::LINEERR_INVALCALLHANDLE;
  const platform::HCALL handle = call_->CallHandle();
  block_ = TVarBlock(kFirstSize);
  const LONG r =
      FetchVarStruct(block_, [&](TVarBlock& b) { return platform::lineGetCallInfoA(handle, b.As<LINECALLINFO>()); });
  // Freed on failure so Assigned stays false and a half-filled block is never read.
  if (r != 0) block_.Free();
  return r;
}

void TTapiCallInfo::Refresh() { CheckTapiResult(Update()); }

DWORD TTapiCallInfo::GetInfoDWord(int index) {
  size_t offset;
  // Index 11 lands at 60 and index 12 at 80, so the 16 bytes from 64 to 79 are never reachable by
  // index.
  if (index >= 0 && index < 12) offset = 16 + 4 * static_cast<size_t>(index);
  else if (index >= 12 && index <= kLastDWord) offset = 32 + 4 * static_cast<size_t>(index);
  else return 0;
  if (Update() != 0) return 0;
  return ReadDWord(block_, offset);
}

std::string TTapiCallInfo::GetInfoString(int index) {
  if (index < 0 || index > kLastString || Update() != 0) return {};
  // GetVarString reads the size field named here together with the offset field that follows it.
  return GetVarString(block_, kInfoStrings[index]);
}

// --- LINECALLSTATUS -------------------------------------------------------------------------
LONG TTapiCallStatus::Update() {
  if (block_.Assigned()) return 0;
  if (!call_) return platform::LINEERR_INVALCALLHANDLE;
  const platform::HCALL handle = call_->CallHandle();
  block_ = TVarBlock(kFirstSize);
  const LONG r = FetchVarStruct(
      block_, [&](TVarBlock& b) { return platform::lineGetCallStatus(handle, b.As<LINECALLSTATUS>()); });
  if (r != 0) block_.Free();
  return r;
}

DWORD TTapiCallStatus::GetStatusDWord(int index) {
  if (index < 0 || index > kLastDWord) return 0;
  if (Update() != 0) return 0;
  // Example: index 0, dwCallState, is at 12; index 6, dwCallFeatures2, is at 36.
  return ReadDWord(block_, 12 + 4 * static_cast<size_t>(index));
}

// --- options --------------------------------------------------------------------------------
void TTapiCallGatherDigitsOptions::Assign(const toolkit::TPersistent* source) {
  auto* s = dynamic_cast<const TTapiCallGatherDigitsOptions*>(source);
  if (!s) {
    // Any other source class goes to the base Assign; the gathered digits are never copied.
    TPersistent::Assign(source);
    return;
  }
  digitModes_ = s->digitModes_;
  terminationDigits_ = s->terminationDigits_;
  firstDigitTimeout_ = s->firstDigitTimeout_;
  interDigitTimeout_ = s->interDigitTimeout_;
  numDigits_ = s->numDigits_;
}

const std::string& TTapiCallGatherDigits::Finish() {
  // Text without a NUL is kept whole; either way gathering is marked over.
  const size_t nul = digits_.find('\0');
  if (nul != std::string::npos) digits_.resize(nul);
  running_ = false;
  return digits_;
}

void TTapiCallMonitorDigitsOptions::Assign(const toolkit::TPersistent* source) {
  auto* s = dynamic_cast<const TTapiCallMonitorDigitsOptions*>(source);
  if (!s) {
    TPersistent::Assign(source);
    return;
  }
  // Goes through the virtual setter, so assigning into a running monitor raises.
  SetDigitModes(s->digitModes_);
  autoSelect_ = s->autoSelect_;
}

void TTapiCallMonitorDigits::SetDigitModes(DWORD v) {
  if (running_) TapiRaise("Unable to set DigitModes while monitoring is active.");
  digitModes_ = v;
}

LONG TTapiCallMonitorDigits::Start() {
  const platform::HCALL handle = call_ ? call_->CallHandle() : 0;
  if (handle == 0) TapiRaise("MonitorDigits: No valid call");
  // Without AutoSelect, or on a line with no digit modes, it returns 0 and running stays false.
  if (!autoSelect_ || call_->LineMonitorDigitModes() == 0) return 0;
  using platform::LINEDIGITMODE_DTMF;
  using platform::LINEDIGITMODE_DTMFEND;
  using platform::LINEDIGITMODE_PULSE;
  static constexpr DWORD kModes[] = {LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF,
                                     LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMFEND, LINEDIGITMODE_DTMF,
                                     LINEDIGITMODE_PULSE};
  LONG r = 0;
  // The first mode the service accepts is recorded; if all fail, r holds the last error, and
  // digitModes_ and running_ stay unchanged.
  for (DWORD mode : kModes) {
    r = platform::lineMonitorDigits(handle, mode);
    if (r == 0) {
      digitModes_ = mode;
      running_ = true;
      break;
    }
  }
  return r;
}

void TTapiCallMonitorDigits::Stop() {
  const platform::HCALL handle = call_ ? call_->CallHandle() : 0;
  // A mode of 0 ends monitoring; its result is ignored and running is cleared even without a
  // handle.
  if (running_ && handle != 0) platform::lineMonitorDigits(handle, 0);
  running_ = false;
}

void TTapiCallMonitorMediaOptions::Assign(const toolkit::TPersistent* source) {
  auto* s = dynamic_cast<const TTapiCallMonitorMediaOptions*>(source);
  if (!s) {
    TPersistent::Assign(source);
    return;
  }
  SetMediaModes(s->mediaModes_);
}

void TTapiCallMonitorMedia::SetMediaModes(DWORD v) {
  if (running_) TapiRaise("Unable to set MediaModes while monitoring is active.");
  mediaModes_ = v;
}

void TTapiCallMonitorSilenceOptions::Assign(const toolkit::TPersistent* source) {
  if (auto* s = dynamic_cast<const TTapiCallMonitorSilenceOptions*>(source)) duration_ = s->duration_;
}

}  // namespace telephony
