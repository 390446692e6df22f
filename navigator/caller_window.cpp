#include "navigator/caller_window.h"

#include "navigator/main_window.h"
#include "navigator/mysql_session.h"
#include "navigator/server_pages.h"
#include "toolkit/application.h"
#include "toolkit/web/webbrowser.h"

namespace navigator {

using namespace toolkit;

TForm5* Form5 = nullptr;
bool PopupConnected = false;

namespace {
unsigned g_callerGeneration = 0;
}  // namespace

unsigned CallerGeneration() { return g_callerGeneration; }
void EndCallerLookUps() { ++g_callerGeneration; }

namespace {

template <class T>
T* Place(TForm* form, const char* name, int left, int top, int width, int height) {
  T* c = form->Create<T>();
  c->SetName(name);
  c->SetParent(form);
  c->SetBounds(left, top, width, height);
  return c;
}

}  // namespace

TForm5::TForm5(TComponent* owner) : TForm(owner), PopupSession(std::make_unique<MysqlSession>()) {
  // Every answer is for the caller shown when it was asked, and only while that caller is.
  PopupSession->SetAnswerGuard([this] {
    const unsigned generation = CallerGeneration(), lookUp = lookUp_;
    return [this, generation, lookUp] { return generation == CallerGeneration() && lookUp == lookUp_; };
  });
  SetName("Form5");
  SetCaption("");
  SetBorderStyle(bsToolWindow);
  SetFormStyle(fsStayOnTop);
  SetClientWidth(283);
  SetClientHeight(58);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  nom = Place<TLabel>(this, "nom", 16, 2, 160, 18);
  nom->Font().SetStyle(nom->Font().Style() | fsBold);
  nom->Font().SetHeight(15);
  prenom = Place<TLabel>(this, "prenom", 184, 4, 95, 15);
  prenom->Font().SetHeight(12);
  adresse = Place<TLabel>(this, "adresse", 16, 21, 260, 13);
  tel = Place<TLabel>(this, "tel", 16, 40, 100, 13);
  tel->Font().SetColor(clRed);
  tel->Font().SetStyle(tel->Font().Style() | fsBold);
  fax = Place<TLabel>(this, "fax", 130, 40, 90, 13);
  id = Place<TLabel>(this, "id", 240, 21, 40, 13);
  id->SetVisible(false);
  for (TLabel* l : {nom, prenom, adresse, tel, fax, id}) l->SetCaption("");

  BitBtn1 = Place<TBitBtn>(this, "BitBtn1", 0, 2, 281, 56);
  BitBtn1->SetVisible(false);
  BitBtn1->OnClick = [this](TObject* s) { BitBtn1Click(s); };
  Button1 = Place<TButton>(this, "Button1", 224, 40, 57, 17);
  Button1->SetCaption("Remplir");
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };

  struct Hidden {
    TButton** field;
    const char* name;
    void (TForm5::*handler)(TObject*);
  };
  const Hidden hidden[] = {{&Button3, "Button3", &TForm5::Button3Click},
                           {&Button4, "Button4", &TForm5::Button4Click},
                           {&Button5, "Button5", &TForm5::Button5Click},
                           {&Button6, "Button6", &TForm5::Button6Click}};
  for (const Hidden& h : hidden) {
    TButton* b = Place<TButton>(this, h.name, 0, 0, 20, 20);
    b->SetVisible(false);
    auto handler = h.handler;
    b->OnClick = [this, handler](TObject* s) { (this->*handler)(s); };
    *h.field = b;
  }
}

TForm5::~TForm5() {
  if (Form5 == this) Form5 = nullptr;
}

void TForm5::FormCreate(TObject* Sender) {
  PopupConnected = false;
  // Top right corner of the screen.
  SetBounds(Screen->Width() - Width() - 1, 0, Width(), Height());
}

void TForm5::ClearPerson() {
  // The id too: otherwise the next caller, when unknown, would inherit the last patient's id.
  for (TLabel* l : {nom, prenom, tel, fax, adresse, id}) l->SetCaption("");
}

void TForm5::ClearCaller() {
  EndCallerLookUps();
  ++lookUp_;
  SetCaption("");
  BitBtn1->SetVisible(false);
  ClearPerson();
}

void TForm5::SetCaption(const std::string& c) {
  if (nom && BitBtn1 && c != Caption()) {
    ++lookUp_;
    BitBtn1->SetVisible(false);
    ClearPerson();
    Repaint();
  }
  TForm::SetCaption(c);
}

