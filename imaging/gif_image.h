#pragma once
// The GIF picture: a list of frames, each kept as its encoded GIF data and, when needed, as a
// decoded bitmap; loaded, saved, drawn and converted through the graphic family.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/gif_format.h"
#include "toolkit/graphics_picture.h"

namespace imaging {

class TGIFImage;

// The image-wide header, shared between images copied by Assign.
struct TGIFData {
  toolkit::TStringList CommentLines;
  std::uint8_t AspectByte = 0;
  std::uint8_t TableBits = 0;
  std::uint8_t ColorResolution = 0;
  GifColorTable GlobalTable;
};

class TGIFFrame : public toolkit::TPersistent {
 public:
  explicit TGIFFrame(TGIFImage* owner);
  std::string ClassName() const override { return "TGIFFrame"; }
  void Assign(const toolkit::TPersistent* source) override;

  TGIFImage* OwnerImage() const { return owner_; }
  // The decoded frame (decoded on first need and kept); empty without data.
  toolkit::TBitmap& Bitmap();
  bool HasDecodedBitmap() const { return decoded_ && !decoded_->Empty(); }
  // 0 without data.
  int Width() const;
  int Height() const;
  // The frame's comment lines (a comment block is added when there is none).
  toolkit::TStringList& Comment();
  // Draws the frame into rect; with transparent, the key colour is left out.
  void Draw(toolkit::TCanvas& canvas, const toolkit::TRect& rect, bool transparent);

  // The stored data: encoded item, extensions, origin, flags, key colour, delay, disposal.
  GifFrameRecord Record;

 protected:
  void AssignTo(toolkit::TPersistent* dest) const override;

 private:
  friend class TGIFImage;
  void ResetFrameData();
  TGIFImage* owner_;
  std::unique_ptr<toolkit::TBitmap> decoded_;
};

class TGIFImage : public toolkit::TGraphic {
 public:
  TGIFImage();
  ~TGIFImage() override;
  std::string ClassName() const override { return "TGIFImage"; }

  void Assign(const toolkit::TPersistent* source) override;
  void Draw(toolkit::TCanvas& canvas, const toolkit::TRect& rect) override;
  // True only for an image that shares this one's header (a copy made by Assign).
  bool Equals(toolkit::TGraphic* graphic) override;
  // Loads the bytes from the stream's position to its end; the first frame is decoded at once.
  void LoadFromStream(toolkit::TStream& stream) override;
  void SaveToStream(toolkit::TStream& stream) override;
  // A 32-bit length, then the GIF.
  void ReadData(toolkit::TStream& stream);
  void WriteData(toolkit::TStream& stream);
  // With "GIF Image" data on the clipboard, loads it (and takes frame 0's bitmap from the
  // clipboard's bitmap when there is one); otherwise one frame from the bitmap given.
  void LoadFromClipboardFormat(unsigned format, const std::string& data) override;
  // Gives frame 0 as a bitmap and, when every frame is encoded, adds the GIF to the clipboard.
  void SaveToClipboardFormat(unsigned& format, std::string& data) override;
  // Appends a frame converted from graphic, makes it current and returns its index.
  virtual int AddFrame(const toolkit::TGraphic* graphic);

  int FrameCount() const { return int(frames_.size()); }
  TGIFFrame* Frames(int index) const;
  int CurrentFrame() const { return currentFrame_; }
  void SetCurrentFrame(int index);
  // The decoded bitmap of the current frame (frame 0 when out of range).
  toolkit::TBitmap& CurrentBitmap();
  void RecomputeCanvas();
  // Frames looked at by canvas computations so far (adding frames looks at the new one only).
  std::uint64_t CanvasFrameVisits() const { return canvasVisits_; }
  // Pixels of the frames decoded since the picture was loaded or reset.
  std::int64_t DecodedPixels() const { return decodedPixels_; }

  TGIFData& Header() const { return *header_; }
  std::uint8_t GifVersion() const { return gifVersion_; }
  std::uint16_t CanvasWidth() const { return canvasWidth_; }
  std::uint16_t CanvasHeight() const { return canvasHeight_; }
  toolkit::TColor BackColor() const { return backColor_; }
  bool LoopEnabled() const { return loopEnabled_; }
  std::uint16_t LoopCount() const { return loopCount_; }
  void SetLoop(bool enabled, std::uint16_t count) {
    loopEnabled_ = enabled;
    loopCount_ = count;
  }

  // The number of the "GIF Image" clipboard format.
  static unsigned ClipboardFormat();

 protected:
  void AssignTo(toolkit::TPersistent* dest) const override;
  bool GetEmpty() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  void DoSetWidth(int w) override;
  void DoSetHeight(int h) override;
  bool GetTransparent() const override;

 private:
  friend class TGIFFrame;
  void ResetImage();
  void LoadGif(toolkit::TStream& stream, std::int64_t length, bool decodeFirst);
  // Runs work with the codec's progress passed on; an error that stops it is reported as the
  // ending before it passes on.
  template <class Work>
  void WithProgress(Work&& work);
  void WriteGif(toolkit::TStream& stream, bool withLength);

  std::shared_ptr<TGIFData> header_;
  std::uint8_t gifVersion_ = gvUnknown;
  std::vector<std::unique_ptr<TGIFFrame>> frames_;
  int currentFrame_ = -1;
  std::uint16_t canvasWidth_ = 0, canvasHeight_ = 0;
  toolkit::TColor backColor_ = toolkit::clNone;
  bool loopEnabled_ = false;
  std::uint16_t loopCount_ = 1;
  // Set while AddFrame assigns the new last frame: the canvas then only grows to hold it.
  bool adding_ = false;
  // The canvas is the largest frame extent (not a size read from a file).
  bool canvasFromFrames_ = true;
  std::uint64_t canvasVisits_ = 0;
  std::int64_t decodedPixels_ = 0;
  void FrameResized(const TGIFFrame& frame);
};

}  // namespace imaging
