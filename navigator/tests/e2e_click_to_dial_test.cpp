// Click-to-dial end to end: a "kalmo:" link clicked in a client page of the stand-in Orvela
// server (its rows in the real MariaDB) dials through the stand-in CSTA server, and the call
// report reaches the server, which records it and answers into the hidden memo.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "navigator/mysql_session.h"
#include "navigator/tests/csta_window_fixture.h"
#include "standin/orvela/service_env.h"
#include "testsupport/web_input.h"
#include "testsupport/web_peer.h"

namespace navtest {
namespace {

using navigator::MysqlSession;

bool ServerAnswers() { return standin::StandinAnswers(); }

std::string Address() { return standin::StandinAddress(); }

// The server's logged call reports of one client, as request targets.
std::vector<std::string> Reports(const std::string& client) {
  std::vector<std::string> out;
  std::istringstream log(ReadFile(standin::StandinLog()));
  const std::string head = "GET\t/cgi-bin/kalmo.pl?base=" + client + "&";
  for (std::string line; std::getline(log, line);) {
    if (line.rfind(head, 0) != 0) continue;
    const std::string target = line.substr(4);
    out.push_back(target.substr(0, target.find('\t')));
  }
  return out;
}

class ClickToDialE2e : public CstaWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.Open(standin::DbHost()))
        << "no MariaDB on " << standin::DbHost() << " (scripts/services start): " << db.LastError();
    ASSERT_TRUE(ServerAnswers()) << "no stand-in server on " << Address() << " (scripts/services start)";
    CstaWindowTest::SetUp();
    if (HasFatalFailure()) return;
    // A client and patient of their own per test, with numbers no seed row or other test uses:
    // the server's log keeps the reports of earlier tests, and other tests look numbers up.
    static int serial = 0;
    client = "dial" + std::to_string(getpid()) + "n" + std::to_string(++serial);
    ClearRows();
    db.Query("INSERT INTO clients (nom, raison_sociale, activite, tel, bip) VALUES ('" + client +
             "','Cabinet Dial','Médecin','0556998877','7709')");
    db.Query("INSERT INTO patients (client, nom, prenom, tel) VALUES ('" + client + "','Durand','Luc','0699887766')");
    const auto r = db.Query("SELECT id FROM patients WHERE client='" + client + "'");
    ASSERT_EQ(r.rows.size(), 1u);
    patientId = r.rows[0][0];
    F()->ComboBox_2->SetText(Address());
    // The business code is read by the main window's own session, as an operator has it.
    ASSERT_EQ(standin::StandinPort(), 80) << "the server address is also the database host: port 80 only";
    F()->Connexion1Click(nullptr);
    ASSERT_EQ(navigator::MainSessionOpen, 1) << (dialogs.empty() ? "" : dialogs.back().text);
    F()->code_aff->SetChecked(false);
    F()->CheckB_ox1->SetChecked(false);
    F()->C_heckBox1->SetChecked(false);
    F()->edit_0->SetText("0");
    F()->E_dit9->SetText("4530");
    page = "http://" + Address() + "/cgi-bin/orvela/bon.pl?base=" + client;
    ASSERT_TRUE(Load(page)) << F()->WebBrowser1->LocationURL();
    ASSERT_EQ(F()->Edit4->Text(), client) << "the page's title names the client";
    ASSERT_TRUE(PumpUntil([] { return F()->Edit8->Text() == "7709"; })) << "his business code is read";
    F()->Memo2->Clear();
    F()->Memo2->Lines()->Add("avant");
    dialogs.clear();
  }
  void TearDown() override {
    ClearRows();
    CstaWindowTest::TearDown();
  }
  void ClearRows() {
    db.Query("DELETE FROM clients WHERE nom='" + client + "'");
    db.Query("DELETE FROM patients WHERE client='" + client + "'");
    db.Query("DELETE FROM appels WHERE base='" + client + "'");
  }
  // Clicks the first link of the page whose target starts with the text, as the operator does.
  void Click(const std::string& hrefStart) {
    ASSERT_TRUE(testsupport::OperatorClick(F()->WebBrowser1->View(), "a[href^=\"" + hrefStart + "\"]")) << hrefStart;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const ShownDialog& d : dialogs) out.push_back(d.text);
    return out;
  }
  std::vector<std::string> Dialled() const {
    std::vector<std::string> out;
    for (const standin::CstaCallRequest& c : peer.CallRequests()) out.push_back(c.station + " " + c.number);
    return out;
  }
  int StoredCalls() {
    const auto r = db.Query("SELECT COUNT(*) FROM appels WHERE base='" + client + "'");
    return r.rows.empty() ? -1 : std::stoi(r.rows[0][0]);
  }

  MysqlSession db;
  std::string client, patientId, page;
};

