/*
 * Turns the toolkit's colour, font and picture values into Qt ones. ToQColor resolves system
 * colours, which have the high byte set, through the application palette, and splits plain colours
 * into their red, green and blue bytes. A font keeps either a point size or a pixel height, with
 * the pixel height winning, and applies them over a base QFont. A picture wraps a pixmap. Every
 * font and picture setter calls OnChange afterwards, so the holder can refresh.
 */
#include "toolkit/graphics.h"

#include <cstdlib>

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>

namespace toolkit {

bool IsDefaultColor(TColor c) { return c == clDefault || c == clNone; }

QColor ToQColor(TColor c) {
  if ((static_cast<std::uint32_t>(c) & 0xFF000000u) == 0xFF000000u) {
    const QPalette pal = QApplication::palette();
    // The low byte selects the entry, matching the header's cl constants: 5 window, 8 window text,
    // 13 and 14 highlight and its text, 15 button face, 17 grey text, 18 button text. Any other
    // value falls back to the window colour.
    switch (c & 0xFF) {
      case 5: return pal.color(QPalette::Base);
      case 8: return pal.color(QPalette::Text);
      case 13: return pal.color(QPalette::Highlight);
      case 14: return pal.color(QPalette::HighlightedText);
      case 15: return pal.color(QPalette::Button);
      case 17: return pal.color(QPalette::Disabled, QPalette::Text);
      case 18: return pal.color(QPalette::ButtonText);
      // The tooltip colours of the old system: pale yellow on black.
      case 24: return QColor(255, 255, 225);
      case 23: return QColor(0, 0, 0);
      default: return pal.color(QPalette::Window);
    }
  }
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TFont::TFont() = default;

void TFont::Changed() {
  if (OnChange) OnChange();
}
void TFont::SetName(const std::string& n) {
  name_ = n;
  Changed();
}
void TFont::SetSize(int points) {
  // Taking the magnitude accepts the old negative convention. Clearing the pixel height makes the
  // point size win again.
  size_ = std::abs(points);
  pixelHeight_ = 0;
  Changed();
}
// Converts points to pixels at 96 dpi, rounded to the nearest pixel by adding half of 72: size 8
// gives (768+36)/72 = 11.
int TFont::Height() const { return pixelHeight_ ? pixelHeight_ : (size_ * 96 + 36) / 72; }
void TFont::SetHeight(int pixels) {
  pixelHeight_ = std::abs(pixels);
  // Converts pixels back to points, rounded by adding half of 96: 13 pixels gives (936+48)/96 =
  // 10.
  size_ = (pixelHeight_ * 72 + 48) / 96;
  Changed();
}
void TFont::SetColor(TColor c) {
  color_ = c;
  Changed();
}
void TFont::SetStyle(TFontStyles s) {
  style_ = s;
  Changed();
}
void TFont::Assign(const TFont& o) {
  name_ = o.name_;
  size_ = o.size_;
  pixelHeight_ = o.pixelHeight_;
  color_ = o.color_;
  style_ = o.style_;
  Changed();
}

QFont TFont::ToQFont(const QFont& base) const {
  QFont f(base);
  // The old default face does not exist here: keep the platform's face for it.
  if (!name_.empty() && name_ != "MS Sans Serif") f.setFamily(QString::fromStdString(name_));
  // A pixel height wins. Size 8, the default, leaves the base font's point size untouched.
  if (pixelHeight_)
    f.setPixelSize(pixelHeight_);
  else if (size_ > 0 && size_ != 8)
    f.setPointSize(size_);
  f.setBold(style_ & fsBold);
  f.setItalic(style_ & fsItalic);
  f.setUnderline(style_ & fsUnderline);
  f.setStrikeOut(style_ & fsStrikeOut);
  return f;
}

TPicture::TPicture() : pixmap_(std::make_unique<QPixmap>()) {}
TPicture::~TPicture() = default;

// The pixmap is only replaced once loading has succeeded, so after a throw the old picture stays.
void TPicture::LoadFromFile(const std::string& fileName) {
  QPixmap p;
  if (!p.load(QString::fromStdString(fileName)))
    throw EInvalidGraphic("Format de fichier image inconnu : " + fileName);
  *pixmap_ = p;
  if (OnChange) OnChange();
}
void TPicture::Clear() {
  *pixmap_ = QPixmap();
  if (OnChange) OnChange();
}
bool TPicture::Empty() const { return pixmap_->isNull(); }
int TPicture::Width() const { return pixmap_->width(); }
int TPicture::Height() const { return pixmap_->height(); }
const QPixmap& TPicture::Pixmap() const { return *pixmap_; }
void TPicture::SetPixmap(const QPixmap& p) {
  *pixmap_ = p;
  if (OnChange) OnChange();
}

}  // namespace toolkit
