#pragma once
// The CSTA monitor window: the two monitored extensions, their sounds and look-up delays, the
// voice server's table "orvela_5" and the daily journal.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "navigator/voice_rows.h"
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
  // Ends the call on extension n, if one is on (its rows are an ended call's), and clears what
  // it showed.
  void EndCall(int n);
  // A call's end that no CLEARED told: the connection lost, or the station monitored anew.
  void CallGone(int n);
  void CallCame(int n);
  void Delivered(int n);
  void Queued(int n);
  void Cleared(int n);
  void TimerFired(int n);
  void PlayExtensionSound(int n);
  void BrowseSound(int n);
  void ClearLists(int n);

  // Reads the rows of agent and gives them to its voice rows: false when the server did not
  // answer them (not sent, not in time, an error, or no server).
  bool ReadRows(const std::string& agent);
  // What a read of agent saw: lastCall and sent as its voice rows and the statement were then.
  void TakeRows(const std::string& agent, VoiceRows::Number lastCall, VoiceRows::Number sent,
                const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows);
  // The answers of reads that came too late, taken on the main thread.
  struct LateRead {
    std::string agent;
    VoiceRows::Number lastCall, sent;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
  };
  struct LateReads {
    std::mutex mutex;
    std::vector<LateRead> reads;  // filled on the component's thread
  };
  void TakeLateReads();
  // The first read of extension n's station, which tells the rows there before it.
  void FirstRead(int n);
  // Reads what ended calls may have left and deletes what is known to be theirs; true when
  // nothing is left to do for agent.
  bool TidyRows(const std::string& agent);
  // The same, the tidy timer started when something is left.
  void Tidy(const std::string& agent);
  void TidyTimer(toolkit::TObject* Sender);

  std::shared_ptr<LateReads> late_ = std::make_shared<LateReads>();
  // Per extension text: its rows matched to its calls, and the table's column names as read.
  std::map<std::string, VoiceRows> voice_;
  std::map<std::string, std::vector<std::string>> columns_;
  // Calls are numbered as they come on either extension; statements to the voice server as
  // they are sent.
  VoiceRows::Number calls_ = 0;
  VoiceRows::Number sent_ = 0;
  // Per extension: its call (on: delivered or queued, not ended), whether it was delivered, and
  // the extension text it came on.
  VoiceRows::Number callNo_[2] = {0, 0};
  bool callOn_[2] = {false, false};
  bool delivered_[2] = {false, false};
  std::string callAgent_[2];
  std::string caller_[2];  // the calling device of the event being handled
  // Retries what ended calls left while the server could not take it, calls or not.
  toolkit::TTimer* tidy_ = nullptr;
};

extern TForm9* Form9;

}  // namespace navigator
