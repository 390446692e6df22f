// Byte layouts of the records, CRC-32, messages, options and stored-name code pages.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support_engine.h"
#include "toolkit/component.h"
#include "zip/crc32.h"
#include "zip/exceptions.h"
#include "zip/name_encoding.h"
#include "zip/options.h"
#include "zip/records.h"

using namespace zip;

namespace {

std::vector<std::uint8_t> Hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Crc32, StoredValueIsTheComplementOfTheRunningRegister) {
  struct Case {
    std::string data;
    std::uint32_t stored;
  } cases[] = {
      {"", 0x00000000},
      {"abc", 0x352441C2},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(~UpdateCRC32(0xFFFFFFFF, c.data.data(), c.data.size()), c.stored);
    // Byte by byte through the table step, and in two pieces, give the same register.
    std::uint32_t r = 0xFFFFFFFF;
    // For the empty string no byte touches the register, so the stored value is ~0xFFFFFFFF = 0,
    // which is the first row.
    for (unsigned char ch : c.data) r = CRC32Byte(ch, r);
    EXPECT_EQ(~r, c.stored);
    // Splitting at size/2 also covers odd lengths and the empty string. "abc" is fed as 1 byte
    // then 2, and "" as two zero-length calls.
    std::uint32_t split = 0xFFFFFFFF;
    UpdateCRC32InPlace(split, c.data.data(), c.data.size() / 2);
    UpdateCRC32InPlace(split, c.data.data() + c.data.size() / 2, c.data.size() - c.data.size() / 2);
    EXPECT_EQ(~split, c.stored);
  }
  // A null buffer leaves the register exactly as it was passed, whatever length comes with it.
  EXPECT_EQ(UpdateCRC32(0x12345678, nullptr, 10), 0x12345678u);
  EXPECT_EQ(CRC32Table()[1], 0x77073096u);
  EXPECT_EQ(CRC32Table()[255], 0x2D02EF8Du);
}

