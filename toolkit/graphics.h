#pragma once
// Colours, fonts and pictures of the visual toolkit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "toolkit/exception.h"

class QColor;
class QFont;
class QPixmap;

namespace toolkit {

// A colour is 0x00BBGGRR; system colours have the high byte set (resolved by the style).
using TColor = std::int32_t;

constexpr TColor RGB(int r, int g, int b) {
  return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline int GetRValue(TColor c) { return c & 0xFF; }
inline int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
inline int GetBValue(TColor c) { return (c >> 16) & 0xFF; }

constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clMaroon = RGB(128, 0, 0);
constexpr TColor clGreen = RGB(0, 128, 0);
constexpr TColor clOlive = RGB(128, 128, 0);
constexpr TColor clNavy = RGB(0, 0, 128);
constexpr TColor clPurple = RGB(128, 0, 128);
constexpr TColor clTeal = RGB(0, 128, 128);
constexpr TColor clGray = RGB(128, 128, 128);
constexpr TColor clSilver = RGB(192, 192, 192);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clLime = RGB(0, 255, 0);
constexpr TColor clYellow = RGB(255, 255, 0);
constexpr TColor clBlue = RGB(0, 0, 255);
constexpr TColor clFuchsia = RGB(255, 0, 255);
constexpr TColor clAqua = RGB(0, 255, 255);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clMoneyGreen = RGB(192, 220, 192);
constexpr TColor clSkyBlue = RGB(166, 202, 240);
constexpr TColor clCream = RGB(255, 251, 240);
constexpr TColor clMedGray = RGB(160, 160, 164);

// System colours.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clNone = 0x1FFFFFFF;

// The concrete colour of a value (system colours through the application palette).
QColor ToQColor(TColor c);
// True for clDefault/clNone: the widget keeps its style colour.
bool IsDefaultColor(TColor c);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// A control's font. Size is in points; Height in pixels (negative in the old convention is
// accepted and taken as its magnitude). OnChange tells the owning control to refresh.
class TFont {
 public:
  TFont();
  const std::string& Name() const { return name_; }
  void SetName(const std::string& n);
  int Size() const { return size_; }
  void SetSize(int points);
  int Height() const;  // pixels at 96 dpi
  void SetHeight(int pixels);
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles s);
  bool Bold() const { return (style_ & fsBold) != 0; }
  void Assign(const TFont& other);
  QFont ToQFont(const QFont& base) const;
  std::function<void()> OnChange;

 private:
  void Changed();
  std::string name_ = "MS Sans Serif";
  int size_ = 8;
  int pixelHeight_ = 0;  // when set, wins over size_
  TColor color_ = clWindowText;
  TFontStyles style_ = 0;
};

// Raised when a picture file cannot be read.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// A picture held by an image or a button glyph: a bitmap loaded from a file or set from memory.
class TPicture {
 public:
  TPicture();
  ~TPicture();
  void LoadFromFile(const std::string& fileName);  // raises EInvalidGraphic when unreadable
  void Clear();
  bool Empty() const;
  int Width() const;
  int Height() const;
  const QPixmap& Pixmap() const;
  void SetPixmap(const QPixmap& p);
  std::function<void()> OnChange;

 private:
  std::unique_ptr<QPixmap> pixmap_;
};

}  // namespace toolkit
