// The main window's incoming calls: the choice of the line device, the line's call events, the
// caller's number into the caller pop-up, the called (direct-dial) number to the client it
// belongs to, the "CTI" button, the CTI stop button and the simulated call.
#include <cstdio>
#include <memory>

#include "navigator/caller_window.h"
#include "navigator/dialer_window.h"
#include "navigator/main_window.h"
#include "navigator/mysql_session.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"
#include "telephony/tapi_party.h"
#include "telephony/tapi_utils.h"
#include "toolkit/dialogs.h"

namespace navigator {

using namespace toolkit;
using telephony::TTapiCall;
using telephony::TTapiLine;
using telephony::TTapiPartyPresentation;

namespace {

constexpr platform::DWORD kCallFeatureAccept = 0x1;
// The simulated call's number: a patient of the test data.
constexpr const char* kSimulatedCaller = "0612345678";
constexpr platform::UINT kOutageNotice = 0x0400 + 30;

// A telephony event thread that died has been restarted: the operator hears of it, once for
// failures that come while the box is still up.
void ReportEventThreadError(const std::string& report) {
  static bool showing = false;
  std::fprintf(stderr, "%s\n", report.c_str());
  if (showing) return;
  showing = true;
  struct Done {
    ~Done() { showing = false; }
  } done;
  MessageDlg(kEventThreadStopped, mtError, {mbOK});
}

// A combo box of another window, reached by name; null while that window does not have it.
TComboBox* DialerBox(const char* name) {
  return Form3 ? dynamic_cast<TComboBox*>(Form3->FindComponent(name)) : nullptr;
}

}  // namespace

std::string GroupCallerNumber(const std::string& number, const std::string& separator) {
  std::string out;
  for (size_t group = 0; group < 5; ++group) {
    if (group) out += separator;
    if (2 * group < number.size()) out += number.substr(2 * group, 2);
  }
  return out;
}

bool IsDirectDialNumber(const std::string& number) {
  if (number.empty()) return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}

void TForm1::WireCallHandlers() {
  TapiLine1->OnCallState = [this](TTapiLine* s, TTapiCall* c, platform::DWORD state) { TapiLine1CallState(s, c, state); };
  TapiLine1->OnCallerID = [this](TTapiLine* s, TTapiCall* c) { TapiLine1CallerID(s, c); };
  TapiLine1->OnCalledID = [this](TTapiLine* s, TTapiCall* c) { TapiLine1CalledID(s, c); };
  TapiLine1->OnCallEnd = [this](TTapiLine* s, TTapiCall* c) { TapiLine1CallEnd(s, c); };
  Button4->OnClick = [this](TObject* s) { Button4Click(s); };
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };
  SpeedButton4->OnClick = [this](TObject* s) { SpeedButton4Click(s); };
  if (auto* item = dynamic_cast<TMenuItem*>(FindComponent("Simulerunappel1")))
    item->OnClick = [this](TObject* s) { Simulerunappel1Click(s); };
  // Captures nothing: the session outlives the windows.
  telephony::TapiApplication()->OnEventThreadError = &ReportEventThreadError;
}

// ---- the line device -------------------------------------------------------------------------

void TForm1::ComboBoxDeviceChange(TObject* Sender) {
  TapiLine1->SetActive(false);
  const int device = ComboBoxDevice->ItemIndex() - 1;
  TapiLine1->SetDeviceID(device < 0 ? -1 : device);

  // The dialer's list names the privileges; until it shows one, its first item holds.
  TComboBox* privilegeBox = DialerBox("ComboBox_Privileges");
  std::string privileges = privilegeBox ? privilegeBox->Text() : std::string();
  if (privileges.empty()) privileges = "Owner+Monitor";
  telephony::TTapiLinePrivileges* p = TapiLine1->Privileges();
  p->SetNone(true);
  if (privileges.find("Owner") != std::string::npos) p->SetOwner(true);
  if (privileges.find("Monitor") != std::string::npos) p->SetMonitor(true);

  TComboBox* mediaBox = DialerBox("ComboBox_MediaMode");
  TComboBox* addressBox = DialerBox("ComboBox_Address");
  if (mediaBox) mediaBox->Items()->Clear();
  if (addressBox) addressBox->Items()->Clear();
  if (device < 0) return;

  if (mediaBox) {
    telephony::MediaModesToStrings(TapiLine1->Caps.GetDWord(12), *mediaBox->Items());
    if (mediaBox->Items()->Count() > 0) mediaBox->SetItemIndex(0);
  }
  if (addressBox) {
    for (int i = 0; i < TapiLine1->AddressNames.Count(); ++i) addressBox->Items()->Add(TapiLine1->AddressNames.Strings(i));
    if (addressBox->Items()->Count() > 0) addressBox->SetItemIndex(0);
  }

  try {
    TapiLine1->SetActive(true);
  } catch (const telephony::ETapiError& e) {
    if (e.ErrorCode() != platform::LINEERR_INVALMEDIAMODE) {
      MessageDlg(std::string("Error opening line device: ") + e.what(), mtError, {mbOK});
      return;
    }
    p->SetOwner(false);
    try {
      TapiLine1->SetActive(true);
    } catch (const std::exception& again) {
      MessageDlg(std::string("Error opening line device: ") + again.what(), mtError, {mbOK});
    }
    MessageDlg("This device is not 100% TAPI compliant", mtWarning, {mbOK});
  }
}

