// The white and yellow pages searches and the instructions page against the stand-in Orvela
// server of scripts/services (it answers the directory's queries too): the exact query strings
// in its request log, and the results the main window's browser shows.
#include <QUrl>

#include "navigator/instruction_windows.h"
#include "navigator/tests/windows_fixture.h"

using namespace navtest;
using namespace navigator;

namespace {

// The prefix ends at "FRM_NOM=", so the first typed field's encoded text follows it directly:
// "DUPONT" gives "...FRM_NOM=DUPONT&FRM_PRENOM=Jean...", and an empty name gives
// "FRM_NOM=&FRM_PRENOM=".
const std::string kWhitePrefix =
    "/pb.cgi?DEFAULT_ACTION=bf_inscriptions_req&lang=fr&VID=tm-58e0a4c-60418&faire=decode_input_image"
    "&INFO_VILLE=non&TYPE_RECHERCHE=zzz&SESSION_ID=tm-58e0a4c-60418&IV_ACTIVATION=oui&input_image="
    "&BF_INSCRIPTIONS_REQ.x=49&BF_INSCRIPTIONS_REQ.y=19&srv=pb&pays=fr&CODE_LOC_INFO_VILLE=000000000&&FRM_NOM=";
// This prefix ends at "FRM_ACTIVITE=", so the first typed field is the activity and the second
// goes to FRM_NOM, as in the yellow cases' queries.
const std::string kYellowPrefix =
    "/pj.cgi?JF_INSCRIPTIONS_REQ.x=36&DEFAULT_ACTION=jf_inscriptions_req&lang=fr&JF_INSCRIPTIONS_REQ.y=20"
    "&VID=kq-7b19d0e-c3f2&faire=decode_input_image&INFO_VILLE=non&TYPE_RECHERCHE=zzz&ACTIVITE_VALIDATED_ASCII="
    "&SESSION_ID=kq-7b19d0e-c3f2&IV_ACTIVATION=oui&input_image=&LISTE_RUB_AVEC_THEME=&ID_THEME_SDE=&srv=pj"
    "&pays=fr&CODE_LOC_INFO_VILLE=000000000&FRM_ACTIVITE=";

class DirectoryServer : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    ASSERT_TRUE(standin::StandinAnswers()) << "no stand-in server on " << standin::StandinAddress()
                                  << " (run scripts/services start, or scripts/test)";
    savedHost_ = DirectoryHost;
    DirectoryHost = standin::StandinAddress();
    StartProgram();
  }
  void TearDown() override {
    // Restores the host saved in SetUp, so tests after this one see the directory host they had
    // before.
    DirectoryHost = savedHost_;
    WindowsTest::TearDown();
  }
  // texts needs at least five entries; entry i goes to the i-th edit, Edit1 to Edit5 in order.
  static void Type(TDirectoryForm* f, const std::vector<std::string>& texts) {
    toolkit::TEdit* edits[] = {f->Edit1, f->Edit2, f->Edit3, f->Edit4, f->Edit5};
    for (size_t i = 0; i < 5; ++i) edits[i]->SetText(texts[i]);
  }
  // Runs the search and waits until the server has logged the target and the main browser
  // shows its answer.
  static bool SearchReaches(TDirectoryForm* f, const std::string& target) {
    // Matches are counted before the click, so a target an earlier case already logged does not
    // count; only a new entry passes the wait.
    const size_t before = CountOf(LoggedTargets(), target);
    f->Button1->Click();
    if (!PumpUntil([&] { return CountOf(LoggedTargets(), target) > before; })) return false;
    // A document that is loaded and not busy means the answer is in place before the caller reads
    // its location and text.
    return PumpUntil([] { return F()->WebBrowser1->HasDocument() && !F()->WebBrowser1->Busy(); });
  }

 private:
  std::string savedHost_;
};

struct ServerCase {
  const char* why;
  bool white;
  std::vector<std::string> typed;
  const char* query;  // after the prefix
  const char* shown;  // in the page the server answers; nullptr: not checked
};

