// The business code of a dial end to end, against an Orvela server and a MariaDB of the test's own
// (the stand-in server's pages, the table of clients locked by another session, or the server
// stopped) and the stand-in CSTA server: a code that could not be read when the client's page
// completed is read at the dial; one that cannot be read at the dial either is told to the
// operator before anything is dialled, and what he answers goes.
#include <unistd.h>

#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "navigator/mysql_session.h"
#include "navigator/tests/csta_window_fixture.h"
#include "navigator/tests/peer_database.h"
#include "standin/orvela/orvela_server.h"
#include "testsupport/web_input.h"

namespace navtest {
namespace {

using navigator::MysqlSession;

// A loopback address of this process's own: the server address is the host of both the pages
// (port 80) and the database.
std::string OwnHost() {
  const int pid = static_cast<int>(getpid());
  return "127.42." + std::to_string(pid / 250 % 250 + 1) + "." + std::to_string(pid % 250 + 2);
}

constexpr const char* kClient = "DIALTEST";
constexpr const char* kNumber = "0556998877";

class DialCodeE2e : public CstaWindowTest {
 protected:
  void SetUp() override {
    std::string why;
    // Longer than any stall here: the statements held by the stopped server end normally.
    ASSERT_TRUE(own.Start(navigator::MysqlTimeouts{3, 10, 10}, why)) << why;
    ASSERT_NE(db.Sql(std::string("INSERT INTO clients (nom, tel, bip) VALUES ('") + kClient + "', '" + kNumber +
                     "', '55'); SELECT 1;"),
              "");
    log = ::testing::TempDir() + "dial-code-" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    standin::ServerConfig cfg;
    cfg.host = db.Host();
    cfg.port = 80;
    cfg.dbHost = db.Host();
    cfg.dbPort = db.Port();
    cfg.logPath = log;
    server = std::make_unique<standin::OrvelaServer>(cfg);
    ASSERT_TRUE(server->Start()) << server->Error();
    CstaWindowTest::SetUp();
    if (HasFatalFailure()) return;
    F()->ComboBox_2->SetText(db.Host());
    F()->Connexion1Click(nullptr);
    ASSERT_EQ(navigator::MainSessionOpen, 1) << (dialogs.empty() ? "" : dialogs.back().text);
    F()->code_aff->SetChecked(true);
    F()->CheckB_ox1->SetChecked(false);
    F()->C_heckBox1->SetChecked(false);
    ASSERT_TRUE(Monitor(1));
    dialogAnswer = toolkit::mrYes;
  }
  void TearDown() override {
    db.Continue();
    CstaWindowTest::TearDown();
    server.reset();
    own.Release();
    std::remove(log.c_str());
  }

  std::string PageOf(const std::string& client) const { return "http://" + db.Host() + "/cgi-bin/orvela/bon.pl?base=" + client; }
  // The client's page on show, his business code read when it completed, or not: during its
  // completion, hold runs (the table locked, or the server stopped).
  bool ShowPage(const std::string& client, const std::function<void()>& hold = nullptr) {
    F()->Edit4->SetText("non");
    const auto complete = F()->WebBrowser1->OnDocumentComplete;
    F()->WebBrowser1->OnDocumentComplete = [&](toolkit::TObject* s, const std::string& url) {
      if (hold) hold();
      complete(s, url);
    };
    const bool shown = Load(PageOf(client)) && F()->Edit4->Text() == client;
    F()->WebBrowser1->OnDocumentComplete = complete;
    return shown;
  }
  // The dialer opened from the main window's "Numéroteur" for the client on show.
  bool OpenDialer() {
    F()->SpeedButton2->Click();
    return PumpUntil([] { return navigator::Form3->Caption() == kClient && navigator::Form3->Bureau->Text() == kNumber; });
  }
  std::vector<std::string> Dialled() const {
    std::vector<std::string> out;
    for (const standin::CstaCallRequest& c : peer.CallRequests()) out.push_back(c.station + " " + c.number);
    return out;
  }
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("GET\t/cgi-bin/kalmo.pl", 0) == 0) out.push_back(line.substr(4, line.find('\t', 4) - 4));
    return out;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const ShownDialog& d : dialogs) out.push_back(d.text);
    return out;
  }

  PeerDatabase own{OwnHost()};
  testsupport::MariaDbPeer& db = own.db;
  std::unique_ptr<standin::OrvelaServer> server;
  std::string log;
};

