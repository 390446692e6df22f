#pragma once
// Bitmap services of the picture classes: colour reduction into bitmap files held in memory,
// pixel-format queries and a stretch-blit that leaves a key colour out.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/classes.h"
#include "toolkit/graphics.h"
#include "toolkit/graphics_bitmap.h"

namespace imaging {

using toolkit::TBitmap;
using toolkit::TColor;
using toolkit::TMemoryStream;
using toolkit::TPixelFormat;

class EPictureError : public toolkit::Exception {
 public:
  using Exception::Exception;
};

// 2, 16 or 256 for 1, 4 and 8 bits; 0 for any other format.
int PixelFormatColors(TPixelFormat pf);

enum ReductionMethod : std::uint8_t {
  rmHistogram = 0,   // popularity of the colours met
  rmQuantizer = 1,   // median cut over a 16-level colour cube
  rmFixed784 = 2,    // 7 red × 8 green × 4 blue levels
  rmFixed666 = 3,    // 6 × 6 × 6 levels
  rmInterleave = 4,  // red, green, blue ramps by (row + column) mod 3
  rmGrayLevels = 5,
};
constexpr std::uint8_t kDefaultReduction = rmHistogram;

// Index of the nearest of 4, 6, 7 or 8 evenly spread levels (the first of two equally near).
int NearestLevel(int levels, int value);
// The level values of a scale (bytes).
const std::vector<std::uint8_t>& LevelScale(int levels);

// One palette entry in file order.
struct PaletteEntry {
  std::uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
  bool operator==(const PaletteEntry&) const = default;
};
using Palette256 = std::array<PaletteEntry, 256>;

// A pixel of a 24-bit row, in file order.
struct Bgr {
  std::uint8_t B, G, R;
};

// The result of an 8-bit reduction of width × height pixels (top row first).
struct Reduction {
  Palette256 Palette{};
  std::uint32_t ColorsUsed = 0;      // the info header's field
  std::vector<std::uint8_t> Indexes;  // one per pixel, same order as the input
};
Reduction ReducePixels(const std::vector<Bgr>& pixels, int width, int height, std::uint8_t method);

// A new bitmap file in memory (position 0) holding the bitmap in the given format: 1, 4 and
// 24 bits as the bitmap converts, 8 bits through the reduction method.
std::unique_ptr<TMemoryStream> BitmapToMemoryStream(const TBitmap& bitmap, TPixelFormat format,
                                                    std::uint8_t method);
// At most 2 colours → 1 bit, 16 → 4 bits, 256 → 8 bits, more → 24 bits; default method.
std::unique_ptr<TMemoryStream> ReduceToColorCount(const TBitmap& bitmap, int colorCount);
// Reloads the bitmap from ReduceToColorCount when it exists and the count is above 0.
void ReduceBitmapColors(TBitmap* bitmap, int colorCount);
TPixelFormat BitmapPixelFormat(const TBitmap& bitmap);

// Stretches the source rectangle of bitmap onto the destination rectangle of dest, leaving
// out the pixels of the transparent colour: clNone draws everything, clDefault stands for the
// bitmap's bottom-left pixel. A destination width or height below 1 takes the bitmap's; a
// source width or height below 1 takes the whole bitmap.
void StretchWithKeyColor(TBitmap& dest, const TBitmap& bitmap, TColor transparent, int x, int y, int w, int h,
                         int sx, int sy, int sw, int sh);
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
void StretchRectWithKeyColor(TBitmap& dest, int x, int y, int w, int h, const TRect& source, const TBitmap& bitmap,
                             TColor transparent);

// Screen cursor slots of the picture classes' drag operations.
constexpr toolkit::TCursor crPictureMultiDrag = 100, crPictureDrag = 101, crPictureMultiDragCopy = 102,
                           crPictureMultiDragMove = 103;
// Fills the four slots from the standard cursors when the screen object exists; a failure leaves
// them unset.
void InstallPictureCursors();

}  // namespace imaging
