// What the writer puts in the stream: version, loop block, colour tables, graphic control
// blocks and the length prefix, checked on the bytes and by the peers.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/gif_format.h"
#include "support_peers.h"

using namespace imgtest;
using imaging::GifImageRecord;

namespace {

// Builds a w × h indexed bitmap using the smallest of 1, 4 or 8 bits that can hold colors, with a
// palette of exactly colors entries. Pixel (x,y) gets index (3x+y) mod colors; with 3 colours,
// (1,1) gets 4 mod 3 = 1. A 3-colour bitmap is therefore 4-bit.
std::shared_ptr<toolkit::TBitmap> Indexed(int w, int h, int colors) {
  auto b = std::make_shared<toolkit::TBitmap>(w, h, colors <= 2 ? toolkit::pf1bit : colors <= 16 ? toolkit::pf4bit : toolkit::pf8bit);
  std::vector<toolkit::TColor> pal;
  for (int i = 0; i < colors; ++i) pal.push_back(toolkit::RGB(i * 50 % 256, 255 - i * 30 % 256, i * 90 % 256));
  b->SetPalette(pal);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixelIndex(x, y, (x * 3 + y) % colors);
  return b;
}

// Writes frame 0 directly, so it must be called on a record with no frames. The frame holds a 6 ×
// 4 bitmap.
void OneFrame(GifImageRecord& image, int colors = 4) {
  image.Frames.emplace_back();
  image.Frames[0].Bitmap = Indexed(6, 4, colors);
}

}  // namespace

// Each case starts from one 6 × 4 frame and changes the record. It then checks the six version
// bytes, whether a loop block appears and the trailer, and confirms the reader accepts the result
// with the same frame count.
TEST(GifWriter, VersionAndLoopBlock) {
  struct Case {
    const char* name;
    std::function<void(GifImageRecord&)> setup;
    const char* version;
    bool loopBlock;
  } cases[] = {
      {"never set: the older version rather than zero bytes", [](GifImageRecord&) {}, "GIF87a", false},
      {"single frame with loop: no loop block", [](GifImageRecord& im) { im.LoopEnabled = true; }, "GIF87a", false},
      {"comment makes it 89a", [](GifImageRecord& im) { im.CommentLines.Add("c"); }, "GIF89a", false},
      {"delay adds a graphic control block: 89a", [](GifImageRecord& im) { im.Frames[0].DelayMs = 500; }, "GIF89a", false},
      {"two frames with loop", [](GifImageRecord& im) {
         im.LoopEnabled = true;
         im.LoopCount = 5;
         im.Frames.emplace_back();
         im.Frames[1].Bitmap = Indexed(3, 3, 2);
       }, "GIF87a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifImageRecord image;
    OneFrame(image);
    c.setup(image);
    const std::string bytes = SaveGifBytes(image);
    EXPECT_EQ(bytes.substr(0, 6), c.version);
    const size_t loop = bytes.find("NETSCAPE2.0");
    EXPECT_EQ(loop != std::string::npos, c.loopBlock);
    if (c.loopBlock) {
      // The 11 identifier bytes are followed by a sub-block of length 3: its id 1, the loop count
      // 5 as a little-endian 16-bit value, and then the terminating zero.
      EXPECT_EQ(bytes.substr(loop + 11, 5), std::string("\x03\x01\x05\x00\x00", 5));
    }
    // ';' is the GIF trailer, so the stream must end with it.
    EXPECT_EQ(bytes.back(), ';');
    GifImageRecord back;
    toolkit::TMemoryStream m;
    m.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
    m.SetPosition(0);
    ASSERT_NO_THROW(imaging::ReadGif(back, m, m.Size()));
    EXPECT_EQ(back.Frames.size(), image.Frames.size());
  }
}

// The second frame's 3-colour bitmap is 4-bit, so the first save gives it a 16-entry local table.
// Shrinking Count to 3 then asks for a table whose size is not a power of two. TableBits 2 stands
// for 4 entries, the smallest power of two that holds 3, and gifsicle must find a 4-entry table in
// the file.
TEST(GifWriter, LocalTableOfOddSizeIsPaddedToItsDeclaredSize) {
  ScratchDir dir;
  GifImageRecord image;
  OneFrame(image, 4);
  image.Frames.emplace_back();
  image.Frames[1].Bitmap = Indexed(5, 5, 3);
  SaveGifBytes(image);  // encodes both: the second frame gets a local table of 16 entries
  auto& item = image.Frames[1].Item;
  ASSERT_TRUE(image.Frames[1].HasLocalTable);
  ASSERT_EQ(item.ColorTable.Count, 16u);
  // Only 3 entries are used: a 3-entry table must be written as the 4 its bits declare.
  item.ColorTable.Count = 3;
  const std::string out = dir / "odd.gif";
  WriteFile(out, SaveGifBytes(image));
  EXPECT_EQ(item.TableBits, 2);
  const auto info = RunCommand("gifsicle --info " + Quote(out));
  ASSERT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("local color table [4]"), std::string::npos) << info.output;
  // Exploding writes one file per frame with a numbered suffix. f.001 holds the second frame, and
  // Pillow, the reader and the source bitmap must all agree on its pixels.
  ASSERT_EQ(RunCommand("gifsicle --explode " + Quote(out) + " -o " + Quote(dir / "f")).exitCode, 0);
  GifImageRecord back;
  LoadGif(back, out);
  ASSERT_EQ(back.Frames.size(), 2u);
  EXPECT_EQ(FrameRgb(back.Frames[1]), PilDecode(dir / "f.001").rgb);
  EXPECT_EQ(FrameRgb(back.Frames[1]), BitmapRgb(*image.Frames[1].Bitmap));
}