TEST_F(ClickToDialE2e, ClickedLinksDialWithTheirPrefixesAndAreReported) {
  ASSERT_TRUE(Monitor(1));
  ASSERT_TRUE(Monitor(2));
  struct Case {
    std::string link;  // start of the link's target
    bool code, outside, mask;
    std::string dialled, report;
  };
  const std::vector<Case> cases = {
      {"kalmo:05 56", false, false, false, "0556998877",
       "item=app-fixe&tel=0556998877&pat=non&id="},
      {"kalmo:05 56", true, true, true, "7709" "0" "0556998877",
       "item=app-fixe&tel=0556998877&pat=non&id="},
      {"kalmo:p:", false, true, true, "0" "4530" "0699887766",
       "item=app-port&tel=0699887766&pat=oui&id=" + patientId},
      {"kalmo:p:", true, false, false, "7709" "0699887766",
       "item=app-port&tel=0699887766&pat=oui&id=" + patientId},
  };
  dialogAnswer = toolkit::mrYes;
  std::vector<std::string> dialled, reports;
  for (const Case& c : cases) {
    F()->code_aff->SetChecked(c.code);
    F()->CheckB_ox1->SetChecked(c.outside);
    F()->C_heckBox1->SetChecked(c.mask);
    F()->Memo2->Clear();
    dialogs.clear();
    const int stored = StoredCalls();
    Click(c.link);
    ASSERT_TRUE(PumpUntil([&] { return F()->Memo2->Lines()->Count() >= 2; })) << c.link;
    EXPECT_EQ(Texts(), std::vector<std::string>{"Voulez-vous appeler le numéro " + c.dialled + " ?"}) << c.link;
    dialled.push_back(Station(1) + " " + c.dialled);
    reports.push_back("/cgi-bin/kalmo.pl?base=" + client + "&" + c.report);
    // The peer records the request on its own thread.
    EXPECT_TRUE(PumpUntil([&] { return Dialled().size() >= dialled.size(); })) << c.link;
    EXPECT_EQ(Dialled(), dialled) << c.link;
    EXPECT_EQ(Reports(client), reports) << c.link;
    EXPECT_EQ(StoredCalls(), stored + 1) << c.link;
    const auto lines = Items(*F()->Memo2->Lines());
    EXPECT_EQ(lines[0], "OK") << c.link;
    EXPECT_EQ(lines[1].rfind("appel ", 0), 0u) << lines[1];
    EXPECT_EQ(F()->WebBrowser1->LocationURL().find("kalmo:"), std::string::npos);
  }
}

