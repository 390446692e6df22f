// A client page of the stand-in Orvela server (scripts/services start) that wants to stay when
// it is left, by its own script or by another site's frame in it, after the operator has clicked
// in it: the next call's client page, a menu item and the server address's page still come,
// silent or not, ask nothing and leave nothing busy.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QWebEnginePage>
#include <QWebEngineView>

#include "navigator/tests/navigator_fixture.h"
#include "standin/orvela/service_env.h"
#include "telephony/tapi_line.h"
#include "testsupport/web_input.h"
#include "testsupport/web_peer.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

const char* kStay = "window.addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = 'reste'; });";

class StayingPages : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_TRUE(DatabaseAnswers());
    AddSimulatedLine("Accueil");
    ASSERT_NO_FATAL_FAILURE(StartTakingCalls(/*clientPages=*/true));
  }
  static void RunInPage(const std::string& js) {
    bool done = false;
    F()->WebBrowser1->View()->page()->runJavaScript(QString::fromStdString(js), [&](const QVariant&) { done = true; });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
  }
  static void Ring(const char* called) {
    sim::RingSpec r;
    r.caller = "0612345678";
    r.called = called;
    EXPECT_NE(sim::Ring(r), 0u);
  }
  // The top left corner of the page's element of that id, in the view.
  static QPoint Corner(const std::string& id) {
    const QVariantList at = testsupport::PageValue(F()->WebBrowser1->View(),
                                                   "(function(){var r=document.getElementById('" + id +
                                                       "').getBoundingClientRect();return [r.left,r.top];})()")
                                .toList();
    return at.size() == 2 ? QPoint(at[0].toInt(), at[1].toInt()) : QPoint(-1, -1);
  }
};

TEST_F(StayingPages, APageThatAsksToStayNeverHoldsTheProgramsOwnNavigation) {
  testsupport::WebPeer foreign(ForeignHost());
  ASSERT_TRUE(foreign.Running()) << foreign.Why();
  foreign.Add("/stay.html", std::string("<html><body style='margin:0;height:200px'><script>") + kStay +
                                "document.addEventListener('mousedown', function () { new Image().src = '/touched'; });"
                                "new Image().src = '/ready';</script></body></html>");
  const auto asked = [&](const std::string& path) {
    const std::vector<std::string> got = foreign.Requests();
    return std::count(got.begin(), got.end(), path);
  };
  QWebEngineView* view = F()->WebBrowser1->View();
  const std::string martin = "http://" + standin::StandinHost() + "/cgi-bin/orvela/bon.pl?base=MARTIN";
  struct Where {
    const char* name;
    std::function<void()> stay;   // makes the page on show want to stay
    std::function<bool()> touch;  // the operator's click in what wants to stay
  };
  const Where wheres[] = {
      {"the server's page",
       [&] {
         RunInPage(std::string(kStay) +
                   "var d=document.createElement('div');d.id='zone';d.style='width:300px;height:120px';"
                   "d.onmousedown=function(){window.__touched=1;};document.body.insertBefore(d,document.body.firstChild)");
       },
       [&] {
         return testsupport::FrameTakesInput(view, Corner("zone") + QPoint(50, 50), [&] {
           return testsupport::PageValue(view, "window.__touched === 1").toBool();
         });
       }},
      {"another site's frame",
       [&] {
         const auto ready = asked("/ready");
         RunInPage("var f=document.createElement('iframe');f.id='zone';f.src='" + foreign.Url("/stay.html") +
                   "';f.style='width:300px;height:120px;border:0';document.body.insertBefore(f,document.body.firstChild)");
         ASSERT_TRUE(PumpUntil([&] { return asked("/ready") > ready; })) << "the frame is there";
       },
       [&] {
         const auto touched = asked("/touched");
         return testsupport::FrameTakesInput(view, Corner("zone") + QPoint(50, 50),
                                             [&] { return asked("/touched") > touched; });
       }},
  };
  struct How {
    const char* name;
    std::function<void()> go;
    std::function<bool()> arrived;
  };
  const std::string retour = "http://" + standin::StandinHost() + "/cgi-bin/orvela/bon.pl";
  const How hows[] = {
      {"the next call's client page", [] { Ring("0147990002"); },
       [] { return F()->Edit4->Text() == "D'ARGENSON"; }},
      {"the menu item \"Retour orvela\"", [&] { MenuItem({"Orvela", "Retour orvela"})->Click(); },
       [&] { return F()->WebBrowser1->LocationURL() == retour; }},
      {"the server address's button", [] { F()->Button3Click(F()->Button3); },
       [&] { return F()->WebBrowser1->LocationURL() == retour; }},
  };
  for (const Where& w : wheres) {
    for (const How& h : hows) {
      for (bool silent : {false, true}) {
        SCOPED_TRACE(std::string(w.name) + ", " + h.name + (silent ? ", silent" : ""));
        if (F()->Dsactiveleserreursscripts1->Checked() != silent) F()->Dsactiveleserreursscripts1Click(nullptr);
        ASSERT_EQ(F()->WebBrowser1->Silent(), silent);
        ASSERT_TRUE(Load(martin));
        ASSERT_TRUE(PumpUntil([] { return F()->Edit4->Text() == "MARTIN"; }));
        w.stay();
        ASSERT_TRUE(w.touch()) << "the click reached what wants to stay";
        dialogs.clear();
        h.go();
        EXPECT_TRUE(PumpUntil([&] { return h.arrived() && !F()->WebBrowser1->Busy(); }))
            << "held on " << F()->WebBrowser1->LocationURL() << ", client " << F()->Edit4->Text()
            << (F()->WebBrowser1->Busy() ? ", busy" : "");
        for (const ShownDialog& d : dialogs) ADD_FAILURE() << "asked: " << d.text;
      }
    }
  }
}

