// Extraction through the codec: members written by the peers (plain, encrypted, data
// descriptors), refused methods, damaged data, a bomb, passwords, cancel and progress, the
// central directory limit and members running across volumes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <cctype>
#include <vector>

#include "codec_fixture.h"
#include "zip/codec.h"
#include "zip/crypt.h"
#include "zip/exceptions.h"
#include "zip/records.h"

namespace {

using namespace codectest;
using zip::TZipCodecItem;

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& d) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// Source files the peers pack, by name.
struct Sources {
  explicit Sources(const ScratchDir& dir) {
    files = {{"text.txt", MakeData(DataKind::Text, 300000, 3)},
             {"random.bin", MakeData(DataKind::Random, 100000, 4)},
             {"empty.dat", {}}};
    for (auto& f : files) WriteFile(dir / ("src/" + f.first), f.second);
  }
  const std::vector<std::uint8_t>* Find(const std::string& name) const {
    for (auto& f : files)
      if (f.first == name) return &f.second;
    return nullptr;
  }
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
};

struct PeerCase {
  std::string what;
  std::string command;  // run in the folder of the sources; writes ../out.zip
  std::string password;
  int native;  // 0: every member extracts; else the error every non-empty member raises
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.what; }

class CodecPeerArchives : public ::testing::TestWithParam<PeerCase> {};

TEST_P(CodecPeerArchives, Extract) {
  const PeerCase& c = GetParam();
  ScratchDir dir;
  std::filesystem::create_directories(dir / "src");
  Sources sources(dir);
  const PeerResult made = RunPeer("cd " + dir / "src" + " && " + c.command);
  ASSERT_EQ(made.exitCode, 0) << made.output;

  toolkit::TMemoryStream archive;
  archive.LoadFromFile(dir / "out.zip");
  const auto entries = ReadCentral(archive);
  ASSERT_EQ(entries.size(), sources.files.size());
  int refused = 0;
  for (const auto& e : entries) {
    const auto* expected = sources.Find(e.name);
    ASSERT_NE(expected, nullptr) << e.name;
    TestHost host;
    host.password = c.password;
    toolkit::TMemoryStream out;
    // incompressible or empty files may be stored by the peer whatever method was asked
    if (e.item.Method == 0 || e.item.Method == 8) {
      EXPECT_TRUE(Extract(archive, e, host, out)) << c.what << " " << e.name;
      EXPECT_TRUE(Bytes(out) == *expected) << c.what << " " << e.name;
      EXPECT_TRUE(host.passwordPrompts.empty()) << c.what;
      continue;
    }
    ++refused;
    int native = 0;
    try {
      Extract(archive, e, host, out);
    } catch (const zip::EZipException& ex) {
      native = ex.NativeError();
    }
    EXPECT_EQ(native, c.native) << c.what << " " << e.name << " method " << e.item.Method;
    EXPECT_EQ(out.Size(), 0) << c.what;
    EXPECT_EQ(archive.Position(), static_cast<std::int64_t>(e.offset)) << "member data was read";
    EXPECT_TRUE(host.passwordPrompts.empty()) << c.what;
  }
  if (c.native != 0) EXPECT_GE(refused, 1) << c.what;
  else EXPECT_EQ(refused, 0) << c.what;
}

const char* kFiles = "text.txt random.bin empty.dat";

