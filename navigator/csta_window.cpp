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

// A call's identifier: digits only. A row without one cannot be placed among the calls, and is
// never shown.
bool CallId(const std::string& text, unsigned long long& id) {
  if (text.empty() || text.size() > 19) return false;
  id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    id = id * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// Digits only: a number as a switch and the voice server may each write it.
std::string Digits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// The same caller, whether a country code or a trunk prefix stands in front of one number.
bool SameCaller(const std::string& a, const std::string& b) {
  const std::string x = Digits(a), y = Digits(b);
  if (x.empty() || y.empty()) return false;
  if (x == y) return true;
  constexpr size_t kSubscriber = 9;
  return x.size() >= kSubscriber && y.size() >= kSubscriber &&
         x.compare(x.size() - kSubscriber, kSubscriber, y, y.size() - kSubscriber, kSubscriber) == 0;
}

// The extension is the operator's text: escaped, it cannot change the statement.
std::string AgentIs(const std::string& agent) { return "num_agent=\"" + MysqlEscapePlain(agent) + "\""; }

// Every row of agent up to upTo (by the first column, key): an ended call's and earlier ones'.
std::string DeleteLeftRows(const std::string& agent, const std::string& key, unsigned long long upTo) {
  return "DELETE from orvela_5 where " + AgentIs(agent) + " and " + QuotedName(key) + "<=" + std::to_string(upTo);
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
  // The calling device tells a call's own row from an ended call's that was never read.
  CSTA1->OnEDelivered = [this](TObject* s, S, S calling, S, S, S) { caller_[0] = calling; CSTA1EDelivered(s); };
  CSTA2->OnEDelivered = [this](TObject* s, S, S calling, S, S, S) { caller_[1] = calling; CSTA2EDelivered(s); };
  CSTA1->OnEQueued = [this](TObject* s, S, S calling, S, S, S) { caller_[0] = calling; CSTA1EQueued(s); };
  CSTA2->OnEQueued = [this](TObject* s, S, S calling, S, S, S) { caller_[1] = calling; CSTA2EQueued(s); };
  CSTA1->OnEConnectionCleared = [this](TObject* s, S, S) { CSTA1EConnectionCleared(s); };
  CSTA2->OnEConnectionCleared = [this](TObject* s, S, S) { CSTA2EConnectionCleared(s); };
  CSTA1->OnEFailed = [this](TObject* s, S, S, S) { CSTA1EFailed(s); };
  CSTA1->OnEBackInService = [this](TObject* s, S, S) { CSTA1EBackInService(s); };
  CSTA1->OnEConference = [this](TObject* s, S, S, S, S, S, S) { CSTA1EConference(s); };
}

TForm9::~TForm9() {
  tidy_->SetEnabled(false);
  for (const auto& [agent, left] : left_)
    if (left.toDelete && !left.key.empty())
      sql2->FreeResult(sql2->Query(DeleteLeftRows(agent, left.key, left.upTo)));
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
    ForgetEarlierRows(1);
    ForgetEarlierRows(2);
  } else {
    MessageBox("pas de connexion", Application->Title(), MB_OK);
  }
}

void TForm9::ForgetEarlierRows(int n) {
  const std::string agent = Ext(n).poste->Text();
  if (!IsLookUpNumber(agent) || !sql2->Connected() || CallOn(agent) || left_.count(agent)) return;
  // What the table already holds for an extension this window starts to watch was written for
  // calls it never saw (a run that quit while its delete waited for the server): never shown
  // for a call of its own, and deleted.
  LeftRows& left = left_[agent];
  left.unknown = true;
  left.unknownCall = 0;
  if (!TidyRows(agent)) tidy_->SetEnabled(true);
}

void TForm9::Button3Click(TObject*) { CSTA1->CreateMonitoredObject(Serveur_adresse->Text(), Poste_1->Text()); }
void TForm9::Button4Click(TObject*) { CSTA2->CreateMonitoredObject(Serveur_adresse->Text(), Poste_2->Text()); }
void TForm9::Button5Click(TObject*) { Memo1->Clear(); }

