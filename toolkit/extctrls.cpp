/*
 * Implements the further controls on top of Qt widgets. Each control's constructor creates its Qt
 * widget and sets its starting size and look; the accessors then read and write that widget
 * directly, so the widget holds most of the state (value, range, cells). The classes keep only
 * what Qt lacks, such as the splitter's minimum size and drag state or the spin edit's limits.
 * Events arrive in two ways: Qt signals connected through Context() and dispatched as OnChange,
 * and HandleWidgetEvent overrides that see the widget's or a watched popup's events before passing
 * them on to TControl. The timer uses a platform message window, not a widget.
 */
#include "toolkit/extctrls.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QCalendarWidget>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableWidget>

namespace toolkit {

namespace {
// QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Paints the frame first, then the caption centred in the contents rectangle in the palette's
// window-text colour; an empty caption draws nothing.
class PanelWidget : public QFrame {
 public:
  QString caption;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QFrame::paintEvent(e);
    if (caption.isEmpty()) return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), Qt::AlignCenter, caption);
  }
};
}  // namespace

// ---- TPanel ----------------------------------------------------------------------------------

TPanel::TPanel(TComponent* owner) : TWinControl(owner, new PanelWidget) {
  // widget_ holds the PanelWidget passed to the base constructor, so the downcast matches it.
  auto* f = static_cast<PanelWidget*>(widget_.data());
  f->setFrameStyle(QFrame::Panel | QFrame::Raised);
  f->setLineWidth(1);
  f->resize(185, 41);
  mouseClicks_ = true;
  // Called once here so the panel is opaque from creation, before any colour is set.
  ApplyColor();
}

void TPanel::ApplyColor() {
  TControl::ApplyColor();
  // Without its own background a panel over a web page lets the page's surface show through
  // on a real display (the page is composed apart from the window's other controls).
  widget_->setAutoFillBackground(true);
}

void TPanel::SetCaption(const std::string& c) {
  caption_ = c;
  auto* f = static_cast<PanelWidget*>(widget_.data());
  QString q = Q(c);
  // CRLF pairs become single newlines so drawText breaks the caption into lines there.
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  f->caption = q;
  f->update();
}

// ---- TSplitter -------------------------------------------------------------------------------

TSplitter::TSplitter(TComponent* owner) : TControl(owner, new QFrame) {
  // Drawn as a raised bar, so the operator sees there is something to drag.
  static_cast<QFrame*>(widget_.data())->setFrameStyle(QFrame::Panel | QFrame::Raised);
  widget_->resize(3, 100);
  widget_->setCursor(Qt::SplitHCursor);
  SetAlign(alLeft);
}

// Looks for a visible sibling with the same alignment whose edge touches the splitter, e.g. for
// alLeft a panel at Left 0 with Width 120 next to a splitter at Left 120. The first match wins. No
// parent, no match, or an alignment other than the four sides gives nullptr.
TControl* TSplitter::FindTarget() const {
  TWinControl* p = Parent();
  if (!p) return nullptr;
  for (int i = 0; i < p->ControlCount(); ++i) {
    TControl* c = p->Controls(i);
    if (c == this || !c->Visible() || c->Align() != Align()) continue;
    switch (Align()) {
      case alLeft:
        if (c->Left() + c->Width() == Left()) return c;
        break;
      case alRight:
        if (c->Left() == Left() + Width()) return c;
        break;
      case alTop:
        if (c->Top() + c->Height() == Top()) return c;
        break;
      case alBottom:
        if (c->Top() == Top() + Height()) return c;
        break;
      default:
        break;
    }
  }
  return nullptr;
}

// A positive delta widens a left or top target and narrows a right or bottom one, never below
// minSize_: alLeft, width 120, delta -100 gives max(30, 20) = 30. OnMoved fires whenever a target
// exists and delta is nonzero, even if the clamp left the size unchanged.
void TSplitter::MoveBy(int delta) {
  TControl* t = FindTarget();
  if (!t || delta == 0) return;
  switch (Align()) {
    case alLeft: t->SetWidth(std::max(minSize_, t->Width() + delta)); break;
    case alRight: t->SetWidth(std::max(minSize_, t->Width() - delta)); break;
    case alTop: t->SetHeight(std::max(minSize_, t->Height() + delta)); break;
    case alBottom: t->SetHeight(std::max(minSize_, t->Height() - delta)); break;
    default: return;
  }
  DispatchEvent(this, OnMoved, this);
}

