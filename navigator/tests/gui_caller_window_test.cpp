// The caller pop-up and the main window's call and page hooks that need no database: the
// pop-up's layout, the number grouping, the client page address, "Remplir" on the page forms,
// the look-ups without a connection, the CTI stop button, the guide bar without a session, the
// date picker and the current client read from the page title.
#include "navigator/mysql_session.h"
#include "navigator/speed_bouton.h"
#include "navigator/tests/navigator_fixture.h"
#include "telephony/tapi_line.h"
#include "testsupport/web_peer.h"

using namespace navtest;
using namespace navigator;

namespace {

// Nothing listens there: connections are refused at once.
constexpr const char* kNoServer = "127.0.0.253";

// Starts the program without opening a line and hooks WebBrowser1 so that every address it is
// about to open is recorded in order in navigations. While stopNavigations is true the navigation
// is also cancelled, so a test that names a server which does not exist never waits on a page.
class CallerWindow : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    StartProgram();
    // Navigations are recorded and stopped, so no page of an absent server is waited for.
    F()->WebBrowser1->OnBeforeNavigate2 = [this](toolkit::TObject*, const std::string& url, bool& cancel) {
      navigations.push_back(url);
      // The flag is read on each navigation rather than captured once, so a test can set it to
      // false after SetUp and let real pages load.
      cancel = stopNavigations;
    };
  }
  // Holds the cancelled navigations too; tests clear it before the action whose navigation they
  // check.
  std::vector<std::string> navigations;
  bool stopNavigations = true;
};

TEST_F(CallerWindow, IsASmallStayOnTopToolWindowInTheTopRightCorner) {
  TForm5* w = Form5;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->BorderStyle(), toolkit::bsToolWindow);
  EXPECT_EQ(w->FormStyle(), toolkit::fsStayOnTop);
  EXPECT_EQ(w->ClientWidth(), 283);
  EXPECT_EQ(w->ClientHeight(), 58);
  EXPECT_EQ(w->Top(), 0);
  // Places the window's right edge one pixel inside the screen: on a 1920-pixel screen with a
  // 290-pixel window, Left is 1920 - 290 - 1 = 1629.
  EXPECT_EQ(w->Left(), toolkit::Screen->Width() - w->Width() - 1);
  EXPECT_FALSE(w->Visible());
  EXPECT_FALSE(PopupConnected);
  struct Place {
    toolkit::TControl* c;
    int left, top;
    bool visible;
  };
  // A left of -1 means the position is not checked and only the visibility is. The hidden BitBtn1
  // at 0,2 is sized just below the 283×58 client area.
  const Place places[] = {{w->nom, 16, 2, true},      {w->prenom, 184, 4, true}, {w->adresse, 16, 21, true},
                          {w->tel, 16, 40, true},     {w->fax, 130, 40, true},   {w->id, -1, -1, false},
                          {w->BitBtn1, 0, 2, false},  {w->Button1, 224, 40, true}, {w->Button3, -1, -1, false},
                          {w->Button4, -1, -1, false}, {w->Button5, -1, -1, false}, {w->Button6, -1, -1, false}};
  for (const Place& p : places) {
    SCOPED_TRACE(p.c->Name());
    if (p.left >= 0) {
      EXPECT_EQ(p.c->Left(), p.left);
      EXPECT_EQ(p.c->Top(), p.top);
    }
    EXPECT_EQ(p.c->Visible(), p.visible);
  }
  EXPECT_EQ(w->BitBtn1->Width(), 281);
  EXPECT_EQ(w->BitBtn1->Height(), 56);
  EXPECT_EQ(w->Button1->Caption(), "Remplir");
  EXPECT_TRUE(w->nom->Font().Bold());
  EXPECT_TRUE(w->tel->Font().Bold());
  EXPECT_EQ(w->tel->Font().Color(), toolkit::clRed);
}

