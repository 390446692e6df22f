// The LZW codec on its own: round trips over sizes, depths and patterns, the sub-block layout
// of the encoder's output, and the interlaced row order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/gif_lzw.h"
#include "imaging/icon_utils.h"

using imaging::DecodeLzw;
using imaging::DibRowBytes;
using imaging::EncodeLzw;

namespace {

// Pixel patterns: random values, every pixel at the maximum, a diagonal ramp, and blocks 7 wide
// and 5 tall.
enum Pattern { kNoise, kConstant, kRamp, kRuns };

struct Image {
  int width, height, bits;
  std::vector<std::uint8_t> pixels;  // bottom-up rows padded to 4 bytes
};

// Pixels are stored as a DIB, so row y lands at h-1-y. The buffer is zero-filled first so 4-bit
// and 1-bit values can be ORed in: the high nibble holds even x, and 1-bit pixels go most
// significant bit first. Noise comes from a seeded generator, so each run builds the same image.
Image MakeImage(int w, int h, int bits, Pattern pattern, unsigned seed) {
  Image img{w, h, bits, std::vector<std::uint8_t>(size_t(DibRowBytes(std::int64_t(w) * bits) * h), 0)};
  std::mt19937 rnd(seed);
  const int maxValue = (1 << bits) - 1;
  const std::int64_t row = DibRowBytes(std::int64_t(w) * bits);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = 0;
      switch (pattern) {
        case kNoise: v = int(rnd() & unsigned(maxValue)); break;
        case kConstant: v = maxValue; break;
        case kRamp: v = (x + y) & maxValue; break;
        case kRuns: v = ((x / 7) * 3 + y / 5) & maxValue; break;
      }
      std::uint8_t* line = img.pixels.data() + row * (h - 1 - y);
      if (bits == 8) line[x] = std::uint8_t(v);
      else if (bits == 4) line[x / 2] |= std::uint8_t(x % 2 ? v : v << 4);
      else line[x / 8] |= std::uint8_t(v << (7 - x % 8));
    }
  return img;
}

struct RoundTrip {
  const char* name;
  int width, height, bits;
  Pattern pattern;
  bool interlaced;
  int minCodeSize;
};

// minCodeSize is the first byte the encoder must write: 2 for 1-bit images, because GIF's minimum
// code size is never below 2, and the pixel depth otherwise. Even the empty case must produce a
// non-empty stream.
const RoundTrip kRoundTrips[] = {
    {"empty", 0, 0, 8, kNoise, false, 8},
    {"one pixel, 1 bit", 1, 1, 1, kConstant, false, 2},
    {"one pixel, 8 bits", 1, 1, 8, kNoise, false, 8},
    {"1 bit, width not a multiple of 8", 13, 7, 1, kNoise, false, 2},
    {"1 bit, long constant strings", 1000, 40, 1, kConstant, false, 2},
    {"4 bits noise", 77, 31, 4, kNoise, false, 4},
    {"4 bits, odd width", 5, 3, 4, kRamp, false, 4},
    {"8 bits ramp", 64, 64, 8, kRamp, false, 8},
    {"8 bits runs", 333, 101, 8, kRuns, false, 8},
    {"8 bits noise, many table clears", 400, 300, 8, kNoise, false, 8},
    {"8 bits constant, strings thousands long", 3000, 1000, 8, kConstant, false, 8},
    {"interlaced, 1 row", 9, 1, 8, kNoise, false, 8},
    {"interlaced, 2 rows", 9, 2, 8, kNoise, true, 8},
    {"interlaced, 5 rows", 9, 5, 4, kNoise, true, 4},
    {"interlaced, 9 rows", 9, 9, 8, kRamp, true, 8},
    {"interlaced, 37 rows", 21, 37, 1, kNoise, true, 2},
};

// Writes the encoded bytes to a stream and decodes them into a zeroed buffer the size of the
// source, so padding bytes compare equal. Returns DecodeLzw's flag, which the round trips expect
// to be false for the encoder's own streams.
bool Decode(const std::vector<std::uint8_t>& encoded, const Image& shape, bool interlaced, int tableBits,
            std::vector<std::uint8_t>& out) {
  toolkit::TMemoryStream in;
  if (!encoded.empty()) in.WriteBuffer(encoded.data(), std::int64_t(encoded.size()));
  in.SetPosition(0);
  out.assign(shape.pixels.size(), 0);
  return DecodeLzw(in, tableBits, shape.width, shape.height, shape.bits, interlaced, out.data());
}

