// Privileges for lineOpen, version negotiation of the selected device, and the dialing locations
// with their country rules, read from blocks the simulated service delivers byte for byte.
#include <cstring>

#include <gtest/gtest.h>

#include "telephony/tests/tapi_device_fixture.h"

using namespace tapitest;

namespace {

// The defaults are monitor (2) and owner (4), which gives 6, with automatic selection on.
TEST(TapiLinePrivileges, DefaultsAskForOwnerAndMonitor) {
  TTapiLinePrivileges p;
  EXPECT_TRUE(p.AutoSelect());
  EXPECT_TRUE(p.Monitor());
  EXPECT_TRUE(p.Owner());
  EXPECT_FALSE(p.None());
  EXPECT_EQ(p.GetFlags(), 6u);
}

// Index 0 is monitor, 1 is none and 2 is owner. Setting monitor or owner to true leaves only that
// bit: 1 becomes 4, 5 becomes 4, 3 becomes 2. Clearing owner or monitor falls back to none when
// nothing else is left: 4 becomes 1 and 0 becomes 1, while 6 keeps the other bit. Clearing none
// only drops bit 1: 7 becomes 6 and 1 becomes 0.
TEST(TapiLinePrivileges, SetterRulesKeepTheSetConsistent) {
  enum { Monitor = 0, None = 1, Owner = 2 };
  struct Case {
    DWORD start;
    int index;
    bool value;
    DWORD expected;
  } cases[] = {
      {6, None, true, 1},     {1, Owner, true, 4},    {4, Owner, false, 1},  {6, Owner, false, 2},
      {2, Monitor, false, 1}, {6, Monitor, false, 4}, {1, Monitor, true, 2}, {1, None, false, 0},
      {7, None, false, 6},    {2, None, false, 2},    {0, Owner, false, 1},  {0, Monitor, true, 2},
      {5, Owner, true, 4},    {3, Monitor, true, 2},
  };
  for (const auto& c : cases) {
    TTapiLinePrivileges p;
    p.SetFlags(c.start);
    // SetFlags applies none of these rules, so 7 and 0 are stored as they are.
    EXPECT_EQ(p.GetFlags(), c.start) << "SetFlags takes the bits as they are";
    p.SetPrivilege(c.index, c.value);
    EXPECT_EQ(p.GetFlags(), c.expected) << "start " << c.start << " index " << c.index << " := " << c.value;
    EXPECT_EQ(p.GetPrivilege(c.index), c.value);
  }
}

TEST(TapiLinePrivileges, TheFormsSequenceEndsConsistent) {
  TTapiLinePrivileges p;
  p.SetNone(true);
  p.SetOwner(true);
  EXPECT_EQ(p.GetFlags(), LINECALLPRIVILEGE_OWNER);
  p.SetOwner(false);
  EXPECT_EQ(p.GetFlags(), LINECALLPRIVILEGE_NONE);
  p.SetNone(true);
  p.SetMonitor(true);
  EXPECT_EQ(p.GetFlags(), LINECALLPRIVILEGE_MONITOR);
  TTapiLinePrivileges copy;
  copy.SetAutoSelect(false);
  // Assign copies automatic selection along with the flags: the copy's false turns back to p's
  // true.
  copy.Assign(&p);
  EXPECT_EQ(copy.GetFlags(), LINECALLPRIVILEGE_MONITOR);
  EXPECT_TRUE(copy.AutoSelect());
}

// --- version negotiation ------------------------------------------------------------------------------
class Negotiation : public DeviceTest {};

// A device id of -1 negotiates nothing. A zero extension range skips extension negotiation. Ranges
// 2 to 9 and 1 to 5 meet at 5, the highest version in both. A provider whose extension range is 0
// to 0 is still asked, but leaves ExtVersion at 0 and still succeeds. A bad device keeps its id
// but gets versions 0.
TEST_F(Negotiation, CasesAsATable) {
  struct Case {
    const char* what;
    LONG device;
    DWORD extLow, extHigh;
    DWORD devExtLow, devExtHigh;
    LONG result;
    DWORD api, ext;
    size_t apiCalls, extCalls;
  } cases[] = {
      {"no device", -1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"no extension asked", 0, 0, 0, 1, 5, 0, 0x20001, 0, 1, 0},
      {"extension negotiated", 0, 2, 9, 1, 5, 0, 0x20001, 5, 1, 1},
      {"provider without extension", 0, 2, 9, 0, 0, 0, 0x20001, 0, 1, 1},
      {"unknown device", 3, 2, 9, 1, 5, LINEERR_BADDEVICEID, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    // The service is reset and set up again for each row, and FinalizeTapiModule below ends each
    // InitializeTapi, so no row sees another row's device or journal.
    sim::Reset();
    sim::LineDeviceConfig cfg;
    cfg.name = "A";
    cfg.extLow = c.devExtLow;
    cfg.extHigh = c.devExtHigh;
    sim::AddLineDevice(cfg);
    S()->InitializeTapi();
    // The journal is cleared after initialization, so the counts cover only what SetDeviceID
    // calls.
    sim::ClearJournal();
    TTapiLineTSP tsp(nullptr);
    tsp.ExtLowVersion = c.extLow;
    tsp.ExtHighVersion = c.extHigh;
    EXPECT_EQ(tsp.SetDeviceID(c.device), c.result) << c.what;
    EXPECT_EQ(tsp.APIVersion, c.api) << c.what;
    EXPECT_EQ(tsp.ExtVersion, c.ext) << c.what;
    EXPECT_EQ(tsp.DeviceID, c.device) << c.what;
    EXPECT_EQ(sim::JournalOf("lineNegotiateAPIVersion").size(), c.apiCalls) << c.what;
    EXPECT_EQ(sim::JournalOf("lineNegotiateExtVersion").size(), c.extCalls) << c.what;
    FinalizeTapiModule();
  }
}

// Assign copies the device id, the negotiated API version and the asked ranges. Setting the device
// to -1 zeroes the negotiated versions but keeps the ranges.
TEST_F(Negotiation, ClearAndAssign) {
  AddLine("A");
  S()->InitializeTapi();
  TTapiLineTSP a(nullptr);
  a.APILowVersion = 0x10004;
  a.ExtHighVersion = 3;
  ASSERT_EQ(a.SetDeviceID(0), 0);
  TTapiLineTSP b(nullptr);
  b.Assign(&a);
  EXPECT_EQ(b.DeviceID, 0);
  EXPECT_EQ(b.APIVersion, 0x20001u);
  EXPECT_EQ(b.APILowVersion, 0x10004u);
  EXPECT_EQ(b.ExtHighVersion, 3u);
  a.SetDeviceID(-1);
  EXPECT_EQ(a.DeviceID, -1);
  EXPECT_EQ(a.APIVersion, 0u);
  EXPECT_EQ(a.ExtVersion, 0u);
  EXPECT_EQ(a.APILowVersion, 0x10004u) << "the ranges asked for stay";
}

// --- locations ------------------------------------------------------------------------------------------
struct Loc {
  // A location entry to encode. Empty texts are not written and keep size and offset zero.
  DWORD id;
  std::string name;
  DWORD country;
  std::string city{}, local{}, longDistance{};
};

void Put(std::vector<std::uint8_t>& b, size_t off, DWORD v) { std::memcpy(b.data() + off, &v, 4); }

// Same layout as InfoImage's texts: the size counts the NUL, and the offset is the end of the
// buffer before the append.
void PutText(std::vector<std::uint8_t>& b, size_t pair, const std::string& s) {
  if (s.empty()) return;
  Put(b, pair, static_cast<DWORD>(s.size() + 1));
  Put(b, pair + 4, static_cast<DWORD>(b.size()));
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

// LINETRANSLATECAPS with the given entries; numLocations may claim more than there are.
std::vector<std::uint8_t> TranslateCaps(const std::vector<Loc>& locs, DWORD current, DWORD numLocations = ~0u) {
  // The location entries follow the fixed part directly, which is why the list offset below is
  // sizeof(LINETRANSLATECAPS).
  std::vector<std::uint8_t> b(sizeof(LINETRANSLATECAPS) + locs.size() * sizeof(LINELOCATIONENTRY), 0);
  // ~0u means no override, so the count is the real number of entries.
  Put(b, offsetof(LINETRANSLATECAPS, dwNumLocations), numLocations == ~0u ? DWORD(locs.size()) : numLocations);
  Put(b, offsetof(LINETRANSLATECAPS, dwLocationListSize), DWORD(locs.size() * sizeof(LINELOCATIONENTRY)));
  Put(b, offsetof(LINETRANSLATECAPS, dwLocationListOffset), sizeof(LINETRANSLATECAPS));
  Put(b, offsetof(LINETRANSLATECAPS, dwCurrentLocationID), current);
  for (size_t i = 0; i < locs.size(); ++i) {
    const size_t e = sizeof(LINETRANSLATECAPS) + i * sizeof(LINELOCATIONENTRY);
    Put(b, e + offsetof(LINELOCATIONENTRY, dwPermanentLocationID), locs[i].id);
    Put(b, e + offsetof(LINELOCATIONENTRY, dwCountryID), locs[i].country);
    Put(b, e + offsetof(LINELOCATIONENTRY, dwCountryCode), 999);  // not what the country code is taken from
    PutText(b, e + offsetof(LINELOCATIONENTRY, dwLocationNameSize), locs[i].name);
    PutText(b, e + offsetof(LINELOCATIONENTRY, dwCityCodeSize), locs[i].city);
    PutText(b, e + offsetof(LINELOCATIONENTRY, dwLocalAccessCodeSize), locs[i].local);
    PutText(b, e + offsetof(LINELOCATIONENTRY, dwLongDistanceAccessCodeSize), locs[i].longDistance);
  }
  return b;
}

class Locations : public DeviceTest {};

// The default simulated configuration gives one location in country 33. The first translate-caps
// request passes a zero application handle and API 0x20001.
TEST_F(Locations, TheSystemLocationOfTheDefaultConfiguration) {
  TTapiSystemLocation loc;
  EXPECT_EQ(loc.Update(), 0);
  EXPECT_TRUE(loc.Valid);
  EXPECT_EQ(loc.LocationID, 1);
  EXPECT_EQ(loc.Name, "Bureau");
  EXPECT_EQ(loc.CountryID, 33u);
  EXPECT_EQ(loc.CityCode, "1");
  EXPECT_EQ(loc.CountryCode, "33");
  EXPECT_EQ(loc.CountryName, "France");
  EXPECT_EQ(loc.SameAreaRule, "G");
  EXPECT_EQ(loc.LongDistanceRule, "0FG");
  EXPECT_EQ(loc.InternationalRule, "00EFG");
  auto caps = sim::JournalOf("lineGetTranslateCapsA");
  ASSERT_FALSE(caps.empty());
  EXPECT_NE(caps[0].args.find("app=0x0 api=0x20001"), std::string::npos) << caps[0].args;
}

// Country code and name come from the country lookup, not from dwCountryCode, which is 999 in
// every entry. Country 0 is not looked up. Country 44 is looked up, but TAPI does not know it, so
// the texts stay empty and the rules stay at the defaults "G", "0FG" and "00EFG". That leaves two
// lookups, for 44 and 33.
TEST_F(Locations, EveryEntryFieldIsRead) {
  const std::vector<Loc> locs = {{11, "Siege", 0, "75", "9", "8"}, {12, "Agence", 44, "20", "7", "6"},
                                 {13, "Depot", 33, "", "", ""}};
  sim::DeliverStructure("lineGetTranslateCapsA", TranslateCaps(locs, 12));
  TTapiLocationList list;
  ASSERT_EQ(list.LastResult(), 0);
  ASSERT_TRUE(list.Valid());
  ASSERT_EQ(list.Count(), 3);
  struct Expect {
    LONG id;
    const char *name, *city, *local, *longDistance, *countryCode, *countryName, *sameArea;
    DWORD country;
  } expected[] = {
      {11, "Siege", "75", "9", "8", "", "", "G", 0},
      {12, "Agence", "20", "7", "6", "", "", "G", 44},  // a country TAPI does not know keeps the defaults
      {13, "Depot", "", "", "", "33", "France", "G", 33},
  };
  for (int i = 0; i < 3; ++i) {
    const TTapiLocation& l = *list.Items(i);
    const Expect& x = expected[i];
    EXPECT_TRUE(l.Valid) << i;
    EXPECT_EQ(l.LocationID, x.id) << i;
    EXPECT_EQ(l.Name, x.name) << i;
    EXPECT_EQ(l.CityCode, x.city) << i;
    EXPECT_EQ(l.LocalAccessCode, x.local) << i;
    EXPECT_EQ(l.LongDistanceAccessCode, x.longDistance) << i;
    EXPECT_EQ(l.CountryID, x.country) << i;
    EXPECT_EQ(l.CountryCode, x.countryCode) << i;
    EXPECT_EQ(l.CountryName, x.countryName) << i;
    EXPECT_EQ(l.SameAreaRule, x.sameArea) << i;
    EXPECT_EQ(l.LongDistanceRule, "0FG") << i;
    EXPECT_EQ(l.InternationalRule, "00EFG") << i;
  }
  EXPECT_EQ(sim::JournalOf("lineGetCountryA").size(), 2u) << "country 0 is not asked for";
}

// The system location is the entry whose permanent id equals dwCurrentLocationID: 12 picks the
// second entry, not the first.
TEST_F(Locations, TheCurrentLocationIsChosenById) {
  const std::vector<Loc> locs = {{11, "Siege", 33, "75", "", ""}, {12, "Agence", 33, "20", "", ""}};
  sim::DeliverStructure("lineGetTranslateCapsA", TranslateCaps(locs, 12), 0, 2);
  TTapiSystemLocation loc;
  EXPECT_EQ(loc.Update(), 0);
  EXPECT_EQ(loc.LocationID, 12);
  EXPECT_EQ(loc.Name, "Agence");
  EXPECT_EQ(loc.CityCode, "20");
  EXPECT_EQ(loc.CountryName, "France");

  // No entry has id 77, so Update fails and clears every field shown except LocationID.
  TTapiLocation missing;
  missing.LocationID = 77;
  missing.Name = "old";
  EXPECT_EQ(missing.Update(), LINEERR_OPERATIONFAILED);
  EXPECT_FALSE(missing.Valid);
  EXPECT_EQ(missing.Name, "");
  EXPECT_EQ(missing.LocationID, 77) << "Clear keeps the id";
}

// A reload to fewer entries drops the extra items and refills the first in place; the pointer
// taken before the reload still points at item 0.
TEST_F(Locations, AListWithFewerEntriesShrinks) {
  sim::DeliverStructure("lineGetTranslateCapsA", TranslateCaps({{1, "a", 0}, {2, "b", 0}, {3, "c", 0}}, 1));
  TTapiLocationList list;
  ASSERT_EQ(list.Count(), 3);
  TTapiLocation* first = list.Items(0);
  sim::DeliverStructure("lineGetTranslateCapsA", TranslateCaps({{5, "e", 0}}, 5));
  EXPECT_EQ(list.Load(), 0);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0), first) << "items are reused";
  EXPECT_EQ(list.Items(0)->LocationID, 5);
  EXPECT_EQ(list.Items(0)->Name, "e");
}

// Entries are read only while they fit in the data: a count of 40 over two real entries gives two.
TEST_F(Locations, EntriesPastTheProvidersDataAreNotRead) {
  auto b = TranslateCaps({{1, "a", 0}, {2, "b", 0}}, 1, 40);  // claims 40 entries
  sim::DeliverStructure("lineGetTranslateCapsA", b);
  TTapiLocationList list;
  EXPECT_EQ(list.LastResult(), 0);
  EXPECT_EQ(list.Count(), 2);
  // Used size cut inside the second entry: only the first is whole.
  sim::DeliverStructure("lineGetTranslateCapsA", b, sizeof(LINETRANSLATECAPS) + sizeof(LINELOCATIONENTRY) + 8);
  list.Load();
  EXPECT_EQ(list.Count(), 1);
}

// Each LINEERR_INCOMPATIBLEAPIVERSION retries one version lower, from 0x20001 through 0x20000 and
// 0x10004 to 0x10003, and 0x10003 is the last try. Three or five failures give the same four
// requests and the same error.
TEST_F(Locations, IncompatibleVersionsStepDown) {
  struct Case {
    int failures;
    LONG result;
    std::vector<std::string> versions;
  } cases[] = {
      {0, 0, {"0x20001"}},
      {1, 0, {"0x20001", "0x20000"}},
      {2, 0, {"0x20001", "0x20000", "0x10004"}},
      // 1.3 is the end of the chain (and the service wants 1.4 for translate caps).
      {3, LINEERR_INCOMPATIBLEAPIVERSION, {"0x20001", "0x20000", "0x10004", "0x10003"}},
      {5, LINEERR_INCOMPATIBLEAPIVERSION, {"0x20001", "0x20000", "0x10004", "0x10003"}},
  };
  for (const auto& c : cases) {
    sim::Reset();
    if (c.failures) sim::FailCall("lineGetTranslateCapsA", LINEERR_INCOMPATIBLEAPIVERSION, c.failures);
    TTapiLocationList list;
    EXPECT_EQ(list.LastResult(), c.result) << c.failures;
    EXPECT_EQ(list.Valid(), c.result == 0) << c.failures;
    std::vector<std::string> seen;
    for (const auto& e : sim::JournalOf("lineGetTranslateCapsA")) {
      // The version is the rest of the argument text after "api=".
      size_t at = e.args.find("api=");
      seen.push_back(e.args.substr(at + 4));
    }
    EXPECT_EQ(seen, c.versions) << c.failures;
  }
}

// LINEERR_NOMEM is not retried at another version: each refresh uses one of the two failures, so
// the third attempt succeeds. RefreshQuietly returns the code, while Refresh throws ETapiError
// carrying it.
TEST_F(Locations, AFailedRefreshRaisesOnlyWhenAskedTo) {
  sim::FailCall("lineGetTranslateCapsA", LINEERR_NOMEM, 2);
  TTapiSystemLocation loc;
  EXPECT_EQ(loc.RefreshQuietly(), LINEERR_NOMEM);
  EXPECT_FALSE(loc.Valid);
  try {
    loc.Refresh();
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_NOMEM);
  }
  EXPECT_EQ(loc.RefreshQuietly(), 0);
  EXPECT_TRUE(loc.Valid);
}

// Assign from a location marks the copy valid even though a was never updated. Assign(nullptr)
// clears the fields and validity but keeps LocationID, as Clear does.
TEST_F(Locations, AssignAndClear) {
  TTapiLocation a;
  a.LocationID = 4;
  a.CountryID = 33;
  a.Name = "n";
  a.SameAreaRule = "G";
  TTapiLocation b;
  b.Assign(&a);
  EXPECT_TRUE(b.Valid);
  EXPECT_EQ(b.LocationID, 4);
  EXPECT_EQ(b.Name, "n");
  EXPECT_EQ(b.SameAreaRule, "G");
  b.Assign(nullptr);
  EXPECT_FALSE(b.Valid);
  EXPECT_EQ(b.CountryID, 0u);
  EXPECT_EQ(b.Name, "");
  EXPECT_EQ(b.SameAreaRule, "");
  EXPECT_EQ(b.LocationID, 4);
}

}  // namespace
