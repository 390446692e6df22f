// Round trips through the codec over a table of sizes, data kinds, levels and passwords; every
// archive written is then read by unzip, 7zz and Python's zipfile.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "codec_fixture.h"
#include "zip/codec.h"
#include "zip/dir_manager.h"
#include "zip/exceptions.h"
#include "zip/records.h"

namespace {

using namespace codectest;
using zip::TZipCodecItem;

// One row of the member table: the stored name, the method asked for (8 deflate, 0 stored), the
// compression mode, the kind of generated data and its byte count. The name carries method, mode
// and size so that a failure, and unzip's per-member line, points back to its row.
struct Member {
  std::string name;
  std::uint16_t method;
  int mode;
  DataKind kind;
  std::size_t size;
};

// For each mode 0-9 there are five sizes: 0, 1, 1000, exactly BufferSizeForMode(mode) and one byte
// more, so the input ends both on a read-buffer boundary and just past it. Mode 6, for example,
// gives deflate/m6_0.txt, deflate/m6_1.txt, deflate/m6_1000.txt and the two boundary names.
// Multi-buffer, output-block and stored rows follow.
std::vector<Member> MemberTable() {
  std::vector<Member> t;
  for (int mode = 0; mode <= 9; ++mode) {
    const std::size_t block = zip::BufferSizeForMode(mode);
    const std::size_t sizes[] = {0, 1, 1000, block, block + 1};
    for (std::size_t size : sizes)
      t.push_back({"deflate/m" + std::to_string(mode) + "_" + std::to_string(size) + ".txt", 8, mode,
                   DataKind::Text, size});
  }
  for (int mode : {1, 6, 9}) {
    // Three whole buffers plus 17 bytes, so the last read of the source is a partial one.
    const std::size_t several = 3 * zip::BufferSizeForMode(mode) + 17;
    t.push_back({"deflate/several_m" + std::to_string(mode) + ".txt", 8, mode, DataKind::Text, several});
    t.push_back({"deflate/random_m" + std::to_string(mode) + ".bin", 8, mode, DataKind::Random, 700001});
  }
  // exactly the codec's output buffer, and one more: the output ends on a buffer boundary
  t.push_back({"deflate/zeros_outbuf.bin", 8, 6, DataKind::Zeros, zip::kCodecOutputBlock});
  // Random data at one and two output blocks, which deflate cannot shrink.
  t.push_back({"deflate/random_outbuf.bin", 8, 1, DataKind::Random, zip::kCodecOutputBlock});
  t.push_back({"deflate/random_outbuf2.bin", 8, 0, DataKind::Random, 2 * zip::kCodecOutputBlock});
  // Stored sizes sit around 0x100000 (1 MiB): empty, one byte, exactly, one past it, and a size of
  // more than two such chunks.
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(0x100000), std::size_t(0x100001),
                           std::size_t(2500000)})
    t.push_back({"stored/s_" + std::to_string(size) + ".bin", 0, 0, DataKind::Random, size});
  return t;
}

// The parameter is the password; an empty string means members are written unencrypted.
class CodecRoundTrip : public ::testing::TestWithParam<std::string> {};  // the password

