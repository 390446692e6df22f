// The main window's incoming calls: the choice of the line device, the line's call events, the
// caller's number into the caller pop-up, the called (direct-dial) number to the client it
// belongs to, the "CTI" button, the CTI stop button and the simulated call.
#include <cstdio>
#include <memory>
#include <optional>

#include "navigator/caller_window.h"
#include "navigator/csta_window.h"
#include "navigator/dialer_window.h"
#include "navigator/main_window.h"
#include "navigator/mysql_session.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/text/printable.h"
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

bool CallEnded(TTapiCall* c) {
  return (c->CallStates() & (platform::LINECALLSTATE_DISCONNECTED | platform::LINECALLSTATE_IDLE)) != 0;
}

bool Failed(const MysqlSession::Result& r) {
  return r.outcome == MysqlSession::Outcome::QueryFailed || r.outcome == MysqlSession::Outcome::SelectFailed ||
         r.outcome == MysqlSession::Outcome::NotOpen;
}

// Why an account of a SIP line is not registered, in the operator's words.
std::string RegistrationProblem(const platform::tapisim::SipAccountStatus& a) {
  if (a.code == 401 || a.code == 403 || a.code == 407) return "mot de passe refusé";
  if (a.code == 404) return "compte inconnu du serveur";
  if (a.code) return "refusé par le serveur";
  if (a.reason == "unregistered") return "enregistrement retiré";
  if (a.reason == "unknown") return "échec de l'enregistrement, raison inconnue";
  return "serveur injoignable";
}

// The state row and the notice of a line: whether it takes calls, and which accounts are
// registered or why not.
void LineStateTexts(const std::string& lineName, bool inService,
                    const std::optional<platform::tapisim::SipLineStatus>& sip, std::string& row,
                    std::string& notice) {
  std::string registered, problems;
  if (sip) {
    for (const auto& a : sip->accounts) {
      if (!a.registers) continue;
      if (a.registered) {
        registered += (registered.empty() ? "" : ", ") + a.aor;
      } else if (a.failed) {
        std::string why = RegistrationProblem(a);
        const bool saysWhy = a.reason != "unregistered" && a.reason != "no answer" && a.reason != "unknown";
        if (!a.reason.empty() && saysWhy) why += " : " + a.reason;
        problems += (problems.empty() ? "" : " ; ") + a.aor + " (" + why + ")";
      }
    }
  }
  const std::string line = "La ligne « " + lineName + " »";
  if (inService) {
    row = "Ligne en service" + (registered.empty() ? std::string() : " : " + registered + " enregistré");
    notice = line + " reçoit de nouveau les appels" +
             (registered.empty() ? std::string(".") : " : le compte " + registered + " est enregistré.");
  } else if (sip && sip->unguarded) {
    row = "Ligne hors service : agent SIP sans protection de son port de contrôle";
    notice = line + " ne reçoit plus d'appels : le programme SIP ne charge pas la protection de son port de "
                    "contrôle (est-il lancé par un script ?) ; il a été arrêté pour qu'aucun autre programme ne "
                    "puisse appeler, répondre ou raccrocher par cette ligne.";
  } else if (!problems.empty()) {
    row = "Ligne hors service : " + problems;
    notice = line + " ne reçoit plus d'appels : compte non enregistré, " + problems + ".";
  } else if (sip && !sip->ready) {
    row = "Ligne hors service : agent SIP arrêté";
    notice = line + " ne reçoit plus d'appels : son agent SIP s'est arrêté, il est redémarré.";
  } else {
    row = "Ligne hors service";
    notice = line + " ne reçoit plus d'appels.";
  }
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
    out += CharCopy(number, static_cast<int>(2 * group + 1), 2);
  }
  return out;
}

bool IsLookUpNumber(const std::string& number) {
  for (char c : number)
    if (c >= '0' && c <= '9') return true;
  return false;
}

bool IsDirectDialNumber(const std::string& number) {
  if (!IsLookUpNumber(number)) return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}

void TForm1::WireCallHandlers() {
  TapiLine1->OnCallState = [this](TTapiLine* s, TTapiCall* c, platform::DWORD state) { TapiLine1CallState(s, c, state); };
  TapiLine1->OnCallerID = [this](TTapiLine* s, TTapiCall* c) { TapiLine1CallerID(s, c); };
  TapiLine1->OnCalledID = [this](TTapiLine* s, TTapiCall* c) { TapiLine1CalledID(s, c); };
  TapiLine1->OnCallEnd = [this](TTapiLine* s, TTapiCall* c) { TapiLine1CallEnd(s, c); };
  TapiLine1->OnDeviceState = [this](TObject* s, platform::DWORD state, platform::DWORD d1, platform::DWORD d2) {
    TapiLine1DeviceState(s, state, d1, d2);
  };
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
  // The closed line's calls are none of the operator's any more: an extension's call that goes
  // on comes on show; else the last line call stays for the form.
  if (onShow_.EndedAll(CallPath::Line) != CallOnShow::Shift::Stays) ShowCallOnShow();
  LabelLineState->SetCaption("");
  lineStateTold_ = 0;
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
  lineStateTold_ = 0;
  if (TapiLine1->IsOpen()) ShowLineState(true, std::nullopt);
}