// ---- the line's call events ------------------------------------------------------------------

void TForm1::TapiLine1CallState(TTapiLine* Sender, TTapiCall* Call, platform::DWORD CallState) {
  if (CtiStopped == 1) return;
  if (Call && CallState == platform::LINECALLSTATE_OFFERING && (Call->GetStatus(3) & kCallFeatureAccept)) {
    try {
      Call->Accept("");
    } catch (...) {
      // A call the provider will not let us accept is still shown.
    }
  }
  if (CallState != platform::LINECALLSTATE_DISCONNECTED) ShowCallerInfo(Call);
}

void TForm1::TapiLine1CallerID(TTapiLine* Sender, TTapiCall* Call) {
  if (CtiStopped == 1) return;
  if (CheckBox_1->Checked()) ShowCallerInfo(Call);
}

void TForm1::TapiLine1CalledID(TTapiLine* Sender, TTapiCall* Call) {
  if (CtiStopped == 1) return;
  if (!CheckBox_2->Checked()) return;
  EditCallerIDNumber->SetText("");
  Button2->SetVisible(true);
  ShowCallerInfo(Call);
}

void TForm1::TapiLine1CallEnd(TTapiLine* Sender, TTapiCall* Call) {}

// Blocked and out-of-area parties are reported whether or not the provider also flags a
// number: a withheld number usually comes without one.
void TForm1::ShowCallerInfo(TTapiCall* Call) {
  if (CtiStopped == 1) return;
  if (!Call) {
    EditCallerIDNumber->SetText("");
    return;
  }
  if (Call->WasDisconnected()) return;

  if (CheckBox_1->Checked() && Call->CallerID()) {
    const platform::DWORD flags = Call->CallerID()->GetFlags();  // one read: it may change meanwhile
    const bool withNumber = (flags & platform::LINECALLPARTYID_ADDRESS) != 0;
    if (flags & (platform::LINECALLPARTYID_BLOCKED | platform::LINECALLPARTYID_OUTOFAREA)) {
      EditInfo->SetText((flags & platform::LINECALLPARTYID_BLOCKED) ? "Bloqué" : "En dehors");
      // Nobody known is calling: the previous caller must not stay in the pop-up, where the
      // automatic fill and "Remplir" would give the new client's form that person's data.
      if (Form5) Form5->ClearCaller();
      // A withheld number usually comes without an address: the called number is still
      // handled then. Only a flagged caller with an address ends the handling here.
      if (withNumber) return;
    } else if (withNumber) {
      const std::string number = Call->CallerID()->GetAddress();
      if (!number.empty() && Form5) {
        Form5->SetCaption(CheckBox_5->Checked() ? GroupCallerNumber(number, Edit_2->Text()) : number);
        Form5->Button5Click(this);
      }
    }
  }

  if (CheckBox_2->Checked() && Call->CalledID()) {
    telephony::TTapiCallPartyID* called = Call->CalledID();
    const TTapiPartyPresentation shown = called->Presentation();
    if (shown == TTapiPartyPresentation::None) return;
    if (called->HasAddress()) {
      EditCallerIDNumber->SetText(called->GetAddress());
      // One call brings many events: the look-up's "Connexion" box is shown once per call.
      lookUpCall_ = Call->Handle();
      directDialPageWanted_ = shown != TTapiPartyPresentation::Blocked && shown != TTapiPartyPresentation::OutOfArea;
      struct Done {
        std::uintptr_t& call;
        ~Done() { call = 0; }
      } done{lookUpCall_};
      Button4->Click();
    }
    if (shown == TTapiPartyPresentation::Blocked)
      EditInfo->SetText("Bloqué");
    else if (shown == TTapiPartyPresentation::OutOfArea)
      EditInfo->SetText("En dehors");
    else if (CheckBox_3->Checked() && directDialFound_)
      Button2->Click();  // never the page of an earlier call's client
  }
}

