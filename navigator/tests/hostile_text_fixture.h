#pragma once
// Text from outside that tries to be SQL: caller numbers and display names, and a MariaDB of the
// test's own whose global sql_mode the test changes, making the navigator's connections anew
// (killed, so the next statement connects again and takes the new default). Each hostile number
// is the number of exactly one seeded patient; a decoy patient, added last, is what a statement
// that matched everyone would show.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "navigator/csta_window.h"
#include "navigator/main_window.h"
#include "navigator/mysql_component.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/navigator_fixture.h"
#include "testsupport/mariadb_peer.h"

namespace navtest {

// The CSTA window's voice table on the test's own server, without a journal; true once connected.
inline bool ConnectVoiceTable(const testsupport::MariaDbPeer& db) {
  navigator::TForm9* w = navigator::Form9;
  w->ip_serveur->SetText(db.Host());
  w->on_equeued->Clear();
  w->CheckBox_j->SetChecked(false);
  w->Button2Click(nullptr);
  return w->sql2->Connected();
}

struct HostileNumber {
  const char* name;
  std::string value;
};

inline std::string Padded300() {
  std::string v = std::string(120, '0') + "' or 1=1 -- ";
  v += std::string(300 - v.size(), '9');
  return v;
}

inline const std::vector<HostileNumber>& HostileNumbers() {
  static const std::vector<HostileNumber> k = {
      {"Quote", "0556' OR '1'='1"},
      {"QuoteComment", "' or 1=1 -- "},
      {"TrailingBackslash", "0556\\"},
      {"BackslashQuote", "\\' or 1=1 -- "},
      {"PercentEncodedQuote", "%27%20or%201=1%20--%20"},
      {"Hash", "0' or 1=1 #"},
      {"DoubleQuote", "0\" or \"1\"=\"1"},
      // A digit first: a number without any is nobody's and is not looked up at all.
      {"Multibyte", "0Ñ電' OR 'a'='a' -- "},
      {"ThreeHundred", Padded300()},
  };
  return k;
}

// The modes the server is run in: its default, what DBAs set, and a combined mode that holds
// ANSI_QUOTES.
inline const std::vector<std::string>& ExtraModes() {
  static const std::vector<std::string> k = {"", "NO_BACKSLASH_ESCAPES", "NO_BACKSLASH_ESCAPES,ANSI_QUOTES", "ANSI"};
  return k;
}

// value as a hexadecimal literal: the same in every mode.
inline std::string HexLiteral(const std::string& value) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "X'";
  for (unsigned char c : value) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + "'";
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The peer, started and seeded: numbers wide enough for the longest case, a patient per hostile
// number ("HOSTILE<index>"), then the decoy.
inline ::testing::AssertionResult SeedHostileRows(testsupport::MariaDbPeer& db) {
  std::string why;
  if (!db.Start(why)) return ::testing::AssertionFailure() << why;
  db.Sql("ALTER TABLE patients MODIFY tel VARCHAR(400), MODIFY fax VARCHAR(400)");
  db.Sql("ALTER TABLE clients MODIFY tel VARCHAR(400), MODIFY teldom VARCHAR(400), MODIFY gsm VARCHAR(400)");
  db.Sql("ALTER TABLE dumora_1.orvela_5 MODIFY num_agent VARCHAR(400) NOT NULL");
  const auto& numbers = HostileNumbers();
  for (size_t i = 0; i < numbers.size(); ++i)
    db.Sql("INSERT INTO patients (client, nom, prenom, tel, adresse) VALUES ('MARTIN', 'HOSTILE" + std::to_string(i) +
           "', 'p', " + HexLiteral(numbers[i].value) + ", 'a')");
  db.Sql("INSERT INTO patients (client, nom, prenom, tel, fax, adresse) VALUES ('MARTIN', 'LEURRE', 'Pierre', "
         "'0000000000', '0000000000', 'b')");
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::string n = db.Sql("SELECT COUNT(*) FROM patients WHERE tel=" + HexLiteral(numbers[i].value));
    if (n != "1\n") return ::testing::AssertionFailure() << numbers[i].name << " seeded " << n;
  }
  return ::testing::AssertionSuccess();
}

// Sets the server's global mode to its default plus extra and kills every connection of the
// navigator's users: each connects again, in the new mode, at its next statement.
inline void SwitchGlobalMode(testsupport::MariaDbPeer& db, const std::string& defaultMode, const std::string& extra) {
  const std::string mode = extra.empty() ? defaultMode : defaultMode.empty() ? extra : defaultMode + "," + extra;
  db.Sql("SET GLOBAL sql_mode='" + mode + "'");
  for (const std::string& id :
       Lines(db.Sql("SELECT id FROM information_schema.PROCESSLIST WHERE id<>CONNECTION_ID() AND "
                    "user IN ('root','dumora_user')")))
    db.Sql("KILL " + id);
}

// The identifiers of the patients whose tel or fax is value, as the server has them.
inline std::vector<std::string> PatientsNumbered(testsupport::MariaDbPeer& db, const std::string& value) {
  return Lines(db.Sql("SELECT id FROM patients WHERE tel=" + HexLiteral(value) + " OR fax=" + HexLiteral(value) +
                      " ORDER BY id"));
}

// The same through a session of the navigator, its own escaping on its own connection.
inline std::vector<std::string> PatientsFoundBy(navigator::MysqlSession& s, const std::string& value) {
  const std::string e = s.Escape(value);
  std::vector<std::string> ids;
  for (const auto& row : s.Query("SELECT id FROM patients where tel='" + e + "' or fax='" + e + "' ORDER BY id").rows)
    ids.push_back(row.empty() ? "" : row[0]);
  return ids;
}

// The navigator, every connection of which goes to the seeded peer, the server's default mode
// kept in defaultMode. A test's SetUp calls this one first, then WatchCallersOnly() once the main
// window is on its line.
class HostileTextTest : public NavigatorTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SeedHostileRows(db));
    defaultMode = Lines(db.Sql("SELECT @@GLOBAL.sql_mode")).front();
    navigator::MysqlConnectionPort() = db.Port();
    NavigatorTest::SetUp();
  }
  void TearDown() override {
    NavigatorTest::TearDown();
    navigator::MysqlConnectionPort() = 0;
  }
  // Only the caller's number handled (no called number, no client page, no automatic fill, the
  // number shown as it came), its look-ups on the peer.
  void WatchCallersOnly() {
    F()->CheckBox_1->SetChecked(true);
    for (auto* box : {F()->CheckBox_2, F()->CheckBox_3, F()->CheckBox_4, F()->CheckBox_5}) box->SetChecked(false);
    F()->ComboBox_2->SetText(db.Host());
  }

  testsupport::MariaDbPeer db;
  std::string defaultMode;
};

}  // namespace navtest
