/*
 * Wraps Qt widgets in the toolkit's control classes: each TControl owns one widget, watches its
 * events through a ControlFilter, and keeps its own parent, alignment, colour and font, which it
 * pushes into the widget. TWinControl holds child controls and lays out the aligned ones in its
 * client widget when that widget is resized or an aligned child changes. The label, edit, memo,
 * check, radio, group, combo and list classes map captions, items and selections onto their
 * widgets, and their item lists are TStrings views that read and write the widget directly. Combo
 * and list boxes raise updating_ around code-driven changes so that their signal handlers stay
 * quiet, and shown captions pass through DisplayText.
 */
#include "toolkit/controls.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include "toolkit/application.h"
#include "toolkit/control_text.h"
#include "toolkit/dialogs.h"
#include "toolkit/forms.h"

namespace toolkit {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

// Splits on CR LF, CR or LF; a break at the very end starts no further line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  size_t i = 0;
  // pending marks text after the last break: "a\r\nb\n" gives "a","b", "a\n\n" gives "a","" and an
  // empty string gives no lines at all.
  bool pending = false;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out.push_back(cur);
      cur.clear();
      pending = false;
      // A CR followed by an LF counts as one break: the LF is skipped here and the loop's ++i
      // passes it.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
      pending = true;
    }
    ++i;
  }
  if (pending) out.push_back(cur);
  return out;
}

QString DisplayText(const std::string& s) {
  QString q = Q(s);
  // CR LF must be replaced before lone CRs, or each such pair would become two breaks.
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  q.replace(QChar('\r'), QChar('\n'));
  return q;
}

QString WindowTitleText(const std::string& s) {
  QString q = Q(s);
  q.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  return q;
}

