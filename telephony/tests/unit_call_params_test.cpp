// Call parameters and the LINECALLPARAMS block built from them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_call_params.h"

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;

namespace {

// Reads the four-byte field at a byte offset inside the block, so the tests check the raw layout
// rather than named members. memcpy copies the bytes without needing an aligned DWORD at that
// address; for example At(p, 4) is the bearer mode.
DWORD At(const LINECALLPARAMS* p, size_t offset) {
  DWORD v;
  std::memcpy(&v, reinterpret_cast<const char*>(p) + offset, 4);
  return v;
}

// Copies exactly size bytes from the block, embedded NULs included, so a text's terminating NUL
// can be compared as part of the string.
std::string Bytes(const LINECALLPARAMS* p, DWORD offset, DWORD size) {
  return std::string(reinterpret_cast<const char*>(p) + offset, size);
}

// The seven texts, with the fields of the block that describe each.
struct TextField {
  const char* name;
  // Setter that fills this text on a TTapiCallParams.
  void (TTapiCallParams::*set)(const std::string&);
  // Byte offsets inside LINECALLPARAMS of this text's size field and of its offset field, both
  // read through At.
  size_t sizeField, offsetField;
};
// Alphabetical, not in layout order. TextsArePackedInTheirOrder indexes this array, and its
// expected offsets show the texts packed in this order, so reordering it changes every case there.
const TextField kTexts[] = {
    {"CalledParty", &TTapiCallParams::SetCalledParty, 64, 68},
    {"CallingPartyID", &TTapiCallParams::SetCallingPartyID, 168, 172},
    {"Comment", &TTapiCallParams::SetComment, 72, 76},
    {"DisplayableAddress", &TTapiCallParams::SetDisplayableAddress, 56, 60},
    {"OrigAddress", &TTapiCallParams::SetOrigAddress, 48, 52},
    {"TargetAddress", &TTapiCallParams::SetTargetAddress, 116, 120},
    {"UserUserInfo", &TTapiCallParams::SetUserUserInfo, 80, 84},
};

TEST(CallParams, DefaultsGiveTheBareFixedPart) {
  TTapiLineCallParams params;
  const LINECALLPARAMS* p = params.GetLineCallParams();
  ASSERT_NE(p, nullptr);
  // 176 bytes is the fixed part alone, with no text appended.
  ASSERT_EQ(p->dwTotalSize, 176u);
  struct Expected {
    size_t offset;
    DWORD value;
  };
  // Everything but these three defaults is 0, every text size and offset included.
  const Expected nonZero[] = {{4, LINEBEARERMODE_VOICE}, {16, LINEMEDIAMODE_INTERACTIVEVOICE},
                              {24, LINEADDRESSMODE_ADDRESSID}};
  // Walks every DWORD after dwTotalSize at offset 0, expecting 0 except at the three defaulted
  // fields.
  for (size_t off = 4; off < 176; off += 4) {
    DWORD want = 0;
    for (const auto& e : nonZero)
      if (e.offset == off) want = e.value;
    EXPECT_EQ(At(p, off), want) << "offset " << off;
  }
  // BlockID defaults to false, that is, call-param flag index 2 is clear.
  EXPECT_FALSE(params.BlockID());
}

TEST(CallParams, EveryNumberLandsInItsField) {
  TTapiCallParams params;
  struct Field {
    void (*set)(TTapiCallParams&, DWORD);
    size_t offset;
  };
  const Field fields[] = {
      {[](TTapiCallParams& c, DWORD v) { c.SetBearerMode(v); }, 4},
      {[](TTapiCallParams& c, DWORD v) { c.SetMinRate(v); }, 8},
      {[](TTapiCallParams& c, DWORD v) { c.SetMaxRate(v); }, 12},
      {[](TTapiCallParams& c, DWORD v) { c.SetMediaMode(v); }, 16},
      {[](TTapiCallParams& c, DWORD v) { c.SetCallParamFlags(v); }, 20},
      {[](TTapiCallParams& c, DWORD v) { c.SetAddressMode(v); }, 24},
      {[](TTapiCallParams& c, DWORD v) { c.SetAddressID(v); }, 28},
      {[](TTapiCallParams& c, DWORD v) { c.DialParams()->SetDialPause(v); }, 32},
      {[](TTapiCallParams& c, DWORD v) { c.DialParams()->SetDialSpeed(v); }, 36},
      {[](TTapiCallParams& c, DWORD v) { c.DialParams()->SetDigitDuration(v); }, 40},
      {[](TTapiCallParams& c, DWORD v) { c.DialParams()->SetWaitForDialtone(v); }, 44},
      {[](TTapiCallParams& c, DWORD v) { c.SetNoAnswerTimeout(v); }, 164},
  };
  // Each value carries its own offset, for example 0x5A000000 + 28 = 0x5A00001C for the address
  // ID, so a value stored in the wrong field shows which setter wrote it.
  for (const auto& f : fields) f.set(params, 0x5A000000u + static_cast<DWORD>(f.offset));
  const LINECALLPARAMS* p = params.GetLineCallParams();
  for (const auto& f : fields) EXPECT_EQ(At(p, f.offset), 0x5A000000u + f.offset) << "offset " << f.offset;
  // Fields no setter here writes must stay zero, so no setter spills into a neighbouring field.
  for (size_t off : {88, 92, 96, 100, 104, 108, 112, 124, 128, 140, 156, 160})
    EXPECT_EQ(At(p, off), 0u) << "unused field at " << off;
}

TEST(CallParams, EachTextAloneFollowsTheFixedPart) {
  for (const auto& t : kTexts) {
    TTapiCallParams params;
    (params.*t.set)("abcde");
    const LINECALLPARAMS* p = params.GetLineCallParams();
    // "abcde" plus its NUL is 6 bytes; 176 + 6 = 182, rounded up to a multiple of four gives 184.
    EXPECT_EQ(p->dwTotalSize, 184u) << t.name << ": 176 + 6 rounded up";
    EXPECT_EQ(At(p, t.sizeField), 6u) << t.name;
    // A lone text starts right after the fixed part, whichever field it belongs to.
    EXPECT_EQ(At(p, t.offsetField), 176u) << t.name;
    EXPECT_EQ(Bytes(p, 176, 6), std::string("abcde", 6)) << t.name << " keeps its NUL";
    // Every other text keeps both its size and its offset at zero.
    for (const auto& other : kTexts) {
      if (&other == &t) continue;
      EXPECT_EQ(At(p, other.sizeField), 0u) << t.name << " / " << other.name;
      EXPECT_EQ(At(p, other.offsetField), 0u) << t.name << " / " << other.name;
    }
  }
}

TEST(CallParams, TextsArePackedInTheirOrder) {
  struct Placed {
    size_t text;  // index in kTexts
    DWORD size, offset;
  };
  struct Case {
    // Entry i goes to the setter kTexts[i]. An empty string takes no room, and its fields are not
    // checked.
    std::vector<std::string> texts;  // by kTexts index; empty: not set
    DWORD total;
    std::vector<Placed> placed;
  };
  // First case: "ab\0" takes 3 bytes at 176, the empty CallingPartyID takes none, and "c\0" takes
  // 2 at 179, for 181 in all, rounded to 184. Last case: sizes 2 to 8 sum to 35, giving 211,
  // rounded to 212.
  const Case cases[] = {
      {{"ab", "", "c"}, 184, {{0, 3, 176}, {2, 2, 179}}},
      {{"", "", "", "", "", "", "x"}, 180, {{6, 2, 176}}},
      {{"", "", "", "", "0123456789", "", ""}, 188, {{4, 11, 176}}},
      // all seven: called, calling, comment, displayable, orig, target, user-user
      {{"1", "22", "333", "4444", "55555", "666666", "7777777"},
       176 + 35,
       {{0, 2, 176}, {1, 3, 178}, {2, 4, 181}, {3, 5, 185}, {4, 6, 190}, {5, 7, 196}, {6, 8, 203}}},
  };
  for (const auto& c : cases) {
    TTapiCallParams params;
    for (size_t i = 0; i < c.texts.size(); ++i) (params.*kTexts[i].set)(c.texts[i]);
    const LINECALLPARAMS* p = params.GetLineCallParams();
    // Rounds up to the next multiple of four, so 211 becomes 212 and 180 stays 180.
    const DWORD rounded = (c.total + 3) & ~3u;
    EXPECT_EQ(p->dwTotalSize, rounded);
    for (const auto& pl : c.placed) {
      EXPECT_EQ(At(p, kTexts[pl.text].sizeField), pl.size) << kTexts[pl.text].name;
      EXPECT_EQ(At(p, kTexts[pl.text].offsetField), pl.offset) << kTexts[pl.text].name;
      // The stored bytes include the terminating NUL, which is counted in the size.
      EXPECT_EQ(Bytes(p, pl.offset, pl.size), c.texts[pl.text] + '\0') << kTexts[pl.text].name;
    }
    // Bytes between the end of the last text and the rounded total must be zero.
    for (DWORD off = c.total; off < rounded; ++off)
      EXPECT_EQ(reinterpret_cast<const char*>(p)[off], 0) << "padding at " << off;
  }
}

TEST(CallParams, FlagFamilyOverCallParamFlags) {
  // Flag index i stands for bit 1 << i, for the eight indices 0 to 7.
  const DWORD bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80};
  for (int i = 0; i < 8; ++i) {
    TTapiLineCallParams params;
    // Presets unrelated high bits, so setting or clearing one flag is shown to leave the other
    // bits alone.
    params.SetCallParamFlags(0xF00);
    params.SetCallParamFlag(i, true);
    EXPECT_EQ(params.CallParamFlags(), 0xF00u | bits[i]) << i;
    EXPECT_TRUE(params.GetCallParamFlag(i)) << i;
    // BlockID is the same bit as flag index 2, that is 0x4.
    EXPECT_EQ(params.BlockID(), i == 2) << i;
    params.SetCallParamFlag(i, false);
    EXPECT_EQ(params.CallParamFlags(), 0xF00u) << i;
  }
  TTapiLineCallParams params;
  params.SetCallParamFlags(0x13);
  params.SetBlockID(true);
  EXPECT_EQ(params.CallParamFlags(), 0x17u) << "BlockID sets 0x4 and leaves the rest";
  EXPECT_EQ(params.GetLineCallParams()->dwCallParamFlags, 0x17u);
  params.SetBlockID(false);
  EXPECT_EQ(params.CallParamFlags(), 0x13u);
  // Indices outside 0..7 read false even when every bit is set, and setting them to true or false
  // changes nothing. This holds for 31, a valid shift width, too.
  for (int outside : {-1, 8, 31, 32}) {
    params.SetCallParamFlags(0xFFFFFFFF);
    EXPECT_FALSE(params.GetCallParamFlag(outside)) << outside;
    params.SetCallParamFlag(outside, false);
    EXPECT_EQ(params.CallParamFlags(), 0xFFFFFFFFu) << outside;
    params.SetCallParamFlags(0);
    params.SetCallParamFlag(outside, true);
    EXPECT_EQ(params.CallParamFlags(), 0u) << outside;
  }
}