// Every row goes into one archive through ZipBuilder, with its header fields checked as it is
// added. The archive is then read back by the codec, and finally by three outside tools that must
// all accept it.
TEST_P(CodecRoundTrip, EveryMemberReadsBackAndPeersAgree) {
  const std::string password = GetParam();
  const std::vector<Member> table = MemberTable();
  ZipBuilder zipb;
  TestHost host;
  std::vector<std::vector<std::uint8_t>> datas;
  // Bumped before each member so every member gets different data, while the fixed start keeps
  // runs repeatable.
  unsigned seed = 7;
  for (const Member& m : table) {
    datas.push_back(MakeData(m.kind, m.size, ++seed));
    TZipCodecItem item;
    item.Method = m.method;
    item.CompressionMode = m.mode;
    item.Password = password;
    // ASSERT rather than EXPECT, because the next lines read zipb.entries.back(), which would not
    // belong to this member if the add failed.
    ASSERT_TRUE(zipb.Add(m.name, datas.back(), item, host)) << m.name;
    const TZipCodecItem& done = zipb.entries.back().item;
    EXPECT_EQ(done.UncompressedSize, m.size) << m.name;
    EXPECT_EQ(done.Crc32, crc32_z(0, datas.back().data(), datas.back().size())) << m.name;
    // No member here needs Zip64; the largest row is 2500000 bytes.
    EXPECT_FALSE(done.Zip64) << m.name;
    // An empty source is written as stored whatever method was asked for. With a password its
    // compressed size is 12, the encryption header alone.
    if (m.size == 0) {
      // an empty source: no data, stored, CRC 0 (the encryption header alone when encrypted)
      EXPECT_EQ(done.Method, 0) << m.name;
      EXPECT_EQ(done.Crc32, 0u) << m.name;
      EXPECT_EQ(done.CompressedSize, password.empty() ? 0u : 12u) << m.name;
    } else {
      EXPECT_EQ(done.Method, m.method) << m.name;
    }
    if (m.method == 0) {
      // Stored data is copied as is, so compressed size is the input size plus 12 when encrypted;
      // a 1-byte member with a password gives 13.
      EXPECT_EQ(done.CompressedSize, m.size + (password.empty() ? 0 : 12)) << m.name;
    }
    // Only large text at a nonzero mode is held to a ratio below one third; random data and mode 0
    // are left out of this check.
    if (m.kind == DataKind::Text && m.size > 100000 && m.mode > 0) {
      EXPECT_LT(done.CompressedSize, m.size / 3) << m.name;
    }
  }
  // Called once all members are added and before any read-back or save of zipb.archive.
  zipb.Finish();

  // The codec reads back what it wrote.
  host.password = password;
  for (std::size_t i = 0; i < zipb.entries.size(); ++i) {
    toolkit::TMemoryStream out;
    host.events.clear();
    EXPECT_TRUE(Extract(zipb.archive, zipb.entries[i], host, out)) << table[i].name;
    // table, datas and zipb.entries are indexed alike: one entry per Add, in table order.
    EXPECT_TRUE(Bytes(out) == datas[i]) << table[i].name;
    EXPECT_TRUE(host.passwordPrompts.empty());
  }

  // And so do the peers.
  ScratchDir dir;
  const std::string path = dir / "roundtrip.zip";
  zipb.Save(path);
  const std::string pw = password.empty() ? "" : password;
  struct Peer {
    std::string what;
    std::string command;
  } peers[] = {
      {"unzip -t", "unzip -t " + (pw.empty() ? std::string() : "-P " + pw + " ") + path},
      {"7zz t", "7zz t " + (pw.empty() ? std::string() : "-p" + pw + " ") + path},
      {"python zipfile", "/usr/bin/python3 " + FixtureScript("codec_check.py") + " " + path +
                             (pw.empty() ? "" : " " + pw)},
  };
  for (const Peer& p : peers) {
    const PeerResult r = RunPeer(p.command);
    EXPECT_EQ(r.exitCode, 0) << p.what << "\n" << r.output;
  }
  // unzip names every member as OK
  const PeerResult r = RunPeer("unzip -t " + (pw.empty() ? std::string() : "-P " + pw + " ") + path);
  // The second unzip run is parsed per member. A member passes only when one line holds both
  // "testing: <name> " and " OK"; the space after the name marks where the name ends.
  for (const Member& m : table) {
    bool ok = false;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
      if (line.find("testing: " + m.name + " ") != std::string::npos && line.find(" OK") != std::string::npos) ok = true;
    EXPECT_TRUE(ok) << m.name << "\n" << r.output;
  }
}

// Runs the suite twice, with an empty password and with "s3cret"; the name generator gives the
// runs the names Plain and Encrypted.
INSTANTIATE_TEST_SUITE_P(Passwords, CodecRoundTrip, ::testing::Values(std::string(), std::string("s3cret")),
                         [](const auto& info) { return info.param.empty() ? "Plain" : "Encrypted"; });

