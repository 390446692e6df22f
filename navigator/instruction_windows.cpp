/*
 * Builds the secretariat instructions window and the white and yellow pages search windows, and
 * links them to the main window. The instructions window loads its page again each time it is
 * activated, using the address typed in the main window's server box. The two search windows share
 * one base that lays out five labelled boxes and four buttons from a Layout. Each subclass only
 * turns the typed values into a search address, which the main window's browser opens. Every
 * pointer this file follows to another window is checked for null first.
 */
#include "navigator/instruction_windows.h"

#include <QPainter>
#include <QPixmap>

#include "navigator/main_window.h"
#include "toolkit/application.h"
#include "toolkit/codepage.h"

namespace navigator {

using namespace toolkit;

// Each destructor resets its own pointer, so a freed window is not reached through it. A pointer
// that already names another window is left alone.
TForm6* Form6 = nullptr;
TForm7* Form7 = nullptr;
TForm8* Form8 = nullptr;
#ifndef DIRECTORY_HOST
// Used only when the build does not define DIRECTORY_HOST.
#define DIRECTORY_HOST "127.0.0.2"
#endif
const char* const kDefaultDirectoryHost = DIRECTORY_HOST;
// Read by every SearchUrl call, so a change to it takes effect at the next search.
std::string DirectoryHost = kDefaultDirectoryHost;

namespace {

// The fixed parts of the directory's search addresses, up to the first typed value.
constexpr const char* kWhitePagesQuery =
    "/pb.cgi?DEFAULT_ACTION=bf_inscriptions_req&lang=fr&VID=tm-58e0a4c-60418&faire=decode_input_image"
    "&INFO_VILLE=non&TYPE_RECHERCHE=zzz&SESSION_ID=tm-58e0a4c-60418&IV_ACTIVATION=oui&input_image="
    "&BF_INSCRIPTIONS_REQ.x=49&BF_INSCRIPTIONS_REQ.y=19&srv=pb&pays=fr&CODE_LOC_INFO_VILLE=000000000&&FRM_NOM=";
// Like the white pages part, it ends with the name of the field the first box fills: activity
// here, name there. Each matches the first label of its window.
constexpr const char* kYellowPagesQuery =
    "/pj.cgi?JF_INSCRIPTIONS_REQ.x=36&DEFAULT_ACTION=jf_inscriptions_req&lang=fr&JF_INSCRIPTIONS_REQ.y=20"
    "&VID=kq-7b19d0e-c3f2&faire=decode_input_image&INFO_VILLE=non&TYPE_RECHERCHE=zzz&ACTIVITE_VALIDATED_ASCII="
    "&SESSION_ID=kq-7b19d0e-c3f2&IV_ACTIVATION=oui&input_image=&LISTE_RUB_AVEC_THEME=&ID_THEME_SDE=&srv=pj"
    "&pays=fr&CODE_LOC_INFO_VILLE=000000000&FRM_ACTIVITE=";

template <class T>
T* Make(TComponent* owner, TWinControl* parent, const char* name, int left, int top, int width, int height) {
  return MakeControl<T>(owner, parent, name, left, top, width, height);
}

// A red cross, the picture of the close button.
QPixmap CloseGlyph() {
  // Filled transparent first, so only the two strokes show on the button. With width 3 and round
  // caps, strokes from 3 to 12 stay inside the 16 by 16 picture.
  QPixmap p(16, 16);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(QColor(200, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
  g.drawLine(3, 3, 12, 12);
  g.drawLine(12, 3, 3, 12);
  return p;
}

}  // namespace

// ---- instructions ----------------------------------------------------------------------

TForm6::TForm6(TComponent* owner) : TForm(owner) {
  SetName("Form6");
  SetCaption("Consignes sécrétariat");
  SetBounds(0, 0, 743, 480);
  SetPosition(poDesktopCenter);
  // Wired to activation rather than creation, so the page is loaded again each time the window
  // comes to the front.
  OnActivate = [this](TObject* s) { FormActivate(s); };
  WebBrowser1 = Make<TWebBrowser>(this, this, "WebBrowser1", 0, 0, 735, 446);
  WebBrowser1->SetAlign(alClient);
}

TForm6::~TForm6() {
  if (Form6 == this) Form6 = nullptr;
}

void TForm6::FormActivate(TObject* Sender) {
  // The server box's text is joined directly to the script path, and no slash is inserted between
  // them. With no main window, nothing loads.
  if (Form1) WebBrowser1->Navigate(Form1->ComboBox_2->Text() + kInstructionsScript);
}

// ---- directory searches ----------------------------------------------------------------

TDirectoryForm::TDirectoryForm(TComponent* owner, const Layout& layout) : TForm(owner) {
  SetName(layout.name);
  SetCaption(layout.caption);
  SetBounds(0, 0, 308, layout.height);
  OnCreate = [this](TObject* s) { FormCreate(s); };

  GroupBox1 = Make<TGroupBox>(this, this, "GroupBox1", 8, 8, 284, 168);
  GroupBox1->SetCaption(layout.group);
  TLabel** labels[] = {&Label1, &Label2, &Label3, &Label4, &Label5};
  TEdit** edits[] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5};
  // Rows are 28 pixels apart, and each box sits 4 pixels above its label's top. Row 1 has its
  // label at 24 and its box at 20; row 5 has them at 136 and 132. The last box therefore ends at
  // 153, inside the 168-high group.
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i + 1);
    *labels[i] = Make<TLabel>(this, GroupBox1, ("Label" + n).c_str(), 12, 24 + i * 28, 80, 13);
    (*labels[i])->SetCaption(layout.labels[i]);
    *edits[i] = Make<TEdit>(this, GroupBox1, ("Edit" + n).c_str(), 100, 20 + i * 28, 170, 21);
    // Only the yellow pages layout sets infoColour, so only its boxes get the hint background.
    if (layout.infoColour) (*edits[i])->SetColor(clInfoBk);
  }

