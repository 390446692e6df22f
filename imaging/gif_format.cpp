/*
 * Reads and writes GIF files as a GifImageRecord of frames, and turns frames into pixels and back.
 * ReadGif walks the blocks of a window of the caller's stream. Extensions met before an image
 * descriptor go to that frame, and each frame's LZW data stays encoded until DecodeToDib or
 * DecodeToBitmap unpacks it with a palette built from its table and key colour. WriteGif first
 * runs EncodeFrame on any frame that has a bitmap but no data. It then rebuilds each frame's
 * graphic control block from its delay, key colour and disposal, and writes header, tables,
 * extensions and data in order. Key colours are made unique in their table so IndexOfColor can
 * find their index again when writing.
 */
#include "imaging/gif_format.h"

#include <QColor>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imaging/buffered_streams.h"
#include "imaging/icon_utils.h"
#include "imaging/picture_utils.h"

namespace imaging {

using toolkit::EInvalidGraphicOperation;
using toolkit::TMemoryStream;
using toolkit::TStream;

namespace {

const char kSignature[3] = {'G', 'I', 'F'};
// Indexed by the version value: ReadGifBlocks stores the index of the row matched, and WriteGif
// picks the row by GifVersion.
const char kVersions[3][3] = {{0, 0, 0}, {'8', '7', 'a'}, {'8', '9', 'a'}};
// Application identifiers that carry a loop count; LoopCountOf accepts either, while WriteGif
// writes only the first.
const char kNetscape[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
const char kAnimExts[11] = {'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0'};
// Block introducers of the GIF data stream: 0x21 starts an extension, 0x2C an image descriptor,
// and 0x3B ends the data.
constexpr std::uint8_t kExtensionIntroducer = 0x21, kImageIntroducer = 0x2C, kTrailer = 0x3B;

[[noreturn]] void StreamReadError() { throw toolkit::EReadError("Erreur de lecture du flux"); }

// Lets the block loop treat a stream that runs out before its trailer as ended rather than as an
// error.
bool AtEnd(TStream& s) { return s.Position() >= s.Size(); }

std::uint8_t ReadByte(TStream& s) {
  std::uint8_t b;
  s.ReadBuffer(&b, 1);
  return b;
}
// GIF stores 16-bit values low byte first, so bytes 0x40 0x01 give 320.
std::uint16_t Read16(TStream& s) {
  std::uint8_t b[2];
  s.ReadBuffer(b, 2);
  return std::uint16_t(b[0] | b[1] << 8);
}
void WriteByte(TStream& s, std::uint8_t b) { s.WriteBuffer(&b, 1); }
void Write16(TStream& s, int v) {
  const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
  s.WriteBuffer(b, 2);
}

// Skips zero bytes between blocks: the first non-zero byte, or 0 at the end.
std::uint8_t NextIntroducer(TStream& s) {
  std::uint8_t b = 0;
  // Read rather than ReadBuffer: a short stream ends the scan quietly instead of throwing.
  while (s.Read(&b, 1) == 1)
    if (b != 0) return b;
  return 0;
}

// Data sub-blocks up to a zero length byte or the end of the stream, one string each.
void ReadSubBlocks(TStream& s, toolkit::TStringList& lines) {
  std::uint8_t len;
  char buf[255];
  // A zero length ends the list; a sub-block cut short by the end of the stream is kept as far as
  // it got, and reading stops there.
  while (s.Read(&len, 1) == 1 && len != 0) {
    const std::int64_t got = s.Read(buf, len);
    lines.Add(std::string(buf, size_t(got)));
    if (got < len) break;
  }
}

void WriteSubBlocks(TStream& s, const toolkit::TStrings* lines) {
  if (lines)
    for (int i = 0; i < lines->Count(); ++i) {
      const std::string line = lines->Get(i);
      // Skipped because a zero length byte would end the sub-block list early.
      if (line.empty()) continue;
      // Strings over 255 bytes are written as their first 255 bytes only.
      const std::uint8_t len = std::uint8_t(std::min<size_t>(line.size(), 255));
      WriteByte(s, len);
      s.WriteBuffer(line.data(), len);
    }
  // The terminator is written even with no lines, so each extension ends well formed.
  WriteByte(s, 0);
}

// The count follows the size bits, not the entries actually needed: 3 bits read 8 entries of 3
// bytes, 24 bytes in all.
void ReadTable(TStream& s, GifColorTable& table, int bits) {
  table.Clear();
  table.Count = 1u << bits;
  s.ReadBuffer(table.Entries, std::int64_t(table.Count) * 3);
}

// Reads the label after 0x21 and a fixed part whose length the label sets: 6 bytes for graphic
// control (block size, flags, two delay bytes, index, terminator), 13 for plain text, 12 for
// application and none for comment. Graphic control has no sub-blocks after its terminator; the
// others keep theirs as Lines.
std::unique_ptr<TExtension> ReadExtension(TStream& s) {
  auto ext = std::make_unique<TExtension>();
  const std::uint8_t label = ReadByte(s);
  int fixed = 0;
  bool lines = true;
  switch (label) {
    case 0xF9: ext->BlockKind = ekGraphicControl; fixed = 6; lines = false; break;
    case 0xFE: ext->BlockKind = ekComment; break;
    case 0x01: ext->BlockKind = ekPlainText; fixed = 13; break;
    case 0xFF: ext->BlockKind = ekApplication; fixed = 12; break;
    default: {
      char msg[64];
      std::snprintf(msg, sizeof msg, "Unrecognized extension block: %.2x", label);
      throw EInvalidGraphicOperation(msg);
    }
  }
  s.ReadBuffer(ext->FixedBytes.data(), fixed);
  if (lines) {
    ext->Lines = std::make_unique<toolkit::TStringList>();
    ReadSubBlocks(s, *ext->Lines);
  }
  return ext;
}

// The repeat count of a loop extension, or -1 when the block is no loop extension.
int LoopCountOf(const TExtension& ext) {
  // Only an 11-byte identifier is compared: a larger declared size would reach past the block.
  if (ext.FixedBytes[0] != 11) return -1;
  // FixedBytes[0] is the block size byte and 1 to 11 the identifier; the first sub-block must
  // start with 1, followed by the count low byte first.
  const void* id = &ext.FixedBytes[1];
  if (!BytesEqual(id, kNetscape, 11) && !BytesEqual(id, kAnimExts, 11)) return -1;
  if (!ext.Lines || ext.Lines->Count() == 0) return -1;
  const std::string first = ext.Lines->Get(0);
  if (first.size() < 3 || std::uint8_t(first[0]) != 1) return -1;
  return std::uint8_t(first[1]) | std::uint8_t(first[2]) << 8;
}

// Nudges the blue of the entry, downwards first and turning round at 0 or 255, until no other
// entry has the same triplet: (10,10,10) shared once becomes (10,10,9). After 512 turns it stops
// even if the entry is still shared.
void MakeEntryUnique(GifColorTable& table, std::uint32_t index) {
  std::uint8_t* entry = table.Entries[index];
  int step = -1;
  // Each blue value is met within two sweeps; more turns than that cannot help.
  for (int turn = 0; turn < 512; ++turn) {
    bool shared = false;
    for (std::uint32_t j = 0; j < table.Count && !shared; ++j)
      shared = j != index && std::memcmp(table.Entries[j], entry, 3) == 0;
    if (!shared) return;
    if (entry[2] == 0) step = 1;
    else if (entry[2] == 255) step = -1;
    entry[2] = std::uint8_t(entry[2] + step);
  }
}

// A colour that no entry of the table (nor, without a table, any grey level) has: grey, its blue
// moved until it is unique.
TColor ColorOutsideTable(const GifColorTable& table) {
  // Without a table the frame shows grey levels: a colour off the grey axis is none of them.
  if (table.Count == 0) return toolkit::RGB(128, 128, 127);
  // Works on a copy: mid grey is placed at index Count (at most 255) and made unique there, and
  // the table itself is left as it is.
  GifColorTable probe = table;
  const std::uint32_t at = std::min<std::uint32_t>(table.Count, 255);
  probe.Entries[at][0] = probe.Entries[at][1] = probe.Entries[at][2] = 128;
  probe.Count = std::max(table.Count, at + 1);
  MakeEntryUnique(probe, at);
  return TripletToColor(probe.Entries[at]);
}

// Reads an image descriptor, its optional local table and its LZW data into the frame, then
// applies the frame's gathered graphic control extensions. The data stays encoded, and a zero
// width or height takes the canvas size. On any failure the partial data is dropped before the
// error passes on.
void ReadFrame(GifImageRecord& image, GifFrameRecord& frame, TStream& s) {
  GifItemData& item = frame.Item;
  try {
    const int left = Read16(s), top = Read16(s);
    int width = Read16(s), height = Read16(s);
    const std::uint8_t packed = ReadByte(s);
    frame.IsInterlaced = (packed & 0x40) != 0;
    if (packed & 0x80) {
      item.TableBits = std::uint8_t((packed & 7) + 1);
      ReadTable(s, item.ColorTable, item.TableBits);
      frame.HasLocalTable = true;
    } else {
      frame.HasLocalTable = false;
      item.ColorTable.Clear();
    }
    item.EncodedData = std::make_unique<TMemoryStream>();
    TMemoryStream& data = *item.EncodedData;
    // The minimum code size byte and the sub-blocks lie one after another: they are measured
    // by their length bytes, then read in one piece.
    const std::int64_t dataStart = s.Position();
    std::uint8_t b;
    if (s.Read(&b, 1) == 1) {
      std::int64_t dataSize = 1;
      bool truncated = false;
      for (std::uint8_t len; s.Read(&len, 1) == 1;) {
        // Checked before seeking, so a length byte that claims more than remains stops the walk
        // instead of moving the position past the end.
        if (len != 0 && s.Size() - s.Position() < len) {
          // A truncated sub-block: keep what came before it.
          truncated = true;
          break;
        }
        // For a code size byte, one 3-byte sub-block and the terminator, dataSize becomes 1 +
        // (1+3) + (1+0) = 6.
        dataSize += 1 + len;
        if (len == 0) break;
        s.Seek(len, toolkit::soCurrent);
      }
      // Back to the code size byte, so the measured run is read in one call.
      s.SetPosition(dataStart);
      data.SetSize(dataSize);
      s.ReadBuffer(data.Memory(), dataSize);
      if (truncated) {
        frame.Broken = true;
        // The rest of the stream is the cut block; moving to its end makes the block loop stop
        // after this frame.
        s.Seek(0, toolkit::soEnd);
      }
    } else {
      // Not even a code size byte: the frame keeps an empty data stream.
      frame.Broken = true;
    }
    // Broken frames raise an error unless TolerateBrokenGif is set, in which case they are kept.
    if (frame.Broken && !TolerateBrokenGif) StreamReadError();
    data.SetPosition(0);
    if (width == 0) width = image.CanvasWidth;
    if (height == 0) height = image.CanvasHeight;
    frame.Left = left;
    frame.Top = top;
    item.Width = width;
    item.Height = height;
    item.DescriptorFlags = packed;
    // Without a local table the frame carries a copy of the global one, so decoding and key colour
    // lookup need only the frame.
    if (!frame.HasLocalTable) item.ColorTable = image.GlobalTable;
    frame.DelayMs = 0;
    // Every graphic control extension is applied in order, so the last one decides key colour and
    // disposal. The delay keeps the largest value, turned from hundredths of a second into
    // milliseconds: a delay of 7 gives 70.
    for (const auto& ext : frame.Extensions) {
      if (ext->BlockKind != ekGraphicControl) continue;
      const std::uint8_t flags = ext->FixedBytes[1];
      const int delay = ext->FixedBytes[2] | ext->FixedBytes[3] << 8;
      const std::uint8_t index = ext->FixedBytes[4];
      // Bit 0 of the flags marks a transparent index; bits 2 to 4 hold the disposal method.
      if (flags & 1) {
        if (index < item.ColorTable.Count) {
          // Made unique first, so the key colour matches this index alone when
          // UpdateGraphicControl looks it up again.
          MakeEntryUnique(item.ColorTable, index);
          frame.KeyColor = TripletToColor(item.ColorTable.Entries[index]);
          frame.KeyIndex = -1;
        } else {
          // Past the table: the pixels of that index are see-through all the same, as other
          // readers show them; they get a colour no entry has.
          frame.KeyIndex = index;
          frame.KeyColor = ColorOutsideTable(item.ColorTable);
        }
      } else {
        frame.KeyColor = toolkit::clNone;
        frame.KeyIndex = -1;
      }
      frame.DelayMs = std::max<std::uint32_t>(std::uint32_t(delay) * 10, frame.DelayMs);
      frame.DisposalMethod = (flags >> 2) & 7;
    }
  } catch (...) {
    item.EncodedData.reset();
    throw;
  }
}

}  // namespace

// Table entries hold red, green and blue in that order.
TColor TripletToColor(const std::uint8_t* e) { return toolkit::RGB(e[0], e[1], e[2]); }

// Compares the colour's plain red, green and blue, as obtained through QColor, with at most the
// first 256 entries and returns the first match. clNone and colours not found give -1.
int IndexOfColor(const GifColorTable& table, TColor color) {
  if (color == toolkit::clNone) return -1;
  const QColor q = toolkit::ToQColor(color);
  const TColor rgb = toolkit::RGB(q.red(), q.green(), q.blue());
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(table.Count, 256); ++i)
    if (TripletToColor(table.Entries[i]) == rgb) return int(i);
  return -1;
}

// Exact powers of two only: 2 gives 1 and 256 gives 8, while 0, 3 or 512 throw.
int BitsForCount(int count) {
  for (int bits = 1; bits <= 8; ++bits)
    if (count == 1 << bits) return bits;
  throw EInvalidGraphicOperation("Wrong number of colors; must be a power of 2");
}

// The smallest bit count from 1 to 8 whose values cover count: 5 gives 3, 0 or 1 give 1, and
// anything above 256 is held at 8.
int BitsToHold(int count) {
  int bits = 1;
  while (bits < 8 && (1 << bits) < count) ++bits;
  return bits;
}

// kind indexes the label table; a kind of 4 or more gives 0.
std::uint8_t ExtensionLabel(std::uint8_t kind) {
  static const std::uint8_t labels[4] = {0xF9, 0x01, 0xFF, 0xFE};
  return kind < 4 ? labels[kind] : 0;
}

void TExtension::Assign(const toolkit::TPersistent* source) {
  if (const auto* o = dynamic_cast<const TExtension*>(source)) {
    if (o == this) return;
    BlockKind = o->BlockKind;
    FixedBytes = o->FixedBytes;
    // Lines are copied only when the source has them; otherwise this extension keeps its own.
    if (o->Lines) {
      if (!Lines) Lines = std::make_unique<toolkit::TStringList>();
      Lines->Assign(*o->Lines);
    }
    return;
  }
  TPersistent::Assign(source);
}

void GifImageRecord::Reset() {
  CommentLines.Clear();
  AspectByte = 0;
  TableBits = 0;
  ColorResolution = 0;
  GlobalTable.Clear();
  GifVersion = gvUnknown;
  Frames.clear();
  CanvasWidth = CanvasHeight = 0;
  BackColor = toolkit::clNone;
  LoopEnabled = false;
  // LoopCount stays 1 while LoopEnabled is false; a loop block read later sets both.
  LoopCount = 1;
}

// The canvas reaches the furthest right and bottom frame edges. A 10x10 frame at (5,0) and a 20x4
// frame at (0,8) give 20 by 12, and sizes clamp to the 16-bit fields.
void GifImageRecord::RecomputeCanvas() {
  // Frames without pixels only count when no frame has any.
  const bool anyPixels = std::any_of(Frames.begin(), Frames.end(),
                                     [](const GifFrameRecord& f) { return f.Item.Width > 0 && f.Item.Height > 0; });
  int w = 0, h = 0;
  for (const auto& f : Frames) {
    if (anyPixels && !(f.Item.Width > 0 && f.Item.Height > 0)) continue;
    w = std::max(w, f.Item.Width + f.Left);
    h = std::max(h, f.Item.Height + f.Top);
  }
  CanvasWidth = std::uint16_t(std::clamp(w, 0, 65535));
  CanvasHeight = std::uint16_t(std::clamp(h, 0, 65535));
}

static void ReadGifBlocks(GifImageRecord& image, TStream& m);

// Reads length bytes from the stream's position; a zero or negative length leaves the image empty.
// The WindowReader keeps parsing inside those bytes, and Finish moves the source past them only
// when parsing succeeds.
void ReadGif(GifImageRecord& image, TStream& stream, std::int64_t length) {
  image.Reset();
  if (length <= 0) return;
  // A source shorter than the length is refused before anything is read, as a copy would be.
  if (stream.Size() - stream.Position() < length) throw toolkit::EReadError("Stream read error");
  auto window = std::make_unique<WindowReader>(stream, length);
  ReadGifBlocks(image, *window);
  window->Finish();
}

// Checks signature and version, reads the logical screen and global table, then loops over blocks.
// Extensions before an image are gathered for that frame, and extensions with no image after them
// can become the image's comment.
static void ReadGifBlocks(GifImageRecord& image, TStream& m) {
  char sig[3], ver[3];
  m.ReadBuffer(sig, 3);
  if (!BytesEqual(sig, kSignature, 3)) throw EInvalidGraphicOperation("Unknown GIF version");
  m.ReadBuffer(ver, 3);
  image.GifVersion = gvUnknown;
  for (int v = 0; v < 3; ++v)
    if (BytesEqual(ver, kVersions[v], 3)) {
      image.GifVersion = std::uint8_t(v);
      break;
    }
  if (image.GifVersion == gvUnknown) throw EInvalidGraphicOperation("Unknown GIF version");
  image.CanvasWidth = Read16(m);
  image.CanvasHeight = Read16(m);
  const std::uint8_t packed = ReadByte(m);
  const std::uint8_t background = ReadByte(m);
  image.AspectByte = ReadByte(m);
  // Packed screen byte: bit 7 means a global table follows, bits 4 to 6 hold colour resolution
  // minus one, and bits 0 to 2 hold table size bits minus one. For example 0xF7 gives a 256-entry
  // table and resolution 8.
  image.TableBits = std::uint8_t((packed & 7) + 1);
  image.ColorResolution = std::uint8_t(((packed >> 4) & 7) + 1);
  if (packed & 0x80) {
    ReadTable(m, image.GlobalTable, image.TableBits);
    // The background index is only taken when it falls inside the table; otherwise BackColor stays
    // clNone.
    if (background < image.GlobalTable.Count) image.BackColor = TripletToColor(image.GlobalTable.Entries[background]);
  }

  std::uint8_t intro = NextIntroducer(m);
  // The loop ends on the trailer, on the 0 that NextIntroducer returns at the end, or when the
  // stream runs out.
  while (intro != 0 && intro != kTrailer && !AtEnd(m)) {
    ExtensionList gathered;
    while (intro == kExtensionIntroducer) {
      std::unique_ptr<TExtension> ext = ReadExtension(m);
      // A plain text block is dropped together with the extensions gathered before it, so its
      // graphic control does not pass to the next image.
      if (ext->BlockKind == ekPlainText) {
        gathered.clear();
      } else if (ext->BlockKind == ekApplication) {
        // A loop block sets looping for the whole image, capped at 30000 repeats, and is kept on
        // no frame; other application blocks are dropped.
        const int loops = LoopCountOf(*ext);
        if (loops >= 0) {
          image.LoopEnabled = true;
          image.LoopCount = std::uint16_t(std::min(loops, 30000));
        }
      } else {
        gathered.push_back(std::move(ext));
      }
      intro = AtEnd(m) ? kTrailer : NextIntroducer(m);
    }
    if (intro == kImageIntroducer) {
      GifFrameRecord frame;
      // Frames start with the global size bits; ReadFrame replaces them when a local table
      // follows.
      if (image.GlobalTable.Count > 0) frame.Item.TableBits = std::uint8_t(BitsForCount(int(image.GlobalTable.Count)));
      frame.Extensions = std::move(gathered);
      ReadFrame(image, frame, m);
      image.Frames.push_back(std::move(frame));
      intro = AtEnd(m) ? kTrailer : NextIntroducer(m);
      // Any other byte after an image ends the loop quietly and keeps the frames already read.
      if (intro != kExtensionIntroducer && intro != kImageIntroducer && intro != kTrailer) intro = 0;
    } else if (image.CommentLines.Count() == 0 && !gathered.empty()) {
      for (const auto& ext : gathered) {
        if (ext->BlockKind != ekComment || !ext->Lines) continue;
        if (image.CommentLines.Count() > 0) image.CommentLines.Add("\r\n\r\n");
        image.CommentLines.AddStrings(*ext->Lines);
      }
    } else if (intro != 0 && intro != kTrailer) {
      // Any other byte where an extension or image should start throws.
      StreamReadError();
    }
  }
}

// Rebuilds the frame's graphic control from DelayMs, KeyColor, KeyIndex and DisposalMethod,
// updating the last such block. A new block is added only when one of those values is set. Empty
// comment extensions are removed, and any extension left moves the file to version 89a.
void UpdateGraphicControl(GifImageRecord& image, GifFrameRecord& frame) {
  TExtension* gc = nullptr;
  for (auto& ext : frame.Extensions)
    if (ext->BlockKind == ekGraphicControl) gc = ext.get();
  if (!gc && (frame.DelayMs != 0 || frame.KeyColor != toolkit::clNone || frame.DisposalMethod != 0)) {
    auto ext = std::make_unique<TExtension>();
    ext->BlockKind = ekGraphicControl;
    // Block size 4 counts the flags, the two delay bytes and the index.
    ext->FixedBytes[0] = 4;
    gc = ext.get();
    frame.Extensions.push_back(std::move(ext));
  }
  if (gc) {
    // The delay is stored in hundredths, low byte first: 1234 ms is written as 123.
    const std::uint32_t delay = std::min(frame.DelayMs, kMaxGifDelayMs) / 10;
    gc->FixedBytes[2] = std::uint8_t(delay);
    gc->FixedBytes[3] = std::uint8_t(delay >> 8);
    int index = IndexOfColor(frame.Item.ColorTable, frame.KeyColor);
    // An index read past the table is written back as it was while its colour still stands.
    if (index < 0 && frame.KeyIndex >= 0 && frame.KeyColor == ColorOutsideTable(frame.Item.ColorTable))
      index = frame.KeyIndex;
    if (index >= 0) {
      gc->FixedBytes[4] = std::uint8_t(index);
      gc->FixedBytes[1] |= 1;
    } else {
      gc->FixedBytes[1] &= std::uint8_t(~1);
    }
    // Disposal goes into bits 2 to 4; the mask 0xE3 keeps the other bits, transparency among them.
    gc->FixedBytes[1] = std::uint8_t((gc->FixedBytes[1] & 0xE3) | ((frame.DisposalMethod & 7) << 2));
  }
  std::erase_if(frame.Extensions, [](const std::unique_ptr<TExtension>& e) {
    return e->BlockKind == ekComment && (!e->Lines || e->Lines->Count() == 0);
  });
  if (!frame.Extensions.empty()) image.GifVersion = gv89a;
}

namespace {

// The frame takes its new table, data and size; the image's global table and canvas follow.
void FinishEncodedFrame(GifImageRecord& image, GifFrameRecord& frame, int colors, int width, int height) {
  GifItemData& item = frame.Item;
  item.EncodedData->SetPosition(0);
  item.TableBits = std::uint8_t(BitsToHold(colors));
  // The first frame encoded into an image without a global table gives the image its table; later
  // frames keep theirs as local tables.
  if (image.GlobalTable.Count > 0) {
    frame.HasLocalTable = true;
  } else {
    image.GlobalTable = item.ColorTable;
    image.TableBits = item.TableBits;
    frame.HasLocalTable = false;
  }
  item.Width = width;
  item.Height = height;
  // The canvas only grows here; WriteGif recomputes it before writing.
  image.CanvasWidth = std::uint16_t(std::clamp(std::max<int>(image.CanvasWidth, width + frame.Left), 0, 65535));
  image.CanvasHeight = std::uint16_t(std::clamp(std::max<int>(image.CanvasHeight, height + frame.Top), 0, 65535));
}

// Clears old data and resets KeyIndex, so a key read past an old table does not carry over to the
// new data.
void StartEncodedFrame(GifFrameRecord& frame, int width, int height, int bitCount) {
  frame.IsInterlaced = false;
  frame.KeyIndex = -1;
  if (frame.Item.EncodedData) frame.Item.EncodedData->Clear();
  else frame.Item.EncodedData = std::make_unique<TMemoryStream>();
  // Room for the most LZW can make (a code of up to 12 bits per pixel and the block lengths):
  // memory never written is not taken, and the data never has to grow.
  const std::int64_t pixels = std::int64_t(std::max(width, 0)) * std::max(height, 0);
  // For 100x100 pixels at 8 bits: 10000*12/8+16 = 15016, plus 58 for length bytes and 16 more,
  // gives a capacity of 15090.
  const std::int64_t most = pixels * std::max(bitCount + 1, 12) / 8 + 16;
  frame.Item.EncodedData->SetCapacity(most + most / 255 + 16);
}

}  // namespace

// Turns a bitmap into the frame's LZW data and colour table. 1-, 4- and 8-bit bitmaps are coded
// from their own indices. Other bitmaps go through an 8-bit bitmap file in memory, reduced to grey
// levels when GrayOnly is set, and its header gives size, depth, palette and rows. An empty bitmap
// throws, and a failed encode leaves the frame without data.
void EncodeFrame(GifImageRecord& image, GifFrameRecord& frame, const toolkit::TBitmap& bitmap,
                 const GifProgress& progress) {
  if (bitmap.Empty()) throw EInvalidGraphicOperation("No GIF Data to write");
  const toolkit::TPixelFormat pf = BitmapPixelFormat(bitmap);
  if (pf == toolkit::pf1bit || pf == toolkit::pf4bit || pf == toolkit::pf8bit) {
    // An indexed bitmap is encoded from its own rows, with its palette padded to the depth's
    // count: the same table and codes as through its bitmap file.
    const int bitCount = toolkit::PixelFormatBits(pf);
    const int colors = 1 << bitCount;
    StartEncodedFrame(frame, bitmap.Width(), bitmap.Height(), bitCount);
    GifItemData& item = frame.Item;
    item.ColorTable.Clear();
    item.ColorTable.Count = std::uint32_t(colors);
    const auto& palette = bitmap.Palette();
    for (int i = 0; i < colors; ++i) {
      // Palette entries the bitmap lacks are filled with black.
      const TColor c = std::size_t(i) < palette.size() ? palette[std::size_t(i)] : toolkit::clBlack;
      item.ColorTable.Entries[i][0] = std::uint8_t(toolkit::GetRValue(c));
      item.ColorTable.Entries[i][1] = std::uint8_t(toolkit::GetGValue(c));
      item.ColorTable.Entries[i][2] = std::uint8_t(toolkit::GetBValue(c));
    }
    try {
      EncodeLzwIndices(*item.EncodedData, bitmap.Width(), bitmap.Height(), bitCount, false, bitmap.ScanLine(0),
                       bitmap.Width(), progress);
    } catch (...) {
      item.EncodedData.reset();
      throw;
    }
    FinishEncodedFrame(image, frame, colors, bitmap.Width(), bitmap.Height());
    return;
  }
  const std::uint8_t method = frame.GrayOnly ? std::uint8_t(rmGrayLevels) : kDefaultReduction;
  std::unique_ptr<TMemoryStream> bmp = BitmapToMemoryStream(bitmap, toolkit::pf8bit, method);
  if (method == rmGrayLevels) frame.GrayOnly = true;
  const std::uint8_t* b = bmp->Memory();
  auto get32 = [&](int at) { return std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24); };
  // Bitmap file fields, low byte first: pixel offset at 10, info header size at 14, width at 18,
  // height at 22 and bit count at 28.
  const int bitCount = b[28] | b[29] << 8;
  const int colors = bitCount == 1 ? 2 : bitCount == 4 ? 16 : bitCount == 8 ? 256 : 0;
  if (!colors) throw EInvalidGraphicOperation("GIF image encoding error");
  const int width = int(get32(18)), height = int(get32(22));
  const std::uint32_t headerSize = get32(14), offset = get32(10);
  // The file must hold every row, and its palette must end by the pixel offset; otherwise the
  // reads below would run past its memory.
  if (bmp->Size() < std::int64_t(offset) + DibRowBytes(std::int64_t(width) * bitCount) * height ||
      14 + headerSize + std::uint32_t(colors) * 4 > offset)
    throw EInvalidGraphicOperation("GIF image encoding error");
  StartEncodedFrame(frame, width, height, bitCount);
  GifItemData& item = frame.Item;
  item.ColorTable.Clear();
  item.ColorTable.Count = std::uint32_t(colors);
  for (int i = 0; i < colors; ++i) {
    const std::uint8_t* e = b + 14 + headerSize + 4 * i;
    // Bitmap palette entries are blue, green, red, while the table wants red, green, blue.
    item.ColorTable.Entries[i][0] = e[2];
    item.ColorTable.Entries[i][1] = e[1];
    item.ColorTable.Entries[i][2] = e[0];
  }
  try {
    EncodeLzw(*item.EncodedData, width, height, bitCount, false, b + offset, progress);
  } catch (...) {
    item.EncodedData.reset();
    throw;
  }
  FinishEncodedFrame(image, frame, colors, width, height);
}

