// The call on show end to end: calls on the simulated line (rung, answered, put on hold and
// taken back, given up) and on the monitored extensions (the stand-in CSTA server's events and
// the voice server's rows), with the database and the stand-in Orvela server of
// scripts/services and the real browser engine. Whatever the order, the screen shows one call,
// the one the operator talks to; "Remplir", the automatic fill and "Annuler" act on it; a call
// that comes back keeps what was typed for it.
#include <algorithm>
#include <map>
#include <sstream>

#include <QTest>

#include "navigator/tests/csta_window_fixture.h"
#include "navigator/tests/canned_server.h"
#include "navigator/mysql_session.h"
#include "standin/orvela/service_env.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"
#include "telephony/tapi_party.h"

namespace navtest {
namespace {

using navigator::Form3;
using navigator::Form5;
using navigator::MysqlSession;
namespace sim = platform::tapisim;

// The seed's callers and the clients whose direct-dial numbers they call. A, B and C call on
// the line; X is N'DIAYE Awa calling D'ARGENSON on extension 1 (its pop-up shows nobody: the
// extension's read names the client alone).
struct Party {
  char name;
  const char* number;
  const char* called;
  const char* patient;
  const char* firstName;
  const char* id;
  const char* client;
  const char* clientTel;
};
const Party kParties[] = {
    {'A', "0612345678", "0556990001", "DUPONT", "Jean", "123", "MARTIN", "0556123456"},
    {'B', "0147556677", "0147990002", "N'DIAYE", "Awa", "125", "D'ARGENSON", "0147223344"},
    {'C', "0556778899", "0388990003", "DUPONT", "Marie", "124", "LEFÈVRE", "0388451200"},
    {'X', "", "", "", "", "", "D'ARGENSON", "0147223344"},
};
const Party& Of(char name) {
  for (const Party& p : kParties)
    if (p.name == name) return p;
  return kParties[0];
}

class CallOnShowE2e : public CstaWindowTest {
 protected:
  void BeforeStart() override {
    sim::LineDeviceConfig line;
    line.name = "Accueil";
    sim::AddLineDevice(line);
  }
  void SetUp() override {
    ASSERT_TRUE(db.Open(standin::DbHost()))
        << "no MariaDB on " << standin::DbHost() << " (scripts/services start): " << db.LastError();
    ASSERT_EQ(standin::StandinHost(), standin::DbHost());
    CstaWindowTest::SetUp();
    if (HasFatalFailure()) return;
    ClearRows();
    F()->ComboBox_2->SetText(standin::StandinHost());
    F()->Connexion1Click(nullptr);
    ASSERT_EQ(navigator::MainSessionOpen, 1);
    ASSERT_TRUE(ChooseLineAsOwner());
    // The tick clock is the test's: requests are not waited for, their replies come as messages.
    Form3->CheckBox_SyncMode->SetChecked(false);
    F()->TapiLine1->Options()->SetSyncMode(false);
    for (auto* box : {F()->CheckBox_1, F()->CheckBox_2, F()->CheckBox_3}) box->SetChecked(true);
    for (auto* box : {F()->CheckBox_4, F()->CheckBox_5}) box->SetChecked(false);
    W()->ip_serveur->SetText(standin::DbHost());
    W()->Button2->Click();
    ASSERT_TRUE(Monitor(1));
    ASSERT_TRUE(Monitor(2));
    F()->WebBrowser1->OnBeforeNavigate2 = [this](toolkit::TObject*, const std::string& url, bool& cancel) {
      pages.push_back(url);
      cancel = !loadPages;
    };
    dialogs.clear();
  }
  void TearDown() override {
    ClearRows();
    CstaWindowTest::TearDown();
  }
  void ClearRows() {
    db.Query("DELETE FROM dumora_1.orvela_5 WHERE num_agent IN ('" + station1 + "','" + station2 + "')");
  }