// The operator follows a link within the client's page, or the page makes a history entry of its
// own, and presses "Précédent": the page stays in its document, and the next leave is his again.
// He types a note, clicks a link to another client's page: the question is asked, and his "no"
// keeps the client and the note.
TEST_F(StayingPages, AfterPrecedentWithinThePageTheOperatorsLeaveIsAskedAgain) {
  const std::string martin = "http://" + standin::StandinHost() + "/cgi-bin/orvela/bon.pl?base=MARTIN";
  QWebEngineView* view = F()->WebBrowser1->View();
  const char* note =
      "var d=document.createElement('div');d.innerHTML=\""
      "<a id='down' href='#bas' style='font-size:30px'>bas</a><br>"
      "<a id='away' href='/cgi-bin/orvela/bon.pl?base=BERNARD' style='font-size:30px'>ailleurs</a><br>"
      "<textarea id='note' style='width:300px;height:60px'></textarea><div style='height:1500px'></div>"
      "<p id='bas'>bas</p>\";document.body.insertBefore(d,document.body.firstChild);"
      "addEventListener('beforeunload',function(e){if(document.getElementById('note').value){"
      "e.preventDefault();e.returnValue='note';}});";
  struct Move {
    const char* name;
    std::function<void()> go;  // ends with "Précédent"
  };
  const Move moves[] = {
      {"an in-page link",
       [&] {
         ASSERT_TRUE(testsupport::OperatorClick(view, "#down"));
         ASSERT_TRUE(PumpUntil([&] { return F()->WebBrowser1->LocationURL() == martin + "#bas"; }));
         F()->Button5->Click();
       }},
      {"a history entry of the page's own",
       [&] {
         RunInPage("history.pushState({n: 1}, '', location.href)");
         ASSERT_TRUE(PumpUntil([&] { return testsupport::PageValue(view, "history.state !== null").toBool(); }));
         F()->Button5->Click();
         ASSERT_TRUE(PumpUntil([&] { return testsupport::PageValue(view, "history.state === null").toBool(); }));
       }},
  };
  dialogAnswer = toolkit::mrNo;
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(Load(martin));
    ASSERT_TRUE(PumpUntil([] { return F()->Edit4->Text() == "MARTIN"; }));
    RunInPage(note);
    m.go();
    ASSERT_TRUE(PumpUntil([&] { return F()->WebBrowser1->LocationURL() == martin && !F()->WebBrowser1->Busy(); }))
        << F()->WebBrowser1->LocationURL() << (F()->WebBrowser1->Busy() ? ", busy" : "");
    ASSERT_TRUE(testsupport::OperatorTypes(view, "#note", "rappeler"));
    dialogs.clear();
    ASSERT_TRUE(testsupport::OperatorClick(view, "#away"));
    ASSERT_TRUE(PumpUntil([&] { return !dialogs.empty() || F()->WebBrowser1->LocationURL() != martin; }));
    for (int i = 0; i < 40; ++i) platform::WaitAndProcessMessages(10);  // a leave would have come by now
    ASSERT_EQ(dialogs.size(), 1u) << "left without the question: " << F()->WebBrowser1->LocationURL();
    EXPECT_NE(dialogs[0].text.find("quitter cette page"), std::string::npos) << dialogs[0].text;
    EXPECT_EQ(F()->WebBrowser1->LocationURL(), martin);
    EXPECT_EQ(F()->Edit4->Text(), "MARTIN");
    EXPECT_EQ(testsupport::PageValue(view, "document.getElementById('note').value").toString().toStdString(), "rappeler");
  }
  dialogAnswer = toolkit::mrOk;
}

}  // namespace
