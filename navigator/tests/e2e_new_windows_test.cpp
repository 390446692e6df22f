// A page's request for a new window, on a client page of the stand-in Orvela server
// (scripts/services start) holding another site's frame: what the page could not open itself
// never replaces it and the current client stays; another site's page comes only on the
// operator's click in the frame; the server's own page without such a frame still opens its
// windows; a frame that asks and then moves itself to the server's site gets none.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QWebEnginePage>
#include <QWebEngineView>

#include "navigator/tests/navigator_fixture.h"
#include "standin/orvela/service_env.h"
#include "testsupport/web_input.h"
#include "testsupport/web_peer.h"
#include "testsupport/window_requests.h"

using namespace navtest;

namespace {

// The other site's frame: opens what it is told, at once or on a click of its button, and says
// when it listens and when it was clicked.
const char* kFramePage =
    "<html><body style='margin:0'><button id='w' style='width:200px;height:80px'>gagnez</button><script>"
    "var target = '';"
    "window.addEventListener('message', function (e) {"
    "  if (e.data.open) { window.open(e.data.open); new Image().src = '/asked'; } else target = e.data.target; });"
    "document.getElementById('w').onclick = function () { window.open(target); new Image().src = '/clicked'; };"
    "document.addEventListener('mousedown', function (e) { if (e.target.id !== 'w') new Image().src = '/touched'; });"
    "new Image().src = '/ready';"
    "</script></body></html>";

const char* kIntruder = "<html><head><title>INTRUS</title></head><body>intrus</body></html>";

class NewWindows : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_TRUE(DatabaseAnswers());
    ASSERT_TRUE(standin::StandinAnswers()) << "no stand-in server on " << standin::StandinAddress();
    StartProgram();
    F()->ComboBox_2->SetText(standin::StandinAddress());
  }
  static void RunInPage(const std::string& js) {
    bool done = false;
    F()->WebBrowser1->View()->page()->runJavaScript(QString::fromStdString(js), [&](const QVariant&) { done = true; });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
  }
};

TEST_F(NewWindows, OnlyWhatThePageCouldOpenItselfAndAnotherSitesOnlyOnTheOperatorsClick) {
  testsupport::WebPeer foreign(ForeignHost());
  ASSERT_TRUE(foreign.Running()) << foreign.Why();
  foreign.Add("/frame.html", kFramePage);
  foreign.Add("/intrus.html", kIntruder);
  const std::string serverPage = "http://" + standin::StandinAddress() + "/cgi-bin/orvela/bon.pl?base=MARTIN";
  const std::string ownPage = "http://" + standin::StandinAddress() + "/cgi-bin/orvela/bon.pl?base=BERNARD";
  QWebEngineView* view = F()->WebBrowser1->View();
  const auto asked = [&](const std::string& path) {
    const std::vector<std::string> got = foreign.Requests();
    return std::count(got.begin(), got.end(), path);
  };
  struct Requester {
    const char* name;
    bool frame, gesture;
    std::function<bool(const std::string& target)> ask;
  };
  // A point of the frame, from its top left corner: on its button, or beside it.
  const auto framePoint = [&](int x, int y) {
    const QVariantList at = testsupport::PageValue(view, "(function(){var r=document.getElementById('ad')"
                                                         ".getBoundingClientRect();return [r.left,r.top];})()").toList();
    return at.size() == 2 ? QPoint(at[0].toInt() + x, at[1].toInt() + y) : QPoint(-1, -1);
  };
  const Requester requesters[] = {
      {"the server's page", false, false, [](const std::string& t) { RunInPage("window.open('" + t + "')"); return true; }},
      {"another site's frame", true, false,
       [](const std::string& t) { RunInPage("frames[0].postMessage({open: '" + t + "'}, '*')"); return true; }},
      {"the operator's click in another site's frame", true, true, [&](const std::string& t) {
         RunInPage("frames[0].postMessage({target: '" + t + "'}, '*')");
         const QPoint p = framePoint(20, 20);
         return p.x() >= 0 && testsupport::OperatorClickAt(view, p);
       }},
  };
  struct Target {
    const char* name;
    std::string url;
    bool web;  // a page the server's page could open itself
  };
  const Target targets[] = {
      {"data", "data:text/html,<title>INTRUS</title>intrus", false},
      {"javascript", "javascript:document.title=\"INTRUS\";void 0", false},
      {"file", PagePath("intrus.html", kIntruder), false},
      {"another site", foreign.Url("/intrus.html"), true},
  };
  for (const Requester& r : requesters) {
    for (const Target& t : targets) {
      SCOPED_TRACE(std::string(r.name) + " opens " + t.name);
      ASSERT_TRUE(Load(serverPage));
      ASSERT_EQ(F()->Edit4->Text(), "MARTIN");
      // The frame is put in the server's page, as an advert would be.
      const auto ready = asked("/ready");
      RunInPage("var f=document.createElement('iframe');f.id='ad';f.src='" + foreign.Url("/frame.html") +
                "';f.style='width:300px;height:120px;border:0';document.body.insertBefore(f,document.body.firstChild)");
      ASSERT_TRUE(PumpUntil([&] { return asked("/ready") > ready; })) << "the frame listens";
      for (int i = 0; i < 20; ++i) platform::ProcessMessages();
      // The operator's click must reach the frame: beside its button first, until it does.
      const auto touched = asked("/touched");
      if (r.gesture) {
        ASSERT_TRUE(testsupport::FrameTakesInput(view, framePoint(250, 100), [&] { return asked("/touched") > touched; }))
            << "the frame takes clicks";
      }
      const auto intruders = asked("/intrus.html");
      const auto clicks = asked("/clicked"), asks = asked("/asked");
      ASSERT_TRUE(r.ask(t.url));
      // The frame has asked for its window (the page's script has, once it has run).
      if (r.gesture) {
        ASSERT_TRUE(PumpUntil([&] { return asked("/clicked") > clicks; })) << "the click reached the frame";
      } else if (r.frame) {
        ASSERT_TRUE(PumpUntil([&] { return asked("/asked") > asks; }));
      }
      if (t.web && r.gesture) {
        EXPECT_TRUE(WaitForPage(t.url)) << "the operator's own choice opens";
        EXPECT_EQ(F()->Edit4->Text(), "INTRUS");
        continue;
      }
      // The browser has had the request and answered the page since: a load would be under way.
      testsupport::PageValue(view, "0");
      EXPECT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
      EXPECT_EQ(F()->WebBrowser1->LocationURL(), serverPage);
      EXPECT_EQ(F()->WebBrowser1->DocumentTitle(), "MARTIN");
      EXPECT_EQ(testsupport::PageValue(view, "document.title").toString().toStdString(), "MARTIN");
      EXPECT_EQ(F()->Edit4->Text(), "MARTIN") << "the current client stays";
      EXPECT_EQ(asked("/intrus.html"), intruders);
    }
  }
  // The server's own page, without another site's frame, still opens a window of its own.
  ASSERT_TRUE(Load(serverPage));
  RunInPage("window.open('" + ownPage + "')");
  EXPECT_TRUE(WaitForPage(ownPage));
  EXPECT_EQ(F()->Edit4->Text(), "BERNARD");
  EXPECT_TRUE(dialogs.empty());
}

