// Answers that come late, from a MariaDB of the test's own that it stops (SIGSTOP) while calls
// ring through the simulated line, then continues: an answer is applied only while the caller it
// was asked for is on show, the pop-up never shows one caller's number beside another's person,
// a slow server is no outage, and a late answer neither rolls the session's state back nor
// leaves the component's settings locked.
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>

#include <chrono>
#include <functional>
#include <thread>

#include "navigator/caller_window.h"
#include "navigator/csta_window.h"
#include "navigator/dialer_window.h"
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

constexpr const char* kPageA = "base=MARTIN";
// Nobody has this number.
constexpr const char* kCallerB = "0388123456";

class LateAnswers : public PeerDatabaseTest {
 protected:
  // Longer than any stall here: the statements held by the stopped server end normally.
  LateAnswers() : PeerDatabaseTest(MysqlTimeouts{3, 10, 10}) {}
  void SetUp() override {
    PeerDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(ConnectOnLine());
    // Both sessions connected, with the server answering.
    ASSERT_NO_FATAL_FAILURE(HangUp(Ring(kCallerA, kCalledA)));
    Settle();
    ASSERT_EQ(Form5->nom->Caption(), "DUPONT");
    ASSERT_TRUE(SeenPage(kPageA));
    pages.clear();
  }

  static void Drain() {
    PumpUntil(LineEventsHandled);
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }
  // Rings and runs messages until every event of the call has been handled.
  static platform::DWORD Ring(const std::string& caller, const std::string& called, bool blocked = false,
                              bool outOfArea = false) {
    sim::RingSpec r;
    r.caller = caller;
    r.called = called;
    r.blocked = blocked;
    r.outOfArea = outOfArea;
    const platform::DWORD id = sim::Ring(r);
    EXPECT_NE(id, 0u);
    Drain();
    return id;
  }
  static void HangUp(platform::DWORD call) {
    ASSERT_TRUE(sim::FarHangUp(call));
    Drain();
  }
  // Every look-up has had its answer.
  static void Settle() {
    ASSERT_TRUE(PumpUntil([] { return Form5->Session()->Idle() && Form1->Session()->Idle(); }));
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }
  // Whether a page was asked for: the browser is busy from the request until it is reported.
  bool SeenPage(const std::string& part) {
    EXPECT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
    for (const std::string& p : pages)
      if (p.find(part) != std::string::npos) return true;
    return false;
  }
  int Notices() const {
    int n = 0;
    for (const ShownDialog& d : dialogs) n += d.text == kSelectConnection;
    return n;
  }
};