namespace {

bool SameTextCI(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// std::current_exception gives the exception being handled only inside a catch handler; without an
// Application object nothing is reported.
void HandleEventException(TObject* sender) {
  if (Application)
    Application->HandleException(sender, std::current_exception());
}

// ---- event filter --------------------------------------------------------------------------

class ControlFilter : public QObject {
 public:
  explicit ControlFilter(TControl* c) : control_(c) {}
  // Every event for the watched widgets goes through the control, and HandleWidgetEvent's result
  // decides whether Qt stops it here.
  bool eventFilter(QObject* watched, QEvent* e) override {
    return control_->HandleWidgetEvent(watched, e);
  }

 private:
  TControl* control_;
};

// ---- TControl --------------------------------------------------------------------------------

TControl::TControl(TComponent* owner, QWidget* widget, bool autoParent)
    : TComponent(owner), widget_(widget) {
  // A control created while its owner loads from the stored description starts loading too, until
  // its own Loaded runs.
  if (owner && owner->Loading()) BeginLoading();
  ShowToolTipsAsPlainText();
  // The filter doubles as the context object of the widget signal connections, so deleting it cuts
  // them all at once.
  context_ = new ControlFilter(this);
  widget->installEventFilter(context_);
  // Any change to the font object is pushed into the widget at once.
  font_.OnChange = [this] { ApplyFont(); };
  // Only an owner that is a TWinControl becomes the parent; with any other owner the control stays
  // unparented.
  if (autoParent)
    if (auto* w = dynamic_cast<TWinControl*>(owner)) SetParent(w);
}

TControl::~TControl() {
  // Deleting the filter first removes it from the widget and ends every connection made with it as
  // context, so no handler reaches this control while its widget is torn down.
  delete context_;
  context_ = nullptr;
  if (parent_) {
    auto& v = parent_->controls_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    // A parent that is deleting its controls one by one is not laid out again after each of them.
    if (!parent_->Destroying()) parent_->Realign();
    parent_ = nullptr;
  }
  if (widget_) delete widget_.data();
}

// Sends a subwidget's events to HandleWidgetEvent as well; the base version acts only on widget_
// itself.
void TControl::WatchWidget(QWidget* w) { w->installEventFilter(context_); }

void TControl::SetName(const std::string& name) {
  TComponent::SetName(name);
  // The Qt object name follows the component name.
  if (widget_) widget_->setObjectName(Q(name));
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_) {
    auto& v = parent_->controls_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    parent_->Realign();
  }
  parent_ = parent;
  if (!widget_) return;
  // The same left, top, width and height are applied again inside the new parent after the move.
  const QRect g = widget_->geometry();
  widget_->setParent(parent ? parent->ClientWidget() : nullptr);
  widget_->setGeometry(g);
  if (parent) {
    parent->controls_.push_back(this);
    // Qt hides a widget whenever it changes parent, so the stored visibility is put back here.
    widget_->setVisible(visible_);
    parent->Realign();
  }
}

int TControl::Left() const { return widget_ ? widget_->x() : 0; }
int TControl::Top() const { return widget_ ? widget_->y() : 0; }
int TControl::Width() const { return widget_ ? widget_->width() : 0; }
int TControl::Height() const { return widget_ ? widget_->height() : 0; }
void TControl::SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
void TControl::SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
void TControl::SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
void TControl::SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

void TControl::SetBounds(int left, int top, int width, int height) {
  if (!widget_) return;
  // Negative sizes become 0; for an aligned control the parent's layout then overrides whatever
  // alignment does not keep.
  widget_->setGeometry(left, top, std::max(0, width), std::max(0, height));
  if (align_ != alNone) RequestParentRealign();
}

void TControl::SetVisible(bool v) {
  visible_ = v;
  // The widget is shown only once it has a parent; an unparented widget that is shown would open
  // as a top-level window.
  if (widget_ && parent_) widget_->setVisible(v);
  if (align_ != alNone) RequestParentRealign();
}

void TControl::Repaint() {
  if (widget_ && widget_->isVisible()) widget_->repaint();
}

// WA_ForceDisabled is set only by setEnabled(false) on this widget itself, so a control disabled
// solely through a disabled ancestor still reports true.
bool TControl::Enabled() const { return widget_ && !widget_->testAttribute(Qt::WA_ForceDisabled); }
void TControl::SetEnabled(bool v) {
  if (widget_) widget_->setEnabled(v);
}

void TControl::SetHint(const std::string& h) {
  hint_ = h;
  if (widget_) widget_->setToolTip(Q(h));
}
void TControl::SetShowHint(bool v) { showHint_ = v; }

void TControl::SetAlign(TAlign a) {
  align_ = a;
  // The parent is realigned even for alNone, so a control that leaves alignment stays where the
  // last layout put it.
  RequestParentRealign();
}

void TControl::SetColor(TColor c) {
  color_ = c;
  ApplyColor();
}

void TControl::SetCaption(const std::string& c) { caption_ = c; }

void TControl::Click() { DispatchEvent(this, OnClick, this); }

void TControl::ApplyFont() {
  if (!widget_) return;
  widget_->setFont(font_.ToQFont(QApplication::font()));
  QPalette pal = widget_->palette();
  const QPalette app = QApplication::palette();
  // clWindowText stands for the default, for which the application's palette colours are used
  // instead of a fixed colour.
  const bool def = font_.Color() == clWindowText;
  const QColor c = ToQColor(font_.Color());
  // Text colours are set for the Active and Inactive groups only; the Disabled group keeps the
  // palette's own colours.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    pal.setColor(QPalette::Active, role, def ? app.color(QPalette::Active, role) : c),
        pal.setColor(QPalette::Inactive, role, def ? app.color(QPalette::Inactive, role) : c);
  widget_->setPalette(pal);
}

void TControl::ApplyColor() {
  if (!widget_) return;
  QPalette pal = widget_->palette();
  const QPalette app = QApplication::palette();
  // A default colour takes the application's colours back and turns background filling off, so the
  // parent shows through; any other colour fills the widget.
  const bool def = IsDefaultColor(color_);
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
    pal.setColor(role, def ? app.color(role) : ToQColor(color_));
  widget_->setPalette(pal);
  widget_->setAutoFillBackground(!def);
}

bool TControl::HandleWidgetEvent(QObject* watched, QEvent* e) {
  // Events of subwidgets watched through WatchWidget are ignored here.
  if (watched != widget_) return false;
  switch (e->type()) {
    case QEvent::Enter:
      // A control that sets ownHover_ does its own enter and leave handling, so these events do
      // not reach MouseEnter and MouseLeave.
      if (!ownHover_) MouseEnter();
      break;
    case QEvent::Leave:
      if (!ownHover_) MouseLeave();
      break;
    case QEvent::MouseButtonRelease:
      if (mouseClicks_) {
        auto* me = static_cast<QMouseEvent*>(e);
        // A click counts only for a left-button release inside the widget, so pressing and then
        // dragging out cancels it.
        if (me->button() == Qt::LeftButton && widget_->rect().contains(me->position().toPoint()))
          Click();
      }
      break;
    default:
      break;
  }
  // Always false, so the widget itself still gets every event.
  return false;
}

void TControl::RequestParentRealign() {
  if (parent_) parent_->Realign();
}

// ---- TWinControl -------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner, QWidget* widget, bool autoParent)
    : TControl(owner, widget, autoParent) {}

TWinControl::~TWinControl() {
  // Set before the controls go, so each child's destructor skips realigning this control.
  destroying_ = true;
  while (!controls_.empty()) delete controls_.back();  // each leaves the list
}

int TWinControl::ClientWidth() const { return ClientWidget() ? ClientWidget()->width() : 0; }
int TWinControl::ClientHeight() const { return ClientWidget() ? ClientWidget()->height() : 0; }

void TWinControl::Realign() {
  QWidget* client = ClientWidget();
  // realigning_ stops a second layout from starting while this one runs.
  if (realigning_ || !client) return;
  realigning_ = true;
  // contentsRect leaves out the client widget's frame and margins.
  QRect cr = client->contentsRect();
  if (auto* gb = qobject_cast<QGroupBox*>(client)) {
    // Keep clear of the caption line.
    const int title = gb->fontMetrics().height();
    if (cr.top() < title) cr.setTop(title);
  }
  // x, y, w and h hold the area still free; each aligned control takes its strip from it.
  int x = cr.x(), y = cr.y(), w = cr.width(), h = cr.height();
  auto place = [](TControl* c, int l, int t, int cw, int ch) {
    c->widget_->setGeometry(l, t, std::max(0, cw), std::max(0, ch));
  };
  // Passes run top, bottom, left, right, client, each in list order; in a 200x100 area an alTop of
  // height 20 gets (0,0,200,20), an alLeft of width 50 then gets (0,20,50,80), and an alClient
  // gets (50,20,150,80).
  for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : controls_) {
      // Hidden controls and alNone controls keep their place and take no room.
      if (c->align_ != pass || !c->visible_ || !c->widget_) continue;
      switch (pass) {
        case alTop: {
          int ch = c->Height();
          place(c, x, y, w, ch);
          y += ch;
          h -= ch;
          break;
        }
        case alBottom: {
          int ch = c->Height();
          // A bottom control sits at the lower edge of what is still free and keeps its own
          // height.
          place(c, x, y + h - ch, w, ch);
          h -= ch;
          break;
        }
        case alLeft: {
          int cw = c->Width();
          place(c, x, y, cw, h);
          x += cw;
          w -= cw;
          break;
        }
        case alRight: {
          int cw = c->Width();
          place(c, x + w - cw, y, cw, h);
          w -= cw;
          break;
        }
        case alClient:
          // The free area is not reduced here, so several alClient controls all get the same
          // rectangle.
          place(c, x, y, w, h);
          break;
        default:
          break;
      }
    }
  }
  // Cleared before the children are laid out, so a layout that reaches this control again is not
  // blocked.
  realigning_ = false;
  // Aligned children that hold controls place theirs in turn.
  for (TControl* c : controls_)
    if (c->align_ != alNone)
      if (auto* wc = dynamic_cast<TWinControl*>(c)) wc->Realign();
}