// Another site's frame in the client page asks for windows without the operator's click and
// moves itself at once to a page of the server's own site: however its requests fall, the
// client page stays and the other site is never asked for the window.
TEST_F(NewWindows, AFrameThatMovesToTheServersSiteAfterAskingGetsNoWindow) {
  testsupport::WebPeer foreign(ForeignHost());
  ASSERT_TRUE(foreign.Running()) << foreign.Why();
  foreign.Add("/intrus.html", kIntruder);
  const std::string serverPage = "http://" + standin::StandinAddress() + "/cgi-bin/orvela/bon.pl?base=MARTIN";
  const std::string moveTo = "/cgi-bin/orvela/bon.pl?base=BERNARD&cadre=";
  QWebEngineView* view = F()->WebBrowser1->View();
  const auto intruders = [&] {
    const std::vector<std::string> got = foreign.Requests();
    return std::count_if(got.begin(), got.end(), [](const std::string& t) { return t.rfind("/intrus.html", 0) == 0; });
  };
  constexpr int kRuns = 3;
  int id = 0;
  for (const testsupport::WindowRequest& a : testsupport::kWindowRequests) {
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(std::string(a.name) + ", run " + std::to_string(run));
      const std::string n = std::to_string(++id);
      foreign.Add("/ask" + n + ".html", "<html><body><script>var W = '" + foreign.Url("/intrus.html") + "';" + a.script +
                                            "location.href = 'http://" + standin::StandinAddress() + moveTo + n +
                                            "';</script></body></html>");
      ASSERT_TRUE(Load(serverPage));
      ASSERT_TRUE(PumpUntil([] { return F()->Edit4->Text() == "MARTIN"; }));
      const auto before = intruders();
      // The frame is put in the server's page, as an advert would be.
      RunInPage("var f=document.createElement('iframe');f.src='" + foreign.Url("/ask" + n + ".html") +
                "';document.body.insertBefore(f,document.body.firstChild)");
      ASSERT_TRUE(PumpUntil([&] { return !LoggedTargets(moveTo + n).empty(); })) << "the frame moved";
      // A window let through would ask the other site soon after: given time, it never does.
      EXPECT_FALSE(PumpUntil([&] { return intruders() > before; }, 1000)) << "the other site was asked";
      testsupport::PageValue(view, "0");
      EXPECT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
      EXPECT_EQ(F()->WebBrowser1->LocationURL(), serverPage);
      EXPECT_EQ(testsupport::PageValue(view, "document.title").toString().toStdString(), "MARTIN");
      EXPECT_EQ(F()->Edit4->Text(), "MARTIN") << "the current client stays";
    }
  }
  EXPECT_TRUE(dialogs.empty());
}

}  // namespace
