// The monitored extensions end to end against a MariaDB of the test's own (stopped, killed and
// started again, its tables locked) and the stand-in CSTA server: a new extension call shows
// nothing of the previous client, every voice row is shown and deleted for its own call only, a
// slow read is tried again, and a re-monitored extension replaces the one before.
#include <sstream>
#include <string>
#include <vector>

#include "navigator/caller_window.h"
#include "navigator/csta_window.h"
#include "navigator/mysql_component.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/navigator_fixture.h"
#include "navigator/tests/peer_database.h"
#include "platform/sync/sync.h"
#include "standin/csta/csta_peer.h"

using namespace navtest;
using namespace navigator;

namespace {

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The seed's callers and the clients their direct-dial numbers reach.
constexpr const char* kDupont = "0612345678";  // as the switch names him
constexpr const char* kDupontRow = "N0612345678";  // DUPONT Jean, calls MARTIN
constexpr const char* kMartinSda = "0556990001";
constexpr const char* kMartinTel = "0556123456";
constexpr const char* kNdiaye = "0147556677";
constexpr const char* kNdiayeRow = "N0147556677";  // N'DIAYE Awa, calls D'ARGENSON
constexpr const char* kArgensonSda = "0147990002";

class ExtensionCalls : public PeerDatabaseTest {
 protected:
  // The library never gives up by itself while the test runs: the program's own waits do.
  ExtensionCalls() : PeerDatabaseTest(MysqlTimeouts{2, 3600, 3600}) {}

  void SetUp() override {
    PeerDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(csta.Start("127.0.0.1")) << csta.Error();
    clock = std::make_unique<platform::DrivenClock>(1000);
    StartProgram();
    for (auto* box : {F()->CheckBox_1, F()->CheckBox_2}) box->SetChecked(true);
    for (auto* box : {F()->CheckBox_3, F()->CheckBox_4, F()->CheckBox_5}) box->SetChecked(false);
    RecordPages();
    F()->ComboBox_2->SetText(db.Host());
    F()->Connexion1Click(nullptr);
    ASSERT_EQ(MainSessionOpen, 1);
    W()->Serveur_adresse->SetText("127.0.0.1:" + std::to_string(csta.Port()));
    W()->Poste_1->SetText("7601");
    W()->Poste_2->SetText("7602");
    W()->on_equeued->Clear();
    W()->son_elivered->Clear();
    W()->CheckBox_j->SetChecked(false);
    W()->ip_serveur->SetText(db.Host());
    BeforeConnect();
    W()->Button2Click(nullptr);
    ASSERT_TRUE(W()->sql2->Connected());
    ASSERT_TRUE(Monitor(1));
    ASSERT_TRUE(Monitor(2));
    dialogs.clear();
  }
  void TearDown() override {
    db.Continue();
    PeerDatabaseTest::TearDown();
    clock.reset();
    csta.Stop();
  }

