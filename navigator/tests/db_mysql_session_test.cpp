// The windows' MySQL session against the private MariaDB of scripts/services, with the seed data
// of standin/orvela/seed.py (its header lists the rows used here).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "navigator/mysql_component.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/silent_server.h"
#include "platform/sync/sync.h"
#include "standin/orvela/service_env.h"

namespace navigator {
namespace {

using Row = MysqlSession::Row;
using Outcome = MysqlSession::Outcome;

class MysqlSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.Open(standin::DbHost()))
        << "no MariaDB on " << standin::DbHost() << " (scripts/services start): " << session.LastError();
  }
  std::string One(const std::string& sql) {
    auto r = session.Query(sql);
    EXPECT_EQ(r.outcome, Outcome::Rows) << sql;
    return r.rows.empty() || r.rows[0].empty() ? std::string("<none>") : r.rows[0][0];
  }
  unsigned long ThreadId() { return session.Library().Api().mysql_thread_id(session.Handle()); }
  MysqlSession session;
};

TEST_F(MysqlSessionTest, DirectDialLookUpFindsTheClient) {
  auto r = session.Query("select nom,tel from clients  where sda=0556990001");
  ASSERT_EQ(r.outcome, Outcome::Rows);
  EXPECT_EQ(r.fieldCount, 2u);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (Row{"MARTIN", "0556123456"}));
}

TEST_F(MysqlSessionTest, OrvelaIsSelectedBeforeEachQuery) {
  ASSERT_EQ(session.Query("USE dumora_1").outcome, Outcome::NoResult);
  EXPECT_EQ(One("SELECT DATABASE()"), "orvela5");
}

TEST_F(MysqlSessionTest, ProtocolCompressionAndUtf8) {
  auto r = session.Query("SHOW SESSION STATUS LIKE 'Compression'");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][1], "ON");
  EXPECT_EQ(One("SELECT nom FROM clients where tel='0388451200'"), "LEFÈVRE");
}

struct OutcomeCase {
  const char* name;
  const char* sql;
  Outcome outcome;
  size_t rows;
};

