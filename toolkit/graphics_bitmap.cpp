/*
 * Holds a bitmap in one of two stores and reads and writes it as an uncompressed BMP file. Indexed
 * formats (1, 4 and 8 bits) keep one palette index per pixel in indices_ next to palette_; the
 * other formats keep one TColor per pixel in colors_, and the store not in use is left empty. Both
 * stores are row-major with the top row first, at y * width + x. SetPixelFormat moves pixels
 * between the stores, requantising through NearestIndex. LoadFromStream builds into a local bitmap
 * and swaps it in only at the end.
 */
#include "toolkit/graphics_bitmap.h"

#include <algorithm>
#include <cstring>

#include <QImage>

namespace toolkit {

namespace {

// Writes least significant byte first, the order of BMP header fields.
void Put16(std::vector<std::uint8_t>& b, size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
// p[3] is widened to 32 bits before the shift, so the top byte never shifts into an int's sign
// bit.
std::uint32_t Get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// File rows are padded to a multiple of 4 bytes. Width 10 at 4 bits gives (40+31)/32*4 = 8 bytes;
// at 24 bits, (240+31)/32*4 = 32.
std::int64_t RowBytes(std::int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

[[noreturn]] void BadFile() { throw EInvalidGraphic("Image bitmap incorrecte"); }

}  // namespace

int PixelFormatBits(TPixelFormat pf) {
  switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
  }
}

bool IsIndexedFormat(TPixelFormat pf) { return pf == pf1bit || pf == pf4bit || pf == pf8bit; }

// The format is set first so that SetSize allocates the matching store.
TBitmap::TBitmap(int width, int height, TPixelFormat pf) {
  SetPixelFormat(pf);
  SetSize(width, height);
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Negative sizes become 0. The product is checked in 64 bits, so a huge width times height
  // cannot overflow before the test.
  if (std::int64_t(width) * height > kMaxPixels) throw EInvalidGraphic("Image bitmap incorrecte");
  const size_t n = size_t(width) * size_t(height);
  if (IsIndexedFormat(pf_)) {
    std::vector<std::uint8_t> next(n, 0);
    // Only the overlapping top-left area is kept; new pixels are index 0 or black. Going from 4x3
    // to 2x5 keeps columns 0 and 1 of rows 0 to 2.
    for (int y = 0; y < std::min(height, height_); ++y)
      for (int x = 0; x < std::min(width, width_); ++x) next[size_t(y) * width + x] = indices_[size_t(y) * width_ + x];
    indices_ = std::move(next);
  } else {
    std::vector<TColor> next(n, clBlack);
    for (int y = 0; y < std::min(height, height_); ++y)
      for (int x = 0; x < std::min(width, width_); ++x) next[size_t(y) * width + x] = colors_[size_t(y) * width_ + x];
    colors_ = std::move(next);
  }
  width_ = width;
  height_ = height;
}

// Picks the entry with the least squared RGB distance; ties go to the lower index. An empty
// palette gives 0. For RGB(200,200,200) against black and white: 120000 versus 9075, so index 1.
int TBitmap::NearestIndex(TColor c) const {
  int best = 0;
  long bestD = -1;
  for (size_t i = 0; i < palette_.size(); ++i) {
    const long dr = GetRValue(c) - GetRValue(palette_[i]);
    const long dg = GetGValue(c) - GetGValue(palette_[i]);
    const long db = GetBValue(c) - GetBValue(palette_[i]);
    const long d = dr * dr + dg * dg + db * db;
    if (bestD < 0 || d < bestD) {
      bestD = d;
      best = int(i);
    }
  }
  return best;
}

void TBitmap::SetPixelFormat(TPixelFormat pf) {
  if (pf == pf_) return;
  const bool wasIndexed = IsIndexedFormat(pf_);
  const bool indexed = IsIndexedFormat(pf);
  // Every pixel is first expanded to its colour, then requantised against the palette chosen
  // below.
  const size_t n = size_t(width_) * size_t(height_);
  if (indexed) {
    const size_t maxColors = size_t(1) << PixelFormatBits(pf);
    std::vector<TColor> colors(n);
    for (size_t i = 0; i < n; ++i) colors[i] = wasIndexed ? palette_.at(indices_[i]) : colors_[i];
    // An indexed palette is kept when it fits the new depth, so 4 to 8 bits keeps the 16 entries.
    // A direct source, or 256 entries going to 4 bits, gets the default palette.
    if (!wasIndexed || palette_.size() > maxColors) {
      // The system's default palettes: black and white, or the sixteen standard colours.
      static const TColor vga[16] = {clBlack, clMaroon, clGreen, clOlive, clNavy,   clPurple, clTeal, clSilver,
                                     clGray,  clRed,    clLime,  clYellow, clBlue, clFuchsia, clAqua, clWhite};
      if (pf == pf1bit)
        palette_ = {clBlack, clWhite};
      else if (pf == pf4bit)
        palette_.assign(vga, vga + 16);
      else {
        palette_.clear();
        for (int i = 0; i < 256; ++i) palette_.push_back(RGB(i, i, i));
      }
    }
    pf_ = pf;
    indices_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) indices_[i] = std::uint8_t(NearestIndex(colors[i]));
    colors_.clear();
  } else {
    if (wasIndexed) {
      colors_.resize(n);
      for (size_t i = 0; i < n; ++i) colors_[i] = palette_.at(indices_[i]);
      indices_.clear();
      palette_.clear();
    } else if (pf == pf15bit || pf == pf16bit) {
      // Fewer bits per channel: drop the low bits as the device would.
      const int gmask = pf == pf16bit ? 0xFC : 0xF8;
      for (auto& c : colors_) c = RGB(GetRValue(c) & 0xF8, GetGValue(c) & gmask, GetBValue(c) & 0xF8);
    }
    // Between 24 and 32 bits the colours stay as they are.
    pf_ = pf;
  }
}

// Ignored in direct formats. The new palette is cut to 2^bits entries, and an empty one becomes a
// single black entry so every pixel keeps a colour. Indices beyond the new size fall back to 0.
void TBitmap::SetPalette(const std::vector<TColor>& palette) {
  if (!IsIndexedFormat(pf_)) return;
  const size_t maxColors = size_t(1) << PixelFormatBits(pf_);
  palette_.assign(palette.begin(), palette.begin() + std::min(palette.size(), maxColors));
  if (palette_.empty()) palette_.push_back(clBlack);
  for (auto& i : indices_)
    if (i >= palette_.size()) i = 0;
}

TColor TBitmap::Pixel(int x, int y) const {
  // clNone has high bits set, so it differs from every stored RGB value.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return clNone;
  const size_t i = size_t(y) * width_ + x;
  return IsIndexedFormat(pf_) ? palette_.at(indices_[i]) : colors_[i];
}

void TBitmap::SetPixel(int x, int y, TColor c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const size_t i = size_t(y) * width_ + x;
  // The high byte is stripped, so a system colour is stored as its low bytes: clBtnFace becomes
  // RGB(15,0,0).
  c &= 0xFFFFFF;
  if (IsIndexedFormat(pf_))
    indices_[i] = std::uint8_t(NearestIndex(c));
  else
    colors_[i] = c;
}

int TBitmap::PixelIndex(int x, int y) const {
  // 0 is also a valid index, so callers cannot tell this case from a real first entry.
  if (!IsIndexedFormat(pf_) || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return indices_[size_t(y) * width_ + x];
}

void TBitmap::SetPixelIndex(int x, int y, int index) {
  if (!IsIndexedFormat(pf_) || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // The index must name an entry of the current palette; otherwise nothing changes.
  if (index < 0 || size_t(index) >= palette_.size()) return;
  indices_[size_t(y) * width_ + x] = std::uint8_t(index);
}

// Goes through SetPixel, so indexed formats take the nearest palette entry.
void TBitmap::Fill(TColor c) {
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) SetPixel(x, y, c);
}

TColor TBitmap::TransparentColor() const {
  // clDefault means the bottom-left pixel, row height_-1 and column 0.
  if (transparentColor_ == clDefault) return Empty() ? clNone : Pixel(0, height_ - 1);
  return transparentColor_;
}

void TBitmap::Assign(const TBitmap& o) {
  if (&o == this) return;
  width_ = o.width_;
  height_ = o.height_;
  pf_ = o.pf_;
  palette_ = o.palette_;
  indices_ = o.indices_;
  colors_ = o.colors_;
  transparent_ = o.transparent_;
  transparentColor_ = o.transparentColor_;
}

std::uint8_t* TBitmap::ScanLine(int y) {
  // Shares the bounds checks of the const version.
  return const_cast<std::uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(y));
}

// Rows here are not padded: width bytes for indexed formats, width TColor values for the others.
const std::uint8_t* TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= height_ || width_ <= 0) return nullptr;
  if (IsIndexedFormat(pf_)) return indices_.data() + size_t(y) * size_t(width_);
  return reinterpret_cast<const std::uint8_t*>(colors_.data() + size_t(y) * size_t(width_));
}