// The first ten characters always give five groups of two joined by four separators, and missing
// characters give empty groups: "0123" is split into 01, 23, "", "", "" and becomes "01.23...",
// and an empty number becomes four separators alone.
TEST(CallerNumber, GroupsOfTwoJoinedByTheSeparator) {
  struct Case {
    const char* number;
    const char* separator;
    const char* grouped;
  };
  const Case cases[] = {
      {"0611223344", ".", "06.11.22.33.44"},
      {"0123", ".", "01.23..."},
      {"012", "-", "01-2---"},
      {"061122334455", " ", "06 11 22 33 44"},  // past the tenth character nothing is kept
      {"0611223344", "", "0611223344"},
      {"0611223344", " - ", "06 - 11 - 22 - 33 - 44"},
      {"", ".", "...."},
      // Characters, never bytes of one: fullwidth digits, accented letters precomposed and as a
      // letter with its combining accent.
      {"０６１１２２３３４４", ".",
       "０６.１１.２２.３３.４４"},
      {"aélodie", " ", "aé lo di e "},
      {"aélodie", " ", "aé lo di e "},
      {"éèêëàâîïôùûç", "-",
       "éè-êë-àâ-îï-ôù"},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupCallerNumber(c.number, c.separator), c.grouped) << c.number;
}

// Only a non-empty string of ASCII digits is accepted, and "1" shows there is no minimum length. A
// trailing space, a sign, a hex prefix, a dash or SQL text are each refused.
TEST(DirectDialNumber, OnlyDigitsReachTheStatement) {
  struct Case {
    const char* number;
    bool ok;
  };
  const Case cases[] = {{"0556990001", true}, {"1", true},         {"", false},
                        {"0556990001 ", false}, {"0 or 1=1", false}, {"+33556990001", false},
                        {"05-56", false},      {"0x1F", false},     {"1;DROP TABLE clients", false}};
  for (const Case& c : cases) EXPECT_EQ(IsDirectDialNumber(c.number), c.ok) << '"' << c.number << '"';
}

// The host comes first with no scheme added. The name is encoded byte by byte from Windows-1252,
// so È gives %C8, and a space gives %20. &, = and # are encoded so that a name cannot add
// parameters. "&keys=" is appended only when keys is not empty.
TEST(ClientPage, NameAndKeyArePercentEncodedFromWindows1252) {
  struct Case {
    const char* client;
    const char* keys;
    const char* url;
  };
  const Case cases[] = {
      {"MARTIN", "", "srv/cgi-bin/orvela/bon.pl?base=MARTIN"},
      {"D'ARGENSON", "", "srv/cgi-bin/orvela/bon.pl?base=D%27ARGENSON"},
      {"LEFÈVRE", "", "srv/cgi-bin/orvela/bon.pl?base=LEF%C8VRE"},
      {"SAINT MARTIN", "05032024", "srv/cgi-bin/orvela/bon.pl?base=SAINT%20MARTIN&keys=05032024"},
      {"A&keys=1#x", "", "srv/cgi-bin/orvela/bon.pl?base=A%26keys%3D1%23x"},
      {"", "", "srv/cgi-bin/orvela/bon.pl?base="},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientPageUrl("srv", c.client, c.keys), c.url) << c.client;
}

// kNoServer refuses at once, so each look-up fails quickly. Both settings of CheckBox_4 must clear
// the old name and hide BitBtn1. Only the Remplir button depends on the setting: it is shown when
// auto-fill is off.
TEST_F(CallerWindow, WithoutAConnectionTheLookUpsFindNothingAndSayNothing) {
  F()->ComboBox_2->SetText(kNoServer);
  for (bool autoFill : {false, true}) {
    SCOPED_TRACE(autoFill);
    F()->CheckBox_4->SetChecked(autoFill);
    Form5->nom->SetCaption("old");
    Form5->SetCaption("0612345678");
    Form5->Button5Click(nullptr);
    EXPECT_FALSE(PopupConnected);
    EXPECT_EQ(Form5->nom->Caption(), "");
    EXPECT_FALSE(Form5->BitBtn1->Visible());
    EXPECT_EQ(Form5->Button1->Visible(), !autoFill);
  }
  toolkit::TCloseAction action = toolkit::caHide;
  Form5->FormClose(Form5, action);
  // Closing the pop-up after a failed look-up leaves its session closed, and none of these steps
  // may show a box.
  EXPECT_FALSE(Form5->Session()->IsOpen());
  EXPECT_TRUE(dialogs.empty());
}

