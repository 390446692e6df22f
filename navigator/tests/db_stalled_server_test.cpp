// A MariaDB of the test's own that stalls (stopped with SIGSTOP, or busy with a long statement),
// with the library's own time-outs longer than the test: statements that change data, submitted
// behind the stalled one, reach the server in order once it answers, and a call's delete removes
// only that call's row; a read that cannot run says so; and the program quits without waiting for
// the stalled server, after what a slow one still answers in time.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "navigator/caller_window.h"
#include "navigator/csta_window.h"
#include "navigator/dialer_window.h"
#include "navigator/guide_window.h"
#include "navigator/mysql_component.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/hostile_text_fixture.h"
#include "navigator/tests/navigator_fixture.h"
#include "navigator/tests/peer_database.h"
#include "telephony/tapi_line.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

enum class Stall { Stopped, LongStatement };

class StalledServer : public PeerDatabaseTest {
 protected:
  // The library never gives up by itself while the test runs: only the program's own handling
  // of the stall ends the waits.
  StalledServer() : PeerDatabaseTest(MysqlTimeouts{2, 3600, 3600}) {}

  // The CSTA window's voice database, connected, extension 1 being station.
  TForm9* Voice(const std::string& station) {
    TForm9* w = Form9;
    w->ip_serveur->SetText(db.Host());
    w->on_equeued->Clear();
    w->CheckBox_j->SetChecked(false);
    w->Poste_1->SetText(station);
    w->Button2Click(nullptr);
    EXPECT_TRUE(w->sql2->Connected());
    return w;
  }
  std::string Rows(const std::string& agent) {
    const auto l = Lines(db.Sql("SELECT COUNT(*) FROM dumora_1.orvela_5 WHERE num_agent='" + agent + "'"));
    return l.empty() ? "?" : l.front();
  }
  void AddRow(const std::string& agent, const std::string& caller = "N0612345678") {
    db.Sql("INSERT INTO dumora_1.orvela_5 (appelant, sda, num_agent) VALUES ('" + caller + "', '0556990001', '" +
           agent + "')");
  }
  std::string NewestId(const std::string& agent) {
    const auto l = Lines(db.Sql("SELECT MAX(id_appel) FROM dumora_1.orvela_5 WHERE num_agent='" + agent + "'"));
    return l.empty() ? "?" : l.front();
  }
  // The window's component busy with a statement the server holds: stopped, or a long one.
  void Hold(Stall stall, const char* longStatement) {
    TMysqlComponent* sql = Form9->sql2;
    if (stall == Stall::Stopped) {
      db.Pause();
      EXPECT_EQ(sql->Query("SELECT 1"), nullptr);
    } else {
      EXPECT_EQ(sql->Query(longStatement), nullptr);
    }
    EXPECT_EQ(sql->LastQuery(), TMysqlComponent::QueryState::NoAnswer);
  }

};

class StatementsBehindAStall : public StalledServer, public ::testing::WithParamInterface<Stall> {};

TEST_P(StatementsBehindAStall, ReachTheServerInOrderOnceItAnswers) {
  StartProgram();
  TForm9* w = Voice("7001");
  TMysqlComponent* sql = w->sql2;
  for (const char* agent : {"7001", "7002", "7004"}) AddRow(agent);
  F()->CheckBox_1->SetChecked(true);
  F()->CheckBox_2->SetChecked(false);

  // The call's row is shown: the window's delete is for that row.
  w->CSTA1->OnEDelivered(w->CSTA1, "7001", "0612345678", "", "", "");
  w->Timer1Timer(nullptr);
  ASSERT_FALSE(w->Edit6->Text().empty());
  if (GetParam() == Stall::Stopped) {
    db.Pause();
    // The other extension's row is asked for: the server holds the read.
    w->Poste_2->SetText("7002");
    w->Timer2Timer(nullptr);
  } else {
    EXPECT_EQ(sql->Query("SELECT SLEEP(2)"), nullptr);
  }
  EXPECT_EQ(sql->LastQuery(), TMysqlComponent::QueryState::NoAnswer);

  // The call ends: the window's delete waits its turn, and so do the statements after it.
  w->CSTA1EConnectionCleared(nullptr);
  EXPECT_EQ(sql->LastQuery(), TMysqlComponent::QueryState::Queued);
  const struct {
    std::string sql;
  } writes[] = {
      {"INSERT INTO orvela_5 (appelant, sda, num_agent) VALUES (\"N1\", \"0556990001\", \"7003\")"},
      {"DELETE from orvela_5 where num_agent=\"7003\""},
      {"DELETE from orvela_5 where num_agent=\"7004\""},
      {"INSERT INTO orvela_5 (appelant, sda, num_agent) VALUES (\"N2\", \"0556990001\", \"7004\")"},
  };
  for (const auto& write : writes) {
    EXPECT_EQ(sql->Query(write.sql), nullptr);
    EXPECT_EQ(sql->LastQuery(), TMysqlComponent::QueryState::Queued) << write.sql;
  }
  // A read cannot run now, and says so.
  EXPECT_EQ(sql->Query("Select * from orvela_5 where num_agent=\"7002\""), nullptr);
  EXPECT_EQ(sql->LastQuery(), TMysqlComponent::QueryState::NotRun);
  EXPECT_TRUE(sql->Waiting());

  db.Continue();
  ASSERT_TRUE(PumpUntil([&] { return !sql->Waiting(); }));
  EXPECT_EQ(Rows("7001"), "0") << "the window's delete was lost";
  EXPECT_EQ(Rows("7002"), "1");
  EXPECT_EQ(Rows("7003"), "0") << "inserted, then deleted";
  EXPECT_EQ(Rows("7004"), "1") << "deleted, then inserted";
  // The component is free again: a read runs.
  MYSQL_RES* r = sql->Query("SELECT COUNT(*) FROM orvela_5 WHERE num_agent=\"7002\"");
  EXPECT_EQ(sql->LastQuery(), TMysqlComponent::QueryState::Answered);
  std::vector<std::string> counts;
  sql->FillStrings([&](const std::string& v) { counts.push_back(v); }, r);
  EXPECT_EQ(counts, std::vector<std::string>{"1"});
}

