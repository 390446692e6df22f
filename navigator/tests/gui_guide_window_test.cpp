// The guide window without a database: its controls, its place at the top right of the screen,
// and what it does when the Orvela database cannot be reached.
#include <QGuiApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>

#include "navigator/guide_window.h"
#include "navigator/tests/windows_fixture.h"
#include "testsupport/layout_check.h"

using namespace navtest;
using namespace navigator;

namespace {

// Fixture that adds nothing to WindowsTest; StartProgram, UseServer, Activate and the recorded
// dialogs all come from the base.
class GuideWindow : public WindowsTest {};

// Checks the guide window's designed state straight after start-up, before any menu has shown it:
// its size, the list and memo sizes, the bold fonts, the close button's caption and the hidden
// second button.
TEST_F(GuideWindow, HasItsControlsHiddenUntilTheMenuShowsIt) {
  StartProgram();
  TForm2* g = Form2;
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->Visible());
  EXPECT_EQ(g->Width(), 547);
  EXPECT_EQ(g->Height(), 354);
  EXPECT_TRUE(g->ListBox1->Sorted());
  EXPECT_TRUE(g->ListBox1->Font().Bold());
  EXPECT_EQ(g->ListBox1->Width(), 121);
  EXPECT_EQ(g->ListBox1->Height(), 265);
  EXPECT_EQ(g->Memo1->Width(), 361);
  EXPECT_EQ(g->Memo1->Height(), 265);
  EXPECT_EQ(g->Memo1->ScrollBars(), toolkit::ssVertical);
  EXPECT_TRUE(g->Label1->Font().Bold());
  EXPECT_EQ(g->Button1->Caption(), "Fermer");
  EXPECT_FALSE(g->Button2->Visible());
  // Each control must also be reachable through FindComponent by its name, not only through its
  // member.
  for (const char* name : {"Label1", "ListBox1", "Memo1", "Button1", "Button2"})
    EXPECT_NE(g->FindComponent(name), nullptr) << name;
}

// Activation with no reachable server must show exactly one dialog, the no-connection text, and
// leave the window empty and its session closed.
TEST_F(GuideWindow, WithoutADatabaseAsksForTheConnectionAndStaysEmpty) {
  StartProgram();
  UseServer(kNoServer);
  // A caption set beforehand shows that the failed activation does not rewrite the title.
  Form2->SetCaption("MARTIN");
  // Stale list and memo contents are put in first so the counts of zero below prove that
  // activation clears them.
  Form2->ListBox1->Items()->Add("reste d'avant");
  Form2->Memo1->SetText("texte d'avant");
  ASSERT_TRUE(Activate(Form2));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, kNoConnectionText);
  EXPECT_EQ(Form2->ListBox1->Items()->Count(), 0) << "the list is emptied before the look-up";
  EXPECT_EQ(Form2->Memo1->Lines()->Count(), 0);
  EXPECT_EQ(Form2->Caption(), "MARTIN");
  EXPECT_FALSE(Form2->Session()->IsOpen());
  // Placed at the top, but below the main window's bars, its right edge one pixel short of the
  // screen's.
  QWidget* bar = F()->Panel5->Widget();
  // The window's top must equal the screen y of the bottom edge of Panel5 on the main window.
  EXPECT_EQ(Form2->Top(), bar->mapToGlobal(QPoint(0, bar->height())).y());
  // For example, with a screen 1920 wide and the window's 547, Left must be 1920 - 547 - 1 = 1372.
  EXPECT_EQ(Form2->Left(), toolkit::Screen->Width() - Form2->Width() - 1);
}

TEST_F(GuideWindow, AClickBesideTheTitlesShowsNothingAndRaisesNothing) {
  StartProgram();
  UseServer(kNoServer);
  ASSERT_TRUE(Activate(Form2));
  // Activation already recorded the no-connection box, so it is dropped here and only what the
  // click raises is counted.
  dialogs.clear();
  Form2->Memo1->SetText("texte");
  Form2->Label1->SetCaption("titre");
  Form2->ListBox1->Click();
  // The streamed text is evaluated only when the check fails, and dialogs[0] exists in that case.
  EXPECT_TRUE(dialogs.empty()) << dialogs[0].text;
  // The click empties the memo even though no title is selected, yet it leaves the label's caption
  // alone.
  EXPECT_EQ(Form2->Memo1->Lines()->Count(), 0);
  EXPECT_EQ(Form2->Label1->Caption(), "titre");
}

TEST_F(GuideWindow, FermerClosesTheWindow) {
  StartProgram();
  UseServer(kNoServer);
  ASSERT_TRUE(Activate(Form2));
  Form2->Button1->Click();
  // The close is applied only once queued messages have been processed.
  platform::ProcessMessages();
  EXPECT_FALSE(Form2->Visible());
  EXPECT_TRUE(F()->Visible());
}

// Three titles, one much longer than the others, must fit the list without being cut once
// FitTitles has run, and the window must still lie inside the available screen area.
TEST_F(GuideWindow, LongTitlesShowWholeAndTheWindowStaysOnTheScreen) {
  StartProgram();
  Form2->Show();
  for (const char* title : {"Urgences", "Consignes de l\\'après-midi et du samedi", "Horaires"})
    Form2->ListBox1->Items()->Add(title);
  Form2->FitTitles();
  // Several rounds of message processing let the widened layout settle before it is measured.
  for (int i = 0; i < 10; ++i) platform::ProcessMessages();
  auto* list = qobject_cast<QListWidget*>(Form2->ListBox1->Widget());
  ASSERT_NE(list, nullptr);
  // The widest item's size hint must not exceed the list's visible width.
  EXPECT_LE(list->sizeHintForColumn(0), list->viewport()->width()) << "a title is cut";
  EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(Form2->Window()->frameGeometry()));
  EXPECT_EQ(testsupport::LayoutProblems(Form2->Window(), {}), std::vector<std::string>());
  // Short titles leave the window as it was built.
  const int width = Form2->Width();
  // With only a short title left, FitTitles must keep the width it had after the long titles.
  Form2->ListBox1->Clear();
  Form2->ListBox1->Items()->Add("Urgences");
  Form2->FitTitles();
  EXPECT_EQ(Form2->Width(), width);
}

}  // namespace
