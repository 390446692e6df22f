// Scripted structure contents: a test hands the provider the exact bytes a call delivers.
#include <algorithm>

#include "platform/tapi/tapi_provider.h"
#include "platform/tapi/tapi_sim.h"

namespace platform::tapisim {

// Entries are appended and TakeRawStructure takes the first match, so when one function has
// several scripts the oldest serves until it runs out. A times of zero or less is never counted
// down, so such a script answers every call.
void DeliverStructure(const std::string& function, std::vector<std::uint8_t> bytes, DWORD usedSize, int times) {
  std::lock_guard<std::mutex> lk(P().mu);
  P().rawStructures.push_back({function, std::move(bytes), usedSize, times});
}

std::optional<DWORD> Provider::TakeRawStructure(const std::string& fn, Image& img, DWORD total) {
  auto it = std::find_if(rawStructures.begin(), rawStructures.end(),
                         [&](const RawStructure& r) { return r.function == fn; });
  if (it == rawStructures.end()) return std::nullopt;
  std::vector<std::uint8_t> bytes = it->bytes;
  // The copy is zero-filled up to the fixed part, then rounded up to a multiple of four. For
  // example, 10 scripted bytes with an 8-byte fixed part stay 10 and pad to 12.
  bytes.resize(std::max<size_t>(bytes.size(), img.fixed), 0);
  const size_t padded = (bytes.size() + 3) & ~size_t{3};
  // Kept for the retry when this buffer cannot take it whole.
  if (total < img.fixed || padded > total) {
    // Only the image grows, to at least the padded size. The entry and its remaining count are
    // left as they were.
    img.bytes.resize(std::max(img.bytes.size(), padded), 0);
    return std::nullopt;
  }
  // The result is the scripted usedSize, whatever the number of bytes.
  const DWORD used = it->usedSize;
  if (it->times > 0 && --it->times == 0) rawStructures.erase(it);
  img.bytes = std::move(bytes);
  img.pairs.clear();
  return used;
}

}  // namespace platform::tapisim

namespace platform::tapisim {

bool PressDigits(DWORD callId, const std::string& digits, DWORD mode) {
  if (mode != LINEDIGITMODE_DTMF && mode != LINEDIGITMODE_PULSE) return false;
  const char* keys = mode == LINEDIGITMODE_PULSE ? "0123456789" : "0123456789ABCD*#";
  // Pulse takes only 0 to 9. An empty string, or any character outside the set, refuses the whole
  // string before anything is sent.
  if (digits.empty() || digits.find_first_not_of(keys) != std::string::npos) return false;
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  SimCall* c = p.FindCall(callId);
  if (!c || c->state != LINECALLSTATE_CONNECTED) return false;
  // A key is reported as pressed, then (DTMFEND) as released.
  std::vector<DWORD> reported{mode};
  // Each view gets only the modes it monitors. For example, keying "12" in DTMF sends a view that
  // monitors DTMF two messages, one per digit, each carrying the digit, the mode and the tick
  // count.
  if (mode == LINEDIGITMODE_DTMF) reported.push_back(LINEDIGITMODE_DTMFEND);
  for (char digit : digits) {
    for (CallView* v : p.ViewsOf(callId)) {
      LineOpen* open = p.FindOpen(v->line);
      if (!open) continue;
      for (DWORD m : reported)
        if (v->monitorDigitModes & m)
          p.SendToOpen(*open, LINE_MONITORDIGITS, v->handle, static_cast<unsigned char>(digit), m, GetTickCount());
    }
  }
  return true;
}

}  // namespace platform::tapisim
