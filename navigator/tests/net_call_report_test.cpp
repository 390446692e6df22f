// The call report of a dialled "kalmo:" link against peers that do not answer as they should:
// their failures reach the operator in the error box, while quitting the program with a report
// still waiting shows nothing and ends the program. Over the stand-in CSTA server; the report's
// peers are started by the tests on loopback.
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <memory>

#include "navigator/tests/canned_server.h"
#include "navigator/tests/csta_window_fixture.h"
#include "navigator/tests/silent_server.h"
#include "toolkit/application.h"

namespace navtest {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

// Acts once done() holds, from the event loop: the report waits inside the click's handler, so
// nothing the test does after the click runs before the report has ended.
std::unique_ptr<QTimer> WhenTrue(std::function<bool()> done, std::function<void()> act) {
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, done, act] {
    if (!done()) return;
    t->stop();
    act();
  });
  t->start(1);
  return timer;
}

class CallReport : public CstaWindowTest {
 protected:
  void SetUp() override {
    CstaWindowTest::SetUp();
    if (HasFatalFailure()) return;
    for (auto* box : {F()->code_aff, F()->CheckB_ox1, F()->C_heckBox1}) box->SetChecked(false);
    ASSERT_TRUE(Load(PagePath("dial.html", "<html><head><title>report</title></head><body>"
                                           "<a href='kalmo:0556998877'>05 56 99 88 77</a></body></html>")));
    F()->Edit4->SetText("report");  // after the page, whose title names the current client
    ASSERT_TRUE(Monitor(1));
    dialogAnswer = toolkit::mrYes;
  }
  void ReportTo(unsigned port) { F()->ComboBox_2->SetText(std::string(kLoopback) + ":" + std::to_string(port)); }
  // The dial command of the page's link, as the operator's click on it on a page of the server
  // gives it: the report's peers here are sockets of one purpose, no server that shows pages.
  // What the command raises goes to the error box, as from the browser's link event.
  static void ClickTheLink() {
    const std::function<void(const std::string&)> dial = [](const std::string& c) { F()->html_command(c); };
    toolkit::DispatchEvent(F()->WebBrowser1, dial, std::string("05 56 99 88 77"));
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const ShownDialog& d : dialogs) out.push_back(d.text);
    return out;
  }
};

TEST_F(CallReport, TheReplysFaultsReachTheOperatorAndTheMemoStaysAsItWas) {
  const std::string asked = "Voulez-vous appeler le numéro 0556998877 ?";
  struct Case {
    const char* label;
    std::string reply;  // empty: the peer accepts and never answers
    std::string shown;
  };
  const Case cases[] = {
      {"cut short", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nOK\r\n", "Document cut short: 4 of 100 bytes received"},
      {"no status line", "OK\r\nappel 12\r\n", "Invalid HTTP reply: no HTTP/1.x status line"},
      {"header cut off", "HTTP/1.0 200 OK\r\nContent-Type: text/pl", "Invalid HTTP reply: connection closed inside the header"},
      {"refused", "HTTP/1.0 500 Server Error\r\n\r\n", "Server Error"},
      {"time-out", "", "HTTP request timed out after 30000 ms"},
  };
  size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<SilentServer> silent;
    std::unique_ptr<CannedServer> canned;
    if (c.reply.empty()) {
      silent = std::make_unique<SilentServer>(kLoopback);
      ReportTo(silent->Port());
    } else {
      canned = std::make_unique<CannedServer>(kLoopback, c.reply);
      ReportTo(canned->Port());
    }
    F()->Memo2->Clear();
    F()->Memo2->Lines()->Add("avant");
    dialogs.clear();
    // The silent peer is waited for on the tick clock, moved on once the request is sent.
    const auto late = WhenTrue([&] { return silent && silent->Accepted() > 0; }, [&] { clock->Advance(30000); });
    ClickTheLink();
    ASSERT_TRUE(PumpUntil([&] { return dialogs.size() >= 2; })) << ::testing::PrintToString(Texts());
    EXPECT_EQ(Texts(), (std::vector<std::string>{asked, c.shown}));
    EXPECT_EQ(dialogs[1].type, toolkit::mtError);
    EXPECT_EQ(Items(*F()->Memo2->Lines()), std::vector<std::string>{"avant"});
    EXPECT_TRUE(PumpUntil([&] { return peer.CallRequests().size() > calls; })) << "the call was placed";
    calls = peer.CallRequests().size();
    EXPECT_FALSE(toolkit::Application->Terminated());
  }
}

TEST_F(CallReport, QuittingWhileTheReportWaitsShowsNothingAndTheProgramEnds) {
  SilentServer server(kLoopback);
  ASSERT_NE(server.Port(), 0u);
  ReportTo(server.Port());
  F()->Memo2->Clear();
  F()->Memo2->Lines()->Add("avant");
  toolkit::TMemo* memo = F()->Memo2;
  std::vector<std::string> memoAtTheEnd;
  // The operator quits once the report is sent and waits for its reply; the tick clock stands
  // still, so only the quitting can end the wait.
  const auto quit = WhenTrue([&] { return server.Accepted() > 0; }, [&] {
    MenuItem({"Orvela", "Quitter"})->Click();
  });
  const auto click = WhenTrue([] { return true; }, [] { ClickTheLink(); });
  // The program's own loop, which returns when the program ends and frees the windows.
  const auto destroy = F()->OnDestroy;
  F()->OnDestroy = [&, destroy](toolkit::TObject* s) {
    memoAtTheEnd = Items(*memo->Lines());
    if (destroy) destroy(s);
  };
  toolkit::Application->Run();
  EXPECT_TRUE(toolkit::Application->Terminated());
  EXPECT_EQ(F(), nullptr) << "the windows were freed";
  EXPECT_EQ(Texts(), std::vector<std::string>{"Voulez-vous appeler le numéro 0556998877 ?"});
  EXPECT_EQ(memoAtTheEnd, std::vector<std::string>{"avant"});
  EXPECT_EQ(server.Accepted(), 1);
  ASSERT_TRUE(PumpUntil([&] { return !peer.CallRequests().empty(); })) << "the call was placed";
  ASSERT_EQ(peer.CallRequests().size(), 1u);
  EXPECT_EQ(peer.CallRequests()[0].number, "0556998877");
}

}  // namespace
}  // namespace navtest
