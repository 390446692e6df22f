// Error texts, the variable-size structure protocol and the name tables.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_utils.h"

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;

namespace {

// One table row: the block's starting size, the dwNeededSize written at offset 4 before the call,
// and the size the block is expected to have afterwards.
struct PrepareCase {
  DWORD total, needed;
  DWORD sizeAfter;
};

// Traced rows: 252 and 56 bytes grow to the 1024 floor; 1024 needing 3000 becomes 3000; 1024
// needing 3001 becomes 3004, the next multiple of 4; 4096 needing 100 and 2000 needing 0 stay as
// they are, since neither is under 1024 nor short of what is needed.
TEST(VarStruct, PrepareGrowsToTheNeededSizeOrAtLeast1024) {
  const PrepareCase cases[] = {
      {252, 0, 1024},     // any buffer under 1024 bytes grows at its first use
      {56, 0, 1024},
      {1024, 3000, 3000},
      {1024, 3001, 3004},  // rounded up to a multiple of 4
      {4096, 100, 4096},
      {2000, 0, 2000},
  };
  for (const auto& c : cases) {
    TVarBlock b(c.total);
    b.SetDword(4, c.needed);
    b.SetDword(8, 77);
    // A marker after the header fields shows whether the block was rebuilt: a grown block reads 0
    // here, while an unchanged one still holds the marker.
    b.SetDword(12, 0xDEADBEEF);
    ASSERT_EQ(PrepareVarStruct(b), 0);
    EXPECT_EQ(b.Size(), c.sizeAfter) << c.total << "/" << c.needed;
    EXPECT_EQ(b.TotalSize(), c.sizeAfter);
    EXPECT_EQ(b.NeededSize(), 0u);
    EXPECT_EQ(b.UsedSize(), 0u);
    const bool grew = c.sizeAfter != c.total;
    EXPECT_EQ(b.Dword(12), grew ? 0u : 0xDEADBEEFu) << "bytes from 12 on are zero after growth";
  }
  // kMaxVarStructSize + 4 is past the cap, so the test expects LINEERR_NOMEM and a block left at
  // its old 1024 bytes.
  TVarBlock huge(1024);
  huge.SetDword(4, kMaxVarStructSize + 4);
  EXPECT_EQ(PrepareVarStruct(huge), LINEERR_NOMEM) << "growth is capped";
  EXPECT_EQ(huge.Size(), 1024u);
}

// result is the code the TAPI call returned, which CheckVarStruct receives alongside the block
// whose needed and used sizes sit at offsets 4 and 8.
struct CheckCase {
  DWORD total;
  LONG result;
  DWORD needed, used;
  LONG expected;
  DWORD sizeAfter, neededAfter;
};

TEST(VarStruct, CheckAsksForMoreOrShrinks) {
  // Row 1: success, but 3000 needed in 1024 gives STRUCTURETOOSMALL with needed kept at 3000. Row
  // 2: the provider's own STRUCTURETOOSMALL with only 500 needed raises needed to the 1024 already
  // held. Other errors such as LINEERR_NODEVICE pass through untouched.
  const CheckCase cases[] = {
      {1024, 0, 3000, 1024, LINEERR_STRUCTURETOOSMALL, 1024, 3000},
      {1024, LINEERR_STRUCTURETOOSMALL, 500, 0, LINEERR_STRUCTURETOOSMALL, 1024, 1024},
      {4096, 0, 2000, 2000, 0, 2000, 2000},  // a large block only partly used shrinks
      {4096, 0, 900, 900, 0, 4096, 900},     // a small use keeps the block
      {4096, 0, 0, 4096, 0, 4096, 0},
      {1024, LINEERR_NODEVICE, 0, 0, LINEERR_NODEVICE, 1024, 0},
  };
  for (const auto& c : cases) {
    TVarBlock b(c.total);
    b.SetDword(4, c.needed);
    b.SetDword(8, c.used);
    EXPECT_EQ(CheckVarStruct(c.result, b), c.expected) << c.total << " " << c.needed;
    EXPECT_EQ(b.Size(), c.sizeAfter);
    EXPECT_EQ(b.TotalSize(), c.sizeAfter);
    EXPECT_EQ(b.NeededSize(), c.neededAfter);
  }
}

// Each test gets a fresh simulated TAPI with a single line device named "Standard accueil",
// initialised for version 2.1 with event notification; TearDown shuts the app down and resets the
// simulator so no script or journal entry leaks into the next test.
class VarStructWithProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    sim::LineDeviceConfig cfg;
    cfg.name = "Standard accueil";
    sim::AddLineDevice(cfg);
    LINEINITIALIZEEXPARAMS params{};
    // TAPI reads dwTotalSize to learn how large the caller's structure is, so it must be set
    // before the call.
    params.dwTotalSize = sizeof params;
    params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    DWORD n, api = TAPI_VERSION2_1;
    ASSERT_EQ(lineInitializeExA(&app, nullptr, nullptr, "t", &n, &api, &params), 0);
  }
  void TearDown() override {
    lineShutdown(app);
    sim::Reset();
  }
  // The lambda is handed the block on every attempt and takes the LINEDEVCAPS view from it afresh,
  // since the block's size changes between calls (1024, then 3000 in the test below).
  LONG Fetch(TVarBlock& b) {
    return FetchVarStruct(b, [&](TVarBlock& blk) {
      return lineGetDevCapsA(app, 0, TAPI_VERSION2_1, 0, blk.As<LINEDEVCAPS>());
    });
  }
  HLINEAPP app = 0;
};

