#pragma once
// Test support: scratch folders, the peer programs (Pillow, gifsicle, giflib) and helpers that
// turn the engine's records into plain bytes for comparison.
#include <cstdint>
#include <string>

#include "imaging/gif_format.h"

namespace imgtest {

struct CommandResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};
CommandResult RunCommand(const std::string& command);
std::string Quote(const std::string& s);
// "/usr/bin/python3 <fixtures>/gif_fixture.py"
std::string Fixture();

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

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