// Tracks the drag in global screen coordinates, which do not shift as the splitter itself moves
// under the cursor.
bool TSplitter::HandleWidgetEvent(QObject* watched, QEvent* e) {
  if (watched == widget_) {
    const bool horizontal = Align() == alLeft || Align() == alRight;
    if (e->type() == QEvent::Enter) {
      // The cursor is chosen on each Enter because the alignment may have changed since
      // construction.
      widget_->setCursor(horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    } else if (e->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(e);
      // Only the left button starts a drag; any press still records the start position.
      dragging_ = me->button() == Qt::LeftButton;
      dragStart_ = horizontal ? int(me->globalPosition().x()) : int(me->globalPosition().y());
    } else if (e->type() == QEvent::MouseMove && dragging_) {
      auto* me = static_cast<QMouseEvent*>(e);
      int now = horizontal ? int(me->globalPosition().x()) : int(me->globalPosition().y());
      MoveBy(now - dragStart_);
      // The start advances on every move, so each MoveBy gets only the step since the previous
      // event.
      dragStart_ = now;
    } else if (e->type() == QEvent::MouseButtonRelease) {
      dragging_ = false;
    }
  }
  return TControl::HandleWidgetEvent(watched, e);
}

// ---- TImage ----------------------------------------------------------------------------------

TImage::TImage(TComponent* owner) : TControl(owner, new QLabel) {
  widget_->resize(105, 105);
  auto* l = static_cast<QLabel*>(widget_.data());
  l->setTextFormat(Qt::PlainText);
  l->setOpenExternalLinks(false);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  mouseClicks_ = true;
  // Any change to the picture is pushed to the label at once.
  picture_.OnChange = [this] { ApplyPicture(); };
}

// Pixmap, scaling and alignment are applied together, so each setter just calls this.
void TImage::ApplyPicture() {
  auto* l = static_cast<QLabel*>(widget_.data());
  l->setPixmap(picture_.Pixmap());
  l->setScaledContents(stretch_);
  l->setAlignment(center_ ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop));
}
void TImage::SetStretch(bool v) {
  stretch_ = v;
  ApplyPicture();
}
void TImage::SetCenter(bool v) {
  center_ = v;
  ApplyPicture();
}
void TImage::SetTransparent(bool v) {
  transparent_ = v;
  // The background is filled only when the image is not transparent and a non-default colour is
  // set.
  widget_->setAutoFillBackground(!v && !IsDefaultColor(Color()));
}

// ---- TTimer ----------------------------------------------------------------------------------

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  // A timer created while its owner loads starts in the loading state as well.
  if (owner && owner->Loading()) BeginLoading();
  // The running_ check drops a WM_TIMER that arrives after the timer was stopped.
  wnd_ = platform::AllocateHWnd([this](platform::Message& m) {
    if (m.msg == platform::WM_TIMER && running_) DispatchEvent(this, OnTimer, this);
  });
  // Starts the timer with the defaults: enabled, 1000 ms.
  Update();
}

TTimer::~TTimer() {
  if (running_) platform::KillTimer(wnd_, 1);
  platform::DeallocateHWnd(wnd_);
}

void TTimer::SetEnabled(bool v) {
  // An unchanged value returns early, so it does not restart the countdown.
  if (v == enabled_) return;
  enabled_ = v;
  Update();
}

void TTimer::SetInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Update();
}

// Always kills and then sets timer 1 again, so any change restarts the count. running_ stays false
// when disabled, when the interval is 0, or when SetTimer returns 0, so the destructor and the
// next Update only kill a timer that was set.
void TTimer::Update() {
  if (running_) platform::KillTimer(wnd_, 1);
  running_ = enabled_ && interval_ > 0;
  if (running_) running_ = platform::SetTimer(wnd_, 1, interval_) != 0;
}

// ---- TSpinEdit -------------------------------------------------------------------------------

TSpinEdit::TSpinEdit(TComponent* owner) : TControl(owner, new QSpinBox) {
  auto* b = static_cast<QSpinBox*>(widget_.data());
  b->resize(121, 22);
  // The range is applied before setValue(0); the default 0/0 limits give the full int range, which
  // contains 0.
  ApplyRange();
  b->setValue(0);
  // Fires for every value change, including changes made by SetValue and SetCaption.
  QObject::connect(b, QOverload<int>::of(&QSpinBox::valueChanged), Context(),
                   [this](int) { DispatchEvent(this, OnChange, this); });
}

