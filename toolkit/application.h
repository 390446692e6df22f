#pragma once
// The application: its forms (the first created is the main form), the message loop, exception
// reporting, and the screen.
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "platform/messages/messages.h"
#include "toolkit/forms.h"
#include "toolkit/graphics_picture.h"

namespace toolkit {

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Readies the application for a run (again, in tests); the first time, makes it speak French.
  void Initialize();
  std::string Title() const;  // the program's name until set
  void SetTitle(const std::string& t) { title_ = t; }

  // Creates a form owned by the application: ref is set before the form's components get
  // Loaded and before OnCreate runs; the first form created becomes the main form.
  template <class T, class... A>
  void CreateForm(T*& ref, A&&... args) {
    T* form = new T(this, std::forward<A>(args)...);
    ref = form;
    FormCreated(form);
  }
  TForm* MainForm() const { return mainForm_; }
  bool ShowMainForm() const { return showMainForm_; }
  void SetShowMainForm(bool v) { showMainForm_ = v; }

  // Shows the main form and runs messages until Terminate (closing the main form calls it),
  // then frees every form.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles pending messages and events, then returns.
  void ProcessMessages();
  // Frees every form, newest first (OnDestroy fires for each).
  void DestroyForms();

  // Called inside a catch block (or with the exception): reports it through OnException or the
  // default error box titled with the application title.
  void HandleException(TObject* sender);
  void HandleException(TObject* sender, std::exception_ptr e);
  void ShowException(const std::string& message);
  std::function<void(TObject* Sender, const Exception& E)> OnException;

  int MessageBox(const std::string& text, const std::string& caption, unsigned flags);

 private:
  friend class TForm;
  void FormCreated(TForm* form);
  void Wake();
  std::string title_;
  TForm* mainForm_ = nullptr;
  bool showMainForm_ = true;
  bool terminated_ = false;
  platform::HWND wakeWnd_ = nullptr;
};

extern TApplication* Application;

// Cursor numbers: the standard cursors are negative; a program adds its own slots above 0.
using TCursor = int;
constexpr TCursor crDefault = 0, crArrow = -2, crDrag = -12, crMultiDrag = -16;
// A cursor handle: the shape the pointer takes (a Qt::CursorShape value).
using HCURSOR = int;
// The handle of a standard cursor (the arrow for an unknown number).
HCURSOR LoadStandardCursor(TCursor cursor);

class TScreen {
 public:
  int Width() const;
  int Height() const;
  // The part of the screen windows may use: without panels and task bars.
  TRect WorkAreaRect() const;
  int WorkAreaLeft() const { return WorkAreaRect().Left; }
  int WorkAreaTop() const { return WorkAreaRect().Top; }
  int WorkAreaWidth() const { return WorkAreaRect().Right - WorkAreaRect().Left; }
  int WorkAreaHeight() const { return WorkAreaRect().Bottom - WorkAreaRect().Top; }
  // The handle of a slot: what was set for it, else the standard cursor of that number.
  HCURSOR Cursors(TCursor index) const;
  void SetCursors(TCursor index, HCURSOR handle);

 private:
  std::map<TCursor, HCURSOR> cursors_;
};

extern TScreen* Screen;

// Messages queued for the program's windows pass OnMessage first; Handled stops them.
class TApplicationEvents : public TComponent {
 public:
  explicit TApplicationEvents(TComponent* owner);
  ~TApplicationEvents() override;
  std::function<void(platform::Message& Msg, bool& Handled)> OnMessage;

 private:
  int hook_ = 0;
};

}  // namespace toolkit