TEST_F(DirectoryServer, SearchesReachTheServerWithTheirExactQueries) {
  const ServerCase cases[] = {
      {"white, all empty", true, {"", "", "", "", ""},
       "&FRM_PRENOM=&FRM_ADRESSE=&FRM_LOCALITE=&FRM_DEPARTEMENT=", "Pages blanches"},
      {"white, a person", true, {"DUPONT", "Jean", "", "Bordeaux", ""},
       "DUPONT&FRM_PRENOM=Jean&FRM_ADRESSE=&FRM_LOCALITE=Bordeaux&FRM_DEPARTEMENT=", "06.12.34.56.78"},
      {"white, an apostrophe and a blank", true, {"N'DIAYE", "Awa", "3 place", "Paris", "75"},
       "N%27DIAYE&FRM_PRENOM=Awa&FRM_ADRESSE=3%20place&FRM_LOCALITE=Paris&FRM_DEPARTEMENT=75", "01.47.55.66.77"},
      {"yellow, all empty", false, {"", "", "", "", ""},
       "&FRM_NOM=&FRM_ADRESSE=&FRM_LOCALITE=&FRM_DEPARTEMENT=", "Pages jaunes"},
      {"yellow, an accent in Windows-1252", false, {"Plombier", "LEFÈVRE", "", "", ""},
       "Plombier&FRM_NOM=LEF%C8VRE&FRM_ADRESSE=&FRM_LOCALITE=&FRM_DEPARTEMENT=", "Plomberie Lefèvre"},
      {"yellow, an ampersand stays in its field", false, {"Cabinet d'avocats", "D'ARGENSON", "a & b", "", ""},
       "Cabinet%20d%27avocats&FRM_NOM=D%27ARGENSON&FRM_ADRESSE=a%20%26%20b&FRM_LOCALITE=&FRM_DEPARTEMENT=",
       "SCP d'Argenson et Associés"},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.why);
    // The cast gives both branches of the conditional one type, so either window is handled as a
    // TDirectoryForm.
    TDirectoryForm* f = c.white ? static_cast<TDirectoryForm*>(Form7) : Form8;
    f->Show();
    Type(f, c.typed);
    const std::string target = (c.white ? kWhitePrefix : kYellowPrefix) + c.query;
    ASSERT_TRUE(SearchReaches(f, target)) << target;
    EXPECT_EQ(QUrl(QString::fromStdString(F()->WebBrowser1->LocationURL())),
              QUrl(QString::fromStdString("http://" + standin::StandinAddress() + target)));
    const std::string text = PageText(F()->WebBrowser1);
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_TRUE(f->Visible()) << "the search window stays open";
  }
  // Checked once after all six cases: no search raised a dialog.
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(DirectoryServer, EachActivationOfTheInstructionsWindowLoadsItsPage) {
  // Each of the two rounds reactivates Form6 and waits for the count of logged requests to rise by
  // exactly one, so an activation that loads nothing, or loads twice, fails.
  UseServer(standin::StandinAddress());
  const std::string target = kInstructionsScript;
  const std::string url = "http://" + standin::StandinAddress() + target;
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const size_t before = CountOf(LoggedTargets(), target);
    ASSERT_TRUE(Reactivate(Form6));
    EXPECT_TRUE(PumpUntil([&] { return CountOf(LoggedTargets(), target) == before + 1; }))
        << "one request per activation";
    EXPECT_TRUE(PumpUntil([&] {
      return Form6->WebBrowser1->HasDocument() && !Form6->WebBrowser1->Busy() &&
             Form6->WebBrowser1->LocationURL() == url;
    })) << Form6->WebBrowser1->LocationURL();
  }
  // The instructions load into Form6's own browser, so the main window's browser still holds no
  // document.
  EXPECT_FALSE(F()->WebBrowser1->HasDocument()) << "the main browser is not used";
}

}  // namespace
