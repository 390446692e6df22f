#pragma once
// The GIF stream: header, logical screen, colour tables, extensions, image descriptors and
// trailer, read into and written from plain records that the GIF picture class holds.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/gif_lzw.h"
#include "toolkit/classes.h"
#include "toolkit/graphics.h"
#include "toolkit/graphics_bitmap.h"
#include "toolkit/persistent.h"

namespace imaging {

using toolkit::TColor;

// GifVersion values.
enum : std::uint8_t { gvUnknown = 0, gv87a = 1, gv89a = 2 };

// A colour table: entries in file order red, green, blue; unused entries zero.
struct GifColorTable {
  std::uint32_t Count = 0;
  std::uint8_t Entries[256][3] = {};
  void Clear() { *this = GifColorTable(); }
};

TColor TripletToColor(const std::uint8_t* entry);
// -1 for clNone or a colour that no entry has; otherwise the first entry of that colour.
int IndexOfColor(const GifColorTable& table, TColor color);
// 1..8 for 2, 4, ... 256; any other count raises "Wrong number of colors; must be a power of 2".
int BitsForCount(int count);
// The smallest bits from 1 up whose power of two reaches count (at most 8).
int BitsToHold(int count);

// Extension kinds (BlockKind) and their labels.
enum TExtensionKind : std::uint8_t { ekGraphicControl = 0, ekPlainText = 1, ekApplication = 2, ekComment = 3 };
std::uint8_t ExtensionLabel(std::uint8_t kind);

// One extension block: the fixed bytes (block-size byte and the fields after it) and the data
// sub-blocks, one string each.
class TExtension : public toolkit::TPersistent {
 public:
  std::uint8_t BlockKind = ekGraphicControl;
  std::unique_ptr<toolkit::TStringList> Lines;  // may be nullptr
  std::array<std::uint8_t, 13> FixedBytes{};
  void Assign(const toolkit::TPersistent* source) override;
  std::string ClassName() const override { return "TExtension"; }
};
using ExtensionList = std::vector<std::unique_ptr<TExtension>>;

// A frame's encoded data and colour table.
struct GifItemData {
  std::unique_ptr<toolkit::TMemoryStream> EncodedData;  // code size byte, sub-blocks, terminator
  std::int32_t Width = 0, Height = 0;
  std::uint8_t DescriptorFlags = 0;
  std::uint8_t TableBits = 0;
  GifColorTable ColorTable;
};

struct GifFrameRecord {
  GifItemData Item;
  ExtensionList Extensions;  // the graphic control and comment blocks before the frame
  std::int32_t Left = 0, Top = 0;
  bool IsInterlaced = false;
  bool Broken = false;
  bool GrayOnly = false;
  TColor KeyColor = toolkit::clNone;
  // The transparent index as read when it lies at or past the colour table's end (writers that
  // need one more colour than the table holds use it): KeyColor then stands for it. -1: none.
  std::int16_t KeyIndex = -1;
  // Up to 655,350 ms, the most the file's hundredths of a second hold.
  std::uint32_t DelayMs = 0;
  std::uint8_t DisposalMethod = 0;
  bool HasLocalTable = false;
  // The picture a frame was made from, encoded when the image is written.
  std::shared_ptr<toolkit::TBitmap> Bitmap;
};

struct GifImageRecord {
  toolkit::TStringList CommentLines;
  std::uint8_t AspectByte = 0;
  std::uint8_t TableBits = 0;
  std::uint8_t ColorResolution = 0;
  GifColorTable GlobalTable;
  std::uint8_t GifVersion = gvUnknown;
  std::vector<GifFrameRecord> Frames;
  std::uint16_t CanvasWidth = 0, CanvasHeight = 0;
  TColor BackColor = toolkit::clNone;
  bool LoopEnabled = false;
  std::uint16_t LoopCount = 1;
  void Reset();
  void RecomputeCanvas();
};

// The longest delay a file holds, in milliseconds.
constexpr std::uint32_t kMaxGifDelayMs = 65535u * 10;
// Largest frame (width × height) decoded; a larger one is refused.
constexpr std::int64_t kMaxGifFramePixels = toolkit::TBitmap::kMaxPixels;
// Most pixels decoded for one picture over all its frames: a tiny file may declare many huge
// frames.
constexpr std::int64_t kMaxGifPicturePixels = std::int64_t(1) << 28;

// Reads length bytes of the stream as a GIF into image (reset first). Frames keep their
// encoded data; nothing is decoded.
void ReadGif(GifImageRecord& image, toolkit::TStream& stream, std::int64_t length);
// Writes the image, encoding the frames that have no encoded data from their Bitmap; with
// withLength the bytes are preceded by their 32-bit count.
void WriteGif(GifImageRecord& image, toolkit::TStream& stream, bool withLength, const GifProgress& progress = nullptr);

// The frame's graphic control block made to match its delay, key colour and disposal.
void UpdateGraphicControl(GifImageRecord& image, GifFrameRecord& frame);
// Encodes the bitmap into the frame (colour table, encoded data, size).
void EncodeFrame(GifImageRecord& image, GifFrameRecord& frame, const toolkit::TBitmap& bitmap,
                 const GifProgress& progress = nullptr);
// The frame as a bitmap file in memory (position 0); a broken decode sets frame.Broken.
std::unique_ptr<toolkit::TMemoryStream> DecodeToDib(GifFrameRecord& frame, const GifProgress& progress = nullptr);
// The frame decoded into a bitmap: the same pixels and palette as DecodeToDib, decoded
// straight into the bitmap's memory.
void DecodeToBitmap(GifFrameRecord& frame, toolkit::TBitmap& bitmap, const GifProgress& progress = nullptr);

}  // namespace imaging