// The pages come from real web servers on loopback: the server the address box names, and
// another site (another port of the same host) that sends itself to the same script paths.
TEST_F(CallerWindow, RemplirWritesThePersonIntoTheFormOfTheServersPagesOnly) {
  // Two servers on the same host at different ports. The second one serves the same script paths,
  // and the same paths under /x, so that only the host and port tell the two apart.
  testsupport::WebPeer server("127.0.0.1"), other("127.0.0.1");
  ASSERT_TRUE(server.Running()) << server.Why();
  ASSERT_TRUE(other.Running()) << other.Why();
  const std::string form = "<html><body><form name=\"menuform\">"
                           "<input name=\"rec\"><input name=\"prenom\"><input name=\"tel\">"
                           "<input name=\"fax\"><input name=\"adresse\"><input name=\"iddd\">"
                           "</form></body></html>";
  for (const char* script : {"rec.pl", "sup.pl", "supv.pl", "bon.pl"}) {
    server.Add(std::string("/cgi-bin/orvela/") + script, form);
    other.Add(std::string("/cgi-bin/orvela/") + script, form);
    other.Add(std::string("/x/cgi-bin/orvela/") + script, form);
  }
  F()->ComboBox_2->SetText(server.HostPort());
  F()->CheckBox_4->SetChecked(false);
  // Lets the pages really load, since Remplir writes into the form of the page on screen.
  stopNavigations = false;
  struct Case {
    std::string page;
    const char* nom;
    const char* fax;  // the other labels are fixed below
    // rec, prenom, tel, fax, adresse, iddd afterwards
    std::vector<std::string> fields;
  };
  // rec keeps the "typed" value each case starts with, and the other fields stay empty.
  const std::vector<std::string> untouched = {"typed", "", "", "", "", ""};
  const Case cases[] = {
      {server.Url("/cgi-bin/orvela/rec.pl?base=MARTIN"), "DUPONT", "", {"DUPONT", "", "", "", "", ""}},
      {server.Url("/cgi-bin/orvela/rec.pl"), "", "", untouched},  // empty name keeps the field
      {server.Url("/cgi-bin/orvela/sup.pl"), "DUPONT", "", {"typed", "Jean", "0612345678", "", "12 rue", "123"}},
      {server.Url("/cgi-bin/orvela/supv.pl"), "DUPONT", "0556", {"typed", "Jean", "0612345678", "0556", "12 rue", "123"}},
      {server.Url("/cgi-bin/orvela/sup.pl?base=X"), "DUPONT", "0556", untouched},
      {server.Url("/cgi-bin/orvela/supv.pl?x"), "DUPONT", "0556", untouched},
      {server.Url("/cgi-bin/orvela/bon.pl?base=MARTIN"), "DUPONT", "0556", untouched},
      {other.Url("/cgi-bin/orvela/rec.pl"), "DUPONT", "0556", untouched},
      {other.Url("/cgi-bin/orvela/sup.pl"), "DUPONT", "0556", untouched},
      {other.Url("/x/cgi-bin/orvela/supv.pl"), "DUPONT", "0556", untouched},
      {"http://localhost:" + std::to_string(server.Port()) + "/cgi-bin/orvela/sup.pl", "DUPONT", "0556", untouched},
  };
  const char* names[] = {"rec", "prenom", "tel", "fax", "adresse", "iddd"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_TRUE(Load(c.page));
    // Checking that Label1 shows the address ensures Remplir acts on this case's page and not on
    // the one loaded before it.
    ASSERT_EQ(F()->Label1->Caption(), c.page);
    // Resets the fields for each case, so a value left by an earlier case cannot pass for a write.
    for (const char* n : names) F()->WebBrowser1->SetFormFieldValue("menuform", n, std::string(n) == "rec" ? "typed" : "");
    Form5->nom->SetCaption(c.nom);
    Form5->prenom->SetCaption("Jean");
    Form5->tel->SetCaption("0612345678");
    Form5->fax->SetCaption(c.fax);
    Form5->adresse->SetCaption("12 rue");
    Form5->id->SetCaption("123");
    Form5->Button1->Click();
    std::vector<std::string> got;
    for (const char* n : names) got.push_back(F()->WebBrowser1->FormFieldValue("menuform", n));
    EXPECT_EQ(got, c.fields);
  }
}

