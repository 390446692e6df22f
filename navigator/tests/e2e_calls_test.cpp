// Incoming calls from the simulated telephony through the main window to the caller pop-up, the
// database and the stand-in Orvela server (scripts/services start), with the real browser
// engine: the caller shown, the called client's page opened (the server logs the request),
// blocked and out-of-area callers, the X button, the grouped number, unknown and hostile called
// numbers, and the server's forms filled with the caller's data.
#include "navigator/speed_bouton.h"
#include "navigator/tests/navigator_fixture.h"
#include "standin/orvela/service_env.h"
#include "telephony/tapi_line.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

class IncomingCalls : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_TRUE(DatabaseAnswers());
    AddSimulatedLine("Accueil");
    ASSERT_NO_FATAL_FAILURE(StartTakingCalls(/*clientPages=*/false));
  }

  // Rings and runs messages until the line has delivered the call's caller and called ids.
  platform::DWORD Ring(const sim::RingSpec& spec) {
    const int before = F()->TapiLine1->Calls.Count();
    const platform::DWORD id = sim::Ring(spec);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() > before; }));
    // Everything the provider queued for the call is handled before the test looks.
    EXPECT_TRUE(PumpUntil(LineEventsHandled));
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
    return id;
  }

  static sim::RingSpec Call(const char* caller, const char* called) {
    sim::RingSpec r;
    r.caller = caller;
    r.called = called;
    return r;
  }
};

