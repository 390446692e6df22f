#include "toolkit/forms.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>

#include "platform/messages/messages.h"
#include "toolkit/application.h"
#include "toolkit/control_text.h"
#include "toolkit/dialogs.h"
#include "toolkit/menus.h"

namespace toolkit {

class FormWindow : public QMainWindow {
 public:
  TForm* form = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The form decides through OnClose; Qt must not hide it by itself.
    e->ignore();
    if (form) form->Close();
  }
};

TForm::TForm(TComponent* owner) : TWinControl(owner, new FormWindow, false) {
  BeginLoading();
  TControl::SetVisible(false);  // a form shows when asked to
  auto* w = static_cast<FormWindow*>(widget_.data());
  w->form = this;
  client_ = new QWidget;
  w->setCentralWidget(client_);
  WatchWidget(client_);
  w->resize(320, 240);
}

TForm::~TForm() {
  DoDestroy();
  // Windows that belong to this one live on without it.
  if (QMainWindow* w = Window())
    for (QObject* o : w->children())
      if (auto* owned = dynamic_cast<FormWindow*>(o)) {
        if (owned->form) owned->form->owned_ = false;
        owned->setParent(nullptr, owned->form ? owned->form->WindowFlags() : owned->windowFlags());
      }
  destroying_ = true;
  if (menu_) {
    menu_->AttachTo(nullptr);
    menu_ = nullptr;
  }
  if (auto* w = static_cast<FormWindow*>(widget_.data())) w->form = nullptr;
  if (Application && Application->mainForm_ == this) Application->mainForm_ = nullptr;
}

void TForm::AfterConstruction() {
  if (created_) return;
  created_ = true;
  for (int i = 0; i < ComponentCount(); ++i) Components(i)->Loaded();
  Loaded();
  DispatchEvent(this, OnCreate, this);
}

void TForm::DoDestroy() {
  if (destroyFired_) return;
  destroyFired_ = true;
  DispatchEvent(this, OnDestroy, this);
}

void TForm::Free() {
  DoDestroy();
  delete this;
}

void TForm::Release() {
  QPointer<QWidget> guard(widget_);
  QMetaObject::invokeMethod(
      qApp,
      [guard, this] {
        if (guard) Free();
      },
      Qt::QueuedConnection);
}

QWidget* TForm::ClientWidget() const { return client_; }
QMainWindow* TForm::Window() const { return static_cast<QMainWindow*>(widget_.data()); }

std::string TForm::Caption() const { return caption_; }
void TForm::SetCaption(const std::string& c) {
  caption_ = c;
  // An empty title would be replaced by the program's name in the title bar: a form without a
  // caption (the caller pop-up until a call comes) shows an empty title bar instead.
  Window()->setWindowTitle(c.empty() ? QStringLiteral(" ") : WindowTitleText(c));
}

namespace {
int MenuHeight(QMainWindow* w) {
  QWidget* bar = w->menuWidget();
  return bar && !bar->isHidden() ? bar->sizeHint().height() : 0;
}

// The frame the window system last drew around a window: the best guess for one not yet shown.
QMargins& LastFrame() {
  static QMargins m;
  return m;
}

bool busyKeepingClear = false;
}  // namespace

