// The device icon and configuration dialog of a line device. The simulated provider has one
// icon per device and nothing to configure: the dialog closes at once with success.
#include <string>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_provider.h"

namespace platform {

using tapisim::Fmt;
using tapisim::P;
using tapisim::Provider;
using tapisim::Quote;
using tapisim::Rec;

namespace {
constexpr std::uintptr_t kIconBase = 0x7100000;

LONG CheckLineDevice(Provider& p, DWORD device, const char* deviceClass) {
  tapisim::LineDevice* d = p.Line(device);
  if (!d) return LINEERR_BADDEVICEID;
  if (d->removed) return LINEERR_NODEVICE;
  if (deviceClass && std::string(deviceClass) != "tapi/line" && *deviceClass) return LINEERR_INVALDEVICECLASS;
  return 0;
}
}  // namespace

LONG lineGetIconA(DWORD dwDeviceID, const char* lpszDeviceClass, std::uintptr_t* lphIcon) {
  Rec rec("lineGetIconA", Fmt("device=%u class=%s", dwDeviceID, Quote(lpszDeviceClass).c_str()));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function, dwDeviceID)) return rec(*f);
  if (!lphIcon) return rec(LINEERR_INVALPOINTER);
  if (LONG r = CheckLineDevice(p, dwDeviceID, lpszDeviceClass)) return rec(r);
  *lphIcon = kIconBase + dwDeviceID;
  return rec(0);
}

LONG lineConfigDialogA(DWORD dwDeviceID, std::uintptr_t hwndOwner, const char* lpszDeviceClass) {
  Rec rec("lineConfigDialogA", Fmt("device=%u owner=0x%zx class=%s", dwDeviceID, static_cast<size_t>(hwndOwner),
                                   Quote(lpszDeviceClass).c_str()));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function, dwDeviceID)) return rec(*f);
  return rec(CheckLineDevice(p, dwDeviceID, lpszDeviceClass));
}

}  // namespace platform
