// The navigator through database outages, calls rung through the simulated line: a MariaDB of
// the test's own that it kills and starts again, and one it stops (SIGSTOP) and continues. The
// sessions come back by themselves, the operator is told once per outage, calls go on being
// handled (the pop-up shows the number, never another caller's name), and the window keeps
// answering while the server is stalled.
#include <chrono>

#include "navigator/caller_window.h"
#include "navigator/mysql_component.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/navigator_fixture.h"
#include "navigator/tests/peer_database.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_line.h"
#include "testsupport/mariadb_peer.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

class DatabaseOutage : public PeerDatabaseTest {
 protected:
  // Short limits: a stalled server must not make the test wait long for the library.
  DatabaseOutage() : PeerDatabaseTest(MysqlTimeouts{1, 2, 2}) {}
  void SetUp() override {
    PeerDatabaseTest::SetUp();
    if (!HasFatalFailure()) ConnectOnLine();
  }

  // Rings and runs messages until every event of the call has been handled.
  void Ring(const std::string& caller, const std::string& called) {
    sim::RingSpec r;
    r.caller = caller;
    r.called = called;
    ASSERT_NE(sim::Ring(r), 0u);
    ASSERT_TRUE(PumpUntil([&] { return Form5->Caption() == caller; }));
    ASSERT_TRUE(PumpUntil(LineEventsHandled));
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }

  // Both look-ups have had their answer (or given up).
  void Settle() {
    ASSERT_TRUE(PumpUntil([] { return Form5->Session()->Idle() && Form1->Session()->Idle(); }));
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }

  int Notices() const {
    int n = 0;
    for (const ShownDialog& d : dialogs) n += d.text == kSelectConnection;
    return n;
  }

  // Real milliseconds for a message posted now to be served by the window.
  static long long Answer() {
    bool served = false;
    platform::HWND w = platform::AllocateHWnd([&](platform::Message&) { served = true; });
    const auto start = std::chrono::steady_clock::now();
    platform::PostMessage(w, 0x0400, 0, 0);
    PumpUntil([&] { return served; });
    platform::DeallocateHWnd(w);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  }

};

struct Call {
  const char* caller;
  const char* called;
  const char* name;    // the pop-up's name
  const char* client;  // the client called
  const char* page;    // its page
};
const Call kDupont{"0612345678", "0556990001", "DUPONT", "MARTIN", "base=MARTIN"};
const Call kNdiaye{"0147556678", "0147990002", "N'DIAYE", "D'ARGENSON", "base=D%27ARGENSON"};
const Call kNobody{"0999999999", "0388990003", "", "LEFÈVRE", "base=LEF%C8VRE"};

TEST_F(DatabaseOutage, KilledThenBackTheLookUpsReturnByThemselves) {
  platform::DrivenClock clock(700000);
  Ring(kDupont.caller, kDupont.called);
  Settle();
  ASSERT_EQ(Form5->nom->Caption(), "DUPONT");
  ASSERT_EQ(F()->Button2->Caption(), "MARTIN");
  ASSERT_TRUE(PumpUntil([&] { return !pages.empty(); }));

  db.Kill();
  // Each call during the outage shows its number, no name, no client of an earlier call; the
  // operator is told once.
  for (const Call& c : {kNdiaye, kNobody, kNdiaye}) {
    Ring(c.caller, c.called);
    Settle();
    EXPECT_EQ(Form5->Caption(), c.caller);
    EXPECT_EQ(Form5->nom->Caption(), "") << c.caller;
    EXPECT_FALSE(Form5->BitBtn1->Visible());
    EXPECT_EQ(F()->Button2->Caption(), "") << c.caller;
    EXPECT_EQ(F()->EditCallerIDNumber->Text(), c.called);
    clock.Advance(300);
  }
  EXPECT_EQ(Notices(), 1);

  std::string why;
  ASSERT_TRUE(db.Start(why)) << why;
  clock.Advance(MysqlRetryThrottle::kRetryInterval);
  // No "Connexion": the next call finds its caller and its client, and the client's page opens.
  pages.clear();
  for (const Call& c : {kNdiaye, kDupont}) {
    Ring(c.caller, c.called);
    Settle();
    EXPECT_EQ(Form5->nom->Caption(), c.name);
    EXPECT_EQ(F()->Button2->Caption(), c.client);
    EXPECT_TRUE(PumpUntil([&] { return !pages.empty() && pages.back().find(c.page) != std::string::npos; }))
        << c.page << " " << ::testing::PrintToString(pages);
  }
  EXPECT_EQ(Notices(), 1);

  // A second outage is a second notice.
  db.Kill();
  Ring(kNdiaye.caller, kNdiaye.called);
  Settle();
  EXPECT_EQ(Notices(), 2);
}