TEST_F(DialCodeE2e, ACodeNotReadIsReadAtTheDialOrTheOperatorDecides) {
  enum class Hold { Lock, Stop };
  enum class When {
    AtThePageOnly,          // while the client's page completes; free again before the press
    FromThePageToThePress,  // from then on, through the press
    AtThePress,             // the dialer's client read when his page came; MARTIN's page on show since
  };
  struct Case {
    const char* name;
    Hold hold;
    When when;
    bool dialer;  // "Bureau" of the dialer, else the link of the client's page
    int answer;   // to the question that tells the code is missing
  };
  const Case cases[] = {
      {"a link, locked at the page, read at the click", Hold::Lock, When::AtThePageOnly, false, 0},
      {"the dialer, stopped at the page, read at the press", Hold::Stop, When::AtThePageOnly, true, 0},
      {"a link, locked through the click, dialled without", Hold::Lock, When::FromThePageToThePress, false,
       toolkit::mrYes},
      {"a link, stopped through the click, not dialled", Hold::Stop, When::FromThePageToThePress, false, toolkit::mrNo},
      {"the dialer, stopped through the press, dialled without", Hold::Stop, When::FromThePageToThePress, true,
       toolkit::mrYes},
      {"the dialer for another client than the page's, locked at the press, not dialled", Hold::Lock, When::AtThePress,
       true, toolkit::mrNo},
      {"the dialer for another client than the page's, stopped at the press, dialled without", Hold::Stop,
       When::AtThePress, true, toolkit::mrYes},
  };
  const std::string asked = std::string("Voulez-vous appeler le numéro 55") + kNumber + " ?";
  const std::string told = std::string("Le code affaire de ") + kClient +
                           " n'a pas pu être lu dans la base Orvela.\r\nVoulez-vous appeler le numéro " + kNumber +
                           " sans ce code ?";
  const std::string report = std::string("/cgi-bin/kalmo.pl?base=") + kClient + "&item=app-fixe&tel=" + kNumber + "&pat=non&id=";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TableLock> lock;
    bool stopped = false;
    const auto hold = [&] {
      if (c.hold == Hold::Lock && !lock) lock = std::make_unique<TableLock>(db.Host(), "orvela5.clients");
      if (c.hold == Hold::Stop && !stopped) db.Pause();
      stopped = c.hold == Hold::Stop;
    };
    const auto release = [&] {
      if (lock) lock->Release();
      db.Continue();
      stopped = false;
    };
    if (c.when == When::AtThePress) {
      ASSERT_TRUE(ShowPage(kClient));
      ASSERT_TRUE(PumpUntil([] { return F()->Edit8->Text() == "55"; }));
      ASSERT_TRUE(OpenDialer());
      ASSERT_TRUE(ShowPage("MARTIN"));
      ASSERT_TRUE(PumpUntil([] { return F()->Edit8->Text() == "12"; }));
      hold();
    } else {
      ASSERT_TRUE(ShowPage(kClient, hold));
      EXPECT_EQ(F()->Edit8->Text(), "") << "not read when the page completed";
      if (c.when == When::AtThePageOnly) {
        release();
        ASSERT_TRUE(PumpUntil([] { return F()->Session()->Idle(); }));
      }
      if (c.dialer) {
        ASSERT_TRUE(OpenDialer());
      }
    }
    const size_t dialled = Dialled().size(), reports = Reports().size();
    dialogs.clear();
    // The question is answered once the server is free again, so that the report may go on.
    const toolkit::DialogResponder recorder = toolkit::SetDialogResponder([&](toolkit::DialogRequest& r) {
      dialogs.push_back({r.kind, r.type, r.caption, r.text});
      release();
      return c.answer ? c.answer : toolkit::mrYes;
    });
    const std::shared_ptr<void> restore(nullptr, [recorder](void*) { toolkit::SetDialogResponder(recorder); });
    if (c.dialer) {
      navigator::Form3->SpeedButton2->Click();
    } else {
      ASSERT_TRUE(testsupport::OperatorClick(F()->WebBrowser1->View(), "a[href^=\"kalmo:05 56\"]"));
    }
    ASSERT_TRUE(PumpUntil([&] { return !dialogs.empty(); }));
    release();
    const bool dials = c.answer != toolkit::mrNo;
    if (dials) {
      ASSERT_TRUE(PumpUntil([&] { return Dialled().size() > dialled && Reports().size() > reports; }))
          << ::testing::PrintToString(Texts());
    }
    for (int i = 0; i < 10; ++i) platform::ProcessMessages();
    ASSERT_TRUE(PumpUntil([] { return F()->Session()->Idle(); }));
    if (c.answer == 0) {
      EXPECT_EQ(Texts(), std::vector<std::string>{asked});
      EXPECT_EQ(dialogs[0].type, toolkit::mtCustom);
      EXPECT_EQ(Dialled().back(), Station(1) + " 55" + kNumber);
    } else {
      EXPECT_EQ(Texts(), std::vector<std::string>{told});
      EXPECT_EQ(dialogs[0].type, toolkit::mtWarning);
      if (dials) {
        EXPECT_EQ(Dialled().back(), Station(1) + " " + kNumber);
      }
    }
    EXPECT_EQ(Dialled().size(), dialled + (dials ? 1 : 0));
    ASSERT_EQ(Reports().size(), reports + (dials ? 1 : 0));
    if (dials) {
      EXPECT_EQ(Reports().back(), report) << "under the client dialled, whoever is on show";
    }
  }
}