// Each field holds distinct bytes or a limit value, so a swapped, shifted or wrongly sized field
// shows in the hex. For example, VersionNeeded 0x0B14 must appear as 14 0B.
TEST(Records, EveryRecordPacksFieldByFieldLittleEndian) {
  TLocalFileHeader l;
  l.VersionNeeded = 0x0B14;
  l.Flags = 0x0809;
  l.Method = 8;
  l.Time = 0x6D12;
  l.Date = 0x5D8C;
  l.Crc32 = 0x352441C2;
  l.CompressedSize = 0x01020304;
  // 0xFFFFFFFF is the 32-bit escape that a ZIP64 block stands behind, and it must pack and unpack
  // unchanged.
  l.UncompressedSize = 0xFFFFFFFF;
  l.NameLength = 7;
  l.ExtraLength = 20;
  TCentralFileHeader c;
  c.VersionMadeBy = 0x0314;
  c.VersionNeeded = 45;
  c.Flags = 2;
  c.Method = 0;
  c.Time = 0x1122;
  c.Date = 0x3344;
  c.Crc32 = 0xA1B2C3D4;
  c.CompressedSize = 0x11;
  c.UncompressedSize = 0x22;
  c.NameLength = 0x0101;
  c.ExtraLength = 0x0202;
  c.CommentLength = 0x0303;
  c.DiskNumberStart = 0xFFFF;
  c.InternalAttributes = 1;
  c.ExternalAttributes = 0x81ED0010;
  c.LocalHeaderOffset = 0xFFFFFFFE;
  TEndOfCentralDir e;
  e.DiskNumber = 1;
  e.StartDiskNumber = 2;
  e.EntriesOnDisk = 0xFFFF;
  e.TotalEntries = 0xFFFF;
  e.CentralDirSize = 0x0A0B0C0D;
  e.CentralDirOffset = 0xFFFFFFFF;
  e.CommentLength = 5;
  TZip64EndOfCentralDir z;
  z.EntriesOnDisk = 70000;
  z.TotalEntries = 70000;
  z.CentralDirSize = 0x123456789ULL;
  z.CentralDirOffset = 0x100000000ULL;
  TZip64Locator loc;
  loc.EndRecordOffset = 0x1122334455ULL;
  TDataDescriptor d;
  d.Crc32 = 0xDEADBEEF;
  d.CompressedSize = 3;
  d.UncompressedSize = 4;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    // Buffers are sized by the record-size constants, so a Pack that writes a different length
    // fails the byte comparison.
    std::vector<std::uint8_t> b(kLocalHeaderSize);
    l.Pack(b.data());
    // Four signature bytes come first, then each field in declaration order. CompressedSize
    // 0x01020304 becomes 04 03 02 01.
    cases.push_back({"local", b, "504B0304 140B 0908 0800 126D 8C5D C2412435 04030201 FFFFFFFF 0700 1400"});
    EXPECT_EQ(TLocalFileHeader::Unpack(b.data()).UncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(TLocalFileHeader::Unpack(b.data()).ExtraLength, 20);
  }
  {
    std::vector<std::uint8_t> b(kCentralHeaderSize);
    c.Pack(b.data());
    // ExternalAttributes 0x81ED0010 lands as 10 00 ED 81. 0x81ED is octal 100755, the value the
    // Python test below puts in the same high half.
    cases.push_back({"central", b,
                     "504B0102 1403 2D00 0200 0000 2211 4433 D4C3B2A1 11000000 22000000 0101 0202 0303 FFFF 0100 "
                     "1000ED81 FEFFFFFF"});
    TCentralFileHeader back = TCentralFileHeader::Unpack(b.data());
    EXPECT_EQ(back.ExternalAttributes, 0x81ED0010u);
    EXPECT_EQ(back.LocalHeaderOffset, 0xFFFFFFFEu);
    EXPECT_EQ(back.CommentLength, 0x0303);
  }
  {
    std::vector<std::uint8_t> b(kEndRecordSize);
    e.Pack(b.data());
    cases.push_back({"end", b, "504B0506 0100 0200 FFFF FFFF 0D0C0B0A FFFFFFFF 0500"});
  }
  {
    std::vector<std::uint8_t> b(kZip64EndRecordSize);
    z.Pack(b.data());
    // Pack fills fields the test never set. 2C00000000000000 is the remaining record size, 44, and
    // both versions are 45 (2D00). 70000 entries is 0x11170, so it packs as 70 11 01 00 followed
    // by zero bytes.
    cases.push_back({"zip64 end", b,
                     "504B0606 2C00000000000000 2D00 2D00 00000000 00000000 7011010000000000 7011010000000000 "
                     "8967452301000000 0000000001000000"});
    EXPECT_EQ(TZip64EndOfCentralDir::Unpack(b.data()).CentralDirSize, 0x123456789ULL);
  }
  {
    std::vector<std::uint8_t> b(kZip64LocatorSize);
    loc.Pack(b.data());
    // Disk number 0 and total disks 1 are written by Pack itself, around the 8-byte end-record
    // offset.
    cases.push_back({"locator", b, "504B0607 00000000 5544332211000000 01000000"});
  }
  {
    std::vector<std::uint8_t> b(kDataDescriptorSize);
    d.Pack(b.data());
    cases.push_back({"descriptor", b, "504B0708 EFBEADDE 03000000 04000000"});
  }
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(cs.bytes, Hex(cs.expected));
  }
}