void TForm9::CSTA1SRCreateMonitoredObject(TObject*, int ICR) {
  if (ICR != 0) {
    Trace("CSTA1SRCreateMonitored Erreur sur Connexion poste 1: " + std::to_string(ICR));
    Panel1->SetColor(clRed);
  } else {
    Trace("CSTA1SRCreateMonitored Connexion poste 1 Ok: 0");
    Panel1->SetColor(clLime);
    ForgetEarlierRows(1);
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
    ForgetEarlierRows(2);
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


bool TForm9::CallOn(const std::string& agent) const {
  return (callOn_[0] && Poste_1->Text() == agent) || (callOn_[1] && Poste_2->Text() == agent);
}

void TForm9::TakeLateReads() {
  std::vector<LateRead> reads;
  {
    std::lock_guard<std::mutex> lock(late_->mutex);
    reads.swap(late_->reads);
  }
  std::vector<LateRead> kept;
  for (LateRead& read : reads) {
    // Its call goes on: what it saw may be that call's own row, which its next read shows.
    if (callOn_[read.n - 1] && callNo_[read.n - 1] == read.call) {
      kept.push_back(std::move(read));
      continue;
    }
    Sort(read.agent, read.key, read.rows, false);
    LeftRows& left = left_[read.agent];
    if (left.unknown && left.unknownCall == read.call) left.unknown = false;
  }
  if (kept.empty()) return;
  std::lock_guard<std::mutex> lock(late_->mutex);
  late_->reads.insert(late_->reads.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

bool TForm9::ReadRows(const std::string& agent, int n, std::string& key,
                      std::vector<std::vector<std::string>>& rows) {
  TMysqlComponent::LateRows late;
  if (n > 0) {
    late = [box = late_, n, call = callNo_[n - 1], agent](const std::string& column,
                                                           const std::vector<std::vector<std::string>>& seen) {
      std::lock_guard<std::mutex> lock(box->mutex);
      box->reads.push_back({n, call, agent, column, seen});
    };
  }
  MYSQL_RES* result = sql2->Query("Select * from orvela_5 where " + AgentIs(agent), late);
  // A read answered late before this one ran has left what it saw: taken before this answer.
  TakeLateReads();
  const auto state = sql2->LastQuery();
  if (!result && (state == TMysqlComponent::QueryState::NoAnswer ||
                  (state == TMysqlComponent::QueryState::NotRun && sql2->Waiting()) ||
                  (state == TMysqlComponent::QueryState::Answered && IsConnectionLost(sql2->LastErrno()))))
    return false;
  key = sql2->ColumnName(result, 0);
  rows = sql2->Rows(result);
  return true;
}

int TForm9::Sort(const std::string& agent, const std::string& key, const std::vector<std::vector<std::string>>& rows,
                 bool forCall) {
  LeftRows& left = left_[agent];
  if (!key.empty()) left.key = key;
  int newest = -1;
  unsigned long long newestId = 0, olderId = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    unsigned long long id = 0;
    if (rows[i].empty() || !CallId(rows[i][0], id) || id <= left.upTo) continue;
    if (newest < 0 || id > newestId) {
      olderId = std::max(olderId, newestId);
      newestId = id;
      newest = static_cast<int>(i);
    } else {
      olderId = std::max(olderId, id);
    }
  }
  // Outside a call every row is an ended call's; within one, every row older than its own.
  const unsigned long long upTo = forCall ? olderId : newestId;
  if (upTo > left.upTo) {
    left.upTo = upTo;
    left.toDelete = true;
  }
  return forCall ? newest : -1;
}

int TForm9::CallersRow(const std::string& agent, const std::string& key,
                       const std::vector<std::vector<std::string>>& rows, const std::string& caller) {
  const unsigned long long upTo = left_[agent].upTo;
  int own = -1;
  unsigned long long ownId = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    unsigned long long id = 0;
    if (rows[i].empty() || !CallId(rows[i][0], id) || id <= upTo || (own >= 0 && id < ownId)) continue;
    std::string number;
    TMysqlComponent::PutRow(rows[i], nullptr, nullptr, [&](const std::string& v) { number = v; }, nullptr);
    if (!SameCaller(number, caller)) continue;
    own = static_cast<int>(i);
    ownId = id;
  }
  if (own < 0) return -1;
  // Every row older than the call's own was left by ended calls.
  std::vector<std::vector<std::string>> older;
  for (const auto& row : rows) {
    unsigned long long id = 0;
    if (!row.empty() && CallId(row[0], id) && id < ownId) older.push_back(row);
  }
  Sort(agent, key, older, false);
  return own;
}

bool TForm9::TidyRows(const std::string& agent) {
  TakeLateReads();
  auto it = left_.find(agent);
  if (it == left_.end()) return true;
  LeftRows& left = it->second;
  if (left.unknown && !CallOn(agent)) {
    std::string key;
    std::vector<std::vector<std::string>> rows;
    if (ReadRows(agent, 0, key, rows) && sql2->LastQuery() == TMysqlComponent::QueryState::Answered &&
        sql2->LastErrno() == 0) {
      Sort(agent, key, rows, false);
      left.unknown = false;
    }
  }
  if (left.toDelete && !left.key.empty()) {
    sql2->FreeResult(sql2->Query(DeleteLeftRows(agent, left.key, left.upTo)));
    // Queued behind a statement under way, it runs later; it is sent again (it deletes the same
    // rows) once the server answers, until one is known to have run.
    if (sql2->LastQuery() == TMysqlComponent::QueryState::Answered && sql2->LastErrno() == 0) {
      left.toDelete = false;
    }
  }
  // A call still on this extension learns its rows through its own read.
  return !left.toDelete && (!left.unknown || CallOn(agent));
}

void TForm9::TidyTimer(TObject*) {
  bool done = true;
  for (auto& [agent, left] : left_) {
    if (!left.toDelete && !left.unknown) continue;
    // A delete already waiting its turn is not sent again before the server answers.
    if (sql2->Waiting()) {
      done = false;
      break;
    }
    const bool was = left.toDelete || left.unknown;
    const bool tidy = TidyRows(agent);
    if (was && !left.toDelete && !left.unknown) Log("DELETE from orvela_5 fait pour " + agent);
    done = done && tidy;
  }
  if (done || !sql2->Used()) tidy_->SetEnabled(false);
}

void TForm9::EndCall(int n) {
  const Extension e = Ext(n);
  if (e.list) e.list->Clear();
  unsigned long long id = 0;
  if (CallId(e.id->Text(), id)) {
    // Its row and every earlier one of the extension it was read for.
    LeftRows& left = left_[shownAgent_[n - 1]];
    if (id > left.upTo) left.upTo = id;
    left.toDelete = true;
  } else if (IsLookUpNumber(e.poste->Text()) && sql2->Used()) {
    // Nothing shown: its rows are learnt by a read before any other call's comes (or by its own
    // read answered late). An extension without a digit is nobody's: its rows are none of this
    // window's calls.
    LeftRows& left = left_[e.poste->Text()];
    left.unknown = true;
    left.unknownCall = callNo_[n - 1];
  }
  for (TEdit* box : {e.id, e.sda, e.number, e.agent}) box->Clear();
  shownAgent_[n - 1].clear();
  // The pop-up is this call's only while it is on show; the main window decides what follows.
  if (Form1)
    Form1->ExtensionCallEnded(n, callNo_[n - 1]);
  else
    Button7Click(this);
}

void TForm9::Delivered(int n) {
  const Extension e = Ext(n);
  if (!e.id->Text().empty()) {
    const std::string agent = shownAgent_[n - 1];
    callOn_[n - 1] = false;
    EndCall(n);
    const bool done = TidyRows(agent);
    Log(e.tag + "EConnectionCleared =(DELETE from orvela_5 where num_agent) " + e.poste->Text());
    if (!done) {
      Log(e.tag + "EConnectionCleared DELETE en attente du serveur " + agent);
      tidy_->SetEnabled(true);
    }
  } else {
    PlayExtensionSound(n);
  }
  // A new call on show: nothing of the previous caller and client stays, whatever this call's
  // look-up finds. A call queued, then delivered, with nothing shown yet, stays the same call.
  if (!callOn_[n - 1]) callNo_[n - 1] = ++calls_;
  callOn_[n - 1] = true;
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
    callOn_[n - 1] = true;
    callNo_[n - 1] = ++calls_;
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
  callOn_[n - 1] = false;
  const std::string agent = e.id->Text().empty() ? e.poste->Text() : shownAgent_[n - 1];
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
  const std::string agent = e.poste->Text();
  // The row also carries the SDA: it is read whenever either number is wanted. An extension
  // without a digit is nobody's: it would read the rows whose extension is empty.
  if ((Form1->CheckBox_1->Checked() || Form1->CheckBox_2->Checked()) && IsLookUpNumber(agent)) {
    std::string key;
    std::vector<std::vector<std::string>> rows;
    if (!ReadRows(agent, n, key, rows)) {
      // Not sent, not answered in time, or no server: tried again after the delay, until the
      // call ends.
      e.timer->SetEnabled(true);
      return;
    }
    int own = -1;
    if (left_[agent].unknown) {
      // An ended call's rows were never read: the newest row may be that call's, written before
      // this one's. Only a row of this call's caller is taken for its own; none yet, the row is
      // read again after the delay, until the call ends.
      own = CallersRow(agent, key, rows, caller_[n - 1]);
      if (own < 0) {
        e.timer->SetEnabled(true);
        return;
      }
    } else {
      own = Sort(agent, key, rows, true);
    }
    // What an ended call left unknown is known now: every row older than this call's own.
    if (sql2->LastErrno() == 0) left_[agent].unknown = false;
    if (own >= 0) {
      TMysqlComponent::PutRow(rows[static_cast<size_t>(own)],
                              [&](const std::string& v) { e.id->SetText(v); },
                              [&](const std::string& v) { e.sda->SetText(v); },
                              [&](const std::string& v) { e.number->SetText(v); },
                              [&](const std::string& v) { e.agent->SetText(v); });
      shownAgent_[n - 1] = agent;
    }
    // What earlier calls left is deleted now, or as soon as the server takes it.
    if (!TidyRows(agent)) tidy_->SetEnabled(true);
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