  static bool Live(platform::DWORD state) {
    return state != platform::LINECALLSTATE_IDLE && state != platform::LINECALLSTATE_DISCONNECTED;
  }
  static void Drain() {
    ASSERT_TRUE(PumpUntil(LineEventsHandled));
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }
  // Every look-up under way has had its answer.
  static void Settle() {
    ASSERT_TRUE(PumpUntil([] { return Form5->Session()->Idle() && F()->Session()->Idle(); }));
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }
  // The line's call of that party that goes on.
  static telephony::TTapiCall* LineCall(const Party& p) {
    telephony::TTapiLine* line = F()->TapiLine1;
    std::vector<telephony::TTapiCall*> calls;
    line->Calls.Lock(-1);
    for (int i = 0; i < line->Calls.Count(); ++i)
      if (telephony::TTapiCall* c = line->Calls.Items(i);
          c && !(c->CallStates() & (platform::LINECALLSTATE_DISCONNECTED | platform::LINECALLSTATE_IDLE)))
        calls.push_back(c);
    line->Calls.Unlock();
    // The party id is read from the provider: not under the list's lock.
    for (telephony::TTapiCall* c : calls)
      if (c->CallerID() && c->CallerID()->GetAddress() == p.number) return c;
    return nullptr;
  }
  static void LineState(telephony::TTapiCall* call, platform::DWORD state) {
    telephony::TTapiLine* line = F()->TapiLine1;
    sim::InjectLineMessage(line->Session->LineApp,
                           platform::LINEMESSAGE{call->Handle(), platform::LINE_CALLSTATE, line->CallbackInstance(),
                                                 state, 0, platform::LINECALLPRIVILEGE_OWNER});
  }

  // Plays steps: "A+" A rings (X+: delivered on extension 1, its row written first), "A=" the
  // operator answers A, "A~" puts it on hold, "A^" takes it back, "A-" the caller gives up
  // (X-: the switch clears it), "X*" extension 1's delay ends and its row is read.
  void Play(const std::string& steps) {
    std::istringstream in(steps);
    for (std::string step; in >> step;) {
      SCOPED_TRACE(step);
      const Party& p = Of(step[0]);
      if (p.name == 'X') {
        if (step[1] == '+') {
          AddRow(station1, "N0147556677", "0147990002");
          ASSERT_TRUE(Fire("DELIVERED", 1, {station1, "0147556677", "0147990002", "", ""}));
        } else if (step[1] == '-') {
          ASSERT_TRUE(Fire("CLEARED", 1));
        } else if (step[1] == '*') {
          Advance(500);
        }
      } else if (step[1] == '+') {
        sim::RingSpec r;
        r.caller = p.number;
        r.called = p.called;
        ASSERT_NE(sim::Ring(r), 0u);
        ASSERT_TRUE(PumpUntil([&] { return LineCall(p) != nullptr; }));
      } else {
        telephony::TTapiCall* call = LineCall(p);
        ASSERT_NE(call, nullptr);
        if (step[1] == '=') call->Answer();
        if (step[1] == '~') LineState(call, platform::LINECALLSTATE_ONHOLD);
        if (step[1] == '^') LineState(call, platform::LINECALLSTATE_CONNECTED);
        if (step[1] == '-') {
          for (const auto& c : sim::Calls())
            if (c.caller == p.number && Live(c.state)) sim::FarHangUp(c.id);
        }
      }
      Drain();
      Settle();
    }
  }

  void AddRow(const std::string& station, const std::string& caller, const std::string& sda) {
    db.Query("INSERT INTO dumora_1.orvela_5 (appelant, sda, num_agent) VALUES ('" + caller + "','" + sda + "','" +
             station + "')");
  }

  // The pages asked for so far: a navigation is reported once the browser starts it.
  const std::vector<std::string>& Pages() {
    EXPECT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
    return pages;
  }

  // What the screen shows of a call, widget by widget.
  static std::string Screen() {
    std::string s = "pop-up " + Form5->Caption() + " " + Form5->nom->Caption() + " " + Form5->prenom->Caption() +
                    " " + Form5->id->Caption() + " | called " + F()->EditCallerIDNumber->Text() + " | CTI " +
                    F()->Button2->Caption() + " | info " + F()->EditInfo->Text() + " | tel " + F()->Edit3->Text() +
                    " | lists";
    for (auto* list : {F()->ListBox1, F()->ListBox2})
      for (const std::string& item : Items(*list->Items())) s += " " + item;
    return s;
  }
  static std::string ScreenOf(const Party& p) {
    return std::string("pop-up ") + p.number + " " + p.patient + " " + p.firstName + " " + p.id + " | called " +
           p.called + " | CTI " + p.client + " | info " + p.client + " | tel " + p.clientTel + " | lists" +
           (p.name == 'X' ? std::string(" ") + p.client : "");
  }

