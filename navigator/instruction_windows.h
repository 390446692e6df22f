#pragma once
// The instructions window and the white and yellow pages search windows.
#include <string>

#include "navigator/query_encoding.h"
#include "toolkit/controls.h"
#include "toolkit/forms.h"
#include "toolkit/web/webbrowser.h"

namespace navigator {

// The secretariat instructions page, appended to the server address.
inline constexpr const char* kInstructionsScript = "/cgi-bin/orvela/cons5.pl";
// Host (and port, when not 80) of the public directory the searches go to: set when the
// navigator is built (CMake's DIRECTORY_HOST, the stand-in server's address by default).
extern const char* const kDefaultDirectoryHost;
extern std::string DirectoryHost;


// The secretariat instructions page of the Orvela server.
class TForm6 : public toolkit::TForm {
 public:
  explicit TForm6(toolkit::TComponent* owner);
  ~TForm6() override;

  toolkit::TWebBrowser* WebBrowser1;

  void FormActivate(toolkit::TObject* Sender);
};

// What the white and yellow pages windows share: five labelled boxes in a group, four buttons.
class TDirectoryForm : public toolkit::TForm {
 public:
  toolkit::TGroupBox* GroupBox1;
  toolkit::TLabel* Label1;
  toolkit::TLabel* Label2;
  toolkit::TLabel* Label3;
  toolkit::TLabel* Label4;
  toolkit::TLabel* Label5;
  toolkit::TEdit* Edit1;
  toolkit::TEdit* Edit2;
  toolkit::TEdit* Edit3;
  toolkit::TEdit* Edit4;
  toolkit::TEdit* Edit5;
  toolkit::TButton* Button1;             // "Recherche"
  toolkit::TButton* Button2;             // the other directory
  toolkit::TButton* Button3;             // "Google"
  toolkit::TSpeedButton* SpeedButton1;   // closes the window

  void FormCreate(toolkit::TObject* Sender);
  virtual void Button1Click(toolkit::TObject* Sender) = 0;
  virtual void Button2Click(toolkit::TObject* Sender) = 0;
  void Button3Click(toolkit::TObject* Sender);
  void SpeedButton1Click(toolkit::TObject* Sender);

  // The address Button1 opens in the main window's browser.
  virtual std::string SearchUrl() const = 0;

 protected:
  struct Layout {
    const char* name;
    const char* caption;
    int height;
    const char* group;
    const char* labels[5];
    const char* otherButton;
    bool infoColour;
  };
  TDirectoryForm(toolkit::TComponent* owner, const Layout& layout);
  // The main window's browser opens the search.
  void Search();
};

// White pages search (persons).
class TForm7 : public TDirectoryForm {
 public:
  explicit TForm7(toolkit::TComponent* owner);
  ~TForm7() override;
  void Button1Click(toolkit::TObject* Sender) override;
  void Button2Click(toolkit::TObject* Sender) override;
  std::string SearchUrl() const override;
};

// Yellow pages search (businesses).
class TForm8 : public TDirectoryForm {
 public:
  explicit TForm8(toolkit::TComponent* owner);
  ~TForm8() override;
  void Button1Click(toolkit::TObject* Sender) override;
  void Button2Click(toolkit::TObject* Sender) override;
  std::string SearchUrl() const override;
};

extern TForm6* Form6;
extern TForm7* Form7;
extern TForm8* Form8;

}  // namespace navigator