bool TWinControl::HandleWidgetEvent(QObject* watched, QEvent* e) {
  // Only a resize of the client widget lays the children out again; every event then goes on to
  // the base handler.
  if (e->type() == QEvent::Resize && watched == ClientWidget()) Realign();
  return TControl::HandleWidgetEvent(watched, e);
}

// ---- TLabel ----------------------------------------------------------------------------------

TLabel::TLabel(TComponent* owner) : TControl(owner, new QLabel) {
  // A label has no click signal of its own, so left-button releases on it are turned into Click.
  mouseClicks_ = true;
  // Captions come from the database and the pages too: text as written, never a link.
  auto* l = static_cast<QLabel*>(widget_.data());
  l->setTextFormat(Qt::PlainText);
  l->setOpenExternalLinks(false);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
}

void TLabel::SetCaption(const std::string& c) {
  caption_ = c;
  auto* l = static_cast<QLabel*>(widget_.data());
  l->setText(DisplayText(c));
  // With AutoSize on, every new caption resizes the label to fit it.
  if (autoSize_) FitToText();
}

void TLabel::SetAutoSize(bool v) {
  autoSize_ = v;
  if (v) FitToText();
}

void TLabel::FitToText() {
  auto* l = static_cast<QLabel*>(widget_.data());
  // A wrapped text keeps the label's width and takes the height its lines need.
  if (l->wordWrap())
    l->resize(l->width(), l->heightForWidth(l->width()));
  else
    l->adjustSize();
}

