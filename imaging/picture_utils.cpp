/*
 * Turns bitmaps into bitmap files held in memory, reducing colours when needed.
 * BitmapToMemoryStream saves the bitmap as it is, lets the bitmap convert itself to 1, 4 or 24
 * bits, or, for 8 bits, reads every pixel into Bgr values. In that last case ReducePixels builds a
 * palette and one index per pixel, and the headers are written by hand. ReducePixels uses one of
 * six methods: a popularity histogram, a median cut over a 4096-cell cube, two fixed cubes built
 * on the shared level tables, an interleaved ramp or grey levels. A stretch-blit that skips a key
 * colour and the drag-cursor setup complete the file.
 */
#include "imaging/picture_utils.h"

#include <QColor>
#include <algorithm>
#include <cstring>

#include "imaging/icon_utils.h"

namespace imaging {

using toolkit::GetBValue;
using toolkit::GetGValue;
using toolkit::GetRValue;

// Palette sizes of the indexed formats; any other format, 24-bit included, gives 0.
int PixelFormatColors(TPixelFormat pf) {
  switch (pf) {
    case toolkit::pf1bit: return 2;
    case toolkit::pf4bit: return 16;
    case toolkit::pf8bit: return 256;
    default: return 0;
  }
}

TPixelFormat BitmapPixelFormat(const TBitmap& bitmap) { return bitmap.PixelFormat(); }

// --- level scales ---------------------------------------------------------------------------

namespace {

// scale[n] holds n evenly spread byte values for n = 4, 6, 7 and 8, and the other slots stay
// empty. nearest[n][v] is the index of the level closest to v. The strict < keeps the lower index
// on a tie: for n = 8, value 18 is 18 away from both 0 and 36 and maps to 0.
struct LevelTables {
  std::vector<std::uint8_t> scale[9];
  std::uint8_t nearest[9][256];
  LevelTables() {
    scale[4] = {0, 85, 170, 255};
    scale[6] = {0, 51, 102, 153, 204, 255};
    scale[7] = {0, 43, 85, 128, 170, 213, 255};
    scale[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    for (int n : {4, 6, 7, 8})
      for (int v = 0; v < 256; ++v) {
        int best = 0;
        for (int i = 1; i < n; ++i)
          if (std::abs(v - scale[n][i]) < std::abs(v - scale[n][best])) best = i;
        nearest[n][v] = std::uint8_t(best);
      }
  }
};

// A function-local static, so the tables are built on the first call and C++ runs that
// initialisation only once, even across threads.
const LevelTables& Levels() {
  static const LevelTables tables;  // built once, on first use
  return tables;
}

bool ValidScale(int levels) { return levels == 4 || levels == 6 || levels == 7 || levels == 8; }

}  // namespace

// A level count outside 4, 6, 7, 8 gives 0. Values are clamped first, so NearestLevel(4, 300)
// looks up 255 and returns 3.
int NearestLevel(int levels, int value) {
  if (!ValidScale(levels)) return 0;
  return Levels().nearest[levels][std::clamp(value, 0, 255)];
}

// An unsupported count returns a shared empty vector, so indexing the result is only valid for 4,
// 6, 7 or 8.
const std::vector<std::uint8_t>& LevelScale(int levels) {
  static const std::vector<std::uint8_t> none;
  return ValidScale(levels) ? Levels().scale[levels] : none;
}

// --- histogram (method 0) -------------------------------------------------------------------

namespace {

// With more slots than the most entries there can be, at least 3142 slots stay free, so the probe
// loop in Find always reaches an empty slot and ends.
constexpr int kHashSlots = 5191;
constexpr int kMaxEntries = 2049;
// Entry indexes stay below 2049, so they can never equal this marker.
constexpr std::uint16_t kEmptySlot = 0xFFFF;

// Index is 0 until selection, then holds the palette index given to this colour. Count is the
// number of pixels seen with this masked colour.
struct HistEntry {
  std::uint8_t B, G, R;
  std::uint16_t Index;
  std::uint32_t Count;
  bool Chosen;
};

// The masks start with all bits set. DropBit clears one more low bit so that neighbouring colours
// merge into one entry on the next pass.
struct Histogram {
  std::uint8_t maskR = 255, maskG = 255, maskB = 255;
  std::vector<HistEntry> entries;
  std::uint16_t hashSlots[kHashSlots];