// Returns the encoder's whole output: the minimum code size byte, the sub-blocks and the
// terminator.
std::vector<std::uint8_t> Encode(const Image& img, bool interlaced) {
  toolkit::TMemoryStream out;
  EncodeLzw(out, img.width, img.height, img.bits, interlaced, img.pixels.data());
  return std::vector<std::uint8_t>(out.Memory(), out.Memory() + out.Size());
}

// Checks the sub-block chain and returns the code bytes.
std::vector<std::uint8_t> SubBlockPayload(const std::vector<std::uint8_t>& enc, bool& wellFormed) {
  std::vector<std::uint8_t> payload;
  // Position 0 holds the minimum code size, so the chain starts at 1.
  size_t pos = 1;
  wellFormed = false;
  while (pos < enc.size()) {
    const size_t len = enc[pos++];
    if (len == 0) {
      // The chain is well formed only if a zero-length block ends the data exactly. A block
      // running past the end, or a missing terminator, leaves the flag false.
      wellFormed = pos == enc.size();
      break;
    }
    if (pos + len > enc.size()) break;
    payload.insert(payload.end(), enc.begin() + std::ptrdiff_t(pos), enc.begin() + std::ptrdiff_t(pos + len));
    pos += len;
  }
  return payload;
}

}  // namespace

// Each case must encode to the expected size byte and a proper sub-block chain, and must decode
// back to the same bytes, row padding included.
TEST(Lzw, RoundTripsOverSizesDepthsAndPatterns) {
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    const Image img = MakeImage(c.width, c.height, c.bits, c.pattern, 42);
    const auto enc = Encode(img, c.interlaced);
    ASSERT_FALSE(enc.empty());
    EXPECT_EQ(enc[0], c.minCodeSize);
    bool wellFormed;
    SubBlockPayload(enc, wellFormed);
    EXPECT_TRUE(wellFormed);
    std::vector<std::uint8_t> out;
    const int tableBits = c.bits == 1 ? 1 : c.bits;
    EXPECT_FALSE(Decode(enc, img, c.interlaced, tableBits, out));
    EXPECT_TRUE(out == img.pixels);
  }
}

// Noise uses one new code per pixel or two: single rows around 3,840 pixels end just before,
// at and just after the point where the table fills and the encoder clears it.
TEST(Lzw, RowsEndingAroundTheTableClear) {
  for (int width = 3820; width <= 3880; ++width) {
    SCOPED_TRACE(width);
    // The seed follows the width, so each row gets fresh noise.
    const Image img = MakeImage(width, 1, 8, kNoise, unsigned(width));
    const auto enc = Encode(img, false);
    std::vector<std::uint8_t> out;
    ASSERT_FALSE(Decode(enc, img, false, 8, out));
    ASSERT_TRUE(out == img.pixels);
  }
}

