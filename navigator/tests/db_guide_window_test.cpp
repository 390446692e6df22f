// The guide window against the private MariaDB of scripts/services (seed rows listed at the top
// of standin/orvela/seed.py): the titles of the current client, the text of a title, client
// names and titles holding apostrophes, reloading on each activation, and the connection's life.
#include <algorithm>

#include "navigator/guide_window.h"
#include "navigator/tests/windows_fixture.h"

using namespace navtest;
using namespace navigator;

namespace {

class GuideDb : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // A fatal failure here returns from SetUp, and gtest then runs no test body.
    ASSERT_TRUE(DatabaseAnswers());
    StartProgram();
    UseServer(standin::DbHost());
  }
  // As the main window's "Guide" does: the client's name as caption, then the window shows.
  static bool Open(const std::string& client) {
    Form2->SetCaption(client);
    return Reactivate(Form2);
  }
  // The list box's items as strings, in the window's own order.
  static std::vector<std::string> Titles() { return Items(*Form2->ListBox1->Items()); }
  // Takes a copy so the caller's vector keeps its order; comparing two sorted copies checks the
  // titles and their counts, not the order shown.
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Chooses a title as a click on it does.
  static bool Choose(const std::string& title) {
    // IndexOf gives -1 for a title not listed, so the caller's ASSERT stops the test instead of
    // clicking with no item chosen.
    const int i = Form2->ListBox1->Items()->IndexOf(title);
    if (i < 0) return false;
    // The index is set before Click so the click handler reads the chosen title.
    Form2->ListBox1->SetItemIndex(i);
    Form2->ListBox1->Click();
    return true;
  }
  // Titles of a client read straight from the table.
  static std::vector<std::string> TableTitles(const std::string& whereClient) {
    // A session of its own, apart from the window's, so the expected titles come straight from the
    // table; EXPECT rather than ASSERT because ASSERT only works in a function returning void.
    MysqlSession s;
    EXPECT_TRUE(s.Open(standin::DbHost()));
    std::vector<std::string> out;
    // whereClient goes into the SQL as it is, so callers pass a quoted literal, e.g. 'SAINT
    // MARTIN'.
    for (const auto& row : s.Query("SELECT titre FROM guide WHERE client=" + whereClient).rows) out.push_back(row[0]);
    return out;
  }
};

TEST_F(GuideDb, ListsTheTitlesOfTheClientWithTheirApostrophes) {
  ASSERT_TRUE(Open("MARTIN"));
  const std::vector<std::string> expected = {
      "Accès handicapés",     "Adresse du cabinet",   "Congés",
      "Conduite à tenir en cas d'urgence", "Documents à fournir", "Horaires d'ouverture",
      "Messages urgents",     "Moyens de paiement",   "Numéros utiles",
      "Prise de rendez-vous", "Remplaçant",           "Tarifs"};
  // Both sides sorted: the twelve titles must match, whatever order the window lists them in.
  EXPECT_EQ(Sorted(Titles()), Sorted(expected));
  EXPECT_EQ(Form2->Caption(), "MARTIN");
  EXPECT_TRUE(Form2->Session()->IsOpen());
  EXPECT_TRUE(dialogs.empty());
}

struct TitleCase {
  const char* title;
  std::vector<std::string> lines;
};