// Clients whose names are percent-encoded in their pages' addresses, each page retitled by its
// script once loaded with another client's name: the click dials for the client the page named
// when it loaded, with his business code, and the call is stored under him.
TEST_F(DialCodeE2e, AClickDialsForTheClientItsPageNamedWhenItLoaded) {
  struct Case {
    const char* client;
    const char* dialled;
  };
  const Case cases[] = {{"SAINT MARTIN", "780240125566"}, {"LEFÈVRE", "560388451200"}, {"D'ARGENSON", "340147223344"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    F()->Edit4->SetText("non");
    // Opened as the program opens a client's page.
    F()->WebBrowser1->Navigate(navigator::ClientPageUrl(db.Host(), c.client));
    ASSERT_TRUE(PumpUntil([&] {
      return !F()->WebBrowser1->Busy() && F()->Edit4->Text() == c.client && !F()->Edit8->Text().empty();
    }));
    ASSERT_NO_FATAL_FAILURE(RunInPage("document.title = 'MARTIN'"));
    dialogs.clear();
    F()->Memo2->Clear();
    const size_t dialled = Dialled().size(), reports = Reports().size();
    ASSERT_TRUE(testsupport::OperatorClick(F()->WebBrowser1->View(), "a[href^=\"kalmo:0\"]"));
    ASSERT_TRUE(PumpUntil([&] { return Dialled().size() > dialled && Reports().size() > reports; }))
        << ::testing::PrintToString(Texts());
    EXPECT_EQ(Texts(), std::vector<std::string>{std::string("Voulez-vous appeler le numéro ") + c.dialled + " ?"});
    EXPECT_EQ(Dialled().back(), Station(1) + " " + c.dialled);
    ASSERT_TRUE(PumpUntil([] { return F()->Memo2->Lines()->Count() >= 2; }));
    EXPECT_EQ(db.Sql("SELECT base FROM appels ORDER BY id DESC LIMIT 1"), std::string(c.client) + "\n");
  }
}

}  // namespace
}  // namespace navtest