INSTANTIATE_TEST_SUITE_P(Cases, StatementsBehindAStall, ::testing::Values(Stall::Stopped, Stall::LongStatement),
                         [](const auto& info) { return info.param == Stall::Stopped ? "Stopped" : "LongStatement"; });

// "Quitter" with every session waiting for a stopped server, a call's delete among them: the
// settings are saved, the line is closed and the windows are gone within the bound, while the
// server is still stopped.
TEST_F(StalledServer, QuitterEndsWithinTheBoundWhileTheServerIsStopped) {
  ASSERT_NO_FATAL_FAILURE(StartWithLine());
  for (auto* box : {F()->CheckBox_1, F()->CheckBox_2}) box->SetChecked(true);
  for (auto* box : {F()->CheckBox_3, F()->CheckBox_4}) box->SetChecked(false);
  F()->ComboBox_2->SetText(db.Host());
  F()->Connexion1Click(nullptr);
  ASSERT_EQ(MainSessionOpen, 1);
  sim::RingSpec first;
  first.caller = "0612345678";
  first.called = "0556990001";
  ASSERT_NE(sim::Ring(first), 0u);
  ASSERT_TRUE(PumpUntil([] { return Form5->nom->Caption() == "DUPONT"; }));
  Form2->SetCaption("MARTIN");
  Form2->Button2Click(nullptr);
  Form3->SetCaption("MARTIN");
  Form3->Button5Click(nullptr);
  TForm9* w = Voice("7101");
  // A call's row is shown: the next delivery's delete is a write the stalled server holds.
  AddRow("7101");
  w->CSTA1->OnEDelivered(w->CSTA1, "7101", "0612345678", "", "", "");
  w->Timer1Timer(nullptr);
  ASSERT_FALSE(w->Edit6->Text().empty());
  ASSERT_TRUE(PumpUntil([] { return Form5->Session()->Idle() && F()->Session()->Idle(); }));

  db.Pause();
  // Rescues the test, should the quit wait for the server anyway.
  std::mutex m;
  std::condition_variable cv;
  bool over = false;
  std::atomic<bool> rescued{false};
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lk(m);
    if (!cv.wait_for(lk, std::chrono::seconds(60), [&] { return over; })) {
      rescued = true;
      db.Continue();
    }
  });
  // Every session now waits for the stopped server.
  sim::RingSpec second;
  second.caller = "0147556678";
  second.called = "0147990002";
  ASSERT_NE(sim::Ring(second), 0u);
  ASSERT_TRUE(PumpUntil([] { return Form5->Caption() == "0147556678"; }));
  for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  w->CSTA1EDelivered(nullptr);
  w->Timer1Timer(nullptr);
  EXPECT_FALSE(Form5->Session()->Idle());
  EXPECT_TRUE(w->sql2->Waiting());

  const platform::DWORD start = platform::GetTickCount();
  F()->Quitter1Click(nullptr);
  toolkit::Application->DestroyForms();
  const platform::DWORD took = platform::TicksSince(start, platform::GetTickCount());
  StopProgram();
  {
    std::lock_guard<std::mutex> lk(m);
    over = true;
  }
  cv.notify_all();
  watchdog.join();

  EXPECT_FALSE(rescued) << "the quit waited for the server";
  EXPECT_LT(took, 2000u);
  EXPECT_NE(ReadFile(IniPath()).find("[Form1]"), std::string::npos) << "the settings were not saved";
  EXPECT_FALSE(sim::JournalOf("lineClose").empty()) << "the line was not closed";
}

