// The page on show stays the program's and keeps what the operator typed in it: a navigation of
// the program's that never leaves its document, a window that brings nothing, a window out of a
// sandboxed frame, and frames a page hides in shadow roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QWebEngineView>

#include "browser_fixture.h"
#include "platform/sync/sync.h"
#include "support_pages.h"
#include "testsupport/web_input.h"

using namespace toolkit;
using testpages::PageServer;
using testpages::CountPrefix;
using testpages::PumpUntil;

namespace {

// A page with a note the operator types in; once something is typed it asks to stay.
const char* kNotePage =
    "<html><head><title>N</title></head><body style='margin:0'>"
    "<a id='down' href='#bas' style='font-size:30px'>bas</a><br>"
    "<a id='away' href='/away' style='font-size:30px'>ailleurs</a><br>"
    "<textarea id='note' style='width:300px;height:60px'></textarea>"
    "<form id='f' method='post' action='/export' target='_blank'><input name='client' value='DURAND'>"
    "<button id='export' style='width:200px;height:40px'>exporter</button></form>"
    "<div style='height:1500px'></div><p id='bas'>bas</p>"
    "<script>addEventListener('beforeunload', function (e) {"
    " if (document.getElementById('note').value) { e.preventDefault(); e.returnValue = 'note'; } });</script>"
    "</body></html>";

class PageKeeping : public Browser {
 protected:
  void TypeNote(const std::string& text) {
    ASSERT_TRUE(testsupport::OperatorTypes(browser_->View(), "#note", text)) << Note();
  }
  std::string Note() {
    return testsupport::PageValue(browser_->View(), "document.getElementById('note') ? document.getElementById('note').value : null")
        .toString()
        .toStdString();
  }
  std::string Title() {
    return testsupport::PageValue(browser_->View(), "document.title").toString().toStdString();
  }
};

// A navigation of the program's that ends with the page still on show (within its own document,
// or refused) leaves the next leave to the operator: he has typed a note and clicks a link away,
// the question is asked and his "no" keeps the page and the note. The navigation is not busy
// once it has ended.
TEST_F(PageKeeping, AProgramsNavigationThatKeepsThePageLeavesTheNextLeaveToTheOperator) {
  server_.Add("/note", kNotePage);
  server_.Add("/away", "<html><head><title>A</title></head><body>a</body></html>");
  QWebEngineView* view = browser_->View();
  const std::string note = server_.Url("/note");
  struct Move {
    const char* name;
    std::function<void()> go;
    std::function<bool()> done;
  };
  const Move moves[] = {
      {"an in-page link, then GoBack",
       [&] {
         ASSERT_TRUE(testsupport::OperatorClick(view, "#down"));
         ASSERT_TRUE(PumpUntil([&] { return browser_->LocationURL() == note + "#bas"; }));
         browser_->GoBack();
       },
       [&] { return browser_->LocationURL() == note; }},
      {"a Navigate to the page with a fragment", [&] { browser_->Navigate(note + "#bas"); },
       [&] { return browser_->LocationURL() == note + "#bas"; }},
      {"a javascript: Navigate", [&] { browser_->Navigate("javascript:void(document.title='J')"); },
       [&] { return Title() == "J"; }},
      {"a history entry of the page's own at the same address, then GoBack",
       [&] {
         RunScript("history.pushState({n: 1}, '', location.href)");
         ASSERT_TRUE(PumpUntil([&] { return testsupport::PageValue(view, "history.length").toInt() >= 2; }));
         browser_->GoBack();
       },
       [&] { return testsupport::PageValue(view, "history.state === null").toBool(); }},
      {"a Navigate the handler refuses", [&] { browser_->Navigate(server_.Url("/refused")); },
       [&] { return !browser_->Busy(); }},
  };
  browser_->OnBeforeNavigate2 = [&](TObject*, const std::string& url, bool& cancel) {
    cancel = url == server_.Url("/refused");
  };
  answer_ = mrNo;
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    Load("/note");
    m.go();
    ASSERT_TRUE(PumpUntil(m.done)) << browser_->LocationURL();
    ASSERT_TRUE(PumpUntil([&] { return !browser_->Busy(); })) << "busy for good";
    ASSERT_NO_FATAL_FAILURE(TypeNote("rappeler"));
    dialogs_.clear();
    const size_t before = completed_.size();
    ASSERT_TRUE(testsupport::OperatorClick(view, "#away"));
    ASSERT_TRUE(PumpUntil([&] { return !dialogs_.empty() || completed_.size() > before; }));
    testpages::Pump(40);
    ASSERT_EQ(dialogs_.size(), 1u) << "the page was left without the question: " << browser_->LocationURL();
    EXPECT_NE(dialogs_[0].text.find("quitter cette page"), std::string::npos) << dialogs_[0].text;
    EXPECT_EQ(browser_->LocationURL().rfind(note, 0), 0u) << browser_->LocationURL();
    EXPECT_EQ(Note(), "rappeler");
    EXPECT_FALSE(browser_->Busy());
  }
  browser_->OnBeforeNavigate2 = nullptr;
  answer_ = mrOk;
}

