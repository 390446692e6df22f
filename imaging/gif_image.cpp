/*
 * Holds a GIF picture as a list of frames, each owned by one TGIFImage and each keeping a
 * GifFrameRecord with its encoded data and, once asked for, a decoded bitmap. Loading reads the
 * whole stream with ReadGif and moves the frame records into new frames; pixels are decoded only
 * when a frame's Bitmap is first requested, and each picture has a pixel budget for that. Writing
 * lends the frame records to the writer, which encodes frames that have only a bitmap, and then
 * gives them back. The image shares its header (global table, aspect, comments) through a shared
 * pointer, and that pointer is what Equals compares. The canvas size is either the file's screen
 * size or the largest frame extent.
 */
#include "imaging/gif_image.h"

#include <algorithm>

#include "imaging/ani_image.h"
#include "imaging/picture_utils.h"

namespace imaging {

using toolkit::EInvalidGraphicOperation;
using toolkit::TBitmap;
using toolkit::TMemoryStream;

namespace {

// Deep-copies the encoded stream into a new memory stream rewound to 0, so the two items never
// share data. A source without encoded data clears the target's stream, and copying an item onto
// itself does nothing.
void CopyItem(GifItemData& to, const GifItemData& from) {
  if (&to == &from) return;
  if (from.EncodedData) {
    auto data = std::make_unique<TMemoryStream>();
    data->WriteBuffer(from.EncodedData->Memory(), from.EncodedData->Size());
    data->SetPosition(0);
    to.EncodedData = std::move(data);
  } else {
    to.EncodedData.reset();
  }
  to.Width = from.Width;
  to.Height = from.Height;
  to.DescriptorFlags = from.DescriptorFlags;
  to.TableBits = from.TableBits;
  to.ColorTable = from.ColorTable;
}

// An allocated but empty stream counts as no encoded data, so WriteGif treats such a frame like
// one that has only a bitmap.
bool HasEncoded(const GifFrameRecord& r) { return r.Item.EncodedData && r.Item.EncodedData->Size() > 0; }

// The magenta brush a graphic is drawn on when it becomes a frame; it is the key colour of a
// transparent graphic.
constexpr toolkit::TColor kDrawBrush = 0xFF00FF;

}  // namespace

// ---- TGIFFrame --------------------------------------------------------------------------------

TGIFFrame::TGIFFrame(TGIFImage* owner) : owner_(owner) { ResetFrameData(); }

// Clears only the record; the cached decoded bitmap stays, so callers that need it gone reset it
// themselves, as Assign(nullptr) does.
void TGIFFrame::ResetFrameData() {
  Record = GifFrameRecord();
}

// The decoded bitmap wins. Without one, the item's width counts only when encoded data exists, so
// a fresh frame reports 0.
int TGIFFrame::Width() const {
  if (HasDecodedBitmap()) return decoded_->Width();
  return Record.Item.EncodedData ? Record.Item.Width : 0;
}

int TGIFFrame::Height() const {
  if (HasDecodedBitmap()) return decoded_->Height();
  return Record.Item.EncodedData ? Record.Item.Height : 0;
}

// Forwards the writer's or decoder's stages to the image's Progress event. On an exception it
// reports psEnding with the message and rethrows, so callers still see the failure.
template <class Work>
void TGIFImage::WithProgress(Work&& work) {
  const GifProgress progress = [this](TProgressStage stage, int percent) {
    Progress(this, toolkit::TProgressStage(stage), percent, false, toolkit::TRect{}, "");
  };
  try {
    work(progress);
  } catch (const std::exception& e) {
    Progress(this, toolkit::psEnding, 0, false, toolkit::TRect{}, e.what());
    throw;
  }
}

// Decodes lazily. The first call decodes the encoded data into a new bitmap and caches it, and
// later calls return the cache. A frame without encoded data caches an empty bitmap. If decoding
// throws, nothing is cached and nothing is counted, so the next call tries again.
TBitmap& TGIFFrame::Bitmap() {
  if (HasDecodedBitmap()) return *decoded_;
  auto bitmap = std::make_unique<TBitmap>();
  // Computed in 64 bits with negative sizes taken as 0. For example, with 200,000,000 pixels
  // already decoded, a 10000×10000 frame (100,000,000) would pass 2^28 (268,435,456) and is
  // refused.
  const std::int64_t pixels = std::int64_t(std::max(Record.Item.Width, 0)) * std::max(Record.Item.Height, 0);
  if (Record.Item.EncodedData) {
    auto decode = [&](const GifProgress& progress) {
      if (owner_ && owner_->decodedPixels_ + pixels > kMaxGifPicturePixels)
        throw EInvalidGraphicOperation("GIF image too large");
      DecodeToBitmap(Record, *bitmap, progress);
    };
    if (owner_) owner_->WithProgress(decode);
    else decode(nullptr);
    if (owner_) owner_->decodedPixels_ += pixels;
  }
  decoded_ = std::move(bitmap);
  return *decoded_;
}

// The loop keeps the last comment extension it sees. When there is none, an empty one is appended,
// and its line list is created if missing, so the result is always writable.
toolkit::TStringList& TGIFFrame::Comment() {
  TExtension* found = nullptr;
  for (auto& e : Record.Extensions)
    if (e->BlockKind == ekComment) found = e.get();
  if (!found) {
    auto e = std::make_unique<TExtension>();
    e->BlockKind = ekComment;
    found = e.get();
    Record.Extensions.push_back(std::move(e));
  }
  if (!found->Lines) found->Lines = std::make_unique<toolkit::TStringList>();
  return *found->Lines;
}

// Decodes on first use. Key-colour drawing is used only when the frame has a key colour and the
// caller asks for transparency.
void TGIFFrame::Draw(toolkit::TCanvas& canvas, const toolkit::TRect& rect, bool transparent) {
  TBitmap& bmp = Bitmap();
  if (Record.KeyColor != toolkit::clNone && transparent)
    StretchRectWithKeyColor(canvas.Bitmap(), rect.Left, rect.Top, rect.Width(), rect.Height(),
                            imaging::TRect{0, 0, bmp.Width(), bmp.Height()}, bmp, Record.KeyColor);
  else
    canvas.StretchBitmap(rect, bmp);
}

// Dispatches on the source type. nullptr clears both the record and the bitmap. An image gives its
// current frame, and a frame gives its fields and comment lines. A bitmap graphic keeps its
// pixels, and any other graphic is drawn onto the magenta brush. Each path ends by telling the
// owner, so its canvas size follows the new extent.
void TGIFFrame::Assign(const toolkit::TPersistent* source) {
  if (!source) {
    ResetFrameData();
    decoded_.reset();
  } else if (auto* image = dynamic_cast<const TGIFImage*>(source)) {
    if (image->frames_.empty()) {
      Assign(nullptr);
      return;
    }
    // An image with no current frame (-1) gives its first frame.
    Assign(image->frames_[std::size_t(std::max(image->currentFrame_, 0))].get());
    return;
  } else if (auto* frame = dynamic_cast<const TGIFFrame*>(source)) {
    if (frame == this) return;
    const GifFrameRecord& s = frame->Record;
    CopyItem(Record.Item, s.Item);
    // A frame moved to another image cannot rely on that image's global table.
    Record.HasLocalTable = frame->owner_ == owner_ ? s.HasLocalTable : true;
    Record.Left = s.Left;
    Record.Top = s.Top;
    Record.IsInterlaced = s.IsInterlaced;
    // A separate copy, so the two frames never share a bitmap.
    if (frame->decoded_) decoded_ = std::make_unique<TBitmap>(*frame->decoded_);
    Record.KeyColor = s.KeyColor;
    Record.KeyIndex = s.KeyIndex;
    Record.DelayMs = s.DelayMs;
    Record.DisposalMethod = s.DisposalMethod;
    Record.GrayOnly = s.GrayOnly;
    Record.Broken = s.Broken;
    // Of the source's extensions, only non-empty comment lines carry over; delay, key and disposal
    // come across as the fields above.
    for (const auto& e : s.Extensions)
      if (e->BlockKind == ekComment && e->Lines && e->Lines->Count() > 0) Comment().Assign(*e->Lines);
  } else if (auto* graphic = dynamic_cast<const toolkit::TGraphic*>(source)) {
    if (graphic->Empty()) {
      Assign(nullptr);
      return;
    }
    ResetFrameData();
    auto bitmap = std::make_unique<TBitmap>();
    if (auto* b = dynamic_cast<const toolkit::TBitmapGraphic*>(graphic)) {
      bitmap->Assign(b->Bitmap());
      // The bitmap's transparent colour becomes the key when either the graphic or its bitmap is
      // marked transparent.
      if (graphic->Transparent() || b->Bitmap().Transparent()) Record.KeyColor = b->Bitmap().TransparentColor();
    } else {
      // Other graphics are drawn on the key brush, so their transparent parts take its colour.
      bitmap->SetSize(graphic->Width(), graphic->Height());
      bitmap->SetPixelFormat(toolkit::pf24bit);
      bitmap->Fill(kDrawBrush);
      toolkit::TCanvas canvas(*bitmap);
      canvas.Draw(0, 0, const_cast<toolkit::TGraphic&>(*graphic));
      if (graphic->Transparent()) Record.KeyColor = kDrawBrush;
    }
    decoded_ = std::move(bitmap);
  } else {
    TPersistent::Assign(source);
  }
  if (owner_) owner_->FrameResized(*this);
}

// GIF frames and images pull the data through their own Assign. A bitmap graphic gets the decoded
// bitmap, plus the key colour as its transparent colour. Bitmap() may decode and cache, hence the
// const_cast.
void TGIFFrame::AssignTo(toolkit::TPersistent* dest) const {
  if (dynamic_cast<TGIFFrame*>(dest) || dynamic_cast<TGIFImage*>(dest)) {
    dest->Assign(this);
    return;
  }
  auto* bitmapDest = dynamic_cast<toolkit::TBitmapGraphic*>(dest);
  if (!bitmapDest) {
    TPersistent::AssignTo(dest);
    return;
  }
  bitmapDest->Bitmap().Assign(const_cast<TGIFFrame*>(this)->Bitmap());
  if (Record.KeyColor != toolkit::clNone) {
    bitmapDest->Bitmap().SetTransparentColor(Record.KeyColor);
    bitmapDest->Bitmap().SetTransparent(true);
    bitmapDest->SetTransparent(true);
  }
}

// ---- TGIFImage --------------------------------------------------------------------------------

TGIFImage::TGIFImage() {
  // New images report transparency whenever any frame has a key colour.
  ResetImage();
  SetTransparent(true);
}

TGIFImage::~TGIFImage() { OnChange = nullptr; }

unsigned TGIFImage::ClipboardFormat() {
  // Registered once, on the first call.
  static const unsigned format = toolkit::TPictureLoader::RegisterClipboardFormatName("GIF Image");
  return format;
}

// A fresh header object, so an image that shared the old one through Assign no longer compares
// equal.
void TGIFImage::ResetImage() {
  decodedPixels_ = 0;
  canvasFromFrames_ = false;
  header_ = std::make_shared<TGIFData>();
  frames_.clear();
  currentFrame_ = -1;
  backColor_ = toolkit::clNone;
  loopCount_ = 1;
  loopEnabled_ = false;
  gifVersion_ = gvUnknown;
}

TGIFFrame* TGIFImage::Frames(int index) const {
  if (index < 0 || index >= FrameCount()) return nullptr;
  return frames_[std::size_t(index)].get();
}

void TGIFImage::SetCurrentFrame(int index) {
  // An out-of-range or unchanged index is ignored without firing Changed.
  if (index < 0 || index >= FrameCount() || index == currentFrame_) return;
  currentFrame_ = index;
  Changed();
}

// Always yields a bitmap. With no frames it creates an empty frame and makes it current, and an
// invalid current index falls back to the first frame.
TBitmap& TGIFImage::CurrentBitmap() {
  if (frames_.empty()) {
    currentFrame_ = 0;
    frames_.push_back(std::make_unique<TGIFFrame>(this));
    return frames_[0]->Bitmap();
  }
  const int i = currentFrame_ >= 0 && currentFrame_ < FrameCount() ? currentFrame_ : 0;
  return frames_[std::size_t(i)]->Bitmap();
}

// The incremental path applies only while AddFrame is assigning the last frame and the canvas
// already comes from the frames. For example, a 100×80 canvas plus a 120×40 frame at left 10, top
// 50 becomes 130×90. Any other change rescans every frame.
void TGIFImage::FrameResized(const TGIFFrame& frame) {
  if (!adding_ || !canvasFromFrames_ || frames_.empty() || frames_.back().get() != &frame) {
    RecomputeCanvas();
    return;
  }
  // Every other frame is as it was: the largest extent only grows by the new frame's.
  ++canvasVisits_;
  // Clamped to the 16-bit range of the file's screen size fields.
  canvasWidth_ = std::uint16_t(std::clamp(std::max<int>(canvasWidth_, frame.Width() + frame.Record.Left), 0, 65535));
  canvasHeight_ = std::uint16_t(std::clamp(std::max<int>(canvasHeight_, frame.Height() + frame.Record.Top), 0, 65535));
}

// Takes the largest right and bottom edges over all frames without decoding any. A frame with
// neither encoded data nor a bitmap adds only its offset, and an empty list gives 0×0.
void TGIFImage::RecomputeCanvas() {
  int w = 0, h = 0;
  canvasVisits_ += frames_.size();
  for (const auto& f : frames_) {
    w = std::max(w, f->Width() + f->Record.Left);
    h = std::max(h, f->Height() + f->Record.Top);
  }
  canvasWidth_ = std::uint16_t(std::clamp(w, 0, 65535));
  canvasHeight_ = std::uint16_t(std::clamp(h, 0, 65535));
  canvasFromFrames_ = true;
}

// Judged by the current frame, or the first one when none is current.
bool TGIFImage::GetEmpty() const {
  if (frames_.empty()) return true;
  const TGIFFrame& f = *frames_[std::size_t(std::max(currentFrame_, 0))];
  if (f.HasDecodedBitmap()) return false;
  return !HasEncoded(f.Record);
}

int TGIFImage::GetWidth() const {
  if (GetEmpty() || currentFrame_ < 0 || currentFrame_ >= FrameCount()) return 0;
  // Goes through Bitmap(), so asking for the size may decode the frame.
  return frames_[std::size_t(currentFrame_)]->Bitmap().Width();
}

int TGIFImage::GetHeight() const {
  if (GetEmpty() || currentFrame_ < 0 || currentFrame_ >= FrameCount()) return 0;
  return frames_[std::size_t(currentFrame_)]->Bitmap().Height();
}

void TGIFImage::DoSetWidth(int) { throw EInvalidGraphicOperation("Cannot change the Size of a GIF image"); }
void TGIFImage::DoSetHeight(int) { throw EInvalidGraphicOperation("Cannot change the Size of a GIF image"); }

bool TGIFImage::GetTransparent() const {
  if (!TGraphic::GetTransparent()) return false;
  // Requires both the transparency flag and at least one frame with a key colour.
  return std::any_of(frames_.begin(), frames_.end(),
                     [](const auto& f) { return f->Record.KeyColor != toolkit::clNone; });
}

bool TGIFImage::Equals(toolkit::TGraphic* graphic) {
  auto* other = dynamic_cast<TGIFImage*>(graphic);
  // Compares header identity, not pixels: true only after one image was assigned from the other
  // and neither has been reset since.
  return other && other->header_ == header_;
}

void TGIFImage::Draw(toolkit::TCanvas& canvas, const toolkit::TRect& rect) {
  if (currentFrame_ < 0 || currentFrame_ >= FrameCount()) return;
  frames_[std::size_t(currentFrame_)]->Draw(canvas, rect, GetTransparent());
}

// Appends a frame and makes it current, then assigns the graphic. adding_ lets FrameResized grow
// the canvas by this frame alone instead of rescanning.
int TGIFImage::AddFrame(const toolkit::TGraphic* graphic) {
  const int previous = currentFrame_;
  frames_.push_back(std::make_unique<TGIFFrame>(this));
  currentFrame_ = FrameCount() - 1;
  try {
    adding_ = true;
    frames_.back()->Assign(graphic);
    adding_ = false;
  } catch (...) {
    adding_ = false;
    // A graphic that cannot become a frame leaves no empty frame behind.
    frames_.pop_back();
    currentFrame_ = previous;
    RecomputeCanvas();
    throw;
  }
  // A first frame makes the version 87a if none was set; any second frame forces 89a.
  if (gifVersion_ == gvUnknown) gifVersion_ = gv87a;
  if (FrameCount() > 1) gifVersion_ = gv89a;
  return currentFrame_;
}

// Dispatches on the source type, firing Changed after every branch that returns normally.
void TGIFImage::Assign(const toolkit::TPersistent* source) {
  if (!source) {
    ResetImage();
  } else if (auto* gif = dynamic_cast<const TGIFImage*>(source)) {
    if (gif == this) return;
    std::vector<std::unique_ptr<TGIFFrame>> frames;
    for (const auto& f : gif->frames_) {
      auto frame = std::make_unique<TGIFFrame>(this);
      // Frames are rebuilt and owned by this image, while the header is shared, so afterwards
      // Equals holds.
      frame->Record.Item.TableBits = f->Record.Item.TableBits;
      frame->Assign(f.get());
      // Restored because frame Assign forces a local table across owners, but here the global
      // table is shared.
      frame->Record.HasLocalTable = f->Record.HasLocalTable;
      frames.push_back(std::move(frame));
    }
    header_ = gif->header_;
    gifVersion_ = gif->gifVersion_;
    backColor_ = gif->backColor_;
    loopCount_ = gif->loopCount_;
    loopEnabled_ = gif->loopEnabled_;
    frames_ = std::move(frames);
    canvasWidth_ = gif->canvasWidth_;
    canvasHeight_ = gif->canvasHeight_;
    canvasFromFrames_ = gif->canvasFromFrames_;
    currentFrame_ = gif->currentFrame_;
  } else if (auto* frame = dynamic_cast<const TGIFFrame*>(source)) {
    // The header fields and the copy are taken before ResetImage, which would destroy the source
    // if it is one of this image's own frames. The owner's comments are not carried over.
    const TGIFImage* owner = frame->owner_;
    auto header = std::make_shared<TGIFData>();
    if (owner) {
      header->AspectByte = owner->header_->AspectByte;
      header->TableBits = owner->header_->TableBits;
      header->ColorResolution = owner->header_->ColorResolution;
      header->GlobalTable = owner->header_->GlobalTable;
    }
    auto copy = std::make_unique<TGIFFrame>(this);
    copy->Assign(frame);
    // The global table was copied from the owner, so the source's own table choice still holds.
    if (owner) copy->Record.HasLocalTable = frame->Record.HasLocalTable;
    ResetImage();
    header_ = std::move(header);
    frames_.push_back(std::move(copy));
    currentFrame_ = 0;
    if (gifVersion_ == gvUnknown) gifVersion_ = gv87a;
    RecomputeCanvas();
  } else if (auto* ani = dynamic_cast<const TAniImage*>(source)) {
    ResetImage();
    // Each step becomes a frame, its rate converted to milliseconds and capped at 655,350 ms.
    backColor_ = toolkit::clWindow;
    auto* a = const_cast<TAniImage*>(ani);
    // Each step becomes a frame showing that step's image for that step's time.
    for (int i = 0; i < a->StepCount(); ++i) {
      TIconFrame* step = a->Frames(i);
      const std::int32_t rate = step->JiffyRate;
      AddFrame(step->FrameIcon.get());
      frames_.back()->Record.DelayMs = std::min<std::uint32_t>(TAniImage::RateToMs(rate), kMaxGifDelayMs);
    }
  } else if (dynamic_cast<const toolkit::TGraphic*>(source)) {
    ResetImage();
    AddFrame(static_cast<const toolkit::TGraphic*>(source));
  } else {
    TGraphic::Assign(source);
  }
  Changed();
}

// A GIF destination pulls everything. When frames exist but none is current, frame 0's bitmap goes
// out as a plain bitmap graphic without its key colour. Otherwise the current frame is handed to
// the destination.
void TGIFImage::AssignTo(toolkit::TPersistent* dest) const {
  if (auto* gif = dynamic_cast<TGIFImage*>(dest)) {
    gif->Assign(this);
    return;
  }
  auto* graphic = dynamic_cast<toolkit::TGraphic*>(dest);
  if (!graphic) {
    TGraphic::AssignTo(dest);
    return;
  }
  auto* self = const_cast<TGIFImage*>(this);
  if (GetEmpty()) {
    graphic->Assign(nullptr);
  } else if (currentFrame_ < 0) {
    toolkit::TBitmapGraphic current;
    current.Bitmap().Assign(self->CurrentBitmap());
    graphic->Assign(&current);
  } else {
    graphic->Assign(frames_[std::size_t(currentFrame_)].get());
  }
}

// A failed read leaves the image reset. With decodeFirst, frame 0 is decoded at once so a bad
// first frame fails the load: that frame is dropped, the others are kept, and the error is
// rethrown without firing Changed.
void TGIFImage::LoadGif(toolkit::TStream& stream, std::int64_t length, bool decodeFirst) {
  ResetImage();
  GifImageRecord record;
  try {
    ReadGif(record, stream, length);
  } catch (...) {
    ResetImage();
    throw;
  }
  header_->CommentLines.Assign(record.CommentLines);
  header_->AspectByte = record.AspectByte;
  header_->TableBits = record.TableBits;
  header_->ColorResolution = record.ColorResolution;
  header_->GlobalTable = record.GlobalTable;
  gifVersion_ = record.GifVersion;
  canvasWidth_ = record.CanvasWidth;
  canvasHeight_ = record.CanvasHeight;
  canvasFromFrames_ = false;  // the file's screen size
  backColor_ = record.BackColor;
  loopEnabled_ = record.LoopEnabled;
  loopCount_ = record.LoopCount;
  for (auto& r : record.Frames) {
    auto frame = std::make_unique<TGIFFrame>(this);
    frame->Record = std::move(r);
    frames_.push_back(std::move(frame));
  }
  if (!frames_.empty()) currentFrame_ = 0;
  if (decodeFirst && !frames_.empty()) {
    try {
      frames_[0]->Bitmap();
    } catch (...) {
      frames_.erase(frames_.begin());
      currentFrame_ = frames_.empty() ? -1 : 0;
      throw;
    }
  }
  Changed();
}

// Builds the writer's record from the header and image state. After a successful write, the table,
// version and canvas that the writer settled on are stored back, and the canvas then counts as the
// file's screen size.
void TGIFImage::WriteGif(toolkit::TStream& stream, bool withLength) {
  GifImageRecord record;
  record.CommentLines.Assign(header_->CommentLines);
  record.AspectByte = header_->AspectByte;
  record.TableBits = header_->TableBits;
  record.ColorResolution = header_->ColorResolution;
  record.GlobalTable = header_->GlobalTable;
  record.GifVersion = gifVersion_;
  record.CanvasWidth = canvasWidth_;
  record.CanvasHeight = canvasHeight_;
  record.BackColor = backColor_;
  record.LoopEnabled = loopEnabled_;
  record.LoopCount = loopCount_;
  // The frames lend their records to the writer and take them back, with the encoded data it
  // made, whatever happens.
  for (auto& f : frames_) {
    // Lent, not copied: the frame's bitmap outlives the write.
    if (!HasEncoded(f->Record) && f->HasDecodedBitmap())
      f->Record.Bitmap = std::shared_ptr<TBitmap>(f->decoded_.get(), [](TBitmap*) {});
    // Each frame's record stays moved-from until giveBack returns it.
    record.Frames.push_back(std::move(f->Record));
  }
  auto giveBack = [&] {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      frames_[i]->Record = std::move(record.Frames[i]);
      // Drops the lent bitmap pointer, so no record keeps it after the write.
      frames_[i]->Record.Bitmap.reset();
    }
  };
  try {
    WithProgress([&](const GifProgress& progress) { imaging::WriteGif(record, stream, withLength, progress); });
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();
  header_->TableBits = record.TableBits;
  header_->GlobalTable = record.GlobalTable;
  gifVersion_ = record.GifVersion;
  canvasWidth_ = record.CanvasWidth;
  canvasHeight_ = record.CanvasHeight;
  canvasFromFrames_ = false;
}

void TGIFImage::LoadFromStream(toolkit::TStream& stream) {
  // Reads to the stream's end and decodes the first frame.
  LoadGif(stream, stream.Size() - stream.Position(), true);
}

void TGIFImage::SaveToStream(toolkit::TStream& stream) { WriteGif(stream, false); }

void TGIFImage::ReadData(toolkit::TStream& stream) {
  std::uint8_t b[4];
  stream.ReadBuffer(b, 4);
  // A 32-bit little-endian count, as WriteData writes it: bytes 10 00 00 00 give 16. The top byte
  // is shifted as unsigned so that a value in bit 31 cannot overflow int.
  const std::uint32_t length = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
  // A length past the stream's end is a short read, not a reason to allocate it.
  if (std::int64_t(length) > stream.Size() - stream.Position()) throw toolkit::EReadError("Erreur de lecture du flux");
  LoadGif(stream, length, true);
}

void TGIFImage::WriteData(toolkit::TStream& stream) { WriteGif(stream, true); }

// Frame 0 always goes out as a bitmap. The GIF block, with its length prefix, is added only when
// every frame already has encoded data.
void TGIFImage::SaveToClipboardFormat(unsigned& format, std::string& data) {
  format = 0;
  data.clear();
  if (frames_.empty()) return;
  toolkit::TBitmapGraphic first;
  first.Bitmap().Assign(frames_[0]->Bitmap());
  first.SaveToClipboardFormat(format, data);
  if (!std::all_of(frames_.begin(), frames_.end(), [](const auto& f) { return HasEncoded(f->Record); })) return;
  TMemoryStream gif;
  WriteData(gif);
  toolkit::ClipboardAdd(ClipboardFormat(), std::string(reinterpret_cast<const char*>(gif.Memory()), std::size_t(gif.Size())));
}

// Without a GIF block on the clipboard, the bitmap format becomes a single-frame image.
void TGIFImage::LoadFromClipboardFormat(unsigned format, const std::string& data) {
  if (!toolkit::ClipboardHasFormat(ClipboardFormat())) {
    toolkit::TBitmapGraphic bitmap;
    bitmap.LoadFromClipboardFormat(format, data);
    Assign(&bitmap);
    return;
  }
  const std::string block = toolkit::ClipboardData(ClipboardFormat());
  TMemoryStream s;
  s.WriteBuffer(block.data(), std::int64_t(block.size()));
  s.SetPosition(0);
  std::uint8_t b[4];
  s.ReadBuffer(b, 4);
  const std::uint32_t length = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
  // The block's own length bounds what is read, whatever its first field claims.
  LoadGif(s, std::min<std::int64_t>(length, s.Size() - 4), false);
  if (frames_.empty()) return;
  currentFrame_ = 0;
  // A bitmap also on the clipboard becomes frame 0's cached bitmap, so that frame shows it and is
  // never decoded from the GIF data.
  if (toolkit::ClipboardHasFormat(toolkit::CF_BITMAP)) {
    toolkit::TBitmapGraphic bitmap;
    bitmap.LoadFromClipboardFormat(toolkit::CF_BITMAP, toolkit::ClipboardData(toolkit::CF_BITMAP));
    frames_[0]->decoded_ = std::make_unique<TBitmap>(bitmap.Bitmap());
  }
}

}  // namespace imaging