void TBitmap::AdoptIndexed(int width, int height, TPixelFormat pf, std::vector<TColor> palette,
                           std::vector<std::uint8_t>&& indices) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Everything is checked before any member changes, so a throw leaves the bitmap as it was.
  if (!IsIndexedFormat(pf) || std::int64_t(width) * height > kMaxPixels ||
      indices.size() != size_t(width) * size_t(height))
    throw EInvalidGraphic("Image bitmap incorrecte");
  const size_t maxColors = size_t(1) << PixelFormatBits(pf);
  if (palette.size() > maxColors) palette.resize(maxColors);
  if (palette.empty()) palette.push_back(clBlack);
  pf_ = pf;
  width_ = width;
  height_ = height;
  palette_ = std::move(palette);
  indices_ = std::move(indices);
  colors_.clear();
}

void TBitmap::SaveToStream(TStream& stream) const {
  // 15- and 16-bit bitmaps are written as 24-bit.
  int bits = PixelFormatBits(pf_);
  if (bits == 15 || bits == 16) bits = 24;
  const bool indexed = IsIndexedFormat(pf_);
  // The palette always gets 2^bits entries; missing ones are written black.
  const int paletteEntries = indexed ? 1 << bits : 0;
  const std::int64_t row = RowBytes(width_, bits);
  const std::int64_t imageSize = row * height_;
  // The file header (14 bytes), info header (40) and palette come before the pixels. A 3x2 4-bit
  // image: offset 54+64 = 118, rows of 4 bytes, 126 bytes in all.
  const std::uint32_t offset = 14 + 40 + paletteEntries * 4;
  std::vector<std::uint8_t> b(size_t(offset + imageSize), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, std::uint32_t(offset + imageSize));
  Put32(b, 10, offset);
  Put32(b, 14, 40);
  Put32(b, 18, std::uint32_t(width_));
  Put32(b, 22, std::uint32_t(height_));
  Put16(b, 26, 1);
  Put16(b, 28, std::uint16_t(bits));
  Put32(b, 34, std::uint32_t(imageSize));
  for (int i = 0; i < paletteEntries; ++i) {
    const TColor c = size_t(i) < palette_.size() ? palette_[i] : clBlack;
    b[54 + i * 4] = std::uint8_t(GetBValue(c));
    b[55 + i * 4] = std::uint8_t(GetGValue(c));
    b[56 + i * 4] = std::uint8_t(GetRValue(c));
  }
  for (int y = 0; y < height_; ++y) {
    // File rows run bottom-up, so row y goes to file row height_-1-y.
    std::uint8_t* line = b.data() + offset + row * (height_ - 1 - y);
    if (bits == 8) {
      std::memcpy(line, indices_.data() + size_t(y) * size_t(width_), size_t(width_));
      continue;
    }
    for (int x = 0; x < width_; ++x) {
      const size_t i = size_t(y) * width_ + x;
      switch (bits) {
        case 1:
          // The most significant bit holds the leftmost pixel.
          if (indices_[i] & 1) line[x / 8] |= std::uint8_t(0x80 >> (x % 8));
          break;
        // An even x goes in the high nibble.
        case 4: line[x / 2] |= std::uint8_t((indices_[i] & 15) << (x % 2 ? 0 : 4)); break;
        case 8: line[x] = indices_[i]; break;
        default: {
          const TColor c = colors_[i];
          // 3 bytes per pixel at 24 bits; at 32 bits the fourth byte stays 0.
          std::uint8_t* p = line + x * (bits / 8);
          p[0] = std::uint8_t(GetBValue(c));
          p[1] = std::uint8_t(GetGValue(c));
          p[2] = std::uint8_t(GetRValue(c));
        }
      }
    }
  }
  stream.WriteBuffer(b.data(), std::int64_t(b.size()));
}