// The operator has typed a note and presses an export that opens a new window: an answer that
// brings no document leaves the page that asked on show with the note, its title and its history,
// and nothing busy. He is told when the server could not be reached, and only then.
TEST_F(PageKeeping, AWindowThatBringsNoDocumentLeavesThePageAndWhatWasTyped) {
  server_.Add("/first", "<html><head><title>1</title></head><body>1</body></html>");
  server_.Add("/note", kNotePage);
  server_.AddAnswer("/empty", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  server_.AddAnswer("/csv",
                    "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=\"export.csv\"\r\n"
                    "Content-Length: 12\r\nConnection: close\r\n\r\nDURAND;0556\n");
  server_.AddSilent("/silent");
  QWebEngineView* view = browser_->View();
  struct Answer {
    const char* name;
    std::string action;
    bool told;
    bool timesOut;  // answers nothing: the window's time runs out
  };
  const Answer answers[] = {
      {"no content", server_.Url("/empty"), false, false},
      {"a download", server_.Url("/csv"), false, false},
      {"nobody listening", testpages::UnheardUrl("/export"), true, false},
      {"no answer", server_.Url("/silent"), true, true},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.name);
    platform::DrivenClock clock;
    Load("/first");
    Load("/note");
    RunScript("document.getElementById('f').action = '" + a.action + "'");
    ASSERT_NO_FATAL_FAILURE(TypeNote("rappeler"));
    dialogs_.clear();
    const size_t asked = server_.Requests().size();
    ASSERT_TRUE(testsupport::OperatorClick(view, "#export"));
    if (a.timesOut) {
      ASSERT_TRUE(PumpUntil([&] { return server_.Requests().size() > asked; }));
      testpages::Pump(20);
      EXPECT_TRUE(browser_->Busy()) << "the window is awaited";
      clock.Advance(30000u - 1);
      testpages::Pump(20);
      EXPECT_TRUE(dialogs_.empty()) << "given up early";
      clock.Advance(1);
    }
    ASSERT_TRUE(PumpUntil([&] { return !browser_->Busy() && (!a.told || !dialogs_.empty()); }))
        << "busy: " << browser_->Busy();
    testpages::Pump(40);
    EXPECT_EQ(browser_->LocationURL(), server_.Url("/note"));
    EXPECT_EQ(browser_->DocumentTitle(), "N");
    EXPECT_EQ(Title(), "N");
    EXPECT_EQ(Note(), "rappeler");
    EXPECT_FALSE(browser_->Busy());
    ASSERT_EQ(dialogs_.size(), a.told ? 1u : 0u) << (dialogs_.empty() ? "" : dialogs_[0].text);
    if (a.told) {
      EXPECT_NE(dialogs_[0].text.find("inaccessible"), std::string::npos) << dialogs_[0].text;
      EXPECT_NE(dialogs_[0].text.find(a.action), std::string::npos) << dialogs_[0].text;
    }
    // The page's history is its own still: the page before it comes back.
    const size_t before = completed_.size();
    answer_ = mrYes;  // the note was typed: the operator agrees to leave
    browser_->GoBack();
    ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before && !browser_->Busy(); }));
    EXPECT_EQ(browser_->LocationURL(), server_.Url("/first"));
    answer_ = mrOk;
  }
}