TEST_F(IncomingCalls, ARingPopsTheCallerAndOpensTheCalledClientsPage) {
  F()->CheckBox_3->SetChecked(true);
  const size_t before = LoggedTargets("/cgi-bin/orvela/bon.pl?base=MARTIN").size();
  Ring(Call("0612345678", "0556990001"));
  EXPECT_EQ(Form5->Caption(), "0612345678");
  EXPECT_EQ(Form5->nom->Caption(), "DUPONT");
  EXPECT_EQ(Form5->prenom->Caption(), "Jean");
  EXPECT_EQ(F()->EditCallerIDNumber->Text(), "0556990001");
  EXPECT_EQ(F()->Button2->Caption(), "MARTIN");
  EXPECT_EQ(F()->EditInfo->Text(), "MARTIN");
  EXPECT_EQ(F()->Edit3->Text(), "0556123456");
  EXPECT_TRUE(PumpUntil([&] { return F()->Edit4->Text() == "MARTIN"; })) << "the client page's title";
  EXPECT_GT(LoggedTargets("/cgi-bin/orvela/bon.pl?base=MARTIN").size(), before);
  EXPECT_EQ(F()->SpeedBouton1->Caption(), "Accès handicapés") << "the guide bar follows the client";
  EXPECT_EQ(F()->Edit8->Text(), "12");
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(IncomingCalls, BlockedOutOfAreaGroupedUnknownAndHostileCalls) {
  F()->CheckBox_3->SetChecked(true);
  F()->Edit_2->SetText(".");
  struct Case {
    const char* name;
    const char* caller;
    const char* called;
    bool blocked, outOfArea, group;
    const char* caption;  // of the pop-up afterwards
    const char* info;     // EditInfo afterwards
    const char* calledShown;
    const char* button;
    const char* page;  // the client page opened (encoded name), or none
  };
  // The provider withholds a blocked or out-of-area number: the caller id comes flagged and
  // without an address, so the called number is still handled and the client's page opens.
  const Case cases[] = {
      {"grouped", "0147556677", "0147990002", false, false, true, "01.47.55.66.77", "D'ARGENSON", "0147990002",
       "D'ARGENSON", "D%27ARGENSON"},
      {"blocked", "0612345678", "0556990001", true, false, false, "", "MARTIN", "0556990001", "MARTIN", "MARTIN"},
      // Nothing of the previous call's client stays: the client button would open its page.
      {"unknown after blocked", "0612345678", "0999999999", false, false, false, "0612345678", "",
       "0999999999", "Inconnu", nullptr},
      {"out of area", "0612345678", "0147990002", false, true, false, "", "D'ARGENSON", "0147990002", "D'ARGENSON",
       "D%27ARGENSON"},
      {"hostile", "0612345678' OR '1'='1", "0 or 1=1", false, false, false, "0612345678' OR '1'='1", "",
       "0 or 1=1", "Inconnu", nullptr},
  };
  // This browser's own navigations: the server's log is shared with other tests.
  std::vector<std::string> navigations;
  F()->WebBrowser1->OnBeforeNavigate2 = [&](toolkit::TObject*, const std::string& url, bool&) {
    navigations.push_back(url);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F()->CheckBox_5->SetChecked(c.group);
    F()->EditCallerIDNumber->SetText("");
    ASSERT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
    navigations.clear();
    const std::string pagePath = std::string("/cgi-bin/orvela/bon.pl?base=") + (c.page ? c.page : "");
    const size_t pages = LoggedTargets(pagePath).size();
    sim::RingSpec r = Call(c.caller, c.called);
    r.blocked = c.blocked;
    r.outOfArea = c.outOfArea;
    Ring(r);
    EXPECT_EQ(Form5->Caption(), c.caption);
    if (c.blocked || c.outOfArea) {
      EXPECT_EQ(Form5->nom->Caption(), "") << "no earlier caller stands in for a withheld one";
      EXPECT_EQ(Form5->id->Caption(), "");
    }
    EXPECT_EQ(F()->EditInfo->Text(), c.info);
    EXPECT_EQ(F()->EditCallerIDNumber->Text(), c.calledShown);
    EXPECT_EQ(F()->Button2->Caption(), c.button);
    if (c.page) {
      EXPECT_TRUE(PumpUntil([&] { return LoggedTargets(pagePath).size() > pages; }));
      ASSERT_FALSE(navigations.empty());
      EXPECT_EQ(navigations.back(), "http://" + standin::StandinHost() + pagePath);
    } else {
      // No page opened (a navigation makes the browser busy at once): an unknown client has
      // none, and no earlier client's page stands in.
      EXPECT_FALSE(F()->WebBrowser1->Busy());
      EXPECT_EQ(navigations, std::vector<std::string>{});
    }
  }
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(IncomingCalls, TheXButtonSuspendsHandlingWhileTheLineKeepsTrackingCalls) {
  F()->CheckBox_3->SetChecked(true);
  F()->SpeedButton4->Click();
  ASSERT_EQ(CtiStopped, 1);
  Ring(Call("0612345678", "0556990001"));
  EXPECT_EQ(F()->TapiLine1->Calls.Count(), 1);
  EXPECT_EQ(Form5->Caption(), "");
  EXPECT_EQ(F()->EditCallerIDNumber->Text(), "");
  EXPECT_EQ(F()->Button2->Caption(), "CTI");
  F()->SpeedButton4->Click();
  Ring(Call("0612345678", "0556990001"));
  EXPECT_EQ(Form5->nom->Caption(), "DUPONT");
  EXPECT_EQ(F()->Button2->Caption(), "MARTIN");
}

TEST_F(IncomingCalls, TheServersFormsAreFilledWithTheCallersData) {
  F()->CheckBox_2->SetChecked(false);
  F()->CheckBox_4->SetChecked(true);
  Ring(Call("0612345678", "0556990001"));
  ASSERT_EQ(Form5->nom->Caption(), "DUPONT");
  EXPECT_FALSE(Form5->Button1->Visible()) << "filled automatically, so no Remplir";
  const std::string server = "http://" + standin::StandinHost();
  struct Case {
    const char* path;
    // rec, prenom, tel, fax, adresse, iddd once the page is complete
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"/cgi-bin/orvela/sup.pl", {"", "Jean", "0612345678", "", "12 rue des Lilas, 33000 Bordeaux", "123"}},
      {"/cgi-bin/orvela/supv.pl", {"", "Jean", "0612345678", "", "12 rue des Lilas, 33000 Bordeaux", "123"}},
      {"/cgi-bin/orvela/sup.pl?base=MARTIN", {"", "", "", "", "", ""}},
      {"/cgi-bin/orvela/rec.pl?base=MARTIN", {"DUPONT", "", "", "", "", ""}},
  };
  const char* names[] = {"rec", "prenom", "tel", "fax", "adresse", "iddd"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = server + c.path;
    ASSERT_TRUE(Load(url));
    ASSERT_TRUE(PumpUntil([&] { return F()->Label1->Caption() == url; }));
    std::vector<std::string> got;
    for (const char* n : names) got.push_back(F()->WebBrowser1->FormFieldValue("menuform", n));
    EXPECT_EQ(got, c.fields);
  }

  // A patient known by her fax: the number fills the fax field only.
  Ring(Call("0556778899", "0556990001"));
  ASSERT_EQ(Form5->prenom->Caption(), "Marie");
  const std::string url = server + "/cgi-bin/orvela/sup.pl";
  ASSERT_TRUE(Load(url));
  std::vector<std::string> got;
  for (const char* n : names) got.push_back(F()->WebBrowser1->FormFieldValue("menuform", n));
  EXPECT_EQ(got, (std::vector<std::string>{"", "Marie", "", "0556778899", "12 rue des Lilas, 33000 Bordeaux", "124"}));

  // The next caller is nobody known: the form gets the number, and none of Marie's data, her id
  // least of all.
  Ring(Call("0999999999", "0556990001"));
  ASSERT_EQ(Form5->Caption(), "0999999999");
  EXPECT_EQ(Form5->id->Caption(), "");
  ASSERT_TRUE(Load(url));
  got.clear();
  for (const char* n : names) got.push_back(F()->WebBrowser1->FormFieldValue("menuform", n));
  EXPECT_EQ(got, (std::vector<std::string>{"", "", "0999999999", "", "", ""}));
  Form5->Button1Click(nullptr);
  EXPECT_EQ(F()->WebBrowser1->FormFieldValue("menuform", "iddd"), "") << "Remplir writes no stale id";
  EXPECT_TRUE(dialogs.empty());
}

}  // namespace
