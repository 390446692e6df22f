/*
 * Decodes and encodes GIF LZW image data between its sub-blocked stream form and bottom-up bitmaps
 * of 1, 4 or 8 bits per pixel. DecodeLzw pulls variable-width codes through CodeReader, expands
 * them with a prefix/suffix table and hands each pixel to PixelWriter, which places it and
 * advances rows in straight or interlaced order. EncodeLzw walks the bitmap in the same row order,
 * finds known strings through an open-addressed hash over (prefix, pixel) pairs and packs codes
 * with CodeWriter. Both reset on a clear code and widen codes up to 12 bits.
 */
#include "imaging/gif_lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/icon_utils.h"
#include "toolkit/graphics_bitmap.h"

namespace imaging {

// Pass 0 takes every 8th row from 0, pass 1 every 8th from 4, pass 2 every 4th from 2 and pass 3
// every 2nd from 1; when a step leaves the image the next pass starts, skipping passes whose start
// is already past height. For height 10 the rows run 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, then 11 ends
// the walk.
int NextInterlacedRow(int row, int height, int& pass) {
  static const int step[4] = {8, 8, 4, 2};
  static const int start[4] = {0, 4, 2, 1};
  if (pass < 0 || pass > 3) return height;
  row += step[pass];
  while (row >= height && pass < 3) {
    ++pass;
    row = start[pass];
  }
  return row;
}

namespace {

// Writes decoded pixels row by row into a bottom-up bitmap.
class PixelWriter {
 public:
  // Rows are counted from the top, so row_ 0 lands on the last stored line; rowBytes_ applies the
  // same 4-byte padding as the bitmap.
  PixelWriter(std::uint8_t* pixels, int width, int height, int bpp, bool interlaced)
      : pixels_(pixels), width_(width), height_(height), bpp_(bpp), interlaced_(interlaced),
        rowBytes_(DibRowBytes(std::int64_t(width) * bpp)) {}
  bool RowsRemain() const { return row_ < height_; }
  void Emit(int value) {
    if (row_ >= height_) return;
    std::uint8_t* line = pixels_ + rowBytes_ * (height_ - row_ - 1);
    switch (bpp_) {
      case 1: {
        // The leftmost pixel takes the high bit (the high nibble at 4 bits); the first pixel of a
        // byte assigns it, clearing what the buffer held, and later ones OR into it.
        const std::uint8_t bit = std::uint8_t((value & 1) << (7 - col_ % 8));
        if (col_ % 8 == 0) line[col_ / 8] = bit;
        else line[col_ / 8] |= bit;
        break;
      }
      case 4:
        if (col_ % 2 == 0) line[col_ / 2] = std::uint8_t((value & 15) << 4);
        else line[col_ / 2] |= std::uint8_t(value & 15);
        break;
      default: line[col_] = std::uint8_t(value);
    }
    if (++col_ >= width_) {
      col_ = 0;
      row_ = interlaced_ ? NextInterlacedRow(row_, height_, pass_) : row_ + 1;
    }
  }

 private:
  std::uint8_t* pixels_;
  int width_, height_, bpp_;
  bool interlaced_;
  std::int64_t rowBytes_;
  int col_ = 0, row_ = 0, pass_ = 0;
};

// Reads codes least significant bit first across the data sub-blocks.
class CodeReader {
 public:
  explicit CodeReader(toolkit::TStream& in) : in_(in) {}
  // The next code, or -1 when the data ran out.
  int Take(int size, int mask) {
    // Refills while the buffered bits cannot supply size bits: the unread bytes move to the front
    // (three cover any 12-bit code), then the next sub-block is appended. Example: index_ 2030 and
    // count_ 2040 move bytes 253 to 255 down, leaving index_ 6 and count_ 16, so the new block
    // lands at buf_[2].
    while (index_ + size > count_ && !atEnd_) {
      const int byte = index_ / 8;
      std::memmove(buf_, buf_ + byte, 3);
      index_ %= 8;
      count_ -= byte * 8;
      std::uint8_t len = 0;
      if (in_.Read(&len, 1) != 1) {
        atEnd_ = true;
        break;
      }
      // Count only the bytes that are really there.
      const std::int64_t got = in_.Read(buf_ + count_ / 8, len);
      count_ += int(got) * 8;
      if (got < len) atEnd_ = true;
    }
    // Too few bits after the data ran out gives -1, which ends the decode loop.
    if (index_ + size > count_) return -1;
    const int byte = index_ / 8;
    // A code of up to 12 bits starting anywhere in a byte spans at most three bytes; the third is
    // needed only above 8 bits.
    std::uint32_t v = buf_[byte] | buf_[byte + 1] << 8;
    if (size > 8) v |= std::uint32_t(buf_[byte + 2]) << 16;
    v >>= index_ % 8;
    index_ += size;
    return int(v & std::uint32_t(mask));
  }

