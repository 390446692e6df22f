#pragma once
// The dialog service: message boxes, message dialogs, input boxes and the open-file dialog, with
// French captions and buttons. On screen they are Qt dialogs; a responder installed by a test
// answers them instead and sees what would have been shown.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "toolkit/component.h"

class QDialog;

namespace toolkit {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll,
                  mbYesToAll, mbHelp };

class TMsgDlgButtons {
 public:
  TMsgDlgButtons() = default;
  TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn b : buttons) bits_ |= 1u << b;
  }
  bool Contains(TMsgDlgBtn b) const { return (bits_ & (1u << b)) != 0; }
  bool Empty() const { return bits_ == 0; }

 private:
  unsigned bits_ = 0;
};

// Modal results (message dialogs, forms) and message box results share their values.
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
              mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrHelp = 11;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

// Message box flags: one button set, one icon.
constexpr unsigned MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2,
                   MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_ICONHAND = 0x10, MB_ICONERROR = 0x10, MB_ICONSTOP = 0x10,
                   MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30,
                   MB_ICONASTERISK = 0x40, MB_ICONINFORMATION = 0x40;

enum class DialogKind { MessageBox, MessageDlg, ShowMessage, InputQuery, OpenFile };

struct DialogButton {
  std::string caption;  // as shown, e.g. "Oui"
  int result;           // what choosing it returns
};

// What a dialog would show. For an input box, value holds the default text on the way in and
// the typed text on the way out; for the open-file dialog, the chosen file name.
struct DialogRequest {
  DialogKind kind = DialogKind::MessageBox;
  TMsgDlgType type = mtCustom;  // the icon
  std::string caption;
  std::string text;  // the message, or the prompt of an input box
  std::vector<DialogButton> buttons;
  std::string value;
  std::string filter;  // open-file dialog
};

// The dialog as it would be shown on screen for a message or input request (not the open-file
// dialog), wide enough for its title; each of its buttons carries its result in the property
// "result". The caller runs it.
QDialog* BuildDialog(const DialogRequest& request);

// Answers a dialog with the result of the chosen button (mrNone for a box closed without a
// choice); for input and file dialogs mrOk confirms, anything else cancels.
using DialogResponder = std::function<int(DialogRequest& request)>;
// Installs a responder (empty: show real dialogs) and returns the previous one.
DialogResponder SetDialogResponder(DialogResponder responder);

// The French caption of a message dialog type ("Erreur", ...); custom uses the application title.
std::string MsgDlgCaption(TMsgDlgType type);
std::string MsgDlgButtonCaption(TMsgDlgBtn button);

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx = 0);
int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
void ShowMessage(const std::string& msg);
// False when cancelled (value is then left as it was).
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);
// The typed text, or the default when cancelled.
std::string InputBox(const std::string& caption, const std::string& prompt,
                     const std::string& defaultValue);

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& f) { fileName_ = f; }
  // "Description|pattern|Description|pattern", e.g. "wav|*.wav".
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& f) { filter_ = f; }
  const std::string& InitialDir() const { return initialDir_; }
  void SetInitialDir(const std::string& d) { initialDir_ = d; }
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& t) { title_ = t; }
  // True when a file was chosen; FileName then holds it.
  bool Execute();

 private:
  std::string fileName_, filter_, initialDir_, title_;
};

}  // namespace toolkit
