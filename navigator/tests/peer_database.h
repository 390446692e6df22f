#pragma once
// A MariaDB of the test's own (testsupport's peer, which the test may stop, continue or kill):
// while it is started, every connection the program makes goes to it, with the client library's
// time-outs the test chose; the port and the time-outs are put back when it goes.
#include <string>
#include <utility>
#include <vector>

#include "navigator/main_window.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/navigator_fixture.h"
#include "testsupport/mariadb_peer.h"

namespace navtest {

class PeerDatabase {
 public:
  // The server listens on host, a loopback address.
  explicit PeerDatabase(std::string host = "127.0.0.1") : db(std::move(host)) {}
  ~PeerDatabase() { Release(); }
  PeerDatabase(const PeerDatabase&) = delete;
  PeerDatabase& operator=(const PeerDatabase&) = delete;

  // False, with the reason, when the server does not come up.
  bool Start(const navigator::MysqlTimeouts& limits, std::string& why) {
    if (!db.Start(why)) return false;
    if (!pointed_) saved_ = navigator::MysqlConnectionTimeouts();
    navigator::MysqlConnectionPort() = db.Port();
    navigator::MysqlConnectionTimeouts() = limits;
    pointed_ = true;
    return true;
  }
  // The program's connections no longer go to the server (which answers again if stopped).
  void Release() {
    if (!pointed_) return;
    db.Continue();
    navigator::MysqlConnectionPort() = 0;
    navigator::MysqlConnectionTimeouts() = saved_;
    pointed_ = false;
  }

  testsupport::MariaDbPeer db;

 private:
  bool pointed_ = false;
  navigator::MysqlTimeouts saved_;
};

// The seed rows (standin/orvela/seed.py): DUPONT Jean, patient 123, calls MARTIN's direct-dial
// number.
constexpr const char* kCallerA = "0612345678";
constexpr const char* kCalledA = "0556990001";

// A session of the test's own that holds a table of host's database locked until released (or
// until it goes).
struct TableLock {
  TableLock(const std::string& host, const std::string& table) {
    EXPECT_TRUE(session.Open(host));
    EXPECT_EQ(session.Query("LOCK TABLES " + table + " WRITE").outcome, navigator::MysqlSession::Outcome::NoResult);
  }
  void Release() { session.Query("UNLOCK TABLES"); }
  navigator::MysqlSession session;
};

// Stops the server for the scope; it answers again when the scope ends, or when resumed.
struct Stall {
  explicit Stall(testsupport::MariaDbPeer& d) : db(d) { db.Pause(); }
  ~Stall() { Resume(); }
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;
  void Resume() {
    if (paused) db.Continue();
    paused = false;
  }
  testsupport::MariaDbPeer& db;
  bool paused = true;
};

// The navigator, every connection of which goes to a server of the test's own.
class PeerDatabaseTest : public NavigatorTest {
 protected:
  explicit PeerDatabaseTest(const navigator::MysqlTimeouts& limits) : limits_(limits) {}
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(peer.Start(limits_, why)) << why;
    NavigatorTest::SetUp();
  }
  void TearDown() override {
    db.Continue();  // a test that failed with the server stopped: closing finds it answering
    NavigatorTest::TearDown();
    peer.Release();
  }

  // The main window on a line with both numbers of a call handled and the client's page wanted,
  // its session open on the server; the pages it asks for are recorded in pages, not loaded.
  void ConnectOnLine() {
    ASSERT_NO_FATAL_FAILURE(StartWithLine());
    for (auto* box : {F()->CheckBox_1, F()->CheckBox_2, F()->CheckBox_3}) box->SetChecked(true);
    F()->CheckBox_4->SetChecked(false);
    RecordPages();
    F()->ComboBox_2->SetText(db.Host());
    F()->Connexion1Click(nullptr);
    ASSERT_EQ(navigator::MainSessionOpen, 1) << (dialogs.empty() ? "" : dialogs.back().text);
  }

  // The pages the main window asks for are recorded in pages, not loaded.
  void RecordPages() {
    F()->WebBrowser1->OnBeforeNavigate2 = [this](toolkit::TObject*, const std::string& url, bool& cancel) {
      pages.push_back(url);
      cancel = true;
    };
  }

  PeerDatabase peer;
  testsupport::MariaDbPeer& db = peer.db;
  std::vector<std::string> pages;

 private:
  navigator::MysqlTimeouts limits_;
};

}  // namespace navtest
