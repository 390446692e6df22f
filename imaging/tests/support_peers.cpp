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

CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Fixture() {
  return "/usr/bin/python3 " + Quote(testsupport::SourcePath("imaging/tests/fixtures/gif_fixture.py"));
}

ScratchDir::ScratchDir() {
  char templ[] = "/tmp/imaging_test_XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
  path_ = templ;
}
ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void WriteFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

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
  const std::string out = gifPath + ".pil.rgb";
  const CommandResult r = RunCommand(Fixture() + " rgb " + Quote(gifPath) + " " + Quote(out));
  if (r.exitCode != 0 || std::sscanf(r.output.c_str(), "%d %d", &f.width, &f.height) != 2) return f;
  f.rgb = ReadFile(out);
  return f;
}

}  // namespace imgtest
