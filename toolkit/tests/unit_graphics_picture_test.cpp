// The picture loader's format registry, icons read from icon and cursor files, and the canvas
// over a bitmap.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "toolkit/graphics_picture.h"
#include "testsupport/files.h"

namespace {

using namespace toolkit;

// A graphic whose file is one line of text: "probe:<name>".
class TProbe : public TGraphic {
 public:
  std::string ClassName() const override { return "TProbe"; }
  void Draw(TCanvas&, const TRect&) override {}
  // Reads from the current position to the end of the stream. It throws EInvalidGraphic unless the
  // text starts with "probe:", and keeps the rest as name, so "probe:one" gives name "one".
  void LoadFromStream(TStream& s) override {
    std::string text(std::size_t(s.Size() - s.Position()), '\0');
    s.ReadBuffer(text.data(), std::int64_t(text.size()));
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    if (text.rfind("probe:", 0) != 0) throw EInvalidGraphic("not a probe");
    name = text.substr(6);
  }
  void SaveToStream(TStream& s) override {
    const std::string text = "probe:" + name;
    s.WriteBuffer(text.data(), std::int64_t(text.size()));
  }
  std::string name;

 protected:
  // TProbe is empty when it has no name, its width is the name's length and its height is 1. Both
  // size setters do nothing.
  bool GetEmpty() const override { return name.empty(); }
  int GetWidth() const override { return int(name.size()); }
  int GetHeight() const override { return 1; }
  void DoSetWidth(int) override {}
  void DoSetHeight(int) override {}
};
// A distinct type with TProbe's behaviour, used to show that a newer registration of the same
// extension takes over.
class TOtherProbe : public TProbe {};

// Writes in binary mode, and the temporary ofstream flushes and closes at the end of the
// statement.
void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(PictureLoader, FilesGoToTheClassRegisteredForTheirExtension) {
  testsupport::Folder dir;
  TPictureLoader::RegisterFileFormat("prb", "Probe", TGraphicClass::Of<TProbe>());
  // Finding "PRB" after registering "prb" shows that extension lookup ignores case.
  EXPECT_EQ(TPictureLoader::FindFileFormat("PRB").Type, &typeid(TProbe));
  // A folder named a.prb makes "a.prb/noext" a file whose own name has no extension, although its
  // folder's name has one.
  std::filesystem::create_directory(dir / "a.prb");
  Write(dir / "one.prb", "probe:one");
  Write(dir / "TWO.PRB", "probe:two");
  Write(dir / "bad.prb", "nothing");
  Write(dir / "a.prb/noext", "probe:x");
  Write(dir / "three.zzz", "probe:three");

  TPictureLoader picture;
  int changes = 0;
  // OnChange counts loads, and the loop expects it to fire only for accepted files.
  picture.OnChange = [&](TObject*) { ++changes; };
  const struct {
    std::string file;
    std::string name;  // empty: refused
    std::string message;
  } cases[] = {
      {"one.prb", "one", ""},
      {"TWO.PRB", "two", ""},
      {"bad.prb", "", "not a probe"},
      {"three.zzz", "", "Extension de fichier image inconnue (.zzz)"},
      {"a.prb/noext", "", "Extension de fichier image inconnue (.)"},
  };
  std::string shown;
  int expectedChanges = 0;
  // shown and expectedChanges follow the last accepted file. For example, after TWO.PRB the name
  // is "two", then bad.prb throws "not a probe" and the graphic still reports "two" with the count
  // unchanged at 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      picture.LoadFromFile(dir / c.file);
      EXPECT_TRUE(c.message.empty());
      shown = c.name;
      ++expectedChanges;
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // A refused file keeps what was shown.
    auto* probe = dynamic_cast<TProbe*>(picture.Graphic());
    // Only TProbe is registered for .prb here, so after the first accepted load the graphic stays
    // a TProbe.
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->name, shown);
    EXPECT_EQ(changes, expectedChanges);
  }
  // Saving writes the kept graphic through TProbe::SaveToStream, which gives "probe:two".
  picture.SaveToFile(dir / "saved.prb");
  std::ifstream in(dir / "saved.prb");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "probe:two");

  // The newest registration of an extension wins; unregistering a class removes its formats.
  TPictureLoader::RegisterFileFormat("prb", "Other probe", TGraphicClass::Of<TOtherProbe>());
  EXPECT_EQ(TPictureLoader::FindFileFormat("prb").Type, &typeid(TOtherProbe));
  TPictureLoader::UnregisterGraphicClass(typeid(TOtherProbe));
  EXPECT_EQ(TPictureLoader::FindFileFormat("prb").Type, &typeid(TProbe));
  TPictureLoader::UnregisterGraphicClass(typeid(TProbe));
  // With both classes unregistered the lookup gives a null Type, and loading a .prb file is then
  // refused.
  EXPECT_EQ(TPictureLoader::FindFileFormat("prb").Type, nullptr);
  EXPECT_THROW(picture.LoadFromFile(dir / "one.prb"), EInvalidGraphic);
}

