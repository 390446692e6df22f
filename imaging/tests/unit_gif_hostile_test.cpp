// Malformed and hostile GIF streams: refused with the format's messages, or kept and flagged
// broken, and never read or written outside the engine's buffers.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "imaging/gif_format.h"
#include "imaging/gif_image.h"
#include "support_peers.h"

using imaging::GifImageRecord;
using toolkit::TMemoryStream;

namespace {

// Builds GIF bytes block by block.
struct GifBytes {
  // The bytes built so far; every builder appends to it and returns *this, so calls chain in file
  // order.
  std::string b;
  GifBytes& Raw(const std::string& s) {
    b += s;
    return *this;
  }
  GifBytes& Byte(int v) {
    b += char(v);
    return *this;
  }
  // Little-endian 16 bits: 0x1234 becomes 0x34, then 0x12.
  GifBytes& Word(int v) { return Byte(v & 255).Byte((v >> 8) & 255); }
  // "GIF89a", screen w × h with a global table of 2^bits entries (entry i = i, i, i).
  GifBytes& Header(int w, int h, int bits = 2, const char* version = "89a") {
    // Packed byte: 0x80 marks a global table, and bits − 1 goes into both the colour resolution
    // and the size field, so bits 2 gives 0x91; bits 0 writes 0 and no table. The background index
    // and aspect bytes are 0.
    Raw("GIF").Raw(version).Word(w).Word(h).Byte(bits ? 0x80 | (bits - 1) << 4 | (bits - 1) : 0).Byte(0).Byte(0);
    for (int i = 0; bits && i < (1 << bits); ++i) Byte(i * 40).Byte(i * 40).Byte(i * 40);
    return *this;
  }
  GifBytes& Descriptor(int left, int top, int w, int h, int packed = 0) {
    // 0x2C starts an image descriptor; in packed, 0x80 asks for a local table of 2^(low three bits
    // + 1) entries and 0x40 marks interlacing.
    return Byte(0x2C).Word(left).Word(top).Word(w).Word(h).Byte(packed);
  }
  // Minimum code size byte, then the codes in sub-blocks of at most 255 bytes, each led by its
  // length, then a zero-length block; empty codes give just the size byte and the terminator.
  GifBytes& Data(int minSize, const std::string& codes) {
    Byte(minSize);
    for (size_t i = 0; i < codes.size(); i += 255) {
      const std::string part = codes.substr(i, 255);
      Byte(int(part.size())).Raw(part);
    }
    return Byte(0);
  }
  GifBytes& GraphicControl(int packed, int delay, int index) {
    // Graphic control extension: block size 4, packed (bit 0 turns the transparent index on),
    // delay in hundredths of a second, transparent index, terminator.
    return Byte(0x21).Byte(0xF9).Byte(4).Byte(packed).Word(delay).Byte(index).Byte(0);
  }
  GifBytes& Comment(const std::string& text) {
    // One sub-block, so its single size byte holds the length only for text of up to 255 bytes.
    Byte(0x21).Byte(0xFE).Byte(int(text.size())).Raw(text);
    return Byte(0);
  }
  GifBytes& Trailer() { return Byte(0x3B); }
};

// Codes packed least significant bit first.
std::string PackCodes(const std::vector<std::pair<int, int>>& codes) {
  std::string out;
  // acc holds the bits not yet written and n counts them; each code goes in above them, and whole
  // bytes leave from the low end. Traced for TinyCodes: 4, 1 and 2 fill 9 bits, byte 0x8C leaves
  // and 1 bit is kept; 3, 0 and 5 bring n to 10, byte 0x86 leaves, and the last 2 bits give 0x02.
  std::uint32_t acc = 0;
  int n = 0;
  for (auto [code, size] : codes) {
    acc |= std::uint32_t(code) << n;
    n += size;
    while (n >= 8) {
      out += char(acc & 255);
      acc >>= 8;
      n -= 8;
    }
  }
  // A final partial byte goes out with its unused high bits zero.
  if (n) out += char(acc & 255);
  return out;
}

// A 2×2 image of min code size 2: clear, 1, 2, 3, 0, end.
std::string TinyCodes() { return PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 3}, {5, 3}}); }