// The graphic control block is found by its three fixed bytes: introducer 0x21, label 0xF9 and
// size 4. The delay is stored in hundredths and cut down, so 1234 ms gives 123 and 70 ms gives 7.
// Bit 0 of the packed byte flags a transparent index, and disposal sits in bits 2-4, so disposal 2
// with a key gives 2<<2|1 = 0x09.
TEST(GifWriter, GraphicControlFollowsTheFrame) {
  struct Case {
    const char* name;
    std::uint16_t delay;
    bool key;
    std::uint8_t disposal;
    bool block;
    std::uint8_t packed;
    int delayField;
  } cases[] = {
      {"nothing to say: no block", 0, false, 0, false, 0, 0},
      {"delay in hundredths", 1234, false, 0, true, 0x00, 123},
      {"key colour sets the index", 0, true, 0, true, 0x01, 0},
      {"disposal in bits 2-4", 0, false, 3, true, 0x0C, 0},
      {"all together", 70, true, 2, true, 0x09, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifImageRecord image;
    OneFrame(image, 4);
    auto& f = image.Frames[0];
    f.DelayMs = c.delay;
    f.DisposalMethod = c.disposal;
    // Using palette entry 2 as the key colour must produce transparent index 2 in the block.
    if (c.key) f.KeyColor = f.Bitmap->Palette()[2];
    const std::string bytes = SaveGifBytes(image);
    const size_t at = bytes.find(std::string("\x21\xF9\x04", 3));
    ASSERT_EQ(at != std::string::npos, c.block);
    if (!c.block) continue;
    EXPECT_EQ(std::uint8_t(bytes[at + 3]), c.packed);
    // The delay field is little-endian and sits in the two bytes after the packed byte.
    EXPECT_EQ(std::uint8_t(bytes[at + 4]) | std::uint8_t(bytes[at + 5]) << 8, c.delayField);
    if (c.key) {
      EXPECT_EQ(bytes[at + 6], 2);
    }
  }
}

// The prefixed form must be the plain stream preceded by a 4-byte little-endian count of the plain
// stream's length.
TEST(GifWriter, WithLengthPrefix) {
  GifImageRecord image;
  OneFrame(image);
  toolkit::TMemoryStream plain, prefixed;
  imaging::WriteGif(image, plain, false);
  imaging::WriteGif(image, prefixed, true);
  ASSERT_EQ(prefixed.Size(), plain.Size() + 4);
  const std::uint8_t* p = prefixed.Memory();
  EXPECT_EQ(std::int64_t(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24), plain.Size());
  EXPECT_EQ(std::memcmp(p + 4, plain.Memory(), size_t(plain.Size())), 0);
}

TEST(GifWriter, ScreenDescriptorDeclaresTheGlobalTableWritten) {
  ScratchDir dir;
  GifImageRecord image;
  OneFrame(image, 4);
  SaveGifBytes(image);
  // A header whose table bits disagree with its table is written with the table's own size.
  image.TableBits = 0;
  const std::string bytes = SaveGifBytes(image);
  // Byte 10 is the screen descriptor's packed field. 0x80 flags a global table, 0x30 sets the
  // colour resolution, and 0x03 declares 2^(3+1) = 16 entries.
  EXPECT_EQ(std::uint8_t(bytes[10]), 0x80 | 0x30 | 0x03);  // a 4-bit bitmap: 16 entries
  WriteFile(dir / "t.gif", bytes);
  const auto info = RunCommand("gifsicle --info " + Quote(dir / "t.gif"));
  ASSERT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("global color table [16]"), std::string::npos) << info.output;
  EXPECT_TRUE(PilDecode(dir / "t.gif").rgb == BitmapRgb(*image.Frames[0].Bitmap));
}