  // What the voice table holds before the window connects to it.
  virtual void BeforeConnect() {}
  static TForm9* W() { return Form9; }
  static std::string Station(int n) { return (n == 1 ? W()->Poste_1 : W()->Poste_2)->Text(); }
  int TraceCount() const { return W()->Memo1->Lines()->Count(); }
  bool Monitor(int n) {
    const int before = TraceCount();
    (n == 1 ? W()->Button3 : W()->Button4)->Click();
    return PumpUntil([&] { return TraceCount() > before; });
  }
  // An event of station from the CSTA server; waits until the window traced it.
  // caller: the calling device the switch names (none: withheld).
  bool Fire(const std::string& event, const std::string& station, const std::string& caller = "") {
    const int before = TraceCount();
    if (csta.Fire(event, station, {station, caller, kMartinSda, "", ""}) != 1) return false;
    return PumpUntil([&] { return TraceCount() > before; });
  }
  bool Fire(const std::string& event, int n, const std::string& caller = "") {
    return Fire(event, Station(n), caller);
  }
  void Advance(platform::DWORD ms) {
    clock->Advance(ms);
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }
  // Lets the voice component's statements still under way end, then the timers run once.
  void Settle() {
    ASSERT_TRUE(PumpUntil([] { return !W()->sql2->Waiting(); }));
    Advance(MysqlRetryThrottle::kRetryInterval);
  }
  // The voice server writes a row; its identifier.
  std::string AddRow(const std::string& station, const std::string& caller, const std::string& sda) {
    const auto l = TextLines(db.Sql("INSERT INTO dumora_1.orvela_5 (appelant, sda, num_agent) VALUES ('" + caller +
                                    "', '" + sda + "', '" + station + "'); SELECT LAST_INSERT_ID();"));
    return l.empty() ? "?" : l.back();
  }
  std::vector<std::string> Rows(const std::string& station) {
    return TextLines(
        db.Sql("SELECT id_appel FROM dumora_1.orvela_5 WHERE num_agent='" + station + "' ORDER BY id_appel"));
  }
  static std::vector<std::string> Shown(int n) {
    if (n == 1) return {W()->Edit6->Text(), W()->Edit2->Text(), W()->Edit3->Text(), W()->Edit7->Text()};
    return {W()->Edit8->Text(), W()->Edit4->Text(), W()->Edit5->Text(), W()->Edit9->Text()};
  }
  static std::vector<std::string> List(int n) {
    return Items(*(n == 1 ? F()->ListBox1 : F()->ListBox2)->Items());
  }
  // An extension call for DUPONT to MARTIN, shown on extension n; its row's identifier.
  std::string MartinCall(int n) {
    const std::string id = AddRow(Station(n), kDupontRow, kMartinSda);
    EXPECT_TRUE(Fire("DELIVERED", n, kDupont));
    Advance(500);
    EXPECT_EQ(Shown(n)[0], id);
    EXPECT_EQ(F()->Button2->Caption(), "MARTIN");
    EXPECT_EQ(F()->EditInfo->Text(), "MARTIN");
    EXPECT_EQ(F()->Edit3->Text(), kMartinTel);
    return id;
  }
  // DUPONT's call on extension 1 (its row written) is never read: the voice database is down
  // from before its delay until the next call, from caller, has come; it is back then, past the
  // connection's retry interval, no timer run since.
  void UnreadCallThenNext(const std::string& caller) {
    AddRow(Station(1), kDupontRow, kMartinSda);
    db.Kill();
    ASSERT_TRUE(Fire("DELIVERED", 1, kDupont));
    Advance(500);
    ASSERT_TRUE(Fire("CLEARED", 1));
    Advance(MysqlRetryThrottle::kRetryInterval);
    ASSERT_TRUE(Fire("DELIVERED", 1, caller));
    std::string why;
    ASSERT_TRUE(db.Start(why)) << why;
    clock->Advance(MysqlRetryThrottle::kRetryInterval);
  }

