// The white and yellow pages windows and the instructions window without a network: their
// controls and place, the search address built from the typed fields, and the buttons that
// switch and close the windows.
#include "navigator/instruction_windows.h"
#include "navigator/tests/windows_fixture.h"

using namespace navtest;
using namespace navigator;

namespace {

// The fixed query the white pages window places after the host; it ends with "FRM_NOM=", so the
// first field's encoded text comes straight after it.
const std::string kWhitePrefix =
    "/pb.cgi?DEFAULT_ACTION=bf_inscriptions_req&lang=fr&VID=tm-58e0a4c-60418&faire=decode_input_image"
    "&INFO_VILLE=non&TYPE_RECHERCHE=zzz&SESSION_ID=tm-58e0a4c-60418&IV_ACTIVATION=oui&input_image="
    "&BF_INSCRIPTIONS_REQ.x=49&BF_INSCRIPTIONS_REQ.y=19&srv=pb&pays=fr&CODE_LOC_INFO_VILLE=000000000&&FRM_NOM=";
// The yellow pages counterpart, ending with "FRM_ACTIVITE=", so there the first field is the
// activity.
const std::string kYellowPrefix =
    "/pj.cgi?JF_INSCRIPTIONS_REQ.x=36&DEFAULT_ACTION=jf_inscriptions_req&lang=fr&JF_INSCRIPTIONS_REQ.y=20"
    "&VID=kq-7b19d0e-c3f2&faire=decode_input_image&INFO_VILLE=non&TYPE_RECHERCHE=zzz&ACTIVITE_VALIDATED_ASCII="
    "&SESSION_ID=kq-7b19d0e-c3f2&IV_ACTIVATION=oui&input_image=&LISTE_RUB_AVEC_THEME=&ID_THEME_SDE=&srv=pj"
    "&pays=fr&CODE_LOC_INFO_VILLE=000000000&FRM_ACTIVITE=";

// Fixture that saves the global DirectoryHost before each test and restores it afterwards, so a
// host set by one test does not carry over to the next.
class DirectoryWindows : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    savedHost_ = DirectoryHost;
  }
  void TearDown() override {
    DirectoryHost = savedHost_;
    WindowsTest::TearDown();
  }
  // Fills Edit1 to Edit5 in order; texts must hold at least five strings.
  static void Type(TDirectoryForm* f, const std::vector<std::string>& texts) {
    toolkit::TEdit* edits[] = {f->Edit1, f->Edit2, f->Edit3, f->Edit4, f->Edit5};
    for (size_t i = 0; i < 5; ++i) edits[i]->SetText(texts[i]);
  }

 private:
  std::string savedHost_;
};

TEST_F(DirectoryWindows, EachWindowHasItsLabelsButtonsAndPlaceAtTheRightEdge) {
  StartProgram();
  struct Case {
    TDirectoryForm* form;
    const char* caption;
    int height;
    const char* group;
    std::vector<std::string> labels;
    const char* other;
    // True only for the yellow pages, whose edits use the tooltip background colour.
    bool tooltipColour;
  };
  const Case cases[] = {
      {Form7, "Pages blanches", 269, "Recherche Pages blanches", {"Nom", "Prénom", "Adresse", "Ville", "Département"},
       "Pages jaunes", false},
      {Form8, "Pages Jaunes", 270, "Recherche Pages jaunes", {"Activité", "Nom", "Adresse", "Ville", "Département"},
       "Pages blanches", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    TDirectoryForm* f = c.form;
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->Visible());
    EXPECT_EQ(f->Caption(), c.caption);
    EXPECT_EQ(f->Width(), 308);
    EXPECT_EQ(f->Height(), c.height);
    EXPECT_EQ(f->Top(), 0);
    // The window's right edge must match the screen width exactly, and Top 0 places it at the top
    // of the screen.
    EXPECT_EQ(f->Left() + f->Width(), toolkit::Screen->Width()) << "touches the right edge of the screen";
    EXPECT_EQ(f->GroupBox1->Caption(), c.group);
    const std::vector<std::string> labels = {f->Label1->Caption(), f->Label2->Caption(), f->Label3->Caption(),
                                             f->Label4->Caption(), f->Label5->Caption()};
    EXPECT_EQ(labels, c.labels);
    for (toolkit::TEdit* e : {f->Edit1, f->Edit2, f->Edit3, f->Edit4, f->Edit5}) {
      // Every edit must be a child of the group box, not of the form itself.
      EXPECT_EQ(e->Parent(), f->GroupBox1);
      EXPECT_EQ(e->Color() == toolkit::clInfoBk, c.tooltipColour) << e->Name();
    }
    EXPECT_EQ(f->Button1->Caption(), "Recherche");
    EXPECT_EQ(f->Button2->Caption(), c.other);
    EXPECT_EQ(f->Button3->Caption(), "Google");
    EXPECT_FALSE(f->SpeedButton1->Glyph().Empty()) << "a picture button";
  }
}

struct SearchCase {
  const char* why;
  std::vector<std::string> typed;
  // Begins with the first field's encoded text, because the prefix already ends with that field's
  // key.
  const char* white;   // what follows the white pages' prefix
  const char* yellow;  // what follows the yellow pages' prefix
};

