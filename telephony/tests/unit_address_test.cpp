// Addresses of a line: their LINEADDRESSCAPS cache read by index, names and cache drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_address.h"

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;

namespace {

// The fixture also acts as the address line: each TTapiAddress built with this gets the
// application, device id and versions from the four overrides below.
class AddressFixture : public ::testing::Test, public TTapiAddressLine {
 protected:
  void SetUp() override { sim::Reset(); }
  void TearDown() override {
    // app_ stays 0 unless Start initialized, so shutdown runs only after a successful start.
    if (app_) lineShutdown(app_);
    sim::Reset();
  }
  // One device with these address texts, then the application starts.
  void Start(const std::vector<std::string>& addresses) {
    // Another device is added before the tested one, so the service holds more than one line.
    sim::LineDeviceConfig other;
    other.name = "Autre";
    sim::AddLineDevice(other);
    sim::LineDeviceConfig cfg;
    cfg.name = "Ligne";
    cfg.addresses = addresses;
    device_ = sim::AddLineDevice(cfg);
    DWORD devices = 0, api = TAPI_VERSION2_1;
    LINEINITIALIZEEXPARAMS init{};
    init.dwTotalSize = sizeof init;
    init.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    ASSERT_EQ(lineInitializeExA(&app_, nullptr, nullptr, "ostrel", &devices, &api, &init), 0);
    // The journal is cleared after initialization, so CapsQueries counts only the reads the test
    // itself causes.
    sim::ClearJournal();
  }
  size_t CapsQueries() const { return sim::JournalOf("lineGetAddressCapsA").size(); }

  HLINEAPP AddressLineApp() const override { return app_; }
  DWORD AddressDeviceID() const override { return device_; }
  DWORD AddressAPIVersion() const override { return TAPI_VERSION2_1; }
  DWORD AddressExtVersion() const override { return 0; }