  // The caller form of the server, filled by the automatic fill, then by "Remplir": the patient
  // id each wrote ("" for none).
  std::pair<std::string, std::string> Fills() {
    loadPages = true;
    const std::string url = "http://" + standin::StandinHost() + "/cgi-bin/orvela/sup.pl";
    F()->CheckBox_4->SetChecked(true);
    EXPECT_TRUE(Load(url));
    const std::string automatic = F()->WebBrowser1->FormFieldValue("menuform", "iddd");
    F()->CheckBox_4->SetChecked(false);
    EXPECT_TRUE(Load(url));
    Form5->Button1Click(nullptr);
    const std::string remplir = F()->WebBrowser1->FormFieldValue("menuform", "iddd");
    loadPages = false;
    return {automatic, remplir};
  }

  // Ends every call, on the line and on the extension, and lets it all settle.
  void EndAll() {
    for (const auto& c : sim::Calls())
      if (Live(c.state)) sim::FarHangUp(c.id);
    Drain();
    if (!W()->Edit6->Text().empty() || W()->Timer1->Enabled()) Fire("CLEARED", 1);
    Settle();
    ClearRows();
  }

  MysqlSession db;
  std::vector<std::string> pages;
  bool loadPages = false;
};

// Line calls in every order the operator meets: each ends with the caller he talks to on show,
// his patient in the fill and "Remplir", and "Annuler" dropping that call, not a ringing one.
TEST_F(CallOnShowE2e, TheLineCallTheOperatorTalksToIsOnShow) {
  struct Case {
    const char* steps;
    char onShow;
  };
  const Case cases[] = {
      {"A+", 'A'},
      {"A+ B+ A=", 'A'},
      {"A+ B+ C+ A=", 'A'},
      {"A+ B+ B= B~ A=", 'A'},
      {"A+ A= B+ A~ B= B- A^", 'A'},
      {"A+ B+ C+ A= C-", 'A'},
      {"A+ B+ C+ B= A-", 'B'},
      {"A+ B+ C+ C= B-", 'C'},
      {"A+ B+ C+ C-", 'B'},
      {"A+ A= B+ C+ C-", 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    ASSERT_NO_FATAL_FAILURE(Play(c.steps));
    const Party& p = Of(c.onShow);
    EXPECT_EQ(Screen(), ScreenOf(p));
    EXPECT_EQ(Fills(), std::make_pair(std::string(p.id), std::string(p.id)));
    // "Annuler" drops the call on show; the others go on.
    std::map<platform::DWORD, platform::DWORD> before;
    for (const auto& call : sim::Calls())
      if (Live(call.state)) before[call.id] = call.state;
    Form3->Button2->Click();
    Drain();
    for (const auto& call : sim::Calls()) {
      if (!before.count(call.id)) continue;
      SCOPED_TRACE(call.caller);
      if (call.caller == p.number) {
        EXPECT_FALSE(Live(call.state));
      } else {
        EXPECT_EQ(call.state, before[call.id]);
      }
    }
    EndAll();
  }
}

// A call that comes back on show keeps what the operator typed for it: its page is not opened
// again over the form, while its caller and client come back.
TEST_F(CallOnShowE2e, ACallThatComesBackKeepsWhatWasTypedForIt) {
  ASSERT_NO_FATAL_FAILURE(Play("A+ A="));
  const std::string pageA = "http://" + standin::StandinHost() + "/cgi-bin/orvela/bon.pl?base=MARTIN";
  ASSERT_EQ(std::count(Pages().begin(), Pages().end(), pageA), 1);
  ASSERT_NO_FATAL_FAILURE(Play("B+"));
  EXPECT_EQ(Screen(), ScreenOf(Of('B')));
  ASSERT_FALSE(Pages().empty());
  EXPECT_EQ(pages.back(), "http://" + standin::StandinHost() + "/cgi-bin/orvela/bon.pl?base=D%27ARGENSON");
  // Back to A's form, typing.
  loadPages = true;
  const std::string form = "http://" + standin::StandinHost() + "/cgi-bin/orvela/sup.pl";
  ASSERT_TRUE(Load(form));
  F()->WebBrowser1->SetFormFieldValue("menuform", "adresse", "typed for Jean", "");
  pages.clear();
  ASSERT_NO_FATAL_FAILURE(Play("B-"));
  EXPECT_EQ(Screen(), ScreenOf(Of('A')));
  EXPECT_EQ(Pages(), std::vector<std::string>{}) << "no page opened over the form";
  EXPECT_EQ(F()->WebBrowser1->LocationURL(), form);
  EXPECT_EQ(F()->WebBrowser1->FormFieldValue("menuform", "adresse"), "typed for Jean");
  EndAll();
}

// A form's automatic fill is for the call on show when the form was asked for, and only while
// that call is still on show when the form has loaded: a call that came on show meanwhile gets
// nothing of it and gives nothing to it. The form is held by a server of the test's own until the
// calls have moved.
TEST_F(CallOnShowE2e, AFormIsFilledOnlyForTheCallOnShowWhenItWasAskedFor) {
  struct Case {
    const char* asked;   // the calls when the form is asked for
    const char* during;  // what happens while it loads
    char filledWith;     // whose patient the form gets; '-' nobody's
  };
  const Case cases[] = {
      {"A+ A=", "", 'A'},
      {"A+ A=", "B+", '-'},     // B rings and comes on show
      {"A+ A=", "B+ B-", 'A'},  // B gave up: A, the same call, on show again
      {"A+ B+ A=", "B=", '-'},  // the operator answers B
      {"A+ B+", "A=", '-'},     // asked for B, A answered
      {"A+ A=", "X+ X*", '-'},  // an extension's call delivered and read
  };
  std::string html = "<html><body><form name=\"menuform\" id=\"menuform\">";
  for (const char* field : {"rec", "prenom", "tel", "fax", "adresse", "iddd"})
    html += std::string("<input type=\"text\" name=\"") + field + "\" id=\"" + field + "\">";
  html += "</form></body></html>";
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
  // No client page may come over the form meanwhile.
  F()->CheckBox_3->SetChecked(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.asked) + " / " + c.during);
    ASSERT_NO_FATAL_FAILURE(Play(c.asked));
    CannedServer server(standin::StandinHost(), reply, true);
    ASSERT_NE(server.Port(), 0u);
    const std::string site = standin::StandinHost() + ":" + std::to_string(server.Port());
    const std::string url = "http://" + site + "/cgi-bin/orvela/sup.pl";
    loadPages = true;
    F()->CheckBox_4->SetChecked(true);
    F()->ComboBox_2->SetText(site);
    F()->WebBrowser1->Navigate(url);
    ASSERT_TRUE(PumpUntil([&] { return server.Asked() > 0; }));
    ASSERT_NO_FATAL_FAILURE(Play(c.during));
    server.Release();
    ASSERT_TRUE(WaitForPage(url));
    const std::string filled = F()->WebBrowser1->FormFieldValue("menuform", "iddd") + " " +
                               F()->WebBrowser1->FormFieldValue("menuform", "prenom");
    F()->ComboBox_2->SetText(standin::StandinHost());
    F()->CheckBox_4->SetChecked(false);
    loadPages = false;
    const Party& p = Of(c.filledWith);
    EXPECT_EQ(filled, c.filledWith == '-' ? std::string(" ") : std::string(p.id) + " " + p.firstName);
    EndAll();
  }
}

// A call that comes back on show opens its client's page again only while the browser still
// shows, untouched, the page opened for another call; a form the operator went to, or a page he
// typed in, stays.
TEST_F(CallOnShowE2e, ACallThatComesBackOpensItsPageAgainOnlyOverAnotherCallsUntouchedPage) {
  const std::string scripts = "http://" + standin::StandinHost() + "/cgi-bin/orvela/";
  const std::map<char, std::string> page = {{'A', scripts + "bon.pl?base=MARTIN"},
                                            {'B', scripts + "bon.pl?base=D%27ARGENSON"},
                                            {'F', scripts + "sup.pl"}};
  struct Case {
    // Calls, and "form" (the operator goes to a form), "back" (he goes back a page) or "key" (he
    // types).
    const char* steps;
    char shows;         // the page on show at the end: A's, B's or the form
  };
  const Case cases[] = {
      {"A+ B+ A=", 'A'},         // A answered with nothing done in between
      {"A+ A= B+ B-", 'A'},      // B gave up, its page untouched
      {"A+ B+ B-", 'A'},         // A still rings
      {"A+ B+ key A=", 'B'},     // typed in B's page
      {"A+ B+ form A=", 'F'},    // went to a form
      {"A+ B+ form back A=", 'B'},  // and back to B's page: the operator's, not the program's
      {"A+ A= B+ form B-", 'F'},
      {"A+ A= B+ A~ B= B- A^", 'A'},
      {"A+ A= X+ X* X-", 'A'},   // an extension's call opens no page: A's stays, not again
  };
  loadPages = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    // A blank page between cases: no case starts on a page of the last.
    ASSERT_TRUE(Load("about:blank"));
    pages.clear();
    std::istringstream in(c.steps);
    for (std::string step; in >> step;) {
      if (step == "form") {
        ASSERT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
        ASSERT_TRUE(Load(page.at('F')));
      } else if (step == "back") {
        F()->WebBrowser1->GoBack();
        ASSERT_TRUE(WaitForPage(page.at('B')));
      } else if (step == "key") {
        ASSERT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
        QWidget* view = F()->WebBrowser1->View();
        QTest::keyClick(view->focusProxy() ? view->focusProxy() : view, Qt::Key_A);
      } else {
        ASSERT_NO_FATAL_FAILURE(Play(step));
      }
    }
    ASSERT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
    EXPECT_EQ(F()->WebBrowser1->LocationURL(), page.at(c.shows));
    // A's page at most once per time it came on show.
    EXPECT_LE(std::count(pages.begin(), pages.end(), page.at('A')), 2);
    EndAll();
  }
  loadPages = false;
}