  // Must run before each pass, because entries found under the old masks no longer match the new
  // ones.
  void Clear() {
    entries.clear();
    std::fill(std::begin(hashSlots), std::end(hashSlots), kEmptySlot);
  }
  // Entry of the masked colour, added when missing; -1 when the store is full.
  int Find(const Bgr& p, bool add) {
    // The stored colour is the masked one, so every pixel that agrees in the kept bits shares one
    // entry.
    const int r = p.R & maskR, g = p.G & maskG, b = p.B & maskB;
    // Each sum is at most 510, and 510³ = 132,651,000 fits in 32 bits, so the product cannot wrap
    // before the modulo.
    int slot = int((std::uint32_t(r + g) * std::uint32_t(b + g) * std::uint32_t(r + b)) % kHashSlots);
    while (hashSlots[slot] != kEmptySlot) {
      const HistEntry& e = entries[hashSlots[slot]];
      if (e.R == r && e.G == g && e.B == b) return hashSlots[slot];
      slot = slot == kHashSlots - 1 ? 0 : slot + 1;
    }
    // With add false, or when 2049 entries already exist, a new colour gives -1 instead of an
    // entry.
    if (!add || int(entries.size()) == kMaxEntries) return -1;
    entries.push_back({std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0, 0, false});
    hashSlots[slot] = std::uint16_t(entries.size() - 1);
    return hashSlots[slot];
  }
  // Starting from all masks at 255, successive calls shift blue, then red, then green: 255<<1
  // truncates to 254, so three calls leave every mask at 254, and the cycle repeats one bit at a
  // time.
  void DropBit() {
    if (maskR < maskG)
      maskG = std::uint8_t(maskG << 1);
    else if (maskB < maskR)
      maskR = std::uint8_t(maskR << 1);
    else
      maskB = std::uint8_t(maskB << 1);
  }
};

// Passes repeat with coarser masks until all distinct colours fit in 2049 entries. The 256 most
// frequent entries then become the palette, and every other entry maps to its nearest palette
// colour. Once all masks reach 0 every pixel shares one entry, so the outer loop always ends.
Reduction ReduceHistogram(const std::vector<Bgr>& pixels) {
  Reduction out;
  auto h = std::make_unique<Histogram>();
  // Holds each pixel's entry from the last pass, the one that completed.
  std::vector<std::uint16_t> entryOf(pixels.size());
  for (;;) {
    h->Clear();
    bool full = false;
    for (size_t i = 0; i < pixels.size(); ++i) {
      const int e = h->Find(pixels[i], true);
      if (e < 0) {
        full = true;
        break;
      }
      ++h->entries[e].Count;
      entryOf[i] = std::uint16_t(e);
    }
    if (!full) break;
    h->DropBit();
  }
  auto& entries = h->entries;
  // Each round scans all entries for the largest unchosen count. The strict > keeps the earliest
  // entry among equal counts.
  const int chosen = std::min<int>(256, int(entries.size()));
  for (int i = 0; i < chosen; ++i) {
    int best = -1;
    for (size_t k = 0; k < entries.size(); ++k)
      if (!entries[k].Chosen && (best < 0 || entries[k].Count > entries[best].Count)) best = int(k);
    HistEntry& e = entries[best];
    e.Chosen = true;
    e.Index = std::uint16_t(i);
    e.Count = 0;
    out.Palette[i] = {e.B, e.G, e.R, 0};
  }
  // Entries past the chosen ones are grey. They only exist when every histogram entry was chosen,
  // so no pixel maps to them.
  for (int i = chosen; i < 256; ++i) out.Palette[i] = {128, 128, 128, 0};
  for (auto& e : entries) {
    if (e.Chosen) continue;
    // 0x30000 = 196608 is above the largest squared distance, 3 × 255² = 195075, so the first
    // palette entry always sets Index. After that the strict < keeps the lowest index among
    // equally near colours.
    long bound = 0x30000;
    for (int i = 0; i < 256; ++i) {
      const long dr = e.R - out.Palette[i].Red, dg = e.G - out.Palette[i].Green, db = e.B - out.Palette[i].Blue;
      const long d = dr * dr + dg * dg + db * db;
      if (d < bound) {
        bound = d;
        e.Index = std::uint16_t(i);
      }
    }
  }
  out.Indexes.resize(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) out.Indexes[i] = std::uint8_t(entries[entryOf[i]].Index);
  // 0 in the colours-used field means a full palette for an 8-bit bitmap file.
  out.ColorsUsed = 0;
  return out;
}

// --- quantizer (method 1) -------------------------------------------------------------------

struct Cell {
  // Cell levels are the top four bits of each channel, 0..15.
  std::uint8_t Level[3];  // red, green, blue
  // Index of the box that owns the cell, set only when the palette is built.
  std::uint16_t Box;
  std::uint32_t Count;
  // Next cell of the same box, or -1 at the end of that box's list.
  int Next;
};
struct Box {
  // Low and Extent are byte ranges per channel, used only to choose which box and channel to split
  // next.
  int Low[3], Extent[3];
  int CellCount;
  std::uint64_t PixelTotal;
  // Head of the box's cell list, or -1 when the box has no cells.
  int First;
};

// Median cut: pixels are counted into cells, one box is split at a time until there are wanted
// boxes or none has two cells, and each box becomes one palette colour.
Reduction ReduceQuantizer(const std::vector<Bgr>& pixels, int wanted) {
  Reduction out;
  std::vector<Cell> cells(4096);
  // Cell i has red i >> 8, green (i >> 4) & 15 and blue i & 15.
  for (int i = 0; i < 4096; ++i) cells[i] = {{std::uint8_t(i >> 8), std::uint8_t((i >> 4) & 15), std::uint8_t(i & 15)}, 0, 0, -1};
  std::vector<std::uint16_t> cellOf(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Example: R 200, G 17, B 255 gives 12 × 256 + 1 × 16 + 15 = 3103.
    const int c = (pixels[i].R / 16) * 256 + (pixels[i].G / 16) * 16 + pixels[i].B / 16;
    cellOf[i] = std::uint16_t(c);
    ++cells[c].Count;
  }
  std::vector<Box> boxes;
  Box first{{0, 0, 0}, {255, 255, 255}, 0, pixels.size(), -1};
  int last = -1;
  // Only cells with pixels are linked, in ascending index order.
  for (int i = 0; i < 4096; ++i) {
    if (!cells[i].Count) continue;
    if (last < 0) first.First = i;
    else cells[last].Next = i;
    last = i;
    ++first.CellCount;
  }
  boxes.push_back(first);
  std::vector<int> sortBuf;
  // The box with the widest extent on any channel is split on that channel; the strict > keeps the
  // first box and channel on a tie. Boxes with one cell cannot split, and when none can, the loop
  // stops with fewer boxes.
  while (int(boxes.size()) < wanted) {
    int best = -1, channel = 0, bestExtent = -1;
    for (size_t b = 0; b < boxes.size(); ++b) {
      if (boxes[b].CellCount <= 1) continue;
      for (int ch = 0; ch < 3; ++ch)
        if (boxes[b].Extent[ch] > bestExtent) {
          bestExtent = boxes[b].Extent[ch];
          best = int(b);
          channel = ch;
        }
    }
    if (best < 0) break;
    Box& old = boxes[best];
    sortBuf.clear();
    for (int c = old.First; c >= 0; c = cells[c].Next) sortBuf.push_back(c);
    std::stable_sort(sortBuf.begin(), sortBuf.end(),
                     [&](int a, int b) { return cells[a].Level[channel] < cells[b].Level[channel]; });
    // The first half always keeps one cell, so a cell holding most of the pixels cannot leave
    // an empty box behind; the second half always gets one too.
    const size_t n = sortBuf.size();
    // Example: counts in sorted order 5, 3, 2 (total 10). sum starts at 5, and 2 × (5 + 3) = 16
    // exceeds 10, so k = 1: the old box keeps one cell with 5 pixels and the new box takes two
    // cells with 5.
    size_t k = 1;
    std::uint64_t sum = cells[sortBuf[0]].Count;
    while (k < n - 1 && 2 * (sum + cells[sortBuf[k]].Count) <= old.PixelTotal) sum += cells[sortBuf[k++]].Count;
    Box added = old;
    added.First = sortBuf[k];
    added.CellCount = int(n - k);
    added.PixelTotal = old.PixelTotal - sum;
    // Relinks the sorted cells into two lists, cutting the chain before position k.
    for (size_t i = 0; i < n; ++i) cells[sortBuf[i]].Next = (i + 1 < n && i + 1 != k) ? sortBuf[i + 1] : -1;
    old.First = sortBuf[0];
    old.CellCount = int(k);
    old.PixelTotal = sum;
    // Example: a box with Low 0 and Extent 255 split between cells of level 5 and 6. newLow is 96,
    // the new box becomes Low 96, Extent 159, and the old box's Extent becomes 80.
    const int newLow = cells[sortBuf[k]].Level[channel] * 16;
    added.Extent[channel] = std::max(0, added.Extent[channel] - (newLow - added.Low[channel]));
    added.Low[channel] = newLow;
    old.Extent[channel] = std::max(0, cells[sortBuf[k - 1]].Level[channel] * 16 - old.Low[channel]);
    // push_back may move the vector, so all writes through old must come before this line.
    boxes.push_back(added);
  }
  // With no pixels, the single box has no cells and is skipped. Palette entry 0 stays zero, yet
  // ColorsUsed still counts 1.
  for (size_t b = 0; b < boxes.size(); ++b) {
    if (!boxes[b].CellCount) continue;
    std::uint32_t sum[3] = {0, 0, 0};
    for (int c = boxes[b].First; c >= 0; c = cells[c].Next) {
      cells[c].Box = std::uint16_t(b);
      for (int ch = 0; ch < 3; ++ch) sum[ch] += cells[c].Level[ch] * 16u;
    }
    int v[3];
    // Averages the cells' lower corners (level × 16) and adds 15 before dividing. Example: levels
    // 3 and 4 give (48 + 64 + 15) / 2 = 63.
    for (int ch = 0; ch < 3; ++ch) v[ch] = int((sum[ch] + 15) / std::uint32_t(boxes[b].CellCount));
    // Colours with every channel at 16 or less are snapped to black.
    if (v[0] <= 16 && v[1] <= 16 && v[2] <= 16) v[0] = v[1] = v[2] = 0;
    out.Palette[b] = {std::uint8_t(v[2]), std::uint8_t(v[1]), std::uint8_t(v[0]), 0};
  }
  out.ColorsUsed = std::uint32_t(boxes.size());
  out.Indexes.resize(pixels.size());
  // Box numbers stay below wanted, which is 256, so they fit in a byte.
  for (size_t i = 0; i < pixels.size(); ++i) out.Indexes[i] = std::uint8_t(cells[cellOf[i]].Box);
  return out;
}

}  // namespace

// width and height are used only by the interleave method, to find each pixel's row and column.
Reduction ReducePixels(const std::vector<Bgr>& pixels, int width, int height, std::uint8_t method) {
  switch (method) {
    case rmHistogram: return ReduceHistogram(pixels);
    case rmQuantizer: return ReduceQuantizer(pixels, 256);
    default: break;
  }
  Reduction out;
  out.Indexes.resize(pixels.size());
  // Reserved is 128 in the palette slots the fixed cubes leave unused.
  const PaletteEntry unused{128, 128, 128, 128};
  // Example: width 4, height 3, i = 5 gives row 3 − 1 − 1 = 1 and col 1.
  auto at = [&](size_t i, int& row, int& col) {
    // Rows are counted as the bitmap file stores them, from the bottom.
    row = height - 1 - int(i / size_t(width));
    col = int(i % size_t(width));
  };
  switch (method) {
    case rmFixed784:
    case rmFixed666: {
      const bool f784 = method == rmFixed784;
      // 7 × 8 × 4 = 224 and 6 × 6 × 6 = 216 palette entries are used; the rest keep the unused
      // entry.
      const int nr = f784 ? 7 : 6, ng = f784 ? 8 : 6, nb = f784 ? 4 : 6;
      const int used = nr * ng * nb;
      out.Palette.fill(unused);
      for (int r = 0; r < nr; ++r)
        for (int g = 0; g < ng; ++g)
          for (int b = 0; b < nb; ++b)
            out.Palette[(r * ng + g) * nb + b] = {LevelScale(nb)[b], LevelScale(ng)[g], LevelScale(nr)[r], 0};
      for (size_t i = 0; i < pixels.size(); ++i)
        out.Indexes[i] = std::uint8_t((NearestLevel(nr, pixels[i].R) * ng + NearestLevel(ng, pixels[i].G)) * nb +
                                      NearestLevel(nb, pixels[i].B));
      out.ColorsUsed = std::uint32_t(used);
      break;
    }
    case rmInterleave: {
      // Entries are stored blue, green, red, so 0–63 ramp red, 64–127 green and 128–191 blue in
      // steps of 4. Entries 192–255 stay zero, and ColorsUsed stays 0.
      for (int i = 0; i < 64; ++i) {
        out.Palette[i] = {0, 0, std::uint8_t(4 * i), 0};
        out.Palette[64 + i] = {0, std::uint8_t(4 * i), 0, 0};
        out.Palette[128 + i] = {std::uint8_t(4 * i), 0, 0, 0};
      }
      for (size_t i = 0; i < pixels.size(); ++i) {
        int row, col;
        at(i, row, col);
        // Each pixel keeps only one channel, picked by its diagonal. Red 255 where (row + col) % 3
        // is 0 becomes index 63, shown as red 252.
        switch ((row + col) % 3) {
          case 0: out.Indexes[i] = pixels[i].R / 4; break;
          case 1: out.Indexes[i] = std::uint8_t(64 + pixels[i].G / 4); break;
          default: out.Indexes[i] = std::uint8_t(128 + pixels[i].B / 4);
        }
      }
      break;
    }
    case rmGrayLevels:
      for (int i = 0; i < 256; ++i) out.Palette[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
      for (size_t i = 0; i < pixels.size(); ++i)
        out.Indexes[i] = std::uint8_t((pixels[i].R * 77 + pixels[i].G * 150 + pixels[i].B * 29) >> 8);
      break;
    default:
      throw EPictureError("BitmapToMemoryStream: pixel format not implemented");
  }
  return out;
}

// --- bitmap files in memory -----------------------------------------------------------------

namespace {

// Little-endian writes, the byte order of bitmap file headers.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace

// Throws when the bitmap has no handle. The returned stream is always rewound to position 0.
std::unique_ptr<TMemoryStream> BitmapToMemoryStream(const TBitmap& bitmap, TPixelFormat format, std::uint8_t method) {
  if (!bitmap.HandleAllocated()) throw toolkit::EInvalidGraphic("Image bitmap incorrecte");
  auto stream = std::make_unique<TMemoryStream>();
  // A bitmap already in the requested format is saved unchanged, except that grey levels always go
  // through the 8-bit path.
  if (bitmap.PixelFormat() == format && method != rmGrayLevels) {
    bitmap.SaveToStream(*stream);
  } else if (format == toolkit::pf1bit || format == toolkit::pf4bit || format == toolkit::pf24bit) {
    TBitmap copy;
    copy.Assign(bitmap);
    copy.SetPixelFormat(format);
    copy.SaveToStream(*stream);
    // The colours-used field tells the palette size of an indexed file.
    if (format != toolkit::pf24bit) Put32(stream->Memory() + 46, std::uint32_t(PixelFormatColors(format)));
  } else if (format == toolkit::pf8bit) {
    const int w = bitmap.Width(), h = bitmap.Height();
    // Pixels are stored top row first, the order ReducePixels expects.
    std::vector<Bgr> pixels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TColor c = bitmap.Pixel(x, y);
        pixels[size_t(y) * w + x] = {std::uint8_t(GetBValue(c)), std::uint8_t(GetGValue(c)), std::uint8_t(GetRValue(c))};
      }
    const Reduction red = ReducePixels(pixels, w, h, method);
    const std::int64_t row = DibRowBytes(std::int64_t(w) * 8);
    const std::int64_t imageSize = row * h;
    // 14-byte file header, then a 40-byte info header and a 256 × 4 = 1024-byte palette: 14 +
    // 1064.
    const std::uint32_t offset = 14 + 1064;
    // The buffer starts zeroed, so compression, resolution and important-colour fields stay 0, and
    // so does row padding.
    std::vector<std::uint8_t> b(size_t(offset + imageSize), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(&b[2], std::uint32_t(offset + imageSize));
    Put32(&b[10], offset);
    Put32(&b[14], 40);
    Put32(&b[18], std::uint32_t(w));
    // A positive height marks a bottom-up bitmap, which is why the rows are written in reverse
    // below.
    Put32(&b[22], std::uint32_t(h));
    Put16(&b[26], 1);
    Put16(&b[28], 8);
    Put32(&b[34], std::uint32_t(imageSize));
    Put32(&b[46], red.ColorsUsed);
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry& e = red.Palette[i];
      b[54 + 4 * i] = e.Blue;
      b[55 + 4 * i] = e.Green;
      b[56 + 4 * i] = e.Red;
      b[57 + 4 * i] = e.Reserved;
    }
    // Top row y = 0 goes to the last stored row, at offset + row × (h − 1).
    for (int y = 0; y < h; ++y)
      CopyBytes(&b[offset + row * (h - 1 - y)], &red.Indexes[size_t(y) * w], w);
    stream->WriteBuffer(b.data(), std::int64_t(b.size()));
  } else {
    throw EPictureError("BitmapToMemoryStream: pixel format not implemented");
  }
  stream->SetPosition(0);
  return stream;
}

std::unique_ptr<TMemoryStream> ReduceToColorCount(const TBitmap& bitmap, int colorCount) {
  // 1–2 colours give 1 bit, 3–16 give 4, 17–256 give 8 and above 256 give 24. A count of 0 or less
  // falls into the 1-bit case.
  const TPixelFormat pf = colorCount <= 2    ? toolkit::pf1bit
                          : colorCount <= 16 ? toolkit::pf4bit
                          : colorCount > 256 ? toolkit::pf24bit
                                             : toolkit::pf8bit;
  return BitmapToMemoryStream(bitmap, pf, kDefaultReduction);
}

void ReduceBitmapColors(TBitmap* bitmap, int colorCount) {
  // A null bitmap or a count of 0 or less leaves the bitmap untouched.
  if (!bitmap || colorCount <= 0) return;
  auto stream = ReduceToColorCount(*bitmap, colorCount);
  bitmap->LoadFromStream(*stream);
}

// --- stretch-blit without the key colour ----------------------------------------------------

void StretchWithKeyColor(TBitmap& dest, const TBitmap& bitmap, TColor transparent, int x, int y, int w, int h,
                         int sx, int sy, int sw, int sh) {
  if (bitmap.Empty()) return;
  if (w < 1) w = bitmap.Width();
  if (h < 1) h = bitmap.Height();
  // Either source dimension below 1 replaces the whole source rectangle, discarding sx and sy as
  // well.
  if (sw < 1 || sh < 1) {
    sx = sy = 0;
    sw = bitmap.Width();
    sh = bitmap.Height();
  }
  // clDefault takes the bottom-left pixel, and a monochrome bitmap always keys on white whatever
  // colour was asked for. Otherwise the colour passes through QColor to a plain RGB value before
  // pixels are compared with it.
  bool keyed = transparent != toolkit::clNone;
  TColor key = 0;
  if (keyed) {
    if (transparent == toolkit::clDefault)
      key = bitmap.Pixel(0, bitmap.Height() - 1);
    else if (bitmap.Monochrome())
      key = toolkit::clWhite;
    else {
      const QColor q = toolkit::ToQColor(transparent);
      key = toolkit::RGB(q.red(), q.green(), q.blue());
    }
  }
  // Nearest source pixel per destination pixel (colour-on-colour stretching: no blending).
  for (int j = 0; j < h; ++j) {
    const int dy = y + j;
    // Rows and columns outside dest are skipped one by one, so partly off-screen targets still
    // draw their visible part.
    if (dy < 0 || dy >= dest.Height()) continue;
    // The source row is j × sh / h rounded down; with h = 4 and sh = 2, rows 0, 0, 1, 1 are read.
    // The 64-bit product keeps large sizes from overflowing.
    const int srcY = sy + int(std::int64_t(j) * sh / h);
    for (int i = 0; i < w; ++i) {
      const int dx = x + i;
      if (dx < 0 || dx >= dest.Width()) continue;
      const TColor c = bitmap.Pixel(sx + int(std::int64_t(i) * sw / w), srcY);
      // Pixels reading as clNone are skipped too, even when no key is set.
      if (c == toolkit::clNone || (keyed && c == key)) continue;
      dest.SetPixel(dx, dy, c);
    }
  }
}

void StretchRectWithKeyColor(TBitmap& dest, int x, int y, int w, int h, const TRect& source, const TBitmap& bitmap,
                             TColor transparent) {
  // An empty or inverted rectangle gives a width or height below 1, which falls back to the whole
  // bitmap.
  StretchWithKeyColor(dest, bitmap, transparent, x, y, w, h, source.Left, source.Top, source.Right - source.Left,
                      source.Bottom - source.Top);
}

void InstallPictureCursors() {
  // Without a screen object nothing is set. Any exception while loading cursors is swallowed, and
  // slots already set stay set.
  if (!toolkit::Screen) return;
  try {
    toolkit::Screen->SetCursors(crPictureMultiDrag, toolkit::LoadStandardCursor(toolkit::crMultiDrag));
    toolkit::Screen->SetCursors(crPictureDrag, toolkit::LoadStandardCursor(toolkit::crDrag));
    // The copy and move slots reuse the multi-drag cursor.
    toolkit::Screen->SetCursors(crPictureMultiDragCopy, toolkit::LoadStandardCursor(toolkit::crMultiDrag));
    toolkit::Screen->SetCursors(crPictureMultiDragMove, toolkit::LoadStandardCursor(toolkit::crMultiDrag));
  } catch (...) {
  }
}

}  // namespace imaging
