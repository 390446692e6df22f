// Work and memory a picture may take: the pixels decoded over all frames of one picture are
// bounded, and adding frames one by one looks at each new frame only.
#include "testsupport/source_path.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imaging/ani_image.h"
#include "imaging/gif_image.h"
#include "imaging/tests/support_peers.h"

namespace {

using imaging::TGIFImage;

void Put16(std::string& b, int v) {
  b += char(v & 255);
  b += char((v >> 8) & 255);
}

// frames × (w × h) frames, each holding only a clear and an end code: a file of a few hundred
// bytes that declares as many pixels as it likes.
std::string ManyFrames(int frames, int w, int h) {
  std::string b = "GIF89a";
  Put16(b, w);
  Put16(b, h);
  b += std::string("\x80\x00\x00", 3);  // two-colour global table
  b += std::string("\x00\x00\x00\xff\xff\xff", 6);
  for (int i = 0; i < frames; ++i) {
    b += ',';
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w);
    Put16(b, h);
    b += char(0);
    b += std::string("\x02\x01\x2c\x00", 4);  // code size 2; codes 4 (clear) and 5 (end)
  }
  b += ';';
  return b;
}

}  // namespace

TEST(GifBounds, PixelsDecodedForOnePictureAreBounded) {
  struct Case {
    const char* name;
    int frames, w, h;
    int decodable;  // frames that decode before the bound refuses
  };
  const Case cases[] = {
      {"40 frames of 8192 × 8192", 40, 8192, 8192, 4},
      {"40 small frames", 40, 300, 200, 40},
      {"just at the bound", 16, 8192, 2048, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = ManyFrames(c.frames, c.w, c.h);
    toolkit::TMemoryStream m;
    m.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
    m.SetPosition(0);
    TGIFImage gif;
    gif.LoadFromStream(m);
    ASSERT_EQ(gif.FrameCount(), c.frames);
    int decoded = 0, refused = 0;
    for (int i = 0; i < c.frames; ++i) {
      try {
        EXPECT_EQ(gif.Frames(i)->Bitmap().Width(), c.w);
        ++decoded;
      } catch (const toolkit::EInvalidGraphicOperation& e) {
        EXPECT_EQ(e.Message(), "GIF image too large");
        ++refused;
      }
    }
    EXPECT_EQ(decoded, c.decodable);
    EXPECT_EQ(refused, c.frames - c.decodable);
    EXPECT_LE(gif.DecodedPixels(), imaging::kMaxGifPicturePixels);
    // Loading again starts a new count.
    m.SetPosition(0);
    gif.LoadFromStream(m);
    EXPECT_EQ(gif.DecodedPixels(), std::int64_t(c.w) * c.h);
  }
}

TEST(GifBounds, AddingFramesLooksAtEachNewFrameOnly) {
  TGIFImage gif;
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    toolkit::TBitmapGraphic g;
    g.Bitmap().SetSize(1 + i % 7, 1 + i % 5);
    ASSERT_EQ(gif.AddFrame(&g), i);
  }
  // One look per frame added (and a few for the first): quadratic adding would take 4.5 million.
  EXPECT_LE(gif.CanvasFrameVisits(), std::uint64_t(n) + 2);
  EXPECT_EQ(gif.CanvasWidth(), 7);
  EXPECT_EQ(gif.CanvasHeight(), 5);
  // The running size is the size a full computation gives.
  toolkit::TBitmapGraphic wide;
  wide.Bitmap().SetSize(40, 3);
  gif.AddFrame(&wide);
  const int w = gif.CanvasWidth(), h = gif.CanvasHeight();
  gif.RecomputeCanvas();
  EXPECT_EQ(w, 40);
  EXPECT_EQ(gif.CanvasWidth(), w);
  EXPECT_EQ(gif.CanvasHeight(), h);
}

TEST(GifBounds, AnimatedCursorOf70000StepsConvertsInLinearWork) {
  imaging::RegisterPictureFormats();
  imgtest::ScratchDir dir;
  const std::string path = dir / "many.ani";
  const auto r = imgtest::RunCommand("/usr/bin/python3 " + imgtest::Quote(testsupport::SourcePath("imaging/tests/fixtures/ani_fixture.py")) +
                                     " mkani manysteps " + imgtest::Quote(path));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  imaging::TAniImage ani;
  ani.LoadFromFile(path);
  ASSERT_EQ(ani.StepCount(), 70000);
  TGIFImage gif;
  gif.Assign(&ani);
  EXPECT_EQ(gif.FrameCount(), 70000);
  EXPECT_LE(gif.CanvasFrameVisits(), 70000u + 2);
  EXPECT_EQ(gif.CanvasWidth(), ani.Width());
  EXPECT_EQ(gif.CanvasHeight(), ani.Height());
  imaging::UnregisterPictureFormats();
}
