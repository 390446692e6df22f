// How the toolkit draws windows for the operator: whole-window bounds, windows that belong to
// the main window, the always-on-top window that never hides another's title, captions that
// fit, and the layout check that finds what is drawn wrong.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QToolButton>

#include "platform/messages/messages.h"
#include "toolkit/application.h"
#include "toolkit/extctrls.h"
#include "testsupport/layout_check.h"

using namespace toolkit;
using testsupport::LayoutProblems;
using testsupport::LayoutRules;

namespace {

// Twenty passes of the message loop let pending window-system events such as frame and activation
// arrive before geometry is read.
void Settle() {
  for (int i = 0; i < 20; ++i) platform::ProcessMessages();
}

class WindowLook : public ::testing::Test {
 protected:
  void SetUp() override { Application->Initialize(); }
  // All forms are destroyed and the application is reinitialised, so the next test's first NewForm
  // becomes the main form again.
  void TearDown() override {
    Application->DestroyForms();
    Application->Initialize();
  }
  // Each form comes from CreateForm with a local null reference, so the first one a test makes is
  // the main form. The name is set only after creation.
  static TForm* NewForm(const char* name) {
    TForm* f = nullptr;
    Application->CreateForm(f);
    f->SetName(name);
    return f;
  }
};

// A form's bounds are those of the whole framed window. Its client area is therefore narrower than
// the 300 asked for.
TEST_F(WindowLook, BoundsAreThoseOfTheWholeWindow) {
  TForm* main = NewForm("Main");
  main->Show();
  Settle();
  TForm* f = NewForm("Side");
  f->SetBounds(40, 30, 300, 200);
  f->Show();
  Settle();
  // The frame the window system draws lies inside the bounds asked for.
  EXPECT_EQ(f->Window()->frameGeometry(), QRect(40, 30, 300, 200));
  EXPECT_EQ(f->Width(), 300);
  EXPECT_EQ(f->Height(), 200);
  EXPECT_LT(f->ClientWidth(), 300);
  // A client size stays what was asked for, the window growing by its frame.
  f->SetClientWidth(250);
  f->SetClientHeight(120);
  Settle();
  EXPECT_EQ(f->ClientWidth(), 250);
  EXPECT_EQ(f->ClientHeight(), 120);
  EXPECT_EQ(f->Width(), f->Window()->frameGeometry().width());
}

// The window is placed with its right edge on the available area's edge, before its frame is
// known. If that edge is 1919, the left is 1720. After showing, the frame's right edge must still
// be 1919 and inside the area.
TEST_F(WindowLook, SizedBeforeItsFrameIsKnownAWindowStillFitsAgainstTheRightEdge) {
  TForm* f = NewForm("Main");
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  f->SetBounds(area.right() + 1 - 200, 0, 200, 150);  // against the right edge
  f->Show();
  Settle();
  EXPECT_EQ(f->Window()->frameGeometry().right(), area.right());
  EXPECT_TRUE(area.contains(f->Window()->frameGeometry()));
}

// A later form's window is parented to the main form's window yet remains a top-level window. When
// the main form is freed, the parent is cleared and the side form can still be shown.
TEST_F(WindowLook, LaterWindowsBelongToTheMainWindowAndOutliveIt) {
  TForm* main = NewForm("Main");
  TForm* side = NewForm("Side");
  EXPECT_EQ(side->Window()->parentWidget(), main->Window());
  EXPECT_TRUE(side->Window()->isWindow()) << "still a window of its own";
  main->Free();
  ASSERT_NE(side->Window(), nullptr);
  EXPECT_EQ(side->Window()->parentWidget(), nullptr);
  side->Show();
  EXPECT_TRUE(side->Window()->isVisible());
}

// The stay-on-top pop-up spans 500..780 across and 0..80 down. "Other" at x 400..750 overlaps it,
// so in either show order Other must be pushed below the pop-up's bottom edge while keeping its
// left of 400.
TEST_F(WindowLook, AnAlwaysOnTopWindowNeverCoversAnothersTitleOrFirstRow) {
  NewForm("Main");
  TForm* popup = NewForm("Popup");
  popup->SetBorderStyle(bsToolWindow);
  popup->SetFormStyle(fsStayOnTop);
  popup->SetBounds(500, 0, 280, 80);
  TForm* other = NewForm("Other");
  other->SetBounds(400, 0, 350, 300);
  auto* edit = MakeControl<TEdit>(other, other, "Edit1", 8, 8, 100, 21);
  (void)edit;
  struct Case {
    const char* order;
    bool popupFirst;
  };
  // Both forms are hidden and Other is reset before each order, so the second case starts from the
  // same layout.
  for (const Case& c : {Case{"pop-up first", true}, Case{"pop-up last", false}}) {
    other->Hide();
    popup->Hide();
    other->SetBounds(400, 0, 350, 300);
    if (c.popupFirst) {
      popup->Show();
      other->Show();
    } else {
      other->Show();
      popup->Show();
    }
    Settle();
    EXPECT_EQ(popup->Top(), 0) << c.order << ": the pop-up keeps its place";
    EXPECT_GT(other->Top(), popup->Top() + popup->Height() - 1) << c.order;
    EXPECT_EQ(other->Left(), 400) << c.order;
    // Placed again by code, it still keeps clear.
    other->SetTop(0);
    EXPECT_GE(other->Top(), popup->Top() + popup->Height()) << c.order;
  }
  // A window out of the pop-up's way stays where it is.
  other->SetBounds(0, 0, 300, 200);
  EXPECT_EQ(other->Top(), 0);
}

// A caption wider than 89 pixels is shown cut with an ellipsis that fits within 89-8 pixels. The
// full caption goes into the tooltip. Caption() still returns the full text, while SetShownCaption
// changes only what is drawn.
TEST_F(WindowLook, SpeedButtonCaptionsFitAndTheHeldDownStateKeepsItsColour) {
  TForm* f = NewForm("Main");
  auto* b = MakeControl<TSpeedButton>(f, f, "SpeedButton1", 0, 0, 89, 22);
  auto* q = static_cast<QToolButton*>(b->Widget());
  f->Show();
  b->SetCaption("Conduite à tenir en cas d\\'urgence");
  EXPECT_EQ(b->Caption(), "Conduite à tenir en cas d\\'urgence");
  EXPECT_TRUE(q->text().endsWith(QChar(0x2026))) << q->text().toStdString();
  EXPECT_LE(q->fontMetrics().horizontalAdvance(q->text()), 89 - 8);
  EXPECT_EQ(q->toolTip().toStdString(), "Conduite à tenir en cas d\\'urgence");
  b->SetShownCaption("Congés");
  EXPECT_EQ(q->text().toStdString(), "Congés");
  EXPECT_EQ(q->toolTip().toStdString(), "Congés");
  EXPECT_EQ(b->Caption(), "Conduite à tenir en cas d\\'urgence") << "the caption keeps its value";
  b->SetCaption("Service");
  EXPECT_EQ(q->text().toStdString(), "Service");
  // Once the caption fits, the tooltip is cleared.
  EXPECT_EQ(q->toolTip().toStdString(), "") << "a caption that fits needs no tooltip";

  // While the button is both disabled and held down, its disabled text colour is the font's
  // maroon, RGB 128,0,0. Releasing it and enabling it again removes that colour.
  b->Font().SetColor(clMaroon);
  b->SetEnabled(false);
  b->SetDown(true);
  EXPECT_TRUE(q->isDown());
  EXPECT_EQ(q->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(128, 0, 0));
  b->SetDown(false);
  b->SetEnabled(true);
  EXPECT_FALSE(q->isDown());
  EXPECT_NE(q->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(128, 0, 0));
}

// A word-wrapped label keeps its 310 width. Its height grows to at least Qt's heightForWidth(310)
// and to at least two lines, since the caption holds a line break.
TEST_F(WindowLook, AWrappedLabelKeepsItsWidthAndTakesTheHeightOfItsLines) {
  TForm* f = NewForm("Main");
  auto* l = MakeControl<TLabel>(f, f, "Label1", 8, 40, 310, 13);
  l->SetWordWrap(true);
  l->SetCaption("Pour rechercher une nouvelle version de ostrel\rVeuillez cliquer sur le bouton \"Mise à jour\".");
  EXPECT_EQ(l->Width(), 310);
  const auto* q = static_cast<QLabel*>(l->Widget());
  EXPECT_GE(l->Height(), q->heightForWidth(310));
  EXPECT_GE(l->Height(), 2 * q->fontMetrics().height());
}

TEST_F(WindowLook, TheLayoutCheckFindsWhatIsDrawnWrong) {
  struct Case {
    const char* fault;
    std::function<void(TForm*)> build;
    // An empty string means the case must report no problem at all. Otherwise exactly one problem
    // is expected, and it must start with this text.
    std::string expected;  // the start of the one problem found; empty: none
  };
  const std::vector<Case> cases = {
      {"nothing wrong",
       [](TForm* f) {
         MakeControl<TButton>(f, f, "Button1", 8, 8, 90, 25)->SetCaption("Recherche");
         MakeControl<TLabel>(f, f, "Label1", 8, 40, 80, 13)->SetCaption("Nom");
       },
       ""},
      {"caption too wide",
       [](TForm* f) { MakeControl<TButton>(f, f, "Button1", 8, 8, 30, 25)->SetCaption("Pages blanches"); },
       "Button1: caption \"Pages blanches\" is wider than its button"},
      {"overlap",
       [](TForm* f) {
         MakeControl<TEdit>(f, f, "Edit1", 8, 8, 100, 21);
         MakeControl<TEdit>(f, f, "Edit2", 50, 15, 100, 21);
       },
       "Edit1 and Edit2 overlap"},
      {"cut by its parent",
       [](TForm* f) {
         auto* p = MakeControl<TPanel>(f, f, "Panel1", 0, 0, 100, 50);
         MakeControl<TEdit>(f, p, "Edit1", 60, 8, 100, 21);
       },
       "Edit1: cut by its parent Panel1"},
      {"empty button", [](TForm* f) { MakeControl<TButton>(f, f, "Button1", 8, 8, 30, 25); },
       "Button1: button with neither caption, glyph nor tooltip"},
      {"flat button seen only on hover",
       [](TForm* f) {
         auto* b = MakeControl<TSpeedButton>(f, f, "SpeedButton1", 8, 8, 23, 22);
         b->SetFlat(true);
         b->SetHint("Guide");
       },
       "SpeedButton1: flat button with only a tooltip shows nothing"},
      {"English word",
       [](TForm* f) { MakeControl<TButton>(f, f, "Button1", 8, 8, 90, 25)->SetCaption("Cancel"); },
       "Button1: English word \"Cancel\""},
      {"word inside another word is no fault",
       [](TForm* f) { MakeControl<TLabel>(f, f, "Label1", 8, 8, 120, 13)->SetCaption("Nom, Noémie"); }, ""},
  };
  for (const Case& c : cases) {
    TForm* f = NewForm("Main");
    f->SetBounds(0, 0, 400, 300);
    c.build(f);
    f->Show();
    Settle();
    // The second member of LayoutRules lists "Cancel" and "No". The cases expect a caption equal
    // to "Cancel" to be reported as English.
    const auto problems = LayoutProblems(f->Window(), LayoutRules{{}, {"Cancel", "No"}, {}});
    if (c.expected.empty()) {
      EXPECT_EQ(problems, std::vector<std::string>()) << c.fault;
    } else {
      ASSERT_EQ(problems.size(), 1u) << c.fault << ": " << (problems.empty() ? "" : problems[0]);
      // rfind with position 0 only matches at the start of the string, so the test checks that the
      // problem begins with the expected text.
      EXPECT_EQ(problems[0].rfind(c.expected, 0), 0u) << c.fault << ": " << problems[0];
    }
    // Forms are destroyed after each case, so every build starts on a fresh main form.
    Application->DestroyForms();
  }
}

}  // namespace