// zmAlways sets Zip64 even on a 5000-byte source, and zmAuto keeps a Zip64 flag the item writer
// already set. zmDisabled with that flag set throws native error 41, naming FileName in the
// message, and item.Zip64 is left true.
TEST(CodecCompress, Zip64Fields) {
  struct Case {
    zip::TZip64Mode mode;
    bool presetZip64;  // the item writer found a source of 4 GiB or more
    int native;        // expected native error, 0 for none
    bool zip64;
  } cases[] = {
      {zip::zmAuto, false, 0, false},     {zip::zmAlways, false, 0, true}, {zip::zmDisabled, false, 0, false},
      {zip::zmAuto, true, 0, true},       {zip::zmDisabled, true, 41, true},
  };
  for (const Case& c : cases) {
    TestHost host;
    host.zip64 = c.mode;
    toolkit::TMemoryStream source, archive;
    Put(source, MakeData(DataKind::Text, 5000));
    TZipCodecItem item;
    item.FileName = "/data/big.bin";
    item.Zip64 = c.presetZip64;
    int native = 0;
    // ZipCompressItem either returns true or throws; native stays 0 when nothing is thrown.
    try {
      EXPECT_TRUE(zip::ZipCompressItem(source, archive, item, host));
    } catch (const zip::EZipException& e) {
      native = e.NativeError();
      EXPECT_EQ(e.Message(), "Cannot compress file '/data/big.bin'. Zip64 mode is not enabled - Native error: 00041");
    }
    EXPECT_EQ(native, c.native) << c.mode;
    EXPECT_EQ(item.Zip64, c.zip64) << c.mode;
  }
}

// A source that says it is longer than what it gives.
class ShortSource : public toolkit::TStream {
 public:
  std::int64_t Read(void* b, std::int64_t n) override {
    // Gives at most what remains of data, clamped at zero so a read at or past the end returns 0
    // rather than a negative count; pos advances by the count given.
    const std::int64_t got = std::max<std::int64_t>(0, std::min<std::int64_t>(n, std::int64_t(data.size()) - pos));
    if (got > 0) std::memcpy(b, data.data() + pos, static_cast<std::size_t>(got));
    pos += got;
    return got;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, toolkit::TSeekOrigin origin) override {
    // soEnd is measured from Size(), which counts the phantom extra bytes, so a seek to the end
    // lands past the real data.
    pos = (origin == toolkit::soBeginning ? 0 : origin == toolkit::soCurrent ? pos : Size()) + offset;
    return pos;
  }
  // Announces extra bytes that Read never supplies, so the compressor expects more input than it
  // can get.
  std::int64_t Size() override { return std::int64_t(data.size()) + extra; }
  void SetSize(std::int64_t) override {}
  std::vector<std::uint8_t> data;
  std::int64_t extra = 0;
  std::int64_t pos = 0;
};

// Both stored and deflate must detect the shortfall and throw native error 34. The message reports
// the announced size 1501000, which is the 1500000 real bytes plus 1000 extra.
TEST(CodecCompress, SourceShorterThanAnnouncedRaises34) {
  for (std::uint16_t method : {std::uint16_t(0), std::uint16_t(8)}) {
    TestHost host;
    ShortSource source;
    source.data = MakeData(DataKind::Text, 1500000);
    source.extra = 1000;
    toolkit::TMemoryStream archive;
    TZipCodecItem item;
    item.Method = method;
    item.CompressionMode = 6;
    try {
      zip::ZipCompressItem(source, archive, item, host);
      ADD_FAILURE() << "accepted a short source";
    } catch (const zip::EZipException& e) {
      EXPECT_EQ(e.NativeError(), 34);
      EXPECT_EQ(e.Message(), "Invalid compressed size, rfs.size = 1501000, count = 1048576 - Native error: 00034");
    }
  }
}

// A destination that takes only so many bytes.
class FullDisk : public toolkit::TMemoryStream {
 public:
  // Accepts bytes only until Size() reaches limit and returns the count taken. With limit 1000,
  // 600 bytes held and n 800, it writes 400 and returns 400; once full, it returns 0.
  std::int64_t Write(const void* b, std::int64_t n) override {
    const std::int64_t room = std::max<std::int64_t>(0, std::min<std::int64_t>(n, limit - Size()));
    return room > 0 ? TMemoryStream::Write(b, room) : 0;
  }
  std::int64_t limit = 0;
};

