// What a page asks of the browser on its own: windows asked for by a frame that moves away
// afterwards, a wish to stay when it is left, and a form posted to a new window.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QWebEngineView>

#include "browser_fixture.h"
#include "support_pages.h"
#include "testsupport/web_input.h"
#include "testsupport/window_requests.h"

using namespace toolkit;
using testpages::PageServer;
using testpages::CountPrefix;
using testpages::PumpUntil;

namespace {

// A frame asks for windows without the operator's click and moves itself at once to a page of
// the server's own site. Another site's frame never gets one, however its requests and its move
// fall, nor does a frame without a site of its own; the server's own frame, doing the same, does
// (so the requests do reach the browser).
TEST_F(Browser, AFramesWindowIsJudgedOnTheFrameThatAskedNotWhereItWentSince) {
  PageServer other;  // another site
  other.Add("/intrus", "<html><head><title>INTRUS</title></head><body>intrus</body></html>");
  server_.Add("/own", "<html><body>own</body></html>");
  struct Frame {
    const char* name;
    // The frame element for the page, its document being html.
    std::function<std::string(const std::string& id, const std::string& html)> element;
    std::string window;  // what the frame asks for
    bool opens;
  };
  const auto servedBy = [](PageServer& site) {
    return [&site](const std::string& id, const std::string& html) {
      site.Add("/frame" + id, html);
      return "<iframe src='" + site.Url("/frame" + id) + "'></iframe>";
    };
  };
  const Frame frames[] = {
      {"another site's frame", servedBy(other), other.Url("/intrus"), false},
      {"a data: frame", [](const std::string&, const std::string& html) {
         return "<iframe src=\"data:text/html," + html + "\"></iframe>";
       }, other.Url("/intrus"), false},
      {"a frame the page writes and shuts in a sandbox", [](const std::string&, const std::string& html) {
         return "<iframe sandbox='allow-scripts allow-popups' srcdoc=\"" + html + "\"></iframe>";
       }, other.Url("/intrus"), false},
      {"the server's own frame", servedBy(server_), server_.Url("/b"), true},
  };
  constexpr int kRuns = 3;
  int n = 0;
  for (const Frame& f : frames) {
    for (const testsupport::WindowRequest& a : testsupport::kWindowRequests) {
      for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(std::string(f.name) + ", " + a.name + ", run " + std::to_string(run));
        const std::string id = std::to_string(++n);
        const std::string frame = f.element(id, "<html><body><script>var W = '" + f.window + "';" + a.script +
                                                    "location.href = '" + server_.Url("/own") + "';</script></body></html>");
        const std::string page = "/page" + id;
        server_.Add(page, "<html><head><title>S</title></head><body>" + frame + "</body></html>");
        std::vector<std::string> seen;
        browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool&) { seen.push_back(url); };
        const auto moved = std::count(server_.Requests().begin(), server_.Requests().end(), "/own");
        browser_->Navigate(server_.Url(page));
        if (f.opens) {
          ASSERT_TRUE(PumpUntil([&] { return browser_->LocationURL().rfind(f.window, 0) == 0 && !browser_->Busy(); }))
              << "not opened: " << browser_->LocationURL();
          ASSERT_FALSE(completed_.empty());
          EXPECT_EQ(completed_.back().rfind(f.window, 0), 0u) << completed_.back();
        } else {
          ASSERT_TRUE(PumpUntil([&] {
            return std::count(server_.Requests().begin(), server_.Requests().end(), "/own") > moved;
          })) << "the frame moved; seen " << seen.size() << " " << (seen.empty() ? "" : seen.back());
          testpages::Pump(100);  // what the frame asked has long reached the browser
          EXPECT_EQ(browser_->LocationURL(), server_.Url(page));
          EXPECT_EQ(testsupport::PageValue(browser_->View(), "document.title").toString().toStdString(), "S");
          EXPECT_EQ(CountPrefix(other.Requests(), "/intrus"), 0) << "the other site was asked";
          EXPECT_EQ(CountPrefix(seen, f.window), 0) << "reported";
        }
        browser_->OnBeforeNavigate2 = nullptr;
      }
    }
  }
}