// A window that brings a document of its own takes the place of the page that asked for it, which
// the window's history cannot bring back: that page is asked first, as for the operator's leave.
// A page that wants to stay (a note typed) gets the question; "Non" keeps it with the note and
// drops the window, "Oui" lets the window show. A page with nothing typed, or a silent browser,
// lets the window show without a question.
TEST_F(PageKeeping, AWindowThatBringsADocumentAsksThePageThatAskedFirst) {
  server_.Add("/first", "<html><head><title>1</title></head><body>1</body></html>");
  server_.Add("/note", std::string(kNotePage) +
                           "<a id='plan' href='/plan' target='_blank' style='font-size:30px'>plan</a>");
  server_.Add("/export", "<html><head><title>E</title></head><body>export</body></html>");
  server_.Add("/plan", "<html><head><title>P</title></head><body>plan</body></html>");
  // The page's own frame holds the note, with its own wish to stay.
  server_.Add("/framed", "<html><head><title>N</title></head><body>"
                         "<iframe id='inner' src='/note' style='width:400px;height:300px'></iframe>"
                         "<form id='f' method='post' action='/export' target='_blank'>"
                         "<button id='export' style='width:200px;height:40px'>exporter</button></form></body></html>");
  QWebEngineView* view = browser_->View();
  struct Case {
    const char* name;
    const char* page;
    const char* opener;  // the operator's click on it, or a script of the page's
    const char* target;  // what the window shows
    bool typed, silent;
    int answer;
    bool asked, shown;
  };
  const Case cases[] = {
      {"an export form, a note typed, Non", "/note", "#export", "/export", true, false, mrNo, true, false},
      {"an export form, a note typed, Oui", "/note", "#export", "/export", true, false, mrYes, true, true},
      {"an export form, nothing typed", "/note", "#export", "/export", false, false, mrNo, false, true},
      {"an export form, a note typed, silent", "/note", "#export", "/export", true, true, mrNo, false, true},
      {"a link to a new window, a note typed, Non", "/note", "#plan", "/plan", true, false, mrNo, true, false},
      {"the page's script, a note typed, Non", "/note", "window.open('/plan')", "/plan", true, false, mrNo, true, false},
      {"an export form, a note typed in the page's frame, Non", "/framed", "#export", "/export", true, false, mrNo, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser_->SetSilent(c.silent);
    Load("/first");
    Load(c.page);
    const bool framed = std::string(c.page) == "/framed";
    if (c.typed && framed) {
      ASSERT_TRUE(PumpUntil([&] { return testsupport::PageValue(view, "!!document.getElementById('inner').contentDocument.getElementById('note')").toBool(); }));
      RunScript("document.getElementById('inner').contentDocument.getElementById('note').value = 'rappeler'");
    } else if (c.typed) {
      ASSERT_NO_FATAL_FAILURE(TypeNote("rappeler"));
    }
    answer_ = c.answer;
    dialogs_.clear();
    const std::string target = c.target;
    const long asked = CountPrefix(server_.Requests(), target);
    const size_t before = completed_.size();
    if (c.opener[0] == '#')
      ASSERT_TRUE(testsupport::OperatorClick(view, c.opener));
    else
      RunScript(c.opener);
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix(server_.Requests(), target) > asked; })) << "no window asked";
    EXPECT_TRUE(PumpUntil([&] { return !browser_->Busy() && (!c.asked || !dialogs_.empty()); }))
        << "busy: " << browser_->Busy();
    testpages::Pump(40);
    EXPECT_EQ(dialogs_.size(), c.asked ? 1u : 0u) << (dialogs_.empty() ? "" : dialogs_[0].text);
    if (c.asked && !dialogs_.empty()) {
      EXPECT_EQ(dialogs_[0].text,
                "Voulez-vous vraiment quitter cette page ?\n"
                "Les modifications que vous avez apportées risquent de ne pas être enregistrées.");
      EXPECT_EQ(dialogs_[0].caption, "Message de la page Web");
    }
    EXPECT_FALSE(browser_->Busy());
    if (c.shown) {
      EXPECT_EQ(browser_->LocationURL(), server_.Url(target));
      EXPECT_EQ(Title(), target == "/plan" ? "P" : "E");
      EXPECT_EQ(browser_->DocumentTitle(), Title());
      continue;
    }
    // The page that asked stays, with its note, its title and its history; nothing of the
    // window's page is shown or completed.
    if (browser_->LocationURL() != server_.Url(c.page)) {
      ADD_FAILURE() << "the window took the page's place: " << browser_->LocationURL();
      continue;
    }
    EXPECT_EQ(browser_->DocumentTitle(), "N");
    EXPECT_EQ(Title(), "N");
    if (framed)
      EXPECT_EQ(testsupport::PageValue(view, "document.getElementById('inner').contentDocument.getElementById('note').value")
                    .toString()
                    .toStdString(),
                "rappeler");
    else
      EXPECT_EQ(Note(), "rappeler");
    for (size_t i = before; i < completed_.size(); ++i) EXPECT_EQ(completed_[i], server_.Url(c.page));
    answer_ = mrYes;  // the note was typed: the operator agrees to leave
    browser_->GoBack();
    ASSERT_TRUE(PumpUntil([&] { return browser_->LocationURL() == server_.Url("/first") && !browser_->Busy(); }))
        << browser_->LocationURL();
  }
  browser_->SetSilent(false);
  answer_ = mrOk;
}