TEST(CallParams, AssignCopiesEveryValueButNotTheBlock) {
  TTapiLineCallParams source;
  source.SetAddressID(3);
  source.SetAddressMode(2);
  source.SetBearerMode(8);
  source.SetCalledParty("Dupont");
  source.SetCallingPartyID("0140000001");
  source.SetCallParamFlags(0x44);
  source.SetComment("rappel");
  source.DialParams()->SetDialPause(100);
  source.DialParams()->SetDialSpeed(10);
  source.DialParams()->SetDigitDuration(70);
  source.DialParams()->SetWaitForDialtone(3000);
  source.SetDisplayableAddress("01 40");
  source.SetMaxRate(64000);
  source.SetMediaMode(LINEMEDIAMODE_DATAMODEM);
  source.SetMinRate(9600);
  source.SetNoAnswerTimeout(30);
  source.SetOrigAddress("12");
  source.SetTargetAddress("34");
  source.SetUserUserInfo("uui");
  // Builds the source's block first, so the test can check that Assign neither copies nor touches
  // it.
  const LINECALLPARAMS* sourceBlock = source.GetLineCallParams();

  TTapiCallParams copy;
  // No block exists until GetLineCallParams builds one.
  EXPECT_EQ(copy.Block(), nullptr);
  copy.Assign(&source);
  EXPECT_EQ(copy.Block(), nullptr) << "the block is not copied";
  EXPECT_EQ(source.Block(), sourceBlock);
  const LINECALLPARAMS* p = copy.GetLineCallParams();
  ASSERT_EQ(p->dwTotalSize, sourceBlock->dwTotalSize);
  // A byte-identical block built from the copied values shows that every number and text was
  // transferred.
  EXPECT_EQ(std::memcmp(p, sourceBlock, p->dwTotalSize), 0) << "the copy builds the same block";
  EXPECT_NE(p, sourceBlock);

  // The dial part can be assigned on its own from another object's dial parameters.
  TTapiDialParams dial;
  dial.Assign(source.DialParams());
  EXPECT_EQ(dial.DialPause(), 100u);
  EXPECT_EQ(dial.DialSpeed(), 10u);
  EXPECT_EQ(dial.DigitDuration(), 70u);
  EXPECT_EQ(dial.WaitForDialtone(), 3000u);

  // Assign between different kinds of parameter objects, or from null, throws EConvertError.
  EXPECT_THROW(copy.Assign(&dial), toolkit::EConvertError);
  EXPECT_THROW(dial.Assign(&copy), toolkit::EConvertError);
  EXPECT_THROW(copy.Assign(nullptr), toolkit::EConvertError);
  EXPECT_EQ(copy.CalledParty(), "Dupont") << "a refused Assign changes nothing";
}

