// Icon and cursor images drawn in their own size, as Pillow shows the same files, and icon
// files that lie about their contents.
#include <gtest/gtest.h>

#include "imaging/icon_utils.h"
#include "support_peers.h"

using namespace imgtest;
using imaging::IconImage;

namespace {

// Returns a 24-bit w × h bitmap filled with bg, used as the drawing target.
toolkit::TBitmap Canvas(int w, int h, toolkit::TColor bg) {
  toolkit::TBitmap c(w, h, toolkit::pf24bit);
  c.Fill(bg);
  return c;
}

}  // namespace

// For each kind, the fixture writes an icon file plus Pillow's rendering of it over RGB(10,200,30)
// as raw RGB, and prints the size it used. The icon is drawn at (0,0) into a 40 × 40 canvas. The
// size × size corner is copied out and compared byte for byte, and everything outside it must
// still be the background.
TEST(IconFiles, DrawnInTheirOwnSizeAsPillowShowsThem) {
  struct Case {
    const char* kind;
    int size;
  } cases[] = {{"mixed", 32}, {"only16", 16}, {"mono", 32}, {"cursor", 32}};
  const toolkit::TColor bg = toolkit::RGB(10, 200, 30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ScratchDir dir;
    ASSERT_EQ(RunCommand(Fixture() + " mkico " + c.kind + " " + Quote(dir / "i.ico")).exitCode, 0);
    const auto r = RunCommand(Fixture() + " icon " + Quote(dir / "i.ico") + " " + Quote(dir / "i.rgb") + " 10 200 30");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    toolkit::TMemoryStream file;
    file.LoadFromFile(dir / "i.ico");
    // Drawn into a larger canvas: nothing outside the icon's own size changes.
    toolkit::TBitmap canvas = Canvas(40, 40, bg);
    imaging::DrawIconNativeSize(canvas, file, 0, 0);
    toolkit::TBitmap crop = Canvas(c.size, c.size, bg);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        if (x < c.size && y < c.size) {
          crop.SetPixel(x, y, canvas.Pixel(x, y));
        } else {
          ASSERT_EQ(canvas.Pixel(x, y), bg) << x << "," << y;
        }
      }
    // The size Pillow printed must equal the size the case expects, so both sides compare squares
    // of the same size.
    EXPECT_EQ(r.output, std::to_string(c.size) + " " + std::to_string(c.size) + "\n");
    EXPECT_TRUE(BitmapRgb(crop) == ReadFile(dir / "i.rgb"));
  }
}

// The alpha icon is drawn over the same green Pillow used. Each channel may differ by at most 1,
// while at least 26 of the 30 middle pixels in row 16 must differ from the background, so a blank
// drawing cannot pass.
TEST(IconFiles, AlphaImagesBlendOverTheCanvasAsPillowComposesThem) {
  ScratchDir dir;
  ASSERT_EQ(RunCommand(Fixture() + " mkico alpha32 " + Quote(dir / "i.ico")).exitCode, 0);
  const auto r = RunCommand(Fixture() + " icon " + Quote(dir / "i.ico") + " " + Quote(dir / "i.rgb") + " 10 200 30");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(r.output, "32 32\n");
  toolkit::TMemoryStream file;
  file.LoadFromFile(dir / "i.ico");
  toolkit::TBitmap canvas = Canvas(32, 32, toolkit::RGB(10, 200, 30));
  imaging::DrawIconNativeSize(canvas, file, 0, 0);
  const std::string ours = BitmapRgb(canvas), pil = ReadFile(dir / "i.rgb");
  ASSERT_EQ(ours.size(), pil.size());
  // Rounding of the two blends may differ by one step.
  int worst = 0, blended = 0;
  // Bytes are read as unsigned before subtracting, so values above 127 compare correctly.
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(std::uint8_t(ours[i])) - int(std::uint8_t(pil[i]))));
  for (int x = 1; x < 31; ++x)
    if (canvas.Pixel(x, 16) != toolkit::RGB(10, 200, 30)) ++blended;
  EXPECT_LE(worst, 1);
  EXPECT_GT(blended, 25);
  // The see-through corner keeps the canvas, not black.
  EXPECT_EQ(canvas.Pixel(0, 0), toolkit::RGB(10, 200, 30));
}

