/*
 * Gives the telephony layer its error exception and error texts, the grow-and-retry protocol for
 * provider structures, and name tables for call states and media modes. TapiErrorText turns a
 * negative code into a message id with TAPIERROR_FORMATMESSAGE and asks two modules for that
 * message. FetchVarStruct repeats PrepareVarStruct, the caller's TAPI call and CheckVarStruct on
 * one TVarBlock until the block is big enough or an error ends the loop. GetVarString then reads
 * the block's strings, bounded by ReadableSize.
 */
#include "telephony/tapi_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace telephony {

ETapiError::ETapiError(LONG code) : toolkit::Exception(TapiErrorText(code)), errorCode_(code) {}
ETapiError::ETapiError(LONG code, const std::string& text) : toolkit::Exception(text), errorCode_(code) {}

bool IsTapiError(LONG code) { return code < 0; }
void RaiseTapiError(LONG code) { throw ETapiError(code); }
LONG CheckTapiResult(LONG code) {
  if (code < 0) RaiseTapiError(code);
  return code;
}
void TapiRaise(const std::string& message) { throw toolkit::Exception(message); }
void TapiCheck(bool condition, const std::string& message) {
  if (!condition) TapiRaise(message);
}

DWORD TAPIERROR_FORMATMESSAGE(LONG code) {
  const DWORD c = static_cast<DWORD>(code);
  // Codes above 0xFFFF0000 keep only their low 16 bits, e.g. 0xFFFF0005 gives 5.
  if (c > 0xFFFF0000u) return c & 0xFFFFu;
  // With bit 28 set, 0x90000005 gives 5 + 0xF000 = 0xF005; with it clear, 0x80000005 gives 0xE005.
  if (c & 0x10000000u) return c - 0x90000000u + 0xF000u;
  return c - 0x80000000u + 0xE000u;
}

namespace {
// Drops bytes up to and including space at both ends; the unsigned cast keeps bytes of 0x80 and
// above from counting as blanks.
std::string TrimBlanks(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}
}  // namespace

// TAPI32.DLL is asked first and TAPIUI.DLL second; the first non-empty trimmed text wins, and
// otherwise the raw code prints in hex, e.g. -2147483645 gives "TAPI-Error 0x80000003".
std::string TapiErrorText(LONG code) {
  if (code >= 0) return "The operation completed successfully.";
  const DWORD id = TAPIERROR_FORMATMESSAGE(code);
  for (const char* module : {"TAPI32.DLL", "TAPIUI.DLL"}) {
    std::string text = TrimBlanks(platform::TapiModuleMessage(module, id));
    if (!text.empty()) return text;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "TAPI-Error 0x%X", static_cast<unsigned>(code));
  return buf;
}

// --- variable-size blocks ---------------------------------------------------------------------
TVarBlock::TVarBlock(DWORD size) {
  Resize(size);
  // A block under 4 bytes has no room for dwTotalSize, so nothing is written.
  if (size >= 4) SetDword(0, size);
}

void TVarBlock::Free() {
  words_.clear();
  words_.shrink_to_fit();
  size_ = 0;
}

DWORD TVarBlock::Dword(size_t offset) const {
  // Any field reaching past the allocated size reads 0, so an empty block reports zero total,
  // needed and used sizes.
  if (offset + 4 > size_) return 0;
  DWORD v;
  std::memcpy(&v, Data() + offset, 4);
  return v;
}

void TVarBlock::SetDword(size_t offset, DWORD value) {
  if (offset + 4 <= size_) std::memcpy(Data() + offset, &value, 4);
}

DWORD TVarBlock::ReadableSize() const { return std::min({UsedSize(), TotalSize(), size_}); }

// Storage is rounded up to whole dwords (170 bytes take 43 words), and on growth everything from
// the old size to the end of the last word is zeroed, including stale padding left by an earlier
// shrink.
void TVarBlock::Resize(DWORD size) {
  const DWORD old = size_;
  words_.resize((static_cast<size_t>(size) + 3) / 4, 0);
  size_ = size;
  if (size > old) std::memset(Data() + old, 0, words_.size() * 4 - old);
}

// Example: needed 1501 with total 1024 grows to (1501+3)&~3 = 1504; needed 0 with total 200 grows
// to 1024; total 1024 or more with needed not above it is left at its size.
LONG PrepareVarStruct(TVarBlock& block) {
  const DWORD needed = block.NeededSize();
  const DWORD total = block.TotalSize();
  DWORD newSize = 0;
  if (needed > total) newSize = (needed + 3) & ~3u;
  else if (total < 1024) newSize = 1024;
  // The newSize < needed test catches round-up wrap: needed 0xFFFFFFFE rounds to 0.
  if (newSize > kMaxVarStructSize || (needed > total && newSize < needed)) return platform::LINEERR_NOMEM;
  if (newSize) {
    // An unallocated block first gets the 12 header bytes so the header writes have somewhere to
    // land.
    if (!block.Assigned()) block.Resize(12);
    block.SetDword(4, newSize);
    block.Resize(newSize);
    block.SetDword(0, newSize);
    // Clears everything after the header, so the provider never sees data left by an earlier call.
    std::memset(block.Data() + 12, 0, newSize - 12);
  }
  // These are cleared whether or not the block grew, so the check after the call reads only what
  // this call wrote.
  block.SetDword(4, 0);
  block.SetDword(8, 0);
  return 0;
}

