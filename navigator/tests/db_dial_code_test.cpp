// The business code of a dial against a MariaDB of the test's own that it stops (SIGSTOP) or
// kills: the code is read for the client the dial is for, read again at the dial when it could
// not be read when the client came, and when it still cannot be read the operator is told before
// anything is dialled. No extension is monitored, so a dial the operator lets go ends in
// "Erreur sur appel" followed by what was dialled.
#include <functional>
#include <string>
#include <vector>

#include "navigator/dialer_window.h"
#include "navigator/tests/peer_database.h"

using namespace navtest;
using namespace navigator;

namespace {

std::string Asked(const std::string& dial) { return "Voulez-vous appeler le numéro " + dial + " ?"; }
std::string Told(const std::string& client, const std::string& dial) {
  return "Le code affaire de " + client + " n'a pas pu être lu dans la base Orvela.\r\n"
         "Voulez-vous appeler le numéro " + dial + " sans ce code ?";
}
std::string Dialled(const std::string& dial) {
  return "Erreur sur appel " + dial + "\r\n" + kNoCstaConnection;
}

class DialCode : public PeerDatabaseTest {
 protected:
  // Longer than any stall here: the statements held by the stopped server end normally.
  DialCode() : PeerDatabaseTest(MysqlTimeouts{3, 10, 10}) {}
  void SetUp() override {
    PeerDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    // A client without a business code beside the seed's.
    ASSERT_NE(db.Sql("INSERT INTO orvela5.clients (nom, tel) VALUES ('SANS CODE', '0556000001'); SELECT 1;"), "");
    StartProgram();
    RecordPages();
    F()->ComboBox_2->SetText(db.Host());
    F()->Connexion1Click(nullptr);
    ASSERT_EQ(MainSessionOpen, 1) << (dialogs.empty() ? "" : dialogs.back().text);
    F()->code_aff->SetChecked(true);
    F()->CheckB_ox1->SetChecked(false);
    F()->C_heckBox1->SetChecked(false);
    dialogs.clear();
  }
  // Every look-up has had its answer.
  static void Settle() {
    ASSERT_TRUE(PumpUntil([] { return F()->Session()->Idle(); }));
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }
  // The dialer activated for client, as the operator opens it, its numbers found.
  static bool OpenDialer(const std::string& client) {
    Form3->SetCaption(client);
    F()->Show();
    if (!PumpUntil([] { return F()->Active(); })) return false;
    Form3->Show();
    return PumpUntil([] { return Form3->Active() && !Form3->Bureau->Text().empty(); });
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const ShownDialog& d : dialogs) out.push_back(d.text);
    return out;
  }
};

