// A MariaDB of the test's own that stalls (stopped with SIGSTOP, or busy with a long statement),
// with the library's own time-outs longer than the test: statements that change data, submitted
// behind the stalled one, reach the server in order once it answers; a read that cannot run says
// so; and the program quits without waiting for the stalled server.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
  void AddRow(const std::string& agent) {
    db.Sql("INSERT INTO dumora_1.orvela_5 (appelant, sda, num_agent) VALUES ('N0612345678', '0556990001', '" + agent +
           "')");
  }

};

enum class Stall { Stopped, LongStatement };

class StatementsBehindAStall : public StalledServer, public ::testing::WithParamInterface<Stall> {};

TEST_P(StatementsBehindAStall, ReachTheServerInOrderOnceItAnswers) {
  StartProgram();
  TForm9* w = Voice("7001");
  TMysqlComponent* sql = w->sql2;
  for (const char* agent : {"7001", "7002", "7004"}) AddRow(agent);
  F()->CheckBox_1->SetChecked(true);
  F()->CheckBox_2->SetChecked(false);

  if (GetParam() == Stall::Stopped) {
    db.Pause();
    // The call's row is asked for: the server holds the read.
    w->CSTA1EDelivered(nullptr);
    w->Timer1Timer(nullptr);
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

// "Quitter" with every session waiting for a stopped server: the settings are saved, the line is
// closed and the windows are gone within the bound, while the server is still stopped.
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

}  // namespace