// Both limits 0 means the full int range. Otherwise a max below min is raised to min for Qt, e.g.
// min 10, max 5 gives 10..10, while min_ and max_ keep what was set.
void TSpinEdit::ApplyRange() {
  auto* b = static_cast<QSpinBox*>(widget_.data());
  if (min_ == 0 && max_ == 0)
    b->setRange(INT_MIN, INT_MAX);
  else
    b->setRange(min_, std::max(min_, max_));
}
int TSpinEdit::Value() const { return static_cast<QSpinBox*>(widget_.data())->value(); }
void TSpinEdit::SetValue(int v) { static_cast<QSpinBox*>(widget_.data())->setValue(v); }
void TSpinEdit::SetMinValue(int v) {
  min_ = v;
  ApplyRange();
}
void TSpinEdit::SetMaxValue(int v) {
  max_ = v;
  ApplyRange();
}
int TSpinEdit::Increment() const { return static_cast<QSpinBox*>(widget_.data())->singleStep(); }
void TSpinEdit::SetIncrement(int v) { static_cast<QSpinBox*>(widget_.data())->setSingleStep(v); }
std::string TSpinEdit::Caption() const { return std::to_string(Value()); }
void TSpinEdit::SetCaption(const std::string& c) {
  bool ok = false;
  // Surrounding whitespace is ignored; text that is not an integer leaves the value unchanged.
  int v = Q(c).trimmed().toInt(&ok);
  if (ok) SetValue(v);
}

// ---- TDateTimePicker -------------------------------------------------------------------------

namespace {
// Day 0 of TDateTime; whole days count from this date and the fraction is the time of day.
const QDate kEpoch(1899, 12, 30);
constexpr qint64 kMsPerDay = 86400000;
}  // namespace

// Before the epoch the day fraction is subtracted, so the time part carries the sign of the day
// count: 29 Dec 1899 06:00 gives -1 - 0.25 = -1.25, and 31 Dec 1899 12:00 gives 1.5.
TDateTime DateTimeFromQt(const QDateTime& dt) {
  const qint64 days = kEpoch.daysTo(dt.date());
  const double frac = dt.time().msecsSinceStartOfDay() / double(kMsPerDay);
  return days >= 0 ? double(days) + frac : double(days) - frac;
}