  Button1 = Make<TButton>(this, this, "Button1", 8, 188, 90, 25);
  Button1->SetCaption("Recherche");
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  Button2 = Make<TButton>(this, this, "Button2", 104, 188, 90, 25);
  Button2->SetCaption(layout.otherButton);
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };
  Button3 = Make<TButton>(this, this, "Button3", 200, 188, 90, 25);
  Button3->SetCaption("Google");
  Button3->OnClick = [this](TObject* s) { Button3Click(s); };
  SpeedButton1 = Make<TSpeedButton>(this, this, "SpeedButton1", 266, 220, 25, 25);
  SpeedButton1->Glyph().SetPixmap(CloseGlyph());
  SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
}

void TDirectoryForm::FormCreate(TObject* Sender) {
  // Puts the window at the screen's top right. On a 1920-pixel wide screen with a 308-pixel
  // window, left becomes 1612.
  SetTop(0);
  SetLeft(Screen->Width() - Width());
}

void TDirectoryForm::Search() {
  if (Form1) Form1->WebBrowser1->Navigate(SearchUrl());
}

void TDirectoryForm::Button3Click(TObject* Sender) {
  // Hands the search to the main window's Google handler, then closes this window either way.
  if (Form1) Form1->Google2Click(Sender);
  Close();
}

void TDirectoryForm::SpeedButton1Click(TObject* Sender) { Close(); }

TForm7::TForm7(TComponent* owner)
    : TDirectoryForm(owner, {"Form7", "Pages blanches", 269, "Recherche Pages blanches",
                             {"Nom", "Prénom", "Adresse", "Ville", "Département"}, "Pages jaunes", false}) {}

TForm7::~TForm7() {
  if (Form7 == this) Form7 = nullptr;
}

std::string TForm7::SearchUrl() const {
  // Typed text is encoded: a blank or "&" must not change the query.
  return "http://" + DirectoryHost + kWhitePagesQuery + EncodeQueryValue(Edit1->Text()) +
         "&FRM_PRENOM=" + EncodeQueryValue(Edit2->Text()) + "&FRM_ADRESSE=" + EncodeQueryValue(Edit3->Text()) +
         "&FRM_LOCALITE=" + EncodeQueryValue(Edit4->Text()) +
         "&FRM_DEPARTEMENT=" + EncodeQueryValue(Edit5->Text());
}

void TForm7::Button1Click(TObject* Sender) { Search(); }

void TForm7::Button2Click(TObject* Sender) {
  // Swaps to the yellow pages window: it is shown when it exists, and this one closes either way.
  if (Form8) Form8->Show();
  Close();
}

TForm8::TForm8(TComponent* owner)
    : TDirectoryForm(owner, {"Form8", "Pages Jaunes", 270, "Recherche Pages jaunes",
                             {"Activité", "Nom", "Adresse", "Ville", "Département"}, "Pages blanches", true}) {}

TForm8::~TForm8() {
  if (Form8 == this) Form8 = nullptr;
}

std::string TForm8::SearchUrl() const {
  return "http://" + DirectoryHost + kYellowPagesQuery + EncodeQueryValue(Edit1->Text()) +
         "&FRM_NOM=" + EncodeQueryValue(Edit2->Text()) + "&FRM_ADRESSE=" + EncodeQueryValue(Edit3->Text()) +
         "&FRM_LOCALITE=" + EncodeQueryValue(Edit4->Text()) +
         "&FRM_DEPARTEMENT=" + EncodeQueryValue(Edit5->Text());
}

void TForm8::Button1Click(TObject* Sender) { Search(); }

void TForm8::Button2Click(TObject* Sender) {
  // The same swap in the other direction.
  if (Form7) Form7->Show();
  Close();
}

}  // namespace navigator