TEST(Lzw, EncodedCodesGrowFromTheInitialSizeToTwelveBits) {
  // The first code after the size byte is a clear code in the initial size.
  struct Case {
    int bits, minSize, clear;
  } cases[] = {{1, 2, 4}, {4, 4, 16}, {8, 8, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const Image img = MakeImage(50, 50, c.bits, kNoise, 3);
    const auto enc = Encode(img, false);
    bool ok;
    const auto payload = SubBlockPayload(enc, ok);
    ASSERT_TRUE(ok);
    // Codes start one bit wider than the minimum size and are packed least significant bit first,
    // so the first code is the low size bits of the first two bytes. For minimum size 2, that is 3
    // bits holding the value 4.
    const int size = c.minSize + 1;
    const int first = (payload[0] | payload[1] << 8) & ((1 << size) - 1);
    EXPECT_EQ(first, c.clear);
  }
  // Every full sub-block is 255 bytes long.
  const Image big = MakeImage(500, 500, 8, kNoise, 4);
  const auto enc = Encode(big, false);
  size_t pos = 1, blocks = 0;
  while (enc[pos] != 0) {
    const size_t len = enc[pos];
    // enc[pos+1+len] is the next block's length byte. Only the last data block, the one just
    // before the zero terminator, may be shorter than 255.
    if (enc[pos + 1 + len] != 0) {
      EXPECT_EQ(len, 255u) << "block " << blocks;
    }
    pos += 1 + len;
    ++blocks;
  }
  // Requiring more than 100 blocks ensures the length rule was checked on many blocks rather than
  // passing vacuously.
  EXPECT_GT(blocks, 100u);
}

// GIF interlacing sends every 8th row from 0, every 8th from 4, every 4th from 2, then every 2nd
// from 1. Height 10 gives 0,8 | 4 | 2,6 | 1,3,5,7,9. The same pass variable goes into every call,
// and the cap of 100 rows stops a sequence that never passes the height.
TEST(Lzw, InterlacedRowOrder) {
  struct Case {
    int height;
    std::vector<int> rows;
  } cases[] = {
      {1, {0}},
      {2, {0, 1}},
      {3, {0, 2, 1}},
      {5, {0, 4, 2, 1, 3}},
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
      {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    std::vector<int> rows;
    int row = 0, pass = 0;
    while (row < c.height && rows.size() < 100) {
      rows.push_back(row);
      row = imaging::NextInterlacedRow(row, c.height, pass);
    }
    EXPECT_EQ(rows, c.rows);
  }
}

// The encoder's progress callback must start at 0, end at 100, and never go back in between.
TEST(Lzw, ProgressRunsFromStartToEnd) {
  const Image img = MakeImage(40, 40, 8, kRamp, 1);
  std::vector<std::pair<imaging::TProgressStage, int>> seen;
  toolkit::TMemoryStream out;
  EncodeLzw(out, img.width, img.height, 8, false, img.pixels.data(),
            [&](imaging::TProgressStage s, int p) { seen.emplace_back(s, p); });
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), std::make_pair(imaging::psStarting, 0));
  EXPECT_EQ(seen.back(), std::make_pair(imaging::psEnding, 100));
  for (size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, imaging::psRunning);
    EXPECT_GE(seen[i].second, seen[i - 1].second);
    EXPECT_LE(seen[i].second, 100);
  }
}

namespace {

// The decoder as plainly as it can be written: every string pushed on a stack from its chain,
// then popped, one pixel after another in decoding order. Literals are masked to 8 bits.
std::vector<std::uint8_t> PlainDecode(const std::vector<std::uint8_t>& s, int w, int h, bool& broken) {
  // Output is one byte per pixel, w×h of them in decode order. Decoding stops once that many are
  // written, at an end code, or when the data runs out; running out is not counted as broken.
  std::vector<std::uint8_t> out(size_t(w) * h, 0);
  broken = false;
  if (s.empty()) {
    broken = true;
    return out;
  }
  int minSize = s[0];
  // Sizes outside 2..9 are clamped so decoding can continue, but the stream is marked broken. The
  // 8-bit mask keeps literals of a 9-bit size within a byte.
  if (minSize < 2 || minSize > 9) {
    minSize = std::clamp(minSize, 2, 9);
    broken = true;
  }
  // Codes from the sub-blocks, least significant bit first.
  size_t p = 1, blockLeft = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  // Reads one code of size bits, least significant first, refilling from the sub-blocks as needed.
  // Returns -1 when the data ends or a zero-length block is met.
  auto take = [&](int size) -> int {
    while (bits < size) {
      if (blockLeft == 0) {
        if (p >= s.size() || s[p] == 0) return -1;
        blockLeft = s[p++];
      }
      if (p >= s.size()) return -1;
      acc |= std::uint32_t(s[p++]) << bits;
      bits += 8;
      --blockLeft;
    }
    const int v = int(acc & ((1u << size) - 1));
    acc >>= size;
    bits -= size;
    return v;
  };
  const int clear = 1 << minSize, end = clear + 1;
  std::vector<int> prefix(4096, 0), suffix(4096, 0);
  // old is -1 right after a clear, so the next code must be a literal. first holds the first pixel
  // of the latest string.
  int size = minSize + 1, next = clear + 2, old = -1, first = 0;
  size_t k = 0;
  for (int code = take(size); code >= 0 && code != end && k < out.size(); code = take(size)) {
    if (code == clear) {
      size = minSize + 1;
      next = clear + 2;
      old = -1;
      continue;
    }
    if (old < 0) {
      // A non-literal code straight after a clear has no string to build on, so the stream is
      // broken.
      if (code >= clear) {
        broken = true;
        break;
      }
      out[k++] = std::uint8_t(first = code & 255);
      old = code;
      continue;
    }
    std::vector<int> stack;
    int c = code;
    // A code at or past next is decoded as old's string followed by its own first pixel. With old
    // the literal 1, code next gives 1 then 1. The decoder under test must follow the same rule
    // for the pixels to match.
    if (c >= next) {
      stack.push_back(first);
      c = old;
    }
    while (c >= clear && !broken) {
      // A chain longer than the table can hold cannot end, so the walk stops and the stream counts
      // as broken.
      if (stack.size() > 4096) broken = true;
      stack.push_back(suffix[size_t(c)]);
      c = prefix[size_t(c)];
    }
    if (broken) break;
    first = c & 255;
    stack.push_back(first);
    while (!stack.empty() && k < out.size()) {
      out[k++] = std::uint8_t(stack.back());
      stack.pop_back();
    }
    // Entries stop at 4096. The code size grows when next reaches 2^size, up to 12; with minimum
    // size 2, adding code 7 makes next 8 and the size 4.
    if (next < 4096) {
      prefix[size_t(next)] = old;
      suffix[size_t(next)] = first;
      if (++next >= (1 << size) && size < 12) ++size;
    }
    old = code;
  }
  return out;
}

}  // namespace

