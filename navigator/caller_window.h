#pragma once
// The caller pop-up: who is calling (its caption is the caller's number). The number is looked
// up among the patients, then among the clients; a client found becomes a large button that
// opens the client's page, a patient found can be copied into the form of the page on show.
#include <memory>

#include "toolkit/controls.h"
#include "toolkit/forms.h"

namespace navigator {

class MysqlSession;

// True once the pop-up's connection has worked; it then serves every later look-up.
extern bool PopupConnected;

class TForm5 : public toolkit::TForm {
 public:
  explicit TForm5(toolkit::TComponent* owner);
  ~TForm5() override;

  toolkit::TLabel* nom;
  toolkit::TLabel* prenom;
  toolkit::TLabel* adresse;
  toolkit::TLabel* tel;
  toolkit::TLabel* fax;
  toolkit::TLabel* id;  // hidden: the patient's identifier
  toolkit::TBitBtn* BitBtn1;  // the client found; opens its page
  toolkit::TButton* Button1;  // "Remplir"
  toolkit::TButton* Button3;  // client look-up
  toolkit::TButton* Button4;  // client page
  toolkit::TButton* Button5;  // patient look-up
  toolkit::TButton* Button6;  // connect

  void FormCreate(toolkit::TObject* Sender);
  void FormActivate(toolkit::TObject* Sender);
  void FormClose(toolkit::TObject* Sender, toolkit::TCloseAction& Action);
  void Button1Click(toolkit::TObject* Sender);
  void Button3Click(toolkit::TObject* Sender);
  void Button4Click(toolkit::TObject* Sender);
  void Button5Click(toolkit::TObject* Sender);  // patient look-up, the operation other windows run
  void Button6Click(toolkit::TObject* Sender);
  void BitBtn1Click(toolkit::TObject* Sender);

  MysqlSession* Session() const { return PopupSession.get(); }
  // No caller to show (a withheld number): empty caption, person and client button.
  void ClearCaller();

 private:
  void ClearPerson();
  void EnsureConnection();
  // The client look-up for the caller of look-up lookUp; its answer is dropped once another
  // caller is shown.
  void LookUpClient(unsigned lookUp);
  void OpenClientPage();

  std::unique_ptr<MysqlSession> PopupSession;
  unsigned lookUp_ = 0;  // the caller shown: bumped for each new one
};

extern TForm5* Form5;

}  // namespace navigator
