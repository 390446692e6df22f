#pragma once
// The guide window: the guide texts of the current client (its caption is the client's name):
// the titles in a list and, for the chosen title, its text.
#include <memory>
#include <string>

#include "toolkit/controls.h"
#include "toolkit/forms.h"

namespace navigator {

class MysqlSession;

// The caption of a window whose query was refused.
inline constexpr const char* kEmptyTable = "Erreur table vide";

class TForm2 : public toolkit::TForm {
 public:
  explicit TForm2(toolkit::TComponent* owner);
  ~TForm2() override;

  toolkit::TLabel* Label1;      // the title being shown
  toolkit::TListBox* ListBox1;  // the titles, sorted
  toolkit::TMemo* Memo1;        // the text of the chosen title
  toolkit::TButton* Button1;    // "Fermer"
  toolkit::TButton* Button2;    // hidden: loads the titles

  void FormActivate(toolkit::TObject* Sender);
  void FormClose(toolkit::TObject* Sender, toolkit::TCloseAction& Action);
  void ListBox1Click(toolkit::TObject* Sender);
  void Button1Click(toolkit::TObject* Sender);
  void Button2Click(toolkit::TObject* Sender);
  // Widens the list (and the window, up to the screen's width) so that no title is cut.
  void FitTitles();

  // The window's own connection (open between an activation and the close).
  MysqlSession* Session() const { return GuideSession.get(); }

 private:
  std::unique_ptr<MysqlSession> GuideSession;
};

extern TForm2* Form2;

}  // namespace navigator