// Writes the image as a GIF to the stream, preceded by a 32-bit little-endian byte count when
// withLength is set. Frames without encoded data are first encoded from their Bitmap, and a frame
// with neither throws, as does an image with no frames. Graphic control blocks, version, canvas
// and table bits of the image are updated as it is written.
void WriteGif(GifImageRecord& image, TStream& stream, bool withLength, const GifProgress& progress) {
  if (image.Frames.empty()) throw EInvalidGraphicOperation("No GIF Data to write");
  for (auto& f : image.Frames)
    if (!f.Item.EncodedData || f.Item.EncodedData->Size() == 0) {
      if (!f.Bitmap) throw EInvalidGraphicOperation("No GIF Data to write");
      EncodeFrame(image, f, *f.Bitmap, progress);
    }
  for (auto& f : image.Frames) UpdateGraphicControl(image, f);
  if (image.CommentLines.Count() > 0) image.GifVersion = gv89a;
  // A version never set is written as the older one: three zero bytes would make the file
  // unreadable.
  if (image.GifVersion == gvUnknown) image.GifVersion = gv87a;

  // With a length the bytes are counted in memory first; otherwise they go to the stream in
  // large pieces as they are made.
  TMemoryStream counted;
  std::unique_ptr<BufferedWriter> direct;
  if (!withLength) direct = std::make_unique<BufferedWriter>(stream);
  TStream& m = withLength ? static_cast<TStream&>(counted) : *direct;
  m.WriteBuffer(kSignature, 3);
  m.WriteBuffer(kVersions[std::min<int>(image.GifVersion, gv89a)], 3);
  image.RecomputeCanvas();
  Write16(m, image.CanvasWidth);
  Write16(m, image.CanvasHeight);
  int globalBits = 0;
  if (image.GlobalTable.Count > 0) {
    globalBits = BitsForCount(int(image.GlobalTable.Count));
    // The size bits must match the table written.
    image.TableBits = std::uint8_t(globalBits);
    // Colour resolution is written equal to the table size: 8 bits gives 0x80 + 0x70 + 7 = 0xF7.
    WriteByte(m, std::uint8_t(0x80 + (globalBits - 1) * 16 + (globalBits - 1)));
  } else {
    WriteByte(m, 0);
  }
  // A background colour not in the global table is written as index 0.
  int background = IndexOfColor(image.GlobalTable, image.BackColor);
  WriteByte(m, std::uint8_t(background < 0 ? 0 : background));
  WriteByte(m, image.AspectByte);
  if (globalBits) m.WriteBuffer(image.GlobalTable.Entries, std::int64_t(image.GlobalTable.Count) * 3);

  // An image with a single frame is written without a loop block, whatever LoopEnabled says.
  if (image.LoopEnabled && image.Frames.size() > 1) {
    WriteByte(m, kExtensionIntroducer);
    WriteByte(m, 0xFF);
    WriteByte(m, 11);
    m.WriteBuffer(kNetscape, 11);
    // One 3-byte sub-block: 1, then LoopCount low byte first, then the terminator.
    WriteByte(m, 3);
    WriteByte(m, 1);
    Write16(m, image.LoopCount);
    WriteByte(m, 0);
  }

  for (auto& f : image.Frames) {
    // A zero width or height is read as the screen's: a frame without pixels on a screen that
    // has some would come back as a frame of the screen's size (often too large to decode).
    if ((f.Item.Width == 0 && image.CanvasWidth > 0) || (f.Item.Height == 0 && image.CanvasHeight > 0)) continue;
    for (const auto& ext : f.Extensions) {
      WriteByte(m, kExtensionIntroducer);
      WriteByte(m, ExtensionLabel(ext->BlockKind));
      // Graphic control writes its 6 fixed bytes, terminator included. Plain text and application
      // write their fixed part and then sub-blocks, and comments have sub-blocks only.
      switch (ext->BlockKind) {
        case ekGraphicControl: m.WriteBuffer(ext->FixedBytes.data(), 6); break;
        case ekPlainText:
          m.WriteBuffer(ext->FixedBytes.data(), 13);
          WriteSubBlocks(m, ext->Lines.get());
          break;
        case ekApplication:
          m.WriteBuffer(ext->FixedBytes.data(), 12);
          WriteSubBlocks(m, ext->Lines.get());
          break;
        default: WriteSubBlocks(m, ext->Lines.get());
      }
    }
    WriteByte(m, kImageIntroducer);
    Write16(m, f.Left);
    Write16(m, f.Top);
    Write16(m, f.Item.Width);
    Write16(m, f.Item.Height);
    std::uint8_t packed = 0;
    if (f.HasLocalTable) {
      // The size bits follow the entries held, not an earlier TableBits: a 5-entry table is
      // written as 8 entries with size bits 3.
      f.Item.TableBits = std::uint8_t(BitsToHold(int(f.Item.ColorTable.Count)));
      packed = std::uint8_t(0x80 + f.Item.TableBits - 1);
    }
    if (f.IsInterlaced) packed |= 0x40;
    WriteByte(m, packed);
    if (f.HasLocalTable) {
      // Padded to the declared power of two so that readers find the data where it is.
      std::uint8_t entries[256][3] = {};
      std::memcpy(entries, f.Item.ColorTable.Entries, std::min<std::uint32_t>(f.Item.ColorTable.Count, 256) * 3);
      m.WriteBuffer(entries, (std::int64_t(1) << f.Item.TableBits) * 3);
    }
    f.Item.EncodedData->SetPosition(0);
    // The encoded data follows the descriptor and table unchanged.
    m.WriteBuffer(f.Item.EncodedData->Memory(), f.Item.EncodedData->Size());
  }
  // The image comment comes after all frames, just before the trailer.
  if (image.CommentLines.Count() > 0) {
    WriteByte(m, kExtensionIntroducer);
    WriteByte(m, 0xFE);
    WriteSubBlocks(m, &image.CommentLines);
  }
  WriteByte(m, kTrailer);
  if (withLength) {
    // The counted size is written low byte first, then the counted bytes.
    const std::uint32_t size = std::uint32_t(counted.Size());
    const std::uint8_t b[4] = {std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16), std::uint8_t(size >> 24)};
    stream.WriteBuffer(b, 4);
    stream.WriteBuffer(counted.Memory(), counted.Size());
  } else {
    // Bytes still in the writer's buffer would otherwise never reach the stream.
    direct->Flush();
  }
}

