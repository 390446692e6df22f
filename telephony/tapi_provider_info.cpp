/*
 * Negotiates TAPI versions for a line device, keeps the lineOpen call privileges consistent, and
 * reads dialing locations and their country rules from variable-size structures filled by TAPI.
 * Location data comes from lineGetTranslateCaps into a TTapiLocationList, and each entry then
 * fetches its own country through lineGetCountry. TTapiLocation::Update builds such a list and
 * copies the matching entry. The API negotiation has to run before the extension negotiation,
 * because the extension call takes the negotiated API version.
 */
#include "telephony/tapi_provider_info.h"

#include <cstring>

#include "telephony/tapi_application.h"
#include "telephony/tapi_device.h"

namespace telephony {

using namespace platform;

namespace {
// Uses the line's own session handle when there is one. Otherwise it uses the global application's
// handle, or 0 when no application exists.
HLINEAPP SessionLineApp(const TTapiDevice* line) {
  if (line && line->Session) return line->Session->LineApp;
  return TapiApplicationExists() ? TapiApplication()->LineApp : 0;
}
}  // namespace

// --- version negotiation -----------------------------------------------------------------------------
LONG TTapiTSP::SetDeviceID(LONG deviceID) {
  DeviceID = deviceID;
  // Any negative id clears, not only -1, and Clear then stores -1 over it.
  if (deviceID >= 0) return Negotiate();
  Clear();
  return 0;
}

void TTapiTSP::Clear() {
  DeviceID = -1;
  APIVersion = 0;
  ExtVersion = 0;
  ExtensionID = LINEEXTENSIONID{};
}

LONG TTapiTSP::Negotiate() {
  // These are zeroed first, so a skipped negotiation for a negative id leaves no earlier versions
  // behind.
  APIVersion = 0;
  ExtVersion = 0;
  if (DeviceID < 0) return 0;
  const LONG r = NegotiateAPIVersion();
  // The extension step runs only after a successful API step and only when an extension range is
  // set. Its own result is not returned.
  if (r == 0 && (ExtLowVersion != 0 || ExtHighVersion != 0)) NegotiateExtVersion();
  return r;
}

void TTapiTSP::Assign(const toolkit::TPersistent* source) {
  // Copies every field except Line, so the copy keeps negotiating through its own device.
  if (auto* s = dynamic_cast<const TTapiTSP*>(source)) {
    DeviceID = s->DeviceID;
    ExtensionID = s->ExtensionID;
    ExtLowVersion = s->ExtLowVersion;
    ExtHighVersion = s->ExtHighVersion;
    ExtVersion = s->ExtVersion;
    APILowVersion = s->APILowVersion;
    APIHighVersion = s->APIHighVersion;
    APIVersion = s->APIVersion;
    return;
  }
  toolkit::TPersistent::Assign(source);
}

LONG TTapiLineTSP::NegotiateAPIVersion() {
  APIVersion = 0;
  return lineNegotiateAPIVersion(SessionLineApp(Line), static_cast<DWORD>(DeviceID), APILowVersion, APIHighVersion,
                                 &APIVersion, &ExtensionID);
}

LONG TTapiLineTSP::NegotiateExtVersion() {
  ExtVersion = 0;
  return lineNegotiateExtVersion(SessionLineApp(Line), static_cast<DWORD>(DeviceID), APIVersion, ExtLowVersion,
                                 ExtHighVersion, &ExtVersion);
}

// --- privileges --------------------------------------------------------------------------------------------
void TTapiLinePrivileges::SetPrivilege(int index, bool value) {
  // Example: from the defaults (Monitor and Owner on, None off), SetMonitor(false) leaves Owner
  // on, so None stays off. A following SetOwner(false) finds Monitor off and sets None.
  // SetNone(true) clears both Monitor and Owner. SetNone(false) on its own leaves all three off.
  switch (index) {
    case 0:
      monitor_ = value;
      if (value) none_ = false;
      else if (!owner_) none_ = true;
      break;
    case 1:
      none_ = value;
      if (value) monitor_ = owner_ = false;
      break;
    case 2:
      owner_ = value;
      if (value) none_ = false;
      else if (!monitor_) none_ = true;
      break;
    default:
      break;
  }
}

bool TTapiLinePrivileges::GetPrivilege(int index) const {
  switch (index) {
    case 0: return monitor_;
    case 1: return none_;
    case 2: return owner_;
    default: return false;
  }
}

DWORD TTapiLinePrivileges::GetFlags() const {
  return (none_ ? LINECALLPRIVILEGE_NONE : 0) | (monitor_ ? LINECALLPRIVILEGE_MONITOR : 0) |
         (owner_ ? LINECALLPRIVILEGE_OWNER : 0);
}

void TTapiLinePrivileges::SetFlags(DWORD flags) {
  // Takes the bits as given, without applying the consistency rules of SetPrivilege.
  none_ = flags & LINECALLPRIVILEGE_NONE;
  monitor_ = flags & LINECALLPRIVILEGE_MONITOR;
  owner_ = flags & LINECALLPRIVILEGE_OWNER;
}

void TTapiLinePrivileges::Assign(const toolkit::TPersistent* source) {
  if (auto* s = dynamic_cast<const TTapiLinePrivileges*>(source)) {
    none_ = s->none_;
    owner_ = s->owner_;
    monitor_ = s->monitor_;
    autoSelect_ = s->autoSelect_;
    return;
  }
  toolkit::TPersistent::Assign(source);
}

// --- locations ---------------------------------------------------------------------------------------------
void TTapiLocation::Clear() {
  // LocationID is left as is, so a following Update can still look up the same location.
  CountryID = 0;
  Name.clear();
  CountryCode.clear();
  CityCode.clear();
  LocalAccessCode.clear();
  LongDistanceAccessCode.clear();
  CountryName.clear();
  SameAreaRule.clear();
  LongDistanceRule.clear();
  InternationalRule.clear();
  Valid = false;
}

void TTapiLocation::Assign(const TTapiLocation* source) {
  if (!source) {
    Clear();
    return;
  }
  CountryID = source->CountryID;
  Name = source->Name;
  CountryCode = source->CountryCode;
  CityCode = source->CityCode;
  LocalAccessCode = source->LocalAccessCode;
  LongDistanceAccessCode = source->LongDistanceAccessCode;
  CountryName = source->CountryName;
  SameAreaRule = source->SameAreaRule;
  LongDistanceRule = source->LongDistanceRule;
  InternationalRule = source->InternationalRule;
  LocationID = source->LocationID;
  // Valid becomes true whatever the source's own Valid was.
  Valid = true;
}

LONG TTapiLocation::Update() {
  Clear();
  // Builds a fresh list on each call, loading every location with the global application's handle
  // (0 when there is none).
  TTapiLocationList list(TapiApplicationExists() ? TapiApplication()->LineApp : 0);
  // A failed load is passed on unchanged. Because Clear has already run, the location stays
  // invalid.
  if (list.LastResult() != 0) return list.LastResult();
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Items(i)->LocationID == LocationID) {
      Assign(list.Items(i));
      return 0;
    }
  }
  // When no entry matches, the fields stay cleared and Valid stays false.
  return LINEERR_OPERATIONFAILED;
}