 private:
  toolkit::TStream& in_;
  std::uint8_t buf_[264] = {};
  int index_ = 0, count_ = 0;
  bool atEnd_ = false;
};

}  // namespace

bool DecodeLzw(toolkit::TStream& encoded, int tableBits, int width, int height, int bitsPerPixel, bool interlaced,
               std::uint8_t* pixels, const GifProgress& progress) {
  std::vector<std::uint16_t> prefix(4096, 0), suffix(4096, 0), stack(4098, 0);
  bool broken = false;
  if (width <= 0 || height <= 0 || !pixels) return false;
  std::uint8_t minSize = 0;
  // Without even the minimum code size byte the data counts as broken and pixels stay untouched.
  if (encoded.Read(&minSize, 1) != 1) return true;
  if (minSize < 2 || minSize > 9) {
    if (!TolerateBrokenGif) throw toolkit::EInvalidGraphicOperation("GIF code size not in range 2 to 9");
    minSize = std::clamp<std::uint8_t>(minSize, 2, 9);
    broken = true;
  }
  // Example: minSize 8 gives clear code 256, end code 257, first table entry 258 and 9-bit codes.
  const int clearCode = 1 << minSize;
  const int endCode = clearCode + 1;
  const int firstFree = clearCode + 2;
  const int initialSize = minSize + 1;
  int codeSize = initialSize;
  int readMask = (1 << codeSize) - 1;
  int maxCode = 1 << codeSize;
  const int literalMask = (1 << std::clamp(tableBits, 1, 8)) - 1;
  // Codes below the clear code are literals, whatever the colour table's size: writers may
  // choose a code size smaller than the table's bits.
  const int lastLiteral = clearCode - 1;
  int freeCode = firstFree;
  int oldCode = 0, firstChar = 0;
  bool tableFull = false;
  PixelWriter writer(pixels, width, height, bitsPerPixel, interlaced);
  CodeReader reader(encoded);
  const std::int64_t size = encoded.Size();

  if (progress) progress(psStarting, 0);
  int code = reader.Take(codeSize, readMask);
  while (code >= 0 && code != endCode && writer.RowsRemain()) {
    if (code == clearCode) {
      codeSize = initialSize;
      maxCode = 1 << codeSize;
      readMask = maxCode - 1;
      freeCode = firstFree;
      code = reader.Take(codeSize, readMask);
      if (code < 0 || code == endCode) break;
      oldCode = code;
      firstChar = code & literalMask;
      writer.Emit(firstChar);
      tableFull = false;
    } else {
      const int incoming = code;
      int sp = 0;
      // A code not yet in the table decodes as the previous string followed by that string's first
      // character.
      if (code >= freeCode) {
        stack[sp++] = std::uint16_t(firstChar);
        code = oldCode;
      }
      while (code > lastLiteral) {
        // A chain longer than the table can hold means corrupt links; with tolerance on, decoding
        // stops and the result is flagged.
        if (sp > 4096) {
          if (!TolerateBrokenGif) throw toolkit::EInvalidGraphicOperation("GIF encoded data is corrupt");
          broken = true;
          code = 0;
          break;
        }
        stack[sp++] = suffix[code];
        code = prefix[code];
      }
      if (broken) break;
      firstChar = code & literalMask;
      stack[sp++] = std::uint16_t(firstChar);
      while (sp > 0) writer.Emit(stack[--sp]);
      // Each code adds the previous string plus this string's first character. When freeCode
      // reaches 1 << codeSize the width grows, e.g. entry 511 turns 9-bit codes into 10-bit ones;
      // at 12 bits the table freezes until a clear code.
      if (!tableFull) {
        prefix[freeCode] = std::uint16_t(oldCode);
        suffix[freeCode] = std::uint16_t(firstChar);
        ++freeCode;
        if (freeCode >= maxCode) {
          if (codeSize == 12) {
            tableFull = true;
          } else {
            ++codeSize;
            maxCode <<= 1;
            readMask = maxCode - 1;
          }
        }
      }
      oldCode = incoming;
    }
    code = reader.Take(codeSize, readMask);
    if (progress && size > 0) progress(psRunning, int(double(encoded.Position()) / double(size) * 100));
  }
  if (progress) progress(psEnding, 100);
  return broken;
}

namespace {

// Packs codes into 255-byte sub-blocks.
class CodeWriter {
 public:
  explicit CodeWriter(toolkit::TStream& out) : out_(out) {}
  int codeSize = 0;
  // Codes go in least significant bit first at bit index_: the current byte keeps its earlier bits
  // through OR, while the next two, still unused, are assigned.
  void Put(int code) {
    const int byte = index_ / 8;
    const std::uint32_t v = std::uint32_t(code) << (index_ % 8);
    buf_[byte] |= std::uint8_t(v);
    buf_[byte + 1] = std::uint8_t(v >> 8);
    buf_[byte + 2] = std::uint8_t(v >> 16);
    index_ += codeSize;
    // Once 255 bytes (2040 bits) are full they go out as one sub-block; the spill-over bytes 255
    // and 256 move to the front and the rest is zeroed for the next OR.
    if (index_ >= 2040) {
      const std::uint8_t len = 255;
      out_.WriteBuffer(&len, 1);
      out_.WriteBuffer(buf_, 255);
      buf_[0] = buf_[255];
      buf_[1] = buf_[256];
      std::memset(buf_ + 2, 0, 255);
      index_ -= 2040;
    }
  }
  void Finish() {
    // The remaining bits, rounded up to whole bytes, form a last short sub-block before the
    // zero-length terminator.
    const std::uint8_t len = std::uint8_t((index_ + 7) / 8);
    if (len > 0) {
      out_.WriteBuffer(&len, 1);
      out_.WriteBuffer(buf_, len);
    }
    const std::uint8_t zero = 0;
    out_.WriteBuffer(&zero, 1);
  }

