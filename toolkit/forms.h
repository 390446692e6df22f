#pragma once
// Forms: top-level windows. A form class builds its controls in its constructor (the part its
// stored description played); AfterConstruction (run by Application->CreateForm) then gives every
// component Loaded, in creation order, and fires OnCreate.
#include <functional>
#include <string>

#include <QMargins>

#include "toolkit/controls.h"

class QMainWindow;
class QMenuBar;

namespace toolkit {

class TMainMenu;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter };
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TFormStyle { fsNormal, fsStayOnTop };

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  // Loaded for every component, then for the form, then OnCreate. Runs once.
  void AfterConstruction();
  // Fires OnDestroy (once) and deletes the form. Use this, not delete, so that handlers still
  // see the whole form.
  void Free();
  // Frees the form once the current event has been handled.
  void Release();

  QWidget* ClientWidget() const override;
  QMainWindow* Window() const;

  std::string Caption() const override;
  void SetCaption(const std::string& c) override;
  // Bounds are those of the whole window, frame and title bar included, as on the operators'
  // system; the client area is what lies inside.
  int Width() const override;
  int Height() const override;
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientWidth(int w);
  void SetClientHeight(int h);
  void SetBounds(int left, int top, int width, int height) override;

  TPosition Position() const { return position_; }
  void SetPosition(TPosition p);
  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle s);
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle s);

  void SetVisible(bool v) override;
  // Shows the form and brings it to the front as the active window.
  void Show();
  void Hide() { SetVisible(false); }
  bool Active() const;
  // Asks OnClose for the action and applies it; closing the main form ends the program.
  void Close();
  // Shows the form and runs messages until ModalResult is set; returns it.
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int r) { modalResult_ = r; }

  TMainMenu* Menu() const { return menu_; }
  void SetMenu(TMainMenu* m);

  TNotifyEvent OnCreate;
  TNotifyEvent OnActivate;    // each time the window becomes the active window
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnShow;
  TCloseEvent OnClose;        // Action starts as caHide
  TNotifyEvent OnDestroy;

 protected:
  bool HandleWidgetEvent(QObject* watched, QEvent* e) override;
  void Notification(TComponent* component, bool removing) override;

 private:
  friend class FormWindow;
  friend class TApplication;
  void DoDestroy();
  void PlaceForPosition();
  void ApplyWindowFlags();
  // The window type and hints for the border and form styles, and whether the form is owned.
  Qt::WindowFlags WindowFlags() const;
  // Makes the window belong to the main form's window, so that it stays above it.
  void SetOwnerWindow(TForm* owner);
  // The frame around the client area, as the window system draws it (or last drew one).
  QMargins FrameMargins() const;
  // The frame is known once the window is on screen: bounds set before are set again.
  void FrameKnown();
  // A window that stays on top never covers the title or first field of another window: the
  // other one moves down below it.
  void KeepClearOfStayOnTop();
  // No other window covers the main window's title, menu and tool bars: one that would moves
  // down below them.
  void KeepClearOfMainBars();
  // Bottom of the main form's bars (title, menu and the controls aligned at the top of its
  // client area) in screen coordinates; -1 when this form is the main one or none is shown.
  int MainBarsBottom() const;
  bool hasRequested_ = false;
  int requested_[4] = {0, 0, 0, 0};
  QMargins assumed_;
  QWidget* client_ = nullptr;
  TPosition position_ = poDesigned;
  TFormBorderStyle borderStyle_ = bsSizeable;
  TFormStyle formStyle_ = fsNormal;
  TMainMenu* menu_ = nullptr;
  int modalResult_ = 0;
  bool modal_ = false;
  bool created_ = false;
  bool destroyFired_ = false;
  bool placed_ = false;
  bool owned_ = false;  // belongs to the main form's window
};

}  // namespace toolkit