bool TLabel::WordWrap() const { return static_cast<QLabel*>(widget_.data())->wordWrap(); }
void TLabel::SetWordWrap(bool v) { static_cast<QLabel*>(widget_.data())->setWordWrap(v); }

void TLabel::SetTransparent(bool v) {
  transparent_ = v;
  ApplyColor();
}

void TLabel::ApplyColor() {
  TControl::ApplyColor();
  // Runs after the base version, so a transparent label never fills its background, even with a
  // colour set.
  if (transparent_) widget_->setAutoFillBackground(false);
}

// ---- TEdit -----------------------------------------------------------------------------------

TEdit::TEdit(TComponent* owner) : TControl(owner, new QLineEdit) {
  auto* e = static_cast<QLineEdit*>(widget_.data());
  // Default size for a new edit.
  e->resize(121, 21);
  // textChanged fires for changes made in code as well as by the user, so SetCaption is the only
  // place that skips OnChange.
  QObject::connect(e, &QLineEdit::textChanged, Context(),
                   [this](const QString&) { DispatchEvent(this, OnChange, this); });
}

std::string TEdit::Caption() const { return S(static_cast<QLineEdit*>(widget_.data())->text()); }

void TEdit::SetCaption(const std::string& c) {
  auto* e = static_cast<QLineEdit*>(widget_.data());
  const QString q = Q(c);
  if (e->text() == q) return;  // no change, no OnChange
  e->setText(q);
}

bool TEdit::ReadOnly() const { return static_cast<QLineEdit*>(widget_.data())->isReadOnly(); }
void TEdit::SetReadOnly(bool v) { static_cast<QLineEdit*>(widget_.data())->setReadOnly(v); }
int TEdit::MaxLength() const {
  int m = static_cast<QLineEdit*>(widget_.data())->maxLength();
  // 32767 is QLineEdit's default maximum and is reported as 0, meaning no limit; SetMaxLength
  // turns 0 or less back into it.
  return m == 32767 ? 0 : m;
}
void TEdit::SetMaxLength(int v) {
  static_cast<QLineEdit*>(widget_.data())->setMaxLength(v <= 0 ? 32767 : v);
}

// ---- memo lines --------------------------------------------------------------------------

namespace {

// The lines of a text document: each line is a block; a final empty block after a break is not
// a line of its own.
class DocLines : public TStrings {
 public:
  explicit DocLines(QTextDocument* d) : doc_(d) {}
  // A document "a\nb\n" has blocks "a", "b" and "", so Count gives 2; an empty document has one
  // empty block and gives 0.
  int Count() const override {
    int n = doc_->blockCount();
    if (doc_->lastBlock().text().isEmpty()) --n;
    return n;
  }
  std::string Get(int index) const override {
    if (index < 0 || index >= Count()) IndexError(index);
    return S(doc_->findBlockByNumber(index).text());
  }
  void Put(int index, const std::string& s) override {
    if (index < 0 || index >= Count()) IndexError(index);
    QTextBlock b = doc_->findBlockByNumber(index);
    QTextCursor c(doc_);
    c.setPosition(b.position());
    // The selection covers the block's text without its separator, so the line break stays.
    c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
    // A value with line breaks becomes several lines at this position.
    c.insertText(Join(SplitLines(s)));
  }
  void Insert(int index, const std::string& s) override {
    const int n = Count();
    if (index < 0 || index > n) IndexError(index);
    auto lines = SplitLines(s);
    // An empty string still inserts one empty line.
    if (lines.empty()) lines.push_back("");
    QString text = Join(lines) + QChar('\n');
    QTextCursor c(doc_);
    // Inserting at a block start pushes that block down, because the new text ends with its own
    // break.
    if (index < n) {
      c.setPosition(doc_->findBlockByNumber(index).position());
    } else {
      c.movePosition(QTextCursor::End);
      // At the end a break is put in front when the last block has text: a document "a" with "b"
      // inserted at 1 becomes "a\nb\n".
      if (!doc_->lastBlock().text().isEmpty()) text.prepend(QChar('\n'));
    }
    c.insertText(text);
  }
  void Delete(int index) override {
    if (index < 0 || index >= Count()) IndexError(index);
    QTextBlock b = doc_->findBlockByNumber(index);
    QTextCursor c(doc_);
    // A line with a following block goes with its separator; the last line instead takes the
    // separator before it, from the end of the previous block.
    if (b.next().isValid()) {
      c.setPosition(b.position());
      c.setPosition(b.next().position(), QTextCursor::KeepAnchor);
    } else {
      c.setPosition(std::max(0, b.position() - 1));
      c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
    }
    c.removeSelectedText();
  }
  void Clear() override { doc_->setPlainText(QString()); }