TEST_F(CallerWindow, TheXButtonSuspendsAndResumesCallHandling) {
  struct Step {
    const char* caption;
    toolkit::TColor colour;
    const char* hint;
    int stopped;
  };
  // Clicks alternate: the first stops call handling and shows a navy "+", the second resumes it
  // with a red "X". CtiStopped follows as 1, then 0, then 1.
  const Step steps[] = {{"+", toolkit::clNavy, "Redémarrage du CTI", 1}, {"X", toolkit::clRed, "Arrêt du CTI", 0},
                        {"+", toolkit::clNavy, "Redémarrage du CTI", 1}};
  EXPECT_EQ(CtiStopped, 0);
  for (const Step& s : steps) {
    F()->SpeedButton4->Click();
    EXPECT_EQ(F()->SpeedButton4->Caption(), s.caption);
    EXPECT_EQ(F()->SpeedButton4->Font().Color(), s.colour);
    EXPECT_EQ(F()->SpeedButton4->Hint(), s.hint);
    EXPECT_EQ(CtiStopped, s.stopped);
  }
}

// All three look-ups stop at the same "Sélectionnez connexion" box, which uses "\r" as its line
// break. Button2 keeps its "CTI" caption and ListBox1 stays empty.
TEST_F(CallerWindow, LookUpsThatNeedTheMainSessionSaySoWhenItIsClosed) {
  F()->EditCallerIDNumber->SetText("0556990001");
  F()->Button4->Click();
  F()->Button12->Click();
  F()->pop(F()->ListBox1, "0556990001");
  ASSERT_EQ(dialogs.size(), 3u);
  for (const ShownDialog& d : dialogs) EXPECT_EQ(d.text, "Dans le menu Orvela\r         Sélectionnez connexion");
  EXPECT_EQ(F()->Button2->Caption(), "CTI");
  EXPECT_EQ(F()->ListBox1->Items()->Count(), 0);

  dialogs.clear();
  F()->ComboBox_2->SetText(kNoServer);
  // A refused connection gives exactly one failure box. The menu stays as it was before
  // connecting: Connexion is enabled, Déconnexion is disabled, and ComboBox1 stays hidden.
  F()->Connexion1Click(nullptr);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "La connexion a echouee");
  EXPECT_EQ(MainSessionOpen, 0);
  EXPECT_FALSE(F()->ComboBox1->Visible());
  EXPECT_TRUE(MenuItem({"Orvela", "Connexion"})->Enabled());
  EXPECT_FALSE(MenuItem({"Orvela", "Déconnexion"})->Enabled());
}