INSTANTIATE_TEST_SUITE_P(
    Peers, CodecPeerArchives,
    ::testing::Values(
        PeerCase{"zip deflate", std::string("zip -q -9 ../out.zip ") + kFiles, "", 0},
        PeerCase{"zip stored", std::string("zip -q -0 ../out.zip ") + kFiles, "", 0},
        PeerCase{"zip -P", std::string("zip -q -P pw1 ../out.zip ") + kFiles, "pw1", 0},
        PeerCase{"7zz ZipCrypto", std::string("7zz a -bd -tzip -mem=ZipCrypto -ppw2 ../out.zip ") + kFiles, "pw2", 0},
        PeerCase{"7zz level 1", std::string("7zz a -bd -tzip -mx=1 ../out.zip ") + kFiles, "", 0},
        PeerCase{"bsdtar descriptors",
                 std::string("bsdtar -c --format zip --options zip:encryption=traditional --passphrase pw3 -f ../out.zip ") +
                     kFiles,
                 "pw3", 0},
        PeerCase{"python zipfile",
                 std::string("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile('../out.zip','w',"
                             "zipfile.ZIP_DEFLATED); [z.write(n) for n in sys.argv[1:]]; z.close()\" ") +
                     kFiles,
                 "", 0},
        PeerCase{"7zz AES", std::string("7zz a -bd -tzip -mem=AES256 -ppw4 ../out.zip ") + kFiles, "pw4", 8},
        PeerCase{"7zz Deflate64", std::string("7zz a -bd -tzip -mm=Deflate64 ../out.zip ") + kFiles, "", 55},
        PeerCase{"7zz LZMA", std::string("7zz a -bd -tzip -mm=LZMA ../out.zip ") + kFiles, "", 8},
        PeerCase{"zip bzip2", std::string("zip -q -Z bzip2 ../out.zip ") + kFiles, "", 8}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// One archive of our own with a stored, a deflated and an encrypted member.
struct Own {
  Own() {
    TestHost host;
    for (auto [name, method, pw] : {std::tuple<const char*, int, const char*>{"stored.bin", 0, ""},
                                    {"deflated.txt", 8, ""},
                                    {"secret.txt", 8, "pw"},
                                    {"secret_stored.bin", 0, "pw"}}) {
      datas.push_back(MakeData(method ? DataKind::Text : DataKind::Random, 200000, 11));
      TZipCodecItem item;
      item.Method = static_cast<std::uint16_t>(method);
      item.Password = pw;
      zipb.Add(name, datas.back(), item, host);
    }
    zipb.Finish();
  }
  ZipBuilder zipb;
  std::vector<std::vector<std::uint8_t>> datas;
};

TEST(CodecExtract, FlippedByteFails) {
  // A flipped byte never passes as good data: stored members always fail, deflated ones fail
  // or (when the bit only touched a code no symbol uses) still give the original bytes.
  Own own;
  for (std::size_t i = 0; i < own.zipb.entries.size(); ++i) {
    const auto& e = own.zipb.entries[i];
    const bool encrypted = e.item.Flags & zip::kFlagEncrypted;
    const std::uint64_t first = encrypted ? 12 : 0;
    int failures = 0;
    for (std::uint64_t at : {first, first + 1, e.item.CompressedSize / 3, e.item.CompressedSize / 2,
                             e.item.CompressedSize - 2, e.item.CompressedSize - 1}) {
      toolkit::TMemoryStream copy;
      copy.LoadFromStream(own.zipb.archive);
      const std::uint64_t dataStart = e.offset + zip::kLocalHeaderSize + e.name.size();
      copy.Memory()[dataStart + at] ^= 0x20;
      TestHost host;
      host.password = "pw";
      toolkit::TMemoryStream out;
      const bool ok = Extract(copy, e, host, out);
      if (e.item.Method == 0) {
        EXPECT_FALSE(ok) << e.name << " byte " << at;
      }
      if (ok) {
        EXPECT_TRUE(Bytes(out) == own.datas[i]) << e.name << " byte " << at;
      } else {
        ++failures;
      }
      EXPECT_LE(static_cast<std::uint64_t>(out.Size()), e.item.UncompressedSize);
    }
    EXPECT_GE(failures, 4) << e.name;
  }
}

TEST(CodecExtract, BadLocalHeaderFails) {
  Own own;
  const auto& e = own.zipb.entries[1];
  own.zipb.archive.Memory()[e.offset] = 'X';
  TestHost host;
  toolkit::TMemoryStream out;
  EXPECT_FALSE(Extract(own.zipb.archive, e, host, out));
  EXPECT_EQ(out.Size(), 0);
}

// Raw deflate of count zero bytes, made in pieces so it needs little memory.
std::vector<std::uint8_t> DeflatedZeros(std::uint64_t count) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> zeros(1 << 20), out, buf(1 << 16);
  std::uint64_t left = count;
  do {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= n;
    zs.next_in = zeros.data();
    zs.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, flush);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  } while (left > 0);
  deflateEnd(&zs);
  return out;
}

// A destination that counts what it is given and keeps nothing.
class CountingSink : public toolkit::TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t n) override {
    written += n;
    return n;
  }
  std::int64_t Seek(std::int64_t, toolkit::TSeekOrigin) override { return written; }
  void SetSize(std::int64_t) override {}
  std::int64_t written = 0;
};

