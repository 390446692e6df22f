#include "navigator/csta_window.h"

#include <algorithm>

#include "navigator/caller_window.h"
#include "navigator/in_out_error.h"
#include "navigator/main_window.h"
#include "navigator/mysql_component.h"
#include "navigator/mysql_session.h"
#include "navigator/svg_edit_ini.h"
#include "toolkit/application.h"
#include "platform/sound/sound.h"
#include "platform/sync/sync.h"

namespace navigator {

using namespace toolkit;

TForm9* Form9 = nullptr;

namespace {

template <class T>
T* Make(TComponent* owner, TWinControl* parent, const char* name, int left, int top, int width, int height) {
  return MakeControl<T>(owner, parent, name, left, top, width, height);
}

// The first interval of the look-up timers; later ones come from the spin edits.
constexpr unsigned kFirstDelayMs = 500;

// A column name from the server, as an identifier in a statement.
std::string QuotedName(const std::string& name) {
  std::string out = "`";
  for (char c : name) out += c == '`' ? std::string("``") : std::string(1, c);
  return out + "`";
}

// The extension is the operator's text: escaped, it cannot change the statement.
std::string AgentIs(const std::string& agent) { return "num_agent=\"" + MysqlEscapePlain(agent) + "\""; }

// A column's text as read (NULL reads as empty).
std::string ColumnIs(const std::string& column, const std::string& value) {
  return "COALESCE(CAST(" + QuotedName(column) + " AS CHAR),'')=\"" + MysqlEscapePlain(value) + "\"";
}

// Exactly the rows given, each named by its identifier and the two columns after it: a counter
// started again that gives an identifier out again does not make a later call's row one of them.
std::string DeleteRows(const std::string& agent, const std::vector<std::string>& columns,
                       const std::vector<VoiceRows::Row>& rows) {
  std::string which;
  for (const VoiceRows::Row& r : rows) {
    const std::string values[] = {r.id, r.second, r.third};
    std::string row;
    for (size_t i = 0; i < columns.size() && i < 3; ++i) row += (i ? " and " : "") + ColumnIs(columns[i], values[i]);
    which += (which.empty() ? "(" : " or (") + row + ")";
  }
  return "DELETE from orvela_5 where " + AgentIs(agent) + " and (" + which + ")";
}

}  // namespace

// What differs between the two extensions.
struct TForm9::Extension {
  int n;
  TEdit* poste;
  TEdit* id;
  TEdit* sda;
  TEdit* number;
  TEdit* agent;
  TListBox* list;  // the main window's list of the extension
  TTimer* timer;
  TSpinEdit* delay;
  TEdit* sound;
  TPanel* panel;
  std::string tag;  // "CSTA1" / "CSTA2"
  std::string soundProblem;
};

TForm9::TForm9(TComponent* owner) : TForm(owner) {
  SetName("Form9");
  SetCaption("CSTA DRUVANE");
  SetClientWidth(560);
  SetClientHeight(470);
  // Its saver keeps edits, date pickers, check boxes, radio buttons and spin edits.
  SvgEditIni1 = Create<TSvgEditIni>();
  SvgEditIni1->SetName("SvgEditIni1");
  SvgEditIni1->SauveComboBox = false;
  SvgEditIni1->SauveListBox = false;

  struct EditDef {
    TEdit** edit;
    const char* name;
    const char* label;
    int top;
  };
  const EditDef edits[] = {
      {&Name_serveur, "Name_serveur", "Nom du serveur", 8},
      {&Port_adresse, "Port_adresse", "Port du serveur", 34},
      {&Serveur_adresse, "Serveur_adresse", "Adresse du serveur", 60},
      {&Poste_1, "Poste_1", "Mon n° de téléphone ", 86},
      {&Poste_2, "Poste_2", "Mon n° de téléphone  2", 112},
      {&ip_serveur, "ip_serveur", "IP serveur", 138},
  };
  int labelNo = 1;
  for (const auto& d : edits) {
    auto* label = Make<TLabel>(this, this, ("Label" + std::to_string(labelNo++)).c_str(), 8, d.top + 3, 140, 16);
    label->SetCaption(d.label);
    *d.edit = Make<TEdit>(this, this, d.name, 150, d.top, 150, 22);
  }
  Poste_1->SetColor(clMoneyGreen);
  Poste_2->SetColor(clCream);

  SpinEdit_1 = Make<TSpinEdit>(this, this, "SpinEdit_1", 310, 86, 90, 22);
  SpinEdit_2 = Make<TSpinEdit>(this, this, "SpinEdit_2", 310, 112, 90, 22);
  for (TSpinEdit* s : {SpinEdit_1, SpinEdit_2}) {
    s->SetMinValue(0);
    s->SetMaxValue(600000);
    s->SetValue(static_cast<int>(kFirstDelayMs));
  }
  on_equeued = Make<TEdit>(this, this, "on_equeued", 150, 170, 250, 22);
  on_equeued->SetColor(clMoneyGreen);
  son_elivered = Make<TEdit>(this, this, "son_elivered", 150, 196, 250, 22);
  son_elivered->SetColor(clCream);
  SpeedButton1 = Make<TSpeedButton>(this, this, "SpeedButton1", 404, 170, 23, 22);
  SpeedButton2 = Make<TSpeedButton>(this, this, "SpeedButton2", 404, 196, 23, 22);
  SpeedButton3 = Make<TSpeedButton>(this, this, "SpeedButton3", 430, 170, 23, 22);
  SpeedButton4 = Make<TSpeedButton>(this, this, "SpeedButton4", 430, 196, 23, 22);
  SpeedButton1->SetCaption("...");
  SpeedButton2->SetCaption("...");
  SpeedButton3->SetCaption("♪");
  SpeedButton4->SetCaption("♪");

  Button1 = Make<TButton>(this, this, "Button1", 410, 8, 140, 25);
  Button1->SetCaption("Enregistre");
  Button2 = Make<TButton>(this, this, "Button2", 410, 136, 140, 25);
  Button2->SetCaption("Connexion Base");
  Button3 = Make<TButton>(this, this, "Button3", 410, 84, 110, 25);
  Button3->SetCaption("Connexion Poste 1");
  Button4 = Make<TButton>(this, this, "Button4", 410, 110, 110, 25);
  Button4->SetCaption("Connexion Poste 2");
  Panel1 = Make<TPanel>(this, this, "Panel1", 524, 86, 24, 20);
  Panel2 = Make<TPanel>(this, this, "Panel2", 524, 112, 24, 20);
  Panel1->SetColor(clRed);
  Panel2->SetColor(clRed);

  Memo1 = Make<TMemo>(this, this, "Memo1", 8, 228, 544, 200);
  Memo1->SetReadOnly(true);
  Memo1->SetScrollBars(ssVertical);
  Memo1->Lines()->Add("Traces:     ");
  Button5 = Make<TButton>(this, this, "Button5", 8, 438, 130, 25);
  Button5->SetCaption("Effacer les traces");
  CheckBox_j = Make<TCheckBox>(this, this, "CheckBox_j", 150, 440, 200, 20);
  CheckBox_j->SetCaption("Active le fichier journal");

  struct HiddenDef {
    TEdit** edit;
    const char* name;
  };
  const HiddenDef hidden[] = {{&Edit6, "Edit6"}, {&Edit2, "Edit2"}, {&Edit3, "Edit3"}, {&Edit7, "Edit7"},
                              {&Edit8, "Edit8"}, {&Edit4, "Edit4"}, {&Edit5, "Edit5"}, {&Edit9, "Edit9"}};
  int x = 0;
  for (const auto& h : hidden) {
    *h.edit = Make<TEdit>(this, this, h.name, x, 0, 10, 10);
    (*h.edit)->SetVisible(false);
    x += 10;
  }
  Button7 = Make<TButton>(this, this, "Button7", 0, 0, 10, 10);
  Button8 = Make<TButton>(this, this, "Button8", 0, 0, 10, 10);
  Button9 = Make<TButton>(this, this, "Button9", 0, 0, 10, 10);
  for (TButton* b : {Button7, Button8, Button9}) b->SetVisible(false);

  CSTA1 = Create<TCSTA>();
  CSTA1->SetName("CSTA1");
  CSTA2 = Create<TCSTA>();
  CSTA2->SetName("CSTA2");
  Timer1 = Create<TTimer>();
  Timer1->SetName("Timer1");
  Timer2 = Create<TTimer>();
  Timer2->SetName("Timer2");
  for (TTimer* t : {Timer1, Timer2}) {
    t->SetEnabled(false);
    t->SetInterval(kFirstDelayMs);
  }
  tidy_ = Create<TTimer>();
  tidy_->SetEnabled(false);
  tidy_->SetInterval(kFirstDelayMs);
  sql2 = Create<TMysqlComponent>();
  sql2->SetName("sql2");
  sql2->SetHost("localhost");
  sql2->SetLogin("dumora_user");
  sql2->SetPassword("408317");
  sql2->SetDatabase("dumora_1");
  OpenDialog1 = Create<TOpenDialog>();
  OpenDialog1->SetName("OpenDialog1");
  OpenDialog1->SetFilter("wav|*.wav");

  auto on = [this](void (TForm9::*h)(TObject*)) { return [this, h](TObject* s) { (this->*h)(s); }; };
  Button1->OnClick = on(&TForm9::Button1Click);
  Button2->OnClick = on(&TForm9::Button2Click);
  Button3->OnClick = on(&TForm9::Button3Click);
  Button4->OnClick = on(&TForm9::Button4Click);
  Button5->OnClick = on(&TForm9::Button5Click);
  Button7->OnClick = on(&TForm9::Button7Click);
  Button8->OnClick = on(&TForm9::Button8Click);
  Button9->OnClick = on(&TForm9::Button9Click);
  SpeedButton1->OnClick = on(&TForm9::SpeedButton1Click);
  SpeedButton2->OnClick = on(&TForm9::SpeedButton2Click);
  SpeedButton3->OnClick = on(&TForm9::SpeedButton3Click);
  SpeedButton4->OnClick = on(&TForm9::SpeedButton4Click);
  Timer1->OnTimer = on(&TForm9::Timer1Timer);
  Timer2->OnTimer = on(&TForm9::Timer2Timer);
  tidy_->OnTimer = on(&TForm9::TidyTimer);

  using S = const std::string&;
  CSTA1->OnSRCreateMonitoredObject = [this](TObject* s, int icr) { CSTA1SRCreateMonitoredObject(s, icr); };
  CSTA2->OnSRCreateMonitoredObject = [this](TObject* s, int icr) { CSTA2SRCreateMonitoredObject(s, icr); };
  // The calling device confirms the row a call's turn gives it; none is known for a call
  // handled without an event.
  const auto from = [this](int n, const std::string& calling, void (TForm9::*handler)(TObject*), TObject* s) {
    caller_[n - 1] = calling;
    (this->*handler)(s);
    caller_[n - 1].clear();
  };
  CSTA1->OnEDelivered = [from](TObject* s, S, S calling, S, S, S) { from(1, calling, &TForm9::CSTA1EDelivered, s); };
  CSTA2->OnEDelivered = [from](TObject* s, S, S calling, S, S, S) { from(2, calling, &TForm9::CSTA2EDelivered, s); };
  CSTA1->OnEQueued = [from](TObject* s, S, S calling, S, S, S) { from(1, calling, &TForm9::CSTA1EQueued, s); };
  CSTA2->OnEQueued = [from](TObject* s, S, S calling, S, S, S) { from(2, calling, &TForm9::CSTA2EQueued, s); };
  // The calls of a connection lost are over for this window: no CLEARED will tell.
  CSTA1->OnConnectionLost = [this](TObject*) { CallGone(1); };
  CSTA2->OnConnectionLost = [this](TObject*) { CallGone(2); };
  CSTA1->OnEConnectionCleared = [this](TObject* s, S, S) { CSTA1EConnectionCleared(s); };
  CSTA2->OnEConnectionCleared = [this](TObject* s, S, S) { CSTA2EConnectionCleared(s); };
  CSTA1->OnEFailed = [this](TObject* s, S, S, S) { CSTA1EFailed(s); };
  CSTA1->OnEBackInService = [this](TObject* s, S, S) { CSTA1EBackInService(s); };
  CSTA1->OnEConference = [this](TObject* s, S, S, S, S, S, S) { CSTA1EConference(s); };
}

TForm9::~TForm9() {
  tidy_->SetEnabled(false);
  // Quitting ends the calls on: what they and ended calls left is deleted once more.
  for (int n = 1; n <= 2; ++n)
    if (callOn_[n - 1]) voice_[callAgent_[n - 1]].CallEnded(callNo_[n - 1], platform::GetTickCount());
  for (const auto& [agent, rows] : voice_) {
    const auto columns = columns_.find(agent);
    if (!rows.ToDelete().empty() && columns != columns_.end())
      sql2->FreeResult(sql2->Query(DeleteRows(agent, columns->second, rows.ToDelete())));
  }
}

TForm9::Extension TForm9::Ext(int n) {
  if (n == 1)
    return {1, Poste_1, Edit6, Edit2, Edit3, Edit7, Form1 ? Form1->ListBox1 : nullptr, Timer1, SpinEdit_1,
            on_equeued, Panel1, "CSTA1",
            "Il y a un problème son wav on equeued ! Peux être le chemin indiqué n'est pas bon..."};
  return {2, Poste_2, Edit8, Edit4, Edit5, Edit9, Form1 ? Form1->ListBox2 : nullptr, Timer2, SpinEdit_2,
          son_elivered, Panel2, "CSTA2",
          "Il y a un problème son wav on elivered ! Peux être le chemin indiqué n'est pas bon..."};
}

// ---- traces and journal -------------------------------------------------------------------------

void TForm9::Trace(const std::string& text) { Memo1->Lines()->Add(text); }

void TForm9::Journal(const std::string& text) {
  if (CheckBox_j->Checked()) AppendTraceLog(text);
}

void TForm9::Log(const std::string& text) {
  Journal(text);
  Trace(text);
}

std::string TForm9::JournalFileName(TDateTime date) {
  return ProgramFolder() + FormatDateTime("yyyymmdd", date) + ".log";
}

void TForm9::AppendTraceLog(const std::string& message) {
  AppendTextLine(JournalFileName(JournalClock()), message);
}

// ---- settings and connections -------------------------------------------------------------------

void TForm9::Button1Click(TObject*) { SvgEditIni1->SaveAll(); }

void TForm9::Button2Click(TObject*) {
  sql2->SetHost(ip_serveur->Text());
  if (sql2->Connected()) return;
  sql2->Connect();
  if (sql2->Connected()) {
    Trace("Connexion base OK");
    FirstRead(1);
    FirstRead(2);
  } else {
    MessageBox("pas de connexion", Application->Title(), MB_OK);
  }
}

void TForm9::FirstRead(int n) {
  const std::string agent = Ext(n).poste->Text();
  if (!IsLookUpNumber(agent) || !sql2->Connected()) return;
  // What the table holds before this window first reads the station was written for calls it
  // never saw (a run that quit while its delete waited for the server): never shown, deleted.
  voice_[agent];
  Tidy(agent);
}

// The station asked for replaces the one monitored before: the call on is no longer followed.
void TForm9::Button3Click(TObject*) {
  CallGone(1);
  CSTA1->CreateMonitoredObject(Serveur_adresse->Text(), Poste_1->Text());
}
void TForm9::Button4Click(TObject*) {
  CallGone(2);
  CSTA2->CreateMonitoredObject(Serveur_adresse->Text(), Poste_2->Text());
}
void TForm9::Button5Click(TObject*) { Memo1->Clear(); }

void TForm9::CSTA1SRCreateMonitoredObject(TObject*, int ICR) {
  if (ICR != 0) {
    Trace("CSTA1SRCreateMonitored Erreur sur Connexion poste 1: " + std::to_string(ICR));
    Panel1->SetColor(clRed);
  } else {
    Trace("CSTA1SRCreateMonitored Connexion poste 1 Ok: 0");
    Panel1->SetColor(clLime);
    FirstRead(1);
  }
  Journal("CSTA1SRCreateMonitored=Connexion poste 1");
}

void TForm9::CSTA2SRCreateMonitoredObject(TObject*, int ICR) {
  if (ICR != 0) {
    Trace("Erreur sur Connexion poste 2: " + std::to_string(ICR));
    Panel2->SetColor(clRed);
  } else {
    Trace("Connexion poste 2 Ok: 0");
    Panel2->SetColor(clLime);
    FirstRead(2);
  }
  Journal("CSTA2SRCreateMonitored=Connexion poste 2");
}

// ---- the pop-up and the main window's lists ---------------------------------------------------

void TForm9::Button7Click(TObject*) {
  // The whole caller goes, the patient's id and the client button too, and the look-ups in
  // flight end: their answers would fill a cleared pop-up.
  if (Form5) Form5->ClearCaller();
  else EndCallerLookUps();
}

void TForm9::ClearLists(int n) {
  if (TListBox* list = Ext(n).list) list->Clear();
  Button7Click(this);
}

void TForm9::Button8Click(TObject*) { ClearLists(1); }
void TForm9::Button9Click(TObject*) { ClearLists(2); }

// ---- call events ------------------------------------------------------------------------------


void TForm9::TakeRows(const std::string& agent, VoiceRows::Number lastCall, VoiceRows::Number sent,
                      const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows) {
  if (!columns.empty()) columns_[agent] = columns;
  std::vector<VoiceRows::Row> read;
  for (const auto& cells : rows) {
    std::vector<std::string> v = cells;
    v.resize(std::max<size_t>(v.size(), 3));
    read.push_back({v[0], v[1], v[2], cells});
  }
  voice_[agent].Read(lastCall, sent, read, platform::GetTickCount());
}

void TForm9::TakeLateReads() {
  std::vector<LateRead> reads;
  {
    std::lock_guard<std::mutex> lock(late_->mutex);
    reads.swap(late_->reads);
  }
  for (const LateRead& r : reads) TakeRows(r.agent, r.lastCall, r.sent, r.columns, r.rows);
}

bool TForm9::ReadRows(const std::string& agent) {
  // A read answered late before this one is sent has left what it saw: taken first.
  TakeLateReads();
  const VoiceRows::Number lastCall = voice_[agent].LastCall();
  const VoiceRows::Number sent = ++sent_;
  TMysqlComponent::LateRows late = [box = late_, agent, lastCall, sent](
                                       const std::vector<std::string>& columns,
                                       const std::vector<std::vector<std::string>>& seen) {
    std::lock_guard<std::mutex> lock(box->mutex);
    box->reads.push_back({agent, lastCall, sent, columns, seen});
  };
  MYSQL_RES* result = sql2->Query("Select * from orvela_5 where " + AgentIs(agent), late);
  // One sent before and answered late while this one waited its turn: taken first too.
  TakeLateReads();
  if (sql2->LastQuery() != TMysqlComponent::QueryState::Answered || sql2->LastErrno() != 0) {
    sql2->FreeResult(result);
    return false;
  }
  const std::vector<std::string> columns = sql2->ColumnNames(result);
  TakeRows(agent, lastCall, sent, columns, sql2->Rows(result));
  return true;
}

bool TForm9::TidyRows(const std::string& agent) {
  TakeLateReads();
  auto it = voice_.find(agent);
  // Never connected: nothing to read or delete, until "Connexion Base" reads the station.
  if (it == voice_.end() || !sql2->Used()) return true;
  VoiceRows& rows = it->second;
  const unsigned now = platform::GetTickCount();
  // Behind a statement under way the read does not run: tried again later.
  if (rows.WantsRead(now)) ReadRows(agent);
  const auto columns = columns_.find(agent);
  if (!rows.ToDelete().empty() && columns != columns_.end()) {
    const std::vector<VoiceRows::Row> gone = rows.ToDelete();
    const VoiceRows::Number sent = ++sent_;
    sql2->FreeResult(sql2->Query(DeleteRows(agent, columns->second, gone)));
    // Queued behind a statement under way, it runs later; it is sent again (it deletes the same
    // rows) once the server answers, until one is known to have run.
    if (sql2->LastQuery() == TMysqlComponent::QueryState::Answered && sql2->LastErrno() == 0)
      rows.Deleted(gone, sent);
  }
  return rows.Done(now);
}

void TForm9::Tidy(const std::string& agent) {
  if (!TidyRows(agent)) tidy_->SetEnabled(true);
}

void TForm9::TidyTimer(TObject*) {
  bool done = true;
  for (auto& [agent, rows] : voice_) {
    if (rows.Done(platform::GetTickCount())) continue;
    // A delete already waiting its turn is not sent again before the server answers.
    if (sql2->Waiting()) {
      done = false;
      break;
    }
    const bool deleting = !rows.ToDelete().empty();
    done = TidyRows(agent) && done;
    if (deleting && rows.ToDelete().empty()) Log("DELETE from orvela_5 fait pour " + agent);
  }
  if (done || !sql2->Used()) tidy_->SetEnabled(false);
}

void TForm9::CallCame(int n) {
  const std::string agent = Ext(n).poste->Text();
  callNo_[n - 1] = ++calls_;
  callOn_[n - 1] = true;
  delivered_[n - 1] = false;
  callAgent_[n - 1] = agent;
  // An extension without a digit is nobody's: its rows are none of this window's calls.
  if (IsLookUpNumber(agent)) voice_[agent].CallCame(callNo_[n - 1], caller_[n - 1]);
}

void TForm9::EndCall(int n) {
  const Extension e = Ext(n);
  if (e.list) e.list->Clear();
  if (callOn_[n - 1]) {
    auto it = voice_.find(callAgent_[n - 1]);
    if (it != voice_.end()) it->second.CallEnded(callNo_[n - 1], platform::GetTickCount());
    callOn_[n - 1] = false;
    delivered_[n - 1] = false;
  }
  for (TEdit* box : {e.id, e.sda, e.number, e.agent}) box->Clear();
  // The pop-up is this call's only while it is on show; the main window decides what follows.
  if (Form1)
    Form1->ExtensionCallEnded(n, callNo_[n - 1]);
  else
    Button7Click(this);
}

void TForm9::CallGone(int n) {
  if (!callOn_[n - 1]) return;
  const Extension e = Ext(n);
  e.timer->SetEnabled(false);
  const std::string agent = callAgent_[n - 1];
  EndCall(n);
  Tidy(agent);
}

void TForm9::Delivered(int n) {
  const Extension e = Ext(n);
  // Delivered again: the call delivered before ended unheard. Queued, then delivered: the same.
  const bool again = callOn_[n - 1] && delivered_[n - 1];
  if (!e.id->Text().empty()) {
    const std::string agent = callAgent_[n - 1];
    EndCall(n);
    const bool done = TidyRows(agent);
    Log(e.tag + "EConnectionCleared =(DELETE from orvela_5 where num_agent) " + e.poste->Text());
    if (!done) {
      Log(e.tag + "EConnectionCleared DELETE en attente du serveur " + agent);
      tidy_->SetEnabled(true);
    }
  } else {
    PlayExtensionSound(n);
    if (again) CallGone(n);
  }
  // A new call on show: nothing of the previous caller and client stays, whatever this call's
  // look-up finds.
  if (!callOn_[n - 1]) CallCame(n);
  delivered_[n - 1] = true;
  // A new call comes on show (the main window empties what named the previous one); a queued
  // call delivered now takes nothing from a call that came on show since.
  if (Form1)
    Form1->ExtensionCallCame(n, callNo_[n - 1]);
  else
    ClearLists(n);
  e.timer->SetEnabled(true);
  Log(e.tag + "EDelivered=play son poste" + std::to_string(n));
}

void TForm9::Queued(int n) {
  const Extension e = Ext(n);
  PlayExtensionSound(n);
  if (!callOn_[n - 1] && e.id->Text().empty()) {
    // A new call on show, as when delivered.
    CallCame(n);
    if (Form1)
      Form1->ExtensionCallCame(n, callNo_[n - 1]);
    else
      ClearLists(n);
  }
  e.timer->SetEnabled(true);
  Log(e.tag + "EQueued=play son poste" + std::to_string(n));
}

void TForm9::Cleared(int n) {
  const Extension e = Ext(n);
  // The call is over: its delayed look-up must not show it afterwards.
  e.timer->SetEnabled(false);
  const std::string agent = callOn_[n - 1] ? callAgent_[n - 1] : e.poste->Text();
  EndCall(n);
  const bool done = TidyRows(agent);
  Log(e.tag + "EConnectionCleared =(DELETE from orvela_5 where num_agent) " + e.poste->Text());
  if (!done) {
    Log(e.tag + "EConnectionCleared DELETE en attente du serveur " + agent);
    tidy_->SetEnabled(true);
  }
}

void TForm9::CSTA1EDelivered(TObject*) { Delivered(1); }
void TForm9::CSTA2EDelivered(TObject*) { Delivered(2); }
void TForm9::CSTA1EQueued(TObject*) { Queued(1); }
void TForm9::CSTA2EQueued(TObject*) { Queued(2); }
void TForm9::CSTA1EConnectionCleared(TObject*) { Cleared(1); }
void TForm9::CSTA2EConnectionCleared(TObject*) { Cleared(2); }
void TForm9::CSTA1EFailed(TObject*) { Log("Erreur déconnexion serveur"); }
void TForm9::CSTA1EBackInService(TObject*) { Log("CSTA1EBackInService"); }
void TForm9::CSTA1EConference(TObject*) { Log("CSTA1EConference"); }

// ---- the delayed look-up ------------------------------------------------------------------------

void TForm9::TimerFired(int n) {
  const Extension e = Ext(n);
  // It fires once per call (or until its row could be read): stopped first, so that a failing
  // step cannot make it fire again.
  e.timer->SetEnabled(false);
  // A delay of 0 means at once, not never.
  e.timer->SetInterval(e.delay->Value() > 0 ? static_cast<unsigned>(e.delay->Value()) : 1u);
  if (!Form1) return;
  std::string f;
  // The extension its call came on, though the operator may have changed the text since.
  const std::string agent = callOn_[n - 1] ? callAgent_[n - 1] : e.poste->Text();
  // The row also carries the SDA: it is read whenever either number is wanted. An extension
  // without a digit is nobody's: it would read the rows whose extension is empty.
  if ((Form1->CheckBox_1->Checked() || Form1->CheckBox_2->Checked()) && IsLookUpNumber(agent)) {
    const bool read = ReadRows(agent);
    const VoiceRows::Row* row = callOn_[n - 1] ? voice_[agent].RowOf(callNo_[n - 1]) : nullptr;
    if (row) {
      TMysqlComponent::PutRow(row->cells, [&](const std::string& v) { e.id->SetText(v); },
                              [&](const std::string& v) { e.sda->SetText(v); },
                              [&](const std::string& v) { e.number->SetText(v); },
                              [&](const std::string& v) { e.agent->SetText(v); });
    }
    // What earlier calls left is deleted now, or as soon as the server takes it; not sent behind
    // a statement under way that this read could not pass.
    if (read) Tidy(agent);
    if (!row && callOn_[n - 1] && sql2->Used()) {
      // Its row not read, not written yet, or not told apart from an ended call's: nothing is
      // shown, and it is read again after the delay, until the call ends.
      e.timer->SetEnabled(true);
      return;
    }
  }
  if (Form1->CheckBox_1->Checked()) {
    f = e.number->Text();
    if (Form1->CheckBox_5->Checked()) f = GroupCallerNumber(f, Form1->Edit_2->Text());
  }
  // Its client only while it is on show; else when it comes on show (ShowCall).
  if (Form1->CheckBox_2->Checked() && Form1->ExtensionCallOnShow(n, callNo_[n - 1])) Form1->pop(e.list, e.sda->Text());
  e.number->SetText(f);
}

void TForm9::ShowCall(int n) {
  const Extension e = Ext(n);
  // Its row read already (while another call was on show, or before that call came): its client.
  if (callOn_[n - 1] && !e.id->Text().empty() && Form1 && Form1->CheckBox_2->Checked())
    Form1->pop(e.list, e.sda->Text());
}

void TForm9::Timer1Timer(TObject*) { TimerFired(1); }
void TForm9::Timer2Timer(TObject*) { TimerFired(2); }

// ---- sounds -------------------------------------------------------------------------------------

void TForm9::PlayExtensionSound(int n) {
  const Extension e = Ext(n);
  if (e.sound->Text().empty()) return;
  if (!platform::PlaySound(e.sound->Text(), nullptr, platform::SND_ASYNC)) Trace(e.soundProblem);
}

void TForm9::BrowseSound(int n) {
  if (OpenDialog1->Execute()) Ext(n).sound->SetText(OpenDialog1->FileName());
}

void TForm9::SpeedButton1Click(TObject*) { BrowseSound(1); }
void TForm9::SpeedButton2Click(TObject*) { BrowseSound(2); }
void TForm9::SpeedButton3Click(TObject*) { PlayExtensionSound(1); }
void TForm9::SpeedButton4Click(TObject*) { PlayExtensionSound(2); }

}  // namespace navigator
