#pragma once
// The CSTA monitor window: the two monitored extensions, their sounds and look-up delays, the
// voice server's table "orvela_5" and the daily journal.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/controls.h"
#include "toolkit/csta_control.h"
#include "toolkit/dialogs.h"
#include "toolkit/extctrls.h"
#include "toolkit/forms.h"
#include "toolkit/sysutils.h"

namespace navigator {

class TSvgEditIni;
class TMysqlComponent;

class TForm9 : public toolkit::TForm {
 public:
  explicit TForm9(toolkit::TComponent* owner);
  // Deletes once more what ended calls left: a server that answers within the quit's bound gets it.
  ~TForm9() override;
  TSvgEditIni* SvgEditIni1;

  // ---- settings
  toolkit::TEdit* Name_serveur;
  toolkit::TEdit* Port_adresse;
  toolkit::TEdit* Serveur_adresse;
  toolkit::TEdit* Poste_1;
  toolkit::TEdit* Poste_2;
  toolkit::TEdit* ip_serveur;
  toolkit::TSpinEdit* SpinEdit_1;
  toolkit::TSpinEdit* SpinEdit_2;
  toolkit::TEdit* on_equeued;    // sound of extension 1
  toolkit::TEdit* son_elivered;  // sound of extension 2
  toolkit::TCheckBox* CheckBox_j;
  // ---- buttons and status
  toolkit::TButton* Button1;  // "Enregistre"
  toolkit::TButton* Button2;  // "Connexion Base"
  toolkit::TButton* Button3;  // "Connexion Poste 1"
  toolkit::TButton* Button4;  // "Connexion Poste 2"
  toolkit::TButton* Button5;  // "Effacer les traces"
  toolkit::TPanel* Panel1;
  toolkit::TPanel* Panel2;
  toolkit::TSpeedButton* SpeedButton1;  // browse, extension 1
  toolkit::TSpeedButton* SpeedButton2;  // browse, extension 2
  toolkit::TSpeedButton* SpeedButton3;  // play, extension 1
  toolkit::TSpeedButton* SpeedButton4;  // play, extension 2
  toolkit::TMemo* Memo1;
  // ---- the call row shown per extension (hidden): id, SDA, caller's number, agent
  toolkit::TEdit* Edit6;
  toolkit::TEdit* Edit2;
  toolkit::TEdit* Edit3;
  toolkit::TEdit* Edit7;
  toolkit::TEdit* Edit8;
  toolkit::TEdit* Edit4;
  toolkit::TEdit* Edit5;
  toolkit::TEdit* Edit9;
  toolkit::TButton* Button7;
  toolkit::TButton* Button8;
  toolkit::TButton* Button9;
  // ---- components
  toolkit::TCSTA* CSTA1;
  toolkit::TCSTA* CSTA2;
  toolkit::TTimer* Timer1;
  toolkit::TTimer* Timer2;
  TMysqlComponent* sql2;
  toolkit::TOpenDialog* OpenDialog1;

  // ---- handlers
  void Button1Click(toolkit::TObject* Sender);  // save the settings now
  void Button2Click(toolkit::TObject* Sender);  // connect to the voice database
  void Button3Click(toolkit::TObject* Sender);  // monitor extension 1
  void Button4Click(toolkit::TObject* Sender);  // monitor extension 2
  void Button5Click(toolkit::TObject* Sender);  // clear the traces
  void Button7Click(toolkit::TObject* Sender);  // clear the pop-up
  void Button8Click(toolkit::TObject* Sender);  // clear extension 1's list and the pop-up
  void Button9Click(toolkit::TObject* Sender);  // clear extension 2's list and the pop-up
  void SpeedButton1Click(toolkit::TObject* Sender);
  void SpeedButton2Click(toolkit::TObject* Sender);
  void SpeedButton3Click(toolkit::TObject* Sender);
  void SpeedButton4Click(toolkit::TObject* Sender);
  void Timer1Timer(toolkit::TObject* Sender);
  void Timer2Timer(toolkit::TObject* Sender);

