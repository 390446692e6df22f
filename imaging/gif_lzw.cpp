#include "imaging/gif_lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/icon_utils.h"
#include "toolkit/graphics_bitmap.h"

namespace imaging {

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

// Reads codes least significant bit first across the data sub-blocks held in memory.
class CodeReader {
 public:
  CodeReader(const std::uint8_t* p, const std::uint8_t* end) : p_(p), end_(end) {}
  // The next code of size bits, or -1 when the data ran out (a zero-length block, the end of
  // the data, or a block cut short).
  int Take(int size) {
    if (bits_ < size && blockLeft_ >= 4 && end_ - p_ >= 4) {
      // Four bytes of the block at once.
      std::uint32_t v;
      std::memcpy(&v, p_, 4);
      acc_ |= std::uint64_t(v) << bits_;
      p_ += 4;
      bits_ += 32;
      blockLeft_ -= 4;
    }
    while (bits_ < size) {
      if (blockLeft_ == 0) {
        if (p_ >= end_ || *p_ == 0) return -1;
        blockLeft_ = *p_++;
      }
      if (p_ >= end_) return -1;
      acc_ |= std::uint64_t(*p_++) << bits_;
      bits_ += 8;
      --blockLeft_;
    }
    const int v = int(acc_ & ((1u << size) - 1));
    acc_ >>= size;
    bits_ -= size;
    return v;
  }
  const std::uint8_t* Position() const { return p_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t acc_ = 0;
  int bits_ = 0;
  int blockLeft_ = 0;
};

// Reports running progress only when the percentage changes.
class ProgressSteps {
 public:
  ProgressSteps(const GifProgress& progress, const std::uint8_t* begin, std::int64_t size)
      : progress_(progress), begin_(begin), size_(size), next_(progress && size > 0 ? begin : nullptr) {}
  void At(const std::uint8_t* p) {
    if (!next_ || p < next_) return;
    const int percent = int((p - begin_) * 100 / size_);
    // The next report is due where the percentage next changes.
    next_ = begin_ + ((percent + 1) * size_ + 99) / 100;
    if (percent != last_) progress_(psRunning, last_ = percent);
  }

