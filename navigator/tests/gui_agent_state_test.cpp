// The agent-state buttons of the main window and their command files under the
// application-data folder.
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "navigator/tests/navigator_fixture.h"
#include "toolkit/graphics.h"

namespace navtest {
namespace {

class AgentStateTest : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadConfig_ = old != nullptr;
    if (old) oldConfig_ = old;
    config_ = dir_ + "/config";
    vor_ = config_ + "/A.C.D/VOR/";
    std::filesystem::create_directories(vor_);
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    StartProgram();
  }
  void TearDown() override {
    NavigatorTest::TearDown();
    if (hadConfig_)
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  static toolkit::TSpeedButton* Button(int i) {
    toolkit::TSpeedButton* b[] = {F()->SpeedButton5, F()->SpeedButton6, F()->SpeedButton7, F()->SpeedButton8};
    return b[i];
  }
  // A press as the operator makes it, with the mouse.
  static void Press(int i) {
    QTest::mouseClick(Button(i)->Widget(), Qt::LeftButton);
    platform::ProcessMessages();
  }
  // Exactly button `pressed` disabled and maroon (-1: none pressed yet).
  static void ExpectLook(int pressed) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Button(i)->Enabled(), i != pressed) << i;
      EXPECT_EQ(Button(i)->Font().Color(), i == pressed ? toolkit::clMaroon : toolkit::clWindowText) << i;
    }
  }
  std::string Cmd(const char* state) const { return ReadFile(vor_ + state + ".cmd"); }

  std::string config_, vor_, oldConfig_;
  bool hadConfig_ = false;
};

TEST_F(AgentStateTest, EachPressAddsALineToTheStatesFile) {
  const char* states[] = {"SERVICE", "TRAVAIL", "ABSENCE", "RETRAIT"};
  const char* captions[] = {"Service", "Travail", "Absence", "Retrait"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Button(i)->Caption(), captions[i]);
  ExpectLook(-1);
  struct Step {
    int button;
    int lines[4];  // lines in SERVICE, TRAVAIL, ABSENCE, RETRAIT afterwards
  } steps[] = {
      {0, {1, 0, 0, 0}}, {1, {1, 1, 0, 0}}, {0, {2, 1, 0, 0}}, {3, {2, 1, 0, 1}}, {2, {2, 1, 1, 1}}, {0, {3, 1, 1, 1}},
  };
  for (const auto& s : steps) {
    Press(s.button);
    ExpectLook(s.button);
    for (int k = 0; k < 4; ++k) {
      std::string expected;
      for (int n = 0; n < s.lines[k]; ++n) expected += "5820\r\n";
      EXPECT_EQ(Cmd(states[k]), expected) << states[k];
    }
  }
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(AgentStateTest, APressedButtonCannotBePressedAgain) {
  Press(1);
  Press(1);
  Press(1);
  EXPECT_EQ(Cmd("TRAVAIL"), "5820\r\n");
  ExpectLook(1);
}

TEST_F(AgentStateTest, AnExistingFileIsAddedTo) {
  WriteFile(vor_ + "ABSENCE.cmd", "5820\r\n");
  Press(2);
  EXPECT_EQ(Cmd("ABSENCE"), "5820\r\n5820\r\n");
}

TEST_F(AgentStateTest, AMissingFolderIsReportedAndTheButtonsKeepTheirLook) {
  Press(0);
  std::filesystem::remove_all(config_ + "/A.C.D");
  dialogs.clear();
  Press(1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].text.find("Erreur E/S"), std::string::npos) << dialogs[0].text;
  // The system's reason in French, and the file the operator can look for.
  EXPECT_EQ(dialogs[0].text, "Erreur E/S 2 (Aucun fichier ou dossier de ce type) : " + vor_ + "TRAVAIL.cmd");
  ExpectLook(0);
  // The program never makes the distribution application's folders.
  EXPECT_FALSE(std::filesystem::exists(config_ + "/A.C.D"));
  // Once the folder is back the press works.
  std::filesystem::create_directories(vor_);
  Press(1);
  EXPECT_EQ(Cmd("TRAVAIL"), "5820\r\n");
  ExpectLook(1);
}

TEST_F(AgentStateTest, AFileThatCannotBeWrittenIsReported) {
  std::filesystem::create_directory(vor_ + "RETRAIT.cmd");  // a folder takes the file's name
  Press(3);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].text.find("Erreur E/S"), std::string::npos);
  EXPECT_EQ(dialogs[0].text, "Erreur E/S 21 (Est un dossier) : " + vor_ + "RETRAIT.cmd");
  ExpectLook(-1);
}

}  // namespace
}  // namespace navtest