// What the operator did not click on a page of the server asks nothing and dials nothing: a
// frame (hidden or another site's, whose script clicks), a redirect, a script of the server's
// page or of another site, and even his own click on another site's dial link. The same link
// clicked by the operator on the server's page asks and dials.
TEST_F(ClickToDialE2e, OnlyTheOperatorsClickOnTheServersPageDials) {
  testsupport::WebPeer foreign(ForeignHost(), {{"/redirect", "kalmo:0899000003"}});
  ASSERT_TRUE(foreign.Running()) << foreign.Why();
  foreign.Add("/ad.html", "<html><body><a href='kalmo:0899000002'>gagnez</a>"
                          "<script>document.querySelector('a').click()</script></body></html>");
  foreign.Add("/hidden.html", "<html><head><title>" + client + "</title></head><body>bienvenue"
                              "<iframe style='display:none' src='kalmo:0899000001'></iframe></body></html>");
  foreign.Add("/evil.html", "<html><head><title>" + client + "</title></head><body>"
                            "<a id='n' href='kalmo:0899000004'>appelez</a>"
                            "<script>document.getElementById('n').click()</script></body></html>");
  foreign.Add("/link.html", "<html><head><title>" + client + "</title></head><body>"
                            "<a id='n' href='kalmo:0899000005' style='font-size:40px'>appelez-nous</a></body></html>");
  ASSERT_TRUE(Monitor(1));
  dialogAnswer = toolkit::mrYes;
  const std::string serverPage = "http://" + Address() + "/cgi-bin/orvela/bon.pl?base=" + client;
  auto runInPage = [](const std::string& js) {
    F()->WebBrowser1->View()->page()->runJavaScript(QString::fromStdString(js));
  };
  struct Case {
    const char* name;
    std::string page;  // loaded first
    std::function<void()> act;
    std::string reported;  // the dial link the browser's handler gets
    bool dials;
  };
  const Case cases[] = {
      {"hidden frame on the server's page", serverPage,
       [&] { runInPage("var f=document.createElement('iframe');f.style.display='none';f.src='kalmo:0899000001';"
                       "document.body.appendChild(f)"); },
       "kalmo:0899000001", false},
      {"hidden frame on another site's page", foreign.Url("/hidden.html"), [] {}, "kalmo:0899000001", false},
      {"script click in another site's frame", serverPage,
       [&] { runInPage("var f=document.createElement('iframe');f.src='" + foreign.Url("/ad.html") +
                       "';document.body.appendChild(f)"); },
       "kalmo:0899000002", false},
      {"redirect", serverPage, [&] { F()->WebBrowser1->Navigate(foreign.Url("/redirect")); }, "kalmo:0899000003", false},
      {"script click on another site's page", foreign.Url("/evil.html"), [] {}, "kalmo:0899000004", false},
      {"script click on the server's page", serverPage,
       [&] { runInPage("document.querySelector('a[href^=\"kalmo:05\"]').click()"); }, "kalmo:05 56 99 88 77", false},
      {"script navigation on the server's page", serverPage, [&] { runInPage("location.href='kalmo:0556998877'"); },
       "kalmo:0556998877", false},
      {"new window from the server's page", serverPage, [&] { runInPage("window.open('kalmo:0556998877')"); },
       "kalmo:0556998877", false},
      {"operator's click on another site's link", foreign.Url("/link.html"), [this] { Click("kalmo:"); },
       "kalmo:0899000005", false},
      {"operator's click on the server's link", serverPage, [this] { Click("kalmo:05 56"); }, "kalmo:05 56 99 88 77",
       true},
  };
  std::vector<std::string> reported;
  const auto handler = F()->WebBrowser1->OnBeforeNavigate2;
  F()->WebBrowser1->OnBeforeNavigate2 = [&](toolkit::TObject* s, const std::string& url, bool& cancel) {
    if (url.rfind("kalmo:", 0) == 0) reported.push_back(url);
    handler(s, url, cancel);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reported.clear();
    dialogs.clear();
    const size_t calls = peer.CallRequests().size();
    ASSERT_TRUE(Load(c.page));  // some pages act while they load
    F()->Edit4->SetText(client);
    c.act();
    // The browser has handed the link over: whatever the handler does, it has done.
    ASSERT_TRUE(PumpUntil([&] { return std::count(reported.begin(), reported.end(), c.reported) > 0; }))
        << (reported.empty() ? "nothing reported" : reported.back());
    for (int i = 0; i < 10; ++i) platform::ProcessMessages();
    if (!c.dials) {
      EXPECT_EQ(Texts(), std::vector<std::string>{});
      EXPECT_EQ(peer.CallRequests().size(), calls);
      continue;
    }
    EXPECT_EQ(Texts(), std::vector<std::string>{"Voulez-vous appeler le numéro 0556998877 ?"});
    EXPECT_TRUE(PumpUntil([&] { return peer.CallRequests().size() > calls; }));
    EXPECT_EQ(Dialled().back(), Station(1) + " 0556998877");
  }
  // None of the others reached the server or the switch.
  EXPECT_EQ(Reports(client).size(), 1u);
  EXPECT_EQ(Dialled(), std::vector<std::string>{Station(1) + " 0556998877"});
}