LONG CheckVarStruct(LONG result, TVarBlock& block) {
  // A call that succeeded but reports needing more than the total also counts as too small; the
  // needed size is raised to at least 1024 so the next prepare grows the block.
  if (result == platform::LINEERR_STRUCTURETOOSMALL || (result == 0 && block.TotalSize() < block.NeededSize())) {
    block.SetDword(4, std::max<DWORD>(block.NeededSize(), 1024));
    return platform::LINEERR_STRUCTURETOOSMALL;
  }
  if (result != 0) return result;
  const DWORD used = block.UsedSize();
  const DWORD total = block.TotalSize();
  // Only a block that is more than 1024 bytes used, partly unused and fully allocated shrinks,
  // e.g. used 5000 of 8192 with needed 4000 becomes 5000 bytes.
  if (used < total && used > 1024 && total <= block.Size()) {
    const DWORD size = std::max(used, block.NeededSize());
    block.Resize(size);
    block.SetDword(0, size);
  }
  return 0;
}

LONG FetchVarStruct(TVarBlock& block, const std::function<LONG(TVarBlock&)>& call, bool alsoPhoneTooSmall) {
  for (;;) {
    if (LONG r = PrepareVarStruct(block)) return r;
    // The raw result goes through CheckVarStruct, so a success that needs more space also loops.
    LONG r = CheckVarStruct(call(block), block);
    const bool tooSmall = r == platform::LINEERR_STRUCTURETOOSMALL ||
                          (alsoPhoneTooSmall && r == platform::PHONEERR_STRUCTURETOOSMALL);
    if (!tooSmall) return r;
    // A provider that says "too small" but asks for no more than we have would loop forever.
    if (block.NeededSize() <= block.TotalSize()) return r;
  }
}

// Example: size 40 and offset 160 with 170 readable bytes give n = 10, and strnlen cuts the text
// at the first NUL within those 10 bytes.
std::string GetVarString(const TVarBlock& block, size_t pairOffset) {
  const DWORD size = block.Dword(pairOffset);
  const DWORD offset = block.Dword(pairOffset + 4);
  const DWORD limit = block.ReadableSize();
  if (size == 0 || offset >= limit) return {};
  const DWORD n = std::min<DWORD>(size, limit - offset);
  const char* p = reinterpret_cast<const char*>(block.Data()) + offset;
  return std::string(p, strnlen(p, n));
}

// --- name tables ------------------------------------------------------------------------------
std::string CallStateToStr(DWORD state) {
  // Each case is a single bit; a combination or an unlisted value such as 0x3 prints as
  // "LINECALLSTATE_$3".
  switch (state) {
    case 0x1: return "IDLE";
    case 0x2: return "OFFERING";
    case 0x4: return "ACCEPTED";
    case 0x8: return "DIALTONE";
    case 0x10: return "DIALING";
    case 0x20: return "RINGBACK";
    case 0x40: return "BUSY";
    case 0x80: return "SPECIALINFO";
    case 0x100: return "CONNECTED";
    case 0x200: return "PROCEEDING";
    case 0x400: return "ONHOLD";
    case 0x800: return "CONFERENCED";
    case 0x1000: return "ONHOLDPENDCONF";
    case 0x2000: return "ONHOLDPENDTRANSFER";
    case 0x4000: return "DISCONNECTED";
    default: break;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "LINECALLSTATE_$%X", state);
  return buf;
}

namespace {
struct MediaName {
  DWORD bit;
  const char* name;
};
// The table's order sets the order of the names MediaModesToStrings adds.
const MediaName kMediaNames[] = {
    {0x2, "UNKNOWN"},     {0x4, "INTERACTIVEVOICE"}, {0x8, "AUTOMATEDVOICE"}, {0x10, "DATAMODEM"},
    {0x20, "G3FAX"},      {0x40, "TDD"},             {0x80, "G4FAX"},         {0x100, "DIGITALDATA"},
    {0x200, "TELETEX"},   {0x400, "VIDEOTEX"},       {0x800, "TELEX"},        {0x1000, "MIXED"},
    {0x2000, "ADSI"},     {0x4000, "VOICEVIEW"},
};
}  // namespace

// Bits not in the table, such as 0x1 or 0x8000, add no name.
void MediaModesToStrings(DWORD modes, toolkit::TStrings& strings) {
  strings.Clear();
  for (const auto& m : kMediaNames)
    if (modes & m.bit) strings.Add(m.name);
}

DWORD StrToMediaMode(const std::string& name, DWORD defaultMode) {
  for (const auto& m : kMediaNames)
    if (name == m.name) return m.bit;
  // "VIDEO" is matched outside the table, so MediaModesToStrings never writes it; the match is
  // case-sensitive, and any other name yields defaultMode.
  if (name == "VIDEO") return 0x8000;
  return defaultMode;
}

}  // namespace telephony
