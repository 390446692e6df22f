// The GIF picture class: files made by Pillow loaded through the picture loader by extension,
// frames, loop, delays and transparency; saved files read back by Pillow; conversions from
// bitmaps and animated cursors; drawing with the key colour left out.
#include "testsupport/source_path.h"
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/ani_image.h"
#include "imaging/gif_image.h"
#include "imaging/tests/support_peers.h"

namespace {

using imaging::TGIFImage;
using imgtest::Quote;
using imgtest::RunCommand;

class GifImageTest : public ::testing::Test {
 protected:
  // Registration and removal are paired in every test, so each test starts from the same set of
  // picture formats, and the loader can pick TGIFImage for a .gif name.
  void SetUp() override { imaging::RegisterPictureFormats(); }
  void TearDown() override { imaging::UnregisterPictureFormats(); }
  // Asks the fixture program to write a file of the given kind as <kind>.gif in the scratch
  // directory. A failed run is only recorded, so the test goes on and fails later at the load with
  // the helper's output attached. Using one kind twice in a test overwrites the same path.
  std::string Gen(const std::string& kind) {
    const std::string path = dir_ / (kind + ".gif");
    const auto r = RunCommand(imgtest::Fixture() + " gen " + kind + " " + Quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path;
  }
  // Follows the same pattern for animated cursors, which the Python script in the fixtures folder
  // writes as <kind>.ani.
  std::string Ani(const std::string& kind) {
    const std::string path = dir_ / (kind + ".ani");
    const auto r = RunCommand("/usr/bin/python3 " +
                              Quote(testsupport::SourcePath("imaging/tests/fixtures/ani_fixture.py")) +
                              " mkani " + kind + " " + Quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path;
  }
  // Returns the fixture's one-line description of a saved file. Callers compare only its start, so
  // any fields printed after the expected text are ignored.
  std::string PilInfo(const std::string& path) {
    const auto r = RunCommand(imgtest::Fixture() + " info " + Quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }
  imgtest::ScratchDir dir_;
};

// Holds the expected outcome for one generated file. Delays are in milliseconds, with one entry
// for each frame. key holds clNone when frame 0 has no transparent colour.
struct LoadCase {
  const char* kind;
  int frames;
  bool loop;
  std::vector<int> delays;
  toolkit::TColor key;  // of frame 0
};

TEST_F(GifImageTest, PillowFilesLoadThroughThePictureLoader) {
  // Only the transparent kind expects a key colour, so it is the only case where Transparent()
  // must be true. The animated file's 70000 ms delay does not fit in 16 bits.
  const LoadCase cases[] = {
      {"animated", 3, true, {100, 250, 70000}, toolkit::clNone},
      {"transparent", 1, false, {0}, toolkit::RGB(111, 17, 39)},
      {"interlaced", 1, false, {0}, toolkit::clNone},
      {"pal16", 1, false, {0}, toolkit::clNone},
      {"noise256", 1, false, {0}, toolkit::clNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = Gen(c.kind);
    toolkit::TPictureLoader picture;
    picture.LoadFromFile(path);
    // The cast proves the loader chose TGIFImage from the extension. An ASSERT failure here ends
    // the whole test, not just this case.
    auto* gif = dynamic_cast<TGIFImage*>(picture.Graphic());
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(gif->FrameCount(), c.frames);
    EXPECT_EQ(gif->CurrentFrame(), 0);
    EXPECT_TRUE(gif->Frames(0)->HasDecodedBitmap());  // the first frame is decoded at once
    EXPECT_EQ(gif->LoopEnabled(), c.loop);
    // Indexing delays up to frames-1 relies on each case listing one delay per frame.
    for (int i = 0; i < c.frames; ++i) EXPECT_EQ(gif->Frames(i)->Record.DelayMs, c.delays[i]) << "frame " << i;
    EXPECT_EQ(gif->Frames(0)->Record.KeyColor, c.key);
    EXPECT_EQ(gif->Transparent(), c.key != toolkit::clNone);
    // Pillow's decoding of the first frame is the reference for the width, the height and every
    // RGB byte of frame 0.
    const imgtest::PilFrame pil = imgtest::PilDecode(path);
    EXPECT_EQ(gif->Width(), pil.width);
    EXPECT_EQ(gif->Height(), pil.height);
    EXPECT_EQ(imgtest::BitmapRgb(gif->Frames(0)->Bitmap()), pil.rgb);
    EXPECT_FALSE(gif->Empty());
  }
}

// Each Pillow-made file is loaded, saved and checked three ways: Pillow's summary line, Pillow's
// pixels compared with the source file, and the key colour after loading the copy again.
TEST_F(GifImageTest, SavedFilesAreReadByPillow) {
  struct Case {
    const char* kind;
    const char* facts;  // the start of Pillow's line
  } cases[] = {
      {"animated", "size=20x10 frames=3 loop=30000 durations=100,250,70000 version=GIF89a"},
      {"transparent", "size=16x9 frames=1 loop=none durations=0 version=GIF89a"},
      {"interlaced", "size=29x41 frames=1 loop=none durations=0 version=GIF87a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = Gen(c.kind);
    TGIFImage gif;
    gif.LoadFromFile(path);
    const std::string saved = dir_ / (std::string(c.kind) + "-saved.gif");
    gif.SaveToFile(saved);
    // rfind with position 0 can only match at the start of the line, so this is a prefix test. On
    // failure, a second call prints the whole line.
    EXPECT_EQ(PilInfo(saved).rfind(c.facts, 0), 0u) << PilInfo(saved);
    EXPECT_EQ(imgtest::PilDecode(saved).rgb, imgtest::PilDecode(path).rgb);
    TGIFImage again;
    again.LoadFromFile(saved);
    // For kinds without transparency both sides hold clNone, so here the check only confirms that
    // no key appears.
    EXPECT_EQ(again.Frames(0)->Record.KeyColor, gif.Frames(0)->Record.KeyColor);
  }
}

// An image with no frames reports -1 as its current frame and an unknown version. Drawing it must
// leave the yellow target untouched, and saving it must throw.
TEST_F(GifImageTest, FreshImageIsEmptyAndDrawsNothing) {
  TGIFImage gif;
  EXPECT_TRUE(gif.Empty());
  EXPECT_EQ(gif.Width(), 0);
  EXPECT_EQ(gif.Height(), 0);
  EXPECT_EQ(gif.FrameCount(), 0);
  EXPECT_EQ(gif.CurrentFrame(), -1);
  EXPECT_EQ(gif.GifVersion(), imaging::gvUnknown);
  EXPECT_FALSE(gif.Transparent());
  toolkit::TBitmap target(4, 4, toolkit::pf24bit);
  target.Fill(toolkit::clYellow);
  toolkit::TCanvas canvas(target);
  gif.Draw(canvas, toolkit::Rect(0, 0, 4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(target.Pixel(x, y), toolkit::clYellow);
  toolkit::TMemoryStream out;
  EXPECT_THROW(gif.SaveToStream(out), toolkit::EInvalidGraphicOperation);
}

// Fills a 24-bit w × h bitmap with two colours: b where x+y is a multiple of 3, a elsewhere. So
// (0,0) and (2,1) get b, and (1,0) gets a.
void Checker(toolkit::TBitmapGraphic& g, int w, int h, toolkit::TColor a, toolkit::TColor b) {
  g.Bitmap().SetSize(w, h);
  g.Bitmap().SetPixelFormat(toolkit::pf24bit);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g.Bitmap().SetPixel(x, y, (x + y) % 3 ? a : b);
}

// A single bitmap gives a one-frame GIF87a image. Adding a second frame returns its index, makes
// it current and raises the version to GIF89a. The logical screen takes the larger size on each
// axis: width 12 from the first bitmap, height 9 from the second.
TEST_F(GifImageTest, BitmapsBecomeFramesAndVersionsFollow) {
  toolkit::TBitmapGraphic first, second;
  Checker(first, 12, 7, toolkit::clRed, toolkit::clNavy);
  Checker(second, 5, 9, toolkit::clLime, toolkit::clWhite);
  TGIFImage gif;
  gif.Assign(&first);
  EXPECT_EQ(gif.FrameCount(), 1);
  EXPECT_EQ(gif.GifVersion(), imaging::gv87a);
  EXPECT_EQ(gif.AddFrame(&second), 1);
  EXPECT_EQ(gif.CurrentFrame(), 1);
  EXPECT_EQ(gif.GifVersion(), imaging::gv89a);
  EXPECT_EQ(gif.CanvasWidth(), 12);
  EXPECT_EQ(gif.CanvasHeight(), 9);
  const std::string saved = dir_ / "made.gif";
  gif.SaveToFile(saved);
  EXPECT_EQ(PilInfo(saved).rfind("size=12x9 frames=2 loop=none durations=0,0 version=GIF89a", 0), 0u)
      << PilInfo(saved);
  // Pillow decodes the first frame, which must still hold the first bitmap's pixels even though
  // the screen grew.
  EXPECT_EQ(imgtest::PilDecode(saved).rgb, imgtest::BitmapRgb(first.Bitmap()));
  // An empty graphic adds an empty frame, which a file cannot hold.
  toolkit::TBitmapGraphic empty;
  // AddFrame still returns the new index, 2, so the empty frame is kept rather than refused; only
  // the save fails.
  EXPECT_EQ(gif.AddFrame(&empty), 2);
  EXPECT_EQ(gif.FrameCount(), 3);
  toolkit::TMemoryStream out;
  EXPECT_THROW(gif.SaveToStream(out), toolkit::EInvalidGraphicOperation);
}

// The tworates cursor is expected to give two frames of 100 and 200 ms, a clWindow background and
// 0xFF00FF as the key of frame 0. The saved file must carry those delays in a 16 × 16 GIF89a.
TEST_F(GifImageTest, AnimatedCursorGivesOneFramePerStepWithItsDelay) {
  imaging::TAniImage ani;
  ani.LoadFromFile(Ani("tworates"));
  TGIFImage gif;
  gif.Assign(&ani);
  ASSERT_EQ(gif.FrameCount(), 2);
  EXPECT_EQ(gif.Frames(0)->Record.DelayMs, 100);
  EXPECT_EQ(gif.Frames(1)->Record.DelayMs, 200);
  EXPECT_EQ(gif.BackColor(), toolkit::clWindow);
  EXPECT_EQ(gif.Frames(0)->Record.KeyColor, toolkit::TColor(0xFF00FF));
  EXPECT_EQ(gif.Width(), 16);
  const std::string saved = dir_ / "cursor.gif";
  gif.SaveToFile(saved);
  EXPECT_EQ(PilInfo(saved).rfind("size=16x16 frames=2 loop=none durations=100,200 version=GIF89a", 0), 0u)
      << PilInfo(saved);

  // The step order, not the file order: a sequence that shows image 1 first.
  imaging::TAniImage seq;
  seq.LoadFromFile(Ani("seq"));
  // Assigning a second cursor replaces the earlier two frames instead of adding to them.
  gif.Assign(&seq);
  ASSERT_EQ(gif.FrameCount(), 5);
  const int delays[] = {100, 100, 200, 50, 116};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gif.Frames(i)->Record.DelayMs, delays[i]);
  // The expected first frame is the first entry of seq.Frames drawn at 32 × 32 over a 0xFF00FF
  // fill, so any pixel the icon leaves uncovered reads as that colour.
  toolkit::TBitmap drawn(32, 32, toolkit::pf24bit);
  drawn.Fill(0xFF00FF);
  toolkit::TCanvas canvas(drawn);
  seq.Frames(0)->FrameIcon->Draw(canvas, toolkit::Rect(0, 0, 32, 32));
  EXPECT_EQ(imgtest::BitmapRgb(gif.Frames(0)->Bitmap()), imgtest::BitmapRgb(drawn));
}

// Two loads of the same file are expected to compare unequal, while an Assign copy and the image
// itself compare equal. A plain bitmap never does. Equal content alone is not enough.
TEST_F(GifImageTest, EqualsOnlyForCopiesSharingTheHeader) {
  const std::string path = Gen("animated");
  TGIFImage a, b, copy;
  a.LoadFromFile(path);
  b.LoadFromFile(path);
  copy.Assign(&a);
  toolkit::TBitmapGraphic bitmap;
  const struct {
    const char* what;
    toolkit::TGraphic* other;
    bool equal;
  } cases[] = {{"same bytes", &b, false}, {"copy", &copy, true}, {"itself", &a, true}, {"bitmap", &bitmap, false}};
  for (const auto& c : cases) EXPECT_EQ(a.Equals(c.other), c.equal) << c.what;
  // The copy must also carry the frames and the loop flag, not just pass the equality check.
  EXPECT_EQ(copy.FrameCount(), 3);
  EXPECT_EQ(copy.LoopEnabled(), true);
}

TEST_F(GifImageTest, RefusedChangesAndConversions) {
  TGIFImage gif;
  gif.LoadFromFile(Gen("pal16"));
  // The unary + turns each captureless lambda into a plain function pointer, so both have one type
  // and fit in one initializer list.
  for (auto change : {+[](TGIFImage& g) { g.SetWidth(3); }, +[](TGIFImage& g) { g.SetHeight(3); }}) {
    try {
      change(gif);
      ADD_FAILURE() << "accepted";
    } catch (const toolkit::EInvalidGraphicOperation& e) {
      // Both setters must throw with this exact message, and the width of 37 must survive both
      // attempts.
      EXPECT_EQ(e.Message(), "Cannot change the Size of a GIF image");
    }
  }
  EXPECT_EQ(gif.Width(), 37);
  imaging::TIconFrame notAGraphic(0);
  // A TIconFrame is not a graphic the GIF can take, so Assign throws a conversion error rather
  // than an invalid-operation error.
  EXPECT_THROW(gif.Assign(&notAGraphic), toolkit::EConvertError);
  toolkit::TBitmapGraphic out;
  // Assigning in the other direction gives a bitmap holding frame 0's pixels.
  out.Assign(&gif);
  EXPECT_EQ(imgtest::BitmapRgb(out.Bitmap()), imgtest::BitmapRgb(gif.Frames(0)->Bitmap()));
}

// The 16 × 9 frame is stretched to 32 × 18, an exact factor of 2, so target (x,y) comes from
// source (x/2,y/2); for example, target (5,3) shows source (2,1). Pixels holding the key colour
// must leave the RGB(1,2,3) background showing.
TEST_F(GifImageTest, TransparentFrameStretchedWithTheKeyColourLeftOut) {
  TGIFImage gif;
  gif.LoadFromFile(Gen("transparent"));  // 16 × 9
  const toolkit::TColor key = gif.Frames(0)->Record.KeyColor;
  ASSERT_NE(key, toolkit::clNone);
  const toolkit::TBitmap& src = gif.Frames(0)->Bitmap();
  toolkit::TBitmap target(32, 18, toolkit::pf24bit);
  const toolkit::TColor bg = toolkit::RGB(1, 2, 3);
  target.Fill(bg);
  toolkit::TCanvas canvas(target);
  gif.Draw(canvas, toolkit::Rect(0, 0, 32, 18));
  int keyPixels = 0;
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 32; ++x) {
      const toolkit::TColor s = src.Pixel(x / 2, y / 2);
      // Counting key pixels confirms that the check really covered some transparent pixels.
      keyPixels += s == key;
      // ASSERT stops at the first wrong pixel instead of reporting up to 576 failures.
      ASSERT_EQ(target.Pixel(x, y), s == key ? bg : s) << x << "," << y;
    }
  EXPECT_GT(keyPixels, 0);
  // Without transparency asked, the key colour is drawn too.
  gif.SetTransparent(false);
  // This draws again over the previous result, so the corner must now show the source colour
  // whether or not that colour is the key.
  gif.Draw(canvas, toolkit::Rect(0, 0, 32, 18));
  EXPECT_EQ(target.Pixel(0, 0), src.Pixel(0, 0));
}

// ReadData must give back all three frames from the WriteData output and consume exactly the bytes
// written, with Position ending at Size.
TEST_F(GifImageTest, StoredDataCarriesItsLength) {
  TGIFImage gif;
  gif.LoadFromFile(Gen("animated"));
  toolkit::TMemoryStream data;
  gif.WriteData(data);
  data.SetPosition(0);
  TGIFImage back;
  back.ReadData(data);
  EXPECT_EQ(back.FrameCount(), 3);
  EXPECT_EQ(data.Position(), data.Size());
  // A length past the end of the stream is refused before anything is read.
  data.SetPosition(0);
  // These bytes overwrite the length at the front of the stored data. Read little-endian, like the
  // writer's prefix, they give 0x7FFFFFFF, far beyond this stream, so ReadData must throw
  // EReadError.
  const std::uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  data.WriteBuffer(huge, 4);
  data.SetPosition(0);
  EXPECT_THROW(back.ReadData(data), toolkit::EReadError);
}

// A failed load must leave the loader's previous picture in place (width 37 from the pal16 file)
// and must leave a bare TGIFImage empty.
TEST_F(GifImageTest, UnreadableFileKeepsTheLoadersPicture) {
  const std::string good = Gen("pal16");
  const std::string bad = dir_ / "bad.gif";
  // GIF88a is neither of the two GIF version strings, so both loads below are expected to throw.
  imgtest::WriteFile(bad, "GIF88a not really");
  toolkit::TPictureLoader picture;
  picture.LoadFromFile(good);
  EXPECT_THROW(picture.LoadFromFile(bad), toolkit::EInvalidGraphicOperation);
  ASSERT_NE(picture.Graphic(), nullptr);
  EXPECT_EQ(picture.Width(), 37);
  TGIFImage gif;
  EXPECT_THROW(gif.LoadFromFile(bad), toolkit::EInvalidGraphicOperation);
  EXPECT_TRUE(gif.Empty());
}

}  // namespace

namespace {

// Copying puts two formats on the clipboard: the GIF data and a bitmap. Pasting through the loader
// must give back a TGIFImage, with frames, loop, delays and pixels matching the source.
TEST_F(GifImageTest, ClipboardCarriesTheGifBesideItsFirstFrame) {
  const std::string path = Gen("animated");
  toolkit::TPictureLoader source;
  source.LoadFromFile(path);
  auto* original = dynamic_cast<TGIFImage*>(source.Graphic());
  ASSERT_NE(original, nullptr);
  source.CopyToClipboard();
  EXPECT_TRUE(toolkit::ClipboardHasFormat(TGIFImage::ClipboardFormat()));
  EXPECT_TRUE(toolkit::ClipboardHasFormat(toolkit::CF_BITMAP));

  toolkit::TPictureLoader pasted;
  pasted.LoadFromClipboard();
  auto* gif = dynamic_cast<TGIFImage*>(pasted.Graphic());
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->FrameCount(), 3);
  EXPECT_TRUE(gif->LoopEnabled());
  EXPECT_EQ(gif->CurrentFrame(), 0);
  EXPECT_EQ(gif->Frames(2)->Record.DelayMs, 70000u);  // 70 s, past a 16-bit count of milliseconds
  EXPECT_FALSE(gif->Frames(1)->HasDecodedBitmap());  // only the first frame comes decoded
  EXPECT_EQ(imgtest::BitmapRgb(gif->Frames(0)->Bitmap()), imgtest::BitmapRgb(original->Frames(0)->Bitmap()));
  EXPECT_EQ(imgtest::BitmapRgb(gif->Frames(1)->Bitmap()), imgtest::BitmapRgb(original->Frames(1)->Bitmap()));

  // A length field that claims more than the block holds reads what is there.
  toolkit::TMemoryStream data;
  original->WriteData(data);
  // Copies the stored block; its first four bytes are the length field that the next lines
  // overwrite.
  std::string block(reinterpret_cast<const char*>(data.Memory()), std::size_t(data.Size()));
  // FF FF FF 7F claims about 2 GB. ReadData on a stream refuses such a length, but loading from a
  // clipboard block is expected to read the frames that are really present.
  block[0] = block[1] = block[2] = char(0xFF);
  block[3] = 0x7F;
  toolkit::ClipboardClear();
  toolkit::ClipboardAdd(TGIFImage::ClipboardFormat(), block);
  TGIFImage lying;
  lying.LoadFromClipboardFormat(TGIFImage::ClipboardFormat(), block);
  EXPECT_EQ(lying.FrameCount(), 3);
}

// A GIF built from bitmaps has never been encoded. Copying it is expected to offer only CF_BITMAP,
// and pasting through the loader then gives a TBitmapGraphic holding the first frame.
TEST_F(GifImageTest, NeverEncodedFramesPutOnlyTheBitmapOnTheClipboard) {
  toolkit::TBitmapGraphic first, second;
  Checker(first, 6, 4, toolkit::clRed, toolkit::clBlue);
  Checker(second, 6, 4, toolkit::clAqua, toolkit::clBlack);
  toolkit::TPictureLoader picture;
  auto gif = std::make_unique<TGIFImage>();
  gif->Assign(&first);
  gif->AddFrame(&second);
  picture.SetGraphic(std::move(gif));
  picture.CopyToClipboard();
  EXPECT_FALSE(toolkit::ClipboardHasFormat(TGIFImage::ClipboardFormat()));
  ASSERT_TRUE(toolkit::ClipboardHasFormat(toolkit::CF_BITMAP));

  toolkit::TPictureLoader pasted;
  pasted.LoadFromClipboard();
  auto* bitmap = dynamic_cast<toolkit::TBitmapGraphic*>(pasted.Graphic());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(imgtest::BitmapRgb(bitmap->Bitmap()), imgtest::BitmapRgb(first.Bitmap()));

  TGIFImage fromBitmap;
  // Loading a GIF straight from CF_BITMAP data gives one frame with those pixels.
  fromBitmap.LoadFromClipboardFormat(toolkit::CF_BITMAP, toolkit::ClipboardData(toolkit::CF_BITMAP));
  ASSERT_EQ(fromBitmap.FrameCount(), 1);
  EXPECT_EQ(imgtest::BitmapRgb(fromBitmap.Frames(0)->Bitmap()), imgtest::BitmapRgb(first.Bitmap()));

  TGIFImage empty;
  // The starting values 99 and "x" show that saving an empty image overwrites both outputs,
  // leaving format 0 and no data.
  unsigned format = 99;
  std::string data = "x";
  empty.SaveToClipboardFormat(format, data);
  EXPECT_EQ(format, 0u);
  EXPECT_TRUE(data.empty());
}

}  // namespace

namespace {

// Records every OnProgress call as stage, percent and message, so a whole run can be checked
// afterwards.
struct ProgressLog {
  std::vector<std::tuple<toolkit::TProgressStage, int, std::string>> events;
  void Attach(toolkit::TGraphic& g) {
    // The handler keeps this log's address, so the log must outlive every progress call the
    // graphic makes.
    g.OnProgress = [this](toolkit::TObject*, toolkit::TProgressStage stage, int percent, bool, const toolkit::TRect&,
                          const std::string& msg) { events.emplace_back(stage, percent, msg); };
  }
  // Starting at 0 %, running percentages that never go back, then the ending given.
  void ExpectRun(int endPercent, const std::string& endMessage) {
    // A start and an end event are required; there may be no running events between them.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(std::get<0>(events.front()), toolkit::psStarting);
    EXPECT_EQ(std::get<1>(events.front()), 0);
    int last = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(std::get<0>(events[i]), toolkit::psRunning);
      // Each running percentage is compared with the previous one, starting from 0, and must not
      // exceed 100.
      EXPECT_GE(std::get<1>(events[i]), last);
      EXPECT_LE(std::get<1>(events[i]), 100);
      last = std::get<1>(events[i]);
    }
    EXPECT_EQ(std::get<0>(events.back()), toolkit::psEnding);
    EXPECT_EQ(std::get<1>(events.back()), endPercent);
    EXPECT_EQ(std::get<2>(events.back()), endMessage);
    // Clearing the log lets the next operation be checked on its own.
    events.clear();
  }
};

// Loading and saving must each report a complete run that ends at 100 % with no message.
TEST_F(GifImageTest, DecodingAndEncodingReportProgress) {
  TGIFImage gif;
  ProgressLog log;
  log.Attach(gif);
  gif.LoadFromFile(Gen("noise256"));
  log.ExpectRun(100, "");

  toolkit::TBitmapGraphic bitmap;
  Checker(bitmap, 40, 30, toolkit::clRed, toolkit::clBlue);
  // Assign replaces the loaded frames, and the save that follows must report its own complete run.
  gif.Assign(&bitmap);
  toolkit::TMemoryStream out;
  gif.SaveToStream(out);
  log.ExpectRun(100, "");

  // A frame too large to decode: the error is the ending, and the frame is dropped.
  const unsigned char huge[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0,
                                ',', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 255, 255, 255,
                                2, 2, 0x4C, 0x01, 0, ';'};
  // The bytes above form a 1 × 1 screen holding one image descriptor that declares 65535 × 65535
  // pixels with a two-entry local table, then a tiny code block and the trailer.
  const std::string path = dir_ / "huge.gif";
  imgtest::WriteFile(path, std::string(reinterpret_cast<const char*>(huge), sizeof huge));
  EXPECT_THROW(gif.LoadFromFile(path), toolkit::EInvalidGraphicOperation);
  ASSERT_FALSE(log.events.empty());
  // The log was cleared by the last ExpectRun, so the final event belongs to this failed load. It
  // must carry 0 % and the error text, and no frames may be left behind.
  EXPECT_EQ(std::get<0>(log.events.back()), toolkit::psEnding);
  EXPECT_EQ(std::get<1>(log.events.back()), 0);
  EXPECT_EQ(std::get<2>(log.events.back()), "GIF image too large");
  EXPECT_EQ(gif.FrameCount(), 0);
  EXPECT_EQ(gif.CurrentFrame(), -1);
}

}  // namespace