TEST_F(CallerWindow, WithoutASessionTheGuideBarSaysSoAndItsButtonsDoNothing) {
  struct Case {
    const char* client;
    const char* first;
    const char* second;
  };
  // Setting Edit4 alone updates the guide bar. "non" and an empty name leave both captions blank,
  // while any other name, quotes included, gives "Sql connexion" / "impossible". SpeedBouton3
  // stays blank in every case.
  const Case cases[] = {{"MARTIN", "Sql connexion", "impossible"}, {"non", "", ""}, {"D'ARGENSON", "Sql connexion", "impossible"}, {"", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    F()->Edit4->SetText(c.client);
    EXPECT_EQ(F()->SpeedBouton1->Caption(), c.first);
    EXPECT_EQ(F()->SpeedBouton2->Caption(), c.second);
    EXPECT_EQ(F()->SpeedBouton3->Caption(), "");
    // Clicking either button without a session must neither show Panel6 nor open a box.
    F()->SpeedBouton1->Click();
    F()->SpeedBouton2->Click();
    EXPECT_FALSE(F()->Panel6->Visible());
  }
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(CallerWindow, TheDatePickerOpensTheCurrentClientsPageForTheDay) {
  struct Case {
    int y, m, d;
    const char* client;
    const char* url;
    const char* day;
    const char* month;
  };
  const Case cases[] = {
      {2024, 3, 5, "MARTIN", "http://srv/cgi-bin/orvela/bon.pl?base=MARTIN&keys=05032024", "5", "3"},
      {2025, 12, 31, "SAINT MARTIN", "http://srv/cgi-bin/orvela/bon.pl?base=SAINT%20MARTIN&keys=31122025", "31", "12"},
  };
  F()->ComboBox_2->SetText("srv");
  for (const Case& c : cases) {
    navigations.clear();
    F()->Edit4->SetText(c.client);
    F()->DateTimePicker1->SetDate(toolkit::EncodeDate(c.y, c.m, c.d));
    F()->DateTimePicker1->CloseUp();
    // The navigation is waited for by pumping messages instead of being checked right after
    // CloseUp.
    ASSERT_TRUE(PumpUntil([&] { return !navigations.empty(); }));
    EXPECT_EQ(navigations[0], c.url);
    EXPECT_EQ(F()->Edit5->Text(), c.day);
    EXPECT_EQ(F()->Edit6->Text(), c.month);
    EXPECT_EQ(F()->Edit7->Text(), std::to_string(c.y));
  }
}

TEST_F(CallerWindow, TheCurrentClientIsTheTitleOfTheLastPageThatHasOne) {
  stopNavigations = false;
  struct Step {
    const char* file;
    const char* html;
    const char* client;
  };
  // The page without a title keeps the client found on the page before it. Edit4 starts as "non"
  // before any page is loaded.
  const Step steps[] = {
      {"a.html", "<html><head><title>MARTIN</title></head><body>a</body></html>", "MARTIN"},
      {"b.html", "<html><body>no title</body></html>", "MARTIN"},
      {"c.html", "<html><head><title>D'ARGENSON</title></head><body>c</body></html>", "D'ARGENSON"},
  };
  EXPECT_EQ(F()->Edit4->Text(), "non");
  for (const Step& s : steps) {
    const std::string url = PagePath(s.file, s.html);
    ASSERT_TRUE(Load(url));
    // Waiting until Label1 shows the address ensures Edit4 is read after the page has been
    // handled.
    ASSERT_TRUE(PumpUntil([&] { return F()->Label1->Caption() == url; })) << F()->Label1->Caption();
    EXPECT_EQ(F()->Edit4->Text(), s.client) << s.file;
  }
  // Without a session the guide bar tells so for the client found.
  EXPECT_EQ(F()->SpeedBouton1->Caption(), "Sql connexion");
}

// With Edit4 empty, neither SpeedButton3 nor SpeedButton2 opens its form. Once a client is set,
// the guide opens with that client as its caption.
TEST_F(CallerWindow, GuideAndDialerButtonsNeedACurrentClient) {
  F()->SpeedButton3->Click();
  F()->SpeedButton2->Click();
  EXPECT_FALSE(Form2->Visible());
  EXPECT_FALSE(Form3->Visible());
  F()->Edit4->SetText("MARTIN");
  F()->SpeedButton3->Click();
  EXPECT_TRUE(Form2->Visible());
  EXPECT_EQ(Form2->Caption(), "MARTIN");
}

}  // namespace

namespace {

namespace sim = platform::tapisim;

// The line device chosen in the settings panel, over the simulated provider.
class DeviceChoice : public NavigatorTest {
 protected:
  // One simulated device with two addresses and two media modes is added before StartProgram, so
  // it is already listed when the settings panel is filled.
  void SetUp() override {
    NavigatorTest::SetUp();
    sim::LineDeviceConfig line;
    line.name = "Accueil";
    line.addresses = {"201", "202"};
    line.mediaModes = platform::LINEMEDIAMODE_INTERACTIVEVOICE | platform::LINEMEDIAMODE_DATAMODEM;
    sim::AddLineDevice(line);
    StartProgram();
  }
  // Sets the index, then calls the change handler explicitly, so that its effects can be checked
  // right after.
  void Choose(int index) {
    F()->ComboBoxDevice->SetItemIndex(index);
    F()->ComboBoxDeviceChange(F()->ComboBoxDevice);
  }
  // Returns null when the component found is not a TComboBox; the test below asserts that both
  // boxes exist before using them.
  static toolkit::TComboBox* DialerBox(const char* name) {
    return dynamic_cast<toolkit::TComboBox*>(Form3->FindComponent(name));
  }
};

TEST_F(DeviceChoice, ADeviceOpensTheLineAndFillsTheDialersBoxesThePlaceholderClosesIt) {
  // The dialer's boxes must be there: a test that looked only when it found them could not fail.
  toolkit::TComboBox* media = DialerBox("ComboBox_MediaMode");
  toolkit::TComboBox* address = DialerBox("ComboBox_Address");
  ASSERT_NE(media, nullptr);
  ASSERT_NE(address, nullptr);
  // Index 1 opens device ID 0, so item 0 of the box is the placeholder. The media box lists the
  // modes in the order of the mask bits given in SetUp, and both boxes select their first item.
  Choose(1);
  EXPECT_TRUE(F()->TapiLine1->IsOpen());
  EXPECT_EQ(F()->TapiLine1->DeviceID, 0);
  EXPECT_EQ(Items(*media->Items()), (std::vector<std::string>{"INTERACTIVEVOICE", "DATAMODEM"}));
  EXPECT_EQ(media->ItemIndex(), 0);
  EXPECT_EQ(Items(*address->Items()), (std::vector<std::string>{"201", "202"}));
  EXPECT_EQ(address->ItemIndex(), 0);
  // Choosing the placeholder closes the line and empties both of the dialer's boxes.
  Choose(0);
  EXPECT_FALSE(F()->TapiLine1->IsOpen());
  EXPECT_EQ(media->Items()->Count(), 0);
  EXPECT_EQ(address->Items()->Count(), 0);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(DeviceChoice, OpeningFailuresAreReportedAndAMediaModeRefusalIsRetriedWithoutOwner) {
  struct Case {
    const char* name;
    platform::LONG code;
    int failures;  // lineOpenA calls that fail (-1: all)
    bool open;
    std::vector<toolkit::TMsgDlgType> boxes;
  };
  // A refused media mode first shows the warning and is retried. When the retry also fails, an
  // error is shown before the warning. Any other error code shows only the error box.
  const Case cases[] = {
      {"media mode, retry works", platform::LINEERR_INVALMEDIAMODE, 4, true, {toolkit::mtWarning}},
      {"media mode, retry fails", platform::LINEERR_INVALMEDIAMODE, -1, false, {toolkit::mtError, toolkit::mtWarning}},
      {"other error", platform::LINEERR_OPERATIONFAILED, -1, false, {toolkit::mtError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Choosing the placeholder first closes the line, so that Choose(1) opens it again under this
    // case's failures. The scripts are cleared afterwards, so the next case starts from a provider
    // that does not fail.
    Choose(0);
    dialogs.clear();
    sim::FailCall("lineOpenA", c.code, c.failures);
    Choose(1);
    sim::ClearScripts();
    EXPECT_EQ(F()->TapiLine1->IsOpen(), c.open);
    std::vector<toolkit::TMsgDlgType> types;
    for (const ShownDialog& d : dialogs) types.push_back(d.type);
    EXPECT_EQ(types, c.boxes);
    for (const ShownDialog& d : dialogs) {
      if (d.type == toolkit::mtError) {
        // rfind from position 0 returns 0 only when the text starts with the prefix, so this
        // checks a prefix and not an exact text.
        EXPECT_EQ(d.text.rfind("Error opening line device: ", 0), 0u) << d.text;
      } else {
        EXPECT_EQ(d.text, "This device is not 100% TAPI compliant");
      }
    }
  }
}

TEST_F(DeviceChoice, AnOfferedCallIsAcceptedWhenTheProviderOffersIt) {
  Choose(1);
  ASSERT_TRUE(F()->TapiLine1->IsOpen());
  sim::RingSpec ring;
  ring.caller = "0612345678";
  ring.called = "0556990001";
  ASSERT_NE(sim::Ring(ring), 0u);
  // The accept is waited for because it follows the simulated ring through the message loop, and
  // it must be sent exactly once.
  EXPECT_TRUE(PumpUntil([] { return !sim::JournalOf("lineAccept").empty(); }));
  EXPECT_EQ(sim::JournalOf("lineAccept").size(), 1u);
  EXPECT_TRUE(dialogs.empty()) << "neither number is handled while both ticks are off";
}

}  // namespace