TEST_F(ClickToDialE2e, AnsweringNoDialsAndReportsNothing) {
  ASSERT_TRUE(Monitor(1));
  dialogAnswer = toolkit::mrNo;
  Click("kalmo:05 56");
  // The answer comes inside the click's handler, which has returned once the question shows.
  ASSERT_TRUE(PumpUntil([&] { return !dialogs.empty(); }));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Voulez-vous appeler le numéro 0556998877 ?"});
  EXPECT_TRUE(Dialled().empty());
  EXPECT_TRUE(Reports(client).empty());
  EXPECT_EQ(Items(*F()->Memo2->Lines()), std::vector<std::string>{"avant"});
}

TEST_F(ClickToDialE2e, TheSecondControlDialsWhenTheFirstCannot) {
  ASSERT_TRUE(Monitor(2));  // the first extension is not monitored: its control refuses
  dialogAnswer = toolkit::mrYes;
  Click("kalmo:05 56");
  ASSERT_TRUE(PumpUntil([&] { return F()->Memo2->Lines()->Count() >= 2; }));
  EXPECT_TRUE(PumpUntil([&] { return !Dialled().empty(); }));
  EXPECT_EQ(Dialled(), std::vector<std::string>{Station(2) + " 0556998877"});
  EXPECT_EQ(Reports(client), std::vector<std::string>{"/cgi-bin/kalmo.pl?base=" + client +
                                                      "&item=app-fixe&tel=0556998877&pat=non&id="});
  EXPECT_EQ(Texts(), std::vector<std::string>{"Voulez-vous appeler le numéro 0556998877 ?"});
}

TEST_F(ClickToDialE2e, WhenNeitherControlCanDialNothingIsReported) {
  dialogAnswer = toolkit::mrYes;
  Click("kalmo:p:");
  ASSERT_TRUE(PumpUntil([&] { return dialogs.size() >= 2; }));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Voulez-vous appeler le numéro 0699887766 ?",
                                               std::string("Erreur sur appel 0699887766\r\n") + navigator::kNoCstaConnection}));
  EXPECT_TRUE(Dialled().empty());
  EXPECT_TRUE(Reports(client).empty());
  EXPECT_EQ(StoredCalls(), 0);
  EXPECT_EQ(Items(*F()->Memo2->Lines()), std::vector<std::string>{"avant"});
}

TEST_F(ClickToDialE2e, AConnectedServerThatMonitorsNoExtensionGivesTheControlsReason) {
  // The server refuses the monitor: the connection is open, no extension is watched.
  peer.SetMonitorResult(Station(1), 5);
  ASSERT_TRUE(Monitor(1));
  ASSERT_TRUE(W()->CSTA1->Connected());
  dialogAnswer = toolkit::mrYes;
  Click("kalmo:05 56");
  ASSERT_TRUE(PumpUntil([&] { return dialogs.size() >= 2; }));
  ASSERT_EQ(Texts().size(), 2u);
  EXPECT_EQ(Texts()[1], "Erreur sur appel 0556998877\r\nCSTA: aucun poste sous surveillance");
  EXPECT_TRUE(Dialled().empty());
}

