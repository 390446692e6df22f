/*
 * Holds raw-memory helpers and reads icon and cursor files. ReadIconFromStream parses the
 * directory, ChooseIconEntry picks the image whose colour count suits the display, and
 * SplitIconImage cuts it into colour and mask rows, wrapping each in an in-memory bitmap file
 * through LoadDib and lifting a 32-bit image's alpha out. DrawIconNativeSize then blends with that
 * alpha or applies the mask and xors the colours onto the canvas. Malformed images end in
 * RaiseOutOfResources; an image placed outside the stream is a read error.
 */
#include "imaging/icon_utils.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <new>

namespace imaging {

// A failed allocation throws std::bad_alloc, so nullptr comes back only for a size of 0 or less.
void* AllocZeroed(std::int64_t size) {
  if (size <= 0) return nullptr;
  void* p = std::calloc(1, static_cast<size_t>(size));
  if (!p) throw std::bad_alloc();
  return p;
}

void FreeAllocated(void*& p) {
  if (p) std::free(p);
  p = nullptr;
}

bool BytesEqual(const void* a, const void* b, std::int64_t len) {
  if (len <= 0) return true;
  const auto* pa = static_cast<const std::uint8_t*>(a);
  const auto* pb = static_cast<const std::uint8_t*>(b);
  std::int64_t i = 0;
  // Compares four bytes per step through memcpy, so the pointers need no alignment, then the last
  // up to three bytes singly.
  for (; i + 4 <= len; i += 4) {
    std::uint32_t x, y;
    std::memcpy(&x, pa + i, 4);
    std::memcpy(&y, pb + i, 4);
    if (x != y) return false;
  }
  for (; i < len; ++i)
    if (pa[i] != pb[i]) return false;
  return true;
}

void CopyBytes(void* dest, const void* src, std::int64_t n) {
  if (n > 0) std::memmove(dest, src, static_cast<size_t>(n));
}

}  // namespace imaging

// --- icon and cursor files ---------------------------------------------------------------------

namespace imaging {

namespace {

std::uint32_t Get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

constexpr int kSystemIconSize = 32;

// A bitmap file in memory around an info header, a colour table and rows.
void LoadDib(toolkit::TBitmap& bitmap, const std::uint8_t* header, std::uint32_t headerSize, std::int32_t height,
             std::uint16_t bits, const std::uint8_t* table, int tableEntries, const std::uint8_t* rows,
             std::int64_t rowBytes) {
  // Pixel rows start after the 14-byte file header, the info header and 4 bytes per colour entry;
  // a 40-byte header with 16 entries puts them at 118.
  const std::uint32_t offset = 14 + headerSize + std::uint32_t(tableEntries) * 4;
  std::vector<std::uint8_t> file(offset + size_t(rowBytes), 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(&file[2], std::uint32_t(file.size()));
  Put32(&file[10], offset);
  std::copy(header, header + headerSize, file.begin() + 14);
  // The icon's header gives the doubled height of colour and mask together, so height, bit count,
  // compression, image size and colour counts are overwritten at their info-header offsets to
  // describe just these rows.
  Put32(&file[14 + 8], std::uint32_t(height));
  file[14 + 14] = std::uint8_t(bits);
  file[14 + 15] = std::uint8_t(bits >> 8);
  Put32(&file[14 + 16], 0);
  Put32(&file[14 + 20], std::uint32_t(rowBytes));
  Put32(&file[14 + 32], std::uint32_t(tableEntries));
  Put32(&file[14 + 36], 0);
  if (tableEntries) std::copy(table, table + tableEntries * 4, file.begin() + 14 + headerSize);
  std::copy(rows, rows + rowBytes, file.begin() + offset);
  toolkit::TMemoryStream m;
  m.WriteBuffer(file.data(), std::int64_t(file.size()));
  m.SetPosition(0);
  // A bitmap the loader rejects is reported as out of resources like other malformed icons.
  try {
    bitmap.LoadFromStream(m);
  } catch (const toolkit::EInvalidGraphic&) {
    RaiseOutOfResources();
  }
}

void ApplicationIcon(IconImage& icon) {
  // A 32 by 32 picture with a black border, navy in rows 1 to 6 and a white body; the mask is left
  // as constructed.
  icon.Color = toolkit::TBitmap(kSystemIconSize, kSystemIconSize, toolkit::pf24bit);
  icon.Mask = toolkit::TBitmap(kSystemIconSize, kSystemIconSize, toolkit::pf1bit);
  for (int y = 0; y < kSystemIconSize; ++y)
    for (int x = 0; x < kSystemIconSize; ++x) {
      const bool border = x == 0 || y == 0 || x == kSystemIconSize - 1 || y == kSystemIconSize - 1;
      icon.Color.SetPixel(x, y, border ? toolkit::clBlack : y < 7 ? toolkit::clNavy : toolkit::clWhite);
    }
}

}  // namespace

void RaiseOutOfResources() { throw toolkit::EOutOfResources("Ressources système insuffisantes"); }

int ChooseIconEntry(const std::vector<IconDirEntry>& entries, int displayColors) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Colors() == displayColors) return int(i);
  // 0 stands for 256 colours or more, on either side.
  auto rank = [](int colors) { return colors == 0 ? 1 << 24 : colors; };
  // Otherwise the entry with the most colours not above the display's wins, the first of equals
  // kept. For a 256-colour display and entries of 2, 16 and 0 colours, 0 ranks as 16777216 and is
  // too many, so index 1 is chosen; with none fitting, entry 0.
  int best = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int c = rank(entries[i].Colors());
    if (c <= rank(displayColors) && (best < 0 || c > rank(entries[size_t(best)].Colors()))) best = int(i);
  }
  return best < 0 ? 0 : best;
}

