// Caller numbers, display names and CSTA extensions that try to be SQL, on a MariaDB of the
// test's own run in its default mode and in the modes DBAs set (NO_BACKSLASH_ESCAPES,
// ANSI_QUOTES), each set globally and taken by the navigator's connections as they reconnect.
// Through the simulated line each hostile number finds exactly the patient whose number it is;
// through the CSTA window the voice table's statements touch only the extension's own rows.
#include <string>
#include <vector>

#include "navigator/caller_window.h"
#include "navigator/csta_window.h"
#include "navigator/mysql_component.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/hostile_text_fixture.h"
#include "navigator/tests/navigator_fixture.h"
#include "platform/text/control_characters.h"
#include "platform/text/tests/control_family.h"
#include "telephony/tapi_line.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

class HostileText : public HostileTextTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostileTextTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartWithLine());
    WatchCallersOnly();
  }

  // Rings a call from number (shown as name) and waits until the pop-up's look-ups are over.
  void Ring(const std::string& number, const std::string& name = "") {
    Form5->SetCaption("");
    Form5->nom->SetCaption("");
    sim::RingSpec r;
    r.caller = number;
    r.callerName = name;
    const platform::DWORD id = sim::Ring(r);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(PumpUntil([&] { return Form5->Caption() == number; })) << Form5->Caption();
    ASSERT_TRUE(PumpUntil(LineEventsHandled));
    ASSERT_TRUE(PumpUntil([] { return Form5->Session()->Idle(); }));
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
    sim::FarHangUp(id);
  }

  std::string SessionValue(MysqlSession& s, const std::string& sql) {
    const auto r = s.Query(sql);
    return r.rows.empty() || r.rows[0].empty() ? "<none>" : r.rows[0][0];
  }

};

TEST_F(HostileText, EachHostileCallerNumberFindsExactlyItsOwnPatientInEveryMode) {
  Ring("0612345678");  // the pop-up's connection is made
  ASSERT_EQ(Form5->nom->Caption(), "DUPONT");
  for (const std::string& extra : ExtraModes()) {
    SCOPED_TRACE("mode +" + extra);
    const std::string before = SessionValue(*Form5->Session(), "SELECT CONNECTION_ID()");
    SwitchGlobalMode(db, defaultMode, extra);
    const auto& numbers = HostileNumbers();
    for (size_t i = 0; i < numbers.size(); ++i) {
      SCOPED_TRACE(numbers[i].name);
      ASSERT_NO_FATAL_FAILURE(Ring(numbers[i].value));
      EXPECT_EQ(Form5->nom->Caption(), "HOSTILE" + std::to_string(i));
      EXPECT_FALSE(Form5->BitBtn1->Visible());
      EXPECT_EQ(PatientsFoundBy(*Form5->Session(), numbers[i].value), PatientsNumbered(db, numbers[i].value));
    }
    // The connection was made again in the server's new default, and its own mode is still one
    // where the escaping holds.
    EXPECT_NE(SessionValue(*Form5->Session(), "SELECT CONNECTION_ID()"), before);
    const std::string global = SessionValue(*Form5->Session(), "SELECT @@GLOBAL.sql_mode");
    for (const char* m : {"NO_BACKSLASH_ESCAPES", "ANSI"})
      EXPECT_TRUE(extra.find(m) == std::string::npos || global.find(m) != std::string::npos) << global;
    const std::string own = SessionValue(*Form5->Session(), "SELECT @@SESSION.sql_mode");
    EXPECT_EQ(own.find("NO_BACKSLASH_ESCAPES"), std::string::npos) << own;
    EXPECT_EQ(own.find("ANSI_QUOTES"), std::string::npos) << own;
  }
}

TEST_F(HostileText, TheCasesHaveTeethInTheModeDbasSet) {
  SwitchGlobalMode(db, defaultMode, "NO_BACKSLASH_ESCAPES");
  // A connection left in the server's mode, with the escaping the navigator uses, matches
  // everyone: what the navigator's own connections must never be.
  const std::string v = "\\' or 1=1 -- ";
  const std::string e = MysqlEscapePlain(v);
  const auto all = Lines(db.Sql("SELECT id FROM patients where tel='" + e + "' or fax='" + e + "'"));
  EXPECT_GT(all.size(), 1000u);
}

TEST_F(HostileText, HostileDisplayNamesChangeNothingOfTheLookUp) {
  const std::string names[] = {"' or 1=1 -- ", "\\' OR 1=1 #", "\"; DELETE FROM patients; --", "Ñ電%27"};
  const std::string patients = db.Sql("SELECT COUNT(*) FROM patients");
  for (const std::string& extra : ExtraModes()) {
    SCOPED_TRACE("mode +" + extra);
    SwitchGlobalMode(db, defaultMode, extra);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      ASSERT_NO_FATAL_FAILURE(Ring("0612345678", name));
      EXPECT_EQ(Form5->nom->Caption(), "DUPONT");
      EXPECT_EQ(Form5->prenom->Caption(), "Jean");
    }
  }
  EXPECT_EQ(db.Sql("SELECT COUNT(*) FROM patients"), patients);
}