namespace {

// Bits that every pixel value of the frame fits in: its table's, but at least the data's code
// size (literals run up to the clear code) and the transparent index read past the table.
int DecodeBits(const GifFrameRecord& frame) {
  int bits = frame.Item.TableBits;
  if (frame.Item.ColorTable.Count == 0 && bits == 0) bits = 1;  // no table at all
  if (bits < 1 || bits > 8) throw EInvalidGraphicOperation("Wrong number of colors; must be a power of 2");
  if (frame.Item.EncodedData && frame.Item.EncodedData->Size() > 0)
    bits = std::max<int>(bits, std::clamp<int>(frame.Item.EncodedData->Memory()[0], 1, 8));
  // Table bits 2 with a code size byte of 8 give 8; a KeyIndex of 20 on 4 bits gives
  // BitsToHold(21) = 5.
  if (frame.KeyIndex >= 0) bits = std::max(bits, BitsToHold(frame.KeyIndex + 1));
  return bits;
}

}  // namespace

// Builds a full bitmap file in memory from the frame: headers and palette, then rows decoded by
// DecodeLzw. The depth is 1, 4 or 8 bits, chosen from DecodeBits, so 5 bits pick 8. DecodeLzw's
// result is ORed into Broken, so a frame once marked broken stays so. The returned stream is at
// position 0.
std::unique_ptr<TMemoryStream> DecodeToDib(GifFrameRecord& frame, const GifProgress& progress) {
  const int tableBits = DecodeBits(frame);
  int bpp;
  if (tableBits == 1) bpp = 1;
  else if (tableBits <= 4) bpp = 4;
  else bpp = 8;
  const std::int64_t width = std::max(frame.Item.Width, 0), height = std::max(frame.Item.Height, 0);
  // A declared size is only a claim: refuse one that would take more memory than any frame may.
  if (width * height > kMaxGifFramePixels) throw EInvalidGraphicOperation("GIF image too large");
  const std::int64_t imageSize = height * DibRowBytes(bpp * width);
  const std::uint32_t paletteBytes = (1u << bpp) * 4;
  // 54 bytes for the 14-byte file header and the 40-byte info header, then 4 bytes per palette
  // entry.
  std::vector<std::uint8_t> head(54 + paletteBytes, 0);
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) head[at + i] = std::uint8_t(v >> (8 * i));
  };
  head[0] = 'B';
  head[1] = 'M';
  put32(2, std::uint32_t(imageSize + paletteBytes + 54));
  put32(10, paletteBytes + 54);
  put32(14, 40);
  put32(18, std::uint32_t(width));
  put32(22, std::uint32_t(height));
  // One plane; compression and the fields after it stay zero.
  head[26] = 1;
  head[28] = std::uint8_t(bpp);
  put32(34, std::uint32_t(imageSize));
  const GifColorTable& table = frame.Item.ColorTable;
  // Slots past the table get the key colour at KeyIndex, grey levels when the frame has no table,
  // and mid grey otherwise.
  for (std::uint32_t i = 0; i < (1u << bpp); ++i) {
    std::uint8_t* e = &head[54 + 4 * i];
    if (i < table.Count) {
      e[0] = table.Entries[i][2];
      e[1] = table.Entries[i][1];
      e[2] = table.Entries[i][0];
    } else if (frame.KeyIndex >= 0 && i == std::uint32_t(frame.KeyIndex) && frame.KeyColor != toolkit::clNone) {
      e[0] = std::uint8_t(toolkit::GetBValue(frame.KeyColor));
      e[1] = std::uint8_t(toolkit::GetGValue(frame.KeyColor));
      e[2] = std::uint8_t(toolkit::GetRValue(frame.KeyColor));
    } else if (table.Count == 0) {
      // No colour table anywhere: the grey levels other readers fall back to.
      e[0] = e[1] = e[2] = std::uint8_t(i);
    } else {
      e[0] = e[1] = e[2] = e[3] = 128;
    }
  }
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(head.data(), std::int64_t(head.size()));
  // Pixels the data does not reach stay at index 0.
  std::vector<std::uint8_t> pixels(size_t(imageSize), 0);
  if (frame.Item.EncodedData && imageSize > 0) {
    frame.Item.EncodedData->SetPosition(0);
    frame.Broken |= DecodeLzw(*frame.Item.EncodedData, tableBits, int(width), int(height), bpp, frame.IsInterlaced,
                              pixels.data(), progress);
    frame.Item.EncodedData->SetPosition(0);
  }
  stream->WriteBuffer(pixels.data(), imageSize);
  stream->SetPosition(0);
  return stream;
}

