// The CSTA monitor window end to end: the stand-in CSTA server's events, the voice server's
// table "orvela_5" in the real MariaDB, the delayed look-up on the driven clock and the main
// window's client look-up.
#include "navigator/mysql_session.h"
#include "navigator/tests/csta_window_fixture.h"
#include "standin/orvela/service_env.h"

namespace navtest {
namespace {

using navigator::MysqlSession;

// Fixture that connects the main window and the CSTA window to the MariaDB at standin::DbHost()
// and monitors both extensions. Rows of station1 and station2 are cleared before and after each
// test, so rows left by an earlier run don't change the counts.
class CstaCallsTest : public CstaWindowTest {
 protected:
  void SetUp() override {
    // The test's own session opens before the base SetUp, so a missing server fails the test at
    // once with the session's last error.
    ASSERT_TRUE(db.Open(standin::DbHost()))
        << "no MariaDB on " << standin::DbHost() << " (scripts/services start): " << db.LastError();
    CstaWindowTest::SetUp();
    if (HasFatalFailure()) return;
    ClearRows();
    F()->ComboBox_2->SetText(standin::DbHost());
    // Opens the main session, which the client look-up needs; MainSessionOpen must then be 1.
    F()->Connexion1Click(nullptr);
    ASSERT_EQ(navigator::MainSessionOpen, 1);
    W()->ip_serveur->SetText(standin::DbHost());
    // Connects the CSTA window to the voice database; the trace "Connexion base OK" shows that it
    // worked.
    W()->Button2->Click();
    ASSERT_EQ(Traces().back(), "Connexion base OK");
    // Both delays are 500 ms, which the later steps Advance(499) (nothing shown) and Advance(1)
    // (row shown) rely on.
    W()->SpinEdit_1->SetValue(500);
    W()->SpinEdit_2->SetValue(500);
    ASSERT_TRUE(Monitor(1));
    ASSERT_TRUE(Monitor(2));
    // Default for every test: caller and called read, no split, no separator.
    Options(true, true, false, "");
    // Emptied so each test's dialog checks see only its own dialogs.
    dialogs.clear();
  }
  void TearDown() override {
    ClearRows();
    CstaWindowTest::TearDown();
  }
  void ClearRows() {
    // Only the two fixture stations' rows go, and other rows in the shared table are kept.
    db.Query("DELETE FROM dumora_1.orvela_5 WHERE num_agent IN ('" + station1 + "','" + station2 + "')");
  }
  void Options(bool caller, bool called, bool split, const std::string& separator) {
    F()->CheckBox_1->SetChecked(caller);
    F()->CheckBox_2->SetChecked(called);
    F()->CheckBox_5->SetChecked(split);
    F()->Edit_2->SetText(separator);
  }
  // The voice server writes the call's row; its identifier.
  std::string AddRow(const std::string& station, const std::string& caller, const std::string& sda) {
    // Each value passes through Escape. The row's LAST_INSERT_ID is returned as text, or "" when
    // that query gives no row.
    db.Query("INSERT INTO dumora_1.orvela_5 (appelant, sda, num_agent) VALUES ('" + db.Escape(caller) + "','" +
             db.Escape(sda) + "','" + db.Escape(station) + "')");
    const auto r = db.Query("SELECT LAST_INSERT_ID()");
    return r.rows.empty() ? "" : r.rows[0][0];
  }
  int Rows(const std::string& station) {
    const auto r = db.Query("SELECT COUNT(*) FROM dumora_1.orvela_5 WHERE num_agent='" + db.Escape(station) + "'");
    // -1 marks a failed count, which differs from a real count of 0.
    return r.rows.empty() ? -1 : std::stoi(r.rows[0][0]);
  }
  std::vector<std::string> Shown(int n) {
    // Each extension's four boxes, in the order of the expected vectors: row identifier, SDA,
    // number, station.
    if (n == 1) return {W()->Edit6->Text(), W()->Edit2->Text(), W()->Edit3->Text(), W()->Edit7->Text()};
    return {W()->Edit8->Text(), W()->Edit4->Text(), W()->Edit5->Text(), W()->Edit9->Text()};
  }
  std::vector<std::string> List(int n) { return Items(*(n == 1 ? F()->ListBox1 : F()->ListBox2)->Items()); }

