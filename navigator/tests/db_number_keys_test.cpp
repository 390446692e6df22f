// Look-ups keyed by a telephone number, on a MariaDB of the test's own holding rows whose numbers
// are empty or written with blanks: a call that comes without a caller number shows and fills
// nothing of the previous caller, a direct-dial number is compared as the text the column holds,
// and a number without a digit finds nobody on any path, no statement sent.
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "navigator/caller_window.h"
#include "navigator/csta_window.h"
#include "navigator/mysql_component.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/hostile_text_fixture.h"
#include "navigator/tests/navigator_fixture.h"
#include "navigator/tests/peer_database.h"
#include "telephony/tapi_line.h"
#include "testsupport/mariadb_peer.h"
#include "testsupport/web_peer.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

// LEFÈVRE's direct-dial number.
constexpr const char* kCalledB = "0388990003";
constexpr const char* kPageB = "base=LEF%C8VRE";

const char* kFields[] = {"rec", "prenom", "tel", "fax", "adresse", "iddd"};

class NumberKeys : public PeerDatabaseTest {
 protected:
  NumberKeys() : PeerDatabaseTest(MysqlTimeouts{3, 10, 10}) {}
  void SetUp() override {
    PeerDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(ConnectOnLine());
  }

  static void Drain() {
    PumpUntil(LineEventsHandled);
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }
  // Every look-up has had its answer.
  static void Settle() {
    ASSERT_TRUE(PumpUntil([] { return Form5->Session()->Idle() && Form1->Session()->Idle(); }));
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }
  static platform::DWORD Ring(sim::RingSpec r) {
    const platform::DWORD id = sim::Ring(r);
    EXPECT_NE(id, 0u);
    Drain();
    return id;
  }
  static void HangUpAll() {
    for (const auto& call : sim::Calls())
      if (call.state != platform::LINECALLSTATE_IDLE && call.state != platform::LINECALLSTATE_DISCONNECTED)
        sim::FarHangUp(call.id);
    Drain();
  }
  bool SeenPage(const std::string& part) {
    EXPECT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
    for (const std::string& p : pages)
      if (p.find(part) != std::string::npos) return true;
    return false;
  }
  static std::vector<std::string> PopUp() {
    return {Form5->Caption(),         Form5->nom->Caption(),     Form5->prenom->Caption(),
            Form5->tel->Caption(),    Form5->fax->Caption(),     Form5->adresse->Caption(),
            Form5->id->Caption(),     Form5->BitBtn1->Visible() ? "client button" : ""};
  }
};

// The caller's form page of a web server of the test's own, as the server named in the address
// box: what the automatic fill, then "Remplir", write into it of the caller on show.
class CallerForm {
 public:
  explicit CallerForm(std::vector<std::string>& pages) : web_("127.0.0.1"), pages_(pages) {
    web_.Add("/cgi-bin/orvela/sup.pl",
             "<html><body><form name=\"menuform\"><input name=\"rec\"><input name=\"prenom\">"
             "<input name=\"tel\"><input name=\"fax\"><input name=\"adresse\"><input name=\"iddd\">"
             "</form></body></html>");
  }
  bool Running() const { return web_.Running(); }
  std::string Why() const { return web_.Why(); }

  struct Written {
    std::vector<std::string> automatic, remplir;
  };
  Written Fill() {
    Written w;
    const std::string box = Form1->ComboBox_2->Text();
    const std::string url = web_.Url("/cgi-bin/orvela/sup.pl");
    // The server's pages load; the others stay recorded and stopped.
    Form1->WebBrowser1->OnBeforeNavigate2 = [this, url](toolkit::TObject*, const std::string& to, bool& cancel) {
      pages_.push_back(to);
      cancel = to != url;
    };
    Form1->ComboBox_2->SetText(web_.HostPort());
    for (bool automatic : {true, false}) {
      Form1->CheckBox_4->SetChecked(automatic);
      if (!Load(url)) ADD_FAILURE() << "the form page did not load";
      if (!automatic) Form5->Button1Click(nullptr);
      std::vector<std::string>& got = automatic ? w.automatic : w.remplir;
      for (const char* n : kFields) got.push_back(Form1->WebBrowser1->FormFieldValue("menuform", n));
    }
    Form1->CheckBox_4->SetChecked(false);
    Form1->ComboBox_2->SetText(box);
    Form1->WebBrowser1->OnBeforeNavigate2 = [this](toolkit::TObject*, const std::string& to, bool& cancel) {
      pages_.push_back(to);
      cancel = true;
    };
    return w;
  }

