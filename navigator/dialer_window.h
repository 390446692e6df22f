#pragma once
// The dialer: the current client's numbers, dialled through the main window (caption: the
// client), and a TAPI test kit on the main window's line, kept outside the visible area.
#include <memory>
#include <string>

#include "toolkit/controls.h"
#include "toolkit/extctrls.h"
#include "toolkit/forms.h"

namespace navigator {

class MysqlSession;

class TForm3 : public toolkit::TForm {
 public:
  explicit TForm3(toolkit::TComponent* owner);
  ~TForm3() override;

  // ---- the numbers
  toolkit::TPanel* Panel1;
  toolkit::TLabel* Label1;  // "Bureau"
  toolkit::TLabel* Label2;  // "GSM"
  toolkit::TLabel* Label3;  // "Domicile"
  toolkit::TEdit* Bureau;
  toolkit::TEdit* GSM;
  toolkit::TEdit* domicile;
  toolkit::TSpeedButton* SpeedButton2;  // dials Bureau
  toolkit::TSpeedButton* SpeedButton1;  // dials GSM
  toolkit::TSpeedButton* SpeedButton3;  // dials domicile
  toolkit::TButton* Button2;            // "Annuler"
  toolkit::TButton* Button6;            // "Fermer"
  // ---- the test kit (out of reach of the operator)
  toolkit::TComboBox* ComboBox_MediaMode;
  toolkit::TComboBox* ComboBox_Address;
  toolkit::TCheckBox* CheckBox_SyncMode;
  toolkit::TComboBox* ComboBox_Privileges;
  toolkit::TCheckBox* CheckBox_BlockID;
  toolkit::TListBox* ListBox1;  // the log
  toolkit::TButton* Button1;    // "MakeCall"
  toolkit::TButton* Button3;    // "AnswerCall"
  toolkit::TButton* Button5;    // "sql": the look-up
  toolkit::TButton* Button4;    // "MakeCall (2)"

  void FormActivate(toolkit::TObject* Sender);
  void FormClose(toolkit::TObject* Sender, toolkit::TCloseAction& Action);
  void DoDropCall(toolkit::TObject* Sender);
  void Button5Click(toolkit::TObject* Sender);
  void Button6Click(toolkit::TObject* Sender);
  void SpeedButton1Click(toolkit::TObject* Sender);
  void SpeedButton2Click(toolkit::TObject* Sender);
  void SpeedButton3Click(toolkit::TObject* Sender);
  void CheckBox_SyncModeClick(toolkit::TObject* Sender);
  void ComboBox_PrivilegesChange(toolkit::TObject* Sender);
  void ListBox1DblClick(toolkit::TObject* Sender);

  // Adds a line to the log.
  void Log(const std::string& text);
  MysqlSession* Session() const { return DialerSession.get(); }

 private:
  std::unique_ptr<MysqlSession> DialerSession;
  // The client whose numbers are shown: every dial from here is made for him, whoever is on show
  // in the main window by then.
  std::string client_;
  void Dial(const std::string& number);
};

extern TForm3* Form3;

}  // namespace navigator
