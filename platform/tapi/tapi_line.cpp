// The line* and phone* calls, answered by the simulated provider.
#include <cstring>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_provider.h"
#include "platform/tapi/tapi_service.h"
#include "platform/text/control_characters.h"

namespace platform {

using tapisim::AppState;
using tapisim::CallView;
using tapisim::Image;
using tapisim::LineOpen;
using tapisim::P;
using tapisim::Provider;
using tapisim::Quote;
using tapisim::Rec;
using tapisim::SimCall;
using tapisim::Fmt;

namespace {

// Initialize lowers a requested version to kHighestApi and refuses anything below kLowestApi.
constexpr DWORD kHighestApi = TAPI_VERSION2_2;
constexpr DWORD kLowestApi = TAPI_VERSION1_0;

// Shared by lineInitializeExA and phoneInitializeExA; phone picks the PHONEERR codes and the phone
// device count. An injected error is checked first, so it is returned even for null pointers.
// Pointers, service, structure size, event-mode option and lowest version are then checked in that
// order. On success the app gets a new handle, its own event in params->Handles.hEvent, and the
// lesser of its requested version and kHighestApi.
LONG Initialize(bool phone, std::uintptr_t* handle, const char* appName, DWORD* numDevs, DWORD* apiVersion,
                LINEINITIALIZEEXPARAMS* params, Rec& rec) {
  const LONG invalPointer = phone ? PHONEERR_INVALPOINTER : LINEERR_INVALPOINTER;
  // StartService runs before P().mu is taken. Its result is only looked at after the
  // injected-error and pointer checks.
  const bool serviceRuns = tapisim::StartService();
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  if (!handle || !numDevs || !apiVersion || !params) return rec(invalPointer);
  if (!serviceRuns) return rec(phone ? PHONEERR_RESOURCEUNAVAIL : LINEERR_RESOURCEUNAVAIL);
  if (params->dwTotalSize < sizeof(LINEINITIALIZEEXPARAMS))
    return rec(phone ? PHONEERR_STRUCTURETOOSMALL : LINEERR_STRUCTURETOOSMALL);
  if (params->dwOptions != LINEINITIALIZEEXOPTION_USEEVENT)  // only event mode is offered
    return rec(phone ? PHONEERR_OPERATIONUNAVAIL : LINEERR_OPERATIONUNAVAIL);
  if (*apiVersion < kLowestApi) return rec(phone ? PHONEERR_INCOMPATIBLEAPIVERSION : LINEERR_INCOMPATIBLEAPIVERSION);
  auto app = std::make_unique<AppState>();
  app->handle = p.NewHandle();
  app->phone = phone;
  app->name = appName ? appName : "";
  app->apiVersion = std::min(*apiVersion, kHighestApi);
  app->event = std::make_unique<TapiEvent>();
  *handle = app->handle;
  *numDevs = static_cast<DWORD>(phone ? p.phones.size() : p.lines.size());
  *apiVersion = app->apiVersion;
  params->dwNeededSize = params->dwUsedSize = sizeof(LINEINITIALIZEEXPARAMS);
  // Each app has its own event, which GetMessage resets once the app's queue empties.
  params->Handles.hEvent = app->event.get();
  // The device count written above is the size of the device list, so removed devices are counted
  // too.
  rec.args += Fmt(" -> handle=0x%zx devices=%u", static_cast<size_t>(app->handle), *numDevs);
  // The app is stored only after every output is written, so any failed check leaves p.apps
  // unchanged.
  p.apps[app->handle] = std::move(app);
  return rec(0);
}

LONG ShutdownLocked(bool phone, std::uintptr_t handle, Rec& rec, bool& lastApp);

// ShutdownLocked releases P().mu before the control server stops. Stopping joins the serving
// thread, and a command that thread is running, such as DEVICES, takes P().mu, so holding the lock
// here could wait forever.
LONG Shutdown(bool phone, std::uintptr_t handle, Rec& rec) {
  bool lastApp = false;
  LONG r = ShutdownLocked(phone, handle, rec, lastApp);
  // The socket opened for the program closes with its last application, and the SIP lines'
  // agents stop (their registrations removed) while the program still runs, not at its exit.
  if (lastApp) {
    tapisim::StopControlServer();
    tapisim::StopSipLines();
  }
  return r;
}

// lastApp becomes true only when autoSetup is on and this was the last registered app, line or
// phone.
LONG ShutdownLocked(bool phone, std::uintptr_t handle, Rec& rec, bool& lastApp) {
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  AppState* app = p.FindApp(handle, phone);
  if (!app) return rec(phone ? PHONEERR_INVALAPPHANDLE : LINEERR_INVALAPPHANDLE);
  if (!phone) {
    // Only line apps hold opens here. Handles are gathered first so that CloseOpen never runs
    // inside the loop over p.opens.
    std::vector<HLINE> toClose;
    for (auto& [h, open] : p.opens)
      if (open.app == handle) toClose.push_back(h);
    for (HLINE h : toClose) p.CloseOpen(h, false);
  }
  // The event is moved to retiredEvents rather than destroyed, because a GetMessage call for this
  // app may still be waiting on it outside the lock.
  p.retiredEvents.push_back(std::move(app->event));
  p.apps.erase(handle);
  lastApp = p.autoSetup && p.apps.empty();
  return rec(0);
}

// Makes at most two passes. The first takes a queued message if there is one; otherwise, unless
// timeout is 0, it waits on the app's event outside P().mu, with 0xFFFFFFFF meaning no limit. The
// second pass takes a message that arrived meanwhile or fails with OPERATIONFAILED. It also
// notices an app shut down during the wait, which gives INVALAPPHANDLE.
LONG GetMessage(bool phone, std::uintptr_t handle, LINEMESSAGE* msg, DWORD timeout, Rec& rec) {
  const LONG failed = phone ? PHONEERR_OPERATIONFAILED : LINEERR_OPERATIONFAILED;
  for (int pass = 0; pass < 2; ++pass) {
    TapiEvent* event;
    {
      std::lock_guard<std::mutex> lk(P().mu);
      Provider& p = P();
      if (auto f = p.Injected(rec.function)) return rec(*f);
      AppState* app = p.FindApp(handle, phone);
      if (!app) return rec(phone ? PHONEERR_INVALAPPHANDLE : LINEERR_INVALAPPHANDLE);
      // The app is checked before the pointer, so a bad handle with a null msg reports
      // INVALAPPHANDLE.
      if (!msg) return rec(phone ? PHONEERR_INVALPOINTER : LINEERR_INVALPOINTER);
      if (!app->queue.empty()) {
        *msg = app->queue.front();
        app->queue.pop_front();
        // The event is reset only once the queue is empty, so it stays set while messages remain
        // and the next wait returns at once.
        if (app->queue.empty()) app->event->Reset();
        rec.args += Fmt(" -> msg=%u dev=0x%zx inst=0x%zx p1=0x%zx p2=0x%zx p3=0x%zx", msg->dwMessageID,
                        static_cast<size_t>(msg->hDevice), static_cast<size_t>(msg->dwCallbackInstance),
                        static_cast<size_t>(msg->dwParam1), static_cast<size_t>(msg->dwParam2),
                        static_cast<size_t>(msg->dwParam3));
        return rec(0);
      }
      if (timeout == 0 || pass == 1) return rec(failed);
      event = app->event.get();  // retired events stay alive, so waiting outside the lock is safe
    }
    event->Wait(timeout == 0xFFFFFFFFu ? INFINITE_WAIT : static_cast<int>(timeout));
  }
  return rec(failed);
}

// Picks the highest version both sides accept, min(high, devHigh), and fails when that is below
// either low or the caller's range is inverted. For example, app 0x10003–0x20002 against device
// 0x10004–0x30000 gives 0x20002. App 0x30001–0x30002 against a device topping out at 0x20002
// fails, since 0x20002 < 0x30001.
LONG NegotiateApi(const LINEDEVCAPS*, DWORD low, DWORD high, DWORD devLow, DWORD devHigh, DWORD* version,
                  LONG incompatible) {
  DWORD v = std::min(high, devHigh);
  if (v < std::max(low, devLow) || low > high) return incompatible;
  *version = v;
  return 0;
}

}  // namespace

// --- line side -------------------------------------------------------------------------------
LONG lineInitializeExA(HLINEAPP* lphLineApp, HINSTANCE, LINECALLBACK, const char* lpszFriendlyAppName,
                       DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion, LINEINITIALIZEEXPARAMS* params) {
  Rec rec("lineInitializeExA", Fmt("app=%s api=0x%x options=%u", Quote(lpszFriendlyAppName).c_str(),
                                   lpdwAPIVersion ? *lpdwAPIVersion : 0u, params ? params->dwOptions : 0u));
  return Initialize(false, lphLineApp, lpszFriendlyAppName, lpdwNumDevs, lpdwAPIVersion, params, rec);
}

// Shuts down a line app; its opens are closed before it is removed.
LONG lineShutdown(HLINEAPP hLineApp) {
  Rec rec("lineShutdown", Fmt("app=0x%zx", static_cast<size_t>(hLineApp)));
  return Shutdown(false, hLineApp, rec);
}

LONG lineGetMessage(HLINEAPP hLineApp, LINEMESSAGE* lpMessage, DWORD dwTimeout) {
  Rec rec("lineGetMessage", Fmt("app=0x%zx timeout=%u", static_cast<size_t>(hLineApp), dwTimeout));
  return GetMessage(false, hLineApp, lpMessage, dwTimeout, rec);
}

LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion, DWORD dwAPIHighVersion,
                             DWORD* lpdwAPIVersion, LINEEXTENSIONID* lpExtensionID) {
  Rec rec("lineNegotiateAPIVersion", Fmt("app=0x%zx device=%u low=0x%x high=0x%x", static_cast<size_t>(hLineApp),
                                         dwDeviceID, dwAPILowVersion, dwAPIHighVersion));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  // Injected errors can be aimed at a single device id.
  if (auto f = p.Injected(rec.function, dwDeviceID)) return rec(*f);
  if (!p.FindApp(hLineApp, false)) return rec(LINEERR_INVALAPPHANDLE);
  if (!lpdwAPIVersion || !lpExtensionID) return rec(LINEERR_INVALPOINTER);
  auto* d = p.Line(dwDeviceID);
  // An id past the list gives BADDEVICEID; an id in the list whose device was removed gives
  // NODEVICE.
  if (!d) return rec(LINEERR_BADDEVICEID);
  if (d->removed) return rec(LINEERR_NODEVICE);
  // The extension id is zeroed before negotiation, so the caller gets zero even when the versions
  // turn out incompatible.
  std::memset(lpExtensionID, 0, sizeof *lpExtensionID);
  return rec(NegotiateApi(nullptr, dwAPILowVersion, dwAPIHighVersion, d->cfg.apiLow, d->cfg.apiHigh, lpdwAPIVersion,
                          LINEERR_INCOMPATIBLEAPIVERSION));
}