// The current client's code read, or not, when he came; the dialer's client, who is not on show,
// read at the press; with the server stopped, or answering again, at each.
TEST_F(DialCode, TheClientsCodeIsDialledOrTheOperatorIsToldFirst) {
  enum class AtTheChange { Answers, Stopped, BackBeforeTheDial };
  struct Case {
    const char* name;
    const char* current;  // the client whose page is on show
    AtTheChange change;   // the server when he came
    const char* dialer;   // the dialer's client, whose "Bureau" is pressed; null: a link for the current client
    const char* link;
    bool stoppedAtThePress;
    int answer;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"read when the client came", "MARTIN", AtTheChange::Answers, nullptr, "05 56 12 34 56", false, toolkit::mrYes,
       {Asked("120556123456"), Dialled("120556123456")}},
      {"read when the client came, the server stopped at the press", "MARTIN", AtTheChange::Answers, nullptr,
       "05 56 12 34 56", true, toolkit::mrYes, {Asked("120556123456"), Dialled("120556123456")}},
      {"read again at the dial", "LEFÈVRE", AtTheChange::BackBeforeTheDial, nullptr, "03 88 45 12 00", false,
       toolkit::mrYes, {Asked("560388451200"), Dialled("560388451200")}},
      {"stopped from the client change to the dial, dialled without", "MARTIN", AtTheChange::Stopped, nullptr,
       "05 56 12 34 56", true, toolkit::mrYes, {Told("MARTIN", "0556123456"), Dialled("0556123456")}},
      {"stopped from the client change to the dial, not dialled", "MARTIN", AtTheChange::Stopped, nullptr,
       "05 56 12 34 56", true, toolkit::mrNo, {Told("MARTIN", "0556123456")}},
      {"the dialer's client", "MARTIN", AtTheChange::Answers, "D'ARGENSON", nullptr, false, toolkit::mrYes,
       {Asked("340147223344"), Dialled("340147223344")}},
      {"the dialer's client, stopped at the press, not dialled", "MARTIN", AtTheChange::Answers, "D'ARGENSON", nullptr,
       true, toolkit::mrNo, {Told("D'ARGENSON", "0147223344")}},
      {"the dialer's client, stopped at the press, dialled without", "LEFÈVRE", AtTheChange::Answers, "D'ARGENSON",
       nullptr, true, toolkit::mrYes, {Told("D'ARGENSON", "0147223344"), Dialled("0147223344")}},
      {"the dialer's client on show, read again at the press", "SAINT MARTIN", AtTheChange::BackBeforeTheDial,
       "SAINT MARTIN", nullptr, false, toolkit::mrYes, {Asked("780240125566"), Dialled("780240125566")}},
      // Read: he has none, whatever the server does by the press.
      {"a client without a code, the server stopped at the press", "SANS CODE", AtTheChange::Answers, nullptr,
       "05 56 00 00 01", true, toolkit::mrYes, {Asked("0556000001"), Dialled("0556000001")}},
      {"a client the table does not name", "INCONNU", AtTheChange::Answers, nullptr, "05 56 00 00 01", false,
       toolkit::mrYes, {Asked("0556000001"), Dialled("0556000001")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F()->Edit4->SetText("non");
    if (c.dialer) {
      ASSERT_TRUE(OpenDialer(c.dialer));
    }
    if (c.change != AtTheChange::Answers) db.Pause();
    F()->Edit4->SetText(c.current);
    if (c.change == AtTheChange::BackBeforeTheDial) db.Continue();
    if (c.change != AtTheChange::Stopped) Settle();
    if (c.stoppedAtThePress && c.change != AtTheChange::Stopped) db.Pause();
    dialogAnswer = c.answer;
    dialogs.clear();
    if (c.dialer)
      Form3->SpeedButton2->Click();
    else
      F()->html_command(c.link);
    db.Continue();
    Settle();
    EXPECT_EQ(Texts(), c.shown);
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs[0].type, dialogs[0].text.rfind("Le code", 0) == 0 ? toolkit::mtWarning : toolkit::mtCustom);
  }
}

// A server that cannot be reached at all at the press, or a session the operator closed: the
// dialer's client, whose code was never read, is not dialled without the operator's word.
TEST_F(DialCode, NoServerAtThePressIsToldBeforeDialling) {
  struct Case {
    const char* name;
    std::function<void()> cut, restore;
  };
  const Case cases[] = {
      {"session closed", [] { F()->Dconnexion1Click(nullptr); }, [] { F()->Connexion1Click(nullptr); }},
      {"server killed", [this] { db.Kill(); }, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F()->Edit4->SetText("MARTIN");
    Settle();
    ASSERT_EQ(F()->Edit8->Text(), "12");
    ASSERT_TRUE(OpenDialer("D'ARGENSON"));
    c.cut();
    dialogAnswer = toolkit::mrNo;
    dialogs.clear();
    Form3->SpeedButton2->Click();
    EXPECT_EQ(Texts(), std::vector<std::string>{Told("D'ARGENSON", "0147223344")});
    // The current client's code, read when he came, still goes with his dials.
    dialogs.clear();
    dialogAnswer = toolkit::mrNo;
    F()->html_command("05 56 12 34 56");
    EXPECT_EQ(Texts(), std::vector<std::string>{Asked("120556123456")});
    c.restore();
  }
}

}  // namespace
