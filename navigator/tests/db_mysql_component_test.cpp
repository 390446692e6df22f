// TMysqlComponent against the private MariaDB of scripts/services (voice table dumora_1.orvela_5
// and the Orvela database). Each test uses extension numbers of its own, so tests can run in
// parallel on the same server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "navigator/mysql_component.h"
#include "navigator/mysql_session.h"
#include "standin/orvela/service_env.h"

namespace navigator {
namespace {

// Stands for an edit box: only SetText is used.
struct FakeEdit {
  // Starts as "unchanged" so a test can tell a box that was never written from one given an empty
  // column.
  std::string text = "unchanged";
  void SetText(const std::string& t) { text = t; }
};
// Gathers what FillStrings hands over, one entry per row, in the order the rows come.
struct FakeList {
  std::vector<std::string> items;
  void Add(const std::string& s) { items.push_back(s); }
};

// An extension number nobody else uses in this run.
std::string UniqueAgent(int n) { return "9" + std::to_string(getpid() % 100000) + std::to_string(n); }

// Returns a component that is set up but not connected, so the caller still has to call Connect;
// the setters run first because they are ignored once the component is connected.
std::unique_ptr<TMysqlComponent> VoiceComponent() {
  auto c = std::make_unique<TMysqlComponent>();
  c->SetHost(standin::DbHost());
  c->SetLogin("dumora_user");
  c->SetPassword("408317");
  c->SetDatabase("dumora_1");
  return c;
}

// Runs a statement without rows and checks it went through.
void Exec(TMysqlComponent& c, const std::string& sql) {
  // A statement that returns no rows gives nullptr here just as a failure does, so success is
  // judged by the connection's error number and not by the pointer.
  MYSQL_RES* r = c.Query(sql);
  c.FreeResult(r);
  ASSERT_EQ(c.Api().mysql_errno(c.ConnectionHandle()), 0u) << sql << ": " << c.Api().mysql_error(c.ConnectionHandle());
}

// The server's id for this connection: if it stays the same, the session was reused, and if it
// changes, the component connected again.
unsigned long ThreadId(const TMysqlComponent& c) { return c.Api().mysql_thread_id(c.ConnectionHandle()); }

// Gives -1 when no row comes back, for example on a failed query, so that case is not mistaken for
// a real count of 0; otherwise it returns the first column of the first row as a number.
int CountRows(TMysqlComponent& c, const std::string& sql) {
  FakeList l;
  c.FillStrings(&l, c.Query(sql));
  return l.items.empty() ? -1 : std::stoi(l.items.front());
}

// The default library loads but lacks some entry points, so the component reports Incomplete and
// leaves the missing pointers null, while the ones it needs are bound.
TEST(MysqlComponent, DefaultLibraryIsBoundWithoutTheNamesItLacks) {
  TMysqlComponent c;
  // The client library has no mysql_connect (and a few others): loaded, but incomplete.
  EXPECT_EQ(c.Status(), MysqlLibrary::Incomplete);
  EXPECT_EQ(TMysqlComponent::LibraryStatus(), MysqlLibrary::Incomplete);
  EXPECT_EQ(c.Api().mysql_connect, nullptr);
  EXPECT_NE(c.Api().mysql_real_connect, nullptr);
  EXPECT_NE(c.Api().mysql_store_result, nullptr);
  EXPECT_EQ(c.LibraryName(), "libmariadb.so.3");
}

// expected is 0 when the component is connected and the database is selected, -2 when it is
// connected but the database cannot be selected, and -1 when there is no connection at all.
struct ConnectCase {
  const char* name;
  std::string host, login, password, database;
  int expected;
};

class MysqlComponentConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(MysqlComponentConnect, ResultCodeAndState) {
  const ConnectCase& k = GetParam();
  TMysqlComponent c;
  c.SetHost(k.host);
  c.SetLogin(k.login);
  c.SetPassword(k.password);
  c.SetDatabase(k.database);
  ASSERT_EQ(c.Connect(), k.expected);
  EXPECT_EQ(c.Connected(), k.expected != -1);
  EXPECT_EQ(c.DatabaseSelected(), k.expected == 0);
  // A failed connection keeps no handle.
  EXPECT_EQ(c.ConnectionHandle() != nullptr, k.expected != -1);
  // The database name is checked only when Connect reported it selected; with -2 there is a handle
  // but no current database to ask about.
  if (k.expected == 0) {
    MYSQL_RES* r = c.Query("SELECT DATABASE()");
    FakeList l;
    c.FillStrings(&l, r);
    EXPECT_EQ(l.items, std::vector<std::string>{k.database});
  }
}

// The name lambda turns each case's name into the test name, so a failure points at the case.
INSTANTIATE_TEST_SUITE_P(
    Cases, MysqlComponentConnect,
    ::testing::Values(
        ConnectCase{"VoiceUser", standin::DbHost(), "dumora_user", "408317", "dumora_1", 0},
        ConnectCase{"RootOrvela", standin::DbHost(), "root", "", "orvela5", 0},
        ConnectCase{"UnknownDatabase", standin::DbHost(), "root", "", "no_such_db", -2},
        ConnectCase{"DatabaseNotGranted", standin::DbHost(), "dumora_user", "408317", "orvela5", -2},
        ConnectCase{"WrongPassword", standin::DbHost(), "dumora_user", "wrong", "dumora_1", -1},
        ConnectCase{"NobodyListening", "127.0.0.254", "root", "", "orvela5", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A second Connect on a live component returns 0 and keeps both the handle and the server thread,
// so no new session is opened.
TEST(MysqlComponent, SecondConnectOpensNothingNew) {
  auto c = VoiceComponent();
  ASSERT_EQ(c->Connect(), 0);
  MYSQL* handle = c->ConnectionHandle();
  const unsigned long id = ThreadId(*c);
  EXPECT_EQ(c->Connect(), 0);
  EXPECT_EQ(c->ConnectionHandle(), handle);
  EXPECT_EQ(ThreadId(*c), id);
}

TEST(MysqlComponent, SettersIgnoredWhileConnected) {
  auto c = VoiceComponent();
  ASSERT_EQ(c->Connect(), 0);
  c->SetHost("192.0.2.1");
  c->SetLogin("nobody");
  c->SetPassword("x");
  c->SetDatabase("orvela5");
  EXPECT_EQ(c->Host(), standin::DbHost());
  EXPECT_EQ(c->Login(), "dumora_user");
  EXPECT_EQ(c->Password(), "408317");
  EXPECT_EQ(c->Database(), "dumora_1");
}

// A failed Connect keeps no handle, so the component counts as unconnected and the setters take
// effect again.
TEST(MysqlComponent, AfterAFailedConnectTheHostCanBeChangedAndConnectWorks) {
  TMysqlComponent c;
  c.SetHost("127.0.0.254");
  c.SetLogin("dumora_user");
  c.SetPassword("408317");
  c.SetDatabase("dumora_1");
  ASSERT_EQ(c.Connect(), -1);
  c.SetHost(standin::DbHost());
  EXPECT_EQ(c.Host(), standin::DbHost());
  EXPECT_EQ(c.Connect(), 0);
}

// Without a connection Query gives nullptr, and FillEdits given that nullptr writes nothing to any
// box.
TEST(MysqlComponent, QueryWithoutConnectionGivesNothing) {
  TMysqlComponent c;
  EXPECT_EQ(c.Query("SELECT 1"), nullptr);
  FakeEdit a, b, d, e;
  c.FillEdits(&a, &b, &d, &e, c.Query("SELECT 1,2,3,4"));
  EXPECT_EQ(a.text, "unchanged");
}

// A syntax error, a missing table and a DELETE all give nullptr; only the error number tells the
// DELETE's success apart.
TEST(MysqlComponent, QueryErrorAndDeleteGiveNoResult) {
  auto c = VoiceComponent();
  ASSERT_EQ(c->Connect(), 0);
  const std::string agent = UniqueAgent(1);
  EXPECT_EQ(c->Query("SELEKT * FROM orvela_5"), nullptr);
  EXPECT_EQ(c->Query("Select * from no_such_table"), nullptr);
  Exec(*c, "INSERT INTO orvela_5 (appelant, sda, num_agent) VALUES (\"N0556123456\", \"0556990001\", \"" + agent + "\")");
  ASSERT_EQ(CountRows(*c, "SELECT COUNT(*) FROM orvela_5 where num_agent=\"" + agent + "\""), 1);
  // The CSTA monitor's delete: double quotes around the value, no rows back.
  EXPECT_EQ(c->Query("DELETE from orvela_5 where num_agent=\"" + agent + "\""), nullptr);
  EXPECT_EQ(c->Api().mysql_errno(c->ConnectionHandle()), 0u);
  EXPECT_EQ(CountRows(*c, "SELECT COUNT(*) FROM orvela_5 where num_agent=\"" + agent + "\""), 0);
}

// caller is what goes into the appelant column; expectedNumber is what FillEdits must then put in
// the number box.
struct FillCase {
  const char* name;
  int n;
  std::string caller;  // column 2
  std::string expectedNumber;
};

// Prints only the case name, so gtest never writes the raw control or multibyte bytes of caller to
// its output.
void PrintTo(const FillCase& k, std::ostream* os) { *os << k.name; }

class MysqlComponentFillEdits : public ::testing::TestWithParam<FillCase> {};

// FillEdits fills the boxes in this order: id, sda, number, agent. For "N055612345678" the
// one-character marker N is dropped, leaving 12 characters, and the number is cut to its first 11:
// "05561234567". For "N0556123456" 10 characters are left, which fit, so all are kept.
TEST_P(MysqlComponentFillEdits, ColumnsGoToTheirBoxes) {
  const FillCase& k = GetParam();
  auto c = VoiceComponent();
  ASSERT_EQ(c->Connect(), 0);
  // 20 + n keeps each case's extension apart from the 1, 3 and 4 used by the other tests.
  const std::string agent = UniqueAgent(20 + k.n);
  Exec(*c, "INSERT INTO orvela_5 (id_appel, appelant, sda, num_agent) VALUES (NULL, \"" + k.caller +
               "\", \"0556990001\", \"" + agent + "\")");
  FakeEdit id, sda, number, agentBox;
  c->FillEdits(&id, &sda, &number, &agentBox,
               c->Query("Select * from orvela_5 where num_agent=\"" + agent + "\""));
  EXPECT_NE(id.text, "unchanged");
  EXPECT_FALSE(id.text.empty());
  EXPECT_EQ(sda.text, "0556990001");
  EXPECT_EQ(number.text, k.expectedNumber);
  EXPECT_EQ(agentBox.text, agent);
  // Removes the row this case added, so the shared table is left as it was found.
  c->FreeResult(c->Query("DELETE from orvela_5 where num_agent=\"" + agent + "\""));
}

// The cases test the rule described above: one marker character is dropped and at most 11
// characters are kept, counted as characters, not bytes. For example, "Éélodie06123456" drops É
// and keeps "élodie06123".
INSTANTIATE_TEST_SUITE_P(
    Cases, MysqlComponentFillEdits,
    ::testing::Values(FillCase{"OneChar", 1, "N", ""},
                      FillCase{"ThirteenChars", 2, "N055612345678", "05561234567"},
                      FillCase{"TwentyChars", 3, "T0556123456789012345", "05561234567"},
                      FillCase{"ElevenChars", 4, "N0556123456", "0556123456"},
                      // The marker is one character, whatever it is, dropped before the number is
                      // cleaned: it never takes a digit, nor leaves a byte of itself.
                      FillCase{"MarkerStx", 5, "\x02" "0612345678", "0612345678"},
                      FillCase{"MarkerTab", 6, "\t0612345678", "0612345678"},
                      FillCase{"MarkerEsc", 7, "\x1b" "0612345678", "0612345678"},
                      FillCase{"MarkerAccent", 8, "\u00e90612345678", "0612345678"},
                      FillCase{"MarkerDegree", 9, "\u00b00612345678", "0612345678"},
                      FillCase{"MarkerArrow", 10, "\u21920612345678", "0612345678"},
                      FillCase{"MarkerArrowThirteenDigits", 11, "\u21920612345678901", "06123456789"},
                      // Eleven characters, not eleven bytes.
                      FillCase{"TwelveAccents", 12, "N\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                               "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
                      // A control after the marker is cleaned away, and the digits are kept.
                      FillCase{"ControlAfterTheMarker", 13, "N\x02" "0612345678", "0612345678"},
                      // Characters, not bytes: each of these is three or two bytes long.
                      FillCase{"FullwidthDigits", 14, "N０５５６１２３４５６７８",
                               "０５５６１２３４５６７"},
                      FillCase{"AccentedFirst", 15, "Éélodie06123456", "élodie06123"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row overwrites the boxes, so the last row wins; ORDER BY id_appel makes that the second row
// inserted. A result with no rows leaves all four boxes at "unchanged".
TEST(MysqlComponent, FillEditsKeepsTheLastRowAndLeavesBoxesAloneWithoutRows) {
  auto c = VoiceComponent();
  ASSERT_EQ(c->Connect(), 0);
  const std::string agent = UniqueAgent(3);
  FakeEdit a, b, n, d;
  c->FillEdits(&a, &b, &n, &d, c->Query("Select * from orvela_5 where num_agent=\"" + agent + "\""));
  EXPECT_EQ(a.text, "unchanged");
  EXPECT_EQ(b.text, "unchanged");
  EXPECT_EQ(n.text, "unchanged");
  EXPECT_EQ(d.text, "unchanged");
  Exec(*c, "INSERT INTO orvela_5 (appelant, sda, num_agent) VALUES (\"N0111111111\", \"0556990001\", \"" + agent +
               "\"), (\"N0222222222\", \"0147990002\", \"" + agent + "\")");
  c->FillEdits(&a, &b, &n, &d,
               c->Query("Select * from orvela_5 where num_agent=\"" + agent + "\" ORDER BY id_appel"));
  EXPECT_EQ(b.text, "0147990002");
  EXPECT_EQ(n.text, "0222222222");
  c->FreeResult(c->Query("DELETE from orvela_5 where num_agent=\"" + agent + "\""));
}

// A NULL column becomes an empty string, both in FillEdits and in FillStrings.
TEST(MysqlComponent, NullColumnsReadAsEmpty) {
  auto c = VoiceComponent();
  ASSERT_EQ(c->Connect(), 0);
  const std::string agent = UniqueAgent(4);
  Exec(*c, "INSERT INTO orvela_5 (appelant, sda, num_agent) VALUES (NULL, NULL, \"" + agent + "\")");
  FakeEdit id, sda, number, agentBox;
  c->FillEdits(&id, &sda, &number, &agentBox,
               c->Query("Select * from orvela_5 where num_agent=\"" + agent + "\""));
  EXPECT_EQ(sda.text, "");
  EXPECT_EQ(number.text, "");
  EXPECT_EQ(agentBox.text, agent);
  FakeList l;
  c->FillStrings(&l, c->Query("SELECT sda FROM orvela_5 where num_agent=\"" + agent + "\""));
  EXPECT_EQ(l.items, std::vector<std::string>{""});
  c->FreeResult(c->Query("DELETE from orvela_5 where num_agent=\"" + agent + "\""));
}

// No login or password is set here, so the connection relies on whatever values the component
// starts with. The order of the list follows tel because of the ORDER BY, not the order of the
// names.
TEST(MysqlComponent, FillStringsTakesTheFirstColumnOfEveryRow) {
  TMysqlComponent c;
  c.SetHost(standin::DbHost());
  c.SetDatabase("orvela5");
  ASSERT_EQ(c.Connect(), 0);
  FakeList l;
  c.FillStrings(&l, c.Query("SELECT nom, tel FROM clients WHERE nom IN ('MARTIN', 'D\\'ARGENSON', 'LEFÈVRE') ORDER BY tel"));
  EXPECT_EQ(l.items, (std::vector<std::string>{"D'ARGENSON", "LEFÈVRE", "MARTIN"}));
}

// LoadFailed is also reported by the static LibraryStatus, so the failure concerns the library as
// a whole, not just this instance. Until a load succeeds, Connect gives -1 and Query gives
// nullptr.
TEST(MysqlComponent, MissingLibrary) {
  TMysqlComponent c;
  EXPECT_EQ(c.LoadLibMysql("libno-such-mysql-client.so.9"), MysqlLibrary::LoadFailed);
  EXPECT_EQ(TMysqlComponent::LibraryStatus(), MysqlLibrary::LoadFailed);
  c.SetHost(standin::DbHost());
  c.SetDatabase("orvela5");
  EXPECT_EQ(c.Connect(), -1);
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(c.Query("SELECT 1"), nullptr);
  // Loading the real library again makes it usable.
  EXPECT_EQ(c.LoadLibMysql(), MysqlLibrary::Incomplete);
  // After LoadLibMysql() with the default name, the same instance connects.
  EXPECT_EQ(c.Connect(), 0);
}

// Instance a unloads the library and then fails to load another one, yet b can still query, so the
// library stays usable while another instance holds it.
TEST(MysqlComponent, LibraryStaysWhileAnotherInstanceHoldsIt) {
  auto a = VoiceComponent();
  auto b = VoiceComponent();
  ASSERT_EQ(b->Connect(), 0);
  a->UnloadLibMysql();
  a->LoadLibMysql("libno-such-mysql-client.so.9");
  a.reset();
  FakeList l;
  b->FillStrings(&l, b->Query("SELECT 40 + 2"));
  EXPECT_EQ(l.items, std::vector<std::string>{"42"});
}

// killer ends c's server session with KILL. c's next Query finds the connection lost, connects
// again and runs the statement once more. The new thread id shows that a new session answered.
TEST(MysqlComponent, LostConnectionIsReopenedOnceAndTheQueryRetried) {
  auto c = VoiceComponent();
  ASSERT_EQ(c->Connect(), 0);
  const unsigned long before = ThreadId(*c);
  TMysqlComponent killer;
  killer.SetHost(standin::DbHost());
  killer.SetDatabase("orvela5");
  ASSERT_EQ(killer.Connect(), 0);
  killer.FreeResult(killer.Query("KILL " + std::to_string(before)));
  FakeList l;
  c->FillStrings(&l, c->Query("SELECT DATABASE()"));
  EXPECT_EQ(l.items, std::vector<std::string>{"dumora_1"});
  EXPECT_NE(ThreadId(*c), before);
  EXPECT_TRUE(c->Connected());
}

// watcher is a second connection that looks up c's session in the process list.
TEST(MysqlComponent, DestroyClosesTheConnection) {
  TMysqlComponent watcher;
  watcher.SetHost(standin::DbHost());
  watcher.SetDatabase("orvela5");
  ASSERT_EQ(watcher.Connect(), 0);
  unsigned long id = 0;
  {
    auto c = VoiceComponent();
    ASSERT_EQ(c->Connect(), 0);
    id = ThreadId(*c);
    ASSERT_EQ(CountRows(watcher, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=" + std::to_string(id)), 1);
  }
  // The server drops the session once it has read the client's goodbye; ask until it has.
  int left = 1;
  // The server drops the session some time after the component is destroyed, so the count is asked
  // up to 5000 times instead of once.
  for (int i = 0; i < 5000 && left != 0; ++i)
    left = CountRows(watcher, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=" + std::to_string(id));
  EXPECT_EQ(left, 0);
}

// c is never deleted here; it is left for owner to destroy. It is registered under its name, and
// its INI file name takes the default value.
TEST(MysqlComponent, OwnerDestroysItsComponent) {
  toolkit::TComponent owner;
  auto* c = new TMysqlComponent(&owner);
  c->SetName("sql2");
  EXPECT_EQ(owner.FindComponent("sql2"), c);
  EXPECT_EQ(c->INIFileName(), "MySqlComponent.ini");
}

}  // namespace
}  // namespace navigator