  HLINEAPP app_ = 0;
  DWORD device_ = 0;
};

// A LINEADDRESSCAPS image whose every dword from offset 12 holds 0xCA000000 + its offset.
std::vector<std::uint8_t> DistinctCaps(size_t size = sizeof(LINEADDRESSCAPS)) {
  // Every dword holds a distinct value tied to its offset (offset 20 holds 0xCA000014), so a read
  // shows which field it came from.
  std::vector<std::uint8_t> b(size, 0);
  for (size_t off = 12; off + 4 <= size; off += 4) {
    const DWORD v = 0xCA000000u + static_cast<DWORD>(off);
    std::memcpy(b.data() + off, &v, 4);
  }
  return b;
}

void PutDword(std::vector<std::uint8_t>& b, size_t offset, DWORD v) { std::memcpy(b.data() + offset, &v, 4); }

TEST_F(AddressFixture, CapsDWordsByIndex) {
  Start({"0140000001"});
  sim::DeliverStructure("lineGetAddressCapsA", DistinctCaps());
  TTapiAddress address(this, 0);
  struct Case {
    int index;
    size_t offset;  // 0: the index has no field
  };
  // Indexes 52, 53, -1 and 1000 have no field and must read 0.
  const Case cases[] = {
      {0, offsetof(LINEADDRESSCAPS, dwLineDeviceID)},
      {1, offsetof(LINEADDRESSCAPS, dwAddressSize)},
      {2, offsetof(LINEADDRESSCAPS, dwAddressOffset)},
      {3, offsetof(LINEADDRESSCAPS, dwAddressSharing)},
      {4, offsetof(LINEADDRESSCAPS, dwAddressStates)},
      {5, offsetof(LINEADDRESSCAPS, dwCallInfoStates)},
      {6, offsetof(LINEADDRESSCAPS, dwCallerIDFlags)},
      {11, offsetof(LINEADDRESSCAPS, dwCallStates)},
      {22, offsetof(LINEADDRESSCAPS, dwCallFeatures)},
      {39, offsetof(LINEADDRESSCAPS, dwAddressFeatures)},
      {46, offsetof(LINEADDRESSCAPS, dwMaxCallDataSize)},
      {47, offsetof(LINEADDRESSCAPS, dwCallFeatures2)},
      {49, offsetof(LINEADDRESSCAPS, dwConnectedModes)},
      {50, offsetof(LINEADDRESSCAPS, dwOfferingModes)},
      {51, offsetof(LINEADDRESSCAPS, dwAvailableMediaModes)},
      {52, 0},
      {53, 0},
      {-1, 0},
      {1000, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(address.Caps()->GetCapsDWord(c.index), c.offset ? 0xCA000000u + c.offset : 0u) << c.index;
  // All reads above come from a single lineGetAddressCapsA query.
  EXPECT_EQ(CapsQueries(), 1u) << "read once, then from the cache";

  // Indexes 0-51 cover every dword from 12 to 224 once, except the device-specific pair.
  std::set<DWORD> seen;
  // Offsets 12 to 224 in steps of 4 are 54 dwords; without the device-specific pair, 52 remain,
  // matching indexes 0-51 one to one.
  for (int i = 0; i <= 51; ++i) seen.insert(address.Caps()->GetCapsDWord(i));
  std::set<DWORD> expected;
  for (size_t off = 12; off <= 224; off += 4)
    if (off != offsetof(LINEADDRESSCAPS, dwDevSpecificSize) && off != offsetof(LINEADDRESSCAPS, dwDevSpecificOffset))
      expected.insert(0xCA000000u + static_cast<DWORD>(off));
  EXPECT_EQ(seen, expected);
  // The address pair holds nonsense here: the text stays empty and nothing is read out of bounds.
  EXPECT_EQ(address.Caps()->GetCapsString(0), "");
}

TEST_F(AddressFixture, ReadsStopAtTheUsedSize) {
  Start({"0140000001"});
  // A provider of an older version fills only 176 bytes of the fixed part.
  auto caps = DistinctCaps(300);
  PutDword(caps, offsetof(LINEADDRESSCAPS, dwAddressSize), 40);
  PutDword(caps, offsetof(LINEADDRESSCAPS, dwAddressOffset), 160);
  std::memcpy(caps.data() + 160, "0140000001ABCDEFGHIJKLMNOPQRSTUVWXYZ", 36);
  // The 300-byte image is delivered as 170 used bytes: the text at 160 keeps 10 readable bytes,
  // exactly "0140000001".
  sim::DeliverStructure("lineGetAddressCapsA", caps, 170);
  TTapiAddress address(this, 0);
  EXPECT_EQ(address.Caps()->GetCapsDWord(4), 0xCA000000u + 36) << "inside the used part";
  EXPECT_EQ(address.Caps()->GetCapsDWord(34), 0xCA000000u + 156) << "just before the text";
  // Index 34 reads bytes 156-159, inside the used part.
  EXPECT_EQ(address.Caps()->GetCapsDWord(37), 0u) << "bytes 168-171 run past the used 170 bytes";
  EXPECT_EQ(address.Caps()->GetCapsDWord(51), 0u);
  EXPECT_EQ(address.Caps()->GetCapsString(0), "0140000001") << "the text ends where the used part ends";
  EXPECT_EQ(address.GetName(), "0140000001");

  address.Invalidate();
  // With an offset outside the block the text is empty, and the name falls back to "Address" plus
  // the address id.
  PutDword(caps, offsetof(LINEADDRESSCAPS, dwAddressOffset), 4000);  // beyond the whole block
  sim::DeliverStructure("lineGetAddressCapsA", caps);
  EXPECT_EQ(address.Caps()->GetCapsString(0), "");
  EXPECT_EQ(address.GetName(), "Address 0");
}

TEST_F(AddressFixture, NamesFallBackToTheAddressNumber) {
  // Empty address texts must fall back to "Address" plus their id.
  Start({"", "0140000002", "", "0140000004"});
  const char* expected[] = {"Address 0", "0140000002", "Address 2", "0140000004"};
  TTapiAddressList list(this);
  for (DWORD id = 0; id < 4; ++id) list.Add(new TTapiAddress(this, id));
  ASSERT_EQ(list.Count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list.Items(i)->GetName(), expected[i]) << i;
    EXPECT_EQ(list.Items(i)->Line(), this);
  }
  auto queries = sim::JournalOf("lineGetAddressCapsA");
  ASSERT_EQ(queries.size(), 4u);
  for (DWORD id = 0; id < 4; ++id) {
    // Each query carries the device id, the address id and TAPI_VERSION2_1 (0x20001) from
    // AddressAPIVersion.
    const std::string want = "device=" + std::to_string(device_) + " address=" + std::to_string(id) + " api=0x20001";
    EXPECT_NE(queries[id].args.find(want), std::string::npos) << queries[id].args;
  }
  // An address the provider does not know, or a failing provider, still gets a name.
  TTapiAddress unknown(this, 7);
  EXPECT_EQ(unknown.GetName(), "Address 7");
  EXPECT_FALSE(unknown.Caps()->Cached());
  // A failed query leaves nothing cached, so the next read asks the service again and gets its
  // value.
  sim::FailCall("lineGetAddressCapsA", LINEERR_OPERATIONFAILED);
  TTapiAddress failing(this, 1);
  EXPECT_EQ(failing.GetName(), "Address 1");
  EXPECT_FALSE(failing.Caps()->Cached());
  EXPECT_EQ(failing.Caps()->GetCapsDWord(4), LINEADDRESSSTATE_ALL) << "the next read asks again";
}

TEST_F(AddressFixture, GrowsTheBufferForALongAddress) {
  // 3000 bytes of text cannot fit the 1024-byte first block, so at least one retry with the needed
  // size is expected.
  const std::string longText(3000, '7');
  Start({longText});
  TTapiAddress address(this, 0);
  EXPECT_EQ(address.GetName(), longText);
  EXPECT_GE(CapsQueries(), 2u) << "first try too small, then the needed size";
}

TEST_F(AddressFixture, CapsChangeDropsTheCapsOtherStatesTheStatus) {
  Start({"0140000001"});
  struct Case {
    DWORD state;
    bool requery;
  };
  // Only CAPSCHANGE, alone or with other bits, drops the caps cache and costs exactly one new
  // query; other states leave it cached.
  const Case cases[] = {
      {0x1 /* OTHER */, false},
      {0x40 /* FORWARD */, false},
      {LINEADDRESSSTATE_CAPSCHANGE, true},
      {LINEADDRESSSTATE_CAPSCHANGE | 0x2, true},
  };
  TTapiAddress address(this, 0);
  for (const auto& c : cases) {
    ASSERT_EQ(address.GetName(), "0140000001");
    const size_t before = CapsQueries();
    address.AddressStateChanged(c.state);
    EXPECT_EQ(address.Caps()->Cached(), !c.requery) << c.state;
    EXPECT_EQ(address.GetName(), "0140000001");
    EXPECT_EQ(CapsQueries() - before, c.requery ? 1u : 0u) << c.state;
  }
  // Invalidate returns 0 and drops both the caps and the status cache.
  EXPECT_EQ(address.Invalidate(), 0);
  EXPECT_FALSE(address.Caps()->Cached());
  EXPECT_FALSE(address.Status()->Cached());
}

}  // namespace