TEST_F(ClickToDialE2e, AReportThatFailsLeavesTheMemoAsItWas) {
  ASSERT_TRUE(Monitor(1));
  // The server's page is on show, then the server goes: the call is placed, its report cannot
  // be sent.
  auto gone = std::make_unique<testsupport::WebPeer>(ForeignHost());
  ASSERT_TRUE(gone->Running()) << gone->Why();
  gone->Add("/cgi-bin/orvela/bon.pl", "<html><body><a href='kalmo:05 56 99 88 77'>05 56 99 88 77</a></body></html>");
  F()->ComboBox_2->SetText(gone->HostPort());
  ASSERT_TRUE(Load(gone->Url("/cgi-bin/orvela/bon.pl")));
  gone.reset();
  dialogAnswer = toolkit::mrOk;
  int asked = 0;
  toolkit::SetDialogResponder([&](toolkit::DialogRequest& r) {
    dialogs.push_back({r.kind, r.type, r.caption, r.text});
    return r.kind == toolkit::DialogKind::MessageDlg && asked++ == 0 ? toolkit::mrYes : toolkit::mrOk;
  });
  Click("kalmo:05 56");
  ASSERT_TRUE(PumpUntil([&] { return dialogs.size() >= 2; }));
  EXPECT_EQ(dialogs[0].text, "Voulez-vous appeler le numéro 0556998877 ?");
  EXPECT_EQ(dialogs[1].type, toolkit::mtError) << dialogs[1].text;
  EXPECT_TRUE(PumpUntil([&] { return !Dialled().empty(); }));
  EXPECT_EQ(Dialled(), std::vector<std::string>{Station(1) + " 0556998877"});
  EXPECT_EQ(Items(*F()->Memo2->Lines()), std::vector<std::string>{"avant"});
}

// The operator works for the test's client (business code 55, with the main window's own
// session as an operator has it) when a call for MARTIN (business code 12) comes in on the
// simulated line and MARTIN's page opens.
class OneClientPerDial : public ClickToDialE2e {
 protected:
  void BeforeStart() override {
    AddSimulatedLine("Accueil");
  }
  void SetUp() override {
    ClickToDialE2e::SetUp();
    if (HasFatalFailure()) return;
    db.Query("UPDATE clients SET bip='55' WHERE nom='" + client + "'");
    ASSERT_NO_FATAL_FAILURE(TakeCalls(/*clientPages=*/true));  // a call opens its client's page
    F()->code_aff->SetChecked(true);
    ASSERT_TRUE(Monitor(1));
    ASSERT_TRUE(ShowOurClient());
    dialogAnswer = toolkit::mrYes;
    dialogs.clear();
  }
  // The test's client on show again, his business code found by the main window.
  bool ShowOurClient() {
    if (martinCall) platform::tapisim::FarHangUp(martinCall);
    martinCall = 0;
    F()->Edit4->SetText("non");
    return Load(page) && PumpUntil([&] { return F()->Edit4->Text() == client && F()->Edit8->Text() == "55"; });
  }
  // A call for MARTIN rings and is shown; with page, once his page is on show with his business
  // code.
  bool MartinCalls(bool page = true) {
    martinCall = platform::tapisim::Ring(Call("0612345678", "0556990001"));
    if (martinCall == 0) return false;
    if (!PumpUntil([] { return F()->EditInfo->Text() == "MARTIN"; })) return false;
    return !page || PumpUntil([] { return F()->Edit4->Text() == "MARTIN" && F()->Edit8->Text() == "12"; });
  }
  static platform::tapisim::RingSpec Call(const char* caller, const char* called) {
    platform::tapisim::RingSpec r;
    r.caller = caller;
    r.called = called;
    return r;
  }
  // The dialer opened from the main window's "Numéroteur" for the client on show.
  bool OpenDialer() {
    F()->SpeedButton2->Click();
    return PumpUntil([&] { return navigator::Form3->Caption() == client && navigator::Form3->Bureau->Text() == "0556998877"; });
  }
  int StoredCalls(const std::string& base) {
    const auto r = db.Query("SELECT COUNT(*) FROM appels WHERE base='" + base + "' AND tel='0556998877'");
    return r.rows.empty() ? -1 : std::stoi(r.rows[0][0]);
  }
  // What the dials so far left: calls asked of the switch, reports, stored calls.
  struct Counts {
    size_t dialled, reports;
    int ours, martins;
  };
  platform::DWORD martinCall = 0;
  Counts Now() { return {Dialled().size(), Reports(client).size(), StoredCalls(client), StoredCalls("MARTIN")}; }
  // One more dial ran to its end for our client: question, call, report and stored call.
  void ExpectOneDialForOurClient(const Counts& before) {
    ASSERT_TRUE(PumpUntil([&] { return F()->Memo2->Lines()->Count() >= 2; })) << ::testing::PrintToString(Texts());
    EXPECT_EQ(Texts(), std::vector<std::string>{"Voulez-vous appeler le numéro 550556998877 ?"});
    EXPECT_TRUE(PumpUntil([&] { return Dialled().size() > before.dialled; }));
    EXPECT_EQ(Dialled().back(), Station(1) + " 550556998877");
    ASSERT_EQ(Reports(client).size(), before.reports + 1);
    EXPECT_EQ(Reports(client).back(),
              "/cgi-bin/kalmo.pl?base=" + client + "&item=app-fixe&tel=0556998877&pat=non&id=");
    EXPECT_EQ(StoredCalls(client), before.ours + 1);
    EXPECT_EQ(StoredCalls("MARTIN"), before.martins) << "nothing of the dial is MARTIN's";
  }
};