 private:
  const GifProgress& progress_;
  const std::uint8_t* begin_;
  std::int64_t size_;
  const std::uint8_t* next_;
  int last_ = -1;
};

// Moves row i (in decoding order) to the i-th row of the interlaced order, in place: each cycle
// of the permutation is followed with one row held aside.
void PlaceInterlacedRows(std::uint8_t* pixels, int width, int height) {
  std::vector<int> from(static_cast<std::size_t>(height));  // from[r]: the decoding-order row that belongs at r
  int r = 0, pass = 0;
  for (int i = 0; i < height && r < height; ++i) {
    from[std::size_t(r)] = i;
    r = NextInterlacedRow(r, height, pass);
  }
  std::vector<bool> done(static_cast<std::size_t>(height), false);
  std::vector<std::uint8_t> held(static_cast<std::size_t>(width));
  auto rowAt = [&](int y) { return pixels + std::size_t(y) * std::size_t(width); };
  for (int start = 0; start < height; ++start) {
    if (done[std::size_t(start)]) continue;
    std::memcpy(held.data(), rowAt(start), held.size());
    int j = start;
    while (from[std::size_t(j)] != start) {
      std::memcpy(rowAt(j), rowAt(from[std::size_t(j)]), held.size());
      done[std::size_t(j)] = true;
      j = from[std::size_t(j)];
    }
    std::memcpy(rowAt(j), held.data(), held.size());
    done[std::size_t(j)] = true;
  }
}

}  // namespace

bool DecodeLzwIndices(const std::uint8_t* data, std::int64_t size, int literalBits, int width, int height,
                      bool interlaced, std::uint8_t* pixels, const GifProgress& progress) {
  if (width <= 0 || height <= 0 || !pixels) return false;
  if (!data || size < 1) return true;
  bool broken = false;
  int minSize = data[0];
  if (minSize < 2 || minSize > 9) {
    if (!TolerateBrokenGif) throw toolkit::EInvalidGraphicOperation("GIF code size not in range 2 to 9");
    minSize = std::clamp(minSize, 2, 9);
    broken = true;
  }
  const int clearCode = 1 << minSize;
  const int endCode = clearCode + 1;
  const int firstFree = clearCode + 2;
  const int initialSize = minSize + 1;
  // Codes below the clear code are literals, whatever the colour table's size: writers may
  // choose a code size smaller than the table's bits.
  const int lastLiteral = clearCode - 1;
  const int literalMask = (1 << std::clamp(literalBits, 1, 8)) - 1;
  int codeSize = initialSize;
  int maxCode = 1 << codeSize;
  int freeCode = firstFree;
  int oldCode = 0, firstChar = 0;
  bool tableFull = false;
  // Until the first code after the start or a clear there is no previous string: that code is
  // written as it is and adds nothing to the table.
  bool haveOld = false;

  std::uint16_t prefix[4096];
  std::uint8_t suffix[4096];
  std::uint16_t length[4096];  // of each code's string, to write it in place
  std::uint8_t stack[4100];
  std::memset(prefix, 0, sizeof prefix);
  std::memset(suffix, 0, sizeof suffix);
  std::memset(length, 0, sizeof length);

  // The row being written; nullptr once every row is done.
  std::uint8_t* line = pixels;
  int col = 0, row = 0;
  // Rows are written in decoding order; interlaced rows are put in their places at the end.
  auto nextRow = [&] {
    col = 0;
    ++row;
    line = row < height ? pixels + std::size_t(row) * std::size_t(width) : nullptr;
  };
  auto emit = [&](int v) {
    line[col] = std::uint8_t(v);
    if (++col >= width) nextRow();
  };

  CodeReader reader(data + 1, data + size);
  ProgressSteps steps(progress, data, size);
  if (progress) progress(psStarting, 0);
  int code = reader.Take(codeSize);

  // Rows in decoding order follow one another in memory: every string is copied from where it
  // was last written (a new string is the previous one and one more pixel) instead of walking
  // its chain. Anything unusual goes on below, by the chains.
  if (!broken) {
    std::vector<std::uint32_t> at(4096, 0);  // where each string was last written
    const std::size_t total = std::size_t(width) * std::size_t(height);
    std::size_t k = 0, prevStart = 0;
    while (code >= 0 && code != endCode && k < total) {
      if (code == clearCode) {
        codeSize = initialSize;
        maxCode = 1 << codeSize;
        freeCode = firstFree;
        tableFull = false;
        haveOld = false;
      } else if (!haveOld) {
        if (code > lastLiteral) break;
        firstChar = code & literalMask;
        pixels[k] = std::uint8_t(firstChar);
        prevStart = k++;
        oldCode = code;
        haveOld = true;
      } else {
        const int oldLen = oldCode <= lastLiteral ? 1 : length[oldCode];
        std::size_t len, src;
        if (code <= lastLiteral) {
          len = 1;
          src = 0;
        } else if (code < freeCode) {
          len = length[code];
          src = at[code];
        } else if (code == freeCode) {
          len = std::size_t(oldLen) + 1;
          src = prevStart;
        } else {
          break;
        }
        const std::size_t n = std::min(len, total - k);
        std::uint8_t* dst = pixels + k;
        if (code <= lastLiteral) {
          dst[0] = std::uint8_t(code & literalMask);
        } else if (n <= 16 && src + 16 <= k && k + 16 <= total) {
          // Short strings: one fixed-size copy (the bytes past n are written again later).
          std::memcpy(dst, pixels + src, 16);
        } else if (src + n <= k) {
          std::memcpy(dst, pixels + src, n);
        } else {
          for (std::size_t i = 0; i < n; ++i) dst[i] = pixels[src + i];  // overlapping: in order
        }
        firstChar = dst[0];
        if (!tableFull) {
          prefix[freeCode] = std::uint16_t(oldCode);
          suffix[freeCode] = std::uint8_t(firstChar);
          length[freeCode] = std::uint16_t(oldLen + 1);
          at[freeCode] = std::uint32_t(prevStart);
          ++freeCode;
          if (freeCode >= maxCode) {
            if (codeSize == 12) {
              tableFull = true;
            } else {
              ++codeSize;
              maxCode <<= 1;
            }
          }
        }
        prevStart = k;
        k += n;
        oldCode = code;
      }
      code = reader.Take(codeSize);
      steps.At(reader.Position());
    }
    // What the short copies wrote ahead of the last string is not part of the picture yet.
    std::memset(pixels + k, 0, std::min<std::size_t>(16, total - k));
    row = int(k / std::size_t(width));
    col = int(k % std::size_t(width));
    line = row < height ? pixels + std::size_t(row) * std::size_t(width) : nullptr;
  }
  while (code >= 0 && code != endCode && line) {
    if (code == clearCode) {
      codeSize = initialSize;
      maxCode = 1 << codeSize;
      freeCode = firstFree;
      tableFull = false;
      haveOld = false;
    } else if (!haveOld) {
      if (code > lastLiteral) {
        // A string code with nothing defined yet: the data cannot be followed further.
        if (!TolerateBrokenGif) throw toolkit::EInvalidGraphicOperation("GIF encoded data is corrupt");
        broken = true;
        break;
      }
      oldCode = code;
      firstChar = code & literalMask;
      emit(firstChar);
      haveOld = true;
    } else {
      const int incoming = code;
      int sp = 0;

      if (code >= freeCode) {
        stack[sp++] = std::uint8_t(firstChar);
        code = oldCode;
      }
      while (code > lastLiteral) {
        if (sp > 4096) {
          if (!TolerateBrokenGif) throw toolkit::EInvalidGraphicOperation("GIF encoded data is corrupt");
          broken = true;
          break;
        }
        stack[sp++] = suffix[code];
        code = prefix[code];
      }
      if (broken) break;
      firstChar = code & literalMask;
      stack[sp++] = std::uint8_t(firstChar);
      // Pixels after the last row are ignored.
      while (sp > 0 && line) emit(stack[--sp]);
      if (!tableFull) {
        prefix[freeCode] = std::uint16_t(oldCode);
        suffix[freeCode] = std::uint8_t(firstChar);
        length[freeCode] = std::uint16_t(std::min((oldCode <= lastLiteral ? 1 : length[oldCode]) + 1, 4097));
        ++freeCode;
        if (freeCode >= maxCode) {
          if (codeSize == 12) {
            tableFull = true;
          } else {
            ++codeSize;
            maxCode <<= 1;
          }
        }
      }
      oldCode = incoming;
    }
    code = reader.Take(codeSize);
    steps.At(reader.Position());
  }
  if (interlaced) PlaceInterlacedRows(pixels, width, height);
  if (progress) progress(psEnding, 100);
  return broken;
}

bool DecodeLzw(toolkit::TStream& encoded, int tableBits, int width, int height, int bitsPerPixel, bool interlaced,
               std::uint8_t* pixels, const GifProgress& progress) {
  if (width <= 0 || height <= 0 || !pixels) return false;
  const std::int64_t start = encoded.Position();
  const std::int64_t size = std::max<std::int64_t>(encoded.Size() - start, 0);
  if (size == 0) return true;
  std::vector<std::uint8_t> copy;
  const std::uint8_t* data;
  if (auto* memory = dynamic_cast<toolkit::TMemoryStream*>(&encoded)) {
    data = memory->Memory() + start;
  } else {
    copy.resize(std::size_t(size));
    copy.resize(std::size_t(std::max<std::int64_t>(encoded.Read(copy.data(), size), 0)));
    data = copy.data();
  }
  std::vector<std::uint8_t> indices(std::size_t(width) * std::size_t(height), 0);
  const bool broken = DecodeLzwIndices(data, size, tableBits, width, height, interlaced, indices.data(), progress);
  encoded.SetPosition(start + size);
  // Packed into bottom-up rows of the bitmap's depth.
  const std::int64_t rowBytes = DibRowBytes(std::int64_t(width) * bitsPerPixel);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from = indices.data() + std::size_t(y) * std::size_t(width);
    std::uint8_t* to = pixels + rowBytes * (height - 1 - y);
    switch (bitsPerPixel) {
      case 1:
        for (int x = 0; x < width; ++x)
          if (x % 8 == 0) to[x / 8] = std::uint8_t((from[x] & 1) << 7);
          else to[x / 8] |= std::uint8_t((from[x] & 1) << (7 - x % 8));
        break;
      case 4:
        for (int x = 0; x < width; ++x)
          if (x % 2 == 0) to[x / 2] = std::uint8_t((from[x] & 15) << 4);
          else to[x / 2] |= std::uint8_t(from[x] & 15);
        break;
      default: std::memcpy(to, from, std::size_t(width));
    }
  }
  return broken;
}

