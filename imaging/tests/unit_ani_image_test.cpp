// Animated cursors laid out byte by byte by a fixture script: loading, steps and rates, saving
// back byte for byte, refusal of hostile files, drawing checked against Pillow, and the
// animation driven by the platform clock.
#include "testsupport/source_path.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "imaging/ani_image.h"
#include "imaging/gif_format.h"
#include "imaging/icon_list.h"
#include "imaging/tests/support_peers.h"
#include "platform/messages/messages.h"
#include "platform/sync/sync.h"

namespace {

using imaging::TAniImage;
using imgtest::Quote;
using imgtest::ReadFile;
using imgtest::RunCommand;

// Command prefix for the ANI fixture; Make and Info append a subcommand and arguments.
std::string AniFixture() {
  return "/usr/bin/python3 " +
         Quote(testsupport::SourcePath("imaging/tests/fixtures/ani_fixture.py"));
}

// Formats are registered in every SetUp and unregistered in TearDown; the registration count keeps
// the pairs balanced.
class AniTest : public ::testing::Test {
 protected:
  void SetUp() override { imaging::RegisterPictureFormats(); }
  void TearDown() override { imaging::UnregisterPictureFormats(); }
  // Writes <kind>.ani into the scratch folder. A failing script is only an EXPECT, so the path is
  // still returned and the later load fails visibly.
  std::string Make(const std::string& kind) {
    const std::string path = dir_ / (kind + ".ani");
    const auto r = RunCommand(AniFixture() + " mkani " + kind + " " + Quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path;
  }
  // Returns the fixture's dump of a file, which tests search for JSON-like fragments.
  std::string Info(const std::string& path) {
    const auto r = RunCommand(AniFixture() + " info " + Quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }
  imgtest::ScratchDir dir_;
};

struct LoadCase {
  const char* kind;
  int icons, steps;
  std::string title, author;
  std::vector<int> rates;     // per step
  std::vector<int> iconOf;    // image index per step
  // Expected width and height, which are equal for every case.
  int size;
  std::vector<std::pair<int, int>> hotSpots;  // per image
  bool isIcon;
  // Expected PeakColors; the "pillow" case expects 0.
  unsigned peak;
};

TEST_F(AniTest, LoadsImagesStepsRatesAndTexts) {
  const LoadCase cases[] = {
      {"plain", 3, 3, "Sablier", "Atelier", {10, 10, 10}, {0, 1, 2}, 16, {{8, 8}, {8, 8}, {8, 8}}, true, 256},
      {"seq", 2, 5, "", "", {0, 6, 12, 3, 7}, {1, 0, 0, 1, 1}, 32, {{16, 16}, {16, 16}}, true, 16},
      {"cursor", 2, 2, "Fleche", "", {6, 6}, {0, 1}, 32, {{5, 9}, {31, 0}}, false, 256},
      {"longtitle", 1, 1, std::string(255, 'T'), std::string(255, 'A'), {1}, {0}, 16, {{8, 8}}, true, 16},
      {"shortrate", 2, 3, "", "", {30, 9, 9}, {0, 1, 0}, 16, {{8, 8}, {8, 8}}, true, 16},
      {"extra", 1, 1, "", "", {2}, {0}, 16, {{8, 8}}, true, 256},
      {"hugeseq", 1, 1, "", "", {1}, {0}, 16, {{8, 8}}, true, 16},
      {"pillow", 1, 1, "", "", {3}, {0}, 16, {{8, 8}}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    toolkit::TPictureLoader picture;
    // The loader picks TAniImage from the .ani extension, which needs the registration done in
    // SetUp.
    picture.LoadFromFile(Make(c.kind));
    auto* ani = dynamic_cast<TAniImage*>(picture.Graphic());
    ASSERT_NE(ani, nullptr);
    EXPECT_EQ(ani->IconCount(), c.icons);
    EXPECT_EQ(ani->AniHeader().FrameCount, c.icons);
    ASSERT_EQ(ani->StepCount(), c.steps);
    EXPECT_EQ(ani->CurrentIndex(), 0);
    EXPECT_EQ(ani->Title(), c.title);
    EXPECT_EQ(ani->Author(), c.author);
    EXPECT_EQ(ani->PeakColors(), c.peak);
    EXPECT_EQ(ani->Width(), c.size);
    EXPECT_EQ(ani->Height(), c.size);
    EXPECT_FALSE(ani->Empty());
    for (int i = 0; i < c.steps; ++i) {
      imaging::TIconFrame* f = ani->Frames(i);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->JiffyRate, c.rates[i]) << "step " << i;
      // Steps share the image objects, so the pointers must be equal, not just the bytes.
      EXPECT_EQ(f->FrameIcon.get(), ani->Icons(c.iconOf[i])) << "step " << i;
    }
    // Out-of-range step and image indexes give nullptr instead of throwing.
    EXPECT_EQ(ani->Frames(-1), nullptr);
    EXPECT_EQ(ani->Frames(c.steps), nullptr);
    EXPECT_EQ(ani->Icons(c.icons), nullptr);
    for (int k = 0; k < c.icons; ++k) {
      EXPECT_EQ(ani->IconFrames(k)->HotSpotX, c.hotSpots[k].first) << "image " << k;
      EXPECT_EQ(ani->IconFrames(k)->HotSpotY, c.hotSpots[k].second) << "image " << k;
      EXPECT_EQ(ani->IconFrames(k)->IsIconImage, c.isIcon);
    }
  }
}

// Reading and saving must reproduce the file byte for byte. Reloading the saved copy must give the
// same rates, sequence and hot spots.
TEST_F(AniTest, SavedFileIsTheFileThatWasRead) {
  for (const char* kind : {"plain", "seq", "cursor", "shortrate", "pillow"}) {
    SCOPED_TRACE(kind);
    const std::string original = Make(kind);
    TAniImage ani;
    ani.LoadFromFile(original);
    const std::string saved = dir_ / (std::string(kind) + "-saved.ani");
    ani.SaveToFile(saved);
    EXPECT_EQ(ReadFile(saved), ReadFile(original));
    TAniImage again;
    again.LoadFromFile(saved);
    EXPECT_EQ(again.StepCount(), ani.StepCount());
    EXPECT_EQ(again.Rates(), ani.Rates());
    EXPECT_EQ(again.Sequence(), ani.Sequence());
    for (int k = 0; k < ani.IconCount(); ++k) {
      EXPECT_EQ(again.IconFrames(k)->HotSpotX, ani.IconFrames(k)->HotSpotX);
      EXPECT_EQ(again.IconFrames(k)->HotSpotY, ani.IconFrames(k)->HotSpotY);
      EXPECT_EQ(again.IconFrames(k)->IsIconImage, ani.IconFrames(k)->IsIconImage);
    }
  }
}

TEST_F(AniTest, AFileWithoutHeaderIsSavedWithOneAndReadsBack) {
  TAniImage ani;
  ani.LoadFromFile(Make("noheader"));
  ASSERT_EQ(ani.IconCount(), 2);
  ASSERT_EQ(ani.StepCount(), 2);
  const std::string saved = dir_ / "noheader-saved.ani";
  ani.SaveToFile(saved);
  // A file read without a header gains a 36-byte one on saving, and the fixture's dump shows its
  // fields.
  const std::string info = Info(saved);
  // Header size, images, steps, no size or depth, default rate 0, the icon flag.
  EXPECT_NE(info.find("\"anih\": [36, 2, 2, 0, 0, 0, 0, 0, 1]"), std::string::npos) << info;
  TAniImage again;
  ASSERT_NO_THROW(again.LoadFromFile(saved));
  EXPECT_EQ(again.StepCount(), 2);
  EXPECT_EQ(again.IconCount(), 2);
  EXPECT_EQ(again.AniHeader().HeaderSize, 36);
  EXPECT_EQ(again.AniHeader().StepCount, 2);
  // Image bytes survive the rewrite unchanged.
  EXPECT_EQ(again.Icons(1)->Data(), ani.Icons(1)->Data());
}

TEST_F(AniTest, RewrittenFilesReadTheSameByAnIndependentReader) {
  // Unknown chunks are dropped and long texts cut, so these are compared chunk by chunk.
  struct Case {
    const char* kind;
    const char* expectTitle;
  } cases[] = {{"longtitle", "\"INAM\": \"TTTTTTTTTT"}, {"extra", "\"icons\": [\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string original = Make(c.kind);
    TAniImage ani;
    ani.LoadFromFile(original);
    const std::string saved = dir_ / (std::string(c.kind) + "-saved.ani");
    ani.SaveToFile(saved);
    const std::string info = Info(saved);
    EXPECT_NE(info.find(c.expectTitle), std::string::npos) << info;
    const std::string size = std::to_string(std::filesystem::file_size(saved));
    // The recorded file size must match the real one, and the RIFF size must be 8 less: the RIFF
    // tag and size field.
    EXPECT_NE(info.find("\"filesize\": " + size), std::string::npos) << info;
    EXPECT_NE(info.find("\"riffsize\": " + std::to_string(std::stoll(size) - 8)), std::string::npos) << info;
    TAniImage again;
    again.LoadFromFile(saved);
    EXPECT_EQ(again.Title(), ani.Title());
    EXPECT_EQ(again.Author(), ani.Author());
    EXPECT_EQ(again.IconCount(), ani.IconCount());
    EXPECT_EQ(again.Icons(0)->Data(), ani.Icons(0)->Data());
  }
}

// Each hostile file must raise EReadError with that exact message and clear whatever was loaded
// before.
TEST_F(AniTest, HostileFilesAreRefusedAndLeaveThePictureEmpty) {
  for (const char* kind : {"notriff", "notacon", "noflag", "zeroframes", "noicons", "badseq", "negseq", "hugerate",
                           "hugelist", "hugeicon", "badtype", "badentry", "manyentries", "truncated", "headeronly"}) {
    SCOPED_TRACE(kind);
    const std::string path = Make(kind);
    TAniImage ani;
    // A valid file is loaded first, so emptiness afterwards proves the failed load cleared it.
    ani.LoadFromFile(Make("plain"));
    ASSERT_EQ(ani.IconCount(), 3);
    try {
      ani.LoadFromFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const toolkit::EReadError& e) {
      EXPECT_EQ(e.Message(), "Erreur de lecture du flux");
    }
    EXPECT_EQ(ani.IconCount(), 0);
    EXPECT_EQ(ani.StepCount(), 0);
    EXPECT_EQ(ani.CurrentIndex(), -1);
    EXPECT_EQ(ani.Title(), "");
    EXPECT_TRUE(ani.Empty());
    EXPECT_EQ(ani.Width(), 0);
    toolkit::TPictureLoader picture;
    EXPECT_THROW(picture.LoadFromFile(path), toolkit::EReadError);
    // A fresh loader stays without a graphic when the load fails.
    EXPECT_EQ(picture.Graphic(), nullptr);
  }
}

TEST_F(AniTest, SecondFileReplacesTheFirst) {
  TAniImage ani;
  int changes = 0;
  ani.OnChange = [&](toolkit::TObject*) { ++changes; };
  ani.LoadFromFile(Make("plain"));
  ani.LoadFromFile(Make("seq"));
  EXPECT_EQ(ani.IconCount(), 2);
  EXPECT_EQ(ani.StepCount(), 5);
  EXPECT_EQ(ani.Title(), "");
  EXPECT_EQ(ani.Author(), "");
  EXPECT_EQ(ani.Width(), 32);
  // At least three notifications are expected: the first load, the clearing and the second load.
  EXPECT_GE(changes, 3);  // first load, clearing, second load
}

// What Pillow shows of an image over a background colour.
std::string PillowIcon(const std::string& path, toolkit::TColor bg, int& w, int& h) {
  const std::string out = path + ".rgb";
  const auto r = RunCommand(imgtest::Fixture() + " icon " + Quote(path) + " " + Quote(out) + " " +
                            std::to_string(toolkit::GetRValue(bg)) + " " + std::to_string(toolkit::GetGValue(bg)) +
                            " " + std::to_string(toolkit::GetBValue(bg)));
  if (r.exitCode != 0 || std::sscanf(r.output.c_str(), "%d %d", &w, &h) != 2) return "";
  return ReadFile(out);
}

TEST_F(AniTest, DrawsTheCurrentStepsImageInItsOwnSize) {
  struct Case {
    const char* kind;
    int step;
  } cases[] = {{"plain", 0}, {"plain", 1}, {"plain", 2}, {"seq", 0}, {"seq", 1}, {"cursor", 1}, {"pillow", 0}};
  // A background unlike any icon colour, so a missed or extra pixel shows up.
  const toolkit::TColor bg = toolkit::RGB(10, 200, 30);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " step " + std::to_string(c.step));
    TAniImage ani;
    ani.LoadFromFile(Make(c.kind));
    ani.SetCurrentIndex(c.step);
    ASSERT_EQ(ani.CurrentIndex(), c.step);
    const std::string iconPath = dir_ / "step.ico";
    // The expected image is the current step's own icon bytes, decoded by Pillow.
    const std::string& bytes = ani.Frames(c.step)->FrameIcon->Data();
    imgtest::WriteFile(iconPath, bytes);
    int w = 0, h = 0;
    const std::string expected = PillowIcon(iconPath, bg, w, h);
    ASSERT_FALSE(expected.empty());
    // Drawn at an offset: pixels outside the icon keep the background.
    toolkit::TBitmap canvasBitmap(w + 4, h + 4, toolkit::pf24bit);
    canvasBitmap.Fill(bg);
    toolkit::TCanvas canvas(canvasBitmap);
    canvas.Draw(4, 4, ani);
    toolkit::TBitmap inner(w, h, toolkit::pf24bit);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) inner.SetPixel(x, y, canvasBitmap.Pixel(x + 4, y + 4));
    EXPECT_EQ(imgtest::BitmapRgb(inner), expected);
    EXPECT_EQ(canvasBitmap.Pixel(0, 0), bg);
    EXPECT_EQ(canvasBitmap.Pixel(3, h + 3), bg);
  }
}

// Rates are in sixtieths of a second, truncated to ms: 7 gives 116 and 1 gives 16. Rate 0 acts
// like 6, and −1 gives the largest int32.
TEST(AniRates, RateToIntervalInMilliseconds) {
  const struct {
    std::int32_t rate;
    unsigned ms;
  } cases[] = {{0, 100}, {6, 100}, {12, 200}, {1, 16}, {3, 50}, {7, 116}, {60, 1000},
               {-1, unsigned(std::numeric_limits<std::int32_t>::max())}};
  for (const auto& c : cases) EXPECT_EQ(TAniImage::RateToMs(c.rate), c.ms) << c.rate;
}

TEST_F(AniTest, AnimationStepsOnThePlatformClock) {
  platform::DrivenClock clock(1000);
  TAniImage ani;
  ani.LoadFromFile(Make("seq"));  // rates 0, 6, 12, 3, 7
  int changes = 0;
  ani.OnChange = [&](toolkit::TObject*) { ++changes; };
  EXPECT_FALSE(ani.Animated());
  ani.SetAnimated(true);
  EXPECT_TRUE(ani.Animated());
  // The "seq" rates 0, 6, 12, 3, 7 give intervals 100, 100, 200, 50, 116. Each row advances the
  // clock and checks the step: 99 ms changes nothing, the next 1 ms moves to step 1, and after
  // step 4 the index wraps to 0.
  const struct {
    unsigned advance;
    int index;
    unsigned interval;
  } steps[] = {
      {99, 0, 100},  {1, 1, 100},   // the first tick after the creation interval
      {100, 2, 200}, {199, 2, 200}, {1, 3, 50}, {50, 4, 116}, {116, 0, 100},  // wraps round
      {100, 1, 100},
  };
  int expectedChanges = 0;
  int last = 0;
  for (const auto& s : steps) {
    clock.Advance(s.advance);
    platform::ProcessMessages();
    // Each change of step must fire OnChange exactly once.
    if (s.index != last) ++expectedChanges;
    last = s.index;
    EXPECT_EQ(ani.CurrentIndex(), s.index) << "after " << clock.Now();
    EXPECT_EQ(ani.TimerInterval(), s.interval) << "after " << clock.Now();
    EXPECT_EQ(changes, expectedChanges);
  }
  // Once animation stops, 5000 ms on the clock leaves the step unchanged.
  ani.SetAnimated(false);
  clock.Advance(5000);
  platform::ProcessMessages();
  EXPECT_EQ(ani.CurrentIndex(), 1);
}

TEST_F(AniTest, RefusedOperationsAndTheirMessages) {
  TAniImage ani;
  EXPECT_TRUE(ani.Empty());
  // Transparency is fixed on; SetTransparent(false) is ignored.
  EXPECT_TRUE(ani.Transparent());
  ani.SetTransparent(false);
  EXPECT_TRUE(ani.Transparent());
  toolkit::TMemoryStream out;
  const struct {
    const char* what;
    std::function<void()> run;
    const char* message;
  } cases[] = {
      {"save empty", [&] { ani.SaveToStream(out); }, "Image non valide"},
      {"width", [&] { ani.SetWidth(10); }, "Impossible de modifier la taille d'une icône"},
      {"height", [&] { ani.SetHeight(10); }, "Impossible de modifier la taille d'une icône"},
      {"paste", [&] { ani.LoadFromClipboardFormat(1, ""); }, "Le Presse-papiers ne supporte pas les icônes"},
      {"copy",
       [&] {
         unsigned f = 0;
         std::string d;
         ani.SaveToClipboardFormat(f, d);
       },
       "Le Presse-papiers ne supporte pas les icônes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run();
      ADD_FAILURE() << "accepted";
    } catch (const toolkit::EInvalidGraphicOperation& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The refused save must not have written any bytes.
  EXPECT_EQ(out.Size(), 0);
}

// Assign copies the step, the animation flag and every image, so saved bytes match while image
// objects differ. Converting to an icon takes the current step's image, and converting to a bitmap
// lays the 5 steps side by side (5 × 32 wide).
TEST_F(AniTest, AssignCopiesAndConversions) {
  TAniImage source;
  source.LoadFromFile(Make("seq"));
  source.SetCurrentIndex(2);
  source.SetAnimated(true);
  TAniImage copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.CurrentIndex(), 2);
  EXPECT_TRUE(copy.Animated());
  toolkit::TMemoryStream a, b;
  source.SaveToStream(a);
  copy.SaveToStream(b);
  ASSERT_EQ(a.Size(), b.Size());
  EXPECT_TRUE(std::equal(a.Memory(), a.Memory() + a.Size(), b.Memory()));
  EXPECT_NE(copy.Icons(0), source.Icons(0));  // images are copied, not shared

  toolkit::TIcon icon;
  icon.Assign(&source);  // the current step's image (step 2 shows image 0)
  EXPECT_EQ(icon.Data(), source.Icons(0)->Data());

  toolkit::TBitmapGraphic strip;
  strip.Assign(&source);
  EXPECT_EQ(strip.Width(), 32 * 5);
  EXPECT_EQ(strip.Height(), 32);

  // Assigning nullptr empties the picture; an empty picture converts to an empty bitmap; a bitmap
  // cannot become an animated cursor.
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.Empty());
  EXPECT_EQ(copy.IconCount(), 0);
  toolkit::TBitmapGraphic empty;
  empty.Assign(&copy);
  EXPECT_TRUE(empty.Empty());
  EXPECT_THROW(copy.Assign(&strip), toolkit::EConvertError);
}

// Filling a collection from a picture replaces its old entries, fires OnChange once and adds one
// copied icon per step in step order.
TEST_F(AniTest, IconCollectionIsRefilledInStepOrderWithOneChange) {
  TAniImage source;
  source.LoadFromFile(Make("seq"));  // 5 steps over 2 images: 1, 0, 0, 1, 1
  imaging::TIconCollection list;
  list.Add(nullptr);  // replaced, not kept
  int changes = 0;
  list.OnChange = [&] { ++changes; };
  list.Assign(&source);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(list.Updating());
  const int iconOf[] = {1, 0, 0, 1, 1};
  ASSERT_EQ(list.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.Icons(i)->Data(), source.Icons(iconOf[i])->Data());
    EXPECT_NE(list.Icons(i), source.Icons(iconOf[i]));  // copies
  }
  EXPECT_EQ(list.Icons(5), nullptr);