// A sandboxed frame of the server's page lets the operator open a window out of it: the window
// comes, and the pages shown after it, the next call's by the program or the window's link by
// the operator, are out of that sandbox: their forms post with their fields, their boxes show
// and their own script's window opens.
TEST_F(PageKeeping, AWindowFromASandboxedFrameLeavesNoSandboxBehind) {
  server_.Add("/frame", "<html><body style='margin:0'><a id='plan' href='/plan' target='_blank' "
                        "style='display:block;width:300px;height:150px;font-size:40px'>plan</a></body></html>");
  server_.Add("/host", "<html><head><title>H</title></head><body style='margin:0'>"
                       "<iframe sandbox='allow-scripts allow-popups' src='/frame' "
                       "style='width:400px;height:200px;border:0'></iframe></body></html>");
  server_.Add("/plan", "<html><head><title>P</title></head><body style='margin:0'>"
                       "<a id='next' href='/form' style='font-size:40px'>suite</a></body></html>");
  server_.Add("/form", "<html><head><title>F</title></head><body style='margin:0'>"
                       "<form id='f' method='post' action='/post'><input name='nom' value='DURAND'>"
                       "<input name='tel' value='0556123456'></form></body></html>");
  server_.Add("/post", "<html><head><title>R</title></head><body>r</body></html>");
  server_.Add("/own", "<html><head><title>O</title></head><body>o</body></html>");
  QWebEngineView* view = browser_->View();
  struct After {
    const char* name;
    std::function<void()> show;  // shows /form once the window is on show
  };
  const After afters[] = {
      {"the program's next page", [&] { Load("/form"); }},
      {"the window's link followed by the operator",
       [&] {
         const size_t before = completed_.size();
         ASSERT_TRUE(testsupport::OperatorClick(view, "#next"));
         ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before && browser_->LocationURL() == server_.Url("/form"); }));
       }},
  };
  for (const After& after : afters) {
    SCOPED_TRACE(after.name);
    Load("/host");
    // The operator's click on the frame's link, once the frame takes input.
    const long asked = CountPrefix(server_.Requests(), "/plan");
    ASSERT_TRUE(testsupport::FrameTakesInput(view, QPoint(100, 60), [&] {
      return CountPrefix(server_.Requests(), "/plan") > asked;
    }));
    ASSERT_TRUE(PumpUntil([&] { return browser_->LocationURL() == server_.Url("/plan") && !browser_->Busy(); }))
        << browser_->LocationURL();
    ASSERT_NO_FATAL_FAILURE(after.show());
    ASSERT_TRUE(PumpUntil([&] { return !browser_->Busy(); }));
    EXPECT_NE(testsupport::PageValue(view, "self.origin").toString().toStdString(), "null");
    // Its box shows.
    dialogs_.clear();
    RunScript("alert('bonjour')");
    ASSERT_EQ(dialogs_.size(), 1u) << "no box";
    EXPECT_EQ(dialogs_[0].text, "bonjour");
    // Its form posts with its fields.
    const size_t received = server_.Received().size();
    const size_t before = completed_.size();
    RunScript("document.getElementById('f').submit()");
    ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before && !browser_->Busy(); }));
    std::vector<std::string> got;
    for (size_t i = received; i < server_.Received().size(); ++i) {
      const auto& r = server_.Received()[i];
      if (r.path != "/favicon.ico") got.push_back(r.method + " " + r.path + " " + r.body);
    }
    EXPECT_EQ(got, std::vector<std::string>{"POST /post nom=DURAND&tel=0556123456"});
    // The page it brought, clean, opens its own script's window.
    testpages::Pump(20);
    RunScript("window.open('/own')");
    ASSERT_TRUE(PumpUntil([&] { return browser_->LocationURL() == server_.Url("/own") && !browser_->Busy(); }))
        << browser_->LocationURL();
  }
}