TEST(CodecExtract, BombStopsAtTheDeclaredSize) {
  const std::uint64_t real = std::uint64_t(1) << 30;  // 1 GiB of zeros in about 1 MB
  const std::vector<std::uint8_t> bomb = DeflatedZeros(real);
  struct Case {
    std::uint64_t declared;
    bool ok;
  } cases[] = {{1 << 20, false}, {real - 1, false}, {real, true}};
  for (const Case& c : cases) {
    toolkit::TMemoryStream archive;
    zip::TLocalFileHeader h;
    h.Method = 8;
    h.NameLength = 4;
    std::uint8_t raw[zip::kLocalHeaderSize];
    h.Pack(raw);
    archive.Write(raw, sizeof raw);
    archive.Write("bomb", 4);
    archive.Write(bomb.data(), static_cast<std::int64_t>(bomb.size()));
    TZipCodecItem item;
    item.Method = 8;
    item.CompressedSize = bomb.size();
    item.UncompressedSize = c.declared;
    // the CRC the declared size would have, so only the size rule stops it
    std::vector<std::uint8_t> zeros(1 << 20);
    std::uint32_t crc = 0;
    for (std::uint64_t left = c.declared; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      crc = static_cast<std::uint32_t>(crc32_z(crc, zeros.data(), n));
      left -= n;
    }
    item.Crc32 = crc;
    archive.SetPosition(0);
    TestHost host;
    CountingSink sink;
    EXPECT_EQ(zip::ZipDecompressItem(archive, sink, item, host), c.ok) << c.declared;
    EXPECT_LE(static_cast<std::uint64_t>(sink.written), c.declared);
    if (c.declared == (1 << 20)) {
      // it stopped in the first input chunk
      EXPECT_LE(archive.Position(), static_cast<std::int64_t>(34 + zip::kInflateInputBlock));
    }
  }
}

TEST(CodecExtract, OutputOnBufferBoundaries) {
  // Outputs that end exactly on, just before and just after the codec's output buffer, where
  // zlib may answer that it needs more input.
  const std::size_t b = zip::kCodecOutputBlock;
  for (std::size_t size : {b - 1, b, b + 1, 2 * b, 3 * b - 1, 4 * b}) {
    for (DataKind kind : {DataKind::Zeros, DataKind::Text, DataKind::Random}) {
      for (int mode : {0, 1, 9}) {
        ZipBuilder zipb;
        TestHost host;
        const auto data = MakeData(kind, size, static_cast<unsigned>(size));
        TZipCodecItem item;
        item.CompressionMode = mode;
        ASSERT_TRUE(zipb.Add("f", data, item, host));
        zipb.Finish();
        toolkit::TMemoryStream out;
        EXPECT_TRUE(Extract(zipb.archive, zipb.entries[0], host, out)) << size << " mode " << mode;
        EXPECT_TRUE(Bytes(out) == data) << size;
      }
    }
  }
}

// A destination that keeps what it is given and the size of every write.
class RecordingSink : public toolkit::TMemoryStream {
 public:
  std::int64_t Write(const void* data, std::int64_t n) override {
    writes.push_back(n);
    return toolkit::TMemoryStream::Write(data, n);
  }
  std::vector<std::int64_t> writes;
};

TEST(CodecExtract, OutputWrittenInFullBuffers) {
  // Input chunks end anywhere in the output; what they inflate to is gathered, so a large
  // member is written a full buffer at a time and only its last write is short.
  const std::size_t b = zip::kCodecOutputBlock;
  struct Case {
    DataKind kind;
    std::size_t blocks;  // text packs tightly: more of it for several input chunks
  } cases[] = {{DataKind::Text, 24}, {DataKind::Random, 5}};
  for (const Case& c : cases) {
    ZipBuilder zipb;
    TestHost host;
    const auto data = MakeData(c.kind, c.blocks * b + 123, 7);
    TZipCodecItem item;
    item.CompressionMode = 6;
    ASSERT_TRUE(zipb.Add("f", data, item, host));
    zipb.Finish();
    ASSERT_GT(zipb.entries[0].item.CompressedSize, zip::kInflateInputBlock);  // more than one chunk
    RecordingSink out;
    ASSERT_TRUE(Extract(zipb.archive, zipb.entries[0], host, out));
    EXPECT_TRUE(Bytes(out) == data);
    std::vector<std::int64_t> expected(c.blocks, std::int64_t(b));
    expected.push_back(123);
    EXPECT_EQ(out.writes, expected);
  }
}