// 300000 random bytes always overrun the limit. Limit 5 with a password is below the 12-byte
// encryption header, so that header's own write comes up short; all three cases must throw native
// error 46.
TEST(CodecCompress, ShortWriteRaisesWriteError) {
  struct Case {
    std::string password;
    std::int64_t limit;
  } cases[] = {{"", 1000}, {"pw", 5}, {"pw", 1000}};
  for (const Case& c : cases) {
    TestHost host;
    toolkit::TMemoryStream source;
    Put(source, MakeData(DataKind::Random, 300000));
    FullDisk archive;
    archive.limit = c.limit;
    TZipCodecItem item;
    item.Password = c.password;
    try {
      zip::ZipCompressItem(source, archive, item, host);
      ADD_FAILURE() << "disk full not reported";
    } catch (const zip::EZipException& e) {
      EXPECT_EQ(e.NativeError(), 46) << c.limit;
    }
  }
}

// The source is positioned at 4000 of 10000 bytes, so the member is the last 6000 bytes, and size
// and CRC must be computed over those alone.
TEST(CodecCompress, StartsAtTheSourcePosition) {
  // A source stream handed in with a start offset: only the data from there on is the member.
  TestHost host;
  const auto data = MakeData(DataKind::Text, 10000);
  toolkit::TMemoryStream source, archive, out;
  Put(source, data);
  source.SetPosition(4000);
  TZipCodecItem item;
  ASSERT_TRUE(zip::ZipCompressItem(source, archive, item, host));
  EXPECT_EQ(item.UncompressedSize, 6000u);
  EXPECT_EQ(item.Crc32, crc32_z(0, data.data() + 4000, 6000));
}

}  // namespace

namespace {

// Compares the codec's CRC with zlib's at lengths around 16, 64 and 128 byte steps, at every start
// offset 0-15, and when chained across two calls.
TEST(CodecCrc, AgreesWithZlibAtEveryLengthAndAlignment) {
  const auto data = codectest::MakeData(codectest::DataKind::Random, 70000, 99);
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 255, 256, 1000, 4096, 65536, 69000};
  // The largest offset plus length, 15 + 69000, stays inside the 70000 bytes.
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t n : lengths) {
      const std::uint8_t* p = data.data() + offset;
      EXPECT_EQ(zip::CodecCRC32(0, p, n), crc32_z(0, p, n)) << "offset " << offset << " length " << n;
      // chained in two pieces from a running value
      const std::size_t half = n / 3;
      EXPECT_EQ(zip::CodecCRC32(zip::CodecCRC32(0, p, half), p + half, n - half), crc32_z(0, p, n)) << n;
    }
  }
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  // A fixed expected value, checked independently of zlib.
  EXPECT_EQ(zip::CodecCRC32(0, abc, 3), 0x352441C2u);
  // With a null buffer the incoming value comes back unchanged, even with a nonzero length.
  EXPECT_EQ(zip::CodecCRC32(0x1234, nullptr, 10), 0x1234u);
  const std::vector<std::uint8_t> zeros(1000, 0);
  EXPECT_EQ(zip::CodecCRC32(0, zeros.data(), zeros.size()), crc32_z(0, zeros.data(), zeros.size()));
}

}  // namespace