// A number that many patients share: the pop-up reads the one row it shows, the same row the
// whole read would have ended on, and not the others.
TEST_F(HostileText, APopUpLookUpReadsOnlyTheRowItShows) {
  db.Sql("INSERT INTO patients (client, nom, prenom, tel, adresse) SELECT 'MARTIN', CONCAT('MEME', seq), 'p', "
         "'0499999999', 'a' FROM seq_1_to_500");
  const auto whole = Lines(db.Sql("SELECT nom FROM patients where tel='0499999999' or fax='0499999999'"));
  ASSERT_EQ(whole.size(), 500u);
  Ring("0612345678");  // the pop-up's connection is made
  const auto sent = [&] {
    const auto l = Lines(db.Sql("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                                "VARIABLE_NAME='ROWS_SENT'"));
    return l.empty() ? -1L : std::stol(l.front());
  };
  const long before = sent();
  ASSERT_NO_FATAL_FAILURE(Ring("0499999999"));
  // Besides the pop-up's, the rows of the questions themselves (and of the client's greeting).
  const long rows = sent() - before;
  EXPECT_EQ(Form5->nom->Caption(), whole.back());
  EXPECT_LE(rows, 5L) << "the pop-up read the patients it does not show";
}

// The CSTA window's voice statements, with the extension's text hostile: the timer's read shows
// the extension's own row, the clear deletes only its rows.
TEST_F(HostileText, TheVoiceStatementsTouchOnlyTheExtensionsOwnRows) {
  TForm9* w = Form9;
  ASSERT_TRUE(ConnectVoiceTable(db));
  const std::string decoys = "('N0611111111', '0556990001', '1'), ('N0622222222', '0556990001', '2')";
  db.Sql("INSERT INTO dumora_1.orvela_5 (appelant, sda, num_agent) VALUES " + decoys);
  const auto count = [&](const std::string& where) {
    return Lines(db.Sql("SELECT COUNT(*) FROM dumora_1.orvela_5 WHERE " + where)).front();
  };
  for (const std::string& extra : ExtraModes()) {
    SCOPED_TRACE("mode +" + extra);
    SwitchGlobalMode(db, defaultMode, extra);
    for (const HostileNumber& h : HostileNumbers()) {
      SCOPED_TRACE(h.name);
      w->Poste_1->SetText(h.value);
      // The station is watched before its call's row is written: a row already there when it is
      // first read, a call ringing, is not told from an earlier run's.
      w->CSTA1SRCreateMonitoredObject(nullptr, 0);
      db.Sql("INSERT INTO dumora_1.orvela_5 (appelant, sda, num_agent) VALUES ('N0612345678', '0147990002', " +
             HexLiteral(h.value) + ")");
      const std::string id =
          Lines(db.Sql("SELECT id_appel FROM dumora_1.orvela_5 WHERE num_agent=" + HexLiteral(h.value))).front();
      w->CSTA1->OnEDelivered(w->CSTA1, h.value, "0612345678", "", "", "");
      w->Timer1Timer(nullptr);
      EXPECT_EQ(w->sql2->LastQuery(), TMysqlComponent::QueryState::Answered);
      EXPECT_EQ(w->Edit6->Text(), id);
      EXPECT_EQ(w->Edit7->Text(), h.value);
      EXPECT_EQ(w->Edit3->Text(), "0612345678");
      w->CSTA1EConnectionCleared(nullptr);
      EXPECT_EQ(count("num_agent=" + HexLiteral(h.value)), "0");
      EXPECT_EQ(count("num_agent IN ('1','2')"), "2") << "another extension's row was touched";
    }
  }
}

// The voice server is a peer: a control character in any encoding in its caller or called
// number is neither shown nor looked up, and takes none of the caller number's digits.
TEST_F(HostileText, TheVoiceServersNumbersLoseEveryControlCharacter) {
  TForm9* w = Form9;
  ASSERT_TRUE(ConnectVoiceTable(db));
  w->Poste_1->SetText("7301");
  w->CSTA1SRCreateMonitoredObject(nullptr, 0);
  // Both numbers of the row handled, the called one's client looked up in the main session.
  WatchCallersOnly();
  F()->CheckBox_2->SetChecked(true);
  F()->Connexion1Click(nullptr);
  for (const texttest::ControlMember& c : texttest::ControlMembers()) {
    // A utf8mb4 column holds no byte that is no UTF-8.
    if (platform::WellFormedUtf8(c.bytes) != c.bytes) continue;
    SCOPED_TRACE(c.name);
    db.Sql("DELETE FROM dumora_1.orvela_5");
    db.Sql("INSERT INTO dumora_1.orvela_5 (appelant, sda, num_agent) VALUES (" +
           HexLiteral("N" + c.bytes + "0612" + c.bytes + "345678") + ", " + HexLiteral("0147" + c.bytes + "990002") +
           ", '7301')");
    w->CSTA1->OnEDelivered(w->CSTA1, "7301", "0612345678", "", "", "");
    w->Timer1Timer(nullptr);
    EXPECT_EQ(w->Edit3->Text(), "0612345678");
    EXPECT_EQ(w->Edit2->Text(), "0147990002");
    // The called number found its client; the operator's click on it looks the caller up.
    ASSERT_EQ(F()->ListBox1->Items()->Count(), 1);
    EXPECT_EQ(F()->ListBox1->Items()->Strings(0), "D'ARGENSON");
    F()->ListBox1->SetItemIndex(0);
    F()->ListBox1Click(nullptr);
    EXPECT_EQ(Form5->Caption(), "0612345678");
    w->CSTA1EConnectionCleared(nullptr);
  }
}

}  // namespace
