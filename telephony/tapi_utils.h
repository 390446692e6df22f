#pragma once
// The lowest layer of the telephony components: the TAPI error exception and texts, the
// variable-size structure protocol, and the name tables of call states and media modes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/tapi/tapi.h"
#include "toolkit/classes.h"
#include "toolkit/exception.h"

namespace telephony {

using platform::DWORD;
using platform::LONG;

// A TAPI result code (negative) with its message.
class ETapiError : public toolkit::Exception {
 public:
  explicit ETapiError(LONG code);                 // message: TapiErrorText(code)
  ETapiError(LONG code, const std::string& text);
  LONG ErrorCode() const { return errorCode_; }
 private:
  LONG errorCode_;
};

bool IsTapiError(LONG code);
[[noreturn]] void RaiseTapiError(LONG code);
LONG CheckTapiResult(LONG code);
// Raise the base exception with a message: always, or when the condition is false.
[[noreturn]] void TapiRaise(const std::string& message);
void TapiCheck(bool condition, const std::string& message);

std::string TapiErrorText(LONG code);
DWORD TAPIERROR_FORMATMESSAGE(LONG code);

// A heap block holding one variable-size structure: dwTotalSize, dwNeededSize and dwUsedSize
// first, then the fixed part and the variable part (strings by size/offset pairs).
class TVarBlock {
 public:
  TVarBlock() = default;
  explicit TVarBlock(DWORD size);  // zero-filled, dwTotalSize = size
  bool Assigned() const { return size_ != 0; }
  void Free();
  DWORD Size() const { return size_; }  // bytes allocated
  std::uint8_t* Data() { return reinterpret_cast<std::uint8_t*>(words_.data()); }
  const std::uint8_t* Data() const { return reinterpret_cast<const std::uint8_t*>(words_.data()); }
  template <class T> T* As() { return reinterpret_cast<T*>(Data()); }
  // 32-bit field at a byte offset; 0 outside the block.
  DWORD Dword(size_t offset) const;
  void SetDword(size_t offset, DWORD value);
  DWORD TotalSize() const { return Dword(0); }
  DWORD NeededSize() const { return Dword(4); }
  DWORD UsedSize() const { return Dword(8); }
  // Bytes of provider data that may be read: never past dwUsedSize, dwTotalSize or the block.
  DWORD ReadableSize() const;
  // Resizes to size bytes, keeping the first min(old, new) bytes; new bytes are zero.
  void Resize(DWORD size);
 private:
  std::vector<std::uint32_t> words_;
  DWORD size_ = 0;
};

// Largest block the protocol grows to; a provider asking for more gets LINEERR_NOMEM.
constexpr DWORD kMaxVarStructSize = 4u << 20;

// Before the call: grows the block to the needed size (or at least 1024 bytes) and clears
// dwNeededSize and dwUsedSize. Returns 0, or LINEERR_NOMEM when the needed size is beyond the cap.
LONG PrepareVarStruct(TVarBlock& block);
// After the call: LINEERR_STRUCTURETOOSMALL when the block must grow; shrinks a large block that
// was only partly used.
LONG CheckVarStruct(LONG result, TVarBlock& block);
// The whole loop around one TAPI call. Ends with LINEERR_STRUCTURETOOSMALL (instead of looping)
// when the provider reports "too small" without asking for more than the block already holds.
// alsoPhoneTooSmall repeats on PHONEERR_STRUCTURETOOSMALL too.
LONG FetchVarStruct(TVarBlock& block, const std::function<LONG(TVarBlock&)>& call, bool alsoPhoneTooSmall = false);

// Text of a (size, offset) pair at pairOffset: at most size bytes, ends at the first NUL, and
// never reads past the provider's data.
std::string GetVarString(const TVarBlock& block, size_t pairOffset);

// Name tables.
std::string CallStateToStr(DWORD state);
void MediaModesToStrings(DWORD modes, toolkit::TStrings& strings);
DWORD StrToMediaMode(const std::string& name, DWORD defaultMode);

}  // namespace telephony
