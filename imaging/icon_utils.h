#pragma once
// Memory and device-independent-bitmap helpers shared by the picture classes, and the icon
// routines that draw an icon image in its own size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/classes.h"
#include "toolkit/graphics_bitmap.h"

namespace imaging {

// Zero-filled memory of Size bytes; nullptr when Size <= 0. Free it with FreeAllocated.
void* AllocZeroed(std::int64_t size);
// Frees p when it is not nullptr and sets it to nullptr.
void FreeAllocated(void*& p);
template <class T>
void FreeAllocated(T*& p) {
  void* v = p;
  FreeAllocated(v);
  p = nullptr;
}
// True when the len bytes at a and b are equal (len <= 0: true).
bool BytesEqual(const void* a, const void* b, std::int64_t len);
inline void* OffsetPointer(void* p, std::ptrdiff_t n) { return static_cast<std::uint8_t*>(p) + n; }
inline const void* OffsetPointer(const void* p, std::ptrdiff_t n) { return static_cast<const std::uint8_t*>(p) + n; }
// Copies n bytes; the ranges may overlap.
void CopyBytes(void* dest, const void* src, std::int64_t n);

// Bytes in one bitmap row of the given bit width, padded to 4 bytes.
constexpr std::int64_t DibRowBytes(std::int64_t bits) { return ((bits + 31) / 32) * 4; }
// Palette entries of a 1, 4 or 8 bit image; 0 for any other depth.
constexpr int DibColorCount(int bitsPerPixel) {
  return bitsPerPixel == 1 ? 2 : bitsPerPixel == 4 ? 16 : bitsPerPixel == 8 ? 256 : 0;
}

}  // namespace imaging

// --- icon and cursor files ---------------------------------------------------------------------

namespace imaging {

struct IconDirEntry {
  std::uint8_t Width = 0, Height = 0, ColorCount = 0, Reserved = 0;
  std::uint16_t Planes = 0, BitCount = 0;  // the hot spot for cursors
  std::uint32_t BytesInRes = 0, ImageOffset = 0;
  // The colour-count byte and the reserved byte read as one 16-bit value (0: 256 or more).
  int Colors() const { return ColorCount | Reserved << 8; }
};

// One icon image: the colour (XOR) bitmap and the 1-bit mask (AND) bitmap, same size.
struct IconImage {
  toolkit::TBitmap Color;
  toolkit::TBitmap Mask;
  // A 32-bit image's alpha, one byte per pixel, top row first; empty when the image has none
  // (or every pixel's alpha is 0, where the mask decides as for other depths).
  std::vector<std::uint8_t> Alpha;
};

// The display's colour count as the icon directory counts it: 0 for true colour.
constexpr int kDisplayColorCount = 0;

[[noreturn]] void RaiseOutOfResources();
// The entry that fits the display best: its exact colour count, else the most colours not
// above the display's (0 counting as unlimited), else the first.
int ChooseIconEntry(const std::vector<IconDirEntry>& entries, int displayColors = kDisplayColorCount);
// Reads count directory entries at the stream's position (the 6-byte header of headerSize
// bytes already read) and the chosen image.
void ReadIconFromStream(toolkit::TStream& stream, int count, int headerSize, IconImage& icon,
                        int displayColors = kDisplayColorCount);
// Splits one image of the file (info header, colour table, colour rows, mask rows).
void SplitIconImage(const std::uint8_t* dib, std::int64_t size, IconImage& icon);
// The image of an icon or cursor file held in a stream (type 0: the application icon).
void MakeNativeSizeIcon(toolkit::TStream& iconFile, IconImage& icon, int displayColors = kDisplayColorCount);
void IconPixelSize(const IconImage& icon, int& width, int& height);
// Draws the icon file's image at (x, y) in its own size: an image with alpha is blended over the
// canvas; otherwise the mask keeps the canvas and the colour bits are xor-ed over it.
void DrawIconNativeSize(toolkit::TBitmap& canvas, toolkit::TStream& iconFile, int x, int y,
                        int displayColors = kDisplayColorCount);

}  // namespace imaging