// A page found clean then puts a frame in a shadow root, open or closed, or in one of an own
// frame of its: the frame's script opens a window of another site when the page posts it a
// message, without any click. A frame the page writes or sandboxes counts as another site's, so
// no window; the page's own plain frame, doing the same, gets one (the request does reach the
// browser).
TEST_F(PageKeeping, FramesInShadowRootsCountForTheOwnFramesRule) {
  PageServer other;  // another site
  other.Add("/intrus", "<html><head><title>INTRUS</title></head><body>intrus</body></html>");
  // The frame's document: asks for the window when told, then says it did.
  const std::string opener = "<script>addEventListener('message', function () { window.open('" + other.Url("/intrus") +
                             "'); new Image().src = '" + server_.Url("/asked") + "'; });"
                             "parent.postMessage('ready', '*');</script>";
  server_.Add("/framedoc", "<html><body>f" + opener + "</body></html>");
  std::string escaped;
  for (char c : opener) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  struct Frame {
    const char* name;
    std::string element;
    bool opens;
  };
  const Frame frames[] = {
      {"a srcdoc frame", "<iframe srcdoc=\"" + escaped + "\"></iframe>", false},
      {"a sandboxed srcdoc frame", "<iframe sandbox='allow-scripts allow-popups' srcdoc=\"" + escaped + "\"></iframe>", false},
      {"a sandboxed frame of the page's address", "<iframe sandbox='allow-scripts allow-popups' src='/framedoc'></iframe>", false},
      {"the page's own frame", "<iframe src='/framedoc'></iframe>", true},
  };
  // The page's script: put(D) makes a new element of the document D, puts the frame in a shadow
  // root of it and answers the frame's readiness with the message.
  const auto script = [](const std::string& mode, const std::string& element) {
    std::string quoted;
    for (char c : element) {
      if (c == '\\' || c == '\'' || c == '/') quoted += '\\';  // no "</script>" in the script
      quoted += c;
    }
    return "<script>function put(D) { var h = D.createElement('div'); D.body.appendChild(h);"
           " D.defaultView.addEventListener('message', function (e) { if (e.data === 'ready') e.source.postMessage('go', '*'); });"
           " var r = h.attachShadow({mode: '" + mode + "'}); r.innerHTML = '" + quoted + "'; }</script>";
  };
  struct Root {
    const char* name;
    const char* mode;
    const char* frame;  // the page's frame the root is put in, if any
    const char* put;    // run once the page is found clean
  };
  const Root roots[] = {
      {"an open shadow root", "open", "", "put(document)"},
      {"a closed shadow root", "closed", "", "put(document)"},
      {"a closed shadow root in the page's own frame", "closed", "<iframe id='nest' src='/blank'></iframe>",
       "put(document.getElementById('nest').contentDocument)"},
  };
  server_.Add("/blank", "<html><body>n</body></html>");
  int n = 0;
  for (const Root& root : roots) {
    for (const Frame& f : frames) {
      SCOPED_TRACE(std::string(root.name) + ", " + f.name);
      const std::string page = "/page" + std::to_string(++n);
      server_.Add(page, "<html><head><title>S</title></head><body>" + std::string(root.frame) +
                            script(root.mode, f.element) + "</body></html>");
      const long asked = CountPrefix(server_.Requests(), "/asked");
      const long intruded = CountPrefix(other.Requests(), "/intrus");
      Load(page);
      testpages::Pump(20);  // the page is found clean
      RunScript(root.put);
      if (f.opens) {
        ASSERT_TRUE(PumpUntil([&] { return browser_->LocationURL() == other.Url("/intrus") && !browser_->Busy(); }))
            << "not opened: " << browser_->LocationURL();
        continue;
      }
      ASSERT_TRUE(PumpUntil([&] { return CountPrefix(server_.Requests(), "/asked") > asked; })) << "the frame never asked";
      testpages::Pump(100);  // what the frame asked has long reached the browser
      EXPECT_EQ(browser_->LocationURL(), server_.Url(page));
      EXPECT_EQ(Title(), "S");
      EXPECT_EQ(CountPrefix(other.Requests(), "/intrus"), intruded) << "the other site was asked";
    }
  }
}

}  // namespace
