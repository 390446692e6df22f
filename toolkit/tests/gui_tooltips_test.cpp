// Every tooltip the toolkit shows is drawn as plain text: markup from a page, a peer or the
// database appears as its own characters, hovered with real mouse events.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "testsupport/tooltip.h"
#include "toolkit/application.h"
#include "toolkit/extctrls.h"

using namespace toolkit;

namespace {

// Samples of markup: an image reference, a heading, inline styling with a bare ampersand, and a
// table. A tooltip must draw each one as its own characters.
const char* const kMarkup[] = {
    "<img src=/etc/ostrel-absent.png>",
    "<h1>Urgences</h1>",
    "<b>gras</b> & <i>penché</i>",
    "<table><tr><td>case</td></tr></table>",
};

class ToolTips : public ::testing::Test {
 protected:
  // The form is made with new, so AfterConstruction is called before the form is sized. TearDown
  // hides any tooltip still showing before freeing the form.
  void SetUp() override {
    Application->Initialize();
    form_ = new TForm(Application);
    form_->AfterConstruction();
    form_->SetBounds(0, 0, 400, 200);
  }
  void TearDown() override {
    QToolTip::hideText();
    form_->Free();
  }
  TForm* form_ = nullptr;
};

TEST_F(ToolTips, OutsideTextIsShownAsItsOwnCharacters) {
  struct Member {
    const char* name;
    // Makes a control carrying the text as its tooltip; returns the widget to hover.
    std::function<QWidget*(TForm*, const std::string&)> make;
  };
  // Four routes by which outside text becomes a tooltip: a hint, a speed button's hint, a caption
  // too wide for its 40-pixel button, and a shown caption that differs from the caption.
  const Member members[] = {
      {"a control's hint", [](TForm* f, const std::string& text) {
         auto* b = new TButton(f);
         b->SetBounds(10, 10, 120, 30);
         b->SetCaption("ok");
         b->SetHint(text);
         return b->Widget();
       }},
      {"a speed button's hint", [](TForm* f, const std::string& text) {
         auto* b = new TSpeedButton(f);
         b->SetBounds(10, 10, 120, 30);
         b->SetCaption("CTI");
         b->SetHint(text);
         return b->Widget();
       }},
      {"a caption cut to fit", [](TForm* f, const std::string& text) {
         auto* b = new TSpeedButton(f);
         b->SetBounds(10, 10, 40, 30);
         b->SetCaption(text + " et la suite, bien trop longue pour le bouton");
         return b->Widget();
       }},
      {"a caption shown differently", [](TForm* f, const std::string& text) {
         auto* b = new TSpeedButton(f);
         b->SetBounds(10, 10, 380, 30);
         b->SetCaption("valeur");
         b->SetShownCaption(text);
         return b->Widget();
       }},
  };
  form_->Show();
  for (const Member& m : members) {
    for (const char* markup : kMarkup) {
      SCOPED_TRACE(std::string(m.name) + ": " + markup);
      QWidget* w = m.make(form_, markup);
      const QString held = w->toolTip();
      // The check uses startsWith because the cut-caption case appends further text to the markup
      // before it becomes the tooltip.
      ASSERT_TRUE(held.startsWith(QString::fromUtf8(markup))) << held.toStdString();
      QLabel* tip = testsupport::HoverForToolTip(w, QPoint(5, 5));
      ASSERT_NE(tip, nullptr) << "no tooltip shown";
      // The label the tooltip draws must hold exactly the held tooltip text, with no tags
      // interpreted.
      EXPECT_EQ(testsupport::DrawnText(tip).toStdString(), held.toStdString());
      QToolTip::hideText();
      // Each control is deleted before the next one is made at the same bounds, so the hover
      // reaches only the new one.
      delete w;
    }
  }
}

// A menu that shows its items' tooltips shows their hints as plain text too.
TEST_F(ToolTips, AMenuItemsTooltipIsShownAsItsOwnCharacters) {
  QMenu menu;
  menu.setToolTipsVisible(true);
  for (const char* markup : kMarkup) {
    SCOPED_TRACE(markup);
    menu.clear();
    QAction* a = menu.addAction(QStringLiteral("Messages en attentes"));
    a->setToolTip(QString::fromUtf8(markup));
    // The menu is popped up and waited for until exposed. Only then does actionGeometry give a
    // point that the hover can reach.
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QLabel* tip = testsupport::HoverForToolTip(&menu, menu.actionGeometry(a).center());
    ASSERT_NE(tip, nullptr) << "no tooltip shown";
    EXPECT_EQ(testsupport::DrawnText(tip).toStdString(), markup);
    QToolTip::hideText();
    menu.hide();
  }
}

}  // namespace