// Raw deflate of data as one piece (a fresh compressor), ended by flush.
std::vector<std::uint8_t> DeflatePiece(const std::vector<std::uint8_t>& in, int flush) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&zs, in.size()) + 64);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, flush);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(CodecExtract, NeedsMoreInputIsNoFailure) {
  // A member whose first input chunk ends exactly where the output buffer becomes full, in
  // the middle of the stream: zlib then answers Z_BUF_ERROR (no progress without more input)
  // and the rest comes with the next chunk. Stored blocks fill the chunk up to a sync-flushed
  // piece of zeros whose output makes the buffer exactly full.
  const std::size_t chunk = zip::kInflateInputBlock;
  ASSERT_EQ(chunk, zip::kCodecOutputBlock);
  std::vector<std::uint8_t> stream, expected;
  bool built = false;
  for (int blocks = 5; blocks < 9 && !built; ++blocks) {
    for (std::size_t zeros = 20; zeros < 400 && !built; ++zeros) {
      const auto piece = DeflatePiece(std::vector<std::uint8_t>(zeros, 0), Z_SYNC_FLUSH);
      if (piece.size() + 5 * static_cast<std::size_t>(blocks) != zeros) continue;
      std::size_t left = chunk - zeros;  // output of the stored blocks
      for (int i = 0; i < blocks; ++i) {
        const std::size_t len = i == blocks - 1 ? left : std::min<std::size_t>(65535, left / (blocks - i) + 1);
        left -= len;
        const std::uint8_t header[5] = {0, std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(~len),
                                        std::uint8_t(~len >> 8)};
        stream.insert(stream.end(), header, header + 5);
        for (std::size_t j = 0; j < len; ++j) {
          stream.push_back(static_cast<std::uint8_t>('a' + j % 26));
          expected.push_back(static_cast<std::uint8_t>('a' + j % 26));
        }
      }
      stream.insert(stream.end(), piece.begin(), piece.end());
      expected.insert(expected.end(), zeros, 0);
      built = true;
    }
  }
  ASSERT_TRUE(built);
  ASSERT_EQ(stream.size(), chunk);
  ASSERT_EQ(expected.size(), zip::kCodecOutputBlock);
  const std::vector<std::uint8_t> rest(5000, 'x');
  const auto tail = DeflatePiece(rest, Z_FINISH);
  stream.insert(stream.end(), tail.begin(), tail.end());
  expected.insert(expected.end(), rest.begin(), rest.end());

  toolkit::TMemoryStream archive, out;
  zip::TLocalFileHeader h;
  h.Method = 8;
  std::uint8_t raw[zip::kLocalHeaderSize];
  h.Pack(raw);
  archive.Write(raw, sizeof raw);
  archive.Write(stream.data(), static_cast<std::int64_t>(stream.size()));
  archive.SetPosition(0);
  TZipCodecItem item;
  item.Method = 8;
  item.CompressedSize = stream.size();
  item.UncompressedSize = expected.size();
  item.Crc32 = static_cast<std::uint32_t>(crc32_z(0, expected.data(), expected.size()));
  TestHost host;
  EXPECT_TRUE(zip::ZipDecompressItem(archive, out, item, host));
  EXPECT_TRUE(Bytes(out) == expected);
}

TEST(CodecExtract, TruncatedDeflateFails) {
  Own own;
  auto e = own.zipb.entries[1];
  e.item.CompressedSize -= 100;
  TestHost host;
  toolkit::TMemoryStream out;
  EXPECT_FALSE(Extract(own.zipb.archive, e, host, out));
}

