// Every window of the navigator as the operator sees it on the screen the test runs with
// (ctest runs this program once per screen size): captions fit, controls neither overlap nor
// get cut, every button says what it does, no English word shows, and each window fits the
// screen. A picture of each window is left under the build folder for a person to look at.
#include <QAction>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QToolButton>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "navigator/speed_bouton.h"
#include "navigator/tests/navigator_fixture.h"
#include "testsupport/layout_check.h"

namespace navtest {
namespace {

using navigator::TSpeedBouton;
using toolkit::TForm;

const std::vector<std::string> kEnglish = {"Back", "Reload", "Cancel", "Yes",   "No",
                                           "Open", "Save",   "December", "Monday"};

std::string ScreenName() {
  const QSize s = QGuiApplication::primaryScreen()->size();
  return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

// Pictures go to build/screens/<size>/<name>.png.
void SavePicture(QWidget* window, const std::string& name) {
  const QString dir = qEnvironmentVariable("OSTREL_BINARY_DIR") + "/screens/" + QString::fromStdString(ScreenName());
  QDir().mkpath(dir);
  window->grab().save(dir + "/" + QString::fromStdString(name) + ".png", "PNG");
}

class Screens : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    StartProgram();
  }

  // Shows the window, lets it settle and returns what is wrong with it.
  std::vector<std::string> Check(TForm* form, const std::string& picture, const testsupport::LayoutRules& rules) {
    if (!form->Visible()) form->Show();
    for (int i = 0; i < 20; ++i) platform::ProcessMessages();
    SavePicture(form->Window(), picture);
    std::vector<std::string> problems = testsupport::LayoutProblems(form->Window(), rules);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    if (!area.contains(form->Window()->frameGeometry()))
      problems.push_back(picture + ": the window does not fit the screen's available area");
    // No window lies over the main window's title, menu and tool bars.
    if (form != F()) {
      QWidget* bar = F()->Panel5->Widget();
      const QRect main = F()->Window()->frameGeometry();
      const QRect bars(main.topLeft(), QPoint(main.right(), bar->mapToGlobal(QPoint(0, bar->height() - 1)).y()));
      if (form->Window()->frameGeometry().intersects(bars))
        problems.push_back(picture + ": the window covers the main window's bars");
    }
    return problems;
  }

  static testsupport::LayoutRules Rules(std::set<std::pair<std::string, std::string>> overlaps = {}) {
    return {std::move(overlaps), kEnglish, {}, false};
  }
};

TEST_F(Screens, MainWindowAsStarted) {
  // The guide bar's buttons are empty until a client with guide titles is on show.
  testsupport::LayoutRules rules = Rules();
  for (int i = 1; i <= 10; ++i) rules.mayBeEmpty.insert("SpeedBouton" + std::to_string(i));
  EXPECT_EQ(Check(F(), "main", rules), std::vector<std::string>());
  // Sized to the screen's available area, title bar and borders included.
  EXPECT_EQ(F()->Window()->frameGeometry(), QGuiApplication::primaryScreen()->availableGeometry());
}

TEST_F(Screens, MainWindowWithSettingsAndGuideText) {
  F()->ConfigurationTapi1Click(F());
  // The guide bar with long titles, one with a quote, and the guide text open.
  TSpeedBouton* bar[] = {F()->SpeedBouton1, F()->SpeedBouton2, F()->SpeedBouton3, F()->SpeedBouton4,
                         F()->SpeedBouton5, F()->SpeedBouton6, F()->SpeedBouton7, F()->SpeedBouton8,
                         F()->SpeedBouton9, F()->SpeedBouton10};
  for (int i = 0; i < 10; ++i)
    F()->ShowGuideTitle(bar[i], i == 1 ? "Horaires d'ouverture du cabinet" : "Conduite à tenir en cas d'urgence");
  F()->Memo1->Lines()->Add("Appeler le 15");
  F()->ShowGuideText(true);
  F()->ComboBox1->SetVisible(true);  // as once the database session is open
  EXPECT_EQ(Check(F(), "main-settings", Rules({{"Panel2", "WebBrowser1"}})), std::vector<std::string>());
  // The title shows without the escape the caption keeps, and whole as a tooltip.
  auto* shown = F()->SpeedBouton2->Widget();
  EXPECT_EQ(F()->SpeedBouton2->Caption(), "Horaires d\\'ouverture du cabinet");
  EXPECT_EQ(shown->toolTip().toStdString(), "Horaires d'ouverture du cabinet");
  EXPECT_TRUE(F()->Splitter1->Visible()) << "the guide text panel can be resized";
}

TEST_F(Screens, SideWindows) {
  struct Case {
    TForm* form;
    const char* picture;
  };
  const Case cases[] = {{navigator::Form2, "guide"},        {navigator::Form3, "dialer"},
                        {navigator::Form5, "caller"},       {navigator::Form6, "instructions"},
                        {navigator::Form7, "white-pages"},  {navigator::Form8, "yellow-pages"},
                        {navigator::Form9, "csta-monitor"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.form, c.picture, Rules()), std::vector<std::string>()) << c.picture;
    c.form->Hide();
  }
}

TEST_F(Screens, TheCallerPopUpShowingAPerson) {
  navigator::TForm5* popup = navigator::Form5;
  popup->Show();
  // Activation clears the person shown: the call's person comes after it.
  for (int i = 0; i < 20; ++i) platform::ProcessMessages();
  popup->nom->SetCaption("DUPONT");
  popup->prenom->SetCaption("Jean-Pierre");
  popup->adresse->SetCaption("12 rue des Lilas 33000 Bordeaux");
  popup->tel->SetCaption("05 56 12 34 56");
  popup->fax->SetCaption("05 56 12 34 57");
  EXPECT_EQ(Check(popup, "caller-person", Rules()), std::vector<std::string>());
  EXPECT_EQ(popup->nom->Caption(), "DUPONT") << "the picture shows the person";
}