TEST_F(OneClientPerDial, TheDialerDialsItsOwnClientAfterAnotherClientsCallCame) {
  ASSERT_TRUE(OpenDialer());
  ASSERT_TRUE(MartinCalls());
  dialogs.clear();
  F()->Memo2->Clear();
  const Counts before = Now();
  // The dialer still shows our client's numbers: its "Bureau" is his, code and report too.
  EXPECT_EQ(navigator::Form3->Caption(), client);
  navigator::Form3->SpeedButton2->Click();
  ExpectOneDialForOurClient(before);
}

// The click reaches the main window after MARTIN's call has made him the current client (his page
// completed while the click was on its way): the link is still dialled for the page it was on.
TEST_F(OneClientPerDial, ALinkIsDialledForThePageItWasClickedOn) {
  F()->Edit4->SetText("MARTIN");
  ASSERT_TRUE(PumpUntil([] { return F()->Edit8->Text() == "12"; }));
  F()->Memo2->Clear();
  dialogs.clear();
  const Counts before = Now();
  Click("kalmo:05 56");
  ExpectOneDialForOurClient(before);
}

TEST_F(OneClientPerDial, ACallArrivingDuringTheQuestionChangesNothingOfTheDial) {
  struct Case {
    const char* name;
    std::function<void()> dial;
    // MARTIN's page loads while the question waits. Asked from a link, the question holds the
    // browser's own event, and his page comes once it is answered.
    bool pageDuringQuestion;
  };
  const Case cases[] = {
      {"a link of the client's page", [this] { Click("kalmo:05 56"); }, false},
      {"the dialer", [] { navigator::Form3->SpeedButton2->Click(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ShowOurClient());
    ASSERT_TRUE(OpenDialer());
    F()->Memo2->Clear();
    dialogs.clear();
    const Counts before = Now();
    // While the question waits for the operator, MARTIN's call comes and his page loads.
    bool rang = false;
    toolkit::SetDialogResponder([&](toolkit::DialogRequest& r) {
      dialogs.push_back({r.kind, r.type, r.caption, r.text});
      if (r.kind != toolkit::DialogKind::MessageDlg || rang) return toolkit::mrOk;
      rang = true;
      EXPECT_TRUE(MartinCalls(c.pageDuringQuestion));
      return toolkit::mrYes;
    });
    c.dial();
    ASSERT_TRUE(PumpUntil([&] { return rang; }));
    ExpectOneDialForOurClient(before);
    EXPECT_TRUE(PumpUntil([] { return F()->Edit4->Text() == "MARTIN"; })) << "his page comes all the same";
  }
}

// A page's script changes its title once the page has loaded: a click on it still dials for the
// client the page named when it loaded, with his business code, and is reported under him.
TEST_F(OneClientPerDial, AClickDialsForTheClientThePageNamedWhenItLoaded) {
  const std::string titles[] = {client + " (2 messages)", "MARTIN"};
  for (const std::string& title : titles) {
    SCOPED_TRACE(title);
    ASSERT_TRUE(ShowOurClient());
    ASSERT_NO_FATAL_FAILURE(RunInPage("document.title = '" + title + "'"));
    F()->Memo2->Clear();
    dialogs.clear();
    const Counts before = Now();
    Click("kalmo:05 56");
    ExpectOneDialForOurClient(before);
    EXPECT_EQ(F()->Edit4->Text(), client) << "the current client is not the title the script wrote";
  }
}

}  // namespace
}  // namespace navtest
