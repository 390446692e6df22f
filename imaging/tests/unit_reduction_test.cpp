// Colour reduction into 8-bit bitmap files, the fixed level scales, pixel-format conversions
// and the stretch-blit that leaves a key colour out.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "imaging/picture_utils.h"
#include "support_peers.h"

using namespace imaging;
using toolkit::RGB;
using toolkit::TColor;

namespace {

// Splits each colour with the toolkit's channel getters into the blue, green, red records that
// ReducePixels takes, one record per colour and in the same order.
std::vector<Bgr> Pixels(const std::vector<TColor>& colors) {
  std::vector<Bgr> out;
  for (TColor c : colors)
    out.push_back({std::uint8_t(toolkit::GetBValue(c)), std::uint8_t(toolkit::GetGValue(c)), std::uint8_t(toolkit::GetRValue(c))});
  return out;
}

// Repacks a palette entry's three channels as a colour so it can be compared with the source
// colours; the fourth byte plays no part.
TColor EntryColor(const PaletteEntry& e) { return RGB(e.Red, e.Green, e.Blue); }

// Fills a 24-bit bitmap row by row from the top left, so colors must hold at least w * h entries.
TBitmap FromColors(int w, int h, const std::vector<TColor>& colors) {
  TBitmap b(w, h, toolkit::pf24bit);
  for (int i = 0; i < w * h; ++i) b.SetPixel(i % w, i / w, colors[size_t(i)]);
  return b;
}

// Reads a little-endian 32-bit field at a byte offset; the top byte is widened first so shifting
// it by 24 stays in unsigned range.
std::uint32_t Field32(TMemoryStream& s, int at) {
  const std::uint8_t* p = s.Memory() + at;
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

// Each pair of cases straddles the midpoint between two neighbouring levels: with 4 levels the
// scale is 0, 85, 170, 255, so 42 and 43 fall on either side of 42.5.
TEST(ColourReduction, NearestLevelTables) {
  struct Case {
    int levels, value, index;
  } cases[] = {{4, 0, 0},   {4, 42, 0},  {4, 43, 1},  {4, 127, 1}, {4, 128, 2}, {4, 255, 3}, {6, 25, 0},
               {6, 26, 1},  {6, 230, 5}, {6, 229, 4}, {7, 21, 0},  {7, 22, 1},  {7, 106, 2}, {7, 107, 3},
               {8, 18, 0},  {8, 19, 1},  {8, 238, 7}, {8, 237, 6}};
  // With 7 levels, 106 and 107 fall on either side of 106.5, halfway between 85 and 128 of the
  // scale checked below.
  for (const Case& c : cases) EXPECT_EQ(NearestLevel(c.levels, c.value), c.index) << c.levels << " " << c.value;
  // The levels are 255·i/6 with halves rounded up: 42.5 gives 43, 127.5 gives 128 and 212.5 gives
  // 213.
  EXPECT_EQ(LevelScale(7), (std::vector<std::uint8_t>{0, 43, 85, 128, 170, 213, 255}));
}

// In the 6-6-6 palette an index is red·36 + green·6 + blue level; (100, 160, 30) is nearest 102,
// 153 and 51, which gives 2, 3, 1. The 7-8-4 palette uses red·32 + green·4 + blue, so white is
// 6·32 + 7·4 + 3 = 223.
TEST(ColourReduction, FixedPalettesMapByNearestLevel) {
  struct Case {
    std::uint8_t method;
    TColor color;
    int index;
  } cases[] = {
      {rmFixed666, RGB(255, 255, 255), 215}, {rmFixed666, RGB(0, 0, 0), 0},      {rmFixed666, RGB(255, 0, 0), 180},
      {rmFixed666, RGB(0, 0, 255), 5},       {rmFixed666, RGB(100, 160, 30), 2 * 36 + 3 * 6 + 1},
      {rmFixed784, RGB(255, 255, 255), 223}, {rmFixed784, RGB(0, 0, 0), 0},      {rmFixed784, RGB(128, 73, 170), 3 * 32 + 2 * 4 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const Reduction r = ReducePixels(Pixels({c.color}), 1, 1, c.method);
    EXPECT_EQ(r.Indexes[0], c.index);
    // The counts are the full cube sizes, 6·6·6 = 216 and 7·8·4 = 224, whatever single colour was
    // reduced.
    EXPECT_EQ(r.ColorsUsed, c.method == rmFixed666 ? 216u : 224u);
    const auto& e = r.Palette[r.Indexes[0]];
    // Twenty-five is the farthest any red value can sit from the nearest of six levels spaced 51
    // apart.
    EXPECT_LE(std::abs(e.Red - toolkit::GetRValue(c.color)), 25);
    // Entries past the used ones are mid gray in all four bytes.
    EXPECT_EQ(r.Palette[255], (PaletteEntry{128, 128, 128, 128}));
  }
}

TEST(ColourReduction, GrayLevelsAndChannelInterleave) {
  struct Case {
    TColor color;
    int gray;
  } grays[] = {{RGB(255, 255, 255), 255}, {RGB(255, 0, 0), 76}, {RGB(0, 255, 0), 149}, {RGB(0, 0, 255), 28}, {RGB(10, 20, 30), 18}};
  for (const auto& g : grays) {
    // The palette entry at each gray index holds that gray in all three channels, so the index
    // itself is the gray level.
    const Reduction r = ReducePixels(Pixels({g.color}), 1, 1, rmGrayLevels);
    EXPECT_EQ(r.Indexes[0], g.gray);
    EXPECT_EQ(r.Palette[g.gray], (PaletteEntry{std::uint8_t(g.gray), std::uint8_t(g.gray), std::uint8_t(g.gray), 0}));
  }
  // 3 × 2 pixels of one colour: rows are counted from the bottom as the file stores them.
  const TColor c = RGB(200, 100, 40);
  // Each index carries one channel at a quarter of its value: red in 0–63, green at 64 plus, blue
  // at 128 plus. So 200, 100 and 40 give 50, 89 and 138.
  const Reduction r = ReducePixels(Pixels(std::vector<TColor>(6, c)), 3, 2, rmInterleave);
  // Top row is file row 1: columns give (1+0)%3=1 green, 2 blue, 0 red.
  const int expected[6] = {64 + 25, 128 + 10, 50, 50, 64 + 25, 128 + 10};
  // Indexes are listed top row first; the bottom row, file row 0, starts with red in column 0 and
  // reads 50, 89, 138.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.Indexes[i], expected[i]) << i;
  EXPECT_EQ(EntryColor(r.Palette[50]), RGB(200, 0, 0));
  EXPECT_EQ(EntryColor(r.Palette[64 + 25]), RGB(0, 100, 0));
  // Index 200 lies past the three 64-entry channel bands, and that entry is black.
  EXPECT_EQ(EntryColor(r.Palette[200]), RGB(0, 0, 0));
}

TEST(ColourReduction, HistogramKeepsUpTo256ColoursExactly) {
  std::mt19937 rnd(8);
  for (int colors : {1, 2, 100, 256}) {
    SCOPED_TRACE(colors);
    std::vector<TColor> pal;
    for (int i = 0; i < colors; ++i) pal.push_back(RGB(rnd() & 255, rnd() & 255, rnd() & 255));
    std::vector<TColor> img;
    // The first pixels take every picked colour once, so all of them occur; the rest repeat random
    // picks.
    for (int i = 0; i < 40 * 30; ++i) img.push_back(pal[i < colors ? i : rnd() % pal.size()]);
    const Reduction r = ReducePixels(Pixels(img), 40, 30, rmHistogram);
    // The histogram method reports 0 colours used even when only one colour occurs.
    EXPECT_EQ(r.ColorsUsed, 0u);
    for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(EntryColor(r.Palette[r.Indexes[i]]), img[i]) << i;
  }
}

TEST(ColourReduction, HistogramOrdersByPopularityAndFillsWithGray) {
  std::vector<TColor> img(10, RGB(1, 2, 3));
  img.insert(img.end(), 30, RGB(9, 9, 9));
  img.insert(img.end(), 20, RGB(250, 0, 7));
  // The colours occur 30, 20 and 10 times, so the entries follow that order rather than the order
  // of first appearance.
  const Reduction r = ReducePixels(Pixels(img), 60, 1, rmHistogram);
  EXPECT_EQ(EntryColor(r.Palette[0]), RGB(9, 9, 9));
  EXPECT_EQ(EntryColor(r.Palette[1]), RGB(250, 0, 7));
  EXPECT_EQ(EntryColor(r.Palette[2]), RGB(1, 2, 3));
  // Unused entries are mid gray with a zero fourth byte, unlike the fixed palettes' fill.
  EXPECT_EQ(r.Palette[3], (PaletteEntry{128, 128, 128, 0}));
}

TEST(ColourReduction, HistogramDropsTheLowestBlueBitFirst) {
  // 3000 distinct colours, differing in blue and green only.
  std::vector<TColor> img;
  // Green takes the 12 values 1, 17, …, 177 and blue every value in turn, only 0–183 in the last
  // group. Clearing blue's lowest bit pairs the colours, so each masked colour is used twice.
  for (int i = 0; i < 3000; ++i) img.push_back(RGB(7, i / 256 * 16 + 1, i % 256));
  const Reduction r = ReducePixels(Pixels(img), 100, 30, rmHistogram);
  // 1,500 masked colours remain: the 256 most used are kept with red and green intact (odd
  // green values show the green mask untouched) and an even blue.
  std::set<TColor> entries;
  for (const PaletteEntry& e : r.Palette) {
    EXPECT_EQ(e.Red, 7);
    EXPECT_EQ(e.Green % 16, 1);
    EXPECT_EQ(e.Blue & 1, 0);
    entries.insert(EntryColor(e));
  }
  // All 256 entries differ, so the palette is full of kept colours with no gray fill.
  EXPECT_EQ(entries.size(), 256u);
  // A pixel whose masked colour was chosen keeps its colour less the blue bit.
  EXPECT_EQ(EntryColor(r.Palette[r.Indexes[1]]), RGB(7, 1, 0));
}

TEST(ColourReduction, QuantizerGivesTheDarkestBoxPureBlack) {
  std::vector<TColor> img;
  for (int i = 0; i < 300; ++i) img.push_back(RGB(i % 17, (i / 17) % 17, 3));  // dark corner of the cube
  for (int i = 0; i < 300; ++i) img.push_back(RGB(200 + i % 50, 100, 240));
  const Reduction r = ReducePixels(Pixels(img), 600, 1, rmQuantizer);
  ASSERT_GT(r.ColorsUsed, 1u);
  // Pixel 0 is (0, 0, 3), which falls in the darkest box; that box's entry is exact black, not the
  // average of its pixels.
  EXPECT_EQ(r.Palette[r.Indexes[0]], (PaletteEntry{0, 0, 0, 0}));
  // Entries past the used ones are all zero here, unlike the gray fill of the other methods.
  for (size_t b = r.ColorsUsed; b < 256; ++b) EXPECT_EQ(r.Palette[b], PaletteEntry{});
}

TEST(ColourReduction, QuantizerSplitsBoxesDominatedByOneCell) {
  // Nine pixels in ten are the darkest cell, which sorts first on every channel: each split
  // must still leave it a box of its own and go on splitting the rest.
  std::vector<TColor> img(4500, RGB(0, 0, 0));
  // Red takes 10 values and green 5, so these 500 pixels fill 50 cells of 10 pixels each.
  for (int i = 0; i < 500; ++i) img.push_back(RGB(32 + (i % 10) * 20, 64 + (i / 10 % 5) * 30, 128));
  const Reduction r = ReducePixels(Pixels(img), 100, 50, rmQuantizer);
  EXPECT_EQ(r.ColorsUsed, 51u);  // one box per occupied cell
  for (size_t i = 0; i < img.size(); ++i) {
    const PaletteEntry& e = r.Palette[r.Indexes[i]];
    // Every pixel must land within 16 of its colour on red and green, so no cell may be merged
    // into a neighbour's box.
    ASSERT_LE(std::abs(e.Red - toolkit::GetRValue(img[i])), 16) << i;
    ASSERT_LE(std::abs(e.Green - toolkit::GetGValue(img[i])), 16) << i;
  }
}

TEST(ColourReduction, PixelFormatColours) {
  struct Case {
    toolkit::TPixelFormat pf;
    int colors;
  } cases[] = {{toolkit::pf1bit, 2},  {toolkit::pf4bit, 16}, {toolkit::pf8bit, 256}, {toolkit::pf15bit, 0},
               {toolkit::pf24bit, 0}, {toolkit::pf32bit, 0}, {toolkit::pfDevice, 0}, {toolkit::pfCustom, 0}};
  // Only the palette formats report a colour count: 2, 16 or 256.
  for (const auto& c : cases) EXPECT_EQ(PixelFormatColors(c.pf), c.colors) << c.pf;
}

TEST(ColourReduction, BitmapToMemoryStreamRefusals) {
  TBitmap empty;
  try {
    BitmapToMemoryStream(empty, toolkit::pf8bit, 0);
    ADD_FAILURE();
  } catch (const toolkit::EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Image bitmap incorrecte");
  }
  const TBitmap rgb(4, 4, toolkit::pf24bit);
  // Each of these target formats is refused for a 24-bit source with the same message.
  for (auto pf : {toolkit::pf32bit, toolkit::pf15bit, toolkit::pf16bit, toolkit::pfDevice, toolkit::pfCustom}) {
    try {
      BitmapToMemoryStream(rgb, pf, 0);
      ADD_FAILURE() << pf;
    } catch (const EPictureError& e) {
      EXPECT_EQ(e.Message(), "BitmapToMemoryStream: pixel format not implemented");
    }
  }
}

TEST(ColourReduction, EightBitBitmapIsSavedUnchangedUnlessGrayIsAsked) {
  TBitmap b(5, 3, toolkit::pf8bit);
  b.SetPalette({RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)});
  // Pixel indexes cycle 0, 1, 2 along the rows, so the top row starts red, green, blue.
  for (int i = 0; i < 15; ++i) b.SetPixelIndex(i % 5, i / 5, i % 3);
  TMemoryStream own;
  b.SaveToStream(own);
  auto same = BitmapToMemoryStream(b, toolkit::pf8bit, rmHistogram);
  ASSERT_EQ(same->Size(), own.Size());
  EXPECT_EQ(std::memcmp(same->Memory(), own.Memory(), size_t(own.Size())), 0);
  // The returned stream is already rewound, which is why the gray stream below loads without a
  // seek.
  EXPECT_EQ(same->Position(), 0);

  auto gray = BitmapToMemoryStream(b, toolkit::pf8bit, rmGrayLevels);
  TBitmap g;
  g.LoadFromStream(*gray);
  // These match the gray levels of pure red, green and blue in the reduction test above.
  EXPECT_EQ(g.Pixel(0, 0), RGB(76, 76, 76));     // red
  EXPECT_EQ(g.Pixel(1, 0), RGB(149, 149, 149));  // green
  EXPECT_EQ(g.Pixel(2, 0), RGB(28, 28, 28));     // blue
}

TEST(ColourReduction, ColourCountChoosesTheFileDepth) {
  std::mt19937 rnd(2);
  std::vector<TColor> colors;
  for (int i = 0; i < 64; ++i) colors.push_back(RGB(rnd() & 255, rnd() & 255, rnd() & 255));
  const TBitmap b = FromColors(8, 8, colors);
  struct Case {
    int count, bits;
    std::uint32_t used;
  } cases[] = {{1, 1, 2}, {2, 1, 2}, {3, 4, 16}, {16, 4, 16}, {17, 8, 0}, {256, 8, 0}, {257, 24, 0}, {100000, 24, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    auto s = ReduceToColorCount(b, c.count);
    // In a bitmap file, byte 28 is the low byte of the info header's bit count and byte 46 starts
    // its colours-used field.
    EXPECT_EQ(s->Memory()[28], c.bits);
    EXPECT_EQ(Field32(*s, 46), c.used);
  }
  TBitmap r = b;
  // The bitmap is reduced in place, and its pixel format follows the file depth chosen for the
  // count.
  ReduceBitmapColors(&r, 16);
  EXPECT_EQ(r.PixelFormat(), toolkit::pf4bit);
  TBitmap keep = b;
  ReduceBitmapColors(&keep, 0);
  // A count of 0 leaves the bitmap at 24 bits, and a null bitmap is passed with no failure the
  // test can see.
  ReduceBitmapColors(nullptr, 16);
  EXPECT_EQ(keep.PixelFormat(), toolkit::pf24bit);
}

TEST(ColourReduction, ReducedFilesReadByPillow) {
  std::mt19937 rnd(5);
  std::vector<TColor> colors;
  for (int i = 0; i < 13 * 9; ++i) colors.push_back(RGB(rnd() & 255, rnd() & 255, rnd() & 255));
  const TBitmap b = FromColors(13, 9, colors);
  // The methods run from 0 to 5, so every reduction method is written to a file and read back by
  // the outside reader.
  for (std::uint8_t method = 0; method <= 5; ++method) {
    SCOPED_TRACE(int(method));
    imgtest::ScratchDir dir;
    auto s = BitmapToMemoryStream(b, toolkit::pf8bit, method);
    s->SaveToFile(dir / "r.bmp");
    // The fixture prints the width, height and image mode and writes the decoded pixels as raw RGB
    // for comparison.
    const auto r = imgtest::RunCommand(imgtest::Fixture() + " bmp " + imgtest::Quote(dir / "r.bmp") + " " +
                                       imgtest::Quote(dir / "r.rgb"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Pillow opens the gray palette as a gray image.
    EXPECT_EQ(r.output, method == rmGrayLevels ? "13 9 L\n" : "13 9 P\n");
    TBitmap ours;
    // The stream is rewound so that decoding starts at the file header, whatever position the save
    // left.
    s->SetPosition(0);
    ours.LoadFromStream(*s);
    EXPECT_EQ(imgtest::ReadFile(dir / "r.rgb"), imgtest::BitmapRgb(ours));
  }
}

TEST(ColourReduction, StretchLeavesTheKeyColourOut) {
  // Source 2 × 2: red, green / blue, white (bottom-left blue).
  TBitmap src(2, 2, toolkit::pf24bit);
  src.SetPixel(0, 0, toolkit::clRed);
  src.SetPixel(1, 0, toolkit::clLime);
  src.SetPixel(0, 1, toolkit::clBlue);
  src.SetPixel(1, 1, toolkit::clWhite);
  struct Case {
    const char* name;
    TColor key;
    int w, h;
    std::vector<TColor> expected;  // 4 × 4 destination, top row first; K = untouched
  };
  const TColor K = toolkit::clBlack, R = toolkit::clRed, G = toolkit::clLime, B = toolkit::clBlue, W = toolkit::clWhite;
  const Case cases[] = {
      {"no key, same size", toolkit::clNone, 2, 2, {R, G, K, K, B, W, K, K, K, K, K, K, K, K, K, K}},
      {"default key is the bottom-left colour, twice the size", toolkit::clDefault, 4, 4,
       {R, R, G, G, R, R, G, G, K, K, W, W, K, K, W, W}},
      {"explicit key", toolkit::clLime, 4, 4, {R, R, K, K, R, R, K, K, B, B, W, W, B, B, W, W}},
      {"sizes below 1 take the bitmap's", toolkit::clWhite, 0, -3, {R, G, K, K, B, K, K, K, K, K, K, K, K, K, K, K}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh black destination for each case shows the skipped pixels as K.
    TBitmap dest(4, 4, toolkit::pf24bit);
    // Sizes below 1 fall back to the source's own 2 × 2. With the default key, blue is the
    // bottom-left colour and is skipped wherever it lands.
    StretchWithKeyColor(dest, src, c.key, 0, 0, c.w, c.h, 0, 0, 0, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dest.Pixel(i % 4, i / 4), c.expected[size_t(i)]) << i;
  }
  // A source rectangle picks part of the bitmap; the destination is clipped.
  TBitmap dest(4, 4, toolkit::pf24bit);
  // The source rectangle covers only the top-right green pixel; the 2 × 2 target at (3, 3) is
  // clipped to that one pixel.
  StretchRectWithKeyColor(dest, 3, 3, 2, 2, TRect{1, 0, 2, 1}, src, toolkit::clNone);
  EXPECT_EQ(dest.Pixel(3, 3), G);
  EXPECT_EQ(dest.Pixel(2, 3), K);
}
