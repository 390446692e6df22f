// The updater's window as the operator sees it on the screen the test runs with (ctest runs
// this program once per screen size): every text it shows fits, the button's glyph is whole,
// nothing overlaps, no English word shows. A picture of each state is left under the build
// folder for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>

#include "platform/messages/messages.h"
#include "toolkit/application.h"
#include "testsupport/layout_check.h"
#include "updater/update_window.h"

using namespace toolkit;
using testsupport::LayoutProblems;
using testsupport::LayoutRules;

namespace {

std::vector<std::string> Check(const std::string& picture) {
  for (int i = 0; i < 20; ++i) platform::ProcessMessages();
  QMainWindow* w = updater::Form1->Window();
  const QSize s = QGuiApplication::primaryScreen()->size();
  const QString dir = qEnvironmentVariable("OSTREL_BINARY_DIR") + "/screens/" + QString::number(s.width()) + "x" +
                      QString::number(s.height());
  QDir().mkpath(dir);
  w->grab().save(dir + "/update-" + QString::fromStdString(picture) + ".png", "PNG");
  LayoutRules rules;
  rules.forbiddenWords = {"Back", "Reload", "Cancel", "Yes", "No", "Open", "Save", "December", "Monday"};
  std::vector<std::string> problems = LayoutProblems(w, rules);
  if (!QGuiApplication::primaryScreen()->availableGeometry().contains(w->frameGeometry()))
    problems.push_back(picture + ": the window does not fit the screen");
  return problems;
}

class UpdaterScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    Application->SetTitle("Mise à jour");
    Application->CreateForm(updater::Form1);
    updater::Form1->Show();
  }
  void TearDown() override {
    Application->DestroyForms();
    updater::Form1 = nullptr;
  }
};

TEST_F(UpdaterScreen, EveryTextOfTheWindowFits) {
  struct Case {
    const char* picture;
    std::string text;
  };
  // The texts of the window's states, the longest ones on two lines.
  const std::string name = updater::Form1->ProgramName;
  const Case cases[] = {
      {"start", updater::Form1->Label1->Caption()},
      {"missing", "La mise à jour, ne trouve pas le fichier d'origine\r" + updater::Form1->ExeName +
                      " sur votre ordinateur."},
      {"none-newer", "Aucune nouvelle version de " + name + "\rn'est disponible sur internet."},
      {"download", "Téléchargement des mises à jour " + name + "."},
      {"unreachable",
       "Le serveur de mise à jour de " + name + " n'a pas pu être joint,\ressayez de nouveau dans un moment."},
      {"untrusted",
       "Le serveur de mise à jour de " + name + " n'a pas pu être authentifié,\raucune mise à jour n'a été installée."},
      {"redirected",
       "Le serveur de mise à jour de " + name + " renvoie vers une autre adresse,\raucune mise à jour n'a été installée."},
      {"no-answer", "Pas de réponse, essayez de nouveau dans un moment"},
  };
  for (const Case& c : cases) {
    updater::Form1->Label1->SetCaption(c.text);
    EXPECT_EQ(Check(c.picture), std::vector<std::string>()) << c.picture;
    // The status never runs into the progress bar below it.
    EXPECT_LE(updater::Form1->Label1->Top() + updater::Form1->Label1->Height(), updater::Form1->ProgressBar->Top())
        << c.picture;
  }
}

TEST_F(UpdaterScreen, TheButtonsGlyphIsWholeInBothStates) {
  auto* button = static_cast<QPushButton*>(updater::Form1->BitBtn1->Widget());
  const QSize size = button->iconSize();
  EXPECT_EQ(size, QSize(16, 16));
  const QImage normal = button->icon().pixmap(size, QIcon::Normal).toImage();
  const QImage disabled = button->icon().pixmap(size, QIcon::Disabled).toImage();
  // The arrow's tip lies in the lower middle of the picture, its shaft in the upper middle:
  // the whole arrow, not the left half of it.
  EXPECT_GT(qAlpha(normal.pixel(8, 12)), 200);
  EXPECT_GT(qAlpha(normal.pixel(9, 5)), 200);
  EXPECT_LT(qAlpha(disabled.pixel(8, 12)), qAlpha(normal.pixel(8, 12))) << "the disabled look is paler";
  updater::Form1->BitBtn1->SetEnabled(false);
  EXPECT_EQ(Check("busy"), std::vector<std::string>());
}

}  // namespace
