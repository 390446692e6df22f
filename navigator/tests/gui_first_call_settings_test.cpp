// The settings scripts/demo writes for a first call (scripts/first-call-settings), as the
// navigator's own form-state saver reads them back at start-up; an operator's own values stay.
#include <QProcess>

#include "navigator/tests/navigator_fixture.h"
#include "testsupport/source_path.h"

namespace navtest {
namespace {

class FirstCallSettings : public NavigatorTest {
 protected:
  // Runs the script on the test's "serie.ini"; what it printed.
  std::string Write() {
    QProcess p;
    p.start("/usr/bin/python3", {QString::fromStdString(testsupport::SourcePath("scripts/first-call-settings")),
                                 QString::fromStdString(IniPath()), "127.0.0.9", "127.0.0.9", "2600", "301",
                                 "127.0.0.8"});
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput().toStdString();
  }
};

TEST_F(FirstCallSettings, AMachineWithoutSettingsGetsAllAFirstCallNeeds) {
  EXPECT_NE(Write(), "");
  StartProgram();
  EXPECT_EQ(F()->ComboBox_2->Text(), "127.0.0.9");
  EXPECT_TRUE(F()->CheckBox_1->Checked());
  EXPECT_TRUE(F()->CheckBox_2->Checked());
  EXPECT_EQ(navigator::Form9->Serveur_adresse->Text(), "127.0.0.9:2600");
  EXPECT_EQ(navigator::Form9->Port_adresse->Text(), "2600");
  EXPECT_EQ(navigator::Form9->Poste_1->Text(), "301");
  EXPECT_EQ(navigator::Form9->ip_serveur->Text(), "127.0.0.8");
  // A second run finds it all there.
  EXPECT_EQ(Write(), "");
}

TEST_F(FirstCallSettings, TheOperatorsOwnValuesStayAndEmptyOnesAreFilled) {
  WriteFile(IniPath(),
            "[Form1]\nCheckBox_2=0\nEdit_2=-\n[Form9]\nPoste_1=555\nServeur_adresse=\n"
            "[Form1ComboBox_2]\nL0=10.1.2.3\nL1=127.0.0.9\nItemIndex=0\n");
  Write();
  const std::string ini = ReadFile(IniPath());
  EXPECT_NE(ini.find("Edit_2=-"), std::string::npos) << ini;
  StartProgram();
  EXPECT_EQ(F()->ComboBox_2->Text(), "10.1.2.3");
  EXPECT_EQ(Items(*F()->ComboBox_2->Items()), (std::vector<std::string>{"10.1.2.3", "127.0.0.9"}));
  EXPECT_TRUE(F()->CheckBox_1->Checked());
  EXPECT_FALSE(F()->CheckBox_2->Checked()) << "the operator unticked it";
  EXPECT_EQ(navigator::Form9->Poste_1->Text(), "555");
  EXPECT_EQ(navigator::Form9->Serveur_adresse->Text(), "127.0.0.9:2600") << "an empty value is none";
}

}  // namespace
}  // namespace navtest
