// The toolkit bitmap's file format against Pillow, both ways, and refusal of malformed files.
#include <gtest/gtest.h>

#include <random>

#include "support_peers.h"
#include "toolkit/graphics_bitmap.h"

using namespace imgtest;
using toolkit::TBitmap;

// For each kind, the fixture writes in.bmp, then decodes it with Pillow into raw RGB in in.rgb and
// prints the size; the engine must load the file in the matching pixel format, with the same size
// and byte-for-byte the same RGB.
TEST(BitmapFile, PillowWrittenFilesLoadPixelForPixel) {
  struct Case {
    const char* kind;
    toolkit::TPixelFormat pf;
  } cases[] = {{"rgb", toolkit::pf24bit}, {"p8", toolkit::pf8bit}, {"p4", toolkit::pf4bit}, {"p1", toolkit::pf1bit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ScratchDir dir;
    ASSERT_EQ(RunCommand(Fixture() + " mkbmp " + c.kind + " " + Quote(dir / "in.bmp")).exitCode, 0);
    const auto r = RunCommand(Fixture() + " bmp " + Quote(dir / "in.bmp") + " " + Quote(dir / "in.rgb"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    TBitmap b;
    b.LoadFromFile(dir / "in.bmp");
    EXPECT_EQ(b.PixelFormat(), c.pf);
    int w = 0, h = 0;
    // The fixture prints width then height first; if parsing fails, w and h stay 0 and the size
    // checks fail instead of passing.
    std::sscanf(r.output.c_str(), "%d %d", &w, &h);
    EXPECT_EQ(b.Width(), w);
    EXPECT_EQ(b.Height(), h);
    EXPECT_TRUE(BitmapRgb(b) == ReadFile(dir / "in.rgb"));
  }
}

TEST(BitmapFile, EngineWrittenFilesReadByPillow) {
  std::mt19937 rnd(6);
  for (auto pf : {toolkit::pf1bit, toolkit::pf4bit, toolkit::pf8bit, toolkit::pf15bit, toolkit::pf24bit, toolkit::pf32bit}) {
    SCOPED_TRACE(pf);
    // Pixels are filled at 24 bits and only then converted, so the check compares Pillow's reading
    // of the saved file with the converted bitmap, not with the random colours.
    TBitmap b(11, 5, toolkit::pf24bit);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 11; ++x) b.SetPixel(x, y, toolkit::RGB(rnd() & 255, rnd() & 255, rnd() & 255));
    b.SetPixelFormat(pf);
    ScratchDir dir;
    b.SaveToFile(dir / "out.bmp");
    const auto r = RunCommand(Fixture() + " bmp " + Quote(dir / "out.bmp") + " " + Quote(dir / "out.rgb"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Width, height and a trailing space, so "11 5 " also rejects a height such as 50.
    EXPECT_EQ(r.output.substr(0, 5), "11 5 ");
    EXPECT_TRUE(BitmapRgb(b) == ReadFile(dir / "out.rgb"));
  }
}

TEST(BitmapFile, MalformedFilesAreRefusedAndChangeNothing) {
  TBitmap good(3, 2, toolkit::pf24bit);
  toolkit::TMemoryStream s;
  good.SaveToStream(s);
  const std::string bytes(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
  // Overwrites patch.size() bytes at offset at and keeps the length; in the BMP headers offset 14
  // holds the info header size, 18 the width, 28 the bits per pixel and 30 the compression, all
  // little-endian.
  auto with = [&](int at, std::string patch) {
    std::string b = bytes;
    b.replace(size_t(at), patch.size(), patch);
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"wrong magic", with(0, "XM")},
      {"truncated pixels", bytes.substr(0, bytes.size() - 3)},
      {"huge width", with(18, std::string("\xff\xff\x00\x00", 4))},
      {"negative width", with(18, std::string("\xfd\xff\xff\xff", 4))},
      {"7 bits per pixel", with(28, std::string("\x07\x00", 2))},
      {"run-length compressed", with(30, std::string("\x01\x00\x00\x00", 4))},
      {"header size past the file", with(14, std::string("\x00\x10\x00\x00", 4))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as 1×1 at 8 bits so that a refused load that touched the bitmap shows up in the two
    // checks after it.
    TBitmap b(1, 1, toolkit::pf8bit);
    toolkit::TMemoryStream in;
    in.WriteBuffer(c.bytes.data(), std::int64_t(c.bytes.size()));
    in.SetPosition(0);
    EXPECT_THROW(b.LoadFromStream(in), toolkit::EInvalidGraphic);
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.PixelFormat(), toolkit::pf8bit);
  }
}
