// The menus against the stand-in Orvela server (scripts/services start): the script items'
// requests reach the server as the menu gives them, and a password goes out only when right.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "navigator/tests/navigator_fixture.h"
#include "standin/orvela/service_env.h"

using namespace navtest;
using namespace navigator;

namespace {

bool ServerAnswers() { return standin::StandinAnswers(); }

std::string Address() { return standin::StandinAddress(); }

// How many requests of the server's log asked for exactly that target.
size_t Logged(const std::string& target) {
  // Counts whole lines of the log that start with "GET", a tab, the target and a tab, so the match
  // is exact: "/cgi-bin/orvela/bon.pl" does not count a line for
  // "/cgi-bin/orvela/bon.pl?base=MARTIN".
  size_t n = 0;
  std::istringstream log(ReadFile(standin::StandinLog()));
  for (std::string line; std::getline(log, line);)
    if (line.rfind("GET\t" + target + "\t", 0) == 0) ++n;
  return n;
}

class MenusOnServer : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_TRUE(ServerAnswers()) << "no stand-in server on " << Address()
                                 << " (run scripts/services start, or scripts/test)";
    StartProgram();
    F()->ComboBox_2->SetText(Address());
  }

  // Every dialog is recorded in dialogs and answered with mrOk; an input query also gets the given
  // text as its value.
  void AnswerPassword(const std::string& text) {
    toolkit::SetDialogResponder([this, text](toolkit::DialogRequest& r) {
      dialogs.push_back({r.kind, r.type, r.caption, r.text});
      if (r.kind == toolkit::DialogKind::InputQuery) r.value = text;
      return toolkit::mrOk;
    });
  }

  // Walks the main menu one caption per level and takes the first item whose caption matches. Any
  // caption missing gives nullptr, and an empty path gives the root item.
  static toolkit::TMenuItem* Item(const std::vector<std::string>& path) {
    toolkit::TMenuItem* item = F()->MainMenu1->Items();
    for (const std::string& caption : path) {
      toolkit::TMenuItem* next = nullptr;
      for (int i = 0; i < item->Count() && !next; ++i)
        if (item->Items(i)->Caption() == caption) next = item->Items(i);
      if (!next) return nullptr;
      item = next;
    }
    return item;
  }
};

TEST_F(MenusOnServer, ScriptItemsRequestTheirScriptFromTheServer) {
  const struct {
    std::vector<std::string> menu;
    std::string target;
  } cases[] = {
      {{"Orvela", "Retour orvela"}, "/cgi-bin/orvela/bon.pl"},
      {{"es."}, "/cgi-bin/orvela/attentet.pl?nrv=message"},
      {{"Clients", "Orvela client"}, "/cgi-bin/clients/bon1.pl"},
      {{"Divers", "Gestion des annonces"}, "/cgi-bin/aannonce/recevoir.pl"},
      {{"Statistique", "Télé-opérateurs facturés"}, "/cgi-bin/orvela/ss1.pl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    toolkit::TMenuItem* item = Item(c.menu);
    ASSERT_NE(item, nullptr);
    // The log holds requests from earlier runs, so only a rise above this count shows that the
    // click sent the request.
    const size_t before = Logged(c.target);
    item->Click();
    ASSERT_TRUE(WaitForPage("http://" + Address() + c.target)) << F()->WebBrowser1->LocationURL();
    EXPECT_TRUE(PumpUntil([&] { return Logged(c.target) > before; }));
  }
}

TEST_F(MenusOnServer, ThePasswordReachesTheServerOnlyWhenRight) {
  // A wrong answer first: it must never be sent, even once the right one has gone out.
  const std::string wrongTarget = "/cgi-bin/orvela/acces.pl?pass=Vrok";
  const std::string rightTarget = "/cgi-bin/orvela/acces.pl?pass=vrok";
  // Both counts are taken before any click, so each one measures only what this test sends.
  const size_t wrongBefore = Logged(wrongTarget);
  const size_t rightBefore = Logged(rightTarget);
  // The wrong answer is tried first and the right one second, and each click answers with the text
  // set just before it.
  for (const char* typed : {"Vrok", "vrok"}) {
    AnswerPassword(typed);
    Item({"Clients", "Mot de passe clients"})->Click();
  }
  ASSERT_TRUE(WaitForPage("http://" + Address() + rightTarget)) << F()->WebBrowser1->LocationURL();
  EXPECT_TRUE(PumpUntil([&] { return Logged(rightTarget) > rightBefore; }));
  EXPECT_EQ(Logged(wrongTarget), wrongBefore);
}

}  // namespace