  // A collection copies another; an empty picture empties it.
  imaging::TIconCollection other;
  other.Assign(&list);
  EXPECT_EQ(other.Count(), 5);
  EXPECT_EQ(other.Icons(4)->Data(), list.Icons(4)->Data());
  TAniImage empty;
  other.Assign(&empty);
  EXPECT_EQ(other.Count(), 0);

  // Only a collection takes the steps; another persistent class is refused unchanged.
  imaging::TExtension ext;
  // Assignment fails both ways between a collection and an extension, and the collection keeps its
  // 5 entries.
  EXPECT_THROW(ext.Assign(&source), toolkit::EConvertError);
  EXPECT_THROW(list.Assign(&ext), toolkit::EConvertError);
  EXPECT_EQ(list.Count(), 5);
}

// A strip of 70000 steps is refused with EOutOfResources; the bitmap stays empty and the picture
// unchanged.
TEST_F(AniTest, FilmStripTooLargeForABitmapIsRefused) {
  TAniImage ani;
  ani.LoadFromFile(Make("manysteps"));
  ASSERT_EQ(ani.StepCount(), 70000);
  toolkit::TBitmapGraphic strip;
  EXPECT_THROW(strip.Assign(&ani), toolkit::EOutOfResources);
  EXPECT_TRUE(strip.Empty());
  EXPECT_EQ(ani.IconCount(), 1);
  EXPECT_EQ(ani.CurrentIndex(), 0);
}

// Extension matching ignores case. An unknown extension throws EInvalidGraphic and keeps the
// graphic already loaded, and saving through the loader reproduces the original bytes.
TEST_F(AniTest, PictureLoaderChoosesTheClassByExtension) {
  EXPECT_EQ(toolkit::TPictureLoader::FindFileFormat("ANI").Type, &typeid(TAniImage));
  const std::string path = Make("plain");
  const std::string upper = dir_ / "PLAIN.ANI";
  std::filesystem::copy_file(path, upper);
  const std::string unknown = dir_ / "plain.xyz";
  std::filesystem::copy_file(path, unknown);
  toolkit::TPictureLoader picture;
  picture.LoadFromFile(upper);
  ASSERT_NE(dynamic_cast<TAniImage*>(picture.Graphic()), nullptr);
  EXPECT_EQ(picture.Width(), 16);
  EXPECT_THROW(picture.LoadFromFile(unknown), toolkit::EInvalidGraphic);
  EXPECT_NE(picture.Graphic(), nullptr);  // the failed load kept the picture
  const std::string saved = dir_ / "saved.ani";
  picture.SaveToFile(saved);
  EXPECT_EQ(ReadFile(saved), ReadFile(path));
}

}  // namespace