// Continues a stopped server after a minute unless dismissed first: a wait that should have been
// bounded becomes a failure instead of a hang.
class Rescue {
 public:
  explicit Rescue(testsupport::MariaDbPeer& db)
      : thread_([this, &db] {
          std::unique_lock<std::mutex> lk(m_);
          if (!cv_.wait_for(lk, std::chrono::seconds(60), [&] { return over_; })) {
            rescued_ = true;
            db.Continue();
          }
        }) {}
  ~Rescue() { Dismiss(); }
  // True when the server had to be continued.
  bool Dismiss() {
    {
      std::lock_guard<std::mutex> lk(m_);
      over_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool over_ = false;
  std::atomic<bool> rescued_{false};
  std::thread thread_;
};

// A call's row deleted while the server holds an earlier statement, and the voice server writing
// the next call's row for the same extension meanwhile: the delete of a shown row waits its turn
// and removes that row alone; with nothing shown the ended call's row is told apart at the next
// read, as older than the next call's, and deleted then. Either way the next call's row
// survives, and the next call, come during the stall, is shown once it can be.
struct DeleteCase {
  const char* name;
  Stall stall;
  bool shown;  // the ended call's row was read before the stall
  TMysqlComponent::QueryState asked;
  const char* rowsAfter;
};

void PrintTo(const DeleteCase& k, std::ostream* os) { *os << k.name; }

class ADeleteBehindAStall : public StalledServer, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(ADeleteBehindAStall, NeverRemovesTheNextCallsRow) {
  const DeleteCase& k = GetParam();
  StartProgram();
  TForm9* w = Voice("7301");
  TMysqlComponent* sql = w->sql2;
  F()->CheckBox_1->SetChecked(true);
  F()->CheckBox_2->SetChecked(false);
  AddRow("7301", "N0612345678");
  const std::string first = NewestId("7301");
  w->CSTA1->OnEDelivered(w->CSTA1, "7301", "0612345678", "", "", "");
  if (k.shown) {
    w->Timer1Timer(nullptr);
    ASSERT_EQ(w->Edit6->Text(), first);
  }

  Hold(k.stall, "SELECT SLEEP(2)");
  w->CSTA1EConnectionCleared(nullptr);
  EXPECT_EQ(sql->LastQuery(), k.asked);
  // The voice server writes the next call's row while the statement is held, and the next call
  // comes: its row cannot be read before the statement and the delete have run.
  std::thread voice([&] { AddRow("7301", "N0147556678"); });
  if (k.stall == Stall::LongStatement) voice.join();
  // Its delivered event names its caller: with the first call's row never read, that alone
  // tells the next call's row from it.
  w->CSTA1->OnEDelivered(w->CSTA1, "7301", "0147556678", "", "", "");
  w->Timer1Timer(nullptr);
  EXPECT_EQ(sql->LastQuery(), TMysqlComponent::QueryState::NotRun);
  EXPECT_TRUE(w->Edit6->Text().empty());
  db.Continue();
  if (voice.joinable()) voice.join();
  const std::string next = NewestId("7301");
  ASSERT_NE(next, first);

  // The next call is shown once its row can be read, and its row is still there.
  EXPECT_TRUE(PumpUntil([&] { return w->Edit6->Text() == next; })) << "shown: " << w->Edit6->Text();
  EXPECT_FALSE(w->Timer1->Enabled());
  EXPECT_EQ(w->Edit3->Text(), "0147556678");
  ASSERT_TRUE(PumpUntil([&] { return !sql->Waiting(); }));
  EXPECT_EQ(Rows("7301"), k.rowsAfter);
  EXPECT_EQ(Lines(db.Sql("SELECT COUNT(*) FROM dumora_1.orvela_5 WHERE id_appel=" + next)).front(), "1")
      << "the next call's row was removed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ADeleteBehindAStall,
    ::testing::Values(
        DeleteCase{"ShownStopped", Stall::Stopped, true, TMysqlComponent::QueryState::Queued, "1"},
        DeleteCase{"ShownLongStatement", Stall::LongStatement, true, TMysqlComponent::QueryState::Queued, "1"},
        DeleteCase{"NothingShownStopped", Stall::Stopped, false, TMysqlComponent::QueryState::NotRun, "1"},
        DeleteCase{"NothingShownLongStatement", Stall::LongStatement, false, TMysqlComponent::QueryState::NotRun,
                   "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// "Quitter" while a call's delete waits behind a statement under way: a server that answers
// within the quit's bound gets the delete; a stopped one has it left, and the quit still ends
// within 2 s with the settings saved.
struct QuitCase {
  const char* name;
  Stall stall;
  const char* rowsAfter;
};

void PrintTo(const QuitCase& k, std::ostream* os) { *os << k.name; }

class QuitWithADeleteQueued : public StalledServer, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitWithADeleteQueued, RunsItWhenTheServerAnswersInTime) {
  const QuitCase& k = GetParam();
  StartProgram();
  TForm9* w = Voice("7401");
  F()->CheckBox_1->SetChecked(true);
  F()->CheckBox_2->SetChecked(false);
  AddRow("7401");
  w->CSTA1->OnEDelivered(w->CSTA1, "7401", "0612345678", "", "", "");
  w->Timer1Timer(nullptr);
  ASSERT_EQ(w->Edit6->Text(), NewestId("7401"));

  Rescue rescue(db);
  Hold(k.stall, "SELECT SLEEP(1)");
  w->CSTA1EConnectionCleared(nullptr);
  EXPECT_EQ(w->sql2->LastQuery(), TMysqlComponent::QueryState::Queued);

  const platform::DWORD start = platform::GetTickCount();
  F()->Quitter1Click(nullptr);
  toolkit::Application->DestroyForms();
  const platform::DWORD took = platform::TicksSince(start, platform::GetTickCount());
  StopProgram();
  EXPECT_FALSE(rescue.Dismiss()) << "the quit waited for the server";
  db.Continue();

  EXPECT_LT(took, 2000u);
  EXPECT_NE(ReadFile(IniPath()).find("[Form1]"), std::string::npos) << "the settings were not saved";
  EXPECT_EQ(Rows("7401"), k.rowsAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitWithADeleteQueued,
                         ::testing::Values(QuitCase{"SlowServer", Stall::LongStatement, "0"},
                                           QuitCase{"StoppedServer", Stall::Stopped, "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The component going with a write that the stopped server holds back: its owner waits for the
// write on the tick clock longer than for a read, and no longer than the write bound; a server
// that answers within it gets the write, a stalled one has it left.
struct StopCase {
  const char* name;
  bool answersInTime;
  const char* rowsAfter;
};

void PrintTo(const StopCase& k, std::ostream* os) { *os << k.name; }

class AWriteAtTheStop : public StalledServer, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AWriteAtTheStop, IsWaitedForOnTheTickClockWithinItsBound) {
  const StopCase& k = GetParam();
  auto c = std::make_unique<TMysqlComponent>();
  c->SetHost(db.Host());
  c->SetLogin("dumora_user");
  c->SetPassword("408317");
  c->SetDatabase("dumora_1");
  ASSERT_EQ(c->Connect(), 0);
  AddRow("7501");
  platform::DrivenClock clock(100000);
  Rescue rescue(db);
  db.Pause();
  EXPECT_EQ(c->Query("SELECT 1"), nullptr);
  EXPECT_EQ(c->LastQuery(), TMysqlComponent::QueryState::NoAnswer);
  EXPECT_EQ(c->Query("DELETE from orvela_5 where num_agent=\"7501\""), nullptr);
  EXPECT_EQ(c->LastQuery(), TMysqlComponent::QueryState::Queued);

  std::atomic<bool> gone{false};
  std::thread owner([&] {
    c.reset();
    gone = true;
  });
  const auto goneSoon = [&] {
    for (int i = 0; i < 1000 && !gone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gone.load();
  };
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(MysqlStopWait());
  clock.WaitForWaiters(1, 1000);
  EXPECT_FALSE(gone) << "the write was cut after the wait for a read";
  if (k.answersInTime) {
    db.Continue();
  } else {
    clock.Advance(MysqlWriteStopWait() - MysqlStopWait() - 1);
    clock.WaitForWaiters(1, 1000);
    EXPECT_FALSE(gone) << "the write was cut before its bound";
    clock.Advance(1);
  }
  EXPECT_TRUE(goneSoon());
  if (!gone) db.Continue();
  owner.join();
  EXPECT_FALSE(rescue.Dismiss());
  db.Continue();
  EXPECT_EQ(Rows("7501"), k.rowsAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, AWriteAtTheStop,
                         ::testing::Values(StopCase{"ServerAnswersInTime", true, "0"},
                                           StopCase{"ServerStalled", false, "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
