/*
 * Drives the toolkit's web browser wrapper around a Qt WebEngine view against pages served by a
 * local `PageServer`, pumping the event loop until the awaited event shows up. Most tests load
 * pages through the `Browser` fixture, install an `OnBeforeNavigate2` handler that records each
 * reported URL and may set the cancel flag, trigger a navigation, then check `completed_`, the
 * title, the location and `Busy()`. Handlers capture loop-local vectors by reference, so loops
 * either replace the handler each iteration or reset it to `nullptr` before those vectors go out
 * of scope. The other tests cover tooltip escaping, form field writes guarded by page address,
 * address parsing, history, zoom, printing and silent mode.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QHostAddress>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "browser_fixture.h"
#include "support_pages.h"
#include "testsupport/files.h"
#include "testsupport/tooltip.h"
#include "testsupport/web_input.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/web/webbrowser.h"

using namespace toolkit;
using testpages::PageServer;
using testpages::PumpUntil;

namespace {

TEST_F(Browser, TitleIsTheDocumentsOwnAndEmptyWithoutOne) {
  // Two pages in one fixture: the untitled page must read back as an empty title, not the URL or
  // the previous page's title.
  server_.Add("/titled", "<html><head><title>Cabinet Dupont</title></head><body>x</body></html>");
  server_.Add("/untitled", "<html><body>no title here</body></html>");
  Load("/titled");
  EXPECT_EQ(browser_->DocumentTitle(), "Cabinet Dupont");
  // `completed_` gathers the URL of each completed load in order, so `back()` is the latest one.
  EXPECT_EQ(completed_.back(), server_.Url("/titled"));
  EXPECT_TRUE(browser_->HasDocument());
  EXPECT_FALSE(browser_->Busy());
  Load("/untitled");
  EXPECT_EQ(browser_->DocumentTitle(), "");
  EXPECT_EQ(browser_->LocationURL(), server_.Url("/untitled"));
}

TEST_F(Browser, AFailedLoadCompletesWithoutATitle) {
  server_.Add("/titled", "<html><head><title>Cabinet Dupont</title></head></html>");
  Load("/titled");
  // Binding to port 0 lets the system pick a free port; the probe is destroyed at the end of the
  // block, so nothing listens there and the connection is refused.
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    closedPort = probe.serverPort();
  }  // nobody listens there any more
  // Waiting on the count rather than a URL: a refused connection must still complete, and leave
  // the title empty and `Busy()` false.
  const size_t before = completed_.size();
  browser_->Navigate("127.0.0.1:" + std::to_string(closedPort) + "/cgi-bin/orvela/bon.pl");
  ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before; }));
  EXPECT_EQ(browser_->DocumentTitle(), "");
  EXPECT_FALSE(browser_->Busy());
}

TEST_F(Browser, AddressWithoutSchemeIsOpenedOverHttp) {
  server_.Add("/cgi-bin/orvela/bon.pl", "<html><head><title>bon</title></head></html>");
  std::vector<std::string> seen;
  // The cancel flag is left untouched, so the navigation goes ahead.
  browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool&) {
    seen.push_back(url);
  };
  browser_->Navigate(server_.HostPort() + "/cgi-bin/orvela/bon.pl");
  // `Busy()` turns true as soon as `Navigate` returns, before any pumping.
  EXPECT_TRUE(browser_->Busy());
  ASSERT_TRUE(PumpUntil([&] { return !completed_.empty(); }));
  EXPECT_FALSE(browser_->Busy());
  EXPECT_EQ(browser_->DocumentTitle(), "bon");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "http://" + server_.HostPort() + "/cgi-bin/orvela/bon.pl");
}

TEST_F(Browser, ACancelledNavigationLeavesThePageAndIsNotBusy) {
  server_.Add("/here", "<html><head><title>here</title></head></html>");
  server_.Add("/there", "<html><head><title>there</title></head></html>");
  Load("/here");
  int asked = 0;
  // Only the `/there` navigation is cancelled; any other reported URL goes through.
  browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool& cancel) {
    ++asked;
    cancel = url.find("/there") != std::string::npos;
  };
  const size_t completedBefore = completed_.size();
  browser_->Navigate(server_.Url("/there"));
  // Wait first for the handler to be asked, then for `Busy()` to drop, then pump a little more so
  // a late load would show before the negative checks.
  ASSERT_TRUE(PumpUntil([&] { return asked > 0; }));
  EXPECT_TRUE(PumpUntil([&] { return !browser_->Busy(); }));
  testpages::Pump(30);
  EXPECT_EQ(browser_->DocumentTitle(), "here");
  EXPECT_EQ(completed_.size(), completedBefore);  // nothing new was completed
  const auto& r = server_.Requests();
  // The server's request log shows the cancel took effect before any request was sent, not merely
  // that the result was thrown away.
  EXPECT_EQ(std::count(r.begin(), r.end(), "/there"), 0);  // never asked of the server
}

TEST_F(Browser, DialLinksReachTheHandlerAsWrittenAndAreCancelled) {
  server_.Add("/links",
              "<html><head><title>links</title></head><body>"
              "<a id='patient' href='kalmo:p:06.12.34.56.78|123'>patient</a>"
              "<a id='blanks' href='kalmo:05 56 12 34 56'>fixe</a>"
              "<a id='encoded' href='kalmo:05%2056%2012'>encoded</a>"
              "<a id='nested' href='kalmo:0611223344'><b id='inner'>in bold</b></a>"
              "</body></html>");
  Load("/links");
  // Each case names the element to click and the URL exactly as written in its `href`: spaces and
  // percent escapes must reach the handler undecoded, and a click on the bold child must report
  // the enclosing link.
  struct Case {
    const char* element;
    const char* url;
  } cases[] = {
      {"patient", "kalmo:p:06.12.34.56.78|123"},
      {"blanks", "kalmo:05 56 12 34 56"},
      {"encoded", "kalmo:05%2056%2012"},
      {"inner", "kalmo:0611223344"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    // Replaced each iteration so it captures this iteration's `seen`; `Navigation()` is read
    // inside the handler because it describes the navigation being reported at that moment.
    browser_->OnBeforeNavigate2 = [&](TObject* sender, const std::string& url, bool& cancel) {
      EXPECT_EQ(sender, browser_);
      seen.push_back(url);
      EXPECT_TRUE(browser_->Navigation().operatorClick) << url;
      EXPECT_EQ(browser_->Navigation().page, server_.Url("/links")) << url;
      // `rfind(prefix, 0) == 0` is a starts-with test, so only dial-scheme addresses are
      // cancelled.
      if (url.rfind("kalmo:", 0) == 0) cancel = true;
    };
    ASSERT_TRUE(testsupport::OperatorClick(browser_->View(), std::string("#") + c.element)) << c.element;
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); })) << c.element;
    // Extra pumping after the first report, so a duplicate report would make the exact vector
    // comparison below fail.
    testpages::Pump(20);
    EXPECT_EQ(seen, std::vector<std::string>{c.url}) << c.element;
    EXPECT_EQ(browser_->LocationURL(), server_.Url("/links"));
  }
  // Read after the last report has returned: the operator-click flag must not outlast the report
  // it belongs to.
  EXPECT_FALSE(browser_->Navigation().operatorClick) << "no click outside the report";
}

// Only the operator's own click, mouse or keyboard, on a link of the main frame's page is one;
// a script's click, or anything in a frame (another site's as often as not), is reported as a
// navigation of the page, never as the operator's.
TEST_F(Browser, OnlyTheOperatorsOwnClickInTheMainFrameCountsAsHis) {
  // A separate server, so the frame's page comes from a different site than `server_`.
  PageServer other;  // a second site, for the frame
  other.Add("/frame", "<html><body><a id='in' href='kalmo:0899000001' style='font-size:40px'>ici</a></body></html>");
  server_.Add("/page",
              "<html><head><title>P</title></head><body style='margin:0'>"
              "<a id='n' href='kalmo:0556000021' style='font-size:40px'>numéro</a><br>"
              "<iframe id='f' src='" + other.Url("/frame") + "' style='width:300px;height:120px;border:0'></iframe>"
              "</body></html>");
  struct Case {
    const char* name;
    // `act` returns false when the input could not be delivered, so the case stops at once instead
    // of timing out.
    std::function<bool()> act;
    const char* url;
    bool operatorClick, mainFrame;
  };
  QWebEngineView* view = browser_->View();
  const Case cases[] = {
      {"mouse", [&] { return testsupport::OperatorClick(view, "#n"); }, "kalmo:0556000021", true, true},
      {"middle button", [&] { return testsupport::OperatorClick(view, "#n", Qt::MiddleButton); }, "kalmo:0556000021", true, true},
      {"Enter key", [&] { return testsupport::OperatorEnter(view, "#n"); }, "kalmo:0556000021", true, true},
      {"script click", [&] { RunScript("document.getElementById('n').click()"); return true; }, "kalmo:0556000021", false, true},
      {"script event", [&] {
         RunScript("document.getElementById('n').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}))");
         return true;
       }, "kalmo:0556000021", false, true},
      {"mouse in a frame", [&] {
         // The frame's link lies at the frame's top left corner.
         const QVariantList at = testsupport::PageValue(view, "(function(){var r=document.getElementById('f')"
                                                              ".getBoundingClientRect();return [r.left+20,r.top+20];})()").toList();
         // The frame's link sits at its top left corner, so `left + 20, top + 20` of the iframe
         // lands on it; a result without two numbers counts as a failed click.
         return at.size() == 2 && testsupport::OperatorClickAt(view, QPoint(at[0].toInt(), at[1].toInt()));
       }, "kalmo:0899000001", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reloads the page, so a cancelled navigation or focus left by the previous case
    // does not carry over.
    Load("/page");
    ASSERT_TRUE(PumpUntil([&] { return std::count(other.Requests().begin(), other.Requests().end(), "/frame") > 0; }));
    testpages::Pump(20);  // the frame laid out
    std::vector<std::string> seen;
    std::vector<NavigationSource> from;
    browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool& cancel) {
      seen.push_back(url);
      // The whole `NavigationSource` is copied at report time, because its fields are compared
      // after the handler has returned.
      from.push_back(browser_->Navigation());
      cancel = true;
    };
    ASSERT_TRUE(c.act());
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }, 1000)) << "not reported";
    testpages::Pump(20);
    EXPECT_EQ(seen, std::vector<std::string>{c.url});
    ASSERT_EQ(from.size(), 1u);
    EXPECT_EQ(from[0].operatorClick, c.operatorClick);
    EXPECT_EQ(from[0].mainFrame, c.mainFrame);
    EXPECT_EQ(from[0].page, server_.Url("/page")) << "the page on show in the main frame";
    // A click says whose page it was on: the title, read when it was clicked.
    EXPECT_EQ(from[0].title, c.operatorClick ? "P" : "");
    // Cleared before `seen` and `from` go out of scope at the end of the iteration, since the
    // handler holds references to them.
    browser_->OnBeforeNavigate2 = nullptr;
  }
}

TEST_F(Browser, PageLinksCanBeCancelledOrFollowed) {
  server_.Add("/a", "<html><head><title>A</title></head><body><a id='go' href='/b'>b</a></body></html>");
  server_.Add("/b", "<html><head><title>B</title></head><body>b</body></html>");
  Load("/a");
  std::vector<std::string> seen;
  // `cancel` is captured by reference, so one handler serves both halves of the test: first
  // refusing the link, then letting it through.
  bool cancel = true;
  browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool& c) {
    seen.push_back(url);
    c = cancel;
  };
  const size_t completedBefore = completed_.size();
  // A script's click on a same-site link is still reported to the handler and can be refused like
  // any other.
  RunScript("document.getElementById('go').click()");
  ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
  testpages::Pump(50);
  EXPECT_EQ(seen.front(), server_.Url("/b"));
  EXPECT_EQ(completed_.size(), completedBefore);
  EXPECT_EQ(browser_->DocumentTitle(), "A");
  EXPECT_EQ(browser_->LocationURL(), server_.Url("/a"));

  // Second half: the same click now passes, so a completed load of `/b` must follow.
  cancel = false;
  seen.clear();
  const size_t before = completed_.size();
  RunScript("document.getElementById('go').click()");
  ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before; }));
  EXPECT_EQ(seen.front(), server_.Url("/b"));
  EXPECT_EQ(browser_->DocumentTitle(), "B");
}

TEST_F(Browser, ScriptNavigationToDialSchemeIsReportedAndNeverLeavesThePage) {
  server_.Add("/s", "<html><head><title>S</title></head><body>s</body></html>");
  Load("/s");
  std::vector<std::string> seen;
  browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool&) {
    seen.push_back(url);  // not cancelled: the engine still must not leave the page
  };
  RunScript("location.href = 'kalmo:0556123456'");
  ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
  testpages::Pump(50);
  EXPECT_EQ(seen.front(), "kalmo:0556123456");
  // Exactly one completion: the `Load` of `/s`; the dial-scheme address never produced a load of
  // its own.
  EXPECT_EQ(completed_.size(), 1u);  // only the page's own load
  EXPECT_EQ(browser_->LocationURL(), server_.Url("/s"));
  EXPECT_EQ(browser_->DocumentTitle(), "S");
}

// Every way a page can start a navigation to a link scheme of the program reaches the handler
// exactly once with the address, and the page on show stays.
TEST_F(Browser, EveryKindOfNavigationToDialSchemeReachesTheHandlerOnce) {
  // `/redirect` answers with a redirect to a dial-scheme address, and `/refresh` reaches one
  // through a zero-delay meta refresh; these cases have no script and are started by navigating to
  // `"/" + name`, so their names must match these paths.
  server_.AddRedirect("/redirect", "kalmo:0556000004");
  server_.Add("/refresh",
              "<html><head><title>R</title><meta http-equiv='refresh' content='0;url=kalmo:0556000005'>"
              "</head><body>r</body></html>");
  struct Case {
    const char* name;
    const char* script;  // run in the page
    const char* url;     // what the handler gets
  } cases[] = {
      {"location", "location.href = 'kalmo:0556000001'", "kalmo:0556000001"},
      {"location.assign", "location.assign('kalmo:0556000011')", "kalmo:0556000011"},
      {"window.open", "window.open('kalmo:0556000002')", "kalmo:0556000002"},
      {"window.open named", "window.open('kalmo:0556000012', 'autre', 'width=200')", "kalmo:0556000012"},
      {"form", "document.getElementById('f').submit()", "kalmo:0556000003?n=1"},
      {"link to a new window", "document.getElementById('blank').click()", "kalmo:0556000006"},
      {"middle click", "document.getElementById('plain').dispatchEvent(new MouseEvent('click', "
                       "{bubbles: true, cancelable: true, button: 1}))", "kalmo:0556000007"},
      {"redirect", nullptr, "kalmo:0556000004"},
      {"refresh", nullptr, "kalmo:0556000005"},
      {"frame", "var f = document.createElement('iframe'); f.src = 'kalmo:0556000008'; "
                "document.body.appendChild(f)", "kalmo:0556000008"},
      {"script click", "document.getElementById('plain').click()", "kalmo:0556000007"},
  };
  // Holds the form and links the case scripts act on; added after the cases, before the first
  // `Load`.
  server_.Add("/s",
              "<html><head><title>S</title></head><body>"
              "<form id='f' action='kalmo:0556000003' method='get'><input name='n' value='1'></form>"
              "<a id='blank' href='kalmo:0556000006' target='_blank'>new window</a>"
              "<a id='plain' href='kalmo:0556000007'>plain</a>"
              "</body></html>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load("/s");
    // Taken after `Load`, so only loads caused by the case itself are compared below.
    const size_t completedBefore = completed_.size();
    std::vector<std::string> seen;
    browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool& cancel) {
      seen.push_back(url);
      // None of them is the operator's click on a link of the page.
      if (url.rfind("kalmo:", 0) == 0) {
        EXPECT_FALSE(browser_->Navigation().operatorClick) << url;
        cancel = true;
      }
    };
    if (c.script) {
      RunScript(c.script);
    } else {
      const std::string path = std::string("/") + c.name;
      browser_->Navigate(server_.Url(path));
    }
    // On a timeout the failure is recorded and the loop moves on, so the remaining kinds are still
    // tried; the handler is cleared first because `seen` is about to go away.
    if (!PumpUntil([&] { return std::count(seen.begin(), seen.end(), c.url) > 0; }, 1000)) {
      ADD_FAILURE() << "not reported; seen: " << (seen.empty() ? "nothing" : seen.back());
      browser_->OnBeforeNavigate2 = nullptr;
      continue;
    }
    testpages::Pump(40);
    // A second report of the same URL within the extra 40 ms fails here.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), c.url), 1);
    // Only script cases check the page stayed: the redirect and refresh cases began with a
    // `Navigate` of their own, so the location and completion count differ for them.
    if (c.script) {
      EXPECT_EQ(seen, std::vector<std::string>{c.url});
      EXPECT_EQ(completed_.size(), completedBefore) << "nothing else was loaded";
      EXPECT_EQ(browser_->LocationURL(), server_.Url("/s"));
      EXPECT_EQ(browser_->DocumentTitle(), "S");
    }
    browser_->OnBeforeNavigate2 = nullptr;
  }
}

// An ordinary page asked for in a new window: reported once, then shown in this browser (the
// program has no second one); cancelled, nothing is loaded.
TEST_F(Browser, ANewWindowOfAnOrdinaryPageIsReportedOnceAndShownHere) {
  server_.Add("/a", "<html><head><title>A</title></head><body>a</body></html>");
  server_.Add("/b", "<html><head><title>B</title></head><body>b</body></html>");
  // Both outcomes from the same start: cancelled, then let through, each after a fresh
  // `Load("/a")`.
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "let through");
    Load("/a");
    std::vector<std::string> seen;
    browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool& c) {
      seen.push_back(url);
      c = cancel;
    };
    const size_t before = completed_.size();
    RunScript("window.open('" + server_.Url("/b") + "')");
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }, 1000));
    if (cancel) {
      testpages::Pump(40);
      EXPECT_EQ(completed_.size(), before);
      EXPECT_EQ(browser_->DocumentTitle(), "A");
    } else {
      ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before; }));
      EXPECT_EQ(browser_->DocumentTitle(), "B");
    }
    // Either way exactly one report: showing the page in this view after the new-window request is
    // not reported a second time.
    EXPECT_EQ(seen, std::vector<std::string>{server_.Url("/b")});
    browser_->OnBeforeNavigate2 = nullptr;
  }
}

// A new window is shown in this view, so it gets only what the page that asked could open
// itself: never a document of its own making, a script or a local file, and from another site's
// frame only on the operator's click. What is refused changes nothing on screen.
TEST_F(Browser, ANewWindowOpensOnlyWhatThePageCouldOpenItself) {
  PageServer other;  // another site, for the frame and as a target
  testsupport::Folder disk;
  testsupport::WriteFile(disk / "pris.html", "<html><head><title>pris</title></head><body>pris</body></html>");
  other.Add("/o", "<html><head><title>O</title></head><body>o</body></html>");
  // The frame's script opens a window directly when sent `{open: ...}`, or stores a target its
  // button opens on click when sent `{target: ...}`; image requests for `/ready`, `/clicked` and
  // `/touched` let the test see in `other`'s log that the frame loaded, its button was clicked, or
  // a click landed beside it.
  other.Add("/frame",
            "<html><body style='margin:0'><button id='w' style='width:200px;height:80px'>fenetre</button><script>"
            "var target = '';"
            "window.addEventListener('message', function (e) {"
            "  if (e.data.open) window.open(e.data.open); else target = e.data.target; });"
            "document.getElementById('w').onclick = function () { window.open(target); new Image().src = '/clicked'; };"
            "document.addEventListener('mousedown', function (e) { if (e.target.id !== 'w') new Image().src = '/touched'; });"
            "new Image().src = '/ready';"
            "</script></body></html>");
  server_.Add("/b", "<html><head><title>B</title></head><body>b</body></html>");
  // Shared by `/plain` and `/framed`: a `_blank` link with no `href` yet, filled in by a
  // requester, and a button that opens whatever `target` holds.
  const std::string button =
      "<a id='l' target='_blank' style='font-size:40px'>lien</a><br>"
      "<button id='w' style='width:200px;height:80px'>fenetre</button><script>var target = '';"
      "document.getElementById('w').onclick = function () { window.open(target); };</script>";
  server_.Add("/plain", "<html><head><title>S</title></head><body style='margin:0'>" + button + "</body></html>");
  server_.Add("/framed", "<html><head><title>S</title></head><body style='margin:0'>" + button +
                             "<br><iframe id='f' src='" + other.Url("/frame") +
                             "' style='width:300px;height:120px;border:0'></iframe></body></html>");
  QWebEngineView* view = browser_->View();
  // A point of the frame, from its top left corner: on its button, or beside it.
  const auto framePoint = [&](int x, int y) {
    const QVariantList at = testsupport::PageValue(view, "(function(){var r=document.getElementById('f')"
                                                         ".getBoundingClientRect();return [r.left,r.top];})()").toList();
    return at.size() == 2 ? QPoint(at[0].toInt() + x, at[1].toInt() + y) : QPoint(-1, -1);
  };
  const auto clickFrame = [&] {
    const QPoint p = framePoint(20, 20);
    return p.x() >= 0 && testsupport::OperatorClickAt(view, p);
  };
  struct Requester {
    const char* name;
    const char* page;
    // Whether the request comes with an operator's click.
    bool gesture;
    bool mayAskAlone;  // a window asked for without the operator's click opens
    std::function<bool(const std::string& target)> ask;
  };
  const Requester requesters[] = {
      {"the page's script", "/plain", false, true,
       [&](const std::string& t) { RunScript("window.open('" + t + "')"); return true; }},
      {"the operator's click on the page", "/plain", true, true,
       [&](const std::string& t) { RunScript("target = '" + t + "'"); return testsupport::OperatorClick(view, "#w"); }},
      {"the operator's click on a link to a new window", "/plain", true, true,
       [&](const std::string& t) {
         RunScript("document.getElementById('l').href = '" + t + "'");
         return testsupport::OperatorClick(view, "#l");
       }},
      {"another site's frame's script", "/framed", false, false,
       [&](const std::string& t) { RunScript("frames[0].postMessage({open: '" + t + "'}, '*')"); return true; }},
      {"the operator's click in another site's frame", "/framed", true, true,
       [&](const std::string& t) { RunScript("frames[0].postMessage({target: '" + t + "'}, '*')"); return clickFrame(); }},
      // The engine does not say which frame asked: with another site's frame on show, the page
      // itself needs the operator's click too.
      {"the script of a page holding another site's frame", "/framed", false, false,
       [&](const std::string& t) { RunScript("window.open('" + t + "')"); return true; }},
  };
  struct Target {
    const char* name;
    std::string url;
    const char* title;  // once shown; null when it never may be
  };
  // The first four targets are never opened by a new window; the last two are ordinary pages of
  // each site, with the title they show once opened.
  const Target targets[] = {
      {"data", "data:text/html,<title>pris</title>pris", nullptr},
      {"data, encoded", "data:text/html;base64,PHRpdGxlPnByaXM8L3RpdGxlPnByaXM=", nullptr},
      {"javascript", "javascript:document.title=\"pris\";void 0", nullptr},
      {"file", "file://" + (disk / "pris.html"), nullptr},
      {"the page's site", server_.Url("/b"), "B"},
      {"another site", other.Url("/o"), "O"},
  };
  for (const Requester& r : requesters) {
    for (const Target& t : targets) {
      SCOPED_TRACE(std::string(r.name) + " opens " + t.name);
      // Counts requests for a beacon path in `other`'s log; each wait compares against a count
      // taken just before, so requests from earlier iterations don't satisfy it.
      const auto asked = [&](const char* path) { return std::count(other.Requests().begin(), other.Requests().end(), path); };
      const auto ready = asked("/ready");
      Load(r.page);
      if (std::string(r.page) == "/framed") {
        ASSERT_TRUE(PumpUntil([&] { return asked("/ready") > ready; })) << "the frame listens";
        testpages::Pump(20);  // the frame laid out
        // The operator's click must reach the frame: beside its button first, until it does.
        const auto touched = asked("/touched");
        if (r.gesture) {
          ASSERT_TRUE(testsupport::FrameTakesInput(view, framePoint(250, 100), [&] { return asked("/touched") > touched; }))
              << "the frame takes clicks";
        }
      }
      std::vector<std::string> seen;
      browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool&) { seen.push_back(url); };
      const size_t before = completed_.size();
      const auto clicks = asked("/clicked");
      ASSERT_TRUE(r.ask(t.url));
      // Confirms the click hit the frame's button, so a refusal below can't just be a missed
      // click.
      if (r.gesture && std::string(r.page) == "/framed") {
        ASSERT_TRUE(PumpUntil([&] { return asked("/clicked") > clicks; })) << "the click reached the frame";
      }
      // Example: the frame's script opening `/b` has title "B" but neither `gesture` nor
      // `mayAskAlone`, so `opens` is false; the operator's click on the page opening a `data:` URL
      // has no title, so it is false too.
      const bool opens = t.title && (r.gesture || r.mayAskAlone);
      if (opens) {
        ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before && !browser_->Busy(); })) << "not opened";
        EXPECT_EQ(browser_->DocumentTitle(), t.title);
        EXPECT_EQ(browser_->LocationURL(), t.url);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), t.url), 1) << "reported once";
      } else {
        // A refused request must leave everything as it was: no load, same address, and
        // `document.title` read from the page itself, so a `javascript:` target cannot have run in
        // it either.
        testpages::Pump(100);
        EXPECT_EQ(completed_.size(), before) << "nothing loaded";
        EXPECT_EQ(browser_->LocationURL(), server_.Url(r.page));
        EXPECT_EQ(browser_->DocumentTitle(), "S");
        EXPECT_EQ(testsupport::PageValue(view, "document.title").toString().toStdString(), "S");
        // Refused requests are not reported to the handler at all.
        EXPECT_EQ(seen, std::vector<std::string>{}) << "nothing reported";
      }
      browser_->OnBeforeNavigate2 = nullptr;
    }
  }
}

// A page's title attribute reaches the view's tooltip as its own characters.
TEST_F(Browser, APagesTitleAttributeIsShownAsItsOwnCharacters) {
  struct Case {
    const char* attribute;  // as written in the page
    const char* shown;
  } cases[] = {
      {"&lt;img src=/etc/ostrel-absent.png&gt;", "<img src=/etc/ostrel-absent.png>"},
      {"&lt;h1&gt;Urgences&lt;/h1&gt;", "<h1>Urgences</h1>"},
      {"<b>gras</b> &amp; <i>pench&eacute;</i>", "<b>gras</b> & <i>penché</i>"},
  };
  QWebEngineView* view = browser_->View();
  // Mouse events go to the focus proxy when the view has one, since that widget receives the
  // input; otherwise to the view itself.
  QWidget* input = view->focusProxy() ? view->focusProxy() : view;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // A new path per case, and a hover point shifted by `n` pixels, so each case hovers a freshly
    // loaded page at a new point.
    const std::string path = "/title" + std::to_string(++n);
    server_.Add(path, std::string("<html><head><title>T</title></head><body style='margin:0'>"
                                  "<div style='width:600px;height:400px' title='") + c.attribute + "'>x</div></body></html>");
    Load(path);
    // Hovering before the page is drawn would give no tooltip.
    ASSERT_TRUE(testsupport::PageDrawn(view));
    QLabel* tip = testsupport::HoverForToolTip(input, QPoint(100 + n, 100));
    ASSERT_NE(tip, nullptr) << "no tooltip shown";
    // The attribute is entity-decoded by the HTML parser, then must be shown as plain characters:
    // the third case's `<b>` and `<i>` appear as text, not as rich-text markup.
    EXPECT_EQ(testsupport::DrawnText(tip).toStdString(), c.shown);
    // Hidden so the next case's tooltip is a new one.
    QToolTip::hideText();
  }
}

TEST_F(Browser, FormFieldsAreWrittenAsDataAndReadBack) {
  server_.Add("/form",
              "<html><head><title>fiche</title></head><body>"
              "<form name='menuform'><input name='rec'><input name='tel' value='start'>"
              "<textarea name='adresse'></textarea></form></body></html>");
  Load("/form");
  // The field's value from the page's own markup is readable before any write.
  EXPECT_EQ(browser_->FormFieldValue("menuform", "tel"), "start");
  // Quotes, backslashes, a closing script tag, non-ASCII text and the empty string must each
  // round-trip exactly, which holds only if the value is passed as data and never spliced into
  // script text.
  const std::string values[] = {
      "Dupont",
      "O'Neil \"le\" grand",
      "</script><script>alert(1)</script>",
      "a\\b');alert('x",
      "Élodie – Hélène",
      "",
  };
  for (const std::string& v : values) {
    browser_->SetFormFieldValue("menuform", "rec", v);
    EXPECT_EQ(browser_->FormFieldValue("menuform", "rec"), v);
  }
  browser_->SetFormFieldValue("menuform", "adresse", "1 rue\r\nBordeaux");
  // A textarea's value normalizes CRLF to LF, so the read-back differs from what was written.
  EXPECT_EQ(browser_->FormFieldValue("menuform", "adresse"), "1 rue\nBordeaux");
  // Missing forms and fields are no error.
  EXPECT_NO_THROW(browser_->SetFormFieldValue("noform", "rec", "x"));
  EXPECT_NO_THROW(browser_->SetFormFieldValue("menuform", "nofield", "x"));
  EXPECT_EQ(browser_->FormFieldValue("noform", "rec"), "");
  EXPECT_EQ(browser_->FormFieldValue("menuform", "nofield"), "");
  // No alert box appeared, so none of the written values was run as script.
  EXPECT_TRUE(dialogs_.empty());  // nothing written ran as script
}

// A field meant for one page is written only while the document on show is of that page's
// site and path, whatever page came since.
TEST_F(Browser, AFieldForOnePageIsNeverWrittenIntoAnother) {
  PageServer other;
  server_.Add("/cgi-bin/orvela/sup.pl",
              "<html><head><title>fiche</title></head><body><form name='menuform'><input name='prenom'></form></body></html>");
  Load("/cgi-bin/orvela/sup.pl");
  const std::string path = "/cgi-bin/orvela/sup.pl";
  struct Case {
    // Address the shown document must match for the write to happen; empty means no restriction.
    std::string onlyAt;
    bool written;
  } cases[] = {
      {server_.Url(path), true},
      {server_.HostPort() + path, true},  // as the navigator writes addresses: no scheme
      {server_.Url(path) + "?autre=2", true},
      {"", true},
      {server_.Url("/cgi-bin/orvela/supv.pl"), false},
      {server_.Url("/evil" + path), false},
      {other.Url(path), false},
      {"https://" + server_.HostPort() + path, false},
      {"file://" + path, false},
  };
  for (const Case& c : cases) {
    // Cleared without restriction first, so a refused write can't appear to succeed through the
    // previous case's value.
    browser_->SetFormFieldValue("menuform", "prenom", "");
    browser_->SetFormFieldValue("menuform", "prenom", "Jean", c.onlyAt);
    EXPECT_EQ(browser_->FormFieldValue("menuform", "prenom"), c.written ? "Jean" : "") << c.onlyAt;
  }
}

TEST(BrowserAddresses, AreCompletedAndTakenApartAsTheBrowserReadsThem) {
  struct Case {
    std::string text, scheme, host;
    int port;
    std::string path;
    bool query, valid;
  } cases[] = {
      {"127.0.0.34/cgi-bin/orvela/sup.pl", "http", "127.0.0.34", 80, "/cgi-bin/orvela/sup.pl", false, true},
      {"127.0.0.34:80/cgi-bin/orvela/sup.pl?", "http", "127.0.0.34", 80, "/cgi-bin/orvela/sup.pl", true, true},
      {"http://127.0.0.34:8080/a?b=1#c", "http", "127.0.0.34", 8080, "/a", true, true},
      {"HTTPS://Serveur.Local", "https", "serveur.local", 443, "/", false, true},
      {"localhost:81", "http", "localhost", 81, "/", false, true},
      {"file:///tmp/cgi-bin/orvela/sup.pl", "", "", -1, "", false, false},
      {"/cgi-bin/orvela/sup.pl", "", "", -1, "", false, false},
      {"", "", "", -1, "", false, false},
  };
  for (const Case& c : cases) {
    const AddressParts p = SplitAddress(c.text);
    EXPECT_EQ(p.valid, c.valid) << c.text;
    // For invalid addresses the other parts are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(p.scheme, c.scheme) << c.text;
    EXPECT_EQ(p.host, c.host) << c.text;
    EXPECT_EQ(p.port, c.port) << c.text;
    EXPECT_EQ(p.path, c.path) << c.text;
    EXPECT_EQ(p.hasQuery, c.query) << c.text;
  }
  EXPECT_EQ(BrowserAddress("127.0.0.34/x"), "http://127.0.0.34/x");
  EXPECT_EQ(BrowserAddress("127.0.0.34:8080/x"), "http://127.0.0.34:8080/x");
  EXPECT_EQ(BrowserAddress("https://h/x"), "https://h/x");
}

TEST_F(Browser, BackAndForwardRaiseWithoutAPageToGoTo) {
  // With nothing in history, both directions throw `EOleException` rather than doing nothing.
  EXPECT_THROW(browser_->GoBack(), EOleException);
  EXPECT_THROW(browser_->GoForward(), EOleException);
  server_.Add("/one", "<html><head><title>one</title></head></html>");
  server_.Add("/two", "<html><head><title>two</title></head></html>");
  Load("/one");
  EXPECT_THROW(browser_->GoBack(), EOleException);
  Load("/two");
  EXPECT_THROW(browser_->GoForward(), EOleException);
  // After one step back the history is at its first page, so a further `GoBack` throws again.
  size_t before = completed_.size();
  browser_->GoBack();
  ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before; }));
  EXPECT_EQ(browser_->DocumentTitle(), "one");
  EXPECT_THROW(browser_->GoBack(), EOleException);
  before = completed_.size();
  browser_->GoForward();
  ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before; }));
  EXPECT_EQ(browser_->DocumentTitle(), "two");
}

TEST_F(Browser, ZoomLevelsNeedADocumentAndAValidLevel) {
  // Zoom needs a loaded document; levels run 0 to 4, each larger than the last, with level 2 at a
  // factor of exactly 1.0.
  EXPECT_THROW(browser_->ExecWB(OLECMDID_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, 2), EOleException);
  server_.Add("/z", "<html><head><title>z</title></head><body>text</body></html>");
  Load("/z");
  double previous = 0;
  for (int level = 0; level <= 4; ++level) {
    browser_->ExecWB(OLECMDID_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, level);
    EXPECT_EQ(browser_->ZoomLevel(), level);
    const double f = browser_->View()->zoomFactor();
    EXPECT_GT(f, previous) << level;  // each level is larger than the one before
    previous = f;
  }
  browser_->ExecWB(OLECMDID_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, 2);
  EXPECT_DOUBLE_EQ(browser_->View()->zoomFactor(), 1.0);
  // Levels just outside 0–4 throw and leave both the level and the factor where they were.
  for (int bad : {-1, 5}) {
    EXPECT_THROW(browser_->ExecWB(OLECMDID_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, bad), EOleException);
    EXPECT_EQ(browser_->ZoomLevel(), 2);
    EXPECT_DOUBLE_EQ(browser_->View()->zoomFactor(), 1.0);
  }
}

TEST_F(Browser, PrintRefusalRaises) {
  // Printing with no document throws before any printer is looked for.
  EXPECT_THROW(browser_->ExecWB(OLECMDID_PRINT, OLECMDEXECOPT_PROMPTUSER), EOleException);
  server_.Add("/p", "<html><head><title>p</title></head><body>p</body></html>");
  Load("/p");
  // No printer exists here, so the browser refuses.
  try {
    browser_->ExecWB(OLECMDID_PRINT, OLECMDEXECOPT_PROMPTUSER);
    FAIL() << "printing without a printer was accepted";
  } catch (const EOleException& e) {
    EXPECT_FALSE(e.Message().empty());
  }
}

TEST_F(Browser, SilentSuppressesAlertsAndScriptErrorBoxes) {
  server_.Add("/alert", "<html><head><title>al</title></head><body>x</body></html>");
  Load("/alert");
  struct Case {
    bool silent;
    const char* script;
    // An `alert`, and an error thrown from a later task via `setTimeout`, each give one box unless
    // the browser is silent.
    size_t boxes;
  } cases[] = {
      {false, "alert('Attention !')", 1},
      {true, "alert('Attention !')", 0},
      {false, "setTimeout(function(){ undefinedFunction(); }, 0)", 1},
      {true, "setTimeout(function(){ undefinedFunction(); }, 0)", 0},
  };
  for (const Case& c : cases) {
    dialogs_.clear();
    browser_->SetSilent(c.silent);
    RunScript(c.script);
    // Up to 3000 ms when a box is expected, only 60 ms when none is, since a negative check only
    // needs a short wait; the count is asserted afterwards either way.
    PumpUntil([&] { return !dialogs_.empty(); }, c.boxes ? 3000 : 60);
    ASSERT_EQ(dialogs_.size(), c.boxes) << c.script << " silent=" << c.silent;
    // Only the alert cases check the box's text and kind; the script-error box's text is not
    // compared.
    if (c.boxes && std::string(c.script).rfind("alert", 0) == 0) {
      EXPECT_EQ(dialogs_[0].text, "Attention !");
      EXPECT_EQ(dialogs_[0].kind, DialogKind::MessageBox);
    }
  }
}

}  // namespace