// The block is header ID 0x0001, a 16-bit data size, then only the values whose Has flag is set,
// always in the order uncompressed, compressed, offset, disk. With no flag set the block is empty,
// not a bare header. With all four flags the size is 8+8+8+4 = 28, which is 0x1C.
TEST(Records, Zip64BlockCarriesOnlyTheEscapedValuesInOrder) {
  struct Case {
    bool u, c, o, d;
    std::string expected;
  } cases[] = {
      {false, false, false, false, ""},
      {true, false, false, false, "0100 0800 0100000001000000"},
      {false, false, true, false, "0100 0800 0300000003000000"},
      {true, true, true, true, "0100 1C00 0100000001000000 0200000002000000 0300000003000000 07000000"},
      {false, true, false, true, "0100 0C00 0200000002000000 07000000"},
      {false, false, true, true, "0100 0C00 0300000003000000 07000000"},  // a folder under zmAlways: offset only
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.expected);
    TZip64Values v;
    v.HasUncompressed = cs.u;
    v.HasCompressed = cs.c;
    v.HasOffset = cs.o;
    v.HasDisk = cs.d;
    // Each 8-byte value reads 01, 02 or 03 in the hex, which makes an order error visible.
    v.Uncompressed = 0x100000001ULL;
    v.Compressed = 0x200000002ULL;
    v.Offset = 0x300000003ULL;
    v.Disk = 7;
    std::vector<std::uint8_t> block = BuildZip64Extra(v);
    EXPECT_EQ(block, Hex(cs.expected));
    if (block.empty()) continue;
    TZip64Values back;
    back.HasUncompressed = cs.u;
    back.HasCompressed = cs.c;
    back.HasOffset = cs.o;
    back.HasDisk = cs.d;
    // The four header bytes are skipped. The caller's Has flags say which values to expect, the
    // way a central header carries only its escaped fields.
    ReadZip64Extra(block.data() + 4, block.size() - 4, back);
    EXPECT_EQ(back.Uncompressed, cs.u ? v.Uncompressed : 0);
    EXPECT_EQ(back.Compressed, cs.c ? v.Compressed : 0);
    EXPECT_EQ(back.Offset, cs.o ? v.Offset : 0);
    EXPECT_EQ(back.Disk, cs.d ? 7u : 0u);
  }
  // A block too short for what the fields ask for yields only what it holds.
  std::vector<std::uint8_t> shortBlock = Hex("0100000001000000 0200");
  TZip64Values v;
  v.HasUncompressed = v.HasCompressed = v.HasOffset = true;
  ReadZip64Extra(shortBlock.data(), shortBlock.size(), v);
  EXPECT_TRUE(v.HasUncompressed);
  EXPECT_EQ(v.Uncompressed, 0x100000001ULL);
  // A value that does not fit has its flag cleared, and so does every later one. The flag, not the
  // value, tells whether it was read.
  EXPECT_FALSE(v.HasCompressed);
  EXPECT_FALSE(v.HasOffset);

  std::uint8_t local[kZip64LocalExtraSize];
  // The local form always holds both 8-byte values, 16 bytes after the header, even when the first
  // one fits in 32 bits.
  PackLocalZip64Extra(local, 0xFFFFFFFFULL, 0x100000000ULL);
  EXPECT_EQ(std::vector<std::uint8_t>(local, local + sizeof local),
            Hex("0100 1000 FFFFFFFF00000000 0000000001000000"));
}