class MysqlSessionOutcome : public MysqlSessionTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(MysqlSessionOutcome, Is) {
  const OutcomeCase& k = GetParam();
  auto r = session.Query(k.sql);
  EXPECT_EQ(r.outcome, k.outcome);
  EXPECT_EQ(r.rows.size(), k.rows);
  // Whatever happened, the connection is ready for the next statement.
  EXPECT_EQ(One("SELECT 1"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MysqlSessionOutcome,
    ::testing::Values(
        OutcomeCase{"NoMatch", "SELECT nom FROM clients where nom='PERSONNE'", Outcome::Rows, 0},
        OutcomeCase{"AllClients", "SELECT nom FROM clients", Outcome::Rows, 50},
        OutcomeCase{"AllPatientsReadToTheEnd", "SELECT nom,prenom,tel,fax,adresse,id FROM patients", Outcome::Rows, 2000},
        OutcomeCase{"TwelveGuideTitles", "SELECT TITRE FROM guide where client='MARTIN' ORDER BY titre ASC", Outcome::Rows, 12},
        OutcomeCase{"SyntaxError", "SELEKT nom FROM clients", Outcome::QueryFailed, 0},
        OutcomeCase{"EmptyUnquotedNumber", "select nom,tel from clients  where sda=", Outcome::QueryFailed, 0},
        OutcomeCase{"UnescapedApostropheInName", "SELECT tel,gsm,teldom   FROM clients where nom='D'ARGENSON'", Outcome::QueryFailed, 0},
        OutcomeCase{"StatementWithoutRows", "DELETE FROM appels WHERE id < 0", Outcome::NoResult, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MysqlSessionTest, NullColumnsReadAsEmpty) {
  auto r = session.Query("SELECT nom,prenom,tel,fax,adresse,id FROM patients where tel='0612345678' or fax='0612345678'");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (Row{"DUPONT", "Jean", "0612345678", "", "12 rue des Lilas, 33000 Bordeaux", "123"}));
  r = session.Query("SELECT nom,prenom,tel,fax,adresse,id FROM patients where tel='0556778899' or fax='0556778899'");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][2], "");
  EXPECT_EQ(r.rows[0][5], "124");
}

// Values that reach SQL texts from outside (caller numbers, page titles, captions).
struct HostileCase {
  const char* name;
  std::string value;
};

class MysqlSessionEscape : public MysqlSessionTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(MysqlSessionEscape, HostileCallerNumberFindsNothingAndChangesNothing) {
  const std::string v = GetParam().value;
  const std::string patients = One("SELECT COUNT(*) FROM patients");
  const std::string clients = One("SELECT COUNT(*) FROM clients");
  for (const std::string& e : {session.Escape(v), MysqlEscapePlain(v)}) {
    auto r = session.Query("SELECT nom,prenom,tel,fax,adresse,id FROM patients where tel='" + e + "' or fax='" + e + "'");
    EXPECT_EQ(r.outcome, Outcome::Rows) << e;
    EXPECT_TRUE(r.rows.empty()) << e;
    r = session.Query("SELECT nom   FROM clients where tel='" + e + "' or teldom='" + e + "' or gsm='" + e + "'");
    EXPECT_EQ(r.outcome, Outcome::Rows) << e;
    EXPECT_TRUE(r.rows.empty()) << e;
  }
  EXPECT_EQ(One("SELECT COUNT(*) FROM patients"), patients);
  EXPECT_EQ(One("SELECT COUNT(*) FROM clients"), clients);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MysqlSessionEscape,
    ::testing::Values(HostileCase{"OrTrue", "0' OR '1'='1"},
                      HostileCase{"Comment", "0612345678' -- "},
                      HostileCase{"BackslashQuote", "\\' OR 1=1 -- "},
                      HostileCase{"SecondStatement", "x'; DELETE FROM patients; -- "},
                      HostileCase{"DoubleQuote", "0\" OR \"1\"=\"1"},
                      HostileCase{"NulByte", std::string("0612345678\0' OR '1'='1", 22)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MysqlSessionTest, TheOrTrueValueUnescapedWouldMatchEveryone) {
  // Shows the hostile case has teeth: pasted as it is it matches every patient.
  auto r = session.Query("SELECT id FROM patients where tel='0' OR '1'='1' or fax='0' OR '1'='1'");
  EXPECT_EQ(r.rows.size(), 2000u);
}

struct QuotedCase {
  const char* name;
  std::string sqlBefore, value, sqlAfter, expected;
};

class MysqlSessionQuoted : public MysqlSessionTest, public ::testing::WithParamInterface<QuotedCase> {};

TEST_P(MysqlSessionQuoted, EscapedValuesWithQuotesAreFound) {
  const QuotedCase& k = GetParam();
  EXPECT_EQ(One(k.sqlBefore + session.Escape(k.value) + k.sqlAfter), k.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MysqlSessionQuoted,
    ::testing::Values(
        QuotedCase{"ClientWithApostrophe", "SELECT tel,gsm,teldom   FROM clients where nom='", "D'ARGENSON", "'", "0147223344"},
        QuotedCase{"GuideTitleWithApostrophe", "SELECT texte FROM guide where client='MARTIN' and titre='",
                   "Conduite à tenir en cas d'urgence", "'",
                   "Si l'appelant décrit une urgence vitale, lui dire d'appeler le 15.\nPrévenir ensuite le client sur son portable."},
        QuotedCase{"PatientWithApostrophe", "SELECT prenom FROM patients where nom='", "N'DIAYE", "'", "Awa"},
        QuotedCase{"ClientWithAccent", "SELECT bip FROM clients where nom='", "LEFÈVRE", "'", "56"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MysqlSessionTest, LostConnectionIsReopenedOnceAndTheQueryRetried) {
  const unsigned long before = ThreadId();
  MysqlSession killer;
  ASSERT_TRUE(killer.Open(standin::DbHost()));
  ASSERT_EQ(killer.Query("KILL " + std::to_string(before)).outcome, Outcome::NoResult);
  EXPECT_EQ(One("select nom from clients  where sda=0147990002"), "D'ARGENSON");
  EXPECT_NE(ThreadId(), before);
  EXPECT_TRUE(session.IsOpen());
}

TEST_F(MysqlSessionTest, AThrowingRowHandlerLeavesTheConnectionReady) {
  int seen = 0;
  EXPECT_THROW(session.Query("SELECT id FROM patients", [&](const Row&) {
    if (++seen == 3) throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(One("SELECT prenom FROM patients where id=123"), "Jean");
}

TEST_F(MysqlSessionTest, CloseThenQueryReportsNotOpen) {
  session.Close();
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(session.Query("SELECT 1").outcome, Outcome::NotOpen);
  EXPECT_FALSE(session.SelectDatabase());
  EXPECT_TRUE(session.Open(standin::DbHost()));
  EXPECT_TRUE(session.SelectDatabase());
}

TEST(MysqlSession, FailedOpenKeepsNoHandle) {
  MysqlSession s;
  EXPECT_FALSE(s.Open("127.0.0.254"));
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.Handle(), nullptr);
  EXPECT_EQ(s.LastErrno(), 2002u);  // cannot connect
  EXPECT_EQ(s.Query("SELECT 1").outcome, Outcome::NotOpen);
}

TEST(MysqlSession, MissingLibrary) {
  MysqlSession s("libno-such-mysql-client.so.9");
  EXPECT_EQ(s.Library().GetStatus(), MysqlLibrary::LoadFailed);
  EXPECT_FALSE(s.Open(standin::DbHost()));
  EXPECT_EQ(s.Query("SELECT 1").outcome, Outcome::NotOpen);
  // Without a connection the value is still escaped.
  EXPECT_EQ(s.Escape("0' OR '1'='1"), "0\\' OR \\'1\\'=\\'1");
}

TEST(MysqlSession, SessionsShareOneLoadedLibrary) {
  MysqlSession a, b;
  EXPECT_EQ(&a.Library(), &b.Library());
  EXPECT_EQ(a.Library().GetStatus(), MysqlLibrary::Incomplete);
}

}  // namespace
}  // namespace navigator

namespace navigator {
namespace {

// Short limits and the silent peer's port for one test; the defaults come back afterwards.
class SilentDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.Port(), 0u);
    saved = MysqlConnectionTimeouts();
    MysqlConnectionTimeouts() = MysqlTimeouts{1, 1, 1};
    MysqlConnectionPort() = server.Port();
    // The library's own limits are what these tests look at: the caller waits for them.
    savedWait = MysqlAnswerWait();
    MysqlAnswerWait() = -1;
  }
  void TearDown() override {
    MysqlConnectionTimeouts() = saved;
    MysqlConnectionPort() = 0;
    MysqlAnswerWait() = savedWait;
  }
  navtest::SilentServer server{standin::DbHost()};
  MysqlTimeouts saved;
  int savedWait = 0;
};

// The window does not wait for the library's limits: the caller goes on after the answer wait,
// and while the attempt is still under way the next call does not wait at all. The attempt
// still ends by itself, and the connection is made again once the server answers.
TEST_F(SilentDatabase, TheCallerDoesNotWaitForAServerThatDoesNotAnswer) {
  MysqlAnswerWait() = savedWait;
  MysqlSession s;
  TMysqlComponent c;
  c.SetHost(standin::DbHost());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Open(standin::DbHost()));
  EXPECT_EQ(s.LastErrno(), kMysqlServerLost);
  EXPECT_EQ(s.Query("SELECT 1").outcome, Outcome::NotOpen);
  EXPECT_FALSE(s.SelectDatabase());
  EXPECT_EQ(c.Connect(), -1);
  EXPECT_TRUE(c.Waiting());
  EXPECT_EQ(c.Query("SELECT 1"), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the caller waited";
  for (int i = 0; i < 1000 && !(s.Idle() && !c.Waiting()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(s.Idle() && !c.Waiting()) << "the attempts end by themselves";
  EXPECT_EQ(server.Accepted(), 2) << "one attempt each, none queued behind the first";
}

TEST_F(SilentDatabase, TheDefaultLimitsAreAFewSeconds) {
  for (unsigned limit : {saved.connect, saved.read, saved.write}) {
    EXPECT_GE(limit, 1u);
    EXPECT_LE(limit, 10u);
  }
}

// A server that accepts and never answers: the attempt gives up by itself, and the same host is
// not tried again until the retry interval has passed on the tick clock; another host is.
TEST_F(SilentDatabase, ASessionGivesUpAndDoesNotRetryAtOnce) {
  platform::DrivenClock clock(100000);
  MysqlSession s;
  EXPECT_FALSE(s.Open(standin::DbHost()));
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(s.LastErrno(), kMysqlServerLost) << s.LastError();
  const std::string error = s.LastError();
  clock.Advance(MysqlRetryThrottle::kRetryInterval - 1);
  EXPECT_FALSE(s.Open(standin::DbHost()));
  EXPECT_EQ(server.Accepted(), 1) << "not tried again so soon";
  EXPECT_EQ(s.LastErrno(), kMysqlServerLost);
  EXPECT_EQ(s.LastError(), error);
  clock.Advance(1);
  EXPECT_FALSE(s.Open(standin::DbHost()));
  EXPECT_EQ(server.Accepted(), 2);
  MysqlConnectionPort() = 0;
  EXPECT_FALSE(s.Open("127.0.0.254")) << "another host is tried at once";
  EXPECT_EQ(s.LastErrno(), 2002u);
}

TEST_F(SilentDatabase, TheComponentGivesUpAndDoesNotRetryAtOnce) {
  platform::DrivenClock clock(100000);
  TMysqlComponent c;
  c.SetHost(standin::DbHost());
  EXPECT_EQ(c.Connect(), -1);
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(c.Connect(), -1);
  EXPECT_EQ(server.Accepted(), 1);
  clock.Advance(MysqlRetryThrottle::kRetryInterval);
  EXPECT_EQ(c.Connect(), -1);
  EXPECT_EQ(server.Accepted(), 2);
}

}  // namespace
}  // namespace navigator

namespace navigator {
namespace {

// A connection stuck in the client library (a server that accepts and never answers, with
// limits longer than the test) is not waited for when its owner goes: the owner waits the stop
// bound on the tick clock, and no longer, for the session and for the component alike.
TEST_F(SilentDatabase, AnOwnerGoingDoesNotWaitForAConnectStuckInTheLibrary) {
  MysqlConnectionTimeouts() = MysqlTimeouts{3600, 3600, 3600};
  MysqlAnswerWait() = savedWait;
  const std::function<void(std::unique_ptr<MysqlSession>&, std::unique_ptr<TMysqlComponent>&)> owners[] = {
      [](auto& s, auto&) {
        s = std::make_unique<MysqlSession>();
        EXPECT_FALSE(s->Open(standin::DbHost()));
      },
      [](auto&, auto& c) {
        c = std::make_unique<TMysqlComponent>();
        c->SetHost(standin::DbHost());
        EXPECT_EQ(c->Connect(), -1);
        EXPECT_TRUE(c->Waiting());
      },
  };
  int accepted = 0;
  for (const auto& make : owners) {
    platform::DrivenClock clock(100000);
    std::unique_ptr<MysqlSession> session;
    std::unique_ptr<TMysqlComponent> component;
    make(session, component);
    ++accepted;
    for (int i = 0; i < 2000 && server.Accepted() < accepted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.Accepted(), accepted);
    std::atomic<bool> gone{false};
    std::thread owner([&] {
      session.reset();
      component.reset();
      gone = true;
    });
    // It waits for the stuck connect only until the bound has passed on the tick clock (twice for
    // the component: once for what is queued, once after cutting the socket).
    ASSERT_TRUE(clock.WaitForWaiters(1));
    EXPECT_FALSE(gone);
    int advances = 0;
    for (; !gone && advances < 10; ++advances) {
      clock.Advance(MysqlStopWait());
      clock.WaitForWaiters(1, 1000);
    }
    owner.join();
    EXPECT_LE(advances, 2);
  }
}

}  // namespace
}  // namespace navigator
