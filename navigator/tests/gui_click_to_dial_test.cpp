// Click-to-dial inside the main window: the link interception, the checks of the number, the
// confirmation, the dial string with its prefixes (no extension monitored, so both CSTA controls
// refuse), the call report's address, the field reader and the memo filled from a reply.
#include <string>
#include <vector>

#include <QDialog>
#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "navigator/tests/navigator_fixture.h"
#include "testsupport/web_input.h"
#include "testsupport/web_peer.h"
#include "toolkit/classes.h"

namespace navtest {
namespace {

using navigator::GetField;

TEST(GetField, ReturnsTheFieldBeforeTheSeparatorAndKeepsTheResultWhenMissing) {
  struct Case {
    std::string text;
    char sep;
    int n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a|b|", '|', 2, "a"},
      {"a|b|", '|', 3, "b"},
      {"a|b|", '|', 4, "avant"},  // no such field: untouched
      {"a|b", '|', 3, "avant"},   // a field counts only when a separator follows
      {"p:06.12|123|", '|', 2, "p:06.12"},
      {"p:06.12|123|", '|', 3, "123"},
      {"|x|", '|', 2, ""},
      {"abc", '|', 2, "avant"},
      {"a;b;c;", ';', 4, "c"},
  };
  for (const Case& c : cases) {
    std::string result = "avant";
    GetField(c.text, c.sep, c.n, result);
    EXPECT_EQ(result, c.expected) << c.text << " n=" << c.n;
  }
}

TEST(CallReportUrl, KeepsTheOrderAndEncodesEveryValue) {
  EXPECT_EQ(navigator::CallReportUrl("127.0.0.1:8080", "dumora", "app-fixe", "0556123456", "non", ""),
            "http://127.0.0.1:8080/cgi-bin/kalmo.pl?base=dumora&item=app-fixe&tel=0556123456&pat=non&id=");
  // A client or id with query characters must not add or cut parameters.
  EXPECT_EQ(navigator::CallReportUrl("h", "Café & Co", "app-port", "0612345678", "oui", "1&x=2"),
            "http://h/cgi-bin/kalmo.pl?base=Caf%E9%20%26%20Co&item=app-port&tel=0612345678&pat=oui&id=1%26x%3D2");
}

TEST(IsDialableNumber, AcceptsNationalNumbersOnly) {
  struct Case {
    std::string number;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"0556123456", true}, {"15", true},          {"3", true},         {"9999999999", true},
      {"", false},          {"0033556123456", false}, {"12345678901", false}, {"+33556", false},
      {"-5", false},        {"$1F", false},        {"0x1F", false},     {"05a6", false},
      {"05 56", false},     {"0000000000012", true},
  };
  for (const Case& c : cases) EXPECT_EQ(navigator::IsDialableNumber(c.number), c.ok) << c.number;
}

class ClickToDial : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    StartProgram();
    F()->code_aff->SetChecked(false);
    F()->CheckB_ox1->SetChecked(false);
    F()->C_heckBox1->SetChecked(false);
    F()->Memo2->Clear();
    F()->Memo2->Lines()->Add("avant");
    dialogs.clear();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const ShownDialog& d : dialogs) out.push_back(d.text);
    return out;
  }
};

TEST_F(ClickToDial, RefusesWhatIsNotAPhoneNumberBeforeAsking) {
  struct Case {
    std::string command;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"0033 5 56 12 34 56", {"Erreur dans le numéro 0033556123456"}},
      {"05 56 ab 34", {"Erreur dans le numéro 0556ab34"}},
      {"+33556123456", {"Erreur dans le numéro +33556123456"}},
      {"$1F", {"Erreur dans le numéro $1F"}},
      {"p:-5|7", {"Erreur dans le numéro -5"}},
      {"", {}},
      {" . %20 ", {}},
      {"p:|7", {}},
  };
  dialogAnswer = toolkit::mrYes;
  for (const Case& c : cases) {
    dialogs.clear();
    F()->html_command(c.command);
    EXPECT_EQ(Texts(), c.shown) << c.command;
    EXPECT_EQ(Items(*F()->Memo2->Lines()), std::vector<std::string>{"avant"}) << c.command;
  }
}

TEST_F(ClickToDial, AnsweringNoDialsNothing) {
  dialogAnswer = toolkit::mrNo;
  F()->html_command("05 56 12 34 56");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, toolkit::DialogKind::MessageDlg);
  EXPECT_EQ(dialogs[0].type, toolkit::mtCustom);
  EXPECT_EQ(dialogs[0].text, "Voulez-vous appeler le numéro 0556123456 ?");
  EXPECT_EQ(Items(*F()->Memo2->Lines()), std::vector<std::string>{"avant"});
}

// With no extension monitored both controls refuse: the error names the whole dial string and
// no report is sent.
TEST_F(ClickToDial, TheDialStringCarriesThePrefixesOfTheSettings) {
  struct Case {
    std::string command;
    bool code, outside, mask;
    std::string dialled;
  };
  const std::vector<Case> cases = {
      {"05 56 12 34 56", false, false, false, "0556123456"},
      {"05 56 12 34 56", true, true, true, "7709" "0" "0556123456"},  // no mask for a plain link
      {"p:06.12.34.56.78|123", false, false, true, "4530" "0612345678"},
      {"p:06.12.34.56.78|123", true, true, true, "7709" "0" "4530" "0612345678"},
      {"p:06%2012%2034|9", false, true, false, "0" "061234"},
      {"p:06.12.34.56.78|123", true, false, false, "7709" "0612345678"},
  };
  F()->Edit8->SetText("7709");
  F()->edit_0->SetText("0");
  F()->E_dit9->SetText("4530");
  dialogAnswer = toolkit::mrYes;
  for (const Case& c : cases) {
    F()->code_aff->SetChecked(c.code);
    F()->CheckB_ox1->SetChecked(c.outside);
    F()->C_heckBox1->SetChecked(c.mask);
    dialogs.clear();
    F()->html_command(c.command);
    // The question names what will be dialled, prefixes included.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Voulez-vous appeler le numéro " + c.dialled + " ?",
                                                 "Erreur sur appel " + c.dialled + "\r\n" + navigator::kNoCstaConnection}))
        << c.command;
    EXPECT_EQ(Items(*F()->Memo2->Lines()), std::vector<std::string>{"avant"}) << c.command;
  }
}