void SplitIconImage(const std::uint8_t* dib, std::int64_t size, IconImage& icon) {
  if (!dib || size < 40) RaiseOutOfResources();
  const std::uint32_t headerSize = Get32(dib);
  const std::int32_t width = std::int32_t(Get32(dib + 4));
  const std::int32_t height = std::int32_t(Get32(dib + 8)) / 2;  // colour image and mask together
  const std::uint16_t bits = Get16(dib + 14);
  // Rejects headers shorter than 40 bytes or longer than the data, non-positive sizes and
  // compressed images (the word at offset 16).
  if (headerSize < 40 || headerSize > size || width <= 0 || height <= 0 || Get32(dib + 16) != 0) RaiseOutOfResources();
  if (std::int64_t(width) * height > toolkit::TBitmap::kMaxPixels) RaiseOutOfResources();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) RaiseOutOfResources();
  const int tableEntries = DibColorCount(bits);
  // Example: a 32 by 32, 4-bit image has 512 bytes of colour rows, 128 of mask rows and colour
  // rows at 40 + 64 = 104, so it needs at least 744 bytes.
  const std::int64_t colorBytes = DibRowBytes(std::int64_t(width) * bits) * height;
  const std::int64_t maskBytes = DibRowBytes(width) * height;
  const std::int64_t colorAt = headerSize + std::int64_t(tableEntries) * 4;
  if (colorAt + colorBytes + maskBytes > size) RaiseOutOfResources();
  LoadDib(icon.Color, dib, headerSize, height, bits, dib + headerSize, tableEntries, dib + colorAt, colorBytes);
  icon.Alpha.clear();
  // Alpha is the fourth byte of each pixel; stored rows run bottom-up, so row y comes from line
  // height - 1 - y. It is kept only when some pixel's alpha is nonzero.
  if (bits == 32) {
    const std::int64_t row = DibRowBytes(std::int64_t(width) * 32);
    std::vector<std::uint8_t> alpha(size_t(width) * size_t(height));
    bool any = false;
    for (std::int32_t y = 0; y < height; ++y) {
      const std::uint8_t* line = dib + colorAt + row * (height - 1 - y);
      for (std::int32_t x = 0; x < width; ++x) {
        const std::uint8_t a = line[x * 4 + 3];
        alpha[size_t(y) * size_t(width) + size_t(x)] = a;
        any |= a != 0;
      }
    }
    if (any) icon.Alpha = std::move(alpha);
  }
  // A black and a white table entry make a set mask bit read as pixel index 1.
  const std::uint8_t blackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  LoadDib(icon.Mask, dib, headerSize, height, 1, blackWhite, 2, dib + colorAt + colorBytes, maskBytes);
}