  void CSTA1SRCreateMonitoredObject(toolkit::TObject* ASender, int ICR);
  void CSTA2SRCreateMonitoredObject(toolkit::TObject* ASender, int ICR);
  void CSTA1EDelivered(toolkit::TObject* ASender);
  void CSTA2EDelivered(toolkit::TObject* ASender);
  void CSTA1EQueued(toolkit::TObject* ASender);
  void CSTA2EQueued(toolkit::TObject* ASender);
  void CSTA1EConnectionCleared(toolkit::TObject* ASender);
  void CSTA2EConnectionCleared(toolkit::TObject* ASender);
  void CSTA1EFailed(toolkit::TObject* ASender);
  void CSTA1EBackInService(toolkit::TObject* ASender);
  void CSTA1EConference(toolkit::TObject* ASender);

  // Extension n's call came on show again (another call ended or was put on hold): what its read
  // found is shown; a call not read yet shows at its read.
  void ShowCall(int n);

  // Appends message to today's journal in the program folder; failures raise EInOutError.
  void AppendTraceLog(const std::string& message);
  // The journal's file name for a date: program folder + yyyymmdd + ".log".
  static std::string JournalFileName(toolkit::TDateTime date);
  // Where the journal takes the date of writing from (the local time unless a test sets it).
  std::function<toolkit::TDateTime()> JournalClock = [] { return toolkit::Now(); };

 private:
  struct Extension;
  Extension Ext(int n);
  void Trace(const std::string& text);
  void Journal(const std::string& text);
  void Log(const std::string& text);
  void EndCall(int n);
  void Delivered(int n);
  void Queued(int n);
  void Cleared(int n);
  void TimerFired(int n);
  void PlayExtensionSound(int n);
  void BrowseSound(int n);
  void ClearLists(int n);

  // The voice table's rows are told apart by their first column, the call's identifier, which
  // grows with each row the voice server writes. Per extension text, the rows up to upTo are
  // those of ended calls: never shown, and deleted (by "identifier <= upTo", which no later
  // call's row can meet) as soon as the server takes the delete.
  struct LeftRows {
    std::string key;  // the first column's name
    unsigned long long upTo = 0;
    bool toDelete = false;  // rows up to upTo may still be in the table
    bool unknown = false;   // a call ended before its rows could be read: the next read says
    unsigned long long unknownCall = 0;  // that call
  };
  // Reads the rows of agent for extension n's call on show (0: for no call): false when the
  // server could not answer (not sent, or not in time, or no server). Otherwise rows holds them
  // and key the first column's name.
  bool ReadRows(const std::string& agent, int n, std::string& key, std::vector<std::vector<std::string>>& rows);
  // Takes what a read of agent's rows tells: for a call, the newest row not of an ended call is
  // its own (its index, -1 for none) and every older one was left; outside a call every row was.
  int Sort(const std::string& agent, const std::string& key, const std::vector<std::vector<std::string>>& rows,
           bool forCall);
  // The answers of a call's reads that came too late, once that call has ended: every row they
  // saw was that call's or older.
  struct LateRead {
    int n;
    unsigned long long call;
    std::string agent, key;
    std::vector<std::vector<std::string>> rows;
  };
  struct LateReads {
    std::mutex mutex;
    std::vector<LateRead> reads;  // filled on the component's thread
  };
  // For a call while an ended call's rows are unknown: the newest row of caller (its index, -1
  // for none), every older one taken as left.
  int CallersRow(const std::string& agent, const std::string& key, const std::vector<std::vector<std::string>>& rows,
                 const std::string& caller);
  void TakeLateReads();
  // Takes every row the table holds for extension n's station, the first time this window
  // watches it, for an ended call's.
  void ForgetEarlierRows(int n);
  std::shared_ptr<LateReads> late_ = std::make_shared<LateReads>();
  // Calls are numbered as they come on either extension; per extension, its call on show.
  unsigned long long calls_ = 0;
  unsigned long long callNo_[2] = {0, 0};
  // Deletes (or learns, then deletes) what ended calls left on agent; true when nothing is left
  // to do there.
  bool TidyRows(const std::string& agent);
  bool CallOn(const std::string& agent) const;
  void TidyTimer(toolkit::TObject* Sender);
  std::map<std::string, LeftRows> left_;
  // Per extension: a call is on (delivered or queued, not cleared), and the extension text its
  // shown row was read for.
  bool callOn_[2] = {false, false};
  std::string caller_[2];  // per extension, the calling device of its call on show
  std::string shownAgent_[2];
  // Retries what ended calls left while the server could not take it, calls or not.
  toolkit::TTimer* tidy_ = nullptr;
};

extern TForm9* Form9;

}  // namespace navigator