LONG TTapiLocation::UpdateCountry() {
  CountryCode.clear();
  CountryName.clear();
  // The defaults are set first, so every early return below leaves usable rules rather than empty
  // ones.
  SameAreaRule = "G";
  LongDistanceRule = "0FG";
  InternationalRule = "00EFG";
  // With CountryID 0 no query is made, the defaults are kept, and success is returned.
  if (CountryID == 0) return 0;
  TVarBlock block(2024);
  const DWORD country = CountryID;
  const LONG r = FetchVarStruct(block, [&](TVarBlock& b) {
    return lineGetCountryA(country, 0x00020001, b.As<LINECOUNTRYLIST>());
  });
  if (r != 0) return r;
  const DWORD limit = block.ReadableSize();
  const size_t entry = block.Dword(offsetof(LINECOUNTRYLIST, dwCountryListOffset));
  // Only the first country entry is read. A reply too short for its header, one with no countries,
  // or one whose first entry runs past the readable bytes keeps the defaults and returns success.
  if (limit < sizeof(LINECOUNTRYLIST) || block.Dword(offsetof(LINECOUNTRYLIST, dwNumCountries)) == 0 ||
      entry + sizeof(LINECOUNTRYENTRY) > limit)
    return r;
  // The country code is a number turned into decimal text; for example, 44 becomes "44".
  CountryCode = std::to_string(block.Dword(entry + offsetof(LINECOUNTRYENTRY, dwCountryCode)));
  CountryName = GetVarString(block, entry + offsetof(LINECOUNTRYENTRY, dwCountryNameSize));
  SameAreaRule = GetVarString(block, entry + offsetof(LINECOUNTRYENTRY, dwSameAreaRuleSize));
  LongDistanceRule = GetVarString(block, entry + offsetof(LINECOUNTRYENTRY, dwLongDistanceRuleSize));
  InternationalRule = GetVarString(block, entry + offsetof(LINECOUNTRYENTRY, dwInternationalRuleSize));
  return r;
}