namespace {

// Packs codes into 255-byte sub-blocks.
class CodeWriter {
 public:
  explicit CodeWriter(toolkit::TStream& out) : out_(out) {}
  int codeSize = 0;
  void Put(int code) {
    const int byte = index_ / 8;
    const std::uint32_t v = std::uint32_t(code) << (index_ % 8);
    buf_[byte] |= std::uint8_t(v);
    buf_[byte + 1] = std::uint8_t(v >> 8);
    buf_[byte + 2] = std::uint8_t(v >> 16);
    index_ += codeSize;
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

}  // namespace

namespace {

// The strings met so far: each slot holds its string's key (prefix code and pixel, 20 bits)
// above its code (12 bits), so a probe reads one word. Codes stop at 4094, so no string is
// ever all ones, the empty slot.
struct StringTable {
  static constexpr std::uint32_t kFree = 0xFFFFFFFFu;
  std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(kHashSize, kFree);
  void Clear() { std::fill(slots.begin(), slots.end(), kFree); }
};

// The encoder over rows given by rowAt(row) and pixels read by pixelAt(line, column).
template <class RowAt, class PixelAt>
void EncodeRows(toolkit::TStream& out, int width, int height, int bitCount, bool interlaced, RowAt rowAt,
                PixelAt pixelAt, const GifProgress& progress) {
  StringTable table;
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
  int lastPercent = -1;
  int tail = 0;
  int row = 0, pass = 0;
  while (row < height) {
    const std::uint8_t* line = rowAt(row);
    for (int col = 0; col < width; ++col) {
      const int pixel = pixelAt(line, col);
      ++strLen;
      if (strLen == 1) {
        tail = pixel;
        continue;
      }
      // The slot comes from the key itself (a multiplicative hash spread over the slots): the
      // codes written do not depend on it, and a hash rolled over the whole string crowds
      // the probes.
      const std::uint32_t key = std::uint32_t(tail) << 8 | std::uint32_t(pixel);
      int slot = int(std::uint64_t(std::uint32_t(key * 0x9E3779B1u)) * kHashSize >> 32);
      std::uint32_t e;
      while ((e = table.slots[std::size_t(slot)]) != StringTable::kFree && e >> 12 != key)
        slot = slot == kHashSize - 1 ? 0 : slot + 1;
      if (e != StringTable::kFree) {
        tail = int(e & 0xFFF);
        continue;
      }
      writer.Put(tail);
      ++lastCode;
      table.slots[std::size_t(slot)] = key << 12 | std::uint32_t(lastCode);
      tail = pixel;
      strLen = 1;
      if (lastCode >= maxCode) {
        maxCode <<= 1;
        ++writer.codeSize;
      } else if (lastCode >= 4094) {
        writer.Put(tail);
        writer.Put(clearCode);
        strLen = 0;
        lastCode = endCode;
        writer.codeSize = initialSize;
        maxCode = 1 << initialSize;
        table.Clear();
      }
    }
    row = interlaced ? NextInterlacedRow(row, height, pass) : row + 1;
    if (progress && height > 0) {
      // Reported only when the percentage changes.
      const int percent = int(std::int64_t(std::min(row, height)) * 100 / height);
      if (percent != lastPercent) progress(psRunning, lastPercent = percent);
    }
  }
  // A string left over is written; after a clear at the very end nothing is pending.
  if (strLen > 0) writer.Put(tail);
  writer.Put(endCode);
  writer.Finish();
  if (progress) progress(psEnding, 100);
}

}  // namespace

void EncodeLzw(toolkit::TStream& out, int width, int height, int bitCount, bool interlaced, const std::uint8_t* pixels,
               const GifProgress& progress) {
  const std::int64_t lineLength = DibRowBytes(std::int64_t(width) * bitCount);
  auto rowAt = [&](int row) { return pixels + lineLength * (height - 1 - row); };
  switch (bitCount) {
    case 8:
      EncodeRows(out, width, height, bitCount, interlaced, rowAt,
                 [](const std::uint8_t* line, int col) { return int(line[col]); }, progress);
      break;
    case 4:
      EncodeRows(out, width, height, bitCount, interlaced, rowAt,
                 [](const std::uint8_t* line, int col) { return col % 2 ? line[col / 2] & 15 : line[col / 2] >> 4; },
                 progress);
      break;
    default:
      EncodeRows(out, width, height, bitCount, interlaced, rowAt,
                 [](const std::uint8_t* line, int col) { return (line[col / 8] >> (7 - col % 8)) & 1; }, progress);
  }
}

void EncodeLzwIndices(toolkit::TStream& out, int width, int height, int bitCount, bool interlaced,
                      const std::uint8_t* rows, std::int64_t stride, const GifProgress& progress) {
  const int mask = (1 << bitCount) - 1;
  EncodeRows(out, width, height, bitCount, interlaced, [&](int row) { return rows + stride * row; },
             [mask](const std::uint8_t* line, int col) { return line[col] & mask; }, progress);
}

}  // namespace imaging