TEST_F(GuideDb, AChosenTitleShowsItsTextLineByLine) {
  ASSERT_TRUE(Open("MARTIN"));
  const TitleCase cases[] = {
      {"Horaires d'ouverture",
       {"Du lundi au vendredi de 8h30 à 12h et de 14h à 19h.", "Le samedi matin sur rendez-vous uniquement."}},
      {"Conduite à tenir en cas d'urgence",
       {"Si l'appelant décrit une urgence vitale, lui dire d'appeler le 15.",
        "Prévenir ensuite le client sur son portable."}},
      {"Remplaçant", {"Pendant les congés, le Dr Morel assure les urgences au 05 56 44 12 12."}},
      {"Tarifs", {"Consultation : 26,50 €.", "Visite à domicile : 36,50 € (majoration de nuit après 20h)."}},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(Choose(c.title));
    EXPECT_EQ(Form2->Label1->Caption(), c.title);
    // The lines are compared whole, so text left from the previous title would show up as extra
    // lines.
    EXPECT_EQ(Items(*Form2->Memo1->Lines()), c.lines) << "one title's text, not appended to the last";
    EXPECT_EQ(Form2->Caption(), "MARTIN");
  }
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(GuideDb, AClientNameWithAnApostropheFindsItsGuide) {
  // The C++ literal gives the SQL text 'D\'ARGENSON', where the backslash escapes the apostrophe
  // in MariaDB's default mode.
  const std::vector<std::string> expected = TableTitles("'D\\'ARGENSON'");
  ASSERT_FALSE(expected.empty()) << "the seed gives every client guide titles";
  ASSERT_TRUE(Open("D'ARGENSON"));
  EXPECT_EQ(Form2->Caption(), "D'ARGENSON");
  EXPECT_EQ(Sorted(Titles()), Sorted(expected));
  // expected[0] is the first row the table returned, and the check above ensures there is one.
  ASSERT_TRUE(Choose(expected[0]));
  EXPECT_GT(Form2->Memo1->Lines()->Count(), 0);
  EXPECT_EQ(Form2->Caption(), "D'ARGENSON");
}

struct ClientCase {
  const char* caption;
  const char* why;
};

TEST_F(GuideDb, AClientWithoutGuideGivesAnEmptyListAndKeepsItsName) {
  const ClientCase cases[] = {
      {"INCONNU", "no such client"},
      {"", "no client at all"},
      {"x' OR '1'='1", "a quote in the name cannot widen the query"},
      {"MARTIN\\", "a backslash cannot swallow the closing quote"},
  };
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(Open(c.caption));
    // The count is printed so a failure shows how many titles leaked into the list.
    EXPECT_TRUE(Titles().empty()) << Titles().size() << " titles";
    EXPECT_EQ(Form2->Caption(), c.caption);
  }
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(GuideDb, EachActivationReloadsTheListAndEmptiesTheText) {
  ASSERT_TRUE(Open("MARTIN"));
  const std::vector<std::string> first = Titles();
  ASSERT_TRUE(Choose("Tarifs"));
  ASSERT_GT(Form2->Memo1->Lines()->Count(), 0);
  // Activated again with the same caption; the in-order comparison with first fails if the list
  // was appended to rather than reloaded.
  ASSERT_TRUE(Reactivate(Form2));
  EXPECT_EQ(Titles(), first) << "reloaded, not appended";
  EXPECT_EQ(Form2->Memo1->Lines()->Count(), 0) << Form2->Memo1->Text();
  // Another client chosen from the main window replaces the list.
  ASSERT_TRUE(Open("SAINT MARTIN"));
  EXPECT_EQ(Sorted(Titles()), Sorted(TableTitles("'SAINT MARTIN'")));
}

TEST_F(GuideDb, ClosingTheWindowClosesItsConnection) {
  ASSERT_TRUE(Open("MARTIN"));
  ASSERT_TRUE(Form2->Session()->IsOpen());
  Form2->Button1->Click();
  // Lets the close run before the window and session are checked.
  platform::ProcessMessages();
  EXPECT_FALSE(Form2->Visible());
  EXPECT_FALSE(Form2->Session()->IsOpen());
  // Shown again, it reconnects.
  ASSERT_TRUE(Open("MARTIN"));
  EXPECT_TRUE(Form2->Session()->IsOpen());
  // Twelve, the number of MARTIN's titles listed in the first test.
  EXPECT_EQ(Titles().size(), 12u);
}

TEST_F(GuideDb, ARefusedTextQueryShowsTheErrorInTheCaption) {
  ASSERT_TRUE(Open("MARTIN"));
  ASSERT_TRUE(Form2->ListBox1->Items()->Count() > 0);
  // The connection is gone between the list and the click.
  Form2->Session()->Close();
  ASSERT_TRUE(Choose("Tarifs"));
  EXPECT_EQ(Form2->Caption(), "Erreur table vide");
  EXPECT_EQ(Form2->Memo1->Lines()->Count(), 0);
}

}  // namespace
