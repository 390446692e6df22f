#pragma once
// The graphic family: a drawing surface over a bitmap, the TGraphic base of every picture
// class, icons, and a picture loader whose formats are registered by file extension.
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "toolkit/classes.h"
#include "toolkit/graphics.h"
#include "toolkit/graphics_bitmap.h"
#include "toolkit/persistent.h"

class QImage;

namespace toolkit {

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};
inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }

class TGraphic;

// The clipboard, by format number: the system's bitmap format and the formats registered by
// name (TPictureLoader::RegisterClipboardFormatName). Data are the bytes each format holds.
constexpr unsigned CF_BITMAP = 2;
void ClipboardClear();
// Adds the format to what the clipboard holds (the other formats stay).
void ClipboardAdd(unsigned format, const std::string& data);
bool ClipboardHasFormat(unsigned format);
std::string ClipboardData(unsigned format);

// Drawing surface of a bitmap (not owned).
class TCanvas {
 public:
  explicit TCanvas(TBitmap& bitmap) : bitmap_(&bitmap) {}
  TBitmap& Bitmap() const { return *bitmap_; }
  TColor BrushColor() const { return brushColor_; }
  void SetBrushColor(TColor c) { brushColor_ = c; }
  // Fills the rectangle (clipped to the bitmap) with the brush colour.
  void FillRect(const TRect& r);
  void Draw(int x, int y, TGraphic& graphic);
  void StretchDraw(const TRect& r, TGraphic& graphic);
  // Scales the bitmap into r (nearest pixel).
  void StretchBitmap(const TRect& r, const TBitmap& source);

 private:
  TBitmap* bitmap_;
  TColor brushColor_ = clWhite;
};

enum TProgressStage { psStarting, psRunning, psEnding };
// Told of a long load or save: starting at 0 %, running, ending at 100 % with an empty message
// or at 0 % with the message of the error that stopped it.
using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, int PercentDone, bool RedrawNow,
                                          const TRect& R, const std::string& Msg)>;

// Base of the picture classes.
class TGraphic : public TPersistent {
 public:
  TGraphic() = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;
  std::string ClassName() const override { return "TGraphic"; }

  bool Empty() const { return GetEmpty(); }
  int Width() const { return GetWidth(); }
  int Height() const { return GetHeight(); }
  void SetWidth(int w) { DoSetWidth(w); }
  void SetHeight(int h) { DoSetHeight(h); }
  bool Transparent() const { return GetTransparent(); }
  void SetTransparent(bool v) { DoSetTransparent(v); }
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }

  virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
  // The default compares the saved bytes.
  virtual bool Equals(TGraphic* graphic);
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  // Opened for reading with every kind of sharing allowed.
  virtual void LoadFromFile(const std::string& fileName);
  virtual void SaveToFile(const std::string& fileName);
  // Clipboard data of a registered format: the bytes the format holds.
  virtual void LoadFromClipboardFormat(unsigned format, const std::string& data);
  virtual void SaveToClipboardFormat(unsigned& format, std::string& data);

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

 protected:
  virtual void Progress(TObject* sender, TProgressStage stage, int percentDone, bool redrawNow, const TRect& r,
                        const std::string& msg) {
    if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, r, msg);
  }
  virtual bool GetEmpty() const = 0;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual void DoSetWidth(int w) = 0;
  virtual void DoSetHeight(int h) = 0;
  virtual bool GetTransparent() const { return transparent_; }
  virtual void DoSetTransparent(bool v);
  virtual void Changed();

 private:
  bool transparent_ = false;
  bool modified_ = false;
};

// A bitmap as a graphic (the picture loader's "bmp" format).
class TBitmapGraphic : public TGraphic {
 public:
  std::string ClassName() const override { return "TBitmap"; }
  TBitmap& Bitmap() { return bitmap_; }
  const TBitmap& Bitmap() const { return bitmap_; }
  void Assign(const TPersistent* source) override;
  void Draw(TCanvas& canvas, const TRect& rect) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // CF_BITMAP: a bitmap file.
  void LoadFromClipboardFormat(unsigned format, const std::string& data) override;
  void SaveToClipboardFormat(unsigned& format, std::string& data) override;