QMargins TForm::FrameMargins() const {
  if (borderStyle_ == bsNone) return QMargins();
  QMainWindow* w = Window();
  if (w->isVisible()) {
    const QRect f = w->frameGeometry();
    const QRect g = w->geometry();
    const QMargins m(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    if (!m.isNull()) {
      LastFrame() = m;
      return m;
    }
  }
  // Until the window system has drawn it, the frame its bounds were set with.
  return hasRequested_ ? assumed_ : LastFrame();
}

int TForm::Width() const {
  const QMargins m = FrameMargins();
  return Window()->width() + m.left() + m.right();
}
int TForm::Height() const {
  const QMargins m = FrameMargins();
  return Window()->height() + m.top() + m.bottom();
}

int TForm::ClientWidth() const { return Window()->width(); }
int TForm::ClientHeight() const { return Window()->height() - MenuHeight(Window()); }
void TForm::SetClientWidth(int w) {
  const QMargins m = FrameMargins();
  SetBounds(Left(), Top(), w + m.left() + m.right(), Height());
  requested_[2] = -1;  // the client width is what was asked for
}
void TForm::SetClientHeight(int h) {
  const QMargins m = FrameMargins();
  SetBounds(Left(), Top(), Width(), h + MenuHeight(Window()) + m.top() + m.bottom());
  requested_[3] = -1;
}

void TForm::SetBounds(int left, int top, int width, int height) {
  QMainWindow* w = Window();
  const QMargins m = FrameMargins();
  // A size left as it is stays a client size when it was asked for as one.
  const bool clientWidth = hasRequested_ && requested_[2] < 0 && width == Width();
  const bool clientHeight = hasRequested_ && requested_[3] < 0 && height == Height();
  hasRequested_ = true;
  requested_[0] = left;
  requested_[1] = top;
  requested_[2] = clientWidth ? -1 : width;
  requested_[3] = clientHeight ? -1 : height;
  assumed_ = m;
  w->move(left, top);
  // A frame that takes more room than the window was designed with never cuts the window's own
  // controls: the client area keeps what they need, within the screen.
  int innerWidth = std::max(0, width - m.left() - m.right());
  int innerHeight = std::max(0, height - m.top() - m.bottom());
  int needWidth = 0, needHeight = 0;
  for (int c = 0; c < ControlCount(); ++c) {
    TControl* ctl = Controls(c);
    if (!ctl->Visible() || ctl->Align() != alNone) continue;
    needWidth = std::max(needWidth, ctl->Left() + ctl->Width());
    needHeight = std::max(needHeight, ctl->Top() + ctl->Height());
  }
  if (QScreen* s = QGuiApplication::primaryScreen(); s && ControlCount() > 0) {
    const QRect area = s->availableGeometry();
    innerWidth = std::max(innerWidth, std::min(needWidth, area.width() - m.left() - m.right()));
    innerHeight = std::max(innerHeight, std::min(needHeight + MenuHeight(w), area.height() - m.top() - m.bottom()));
  }
  w->resize(innerWidth, innerHeight);
  if (w->layout()) w->layout()->activate();
  Realign();
  if (Visible()) {
    KeepClearOfMainBars();
    KeepClearOfStayOnTop();
  }
}

void TForm::FrameKnown() {
  if (!hasRequested_ || !Window()->isVisible()) return;
  const QMargins m = FrameMargins();
  if (m == assumed_) return;
  // Sizes asked for as client sizes stay; whole-window sizes now leave room for the frame.
  const QRect was(requested_[0], requested_[1], Window()->width() + assumed_.left() + assumed_.right(),
                  Window()->height() + assumed_.top() + assumed_.bottom());
  const int width = requested_[2] >= 0 ? requested_[2] : Window()->width() + m.left() + m.right();
  const int height = requested_[3] >= 0 ? requested_[3] : Window()->height() + m.top() + m.bottom();
  int left = requested_[0];
  int top = requested_[1];
  // A window put against the right or bottom edge of the screen stays there with its frame.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect area = s->availableGeometry();
    const int rightGap = area.x() + area.width() - (was.x() + was.width());
    const int bottomGap = area.y() + area.height() - (was.y() + was.height());
    if (rightGap >= 0 && rightGap <= 8) left -= width - was.width();
    if (bottomGap >= 0 && bottomGap <= 8) top -= height - was.height();
  }
  SetBounds(left, top, width, height);
}

void TForm::SetOwnerWindow(TForm* owner) {
  QMainWindow* w = Window();
  if (!owner || owner == this || w->parentWidget() == owner->Window()) return;
  const bool shown = w->isVisible();
  const QPoint at = w->pos();
  owned_ = true;
  w->setParent(owner->Window(), WindowFlags());
  w->move(at);
  if (shown) w->show();
}