 private:
  static QString Join(const std::vector<std::string>& lines) {
    QStringList l;
    for (const auto& s : lines) l << Q(s);
    return l.join(QChar('\n'));
  }
  QTextDocument* doc_;
};

}  // namespace

namespace {
QTextDocument* DocumentOf(QWidget* w) {
  // Any widget that is not a QPlainTextEdit is taken to be a QTextEdit.
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->document();
  return static_cast<QTextEdit*>(w)->document();
}
}  // namespace

TCustomMemo::TCustomMemo(TComponent* owner, QWidget* widget)
    : TControl(owner, widget), doc_(DocumentOf(widget)), lines_(std::make_unique<DocLines>(doc_)) {
  widget->resize(185, 89);
  // contentsChanged fires for changes made in code as well as by the user.
  QObject::connect(doc_, &QTextDocument::contentsChanged, Context(),
                   [this] { DispatchEvent(this, OnChange, this); });
}
TCustomMemo::~TCustomMemo() = default;

std::string TCustomMemo::Caption() const {
  QString q = doc_->toPlainText();
  // Qt's line breaks come back as CR LF; SetCaption turns CR LF and CR into Qt breaks through
  // DisplayText.
  q.replace(QChar('\n'), QStringLiteral("\r\n"));
  return S(q);
}

void TCustomMemo::SetCaption(const std::string& c) { doc_->setPlainText(DisplayText(c)); }

void TCustomMemo::Clear() { lines_->Clear(); }

bool TCustomMemo::ReadOnly() const {
  if (auto* p = qobject_cast<QPlainTextEdit*>(widget_.data())) return p->isReadOnly();
  if (auto* t = qobject_cast<QTextEdit*>(widget_.data())) return t->isReadOnly();
  return false;
}
void TCustomMemo::SetReadOnly(bool v) {
  if (auto* p = qobject_cast<QPlainTextEdit*>(widget_.data())) p->setReadOnly(v);
  if (auto* t = qobject_cast<QTextEdit*>(widget_.data())) t->setReadOnly(v);
}

void TCustomMemo::SetScrollBars(TScrollStyle s) {
  scrollBars_ = s;
  auto* area = qobject_cast<QAbstractScrollArea*>(widget_.data());
  // Each scroll bar is either always on or always off, never shown only as needed.
  area->setVerticalScrollBarPolicy(s == ssVertical || s == ssBoth ? Qt::ScrollBarAlwaysOn
                                                                 : Qt::ScrollBarAlwaysOff);
  area->setHorizontalScrollBarPolicy(s == ssHorizontal || s == ssBoth ? Qt::ScrollBarAlwaysOn
                                                                      : Qt::ScrollBarAlwaysOff);
  // Wrapping depends on the scroll bars, so it is worked out again.
  ApplyWrap();
}

void TCustomMemo::SetWordWrap(bool v) {
  wordWrap_ = v;
  ApplyWrap();
}

TMemo::TMemo(TComponent* owner) : TCustomMemo(owner, new QPlainTextEdit) {}

TRichEdit::TRichEdit(TComponent* owner) : TCustomMemo(owner, new QTextEdit) {
  // Pasted or dropped text arrives as plain text, without formatting.
  static_cast<QTextEdit*>(widget_.data())->setAcceptRichText(false);
}