// The block starts at sizeof(LINEDEVCAPS) but the journal shows the first call already at 1024,
// the preparation floor. The simulator then asks for 3000, and the second call fits.
TEST_F(VarStructWithProvider, GrowsUntilTheDataFits) {
  sim::AskBiggerStructure("lineGetDevCapsA", 3000);
  TVarBlock b(sizeof(LINEDEVCAPS));
  ASSERT_EQ(Fetch(b), 0);
  EXPECT_EQ(b.TotalSize(), 3000u);
  // GetVarString is given the offset of a size field and reads the offset field stored right after
  // it.
  EXPECT_EQ(GetVarString(b, offsetof(LINEDEVCAPS, dwLineNameSize)), "Standard accueil");
  auto calls = sim::JournalOf("lineGetDevCapsA");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].args.find("total=1024"), std::string::npos) << calls[0].args;
  EXPECT_NE(calls[1].args.find("total=3000"), std::string::npos) << calls[1].args;
}

// needed is what the simulator reports it wants, times is how often it says so (-1 in the rows
// where it never stops), and calls is how many lineGetDevCapsA calls the journal must show.
struct StuckCase {
  DWORD needed;
  int times;
  LONG expected;
  size_t calls;
};

// Traced: 500 fits the 1024 block, so growing cannot help and the loop stops after 1 call; 2000
// grows once, gets the same answer and stops at 2 calls; 0x7FFFFFF0 exceeds the cap and fails with
// NOMEM before a second call.
TEST_F(VarStructWithProvider, AProviderThatKeepsSayingTooSmallEndsTheLoop) {
  const StuckCase cases[] = {
      {500, -1, LINEERR_STRUCTURETOOSMALL, 1},   // needs no more than the block holds
      {2000, -1, LINEERR_STRUCTURETOOSMALL, 2},  // grows once, then the same answer
      {0x7FFFFFF0, -1, LINEERR_NOMEM, 1},        // beyond the cap
      {2000, 1, 0, 2},                           // a single "too small" is fine
  };
  for (const auto& c : cases) {
    // Scripts and journal are cleared per row so each row's call count covers only its own calls.
    sim::ClearScripts();
    sim::ClearJournal();
    sim::AskBiggerStructure("lineGetDevCapsA", c.needed, true, c.times);
    TVarBlock b(sizeof(LINEDEVCAPS));
    EXPECT_EQ(Fetch(b), c.expected) << c.needed;
    EXPECT_EQ(sim::JournalOf("lineGetDevCapsA").size(), c.calls) << c.needed;
  }
}

struct StringCase {
  DWORD size, offset, used;
  const char* expected;
};

// The string's size is at offset 20, its offset at 24 and dwUsedSize at 8; the data "abc\0xyz"
// sits at 40. Row {10,40,42} stops at byte 42, giving "ab"; with size 0xFFFFFFFF, 40 plus the size
// wraps to 39 in 32 bits, yet the expected result is still "abc".
TEST(VarStruct, StringsStayInsideTheProviderData) {
  const StringCase cases[] = {
      {10, 40, 64, "abc"},  // ends at the NUL
      {2, 40, 64, "ab"},    // or after size bytes
      {0, 40, 64, ""},
      {10, 40, 42, "ab"},    // never past dwUsedSize
      {10, 64, 64, ""},      // offset outside the data
      {10, 0xFFFFFFF0, 64, ""},
      {0xFFFFFFFF, 40, 64, "abc"},
  };
  for (const auto& c : cases) {
    TVarBlock b(64);
    std::memcpy(b.Data() + 40, "abc\0xyz", 7);
    b.SetDword(8, c.used);
    b.SetDword(20, c.size);
    b.SetDword(24, c.offset);
    EXPECT_EQ(GetVarString(b, 20), c.expected) << c.size << "@" << c.offset << " used " << c.used;
  }
  // dwUsedSize is never written here, so even a string lying wholly in the block is expected to
  // read as empty.
  TVarBlock unfilled(64);
  std::memcpy(unfilled.Data() + 40, "abc", 4);
  unfilled.SetDword(20, 4);
  unfilled.SetDword(24, 40);
  EXPECT_EQ(GetVarString(unfilled, 20), "") << "used size 0: nothing to read";
}

