// The dialer window against the private MariaDB of scripts/services (seed rows listed at the top
// of standin/orvela/seed.py): the three numbers of the current client, names with apostrophes,
// accents and blanks, unknown clients, and a new look-up on each activation.
#include "navigator/dialer_window.h"
#include "navigator/tests/windows_fixture.h"

using namespace navtest;
using namespace navigator;

namespace {

class DialerDb : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    ASSERT_TRUE(DatabaseAnswers());
    StartProgram();
    UseServer(standin::DbHost());
  }
  // As the main window's "Numéroteur" does: the client's name as caption, then the window shows.
  static bool Open(const std::string& client) {
    Form3->SetCaption(client);
    return Reactivate(Form3);
  }
  static std::vector<std::string> Numbers() {
    return {Form3->Bureau->Text(), Form3->GSM->Text(), Form3->domicile->Text()};
  }
};

struct NumbersCase {
  const char* client;
  std::vector<std::string> numbers;  // office, mobile, home
};

TEST_F(DialerDb, ShowsTheOfficeMobileAndHomeNumbersOfTheClient) {
  const NumbersCase cases[] = {
      {"MARTIN", {"0556123456", "0611223344", "0556987654"}},
      {"D'ARGENSON", {"0147223344", "0678451236", ""}},  // no home number (NULL)
      {"LEFÈVRE", {"0388451200", "0645127788", "0388451299"}},
      {"SAINT MARTIN", {"0240125566", "0766123490", ""}},
  };
  for (const NumbersCase& c : cases) {
    SCOPED_TRACE(c.client);
    ASSERT_TRUE(Open(c.client));
    EXPECT_EQ(Numbers(), c.numbers);
    EXPECT_EQ(Form3->Caption(), c.client);
  }
  EXPECT_TRUE(dialogs.empty());
  EXPECT_TRUE(Form3->Session()->IsOpen());
}

TEST_F(DialerDb, AnUnknownClientLeavesTheNumbersEmpty) {
  const char* clients[] = {"INCONNU", "", "x' OR '1'='1", "MARTIN\\", "MARTIN' -- "};
  for (const char* client : clients) {
    SCOPED_TRACE(client);
    ASSERT_TRUE(Open("MARTIN"));
    ASSERT_EQ(Numbers()[0], "0556123456");
    ASSERT_TRUE(Open(client));
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"", "", ""})) << "cleared, and nothing found";
    EXPECT_EQ(Form3->Caption(), client);
  }
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(DialerDb, EachActivationRepeatsTheLookUp) {
  ASSERT_TRUE(Open("MARTIN"));
  Form3->Bureau->SetText("0000");
  Form3->ComboBox_Privileges->SetItemIndex(1);
  ASSERT_TRUE(Reactivate(Form3));
  EXPECT_EQ(Numbers()[0], "0556123456");
  EXPECT_EQ(Form3->ComboBox_Privileges->ItemIndex(), 0);
  // The look-up button of the kit runs the same query.
  Form3->GSM->SetText("");
  Form3->Button5->Click();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"0556123456", "0611223344", "0556987654"}));
}

TEST_F(DialerDb, ALookUpAfterTheServerWentAwayAsksForTheConnection) {
  ASSERT_TRUE(Open("MARTIN"));
  // The look-up opens a new connection to the address now in the main window.
  UseServer(kNoServer);
  Form3->Bureau->SetText("");
  Form3->Button5->Click();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, kNoConnectionText);
  EXPECT_EQ(Form3->Bureau->Text(), "");
  EXPECT_EQ(Form3->Caption(), "MARTIN");
  EXPECT_FALSE(Form3->Session()->IsOpen());
}

}  // namespace