void TTapiLocation::Refresh() { CheckTapiResult(Update()); }

LONG TTapiSystemLocation::Update() {
  TVarBlock block(1044);
  const LONG r = FetchVarStruct(block, [&](TVarBlock& b) {
    return lineGetTranslateCapsA(0, 0x00020001, b.As<LINETRANSLATECAPS>());
  });
  if (r != 0) return r;
  // A reply shorter than the structure cannot hold the current location id.
  if (block.ReadableSize() < sizeof(LINETRANSLATECAPS)) return LINEERR_OPERATIONFAILED;
  LocationID = static_cast<LONG>(block.Dword(offsetof(LINETRANSLATECAPS, dwCurrentLocationID)));
  // The id read here selects which entry the base Update copies.
  return TTapiLocation::Update();
}

// --- location list ---------------------------------------------------------------------------------------
TTapiLocationList::TTapiLocationList(HLINEAPP app, DWORD apiVersion) : app_(app), apiVersion_(apiVersion) { Load(); }

void TTapiLocationList::Clear() {
  block_.Free();
  items_.clear();
}

namespace {
// Older versions to try after LINEERR_INCOMPATIBLEAPIVERSION; 0 when there is none left.
DWORD StepDown(DWORD version) {
  // Traced from the default: 0x00020001 steps to 0x00020000, then to 0x00010004, then to
  // 0x00010003, and then 0 ends the retries. Any version below 0x00010003, or lying between the
  // listed ones, goes straight to 0.
  if (version > 0x00020000) return 0x00020000;
  if (version == 0x00020000) return 0x00010004;
  if (version == 0x00010004) return 0x00010003;
  return 0;
}
}  // namespace

LONG TTapiLocationList::Load() {
  valid_ = false;
  // The block survives between loads and is allocated only the first time or after Clear.
  if (!block_.Assigned()) block_ = TVarBlock(1044);
  LONG r;
  for (;;) {
    const DWORD version = apiVersion_;
    r = FetchVarStruct(block_, [&](TVarBlock& b) {
      return lineGetTranslateCapsA(app_, version, b.As<LINETRANSLATECAPS>());
    });
    // Only an incompatible-version error leads to a retry, one step older each time. The last
    // version tried stays in apiVersion_ for later loads.
    if (r != LINEERR_INCOMPATIBLEAPIVERSION) break;
    const DWORD older = StepDown(version);
    if (!older) break;
    apiVersion_ = older;
  }
  // The result is kept for LastResult, which is how a constructor-driven load reports failure to
  // callers such as TTapiLocation::Update.
  result_ = r;
  if (r != 0) return r;

  const DWORD limit = block_.ReadableSize();
  // A reply too short for the header counts as zero locations, so no count is read from it.
  const DWORD count = limit >= sizeof(LINETRANSLATECAPS) ? block_.Dword(offsetof(LINETRANSLATECAPS, dwNumLocations)) : 0;
  const size_t list = block_.Dword(offsetof(LINETRANSLATECAPS, dwLocationListOffset));
  size_t n = 0;
  for (DWORD i = 0; i < count; ++i) {
    const size_t e = list + static_cast<size_t>(i) * sizeof(LINELOCATIONENTRY);
    if (e + sizeof(LINELOCATIONENTRY) > limit) break;  // entries past the provider's data are not read
    // Existing location objects are reused in order, and new ones are added only past the end. The
    // resize afterwards drops any objects left over from a longer earlier load.
    if (n == items_.size()) items_.push_back(std::make_unique<TTapiLocation>());
    TTapiLocation& loc = *items_[n++];
    loc.LocationID = static_cast<LONG>(block_.Dword(e + offsetof(LINELOCATIONENTRY, dwPermanentLocationID)));
    loc.CountryID = block_.Dword(e + offsetof(LINELOCATIONENTRY, dwCountryID));
    loc.Name = GetVarString(block_, e + offsetof(LINELOCATIONENTRY, dwLocationNameSize));
    loc.CityCode = GetVarString(block_, e + offsetof(LINELOCATIONENTRY, dwCityCodeSize));
    loc.LocalAccessCode = GetVarString(block_, e + offsetof(LINELOCATIONENTRY, dwLocalAccessCodeSize));
    loc.LongDistanceAccessCode = GetVarString(block_, e + offsetof(LINELOCATIONENTRY, dwLongDistanceAccessCodeSize));
    loc.Valid = true;
    // Each entry queries its own country, so loading three locations makes three country requests.
    loc.UpdateCountry();
  }
  items_.resize(n);
  valid_ = true;
  return 0;
}

}  // namespace telephony