namespace {

// Goes through TDirItem, with the local header and name already written, so compressed size is the
// archive size less both. zmAlways replaces both 32-bit size fields with 0xFFFFFFFF and sets
// Zip64; an empty source is stored even when encrypted.
TEST(CodecDirItem, FieldsSettledAndReadBack) {
  struct Case {
    zip::TZip64Mode mode;
    std::size_t size;
    std::string password;
    std::uint32_t sizeField;  // expected 32-bit size fields (0xFFFFFFFF when escaped)
    std::uint16_t method;
  } cases[] = {
      {zip::zmAuto, 3000, "", 0, 8},
      {zip::zmAlways, 3000, "", 0xFFFFFFFF, 8},
      {zip::zmAuto, 0, "", 0, 0},
      {zip::zmAuto, 0, "pw", 0, 0},
      {zip::zmAlways, 3000, "pw", 0xFFFFFFFF, 8},
  };
  for (const Case& c : cases) {
    codectest::TestHost host;
    host.zip64 = c.mode;
    const auto data = codectest::MakeData(codectest::DataKind::Text, c.size);
    toolkit::TMemoryStream source, archive, out;
    codectest::Put(source, data);
    zip::TDirItem item;
    item.Name = "docs/a.txt";
    item.ExternalName = "/src/docs/a.txt";
    item.Password = c.password;
    item.CompressionMode = 6;
    item.Header.Method = 8;
    item.Header.Flags = c.password.empty() ? 0 : zip::kFlagEncrypted;
    // A value that compression must overwrite with the real CRC.
    item.Header.Crc32 = 0xFFFFFFFF;
    // the local header the item writer puts in front
    zip::TLocalFileHeader h;
    h.NameLength = static_cast<std::uint16_t>(item.Name.size());
    std::uint8_t raw[zip::kLocalHeaderSize];
    h.Pack(raw);
    archive.Write(raw, sizeof raw);
    archive.Write(item.Name.data(), static_cast<std::int64_t>(item.Name.size()));
    ASSERT_TRUE(zip::ZipCompressItem(source, archive, item, host));
    // Everything after the local header and name: compressed data, plus the 12-byte encryption
    // header when there is a password.
    const std::uint64_t expectedCompressed = archive.Size() - zip::kLocalHeaderSize - item.Name.size();
    EXPECT_EQ(item.Header.Method, c.method);
    EXPECT_EQ(item.Header.Crc32, crc32_z(0, data.data(), data.size()));
    EXPECT_EQ(item.UncompressedSize(), c.size);
    EXPECT_EQ(item.CompressedSize(), expectedCompressed);
    if (c.sizeField == 0xFFFFFFFF) {
      EXPECT_EQ(item.Header.CompressedSize, 0xFFFFFFFFu);
      EXPECT_EQ(item.Header.UncompressedSize, 0xFFFFFFFFu);
      EXPECT_TRUE(item.Zip64);
    } else {
      EXPECT_EQ(item.Header.CompressedSize, expectedCompressed);
      EXPECT_EQ(item.Header.UncompressedSize, c.size);
      EXPECT_FALSE(item.Zip64);
    }
    // progress names the source file when adding, the stored name when extracting
    if (c.size > 0) {
      EXPECT_EQ(host.events.front().fileName, "/src/docs/a.txt");
    }
    host.events.clear();
    host.password = c.password;
    // Rewound so decompression starts reading at the local header written above.
    archive.SetPosition(0);
    EXPECT_TRUE(zip::ZipDecompressItem(archive, out, item, host));
    EXPECT_TRUE(codectest::Bytes(out) == data);
    if (c.size > 0) {
      EXPECT_EQ(host.events.front().fileName, "docs/a.txt");
    }
  }
}

}  // namespace

namespace {

// 0xFFFF, the unknown method, and 12 must both come out stored, with compressed size equal to the
// data size; only 8 stays deflate. Every member must still extract to the original bytes.
TEST(CodecCompress, OnlyDeflateCompressesOtherMethodsAreStored) {
  // The base archiver knows no method (-1); what it writes must still be a valid stored member.
  for (std::uint16_t method : {std::uint16_t(0xFFFF), std::uint16_t(12), std::uint16_t(0), std::uint16_t(8)}) {
    codectest::ZipBuilder zipb;
    codectest::TestHost host;
    const auto data = codectest::MakeData(codectest::DataKind::Text, 50000);
    zip::TZipCodecItem item;
    item.Method = method;
    ASSERT_TRUE(zipb.Add("m.txt", data, item, host));
    const auto& done = zipb.entries[0].item;
    EXPECT_EQ(done.Method, method == 8 ? 8 : 0) << method;
    if (method != 8) {
      EXPECT_EQ(done.CompressedSize, data.size()) << method;
    }
    zipb.Finish();
    toolkit::TMemoryStream out;
    EXPECT_TRUE(codectest::Extract(zipb.archive, zipb.entries[0], host, out));
    EXPECT_TRUE(codectest::Bytes(out) == data);
  }
}

}  // namespace