LONG lineNegotiateExtVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtLowVersion,
                             DWORD dwExtHighVersion, DWORD* lpdwExtVersion) {
  Rec rec("lineNegotiateExtVersion", Fmt("app=0x%zx device=%u api=0x%x low=0x%x high=0x%x",
                                         static_cast<size_t>(hLineApp), dwDeviceID, dwAPIVersion, dwExtLowVersion,
                                         dwExtHighVersion));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function, dwDeviceID)) return rec(*f);
  if (!p.FindApp(hLineApp, false)) return rec(LINEERR_INVALAPPHANDLE);
  if (!lpdwExtVersion) return rec(LINEERR_INVALPOINTER);
  auto* d = p.Line(dwDeviceID);
  if (!d) return rec(LINEERR_BADDEVICEID);
  if (d->removed) return rec(LINEERR_NODEVICE);
  // An extHigh of 0 marks a line without extensions, which is refused before any range is
  // compared.
  if (d->cfg.extHigh == 0) return rec(LINEERR_OPERATIONUNAVAIL);
  return rec(NegotiateApi(nullptr, dwExtLowVersion, dwExtHighVersion, d->cfg.extLow, d->cfg.extHigh, lpdwExtVersion,
                          LINEERR_INCOMPATIBLEEXTVERSION));
}

namespace {
// Validates app, device and API version for the line calls; app 0 skips the app check. d is set
// whenever the device exists, even when a later check fails. The API version must lie within
// apiLow..apiHigh inclusive.
LONG CheckDevice(Provider& p, HLINEAPP app, DWORD dev, DWORD api, tapisim::LineDevice*& d) {
  if (app != 0 && !p.FindApp(app, false)) return LINEERR_INVALAPPHANDLE;
  d = p.Line(dev);
  if (!d) return LINEERR_BADDEVICEID;
  if (d->removed) return LINEERR_NODEVICE;
  if (api < d->cfg.apiLow || api > d->cfg.apiHigh) return LINEERR_INCOMPATIBLEAPIVERSION;
  return 0;
}
}  // namespace