TEST(CallParams, BuildingAgainReplacesTheBlock) {
  TTapiCallParams params;
  params.SetComment("premier");
  const LINECALLPARAMS* first = params.GetLineCallParams();
  // "premier" plus its NUL is 8 bytes; 176 + 8 = 184.
  EXPECT_EQ(first->dwTotalSize, 184u);
  // Setting an empty string removes the comment from the next block.
  params.SetComment("");
  params.SetCalledParty("0612345678");
  const LINECALLPARAMS* second = params.GetLineCallParams();
  // Block() reports the block built most recently.
  EXPECT_EQ(params.Block(), second);
  // "0612345678" plus its NUL is 11 bytes; 187 rounds up to 188.
  EXPECT_EQ(second->dwTotalSize, 188u);
  EXPECT_EQ(second->dwCommentSize, 0u);
  EXPECT_EQ(second->dwCalledPartyOffset, 176u);
}

// The block is what the service reads when a call is made.
TEST(CallParams, TheServiceTakesTheBlockForMakeCall) {
  // Starts from an empty simulated service, so earlier tests leave no devices behind.
  sim::Reset();
  sim::LineDeviceConfig cfg;
  cfg.name = "Ligne";
  // Two addresses give valid address IDs 0 and 1, so ID 2 is out of range.
  cfg.addresses = {"0140000001", "0140000002"};
  sim::AddLineDevice(cfg);
  HLINEAPP app = 0;
  DWORD devices = 0, api = TAPI_VERSION2_1;
  LINEINITIALIZEEXPARAMS init{};
  init.dwTotalSize = sizeof init;
  init.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  ASSERT_EQ(lineInitializeExA(&app, nullptr, nullptr, "ostrel", &devices, &api, &init), 0);
  HLINE line = 0;
  ASSERT_EQ(lineOpenA(app, 0, &line, TAPI_VERSION2_1, 0, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE,
                      nullptr),
            0);
  struct Case {
    DWORD addressID;
    bool accepted;
  };
  // Kept outside the loop so each handle's storage outlives the call until lineShutdown.
  HCALL calls[2] = {};  // the service writes a handle here until the line closes
  const Case cases[] = {{1, true}, {2, false}};
  for (int i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    TTapiLineCallParams params;
    params.SetAddressID(c.addressID);
    params.SetComment("essai");
    // A positive result is the asynchronous request id. An out-of-range address ID is refused at
    // once with LINEERR_INVALADDRESSID.
    const LONG r = lineMakeCallA(line, &calls[i], "0612345678", 0, params.GetLineCallParams());
    if (c.accepted) EXPECT_GT(r, 0) << c.addressID;
    else EXPECT_EQ(r, LINEERR_INVALADDRESSID) << c.addressID;
  }
  // Shuts the application down before resetting the simulator, which closes the line the service
  // still writes handles for.
  lineShutdown(app);
  sim::Reset();
}

}  // namespace