// Copies the bytes into a memory stream, rewinds it and passes its full size to ReadGif; errors
// from ReadGif reach the caller.
void Load(GifImageRecord& image, const std::string& bytes) {
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
  m.SetPosition(0);
  imaging::ReadGif(image, m, m.Size());
}

// The bytes come from a function, so each case builds its stream only when the loop reaches it.
struct Refusal {
  const char* name;
  std::function<std::string()> bytes;
  const char* message;
};

}  // namespace

TEST(GifHostile, RefusedWithTheFormatsMessages) {
  // A header is 6 signature bytes plus a 7-byte screen descriptor, so the 8-bit table case keeps
  // 100 of its 768 table bytes. Packed 0x87 asks for a 256-entry local table, of which only 3
  // bytes follow.
  const Refusal cases[] = {
      {"no signature", [] { return std::string("PNG89a") + std::string(20, '\0'); }, "Unknown GIF version"},
      {"version 88a", [] { return GifBytes().Header(2, 2, 2, "88a").b; }, "Unknown GIF version"},
      {"version of zero bytes", [] { return GifBytes().Header(2, 2, 2, std::string(3, '\0').c_str()).b; },
       "Unknown GIF version"},
      {"truncated screen descriptor", [] { return std::string("GIF89a\x02\x00", 8); }, "Stream read error"},
      {"truncated global table", [] { return GifBytes().Header(2, 2, 8).b.substr(0, 13 + 100); }, "Stream read error"},
      {"stray byte before any frame", [] { return GifBytes().Header(2, 2).Byte('X').Trailer().b; },
       "Erreur de lecture du flux"},
      {"unknown extension label", [] { return GifBytes().Header(2, 2).Byte(0x21).Byte(0x77).Byte(0).b; },
       "Unrecognized extension block: 77"},
      {"truncated image descriptor", [] { return GifBytes().Header(2, 2).Byte(0x2C).Word(0).Word(0).b; },
       "Stream read error"},
      {"truncated local table", [] { return GifBytes().Header(2, 2).Descriptor(0, 0, 2, 2, 0x87).Raw("abc").b; },
       "Stream read error"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    GifImageRecord image;
    try {
      Load(image, c.bytes());
      // Reached only when loading returned; any toolkit::Exception is caught, so the message alone
      // tells the cases apart.
      ADD_FAILURE() << "no error";
    } catch (const toolkit::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(GifHostile, TruncatedLastSubBlockKeepsTheFrameFlaggedBroken) {
  std::string bytes = GifBytes().Header(2, 2).Descriptor(0, 0, 2, 2).b;
  // Minimum code size 2, then a complete 3-byte sub-block holding all of TinyCodes, then a
  // sub-block announcing 40 bytes of which only 10 follow.
  bytes += GifBytes().Byte(2).Byte(3).Raw(TinyCodes().substr(0, 3)).Byte(40).Raw("only a few").b;
  GifImageRecord image;
  Load(image, bytes);
  ASSERT_EQ(image.Frames.size(), 1u);
  auto& frame = image.Frames[0];
  EXPECT_TRUE(frame.Broken);
  // The size byte and the complete block only: not the partial one.
  auto& data = *frame.Item.EncodedData;
  // 5 = 1 + 1 + 3: nothing of the 40-byte block is kept.
  ASSERT_EQ(data.Size(), 1 + 1 + 3);
  toolkit::TBitmap bmp;
  // The kept bytes hold a full 2×2 image, so decoding succeeds at the declared width.
  EXPECT_NO_THROW(imaging::DecodeToBitmap(frame, bmp));
  EXPECT_EQ(bmp.Width(), 2);
}

TEST(GifHostile, CodeStreamsDecodeAsPeersDecodeThem) {
  // 4-colour table (entry i is grey 40 × i), min code size 2: literals 0..3, clear 4, end 5,
  // first free 6; codes grow to 4 bits once entry 7 is made.
  struct Case {
    const char* name;
    int width, height, bits;  // bits: of the global table, 0 for none
    std::vector<std::pair<int, int>> codes;
    std::vector<int> pixels;  // indices, top row first
  };
  // Traces: in the first case, 1 and 2 define entry 6 = 1,2; code 6 gives 1,2 and defines 7 = 2,1,
  // so end is read with 4 bits. "The string being defined" uses 6 before it exists, and it decodes
  // as 2 followed by its own first pixel: 2,2.
  const Case cases[] = {
      {"no clear code before the first code", 4, 1, 2, {{1, 3}, {2, 3}, {6, 3}, {5, 4}}, {1, 2, 1, 2}},
      {"clear code right after a clear code", 4, 1, 2, {{4, 3}, {4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 4}}, {1, 2, 1, 2}},
      {"clear codes in the middle", 6, 1, 2, {{4, 3}, {3, 3}, {4, 3}, {4, 3}, {0, 3}, {1, 3}, {6, 3}, {4, 4}, {2, 3}, {5, 3}},
       {3, 0, 1, 0, 1, 2}},
      {"the string being defined", 4, 1, 2, {{4, 3}, {2, 3}, {6, 3}, {3, 3}, {5, 4}}, {2, 2, 2, 3}},
      {"no colour table: grey levels", 4, 1, 0, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {5, 4}}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes =
        GifBytes().Header(c.width, c.height, c.bits).Descriptor(0, 0, c.width, c.height).Data(2, PackCodes(c.codes)).Trailer().b;
    GifImageRecord image;
    Load(image, bytes);
    ASSERT_EQ(image.Frames.size(), 1u);
    toolkit::TBitmap bmp;
    imaging::DecodeToBitmap(image.Frames[0], bmp);
    EXPECT_FALSE(image.Frames[0].Broken);
    std::string expected;
    for (int p : c.pixels) {
      // With a table, index p shows as grey 40 × p; without one, as grey level p itself.
      const int grey = c.bits ? p * 40 : p;
      expected += std::string(3, char(grey));
    }
    const std::string ours = imgtest::BitmapRgb(bmp);
    EXPECT_EQ(ours, expected);
    // Pillow reads the same bytes the same way.
    imgtest::ScratchDir dir;
    imgtest::WriteFile(dir / "c.gif", bytes);
    const imgtest::PilFrame pil = imgtest::PilDecode(dir / "c.gif");
    EXPECT_EQ(pil.width, c.width);
    EXPECT_TRUE(pil.rgb == ours);
  }
}

// 12 pixels in a 4×3 frame; only the first code after the clear reaches a pixel, so pixel 0 is 3
// and the other eleven are 0.
TEST(GifHostile, CodeSizeTwelveIsClampedAndStopsAtTheFirstCode) {
  // Code size 12 in the file: decoded with 9 (10-bit codes): clear, 7, then 9 more literals.
  std::vector<std::pair<int, int>> codes = {{512, 10}, {3, 10}};
  for (int i = 0; i < 9; ++i) codes.push_back({2, 10});
  const std::string bytes =
      GifBytes().Header(4, 3).Descriptor(0, 0, 4, 3).Data(12, PackCodes(codes)).Trailer().b;
  GifImageRecord image;
  Load(image, bytes);
  ASSERT_EQ(image.Frames.size(), 1u);
  // Loading alone leaves the frame unflagged; decoding sets the flag, as the check after
  // DecodeToBitmap shows.
  EXPECT_FALSE(image.Frames[0].Broken);
  toolkit::TBitmap bmp;
  imaging::DecodeToBitmap(image.Frames[0], bmp);
  EXPECT_TRUE(image.Frames[0].Broken);
  EXPECT_EQ(bmp.PixelIndex(0, 0), 3);
  for (int i = 1; i < 12; ++i) EXPECT_EQ(bmp.PixelIndex(i % 4, i / 4), 0) << i;
}

TEST(GifHostile, DecodingWithoutMemoryFaults) {
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;  // false: DecodeToDib raises
    const char* message;
  };
  // Every case must load without throwing into exactly one frame; only the huge size is refused,
  // and that happens at decoding, not at loading.
  std::vector<Case> cases = {
      {"codes past the table", GifBytes().Header(4, 4).Descriptor(0, 0, 4, 4)
           .Data(2, PackCodes({{4, 3}, {1, 3}, {7, 3}, {7, 3}, {6, 4}, {15, 4}, {15, 4}, {5, 4}})).Trailer().b, true, ""},
      {"data without end code or terminator", GifBytes().Header(8, 8).Descriptor(0, 0, 8, 8)
           .Byte(2).Byte(2).Raw(PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}})).b, true, ""},
      {"frame far outside the screen", GifBytes().Header(2, 2).Descriptor(65000, 65000, 2, 2).Data(2, TinyCodes()).Trailer().b,
       true, ""},
      {"zero-sized frame on a zero-sized screen", GifBytes().Header(0, 0).Descriptor(0, 0, 0, 0).Data(2, TinyCodes()).Trailer().b,
       true, ""},
      {"frame without a colour table", GifBytes().Header(2, 2, 0).Descriptor(0, 0, 2, 2).Data(2, TinyCodes()).Trailer().b,
       true, ""},
      {"huge declared size", GifBytes().Header(65535, 65535).Descriptor(0, 0, 65535, 65535).Data(2, TinyCodes()).Trailer().b,
       false, "GIF image too large"},
      {"empty frame data", GifBytes().Header(2, 2).Descriptor(0, 0, 2, 2).b, true, ""},
  };
  // Random code streams of every code size exercise runaway and self-referencing strings.
  std::mt19937 rnd(1234);
  // The fixed seed 1234 keeps the 300 random streams the same on every run.
  for (int i = 0; i < 300; ++i) {
    std::string junk;
    // 2000 random bytes as code data, split by Data into seven sub-blocks of 255 bytes and one of
    // 215.
    for (int k = 0; k < 2000; ++k) junk += char(rnd() & 255);
    // minSize cycles through 2..9, the table is at most 8 bits, and every third stream is
    // interlaced through packed 0x40.
    const int minSize = 2 + i % 8;
    cases.push_back({"random codes", GifBytes().Header(60, 50, minSize < 2 ? 2 : std::min(minSize, 8))
                                         .Descriptor(0, 0, 60, 50, i % 3 == 0 ? 0x40 : 0).Data(minSize, junk).Trailer().b,
                     true, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifImageRecord image;
    ASSERT_NO_THROW(Load(image, c.bytes));
    ASSERT_EQ(image.Frames.size(), 1u);
    toolkit::TBitmap bmp;
    if (c.decodes) {
      EXPECT_NO_THROW(imaging::DecodeToBitmap(image.Frames[0], bmp));
    } else {
      try {
        imaging::DecodeToBitmap(image.Frames[0], bmp);
        ADD_FAILURE() << "no error";
      } catch (const toolkit::Exception& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
  }
}

TEST(GifHostile, FramesWithoutPixelsAreNotWrittenWhereTheScreenWouldSizeThem) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t read;                                // frames read from the bytes
    std::vector<std::pair<int, int>> written;  // width and height of each frame read back
    std::pair<int, int> screen;
  };
  // Screen {3, 3} in the second case is the 2×2 frame at (1, 1): 1 + 2 each way.
  const Case cases[] = {
      // The zero-height frame far to the right would widen the screen and, read back, take its
      // height; it is left out, and the screen is the one the other frame needs.
      {"zero height beside a frame", GifBytes().Header(2, 0).Descriptor(60000, 0, 9000, 0).Data(2, TinyCodes())
           .Descriptor(0, 0, 2, 2).Data(2, TinyCodes()).Trailer().b, 2, {{2, 2}}, {2, 2}},
      {"zero width beside a frame", GifBytes().Header(0, 2).Descriptor(0, 0, 0, 5000).Data(2, TinyCodes())
           .Descriptor(1, 1, 2, 2).Data(2, TinyCodes()).Trailer().b, 2, {{2, 2}}, {3, 3}},
      // Alone on a zero-sized screen it reads back as it was.
      {"alone on a zero-sized screen", GifBytes().Header(0, 0).Descriptor(0, 0, 0, 0).Data(2, TinyCodes()).Trailer().b,
       1, {{0, 0}}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifImageRecord image;
    Load(image, c.bytes);
    // All frames are read, including those without pixels; the difference shows only after
    // writing.
    ASSERT_EQ(image.Frames.size(), c.read);
    TMemoryStream out;
    // Written and then read again, so the checks see what a reader of the written file gets.
    imaging::WriteGif(image, out, false);
    out.SetPosition(0);
    GifImageRecord again;
    imaging::ReadGif(again, out, out.Size());
    ASSERT_EQ(again.Frames.size(), c.written.size());
    for (size_t i = 0; i < c.written.size(); ++i) {
      EXPECT_EQ(again.Frames[i].Item.Width, c.written[i].first);
      EXPECT_EQ(again.Frames[i].Item.Height, c.written[i].second);
    }
    EXPECT_EQ(again.CanvasWidth, c.screen.first);
    EXPECT_EQ(again.CanvasHeight, c.screen.second);
  }
}

TEST(GifHostile, LoopBlockWithAnOversizedIdentifierIsNoLoop) {
  GifBytes g;
  // Application extension (0x21 0xFF) whose block size byte says 255 while the identifier is 11
  // bytes; the test expects no loop, yet the frame after it is still found.
  g.Header(2, 2).Byte(0x21).Byte(0xFF).Byte(255).Raw("NETSCAPE2.0").Byte(3).Byte(1).Word(7).Byte(0);
  g.Descriptor(0, 0, 2, 2).Data(2, TinyCodes()).Trailer();
  GifImageRecord image;
  Load(image, g.b);
  EXPECT_FALSE(image.LoopEnabled);
  ASSERT_EQ(image.Frames.size(), 1u);
}

TEST(GifHostile, BlocksAndExtensionsAsTheReaderKeepsThem) {
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(GifImageRecord&)> check;
  };
  const std::string tiny = TinyCodes();
  // Delays are stored in milliseconds from hundredths of a second: 7000 gives 70000, and 65535
  // gives 655350, beyond 16 bits. Zero bytes between blocks are skipped, and stray text after a
  // frame ends reading with the one frame kept.
  const Case cases[] = {
      {"zero bytes between blocks are skipped",
       GifBytes().Header(2, 2).Raw(std::string(5, '\0')).Descriptor(0, 0, 2, 2).Data(2, tiny).Raw(std::string(3, '\0'))
           .Descriptor(0, 0, 2, 2).Data(2, tiny).Trailer().b,
       [](GifImageRecord& im) { EXPECT_EQ(im.Frames.size(), 2u); }},
      {"loop count 65535 is held at 30000",
       GifBytes().Header(2, 2).Byte(0x21).Byte(0xFF).Byte(11).Raw("ANIMEXTS1.0").Byte(3).Byte(1).Word(65535).Byte(0)
           .Descriptor(0, 0, 2, 2).Data(2, tiny).Trailer().b,
       [](GifImageRecord& im) {
         // ANIMEXTS1.0 is taken as a loop block too; the count 65535 is stored as 30000.
         EXPECT_TRUE(im.LoopEnabled);
         EXPECT_EQ(im.LoopCount, 30000);
       }},
      {"comment after the last frame becomes the image comment",
       GifBytes().Header(2, 2, 2, "87a").Descriptor(0, 0, 2, 2).Data(2, tiny).Comment("first").Comment("second").Trailer().b,
       [](GifImageRecord& im) {
         // Two comments after the last frame join into three lines, the middle one holding the
         // separator \r\n\r\n.
         ASSERT_EQ(im.CommentLines.Count(), 3);
         EXPECT_EQ(im.CommentLines.Get(0), "first");
         EXPECT_EQ(im.CommentLines.Get(1), "\r\n\r\n");
         EXPECT_EQ(im.CommentLines.Get(2), "second");
         EXPECT_EQ(im.GifVersion, imaging::gv87a);
       }},
      {"plain text discards the blocks gathered before it",
       GifBytes().Header(2, 2).GraphicControl(0, 50, 0).Comment("c").Byte(0x21).Byte(0x01).Byte(12).Raw(std::string(12, 'p'))
           .Byte(2).Raw("hi").Byte(0).Descriptor(0, 0, 2, 2).Data(2, tiny).Trailer().b,
       [](GifImageRecord& im) {
         // The plain text extension (label 0x01, a 12-byte header, one "hi" sub-block) drops the
         // graphic control and the comment read before it, so the frame has no extensions and no
         // delay.
         ASSERT_EQ(im.Frames.size(), 1u);
         EXPECT_TRUE(im.Frames[0].Extensions.empty());
         EXPECT_EQ(im.Frames[0].DelayMs, 0);
       }},
      {"delay past 65.5 s keeps its full value",
       GifBytes().Header(2, 2).GraphicControl(0, 7000, 0).Descriptor(0, 0, 2, 2).Data(2, tiny).Trailer().b,
       [](GifImageRecord& im) { EXPECT_EQ(im.Frames[0].DelayMs, 70000u); }},
      {"the longest delay the file holds",
       GifBytes().Header(2, 2).GraphicControl(0, 65535, 0).Descriptor(0, 0, 2, 2).Data(2, tiny).Trailer().b,
       [](GifImageRecord& im) { EXPECT_EQ(im.Frames[0].DelayMs, 655350u); }},
      {"transparent index beyond the table stays transparent",
       GifBytes().Header(2, 2).GraphicControl(1, 0, 9).Descriptor(0, 0, 2, 2).Data(2, tiny).Trailer().b,
       [](GifImageRecord& im) {
         // Index 9 lies past the 4-entry table, yet a key colour is set and the index is kept;
         // that colour matches no table entry.
         EXPECT_NE(im.Frames[0].KeyColor, toolkit::clNone);
         EXPECT_EQ(im.Frames[0].KeyIndex, 9);
         EXPECT_EQ(imaging::IndexOfColor(im.Frames[0].Item.ColorTable, im.Frames[0].KeyColor), -1);
       }},
      {"zero width and height take the screen's",
       GifBytes().Header(2, 2).Descriptor(0, 0, 0, 0).Data(2, tiny).Trailer().b,
       [](GifImageRecord& im) {
         // A descriptor size of 0 × 0 falls back to the 2 × 2 screen.
         EXPECT_EQ(im.Frames[0].Item.Width, 2);
         EXPECT_EQ(im.Frames[0].Item.Height, 2);
       }},
      {"stray byte after a frame ends reading quietly",
       GifBytes().Header(2, 2).Descriptor(0, 0, 2, 2).Data(2, tiny).Raw("garbage").b,
       [](GifImageRecord& im) { EXPECT_EQ(im.Frames.size(), 1u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifImageRecord image;
    ASSERT_NO_THROW(Load(image, c.bytes));
    c.check(image);
  }
}

TEST(GifHostile, SharedTransparentColourIsMadeUnique) {
  // Entries 0..3 all black: index 2 is transparent and must end up alone with its colour.
  GifBytes g;
  // The header is written by hand: packed 0x81 is a global table with size field 1, so 4 entries,
  // and 12 zero bytes make every entry black.
  g.Raw("GIF89a").Word(2).Word(2).Byte(0x81).Byte(0).Byte(0).Raw(std::string(12, '\0'));
  // Transparent index 2 on a table where entries 0, 1 and 3 have the same colour as it.
  g.GraphicControl(1, 0, 2).Descriptor(0, 0, 2, 2).Data(2, TinyCodes()).Trailer();
  GifImageRecord image;
  Load(image, g.b);
  auto& frame = image.Frames[0];
  const auto& t = frame.Item.ColorTable;
  EXPECT_EQ(t.Entries[2][2], 1);  // blue 0 cannot go lower: it turns and moves up to 1
  EXPECT_EQ(frame.KeyColor, toolkit::RGB(0, 0, 1));
  // IndexOfColor returns 2, so no entry before it holds (0, 0, 1).
  EXPECT_EQ(imaging::IndexOfColor(t, frame.KeyColor), 2);
}

// Refused with no frames, and again with one frame whose bitmap is empty; the stream stays empty
// after both attempts.
TEST(GifHostile, WritingRefusesAnImageWithoutFrames) {
  GifImageRecord image;
  TMemoryStream out;
  try {
    imaging::WriteGif(image, out, false);
    FAIL() << "no error";
  } catch (const toolkit::EInvalidGraphicOperation& e) {
    EXPECT_EQ(e.Message(), "No GIF Data to write");
  }
  image.Frames.emplace_back();
  image.Frames[0].Bitmap = std::make_shared<toolkit::TBitmap>();
  EXPECT_THROW(imaging::WriteGif(image, out, false), toolkit::EInvalidGraphicOperation);
  EXPECT_EQ(out.Size(), 0);
}

TEST(GifHostile, ColourCountsMustBePowersOfTwo) {
  // 0, 1, non-powers and 512 all throw; 1 = 2^0 is refused too, so the accepted counts run from 2
  // to 256.
  for (int count : {0, 1, 3, 5, 100, 255, 257, 512}) {
    SCOPED_TRACE(count);
    EXPECT_THROW(imaging::BitsForCount(count), toolkit::EInvalidGraphicOperation);
  }
  // Each power 2^bits from 2 to 256 maps back to its exponent; for example, 256 gives 8.
  for (int bits = 1; bits <= 8; ++bits) EXPECT_EQ(imaging::BitsForCount(1 << bits), bits);
}

TEST(GifHostile, FileWhoseFirstFrameHasNoTableLoadsWhole) {
  // No global table; frame 0 has none either, frame 1 a local table of four colours.
  const std::string codes = PackCodes({{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {5, 4}});
  // Frame 1's packed 0x81 asks for a 4-entry local table of 12 bytes; its entry 3 is (0xa0, 0xb0,
  // 0xc0), the colour that pixel (1, 1), index 3, shows.
  const std::string bytes = GifBytes().Header(2, 2, 0).Descriptor(0, 0, 2, 2).Data(2, codes)
                                .Descriptor(0, 0, 2, 2, 0x81).Raw(std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0", 12))
                                .Data(2, codes).Trailer().b;
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
  m.SetPosition(0);
  imaging::TGIFImage gif;
  ASSERT_NO_THROW(gif.LoadFromStream(m));
  ASSERT_EQ(gif.FrameCount(), 2);
  toolkit::TBitmap& first = gif.Frames(0)->Bitmap();
  EXPECT_EQ(first.Pixel(0, 0), toolkit::RGB(0, 0, 0));
  EXPECT_EQ(first.Pixel(1, 0), toolkit::RGB(1, 1, 1));
  EXPECT_EQ(first.Pixel(1, 1), toolkit::RGB(3, 3, 3));
  toolkit::TBitmap& second = gif.Frames(1)->Bitmap();
  EXPECT_EQ(second.Pixel(1, 1), toolkit::RGB(0xa0, 0xb0, 0xc0));
  // Saved again, the table-less frame stays without a table and shows the same.
  TMemoryStream out;
  gif.SaveToStream(out);
  imgtest::ScratchDir dir;
  imgtest::WriteFile(dir / "again.gif", std::string(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size())));
  // Pillow's reading of the saved file must equal the first frame's RGB.
  EXPECT_EQ(imgtest::PilDecode(dir / "again.gif").rgb, imgtest::BitmapRgb(first));
}