// Decodes the frame into the bitmap with the depth and palette of DecodeToDib, using
// DecodeLzwIndices on the encoded bytes directly, so the data's position is not touched. A frame
// larger than kMaxGifFramePixels throws before its pixels are allocated.
void DecodeToBitmap(GifFrameRecord& frame, toolkit::TBitmap& bitmap, const GifProgress& progress) {
  const int tableBits = DecodeBits(frame);
  const int bpp = tableBits == 1 ? 1 : tableBits <= 4 ? 4 : 8;
  const std::int64_t width = std::max(frame.Item.Width, 0), height = std::max(frame.Item.Height, 0);
  if (width * height > kMaxGifFramePixels) throw EInvalidGraphicOperation("GIF image too large");
  // The same palette as the bitmap file of DecodeToDib.
  const GifColorTable& table = frame.Item.ColorTable;
  std::vector<TColor> palette(std::size_t(1) << bpp);
  for (std::uint32_t i = 0; i < palette.size(); ++i) {
    if (i < table.Count) palette[i] = TripletToColor(table.Entries[i]);
    else if (frame.KeyIndex >= 0 && i == std::uint32_t(frame.KeyIndex) && frame.KeyColor != toolkit::clNone)
      palette[i] = frame.KeyColor & 0xFFFFFF;
    else if (table.Count == 0) palette[i] = toolkit::RGB(i, i, i);
    else palette[i] = toolkit::RGB(128, 128, 128);
  }
  // Decoded straight into the bitmap's own pixels: one byte per pixel, top row first.
  std::vector<std::uint8_t> pixels(std::size_t(width * height), 0);
  if (frame.Item.EncodedData && !pixels.empty())
    frame.Broken |= DecodeLzwIndices(frame.Item.EncodedData->Memory(), frame.Item.EncodedData->Size(), tableBits,
                                     int(width), int(height), frame.IsInterlaced, pixels.data(), progress);
  // Same depth choice as DecodeToDib: 1 bit, up to 4 bits as 4, otherwise 8.
  const toolkit::TPixelFormat pf = bpp == 1 ? toolkit::pf1bit : bpp == 4 ? toolkit::pf4bit : toolkit::pf8bit;
  bitmap.AdoptIndexed(int(width), int(height), pf, std::move(palette), std::move(pixels));
}

}  // namespace imaging