// ---- direct-dial look-up and the "CTI" button ------------------------------------------------

void TForm1::Button4Click(TObject* Sender) {
  directDialFound_ = false;
  const unsigned lookUp = ++directDialLookUp_;
  if (MainSessionOpen != 1 || !MainSession) {
    // Asked once per call (a call's later events, even those handled while the box is up,
    // stay quiet); an operator's own click always asks.
    if (lookUpCall_ != 0 && lookUpCall_ == connectionBoxCall_) return;
    connectionBoxCall_ = lookUpCall_;
    ShowMessage(kSelectConnection);
    return;
  }
  // The number goes into the statement unquoted (the column is compared as a number), so
  // nothing but digits may reach it.
  const std::string number = EditCallerIDNumber->Text();
  if (!IsDirectDialNumber(number)) {
    Button2->SetCaption("Inconnu");
    return;
  }
  // Only a look-up made for a call may open the page when its answer comes late.
  const bool pageWanted = lookUpCall_ != 0 && directDialPageWanted_;
  auto late = std::make_shared<bool>(false);
  const bool inTime = MainSession->QueryAsync(
      "select nom,tel from clients  where sda=" + number, [this, lookUp, pageWanted, late](const MysqlSession::Result& r) {
        const auto o = r.outcome;
        const bool failed = o == MysqlSession::Outcome::QueryFailed || o == MysqlSession::Outcome::SelectFailed ||
                            o == MysqlSession::Outcome::NotOpen;
        // The server's state is news whichever call the answer was for.
        const bool lost = failed && MainSession->ConnectionLost();
        if (lost || !failed) NoteDatabaseOutage(lost);
        if (lookUp != directDialLookUp_) return;
        if (failed) {
          if (lost) ForgetDirectDialClient();
          return;
        }
        const bool found = !r.rows.empty();
        if (found) {
          const MysqlSession::Row& row = r.rows.front();
          const std::string name = row.size() > 0 ? row[0] : std::string();
          Button2->SetCaption(name);
          Edit3->SetText(row.size() > 1 ? row[1] : std::string());
          EditInfo->SetText(name);
        } else {
          Button2->SetCaption("Inconnu");
        }
        directDialFound_ = found;
        // The call's own handling is over: its page follows now.
        if (*late && found && pageWanted && CheckBox_3->Checked()) Button2->Click();
      });
  if (!inTime) {
    *late = true;
    // The previous call's client must not stay on show for this one meanwhile.
    ForgetDirectDialClient();
  }
}

void TForm1::ForgetDirectDialClient() {
  Button2->SetCaption("");
  EditInfo->SetText("");
}

// One notice per outage, shown outside the call's handling so that calls go on being handled
// while it is up; the session meanwhile makes its connection again by itself.
void TForm1::NoteDatabaseOutage(bool lost) {
  if (!lost) {
    outageNoticed_ = false;
    return;
  }
  if (outageNoticed_) return;
  outageNoticed_ = true;
  if (!noticeWnd_)
    noticeWnd_ = platform::AllocateHWnd([](platform::Message& m) {
      if (m.msg == kOutageNotice) ShowMessage(kSelectConnection);
    });
  platform::PostMessage(noticeWnd_, kOutageNotice, 0, 0);
}

void TForm1::Button2Click(TObject* Sender) {
  WebBrowser1->Navigate(ClientPageUrl(ComboBox_2->Text(), EditInfo->Text()));
}

// ---- CTI stop and the simulated call ----------------------------------------------------------

void TForm1::SpeedButton4Click(TObject* Sender) {
  if (CtiStopped == 1) {
    CtiStopped = 0;
    SpeedButton4->SetCaption("X");
    SpeedButton4->Font().SetColor(clRed);
    SpeedButton4->SetHint("Arrêt du CTI");
  } else {
    SpeedButton4->SetCaption("+");
    SpeedButton4->Font().SetColor(clNavy);
    SpeedButton4->SetHint("Redémarrage du CTI");
    CtiStopped = 1;
  }
}

void TForm1::Simulerunappel1Click(TObject* Sender) {
  if (!Form5) return;
  Form5->SetCaption(GroupCallerNumber(kSimulatedCaller, Edit_2->Text()));
  Form5->Button5Click(this);
}

}  // namespace navigator