TEST(CodecExtract, Passwords) {
  struct Case {
    std::string what;
    std::string password;
    std::vector<std::string> answers;
    bool suppress;
    bool result;
    bool skipped;
    std::size_t prompts;
    std::string passwordAfter;
  } cases[] = {
      {"right at once", "pw", {}, false, true, false, 0, "pw"},
      {"asked, then right", "bad", {"pw"}, false, true, false, 1, "pw"},
      {"asked twice", "", {"nope", "pw"}, false, true, false, 2, "pw"},
      {"skipped at the prompt", "bad", {}, false, false, true, 1, "bad"},
      {"the same wrong answer", "bad", {"bad"}, false, false, true, 1, "bad"},
      {"a wrong answer again later", "bad", {"x", "y", "x"}, false, false, true, 3, "y"},
      {"prompts suppressed", "bad", {"pw"}, true, false, false, 0, "bad"},
  };
  // The encryption header's random bytes, fixed: with real ones a wrong password passes the
  // header's one check byte once in 256 archives, and a case would fail now and then.
  zip::SetZipRandomSource([](std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(0x5A + 17 * i);
  });
  Own own;
  zip::SetZipRandomSource(nullptr);
  for (const Case& c : cases) {
    for (std::size_t i : {std::size_t(2), std::size_t(3)}) {  // deflated and stored
      const auto& e = own.zipb.entries[i];
      TestHost host;
      host.password = c.password;
      host.answers = c.answers;
      host.suppressPassword = c.suppress;
      toolkit::TMemoryStream out;
      EXPECT_EQ(Extract(own.zipb.archive, e, host, out), c.result) << c.what;
      EXPECT_EQ(host.batch.SkipFile, c.skipped) << c.what;
      EXPECT_EQ(host.passwordPrompts.size(), c.prompts) << c.what;
      EXPECT_EQ(host.password, c.passwordAfter) << c.what;
      if (c.result) {
        EXPECT_TRUE(Bytes(out) == own.datas[i]) << c.what;
      }
      if (!host.passwordPrompts.empty()) {
        EXPECT_EQ(host.passwordPrompts[0], e.name + ":" + c.password);
      }
    }
  }
}

TEST(CodecExtract, ReadsOnlyUpToTheCentralDirectory) {
  // A stored member whose compressed size runs past the central directory.
  Own own;
  auto e = own.zipb.entries[0];
  e.item.CompressedSize += 5000;
  struct Case {
    bool limited;
    bool ok;
  } cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    TestHost host;
    if (c.limited) host.dataLimit = own.zipb.entries[1].offset;  // where the next member starts
    toolkit::TMemoryStream out;
    EXPECT_EQ(Extract(own.zipb.archive, e, host, out), c.ok) << c.limited;
    if (c.ok) {
      EXPECT_TRUE(Bytes(out) == own.datas[0]);
    }
  }
}

TEST(CodecExtract, MemberAcrossVolumes) {
  Own own;
  struct Case {
    std::size_t member;
    std::uint64_t cutIntoData;  // where the first volume ends, from the data's start
  } cases[] = {{0, 1}, {0, 100000}, {1, 0}, {1, 5000}, {2, 7}, {3, 150000}};
  for (const Case& c : cases) {
    const auto& e = own.zipb.entries[c.member];
    const std::uint64_t dataStart = e.offset + zip::kLocalHeaderSize + e.name.size();
    const std::uint64_t cut = dataStart + c.cutIntoData;
    const std::uint64_t end = dataStart + e.item.CompressedSize;
    toolkit::TMemoryStream first, second, third;
    first.Write(own.zipb.archive.Memory(), static_cast<std::int64_t>(cut));
    const std::uint64_t mid = cut + (end - cut) / 2;
    second.Write(own.zipb.archive.Memory() + cut, static_cast<std::int64_t>(mid - cut));
    third.Write(own.zipb.archive.Memory() + mid, static_cast<std::int64_t>(end - mid));
    TestHost host;
    host.password = "pw";
    host.volumes = {&second, &third};
    first.SetPosition(static_cast<std::int64_t>(e.offset));
    toolkit::TMemoryStream out;
    EXPECT_TRUE(zip::ZipDecompressItem(first, out, e.item, host)) << c.member << " " << c.cutIntoData;
    EXPECT_TRUE(Bytes(out) == own.datas[c.member]);
    // without the last volume the member is incomplete
    TestHost missing;
    missing.password = "pw";
    missing.volumes = {&second};
    first.SetPosition(static_cast<std::int64_t>(e.offset));
    EXPECT_FALSE(zip::ZipDecompressItem(first, out, e.item, missing));
  }
}