  MysqlSession db;
};

TEST_F(CstaCallsTest, ACallIsShownAfterTheDelayAndDeletedWhenCleared) {
  struct Case {
    const char* what;
    bool caller, called, split;
    const char* separator;
    const char* appelant;
    const char* sda;
    const char* number;  // what the number box shows
    std::vector<std::string> list;
  } cases[] = {
      {"plain", true, true, false, "", "X0612345678", "0556990001", "0612345678", {"MARTIN"}},
      {"pairs", true, true, true, ".", "00612345678", "0147990002", "06.12.34.56.78", {"D'ARGENSON"}},
      {"seven digits", true, true, true, ".", "X1234567", "0556990001", "12.34.56.7.", {"MARTIN"}},
      {"13 characters", true, false, false, "", "X061234567890", "0556990001", "06123456789", {}},
      {"called only", false, true, false, "", "X0612345678", "0388990003", "", {"LEFÈVRE"}},
      {"unknown SDA", true, true, false, "", "X0611111111", "0999999999", "0611111111", {"Inconnu"}},
  };
  // Each case adds a row, fires DELIVERED, and sees nothing at 499 ms and the row at 500 ms.
  // CLEARED then deletes the row and blanks the boxes and the list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options(c.caller, c.called, c.split, c.separator);
    const std::string id = AddRow(station1, c.appelant, c.sda);
    const size_t played = sounds.Calls().size();
    // c.appelant + 1 skips the first character, so "X0612345678" is delivered as "0612345678".
    ASSERT_TRUE(FireFrom("DELIVERED", 1, c.appelant + 1));
    EXPECT_EQ(sounds.Calls().size(), played);  // no sound chosen for the extension
    Advance(499);
    EXPECT_EQ(Shown(1), (std::vector<std::string>{"", "", "", ""}));
    Advance(1);
    EXPECT_FALSE(W()->Timer1->Enabled());
    // With neither caller nor called chosen, nothing is read and four empty strings are expected.
    const bool read = c.caller || c.called;
    const std::vector<std::string> shown =
        read ? std::vector<std::string>{id, c.sda, c.number, station1} : std::vector<std::string>(4);
    EXPECT_EQ(Shown(1), shown);
    EXPECT_EQ(List(1), c.list);
    EXPECT_TRUE(List(2).empty());
    EXPECT_EQ(Rows(station1), 1);

    ASSERT_TRUE(Fire("CLEARED", 1));
    EXPECT_EQ(Traces().back(), "CSTA1EConnectionCleared =(DELETE from orvela_5 where num_agent) " + station1);
    EXPECT_EQ(Rows(station1), 0);
    EXPECT_EQ(Shown(1), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_TRUE(List(1).empty());
  }
  EXPECT_TRUE(dialogs.empty());
}

// The first delivery plays the sound set in on_equeued. A second delivery on the same extension
// logs a clear (deleting the shown row) and a play trace, but adds no sound call, and it restarts
// Timer1.
TEST_F(CstaCallsTest, ASecondDeliveryDeletesTheShownRowWithoutASound) {
  W()->on_equeued->SetText(WriteWave("one.wav"));
  const std::string first = AddRow(station1, "X0612345678", "0556990001");
  ASSERT_TRUE(FireFrom("DELIVERED", 1, "0612345678"));
  ASSERT_EQ(sounds.Calls().size(), 1u);
  Advance(500);
  ASSERT_EQ(Shown(1)[0], first);
  const size_t traces = Traces().size();
  ASSERT_TRUE(FireFrom("DELIVERED", 1, "0147223344"));
  // Waits for two new traces, since the second delivery logs both lines.
  ASSERT_TRUE(PumpUntil([&] { return Traces().size() >= traces + 2; }));
  const auto all = Traces();
  EXPECT_EQ(std::vector<std::string>(all.begin() + traces, all.end()),
            (std::vector<std::string>{"CSTA1EConnectionCleared =(DELETE from orvela_5 where num_agent) " + station1,
                                      "CSTA1EDelivered=play son poste1"}));
  EXPECT_EQ(sounds.Calls().size(), 1u);
  EXPECT_EQ(Rows(station1), 0);
  EXPECT_EQ(Shown(1), (std::vector<std::string>{"", "", "", ""}));
  EXPECT_TRUE(W()->Timer1->Enabled());
  // The restarted timer reads the next row.
  const std::string second = AddRow(station1, "X0147223344", "0147990002");
  Advance(500);
  EXPECT_EQ(Shown(1), (std::vector<std::string>{second, "0147990002", "0147223344", station1}));
  EXPECT_EQ(List(1), (std::vector<std::string>{"D'ARGENSON"}));
}

// Both extensions fill their boxes after 500 ms, but only the newest call's client (station 2) is
// listed. Clearing station 2 deletes only its row and brings station 1's client back.
TEST_F(CstaCallsTest, TheTwoExtensionsAreKeptApart) {
  const std::string id1 = AddRow(station1, "X0611111111", "0556990001");
  const std::string id2 = AddRow(station2, "X0622222222", "0240990004");
  ASSERT_TRUE(FireFrom("DELIVERED", 1, "0611111111"));
  ASSERT_TRUE(FireFrom("QUEUED", 2, "0622222222"));
  Advance(500);
  EXPECT_EQ(Shown(1), (std::vector<std::string>{id1, "0556990001", "0611111111", station1}));
  EXPECT_EQ(Shown(2), (std::vector<std::string>{id2, "0240990004", "0622222222", station2}));
  // One call on show, the newest: extension 1's client waits for its call to come back.
  EXPECT_TRUE(List(1).empty());
  EXPECT_EQ(List(2), (std::vector<std::string>{"SAINT MARTIN"}));
  ASSERT_TRUE(Fire("CLEARED", 2));
  EXPECT_EQ(Rows(station2), 0);
  EXPECT_EQ(Rows(station1), 1);
  EXPECT_EQ(Shown(1)[0], id1);
  EXPECT_EQ(List(1), (std::vector<std::string>{"MARTIN"}));
  EXPECT_TRUE(List(2).empty());
}

TEST_F(CstaCallsTest, QuotesInAnExtensionCannotWidenTheStatements) {
  AddRow(station1, "X0611111111", "0556990001");
  AddRow(station2, "X0622222222", "0556990001");
  // One hostile extension uses double quotes, the other a backslash before the quote. Each must
  // match no row on look-up and delete neither station's row.
  for (const std::string& hostile : {station1 + "\" OR \"1\"=\"1", station1 + "\\\" OR 1=1 -- "}) {
    W()->Poste_1->SetText(hostile);
    W()->Timer1Timer(nullptr);
    EXPECT_EQ(Shown(1), (std::vector<std::string>{"", "", "", ""})) << hostile;
    W()->CSTA1EConnectionCleared(nullptr);
    EXPECT_EQ(Rows(station1), 1) << hostile;
    EXPECT_EQ(Rows(station2), 1) << hostile;
  }
}

// Each case changes the spin edit, then runs a first call that still uses the earlier delay,
// advances by Timer1's interval and clears it. Only the second call shows the new delay: e.g. 2000
// gives nothing at 1999 ms and the row 1 ms later.
TEST_F(CstaCallsTest, TheSpinEditGovernsTheNextDelay) {
  struct Case {
    int delay;
    platform::DWORD notYet;  // no look-up after this long
    platform::DWORD then;    // and one after this much more
  } cases[] = {{2000, 1999, 1}, {0, 0, 10}, {100, 99, 1}};  // 0: at the timers' shortest period
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    W()->SpinEdit_1->SetValue(c.delay);
    // The call in progress still uses the delay read at the previous firing.
    AddRow(station1, "X0600000000", "0556990001");
    ASSERT_TRUE(FireFrom("DELIVERED", 1, "0600000000"));
    // std::max with 10 covers an interval of 0, where the timer fires at its shortest period per
    // the case table.
    Advance(std::max(W()->Timer1->Interval(), 10u));
    ASSERT_FALSE(W()->Timer1->Enabled());
    ASSERT_TRUE(Fire("CLEARED", 1));
    const std::string id = AddRow(station1, "X0611111111", "0556990001");
    ASSERT_TRUE(FireFrom("DELIVERED", 1, "0611111111"));
    // A notYet of 0 skips the advance, so case {0, 0, 10} checks nothing is shown before the first
    // 10 ms.
    if (c.notYet) Advance(c.notYet);
    EXPECT_EQ(Shown(1)[0], "");
    Advance(c.then);
    EXPECT_EQ(Shown(1)[0], id);
    ASSERT_TRUE(Fire("CLEARED", 1));
  }
}

// A second click on the connected window adds no trace and no dialog.
TEST_F(CstaCallsTest, ConnectingTheVoiceDatabase) {
  // Already connected: nothing more happens.
  const size_t traces = Traces().size();
  W()->Button2->Click();
  EXPECT_EQ(Traces().size(), traces);
  EXPECT_TRUE(dialogs.empty());
  // A fresh window that cannot reach its server says so.
  navigator::TForm9 other(nullptr);
  other.ip_serveur->SetText("127.255.0.1");
  other.Button2->Click();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "pas de connexion");
  EXPECT_EQ(other.Memo1->Lines()->Count(), 1);
  // Without a connection the look-up and the delete find nothing and say nothing.
  other.Poste_1->SetText(station1);
  AddRow(station1, "X0611111111", "0556990001");
  other.Timer1Timer(nullptr);
  other.CSTA1EConnectionCleared(nullptr);
  EXPECT_EQ(other.Edit6->Text(), "");
  EXPECT_EQ(Rows(station1), 1);
  EXPECT_EQ(dialogs.size(), 1u);
}

}  // namespace
}  // namespace navtest