struct ErrorCase {
  LONG code;
  const char* text;
};

// Known LINEERR and PHONEERR codes get their service text. Unknown codes in those ranges fall back
// to "TAPI-Error 0x" plus eight upper-case hex digits. Zero and positive values, such as 17, get
// the success text.
TEST(TapiErrors, TextsComeFromTheServiceOrAFallback) {
  const ErrorCase cases[] = {
      {LINEERR_OPERATIONFAILED, "The operation failed."},
      {LINEERR_INVALMEDIAMODE, "The media mode is invalid."},
      {PHONEERR_NODEVICE, "The phone device was removed or is not present."},
      {static_cast<LONG>(0x80000031), "TAPI-Error 0x80000031"},
      {static_cast<LONG>(0x800000AB), "TAPI-Error 0x800000AB"},
      {static_cast<LONG>(0x9000001E), "TAPI-Error 0x9000001E"},
      {0, "The operation completed successfully."},
      {17, "The operation completed successfully."},
  };
  for (const auto& c : cases) EXPECT_EQ(TapiErrorText(c.code), c.text) << std::hex << c.code;
}

// Traced: 0x80000048 maps to 0xE000 + 0x48 = 0xE048, and 0x90000018 maps to 0xF000 + 0x18 =
// 0xF018; 0xFFFF0005 keeps only its low word, 5.
TEST(TapiErrors, MessageIdentifiers) {
  const std::pair<DWORD, DWORD> cases[] = {
      {0x80000048, 0xE048}, {0x90000018, 0xF018}, {0xFFFF0005, 5}, {0x80000001, 0xE001}, {0x90000023, 0xF023}};
  for (auto [code, id] : cases) EXPECT_EQ(TAPIERROR_FORMATMESSAGE(static_cast<LONG>(code)), id) << std::hex << code;
}

// CheckTapiResult throws for a negative code and returns zero or a positive value unchanged (12
// stays 12). A text given to ETapiError replaces the looked-up one, and TapiCheck throws
// toolkit::Exception only when its condition is false.
TEST(TapiErrors, ExceptionCarriesCodeAndText) {
  try {
    CheckTapiResult(LINEERR_INVALMEDIAMODE);
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_INVALMEDIAMODE);
    EXPECT_EQ(e.Message(), "The media mode is invalid.");
  }
  EXPECT_EQ(CheckTapiResult(12), 12);
  EXPECT_EQ(CheckTapiResult(0), 0);
  ETapiError given(LINEERR_NODEVICE, "own text");
  EXPECT_EQ(given.Message(), "own text");
  EXPECT_THROW(TapiCheck(false, "x"), toolkit::Exception);
  EXPECT_NO_THROW(TapiCheck(true, "x"));
}

// Only a single known bit gets a name. Unknown bits (0x8000), combinations (0x101 is IDLE plus
// CONNECTED, yet is not split) and 0 all come out as "LINECALLSTATE_$" followed by upper-case hex
// without leading zeros.
TEST(NameTables, CallStates) {
  const std::pair<DWORD, const char*> cases[] = {
      {0x1, "IDLE"},          {0x2, "OFFERING"},          {0x100, "CONNECTED"},
      {0x4000, "DISCONNECTED"}, {0x2000, "ONHOLDPENDTRANSFER"}, {0x8000, "LINECALLSTATE_$8000"},
      {0x101, "LINECALLSTATE_$101"}, {0xA000, "LINECALLSTATE_$A000"}, {0, "LINECALLSTATE_$0"},
  };
  for (auto [state, name] : cases) EXPECT_EQ(CallStateToStr(state), name);
}

// MediaModesToStrings replaces the list rather than appending, so "stale" is gone. From 0x8014
// only bits 0x4 and 0x10 are named, even though StrToMediaMode maps "VIDEO" back to 0x8000.
TEST(NameTables, MediaModes) {
  toolkit::TStringList names;
  names.Add("stale");
  MediaModesToStrings(0x8014, names);
  EXPECT_EQ(names.Text(), "INTERACTIVEVOICE\r\nDATAMODEM\r\n");
  MediaModesToStrings(0x7FFE, names);
  ASSERT_EQ(names.Count(), 14);
  DWORD all = 0;
  for (int i = 0; i < names.Count(); ++i) all |= StrToMediaMode(names.Strings(i), 0);
  EXPECT_EQ(all, 0x7FFEu) << "each name maps back to its own bit";
  const std::pair<const char*, DWORD> back[] = {
      {"DATAMODEM", 0x10}, {"datamodem", 4}, {"VIDEO", 0x8000}, {"VOICEVIEW", 0x4000}, {"", 4}};
  for (auto [name, bit] : back) EXPECT_EQ(StrToMediaMode(name, 4), bit) << name;
}

}  // namespace
