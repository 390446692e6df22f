/*
 * Copies call and dial settings between persistent objects and packs them into one LINECALLPARAMS
 * block. The block is the fixed structure followed by each non-empty text with its terminating
 * NUL, and size and offset fields point at each text. TTapiCallParams owns that block in block_,
 * and GetLineCallParams frees and rebuilds it on every call, so a pointer from it or from Block
 * holds only until the next build. TTapiDialParams lives by value inside TTapiCallParams and is
 * copied through its own Assign.
 */
#include "telephony/tapi_call_params.h"

#include <cstddef>
#include <cstring>

namespace telephony {

using platform::LINECALLPARAMS;

void TTapiDialParams::Assign(const toolkit::TPersistent* source) {
  // Only another TTapiDialParams or a subclass is copied field by field; any other source, null
  // included since dynamic_cast then yields null, goes to the base Assign.
  if (auto* s = dynamic_cast<const TTapiDialParams*>(source)) {
    dialPause_ = s->dialPause_;
    dialSpeed_ = s->dialSpeed_;
    digitDuration_ = s->digitDuration_;
    waitForDialtone_ = s->waitForDialtone_;
    return;
  }
  TPersistent::Assign(source);
}

bool TTapiCallParams::GetCallParamFlag(int index) const {
  // Indexes 0 to 7 map to bit 1u << index, so index 2 tests 0x4; negative or larger indexes read
  // false instead of shifting out of range.
  if (index < 0 || index > 7) return false;
  return (callParamFlags_ & (1u << index)) != 0;
}

void TTapiCallParams::SetCallParamFlag(int index, bool value) {
  // Out-of-range indexes leave callParamFlags_ unchanged.
  if (index < 0 || index > 7) return;
  if (value) callParamFlags_ |= 1u << index;
  else callParamFlags_ &= ~(1u << index);
}

void TTapiCallParams::Assign(const toolkit::TPersistent* source) {
  auto* s = dynamic_cast<const TTapiCallParams*>(source);
  if (!s) {
    TPersistent::Assign(source);
    return;
  }
  // Self-assignment stops here; block_ is never copied, so the target keeps its own last build.
  if (s == this) return;
  addressID_ = s->addressID_;
  addressMode_ = s->addressMode_;
  bearerMode_ = s->bearerMode_;
  calledParty_ = s->calledParty_;
  callingPartyID_ = s->callingPartyID_;
  callParamFlags_ = s->callParamFlags_;
  comment_ = s->comment_;
  // The dial values go through TTapiDialParams::Assign rather than a member copy.
  dialParams_.Assign(&s->dialParams_);
  displayableAddress_ = s->displayableAddress_;
  maxRate_ = s->maxRate_;
  mediaMode_ = s->mediaMode_;
  minRate_ = s->minRate_;
  noAnswerTimeout_ = s->noAnswerTimeout_;
  origAddress_ = s->origAddress_;
  targetAddress_ = s->targetAddress_;
  userUserInfo_ = s->userUserInfo_;
}

const LINECALLPARAMS* TTapiCallParams::GetLineCallParams() {
  // The old block is released before the new size is computed, which also invalidates any pointer
  // handed out earlier.
  block_.Free();
  struct Text {
    const std::string* text;
    size_t sizeField, offsetField;
  };
  // The order in which the texts follow the fixed part.
  const Text texts[] = {
      {&calledParty_, offsetof(LINECALLPARAMS, dwCalledPartySize), offsetof(LINECALLPARAMS, dwCalledPartyOffset)},
      {&callingPartyID_, offsetof(LINECALLPARAMS, dwCallingPartyIDSize),
       offsetof(LINECALLPARAMS, dwCallingPartyIDOffset)},
      {&comment_, offsetof(LINECALLPARAMS, dwCommentSize), offsetof(LINECALLPARAMS, dwCommentOffset)},
      {&displayableAddress_, offsetof(LINECALLPARAMS, dwDisplayableAddressSize),
       offsetof(LINECALLPARAMS, dwDisplayableAddressOffset)},
      {&origAddress_, offsetof(LINECALLPARAMS, dwOrigAddressSize), offsetof(LINECALLPARAMS, dwOrigAddressOffset)},
      {&targetAddress_, offsetof(LINECALLPARAMS, dwTargetAddressSize),
       offsetof(LINECALLPARAMS, dwTargetAddressOffset)},
      {&userUserInfo_, offsetof(LINECALLPARAMS, dwUserUserInfoSize), offsetof(LINECALLPARAMS, dwUserUserInfoOffset)},
  };
  // Each non-empty text takes its length plus one NUL byte; an empty text takes no space and
  // leaves its size and offset fields zero.
  size_t variable = 0;
  for (const auto& t : texts)
    if (!t.text->empty()) variable += t.text->size() + 1;
  // Rounds up to a multiple of 4: a fixed part plus texts summing to 210 bytes gives 212, while
  // 212 stays 212.
  const DWORD total = static_cast<DWORD>((kFixedSize + variable + 3) & ~size_t{3});
  block_ = TVarBlock(total);  // zero-filled, dwTotalSize set

  auto* p = block_.As<LINECALLPARAMS>();
  p->dwBearerMode = bearerMode_;
  p->dwMinRate = minRate_;
  p->dwMaxRate = maxRate_;
  p->dwMediaMode = mediaMode_;
  p->dwCallParamFlags = callParamFlags_;
  p->dwAddressMode = addressMode_;
  p->dwAddressID = addressID_;
  p->DialParams.dwDialPause = dialParams_.DialPause();
  p->DialParams.dwDialSpeed = dialParams_.DialSpeed();
  p->DialParams.dwDigitDuration = dialParams_.DigitDuration();
  p->DialParams.dwWaitForDialtone = dialParams_.WaitForDialtone();
  p->dwNoAnswerTimeout = noAnswerTimeout_;

  DWORD offset = kFixedSize;
  // Walks the texts in the same order as the sizing loop, so the offsets land inside the space
  // reserved for them.
  for (const auto& t : texts) {
    if (t.text->empty()) continue;
    const DWORD size = static_cast<DWORD>(t.text->size() + 1);  // keeps its terminating NUL
    // Only the characters are copied; the NUL counted in size is the zero already in the
    // zero-filled block.
    std::memcpy(block_.Data() + offset, t.text->data(), t.text->size());
    // The size and offset fields are written by byte offset, using the offsetof pairs from texts.
    block_.SetDword(t.sizeField, size);
    block_.SetDword(t.offsetField, offset);
    offset += size;
  }
  return p;
}

const LINECALLPARAMS* TTapiCallParams::Block() const {
  // Null until GetLineCallParams has built a block.
  return block_.Assigned() ? reinterpret_cast<const LINECALLPARAMS*>(block_.Data()) : nullptr;
}

}  // namespace telephony
