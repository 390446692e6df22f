/*
 * Fetches and caches the LINEADDRESSCAPS of an address through its line, and answers dword and
 * string queries from the cached block. Update fetches only when nothing is cached, so after each
 * Invalidate the next getter pays for one fetch. TTapiAddress drops its caches on state changes
 * and falls back to a numbered name when the caps hold no text.
 */
#include "telephony/tapi_address.h"

#include "toolkit/sysutils.h"

namespace telephony {

using platform::LINEADDRESSCAPS;

LONG TTapiAddressCaps::Update() {
  if (block_.Assigned()) return 0;
  TTapiAddressLine* line = address_ ? address_->Line() : nullptr;
  if (!line) return platform::LINEERR_INVALLINEHANDLE;
  block_ = TVarBlock(kFirstSize);
  const LONG r = FetchVarStruct(block_, [&](TVarBlock& b) {
    return platform::lineGetAddressCapsA(line->AddressLineApp(), line->AddressDeviceID(), address_->AddressID(),
                                         line->AddressAPIVersion(), line->AddressExtVersion(),
                                         b.As<LINEADDRESSCAPS>());
  });
  if (r != 0) block_.Free();
  return r;
}

DWORD TTapiAddressCaps::GetCapsDWord(int index) {
  size_t offset;
  // Indexes 0..2 map to offsets 12, 16 and 20. Indexes 3..51 map to 32..224: index 3 gives
  // 20+12=32, index 51 gives 20+204=224. Offsets 24 and 28 are skipped.
  if (index >= 0 && index <= 2) offset = 12 + 4 * static_cast<size_t>(index);
  else if (index >= 3 && index <= kLastDWord) offset = 20 + 4 * static_cast<size_t>(index);
  else return 0;
  if (Update() != 0) return 0;
  // A provider of an older version fills less than the whole fixed part.
  if (offset + 4 > block_.ReadableSize()) return 0;
  return block_.Dword(offset);
}

std::string TTapiAddressCaps::GetCapsString(int index) {
  if (index != 0 || Update() != 0) return {};
  return GetVarString(block_, offsetof(LINEADDRESSCAPS, dwAddressSize));
}

TTapiAddress::TTapiAddress(TTapiAddressLine* line, DWORD addressID) : addressID_(addressID), line_(line) {}

LONG TTapiAddress::Invalidate() {
  caps_.Invalidate();
  status_.Invalidate();
  return 0;
}

void TTapiAddress::AddressStateChanged(DWORD addressState) {
  if (addressState & platform::LINEADDRESSSTATE_CAPSCHANGE) caps_.Invalidate();
  else status_.Invalidate();
}

std::string TTapiAddress::GetName() {
  std::string name = caps_.GetCapsString(0);
  // An address whose caps cannot be read, or hold an empty text, gets a name such as "Address 2".
  if (name.empty()) name = toolkit::Format("Address %d", static_cast<int>(addressID_));
  return name;
}

}  // namespace telephony
