/*
 * Builds the dialer window in code and connects its handlers. It has three labelled number fields,
 * each with a handset button, a cancel button and a close button, plus test controls placed out of
 * sight that act on the main window's TAPI line. Each activation clears the numbers and runs the
 * look-up (Button5Click). The look-up opens the window's own session on the host chosen in the
 * main window and fills the fields from the clients row whose name matches the caption. The dial
 * buttons pass their field's text and the remembered client to Form1->html_command, the cancel
 * button drops the main window's operator call, and closing the window closes the session.
 */
#include "navigator/dialer_window.h"

#include <cstdio>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "navigator/guide_window.h"
#include "navigator/main_window.h"
#include "navigator/mysql_session.h"
#include "telephony/tapi_line.h"
#include "toolkit/dialogs.h"

namespace navigator {

using namespace toolkit;

TForm3* Form3 = nullptr;

namespace {

template <class T>
T* Make(TComponent* owner, TWinControl* parent, const char* name, int left, int top, int width, int height) {
  return MakeControl<T>(owner, parent, name, left, top, width, height);
}

// A handset, the picture of the dial buttons.
QPixmap HandsetGlyph() {
  // A transparent 20×20 pixmap, so only the path's filled pixels show over each button face.
  QPixmap p(20, 20);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(Qt::NoPen);
  g.setBrush(QColor(0, 110, 0));
  QPainterPath path;
  path.moveTo(4, 3);
  path.cubicTo(1, 6, 4, 13, 8, 16);
  path.cubicTo(11, 19, 15, 19, 17, 16);
  path.lineTo(14, 12);
  path.lineTo(11, 14);
  path.cubicTo(9, 12, 8, 11, 6, 8);
  path.lineTo(8, 6);
  path.closeSubpath();
  g.drawPath(path);
  return p;
}

}  // namespace

TForm3::TForm3(TComponent* owner) : TForm(owner), DialerSession(std::make_unique<MysqlSession>()) {
  SetName("Form3");
  SetCaption("");
  SetClientWidth(309);
  SetClientHeight(279);
  SetPosition(poMainFormCenter);
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  Panel1 = Make<TPanel>(this, this, "Panel1", 8, 8, 293, 217);
  // Each entry names where the constructor stores a label, an edit and a speed button, gives their
  // names and caption, and names the member handler the button calls. The loop below builds all
  // three rows from this table.
  struct NumberDef {
    TLabel** label;
    const char* labelName;
    const char* caption;
    TEdit** edit;
    const char* editName;
    TSpeedButton** button;
    const char* buttonName;
    void (TForm3::*click)(TObject*);
  };
  const NumberDef numbers[] = {
      {&Label1, "Label1", "Bureau", &Bureau, "Bureau", &SpeedButton2, "SpeedButton2", &TForm3::SpeedButton2Click},
      {&Label2, "Label2", "GSM", &GSM, "GSM", &SpeedButton1, "SpeedButton1", &TForm3::SpeedButton1Click},
      {&Label3, "Label3", "Domicile", &domicile, "domicile", &SpeedButton3, "SpeedButton3",
       &TForm3::SpeedButton3Click},
  };
  // The glyph is drawn once and set on every dial button.
  const QPixmap glyph = HandsetGlyph();
  int top = 24;
  // Rows step 56 pixels from top 24, so Bureau is at 24, GSM at 80 and domicile at 136. The label
  // sits 4 pixels lower and the button 2 pixels higher than the edit, so all three share a centre
  // at top + 10.5.
  for (const NumberDef& n : numbers) {
    *n.label = Make<TLabel>(this, Panel1, n.labelName, 16, top + 4, 60, 13);
    (*n.label)->SetCaption(n.caption);
    *n.edit = Make<TEdit>(this, Panel1, n.editName, 84, top, 150, 21);
    *n.button = Make<TSpeedButton>(this, Panel1, n.buttonName, 244, top - 2, 25, 25);
    (*n.button)->Glyph().SetPixmap(glyph);
    // The member pointer is copied out of the local table, because the lambda outlives the
    // constructor and must hold its own copy.
    auto click = n.click;
    (*n.button)->OnClick = [this, click](TObject* s) { (this->*click)(s); };
    top += 56;
  }

  Button2 = Make<TButton>(this, this, "Button2", 48, 240, 90, 25);
  Button2->SetCaption("Annuler");
  Button2->OnClick = [this](TObject* s) { DoDropCall(s); };
  Button6 = Make<TButton>(this, this, "Button6", 172, 240, 90, 25);
  Button6->SetCaption("Fermer");
  Button6->OnClick = [this](TObject* s) { Button6Click(s); };

  // The test kit lies beyond the client area; the window does not scroll to it.
  const int kit = 340;
  ComboBox_MediaMode = Make<TComboBox>(this, this, "ComboBox_MediaMode", kit, 8, 200, 21);
  ComboBox_MediaMode->SetStyle(csDropDownList);
  ComboBox_Address = Make<TComboBox>(this, this, "ComboBox_Address", kit, 36, 200, 21);
  ComboBox_Address->SetStyle(csDropDownList);
  CheckBox_SyncMode = Make<TCheckBox>(this, this, "CheckBox_SyncMode", kit, 64, 97, 17);
  CheckBox_SyncMode->SetCaption("SyncMode");
  // Starts checked. FormActivate applies this box to the main line's options on each activation.
  CheckBox_SyncMode->SetChecked(true);
  CheckBox_SyncMode->OnClick = [this](TObject* s) { CheckBox_SyncModeClick(s); };
  ComboBox_Privileges = Make<TComboBox>(this, this, "ComboBox_Privileges", kit, 88, 200, 21);
  ComboBox_Privileges->SetStyle(csDropDownList);
  // FormActivate selects index 0, "Owner+Monitor".
  for (const char* p : {"Owner+Monitor", "Monitor", "None"}) ComboBox_Privileges->Items()->Add(p);
  ComboBox_Privileges->OnChange = [this](TObject* s) { ComboBox_PrivilegesChange(s); };
  CheckBox_BlockID = Make<TCheckBox>(this, this, "CheckBox_BlockID", kit, 116, 97, 17);
  CheckBox_BlockID->SetCaption("BlockID");
  ListBox1 = Make<TListBox>(this, this, "ListBox1", kit, 140, 200, 120);
  ListBox1->Items()->Add("<DblClick to clear>");
  ListBox1->OnDblClick = [this](TObject* s) { ListBox1DblClick(s); };
  struct HiddenDef {
    TButton** field;
    const char* name;
    const char* caption;
  };
  const HiddenDef hidden[] = {{&Button1, "Button1", "MakeCall"},
                              {&Button3, "Button3", "AnswerCall"},
                              {&Button5, "Button5", "sql"},
                              {&Button4, "Button4", "MakeCall (2)"}};
  // The four hidden buttons sit 80 pixels apart from the kit's left edge. Only Button5, the
  // look-up, gets a handler here.
  int left = kit;
  for (const HiddenDef& h : hidden) {
    *h.field = Make<TButton>(this, this, h.name, left, 264, 75, 25);
    (*h.field)->SetCaption(h.caption);
    (*h.field)->SetVisible(false);
    left += 80;
  }
  Button5->OnClick = [this](TObject* s) { Button5Click(s); };
}

TForm3::~TForm3() {
  // Resets the global only while it still points at this window, so destroying another TForm3
  // leaves a newer Form3 in place.
  if (Form3 == this) Form3 = nullptr;
}

void TForm3::Log(const std::string& text) { ListBox1->Items()->Add(text); }

void TForm3::FormActivate(TObject* Sender) {
  if (Form1) Form1->TapiLine1->Options()->SetSyncMode(CheckBox_SyncMode->Checked());
  ComboBox_Privileges->SetItemIndex(0);
  Bureau->Clear();
  GSM->Clear();
  domicile->Clear();
  // client_ takes the caption before the look-up, so a dial is made for the shown client even when
  // the look-up fails.
  client_ = Caption();
  Button5Click(Sender);
}

void TForm3::Button5Click(TObject* Sender) {
  const std::string host = Form1 ? Form1->ComboBox_2->Text() : std::string();
  // The host is the main window's ComboBox_2 text, or empty when there is no main window. When the
  // session cannot open, a message is shown and the fields stay cleared.
  if (!DialerSession->Open(host)) {
    ShowMessage(kSelectConnection);
    return;
  }
  // The client name comes from a page title: it may hold quotes.
  const std::string client = Caption();
  const auto result = DialerSession->Query("SELECT tel,gsm,teldom   FROM clients where nom='" +
                                           DialerSession->Escape(client) + "'");
  // A query without a result set renames the window to kEmptyTable. That caption is what the next
  // activation takes as the client's name.
  if (!result.HasResult()) {
    SetCaption(kEmptyTable);
    return;
  }
  // With several matching rows, each row overwrites the fields, so the last row's numbers remain.
  // A row shorter than three columns empties the missing fields, and client_ is set only when at
  // least one row comes back.
  for (const MysqlSession::Row& row : result.rows) {
    Bureau->SetText(row.size() > 0 ? row[0] : std::string());
    GSM->SetText(row.size() > 1 ? row[1] : std::string());
    domicile->SetText(row.size() > 2 ? row[2] : std::string());
    client_ = client;
  }
}

void TForm3::Dial(const std::string& number) {
  // Without a main window a dial click does nothing.
  if (Form1) Form1->html_command(number, client_);
}
void TForm3::SpeedButton2Click(TObject* Sender) { Dial(Bureau->Text()); }
void TForm3::SpeedButton1Click(TObject* Sender) { Dial(GSM->Text()); }
void TForm3::SpeedButton3Click(TObject* Sender) { Dial(domicile->Text()); }

void TForm3::DoDropCall(TObject* Sender) {
  if (!Form1) return;
  telephony::TTapiLine* line = Form1->TapiLine1;
  // The call the operator sees: an ended call still listed is not it.
  telephony::TTapiCall* call = Form1->OperatorCall();
  if (!call) return;
  Log("Calling Call.Drop...");
  // The handle is taken before Drop so that CallCleared can be given it afterwards.
  const std::uintptr_t handle = call->Handle();
  call->Drop();
  // Dropped: nothing still on its way for it may show during the next call.
  Form1->CallCleared(handle);
  // The log line follows the line's SyncMode. Otherwise LastRequestID is written in upper-case hex
  // with at least two digits, so 10 is logged as 0x0A.
  if (line->Options()->SyncMode()) {
    Log("Call.Drop returned");
  } else {
    char id[16];
    std::snprintf(id, sizeof id, "%02X", static_cast<unsigned>(line->LastRequestID));
    Log(std::string("Drop returned. LastRequestID = 0x") + id);
  }
}

void TForm3::CheckBox_SyncModeClick(TObject* Sender) {
  if (Form1) Form1->TapiLine1->Options()->SetSyncMode(CheckBox_SyncMode->Checked());
}

void TForm3::ComboBox_PrivilegesChange(TObject* Sender) {
  // Reopens the line with the new privileges, when a device is chosen.
  if (Form1 && Form1->ComboBoxDevice->ItemIndex() > 0) Form1->ComboBoxDeviceChange(nullptr);
}

void TForm3::ListBox1DblClick(TObject* Sender) { ListBox1->Clear(); }

void TForm3::Button6Click(TObject* Sender) { Close(); }

// Only the session is closed; the next activation opens it again through the look-up.
void TForm3::FormClose(TObject* Sender, TCloseAction& Action) { DialerSession->Close(); }

}  // namespace navigator
