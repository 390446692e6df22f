// The main window's own session with the Orvela database and what it follows in the browser:
// the client list, the current client from the page title, the guide bar and its texts, the
// business code, the date picker, the page form filled with the caller's data, the clients of
// the two monitored extensions, and the "Guide" and "Numéroteur" buttons.
#include <cstdio>

#include "navigator/caller_window.h"
#include "navigator/csta_window.h"
#include "navigator/dialer_window.h"
#include "navigator/guide_window.h"
#include "navigator/main_window.h"
#include "navigator/mysql_session.h"
#include "navigator/server_pages.h"
#include "navigator/speed_bouton.h"
#include "toolkit/codepage.h"
#include "navigator/query_encoding.h"
#include "toolkit/dialogs.h"
#include "toolkit/sysutils.h"

namespace navigator {

using namespace toolkit;

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string TwoDigits(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

std::string ClientPageUrl(const std::string& server, const std::string& client, const std::string& keys) {
  std::string url = server + "/cgi-bin/orvela/bon.pl?base=" + EncodeQueryValue(client);
  if (!keys.empty()) url += "&keys=" + EncodeQueryValue(keys);
  return url;
}

std::string DirectDialQuery(const MysqlSession& session, const std::string& number) {
  return "select nom,tel from clients  where sda='" + session.Escape(number) + "' LIMIT 1";
}

void TForm1::WireDatabaseHandlers() {
  Connexion1 = dynamic_cast<TMenuItem*>(FindComponent("Connexion1"));
  if (Connexion1) Connexion1->OnClick = [this](TObject* s) { Connexion1Click(s); };
  Dconnexion1->OnClick = [this](TObject* s) { Dconnexion1Click(s); };
  ComboBox1->OnClick = [this](TObject* s) { listeboxClick(s); };
  Button11->OnClick = [this](TObject* s) { Button11Click(s); };
  Button12->OnClick = [this](TObject* s) { Button12Click(s); };
  Edit4->OnChange = [this](TObject* s) { Edit4Change(s); };
  TSpeedBouton* guide[] = {SpeedBouton1, SpeedBouton2, SpeedBouton3, SpeedBouton4, SpeedBouton5,
                           SpeedBouton6, SpeedBouton7, SpeedBouton8, SpeedBouton9, SpeedBouton10};
  for (int i = 0; i < 10; ++i) guide[i]->OnClick = [this, i](TObject*) { GuideButtonClick(i); };
  Panel7->OnClick = [this](TObject* s) { Panel7Click(s); };
  DateTimePicker1->OnCloseUp = [this](TObject* s) { DateTimePicker1CloseUp(s); };
  WebBrowser1->OnDocumentComplete = [this](TObject* s, const std::string& url) { WebBrowser1DocumentComplete(s, url); };
  WebBrowser1->OnNavigateComplete2 = [this](TObject* s, const std::string& url) { WebBrowser1NavigateComplete2(s, url); };
  ListBox1->OnClick = [this](TObject* s) { ListBox1Click(s); };
  ListBox2->OnClick = [this](TObject* s) { ListBox2Click(s); };
  SpeedButton3->OnClick = [this](TObject* s) { SpeedButton3Click(s); };
  SpeedButton2->OnClick = [this](TObject* s) { SpeedButton2Click(s); };
}

std::string TForm1::ComboCurrentItem(TComboBox* combo) {
  const int i = combo ? combo->ItemIndex() : -1;
  return i >= 0 && i < combo->Items()->Count() ? combo->Items()->Strings(i) : std::string();
}

// ---- the session -------------------------------------------------------------------------------

void TForm1::Connexion1Click(TObject* Sender) {
  if (!MainSession) {
    MainSession = std::make_unique<MysqlSession>();
    WatchMainSessionAnswers();
  }
  if (!MainSession->Open(ComboBox_2->Text())) {
    ShowMessage("La connexion a echouee");
    return;
  }
  MainSessionOpen = 1;
  ComboBox1->SetVisible(true);
  if (Connexion1) Connexion1->SetEnabled(false);
  Dconnexion1->SetEnabled(true);
  std::vector<std::string> names;
  const auto outcome = MainSession->Query("SELECT nom FROM clients", [&](const MysqlSession::Row& row) {
    for (const std::string& v : row) names.push_back(v);
  });
  if (outcome != MysqlSession::Outcome::Rows || names.empty()) {
    ShowMessage("Erreur table vide");
    return;
  }
  ComboBox1->Items()->Clear();
  for (const std::string& n : names) ComboBox1->Items()->Add(n);
  ComboBox1->SetItemIndex(0);
}

void TForm1::Dconnexion1Click(TObject* Sender) {
  if (MainSession) MainSession->Close();
  MainSessionOpen = 0;
  if (Connexion1) Connexion1->SetEnabled(true);
  Dconnexion1->SetEnabled(false);
  ComboBox1->SetVisible(false);
}

void TForm1::listeboxClick(TObject* Sender) {
  WebBrowser1->Navigate(ClientPageUrl(ComboBox_2->Text(), ComboCurrentItem(ComboBox1)));
}

// ---- current client, guide bar and business code -------------------------------------------------

void TForm1::Button11Click(TObject* Sender) {
  const std::string title = WebBrowser1->DocumentTitle();
  if (!title.empty()) Edit4->SetText(title);
}

void TForm1::Edit4Change(TObject* Sender) {
  // The earlier client's business code is his: kept, it would go with the next client's dials.
  Edit8->SetText("");
  businessCodeRead_ = false;
  TSpeedBouton* guide[] = {SpeedBouton1, SpeedBouton2, SpeedBouton3, SpeedBouton4, SpeedBouton5,
                           SpeedBouton6, SpeedBouton7, SpeedBouton8, SpeedBouton9, SpeedBouton10};
  for (int i = 0; i < 10; ++i) {
    guide[i]->SetCaption("");
    guideTitles_[i].clear();
  }
  const std::string client = Edit4->Text();
  if (NoClient(client)) return;
  if (MainSessionOpen != 1 || !MainSession) {
    SpeedBouton1->SetCaption("Sql connexion");
    SpeedBouton2->SetCaption("impossible");
    return;
  }
  int counter = 0;
  const auto outcome = MainSession->Query(
      "SELECT TITRE FROM guide where client='" + MainSession->Escape(client) + "' ORDER BY titre ASC LIMIT 10",
      [&](const MysqlSession::Row& row) {
        for (const std::string& title : row) {
          if (counter < 10) {
            ShowGuideTitle(guide[counter], title);
            guideTitles_[counter] = title;
          }
          ++counter;
        }
      });
  if (outcome != MysqlSession::Outcome::Rows) return;
  Button12Click(this);
}

void TForm1::GuideButtonClick(int index) {
  TSpeedBouton* guide[] = {SpeedBouton1, SpeedBouton2, SpeedBouton3, SpeedBouton4, SpeedBouton5,
                           SpeedBouton6, SpeedBouton7, SpeedBouton8, SpeedBouton9, SpeedBouton10};
  if (index < 0 || index >= 10) return;
  const std::string caption = guide[index]->Caption();
  if (caption.empty()) return;
  if (index == 0 && caption == "Sql connexion") return;
  if (index == 1 && caption == "impossible") return;
  if (MainSessionOpen != 1 || !MainSession) return;
  // The caption shows each quote as \'; the statement is built from the title itself.
  const std::string title = guideTitles_[index].empty() ? ReplaceAll(caption, "\\'", "'") : guideTitles_[index];
  Memo1->Clear();
  std::vector<std::string> lines;
  const auto outcome = MainSession->Query("SELECT texte FROM guide where titre='" + MainSession->Escape(title) +
                                              "' and client='" + MainSession->Escape(Edit4->Text()) + "'",
                                          [&](const MysqlSession::Row& row) {
                                            for (const std::string& v : row) lines.push_back(v);
                                          });
  if (outcome != MysqlSession::Outcome::Rows) return;
  for (const std::string& l : lines) Memo1->Lines()->Add(l);
  ShowGuideText(true);
}

void TForm1::Panel7Click(TObject* Sender) { ShowGuideText(false); }

void TForm1::ShowGuideTitle(TSpeedBouton* button, const std::string& title) {
  button->SetCaption(ReplaceAll(title, "'", "\\'"));
  button->SetShownCaption(title);
}

void TForm1::ShowGuideText(bool visible) {
  Panel6->SetVisible(visible);
  Splitter1->SetVisible(visible);
}

bool TForm1::MainSessionReady() {
  if (MainSessionOpen != 1 || !MainSession) {
    ShowMessage(kSelectConnection);
    return false;
  }
  return true;
}

bool TForm1::MainDatabaseReady() {
  if (!MainSessionReady()) return false;
  if (!MainSession->SelectDatabase()) {
    // A server that is merely slow is no outage: this look-up just goes without.
    if (MainSession->Unanswered()) return false;
    // A server gone away is told once per outage; the session comes back by itself.
    if (MainSession->ConnectionLost()) NoteDatabaseOutage(true);
    else ShowMessage(kSelectConnection);
    return false;
  }
  NoteDatabaseOutage(false);
  return true;
}

void TForm1::Button12Click(TObject* Sender) {
  if (!MainDatabaseReady()) return;
  // Not read is not "no code": the dial reads it again.
  const std::optional<std::string> code = ReadBusinessCode(Edit4->Text());
  if (!code) return;
  Edit8->SetText(*code);
  businessCodeRead_ = true;
}

// ---- date picker and the browser's documents -----------------------------------------------------

void TForm1::DateTimePicker1CloseUp(TObject* Sender) {
  const TDateTime date = DateTimePicker1->Date();
  Button11Click(this);
  const std::string client = Edit4->Text();
  Word year = 0, month = 0, day = 0;
  DecodeDate(date, year, month, day);
  Edit5->SetText(std::to_string(day));
  Edit6->SetText(std::to_string(month));
  Edit7->SetText(std::to_string(year));
  const std::string key = TwoDigits(day) + TwoDigits(month) + std::to_string(year);
  WebBrowser1->Navigate(ClientPageUrl(ComboBox_2->Text(), client, key));
}

void TForm1::WebBrowser1NavigateComplete2(TObject* Sender, const std::string& URL) {}

void TForm1::WebBrowser1DocumentComplete(TObject* Sender, const std::string& URL) {
  const std::optional<std::uint64_t> askedFor = TakePageAsk();
  Button11Click(this);
  NotePageClient(URL);
  Label1->SetCaption(URL);
  if (!CheckBox_4->Checked() || !Form5) return;
  // The caller of the call the page was asked for, while that call is on show; else the form
  // stays empty: the pop-up may name another caller by now.
  if (!askedFor || *askedFor != onShow_.OnShowArrival()) return;
  // The server's own form pages only: another site's page gets nothing of the caller.
  const FormPage page = ServerFormPage(ComboBox_2->Text(), URL);
  const auto write = [&](const char* field, const std::string& value) {
    WebBrowser1->SetFormFieldValue("menuform", field, value, page.script);
  };
  const std::string name = Form5->nom->Caption();
  if (!name.empty() && page.kind == FormPageKind::Rec) write("rec", name);
  if (page.kind != FormPageKind::Caller) return;
  if (Contains(URL, "&taca=taca&tac=tac")) return;
  const std::string caller = Form5->Caption();
  if (caller.size() < 10) return;

  const std::string prenom = Form5->prenom->Caption();
  const std::string tel = Form5->tel->Caption();
  const std::string fax = Form5->fax->Caption();
  const std::string adresse = Form5->adresse->Caption();
  const std::string id = Form5->id->Caption();
  if (!prenom.empty()) write("prenom", prenom);
  // The tel field is written unless the pop-up's fax is the caller's number, and then the fax
  // field is written anyway: the page never has to be asked what its tel field holds (which
  // would stall inside the browser's completion callback).
  if (!tel.empty())
    write("tel", tel);
  else if (fax != caller)
    write("tel", caller);
  const std::string telNow = !tel.empty() ? tel : caller;
  if (!fax.empty())
    write("fax", fax);
  else if (telNow != caller)
    write("fax", caller);
  if (!adresse.empty()) write("adresse", adresse);
  if (!id.empty()) write("iddd", id);
}

// ---- the monitored extensions --------------------------------------------------------------------

void TForm1::ForgetClientOnShow() {
  if (Form5)
    Form5->ClearCaller();
  else
    EndCallerLookUps();
  ForgetDirectDialClient();
  Edit3->SetText("");
  EditCallerIDNumber->SetText("");
  directDialFound_ = false;
  ListBox1->Clear();
  ListBox2->Clear();
}

void TForm1::pop(TListBox* list, const std::string& sda) {
  // Without a session nothing is looked up (the call's start has emptied what named a client).
  if (!MainSessionReady()) return;
  // This look-up names the client alone: found, "Inconnu", or nobody when the server cannot
  // answer.
  ForgetDirectDialClient();
  Edit3->SetText("");
  directDialFound_ = false;
  // A called number is digits: anything else is nobody's, and the server is not even asked.
  const bool number = IsDirectDialNumber(sda);
  if (number && !MainDatabaseReady()) return;
  std::string name;
  bool found = false;
  if (number) {
    const auto outcome = MainSession->Query(DirectDialQuery(*MainSession, sda), [&](const MysqlSession::Row& row) {
      if (found) return;
      found = true;
      name = row.size() > 0 ? row[0] : std::string();
      Button2->SetCaption(name);
      Edit3->SetText(row.size() > 1 ? row[1] : std::string());
      EditInfo->SetText(name);
    });
    if (outcome == MysqlSession::Outcome::QueryFailed || outcome == MysqlSession::Outcome::SelectFailed ||
        outcome == MysqlSession::Outcome::NotOpen)
      return;
  }
  if (!found) {
    Button2->SetCaption("Inconnu");
    name = "Inconnu";
  }
  if (list) list->Items()->Add(name);
}

void TForm1::ExtensionListClick(TListBox* list, const char* cstaEdit) {
  const int i = list->ItemIndex();
  if (i < 0 || i >= list->Items()->Count()) return;
  WebBrowser1->Navigate(ClientPageUrl(ComboBox_2->Text(), list->Items()->Strings(i)));
  if (!Form5) return;
  auto* edit = Form9 ? dynamic_cast<TEdit*>(Form9->FindComponent(cstaEdit)) : nullptr;
  Form5->SetCaption(edit ? edit->Text() : std::string());
  Form5->Button5Click(this);
}

void TForm1::ListBox1Click(TObject* Sender) { ExtensionListClick(ListBox1, "Edit3"); }
void TForm1::ListBox2Click(TObject* Sender) { ExtensionListClick(ListBox2, "Edit5"); }

// ---- "Guide" and "Numéroteur" --------------------------------------------------------------------

void TForm1::SpeedButton3Click(TObject* Sender) {
  Button11Click(this);
  const std::string client = Edit4->Text();
  if (NoClient(client) || !Form2) return;
  if (auto* list = dynamic_cast<TListBox*>(Form2->FindComponent("ListBox1"))) list->Clear();
  Form2->SetCaption(client);
  Form2->Show();
}

void TForm1::SpeedButton2Click(TObject* Sender) {
  Button11Click(this);
  const std::string client = Edit4->Text();
  if (NoClient(client) || !Form3) return;
  Form3->SetCaption(client);
  Form3->Show();
}

}  // namespace navigator
