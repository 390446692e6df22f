// Click-to-dial end to end: a "kalmo:" link clicked in a client page of the stand-in Orvela
// server (its rows in the real MariaDB) dials through the stand-in CSTA server, and the call
// report reaches the server, which records it and answers into the hidden memo.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QWebEnginePage>
#include <QWebEngineView>

#include "navigator/mysql_session.h"
#include "navigator/tests/csta_window_fixture.h"
#include "standin/orvela/service_env.h"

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
    db.Query("INSERT INTO clients (nom, raison_sociale, activite, tel) VALUES ('" + client +
             "','Cabinet Dial','Médecin','0556998877')");
    db.Query("INSERT INTO patients (client, nom, prenom, tel) VALUES ('" + client + "','Durand','Luc','0699887766')");
    const auto r = db.Query("SELECT id FROM patients WHERE client='" + client + "'");
    ASSERT_EQ(r.rows.size(), 1u);
    patientId = r.rows[0][0];
    F()->ComboBox_2->SetText(Address());
    F()->code_aff->SetChecked(false);
    F()->CheckB_ox1->SetChecked(false);
    F()->C_heckBox1->SetChecked(false);
    F()->Edit8->SetText("7709");
    F()->edit_0->SetText("0");
    F()->E_dit9->SetText("4530");
    const std::string page = "http://" + Address() + "/cgi-bin/orvela/bon.pl?base=" + client;
    ASSERT_TRUE(Load(page)) << F()->WebBrowser1->LocationURL();
    F()->Edit4->SetText(client);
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
  // Clicks the first link of the page whose target starts with the text.
  void Click(const std::string& hrefStart) {
    const std::string js = "document.querySelector('a[href^=\"" + hrefStart + "\"]').click()";
    F()->WebBrowser1->View()->page()->runJavaScript(QString::fromStdString(js));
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
  std::string client, patientId;
};

TEST_F(ClickToDialE2e, ClickedLinksDialWithTheirPrefixesAndAreReported) {
  ASSERT_TRUE(Monitor(1));
  ASSERT_TRUE(Monitor(2));
  struct Case {
    std::string link;  // start of the link's target
    bool code, outside, mask;
    std::string asked, dialled, report;
  };
  const std::vector<Case> cases = {
      {"kalmo:05 56", false, false, false, "0556998877", "0556998877",
       "item=app-fixe&tel=0556998877&pat=non&id="},
      {"kalmo:05 56", true, true, true, "0556998877", "7709" "0" "0556998877",
       "item=app-fixe&tel=0556998877&pat=non&id="},
      {"kalmo:p:", false, true, true, "0699887766", "0" "4530" "0699887766",
       "item=app-port&tel=0699887766&pat=oui&id=" + patientId},
      {"kalmo:p:", true, false, false, "0699887766", "7709" "0699887766",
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
    EXPECT_EQ(Texts(), std::vector<std::string>{"Voulez-vous appeler le numéro " + c.asked + " ?"}) << c.link;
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

// Not only clicks: a script that sends the page to a dial link, opens one in a new window, or a
// middle click on one, asks once, dials once and reports once. A page of the test's own and no
// rows of its own, so tests that count the server's rows meanwhile are not disturbed.
class ScriptDialE2e : public CstaWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ServerAnswers()) << "no stand-in server on " << Address() << " (scripts/services start)";
    CstaWindowTest::SetUp();
    if (HasFatalFailure()) return;
    base = "script" + std::to_string(getpid());
    F()->ComboBox_2->SetText(Address());
    for (auto* box : {F()->code_aff, F()->CheckB_ox1, F()->C_heckBox1}) box->SetChecked(false);
    ASSERT_TRUE(Load(PagePath("dial.html", "<html><head><title>dial</title></head><body>"
                                           "<a href='kalmo:0556998877'>05 56 99 88 77</a></body></html>")));
    F()->Edit4->SetText(base);  // after the page, whose title names the current client
  }
  void TearDown() override {
    MysqlSession db;
    if (db.Open(standin::DbHost())) db.Query("DELETE FROM appels WHERE base='" + base + "'");
    CstaWindowTest::TearDown();
  }
  std::string base;
};

TEST_F(ScriptDialE2e, ScriptNavigationsAndNewWindowsDialOnceEach) {
  ASSERT_TRUE(Monitor(1));
  dialogAnswer = toolkit::mrYes;
  const struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"location", "location.href = 'kalmo:0556998877'"},
      {"window.open", "window.open('kalmo:0556998877')"},
      {"middle click", "document.querySelector('a').dispatchEvent("
                       "new MouseEvent('click', {bubbles: true, cancelable: true, button: 1}))"},
  };
  size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.clear();
    F()->Memo2->Clear();
    F()->WebBrowser1->View()->page()->runJavaScript(QString::fromStdString(c.script));
    ASSERT_TRUE(PumpUntil([&] { return F()->Memo2->Lines()->Count() >= 2; }));
    ++calls;
    EXPECT_TRUE(PumpUntil([&] { return peer.CallRequests().size() >= calls; }));
    for (int i = 0; i < 20; ++i) platform::WaitAndProcessMessages(5);
    std::vector<std::string> texts;
    for (const ShownDialog& d : dialogs) texts.push_back(d.text);
    EXPECT_EQ(texts, std::vector<std::string>{"Voulez-vous appeler le numéro 0556998877 ?"});
    ASSERT_EQ(peer.CallRequests().size(), calls) << "dialled once";
    EXPECT_EQ(peer.CallRequests().back().number, "0556998877");
    EXPECT_EQ(Reports(base).size(), calls) << "reported once";
    EXPECT_EQ(F()->WebBrowser1->LocationURL().find("kalmo:"), std::string::npos);
  }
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
  // Nothing listens there: the call is placed, its report cannot be sent.
  F()->ComboBox_2->SetText("127.0.0.1:1");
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

}  // namespace
}  // namespace navtest