 private:
  static bool Load(const std::string& url) {
    Form1->WebBrowser1->Navigate(url);
    return PumpUntil([url] {
      return Form1->WebBrowser1->HasDocument() && !Form1->WebBrowser1->Busy() && Form1->WebBrowser1->LocationURL() == url &&
             Form1->Label1->Caption() == url;
    });
  }
  testsupport::WebPeer web_;
  std::vector<std::string>& pages_;
};

// DUPONT Jean has called MARTIN and hung up; the operator still sees him and can fill his form.
// Then a call comes for LEFÈVRE whose caller id gives no number, in every way a provider has of
// saying so, or whose caller part is not handled: its client's page opens, and nothing of
// DUPONT is in the pop-up or goes into the form.
TEST_F(NumberKeys, ACallWithoutACallerNumberShowsAndFillsNothingOfThePreviousCaller) {
  CallerForm form(pages);
  ASSERT_TRUE(form.Running()) << form.Why();
  const std::vector<std::string> dupont = {kCallerA, "DUPONT", "Jean", kCallerA, "",
                                           "12 rue des Lilas, 33000 Bordeaux", "123", ""};
  const std::vector<std::string> nothing(8, ""), noField(6, "");

  struct Case {
    const char* name;
    std::function<void(sim::RingSpec&)> callB;
    bool aStillRings = false;
    bool serverStopped = false;  // while B rings
  };
  const Case cases[] = {
      {"no caller id flags at all", [](sim::RingSpec& r) { r.callerFlags = 0; }},
      {"caller unknown", [](sim::RingSpec&) {}},
      {"caller unavailable", [](sim::RingSpec& r) { r.callerFlags = platform::LINECALLPARTYID_UNAVAIL; }},
      {"an address flagged with an empty number",
       [](sim::RingSpec& r) { r.callerFlags = platform::LINECALLPARTYID_ADDRESS; }},
      {"a name without a number",
       [](sim::RingSpec& r) {
         r.callerName = "Dupont";
         r.callerFlags = platform::LINECALLPARTYID_NAME;
       }},
      {"caller blocked", [](sim::RingSpec& r) { r.blocked = true; }},
      {"caller out of area", [](sim::RingSpec& r) { r.outOfArea = true; }},
      // N'DIAYE Awa calls, but the caller's number is not handled: the events are B's called
      // number and its call states only.
      {"caller part unticked",
       [](sim::RingSpec& r) {
         F()->CheckBox_1->SetChecked(false);
         r.caller = "0147556677";
       }},
      {"while A still rings", [](sim::RingSpec&) {}, true},
      {"caller unknown, the server stopped", [](sim::RingSpec&) {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F()->CheckBox_1->SetChecked(true);
    sim::RingSpec a;
    a.caller = kCallerA;
    a.called = kCalledA;
    Ring(a);
    ASSERT_NO_FATAL_FAILURE(Settle());
    if (!c.aStillRings) {
      HangUpAll();
      // A hang-up leaves the caller: the operator finishes his form after the call.
      ASSERT_EQ(PopUp(), dupont);
      const CallerForm::Written after = form.Fill();
      EXPECT_EQ(after.automatic, (std::vector<std::string>{"", "Jean", kCallerA, "", dupont[5], "123"}));
      EXPECT_EQ(after.remplir, after.automatic);
    }
    pages.clear();
    sim::RingSpec b;
    b.called = kCalledB;
    c.callB(b);
    {
      std::optional<Stall> stall;
      if (c.serverStopped) stall.emplace(db);
      Ring(b);
      // Emptied at once, whatever the server does meanwhile.
      EXPECT_EQ(PopUp(), nothing);
    }
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_TRUE(SeenPage(kPageB)) << ::testing::PrintToString(pages);
    EXPECT_EQ(PopUp(), nothing);
    const CallerForm::Written during = form.Fill();
    EXPECT_EQ(during.automatic, noField);
    EXPECT_EQ(during.remplir, noField);
    HangUpAll();
  }
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

// DUPONT Jean's call for MARTIN has shown MARTIN as the client; then a call comes whose called
// number gives no client, in every way it can: nothing of MARTIN stays on the main window,
// where the operator reads whom to answer for and whose page the client button opens.
TEST_F(NumberKeys, ACallWithoutACalledNumberShowsNothingOfThePreviousClient) {
  struct Case {
    const char* name;
    std::function<void(sim::RingSpec&)> callB;
    bool aStillRings = false;
  };
  const Case cases[] = {
      {"no called number", [](sim::RingSpec&) {}},
      {"a called number without a digit", [](sim::RingSpec& r) { r.called = "--"; }},
      {"nobody's called number", [](sim::RingSpec& r) { r.called = "0999999999"; }},
      {"the called number not handled",
       [](sim::RingSpec& r) {
         F()->CheckBox_2->SetChecked(false);
         r.called = kCalledA;
       }},
      {"while A still rings", [](sim::RingSpec&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F()->CheckBox_2->SetChecked(true);
    sim::RingSpec a;
    a.caller = kCallerA;
    a.called = kCalledA;
    Ring(a);
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_EQ(F()->Button2->Caption(), "MARTIN");
    if (!c.aStillRings) HangUpAll();
    sim::RingSpec b;
    b.caller = "0147556677";
    c.callB(b);
    Ring(b);
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_NE(F()->Button2->Caption(), "MARTIN");
    EXPECT_NE(F()->EditInfo->Text(), "MARTIN");
    EXPECT_EQ(F()->Edit3->Text(), "");
    // The client button opens no page of MARTIN's.
    pages.clear();
    F()->Button2->Click();
    EXPECT_FALSE(SeenPage("base=MARTIN")) << ::testing::PrintToString(pages);
    HangUpAll();
  }
  F()->CheckBox_2->SetChecked(true);
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

// The client the called number's look-up shows.
std::string ClientOfLookUp(const std::string& called) {
  Form1->EditCallerIDNumber->SetText(called);
  Form1->Button4->Click();
  return Form1->Button2->Caption();
}

// The client an extension's call row brings into its list.
std::string ClientOfExtension(const std::string& called) {
  Form1->ListBox1->Items()->Clear();
  Form1->pop(Form1->ListBox1, called);
  const auto items = Items(*Form1->ListBox1->Items());
  return items.size() == 1 ? items[0] : ::testing::PrintToString(items);
}

// Rows whose direct-dial number is empty or written with blanks, which a numeric comparison
// made the client of the calls to "0", "00" or "01": every statement that reads sda finds them
// for nobody, and the normal number still finds its client, through the column's index.
TEST_F(NumberKeys, TheDirectDialNumberIsComparedAsText) {
  db.Sql("INSERT INTO clients (nom, tel, sda) VALUES ('SDA VIDE', '0100000001', ''), "
         "('SDA BLANCS', '0100000002', '01 47 99 00 09')");
  struct Member {
    const char* name;
    std::function<std::string(const std::string& called)> client;
  };
  const Member members[] = {
      {"the called number's look-up", ClientOfLookUp},
      {"a call's called number",
       [this](const std::string& called) {
         sim::RingSpec r;
         r.called = called;
         Ring(r);
         Settle();
         const std::string shown = F()->Button2->Caption();
         HangUpAll();
         return shown;
       }},
      {"an extension's client", ClientOfExtension},
  };
  struct Case {
    const char* called;
    const char* client;
  };
  const Case cases[] = {{"0", "Inconnu"}, {"00", "Inconnu"}, {"01", "Inconnu"}, {kCalledA, "MARTIN"}};
  for (const Member& m : members) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.name) + " " + c.called);
      F()->Button2->SetCaption("");
      EXPECT_EQ(m.client(c.called), c.client);
    }
  }
  // The statement the look-ups send uses the column's index.
  MysqlSession s;
  ASSERT_TRUE(s.Open(db.Host())) << s.LastError();
  const std::vector<std::string> plan = Lines(db.Sql("EXPLAIN " + DirectDialQuery(s, kCalledA)));
  ASSERT_EQ(plan.size(), 1u);
  // Its sixth column is the key the server reads by.
  std::vector<std::string> columns;
  std::stringstream row(plan[0]);
  for (std::string c; std::getline(row, c, '\t');) columns.push_back(c);
  ASSERT_GT(columns.size(), 5u) << plan[0];
  EXPECT_EQ(columns[5], "clients_sda") << plan[0];
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

// A patient and a client whose numbers are empty strings, as rows made from a form hold them:
// a caption without a digit finds neither, on every path to the look-up, and sends nothing to
// the server (which is stopped meanwhile: a statement would be left waiting for it).
TEST_F(NumberKeys, ANumberWithoutADigitFindsNobody) {
  db.Sql("INSERT INTO patients (client, nom, prenom, tel, fax, adresse) VALUES "
         "('MARTIN', 'SANSFAX', 'Zoé', '0600000001', '', 'x')");
  db.Sql("INSERT INTO clients (nom, tel, teldom, gsm) VALUES ('SANS NUMERO', '', '', '')");
  auto* edit3 = dynamic_cast<toolkit::TEdit*>(Form9->FindComponent("Edit3"));
  auto* edit5 = dynamic_cast<toolkit::TEdit*>(Form9->FindComponent("Edit5"));
  ASSERT_TRUE(edit3 && edit5);
  const auto choose = [](toolkit::TListBox* list) {
    list->Items()->Clear();
    list->Items()->Add("MARTIN");
    list->SetItemIndex(0);
    list->Click();
  };
  struct Member {
    const char* name;
    std::function<void(const std::string& number)> lookUp;
  };
  const Member members[] = {
      {"the look-up",
       [](const std::string& n) {
         Form5->SetCaption(n);
         Form5->Button5Click(nullptr);
       }},
      {"the client look-up",
       [](const std::string& n) {
         Form5->SetCaption(n);
         Form5->Button3Click(nullptr);
       }},
      {"the pop-up activated",
       [](const std::string& n) {
         Form5->SetCaption(n);
         Form5->FormActivate(nullptr);
       }},
      {"extension 1's client chosen",
       [&](const std::string& n) {
         edit3->SetText(n);
         choose(F()->ListBox1);
       }},
      {"extension 2's client chosen",
       [&](const std::string& n) {
         edit5->SetText(n);
         choose(F()->ListBox2);
       }},
  };
  // A blank is the empty string to the column's collation.
  const char* numbers[] = {"", " ", "...."};
  for (const Member& m : members) {
    for (const char* n : numbers) {
      SCOPED_TRACE(std::string(m.name) + " \"" + n + "\"");
      Form5->SetCaption(kCallerA);
      Form5->Button5Click(nullptr);
      ASSERT_NO_FATAL_FAILURE(Settle());
      ASSERT_EQ(Form5->nom->Caption(), "DUPONT");
      {
        Stall stall(db);
        m.lookUp(n);
        EXPECT_TRUE(Form5->Session()->Idle()) << "a statement was sent";
      }
      ASSERT_NO_FATAL_FAILURE(Settle());
      EXPECT_EQ(PopUp(), (std::vector<std::string>{n, "", "", "", "", "", "", ""}));
    }
  }
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

// A called number without a digit, as a call or the voice server's row may bring it, while the
// server is stopped: the client is unknown at once, and nothing waits for the server.
TEST_F(NumberKeys, ACalledNumberWithoutADigitAsksTheServerNothing) {
  struct Member {
    const char* name;
    std::function<std::string(const std::string& called)> client;
  };
  const Member members[] = {
      {"the called number's look-up", ClientOfLookUp},
      {"an extension's client", ClientOfExtension},
  };
  for (const Member& m : members) {
    for (const char* called : {"", " ", "...."}) {
      SCOPED_TRACE(std::string(m.name) + " \"" + called + "\"");
      F()->Button2->SetCaption("");
      Stall stall(db);
      EXPECT_EQ(m.client(called), "Inconnu");
      EXPECT_TRUE(F()->Session()->Idle()) << "the server was asked";
    }
    ASSERT_NO_FATAL_FAILURE(Settle());
  }
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

// The CSTA window's read of the call row of an extension without a digit: the voice server's
// rows whose extension is empty are nobody's.
TEST_F(NumberKeys, AnExtensionWithoutADigitReadsNoCallRow) {
  TForm9* w = Form9;
  ASSERT_TRUE(ConnectVoiceTable(db));
  F()->CheckBox_2->SetChecked(false);  // the caller's number alone wants the row
  for (const char* extension : {"", " "}) {
    SCOPED_TRACE(std::string("\"") + extension + "\"");
    // The voice server's row for nobody's extension, whatever an earlier case did with it.
    db.Sql("DELETE FROM dumora_1.orvela_5");
    db.Sql("INSERT INTO dumora_1.orvela_5 (appelant, sda, num_agent) VALUES ('N0612345678', '0556990001', '')");
    for (toolkit::TEdit* box : {w->Edit6, w->Edit2, w->Edit3, w->Edit7}) box->Clear();
    w->Poste_1->SetText(extension);
    w->CSTA1EDelivered(nullptr);
    w->Timer1Timer(nullptr);
    EXPECT_EQ(w->Edit6->Text(), "");
    EXPECT_EQ(w->Edit3->Text(), "");
    // Nor does its call's end delete the rows of an empty extension.
    w->CSTA1EConnectionCleared(nullptr);
    EXPECT_EQ(Lines(db.Sql("SELECT COUNT(*) FROM dumora_1.orvela_5 WHERE num_agent=''")), std::vector<std::string>{"1"});
  }
}

}  // namespace
