#pragma once
// Animated cursors and icons: RIFF files of form "ACON" holding icon or cursor images, their
// order and display rates; the picture animates itself with a timer.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/classes.h"
#include "toolkit/extctrls.h"
#include "toolkit/graphics_picture.h"

namespace imaging {

// One icon image of the file.
class TIconFrame : public toolkit::TPersistent {
 public:
  explicit TIconFrame(std::int32_t rate) : JiffyRate(rate) {}
  std::string ClassName() const override { return "TIconFrame"; }
  void Assign(const toolkit::TPersistent* source) override;

  std::shared_ptr<toolkit::TIcon> FrameIcon;  // shared with the step frame
  bool IsIconImage = false;  // an icon resource (type 1), not a cursor (type 2)
  std::int32_t HotSpotX = 0, HotSpotY = 0;
  std::int32_t JiffyRate = 0;  // sixtieths of a second
};

// The "anih" chunk: nine 32-bit little-endian fields.
struct TAniHeader {
  std::int32_t HeaderSize = 0, FrameCount = 0, StepCount = 0, Width = 0, Height = 0, BitCount = 0, Planes = 0,
               DefaultRate = 0, Flags = 0;
};
constexpr int kAniFlagIcon = 1;  // the frames are icon or cursor resources

class TAniImage : public toolkit::TGraphic {
 public:
  TAniImage();
  ~TAniImage() override;
  std::string ClassName() const override { return "TAniImage"; }

  void Assign(const toolkit::TPersistent* source) override;
  void Draw(toolkit::TCanvas& canvas, const toolkit::TRect& rect) override;
  // On failure the animation is cleared and the error passes on.
  void LoadFromFile(const std::string& fileName) override;
  void SaveToFile(const std::string& fileName) override;
  void LoadFromStream(toolkit::TStream& stream) override;
  // "Image non valide" without any icon image.
  void SaveToStream(toolkit::TStream& stream) override;
  void LoadFromClipboardFormat(unsigned format, const std::string& data) override;
  void SaveToClipboardFormat(unsigned& format, std::string& data) override;

  int StepCount() const { return stepCount_; }
  int IconCount() const { return int(iconFrames_.size()); }
  // nullptr outside the range.
  toolkit::TIcon* Icons(int index) const;
  TIconFrame* IconFrames(int index) const;
  // The shared step frame (overwritten by the next call); nullptr outside 0..StepCount-1.
  TIconFrame* Frames(int step);
  int CurrentIndex() const { return currentIndex_; }
  // Values outside 0..StepCount-1, or equal to the current one, are ignored.
  void SetCurrentIndex(int index);
  const std::string& Title() const { return title_; }
  const std::string& Author() const { return author_; }
  void SetTitle(const std::string& t) { title_ = t; }
  void SetAuthor(const std::string& a) { author_ = a; }
  std::uint32_t PeakColors() const { return peakColors_; }
  const std::vector<std::int32_t>& Rates() const { return rates_; }
  const std::vector<std::int32_t>& Sequence() const { return sequence_; }
  const TAniHeader& AniHeader() const { return header_; }
  bool Animated() const;
  void SetAnimated(bool v);
  // The animation timer's interval in milliseconds.
  unsigned TimerInterval() const;
  void Clear();
  // The steps side by side (or one under the other) on the brush colour.
  void FilmStrip(toolkit::TBitmap& dest, toolkit::TColor brush, bool horizontal, bool reduce);

  // Milliseconds shown for a rate in sixtieths of a second (0 gives 100).
  static unsigned RateToMs(std::int32_t rate);

 protected:
  void AssignTo(toolkit::TPersistent* dest) const override;
  bool GetEmpty() const override { return stepCount_ == 0; }
  int GetWidth() const override;
  int GetHeight() const override;
  void DoSetWidth(int w) override;
  void DoSetHeight(int h) override;
  bool GetTransparent() const override { return true; }
  void DoSetTransparent(bool) override {}

 private:
  void ClearData();
  void Parse(toolkit::TMemoryStream& data);
  std::unique_ptr<TIconFrame> ReadIconImage(toolkit::TMemoryStream& data, std::int64_t size);
  void WriteTo(toolkit::TMemoryStream& out);
  void Tick();
  const TIconFrame* CurrentStep() const;

  std::vector<std::unique_ptr<TIconFrame>> iconFrames_;
  std::int32_t currentIndex_ = -1;
  std::unique_ptr<toolkit::TTimer> animTimer_;
  std::unique_ptr<TIconFrame> stepFrame_;
  std::vector<std::int32_t> rates_, sequence_;
  std::int32_t stepCount_ = 0;
  std::string title_, author_;
  TAniHeader header_;
  std::uint32_t peakColors_ = 0;
};

// Registers the animated cursor ("ani") and GIF ("gif") pictures with the picture loader; the
// updater calls it once at start-up (later calls do nothing).
void RegisterPictureFormats();
void UnregisterPictureFormats();

}  // namespace imaging