LONG lineGetDevCapsA(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                     LINEDEVCAPS* caps) {
  Rec rec("lineGetDevCapsA", Fmt("app=0x%zx device=%u api=0x%x ext=0x%x total=%u", static_cast<size_t>(hLineApp),
                                 dwDeviceID, dwAPIVersion, dwExtVersion, caps ? caps->dwTotalSize : 0u));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function, dwDeviceID)) return rec(*f);
  // Checked here because CheckDevice lets app 0 through.
  if (!hLineApp) return rec(LINEERR_INVALAPPHANDLE);
  tapisim::LineDevice* d;
  if (LONG r = CheckDevice(p, hLineApp, dwDeviceID, dwAPIVersion, d)) return rec(r);
  if (!caps) return rec(LINEERR_INVALPOINTER);
  const auto& c = d->cfg;
  // The image starts as the fixed part. Str and Bin add the variable data while filling in each
  // size and offset pair. Deliver's result is the call's result.
  Image img(sizeof(LINEDEVCAPS));
  img.Str(offsetof(LINEDEVCAPS, dwProviderInfoSize), offsetof(LINEDEVCAPS, dwProviderInfoOffset), c.providerInfo);
  img.Str(offsetof(LINEDEVCAPS, dwSwitchInfoSize), offsetof(LINEDEVCAPS, dwSwitchInfoOffset), c.switchInfo);
  img.Put(offsetof(LINEDEVCAPS, dwPermanentLineID), 0x10000 + dwDeviceID);
  img.Str(offsetof(LINEDEVCAPS, dwLineNameSize), offsetof(LINEDEVCAPS, dwLineNameOffset), c.name);
  img.Put(offsetof(LINEDEVCAPS, dwStringFormat), STRINGFORMAT_ASCII);
  img.Put(offsetof(LINEDEVCAPS, dwAddressModes), LINEADDRESSMODE_ADDRESSID);
  // At least one address is reported even when none is configured. lineGetAddressCapsA then
  // accepts address 0 only.
  img.Put(offsetof(LINEDEVCAPS, dwNumAddresses), static_cast<DWORD>(std::max<size_t>(1, c.addresses.size())));
  img.Put(offsetof(LINEDEVCAPS, dwBearerModes), LINEBEARERMODE_VOICE);
  img.Put(offsetof(LINEDEVCAPS, dwMediaModes), c.mediaModes);
  img.Put(offsetof(LINEDEVCAPS, dwMonitorDigitModes), c.digitModes);
  img.Put(offsetof(LINEDEVCAPS, dwMaxNumActiveCalls), 1);
  img.Put(offsetof(LINEDEVCAPS, dwLineStates), c.lineStates);
  img.Put(offsetof(LINEDEVCAPS, dwLineFeatures), 0x8 /* make call */);
  // Two NUL-terminated names followed by the literal's own NUL. sizeof is 22 (10 + 11 + 1), and
  // the list ends with an empty name.
  static const char kClasses[] = "tapi/line\0tapi/phone\0";
  img.Bin(offsetof(LINEDEVCAPS, dwDeviceClassesSize), offsetof(LINEDEVCAPS, dwDeviceClassesOffset), kClasses,
          sizeof kClasses);
  return rec(p.Deliver(rec.function, caps, img));
}

LONG lineGetAddressCapsA(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAddressID, DWORD dwAPIVersion,
                         DWORD dwExtVersion, LINEADDRESSCAPS* caps) {
  Rec rec("lineGetAddressCapsA", Fmt("app=0x%zx device=%u address=%u api=0x%x ext=0x%x",
                                     static_cast<size_t>(hLineApp), dwDeviceID, dwAddressID, dwAPIVersion,
                                     dwExtVersion));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function, dwDeviceID)) return rec(*f);
  if (!hLineApp) return rec(LINEERR_INVALAPPHANDLE);
  tapisim::LineDevice* d;
  if (LONG r = CheckDevice(p, hLineApp, dwDeviceID, dwAPIVersion, d)) return rec(r);
  if (!caps) return rec(LINEERR_INVALPOINTER);
  const auto& c = d->cfg;
  // With no configured addresses, only id 0 is valid and its address text is empty. With three
  // addresses, ids 0 to 2 index c.addresses.
  if (dwAddressID >= std::max<size_t>(1, c.addresses.size())) return rec(LINEERR_INVALADDRESSID);
  Image img(sizeof(LINEADDRESSCAPS));
  img.Put(offsetof(LINEADDRESSCAPS, dwLineDeviceID), dwDeviceID);
  img.Str(offsetof(LINEADDRESSCAPS, dwAddressSize), offsetof(LINEADDRESSCAPS, dwAddressOffset),
          c.addresses.empty() ? std::string() : c.addresses[dwAddressID]);
  img.Put(offsetof(LINEADDRESSCAPS, dwAddressSharing), 1);
  img.Put(offsetof(LINEADDRESSCAPS, dwAddressStates), c.addressStates);
  img.Put(offsetof(LINEADDRESSCAPS, dwCallInfoStates), 0xFFFFFF);
  // The same five party-id flags are offered for caller, called and connected ids.
  const DWORD party = LINECALLPARTYID_BLOCKED | LINECALLPARTYID_OUTOFAREA | LINECALLPARTYID_NAME |
                      LINECALLPARTYID_ADDRESS | LINECALLPARTYID_UNKNOWN;
  img.Put(offsetof(LINEADDRESSCAPS, dwCallerIDFlags), party);
  img.Put(offsetof(LINEADDRESSCAPS, dwCalledIDFlags), party);
  img.Put(offsetof(LINEADDRESSCAPS, dwConnectedIDFlags), party);
  img.Put(offsetof(LINEADDRESSCAPS, dwCallStates), 0x417F);
  img.Put(offsetof(LINEADDRESSCAPS, dwDisconnectModes), LINEDISCONNECTMODE_NORMAL);
  img.Put(offsetof(LINEADDRESSCAPS, dwMaxNumActiveCalls), 1);
  // These are the bits lineGetCallStatus can report for owners: accept, answer and drop.
  img.Put(offsetof(LINEADDRESSCAPS, dwCallFeatures), 0x1 | 0x4 | 0x20);
  img.Put(offsetof(LINEADDRESSCAPS, dwAddressFeatures), 0x1);
  img.Put(offsetof(LINEADDRESSCAPS, dwConnectedModes), LINECONNECTEDMODE_ACTIVE);
  img.Put(offsetof(LINEADDRESSCAPS, dwOfferingModes), LINEOFFERINGMODE_ACTIVE);
  img.Put(offsetof(LINEADDRESSCAPS, dwAvailableMediaModes), c.mediaModes);
  return rec(p.Deliver(rec.function, caps, img));
}

