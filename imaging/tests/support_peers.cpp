/*
 * Test helpers that pass images between the engine and outside tools. LoadGif and SaveGifBytes
 * move a GIF record through an in-memory stream. BitmapRgb and FrameRgb flatten pixels to RGB
 * bytes, top row first, left to right. PilDecode has the Python fixture decode a file with Pillow
 * and reads back the bytes it wrote.
 */
#include "support_peers.h"

#include "testsupport/source_path.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace imgtest {

std::string Fixture() {
  return "/usr/bin/python3 " + Quote(testsupport::SourcePath("imaging/tests/fixtures/gif_fixture.py"));
}

void LoadGif(imaging::GifImageRecord& image, const std::string& path) {
  toolkit::TMemoryStream m;
  m.LoadFromFile(path);
  imaging::ReadGif(image, m, m.Size());
}

std::string SaveGifBytes(imaging::GifImageRecord& image) {
  toolkit::TMemoryStream m;
  imaging::WriteGif(image, m, false);
  return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

// Three bytes per pixel, red first, so outputs compare directly with Pillow's RGB dumps.
std::string BitmapRgb(const toolkit::TBitmap& bitmap) {
  std::string out;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const toolkit::TColor c = bitmap.Pixel(x, y);
      out += char(toolkit::GetRValue(c));
      out += char(toolkit::GetGValue(c));
      out += char(toolkit::GetBValue(c));
    }
  return out;
}

std::string FrameRgb(imaging::GifFrameRecord& frame) {
  toolkit::TBitmap bmp;
  imaging::DecodeToBitmap(frame, bmp);
  return BitmapRgb(bmp);
}

PilFrame PilDecode(const std::string& gifPath) {
  PilFrame f;
  // The fixture writes its decoded bytes next to the GIF, under this derived name.
  const std::string out = gifPath + ".pil.rgb";
  const CommandResult r = RunCommand(Fixture() + " rgb " + Quote(gifPath) + " " + Quote(out));
  // A failed script or an unparsable size line returns width and height −1 with empty rgb. The
  // size comes from the script's printed output, the pixels from the file it wrote.
  if (r.exitCode != 0 || std::sscanf(r.output.c_str(), "%d %d", &f.width, &f.height) != 2) return f;
  f.rgb = ReadFile(out);
  return f;
}

}  // namespace imgtest