// Call A (DUPONT, for MARTIN) rings while the server is stopped, so both its look-ups answer
// late; it is cleared, then call B comes that starts no direct-dial look-up of its own. Once the
// server answers again, nothing of A shows or opens.
TEST_F(LateAnswers, NothingOfAClearedCallShowsOrOpensDuringTheNext) {
  struct Case {
    const char* name;
    std::function<void(platform::DWORD a)> clear;  // how A ends
    std::function<void()> next;                    // call B
    const char* nom;    // the pop-up's person at the end
    const char* info;   // EditInfo at the end
    const char* callerA = kCallerA;
    // A is not cleared: an extension's clear never ends or empties the line call on show, so
    // A's answers land and its page opens.
    bool aGoesOn = false;
  };
  const Case cases[] = {
      {"B's caller blocked", HangUp, [] { Ring(kCallerB, "", true); }, "", "Bloqué"},
      {"B's caller out of area", HangUp, [] { Ring(kCallerB, "", false, true); }, "", "En dehors"},
      {"B without a called number", HangUp, [] { Ring(kCallerB, ""); }, "", ""},
      {"CheckBox_2 unticked",
       HangUp,
       [] {
         F()->CheckBox_2->SetChecked(false);
         Ring(kCallerB, "0388990003");
       },
       "", ""},
      {"CTI stopped",
       HangUp,
       [] {
         F()->SpeedButton4Click(nullptr);
         Ring(kCallerB, "0388990003");
       },
       "", ""},
      {"CSTA clear while A still rings", [](platform::DWORD) { Form9->CSTA1EConnectionCleared(nullptr); }, nullptr,
       "DUPONT", "MARTIN", kCallerA, true},
      // MARTIN's own number: no patient, so the client look-up follows the patients'.
      {"CSTA clear while A, a client, still rings", [](platform::DWORD) { Form9->CSTA1EConnectionCleared(nullptr); },
       nullptr, "MARTIN", "MARTIN", "0556123456", true},
      {"\"Annuler\" in the dialer",
       [](platform::DWORD) {
         Form3->Button2->Click();
         Drain();
       },
       [] { Ring(kCallerB, ""); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F()->CheckBox_2->SetChecked(true);
    if (CtiStopped == 1) F()->SpeedButton4Click(nullptr);
    F()->EditInfo->SetText("");
    pages.clear();
    {
      Stall stall(db);
      const platform::DWORD a = Ring(c.callerA, kCalledA);
      EXPECT_EQ(Form5->nom->Caption(), "");
      c.clear(a);
      if (c.next) c.next();
      stall.Resume();
      Settle();
    }
    EXPECT_EQ(SeenPage(kPageA), c.aGoesOn) << ::testing::PrintToString(pages);
    EXPECT_EQ(Form5->nom->Caption(), c.nom);
    EXPECT_EQ(F()->EditInfo->Text(), c.info);
    if (!c.aGoesOn) {
      EXPECT_EQ(Form5->prenom->Caption(), "");
      EXPECT_EQ(Form5->adresse->Caption(), "");
      EXPECT_EQ(Form5->id->Caption(), "");
      EXPECT_FALSE(Form5->BitBtn1->Visible());
      EXPECT_NE(F()->Button2->Caption(), "MARTIN");
    }
    for (const auto& call : sim::Calls())
      if (call.state != platform::LINECALLSTATE_IDLE && call.state != platform::LINECALLSTATE_DISCONNECTED)
        sim::FarHangUp(call.id);
    Drain();
  }
  EXPECT_EQ(Notices(), 0) << "a stopped server that answers again is no outage";
}

// A rings, then B rings before A is hung up: B's answers show and B's page opens, A's never,
// and A's hang-up does not end B's look-ups.
TEST_F(LateAnswers, TwoCallsInterleavedEachAnswerGoesToItsOwnCall) {
  {
    Stall stall(db);
    const platform::DWORD a = Ring(kCallerA, kCalledA);
    const platform::DWORD b = Ring("0147556677", "0388990003");  // N'DIAYE, for LEFÈVRE
    HangUp(a);
    stall.Resume();
    Settle();
    sim::FarHangUp(b);
    Drain();
  }
  EXPECT_FALSE(SeenPage(kPageA)) << ::testing::PrintToString(pages);
  EXPECT_TRUE(SeenPage("base=LEF%C8VRE")) << ::testing::PrintToString(pages);
  EXPECT_EQ(Form5->Caption(), "0147556677");
  EXPECT_EQ(Form5->nom->Caption(), "N'DIAYE");
  EXPECT_EQ(F()->Button2->Caption(), "LEFÈVRE");
  EXPECT_EQ(F()->EditInfo->Text(), "LEFÈVRE");
}

// What the screen holds (the window's own picture, as last painted) at the moment the pop-up's
// title changes: in none of the places the labels take while they show a person is anything
// drawn.
class TitleWatch : public QObject {
 public:
  explicit TitleWatch(QWidget* w) : window(w) {
    // Where the labels are now: empty ones shrink.
    for (toolkit::TLabel* l : {Form5->nom, Form5->prenom, Form5->adresse, Form5->tel, Form5->fax})
      boxes.push_back({l->Name(), QRect(l->Widget()->mapTo(window, QPoint(0, 0)), l->Widget()->size())});
    window->installEventFilter(this);
  }
  ~TitleWatch() override { window->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == window && e->type() == QEvent::WindowTitleChange) {
      // What every change finds, not only the last one.
      ++changes;
      for (toolkit::TLabel* l : {Form5->nom, Form5->prenom, Form5->adresse, Form5->tel, Form5->fax})
        texts += l->Caption();
      drawn += DrawnLabels();
    }
    return false;
  }
  // The labels in which something is drawn on the window's last picture.
  std::string DrawnLabels() const {
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
    const qreal ratio = picture.devicePixelRatio();
    std::string out;
    for (const auto& [name, place] : boxes) {
      const QRect box(QPoint(int(place.x() * ratio), int(place.y() * ratio)), place.size() * ratio);
      const QRgb background = picture.pixel(box.topLeft());
      bool inked = false;
      for (int y = box.top(); y <= box.bottom() && !inked; ++y)
        for (int x = box.left(); x <= box.right() && !inked; ++x)
          if (picture.valid(x, y) && picture.pixel(x, y) != background) inked = true;
      if (inked) out += name + " ";
    }
    return out;
  }
  QWidget* window;
  std::vector<std::pair<std::string, QRect>> boxes;
  int changes = 0;
  std::string texts, drawn;
};

// With the server stopped, every way a new number reaches the pop-up's title: at that moment
// the previous caller's person is neither in the labels nor on the screen.
TEST_F(LateAnswers, ThePopUpsTitleNeverShowsANumberBesideThePreviousCallersPerson) {
  Form5->Show();
  struct Case {
    const char* name;
    std::function<void()> newNumber;
    int changes = 1;  // of the title
  };
  const Case cases[] = {
      // A new call first empties the pop-up, then shows its number.
      {"a call rings", [] { Ring(kCallerB, ""); }, 2},
      {"\"Simuler un appel\"", [] { F()->Simulerunappel1Click(nullptr); }},
      {"an extension's caller chosen",
       [] {
         Form9->Edit3->SetText(kCallerB);
         F()->ListBox1->Items()->Clear();
         F()->ListBox1->Items()->Add("MARTIN");
         F()->ListBox1->SetItemIndex(0);
         F()->ListBox1Click(nullptr);
       }},
      // Its delivery takes the screen; its clear leaves it empty.
      {"an extension's call delivered and cleared",
       [] {
         Form9->CSTA1EDelivered(nullptr);
         Form9->CSTA1EConnectionCleared(nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // N'DIAYE Awa is on show, painted.
    HangUp(Ring("0147556677", ""));
    Settle();
    ASSERT_EQ(Form5->nom->Caption(), "N'DIAYE");
    TitleWatch watch(Form5->Window());
    ASSERT_EQ(watch.DrawnLabels(), "nom prenom adresse tel fax ") << "the check sees drawn text";
    {
      Stall stall(db);
      c.newNumber();
      stall.Resume();
      Settle();
    }
    EXPECT_EQ(watch.changes, c.changes);
    EXPECT_EQ(watch.texts, "");
    EXPECT_EQ(watch.drawn, "");
    for (const auto& call : sim::Calls())
      if (call.state != platform::LINECALLSTATE_IDLE && call.state != platform::LINECALLSTATE_DISCONNECTED)
        sim::FarHangUp(call.id);
    Drain();
  }
}

// A server that answers, only late, when a look-up of the main session first selects its
// database: no outage notice, and the look-up works once it has answered.
TEST_F(LateAnswers, ASlowServerIsNoOutage) {
  F()->Edit4->SetText("MARTIN");
  Settle();
  struct Case {
    const char* name;
    std::function<void()> lookUp;
    std::function<bool()> found;
  };
  const Case cases[] = {
      {"the extension's client", [] { F()->pop(F()->ListBox1, kCalledA); },
       [] { return Items(*F()->ListBox1->Items()) == std::vector<std::string>{"MARTIN"}; }},
      {"the business code", [] { F()->Button12Click(nullptr); }, [] { return F()->Edit8->Text() == "12"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F()->ListBox1->Items()->Clear();
    F()->Edit8->SetText("");
    {
      Stall stall(db);
      c.lookUp();
      stall.Resume();
      Settle();
    }
    EXPECT_EQ(Notices(), 0);
    c.lookUp();
    EXPECT_TRUE(c.found());
  }
}

}  // namespace

namespace {

class LateSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(peer.Start(MysqlTimeouts{3, 10, 10}, why)) << why;
  }
  PeerDatabase peer;
  testsupport::MariaDbPeer& db = peer.db;
};

// The answer of a statement sent before a later call comes last: the state stays the later
// call's.
TEST_F(LateSession, ALateAnswerDoesNotRollTheStateBack) {
  struct Case {
    const char* name;
    std::function<void(MysqlSession&)> later;
    bool open;
    bool unanswered;
  };
  const Case cases[] = {
      {"closed", [](MysqlSession& s) { s.Close(); }, false, false},
      {"a later statement not answered", [](MysqlSession& s) { s.Query("SELECT 2"); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MysqlSession s;
    ASSERT_TRUE(s.Open(db.Host())) << s.LastError();
    bool answered = false;
    {
      Stall stall(db);
      EXPECT_FALSE(s.QueryAsync("SELECT 1", [&](const MysqlSession::Result& r) { answered = r.HasResult(); }));
      c.later(s);
      stall.Resume();
      ASSERT_TRUE(PumpUntil([&] { return s.Idle(); }));
    }
    EXPECT_TRUE(answered) << "the late answer came";
    EXPECT_EQ(s.IsOpen(), c.open);
    EXPECT_EQ(s.Unanswered(), c.unanswered);
  }
}

// A connection attempt that answers late and fails: the settings can be changed afterwards.
TEST_F(LateSession, TheComponentsSettersWorkAfterALateAnswer) {
  struct Case {
    const char* login;
    const char* password;
  };
  const Case cases[] = {{"dumora_user", "wrong"}, {"nobody", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    TMysqlComponent component;
    component.SetHost(db.Host());
    component.SetLogin(c.login);
    component.SetPassword(c.password);
    component.SetDatabase("dumora_1");
    {
      Stall stall(db);
      EXPECT_EQ(component.Connect(), -1);
      EXPECT_TRUE(component.Waiting());
      component.SetHost("127.0.0.9");
      EXPECT_EQ(component.Host(), db.Host()) << "ignored while the attempt is under way";
      stall.Resume();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (component.Waiting() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(component.Waiting());
    EXPECT_FALSE(component.Connected());
    component.SetHost("127.0.0.9");
    component.SetLogin("dumora_user");
    EXPECT_EQ(component.Host(), "127.0.0.9");
    EXPECT_EQ(component.Login(), "dumora_user");
  }
}

}  // namespace
