// Line caps by index, the status slot and the related devices, read from blocks the simulated
// service delivers byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "telephony/tests/tapi_device_fixture.h"

using namespace tapitest;

namespace {

// A block whose every 32-bit field holds a value telling its offset.
std::vector<std::uint8_t> DistinctBlock(size_t size) {
  // Bytes 0 to 11 stay zero; each field from offset 12 on holds 0xA5000000 plus its own offset, so
  // offset 60 reads 0xA500003C and a wrong offset is seen at once.
  std::vector<std::uint8_t> b(size, 0);
  for (size_t off = 12; off + 4 <= size; off += 4) {
    const DWORD v = 0xA5000000u | static_cast<DWORD>(off);
    std::memcpy(b.data() + off, &v, 4);
  }
  return b;
}

void PutDword(std::vector<std::uint8_t>& b, size_t off, DWORD v) { std::memcpy(b.data() + off, &v, 4); }

class LineCaps : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    AddLine("A");
    device = std::make_unique<TestDevice>();
    device->SetDeviceID(0);
    StopWorker();
    sim::ClearJournal();  // the session read the caps for the device names
  }
  void TearDown() override {
    device.reset();
    DeviceTest::TearDown();
  }
  std::unique_ptr<TestDevice> device;
};

TEST_F(LineCaps, EveryIndexReadsItsField) {
  sim::DeliverStructure("lineGetDevCapsA", DistinctBlock(252));
  // Caps are read from a fully used 252-byte block in which every field tells its offset.
  TTapiLineCaps caps(device.get());
  // Index -> byte offset in LINEDEVCAPS.
  const int offsets[48] = {12,  16,  20,  24,  32,  36,  28,  40,  44,  48,  52,  56,  60,  64,  68,  72,
                           76,  80,  84,  88,  92,  96,  100, 104, 108, 112, 116, 120, 124, 128, 132, 136,
                           140, 144, 148, 152, 204, 208, 212, 216, 220, 224, 228, 232, 236, 240, 244, 248};
  for (int i = 0; i < 48; ++i) {
    // The order is not the byte order: indexes 4 to 6 read offsets 32, 36 and 28, and index 36
    // jumps from 152 to 204.
    EXPECT_EQ(TTapiLineCaps::DWordOffset(i), offsets[i]) << i;
    EXPECT_EQ(caps.GetDWord(i), 0xA5000000u | static_cast<DWORD>(offsets[i])) << i;
  }
  // Indexes outside 0 to 47 read 0 instead of raising.
  for (int i : {-1, 48, 49, 1000}) EXPECT_EQ(caps.GetDWord(i), 0u) << i;
  EXPECT_EQ(sim::JournalOf("lineGetDevCapsA").size(), 1u) << "fetched once, then cached";
  const auto args = sim::JournalOf("lineGetDevCapsA")[0].args;
  EXPECT_NE(args.find("api=0x20001"), std::string::npos) << "the negotiated version: " << args;
}

TEST_F(LineCaps, ReadsStopAtTheUsedSize) {
  // The provider filled only the first 100 bytes.
  auto block = DistinctBlock(252);
  sim::DeliverStructure("lineGetDevCapsA", block, 100);
  TTapiLineCaps caps(device.get());
  // A field is inside only if all four bytes are under the used size: offset 96 ends at 100 and is
  // read, offset 100 is not.
  EXPECT_EQ(caps.GetDWord(12), 0xA500003Cu) << "offset 60 lies inside";
  EXPECT_EQ(caps.GetDWord(21), 0xA5000060u) << "offset 96 is the last field inside";
  EXPECT_EQ(caps.GetDWord(22), 0u) << "offset 100 is outside";
  EXPECT_EQ(caps.GetDWord(47), 0u);
}

TEST_F(LineCaps, StringsByIndex) {
  auto b = DistinctBlock(252);
  // Text is appended from byte 252: "provider" with its NUL at 252 to 260, "switch" at 261, "Ligne
  // 1" at 268.
  b.resize(300, 0);
  std::memcpy(b.data() + 252, "provider\0switch\0Ligne 1\0", 24);
  PutDword(b, 12, 9);     // provider info: "provider" and its NUL
  PutDword(b, 16, 252);
  // A size smaller than the text cuts it: 3 bytes from 261 read "swi".
  PutDword(b, 20, 3);     // switch info, cut to "swi"
  PutDword(b, 24, 261);
  // 40 bytes from 268 reach past the 300-byte block; the text still stops at its NUL and reads
  // "Ligne 1".
  PutDword(b, 32, 40);    // line name size larger than the text: ends at the NUL
  PutDword(b, 36, 268);
  sim::DeliverStructure("lineGetDevCapsA", b);
  TTapiLineCaps caps(device.get());
  struct Case {
    int index;
    const char* text;
  } cases[] = {{0, "provider"}, {1, "swi"}, {2, "Ligne 1"}, {3, ""}, {-1, ""}};
  for (const auto& c : cases) EXPECT_EQ(caps.GetString(c.index), c.text) << c.index;
}