// A page's script, or another site's frame in it, that wants to stay when it is left: the
// operator has clicked in it once, so the engine asks. The program's own navigation is not held,
// silent or not, asks nothing and leaves nothing busy.
TEST_F(Browser, APageThatAsksToStayNeverHoldsTheProgramsNavigation) {
  PageServer other;  // another site
  const std::string stay =
      "<button id='touch' style='width:300px;height:100px'>ici</button><script>"
      "window.addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = 'reste'; });"
      "document.addEventListener('mousedown', function () { new Image().src = '/touched'; });</script>";
  server_.Add("/stay", "<html><head><title>S</title></head><body style='margin:0'>" + stay + "</body></html>");
  other.Add("/stay", "<html><body style='margin:0'>" + stay + "</body></html>");
  server_.Add("/framed", "<html><head><title>S</title></head><body style='margin:0'><iframe id='f' src='" +
                             other.Url("/stay") + "' style='width:400px;height:200px;border:0'></iframe></body></html>");
  server_.Add("/next", "<html><head><title>N</title></head><body>n</body></html>");
  QWebEngineView* view = browser_->View();
  struct Where {
    const char* name;
    const char* page;
    PageServer* clicked;  // whose page takes the operator's click
  };
  const Where wheres[] = {{"the server's page", "/stay", &server_}, {"another site's frame", "/framed", &other}};
  const auto moveInHistory = [&](const std::function<void()>& move) {
    const size_t before = completed_.size();
    move();
    ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before; }));
  };
  struct How {
    const char* name;
    std::function<void(const std::string& page)> show;  // the page on show, with history around it
    std::function<void()> go;
    const char* arrives;  // the address on show afterwards, null for the page itself again
    const char* title;
  };
  const auto show = [&](const std::string& page) { Load(page); };
  const How hows[] = {
      {"Navigate", show, [&] { browser_->Navigate(server_.Url("/next")); }, "/next", "N"},
      {"Navigate without a scheme", show, [&] { browser_->Navigate(server_.HostPort() + "/next"); }, "/next", "N"},
      {"Refresh", show, [&] { browser_->Refresh(); }, nullptr, "S"},
      {"GoBack", [&](const std::string& page) { Load("/next"); Load(page); }, [&] { browser_->GoBack(); }, "/next", "N"},
      {"GoForward", [&](const std::string& page) {
         Load(page);
         Load("/next");
         moveInHistory([&] { browser_->GoBack(); });
       }, [&] { browser_->GoForward(); }, "/next", "N"},
  };
  for (const Where& w : wheres) {
    for (const How& h : hows) {
      for (bool silent : {false, true}) {
        SCOPED_TRACE(std::string(w.name) + ", " + h.name + (silent ? ", silent" : ""));
        browser_->SetSilent(silent);
        h.show(w.page);
        ASSERT_EQ(browser_->LocationURL(), server_.Url(w.page));
        const auto touched = std::count(w.clicked->Requests().begin(), w.clicked->Requests().end(), "/touched");
        ASSERT_TRUE(testsupport::FrameTakesInput(view, QPoint(150, 50), [&] {
          return std::count(w.clicked->Requests().begin(), w.clicked->Requests().end(), "/touched") > touched;
        })) << "the click reached the page";
        dialogs_.clear();
        const size_t before = completed_.size();
        h.go();
        ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before && !browser_->Busy(); }))
            << "held: " << browser_->LocationURL() << (browser_->Busy() ? ", busy" : "");
        EXPECT_EQ(browser_->LocationURL(), server_.Url(h.arrives ? h.arrives : w.page));
        EXPECT_EQ(browser_->DocumentTitle(), h.title);
        EXPECT_TRUE(dialogs_.empty()) << "asked: " << dialogs_.front().text;
      }
    }
  }
  browser_->SetSilent(false);
}