TEST(IconFiles, EntryChoiceFollowsTheDisplay) {
  using E = imaging::IconDirEntry;
  // An entry stores a colour count above 255 with its high byte in Reserved: 256 becomes
  // ColorCount 0 with Reserved 1, while 0 stays 0 in both.
  auto entry = [](int colors) {
    E e;
    e.ColorCount = std::uint8_t(colors & 255);
    e.Reserved = std::uint8_t(colors >> 8);
    return e;
  };
  struct Case {
    const char* name;
    std::vector<int> colors;
    int display, chosen;
  } cases[] = {
      {"exact count wins", {16, 2, 0}, 0, 2},
      {"exact 16 on a 16-colour display", {0, 16, 2}, 16, 1},
      {"most colours not above the display's", {2, 16, 0}, 256, 1},
      {"only one image, more than the display", {16}, 2, 0},
      {"true colour takes the most", {2, 16, 8}, 0, 1},
      {"no entries", {}, 0, 0},
  };
  // Each case lists one colour count per entry, the display's colour count and the expected index.
  // An empty list is expected to give index 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<E> entries;
    for (int n : c.colors) entries.push_back(entry(n));
    EXPECT_EQ(imaging::ChooseIconEntry(entries, c.display), c.chosen);
  }
  // On a 256-colour display the 16-colour image of the mixed file is drawn at 16 × 16.
  ScratchDir dir;
  ASSERT_EQ(RunCommand(Fixture() + " mkico mixed " + Quote(dir / "i.ico")).exitCode, 0);
  toolkit::TMemoryStream file;
  file.LoadFromFile(dir / "i.ico");
  IconImage icon;
  // With 256 display colours, the mixed file is expected to give its 16 × 16 image, as
  // IconPixelSize measures it.
  imaging::MakeNativeSizeIcon(file, icon, 256);
  int w = 0, h = 0;
  imaging::IconPixelSize(icon, w, h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
}

// Six zero bytes form a header whose type field is zero. The image built from it reports 32 × 32,
// as does a default IconImage. IconPixelSize must write both outputs, because w and h start
// uninitialised.
TEST(IconFiles, TypeZeroGivesTheApplicationIcon) {
  toolkit::TMemoryStream file;
  const std::uint8_t header[6] = {0, 0, 0, 0, 0, 0};
  file.WriteBuffer(header, 6);
  IconImage icon;
  imaging::MakeNativeSizeIcon(file, icon);
  int w, h;
  imaging::IconPixelSize(icon, w, h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  IconImage none;
  imaging::IconPixelSize(none, w, h);
  EXPECT_EQ(w, 32);
}

// Each case patches one field of a valid one-image icon file. The patched fields are the image
// count at byte 4, then within the 16-byte directory entry the byte size at 6+8 and the image
// offset at 6+12. Next come the info header's size at byte 22, its width at 22+4, bit count at
// 22+14 and compression at 22+16. Two more cases cut the file short.
TEST(IconFiles, LyingFilesAreRefused) {
  ScratchDir dir;
  ASSERT_EQ(RunCommand(Fixture() + " mkico only16 " + Quote(dir / "i.ico")).exitCode, 0);
  const std::string good = ReadFile(dir / "i.ico");
  // Replaces bytes in a copy of the good file at the given offset, keeping the file's length
  // unchanged.
  auto with = [&](size_t at, std::string patch) {
    std::string b = good;
    b.replace(at, patch.size(), patch);
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no images", with(4, std::string("\0\0", 2))},
      {"more entries than the file holds", with(4, std::string("\xff\x00", 2))},
      {"image offset past the end", with(6 + 12, std::string("\xff\xff\xff\x7f", 4))},
      {"image size past the end", with(6 + 8, std::string("\xff\xff\xff\xff", 4))},
      {"info header larger than the image", with(22, std::string("\xff\xff\x00\x00", 4))},
      {"huge width", with(22 + 4, std::string("\xff\xff\xff\x00", 4))},
      {"odd bit count", with(22 + 14, std::string("\x03\x00", 2))},
      {"compressed image", with(22 + 16, std::string("\x02\x00\x00\x00", 4))},
      {"truncated", good.substr(0, good.size() - 10)},
      {"header only", good.substr(0, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toolkit::TMemoryStream file;
    file.WriteBuffer(c.bytes.data(), std::int64_t(c.bytes.size()));
    toolkit::TBitmap canvas = Canvas(8, 8, toolkit::clRed);
    // Either exception is accepted, and an EOutOfResources must carry exactly this message. In
    // every case the red pixel at (3,3) shows that nothing was drawn.
    try {
      imaging::DrawIconNativeSize(canvas, file, 0, 0);
      ADD_FAILURE() << "drawn";
    } catch (const toolkit::EOutOfResources& e) {
      EXPECT_EQ(e.Message(), "Ressources système insuffisantes");
    } catch (const toolkit::EReadError&) {
    }
    EXPECT_EQ(canvas.Pixel(3, 3), toolkit::clRed);
  }
}