// ---- the line's call events ------------------------------------------------------------------

void TForm1::TapiLine1CallState(TTapiLine* Sender, TTapiCall* Call, platform::DWORD CallState) {
  // A hang-up ends the call's look-ups even while the CTI is stopped: their answers would
  // come during another call.
  if (Call && (CallState == platform::LINECALLSTATE_DISCONNECTED || CallState == platform::LINECALLSTATE_IDLE))
    CallCleared(Call->Handle());
  if (CtiStopped == 1) return;
  if (Call && CallState == platform::LINECALLSTATE_OFFERING && (Call->GetStatus(3) & kCallFeatureAccept)) {
    try {
      Call->Accept("");
    } catch (...) {
      // A call the provider will not let us accept is still shown.
    }
  }
  // An ended call has nothing more to show (and its page was opened while it rang).
  if (CallState != platform::LINECALLSTATE_DISCONNECTED && CallState != platform::LINECALLSTATE_IDLE)
    LineCallEvent(Call, CallState, false);
}

void TForm1::LineCallEvent(TTapiCall* Call, platform::DWORD CallState, bool calledId) {
  if (CtiStopped == 1) return;
  if (!Call) {
    // No call to show: the called number goes, unless it is another path's call that is on show.
    const auto on = onShow_.OnShow();
    if (!on || on->path == CallPath::Line) EditCallerIDNumber->SetText("");
    return;
  }
  if (Call->WasDisconnected()) return;
  const CallRef ref{CallPath::Line, Call->Handle()};
  constexpr platform::DWORD kHeld =
      platform::LINECALLSTATE_ONHOLD | platform::LINECALLSTATE_ONHOLDPENDCONF | platform::LINECALLSTATE_ONHOLDPENDTRANSFER;
  CallOnShow::Shift shift;
  if (CallState == platform::LINECALLSTATE_CONNECTED)
    shift = onShow_.Answered(ref);
  else if (CallState & kHeld)
    shift = onShow_.Held(ref);
  else
    shift = onShow_.Came(ref);
  if (shift != CallOnShow::Shift::Stays) {
    ShowCallOnShow();
  } else if (onShow_.IsOnShow(ref)) {
    if (calledId) EditCallerIDNumber->SetText("");
    ShowCallerInfo(Call);
  }
}

void TForm1::ShowCallOnShow() {
  for (;;) {
    // Nothing of the call that left stays beside the one that comes.
    ForgetClientOnShow();
    const auto on = onShow_.OnShow();
    if (!on) return;
    if (on->path != CallPath::Line) {
      if (Form9) Form9->ShowCall(on->path == CallPath::Extension1 ? 1 : 2);
      return;
    }
    TTapiCall* call = nullptr;
    TapiLine1->Calls.Lock(-1);
    for (int i = 0; i < TapiLine1->Calls.Count(); ++i) {
      TTapiCall* c = TapiLine1->Calls.Items(i);
      if (c && c->Handle() == on->id && !CallEnded(c) && !c->WasDisconnected()) call = c;
    }
    TapiLine1->Calls.Unlock();
    if (call) {
      ShowCallerInfo(call);
      return;
    }
    // Gone from the line before its end reached us: the next call, if any, instead.
    if (onShow_.Ended(*on) == CallOnShow::Shift::Stays) return;
  }
}

void TForm1::CallCleared(std::uintptr_t call) {
  if (!call) return;
  const bool wasShown = LineCallOnShow(call);
  const CallOnShow::Shift shift = onShow_.Ended({CallPath::Line, call});
  if (wasShown) EndCallerLookUps();
  if (shift != CallOnShow::Shift::Stays) ShowCallOnShow();
}

bool TForm1::CallGoesOn(std::uintptr_t call) {
  bool on = false;
  TapiLine1->Calls.Lock(-1);
  for (int i = 0; i < TapiLine1->Calls.Count(); ++i) {
    TTapiCall* c = TapiLine1->Calls.Items(i);
    if (c && c->Handle() == call) on = !CallEnded(c) && !c->WasDisconnected();
  }
  TapiLine1->Calls.Unlock();
  return on;
}

