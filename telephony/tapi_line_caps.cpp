/*
 * Reads and caches a line's LINEDEVCAPS block and the lineGetID data of devices tied to a line,
 * address or call. Every field and string read is bounded by the bytes the provider filled.
 * TTapiLineCaps fetches on first access with the session's line app, the device id and the
 * provider's versions, and frees the block on failure so the next access tries again.
 * TTapiRelatedDevice does the same with the owner's selection, and TTapiCommDevice closes the port
 * handle it holds before dropping its data.
 */
#include "telephony/tapi_line_caps.h"

#include <unistd.h>

#include <algorithm>

#include "telephony/tapi_device.h"

namespace telephony {

using namespace platform;

namespace {
// A (size, offset) pair that lies inside the provider's data; its text is bounded the same way.
std::string PairText(const TVarBlock& block, size_t pairOffset) {
  // The size and offset DWORDs take 8 bytes; a pair outside the readable data gives an empty
  // string instead of a read past it.
  if (pairOffset + 8 > block.ReadableSize()) return {};
  return GetVarString(block, pairOffset);
}
}  // namespace

// --- LINEDEVCAPS ----------------------------------------------------------------------------------
int TTapiLineCaps::DWordOffset(int index) {
  static const int kFirst[] = {12, 16, 20, 24, 32, 36, 28};  // the line-name pair comes before the id
  if (index < 0) return -1;
  // Beyond the table the fields run in two contiguous DWORD ranges, e.g. index 10 gives 40 + 4 * 3
  // = 52 and index 37 gives 204 + 4 = 208; anything above 47 has no field.
  if (index <= 6) return kFirst[index];
  if (index <= 35) return 40 + 4 * (index - 7);    // dwStringFormat .. dwUUICallInfoSize
  if (index <= 47) return 204 + 4 * (index - 36);  // dwNumTerminals .. dwDeviceClassesOffset
  return -1;
}

LONG TTapiLineCaps::Fetch() {
  // A cached block short-circuits, which is why Refresh clears before fetching.
  if (block_.Assigned()) return 0;
  if (!line_) return LINEERR_INVALPOINTER;
  const HLINEAPP app = line_->Session ? line_->Session->LineApp : 0;
  const DWORD device = static_cast<DWORD>(line_->DeviceID);
  const DWORD api = line_->ServiceProvider ? line_->ServiceProvider->APIVersion : 0;
  const DWORD ext = line_->ServiceProvider ? line_->ServiceProvider->ExtVersion : 0;
  block_ = TVarBlock(sizeof(LINEDEVCAPS));
  const LONG r = FetchVarStruct(block_, [&](TVarBlock& b) {
    return lineGetDevCapsA(app, device, api, ext, b.As<LINEDEVCAPS>());
  });
  // Freeing on failure keeps Cached false, so a later access retries.
  if (r != 0) block_.Free();
  return r;
}

DWORD TTapiLineCaps::GetDWord(int index) {
  Fetch();
  const int offset = DWordOffset(index);
  // The Fetch result is ignored; no caps, an unknown index and a field past the readable size all
  // give 0, the same as a real zero field.
  if (offset < 0 || !block_.Assigned() || static_cast<DWORD>(offset) + 4 > block_.ReadableSize()) return 0;
  return block_.Dword(static_cast<size_t>(offset));
}

std::string TTapiLineCaps::GetString(int index) {
  static const size_t kPairs[] = {offsetof(LINEDEVCAPS, dwProviderInfoSize), offsetof(LINEDEVCAPS, dwSwitchInfoSize),
                                  offsetof(LINEDEVCAPS, dwLineNameSize)};
  // The index is checked before Fetch, so a bad index costs no TAPI call.
  if (index < 0 || index > 2) return {};
  Fetch();
  if (!block_.Assigned()) return {};
  return PairText(block_, kPairs[index]);
}

const TVarBlock* TTapiLineCaps::GetCaps() {
  Fetch();
  return block_.Assigned() ? &block_ : nullptr;
}

void TTapiLineCaps::Refresh() {
  Clear();
  CheckTapiResult(Fetch());
}

// --- related devices -----------------------------------------------------------------------------------
LONG TTapiRelatedDevice::UpdateData() {
  if (block_.Assigned()) return 0;
  if (!owner_) TapiRaise("TTapiRelatedDevice.UpdateData failed! Invalid owner");
  const TTapiRelatedOwner::Selection sel = owner_->RelatedSelection();
  block_ = TVarBlock(1024);
  const LONG r = FetchVarStruct(
      block_,
      [&](TVarBlock& b) {
        return lineGetIDA(sel.line, sel.addressID, sel.call, sel.select, b.As<VARSTRING>(), deviceClass_.c_str());
      },
      true);
  if (r != 0) block_.Free();
  return r;
}

void TTapiRelatedDevice::CheckedUpdate() { CheckTapiResult(UpdateData()); }

void TTapiRelatedDevice::SetDeviceClass(const std::string& text) {
  Clear();
  deviceClass_ = text;
}

namespace {
// Bytes of the returned string that lie inside the provider's data.
DWORD StringBytes(const TVarBlock& b) {
  const DWORD size = b.Dword(offsetof(VARSTRING, dwStringSize));
  const DWORD offset = b.Dword(offsetof(VARSTRING, dwStringOffset));
  const DWORD limit = b.ReadableSize();
  // An offset at or past the limit gives 0 bytes; otherwise the size is clipped to the bytes that
  // remain, e.g. size 12, offset 1020 and limit 1024 give 4.
  if (limit < sizeof(VARSTRING) || offset >= limit) return 0;
  return std::min(size, limit - offset);
}
}  // namespace

int TTapiRelatedDevice::Count() {
  // Without an owner UpdateData would raise, so an empty, ownerless device just counts 0.
  if (!owner_ && !block_.Assigned()) return 0;
  UpdateData();
  if (!block_.Assigned()) return 0;
  // Partial trailing bytes are dropped, e.g. 10 bytes give 2 values.
  return static_cast<int>(StringBytes(block_) / 4);
}

LONG TTapiRelatedDevice::Get_DWORDNo(int index) {
  UpdateData();
  if (!block_.Assigned() || block_.Dword(offsetof(VARSTRING, dwStringFormat)) != STRINGFORMAT_BINARY ||
      StringBytes(block_) < 4)
    return -1;
  if (index < 0 || index >= Count()) TapiRaise("Get_DWORDNo failed! Invalid index ");
  const DWORD offset = block_.Dword(offsetof(VARSTRING, dwStringOffset));
  return static_cast<LONG>(block_.Dword(offset + 4 * static_cast<size_t>(index)));
}

std::intptr_t TTapiCommDevice::CommHandle() {
  if (!block_.Assigned() && owner_) UpdateData();
  if (!block_.Assigned() || block_.Dword(offsetof(VARSTRING, dwStringFormat)) != STRINGFORMAT_BINARY ||
      StringBytes(block_) < 4)
    return -1;
  return static_cast<std::int32_t>(block_.Dword(block_.Dword(offsetof(VARSTRING, dwStringOffset))));
}

void TTapiCommDevice::Clear() {
  if (block_.Assigned()) {
    // The handle is read while the block still exists; with the block assigned, CommHandle does
    // not fetch again.
    const std::intptr_t h = CommHandle();
    if (h != -1) ::close(static_cast<int>(h));  // the port TAPI opened for us
  }
  block_.Free();
}

}  // namespace telephony