TEST_F(LineCaps, AStringPastTheProvidersDataIsEmpty) {
  auto b = DistinctBlock(252);
  PutDword(b, 32, 20);
  // The string lies at 240 to 260, inside the block but past the 200 bytes the provider used, so
  // it reads as empty.
  PutDword(b, 36, 240);  // inside the block, beyond the used size
  sim::DeliverStructure("lineGetDevCapsA", b, 200);
  TTapiLineCaps caps(device.get());
  EXPECT_EQ(caps.GetString(2), "");
}

TEST_F(LineCaps, AFailedFetchKeepsNothingAndTriesAgain) {
  // The fetch fails three times, then succeeds. A failed fetch caches nothing, so each of the
  // three accesses asks again and reads defaults.
  sim::FailCall("lineGetDevCapsA", LINEERR_RESOURCEUNAVAIL, 3);
  TTapiLineCaps caps(device.get());
  EXPECT_EQ(caps.GetDWord(12), 0u) << "no media modes";
  EXPECT_EQ(caps.GetString(2), "");
  EXPECT_EQ(caps.GetCaps(), nullptr);
  EXPECT_FALSE(caps.Cached());
  EXPECT_EQ(sim::JournalOf("lineGetDevCapsA").size(), 3u) << "each access fetches again";
  // The fourth access succeeds and gets the simulator's default caps.
  EXPECT_EQ(caps.GetDWord(12), LINEMEDIAMODE_INTERACTIVEVOICE);
  EXPECT_TRUE(caps.Available());
  sim::FailCall("lineGetDevCapsA", LINEERR_NODEVICE);
  try {
    // Refresh raises the fetch's error, where the getters read defaults, and the cache stays
    // empty.
    caps.Refresh();
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_NODEVICE);
  }
  EXPECT_FALSE(caps.Cached());
}

// --- related devices ----------------------------------------------------------------------------------
std::string Dwords(std::initializer_list<DWORD> values) {
  // Appends each value's four bytes in host order, as the binary answer of a related-device query.
  std::string s;
  for (DWORD v : values) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

TEST_F(LineCaps, RelatedDeviceAnswersAsATable) {
  // A binary answer yields one ID per full four bytes, so two bytes give none. An ASCII answer
  // yields no IDs. GetDeviceID reads -1 when there is none.
  struct Case {
    const char* what;
    DWORD format;
    std::string bytes;
    int count;
    LONG id0;
    LONG id1;  // -2: Get_DWORDNo(1) raises
  } cases[] = {
      {"one binary id", STRINGFORMAT_BINARY, Dwords({7}), 1, 7, -2},
      {"two binary ids", STRINGFORMAT_BINARY, Dwords({7, 9}), 2, 7, 9},
      {"binary, too short", STRINGFORMAT_BINARY, std::string("\x01\x02", 2), 0, -1, -1},
      {"text", STRINGFORMAT_ASCII, Dwords({7, 9}), 2, -1, -1},
      {"nothing", STRINGFORMAT_BINARY, "", 0, -1, -1},
  };
  OpenDevice(*device);
  for (const auto& c : cases) {
    sim::SetRelatedDevice(0, "wave/in", {c.format, c.bytes});
    TTapiRelatedWaveDevice wave(device.get(), "wave/in");
    EXPECT_EQ(wave.Count(), c.count) << c.what;
    EXPECT_EQ(wave.GetDeviceID(), c.id0) << c.what;
    if (c.id1 == -2) {
      try {
        wave.Get_DWORDNo(1);
        ADD_FAILURE() << c.what << ": no exception";
      } catch (const toolkit::Exception& e) {
        EXPECT_EQ(e.Message(), "Get_DWORDNo failed! Invalid index ");
      }
    } else {
      EXPECT_EQ(wave.Get_DWORDNo(1), c.id1) << c.what;
    }
  }
  auto calls = sim::JournalOf("lineGetIDA");
  ASSERT_FALSE(calls.empty());
  // The journaled query asks with line selection (0x1) and the device class.
  EXPECT_NE(calls[0].args.find("select=0x1 class=\"wave/in\""), std::string::npos) << calls[0].args;
}

TEST_F(LineCaps, ADeclaredSizeBeyondTheDataIsCutToIt) {
  OpenDevice(*device);
  // Bytes 12, 16 and 20 hold the format, a declared size of 4000 and offset 24, but the 32-byte
  // block holds only the values 5 and 6.
  std::vector<std::uint8_t> b(32, 0);
  PutDword(b, 12, STRINGFORMAT_BINARY);
  PutDword(b, 16, 4000);  // claims 1000 values
  PutDword(b, 20, 24);
  PutDword(b, 24, 5);
  PutDword(b, 28, 6);
  sim::SetRelatedDevice(0, "wave/out", {});
  sim::DeliverStructure("lineGetIDA", b);
  TTapiRelatedWaveDevice wave(device.get(), "wave/out");
  EXPECT_EQ(wave.Count(), 2);
  EXPECT_EQ(wave.Get_DWORDNo(1), 6);
  EXPECT_THROW(wave.Get_DWORDNo(2), toolkit::Exception);
}

TEST_F(LineCaps, AClosedLineHasNoRelatedDevices) {
  sim::SetRelatedDevice(0, "wave/in", {STRINGFORMAT_BINARY, Dwords({3})});
  TTapiRelatedWaveDevice wave(device.get(), "wave/in");
  // On a line that was never opened UpdateData returns LINEERR_INVALLINEHANDLE instead of raising;
  // CheckedUpdate raises it.
  EXPECT_EQ(wave.UpdateData(), LINEERR_INVALLINEHANDLE);
  EXPECT_FALSE(wave.Available());
  EXPECT_EQ(wave.Count(), 0);
  EXPECT_EQ(wave.GetDeviceID(), -1);
  EXPECT_THROW(wave.CheckedUpdate(), ETapiError);
  TTapiLinePhoneDevices phones(device.get());
  OpenDevice(*device);
  EXPECT_EQ(phones.UpdateData(), 0);
  // A successful query that returns no IDs still leaves the device unavailable.
  EXPECT_FALSE(phones.Available()) << "the line has no phone: no ids";
}

TEST_F(LineCaps, ChangingTheClassDropsTheCache) {
  OpenDevice(*device);
  sim::SetRelatedDevice(0, "wave/in", {STRINGFORMAT_BINARY, Dwords({3})});
  sim::SetRelatedDevice(0, "wave/out", {STRINGFORMAT_BINARY, Dwords({4})});
  TTapiRelatedWaveDevice wave(device.get(), "wave/in");
  EXPECT_EQ(wave.GetDeviceID(), 3);
  wave.SetDeviceClass("wave/out");
  // Changing the class drops the cached answer, so the next read asks again, for wave/out.
  EXPECT_FALSE(wave.Cached());
  EXPECT_EQ(wave.GetDeviceID(), 4);
}

TEST_F(LineCaps, WithoutAnOwnerTheFetchRaises) {
  TTapiRelatedWaveDevice wave(nullptr, "wave/in");
  try {
    wave.UpdateData();
    FAIL() << "no exception";
  } catch (const toolkit::Exception& e) {
    EXPECT_EQ(e.Message(), "TTapiRelatedDevice.UpdateData failed! Invalid owner");
  }
  EXPECT_EQ(wave.Count(), 0) << "Count never raises";
}

// An address or a call asks with its own selection.
TEST_F(LineCaps, TheOwnerChoosesWhatIsAsked) {
  OpenDevice(*device);
  // An owner that picks call selection: the line handle, address 0, call handle 0x777 and
  // LINECALLSELECT_CALL.
  struct CallOwner : TTapiRelatedOwner {
    HLINE line;
    Selection RelatedSelection() const override { return {line, 0, 0x777, LINECALLSELECT_CALL}; }
  } callOwner;
  callOwner.line = device->DeviceHandle;
  TTapiRelatedWaveDevice wave(&callOwner, "wave/in");
  // 0x777 is not a call the simulator knows, so the query fails with LINEERR_INVALCALLHANDLE, yet
  // the journal shows the call selection.
  EXPECT_EQ(wave.UpdateData(), LINEERR_INVALCALLHANDLE);
  auto calls = sim::JournalOf("lineGetIDA");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].args.find("call=0x777 select=0x4"), std::string::npos) << calls[0].args;
}

