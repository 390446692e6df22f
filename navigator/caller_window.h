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

// The caller on show, for every window that looks it up: a new call and every clear (hang-up,
// CSTA clear, "Annuler") start a new generation, and an answer asked for in an earlier one
// writes nothing and opens nothing.
unsigned CallerGeneration();
void EndCallerLookUps();

class TForm5 : public toolkit::TForm {
 public:
  explicit TForm5(toolkit::TComponent* owner);
  ~TForm5() override;

  toolkit::TLabel* nom = nullptr;  // null until the constructor has made the labels
  toolkit::TLabel* prenom;
  toolkit::TLabel* adresse;
  toolkit::TLabel* tel;
  toolkit::TLabel* fax;
  toolkit::TLabel* id;  // hidden: the patient's identifier
  toolkit::TBitBtn* BitBtn1 = nullptr;  // the client found; opens its page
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
  // No caller to show (a withheld number, a call cleared): empty caption, person and client
  // button; the look-ups in flight end.
  void ClearCaller();
  // Another number: the previous caller's person and client button are gone from the screen
  // before the title shows it, and that caller's look-ups end.
  void SetCaption(const std::string& c) override;

 private:
  void ClearPerson();
  void EnsureConnection();
  // The client look-up of number; like every look-up, its answer is dropped once another
  // caller is shown.
  void LookUpClient(const std::string& number);
  void OpenClientPage();

  std::unique_ptr<MysqlSession> PopupSession;
  unsigned lookUp_ = 0;  // bumped for each look-up and each new number: earlier answers are dropped
};

extern TForm5* Form5;

}  // namespace navigator
