// One GIF task per process, so that the driver (bench/gif_compare.py) measures each one's whole
// time and peak memory: the picture classes, or giflib's DGifSlurp / EGifSpew on the same files.
//
//   bench_gif_codec idle                          loads nothing (the process's own baseline)
//   bench_gif_codec decode-ours FILE              loads the GIF and decodes every frame
//   bench_gif_codec decode-giflib FILE            DGifSlurp
//   bench_gif_codec encode-ours RAW OUT           frames of RAW added as bitmaps, saved as GIF
//   bench_gif_codec encode-giflib RAW OUT         the same frames through EGifSpew
//
// RAW: "w h frames\n", a 768-byte palette (red, green, blue), then frames × w × h indexes.
// Each task prints a checksum of the pixels it handled, so no work can be skipped.
#include <gif_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/gif_image.h"
#include "toolkit/graphics_bitmap.h"

namespace {

struct Raw {
  int w = 0, h = 0, frames = 0;
  std::uint8_t palette[768] = {};
  std::FILE* f = nullptr;
};

bool OpenRaw(const char* path, Raw& raw) {
  raw.f = std::fopen(path, "rb");
  if (!raw.f || std::fscanf(raw.f, "%d %d %d", &raw.w, &raw.h, &raw.frames) != 3 || std::fgetc(raw.f) != '\n')
    return false;
  return std::fread(raw.palette, 1, 768, raw.f) == 768;
}

// Cheap next to the codecs: 8 bytes at a time.
std::uint64_t Sum(const std::uint8_t* p, std::size_t n) {
  std::uint64_t s = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    s += v;
  }
  for (; i < n; ++i) s += p[i];
  return s;
}

int DecodeOurs(const char* path) {
  imaging::TGIFImage gif;
  gif.LoadFromFile(path);
  std::uint64_t sum = 0;
  for (int i = 0; i < gif.FrameCount(); ++i) {
    toolkit::TBitmap& b = gif.Frames(i)->Bitmap();
    sum += Sum(b.ScanLine(0), std::size_t(b.Width()) * std::size_t(b.Height()));
  }
  std::printf("%d frames, sum %llu\n", gif.FrameCount(), static_cast<unsigned long long>(sum));
  return 0;
}

int DecodeGiflib(const char* path) {
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path, &err);
  if (!gif || DGifSlurp(gif) != GIF_OK) return 1;
  std::uint64_t sum = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    sum += Sum(im.RasterBits, std::size_t(im.ImageDesc.Width) * std::size_t(im.ImageDesc.Height));
  }
  std::printf("%d frames, sum %llu\n", gif->ImageCount, static_cast<unsigned long long>(sum));
  DGifCloseFile(gif, &err);
  return 0;
}

int EncodeOurs(const char* rawPath, const char* out) {
  Raw raw;
  if (!OpenRaw(rawPath, raw)) return 1;
  std::vector<toolkit::TColor> palette;
  for (int i = 0; i < 256; ++i)
    palette.push_back(toolkit::RGB(raw.palette[3 * i], raw.palette[3 * i + 1], raw.palette[3 * i + 2]));
  imaging::TGIFImage gif;
  std::uint64_t sum = 0;
  for (int k = 0; k < raw.frames; ++k) {
    toolkit::TBitmapGraphic frame;
    std::vector<std::uint8_t> pixels(std::size_t(raw.w) * std::size_t(raw.h));
    if (std::fread(pixels.data(), 1, pixels.size(), raw.f) != pixels.size()) return 1;
    sum += Sum(pixels.data(), pixels.size());
    frame.Bitmap().AdoptIndexed(raw.w, raw.h, toolkit::pf8bit, palette, std::move(pixels));
    gif.AddFrame(&frame);
    if (raw.frames > 1) gif.Frames(k)->Record.DelayMs = 40;
  }
  std::fclose(raw.f);
  gif.SaveToFile(out);
  std::printf("%d frames, sum %llu\n", raw.frames, static_cast<unsigned long long>(sum));
  return 0;
}

int EncodeGiflib(const char* rawPath, const char* out) {
  Raw raw;
  if (!OpenRaw(rawPath, raw)) return 1;
  int err = 0;
  GifFileType* gif = EGifOpenFileName(out, false, &err);
  if (!gif) return 1;
  gif->SWidth = raw.w;
  gif->SHeight = raw.h;
  gif->SColorResolution = 8;
  gif->SBackGroundColor = 0;
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i) colors[i] = {raw.palette[3 * i], raw.palette[3 * i + 1], raw.palette[3 * i + 2]};
  gif->SColorMap = GifMakeMapObject(256, colors);
  std::uint64_t sum = 0;
  for (int k = 0; k < raw.frames; ++k) {
    SavedImage* im = GifMakeSavedImage(gif, nullptr);
    im->ImageDesc = {0, 0, raw.w, raw.h, false, nullptr};
    const std::size_t n = std::size_t(raw.w) * std::size_t(raw.h);
    im->RasterBits = static_cast<GifByteType*>(std::malloc(n));
    if (std::fread(im->RasterBits, 1, n, raw.f) != n) return 1;
    sum += Sum(im->RasterBits, n);
    if (raw.frames > 1) {
      GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 4, NO_TRANSPARENT_COLOR};
      EGifGCBToSavedExtension(&gcb, gif, k);
    }
  }
  std::fclose(raw.f);
  if (EGifSpew(gif) != GIF_OK) return 1;
  std::printf("%d frames, sum %llu\n", raw.frames, static_cast<unsigned long long>(sum));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "idle") return 0;
    if (mode == "decode-ours" && argc == 3) return DecodeOurs(argv[2]);
    if (mode == "decode-giflib" && argc == 3) return DecodeGiflib(argv[2]);
    if (mode == "encode-ours" && argc == 4) return EncodeOurs(argv[2], argv[3]);
    if (mode == "encode-giflib" && argc == 4) return EncodeGiflib(argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: see the comment at the top of bench/gif_codec_bench.cpp\n");
  return 2;
}
