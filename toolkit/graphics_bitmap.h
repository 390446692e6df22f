#pragma once
// A bitmap held in memory with a pixel format and, for 1, 4 and 8 bits, a palette; it reads and
// writes the bitmap file format (uncompressed) so pictures can pass through memory streams.
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/classes.h"
#include "toolkit/exception.h"
#include "toolkit/graphics.h"

class QImage;

namespace toolkit {

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Raised for an operation a picture class refuses (for example a size change).
class EInvalidGraphicOperation : public Exception {
 public:
  using Exception::Exception;
};

// Raised when a graphic object cannot be made ("Ressources système insuffisantes").
class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

// Bits per pixel of a format; pfDevice and pfCustom count as 32 (the screen's depth here).
int PixelFormatBits(TPixelFormat pf);
bool IsIndexedFormat(TPixelFormat pf);

class TBitmap : public TObject {
 public:
  TBitmap() = default;
  TBitmap(int width, int height, TPixelFormat pf = pf24bit);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Keeps the pixels that still fit; new pixels are index 0 or black.
  void SetSize(int width, int height);
  void SetWidth(int w) { SetSize(w, height_); }
  void SetHeight(int h) { SetSize(width_, h); }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  // A bitmap has a handle once it has pixels.
  bool HandleAllocated() const { return !Empty(); }

  TPixelFormat PixelFormat() const { return pf_; }
  // Converts the pixels: to an indexed format through the nearest palette entry.
  void SetPixelFormat(TPixelFormat pf);
  bool Monochrome() const { return pf_ == pf1bit; }

  // Palette of an indexed bitmap (2, 16 or 256 entries at most); empty otherwise.
  const std::vector<TColor>& Palette() const { return palette_; }
  void SetPalette(const std::vector<TColor>& palette);

  // Colours are 0x00BBGGRR. Outside the bitmap, Pixel gives clNone and SetPixel does nothing.
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor c);
  // Indexed bitmaps only (0 otherwise).
  int PixelIndex(int x, int y) const;
  void SetPixelIndex(int x, int y, int index);
  void Fill(TColor c);

  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v) { transparent_ = v; }
  // clDefault: the bottom-left pixel's colour.
  TColor TransparentColor() const;
  void SetTransparentColor(TColor c) { transparentColor_ = c; }

  void Assign(const TBitmap& other);

  // Row y as held in memory (top row first): one byte per pixel, the palette index, for 1, 4
  // and 8 bits; one TColor per pixel otherwise. nullptr outside the bitmap.
  std::uint8_t* ScanLine(int y);
  const std::uint8_t* ScanLine(int y) const;
  // Becomes an indexed bitmap of width × height (1, 4 or 8 bits) with the palette given,
  // taking the pixels (one index per pixel, top row first) without copying them. Indexes past
  // the palette are not checked here: the caller's palette covers every index it wrote.
  void AdoptIndexed(int width, int height, TPixelFormat pf, std::vector<TColor> palette,
                    std::vector<std::uint8_t>&& indices);

  // Bitmap file: header, info header (40 bytes), palette, bottom-up rows padded to 4 bytes.
  // Formats 1, 4, 8, 24 and 32 bits are written as they are; 15, 16 and device as 24 bits.
  void SaveToStream(TStream& stream) const;
  // Reads an uncompressed bitmap file of 1, 4, 8, 16 (5-5-5), 24 or 32 bits at the stream's
  // position. A malformed file raises EInvalidGraphic and leaves the bitmap unchanged.
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& fileName) const;
  void LoadFromFile(const std::string& fileName);

  QImage ToQImage() const;

  // Largest width × height accepted from a file.
  static constexpr std::int64_t kMaxPixels = std::int64_t(1) << 26;

 private:
  int NearestIndex(TColor c) const;
  int width_ = 0, height_ = 0;
  TPixelFormat pf_ = pfDevice;
  std::vector<TColor> palette_;
  std::vector<std::uint8_t> indices_;  // indexed formats, one byte per pixel, top row first
  std::vector<TColor> colors_;         // other formats, top row first
  bool transparent_ = false;
  TColor transparentColor_ = clDefault;
};

}  // namespace toolkit