TTapiCall* TForm1::OperatorCall() {
  const auto on = onShow_.OnShow();
  TTapiCall *shown = nullptr, *only = nullptr;
  int going = 0;
  TapiLine1->Calls.Lock(-1);
  for (int i = 0; i < TapiLine1->Calls.Count(); ++i) {
    TTapiCall* c = TapiLine1->Calls.Items(i);
    if (!c || CallEnded(c) || c->WasDisconnected()) continue;
    ++going;
    only = c;
    if (on && on->path == CallPath::Line && c->Handle() == on->id) shown = c;
  }
  TapiLine1->Calls.Unlock();
  // The call on show is the one meant; an extension's call on show is none of the line's.
  if (on && onShow_.GoesOn(*on)) return shown;
  // Nothing going on is shown (the CTI stopped): only a single call is surely the one meant.
  return going == 1 ? only : nullptr;
}

bool TForm1::ExtensionCallOnShow(int extension, std::uint64_t call) const {
  return onShow_.IsOnShow({extension == 1 ? CallPath::Extension1 : CallPath::Extension2, call});
}

void TForm1::ExtensionCallCame(int extension, std::uint64_t call) {
  const CallRef ref{extension == 1 ? CallPath::Extension1 : CallPath::Extension2, call};
  if (onShow_.Came(ref) != CallOnShow::Shift::Stays)
    ShowCallOnShow();
  else if (onShow_.IsOnShow(ref))
    ForgetClientOnShow();  // delivered again before its read: the read shows it
}

void TForm1::ExtensionCallEnded(int extension, std::uint64_t call) {
  const CallRef ref{extension == 1 ? CallPath::Extension1 : CallPath::Extension2, call};
  const bool wasShown = onShow_.IsOnShow(ref);
  if (onShow_.Ended(ref) != CallOnShow::Shift::Stays) {
    ShowCallOnShow();
  } else if (wasShown) {
    // Nothing else goes on: the cleared call's caller goes, its client stays for the form.
    if (Form5)
      Form5->ClearCaller();
    else
      EndCallerLookUps();
  }
}

void TForm1::TapiLine1DeviceState(TObject* Sender, platform::DWORD State, platform::DWORD Detail1,
                                  platform::DWORD Detail2) {
  if (State & platform::LINEDEVSTATE_OUTOFSERVICE)
    ShowLineState(true, false);
  else if (State & platform::LINEDEVSTATE_INSERVICE)
    ShowLineState(true, true);
  else if ((State & platform::LINEDEVSTATE_OTHER) && TapiLine1->DeviceID >= 0 &&
           platform::tapisim::SipLineState(static_cast<platform::DWORD>(TapiLine1->DeviceID)))
    ShowLineState(false, std::nullopt);  // an account's registration changed, not the line's service
}

void TForm1::ShowLineState(bool tell, std::optional<bool> reported) {
  const int device = TapiLine1->DeviceID;
  if (device < 0) {
    LabelLineState->SetCaption("");
    lineStateTold_ = 0;
    return;
  }
  const auto sip = platform::tapisim::SipLineState(static_cast<platform::DWORD>(device));
  // A reported change stands as reported: the line may have changed again since (an agent
  // restarted at once), and that change is reported in its turn.
  const bool inService = reported ? *reported : sip ? sip->inService : true;
  const int index = ComboBoxDevice->ItemIndex();
  const std::string name = index > 0 ? ComboBoxDevice->Items()->Strings(index) : std::string();
  std::string row, notice;
  LineStateTexts(name, inService, sip, row, notice);
  LabelLineState->SetCaption(row);
  const int state = inService ? 1 : 2;
  const bool changed = lineStateTold_ != 0 && lineStateTold_ != state;
  const bool first = lineStateTold_ == 0;
  lineStateTold_ = state;
  std::fprintf(stderr, "%s\n", platform::Printable(row).c_str());  // the registrar's reason is in it
  // Told once per change; a line opened out of service is told too.
  if (tell && (changed || (first && !inService))) MessageDlg(notice, inService ? mtInformation : mtWarning, {mbOK});
}

void TForm1::TapiLine1CallerID(TTapiLine* Sender, TTapiCall* Call) {
  if (CtiStopped == 1) return;
  if (CheckBox_1->Checked()) LineCallEvent(Call, 0, false);
}

void TForm1::TapiLine1CalledID(TTapiLine* Sender, TTapiCall* Call) {
  if (CtiStopped == 1) return;
  if (!CheckBox_2->Checked()) return;
  Button2->SetVisible(true);
  LineCallEvent(Call, 0, true);
}