 private:
  toolkit::TStream& out_;
  std::uint8_t buf_[260] = {};
  int index_ = 0;
};

constexpr int kHashSize = 17777;
constexpr std::int16_t kEmpty = -1;

struct DictEntry {
  std::uint16_t Prefix, Code;
  std::uint8_t Pixel;
};

}  // namespace

void EncodeLzw(toolkit::TStream& out, int width, int height, int bitCount, bool interlaced, const std::uint8_t* pixels,
               const GifProgress& progress) {
  const std::int64_t lineLength = DibRowBytes(std::int64_t(width) * bitCount);
  std::vector<DictEntry> dict(4096);
  std::vector<std::int16_t> table(kHashSize, kEmpty);
  // A code size of 2 from 1-bit data is raised to 3 so the minimum code size byte is at least 2.
  // Examples: 8 bits gives minimum 8 and clear code 256, 4 gives 4 and 16, 1 gives 2 and 4.
  int initialSize = bitCount + 1;
  if (initialSize == 2) initialSize = 3;
  const std::uint8_t minSize = std::uint8_t(initialSize - 1);
  out.WriteBuffer(&minSize, 1);
  const int clearCode = 1 << minSize;
  const int endCode = clearCode + 1;
  int lastCode = endCode;
  int maxCode = 1 << initialSize;
  int strLen = 0;
  CodeWriter writer(out);
  writer.codeSize = initialSize;
  writer.Put(clearCode);

  if (progress) progress(psStarting, 0);
  int tail = 0;
  int row = 0, pass = 0;
  while (row < height) {
    const std::uint8_t* line = pixels + lineLength * (height - 1 - row);
    for (int col = 0; col < width; ++col) {
      int pixel;
      switch (bitCount) {
        case 8: pixel = line[col]; break;
        case 4: pixel = col % 2 ? line[col / 2] & 15 : line[col / 2] >> 4; break;
        default: pixel = (line[col / 8] >> (7 - col % 8)) & 1;
      }
      ++strLen;
      if (strLen == 1) {
        tail = pixel;
        continue;
      }
      // The slot depends on the (prefix, pixel) pair alone: a running product of the string
      // could reach 0 and stay there, so that every look-up walked one ever longer run of
      // slots (a large plain image then took minutes to save).
      int slot = int(((std::uint32_t(tail) << 8) | std::uint32_t(pixel)) % kHashSize);
      // Linear probing stops at an empty slot or at the entry for the same (tail, pixel) pair;
      // e.g. tail 300 and pixel 7 start at (300 << 8 | 7) % 17777 = 5699.
      while (table[slot] != kEmpty && (dict[table[slot]].Prefix != tail || dict[table[slot]].Pixel != pixel))
        slot = slot == kHashSize - 1 ? 0 : slot + 1;
      if (table[slot] != kEmpty) {
        tail = dict[table[slot]].Code;
        continue;
      }
      // An unknown string writes the code of its known prefix, enters prefix plus pixel as the
      // next code and restarts from the pixel alone.
      writer.Put(tail);
      ++lastCode;
      table[slot] = std::int16_t(lastCode);
      dict[lastCode] = {std::uint16_t(tail), std::uint16_t(lastCode), std::uint8_t(pixel)};
      tail = pixel;
      strLen = 1;
      // The width grows once a code has reached 1 << width: for 8-bit data the entry 512 makes the
      // following codes 10 bits.
      if (lastCode >= maxCode) {
        maxCode <<= 1;
        ++writer.codeSize;
      } else if (lastCode >= 4094) {
        // Near the 4096-code limit the pending one-pixel string and a clear code are written at
        // the current width; the table and width then reset and the next pixel starts a fresh
        // string.
        writer.Put(tail);
        writer.Put(clearCode);
        strLen = 0;
        lastCode = endCode;
        writer.codeSize = initialSize;
        maxCode = 1 << initialSize;
        std::fill(table.begin(), table.end(), kEmpty);
      }
    }
    row = interlaced ? NextInterlacedRow(row, height, pass) : row + 1;
    // NextInterlacedRow ends past height, so the row is capped for the percentage.
    if (progress && height > 0) progress(psRunning, int(double(std::min(row, height)) / height * 100));
  }
  // A string left over is written; after a clear at the very end nothing is pending.
  if (strLen > 0) writer.Put(tail);
  writer.Put(endCode);
  writer.Finish();
  if (progress) progress(psEnding, 100);
}

}  // namespace imaging