LONG lineOpenA(HLINEAPP hLineApp, DWORD dwDeviceID, HLINE* lphLine, DWORD dwAPIVersion, DWORD dwExtVersion,
               DWORD_PTR dwCallbackInstance, DWORD dwPrivileges, DWORD dwMediaModes, const LINECALLPARAMS*) {
  Rec rec("lineOpenA", Fmt("app=0x%zx device=%u api=0x%x ext=0x%x instance=0x%zx privileges=0x%x media=0x%x",
                           static_cast<size_t>(hLineApp), dwDeviceID, dwAPIVersion, dwExtVersion,
                           static_cast<size_t>(dwCallbackInstance), dwPrivileges, dwMediaModes));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function, dwDeviceID)) return rec(*f);
  if (!p.FindApp(hLineApp, false)) return rec(LINEERR_INVALAPPHANDLE);
  tapisim::LineDevice* d;
  if (LONG r = CheckDevice(p, hLineApp, dwDeviceID, dwAPIVersion, d)) return rec(r);
  if (!lphLine) return rec(LINEERR_INVALPOINTER);
  const auto& c = d->cfg;
  // Only the low three privilege bits are kept; higher bits are dropped without an error.
  const DWORD priv = dwPrivileges & 0x7;
  if (priv != LINECALLPRIVILEGE_NONE && priv != LINECALLPRIVILEGE_MONITOR && priv != LINECALLPRIVILEGE_OWNER &&
      priv != (LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR))
    return rec(LINEERR_INVALPRIVSELECT);
  // Owner needs device support and a nonzero media set within the device's. A device without owner
  // rights gives INVALMEDIAMODE here, before the general privilege check below.
  if ((priv & LINECALLPRIVILEGE_OWNER) &&
      (!(c.privileges & LINECALLPRIVILEGE_OWNER) || dwMediaModes == 0 || (dwMediaModes & ~c.mediaModes)))
    return rec(LINEERR_INVALMEDIAMODE);
  // Any remaining requested bit the device lacks gives INVALPRIVSELECT, e.g. MONITOR on an
  // owner-only device; NONE always passes.
  if ((priv & ~c.privileges) != 0) return rec(LINEERR_INVALPRIVSELECT);
  LineOpen open;
  open.handle = p.NewHandle();
  open.app = hLineApp;
  open.device = dwDeviceID;
  open.instance = dwCallbackInstance;
  open.privileges = priv;
  open.mediaModes = dwMediaModes;
  open.apiVersion = dwAPIVersion;
  *lphLine = open.handle;
  rec.args += Fmt(" -> line=0x%zx", static_cast<size_t>(open.handle));
  // Opens are keyed by their handle. The line and address state masks keep their LineOpen values
  // until lineSetStatusMessages changes them.
  p.opens[open.handle] = open;
  return rec(0);
}

LONG lineClose(HLINE hLine) {
  Rec rec("lineClose", Fmt("line=0x%zx", static_cast<size_t>(hLine)));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  if (!p.FindOpen(hLine)) return rec(LINEERR_INVALLINEHANDLE);
  p.CloseOpen(hLine, false);
  return rec(0);
}

LONG lineSetStatusMessages(HLINE hLine, DWORD dwLineStates, DWORD dwAddressStates) {
  Rec rec("lineSetStatusMessages",
          Fmt("line=0x%zx lineStates=0x%x addressStates=0x%x", static_cast<size_t>(hLine), dwLineStates, dwAddressStates));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  LineOpen* open = p.FindOpen(hLine);
  // The device for injection is read before the handle is validated, with -1 standing for an
  // unknown handle.
  if (auto f = p.Injected(rec.function, open ? long(open->device) : -1)) return rec(*f);
  if (!open) return rec(LINEERR_INVALLINEHANDLE);
  const auto& c = p.lines[open->device].cfg;
  // Every requested bit must be one the device supports. 0 is allowed and selects no states.
  if (dwLineStates & ~c.lineStates) return rec(LINEERR_INVALLINESTATE);
  if (dwAddressStates & ~c.addressStates) return rec(LINEERR_INVALADDRESSSTATE);
  open->lineStates = dwLineStates;
  open->addressStates = dwAddressStates;
  return rec(0);
}

LONG lineGetStatusMessages(HLINE hLine, DWORD* lpdwLineStates, DWORD* lpdwAddressStates) {
  Rec rec("lineGetStatusMessages", Fmt("line=0x%zx", static_cast<size_t>(hLine)));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  LineOpen* open = p.FindOpen(hLine);
  if (!open) return rec(LINEERR_INVALLINEHANDLE);
  if (!lpdwLineStates || !lpdwAddressStates) return rec(LINEERR_INVALPOINTER);
  *lpdwLineStates = open->lineStates;
  *lpdwAddressStates = open->addressStates;
  return rec(0);
}

LONG lineGetNewCalls(HLINE hLine, DWORD dwAddressID, DWORD dwSelect, LINECALLLIST* lpCallList) {
  Rec rec("lineGetNewCalls",
          Fmt("line=0x%zx address=%u select=0x%x", static_cast<size_t>(hLine), dwAddressID, dwSelect));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  LineOpen* open = p.FindOpen(hLine);
  if (!open) return rec(LINEERR_INVALLINEHANDLE);
  if (dwSelect != LINECALLSELECT_LINE && dwSelect != LINECALLSELECT_ADDRESS) return rec(LINEERR_INVALCALLSELECT);
  if (!lpCallList) return rec(LINEERR_INVALPOINTER);
  // Collects a handle for each non-idle call on the open's device, or only those on dwAddressID
  // for ADDRESS selection. This open's existing view is reused, otherwise a monitor view is added,
  // so asking twice returns the same handles.
  std::vector<DWORD> handles;
  for (auto& [id, call] : p.calls) {
    if (call.device != open->device || call.state == LINECALLSTATE_IDLE) continue;
    if (dwSelect == LINECALLSELECT_ADDRESS && call.address != dwAddressID) continue;
    CallView* mine = nullptr;
    for (CallView* v : p.ViewsOf(id))
      if (v->line == hLine) mine = v;
    if (!mine) mine = &p.AddView(call, *open, LINECALLPRIVILEGE_MONITOR, false);
    handles.push_back(static_cast<DWORD>(mine->handle));
  }
  Image img(sizeof(LINECALLLIST));
  // For example, two calls give dwCallsNumEntries 2 and 8 bytes of handles after the fixed part.
  img.Put(offsetof(LINECALLLIST, dwCallsNumEntries), static_cast<DWORD>(handles.size()));
  img.Bin(offsetof(LINECALLLIST, dwCallsSize), offsetof(LINECALLLIST, dwCallsOffset), handles.data(),
          handles.size() * sizeof(DWORD));
  return rec(p.Deliver(rec.function, lpCallList, img));
}