TEST_F(DatabaseOutage, StalledTheWindowAnswersAndNoCallerGetsAnothersName) {
  Ring(kNdiaye.caller, kNdiaye.called);
  Settle();
  ASSERT_EQ(Form5->nom->Caption(), "N'DIAYE");

  pages.clear();
  db.Pause();
  struct Resume {
    testsupport::MariaDbPeer& db;
    ~Resume() { db.Continue(); }
  } resume{db};
  // DUPONT's look-ups wait for the stalled server; the window does not.
  Ring(kDupont.caller, kDupont.called);
  EXPECT_LT(Answer(), 1000);
  EXPECT_EQ(Form5->nom->Caption(), "");
  EXPECT_EQ(F()->Button2->Caption(), "");
  // The next caller comes while DUPONT's answer is still held by the server.
  Ring(kNobody.caller, kNobody.called);
  EXPECT_LT(Answer(), 1000);
  EXPECT_EQ(Form5->Caption(), kNobody.caller);
  EXPECT_EQ(Form5->nom->Caption(), "");

  db.Continue();
  Settle();
  // DUPONT's late answer did not land on the next caller's pop-up; that caller has nobody.
  EXPECT_EQ(Form5->Caption(), kNobody.caller);
  EXPECT_EQ(Form5->nom->Caption(), "");
  EXPECT_EQ(F()->Button2->Caption(), "LEFÈVRE") << "the late direct-dial answer was the last call's";
  // Its page follows now.
  EXPECT_TRUE(PumpUntil([&] { return !pages.empty() && pages.back().find(kNobody.page) != std::string::npos; }))
      << ::testing::PrintToString(pages);
  EXPECT_LE(Notices(), 1);

  Ring(kDupont.caller, kDupont.called);
  Settle();
  EXPECT_EQ(Form5->nom->Caption(), "DUPONT");
  EXPECT_EQ(F()->Button2->Caption(), "MARTIN");
}

}  // namespace

namespace {

// The CSTA window's voice database component: killed, the statements find nothing without
// waiting; started again, they find their rows once the retry interval has passed, without a
// new Connect.
TEST_F(DatabaseOutage, TheVoiceDatabaseComponentComesBackByItself) {
  platform::DrivenClock clock(900000);
  TMysqlComponent c;
  c.SetHost(db.Host());
  c.SetLogin("dumora_user");
  c.SetPassword("408317");
  c.SetDatabase("dumora_1");
  ASSERT_EQ(c.Connect(), 0);
  auto rows = [&] {
    std::vector<std::string> out;
    c.FillStrings([&](const std::string& v) { out.push_back(v); }, c.Query("SELECT DATABASE()"));
    return out;
  };
  ASSERT_EQ(rows(), std::vector<std::string>{"dumora_1"});

  db.Kill();
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(rows().empty());
  std::string why;
  ASSERT_TRUE(db.Start(why)) << why;
  EXPECT_TRUE(rows().empty()) << "not tried again so soon";
  clock.Advance(MysqlRetryThrottle::kRetryInterval);
  EXPECT_EQ(rows(), std::vector<std::string>{"dumora_1"});
  EXPECT_TRUE(c.Connected());
}

}  // namespace