TEST(CodecProgress, OrderAndValuesWhileExtracting) {
  // 1.2 MB of random data stored: five input chunks, so five blocks reported.
  ZipBuilder zipb;
  TestHost writer;
  writer.batch.ProgressEnabled = false;
  const auto data = MakeData(DataKind::Random, 5 * zip::kInflateInputBlock - 10);
  TZipCodecItem item;
  item.Method = 0;
  ASSERT_TRUE(zipb.Add("dir/big.bin", data, item, writer));
  EXPECT_TRUE(writer.events.empty());  // progress off: no events
  zipb.Finish();

  TestHost host;
  host.batch.ProcessedFileNo = 1;
  host.batch.ProcessedFileCount = 4;
  toolkit::TMemoryStream out;
  auto e = zipb.entries[0];
  e.item.Operation = zip::poExtract;
  ASSERT_TRUE(Extract(zipb.archive, e, host, out));
  ASSERT_EQ(host.events.size(), 10u);
  const double total = static_cast<double>(data.size());
  for (std::size_t k = 0; k < 5; ++k) {
    const ProgressEvent& f = host.events[2 * k];
    const ProgressEvent& o = host.events[2 * k + 1];
    const double part = static_cast<double>(k * zip::kInflateInputBlock) / total;
    EXPECT_FALSE(f.overall);
    EXPECT_EQ(f.fileName, "dir/big.bin");
    EXPECT_EQ(f.operation, zip::poExtract);
    EXPECT_EQ(f.phase, zip::ppProcess);
    EXPECT_DOUBLE_EQ(f.progress, part * 100);
    EXPECT_TRUE(o.overall);
    EXPECT_EQ(o.phase, zip::ppProcess);
    EXPECT_DOUBLE_EQ(o.progress, (part + 1) / 4 * 100);
  }
}

TEST(CodecProgress, OrderAndValuesWhileCompressing) {
  const std::size_t block = zip::BufferSizeForMode(1);
  struct Case {
    std::size_t size;
    std::size_t blocks;
  } cases[] = {{0, 0}, {1, 1}, {block, 1}, {block + 1, 2}, {3 * block, 3}};
  for (const Case& c : cases) {
    TestHost host;
    toolkit::TMemoryStream source, archive;
    Put(source, MakeData(DataKind::Text, c.size));
    TZipCodecItem item;
    item.FileName = "/home/op/file.txt";
    item.Operation = zip::poAdd;
    ASSERT_TRUE(zip::ZipCompressItem(source, archive, item, host));
    ASSERT_EQ(host.events.size(), 2 * c.blocks) << c.size;
    for (std::size_t k = 0; k < c.blocks; ++k) {
      EXPECT_FALSE(host.events[2 * k].overall);
      EXPECT_EQ(host.events[2 * k].fileName, "/home/op/file.txt");
      EXPECT_EQ(host.events[2 * k].operation, zip::poAdd);
      EXPECT_DOUBLE_EQ(host.events[2 * k].progress, 100.0 * static_cast<double>(k * block) / static_cast<double>(c.size));
      EXPECT_TRUE(host.events[2 * k + 1].overall);
      EXPECT_LT(host.events[2 * k].progress, 100.0);  // 100 only comes from the caller's end call
    }
  }
}

TEST(CodecCancel, InTheMiddleOfAMember) {
  struct Case {
    bool compress;
    std::uint16_t method;
    int cancelAfter;  // file events let through before the cancel
  } cases[] = {{true, 8, 1}, {true, 0, 2}, {true, 8, 0}, {false, 8, 1}, {false, 0, 3}, {false, 8, 0}};
  const auto data = MakeData(DataKind::Random, 6 * zip::kInflateInputBlock);
  for (const Case& c : cases) {
    TestHost host;
    host.cancelAtFileEvent = c.cancelAfter;
    TZipCodecItem item;
    item.Method = c.method;
    item.CompressionMode = 1;
    bool result = true;
    toolkit::TMemoryStream out;
    if (c.compress) {
      toolkit::TMemoryStream source;
      Put(source, data);
      EXPECT_NO_THROW(result = zip::ZipCompressItem(source, out, item, host));
      // blocks after the cancel are not read
      EXPECT_EQ(source.Position(),
                static_cast<std::int64_t>(c.cancelAfter * zip::BufferSizeForMode(1)));
    } else {
      ZipBuilder zipb;
      TestHost writer;
      writer.batch.ProgressEnabled = false;
      ASSERT_TRUE(zipb.Add("m", data, item, writer));
      zipb.Finish();
      EXPECT_NO_THROW(result = Extract(zipb.archive, zipb.entries[0], host, out));
      EXPECT_LE(static_cast<std::uint64_t>(out.Size()),
                c.cancelAfter * zip::kInflateInputBlock + zip::kCodecOutputBlock);
    }
    EXPECT_FALSE(result) << c.compress << c.method << c.cancelAfter;
    EXPECT_TRUE(host.batch.ProgressCancel);
    // the overall event of the cancelled block still came, then nothing more
    EXPECT_EQ(host.events.size(), static_cast<std::size_t>(2 * (c.cancelAfter + 1)));
  }
}

}  // namespace