LONG lineGetCallInfoA(HCALL hCall, LINECALLINFO* info) {
  Rec rec("lineGetCallInfoA", Fmt("call=0x%zx total=%u", static_cast<size_t>(hCall), info ? info->dwTotalSize : 0u));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  CallView* v = p.FindView(hCall);
  SimCall* c = v ? p.FindCall(v->callId) : nullptr;
  LineOpen* open = v ? p.FindOpen(v->line) : nullptr;
  // The view, its call and the view's open must all exist; a view whose line was closed counts as
  // an invalid handle.
  if (!c || !open) return rec(LINEERR_INVALCALLHANDLE);
  if (!info) return rec(LINEERR_INVALPOINTER);
  Image img(sizeof(LINECALLINFO));
  // The line handle is stored truncated to a DWORD, as are the call handles in lineGetNewCalls.
  img.Put(offsetof(LINECALLINFO, hLine), static_cast<DWORD>(v->line));
  img.Put(offsetof(LINECALLINFO, dwLineDeviceID), c->device);
  img.Put(offsetof(LINECALLINFO, dwAddressID), c->address);
  img.Put(offsetof(LINECALLINFO, dwBearerMode), LINEBEARERMODE_VOICE);
  img.Put(offsetof(LINECALLINFO, dwMediaMode), c->mediaMode);
  img.Put(offsetof(LINECALLINFO, dwCallID), c->id);
  img.Put(offsetof(LINECALLINFO, dwCallStates), 0x417F);
  img.Put(offsetof(LINECALLINFO, dwMonitorDigitModes), v->monitorDigitModes);
  img.Put(offsetof(LINECALLINFO, dwOrigin), c->origin);
  img.Put(offsetof(LINECALLINFO, dwReason), 0x1 /* direct */);
  DWORD owners = 0, monitors = 0;
  // Every view of the call counts once: as an owner when it holds the owner bit, otherwise as a
  // monitor.
  for (CallView* w : p.ViewsOf(c->id)) (w->privilege & LINECALLPRIVILEGE_OWNER ? owners : monitors)++;
  img.Put(offsetof(LINECALLINFO, dwNumOwners), owners);
  img.Put(offsetof(LINECALLINFO, dwNumMonitors), monitors);
  img.Put(offsetof(LINECALLINFO, dwCallerIDFlags), c->callerFlags);
  img.Str(offsetof(LINECALLINFO, dwCallerIDSize), offsetof(LINECALLINFO, dwCallerIDOffset), c->caller);
  img.Str(offsetof(LINECALLINFO, dwCallerIDNameSize), offsetof(LINECALLINFO, dwCallerIDNameOffset),
          (c->callerFlags & LINECALLPARTYID_NAME) ? c->callerName : std::string());
  img.Put(offsetof(LINECALLINFO, dwCalledIDFlags), c->calledFlags);
  img.Str(offsetof(LINECALLINFO, dwCalledIDSize), offsetof(LINECALLINFO, dwCalledIDOffset), c->called);
  // The connected-id flags follow whether a connected number is set, not any stored flags.
  img.Put(offsetof(LINECALLINFO, dwConnectedIDFlags),
          c->connected.empty() ? LINECALLPARTYID_UNKNOWN : LINECALLPARTYID_ADDRESS);
  img.Str(offsetof(LINECALLINFO, dwConnectedIDSize), offsetof(LINECALLINFO, dwConnectedIDOffset), c->connected);
  img.Put(offsetof(LINECALLINFO, dwRedirectionIDFlags), LINECALLPARTYID_UNKNOWN);
  img.Put(offsetof(LINECALLINFO, dwRedirectingIDFlags), LINECALLPARTYID_UNKNOWN);
  std::string appName;
  // The app name is that of the app owning the view's open, and is empty when that app is gone.
  if (auto* a = p.FindApp(open->app, false)) appName = a->name;
  img.Str(offsetof(LINECALLINFO, dwAppNameSize), offsetof(LINECALLINFO, dwAppNameOffset), appName);
  img.Str(offsetof(LINECALLINFO, dwDisplayableAddressSize), offsetof(LINECALLINFO, dwDisplayableAddressOffset),
          c->outgoing ? c->called : c->caller);
  return rec(p.Deliver(rec.function, info, img));
}

LONG lineGetCallStatus(HCALL hCall, LINECALLSTATUS* status) {
  Rec rec("lineGetCallStatus", Fmt("call=0x%zx total=%u", static_cast<size_t>(hCall), status ? status->dwTotalSize : 0u));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  CallView* v = p.FindView(hCall);
  SimCall* c = v ? p.FindCall(v->callId) : nullptr;
  if (!c) return rec(LINEERR_INVALCALLHANDLE);
  if (!status) return rec(LINEERR_INVALPOINTER);
  Image img(sizeof(LINECALLSTATUS));
  img.Put(offsetof(LINECALLSTATUS, dwCallState), c->state);
  img.Put(offsetof(LINECALLSTATUS, dwCallStateMode), c->stateMode);
  img.Put(offsetof(LINECALLSTATUS, dwCallPrivilege), v->privilege);
  DWORD features = 0;
  // Monitors get no features. An owner of an OFFERING call gets 0x1 | 0x4 | 0x20 = 0x25; of an
  // ACCEPTED call, 0x24; of a CONNECTED call, 0x20.
  if (v->privilege & LINECALLPRIVILEGE_OWNER) {
    if (c->state == LINECALLSTATE_OFFERING) features |= 0x1 | 0x4;  // accept, answer
    if (c->state == LINECALLSTATE_ACCEPTED) features |= 0x4;
    if (c->state != LINECALLSTATE_IDLE) features |= 0x20;  // drop
  }
  img.Put(offsetof(LINECALLSTATUS, dwCallFeatures), features);
  return rec(p.Deliver(rec.function, status, img));
}