TEST(Lzw, InPlaceDecodingGivesThePixelsOfAPlainDecoder) {
  // The decoder copies strings from where they were written, falls back to walking chains on
  // unusual codes, and puts interlaced rows in place at the end. A plain stack decoder gives
  // the same pixels, for clean streams and for junk (codes past the table, early ends,
  // runaway strings, code sizes out of range).
  std::mt19937 rnd(77);
  std::vector<std::vector<std::uint8_t>> streams;
  for (int i = 0; i < 160; ++i) {
    // Every 40th stream declares size 12, which the plain decoder treats as broken; the rest use
    // sizes 2 to 8. Each stream has 1 to 12 random blocks, three in four end with a terminator,
    // and every 9th is cut 5 bytes short.
    const int minSize = i % 40 == 0 ? 12 : 2 + i % 7;
    std::vector<std::uint8_t> s = {std::uint8_t(minSize)};
    const int blocks = 1 + int(rnd() % 12);
    for (int b = 0; b < blocks; ++b) {
      const int len = 1 + int(rnd() % 255);
      s.push_back(std::uint8_t(len));
      for (int k = 0; k < len; ++k) s.push_back(std::uint8_t(rnd()));
    }
    if (i % 4) s.push_back(0);
    if (i % 9 == 0) s.resize(s.size() - 5);  // a block cut short
    streams.push_back(s);
  }
  // Eight real encodings of 97 × 61 images, in 4 and 8 bits, give streams that decode cleanly.
  // That is why at least 8 clean streams are expected at the end.
  for (int i = 0; i < 8; ++i) {
    const Image img = MakeImage(97, 61, i % 2 ? 8 : 4, i < 3 ? kNoise : i < 6 ? kRuns : kConstant, unsigned(i));
    toolkit::TMemoryStream out;
    EncodeLzw(out, img.width, img.height, img.bits, false, img.pixels.data());
    streams.emplace_back(out.Memory(), out.Memory() + out.Size());
  }
  const int w = 97, h = 61;
  int clean = 0;
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& s = streams[i];
    bool plainBroken = false;
    const std::vector<std::uint8_t> plain = PlainDecode(s, w, h, plainBroken);
    clean += !plainBroken;
    std::vector<std::uint8_t> ours(size_t(w) * h, 0), laced(size_t(w) * h, 0);
    // The broken flag returned must equal the plain decoder's, and the pixels must match byte for
    // byte.
    EXPECT_EQ(imaging::DecodeLzwIndices(s.data(), std::int64_t(s.size()), 8, w, h, false, ours.data()), plainBroken);
    ASSERT_TRUE(ours == plain) << "first difference at " << (std::mismatch(ours.begin(), ours.end(), plain.begin()).first - ours.begin())
                               << " min size " << int(s[0]) << " size " << s.size();
    EXPECT_EQ(imaging::DecodeLzwIndices(s.data(), std::int64_t(s.size()), 8, w, h, true, laced.data()), plainBroken);
    std::vector<std::uint8_t> undone;
    int row = 0, pass = 0;
    // The interlaced decode stores each row at its interlaced position. Gathering rows in
    // NextInterlacedRow order restores decode order, so the result can be compared with the plain
    // output.
    for (int k = 0; k < h; ++k) {
      undone.insert(undone.end(), laced.begin() + row * w, laced.begin() + (row + 1) * w);
      row = imaging::NextInterlacedRow(row, h, pass);
    }
    ASSERT_TRUE(undone == plain);
  }
  EXPECT_GE(clean, 8);
}