// Fields as Python's zipfile (an independent writer) stores them.
TEST(Records, HeadersUnpackWhatAnIndependentWriterWrote) {
  // An archive is written by the Python interpreter that ziptest::Python names, and the test fails
  // if that run exits non-zero.
  ziptest::ScratchDir dir;
  std::string zipPath = dir / "py.zip";
  auto r = ziptest::Run(ziptest::Python() + " -c " +
                        ziptest::Quote("import zipfile\n"
                                       "zi = zipfile.ZipInfo('dir/name.txt', (2026, 12, 12, 13, 40, 36))\n"
                                       "zi.compress_type = zipfile.ZIP_STORED\n"
                                       "zi.external_attr = 0o100755 << 16\n"
                                       "z = zipfile.ZipFile('" + zipPath + "', 'w')\n"
                                       "z.writestr(zi, b'abc')\n"
                                       "z.comment = b'hello'\n"
                                       "z.close()\n"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string bytes = ziptest::ReadFile(zipPath);
  // The minimum length adds up a 30-byte local header, the 12-byte name "dir/name.txt", 3 data
  // bytes, a 46-byte central header, the name again, a 22-byte end record and the 5-byte comment.
  ASSERT_GE(bytes.size(), 30u + 12 + 3 + 46 + 12 + 22 + 5);
  auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  TLocalFileHeader l = TLocalFileHeader::Unpack(p);
  EXPECT_TRUE(l.Valid());
  EXPECT_EQ(l.Method, 0);
  // 0x6D12 packs hour 13 in the top five bits, minute 40 in the next six, and 36/2 = 18 in the low
  // five. The date field is packed in the same DOS style.
  EXPECT_EQ(l.Time, 0x6D12);
  EXPECT_EQ(l.Date, 0x5D8C);
  EXPECT_EQ(l.Crc32, 0x352441C2u);
  EXPECT_EQ(l.CompressedSize, 3u);
  EXPECT_EQ(l.UncompressedSize, 3u);
  EXPECT_EQ(l.NameLength, 12);
  // The central header is taken to start right after the local header, name and data, which
  // assumes the local header has no extra field.
  TCentralFileHeader c = TCentralFileHeader::Unpack(p + 30 + 12 + 3);
  EXPECT_TRUE(c.Valid());
  EXPECT_EQ(c.Crc32, 0x352441C2u);
  EXPECT_EQ(c.ExternalAttributes >> 16, 0100755u);
  EXPECT_EQ(c.LocalHeaderOffset, 0u);
  // The end record is found by counting back from the end of the file past the 5-byte comment.
  TEndOfCentralDir e = TEndOfCentralDir::Unpack(p + bytes.size() - 22 - 5);
  EXPECT_TRUE(e.Valid());
  EXPECT_EQ(e.TotalEntries, 1);
  // The directory holds one 46-byte central header plus its 12-byte name.
  EXPECT_EQ(e.CentralDirSize, 46u + 12);
  EXPECT_EQ(e.CentralDirOffset, 30u + 12 + 3);
  EXPECT_EQ(e.CommentLength, 5);
}

// A minimal named component, so that messages can be prefixed with an owner name.
class NamedArchiver : public toolkit::TComponent {
 public:
  explicit NamedArchiver(const std::string& name) { SetName(name); }
};

// A message is the owner's name and ": " when that name is non-empty, then the text with its
// arguments filled in, then " - Native error: " and the native code zero-padded to five
// characters. ErrorCode is the index of the text, not the native code.
TEST(ZipMessages, MessageIsPrefixTextAndFiveDigitCode) {
  NamedArchiver named("ZipArchiver1"), unnamed(""), tricky("Zip%sArchiver");
  struct Case {
    int native;
    const toolkit::TComponent* archiver;
    std::vector<ZipFormatArg> args;
    std::string message;
    int errorCode;
  } cases[] = {
      {8, &named, {}, "ZipArchiver1: Invalid size or check sum of file or unsupported compression format - Native error: 00008", 4},
      {8, &unnamed, {}, "Invalid size or check sum of file or unsupported compression format - Native error: 00008", 4},
      {8, nullptr, {}, "Invalid size or check sum of file or unsupported compression format - Native error: 00008", 4},
      {99, &named, {}, "ZipArchiver1: Unknown error - Native error: 00099", 0},
      {-1, nullptr, {}, "Unknown error - Native error: 000-1", 0},
      {123456, nullptr, {}, "Unknown error - Native error: 123456", 0},
      {12, &named, {std::string("/tmp/a.zip")}, "ZipArchiver1: File \"/tmp/a.zip\" not found - Native error: 00012", 6},
      {34, nullptr, {std::int64_t(10), std::int64_t(7)}, "Invalid compressed size, rfs.size = 10, count = 7 - Native error: 00034", 17},
      {41, &tricky, {std::string("big.bin")},
       "Zip%sArchiver: Cannot compress file 'big.bin'. Zip64 mode is not enabled - Native error: 00041", 23},
      {37, nullptr, {}, "Archive is open. You should close it beore performing this operation. - Native error: 00037", 20},
      {0, nullptr, {}, "Unknown error - Native error: 00000", 0},
      {56, nullptr, {}, "MakeSFX error - Native error: 00056", 33},
      {35, &named, {}, "ZipArchiver1: Invalid archive file. - Native error: 00035", 18},
      {19, nullptr, {}, "Cannot create file \"%s\" - Native error: 00019", 9},  // no argument: left as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.native);
    // Native -1 becomes "000-1", the sign taking one of the five places, while 123456 is longer
    // than five and is kept whole. The name "Zip%sArchiver" is copied as written and not used as a
    // format. A text with no argument keeps its "%s".
    EZipException e(c.native, c.archiver, c.args);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.ErrorCode(), c.errorCode);
    EXPECT_EQ(e.NativeError(), c.native);
  }
  // The variadic form formats the same way.
  EZipException v(34, &named, 5, std::int64_t(3));
  EXPECT_EQ(v.Message(), "ZipArchiver1: Invalid compressed size, rfs.size = 5, count = 3 - Native error: 00034");
  const toolkit::Exception& base = v;
  // what() on the base exception yields the same full text as Message().
  EXPECT_STREQ(base.what(), v.Message().c_str());
}

// Several native codes can share one text. Every native code from 0 to 56 maps to exactly one
// index.
TEST(ZipMessages, EveryNativeCodeSelectsItsText) {
  // index -> native codes, as the table lists them.
  const std::vector<std::vector<int>> byIndex = {
      {0},  {1, 2, 3, 4, 7, 16, 21, 24}, {5}, {6}, {8}, {9, 10, 29}, {11, 12, 15, 18, 30, 31, 38, 42, 53, 54},
      {13, 14}, {17}, {19, 23}, {20}, {22, 25}, {33}, {26}, {27}, {28}, {32}, {34}, {35}, {36}, {37}, {39},
      {40}, {41, 43}, {44, 45}, {46}, {47}, {48}, {49}, {50}, {51}, {52}, {55}, {56}};
  // The table lists 34 groups, so ZipMessageCount is 34 and the valid indices are 0 to 33.
  ASSERT_EQ(byIndex.size(), std::size_t(ZipMessageCount));
  int seen = 0;
  for (int index = 0; index < ZipMessageCount; ++index)
    for (int code : byIndex[std::size_t(index)]) {
      EXPECT_EQ(ZipErrorCodeOf(code), index) << code;
      ++seen;
    }
  // 57 codes, 0 through 56, are each listed once.
  EXPECT_EQ(seen, 57);
  // A code past the table falls back to index 0, the "Unknown error" text.
  EXPECT_EQ(ZipErrorCodeOf(57), 0);
  // Index 32 is the text selected by native code 55.
  EXPECT_STREQ(ZipMessageText(32), "Deflate64 compression method is not supported");
  // One past the last index gives an empty string, not a text.
  EXPECT_STREQ(ZipMessageText(34), "");
}

// A non-negative zlib result is returned unchanged. A negative one raises, with compression and
// decompression each using their own exception type.
TEST(ZipMessages, ZlibResultChecksRaiseOnNegativeResults) {
  EXPECT_EQ(CCheck(1), 1);
  EXPECT_EQ(DCheck(0), 0);
  EXPECT_THROW(CCheck(-2), ECompressionError);
  EXPECT_THROW(DCheck(-3), EDecompressionError);
  try {
    DCheck(-5);
  } catch (const EZlibError& e) {
    EXPECT_EQ(e.Message(), "error");
  }
}

// Every field of the changed object is set away from its default, so a field that Assign skipped
// would keep its default and fail here.
TEST(ZipOptions, DefaultsAndAssign) {
  TZipOptions o;
  EXPECT_EQ(o.StorePath, spRelativePath);
  EXPECT_TRUE(o.Recurse);
  EXPECT_EQ(o.ShareMode, smShareDenyNone);
  EXPECT_EQ(o.OverwriteMode, omAlways);
  EXPECT_TRUE(o.CreateDirs && o.ReplaceReadOnly && o.SetAttributes && o.FlushBuffers && o.OEMFileNames);
  EXPECT_EQ(o.SearchAttr, 0x28BF);
  TZipOptions changed;
  changed.StorePath = spNoPath;
  changed.Recurse = false;
  changed.ShareMode = smShareExclusive;
  changed.OverwriteMode = omIfNewer;
  changed.CreateDirs = changed.ReplaceReadOnly = changed.SetAttributes = changed.FlushBuffers = false;
  changed.SearchAttr = 16;
  changed.OEMFileNames = false;
  o.Assign(changed);
  EXPECT_EQ(o.ShareMode, smShareExclusive);
  EXPECT_EQ(o.StorePath, spNoPath);
  EXPECT_EQ(o.OverwriteMode, omIfNewer);
  EXPECT_FALSE(o.Recurse || o.CreateDirs || o.ReplaceReadOnly || o.SetAttributes || o.FlushBuffers || o.OEMFileNames);
  EXPECT_EQ(o.SearchAttr, 16);

  TZipSpanningOptions s;
  EXPECT_TRUE(s.AdvancedNaming);
  EXPECT_EQ(s.FirstVolumeSize, 0);
  EXPECT_EQ(s.VolumeSize, vsAutoDetect);
  // The custom size reads 0 until it is set, even though the setter applies a floor (next test).
  EXPECT_EQ(s.CustomVolumeSize(), 0);
  TZipSpanningOptions t;
  t.AdvancedNaming = false;
  t.FirstVolumeSize = 99999;
  t.VolumeSize = vs650MB;
  // 100000 is above the 64 KiB floor, so it is stored as given.
  t.SetCustomVolumeSize(100000);
  s.Assign(t);
  EXPECT_FALSE(s.AdvancedNaming);
  EXPECT_EQ(s.FirstVolumeSize, 99999);
  EXPECT_EQ(s.VolumeSize, vs650MB);
  EXPECT_EQ(s.CustomVolumeSize(), 100000);
}

// Inputs up to 65536, including zero and negatives, become 65536. Larger ones are kept as given,
// even past 32 bits.
TEST(ZipOptions, CustomVolumeSizeHasAFloorOf64KiB) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 65536}, {-5, 65536}, {1, 65536}, {65535, 65536}, {65536, 65536}, {65537, 65537}, {5000000000LL, 5000000000LL}};
  for (auto [in, out] : cases) {
    TZipSpanningOptions s;
    s.SetCustomVolumeSize(in);
    EXPECT_EQ(s.CustomVolumeSize(), out) << in;
  }
}

