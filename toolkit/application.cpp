/*
 * Application and Screen are globals created at static initialisation. Forms arrive through
 * FormCreated: the first becomes the main form, and each later one gets it as owner window. Run
 * shows the main form and calls WaitAndProcessMessages(100) until Terminate sets terminated_ and
 * posts a no-op message to a hidden window, then frees all forms. HandleException turns any
 * exception into a call of OnException or an error box titled with Title(). TScreen reads the
 * primary screen and answers zeros when there is none.
 */
#include "toolkit/application.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>

#include "toolkit/control_text.h"
#include "toolkit/dialogs.h"
#include "toolkit/language.h"

namespace toolkit {

// Exists before any form, as the program's modules expect; it touches Qt only when used.
TApplication* Application = new TApplication;
TScreen* Screen = new TScreen;

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  // This frees forms left over when Run was never called or forms were created after it.
  DestroyForms();
  if (wakeWnd_) platform::DeallocateHWnd(wakeWnd_);
}

namespace {
// The windows were drawn for an 8-point narrow sans-serif face: captions fit their controls
// only with a face of the same measure.
void UseDesignFont() {
  static bool done = false;
  // The font is set once per process. Without a QGuiApplication, done stays false and a later
  // Initialize tries again.
  if (done || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  done = true;
  QFont font = QGuiApplication::font();
  font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow"),
                    QStringLiteral("Sans Serif")});
  font.setPointSize(8);
  QGuiApplication::setFont(font);
}
}  // namespace

void TApplication::Initialize() {
  terminated_ = false;
  UseFrenchLanguage();
  UseDesignFont();
  ShowToolTipsAsPlainText();
}

std::string TApplication::Title() const {
  if (!title_.empty()) return title_;
  // completeBaseName drops only the last suffix, so /usr/bin/editor.bin gives "editor". With no
  // title and no Qt application, the result is empty.
  if (QCoreApplication::instance())
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
  return std::string();
}

void TApplication::FormCreated(TForm* form) {
  // CreateForm has stored the caller's pointer before this point, so code run by AfterConstruction
  // can already use it.
  form->AfterConstruction();
  if (!mainForm_)
    mainForm_ = form;
  else
    form->SetOwnerWindow(mainForm_);  // stays above the main window
}

void TApplication::Run() {
  // The hidden window exists only as a target for Wake, and its handler ignores every message.
  if (!wakeWnd_) wakeWnd_ = platform::AllocateHWnd([](platform::Message&) {});
  // Without a main form, Run frees the forms and returns at once.
  if (mainForm_) {
    if (showMainForm_) mainForm_->Show();
    while (!terminated_) platform::WaitAndProcessMessages(100);
  }
  DestroyForms();
}

void TApplication::Terminate() {
  terminated_ = true;
  Wake();
}

void TApplication::Wake() {
  if (wakeWnd_) platform::PostMessage(wakeWnd_, platform::WM_NULL, 0, 0);
}

void TApplication::ProcessMessages() { platform::ProcessMessages(); }

void TApplication::DestroyForms() {
  for (;;) {
    TForm* last = nullptr;
    // The loop ends only when no component is a form, so each Free must take its form out of
    // Components.
    for (int i = ComponentCount() - 1; i >= 0 && !last; --i)
      last = dynamic_cast<TForm*>(Components(i));
    if (!last) break;
    last->Free();
  }
  mainForm_ = nullptr;
}

void TApplication::HandleException(TObject* sender) {
  HandleException(sender, std::current_exception());
}

void TApplication::HandleException(TObject* sender, std::exception_ptr e) {
  // An empty pointer, as from a call outside a catch block, reports nothing.
  if (!e) return;
  std::string message;
  try {
    std::rethrow_exception(e);
  } catch (const Exception& ex) {
    if (OnException) {
      try {
        OnException(sender, ex);
        return;
      } catch (const std::exception& inner) {
        message = inner.what();
      } catch (...) {
        message = ex.Message();
      }
    } else {
      message = ex.Message();
    }
  } catch (const std::exception& ex) {
    if (OnException) {
      try {
        // A plain std::exception reaches the handler wrapped as an Exception carrying its what()
        // text. If the handler throws, the original text is shown.
        OnException(sender, Exception(ex.what()));
        return;
      } catch (...) {
      }
    }
    message = ex.what();
  } catch (...) {
    message = "Exception inconnue";
  }
  ShowException(message);
}

void TApplication::ShowException(const std::string& message) {
  toolkit::MessageBox(message, Title(), MB_OK | MB_ICONSTOP);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption,
                             unsigned flags) {
  return toolkit::MessageBox(text, caption.empty() ? Title() : caption, flags);
}

TRect TScreen::WorkAreaRect() const {
  QScreen* s = QGuiApplication::primaryScreen();
  // TRect's Right and Bottom are left plus width and top plus height. An available area of
  // 1024x744 at (0,24) becomes {0,24,1024,768}.
  if (!s) return TRect{0, 0, 0, 0};
  const QRect r = s->availableGeometry();
  return TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

int TScreen::Width() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 0;
}

int TScreen::Height() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 0;
}

HCURSOR LoadStandardCursor(TCursor cursor) {
  switch (cursor) {
    case crDrag: return Qt::DragMoveCursor;
    case crMultiDrag: return Qt::DragCopyCursor;
    default: return Qt::ArrowCursor;
  }
}

HCURSOR TScreen::Cursors(TCursor index) const {
  const auto it = cursors_.find(index);
  // Unset slots fall back to the standard shapes: crDrag gives DragMoveCursor, and crDefault (0)
  // gives the arrow.
  return it != cursors_.end() ? it->second : LoadStandardCursor(index);
}

void TScreen::SetCursors(TCursor index, HCURSOR handle) { cursors_[index] = handle; }

TApplicationEvents::TApplicationEvents(TComponent* owner) : TComponent(owner) {
  // The hook captures this, which is why the destructor removes it.
  hook_ = platform::AddMessageHook([this](platform::Message& m, bool& handled) {
    DispatchEvent(this, OnMessage, m, handled);
  });
}

TApplicationEvents::~TApplicationEvents() { platform::RemoveMessageHook(hook_); }

}  // namespace toolkit