void ReadIconFromStream(toolkit::TStream& stream, int count, int headerSize, IconImage& icon, int displayColors) {
  if (count <= 0) RaiseOutOfResources();
  // Entry offsets count from the header's start, so its size is taken back off the position.
  const std::int64_t dataStart = stream.Position() - headerSize;
  std::vector<IconDirEntry> entries(static_cast<size_t>(count));
  for (auto& e : entries) {
    std::uint8_t raw[16];
    // Each 16-byte entry: width, height, colour count and reserved bytes, two 16-bit words, then
    // the image's byte count and offset, little-endian.
    stream.ReadBuffer(raw, 16);
    e = {raw[0], raw[1], raw[2], raw[3], Get16(raw + 4), Get16(raw + 6), Get32(raw + 8), Get32(raw + 12)};
  }
  const IconDirEntry& e = entries[size_t(ChooseIconEntry(entries, displayColors))];
  const std::int64_t at = dataStart + e.ImageOffset;
  // An image that lies outside the data is a read error, not a huge allocation.
  if (at < 0 || at + std::int64_t(e.BytesInRes) > stream.Size()) throw toolkit::EReadError("Stream read error");
  stream.SetPosition(at);
  std::vector<std::uint8_t> dib(e.BytesInRes);
  stream.ReadBuffer(dib.data(), std::int64_t(dib.size()));
  SplitIconImage(dib.data(), std::int64_t(dib.size()), icon);
}

void MakeNativeSizeIcon(toolkit::TStream& iconFile, IconImage& icon, int displayColors) {
  // The word at offset 4 gives the entry count; a type word of 0 yields the built-in application
  // icon instead.
  iconFile.SetPosition(0);
  std::uint8_t header[6];
  iconFile.ReadBuffer(header, 6);
  const std::uint16_t type = Get16(header + 2);
  if (type == 0) {
    ApplicationIcon(icon);
    return;
  }
  // Cursors share the icon's layout (their planes and bit-count words hold the hot spot).
  ReadIconFromStream(iconFile, Get16(header + 4), 6, icon, displayColors);
}

void IconPixelSize(const IconImage& icon, int& width, int& height) {
  if (!icon.Color.Empty()) {
    width = icon.Color.Width();
    height = icon.Color.Height();
  } else if (!icon.Mask.Empty()) {
    width = icon.Mask.Width();
    height = icon.Mask.Height();
  } else {
    width = height = kSystemIconSize;
  }
}

void DrawIconNativeSize(toolkit::TBitmap& canvas, toolkit::TStream& iconFile, int x, int y, int displayColors) {
  IconImage icon;
  MakeNativeSizeIcon(iconFile, icon, displayColors);
  int w, h;
  IconPixelSize(icon, w, h);
  // Alpha is used only when it holds one byte per pixel of that size.
  if (!icon.Alpha.empty() && icon.Alpha.size() == size_t(w) * size_t(h)) {
    // Straight alpha, as the platform's icon drawing blends it; the mask is not used then.
    auto mix = [](int over, int under, int a) { return (over * a + under * (255 - a) + 127) / 255; };
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const toolkit::TColor under = canvas.Pixel(x + i, y + j);
        if (under == toolkit::clNone) continue;
        const toolkit::TColor c = icon.Color.Pixel(i, j);
        const int a = icon.Alpha[size_t(j) * size_t(w) + size_t(i)];
        canvas.SetPixel(x + i, y + j,
                        toolkit::RGB(mix(toolkit::GetRValue(c), toolkit::GetRValue(under), a),
                                     mix(toolkit::GetGValue(c), toolkit::GetGValue(under), a),
                                     mix(toolkit::GetBValue(c), toolkit::GetBValue(under), a)));
      }
    return;
  }
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const toolkit::TColor c = icon.Color.Empty() ? toolkit::clBlack : icon.Color.Pixel(i, j);
      // Where the mask bit is set the canvas stays and the colour is xor-ed over it, black
      // changing nothing; elsewhere the colour replaces it, black when there is no colour bitmap.
      const bool keep = !icon.Mask.Empty() && icon.Mask.PixelIndex(i, j) == 1;
      if (keep) {
        const toolkit::TColor under = canvas.Pixel(x + i, y + j);
        if (under != toolkit::clNone) canvas.SetPixel(x + i, y + j, under ^ c);
      } else {
        canvas.SetPixel(x + i, y + j, c);
      }
    }
}

}  // namespace imaging
