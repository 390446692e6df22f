// Every file the navigator appends lines to (the four agent-state command files and the CSTA
// journal) on a small real disk that fills up: a line that cannot go in whole leaves the file as
// it was (or no file, when there was none) and is told; once there is room again the next line
// goes in whole after the last one.
#include <fcntl.h>
#include <unistd.h>

#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "navigator/tests/csta_window_fixture.h"
#include "testsupport/small_disk.h"

namespace navtest {
namespace {

namespace fs = std::filesystem;

// Takes every byte left on the disk of file.
void FillUp(const std::string& file) {
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
  static const char zeros[65536] = {};
  for (const ssize_t n : {ssize_t(65536), ssize_t(4096), ssize_t(1)})
    while (::write(fd, zeros, static_cast<size_t>(n)) == n) {
    }
  ::close(fd);
}

// What the file holds after its earlier content; "<changed>" when that is not kept as it was.
std::string Added(const std::string& file, const std::string& before) {
  const std::string now = ReadFile(file);
  return now.compare(0, before.size(), before) == 0 ? now.substr(before.size()) : "<changed>";
}

class WholeLines : public CstaWindowTest {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<testsupport::SmallDisk>("size=256k");
    if (!disk_->Mounted()) GTEST_SKIP() << disk_->Why();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) oldConfig_ = old;
    hadConfig_ = old != nullptr;
    vor_ = *disk_ / "config/A.C.D/VOR/";
    fs::create_directories(vor_);
    setenv("XDG_CONFIG_HOME", (*disk_ / "config").c_str(), 1);
    CstaWindowTest::SetUp();
    // The journal goes to the program folder: the small disk's.
    toolkit::SetProgramFolder(disk_->Path() + "/");
  }
  void TearDown() override {
    if (!disk_->Mounted()) return;
    toolkit::SetProgramFolder(dir_ + "/");  // the settings are saved on the test's own folder
    CstaWindowTest::TearDown();
    if (hadConfig_)
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    disk_.reset();
  }

  std::unique_ptr<testsupport::SmallDisk> disk_;
  std::string vor_, oldConfig_;
  bool hadConfig_ = false;
};

TEST_F(WholeLines, AFullDiskLeavesEveryAppendedFileWithWholeLinesOnly) {
  ASSERT_TRUE(Monitor(1));
  W()->CheckBox_j->SetChecked(true);
  const std::vector<AppendedFile> cases = AppendedFiles(vor_, *disk_ / "20260103.log");
  const std::string told = "Erreur E/S 28 (Aucun espace disponible sur le périphérique) : ";
  for (const AppendedFile& c : cases) {
    SCOPED_TRACE(c.name);
    // No file yet and no room: none is left behind, not even an empty one.
    fs::remove(c.file);
    FillUp(*disk_ / "filler");
    dialogs.clear();
    c.act();
    ASSERT_TRUE(PumpUntil([&] { return !dialogs.empty(); }));
    EXPECT_EQ(dialogs[0].text, told + c.file);
    EXPECT_FALSE(fs::exists(c.file));
    fs::remove(*disk_ / "filler");
    // Whole lines up to one byte short of the disk's page: the next line can go in only in part.
    const std::string before = "5820\r\n" + std::string(4087, 'x') + "\r\n";
    WriteFile(c.file, before);
    FillUp(*disk_ / "filler");
    dialogs.clear();
    c.act();
    ASSERT_TRUE(PumpUntil([&] { return !dialogs.empty(); }));
    EXPECT_EQ(dialogs[0].text, told + c.file);
    EXPECT_EQ(Added(c.file, before), "") << "nothing of the line stays";
    // Room again: the next line follows the last whole one.
    fs::remove(*disk_ / "filler");
    dialogs.clear();
    c.act();
    ASSERT_TRUE(PumpUntil([&] { return ReadFile(c.file).size() > before.size(); }));
    EXPECT_EQ(Added(c.file, before), c.line + "\r\n");
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
  }
}

}  // namespace
}  // namespace navtest