TEST_F(Screens, TheCallerPopUpLeavesTheOtherWindowsTitlesAndFirstFieldsFree) {
  for (TForm* other : std::initializer_list<TForm*>{navigator::Form2, navigator::Form7, navigator::Form8}) {
    for (bool popupFirst : {true, false}) {
      if (popupFirst) navigator::Form5->Show();
      other->Show();
      if (!popupFirst) navigator::Form5->Show();
      for (int i = 0; i < 20; ++i) platform::ProcessMessages();
      const QRect popup = navigator::Form5->Window()->frameGeometry();
      // The other window's title bar and its first row of controls.
      const QRect frame = other->Window()->frameGeometry();
      int firstRow = frame.height();
      for (int c = 0; c < other->ControlCount(); ++c)
        if (other->Controls(c)->Visible())
          firstRow = std::min(firstRow, other->Controls(c)->Top() + other->Controls(c)->Height());
      const int titleBar = other->Window()->geometry().top() - frame.top();
      const QRect head(frame.left(), frame.top(), frame.width(), titleBar + firstRow);
      EXPECT_FALSE(popup.intersects(head)) << other->Name() << (popupFirst ? ", pop-up first" : ", pop-up last");
      // Both keep the right edge of the screen.
      const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
      EXPECT_LE(area.right() - popup.right(), 1);
      EXPECT_TRUE(area.contains(frame)) << other->Name();
      other->Hide();
      navigator::Form5->Hide();
    }
  }
}

TEST_F(Screens, TheAgentStateChosenShowsHeldDown) {
  const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir_ + "/config"));
  std::filesystem::create_directories(dir_ + "/config/A.C.D/VOR");
  F()->SpeedButton6->Click();  // "Travail"
  if (previous.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", previous);
  EXPECT_EQ(dialogs.size(), 0u);
  for (int i = 0; i < 20; ++i) platform::ProcessMessages();
  SavePicture(F()->Window(), "main-agent-state");
  auto* held = static_cast<QToolButton*>(F()->SpeedButton6->Widget());
  EXPECT_TRUE(held->isDown());
  EXPECT_FALSE(held->isEnabled()) << "still cannot be pressed twice";
  EXPECT_EQ(held->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(128, 0, 0));
  EXPECT_FALSE(static_cast<QToolButton*>(F()->SpeedButton5->Widget())->isDown());
}

TEST_F(Screens, PasswordAndMessageBoxes) {
  using toolkit::DialogKind;
  struct Case {
    DialogKind kind;
    const char* picture;
    std::string caption;
    std::string text;
  };
  const Case cases[] = {
      {DialogKind::InputQuery, "password", navigator::kPasswordCaption, navigator::kPasswordPrompt},
      {DialogKind::InputQuery, "password-autologon", navigator::kPasswordCaption, navigator::kAutoLogonPrompt},
      {DialogKind::ShowMessage, "wrong-password", "Ostrel", navigator::kWrongPassword},
      {DialogKind::ShowMessage, "no-connection", "Ostrel", navigator::kSelectConnection},
      {DialogKind::MessageBox, "machine", "Votre adresse IP",
       navigator::TForm1::MachineInfoText("poste-accueil", "192.168.10.21")},
  };
  for (const Case& c : cases) {
    toolkit::DialogRequest request;
    request.kind = c.kind;
    request.caption = c.caption;
    request.text = c.text;
    request.buttons = {{"OK", toolkit::mrOk}, {"Annuler", toolkit::mrCancel}};
    std::unique_ptr<QDialog> dialog(toolkit::BuildDialog(request));
    dialog->show();
    for (int i = 0; i < 20; ++i) platform::ProcessMessages();
    SavePicture(dialog.get(), c.picture);
    testsupport::LayoutRules rules = Rules();
    rules.allWidgets = true;
    EXPECT_EQ(testsupport::LayoutProblems(dialog.get(), rules), std::vector<std::string>()) << c.picture;
  }
}

TEST_F(Screens, TheDatePickersCalendarIsFrench) {
  auto* picker = qobject_cast<QDateTimeEdit*>(F()->DateTimePicker1->Widget());
  ASSERT_NE(picker, nullptr);
  picker->setDate(QDate(2026, 12, 7));
  QCalendarWidget* calendar = picker->calendarWidget();
  ASSERT_NE(calendar, nullptr);
  calendar->show();
  std::vector<std::string> texts;
  for (auto* b : calendar->findChildren<QToolButton*>()) texts.push_back(b->text().toStdString());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "décembre"), texts.end());
  for (const std::string& t : texts) EXPECT_EQ(testsupport::ForbiddenWordsIn(t, kEnglish), std::vector<std::string>());
  calendar->hide();
}

TEST_F(Screens, BrowserMenusAreFrench) {
  QWebEnginePage* page = F()->WebBrowser1->View()->page();
  for (auto action : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload, QWebEnginePage::Stop,
                      QWebEnginePage::Copy, QWebEnginePage::Paste, QWebEnginePage::SavePage,
                      QWebEnginePage::ViewSource, QWebEnginePage::SelectAll})
    EXPECT_EQ(testsupport::ForbiddenWordsIn(page->action(action)->text().toStdString(), kEnglish),
              std::vector<std::string>())
        << page->action(action)->text().toStdString();
}

}  // namespace
}  // namespace navtest
