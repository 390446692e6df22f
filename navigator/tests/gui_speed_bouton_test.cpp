// The hover button: entering and leaving fire their events once each; without handlers it is a
// plain speed button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QToolButton>

#include "navigator/speed_bouton.h"
#include "toolkit/forms.h"

using namespace navigator;

namespace {

// Sends a synthetic enter event straight to the widget, with all three positions the same local
// point, so no real cursor is needed.
void Enter(QWidget* w) {
  QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(w, &e);
}
void Leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

// One case: which hover handlers are assigned, and the event names expected, in order.
struct HoverCase {
  const char* label;
  bool over, out;  // handlers assigned
  std::vector<std::string> expected;
};

class Hover : public ::testing::TestWithParam<HoverCase> {};

TEST_P(Hover, EnterAndLeaveFireTheAssignedEventsOnceEach) {
  toolkit::TForm form(nullptr);
  auto* b = new TSpeedBouton(&form);
  b->SetParent(&form);
  b->SetFlat(true);
  b->SetCaption("Guide");
  std::vector<std::string> seen;
  // An unassigned handler must never be called, so the "none" case expects an empty sequence.
  if (GetParam().over)
    b->OnMouseover = [&](toolkit::TObject* s) {
      EXPECT_EQ(s, b);
      seen.push_back("over");
    };
  if (GetParam().out)
    b->OnMouseOut = [&](toolkit::TObject* s) {
      EXPECT_EQ(s, b);
      seen.push_back("out");
    };
  int clicks = 0;
  b->OnClick = [&](toolkit::TObject*) { ++clicks; };
  Enter(b->Widget());
  Leave(b->Widget());
  // The comparison is ordered, so "over" must come before "out" and neither may repeat.
  EXPECT_EQ(seen, GetParam().expected);
  b->Click();
  EXPECT_EQ(clicks, 1) << "the click still works as on a plain speed button";
  // The cast assumes the button's widget is a QToolButton, where SetFlat(true) appears as
  // autoRaise.
  EXPECT_TRUE(static_cast<QToolButton*>(b->Widget())->autoRaise()) << "flat stays flat";
}

// Each label becomes the test name's suffix, e.g.
// Cases/Hover.EnterAndLeaveFireTheAssignedEventsOnceEach/over_only.
INSTANTIATE_TEST_SUITE_P(Cases, Hover,
                         ::testing::Values(HoverCase{"both", true, true, {"over", "out"}},
                                           HoverCase{"over_only", true, false, {"over"}},
                                           HoverCase{"out_only", false, true, {"out"}},
                                           HoverCase{"none", false, false, {}}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