void TBitmap::LoadFromStream(TStream& stream) {
  // Reads from the current position to the end of the stream.
  const std::int64_t start = stream.Position();
  const std::int64_t avail = stream.Size() - start;
  std::uint8_t fh[14];
  // Both headers must fit in what remains.
  if (avail < 14 + 40 || stream.Read(fh, 14) != 14 || fh[0] != 'B' || fh[1] != 'M') BadFile();
  std::uint8_t ih[40];
  if (stream.Read(ih, 40) != 40) BadFile();
  const std::uint32_t headerSize = Get32(ih);
  const std::int32_t w = std::int32_t(Get32(ih + 4));
  const std::int32_t hRaw = std::int32_t(Get32(ih + 8));
  const int bits = Get16(ih + 14);
  const std::uint32_t compression = Get32(ih + 16);
  std::uint32_t used = Get32(ih + 32);
  // A larger header size is accepted and its extra bytes are skipped. INT32_MIN is refused because
  // its magnitude does not fit in 32 bits.
  if (headerSize < 40 || 14 + std::int64_t(headerSize) > avail || w < 0 || hRaw == INT32_MIN) BadFile();
  if (compression != 0) BadFile();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) BadFile();
  // A negative height means the rows are stored top-down.
  const bool topDown = hRaw < 0;
  const std::int64_t h = topDown ? -std::int64_t(hRaw) : hRaw;
  if (std::int64_t(w) * h > kMaxPixels) BadFile();
  const bool indexed = bits <= 8;
  // A count of 0, or one above the depth's limit, means the full 2^bits entries: 16 for 4 bits.
  if (indexed && (used == 0 || used > (1u << bits))) used = 1u << bits;
  if (!indexed) used = 0;
  // rest holds every byte after the first 54, so positions below are offsets from byte 54.
  std::vector<std::uint8_t> rest(size_t(avail - 54));
  stream.ReadBuffer(rest.data(), std::int64_t(rest.size()));
  // The palette follows the rest of the info header.
  size_t pos = headerSize - 40;
  std::vector<TColor> palette;
  for (std::uint32_t i = 0; i < used; ++i, pos += 4) {
    if (pos + 4 > rest.size()) BadFile();
    palette.push_back(RGB(rest[pos + 2], rest[pos + 1], rest[pos]));
  }
  const std::uint32_t offset = Get32(fh + 10);
  // An offset of 54 or more locates the pixels; an offset of 118 gives pos 64. A smaller one
  // leaves them right after the palette.
  if (offset >= 54) pos = offset - 54;
  const std::int64_t row = RowBytes(w, bits);
  // The whole pixel area must lie inside the bytes that were read.
  if (std::int64_t(pos) + row * h > std::int64_t(rest.size())) BadFile();

  TBitmap next;
  // 16-bit files are read as 5-5-5, into pf15bit.
  next.pf_ = bits == 1 ? pf1bit : bits == 4 ? pf4bit : bits == 8 ? pf8bit : bits == 16 ? pf15bit
             : bits == 24 ? pf24bit : pf32bit;
  next.palette_ = palette;
  next.width_ = w;
  next.height_ = int(h);
  const size_t n = size_t(w) * size_t(h);
  if (indexed) next.indices_.assign(n, 0);
  else next.colors_.assign(n, clBlack);
  for (std::int64_t y = 0; y < h; ++y) {
    const std::uint8_t* line = rest.data() + pos + row * (topDown ? y : h - 1 - y);
    // With 256 entries every byte names a palette entry, so no per-pixel range check is needed.
    if (bits == 8 && palette.size() == 256) {
      // Every byte is a palette index: the row is copied as it is.
      std::memcpy(next.indices_.data() + size_t(y) * size_t(w), line, size_t(w));
      continue;
    }
    for (std::int64_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      switch (bits) {
        case 1: next.indices_[i] = (line[x / 8] >> (7 - x % 8)) & 1; break;
        case 4: next.indices_[i] = (line[x / 2] >> (x % 2 ? 0 : 4)) & 15; break;
        case 8: next.indices_[i] = line[x]; break;
        case 16: {
          const int v = line[x * 2] | line[x * 2 + 1] << 8;
          // Five bits per channel, red in bits 10 to 14, each shifted up by 3: 0x7FFF gives
          // 248,248,248.
          next.colors_[i] = RGB(((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3);
          break;
        }
        default: {
          const std::uint8_t* p = line + x * (bits / 8);
          next.colors_[i] = RGB(p[2], p[1], p[0]);
        }
      }
      // An index outside the palette becomes 0.
      if (indexed && next.indices_[i] >= palette.size()) next.indices_[i] = 0;
    }
  }
  // The new pixels are moved in, not copied again.
  pf_ = next.pf_;
  // The transparency settings are left as they were before loading.
  width_ = next.width_;
  height_ = next.height_;
  palette_.swap(next.palette_);
  indices_.swap(next.indices_);
  colors_.swap(next.colors_);
}

void TBitmap::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

void TBitmap::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

// Each pixel goes through Pixel, so indexed formats are expanded. The image is opaque RGB32, and
// transparency is not applied.
QImage TBitmap::ToQImage() const {
  QImage img(width_, height_, QImage::Format_RGB32);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      const TColor c = Pixel(x, y);
      img.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
  return img;
}

}  // namespace toolkit