void TForm1::TapiLine1CallEnd(TTapiLine* Sender, TTapiCall* Call) {
  if (Call) CallCleared(Call->Handle());
}

// Blocked and out-of-area parties are reported whether or not the provider also flags a
// number: a withheld number usually comes without one.
void TForm1::ShowCallerInfo(TTapiCall* Call) {
  if (CtiStopped == 1) return;
  if (!Call || Call->WasDisconnected()) return;
  // Only the call on show writes the screen (ShowCallOnShow emptied it when it came on show).
  const std::uintptr_t handle = Call->Handle();
  if (!LineCallOnShow(handle)) return;

  if (CheckBox_1->Checked() && Call->CallerID()) {
    const platform::DWORD flags = Call->CallerID()->GetFlags();  // one read: it may change meanwhile
    const bool withNumber = (flags & platform::LINECALLPARTYID_ADDRESS) != 0;
    if (flags & (platform::LINECALLPARTYID_BLOCKED | platform::LINECALLPARTYID_OUTOFAREA)) {
      EditInfo->SetText((flags & platform::LINECALLPARTYID_BLOCKED) ? "Bloqué" : "En dehors");
      // Nobody known is calling, even when the flag comes in a later event of the call.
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
  // A look-up may run messages: another call may have come on show meanwhile.
  if (!LineCallOnShow(handle)) return;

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
      if (!LineCallOnShow(handle)) return;
    }
    if (shown == TTapiPartyPresentation::Blocked)
      EditInfo->SetText("Bloqué");
    else if (shown == TTapiPartyPresentation::OutOfArea)
      EditInfo->SetText("En dehors");
    else if (CheckBox_3->Checked() && directDialFound_)
      // Never the page of another call's client, nor of an ended call, and once per call: a
      // call's later events do not open it again, nor does its coming back on show, but over
      // the untouched page opened for another call.
      OpenCallClientPage(handle);
  }
}

// ---- direct-dial look-up and the "CTI" button ------------------------------------------------

void TForm1::Button4Click(TObject* Sender) {
  directDialFound_ = false;
  ++directDialLookUp_;
  if (MainSessionOpen != 1 || !MainSession) {
    // Asked once per call (a call's later events, even those handled while the box is up,
    // stay quiet); an operator's own click always asks.
    if (lookUpCall_ != 0 && lookUpCall_ == connectionBoxCall_) return;
    connectionBoxCall_ = lookUpCall_;
    ShowMessage(kSelectConnection);
    return;
  }
  // This look-up names the client alone, as pop does: found, or "Inconnu" with nothing of the
  // client named before (the button opens EditInfo's page).
  ForgetDirectDialClient();
  Edit3->SetText("");
  // A called number is digits: anything else is nobody's direct-dial number.
  const std::string number = EditCallerIDNumber->Text();
  if (!IsDirectDialNumber(number)) {
    Button2->SetCaption("Inconnu");
    return;
  }
  // Only a look-up made for a call may open the page when its answer comes late.
  const std::uintptr_t call = lookUpCall_;
  const bool pageWanted = call != 0 && directDialPageWanted_;
  auto late = std::make_shared<bool>(false);
  // Applied only while this look-up's call is the one on show (WatchMainSessionAnswers).
  const bool inTime = MainSession->QueryAsync(
      DirectDialQuery(*MainSession, number), [this, call, pageWanted, late](const MysqlSession::Result& r) {
        if (Failed(r)) {
          if (IsConnectionLost(r.errNo)) ForgetDirectDialClient();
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
        // The call's own handling is over: its page follows now, once per call as in time.
        if (*late && found && pageWanted && CheckBox_3->Checked()) OpenCallClientPage(call);
      });
  if (!inTime) {
    *late = true;
    // The previous call's client must not stay on show for this one meanwhile.
    ForgetDirectDialClient();
  }
}

void TForm1::WatchMainSessionAnswers() {
  // The server's state is news whichever call the answer was for.
  MainSession->SetAnswerNews([this](const MysqlSession::Result& r) {
    const bool lost = Failed(r) && IsConnectionLost(r.errNo);
    if (lost || !Failed(r)) NoteDatabaseOutage(lost);
  });
  // The rest only for the newest direct-dial look-up, while its call (none for the operator's
  // own click) is on show and goes on.
  MainSession->SetAnswerGuard([this] {
    const unsigned generation = CallerGeneration(), lookUp = directDialLookUp_;
    const std::uintptr_t call = lookUpCall_;
    return [this, generation, lookUp, call] {
      return generation == CallerGeneration() && lookUp == directDialLookUp_ &&
             (call == 0 || (CallGoesOn(call) && LineCallOnShow(call)));
    };
  });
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