LONG lineGetIDA(HLINE hLine, DWORD dwAddressID, HCALL hCall, DWORD dwSelect, VARSTRING* lpDeviceID,
                const char* lpszDeviceClass) {
  Rec rec("lineGetIDA", Fmt("line=0x%zx address=%u call=0x%zx select=0x%x class=%s", static_cast<size_t>(hLine),
                            dwAddressID, static_cast<size_t>(hCall), dwSelect, Quote(lpszDeviceClass).c_str()));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  DWORD device;
  // The device comes from the call for CALL selection and from the open for LINE or ADDRESS;
  // dwAddressID is not used. Handle errors are reported before null-pointer errors.
  if (dwSelect == LINECALLSELECT_CALL) {
    CallView* v = p.FindView(hCall);
    SimCall* c = v ? p.FindCall(v->callId) : nullptr;
    if (!c) return rec(LINEERR_INVALCALLHANDLE);
    device = c->device;
  } else if (dwSelect == LINECALLSELECT_LINE || dwSelect == LINECALLSELECT_ADDRESS) {
    LineOpen* open = p.FindOpen(hLine);
    if (!open) return rec(LINEERR_INVALLINEHANDLE);
    device = open->device;
  } else {
    return rec(LINEERR_INVALCALLSELECT);
  }
  if (!lpDeviceID || !lpszDeviceClass) return rec(LINEERR_INVALPOINTER);
  Image img(sizeof(VARSTRING));
  img.Put(offsetof(VARSTRING, dwStringFormat), STRINGFORMAT_BINARY);
  const std::string cls = lpszDeviceClass;
  // tapi/line yields the four-byte device id as binary data and tapi/phone an empty string. Any
  // other class is answered by RelatedDeviceImage or refused.
  if (cls == "tapi/line") {
    img.Bin(offsetof(VARSTRING, dwStringSize), offsetof(VARSTRING, dwStringOffset), &device, 4);
  } else if (cls == "tapi/phone") {
    img.Bin(offsetof(VARSTRING, dwStringSize), offsetof(VARSTRING, dwStringOffset), nullptr, 0);
  } else if (!tapisim::RelatedDeviceImage(device, cls, img)) {
    return rec(LINEERR_INVALDEVICECLASS);  // no sound or modem port unless one is scripted
  }
  return rec(p.Deliver(rec.function, lpDeviceID, img));
}

namespace {
// Shared by accept, answer and drop. It checks, in order: an injected error keyed by the call's
// device, the call handle, a nonzero size with a null uui, owner privilege, and that the call
// state shares a bit with needState (0 skips this check). The uui bytes are never read. On success
// the request is queued with line, handle and call id, and the request id is returned.
LONG CallRequest(const char* fn, HCALL hCall, const char* uui, DWORD size, DWORD needState, Rec& rec) {
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  CallView* v = p.FindView(hCall);
  SimCall* c = v ? p.FindCall(v->callId) : nullptr;
  if (auto f = p.Injected(fn, c ? long(c->device) : -1)) return rec(*f);
  if (!c) return rec(LINEERR_INVALCALLHANDLE);
  if (size > 0 && !uui) return rec(LINEERR_INVALPOINTER);
  if (!(v->privilege & LINECALLPRIVILEGE_OWNER)) return rec(LINEERR_NOTOWNER);
  if (needState && !(c->state & needState)) return rec(LINEERR_INVALCALLSTATE);
  tapisim::Request r;
  r.function = fn;
  r.line = v->line;
  r.call = hCall;
  r.callId = c->id;
  LONG id = p.StartRequest(r);
  rec.args += Fmt(" -> request=%d", id);
  return rec(id);
}
}  // namespace

LONG lineAccept(HCALL hCall, const char* uui, DWORD size) {
  Rec rec("lineAccept", Fmt("call=0x%zx uui=%s size=%u", static_cast<size_t>(hCall), Quote(uui).c_str(), size));
  return CallRequest("lineAccept", hCall, uui, size, LINECALLSTATE_OFFERING, rec);
}

LONG lineAnswer(HCALL hCall, const char* uui, DWORD size) {
  Rec rec("lineAnswer", Fmt("call=0x%zx uui=%s size=%u", static_cast<size_t>(hCall), Quote(uui).c_str(), size));
  return CallRequest("lineAnswer", hCall, uui, size, LINECALLSTATE_OFFERING | LINECALLSTATE_ACCEPTED, rec);
}

LONG lineDrop(HCALL hCall, const char* uui, DWORD size) {
  Rec rec("lineDrop", Fmt("call=0x%zx uui=%s size=%u", static_cast<size_t>(hCall), Quote(uui).c_str(), size));
  // Every state but IDLE passes. A state of 0 shares no bit with the mask and is refused.
  return CallRequest("lineDrop", hCall, uui, size, ~LINECALLSTATE_IDLE, rec);
}

LONG lineMakeCallA(HLINE hLine, HCALL* lphCall, const char* dest, DWORD dwCountryCode, const LINECALLPARAMS* params) {
  Rec rec("lineMakeCallA", Fmt("line=0x%zx dest=%s country=%u params=%s", static_cast<size_t>(hLine),
                               Quote(dest).c_str(), dwCountryCode, params ? "yes" : "null"));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  LineOpen* open = p.FindOpen(hLine);
  if (auto f = p.Injected(rec.function, open ? long(open->device) : -1)) return rec(*f);
  if (!open) return rec(LINEERR_INVALLINEHANDLE);
  if (!lphCall) return rec(LINEERR_INVALPOINTER);
  // dwCountryCode is only logged; the request carries no country.
  tapisim::Request r;
  r.function = rec.function;
  r.line = hLine;
  // lphCall is stored in the request and is not written here.
  r.out = lphCall;
  r.dest = dest ? dest : "";
  // A control in any encoding would be dialled as one thing and shown as another.
  if (!HasNoControls(r.dest)) return rec(LINEERR_INVALADDRESS);
  if (params) {
    // A params block smaller than LINECALLPARAMS is refused before any of its fields are used.
    if (params->dwTotalSize < sizeof(LINECALLPARAMS)) return rec(LINEERR_STRUCTURETOOSMALL);
    r.addressId = params->dwAddressID;
    // A zero media mode in params leaves the request's default in place.
    if (params->dwMediaMode) r.mediaMode = params->dwMediaMode;
    const auto& cfg = p.lines[open->device].cfg;
    // The address id is checked against the same range as in lineGetAddressCapsA. Without params,
    // the address id stays at the request's default.
    if (r.addressId >= std::max<size_t>(1, cfg.addresses.size())) return rec(LINEERR_INVALADDRESSID);
  }
  LONG id = p.StartRequest(r);
  rec.args += Fmt(" -> request=%d", id);
  return rec(id);
}