 protected:
  void AssignTo(TPersistent* dest) const override;
  bool GetEmpty() const override { return bitmap_.Empty(); }
  int GetWidth() const override { return bitmap_.Width(); }
  int GetHeight() const override { return bitmap_.Height(); }
  void DoSetWidth(int w) override;
  void DoSetHeight(int h) override;

 private:
  TBitmap bitmap_;
};

// An icon or cursor file kept as its bytes; its first image is what it shows.
class TIcon : public TGraphic {
 public:
  TIcon();
  ~TIcon() override;
  std::string ClassName() const override { return "TIcon"; }
  void Assign(const TPersistent* source) override;
  void Draw(TCanvas& canvas, const TRect& rect) override;
  // An icon (type 1) or cursor (type 2) file; anything else raises EInvalidGraphic and
  // leaves the icon unchanged.
  void LoadFromStream(TStream& stream) override;
  // Writes the file as it was loaded; an empty icon raises EInvalidGraphicOperation.
  void SaveToStream(TStream& stream) override;
  // The bytes of the file.
  const std::string& Data() const { return data_; }
  // The image as colours with alpha.
  const QImage& Image() const;

 protected:
  void AssignTo(TPersistent* dest) const override;
  bool GetEmpty() const override { return data_.empty(); }
  int GetWidth() const override;
  int GetHeight() const override;
  void DoSetWidth(int w) override;
  void DoSetHeight(int h) override;
  // Whatever lies outside the icon's mask shows the background.
  bool GetTransparent() const override { return true; }

 private:
  std::string data_;
  std::unique_ptr<QImage> image_;
};

// A picture class known to the picture loader.
struct TGraphicClass {
  const std::type_info* Type = nullptr;
  std::function<std::unique_ptr<TGraphic>()> Create;
  template <class T>
  static TGraphicClass Of() {
    return TGraphicClass{&typeid(T), [] { return std::unique_ptr<TGraphic>(std::make_unique<T>()); }};
  }
};

struct TFileFormat {
  std::string Extension;  // lower case, without the dot
  std::string Description;
  TGraphicClass GraphicClass;
};

// Holds one graphic of any registered class; files are read by the class registered for their
// extension. (The toolkit's TPicture, used by controls, holds plain pixmaps.)
class TPictureLoader {
 public:
  TPictureLoader() = default;
  TPictureLoader(const TPictureLoader&) = delete;
  TPictureLoader& operator=(const TPictureLoader&) = delete;

  TGraphic* Graphic() const { return graphic_.get(); }
  // Takes the graphic (nullptr empties the picture).
  void SetGraphic(std::unique_ptr<TGraphic> graphic);
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  // A file of an unregistered extension raises EInvalidGraphic; a failed load keeps the
  // previous graphic.
  void LoadFromFile(const std::string& fileName);
  // Saved by the graphic's own class; an empty picture writes nothing.
  void SaveToFile(const std::string& fileName);
  // Replaces the clipboard's content with the graphic in its formats.
  void CopyToClipboard();
  // The clipboard's first registered format, else its bitmap; EInvalidGraphic when it holds
  // neither (the picture is kept).
  void LoadFromClipboard();
  TNotifyEvent OnChange;

  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 const TGraphicClass& graphicClass);
  // A format number for a clipboard format name (the same name gives the same number).
  static unsigned RegisterClipboardFormatName(const std::string& name);
  static std::string ClipboardFormatName(unsigned format);
  static void RegisterClipboardFormat(unsigned format, const TGraphicClass& graphicClass);
  static void UnregisterGraphicClass(const std::type_info& type);
  // Registered file formats, newest first.
  static std::vector<TFileFormat> FileFormats();
  // The class registered for an extension (without the dot, any case); Type nullptr when none.
  static TGraphicClass FindFileFormat(const std::string& extension);
  static bool SupportsClipboardFormat(unsigned format);

 private:
  void Changed();
  std::unique_ptr<TGraphic> graphic_;
};

}  // namespace toolkit