// The integer part picks the day and the absolute fraction the time: -1.25 gives day -1 and 0.25 ×
// 86400000 = 21600000 ms, i.e. 06:00. A fraction that rounds to a full day is held at the last
// millisecond, so the time stays within that day.
QDateTime DateTimeToQt(TDateTime v) {
  const double whole = std::trunc(v);
  qint64 ms = std::llround(std::fabs(v - whole) * double(kMsPerDay));
  if (ms >= kMsPerDay) ms = kMsPerDay - 1;
  return QDateTime(kEpoch.addDays(qint64(whole)), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

TDateTimePicker::TDateTimePicker(TComponent* owner) : TControl(owner, new QDateTimeEdit) {
  auto* e = static_cast<QDateTimeEdit*>(widget_.data());
  e->resize(186, 21);
  e->setCalendarPopup(true);
  e->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  // Starts at TDateTime 0.
  e->setDateTime(QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
  e->setMinimumDate(QDate(1752, 9, 14));
  // Watching the popup lets HandleWidgetEvent see its Hide event.
  WatchWidget(Popup());
  QObject::connect(e, &QDateTimeEdit::dateTimeChanged, Context(),
                   [this](const QDateTime&) { DispatchEvent(this, OnChange, this); });
}

QWidget* TDateTimePicker::Popup() const {
  return static_cast<QDateTimeEdit*>(widget_.data())->calendarWidget()->window();
}

TDateTime TDateTimePicker::DateTime() const {
  return DateTimeFromQt(static_cast<QDateTimeEdit*>(widget_.data())->dateTime());
}
void TDateTimePicker::SetDateTime(TDateTime v) {
  static_cast<QDateTimeEdit*>(widget_.data())->setDateTime(DateTimeToQt(v));
}
TDateTime TDateTimePicker::Date() const { return std::floor(DateTime()); }
void TDateTimePicker::SetDate(TDateTime v) {
  // Keeps the current time of day: a current value of 45000.75 and v of 45100.2 give 45100.75.
  const double t = DateTime() - std::floor(DateTime());
  SetDateTime(std::floor(v) + t);
}

void TDateTimePicker::SetKind(TDateTimeKind k) {
  kind_ = k;
  auto* e = static_cast<QDateTimeEdit*>(widget_.data());
  // Only the display format and the popup change; the stored value stays as it is.
  e->setDisplayFormat(k == dtkDate ? QStringLiteral("dd/MM/yyyy") : QStringLiteral("HH:mm:ss"));
  e->setCalendarPopup(k == dtkDate);
}

// Hiding a visible popup reaches OnCloseUp through HandleWidgetEvent; otherwise it is fired here
// directly, so a call gives a single OnCloseUp either way.
void TDateTimePicker::CloseUp() {
  QWidget* p = Popup();
  if (p && p->isVisible())
    p->hide();  // the hide fires OnCloseUp
  else
    DispatchEvent(this, OnCloseUp, this);
}

bool TDateTimePicker::HandleWidgetEvent(QObject* watched, QEvent* e) {
  // Only the popup's Hide counts as a close-up; the edit's own events pass straight on.
  if (watched != widget_ && e->type() == QEvent::Hide && watched == Popup())
    DispatchEvent(this, OnCloseUp, this);
  return TControl::HandleWidgetEvent(watched, e);
}

// ---- TProgressBar ----------------------------------------------------------------------------

TProgressBar::TProgressBar(TComponent* owner) : TControl(owner, new QProgressBar) {
  auto* b = static_cast<QProgressBar*>(widget_.data());
  b->resize(150, 16);
  // No percentage text; range 0..100, starting empty.
  b->setTextVisible(false);
  b->setRange(0, 100);
  b->setValue(0);
}
int TProgressBar::Min() const { return static_cast<QProgressBar*>(widget_.data())->minimum(); }
int TProgressBar::Max() const { return static_cast<QProgressBar*>(widget_.data())->maximum(); }
int TProgressBar::Position() const { return static_cast<QProgressBar*>(widget_.data())->value(); }
void TProgressBar::SetMin(int v) {
  auto* b = static_cast<QProgressBar*>(widget_.data());
  b->setMinimum(v);
}
void TProgressBar::SetMax(int v) {
  auto* b = static_cast<QProgressBar*>(widget_.data());
  b->setMaximum(v);
}
void TProgressBar::SetPosition(int v) {
  auto* b = static_cast<QProgressBar*>(widget_.data());
  // Using max(min, max) as the upper bound keeps std::clamp's low <= high requirement when the
  // maximum is below the minimum; in 0..100, 150 gives 100.
  b->setValue(std::clamp(v, b->minimum(), std::max(b->minimum(), b->maximum())));
}

// ---- TStringGrid -----------------------------------------------------------------------------

TStringGrid::TStringGrid(TComponent* owner) : TControl(owner, new QTableWidget(5, 5)) {
  // Starts as a 5 by 5 table without headers, with cell (0,0) current.
  auto* t = static_cast<QTableWidget*>(widget_.data());
  t->resize(320, 120);
  t->horizontalHeader()->hide();
  t->verticalHeader()->hide();
  t->setCurrentCell(0, 0);
}
namespace {
QTableWidget* Table(const QPointer<QWidget>& w) { return static_cast<QTableWidget*>(w.data()); }
}  // namespace
int TStringGrid::ColCount() const { return Table(widget_)->columnCount(); }
int TStringGrid::RowCount() const { return Table(widget_)->rowCount(); }
// Counts below 1 become 1, so the grid always keeps at least one row and one column.
void TStringGrid::SetColCount(int n) { Table(widget_)->setColumnCount(std::max(1, n)); }
void TStringGrid::SetRowCount(int n) { Table(widget_)->setRowCount(std::max(1, n)); }
// Qt reports -1 when there is no current cell; that reads here as column 0.
int TStringGrid::Col() const { return std::max(0, Table(widget_)->currentColumn()); }
int TStringGrid::Row() const { return std::max(0, Table(widget_)->currentRow()); }
void TStringGrid::SetCol(int c) {
  // The current row is kept; only the column moves.
  if (c < 0 || c >= ColCount()) throw EInvalidOperation("Index de grille hors limites");
  Table(widget_)->setCurrentCell(Row(), c);
}
void TStringGrid::SetRow(int r) {
  if (r < 0 || r >= RowCount()) throw EInvalidOperation("Index de grille hors limites");
  Table(widget_)->setCurrentCell(r, Col());
}
std::string TStringGrid::Cells(int col, int row) const {
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount())
    throw EInvalidOperation("Index de grille hors limites");
  QTableWidgetItem* it = Table(widget_)->item(row, col);
  // A cell never written has no item and reads as an empty string.
  return it ? it->text().toStdString() : std::string();
}
void TStringGrid::SetCells(int col, int row, const std::string& text) {
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount())
    throw EInvalidOperation("Index de grille hors limites");
  QTableWidgetItem* it = Table(widget_)->item(row, col);
  // The item is created on the first write to the cell.
  if (!it) {
    it = new QTableWidgetItem;
    Table(widget_)->setItem(row, col, it);
  }
  it->setText(Q(text));
}

}  // namespace toolkit