TEST(PictureLoader, ClipboardFormatNamesGetOneNumberEach) {
  const unsigned a = TPictureLoader::RegisterClipboardFormatName("Probe Format");
  // Names compare ignoring case, so both spellings get the same number, and numbers start at
  // 0xC000.
  EXPECT_EQ(TPictureLoader::RegisterClipboardFormatName("probe format"), a);
  const unsigned b = TPictureLoader::RegisterClipboardFormatName("Other Format");
  EXPECT_NE(a, b);
  EXPECT_GE(a, 0xC000u);
  // Support follows the class registered for the number, and unregistering that class removes it.
  EXPECT_FALSE(TPictureLoader::SupportsClipboardFormat(b));
  TPictureLoader::RegisterClipboardFormat(b, TGraphicClass::Of<TProbe>());
  EXPECT_TRUE(TPictureLoader::SupportsClipboardFormat(b));
  TPictureLoader::UnregisterGraphicClass(typeid(TProbe));
  EXPECT_FALSE(TPictureLoader::SupportsClipboardFormat(b));
}

// An icon file of one 2 × 2 image of 32 bits: red (opaque), green (opaque), blue (clear), white (opaque).
std::string TinyIcon(int type) {
  // TinyIcon writes a 6-byte header (0, type, one image) and a 16-byte entry with size 64 = 40 +
  // 16 + 8 at offset 22 = 6 + 16. Then comes a 40-byte info header whose height 4 is twice 2 to
  // cover the image and mask, with 32 bits and 16 pixel bytes. Type 1 is an icon, type 2 a cursor.
  std::string f;
  auto u16 = [&](int v) { f += char(v & 0xFF), f += char((v >> 8) & 0xFF); };
  auto u32 = [&](std::uint32_t v) { u16(int(v & 0xFFFF)), u16(int(v >> 16)); };
  u16(0), u16(type), u16(1);
  f += char(2), f += char(2), f += char(0), f += char(0);
  u16(1), u16(32), u32(40 + 16 + 8), u32(22);
  u32(40), u32(2), u32(4), u16(1), u16(32), u32(0), u32(16), u32(0), u32(0), u32(0), u32(0);
  // Rows bottom up, pixels blue, green, red, alpha.
  const unsigned char bottom[] = {255, 0, 0, 0, 255, 255, 255, 255}, top[] = {0, 0, 255, 255, 0, 255, 0, 255};
  f.append(reinterpret_cast<const char*>(bottom), 8);
  f.append(reinterpret_cast<const char*>(top), 8);
  // Two mask rows of 4 bytes each, since each 1-bit row is padded to 32 bits. All zeros means the
  // mask hides nothing, so transparency comes only from alpha.
  f.append(8, '\0');  // mask rows
  return f;
}