// The operator leaves the page by a link of its own: the page that wants to stay, or another
// site's frame in it, has the question asked in French, and the answer holds; silent, the link
// is followed without a question.
TEST_F(Browser, LeavingByAPagesLinkAsksInFrenchWhenThePageWantsToStay) {
  PageServer other;  // another site
  const std::string stay =
      "<script>window.addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = 'reste'; });"
      "document.addEventListener('mousedown', function () { new Image().src = '/touched'; });</script>";
  const std::string link = "<a id='away' href='/away' style='font-size:40px'>ailleurs</a><br>";
  server_.Add("/stay", "<html><head><title>S</title></head><body style='margin:0'>" + link +
                           "<div style='width:400px;height:200px'></div>" + stay + "</body></html>");
  other.Add("/stay", "<html><body style='margin:0'><div style='width:400px;height:200px'></div>" + stay + "</body></html>");
  server_.Add("/framed", "<html><head><title>S</title></head><body style='margin:0'>" + link + "<iframe id='f' src='" +
                             other.Url("/stay") + "' style='width:400px;height:200px;border:0'></iframe></body></html>");
  server_.Add("/away", "<html><head><title>A</title></head><body>a</body></html>");
  QWebEngineView* view = browser_->View();
  struct Where {
    const char* name;
    const char* page;
    PageServer* clicked;
  };
  const Where wheres[] = {{"the server's page", "/stay", &server_}, {"another site's frame", "/framed", &other}};
  struct Case {
    const char* name;
    bool silent;
    int answer;
    bool asked, leaves;
  };
  const Case cases[] = {
      {"answered yes", false, mrYes, true, true},
      {"answered no", false, mrNo, true, false},
      {"silent", true, mrNo, false, true},
  };
  for (const Where& w : wheres) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.name);
      browser_->SetSilent(c.silent);
      answer_ = c.answer;
      Load(w.page);
      // The operator's click below the link, in what wants to stay.
      const auto touched = std::count(w.clicked->Requests().begin(), w.clicked->Requests().end(), "/touched");
      ASSERT_TRUE(testsupport::FrameTakesInput(view, QPoint(150, 150), [&] {
        return std::count(w.clicked->Requests().begin(), w.clicked->Requests().end(), "/touched") > touched;
      })) << "the click reached the page";
      dialogs_.clear();
      const size_t before = completed_.size();
      ASSERT_TRUE(testsupport::OperatorClick(view, "#away"));
      if (c.asked) {
        ASSERT_TRUE(PumpUntil([&] { return !dialogs_.empty(); })) << "not asked";
      }
      if (c.leaves) {
        ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before && !browser_->Busy(); })) << "held";
        EXPECT_EQ(browser_->LocationURL(), server_.Url("/away"));
      } else {
        testpages::Pump(60);
        EXPECT_EQ(completed_.size(), before);
        EXPECT_FALSE(browser_->Busy());
        EXPECT_EQ(browser_->LocationURL(), server_.Url(w.page));
        EXPECT_EQ(testsupport::PageValue(view, "document.title").toString().toStdString(), "S");
      }
      ASSERT_EQ(dialogs_.size(), c.asked ? 1u : 0u);
      if (c.asked) {
        const DialogRequest& q = dialogs_[0];
        EXPECT_EQ(q.kind, DialogKind::MessageBox);
        EXPECT_NE(q.text.find("quitter cette page"), std::string::npos) << q.text;
        EXPECT_EQ(q.text.find("Are you sure"), std::string::npos) << q.text;
        EXPECT_EQ(q.caption, "Message de la page Web");
        std::vector<std::string> buttons;
        for (const DialogButton& b : q.buttons) buttons.push_back(b.caption);
        EXPECT_EQ(buttons, (std::vector<std::string>{"Oui", "Non"}));
      }
    }
  }
  browser_->SetSilent(false);
  answer_ = mrOk;
}

// A form sent to a new window, by the operator's click or by the page's script: the server gets
// the form's own method and fields, and its answer is shown here.
TEST_F(Browser, AFormSentToANewWindowKeepsItsMethodAndFields) {
  server_.Add("/form",
              "<html><head><title>F</title></head><body style='margin:0'>"
              "<form id='f' method='post' action='/post' target='_blank'>"
              "<input name='nom' value='DURAND'><input name='tel' value='05 56 12 34 56'>"
              "<button id='send' style='width:200px;height:60px'>envoyer</button></form></body></html>");
  server_.Add("/post", "<html><head><title>P</title></head><body>p</body></html>");
  QWebEngineView* view = browser_->View();
  struct Case {
    const char* name;
    std::function<bool()> send;
  };
  const Case cases[] = {
      {"the operator's click", [&] { return testsupport::OperatorClick(view, "#send"); }},
      {"the page's script", [&] { RunScript("document.getElementById('f').submit()"); return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load("/form");
    std::vector<std::string> seen;
    browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool&) { seen.push_back(url); };
    const size_t received = server_.Received().size();
    const size_t before = completed_.size();
    ASSERT_TRUE(c.send());
    ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before && !browser_->Busy(); }));
    EXPECT_EQ(browser_->LocationURL(), server_.Url("/post"));
    EXPECT_EQ(browser_->DocumentTitle(), "P");
    std::vector<std::string> got;
    for (size_t i = received; i < server_.Received().size(); ++i) {
      const auto& r = server_.Received()[i];
      if (r.path != "/favicon.ico") got.push_back(r.method + " " + r.path + " " + r.body);
    }
    EXPECT_EQ(got, std::vector<std::string>{"POST /post nom=DURAND&tel=05+56+12+34+56"});
    EXPECT_EQ(seen, std::vector<std::string>{server_.Url("/post")}) << "reported once";
    browser_->OnBeforeNavigate2 = nullptr;
  }
}

}  // namespace
