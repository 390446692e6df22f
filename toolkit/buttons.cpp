// Buttons: the push button, the button with a glyph and the tool-bar speed button.
#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include "toolkit/control_text.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/forms.h"

namespace toolkit {

// ---- buttons ---------------------------------------------------------------------------------

namespace {
TForm* ParentForm(TControl* c) {
  for (TControl* p = c; p; p = p->Parent())
    if (auto* f = dynamic_cast<TForm*>(p)) return f;
  return nullptr;
}
}  // namespace

TButton::TButton(TComponent* owner) : TControl(owner, new QPushButton) { Wire(); }
TButton::TButton(TComponent* owner, QWidget* widget) : TControl(owner, widget) { Wire(); }

void TButton::Wire() {
  auto* b = static_cast<QPushButton*>(widget_.data());
  b->resize(75, 25);
  b->setAutoDefault(false);
  QObject::connect(b, &QPushButton::clicked, Context(), [this] { Click(); });
}

void TButton::SetCaption(const std::string& c) {
  caption_ = c;
  static_cast<QPushButton*>(widget_.data())->setText(DisplayText(c));
}

void TButton::Click() {
  if (modalResult_ != mrNone)
    if (TForm* f = ParentForm(this)) f->SetModalResult(modalResult_);
  TControl::Click();
}

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner) {
  glyph_.OnChange = [this] { ApplyGlyph(); };
}

void TBitBtn::SetNumGlyphs(int n) {
  numGlyphs_ = std::max(1, n);
  ApplyGlyph();
}

namespace {
// The glyph's images lie side by side: the first is the normal look, the second (when there
// is one) the disabled look.
QIcon FirstGlyph(const TPicture& p, int numGlyphs) {
  if (p.Empty()) return QIcon();
  const QPixmap& px = p.Pixmap();
  const int w = px.width() / std::max(1, numGlyphs);
  QIcon icon(px.copy(0, 0, w, px.height()));
  if (numGlyphs >= 2) icon.addPixmap(px.copy(w, 0, w, px.height()), QIcon::Disabled);
  return icon;
}
}  // namespace

void TBitBtn::ApplyGlyph() {
  auto* b = static_cast<QPushButton*>(widget_.data());
  b->setIcon(FirstGlyph(glyph_, numGlyphs_));
  if (!glyph_.Empty()) b->setIconSize(QSize(glyph_.Width() / numGlyphs_, glyph_.Height()));
}

namespace {
// Tells its control of the pointer after the button has drawn its hover state.
class SpeedButtonWidget : public QToolButton {
 public:
  std::function<void(bool)> hover;
  std::function<void()> reshaped;  // new size or font: the caption is fitted again

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QToolButton::resizeEvent(e);
    if (reshaped) reshaped();
  }
  void changeEvent(QEvent* e) override {
    QToolButton::changeEvent(e);
    if (e->type() == QEvent::FontChange && reshaped) reshaped();
  }
  void enterEvent(QEnterEvent* e) override {
    QToolButton::enterEvent(e);
    if (hover) hover(true);
  }
  void leaveEvent(QEvent* e) override {
    QToolButton::leaveEvent(e);
    if (hover) hover(false);
  }
};
}  // namespace

TSpeedButton::TSpeedButton(TComponent* owner) : TControl(owner, new SpeedButtonWidget) {
  ownHover_ = true;
  static_cast<SpeedButtonWidget*>(widget_.data())->hover = [this](bool in) {
    if (in)
      MouseEnter();
    else
      MouseLeave();
  };
  static_cast<SpeedButtonWidget*>(widget_.data())->reshaped = [this] { FitCaption(); };
  auto* b = static_cast<QToolButton*>(widget_.data());
  b->resize(23, 22);
  b->setFocusPolicy(Qt::NoFocus);
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QObject::connect(b, &QToolButton::clicked, Context(), [this] { Click(); });
  glyph_.OnChange = [this] { ApplyGlyph(); };
}

TSpeedButton::~TSpeedButton() {
  if (auto* w = static_cast<SpeedButtonWidget*>(widget_.data())) {
    w->hover = nullptr;
    w->reshaped = nullptr;
  }
}

void TSpeedButton::SetCaption(const std::string& c) {
  caption_ = c;
  shown_.reset();
  FitCaption();
}

void TSpeedButton::SetShownCaption(const std::string& text) {
  shown_ = text;
  FitCaption();
}

std::string TSpeedButton::ShownCaption() const { return shown_ ? *shown_ : caption_; }

void TSpeedButton::FitCaption() {
  auto* b = static_cast<QToolButton*>(widget_.data());
  if (!b) return;
  const QString full = DisplayText(ShownCaption());
  int room = b->width() - 8;
  if (!b->icon().isNull() && b->toolButtonStyle() != Qt::ToolButtonTextOnly) room -= b->iconSize().width() + 4;
  const QFontMetrics fm = b->fontMetrics();
  const bool cut = !full.contains('\n') && fm.horizontalAdvance(full) > room;
  // "&" would underline the next letter once the text is cut.
  b->setText(cut ? fm.elidedText(full, Qt::ElideRight, std::max(room, 0)) : full);
  // A caption cut to fit, or shown differently from the value it holds, is told in full.
  if (Hint().empty()) b->setToolTip(cut || shown_ ? QString(full).replace(QStringLiteral("&&"), QStringLiteral("&")) : QString());
}

void TSpeedButton::SetDown(bool v) {
  down_ = v;
  static_cast<QToolButton*>(widget_.data())->setDown(v);
  ApplyFont();
}

void TSpeedButton::SetEnabled(bool v) {
  TControl::SetEnabled(v);
  // Disabling lets the button up; the one held down stays down.
  if (down_) static_cast<QToolButton*>(widget_.data())->setDown(true);
}

void TSpeedButton::ApplyFont() {
  TControl::ApplyFont();
  if (!widget_) return;
  // Held down and disabled, it shows the chosen state in its own colours, not greyed out.
  QPalette pal = widget_->palette();
  const QPalette app = QApplication::palette();
  for (auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
    pal.setColor(QPalette::Disabled, role, down_ ? pal.color(QPalette::Active, role) : app.color(QPalette::Disabled, role));
  widget_->setPalette(pal);
}

void TSpeedButton::SetFlat(bool v) {
  flat_ = v;
  static_cast<QToolButton*>(widget_.data())->setAutoRaise(v);
}

void TSpeedButton::SetNumGlyphs(int n) {
  numGlyphs_ = std::max(1, n);
  ApplyGlyph();
}

void TSpeedButton::ApplyGlyph() {
  auto* b = static_cast<QToolButton*>(widget_.data());
  b->setIcon(FirstGlyph(glyph_, numGlyphs_));
  if (!glyph_.Empty()) b->setIconSize(QSize(glyph_.Width() / numGlyphs_, glyph_.Height()));
  FitCaption();
}

void TSpeedButton::Click() { TControl::Click(); }

}  // namespace toolkit