int TForm::MainBarsBottom() const {
  TForm* main = Application ? Application->MainForm() : nullptr;
  if (!main || main == this || !main->Visible()) return -1;
  QMainWindow* w = main->Window();
  // Where the window stands on the screen now: the bars' rows mapped through it.
  int bottom = w->geometry().top() + MenuHeight(w) - 1;
  for (int c = 0; c < main->ControlCount(); ++c) {
    TControl* ctl = main->Controls(c);
    if (ctl->Visible() && ctl->Align() == alTop && ctl->Widget())
      bottom = std::max(bottom, ctl->Widget()->mapToGlobal(QPoint(0, ctl->Widget()->height() - 1)).y());
  }
  return bottom;
}

void TForm::KeepClearOfMainBars() {
  static bool busy = false;
  if (busy || !Visible()) return;
  const int bottom = MainBarsBottom();
  if (bottom < 0) return;
  const TForm* main = Application->MainForm();
  const QRect bars(main->Left(), main->Top(), main->Width(), bottom - main->Top() + 1);
  if (!bars.intersects(QRect(Left(), Top(), Width(), Height()))) return;
  busy = true;
  SetBounds(Left(), bottom + 1, Width(), Height());
  busy = false;
}

void TForm::KeepClearOfStayOnTop() {
  if (busyKeepingClear || !Application || !Visible()) return;
  busyKeepingClear = true;
  for (int i = 0; i < Application->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TForm*>(Application->Components(i));
    if (!other || other == this || !other->Visible()) continue;
    TForm* onTop = formStyle_ == fsStayOnTop ? this : other->formStyle_ == fsStayOnTop ? other : nullptr;
    TForm* below = onTop == this ? other : this;
    if (!onTop || below->formStyle_ == fsStayOnTop || below == Application->MainForm()) continue;
    // Bounds set before a frame was known are set again first, or the sizes read below would
    // carry the new frame around the old client area.
    onTop->FrameKnown();
    below->FrameKnown();
    // The title bar and the first row of controls of the window below.
    int firstRow = 0;
    for (int c = 0; c < below->ControlCount(); ++c) {
      TControl* ctl = below->Controls(c);
      if (!ctl->Visible()) continue;
      if (firstRow == 0 || ctl->Top() + ctl->Height() < firstRow) firstRow = ctl->Top() + ctl->Height();
    }
    const QMargins m = below->FrameMargins();
    const QRect head(below->Left(), below->Top(), below->Width(),
                     m.top() + MenuHeight(below->Window()) + std::max(firstRow, 1));
    const QRect top(onTop->Left(), onTop->Top(), onTop->Width(), onTop->Height());
    if (!head.intersects(top)) continue;
    below->SetBounds(below->Left(), top.bottom() + 1, below->Width(), below->Height());
  }
  busyKeepingClear = false;
}

void TForm::SetPosition(TPosition p) {
  position_ = p;
  if (Visible()) PlaceForPosition();
}

void TForm::SetBorderStyle(TFormBorderStyle s) {
  borderStyle_ = s;
  ApplyWindowFlags();
}
void TForm::SetFormStyle(TFormStyle s) {
  formStyle_ = s;
  ApplyWindowFlags();
}