void TMemo::ApplyWrap() {
  // A horizontal scroll bar turns wrapping off, as in the old controls.
  const bool wrap = wordWrap_ && scrollBars_ != ssHorizontal && scrollBars_ != ssBoth;
  static_cast<QPlainTextEdit*>(widget_.data())
      ->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TRichEdit::ApplyWrap() {
  const bool wrap = wordWrap_ && scrollBars_ != ssHorizontal && scrollBars_ != ssBoth;
  static_cast<QTextEdit*>(widget_.data())
      ->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
}

// ---- check box, radio button, group box --------------------------------------------------

TCheckBox::TCheckBox(TComponent* owner) : TControl(owner, new QCheckBox) {
  auto* b = static_cast<QCheckBox*>(widget_.data());
  b->resize(97, 17);
  // toggled also fires for SetChecked, so Click runs for changes made in code too.
  QObject::connect(b, &QCheckBox::toggled, Context(), [this](bool) { Click(); });
}
void TCheckBox::SetCaption(const std::string& c) {
  caption_ = c;
  static_cast<QCheckBox*>(widget_.data())->setText(DisplayText(c));
}
bool TCheckBox::Checked() const { return static_cast<QCheckBox*>(widget_.data())->isChecked(); }
void TCheckBox::SetChecked(bool v) { static_cast<QCheckBox*>(widget_.data())->setChecked(v); }

TRadioButton::TRadioButton(TComponent* owner) : TControl(owner, new QRadioButton) {
  auto* b = static_cast<QRadioButton*>(widget_.data());
  b->resize(113, 17);
  // Only the button that becomes checked clicks; the one that loses the check in its group stays
  // silent.
  QObject::connect(b, &QRadioButton::toggled, Context(), [this](bool on) {
    if (on) Click();
  });
}
void TRadioButton::SetCaption(const std::string& c) {
  caption_ = c;
  static_cast<QRadioButton*>(widget_.data())->setText(DisplayText(c));
}
bool TRadioButton::Checked() const {
  return static_cast<QRadioButton*>(widget_.data())->isChecked();
}
void TRadioButton::SetChecked(bool v) {
  auto* b = static_cast<QRadioButton*>(widget_.data());
  if (!v && b->isChecked()) {
    // Qt refuses to uncheck the checked one of an exclusive group by itself.
    b->setAutoExclusive(false);
    b->setChecked(false);
    b->setAutoExclusive(true);
    return;
  }
  b->setChecked(v);
}

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner, new QGroupBox) {
  // Default size for a new group box.
  widget_->resize(185, 105);
}
void TGroupBox::SetCaption(const std::string& c) {
  caption_ = c;
  static_cast<QGroupBox*>(widget_.data())->setTitle(DisplayText(c));
}

// ---- combo box ---------------------------------------------------------------------------

namespace {
std::vector<std::string> ItemsOf(const TStrings& items) {
  std::vector<std::string> v;
  for (int i = 0; i < items.Count(); ++i) v.push_back(items.Get(i));
  return v;
}

// Finds the position after every item that compares equal, ignoring case: with "a","B","c", "b"
// goes to 2, after "B".
int SortedPosition(const TStrings& items, const QString& s) {
  int lo = 0, hi = items.Count();
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (QString::compare(Q(items.Get(mid)), s, Qt::CaseInsensitive) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}
}  // namespace

class ComboItems : public TStrings {
 public:
  explicit ComboItems(TComboBox* c) : owner_(c) {}
  QComboBox* Box() const { return static_cast<QComboBox*>(owner_->Widget()); }
  int Count() const override { return Box()->count(); }
  std::string Get(int index) const override {
    if (index < 0 || index >= Count()) IndexError(index);
    return S(Box()->itemText(index));
  }
  void Put(int index, const std::string& s) override {
    if (index < 0 || index >= Count()) IndexError(index);
    // Renaming an item goes through the guard, so the selection state and the edit text stay as
    // they were.
    Guard g(this);
    Box()->setItemText(index, Q(s));
  }
  int Add(const std::string& s) override {
    // A sorted box puts the item where SortedPosition finds room; otherwise it goes to the end.
    int at = owner_->sorted_ ? SortedPosition(*this, Q(s)) : Count();
    InsertAt(at, s);
    return at;
  }
  void Insert(int index, const std::string& s) override {
    if (index < 0 || index > Count()) IndexError(index);
    InsertAt(index, s);
  }
  void Delete(int index) override {
    if (index < 0 || index >= Count()) IndexError(index);
    Guard g(this);
    const bool wasCurrent = Box()->currentIndex() == index;
    Box()->removeItem(index);
    // A deleted current item leaves no selection rather than moving it to a neighbour.
    if (wasCurrent) Box()->setCurrentIndex(-1);
  }
  void Clear() override {
    Guard g(this);
    Box()->clear();
    // An editable box also loses its typed text.
    if (Box()->isEditable()) Box()->setEditText(QString());
  }