LONG lineDeallocateCall(HCALL hCall) {
  Rec rec("lineDeallocateCall", Fmt("call=0x%zx", static_cast<size_t>(hCall)));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  CallView* v = p.FindView(hCall);
  if (!v) return rec(LINEERR_INVALCALLHANDLE);
  SimCall* c = p.FindCall(v->callId);
  // Monitor views, and views whose call is idle or gone, are always freed. An owner view of a live
  // call is freed only when another view also owns the call, e.g. one of two owners.
  if (c && c->state != LINECALLSTATE_IDLE && (v->privilege & LINECALLPRIVILEGE_OWNER)) {
    int owners = 0;
    for (CallView* w : p.ViewsOf(c->id))
      if (w->privilege & LINECALLPRIVILEGE_OWNER) ++owners;
    if (owners == 1) return rec(LINEERR_INVALCALLSTATE);  // the sole owner must drop the call first
  }
  DWORD id = v->callId;
  // The view is erased before ForgetEndedCall runs, so that call sees only the views that remain.
  p.views.erase(hCall);
  p.ForgetEndedCall(id);
  return rec(0);
}

LONG lineSetCallPrivilege(HCALL hCall, DWORD dwCallPrivilege) {
  Rec rec("lineSetCallPrivilege", Fmt("call=0x%zx privilege=0x%x", static_cast<size_t>(hCall), dwCallPrivilege));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  CallView* v = p.FindView(hCall);
  if (!v) return rec(LINEERR_INVALCALLHANDLE);
  // The value must be exactly OWNER or exactly MONITOR; both together, or 0, is refused.
  if (dwCallPrivilege != LINECALLPRIVILEGE_OWNER && dwCallPrivilege != LINECALLPRIVILEGE_MONITOR)
    return rec(LINEERR_INVALCALLPRIVILEGE);
  // The new privilege applies to this view only. The owner counts in lineGetCallInfoA and the
  // owner test in lineDeallocateCall follow it.
  v->privilege = dwCallPrivilege;
  return rec(0);
}

LONG lineMonitorDigits(HCALL hCall, DWORD dwDigitModes) {
  Rec rec("lineMonitorDigits", Fmt("call=0x%zx modes=0x%x", static_cast<size_t>(hCall), dwDigitModes));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  CallView* v = p.FindView(hCall);
  SimCall* c = v ? p.FindCall(v->callId) : nullptr;
  if (auto f = p.Injected(rec.function, c ? long(c->device) : -1)) return rec(*f);
  if (!c) return rec(LINEERR_INVALCALLHANDLE);
  const DWORD accepted = p.lines[c->device].cfg.digitModes;
  // Modes must be among the device's digitModes, and DTMF cannot be combined with DTMFEND; 0 stops
  // monitoring. PressDigits sends a view only the modes stored here, so a view gets either key
  // presses or releases.
  if ((dwDigitModes & ~accepted) || (dwDigitModes & LINEDIGITMODE_DTMF && dwDigitModes & LINEDIGITMODE_DTMFEND))
    return rec(LINEERR_INVALDIGITMODE);
  v->monitorDigitModes = dwDigitModes;
  return rec(0);
}

LONG lineGetTranslateCapsA(HLINEAPP hLineApp, DWORD dwAPIVersion, LINETRANSLATECAPS* caps) {
  Rec rec("lineGetTranslateCapsA", Fmt("app=0x%zx api=0x%x", static_cast<size_t>(hLineApp), dwAPIVersion));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  if (hLineApp && !p.FindApp(hLineApp, false)) return rec(LINEERR_INVALAPPHANDLE);
  // Versions below TAPI_VERSION1_4 or above kHighestApi are refused; app 0 is allowed.
  if (dwAPIVersion < TAPI_VERSION1_4 || dwAPIVersion > kHighestApi) return rec(LINEERR_INCOMPATIBLEAPIVERSION);
  if (!caps) return rec(LINEERR_INVALPOINTER);
  // One location, built after the fixed part: its entry, then its texts.
  Image img(sizeof(LINETRANSLATECAPS));
  img.Put(offsetof(LINETRANSLATECAPS, dwNumLocations), 1);
  img.Put(offsetof(LINETRANSLATECAPS, dwCurrentLocationID), 1);
  // The location entry sits at the end of the fixed part, so its offset equals
  // sizeof(LINETRANSLATECAPS). The texts that Str adds follow the entry.
  const size_t entry = img.bytes.size();
  img.bytes.resize(entry + sizeof(LINELOCATIONENTRY), 0);
  img.Put(offsetof(LINETRANSLATECAPS, dwLocationListSize), sizeof(LINELOCATIONENTRY));
  img.Put(offsetof(LINETRANSLATECAPS, dwLocationListOffset), static_cast<DWORD>(entry));
  img.Put(entry + offsetof(LINELOCATIONENTRY, dwPermanentLocationID), 1);
  // 33 matches the single country that lineGetCountryA offers.
  img.Put(entry + offsetof(LINELOCATIONENTRY, dwCountryCode), 33);
  img.Put(entry + offsetof(LINELOCATIONENTRY, dwCountryID), 33);
  img.Str(entry + offsetof(LINELOCATIONENTRY, dwLocationNameSize), entry + offsetof(LINELOCATIONENTRY, dwLocationNameOffset), "Bureau");
  img.Str(entry + offsetof(LINELOCATIONENTRY, dwCityCodeSize), entry + offsetof(LINELOCATIONENTRY, dwCityCodeOffset), "1");
  return rec(p.Deliver(rec.function, caps, img));
}

LONG lineGetCountryA(DWORD dwCountryID, DWORD dwAPIVersion, LINECOUNTRYLIST* list) {
  Rec rec("lineGetCountryA", Fmt("country=%u api=0x%x", dwCountryID, dwAPIVersion));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  // Only 0 or 33 is accepted, and both return the same single-entry list.
  if (dwCountryID != 0 && dwCountryID != 33) return rec(LINEERR_INVALCOUNTRYCODE);
  if (!list) return rec(LINEERR_INVALPOINTER);
  Image img(sizeof(LINECOUNTRYLIST));
  img.Put(offsetof(LINECOUNTRYLIST, dwNumCountries), 1);
  const size_t entry = img.bytes.size();
  // Laid out like the location list: one country entry at the end of the fixed part, with its rule
  // texts added after it.
  img.bytes.resize(entry + sizeof(LINECOUNTRYENTRY), 0);
  img.Put(offsetof(LINECOUNTRYLIST, dwCountryListSize), sizeof(LINECOUNTRYENTRY));
  img.Put(offsetof(LINECOUNTRYLIST, dwCountryListOffset), static_cast<DWORD>(entry));
  img.Put(entry + offsetof(LINECOUNTRYENTRY, dwCountryID), 33);
  img.Put(entry + offsetof(LINECOUNTRYENTRY, dwCountryCode), 33);
  img.Str(entry + offsetof(LINECOUNTRYENTRY, dwCountryNameSize), entry + offsetof(LINECOUNTRYENTRY, dwCountryNameOffset), "France");
  img.Str(entry + offsetof(LINECOUNTRYENTRY, dwSameAreaRuleSize), entry + offsetof(LINECOUNTRYENTRY, dwSameAreaRuleOffset), "G");
  img.Str(entry + offsetof(LINECOUNTRYENTRY, dwLongDistanceRuleSize), entry + offsetof(LINECOUNTRYENTRY, dwLongDistanceRuleOffset), "0FG");
  img.Str(entry + offsetof(LINECOUNTRYENTRY, dwInternationalRuleSize), entry + offsetof(LINECOUNTRYENTRY, dwInternationalRuleOffset), "00EFG");
  return rec(p.Deliver(rec.function, list, img));
}

