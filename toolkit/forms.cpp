#include "toolkit/forms.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>

#include "platform/messages/messages.h"
#include "toolkit/application.h"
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

std::string TForm::Caption() const { return Window()->windowTitle().toStdString(); }
void TForm::SetCaption(const std::string& c) {
  caption_ = c;
  Window()->setWindowTitle(QString::fromStdString(c));
}

namespace {
int MenuHeight(QMainWindow* w) {
  QWidget* bar = w->menuWidget();
  return bar && !bar->isHidden() ? bar->sizeHint().height() : 0;
}
}  // namespace

int TForm::ClientWidth() const { return Window()->width(); }
int TForm::ClientHeight() const { return Window()->height() - MenuHeight(Window()); }
void TForm::SetClientWidth(int w) { SetBounds(Left(), Top(), w, Height()); }
void TForm::SetClientHeight(int h) {
  SetBounds(Left(), Top(), Width(), h + MenuHeight(Window()));
}

void TForm::SetBounds(int left, int top, int width, int height) {
  QMainWindow* w = Window();
  w->move(left, top);
  w->resize(std::max(0, width), std::max(0, height));
  if (w->layout()) w->layout()->activate();
  Realign();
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

void TForm::ApplyWindowFlags() {
  QMainWindow* w = Window();
  Qt::WindowFlags f = Qt::Window;
  switch (borderStyle_) {
    case bsToolWindow:
    case bsSizeToolWin: f = Qt::Tool; break;
    case bsDialog: f = Qt::Dialog; break;
    case bsNone: f = Qt::Window | Qt::FramelessWindowHint; break;
    default: break;
  }
  if (formStyle_ == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
  const bool shown = w->isVisible();
  w->setWindowFlags(f);
  if (shown) w->show();
}

void TForm::PlaceForPosition() {
  QMainWindow* w = Window();
  QRect area;
  if (QScreen* s = QGuiApplication::primaryScreen()) area = s->geometry();
  if (position_ == poMainFormCenter && Application && Application->MainForm() &&
      Application->MainForm() != this)
    area = Application->MainForm()->Window()->geometry();
  switch (position_) {
    case poScreenCenter:
    case poDesktopCenter:
    case poMainFormCenter:
      if (area.isValid())
        w->move(area.x() + (area.width() - w->width()) / 2,
                area.y() + (area.height() - w->height()) / 2);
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
    w->show();
    if (w->layout()) w->layout()->activate();
    Realign();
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
    if (e->type() == QEvent::WindowActivate)
      DispatchEvent(this, OnActivate, this);
    else if (e->type() == QEvent::WindowDeactivate)
      DispatchEvent(this, OnDeactivate, this);
    else if (e->type() == QEvent::Show)
      DispatchEvent(this, OnShow, this);
  }
  return TWinControl::HandleWidgetEvent(watched, e);
}

}  // namespace toolkit