 private:
  // Keeps code changes away from OnChange and keeps "no selection" as it was.
  struct Guard {
    // Guards nest through the updating_ counter; the current index and, for an editable box, the
    // typed text are saved for the destructor.
    explicit Guard(ComboItems* i) : items(i) {
      ++items->owner_->updating_;
      index = items->Box()->currentIndex();
      if (items->Box()->isEditable()) text = items->Box()->currentText();
    }
    ~Guard() {
      QComboBox* b = items->Box();
      // Inserting into an empty QComboBox makes the new item current, so a box that had no
      // selection gets it back here.
      if (index == -1 && b->currentIndex() != -1) b->setCurrentIndex(-1);
      // With no current item, the typed text is put back if the change altered it.
      if (b->isEditable() && b->currentIndex() == -1 && b->currentText() != text)
        b->setEditText(text);
      --items->owner_->updating_;
    }
    ComboItems* items;
    int index;
    QString text;
  };
  void InsertAt(int at, const std::string& s) {
    Guard g(this);
    Box()->insertItem(at, Q(s));
  }
  TComboBox* owner_;
};

TComboBox::TComboBox(TComponent* owner)
    : TControl(owner, new QComboBox), items_(std::make_unique<ComboItems>(this)) {
  auto* b = static_cast<QComboBox*>(widget_.data());
  b->resize(145, 21);
  SetStyle(csDropDown);
  // activated fires only when the user chooses an item, and then raises both OnClick and OnChange.
  QObject::connect(b, QOverload<int>::of(&QComboBox::activated), Context(), [this](int) {
    if (updating_) return;
    Click();
    DispatchEvent(this, OnChange, this);
  });
}
TComboBox::~TComboBox() = default;

int TComboBox::ItemIndex() const { return static_cast<QComboBox*>(widget_.data())->currentIndex(); }

void TComboBox::SetItemIndex(int index) {
  auto* b = static_cast<QComboBox*>(widget_.data());
  // Any index outside the items becomes -1, meaning no selection.
  if (index < -1 || index >= b->count()) index = -1;
  ++updating_;
  b->setCurrentIndex(index);
  // With no selection, an editable box shows no text either.
  if (index == -1 && b->isEditable()) b->setEditText(QString());
  --updating_;
}

std::string TComboBox::Caption() const {
  return S(static_cast<QComboBox*>(widget_.data())->currentText());
}

void TComboBox::SetCaption(const std::string& c) {
  auto* b = static_cast<QComboBox*>(widget_.data());
  ++updating_;
  // An editable box takes the text as typed; a list-only box selects the first item equal to it,
  // ignoring case, or nothing.
  if (b->isEditable()) {
    b->setEditText(Q(c));
  } else {
    int found = -1;
    for (int i = 0; i < b->count(); ++i)
      if (SameTextCI(b->itemText(i), Q(c))) {
        found = i;
        break;
      }
    b->setCurrentIndex(found);
  }
  --updating_;
}

void TComboBox::SetSorted(bool v) {
  if (v == sorted_) return;
  sorted_ = v;
  // Turning sorting off keeps the current order.
  if (!v) return;
  auto items = ItemsOf(*items_);
  // Caption and index are read before the items are cleared and added again.
  const std::string text = Caption();
  const int index = ItemIndex();
  std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
    return QString::compare(Q(a), Q(b), Qt::CaseInsensitive) < 0;
  });
  items_->Clear();
  // sorted_ is already true, so Add places each item with SortedPosition.
  for (const auto& s : items) items_->Add(s);
  if (index >= 0) {
    ++updating_;
    // The selection follows the previous text, wherever it now sits.
    static_cast<QComboBox*>(widget_.data())->setCurrentIndex(items_->IndexOf(text));
    --updating_;
  }
}

int TComboBox::DropDownCount() const {
  return static_cast<QComboBox*>(widget_.data())->maxVisibleItems();
}
void TComboBox::SetDropDownCount(int n) {
  // At least one item is always shown in the drop-down.
  static_cast<QComboBox*>(widget_.data())->setMaxVisibleItems(std::max(1, n));
}