Qt::WindowFlags TForm::WindowFlags() const {
  Qt::WindowFlags f = Qt::Window;
  switch (borderStyle_) {
    case bsToolWindow:
    case bsSizeToolWin: f = Qt::Tool; break;
    case bsDialog: f = Qt::Dialog; break;
    case bsNone: f = (owned_ ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint; break;
    default:
      // Window managers keep a window above the one it belongs to only when it is marked
      // transient for it, which X11 windows of the plain type never are: an owned window is
      // typed as a dialog, with the title bar and buttons of a plain one.
      if (owned_)
        f = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
            Qt::WindowCloseButtonHint;
      break;
  }
  if (formStyle_ == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
  return f;
}

void TForm::ApplyWindowFlags() {
  QMainWindow* w = Window();
  const bool shown = w->isVisible();
  w->setWindowFlags(WindowFlags());
  if (shown) w->show();
}

void TForm::PlaceForPosition() {
  QMainWindow* w = Window();
  QRect area;
  // Centred in the screen's area that windows may use (without panels and task bars).
  if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
  if (position_ == poMainFormCenter && Application && Application->MainForm() &&
      Application->MainForm() != this) {
    const TForm* main = Application->MainForm();
    area = QRect(main->Left(), main->Top(), main->Width(), main->Height());
  }
  switch (position_) {
    case poScreenCenter:
    case poDesktopCenter:
    case poMainFormCenter:
      if (area.isValid()) {
        w->move(area.x() + std::max(0, (area.width() - Width()) / 2),
                area.y() + std::max(0, (area.height() - Height()) / 2));
        requested_[0] = w->x();
        requested_[1] = w->y();
      }
      break;
    default:
      break;
  }
  placed_ = true;
}

void TForm::SetVisible(bool v) {
  TControl::SetVisible(v);
  QMainWindow* w = Window();
  if (v) {
    if (!placed_) PlaceForPosition();
    // Placed clear of the main window's bars before it shows, so it does not jump there after.
    KeepClearOfMainBars();
    w->show();
    if (w->layout()) w->layout()->activate();
    Realign();
    FrameKnown();
    KeepClearOfMainBars();
    KeepClearOfStayOnTop();
  } else {
    w->hide();
  }
}

void TForm::Show() {
  SetVisible(true);
  Window()->raise();
  Window()->activateWindow();
}

bool TForm::Active() const { return Window()->isActiveWindow(); }

void TForm::Close() {
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  TCloseAction action = caHide;
  if (OnClose) {
    try {
      OnClose(this, action);
    } catch (...) {
      // A failing close handler keeps the window open.
      HandleEventException(this);
      return;
    }
  }
  if (action == caNone) return;
  if (Application && Application->MainForm() == this) {
    Hide();
    Application->Terminate();
    return;
  }
  switch (action) {
    case caHide: Hide(); break;
    case caMinimize: Window()->showMinimized(); break;
    case caFree: Release(); break;
    default: break;
  }
}

int TForm::ShowModal() {
  if (modal_ || Visible()) throw EInvalidOperation("Impossible de rendre modale une fenêtre visible");
  modal_ = true;
  modalResult_ = mrNone;
  Window()->setWindowModality(Qt::ApplicationModal);
  Show();
  TCloseAction action = caHide;
  for (;;) {
    platform::WaitAndProcessMessages(50);
    if (Application && Application->Terminated()) modalResult_ = mrCancel;
    if (modalResult_ == mrNone) continue;
    action = caHide;
    if (OnClose) {
      try {
        OnClose(this, action);
      } catch (...) {
        HandleEventException(this);
        action = caNone;
      }
    }
    if (action != caNone || (Application && Application->Terminated())) break;
    modalResult_ = mrNone;
  }
  const int result = modalResult_;
  modal_ = false;
  Hide();
  Window()->setWindowModality(Qt::NonModal);
  if (action == caFree) Release();
  return result;
}

void TForm::SetMenu(TMainMenu* m) {
  if (menu_ == m) return;
  if (menu_) menu_->AttachTo(nullptr);
  menu_ = m;
  if (m) m->AttachTo(Window()->menuBar());
}

void TForm::Notification(TComponent* component, bool removing) {
  TWinControl::Notification(component, removing);
  if (removing && component == menu_) menu_ = nullptr;
}

bool TForm::HandleWidgetEvent(QObject* watched, QEvent* e) {
  if (watched == widget_) {
    if (e->type() == QEvent::WindowActivate && widget_->isVisible())
      DispatchEvent(this, OnActivate, this);
    else if (e->type() == QEvent::WindowDeactivate)
      DispatchEvent(this, OnDeactivate, this);
    else if (e->type() == QEvent::Show)
      DispatchEvent(this, OnShow, this);
    // The window system tells the frame it has drawn by moving or resizing the window; when
    // the frame goes around the window where it stands, only the first paint follows.
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Paint ||
        e->type() == QEvent::UpdateRequest)
      FrameKnown();
  }
  return TWinControl::HandleWidgetEvent(watched, e);
}

}  // namespace toolkit