  standin::CstaPeer csta;
  std::unique_ptr<platform::DrivenClock> clock;
};

// After an extension call for MARTIN, the next extension call, whatever its client look-up finds
// or fails to find: nothing names MARTIN, and the CTI button opens nothing of it.
struct NextCall {
  const char* name;
  int extension;  // the first call stays on extension 1 when the next comes on 2
  const char* sda;
  bool slowServer;    // the Orvela server's clients table held while the look-up runs
  const char* button;  // what the CTI button then reads
  std::vector<std::string> list;
};

void PrintTo(const NextCall& k, std::ostream* os) { *os << k.name; }

class ANewExtensionCall : public ExtensionCalls, public ::testing::WithParamInterface<NextCall> {};

TEST_P(ANewExtensionCall, ShowsNothingOfThePreviousClient) {
  const NextCall& k = GetParam();
  MartinCall(1);
  if (k.extension == 1) {
    ASSERT_TRUE(Fire("CLEARED", 1));
  }
  AddRow(Station(k.extension), "N0611111111", k.sda);
  ASSERT_TRUE(Fire("DELIVERED", k.extension, "0611111111"));
  {
    std::unique_ptr<TableLock> lock;
    if (k.slowServer) lock = std::make_unique<TableLock>(db.Host(), "orvela5.clients");
    Advance(500);
    if (lock) lock->Release();
  }
  EXPECT_EQ(Shown(k.extension)[2], "0611111111");
  EXPECT_EQ(F()->Button2->Caption(), k.button);
  EXPECT_EQ(F()->EditInfo->Text(), "");
  EXPECT_EQ(F()->Edit3->Text(), "");
  EXPECT_EQ(List(k.extension), k.list);
  EXPECT_EQ(Form5->Caption(), "");
  pages.clear();
  F()->Button2->Click();
  for (const std::string& page : pages) {
    EXPECT_EQ(page.find("MARTIN"), std::string::npos) << page;
  }
  ASSERT_TRUE(PumpUntil([] { return F()->Session()->Idle(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ANewExtensionCall,
    ::testing::Values(NextCall{"NobodysNumber", 1, "0999999999", false, "Inconnu", {"Inconnu"}},
                      NextCall{"Empty", 1, "", false, "Inconnu", {"Inconnu"}},
                      NextCall{"WithoutADigit", 1, "standard", false, "Inconnu", {"Inconnu"}},
                      NextCall{"International", 1, "+33556990001", false, "Inconnu", {"Inconnu"}},
                      NextCall{"OnTheOtherExtension", 2, "0999999999", false, "Inconnu", {"Inconnu"}},
                      NextCall{"OrvelaServerSlow", 1, kArgensonSda, true, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each way an ended call's row is left behind, then the next call on the extension, its own row
// written before or after its delay ends: it shows its own row or nothing, never the old one,
// and once it ends the table holds no row of either call.
enum class LeftBy { ReadStalled, ReadStalledAcrossTheNextCall, ServerDownThroughTheCall, ServerDownAtTheDelete, TwoRows };

struct LeftCase {
  const char* name;
  LeftBy way;
  bool ownRowInTime;
};

void PrintTo(const LeftCase& k, std::ostream* os) { *os << k.name; }

class ARowLeftBehind : public ExtensionCalls, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(ARowLeftBehind, IsNeverShownForTheNextCallAndIsDeleted) {
  const LeftCase& k = GetParam();
  const std::string station = Station(1);
  bool nextDelivered = false;
  switch (k.way) {
    case LeftBy::ReadStalled: {
      AddRow(station, kDupontRow, kMartinSda);
      ASSERT_TRUE(Fire("DELIVERED", 1, kDupont));
      db.Pause();
      Advance(500);
      EXPECT_EQ(W()->sql2->LastQuery(), TMysqlComponent::QueryState::NoAnswer);
      ASSERT_TRUE(Fire("CLEARED", 1));
      db.Continue();
      break;
    }
    case LeftBy::ReadStalledAcrossTheNextCall: {
      // The next call comes before the server answers again.
      AddRow(station, kDupontRow, kMartinSda);
      ASSERT_TRUE(Fire("DELIVERED", 1, kDupont));
      db.Pause();
      Advance(500);
      EXPECT_EQ(W()->sql2->LastQuery(), TMysqlComponent::QueryState::NoAnswer);
      ASSERT_TRUE(Fire("CLEARED", 1));
      ASSERT_TRUE(Fire("DELIVERED", 1, kNdiaye));
      nextDelivered = true;
      db.Continue();
      break;
    }
    case LeftBy::ServerDownThroughTheCall: {
      // Its row is never read: the server is down from before its delay until the next call
      // has come. The next call's caller is N'DIAYE, as the switch names him.
      ASSERT_NO_FATAL_FAILURE(UnreadCallThenNext("+33147556677"));
      nextDelivered = true;
      break;
    }
    case LeftBy::ServerDownAtTheDelete: {
      MartinCall(1);
      db.Kill();
      ASSERT_TRUE(Fire("CLEARED", 1));
      EXPECT_NE(Items(*W()->Memo1->Lines()).back().find("en attente"), std::string::npos)
          << "the trace says the delete ran";
      std::string why;
      ASSERT_TRUE(db.Start(why)) << why;
      break;
    }
    case LeftBy::TwoRows: {
      AddRow(station, kDupontRow, kMartinSda);
      MartinCall(1);
      ASSERT_TRUE(Fire("CLEARED", 1));
      break;
    }
  }
  if (nextDelivered) {
    ASSERT_TRUE(PumpUntil([] { return !W()->sql2->Waiting(); }));
  } else {
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_TRUE(Fire("DELIVERED", 1, kNdiaye));
  }
  std::string own;
  if (k.ownRowInTime) own = AddRow(station, kNdiayeRow, kArgensonSda);
  Advance(500);
  if (k.ownRowInTime) {
    EXPECT_EQ(Shown(1), (std::vector<std::string>{own, kArgensonSda, "0147556677", station}));
    EXPECT_EQ(List(1), (std::vector<std::string>{"D'ARGENSON"}));
  } else {
    EXPECT_EQ(Shown(1)[0], "");
    EXPECT_EQ(Shown(1)[2], "") << "an ended call's caller is shown";
    own = AddRow(station, kNdiayeRow, kArgensonSda);
  }
  EXPECT_NE(F()->Button2->Caption(), "MARTIN");
  ASSERT_TRUE(Fire("CLEARED", 1));
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(Rows(station), std::vector<std::string>{}) << "rows after the next call ended";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ARowLeftBehind,
    ::testing::Values(LeftCase{"ReadStalledOwnRowInTime", LeftBy::ReadStalled, true},
                      LeftCase{"ReadStalledOwnRowLate", LeftBy::ReadStalled, false},
                      LeftCase{"ReadStalledAcrossTheNextCallOwnRowInTime", LeftBy::ReadStalledAcrossTheNextCall, true},
                      LeftCase{"ReadStalledAcrossTheNextCallOwnRowLate", LeftBy::ReadStalledAcrossTheNextCall, false},
                      LeftCase{"ServerDownThroughTheCallOwnRowInTime", LeftBy::ServerDownThroughTheCall, true},
                      LeftCase{"ServerDownThroughTheCallOwnRowLate", LeftBy::ServerDownThroughTheCall, false},
                      LeftCase{"ServerDownOwnRowInTime", LeftBy::ServerDownAtTheDelete, true},
                      LeftCase{"ServerDownOwnRowLate", LeftBy::ServerDownAtTheDelete, false},
                      LeftCase{"TwoRowsOwnRowInTime", LeftBy::TwoRows, true},
                      LeftCase{"TwoRowsOwnRowLate", LeftBy::TwoRows, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Ordinary sequences where one call's row could pass for another's: the call that rings at the
// end shows its own row (N'DIAYE for D'ARGENSON) or nothing, never the earlier call's (DUPONT for
// MARTIN), and once it ends the table holds no row of either.
enum class Before { ConnectionDropped, MonitoredAgain, DeliveredAgain, ServerDown, RowAfterItsCallEnded,
                    LateReadSeesTheNextRow, TableEmptiedDeleteWaiting, FirstReadWhileRinging, HungUpAtTheVoiceServer };

struct BeforeCase {
  const char* name;
  Before way;
  bool ownLate;   // the ringing call's row is written after its first read
  bool ownShown;  // its row is known to be its own
  // The ringing call: its calling device as the switch names it, its row's caller and SDA,
  // and the client of that SDA.
  const char* caller = "0147556677";
  const char* ownRow = kNdiayeRow;
  const char* ownSda = kArgensonSda;
  const char* client = "D'ARGENSON";
  size_t rowsRinging = 1;  // rows in the table while it rings
  const char* event = "DELIVERED";  // how it comes
  const char* hungUp = "N0611111111";  // the row of a caller who hung up at the voice server
};

void PrintTo(const BeforeCase& k, std::ostream* os) { *os << k.name; }

class AnEarlierCall : public ExtensionCalls, public ::testing::WithParamInterface<BeforeCase> {};

TEST_P(AnEarlierCall, NeverLendsItsRowToTheCallThatRings) {
  const BeforeCase& k = GetParam();
  std::string station = Station(1);
  const auto AddOwn = [&] { return AddRow(station, k.ownRow, k.ownSda); };
  std::string own;
  switch (k.way) {
    case Before::ConnectionDropped: {
      // The connection drops before the call's delay ends: no CLEARED comes.
      AddRow(station, kDupontRow, kMartinSda);
      ASSERT_TRUE(Fire("DELIVERED", 1, "0612345678"));
      csta.DropConnections();
      ASSERT_TRUE(PumpUntil([] { return !W()->CSTA1->Connected(); }));
      // The call ended with its connection: nothing is read for it any more.
      EXPECT_FALSE(W()->Timer1->Enabled()) << "the lost call is still followed";
      ASSERT_TRUE(Monitor(1));
      ASSERT_TRUE(Fire(k.event, 1, k.caller));
      break;
    }
    case Before::MonitoredAgain: {
      // The operator presses "Connexion Poste 1" again while a call rings.
      AddRow(station, kDupontRow, kMartinSda);
      ASSERT_TRUE(Fire("DELIVERED", 1, "0612345678"));
      ASSERT_TRUE(Monitor(1));
      ASSERT_TRUE(Fire(k.event, 1, k.caller));
      break;
    }
    case Before::DeliveredAgain: {
      // The next call is delivered with no CLEARED for the one before, whose row was not shown.
      AddRow(station, kDupontRow, kMartinSda);
      ASSERT_TRUE(Fire("DELIVERED", 1, "0612345678"));
      ASSERT_TRUE(Fire("DELIVERED", 1, k.caller));
      break;
    }
    case Before::ServerDown: {
      // DUPONT's call is never read: the voice database is down from before its delay until the
      // next call rings.
      ASSERT_NO_FATAL_FAILURE(UnreadCallThenNext(k.caller));
      break;
    }
    case Before::RowAfterItsCallEnded: {
      // A short call: its row comes once it ended, and the read at its end found nothing.
      ASSERT_TRUE(Fire("DELIVERED", 1, "0612345678"));
      Advance(500);
      ASSERT_TRUE(Fire("CLEARED", 1));
      AddRow(station, kDupontRow, kMartinSda);
      ASSERT_TRUE(Fire("DELIVERED", 1, k.caller));
      break;
    }
    case Before::LateReadSeesTheNextRow: {
      // The voice server holds the table while the call ends and the next comes, and writes the
      // next call's row before letting it go: the ended call's read is answered after.
      AddRow(station, kDupontRow, kMartinSda);
      ASSERT_TRUE(Fire("DELIVERED", 1, "0612345678"));
      TableLock lock(db.Host(), "dumora_1.orvela_5");
      Advance(500);
      EXPECT_EQ(W()->sql2->LastQuery(), TMysqlComponent::QueryState::NoAnswer);
      ASSERT_TRUE(Fire("CLEARED", 1));
      ASSERT_TRUE(Fire("DELIVERED", 1, k.caller));
      lock.session.Query("INSERT INTO dumora_1.orvela_5 (appelant, sda, num_agent) VALUES ('" +
                         std::string(k.ownRow) + "', '" + k.ownSda + "', '" + station + "')");
      own = lock.session.Query("SELECT LAST_INSERT_ID()").rows.at(0).at(0);
      lock.Release();
      ASSERT_TRUE(PumpUntil([] { return !W()->sql2->Waiting(); }));
      break;
    }
    case Before::TableEmptiedDeleteWaiting: {
      // The shown call's delete waits for a server that comes back with the table emptied and
      // its counter started again: the next call's row may take the same identifier.
      MartinCall(1);
      db.Kill();
      ASSERT_TRUE(Fire("CLEARED", 1));
      std::string why;
      ASSERT_TRUE(db.Start(why)) << why;
      db.Sql("TRUNCATE TABLE dumora_1.orvela_5");
      clock->Advance(MysqlRetryThrottle::kRetryInterval);
      // Written as the call comes, before the kept delete reaches the server.
      if (!k.ownLate) own = AddOwn();
      ASSERT_TRUE(Fire("DELIVERED", 1, k.caller));
      ASSERT_NO_FATAL_FAILURE(Settle());
      break;
    }
    case Before::HungUpAtTheVoiceServer: {
      // Another caller hung up at the voice server: his row, for MARTIN, no call's.
      AddRow(station, k.hungUp, kMartinSda);
      ASSERT_TRUE(Fire("DELIVERED", 1, k.caller));
      break;
    }
    case Before::FirstReadWhileRinging: {
      // The station watched while the voice database is down, an earlier run's row there: the
      // first read comes while a call rings.
      station += "7";
      AddRow(station, kDupontRow, kMartinSda);
      db.Kill();
      W()->Poste_1->SetText(station);
      ASSERT_TRUE(Monitor(1));
      ASSERT_TRUE(Fire("DELIVERED", station, k.caller));
      std::string why;
      ASSERT_TRUE(db.Start(why)) << why;
      clock->Advance(MysqlRetryThrottle::kRetryInterval);
      break;
    }
  }
  if (own.empty() && !k.ownLate) own = AddOwn();
  Advance(500);
  if (k.ownLate) {
    EXPECT_EQ(Shown(1)[0], "") << "a row shown before the call's own is written";
    EXPECT_NE(F()->Button2->Caption(), "MARTIN");
    own = AddOwn();
    Advance(500);
  }
  const std::vector<std::string> shown = Shown(1);
  if (k.ownShown) {
    EXPECT_EQ(shown[0], own);
    EXPECT_EQ(List(1), (std::vector<std::string>{k.client}));
  } else {
    EXPECT_EQ(shown[0], "");
  }
  EXPECT_NE(shown[1], kMartinSda) << "the earlier call's client is shown";
  EXPECT_NE(F()->Button2->Caption(), "MARTIN");
  // Its own row stays while it rings; an earlier run's not told from it stays too.
  const std::vector<std::string> rows = Rows(station);
  EXPECT_EQ(rows.empty() ? "" : rows.back(), own) << "the ringing call's row went";
  EXPECT_EQ(rows.size(), k.rowsRinging);
  ASSERT_TRUE(Fire("CLEARED", 1));
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(Rows(station), std::vector<std::string>{}) << "rows after the call ended";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnEarlierCall,
    ::testing::Values(
        BeforeCase{"ConnectionDropped", Before::ConnectionDropped, false, true},
        BeforeCase{"ConnectionDroppedOwnRowLate", Before::ConnectionDropped, true, true},
        BeforeCase{"ConnectionDroppedThenQueued", Before::ConnectionDropped, true, true, "0147556677", kNdiayeRow,
                   kArgensonSda, "D'ARGENSON", 1, "QUEUED"},
        BeforeCase{"MonitoredAgainOwnRowLate", Before::MonitoredAgain, true, true},
        BeforeCase{"MonitoredAgainThenQueued", Before::MonitoredAgain, true, true, "0147556677", kNdiayeRow,
                   kArgensonSda, "D'ARGENSON", 1, "QUEUED"},
        BeforeCase{"DeliveredAgainOwnRowLate", Before::DeliveredAgain, true, true},
        // DUPONT calls again, for LEFÈVRE, from his number in the international form.
        BeforeCase{"SameCaller", Before::ServerDown, false, true, "+33612345678", kDupontRow, "0388990003", "LEFÈVRE"},
        BeforeCase{"SameCallerOwnRowLate", Before::ServerDown, true, true, "+33612345678", kDupontRow, "0388990003",
                   "LEFÈVRE"},
        BeforeCase{"SameCallerAsASipUri", Before::ServerDown, true, true, "sip:0612345678@127.0.0.1", kDupontRow,
                   "0388990003", "LEFÈVRE"},
        // Another caller, abroad, whose last nine digits are DUPONT's.
        BeforeCase{"SameLastNineDigits", Before::ServerDown, true, true, "+441612345678", "N+441612345678",
                   kArgensonSda, "D'ARGENSON"},
        BeforeCase{"WithheldBesideAnOldRow", Before::ServerDown, false, true, "", "N", kArgensonSda, "D'ARGENSON"},
        BeforeCase{"InternationalBesideAnOldRow", Before::ServerDown, false, true, "+33147556677", kNdiayeRow,
                   kArgensonSda, "D'ARGENSON"},
        BeforeCase{"RowAfterItsCallEnded", Before::RowAfterItsCallEnded, false, true},
        BeforeCase{"RowAfterItsCallEndedOwnRowLate", Before::RowAfterItsCallEnded, true, true},
        BeforeCase{"LateReadSeesTheNextRow", Before::LateReadSeesTheNextRow, false, true},
        BeforeCase{"TableEmptiedDeleteWaiting", Before::TableEmptiedDeleteWaiting, false, true},
        BeforeCase{"TableEmptiedDeleteWaitingOwnRowLate", Before::TableEmptiedDeleteWaiting, true, true},
        BeforeCase{"FirstReadWhileRinging", Before::FirstReadWhileRinging, false, false, "0147556677", kNdiayeRow,
                   kArgensonSda, "D'ARGENSON", 2},
        BeforeCase{"FirstReadWhileRingingOwnRowLate", Before::FirstReadWhileRinging, true, false, "0147556677",
                   kNdiayeRow, kArgensonSda, "D'ARGENSON", 2},
        BeforeCase{"HungUpAtTheVoiceServer", Before::HungUpAtTheVoiceServer, false, true, "0147556677", kNdiayeRow,
                   kArgensonSda, "D'ARGENSON", 2},
        BeforeCase{"HungUpAtTheVoiceServerOwnRowLate", Before::HungUpAtTheVoiceServer, true, true, "0147556677",
                   kNdiayeRow, kArgensonSda, "D'ARGENSON", 2},
        // A withheld call after a caller with a number hung up, and a call with a number after a
        // withheld caller hung up: the hung-up caller's row is not the call's.
        BeforeCase{"WithheldAfterAHangUpOwnRowLate", Before::HungUpAtTheVoiceServer, true, true, "", "N",
                   kArgensonSda, "D'ARGENSON", 2},
        BeforeCase{"AfterAWithheldHangUpOwnRowLate", Before::HungUpAtTheVoiceServer, true, true, "0147556677",
                   kNdiayeRow, kArgensonSda, "D'ARGENSON", 2, "DELIVERED", "N"}),
    [](const auto& info) { return std::string(info.param.name); });

// The voice server's identifiers as numbers of any length, or as text with leading zeros: each
// call shows its own row, the next call's row (written after its first read) is never taken for
// the ended one's, and a delete kept for a server that was down removes only its own row.
struct IdCase {
  const char* name;
  const char* type;  // the identifier column's type
  const char* first;
  const char* next;
  bool keptDelete;
};

void PrintTo(const IdCase& k, std::ostream* os) { *os << k.name; }

class AnIdentifier : public ExtensionCalls, public ::testing::WithParamInterface<IdCase> {};

TEST_P(AnIdentifier, ShowsAndDeletesItsOwnRowOnly) {
  const IdCase& k = GetParam();
  const std::string station = Station(1);
  db.Sql(std::string("ALTER TABLE dumora_1.orvela_5 MODIFY id_appel ") + k.type + " NOT NULL");
  const auto AddRowWithId = [&](const std::string& id, const std::string& caller, const std::string& sda) {
    db.Sql("INSERT INTO dumora_1.orvela_5 (id_appel, appelant, sda, num_agent) VALUES ('" + id + "', '" + caller +
           "', '" + sda + "', '" + station + "')");
  };
  AddRowWithId(k.first, kDupontRow, kMartinSda);
  ASSERT_TRUE(Fire("DELIVERED", 1, "0612345678"));
  Advance(500);
  EXPECT_EQ(Shown(1)[0], k.first);
  EXPECT_EQ(List(1), (std::vector<std::string>{"MARTIN"}));
  if (k.keptDelete) db.Kill();
  ASSERT_TRUE(Fire("CLEARED", 1));
  if (k.keptDelete) {
    std::string why;
    ASSERT_TRUE(db.Start(why)) << why;
    clock->Advance(MysqlRetryThrottle::kRetryInterval);
  }
  ASSERT_TRUE(Fire("DELIVERED", 1, "0147556677"));
  Advance(500);
  EXPECT_EQ(Shown(1)[0], "");
  AddRowWithId(k.next, kNdiayeRow, kArgensonSda);
  Advance(500);
  EXPECT_EQ(Shown(1), (std::vector<std::string>{k.next, kArgensonSda, "0147556677", station}));
  EXPECT_EQ(List(1), (std::vector<std::string>{"D'ARGENSON"}));
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(Rows(station), std::vector<std::string>{k.next});
  ASSERT_TRUE(Fire("CLEARED", 1));
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(Rows(station), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnIdentifier,
    ::testing::Values(IdCase{"Beyond64Bits", "DECIMAL(40)", "18446744073709551616", "123456789012345678901234567890",
                             false},
                      IdCase{"Beyond64BitsKeptDelete", "DECIMAL(40)", "18446744073709551616",
                             "18446744073709551617", true},
                      IdCase{"SixteenThenNineteenDigitsKeptDelete", "BIGINT UNSIGNED", "1234567890123456",
                             "1234567890123456789", true},
                      IdCase{"TextWithLeadingZeros", "VARCHAR(40)", "0099", "100", false},
                      IdCase{"TextWithLeadingZerosKeptDelete", "VARCHAR(40)", "0099", "100", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A read the voice database does not answer in time is tried again: the call's caller and
// client come once it answers, also when the call, queued first, is delivered meanwhile.
enum class Slow { TableLocked, ServerStopped };

struct SlowCase {
  const char* name;
  Slow slow;
  bool queuedFirst;
};

void PrintTo(const SlowCase& k, std::ostream* os) { *os << k.name; }

class ASlowRead : public ExtensionCalls, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(ASlowRead, IsTriedAgainUntilItsCallEnds) {
  const SlowCase& k = GetParam();
  const std::string id = AddRow(Station(1), kDupontRow, kMartinSda);
  ASSERT_TRUE(Fire(k.queuedFirst ? "QUEUED" : "DELIVERED", 1, kDupont));
  {
    std::unique_ptr<TableLock> lock;
    if (k.slow == Slow::TableLocked)
      lock = std::make_unique<TableLock>(db.Host(), "dumora_1.orvela_5");
    else
      db.Pause();
    Advance(500);
    EXPECT_EQ(W()->sql2->LastQuery(), TMysqlComponent::QueryState::NoAnswer);
    EXPECT_EQ(Shown(1)[0], "");
    if (k.queuedFirst) {
      ASSERT_TRUE(Fire("DELIVERED", 1, kDupont));
    }
    if (lock) lock->Release();
    db.Continue();
  }
  ASSERT_TRUE(PumpUntil([] { return !W()->sql2->Waiting(); }));
  Advance(500);
  EXPECT_EQ(Shown(1), (std::vector<std::string>{id, kMartinSda, "0612345678", Station(1)}));
  EXPECT_EQ(List(1), (std::vector<std::string>{"MARTIN"}));
  EXPECT_EQ(F()->Button2->Caption(), "MARTIN");
  // Once the call has ended, nothing is read for it any more.
  ASSERT_TRUE(Fire("CLEARED", 1));
  EXPECT_FALSE(W()->Timer1->Enabled());
  EXPECT_EQ(Rows(Station(1)), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ASlowRead,
                         ::testing::Values(SlowCase{"TableLocked", Slow::TableLocked, false},
                                           SlowCase{"ServerStopped", Slow::ServerStopped, false},
                                           SlowCase{"QueuedThenDeliveredTableLocked", Slow::TableLocked, true},
                                           SlowCase{"QueuedThenDeliveredServerStopped", Slow::ServerStopped, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows an earlier run left (it quit while its delete waited for a server that was down) are in
// the table when the window connects to it, or when it monitors a station for the first time:
// the first call there, its own row not yet written, shows none of them, and they are deleted.
enum class Watched { WhenConnected, WhenMonitored };

class RowsOfAnEarlierRun : public ExtensionCalls, public ::testing::WithParamInterface<Watched> {
 protected:
  void BeforeConnect() override {
    if (GetParam() == Watched::WhenConnected) AddRow(Station(1), kDupontRow, kMartinSda);
  }
};

TEST_P(RowsOfAnEarlierRun, AreNeverShownAndAreDeleted) {
  if (GetParam() == Watched::WhenMonitored) {
    const std::string station = Station(1) + "8";
    AddRow(station, kDupontRow, kMartinSda);
    W()->Poste_1->SetText(station);
    ASSERT_TRUE(Monitor(1));
  }
  const std::string station = Station(1);
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(Rows(station), std::vector<std::string>{});
  ASSERT_TRUE(Fire("DELIVERED", 1, "0147556677"));
  Advance(500);
  EXPECT_EQ(Shown(1)[2], "") << "an earlier run's caller is shown";
  EXPECT_NE(F()->Button2->Caption(), "MARTIN");
  AddRow(station, kNdiayeRow, kArgensonSda);
  ASSERT_TRUE(Fire("CLEARED", 1));
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(Rows(station), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, RowsOfAnEarlierRun,
                         ::testing::Values(Watched::WhenConnected, Watched::WhenMonitored),
                         [](const auto& info) {
                           return std::string(info.param == Watched::WhenConnected ? "WhenConnected"
                                                                                   : "WhenMonitored");
                         });

// "Quitter" while a shown call's delete waits for a server that was down: the server, back in
// time, gets it.
TEST_F(ExtensionCalls, AQuitDeletesWhatEndedCallsLeftWhenTheServerIsBack) {
  const std::string station = Station(1);
  MartinCall(1);
  db.Kill();
  ASSERT_TRUE(Fire("CLEARED", 1));
  std::string why;
  ASSERT_TRUE(db.Start(why)) << why;
  ASSERT_EQ(Rows(station).size(), 1u);
  // The retry interval has passed, and no timer has run since.
  clock->Advance(MysqlRetryThrottle::kRetryInterval);
  F()->Quitter1Click(nullptr);
  toolkit::Application->DestroyForms();
  StopProgram();
  EXPECT_EQ(Rows(station), std::vector<std::string>{});
}

// "Quitter" while a call rings on each extension, its row shown: quitting ends the calls, and
// their rows go.
TEST_F(ExtensionCalls, AQuitEndsTheCallsOn) {
  MartinCall(1);
  MartinCall(2);
  F()->Quitter1Click(nullptr);
  toolkit::Application->DestroyForms();
  StopProgram();
  EXPECT_EQ(Rows("7601"), std::vector<std::string>{});
  EXPECT_EQ(Rows("7602"), std::vector<std::string>{});
}

// The operator corrects an extension and presses its "Connexion Poste" again: calls are made from
// the new one, and the old one's events no longer touch the call on show.
TEST_F(ExtensionCalls, AReMonitoredExtensionReplacesTheOldOne) {
  struct Ext {
    int n;
    toolkit::TEdit* poste;
    toolkit::TCSTA* control;
  } const exts[] = {{1, W()->Poste_1, W()->CSTA1}, {2, W()->Poste_2, W()->CSTA2}};
  for (const Ext& e : exts) {
    SCOPED_TRACE(e.n);
    const std::string old = e.poste->Text();
    const std::string now = old + "9";
    e.poste->SetText(now);
    ASSERT_TRUE(Monitor(e.n));
    const size_t calls = csta.CallRequests().size();
    e.control->MakeCall("0612345678");
    ASSERT_TRUE(PumpUntil([&] { return csta.CallRequests().size() > calls; }));
    EXPECT_EQ(csta.CallRequests().back().station, now);
    const std::string id = MartinCall(e.n);
    // The old station's end of call: the server still sends it, the window never hears it.
    ASSERT_EQ(csta.Fire("CLEARED", old, {old, ""}), 1);
    ASSERT_TRUE(Fire("QUEUED", now));
    EXPECT_EQ(Shown(e.n)[0], id);
    EXPECT_EQ(List(e.n), (std::vector<std::string>{"MARTIN"}));
    EXPECT_EQ(Rows(now), std::vector<std::string>{id});
    ASSERT_TRUE(Fire("CLEARED", now));
    EXPECT_EQ(Rows(now), std::vector<std::string>{});
  }
}

}  // namespace