void TComboBox::SetStyle(TComboBoxStyle s) {
  style_ = s;
  auto* b = static_cast<QComboBox*>(widget_.data());
  ++updating_;
  const int index = b->currentIndex();
  const QString text = b->currentText();
  // Only csDropDownList makes the box list-only; every other style lets the user type.
  b->setEditable(s != csDropDownList);
  if (b->isEditable()) {
    // Typed text is never added as an item on Enter, and no completer interferes with it.
    b->setInsertPolicy(QComboBox::NoInsert);
    b->setCompleter(nullptr);
    // Removing the earlier handler first keeps repeated SetStyle calls from stacking OnChange
    // handlers on the same line edit.
    QObject::disconnect(b->lineEdit(), &QLineEdit::textEdited, Context(), nullptr);
    QObject::connect(b->lineEdit(), &QLineEdit::textEdited, Context(), [this](const QString&) {
      if (!updating_) DispatchEvent(this, OnChange, this);
    });
  }
  // Switching editability can move the index and text, so the saved ones are put back.
  b->setCurrentIndex(index);
  if (b->isEditable()) b->setEditText(text);
  --updating_;
}

void TComboBox::Clear() { items_->Clear(); }

// ---- list box ------------------------------------------------------------------------------

class ListItems : public TStrings {
 public:
  explicit ListItems(TListBox* l) : owner_(l) {}
  QListWidget* List() const { return static_cast<QListWidget*>(owner_->Widget()); }
  int Count() const override { return List()->count(); }
  std::string Get(int index) const override {
    if (index < 0 || index >= Count()) IndexError(index);
    return S(List()->item(index)->text());
  }
  void Put(int index, const std::string& s) override {
    if (index < 0 || index >= Count()) IndexError(index);
    List()->item(index)->setText(Q(s));
  }
  int Add(const std::string& s) override {
    int at = owner_->sorted_ ? SortedPosition(*this, Q(s)) : Count();
    InsertAt(at, s);
    return at;
  }
  void Insert(int index, const std::string& s) override {
    if (index < 0 || index > Count()) IndexError(index);
    InsertAt(index, s);
  }
  void Delete(int index) override {
    if (index < 0 || index >= Count()) IndexError(index);
    ++owner_->updating_;
    const int cur = List()->currentRow();
    // takeItem only unlinks the item, so it is deleted here.
    delete List()->takeItem(index);
    // A deleted current row leaves no current row rather than moving to a neighbour.
    if (cur == index) List()->setCurrentRow(-1);
    --owner_->updating_;
  }
  void Clear() override {
    ++owner_->updating_;
    List()->clear();
    --owner_->updating_;
  }

 private:
  void InsertAt(int at, const std::string& s) {
    ++owner_->updating_;
    List()->insertItem(at, Q(s));
    --owner_->updating_;
  }
  TListBox* owner_;
};

TListBox::TListBox(TComponent* owner)
    : TControl(owner, new QListWidget), items_(std::make_unique<ListItems>(this)) {
  auto* l = static_cast<QListWidget*>(widget_.data());
  l->resize(121, 97);
  // At most one row can be selected at a time.
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  // currentRowChanged also fires for changes made in code, which updating_ keeps from reaching
  // Click.
  QObject::connect(l, &QListWidget::currentRowChanged, Context(), [this](int) {
    if (!updating_) Click();
  });
  QObject::connect(l, &QListWidget::itemDoubleClicked, Context(),
                   [this](QListWidgetItem*) { DispatchEvent(this, OnDblClick, this); });
}
TListBox::~TListBox() = default;

int TListBox::ItemIndex() const { return static_cast<QListWidget*>(widget_.data())->currentRow(); }

void TListBox::SetItemIndex(int index) {
  auto* l = static_cast<QListWidget*>(widget_.data());
  if (index < -1 || index >= l->count()) index = -1;
  ++updating_;
  l->setCurrentRow(index);
  // Clearing the current row alone can leave a row highlighted, so the selection is cleared too.
  if (index == -1) l->clearSelection();
  --updating_;
}

void TListBox::SetSorted(bool v) {
  if (v == sorted_) return;
  sorted_ = v;
  if (!v) return;
  auto items = ItemsOf(*items_);
  // The selected text is kept so the same item can be selected again after sorting.
  std::string sel = ItemIndex() >= 0 ? items_->Get(ItemIndex()) : std::string();
  const bool had = ItemIndex() >= 0;
  std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
    return QString::compare(Q(a), Q(b), Qt::CaseInsensitive) < 0;
  });
  items_->Clear();
  for (const auto& s : items) items_->Add(s);
  // When the text is no longer found, IndexOf's -1 leaves no selection.
  if (had) SetItemIndex(items_->IndexOf(sel));
}

void TListBox::Clear() { items_->Clear(); }

}  // namespace toolkit
