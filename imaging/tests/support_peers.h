#pragma once
// Test support: the peer programs (Pillow, gifsicle, giflib) and helpers that
// turn the engine's records into plain bytes for comparison.
#include <cstdint>
#include <string>

#include "imaging/gif_format.h"
#include "testsupport/files.h"

namespace imgtest {

using testsupport::CommandResult;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::WriteFile;
using ScratchDir = testsupport::Folder;
// "/usr/bin/python3 <fixtures>/gif_fixture.py"
std::string Fixture();

// A GIF file read by the engine.
void LoadGif(imaging::GifImageRecord& image, const std::string& path);
std::string SaveGifBytes(imaging::GifImageRecord& image);
// A frame decoded by the engine as RGB bytes, top row first.
std::string FrameRgb(imaging::GifFrameRecord& frame);
std::string BitmapRgb(const toolkit::TBitmap& bitmap);

// Frame 0 as Pillow decodes it.
struct PilFrame {
  int width = -1, height = -1;
  std::string rgb;
};
PilFrame PilDecode(const std::string& gifPath);

}  // namespace imgtest