// The limit is -1 for auto-detect and the custom size for vsCustom. Other kinds use their MiB
// count times 1048576 (700 gives 734003200), and the floppy kind uses 1457664. A positive
// FirstVolumeSize replaces this for the first volume only, even under auto-detect. Zero or a
// negative value leaves the first volume at its kind's size.
TEST(ZipOptions, VolumeSizeLimitByKindAndFirstVolume) {
  struct Case {
    TZipVolumeSize size;
    std::int64_t firstVolumeSize;
    bool first;
    std::int64_t limit;
  } cases[] = {
      {vsAutoDetect, 0, false, -1},         {vsAutoDetect, 0, true, -1},
      {vsCustom, 0, false, 70000},          {vs1_44MB, 0, false, 1457664},
      {vs100MB, 0, false, 104857600},       {vs200MB, 0, false, 209715200},
      {vs250MB, 0, false, 262144000},       {vs600MB, 0, false, 629145600},
      {vs650MB, 0, false, 681574400},       {vs700MB, 0, false, 734003200},
      {vs4700MB, 0, false, 4928307200LL},   {vs1_44MB, 0, true, 1457664},   // 0: the first uses VolumeSize
      {vs1_44MB, 500000, true, 500000},     {vs1_44MB, 500000, false, 1457664},
      {vsAutoDetect, 500000, true, 500000}, {vs1_44MB, -3, true, 1457664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " " << c.firstVolumeSize << " " << c.first);
    TZipSpanningOptions s;
    s.VolumeSize = c.size;
    s.FirstVolumeSize = c.firstVolumeSize;
    s.SetCustomVolumeSize(70000);
    TZipVolumeNumberInfo v;
    // Volume number 3 stands for any volume that is not the first.
    if (c.first) v.SetFirst(true);
    else v.SetNumber(3);
    EXPECT_EQ(s.VolumeSizeLimit(v), c.limit);
  }
}