TEST(Icon, ReadsIconAndCursorFilesAndRefusesOthers) {
  const std::string good = TinyIcon(1);
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  };
  std::string noImages = good, typeZero = good, typeThree = good;
  // Byte 4 is the low byte of the image count and byte 2 the low byte of the type, so each variant
  // corrupts one header field.
  noImages[4] = 0;
  typeZero[2] = 0;
  typeThree[2] = 3;
  const Case cases[] = {
      {"icon", good, true},        {"cursor", TinyIcon(2), true},       {"empty", "", false},
      {"no images", noImages, false}, {"type 0", typeZero, false},      {"type 3", typeThree, false},
      {"header only", good.substr(0, 6), false}, {"truncated", good.substr(0, 30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TIcon icon;
    // Each case first loads the good icon, so a refused load can be shown to leave the earlier
    // data and size in place.
    TMemoryStream previous;
    previous.WriteBuffer(good.data(), std::int64_t(good.size()));
    previous.SetPosition(0);
    icon.LoadFromStream(previous);
    TMemoryStream s;
    s.WriteBuffer(c.bytes.data(), std::int64_t(c.bytes.size()));
    s.SetPosition(0);
    if (c.ok) {
      icon.LoadFromStream(s);
      // Data holds the bytes exactly as read, so a cursor's type 2 survives.
      EXPECT_EQ(icon.Data(), c.bytes);  // kept as read, cursor type included
    } else {
      EXPECT_THROW(icon.LoadFromStream(s), EInvalidGraphic);
      EXPECT_EQ(icon.Data(), good);
    }
    EXPECT_EQ(icon.Width(), 2);
    EXPECT_EQ(icon.Height(), 2);
    TBitmap target(3, 3, pf24bit);
    target.Fill(clGray);
    TCanvas canvas(target);
    // Drawing at (1,1) on a 3×3 gray bitmap puts the icon's top-left red at (1,1). The clear pixel
    // at its bottom left leaves gray at (1,2), and (0,0) lies outside the icon.
    canvas.Draw(1, 1, icon);
    EXPECT_EQ(target.Pixel(1, 1), clRed);
    EXPECT_EQ(target.Pixel(2, 1), clLime);
    EXPECT_EQ(target.Pixel(1, 2), clGray);  // the clear pixel shows the canvas
    EXPECT_EQ(target.Pixel(2, 2), clWhite);
    EXPECT_EQ(target.Pixel(0, 0), clGray);
  }
  TIcon icon;
  // An empty TIcon refuses both a size change and saving, each with EInvalidGraphicOperation.
  EXPECT_THROW(icon.SetWidth(4), EInvalidGraphicOperation);
  TMemoryStream out;
  EXPECT_THROW(icon.SaveToStream(out), EInvalidGraphicOperation);
}

TEST(Canvas, FillAndStretchStayInsideTheBitmap) {
  TBitmap bmp(4, 3, pf24bit);
  bmp.Fill(clBlack);
  TCanvas canvas(bmp);
  canvas.SetBrushColor(clYellow);
  // Clipped to the bitmap, this rectangle covers columns 0–1 of rows 1–2, the yellow block in the
  // expected table.
  canvas.FillRect(Rect(-5, 1, 2, 10));
  TBitmap src(2, 1, pf24bit);
  src.SetPixel(0, 0, clRed);
  src.SetPixel(1, 0, clBlue);
  // Each source pixel spans two columns, red in 2–3 and blue in 4–5. Blue falls wholly outside the
  // 4-wide bitmap, so none of it appears.
  canvas.StretchBitmap(Rect(2, 0, 6, 1), src);  // 4 wide: two pixels each, half outside
  const TColor expected[3][4] = {{clBlack, clBlack, clRed, clRed},
                                 {clYellow, clYellow, clBlack, clBlack},
                                 {clYellow, clYellow, clBlack, clBlack}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(bmp.Pixel(x, y), expected[y][x]) << x << "," << y;
}

}  // namespace

TEST(Bitmap, RowsAndAdoptedIndexesMatchTheBitmapFile) {
  // An 8-bit bitmap made from indexes taken as they are: its rows, its file and the bitmap read
  // back from that file agree; 1- and 4-bit files keep the same indexes.
  struct Case {
    TPixelFormat pf;
    int colors;
  } cases[] = {{pf8bit, 256}, {pf4bit, 16}, {pf1bit, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colors);
    const int w = 13, h = 5;
    std::vector<TColor> palette;
    for (int i = 0; i < c.colors; ++i) palette.push_back(RGB(i, 255 - i, i * 3));
    std::vector<std::uint8_t> indexes(std::size_t(w) * h);
    // i / 13 is the row number when w is 13, so each row's pattern is shifted. For example, i = 14
    // with 16 colours gives (98 + 1) % 16 = 3.
    for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = std::uint8_t((i * 7 + i / 13) % unsigned(c.colors));
    // The copy is taken before the vector is moved into the bitmap.
    const std::vector<std::uint8_t> expected = indexes;
    TBitmap b;
    b.AdoptIndexed(w, h, c.pf, palette, std::move(indexes));
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.PixelFormat(), c.pf);
    for (int y = 0; y < h; ++y) {
      // Each row is expected to hold one index byte per pixel, for the 4- and 1-bit formats too.
      EXPECT_TRUE(std::equal(b.ScanLine(y), b.ScanLine(y) + w, expected.begin() + y * w));
      for (int x = 0; x < w; ++x) EXPECT_EQ(b.Pixel(x, y), palette[expected[std::size_t(y * w + x)]]);
    }
    // A row past the last one gives null instead of a pointer outside the pixels.
    EXPECT_EQ(b.ScanLine(h), nullptr);
    TMemoryStream file;
    b.SaveToStream(file);
    file.SetPosition(0);
    TBitmap back;
    back.LoadFromStream(file);
    // A round trip through the bitmap file must give back the same index rows.
    for (int y = 0; y < h; ++y) EXPECT_TRUE(std::equal(back.ScanLine(y), back.ScanLine(y) + w, b.ScanLine(y)));
  }
  // Indexes that do not fill the size are refused, and the bitmap stays as it was.
  TBitmap b(3, 2, pf8bit);
  // 15 indexes fall one short of 4×4. The next call offers a full 16 but asks for pf24bit, which
  // is not an indexed format.
  EXPECT_THROW(b.AdoptIndexed(4, 4, pf8bit, {clBlack}, std::vector<std::uint8_t>(15)), EInvalidGraphic);
  EXPECT_THROW(b.AdoptIndexed(4, 4, pf24bit, {clBlack}, std::vector<std::uint8_t>(16)), EInvalidGraphic);
  // After both refusals the bitmap still has its earlier 3×2 size.
  EXPECT_EQ(b.Width(), 3);
}
