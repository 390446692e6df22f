// Traditional encryption against real peers: members encrypted by zip, 7zz and bsdtar decrypt
// with the engine's cipher; members the engine encrypts decrypt with unzip, 7zz and Python.
#include <zlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support_engine.h"
#include "zip/crc32.h"
#include "zip/crypt.h"
#include "zip/records.h"

using namespace zip;
using namespace ziptest;

namespace {

// Raw deflate data to its plain bytes; false on a zlib error.
bool RawInflate(const std::string& in, std::string& out, std::size_t expected) {
  // Raw deflate, with no zlib header, in one Z_FINISH call into a buffer already sized to the
  // expected length. Z_OK and Z_BUF_ERROR are accepted alongside Z_STREAM_END; the result is true
  // only when exactly expected bytes came out.
  z_stream s{};
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
  out.assign(expected, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int r = inflate(&s, Z_FINISH);
  bool ok = (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && s.total_out == expected;
  inflateEnd(&s);
  return ok;
}

// Decrypts (and inflates) one member with password; false when the check byte refuses it.
bool Decrypt(const std::string& file, const TDirItem& item, const std::string& password, std::string& plain) {
  // Takes the member's bytes, checks the password against the check byte chosen by flags, CRC and
  // time, then decodes everything after the 12-byte header with the keys left by that check.
  // Stored data is returned as decoded; otherwise it is inflated to the declared size.
  std::string data = MemberBytes(file, item);
  if (data.size() < kEncryptionHeaderSize) return false;
  TZipKeys keys;
  if (!ZipCryptCheckPassword(password, reinterpret_cast<const std::uint8_t*>(data.data()), item.Header.Flags,
                             item.Header.Crc32, item.Header.Time, keys))
    return false;
  std::string body = data.substr(kEncryptionHeaderSize);
  ZipCryptDecodeBuffer(reinterpret_cast<std::uint8_t*>(body.data()), body.size(), keys);
  if (item.Header.Method == kMethodStored) {
    plain = body;
    return true;
  }
  return RawInflate(body, plain, item.UncompressedSize());
}

// The empty password leaves the three fixed starting keys. Encoding in pieces of 10 and the rest,
// then decoding in pieces of 7 and the rest, still round trips, because the key state carries
// across calls.
TEST(TraditionalEncryption, KeyScheduleStartsFromTheFixedKeys) {
  TZipKeys k;
  ZipCryptInitKeys("", k);
  EXPECT_EQ(k.Key0, 0x12345678u);
  EXPECT_EQ(k.Key1, 0x23456789u);
  EXPECT_EQ(k.Key2, 0x34567890u);
  // Encoding then decoding with the same start gives the plain bytes back, in any split.
  std::string plain = "The quick brown fox jumps over the lazy dog";
  std::string enc = plain;
  TZipKeys a;
  ZipCryptInitKeys("pw", a);
  ZipCryptEncodeBuffer(10, 0, reinterpret_cast<std::uint8_t*>(enc.data()), a);
  // This call starts at offset 10 of the same buffer and continues from the keys left by the first
  // call.
  ZipCryptEncodeBuffer(enc.size() - 10, 10, reinterpret_cast<std::uint8_t*>(enc.data()), a);
  EXPECT_NE(enc, plain);
  TZipKeys b;
  ZipCryptInitKeys("pw", b);
  std::string dec = enc;
  ZipCryptDecodeBuffer(reinterpret_cast<std::uint8_t*>(dec.data()), 7, b);
  ZipCryptDecodeBuffer(reinterpret_cast<std::uint8_t*>(dec.data()) + 7, dec.size() - 7, b);
  EXPECT_EQ(dec, plain);
  // Both sides processed the same plain bytes, so they end in the same key state.
  EXPECT_EQ(a.Key0, b.Key0);
  EXPECT_EQ(a.Key2, b.Key2);
}

// Flag bit 3 (0x0008) picks the time's high byte, otherwise the CRC's high byte: 0x0001 gives 0xA1
// from the CRC, 0x0009 gives 0x6D from time 0x6D12, and 0x0008 gives 0xFF from time 0xFF00.
TEST(TraditionalEncryption, CheckByteIsTheCrcOrTheTimeByFlagBit3) {
  struct Case {
    std::uint16_t flags;
    std::uint32_t crc;
    std::uint16_t time;
    std::uint8_t check;
  } cases[] = {{0x0001, 0xA1B2C3D4, 0x6D12, 0xA1}, {0x0009, 0xA1B2C3D4, 0x6D12, 0x6D}, {0x0008, 0, 0xFF00, 0xFF}};
  for (const auto& c : cases) EXPECT_EQ(ZipCryptCheckByte(c.flags, c.crc, c.time), c.check);

  // The header carries the CRC's two high bytes; its first ten bytes are random each time.
  std::set<std::string> heads;
  // Four headers made with the same password and CRC must differ in their first ten bytes, which
  // the set size of 4 shows. Decoded, the last two bytes are the CRC's 0xB2 and 0xA1.
  for (int i = 0; i < 4; ++i) {
    TZipKeys keys;
    std::uint8_t header[12];
    ZipMakeEncryptionHeader("secret", 0xA1B2C3D4, keys, header);
    heads.insert(std::string(reinterpret_cast<char*>(header), 10));
    TZipKeys check;
    std::uint8_t copy[12];
    std::copy(header, header + 12, copy);
    ZipCryptDecodeHeader("secret", check, copy);
    EXPECT_EQ(copy[10], 0xB2);
    EXPECT_EQ(copy[11], 0xA1);
    // Encryptor and decryptor are left in the same key state once the header is done, so the data
    // that follows decodes.
    EXPECT_EQ(check.Key0, keys.Key0);  // both stand after the header
    EXPECT_TRUE(ZipCryptCheckPassword("secret", header, kFlagEncrypted, 0xA1B2C3D4, 0, check));
  }
  EXPECT_EQ(heads.size(), 4u);

  // A fixed source gives the same header every time; nullptr goes back to the system's.
  SetZipRandomSource([](std::uint8_t* out, std::size_t n) { std::fill(out, out + n, std::uint8_t(7)); });
  std::uint8_t h1[12], h2[12];
  TZipKeys k1, k2;
  ZipMakeEncryptionHeader("pw", 0x11223344, k1, h1);
  ZipMakeEncryptionHeader("pw", 0x11223344, k2, h2);
  EXPECT_TRUE(std::equal(h1, h1 + 12, h2));
  ZipCryptDecodeHeader("pw", k1, h1);
  EXPECT_EQ(std::vector<std::uint8_t>(h1, h1 + 12), (std::vector<std::uint8_t>{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0x22, 0x11}));
  // Resetting to nullptr makes the two headers below differ again, and keeps later tests off the
  // fixed source.
  SetZipRandomSource(nullptr);
  ZipMakeEncryptionHeader("pw", 0x11223344, k2, h2);
  ZipMakeEncryptionHeader("pw", 0x11223344, k1, h1);
  EXPECT_FALSE(std::equal(h1, h1 + 10, h2));
}

class PeerEncrypted : public ::testing::Test {
 protected:
  // The script that builds the peer archives runs once for the whole suite, into a directory
  // shared by every test and deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    auto r = ziptest::Run(Python() + " " + Quote(FixtureScript("crypt_archives.py")) + " " + Quote(dir_->Path()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static ScratchDir* dir_;
};
ScratchDir* PeerEncrypted::dir_ = nullptr;

TEST_F(PeerEncrypted, MembersOfEveryPeerDecryptWithTheRightPasswordOnly) {
  const char* files[] = {"zip_deflate.zip", "zip_stored.zip", "7zz_deflate.zip",
                         "7zz_stored.zip",  "bsdtar_deflate.zip", "bsdtar_stored.zip"};
  // Records whether members with the data-descriptor flag (time check byte) and without it (CRC
  // check byte) both turned up.
  bool sawDescriptor = false, sawCrcCheck = false;
  for (const char* f : files) {
    SCOPED_TRACE(f);
    std::string file = *dir_ / f;
    ReadResult r = ReadArchive(file);
    ASSERT_EQ(r.items.size(), 3u);
    for (const auto& item : r.items) {
      SCOPED_TRACE(item.Name);
      ASSERT_TRUE(item.Header.Flags & kFlagEncrypted);
      (item.Header.Flags & kFlagDataDescriptor ? sawDescriptor : sawCrcCheck) = true;
      std::string plain;
      ASSERT_TRUE(Decrypt(file, item, "secret", plain));
      EXPECT_EQ(plain, ReadFile(*dir_ / ("src/" + item.Name)));
      EXPECT_EQ(~UpdateCRC32(0xFFFFFFFF, plain.data(), plain.size()), item.Header.Crc32);
      // A wrong password fails the check byte, or (1 in 256) the data.
      std::string wrong;
      // A wrong password passes the check byte about 1 time in 256. The test then requires that it
      // does not also produce data whose CRC matches.
      bool passed = Decrypt(file, item, "Secret", wrong);
      EXPECT_FALSE(passed && ~UpdateCRC32(0xFFFFFFFF, wrong.data(), wrong.size()) == item.Header.Crc32);
    }
  }
  EXPECT_TRUE(sawDescriptor);  // the time check byte was exercised
  EXPECT_TRUE(sawCrcCheck);
}

TEST(EngineEncrypted, PeersDecryptWhatTheEngineEncrypts) {
  ScratchDir dir;
  std::string file = dir / "enc.zip";
  std::string big;
  // Cycles through the 26 letters by steps of 7 (a, h, o, v, ...), making a 70000-byte member.
  for (int i = 0; i < 70000; ++i) big += char('a' + i * 7 % 26);
  std::vector<TestMember> members = {
      {"plain.txt", "not encrypted"},
      {"secret.txt", "encrypted by the engine\n", "s3cr\xC3\xA9t"},
      {"empty.txt", "", "s3cr\xC3\xA9t"},
      {"big.txt", big, "s3cr\xC3\xA9t"},
  };
  WriteStoredArchive(file, members);
  // A good and a wrong password for unzip, then 7zz, then Python reading two encrypted members.
  auto t = ziptest::Run("unzip -tq -P " + Quote("s3cr\xC3\xA9t") + " " + Quote(file));
  EXPECT_EQ(t.exitCode, 0) << t.output;
  auto w = ziptest::Run("unzip -tq -P wrong " + Quote(file));
  EXPECT_NE(w.exitCode, 0) << w.output;
  auto s = ziptest::Run("7zz t -bd -p" + Quote("s3cr\xC3\xA9t") + " " + Quote(file));
  EXPECT_EQ(s.exitCode, 0) << s.output;
  auto py = ziptest::Run(Python() + " -c " +
                         Quote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                               "print(z.read('secret.txt', pwd='s3cr\xC3\xA9t'.encode()).decode(), end='')\n"
                               "print(len(z.read('big.txt', pwd='s3cr\xC3\xA9t'.encode())))") +
                         " " + Quote(file));
  EXPECT_EQ(py.exitCode, 0) << py.output;
  // The exact text of secret.txt followed by the byte count of big.txt.
  EXPECT_EQ(py.output, "encrypted by the engine\n70000\n");
  // And the engine reads its own members back.
  ReadResult r = ReadArchive(file);
  std::string plain;
  // Takes r.items in the order the members were written, so index 3 is big.txt and index 2 is
  // empty.txt.
  ASSERT_TRUE(Decrypt(file, r.items[3], "s3cr\xC3\xA9t", plain));
  EXPECT_EQ(plain, big);
  EXPECT_EQ(r.items[2].CompressedSize(), 12u);  // an empty member is just its header
}

}  // namespace