TEST_F(LineCaps, ACommPortHandleIsClosedWithItsDevice) {
  OpenDevice(*device);
  int fds[2];
  // The write end is closed at once; the read end's descriptor number is sent as the binary ID,
  // followed by the port name "COM1".
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  sim::SetRelatedDevice(0, "comm/datamodem", {STRINGFORMAT_BINARY, Dwords({static_cast<DWORD>(fds[0])}) + "COM1"});
  {
    TTapiCommDevice comm(device.get());
    EXPECT_EQ(comm.CommHandle(), fds[0]);
    EXPECT_TRUE(comm.Available());
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1) << "open while cached";
  }
  errno = 0;
  // Destroying the comm device closed the descriptor it was handed, so fcntl now fails with EBADF.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(errno, EBADF) << "freeing the device closed the port";

  // An ASCII answer carries no handle: CommHandle reads -1 and the device is unavailable.
  sim::SetRelatedDevice(0, "comm/datamodem", {STRINGFORMAT_ASCII, "COM1"});
  TTapiCommDevice text(device.get());
  EXPECT_EQ(text.CommHandle(), -1);
  EXPECT_FALSE(text.Available());
}

TEST_F(LineCaps, DoneDropsTheWaveCaches) {
  OpenDevice(*device);
  sim::SetRelatedDevice(0, "wave/in", {STRINGFORMAT_BINARY, Dwords({3})});
  sim::SetRelatedDevice(0, "wave/out", {STRINGFORMAT_BINARY, Dwords({4})});
  EXPECT_EQ(device->WaveInDevice->GetDeviceID(), 3);
  EXPECT_EQ(device->WaveOutDevice->GetDeviceID(), 4);
  // Deactivating the device and clearing its ID drops the wave-in and wave-out caches.
  device->SetActive(false);
  device->SetDeviceID(-1);
  EXPECT_FALSE(device->WaveInDevice->Cached());
  EXPECT_FALSE(device->WaveOutDevice->Cached());
}

}  // namespace
