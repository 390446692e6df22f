// Every way a deflate stream can be wrong, against the inflater the build uses (ISA-L where
// installed, zlib otherwise): the member fails, writes nothing beyond what it declared, and a
// stream followed by bytes it does not use still gives its checked data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "codec_fixture.h"
#include "zip/codec.h"
#include "zip/records.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Deflate(const std::string& text) {
  Bytes out(compressBound(uLong(text.size())) + 64);
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = uInt(text.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Bits least significant first, Huffman codes most significant first, as deflate wants.
struct BitWriter {
  Bytes bytes;
  int used = 8;
  void Bit(int b) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    if (b) bytes.back() |= std::uint8_t(1 << used);
    ++used;
  }
  void Value(unsigned v, int n) {
    for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
  }
  void Code(unsigned c, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((c >> i) & 1);
  }
};

// A fixed-Huffman block: one literal 'a', then a copy of 3 bytes from distance d, then the end.
Bytes CopyFromDistance(unsigned distanceCode) {
  BitWriter w;
  w.Value(1, 1);             // last block
  w.Value(1, 2);             // fixed Huffman
  w.Code(0x30 + 'a', 8);     // literal 'a'
  w.Code(1, 7);              // length 3 (symbol 257)
  w.Code(distanceCode, 5);   // distance code (no extra bits for codes 0-3)
  w.Code(0, 7);              // end of block
  return w.bytes;
}

struct Case {
  const char* what;
  Bytes stream;
  std::string declared;  // the member's declared content (size and CRC-32)
  bool extracts;
};

std::vector<Case> Cases() {
  const std::string text = std::string(20000, 'q') + "the end of a long text that compresses well\n";
  const Bytes good = Deflate(text);
  std::vector<Case> cases;
  cases.push_back({"whole stream", good, text, true});
  Bytes truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
  cases.push_back({"truncated", truncated, text, false});
  Bytes trailing = good;
  for (int i = 0; i < 40; ++i) trailing.push_back(std::uint8_t(0xA5 ^ i));
  cases.push_back({"trailing data after the last block", trailing, text, true});
  cases.push_back({"reserved block type", Bytes{0x07, 0x00, 0x00}, text, false});
  cases.push_back({"stored block whose length check fails", Bytes{0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b'}, "ab", false});
  cases.push_back({"distance too far back", CopyFromDistance(3), "aaaa", false});  // distance 4 after one byte
  cases.push_back({"distance within the output", CopyFromDistance(0), "aaaa", true});
  cases.push_back({"invalid distance symbol", CopyFromDistance(30), "aaaa", false});
  Bytes flipped = good;
  flipped[flipped.size() / 3] ^= 0x5A;
  cases.push_back({"damaged byte", flipped, text, false});
  cases.push_back({"declares less than the stream holds", good, text.substr(0, 100), false});
  return cases;
}

TEST(CodecInflateErrors, EachDamageFailsAndGoodStreamsExtract) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    toolkit::TMemoryStream archive, out;
    zip::TLocalFileHeader h;
    h.Method = 8;
    std::uint8_t raw[zip::kLocalHeaderSize];
    h.Pack(raw);
    archive.Write(raw, sizeof raw);
    archive.Write(c.stream.data(), std::int64_t(c.stream.size()));
    archive.SetPosition(0);
    zip::TZipCodecItem item;
    item.Method = 8;
    item.CompressedSize = c.stream.size();
    item.UncompressedSize = c.declared.size();
    item.Crc32 = std::uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(c.declared.data()), c.declared.size()));
    codectest::TestHost host;
    EXPECT_EQ(zip::ZipDecompressItem(archive, out, item, host), c.extracts);
    EXPECT_LE(std::uint64_t(out.Size()), c.declared.size()) << "never more than declared";
    if (c.extracts) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), std::size_t(out.Size())), c.declared);
    }
  }
}

}  // namespace