// Every navigation to the dial scheme is stopped; reported outside a click of the operator's
// (here, straight to the handler) it asks nothing.
TEST_F(ClickToDial, OnlyLinksOfTheDialSchemeAreIntercepted) {
  struct Case {
    std::string url;
    bool cancel;
  };
  const std::vector<Case> cases = {
      {"kalmo:05 56 12 34 56", true},
      {"KALMO:05 56 12 34 56", true},
      {"http://127.0.0.1/cgi-bin/orvela/bon.pl?note=kalmo:0556123456", false},
      {"about:blank", false},
      {"kalmo", false},
  };
  dialogAnswer = toolkit::mrNo;
  for (const Case& c : cases) {
    dialogs.clear();
    bool cancel = false;
    F()->WebBrowser1BeforeNavigate2(F()->WebBrowser1, c.url, cancel);
    EXPECT_EQ(cancel, c.cancel) << c.url;
    EXPECT_EQ(Texts(), std::vector<std::string>{}) << c.url;
  }
}

// The server's pages come from a real web server on loopback, the address box pointing at it.
class ServerPageDial : public ClickToDial {
 protected:
  void SetUp() override {
    ClickToDial::SetUp();
    ASSERT_TRUE(server.Running()) << server.Why();
    F()->ComboBox_2->SetText(server.HostPort());
  }
  testsupport::WebPeer server{"127.0.0.1"};
};

TEST_F(ServerPageDial, ALinkClickedInAServerPageAsksAndTheNavigationStops) {
  dialogAnswer = toolkit::mrNo;
  server.Add("/cgi-bin/orvela/bon.pl",
             "<html><body><a id=\"n\" href=\"kalmo:05 56 12 34 56\">05 56 12 34 56</a></body></html>");
  const std::string url = server.Url("/cgi-bin/orvela/bon.pl");
  ASSERT_TRUE(Load(url));
  ASSERT_TRUE(testsupport::OperatorClick(F()->WebBrowser1->View(), "#n"));
  ASSERT_TRUE(PumpUntil([&] { return !dialogs.empty(); }));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Voulez-vous appeler le numéro 0556123456 ?"});
  EXPECT_EQ(F()->WebBrowser1->LocationURL(), url);
}

// A page's words in a box and a dial link's text in the error are shown as written: markup and
// links stay characters, and no label of the box would open a link.
TEST_F(ServerPageDial, PageTextInBoxesIsShownAsPlainText) {
  const std::string markup = "05<b>1</b><a\thref='file:///tmp/payload'>ici</a>";  // no dot: the clean-up drops them
  server.Add("/cgi-bin/orvela/bon.pl",
             "<html><body><a id=\"n\" href=\"kalmo:" + toolkit::StringReplace(markup, "\t", "&#9;", toolkit::rfReplaceAll) +
                 "\">numéro</a></body></html>");
  ASSERT_TRUE(Load(server.Url("/cgi-bin/orvela/bon.pl")));
  std::vector<std::pair<std::string, bool>> shown;  // text, every label of the box plain
  const toolkit::DialogResponder previous = toolkit::SetDialogResponder([&](toolkit::DialogRequest& r) {
    std::unique_ptr<QDialog> d(toolkit::BuildDialog(r));
    bool plain = true;
    for (QLabel* l : d->findChildren<QLabel*>())
      plain = plain && l->textFormat() == Qt::PlainText && !l->openExternalLinks() &&
              !(l->textInteractionFlags() & (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    shown.emplace_back(r.text, plain);
    return toolkit::mrOk;
  });
  struct Case {
    const char* name;
    std::function<void()> act;
    std::string text;
  };
  const Case cases[] = {
      {"dial link", [] { ASSERT_TRUE(testsupport::OperatorClick(F()->WebBrowser1->View(), "#n")); },
       "Erreur dans le numéro " + markup},
      {"alert", [] {
         F()->WebBrowser1->View()->page()->runJavaScript(
             "alert(\"<b>gras</b> <a href='file:///tmp/payload.desktop'>ici</a>\")");
       }, "<b>gras</b> <a href='file:///tmp/payload.desktop'>ici</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    c.act();
    ASSERT_TRUE(PumpUntil([&] { return !shown.empty(); }));
    EXPECT_EQ(shown[0].first, c.text);
    EXPECT_TRUE(shown[0].second) << "the box shows its text as plain text";
  }
  toolkit::SetDialogResponder(previous);
}

TEST_F(ClickToDial, TheMemoTakesOneLinePerLineOfTheReply) {
  struct Case {
    std::string reply;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"OK\r\nappel 5 enregistre\r\n", {"OK", "appel 5 enregistre"}},
      {"", {"0"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
      {"\n", {""}},
      {"r\xe9sum\xe9", {"résumé"}},
  };
  for (const Case& c : cases) {
    toolkit::TMemoryStream stream;
    stream.Write(c.reply.data(), static_cast<std::int64_t>(c.reply.size()));
    F()->LoadMemoFromMemoryStream(F()->Memo2, stream);
    EXPECT_EQ(Items(*F()->Memo2->Lines()), c.lines) << c.reply;
  }
}

}  // namespace
}  // namespace navtest
