// The caller pop-up and the main window's database features against the private MariaDB of
// scripts/services, with the seed rows listed at the top of standin/orvela/seed.py: patients,
// then clients, by number; clients by direct-dial number; the client list; the guide bar and
// its texts; the business code; and hostile numbers and names that find and change nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <QString>

#include "navigator/mysql_session.h"
#include "navigator/speed_bouton.h"
#include "platform/sync/sync.h"
#include "navigator/tests/navigator_fixture.h"
#include "standin/orvela/service_env.h"

using namespace navtest;
using namespace navigator;

namespace {

// Rows of the database no look-up may change.
std::string Fingerprint() {
  // Builds one string from each table's row count and its sum of CRC32 over the listed columns.
  // Any insert, delete or change to those columns alters it. It returns "no database" when no
  // session opens.
  MysqlSession s;
  if (!s.Open(standin::DbHost())) return "no database";
  std::string out;
  for (const char* sql : {"SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', nom, tel, sda, bip))) FROM clients",
                          "SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', nom, prenom, tel, fax))) FROM patients",
                          "SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', client, titre))) FROM guide"}) {
    auto r = s.Query(sql);
    for (const auto& row : r.rows)
      for (const std::string& v : row) out += v + ";";
  }
  return out;
}

// Needs the test database up, starts the program and points the main window's host box at that
// database.
class CallsDb : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_TRUE(DatabaseAnswers());
    StartProgram();
    F()->ComboBox_2->SetText(standin::DbHost());
  }
  void Connect() {
    // Calls the Connexion menu handler directly; on failure the last dialog's text explains why.
    F()->Connexion1Click(nullptr);
    ASSERT_EQ(MainSessionOpen, 1) << (dialogs.empty() ? "" : dialogs.back().text);
  }
};

// What the pop-up must show for one incoming number. clientButton is true when the number is a
// client's, in which case BitBtn1 carries the client's name and Button1 is hidden.
struct Person {
  const char* number;
  const char* nom;
  const char* prenom;
  const char* tel;
  const char* fax;
  const char* adresse;
  const char* id;
  bool clientButton;
};

