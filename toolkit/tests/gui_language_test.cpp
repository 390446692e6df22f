// Both programs speak French whatever the environment's locale: the widgets' own texts come
// from Qt's French catalogue and dates are shown with French names.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QDate>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <memory>

#include "toolkit/application.h"

using namespace toolkit;

namespace {

class French : public ::testing::Test {
 protected:
  void SetUp() override { Application->Initialize(); }
};

TEST_F(French, DatesAreShownWithFrenchNames) {
  QLocale locale;
  EXPECT_EQ(locale.monthName(12).toStdString(), "décembre");
  EXPECT_EQ(locale.dayName(1).toStdString(), "lundi");
  EXPECT_EQ(locale.toString(QDate(2026, 12, 7), QLocale::LongFormat).toStdString(), "lundi 7 décembre 2026");

  // The drop-down calendar of the date picker names the month and the days in French.
  QCalendarWidget calendar;
  calendar.setSelectedDate(QDate(2026, 12, 7));
  calendar.show();
  std::vector<std::string> buttons;
  for (auto* b : calendar.findChildren<QToolButton*>()) buttons.push_back(b->text().toStdString());
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "décembre"), buttons.end());
  EXPECT_EQ(std::find(buttons.begin(), buttons.end(), "December"), buttons.end());
}

TEST_F(French, StandardButtonsAndMenusAreFrench) {
  struct Case {
    QDialogButtonBox::StandardButton button;
    const char* text;
  };
  const Case cases[] = {{QDialogButtonBox::Cancel, "Annuler"}, {QDialogButtonBox::Yes, "Oui"},
                        {QDialogButtonBox::No, "Non"},        {QDialogButtonBox::Open, "Ouvrir"},
                        {QDialogButtonBox::Save, "Enregistrer"}};
  QDialogButtonBox box;
  for (const Case& c : cases) {
    QString text = box.addButton(c.button)->text();
    EXPECT_EQ(text.remove('&').toStdString(), c.text);
  }
  // The edit boxes' own menu.
  QLineEdit edit;
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  std::vector<std::string> entries;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) entries.push_back(a->text().remove('&').section('\t', 0, 0).toStdString());
  for (const char* english : {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"})
    EXPECT_EQ(std::find(entries.begin(), entries.end(), english), entries.end()) << english;
  EXPECT_NE(std::find(entries.begin(), entries.end(), "Copier"), entries.end());
}

}  // namespace