TEST_F(DirectoryWindows, TheSearchAddressCarriesEachTypedFieldEncoded) {
  StartProgram();
  DirectoryHost = "annuaire.test:8080";
  // Blanks become %20 and reserved characters such as &, =, #, ? and + are escaped, while the
  // unreserved characters -._~ pass through. Text is encoded as Windows-1252 bytes: È is %C8, é is
  // %E9 and € is %80. Ω has no byte in that code page and is sent as '?' (%3F). A typed "%41"
  // keeps its percent sign as %25, giving %2541.
  const SearchCase cases[] = {
      {"all empty", {"", "", "", "", ""},
       "&FRM_PRENOM=&FRM_ADRESSE=&FRM_LOCALITE=&FRM_DEPARTEMENT=",
       "&FRM_NOM=&FRM_ADRESSE=&FRM_LOCALITE=&FRM_DEPARTEMENT="},
      {"plain words", {"DUPONT", "Jean", "", "Bordeaux", "33"},
       "DUPONT&FRM_PRENOM=Jean&FRM_ADRESSE=&FRM_LOCALITE=Bordeaux&FRM_DEPARTEMENT=33",
       "DUPONT&FRM_NOM=Jean&FRM_ADRESSE=&FRM_LOCALITE=Bordeaux&FRM_DEPARTEMENT=33"},
      {"a blank and an ampersand stay inside their field", {"A & B", "", "12 rue X", "", ""},
       "A%20%26%20B&FRM_PRENOM=&FRM_ADRESSE=12%20rue%20X&FRM_LOCALITE=&FRM_DEPARTEMENT=",
       "A%20%26%20B&FRM_NOM=&FRM_ADRESSE=12%20rue%20X&FRM_LOCALITE=&FRM_DEPARTEMENT="},
      {"keys typed into a field are not keys", {"x&FRM_PRENOM=y", "=", "#", "?", "+"},
       "x%26FRM_PRENOM%3Dy&FRM_PRENOM=%3D&FRM_ADRESSE=%23&FRM_LOCALITE=%3F&FRM_DEPARTEMENT=%2B",
       "x%26FRM_PRENOM%3Dy&FRM_NOM=%3D&FRM_ADRESSE=%23&FRM_LOCALITE=%3F&FRM_DEPARTEMENT=%2B"},
      {"accents go as Windows-1252 bytes", {"LEFÈVRE", "Zoé", "", "Mérignac", "Ω"},
       "LEF%C8VRE&FRM_PRENOM=Zo%E9&FRM_ADRESSE=&FRM_LOCALITE=M%E9rignac&FRM_DEPARTEMENT=%3F",
       "LEF%C8VRE&FRM_NOM=Zo%E9&FRM_ADRESSE=&FRM_LOCALITE=M%E9rignac&FRM_DEPARTEMENT=%3F"},
      {"apostrophes, quotes and the euro sign", {"N'DIAYE", "\"a\"", "5 €", "-._~", "%41"},
       "N%27DIAYE&FRM_PRENOM=%22a%22&FRM_ADRESSE=5%20%80&FRM_LOCALITE=-._~&FRM_DEPARTEMENT=%2541",
       "N%27DIAYE&FRM_NOM=%22a%22&FRM_ADRESSE=5%20%80&FRM_LOCALITE=-._~&FRM_DEPARTEMENT=%2541"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.why);
    // Both windows get the same text, but the second edit goes to FRM_PRENOM on the white pages
    // and to FRM_NOM on the yellow pages.
    Type(Form7, c.typed);
    Type(Form8, c.typed);
    EXPECT_EQ(Form7->SearchUrl(), "http://annuaire.test:8080" + kWhitePrefix + c.white);
    EXPECT_EQ(Form8->SearchUrl(), "http://annuaire.test:8080" + kYellowPrefix + c.yellow);
  }
}

TEST_F(DirectoryWindows, EachWindowSwitchesToTheOtherAndCloses) {
  StartProgram();
  struct Step {
    const char* what;
    std::function<void()> act;
    bool whiteVisible, yellowVisible;
  };
  const Step steps[] = {
      {"menu shows the white pages", [] { Form7->Show(); }, true, false},
      {"white: Pages jaunes", [] { Form7->Button2->Click(); }, false, true},
      {"yellow: Pages blanches", [] { Form8->Button2->Click(); }, true, false},
      {"white: close picture", [] { Form7->SpeedButton1->Click(); }, false, false},
      {"menu shows the yellow pages", [] { Form8->Show(); }, false, true},
      {"yellow: close picture", [] { Form8->SpeedButton1->Click(); }, false, false},
      {"white: Google closes", [] { Form7->Show(); Form7->Button3->Click(); }, false, false},
      {"yellow: Google closes", [] { Form8->Show(); Form8->Button3->Click(); }, false, false},
  };
  // Each step acts once, then pumps messages so that pending shows and hides take effect before
  // both windows are checked.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    platform::ProcessMessages();
    EXPECT_EQ(Form7->Visible(), s.whiteVisible);
    EXPECT_EQ(Form8->Visible(), s.yellowVisible);
  }
  // None of the switches or closes touches the main window, and none of them raises a dialog.
  EXPECT_TRUE(F()->Visible());
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(DirectoryWindows, TheInstructionsWindowFillsWithItsBrowser) {
  StartProgram();
  EXPECT_EQ(Form6->Caption(), "Consignes sécrétariat");
  EXPECT_EQ(Form6->Width(), 743);
  EXPECT_EQ(Form6->Height(), 480);
  EXPECT_EQ(Form6->Position(), toolkit::poDesktopCenter);
  EXPECT_EQ(Form6->WebBrowser1->Align(), toolkit::alClient);
  // Showing the window is what loads the browser; until then it has no document.
  EXPECT_FALSE(Form6->WebBrowser1->HasDocument()) << "nothing is loaded before the window shows";
}

}  // namespace
