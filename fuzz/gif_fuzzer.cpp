// GIF pictures: the input is the file. Every frame is decoded, the picture is saved, and what
// was saved must load again with as many frames.
#include <cstddef>
#include <cstdint>

#include "fuzz/support.h"
#include "imaging/gif_image.h"
#include "toolkit/classes.h"
#include "toolkit/graphics_bitmap.h"
#include "toolkit/graphics_picture.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsupport::StartApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  imaging::TGIFImage gif;
  if (!fuzzsupport::LoadPicture(gif, data, size)) return 0;
  // Frames up to the bitmap limit decode, but tens of millions of pixels per input would slow
  // the search a hundredfold: past a total of 8 million only loading is checked.
  std::int64_t pixels = 0;
  for (int i = 0; i < gif.FrameCount(); ++i)
    pixels += std::int64_t(gif.Frames(i)->Record.Item.Width) * gif.Frames(i)->Record.Item.Height;
  if (pixels > (std::int64_t(1) << 23)) return 0;
  bool allDecoded = true;
  toolkit::TBitmap target(32, 32);
  toolkit::TCanvas canvas(target);
  for (int i = 0; i < gif.FrameCount(); ++i) {
    try {
      gif.SetCurrentFrame(i);
      gif.Draw(canvas, toolkit::TRect{0, 0, 32, 32});
      toolkit::TBitmap& b = gif.CurrentBitmap();
      if (b.Width() > 0 && b.Height() > 0) b.Pixel(b.Width() - 1, b.Height() - 1);
      gif.Frames(i)->Bitmap();
    } catch (const toolkit::Exception&) {
      allDecoded = false;
    }
  }
  toolkit::TMemoryStream out;
  try {
    gif.SaveToStream(out);
  } catch (const toolkit::Exception&) {
    return 0;
  }
  // A frame that could not be decoded (too large, no colours) may be the first of the file
  // written, which the reader then refuses like the original.
  if (!allDecoded) return 0;
  out.SetPosition(0);
  imaging::TGIFImage again;
  again.LoadFromStream(out);  // what the class wrote from frames it could decode, it must read
  // Every frame with pixels comes back; one without may be left out.
  int withPixels = 0;
  for (int i = 0; i < gif.FrameCount(); ++i)
    withPixels += gif.Frames(i)->Record.Item.Width > 0 && gif.Frames(i)->Record.Item.Height > 0;
  if (again.FrameCount() > gif.FrameCount() || again.FrameCount() < withPixels) __builtin_trap();
  return 0;
}