// Number and LastNumber both start at -1. The kind (unknown, first, last or numbered) is kept
// apart from the number.
TEST(ZipVolumeNumbers, FirstLastAndSameVolume) {
  TZipVolumeNumberInfo v;
  EXPECT_EQ(v.Number(), -1);
  EXPECT_EQ(v.LastNumber(), -1);
  EXPECT_FALSE(v.IsFirst());
  EXPECT_FALSE(v.IsLast());  // last unknown: only the kind tells
  v.SetLast(true);
  EXPECT_TRUE(v.IsLast());
  // Marking a volume last does not give it a number.
  EXPECT_EQ(v.Number(), -1);
  v.SetNumber(2);
  // SetNumber makes the kind "numbered", so being last now depends on the number equalling
  // LastNumber.
  EXPECT_FALSE(v.IsLast());
  v.SetLastNumber(2);
  EXPECT_TRUE(v.IsLast());
  v.SetFirst(false);  // false changes nothing
  EXPECT_EQ(v.Number(), 2);
  v.SetFirst(true);
  EXPECT_TRUE(v.IsFirst());
  EXPECT_EQ(v.Kind(), vkFirst);
  v.Reset();
  EXPECT_EQ(v.Kind(), vkUnknown);
  // Reset clears LastNumber as well as the kind.
  EXPECT_EQ(v.LastNumber(), -1);

  // Kind 0 means first, 1 last and 2 numbered. Any other value leaves the kind unknown.
  auto make = [](int kind, int number, int last) {
    TZipVolumeNumberInfo i;
    i.SetLastNumber(last);
    if (kind == 0) i.SetFirst(true);
    else if (kind == 1) i.SetLast(true);
    else if (kind == 2) i.SetNumber(number);
    return i;
  };
  struct Case {
    int kindA, numA, lastA, kindB, numB, lastB;
    bool same;
  } cases[] = {
      {1, 0, -1, 1, 0, -1, true},   // both "last" of unknown number
      {1, 0, 4, 2, 4, 4, true},     // last = number 4
      {1, 0, 4, 2, 3, 4, false},
      {0, 0, 4, 2, 0, 4, true},     // first = number 0
      {2, 2, 4, 2, 2, 4, true},
      {2, 2, 4, 2, 3, 4, false},
      {3, 0, -1, 3, 0, -1, true},   // both unknown
      {3, 0, -1, 2, 1, -1, false},
  };
  // "First" counts as number 0 and "last" as LastNumber before comparing. Two "last" volumes with
  // no known number match, and so do two unknowns. An unknown never matches a numbered volume.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kindA << "/" << c.numA << " vs " << c.kindB << "/" << c.numB);
    EXPECT_EQ(make(c.kindA, c.numA, c.lastA).SameVolume(make(c.kindB, c.numB, c.lastB)), c.same);
  }
}