// A line call and an extension call interleaved: the screen shows one call's caller, patient,
// called number and client, or nothing, never two; an ended call is never on show while the
// other goes on; the fill gives the patient of the call whose client the CTI button names, and
// "Annuler" drops a line call only when it is the one on show.
TEST_F(CallOnShowE2e, ALineCallAndAnExtensionCallAreNeverMixedOnTheScreen) {
  struct Case {
    const char* steps;
    char onShow;
  };
  const Case cases[] = {
      {"X+ A+ X*", 'A'},       // the extension's read due within the line call's ring
      {"X+ A+ A= X*", 'A'},    // or once it is answered
      {"A+ X+ X*", 'X'},       // delivered after the line call rang
      {"A+ X+ X* A=", 'A'},    // the line call answered after the extension's read
      {"A+ A= X+ X* X-", 'A'}, // an extension call's end gives the answered call back whole
      {"A+ A= X+ X-", 'A'},    // ended before its read
      {"A+ X+ X-", 'A'},       // the line call still rings
      {"X+ X* A+ A-", 'X'},    // an ended line call never stays over the extension's
      {"X+ A+ A- X*", 'X'},    // nor when it ends before the extension's read
      {"X+ X* A+ A= A-", 'X'},
      {"A+ X+ A- X*", 'X'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    ASSERT_NO_FATAL_FAILURE(Play(c.steps));
    const Party& p = Of(c.onShow);
    EXPECT_EQ(Screen(), ScreenOf(p));
    EXPECT_EQ(Fills(), std::make_pair(std::string(p.id), std::string(p.id)));
    sim::ClearJournal();
    Form3->Button2->Click();
    Drain();
    const auto drops = sim::JournalOf("lineDrop");
    if (c.onShow == 'X') {
      EXPECT_TRUE(drops.empty()) << "the line call is not the one on show";
    } else {
      EXPECT_EQ(drops.size(), 1u);
      int live = 0;
      for (const auto& call : sim::Calls()) live += call.caller == p.number && Live(call.state);
      EXPECT_EQ(live, 0);
    }
    EndAll();
  }
}

}  // namespace
}  // namespace navtest
