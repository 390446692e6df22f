/*
 * Loads, animates and saves animated icons and cursors kept as a RIFF "ACON" file. LoadFromStream
 * copies the remaining bytes into memory and Parse walks the chunks: "anih" fills the header,
 * "rate" and "seq " fill the rate and step lists, a "LIST" of "fram" gives one TIconFrame per
 * "icon" through ReadIconImage, and a "LIST" of "INFO" gives the title and author. A step maps to
 * an image through sequence_, or is the image number when there is no sequence. The timer's Tick
 * moves currentIndex_ and takes its next interval from the step's rate. WriteTo builds the chunks
 * again, with each size patched when the chunk closes, and a failed load leaves the image empty.
 */
#include "imaging/ani_image.h"

#include "imaging/icon_list.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imaging/icon_utils.h"
#include "imaging/picture_utils.h"

namespace imaging {

using toolkit::EInvalidGraphicOperation;
using toolkit::EReadError;
using toolkit::TMemoryStream;

namespace {

const char* const kReadError = "Erreur de lecture du flux";
[[noreturn]] void ReadError() { throw EReadError(kReadError); }

// Reads four bytes little-endian; the top byte is widened to unsigned before the 24-bit shift. The
// caller must have four readable bytes.
std::uint32_t Get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
bool TagIs(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }
// RIFF data is padded to an even length: size 5 takes 6 bytes, size 6 takes 6. The result is
// 64-bit, so a size of 0xFFFFFFFF gives 0x100000000 instead of wrapping to 0.
std::int64_t Padded(std::uint32_t size) { return std::int64_t(size) + (size & 1); }

void Put32(TMemoryStream& s, std::uint32_t v) {
  const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  s.WriteBuffer(b, 4);
}

// Opens a chunk: tag and a size placeholder; returns where the size goes.
std::int64_t BeginChunk(TMemoryStream& s, const char* tag) {
  s.WriteBuffer(tag, 4);
  // The size field starts right after the tag; it holds 0 until EndChunk writes the real size over
  // it.
  const std::int64_t at = s.Position();
  Put32(s, 0);
  return at;
}

// Writes the size back over the placeholder and pads an odd size.
void EndChunk(TMemoryStream& s, std::int64_t sizeAt) {
  const std::int64_t end = s.Position();
  // The size counts the bytes after the size field and leaves out the pad byte. For example,
  // sizeAt 100 and end 113 give size 9, then one zero byte.
  const auto size = std::uint32_t(end - sizeAt - 4);
  s.SetPosition(sizeAt);
  Put32(s, size);
  s.SetPosition(end);
  if (size & 1) {
    const std::uint8_t zero = 0;
    s.WriteBuffer(&zero, 1);
  }
}

void WriteText(TMemoryStream& s, const char* tag, const std::string& text) {
  const std::int64_t at = BeginChunk(s, tag);
  // The terminating NUL is written too, so "Ab" gives a chunk of size 3 followed by one pad byte.
  s.WriteBuffer(text.c_str(), std::int64_t(text.size()) + 1);
  EndChunk(s, at);
}

}  // namespace

// ---- TIconFrame -------------------------------------------------------------------------------

void TIconFrame::Assign(const toolkit::TPersistent* source) {
  if (auto* f = dynamic_cast<const TIconFrame*>(source)) {
    if (f == this) return;
    // A new TIcon is assigned from the source's, so this frame does not share the source's icon
    // pointer.
    auto icon = std::make_shared<toolkit::TIcon>();
    icon->Assign(f->FrameIcon.get());
    FrameIcon = std::move(icon);
    IsIconImage = f->IsIconImage;
    HotSpotX = f->HotSpotX;
    HotSpotY = f->HotSpotY;
    JiffyRate = f->JiffyRate;
    return;
  }
  TPersistent::Assign(source);
}

// ---- TAniImage --------------------------------------------------------------------------------

TAniImage::TAniImage() : animTimer_(std::make_unique<toolkit::TTimer>(nullptr)), stepFrame_(std::make_unique<TIconFrame>(0)) {
  // The timer starts stopped at 100 ms, and each of its ticks runs Tick.
  animTimer_->SetEnabled(false);
  animTimer_->SetInterval(100);
  animTimer_->OnTimer = [this](toolkit::TObject*) { Tick(); };
}

TAniImage::~TAniImage() {
  // The handler is detached before the data goes, so Tick is not reached through the timer during
  // teardown.
  animTimer_->OnTimer = nullptr;
  ClearData();
}

unsigned TAniImage::RateToMs(std::int32_t rate) {
  // A negative or huge rate would wrap the interval; it is held at the largest one instead.
  const std::uint64_t ms = std::uint64_t(std::uint32_t(rate)) * 100 / 6;
  if (ms == 0) return 100;
  return unsigned(std::min<std::uint64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

// Resets every field without calling Changed; Clear calls Changed, but only when images were held.
void TAniImage::ClearData() {
  iconFrames_.clear();
  rates_.clear();
  sequence_.clear();
  stepCount_ = 0;
  title_.clear();
  author_.clear();
  header_ = TAniHeader();
  peakColors_ = 0;
  // -1 means no current step, so CurrentStep returns null and the width and height read as 0.
  currentIndex_ = -1;
  stepFrame_->FrameIcon.reset();
}

void TAniImage::Clear() {
  if (iconFrames_.empty()) return;
  ClearData();
  Changed();
}

toolkit::TIcon* TAniImage::Icons(int index) const {
  if (index < 0 || index >= IconCount()) return nullptr;
  return iconFrames_[std::size_t(index)]->FrameIcon.get();
}

TIconFrame* TAniImage::IconFrames(int index) const {
  if (index < 0 || index >= IconCount()) return nullptr;
  return iconFrames_[std::size_t(index)].get();
}

const TIconFrame* TAniImage::CurrentStep() const {
  if (currentIndex_ < 0 || currentIndex_ >= stepCount_) return nullptr;
  // With no sequence, the step number is the image number. Parse refuses any sequence entry
  // outside the images, so this throw only comes from data set up some other way.
  const int icon = sequence_.empty() ? currentIndex_ : sequence_[std::size_t(currentIndex_)];
  if (icon < 0 || icon >= IconCount()) throw toolkit::EListError("Index de liste hors limites (" + std::to_string(icon) + ")");
  return iconFrames_[std::size_t(icon)].get();
}

// Returns the single stepFrame_, which is overwritten on each call. A pointer from an earlier call
// then shows the latest step, and its icon is shared with the image's frame.
TIconFrame* TAniImage::Frames(int step) {
  if (step < 0 || step >= stepCount_) return nullptr;
  const int icon = sequence_.empty() ? step : sequence_[std::size_t(step)];
  if (icon < 0 || icon >= IconCount()) throw toolkit::EListError("Index de liste hors limites (" + std::to_string(icon) + ")");
  const TIconFrame& f = *iconFrames_[std::size_t(icon)];
  stepFrame_->FrameIcon = f.FrameIcon;
  stepFrame_->IsIconImage = f.IsIconImage;
  stepFrame_->HotSpotX = f.HotSpotX;
  stepFrame_->HotSpotY = f.HotSpotY;
  // A rate list shorter than the steps gives the default rate to the steps it lacks.
  stepFrame_->JiffyRate = std::size_t(step) < rates_.size() ? rates_[std::size_t(step)] : header_.DefaultRate;
  return stepFrame_.get();
}

void TAniImage::SetCurrentIndex(int index) {
  // An out-of-range index, or the current one, changes nothing and sends no Changed.
  if (index < 0 || index >= stepCount_ || index == currentIndex_) return;
  currentIndex_ = index;
  Changed();
}

bool TAniImage::Animated() const { return animTimer_->Enabled(); }

void TAniImage::SetAnimated(bool v) {
  if (v == animTimer_->Enabled()) return;
  // Only starts or stops the timer; the current step stays where it is.
  animTimer_->SetEnabled(v);
}

unsigned TAniImage::TimerInterval() const { return animTimer_->Interval(); }

void TAniImage::Tick() {
  // The timer is stopped while stepping, so the new interval counts from the restart. The step
  // wraps: with 3 steps, index 2 goes to 0, and -1 goes to 0.
  animTimer_->SetEnabled(false);
  if (stepCount_ > 0) {
    SetCurrentIndex((currentIndex_ + 1) % stepCount_);
    if (TIconFrame* f = Frames(currentIndex_)) animTimer_->SetInterval(RateToMs(f->JiffyRate));
  }
  animTimer_->SetEnabled(true);
}

int TAniImage::GetWidth() const {
  const TIconFrame* f = CurrentStep();
  return f && f->FrameIcon ? f->FrameIcon->Width() : 0;
}

int TAniImage::GetHeight() const {
  const TIconFrame* f = CurrentStep();
  return f && f->FrameIcon ? f->FrameIcon->Height() : 0;
}

// The size comes from the stored images, so it can't be set.
void TAniImage::DoSetWidth(int) { throw EInvalidGraphicOperation("Impossible de modifier la taille d'une icône"); }
void TAniImage::DoSetHeight(int) { throw EInvalidGraphicOperation("Impossible de modifier la taille d'une icône"); }

void TAniImage::LoadFromClipboardFormat(unsigned, const std::string&) {
  throw EInvalidGraphicOperation("Le Presse-papiers ne supporte pas les icônes");
}
void TAniImage::SaveToClipboardFormat(unsigned&, std::string&) {
  throw EInvalidGraphicOperation("Le Presse-papiers ne supporte pas les icônes");
}

void TAniImage::Draw(toolkit::TCanvas& canvas, const toolkit::TRect& rect) {
  const TIconFrame* f = CurrentStep();
  if (!f || !f->FrameIcon || f->FrameIcon->Empty()) return;
  // The current icon's bytes go into a stream for the native drawing at the rect's top-left; the
  // rect's right and bottom are not used.
  TMemoryStream file;
  file.WriteBuffer(f->FrameIcon->Data().data(), std::int64_t(f->FrameIcon->Data().size()));
  try {
    DrawIconNativeSize(canvas.Bitmap(), file, rect.Left, rect.Top);
  } catch (const toolkit::EOutOfResources&) {
    // Images stored compressed (PNG) are not bitmaps the native drawing splits: the icon's
    // own decoded image is drawn in its size instead, rather than failing at every step.
    canvas.Draw(rect.Left, rect.Top, *f->FrameIcon);
  }
}

// ---- loading ----------------------------------------------------------------------------------

void TAniImage::LoadFromFile(const std::string& fileName) {
  // A file that can't be opened or parsed leaves the image empty and passes the exception on.
  try {
    toolkit::TFileStream stream(fileName, toolkit::fmOpenRead | toolkit::fmShareDenyNone);
    LoadFromStream(stream);
  } catch (...) {
    ClearData();
    throw;
  }
}

void TAniImage::SaveToFile(const std::string& fileName) {
  toolkit::TFileStream stream(fileName, toolkit::fmCreate);
  SaveToStream(stream);
}

void TAniImage::LoadFromStream(toolkit::TStream& stream) {
  TMemoryStream data;
  // Only the bytes from the stream's current position on are read. An empty remainder keeps the
  // present data; after any load with steps, step 0 becomes current.
  const std::int64_t n = stream.Size() - stream.Position();
  if (n > 0) {
    data.CopyFrom(stream, n);
    data.SetPosition(0);
    try {
      Parse(data);
    } catch (...) {
      ClearData();
      throw;
    }
  }
  if (stepCount_ > 0) SetCurrentIndex(0);
}

std::unique_ptr<TIconFrame> TAniImage::ReadIconImage(TMemoryStream& data, std::int64_t size) {
  const std::int64_t start = data.Position();
  // The block is laid out as a type at offset 2 (1 for an icon, 2 for a cursor), a count at offset
  // 4, and 16-byte entries from offset 6. Two entries need at least 38 bytes.
  if (size < 6 || start + size > data.Size()) return nullptr;
  std::string copy(reinterpret_cast<const char*>(data.Memory() + start), std::size_t(size));
  auto* p = reinterpret_cast<std::uint8_t*>(copy.data());
  const std::uint16_t type = Get16(p + 2);
  if (type != 1 && type != 2) return nullptr;
  const bool isIcon = type == 1;
  // This changes the private copy only; the data stream stays as read.
  if (!isIcon) p[2] = 1;  // cursors go through the icon loader
  std::int32_t hx = 0, hy = 0;
  const int count = Get16(p + 4);
  std::uint32_t peak = peakColors_;
  for (int k = 0; k < count; ++k) {
    const std::int64_t entry = 6 + std::int64_t(k) * 16;
    if (entry + 16 > size) return nullptr;
    const std::uint32_t bytes = Get32(p + entry + 8), offset = Get32(p + entry + 12);
    // Each entry's image offset and byte count, read at +12 and +8, must fall inside the block, or
    // the whole image is refused.
    if (std::int64_t(offset) + 16 > size || std::int64_t(offset) + bytes > size) return nullptr;
    const int bits = Get16(p + offset + 14);
    // The bits per pixel are read 14 bytes into the image data: 1, 4 and 8 give 2, 16 and 256
    // colours, and any other value adds nothing to the peak.
    const std::uint32_t colors = bits == 1 || bits == 4 || bits == 8 ? 1u << bits : 0;
    peak = std::max(peak, colors);
    // The last entry's hot spot is kept, and it is overwritten for icons.
    hx = Get16(p + entry + 4);
    hy = Get16(p + entry + 6);
  }
  auto icon = std::make_shared<toolkit::TIcon>();
  try {
    TMemoryStream file;
    file.WriteBuffer(copy.data(), std::int64_t(copy.size()));
    file.SetPosition(0);
    icon->LoadFromStream(file);
  } catch (const toolkit::Exception&) {
    return nullptr;
  }
  // The peak is stored only once the icon has loaded, so a refused image leaves peakColors_
  // unchanged.
  peakColors_ = peak;
  if (isIcon) {
    // Icons use their centre: a 32x32 icon gets 16,16.
    hx = icon->Width() / 2;
    hy = icon->Height() / 2;
  }
  // The frame takes the DefaultRate already read, which is 0 if "anih" comes after the frames.
  auto frame = std::make_unique<TIconFrame>(header_.DefaultRate);
  frame->FrameIcon = std::move(icon);
  frame->HotSpotX = hx;
  frame->HotSpotY = hy;
  frame->IsIconImage = isIcon;
  return frame;
}

void TAniImage::Parse(TMemoryStream& data) {
  const std::uint8_t* d = data.Memory();
  const std::int64_t n = data.Size();
  // Only "RIFF" at 0 and "ACON" at 8 are checked. The outer size at 4 is not used, and chunks are
  // read up to the end of the data.
  if (n < 12 || !TagIs(d, "RIFF") || !TagIs(d + 8, "ACON")) ReadError();
  if (!iconFrames_.empty()) {
    ClearData();
    Changed();
  } else {
    ClearData();
  }
  // Every chunk size is checked against the bytes that are really there before anything is
  // read or allocated for it.
  auto readArray = [&](std::int64_t pos, std::uint32_t size, std::vector<std::int32_t>& out) {
    // A chunk running past the data makes the caller stop the walk. Leftover bytes past a multiple
    // of four are dropped: size 10 gives 2 entries.
    if (pos + size > n) return false;
    out.resize(size / 4);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::int32_t(Get32(d + pos + 4 * std::int64_t(i)));
    return true;
  };
  std::int64_t pos = 12;
  // Fewer than 8 trailing bytes can't hold a tag and size, so they are ignored.
  while (n - pos >= 8) {
    const std::uint8_t* tag = d + pos;
    const std::uint32_t size = Get32(d + pos + 4);
    pos += 8;
    if (TagIs(tag, "anih")) {
      // At most 36 bytes are read, and a shorter header is zero-filled: size 20 fills the first
      // five fields and leaves the rest 0.
      const std::int64_t take = std::min<std::int64_t>(size, 36);
      if (pos + take > n) break;
      std::uint8_t raw[36] = {};
      std::memcpy(raw, d + pos, std::size_t(take));
      std::int32_t f[9];
      for (int i = 0; i < 9; ++i) f[i] = std::int32_t(Get32(raw + 4 * i));
      header_ = TAniHeader{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
      pos += Padded(size);
      // A header without the icon flag, or with a zero FrameCount, fails the whole load.
      if (!(header_.Flags & kAniFlagIcon) || header_.FrameCount == 0) ReadError();
    } else if (TagIs(tag, "rate")) {
      // A short chunk ends the walk but keeps everything read so far.
      if (!readArray(pos, size, rates_)) break;
      pos += Padded(size);
    } else if (TagIs(tag, "seq ")) {
      if (!readArray(pos, size, sequence_)) break;
      // A "seq " chunk sets the step count; without one, the count comes from the images below.
      stepCount_ = std::int32_t(sequence_.size());
      pos += Padded(size);
    } else if (TagIs(tag, "LIST")) {
      if (n - pos < 4) break;
      const std::uint8_t* type = d + pos;
      // The list's end is clamped to the data; whatever its sub-chunks do, reading goes on from
      // there.
      const std::int64_t listEnd = std::min<std::int64_t>(pos + Padded(size), n);
      pos += 4;
      std::int64_t left = listEnd - pos;
      if (TagIs(type, "fram")) {
        while (left > 7) {
          const std::uint8_t* sub = d + pos;
          const std::uint32_t subSize = Get32(d + pos + 4);
          pos += 8;
          left -= 8;
          if (TagIs(sub, "icon")) {
            // An icon longer than the rest of the list, or one the loader refuses, ends the frame
            // list and keeps the frames already read.
            if (subSize > left) break;
            data.SetPosition(pos);
            auto frame = ReadIconImage(data, subSize);
            if (!frame) break;
            iconFrames_.push_back(std::move(frame));
          }
          left -= Padded(subSize);
          pos += Padded(subSize);
        }
      } else if (TagIs(type, "INFO")) {
        while (left > 7) {
          const std::uint8_t* sub = d + pos;
          const std::uint32_t subSize = Get32(d + pos + 4);
          pos += 8;
          left -= 8;
          if (TagIs(sub, "INAM") || TagIs(sub, "IART")) {
            if (subSize > left) break;
            char text[256] = {};
            // At most 255 bytes go into a buffer already zeroed, so the text stops at the first
            // NUL or after 255 bytes.
            std::memcpy(text, d + pos, std::min<std::size_t>(subSize, 255));
            (TagIs(sub, "INAM") ? title_ : author_) = text;
          }
          left -= Padded(subSize);
          pos += Padded(subSize);
        }
      }
      pos = listEnd;
    } else {
      pos += Padded(size);
    }
  }
  // Frames without an icon are dropped before anything is counted.
  std::erase_if(iconFrames_, [](const std::unique_ptr<TIconFrame>& f) { return !f->FrameIcon; });
  if (stepCount_ == 0) stepCount_ = std::int32_t(iconFrames_.size());
  // FrameCount is rewritten to the images actually kept, whatever the header said.
  header_.FrameCount = std::int32_t(iconFrames_.size());
  if (iconFrames_.empty()) ReadError();
  // A step that names an image the file does not hold would fail at every draw and tick.
  for (std::int32_t index : sequence_)
    if (index < 0 || index >= std::int32_t(iconFrames_.size())) ReadError();
}

// ---- writing ----------------------------------------------------------------------------------

void TAniImage::WriteTo(TMemoryStream& out) {
  // Chunk order: RIFF/ACON, an optional INFO list, anih, rate, seq and the fram list. Inner chunks
  // close before the outer ones so every size is final.
  const std::int64_t riff = BeginChunk(out, "RIFF");
  out.WriteBuffer("ACON", 4);
  if (!title_.empty() || !author_.empty()) {
    const std::int64_t list = BeginChunk(out, "LIST");
    out.WriteBuffer("INFO", 4);
    if (!title_.empty()) WriteText(out, "INAM", title_);
    if (!author_.empty()) WriteText(out, "IART", author_);
    EndChunk(out, list);
  }
  header_.FrameCount = std::int32_t(iconFrames_.size());
  if (!(header_.Flags & kAniFlagIcon)) {
    // Read from a file without an "anih" chunk (every loaded header has the flag): write the
    // header the format asks for, or the file saved here would be refused when read again.
    header_.HeaderSize = 36;
    header_.StepCount = stepCount_;
    header_.Flags = kAniFlagIcon | (sequence_.empty() ? 0 : 2);
  }
  {
    const std::int64_t at = BeginChunk(out, "anih");
    const TAniHeader& h = header_;
    // Nine fields make 36 bytes, in the order Parse reads them back.
    for (std::int32_t v : {h.HeaderSize, h.FrameCount, h.StepCount, h.Width, h.Height, h.BitCount, h.Planes,
                           h.DefaultRate, h.Flags})
      Put32(out, std::uint32_t(v));
    EndChunk(out, at);
  }
  for (auto [tag, values] : {std::pair{"rate", &rates_}, std::pair{"seq ", &sequence_}}) {
    // An empty list is left out; when read again, every step then uses the default rate.
    if (values->empty()) continue;
    const std::int64_t at = BeginChunk(out, tag);
    for (std::int32_t v : *values) Put32(out, std::uint32_t(v));
    EndChunk(out, at);
  }
  const std::int64_t fram = BeginChunk(out, "LIST");
  out.WriteBuffer("fram", 4);
  for (const auto& f : iconFrames_) {
    const std::int64_t at = BeginChunk(out, "icon");
    TMemoryStream icon;
    f->FrameIcon->SaveToStream(icon);
    // A cursor goes back as a cursor, so its hot spot means the same when read again.
    if (!f->IsIconImage && icon.Size() >= 6) icon.Memory()[2] = 2;
    out.WriteBuffer(icon.Memory(), icon.Size());
    EndChunk(out, at);
  }
  EndChunk(out, fram);
  EndChunk(out, riff);
}

void TAniImage::SaveToStream(toolkit::TStream& stream) {
  if (iconFrames_.empty()) throw EInvalidGraphicOperation("Image non valide");
  // The file is built in memory first, so the target stream gets it in one write, and nothing if
  // building throws.
  TMemoryStream out;
  WriteTo(out);
  stream.WriteBuffer(out.Memory(), out.Size());
}

// ---- conversions ------------------------------------------------------------------------------

void TAniImage::Assign(const toolkit::TPersistent* source) {
  // A null source empties the image.
  if (!source) {
    Clear();
    return;
  }
  if (auto* a = dynamic_cast<const TAniImage*>(source)) {
    if (a == this) return;
    // Cleared first; a failure partway through the copy leaves this image empty, not half copied.
    ClearData();
    try {
      header_ = a->header_;
      title_ = a->title_;
      author_ = a->author_;
      peakColors_ = a->peakColors_;
      stepCount_ = a->stepCount_;
      rates_ = a->rates_;
      sequence_ = a->sequence_;
      for (const auto& f : a->iconFrames_) {
        // Each frame is copied through TIconFrame::Assign, so no icon is shared with the source.
        auto copy = std::make_unique<TIconFrame>(a->header_.DefaultRate);
        copy->Assign(f.get());
        iconFrames_.push_back(std::move(copy));
      }
      currentIndex_ = a->currentIndex_;
      SetAnimated(a->Animated());
    } catch (...) {
      ClearData();
      throw;
    }
    Changed();
    return;
  }
  TGraphic::Assign(source);
}

void TAniImage::FilmStrip(toolkit::TBitmap& dest, toolkit::TColor brush, bool horizontal, bool reduce) {
  if (iconFrames_.empty() || stepCount_ == 0) {
    dest = toolkit::TBitmap();
    return;
  }
  const int w = iconFrames_[0]->FrameIcon->Width(), h = iconFrames_[0]->FrameIcon->Height();
  // A long sequence would ask for a strip no bitmap can hold.
  if (std::int64_t(w) * h * stepCount_ > toolkit::TBitmap::kMaxPixels) RaiseOutOfResources();
  // Each step gets a cell the size of the first image: 3 steps of 32x32 give a 96x32 strip when
  // horizontal and 32x96 when vertical.
  toolkit::TBitmap strip(horizontal ? w * stepCount_ : w, horizontal ? h : h * stepCount_, toolkit::pf24bit);
  strip.Fill(brush);
  toolkit::TCanvas canvas(strip);
  const int saved = currentIndex_;
  for (int i = 0; i < stepCount_; ++i) {
    // currentIndex_ is set directly so Draw uses each step without sending Changed; the saved
    // index is put back after the loop.
    currentIndex_ = i;
    Draw(canvas, toolkit::TRect{horizontal ? i * w : 0, horizontal ? 0 : i * h, 0, 0});
  }
  currentIndex_ = saved;
  // The colours are reduced to the peak colour count, with 16 at least: a peak of 2 gives 16, and
  // 256 gives 256.
  if (reduce) ReduceBitmapColors(&strip, int(std::max<std::uint32_t>(peakColors_, 16)));
  dest.Assign(strip);
}

void TAniImage::AssignTo(toolkit::TPersistent* dest) const {
  // FilmStrip and Frames write currentIndex_ and stepFrame_, so this const method goes through a
  // non-const pointer.
  auto* self = const_cast<TAniImage*>(this);
  if (auto* icon = dynamic_cast<toolkit::TIcon*>(dest)) {
    const TIconFrame* f = CurrentStep();
    // An icon target gets the current step's image, or null when there is no step.
    icon->Assign(f ? f->FrameIcon.get() : nullptr);
    return;
  }
  if (auto* b = dynamic_cast<toolkit::TBitmapGraphic*>(dest)) {
    if (!CurrentStep()) {
      b->Assign(nullptr);
      return;
    }
    toolkit::TBitmap strip;
    // A bitmap target gets the whole strip on white, laid out horizontally and colour-reduced.
    self->FilmStrip(strip, toolkit::clWhite, true, true);
    b->Bitmap().Assign(strip);
    return;
  }
  if (auto* list = dynamic_cast<TIconCollection*>(dest)) {
    // One change for the whole refill, whatever happens inside.
    list->BeginUpdate();
    try {
      list->Clear();
      // Goes by step, not by image, so an image that the sequence repeats is added once per step.
      for (int i = 0; i < stepCount_; ++i) list->Add(self->Frames(i)->FrameIcon.get());
    } catch (...) {
      list->EndUpdate();
      throw;
    }
    list->EndUpdate();
    return;
  }
  TGraphic::AssignTo(dest);
}

}  // namespace imaging
