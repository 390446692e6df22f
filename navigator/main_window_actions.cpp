// The main window's behaviour: creation, the server address box, the browser's navigation,
// keystrokes, text size, printing and script errors, the panels, the window shortcuts, the
// machine information box, and shutdown.
#include <exception>

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWebEngineView>

#include "navigator/caller_window.h"
#include "navigator/csta_window.h"
#include "navigator/instruction_windows.h"
#include "navigator/main_window.h"
#include "navigator/mysql_session.h"
#include "platform/tapi/tapi_service.h"
#include "platform/winsock/hostinfo.h"
#include "telephony/tapi_line.h"
#include "toolkit/dialogs.h"
#include "toolkit/sysutils.h"

namespace navigator {

using namespace toolkit;

namespace {
constexpr platform::WPARAM VK_BACK = 8;
}

std::string TelephonyUnavailableText(const std::string& socket) {
  return "Le service de téléphonie fonctionne sans son point de contrôle : " + socket +
         " n'est pas utilisable (un autre utilisateur l'a peut-être créé).\r\n" +
         "Les lignes prennent les appels ; seul le simulateur d'appels (phone-sim) ne peut pas joindre ce navigateur.";
}

std::vector<std::string> TapiLineDeviceNames(telephony::TTapiLine& line) {
  const TStrings& devices = line.GetDevices();
  std::vector<std::string> names;
  for (int i = 0; i < devices.Count(); ++i) names.push_back(devices.Strings(i));
  return names;
}

// ---- creation and shutdown -------------------------------------------------------------

void TForm1::FormCreate(TObject* Sender) {
  DialPrefix = "kalmo:";
  CtiStopped = 0;
  MainSessionOpen = 0;
  DateTimePicker1->SetDateTime(Now());
  // The list index is the TAPI device id; the placeholder goes first. Filling the list does not
  // fire its change event, so no line is opened at start.
  ComboBoxDevice->Items()->Clear();
  // TAPI failing to start is reported, but the window is still completed: the list keeps its
  // placeholder and the window its full size.
  std::exception_ptr tapiFailure;
  try {
    for (const std::string& name : TapiLineDeviceNames(*TapiLine1)) ComboBoxDevice->Items()->Add(name);
  } catch (...) {
    tapiFailure = std::current_exception();
  }
  if (ComboBoxDevice->Items()->Count() == 0)
    ComboBoxDevice->Items()->Add(kTapiPlaceholder);
  else
    ComboBoxDevice->Items()->Insert(0, kTapiPlaceholder);
  ComboBoxDevice->SetItemIndex(0);
  // The whole window, title bar included, on the part of the screen windows may use: nothing
  // of it (the guide text's "Fermer", the browser's last line) lies under a panel or off-screen.
  SetBounds(Screen->WorkAreaLeft(), Screen->WorkAreaTop(), Screen->WorkAreaWidth(), Screen->WorkAreaHeight());
  std::string socket;
  const platform::tapisim::ServiceFailure failure = platform::tapisim::LastServiceFailure(&socket);
  if (!tapiFailure) {
    // The lines run without the control socket: told once, they still take calls.
    if (failure == platform::tapisim::ServiceFailure::Other)
      MessageDlg(TelephonyUnavailableText(socket), mtWarning, {mbOK});
    return;
  }
  // A telephony service that cannot start is told in the operator's words, once: the list then
  // shows no line that would take no call.
  switch (failure) {
    case platform::tapisim::ServiceFailure::Held:
      MessageDlg(kTelephonyHeld, mtError, {mbOK});
      return;
    case platform::tapisim::ServiceFailure::Other:
      MessageDlg(TelephonyUnavailableText(socket), mtError, {mbOK});
      return;
    case platform::tapisim::ServiceFailure::None:
      break;
  }
  std::rethrow_exception(tapiFailure);
}

void TForm1::FormClose(TObject* Sender, TCloseAction& Action) {
  if (MainSessionOpen == 1 && MainSession) MainSession->Close();
  MainSessionOpen = 0;
}

void TForm1::FormDestroy(TObject* Sender) {
  if (keyFilter_) {
    delete keyFilter_;
    keyFilter_ = nullptr;
  }
  BrowserInPlaceObject = nullptr;
}

// ---- server address ------------------------------------------------------------------------

void TForm1::Button3Click(TObject* Sender) {
  const std::string address = ComboBox_2->Text();
  try {
    WebBrowser1->Navigate(address + kHomeScript);
  } catch (...) {
    // A refused navigation shows nothing: the page simply stays as it was.
  }
  TStrings* items = ComboBox_2->Items();
  int index = -1;
  for (int i = 0; i < items->Count() && index < 0; ++i)
    if (items->Strings(i) == address) index = i;
  if (index < 0) index = items->Add(address);
  // Selected, the address is the one the saver brings back at the next start; a typed text
  // alone would come back empty.
  ComboBox_2->SetItemIndex(index);
}

void TForm1::Button5Click(TObject* Sender) {
  try {
    WebBrowser1->GoBack();
  } catch (...) {
    ShowMessage("Il n'y a pas d'élément précèdent");
  }
}

void TForm1::Button6Click(TObject* Sender) {
  try {
    WebBrowser1->GoForward();
  } catch (...) {
    ShowMessage("Il n'y a pas d'élément suivant");
  }
}

// ---- keystrokes ----------------------------------------------------------------------------

// Keystrokes meant for the browser arrive here as WM_KEYDOWN / WM_KEYUP for BrowserHandle().
// Msg.result tells the caller whether the browser's accelerators may see the key (1) or not.
void TForm1::ApplicationEvents1Message(platform::Message& Msg, bool& Handled) {
  Msg.result = 0;
  if (!WebBrowser1) {
    Handled = false;
    return;
  }
  Handled = browserWnd_ && Msg.hwnd == browserWnd_;
  if (!Handled) return;
  if (WebBrowser1->Busy()) return;
  if (!BrowserInPlaceObject && WebBrowser1->View()) BrowserInPlaceObject = WebBrowser1->View()->focusProxy();
  if (!BrowserInPlaceObject) return;
  // Backspace is for the field being edited, never a "go back" accelerator.
  if ((Msg.msg == platform::WM_KEYDOWN || Msg.msg == platform::WM_KEYUP) && Msg.wParam == VK_BACK) return;
  Msg.result = 1;
}

namespace {

platform::WPARAM VirtualKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<platform::WPARAM>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<platform::WPARAM>('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<platform::WPARAM>(0x70 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Delete: return 0x2E;
    default: return 0;
  }
}

class KeyFilter : public QObject {
 public:
  explicit KeyFilter(std::function<bool(QObject*, QEvent*)> f) : f_(std::move(f)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override { return f_(watched, e); }

 private:
  std::function<bool(QObject*, QEvent*)> f_;
};

}  // namespace

// The engine puts its input widget inside the view once a page exists; both are watched.
void TForm1::WatchBrowserKeys() {
  keyFilter_ = new KeyFilter([this](QObject* w, QEvent* e) { return BrowserKeyEvent(w, e); });
  WebBrowser1->View()->installEventFilter(keyFilter_);
  for (QObject* child : WebBrowser1->View()->children())
    if (child->isWidgetType()) child->installEventFilter(keyFilter_);
}

bool TForm1::BrowserKeyEvent(QObject* watched, void* event) {
  auto* e = static_cast<QEvent*>(event);
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::MouseButtonPress) PageTouched();
  if (e->type() == QEvent::ChildAdded) {
    if (QObject* child = static_cast<QChildEvent*>(e)->child(); child && child->isWidgetType())
      child->installEventFilter(keyFilter_);
    return false;
  }
  const bool override = e->type() == QEvent::ShortcutOverride;
  if (!override && e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  platform::Message m;
  m.hwnd = browserWnd_;
  m.msg = e->type() == QEvent::KeyRelease ? platform::WM_KEYUP : platform::WM_KEYDOWN;
  m.wParam = VirtualKey(k->key());
  bool handled = false;
  try {
    ApplicationEvents1Message(m, handled);
  } catch (...) {
    return false;
  }
  // A key kept from the accelerators still reaches the page: taking the shortcut override
  // sends it to the focused field as a plain key press.
  if (override && handled && m.result == 0) {
    e->accept();
    return true;
  }
  return false;
}

// ---- browser commands ----------------------------------------------------------------------

void TForm1::SetFontSize(int level) {
  if (!WebBrowser1->HasDocument()) return;
  if (level < 0 || level > 4) return;
  WebBrowser1->ExecWB(OLECMDID_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, level);
}

void TForm1::Imprimer1Click(TObject* Sender) {
  WebBrowser1->ExecWB(OLECMDID_PRINT, OLECMDEXECOPT_PROMPTUSER);
}

void TForm1::Dsactiveleserreursscripts1Click(TObject* Sender) {
  Dsactiveleserreursscripts1->SetChecked(!Dsactiveleserreursscripts1->Checked());
  WebBrowser1->SetSilent(Dsactiveleserreursscripts1->Checked());
}

// ---- panels and windows ----------------------------------------------------------------------

void TForm1::Supprimerlabarredesguides1Click(TObject* Sender) { Panel5->SetVisible(!Panel5->Visible()); }

void TForm1::SetSettingsPanelVisible(bool v) {
  for (TControl* c : std::initializer_list<TControl*>{ComboBoxDevice, Label4, Panel2, GroupBox1, CheckBox_1,
                                                      CheckBox_2, Button7})
    c->SetVisible(v);
}

void TForm1::ConfigurationTapi1Click(TObject* Sender) { SetSettingsPanelVisible(true); }
void TForm1::Button7Click(TObject* Sender) { SetSettingsPanelVisible(false); }

void TForm1::SpeedButton1Click(TObject* Sender) {
  if (Form5) Form5->Show();
}
void TForm1::ConfigurationCSTA1Click(TObject* Sender) {
  if (Form9) Form9->Show();
}
void TForm1::Consignessecrtariat1Click(TObject* Sender) {
  if (Form6) Form6->Show();
}
void TForm1::PagesBlanches1Click(TObject* Sender) {
  if (Form7) Form7->Show();
}
void TForm1::PagesJaunes1Click(TObject* Sender) {
  if (Form8) Form8->Show();
}
void TForm1::Quitter1Click(TObject* Sender) { Close(); }

// ---- machine information -------------------------------------------------------------------

std::string TForm1::MachineInfoText(const std::string& host, const std::string& address) {
  return "Nom de l'ordinateur : " + host + "\n\r" + "Adresse IP" + std::string(15, ' ') + ": " + address;
}

void TForm1::IPMachine1Click(TObject* Sender) {
  const std::string host = platform::LocalHostName(128);
  // A name that does not resolve shows an empty address rather than failing.
  const std::string address = platform::FirstIPv4Address(host);
  toolkit::MessageBox(MachineInfoText(host, address), "Votre adresse IP", MB_OK | MB_ICONINFORMATION);
}

// ---- operations of later work ----------------------------------------------------------------


}  // namespace navigator