void TForm5::FormActivate(TObject* Sender) {
  BitBtn1->SetVisible(false);
  ClearPerson();
  if (!Caption().empty()) Button5Click(this);
}

void TForm5::Button6Click(TObject* Sender) {
  const std::string host = Form1 ? Form1->ComboBox_2->Text() : std::string();
  // A failed attempt leaves no handle behind; the look-ups then simply find nothing.
  PopupConnected = PopupSession->Open(host);
}

void TForm5::EnsureConnection() {
  // Once the connection has worked, the session makes it again by itself after a loss.
  if (!PopupConnected) Button6Click(this);
}

void TForm5::Button5Click(TObject* Sender) {
  const bool autoFill = Form1 && Form1->CheckBox_4->Checked();
  Button1->SetVisible(!autoFill);
  BitBtn1->SetVisible(false);
  ClearPerson();
  // On the screen before anything waits for the server.
  Repaint();
  // A new look-up: an answer still to come for an earlier one must not land here.
  ++lookUp_;
  const std::string number = Caption();
  // Without a digit it is nobody's number: every patient with an empty tel or fax would match.
  if (!IsLookUpNumber(number)) return;
  EnsureConnection();
  const std::string n = PopupSession->Escape(number);
  PopupSession->QueryAsync(
      "SELECT nom,prenom,tel,fax,adresse,id FROM patients where tel='" + n + "' or fax='" + n + "' ORDER BY id DESC LIMIT 1",
      [this, number](const MysqlSession::Result& r) {
        if (r.outcome != MysqlSession::Outcome::Rows) return;
        TLabel* labels[] = {nom, prenom, tel, fax, adresse, id};
        for (const MysqlSession::Row& row : r.rows)
          for (size_t i = 0; i < 6; ++i) labels[i]->SetCaption(i < row.size() ? row[i] : std::string());
        // The number asked for, whatever the caption says by now.
        if (nom->Caption().empty()) LookUpClient(number);
      });
}

void TForm5::Button3Click(TObject* Sender) { LookUpClient(Caption()); }

void TForm5::LookUpClient(const std::string& number) {
  if (!IsLookUpNumber(number)) return;
  EnsureConnection();
  const std::string n = PopupSession->Escape(number);
  PopupSession->QueryAsync(
      "SELECT nom   FROM clients where tel='" + n + "' or teldom='" + n + "' or gsm='" + n + "'",
      [this](const MysqlSession::Result& r) {
        if (r.outcome != MysqlSession::Outcome::Rows) return;
        for (const MysqlSession::Row& row : r.rows) nom->SetCaption(row.empty() ? std::string() : row[0]);
        if (!nom->Caption().empty()) {
          BitBtn1->SetCaption(nom->Caption());
          BitBtn1->SetVisible(true);
          Button1->SetVisible(false);
        }
      });
}

void TForm5::OpenClientPage() {
  if (!Form1) return;
  Form1->WebBrowser1->Navigate(ClientPageUrl(Form1->ComboBox_2->Text(), nom->Caption()));
}

void TForm5::BitBtn1Click(TObject* Sender) { OpenClientPage(); }
void TForm5::Button4Click(TObject* Sender) { OpenClientPage(); }

void TForm5::Button1Click(TObject* Sender) {
  if (!Form1) return;
  // The server's own form pages only: another site's page gets nothing of the caller.
  const FormPage page = ServerFormPage(Form1->ComboBox_2->Text(), Form1->Label1->Caption());
  TWebBrowser* browser = Form1->WebBrowser1;
  // An empty name would wipe what the operator already typed into the field.
  if (page.kind == FormPageKind::Rec && !nom->Caption().empty())
    browser->SetFormFieldValue("menuform", "rec", nom->Caption(), page.script);
  if (page.kind != FormPageKind::Caller) return;
  const std::pair<TLabel*, const char*> fields[] = {
      {prenom, "prenom"}, {tel, "tel"}, {fax, "fax"}, {adresse, "adresse"}, {id, "iddd"}};
  for (const auto& [label, field] : fields)
    if (!label->Caption().empty()) browser->SetFormFieldValue("menuform", field, label->Caption(), page.script);
}

void TForm5::FormClose(TObject* Sender, TCloseAction& Action) {
  ClearPerson();
  // Only a connection that never worked is let go; a working one serves the next calls.
  if (!PopupConnected) PopupSession->Close();
}

}  // namespace navigator