// The OEM option selects code page 850, otherwise 1252, as the row comments give. A name flagged
// as UTF-8 is kept as is only if it is valid UTF-8.
TEST(StoredNames, CodePagesDecodeAndEncodeByTheFlagAndTheOption) {
  struct Case {
    std::string raw;
    std::uint16_t flags;
    bool oem;
    std::string utf8;
  } cases[] = {
      {"plain/name.txt", 0, true, "plain/name.txt"},
      {"caf\x82.txt", 0, true, "caf\xC3\xA9.txt"},          // 850: 0x82 = é
      {"\x9D\x99\x87", 0, true, "\xC3\x98\xC3\x96\xC3\xA7"},  // Ø Ö ç (0x9D differs from 437)
      {"caf\xE9.txt", 0, false, "caf\xC3\xA9.txt"},         // 1252: 0xE9 = é
      {"\x80", 0, false, "\xE2\x82\xAC"},                   // 1252: euro sign
      {"\x81", 0, false, "\xC2\x81"},                       // undefined in 1252: kept as U+0081
      {"caf\xC3\xA9.txt", kFlagUtf8, true, "caf\xC3\xA9.txt"},
      {"\xE6\x97\xA5", kFlagUtf8, false, "\xE6\x97\xA5"},
      {"bad\xFF", kFlagUtf8, true, "bad\xC2\xA0"},          // flagged but not UTF-8: the code page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(DecodeStoredName(c.raw, c.flags, c.oem), c.utf8);
    // The flagged but malformed name was decoded through the code page, so its row does not
    // describe an encoding and only decoding is checked.
    if (c.raw == "bad\xFF") continue;
    std::uint16_t flags = c.flags;
    EXPECT_EQ(EncodeStoredName(c.utf8, c.oem, flags), c.raw);
    // Encoding a name the code page can hold returns the caller's flags unchanged.
    EXPECT_EQ(flags, c.flags);
  }
  // A character the code page lacks is stored as UTF-8 with bit 11; ASCII keeps the flags.
  std::uint16_t flags = kFlagEncrypted;
  EXPECT_EQ(EncodeStoredName("\xE6\x97\xA5.txt", true, flags), "\xE6\x97\xA5.txt");
  EXPECT_EQ(flags, kFlagEncrypted | kFlagUtf8);
  EXPECT_EQ(EncodeStoredName("\xE2\x82\xAC", true, flags = 0), "\xE2\x82\xAC");  // no euro in 850
  EXPECT_EQ(flags, kFlagUtf8);
  // In 1252 the euro fits at 0x80, so no flag is added.
  EXPECT_EQ(EncodeStoredName("\xE2\x82\xAC", false, flags = 0), "\x80");
  EXPECT_EQ(flags, 0);
  flags = kFlagUtf8;
  // ASCII leaves an existing kFlagUtf8 in place; the encoder does not clear the bit.
  EXPECT_EQ(EncodeStoredName("a.txt", true, flags), "a.txt");
  EXPECT_EQ(flags, kFlagUtf8);
  EXPECT_EQ(EncodeStoredName("a.txt", true, flags = 0), "a.txt");
  EXPECT_EQ(flags, 0);

  // Every byte 0 to 255 decodes and encodes back to itself in both code pages, so the two mappings
  // are inverse over the whole byte range.
  for (bool oem : {true, false}) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    std::string back;
    ASSERT_TRUE(Utf8ToCodePage(CodePageToUtf8(all, oem), oem, back));
    EXPECT_EQ(back, all) << oem;
  }
  // Truncation keeps at most the given byte count without splitting a sequence. é takes bytes 3
  // and 4, so a limit of 3 drops it entirely.
  EXPECT_EQ(TruncateUtf8("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(TruncateUtf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
}

}  // namespace