TEST_F(CallsDb, TheCallerIsLookedUpAmongPatientsThenClients) {
  // Patients are matched by tel or fax and clients by office, home or mobile number.
  // Injection-shaped numbers must match nobody.
  const Person cases[] = {
      {"0612345678", "DUPONT", "Jean", "0612345678", "", "12 rue des Lilas, 33000 Bordeaux", "123", false},
      {"0556778899", "DUPONT", "Marie", "", "0556778899", "12 rue des Lilas, 33000 Bordeaux", "124", false},
      {"0147556678", "N'DIAYE", "Awa", "0147556677", "0147556678", "3 place de l'Église, 75011 Paris", "125", false},
      {"0556123456", "MARTIN", "", "", "", "", "", true},        // client's office number
      {"0556987654", "MARTIN", "", "", "", "", "", true},        // client's home number
      {"0611223344", "MARTIN", "", "", "", "", "", true},        // client's mobile
      {"0147223344", "D'ARGENSON", "", "", "", "", "", true},
      {"0999999999", "", "", "", "", "", "", false},             // nobody
      {"' OR '1'='1", "", "", "", "", "", "", false},            // hostile numbers find nobody
      {"0612345678' OR 'x'='x", "", "", "", "", "", "", false},
      {"\\' OR 1=1 -- ", "", "", "", "", "", "", false},
  };
  const std::string before = Fingerprint();
  for (const Person& p : cases) {
    // One caller after the other, as they come: nothing of the previous one may stay.
    SCOPED_TRACE(p.number);
    // The pop-up's caption holds the number, and Button5 runs the look-up on it.
    Form5->SetCaption(p.number);
    Form5->Button5Click(nullptr);
    EXPECT_TRUE(PopupConnected);
    EXPECT_EQ(Form5->nom->Caption(), p.nom);
    EXPECT_EQ(Form5->prenom->Caption(), p.prenom);
    EXPECT_EQ(Form5->tel->Caption(), p.tel);
    EXPECT_EQ(Form5->fax->Caption(), p.fax);
    EXPECT_EQ(Form5->adresse->Caption(), p.adresse);
    EXPECT_EQ(Form5->id->Caption(), p.id);
    EXPECT_EQ(Form5->BitBtn1->Visible(), p.clientButton);
    if (p.clientButton) {
      EXPECT_EQ(Form5->BitBtn1->Caption(), p.nom);
    }
    EXPECT_EQ(Form5->Button1->Visible(), !p.clientButton) << "Remplir is for patients";
  }
  // The look-ups, hostile ones included, leave every fingerprinted row unchanged.
  EXPECT_EQ(Fingerprint(), before);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(CallsDb, ActivatingThePopUpLooksUpItsCaptionAndAnEmptyOneRunsNoQuery) {
  // An empty caption runs no query, so the pop-up never connects.
  Form5->SetCaption("");
  Form5->FormActivate(Form5);
  EXPECT_FALSE(PopupConnected) << "no query, so no connection either";
  Form5->SetCaption("0612345678");
  Form5->FormActivate(Form5);
  EXPECT_TRUE(PopupConnected);
  EXPECT_EQ(Form5->nom->Caption(), "DUPONT");
  // The working connection outlives closing the window.
  toolkit::TCloseAction action = toolkit::caHide;
  // Closing clears the shown fields but keeps the session open for the next call.
  Form5->FormClose(Form5, action);
  EXPECT_EQ(Form5->nom->Caption(), "");
  EXPECT_TRUE(Form5->Session()->IsOpen());
}

TEST_F(CallsDb, TheSimulatedCallLooksUpItsFixedNumberGroupedByTheSeparator) {
  struct Case {
    const char* separator;
    const char* caption;
    const char* nom;
  };
  // With "." as separator the simulated number is grouped into the caption as "06.12.34.56.78".
  // Looked up as it stands, it finds nobody.
  const Case cases[] = {{"", "0612345678", "DUPONT"}, {".", "06.12.34.56.78", ""}};
  for (const Case& c : cases) {
    F()->Edit_2->SetText(c.separator);
    F()->CheckBox_5->SetChecked(false);  // grouped whatever the tick says
    F()->Simulerunappel1Click(nullptr);
    EXPECT_EQ(Form5->Caption(), c.caption);
    EXPECT_EQ(Form5->nom->Caption(), c.nom);
  }
}

TEST_F(CallsDb, TheDirectDialNumberSelectsTheClient) {
  Connect();
  struct Case {
    const char* sda;
    const char* button;
    const char* edit3;
    const char* info;  // EditInfo afterwards: the page the button opens
  };
  // A known direct-dial number fills the client button, Edit3 and EditInfo. Unknown, empty and
  // injection-shaped numbers give "Inconnu" and empty fields.
  const Case cases[] = {
      {"0556990001", "MARTIN", "0556123456", "MARTIN"},
      {"0147990002", "D'ARGENSON", "0147223344", "D'ARGENSON"},
      {"0388990003", "LEFÈVRE", "0388451200", "LEFÈVRE"},
      {"0999999999", "Inconnu", "", ""},
      {"0 or 1=1", "Inconnu", "", ""},
      {"0556990001 or sda<>0", "Inconnu", "", ""},
      {"", "Inconnu", "", ""},
      {"0240990004", "SAINT MARTIN", "0240125566", "SAINT MARTIN"},
  };
  const std::string before = Fingerprint();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sda);
    F()->EditCallerIDNumber->SetText(c.sda);
    // Button4 runs the direct-dial look-up on EditCallerIDNumber.
    F()->Button4->Click();
    EXPECT_EQ(F()->Button2->Caption(), c.button);
    EXPECT_EQ(F()->Edit3->Text(), c.edit3);
    EXPECT_EQ(F()->EditInfo->Text(), c.info);
  }
  EXPECT_EQ(Fingerprint(), before);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(CallsDb, TheExtensionLookUpAddsTheClientOrInconnuToTheList) {
  Connect();
  F()->pop(F()->ListBox1, "0556990001");
  // A number with an appended statement finds nobody and adds "Inconnu"; the fingerprint tests
  // elsewhere check that nothing is deleted.
  F()->pop(F()->ListBox1, "0147990002; DELETE FROM clients");
  F()->pop(F()->ListBox2, "0388990003");
  EXPECT_EQ(Items(*F()->ListBox1->Items()), (std::vector<std::string>{"MARTIN", "Inconnu"}));
  EXPECT_EQ(Items(*F()->ListBox2->Items()), (std::vector<std::string>{"LEFÈVRE"}));
  // The last look-up, made through ListBox2, sets the client button and Edit3.
  EXPECT_EQ(F()->Button2->Caption(), "LEFÈVRE");
  EXPECT_EQ(F()->Edit3->Text(), "0388451200");
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(CallsDb, ConnexionFillsTheSortedClientListAndDeconnexionHidesIt) {
  Connect();
  EXPECT_TRUE(F()->ComboBox1->Visible());
  EXPECT_FALSE(MenuItem({"Orvela", "Connexion"})->Enabled());
  EXPECT_TRUE(MenuItem({"Orvela", "Déconnexion"})->Enabled());
  std::vector<std::string> names = Items(*F()->ComboBox1->Items());
  // The click-to-dial tests add clients of their own ("dial<pid>n<k>") while this one may run.
  std::vector<std::string> seeded;
  // Drops names made of "dial" followed by a digit, so only the 50 seeded clients are counted.
  for (const std::string& n : names)
    if (!(n.rfind("dial", 0) == 0 && n.size() > 4 && isdigit(static_cast<unsigned char>(n[4]))))
      seeded.push_back(n);
  EXPECT_EQ(seeded.size(), 50u);
  // The list must be in non-decreasing order under a case-insensitive comparison.
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_LE(QString::compare(QString::fromStdString(names[i - 1]), QString::fromStdString(names[i]),
                               Qt::CaseInsensitive), 0)
        << names[i - 1] << " before " << names[i];
  for (const char* n : {"MARTIN", "D'ARGENSON", "LEFÈVRE", "SAINT MARTIN"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  EXPECT_EQ(F()->ComboBox1->ItemIndex(), 0);

  // After Déconnexion the session is closed, the list is hidden and the two menu items swap their
  // enabled state.
  MenuItem({"Orvela", "Déconnexion"})->Click();
  EXPECT_EQ(MainSessionOpen, 0);
  EXPECT_FALSE(F()->ComboBox1->Visible());
  EXPECT_TRUE(MenuItem({"Orvela", "Connexion"})->Enabled());
  EXPECT_FALSE(MenuItem({"Orvela", "Déconnexion"})->Enabled());
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(CallsDb, TheGuideBarShowsTheFirstTenTitlesAndTheirTexts) {
  Connect();
  // Edit8 is cleared so the business code seen afterwards comes from choosing the client.
  F()->Edit8->SetText("");
  F()->Edit4->SetText("MARTIN");
  // The quotes are expected as stored in the titles, escaped with a backslash.
  const std::vector<std::string> expected = {
      "Accès handicapés",     "Adresse du cabinet", "Conduite à tenir en cas d\\'urgence", "Congés",
      "Documents à fournir", "Horaires d\\'ouverture", "Messages urgents", "Moyens de paiement",
      "Numéros utiles",       "Prise de rendez-vous"};
  TSpeedBouton* bar[] = {F()->SpeedBouton1, F()->SpeedBouton2, F()->SpeedBouton3, F()->SpeedBouton4,
                         F()->SpeedBouton5, F()->SpeedBouton6, F()->SpeedBouton7, F()->SpeedBouton8,
                         F()->SpeedBouton9, F()->SpeedBouton10};
  std::vector<std::string> shown;
  for (TSpeedBouton* b : bar) shown.push_back(b->Caption());
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(F()->Edit8->Text(), "12") << "the business code follows the guide bar";

  // The title with a quote still finds its text.
  F()->SpeedBouton3->Click();
  EXPECT_TRUE(F()->Panel6->Visible());
  EXPECT_NE(F()->Memo1->Text().find("appeler le 15"), std::string::npos) << F()->Memo1->Text();
  F()->Panel7->Click();
  EXPECT_FALSE(F()->Panel6->Visible());
  F()->SpeedBouton6->Click();
  EXPECT_NE(F()->Memo1->Text().find("8h30"), std::string::npos) << F()->Memo1->Text();

  // A client whose name has a quote, then names that find nothing.
  struct Case {
    const char* client;
    bool someTitles;
    const char* bip;
  };
  // A name that finds nothing has no business code: the earlier client's is not his.
  const Case cases[] = {{"D'ARGENSON", true, "34"},
                        {"LEFÈVRE", true, "56"},
                        {"x' OR '1'='1", false, ""},
                        {"MARTIN' -- ", false, ""}};
  const std::string before = Fingerprint();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    F()->Edit4->SetText(c.client);
    EXPECT_EQ(!F()->SpeedBouton1->Caption().empty(), c.someTitles);
    EXPECT_EQ(F()->Edit8->Text(), c.bip);
  }
  EXPECT_EQ(Fingerprint(), before);

  // Closing the session leaves the captions; their buttons then do nothing.
  F()->Edit4->SetText("MARTIN");
  // Once disconnected, the bar keeps its captions, but clicking a button fetches no text into
  // Memo1.
  F()->Dconnexion1Click(nullptr);
  EXPECT_EQ(F()->SpeedBouton1->Caption(), "Accès handicapés");
  F()->Memo1->Clear();
  F()->SpeedBouton1->Click();
  EXPECT_EQ(F()->Memo1->Text(), "");
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(CallsDb, ChoosingAClientOrAnExtensionsClientOpensItsPageAndLooksUpTheCaller) {
  Connect();
  std::vector<std::string> navigations;
  // Records each navigation and cancels it, so no page is actually loaded.
  F()->WebBrowser1->OnBeforeNavigate2 = [&](toolkit::TObject*, const std::string& url, bool& cancel) {
    navigations.push_back(url);
    cancel = true;
  };
  const std::string page = "http://" + standin::DbHost() + "/cgi-bin/orvela/bon.pl?base=";
  F()->pop(F()->ListBox1, "0147990002");
  F()->pop(F()->ListBox2, "0556990001");
  // These two Form9 edits supply the caller numbers looked up after clicking ListBox1 and ListBox2
  // respectively.
  auto* edit3 = dynamic_cast<toolkit::TEdit*>(Form9->FindComponent("Edit3"));
  auto* edit5 = dynamic_cast<toolkit::TEdit*>(Form9->FindComponent("Edit5"));
  ASSERT_TRUE(edit3 && edit5);
  edit3->SetText("0147556677");
  edit5->SetText("0612345678");
  struct Case {
    toolkit::TListBox* list;
    const char* url;
    const char* caption;
    const char* nom;
  };
  // D'ARGENSON's quote is percent-encoded as %27, and each click also puts its edit's number into
  // the pop-up and looks it up.
  const Case cases[] = {{F()->ListBox1, "D%27ARGENSON", "0147556677", "N'DIAYE"},
                        {F()->ListBox2, "MARTIN", "0612345678", "DUPONT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    navigations.clear();
    c.list->SetItemIndex(0);
    c.list->Click();
    // The navigation is awaited by pumping events until the handler has recorded one.
    ASSERT_TRUE(PumpUntil([&] { return !navigations.empty(); }));
    EXPECT_EQ(navigations[0], page + c.url);
    EXPECT_EQ(Form5->Caption(), c.caption);
    EXPECT_EQ(Form5->nom->Caption(), c.nom);
  }

  navigations.clear();
  const int lefevre = F()->ComboBox1->Items()->IndexOf("LEFÈVRE");
  ASSERT_GE(lefevre, 0);
  F()->ComboBox1->SetItemIndex(lefevre);
  F()->ComboBox1->Click();
  ASSERT_TRUE(PumpUntil([&] { return !navigations.empty(); }));
  // "È" is sent as its Windows-1252 byte, 0xC8, percent-encoded.
  EXPECT_EQ(navigations[0], page + "LEF%C8VRE");
  EXPECT_TRUE(dialogs.empty());
}

// The pop-up's connection is lost while the server cannot be reached: the look-ups find nothing
// meanwhile, not tried again at every call event, and find the callers again once the server
// is back.
TEST_F(CallsDb, ThePopUpConnectsAgainOnceTheServerIsBack) {
  // The test drives the clock, so the retry interval passes only when it advances it.
  platform::DrivenClock clock(500000);
  Form5->SetCaption("0612345678");
  Form5->Button5Click(nullptr);
  ASSERT_EQ(Form5->nom->Caption(), "DUPONT");
  ASSERT_TRUE(Form5->Session()->IsOpen());

  // A port where nothing listens stands for the server being down.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, standin::DbHost().c_str(), &a.sin_addr);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(probe);
  // Puts the connection port back on every way out of the test, failed asserts included.
  struct Restore {
    ~Restore() { MysqlConnectionPort() = 0; }
  } restore;
  MysqlSession admin;
  ASSERT_TRUE(admin.Open(standin::DbHost()));
  // A second session kills the pop-up's server thread to drop its connection. The port override
  // then makes any reconnect fail.
  const auto thread = Form5->Session()->Library().Api().mysql_thread_id(Form5->Session()->Handle());
  MysqlConnectionPort() = ntohs(a.sin_port);
  admin.Query("KILL " + std::to_string(thread));

  Form5->Button5Click(nullptr);
  EXPECT_EQ(Form5->nom->Caption(), "");
  EXPECT_FALSE(Form5->Session()->IsOpen());
  MysqlConnectionPort() = 0;  // the server is back
  // The failure was just now, so the throttle skips the reconnect and the look-up finds nobody.
  Form5->Button5Click(nullptr);
  EXPECT_EQ(Form5->nom->Caption(), "") << "not tried again so soon after the failure";
  // Once the retry interval has passed, the next look-up reconnects and finds the caller again.
  clock.Advance(MysqlRetryThrottle::kRetryInterval);
  Form5->Button5Click(nullptr);
  EXPECT_EQ(Form5->nom->Caption(), "DUPONT");
  EXPECT_TRUE(PopupConnected);
  EXPECT_TRUE(dialogs.empty());
}

}  // namespace