LONG lineGetRequestA(HLINEAPP hLineApp, DWORD dwRequestMode, void* buffer) {
  Rec rec("lineGetRequestA", Fmt("app=0x%zx mode=%u", static_cast<size_t>(hLineApp), dwRequestMode));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function)) return rec(*f);
  if (!p.FindApp(hLineApp, false)) return rec(LINEERR_INVALAPPHANDLE);
  if (dwRequestMode != LINEREQUESTMODE_MAKECALL) return rec(LINEERR_INVALREQUESTMODE);
  if (!buffer) return rec(LINEERR_INVALPOINTER);
  // Every check runs first, so bad handles, modes or pointers still report their own errors before
  // NOTREGISTERED.
  return rec(LINEERR_NOTREGISTERED);  // nobody registers as a request recipient here
}

// --- phone side -----------------------------------------------------------------------------------
LONG phoneInitializeExA(HPHONEAPP* lphPhoneApp, HINSTANCE, PHONECALLBACK, const char* lpszFriendlyAppName,
                        DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion, PHONEINITIALIZEEXPARAMS* params) {
  Rec rec("phoneInitializeExA", Fmt("app=%s api=0x%x options=%u", Quote(lpszFriendlyAppName).c_str(),
                                    lpdwAPIVersion ? *lpdwAPIVersion : 0u, params ? params->dwOptions : 0u));
  // Shares Initialize with the line side, so the same order of checks and version lowering apply.
  return Initialize(true, lphPhoneApp, lpszFriendlyAppName, lpdwNumDevs, lpdwAPIVersion, params, rec);
}

LONG phoneShutdown(HPHONEAPP hPhoneApp) {
  Rec rec("phoneShutdown", Fmt("app=0x%zx", static_cast<size_t>(hPhoneApp)));
  // Phone apps hold no opens, so shutting one down closes none; its event still goes to
  // retiredEvents.
  return Shutdown(true, hPhoneApp, rec);
}

LONG phoneGetMessage(HPHONEAPP hPhoneApp, PHONEMESSAGE* lpMessage, DWORD dwTimeout) {
  Rec rec("phoneGetMessage", Fmt("app=0x%zx timeout=%u", static_cast<size_t>(hPhoneApp), dwTimeout));
  return GetMessage(true, hPhoneApp, lpMessage, dwTimeout, rec);
}

// Same negotiation as the line side, over the phone's own apiLow..apiHigh.
LONG phoneNegotiateAPIVersion(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPILowVersion, DWORD dwAPIHighVersion,
                              DWORD* lpdwAPIVersion, PHONEEXTENSIONID* lpExtensionID) {
  Rec rec("phoneNegotiateAPIVersion", Fmt("app=0x%zx device=%u low=0x%x high=0x%x", static_cast<size_t>(hPhoneApp),
                                          dwDeviceID, dwAPILowVersion, dwAPIHighVersion));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function, dwDeviceID)) return rec(*f);
  if (!p.FindApp(hPhoneApp, true)) return rec(PHONEERR_INVALAPPHANDLE);
  if (!lpdwAPIVersion || !lpExtensionID) return rec(PHONEERR_INVALPOINTER);
  // Phone ids are indexes into p.phones, checked directly; a removed phone gives NODEVICE.
  if (dwDeviceID >= p.phones.size()) return rec(PHONEERR_BADDEVICEID);
  const auto& d = p.phones[dwDeviceID];
  if (d.removed) return rec(PHONEERR_NODEVICE);
  std::memset(lpExtensionID, 0, sizeof *lpExtensionID);
  return rec(NegotiateApi(nullptr, dwAPILowVersion, dwAPIHighVersion, d.cfg.apiLow, d.cfg.apiHigh, lpdwAPIVersion,
                          PHONEERR_INCOMPATIBLEAPIVERSION));
}

LONG phoneGetDevCapsA(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion, PHONECAPS* caps) {
  Rec rec("phoneGetDevCapsA", Fmt("app=0x%zx device=%u api=0x%x ext=0x%x total=%u", static_cast<size_t>(hPhoneApp),
                                  dwDeviceID, dwAPIVersion, dwExtVersion, caps ? caps->dwTotalSize : 0u));
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (auto f = p.Injected(rec.function, dwDeviceID)) return rec(*f);
  if (!p.FindApp(hPhoneApp, true)) return rec(PHONEERR_INVALAPPHANDLE);
  if (dwDeviceID >= p.phones.size()) return rec(PHONEERR_BADDEVICEID);
  const auto& d = p.phones[dwDeviceID];
  if (d.removed) return rec(PHONEERR_NODEVICE);
  // The API range check is done inline, since CheckDevice serves only lines.
  if (dwAPIVersion < d.cfg.apiLow || dwAPIVersion > d.cfg.apiHigh) return rec(PHONEERR_INCOMPATIBLEAPIVERSION);
  if (!caps) return rec(PHONEERR_INVALPOINTER);
  Image img(sizeof(PHONECAPS));
  img.Str(offsetof(PHONECAPS, dwProviderInfoSize), offsetof(PHONECAPS, dwProviderInfoOffset), d.cfg.providerInfo);
  img.Put(offsetof(PHONECAPS, dwPermanentPhoneID), 0x20000 + dwDeviceID);
  img.Str(offsetof(PHONECAPS, dwPhoneNameSize), offsetof(PHONECAPS, dwPhoneNameOffset), d.cfg.name);
  img.Put(offsetof(PHONECAPS, dwStringFormat), STRINGFORMAT_ASCII);
  // Deliver is given the phone error for a structure that is too small; the line calls pass none.
  return rec(p.Deliver(rec.function, caps, img, PHONEERR_STRUCTURETOOSMALL));
}

}  // namespace platform
