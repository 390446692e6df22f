// Every file the navigator appends lines to (the four agent-state command files and the CSTA
// journal) when its name is not a regular file: a FIFO that nobody reads, a device or a socket
// is told as any other failure, at once, and never waited on; a link to a regular file is
// followed, the line going into the file it names.
#include <sys/stat.h>

#include <QTest>

#include <filesystem>
#include <memory>

#include "navigator/tests/csta_window_fixture.h"
#include "testsupport/environment.h"
#include "testsupport/odd_files.h"

namespace navtest {
namespace {

namespace fs = std::filesystem;

using testsupport::FifoRescue;
using testsupport::SocketFile;

class NotFiles : public CstaWindowTest {
 protected:
  void BeforeStart() override {
    vor_ = dir_ + "/config/A.C.D/VOR/";
    fs::create_directories(vor_);
    config_ = std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", dir_ + "/config");
  }
  void TearDown() override {
    CstaWindowTest::TearDown();
    config_.reset();
  }

  std::string vor_;
  std::unique_ptr<testsupport::ScopedEnv> config_;
};

TEST_F(NotFiles, AFifoADeviceOrASocketIsToldAtOnceAndALinkIsFollowed) {
  ASSERT_TRUE(Monitor(1));
  W()->CheckBox_j->SetChecked(true);
  const std::vector<AppendedFile> files = AppendedFiles(vor_, JournalPath());
  // The link last: a press that goes through leaves its button pressed.
  enum Kind { Fifo, Device, Socket, LinkToFile };
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"a FIFO nobody reads", Fifo},
               {"a link to a device", Device},
               {"a socket", Socket},
               {"a link to a regular file", LinkToFile}};
  const std::string target = dir_ + "/elsewhere.txt";
  for (const auto& f : files)
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(f.name) + ", " + k.name);
      fs::remove(f.file);
      std::unique_ptr<SocketFile> socket;
      switch (k.kind) {
        case Fifo: ASSERT_EQ(::mkfifo(f.file.c_str(), 0600), 0); break;
        case Device: fs::create_symlink("/dev/null", f.file); break;
        case Socket:
          socket = std::make_unique<SocketFile>(f.file);
          ASSERT_TRUE(socket->Ok());
          break;
        case LinkToFile:
          WriteFile(target, "5820\r\n");
          fs::create_symlink(target, f.file);
          break;
      }
      dialogs.clear();
      {
        FifoRescue rescue(f.file);
        f.act();
        if (k.kind == LinkToFile) {
          ASSERT_TRUE(PumpUntil([&] { return ReadFile(target).size() > 6; }));
          EXPECT_EQ(ReadFile(target), "5820\r\n" + f.line + "\r\n");
          EXPECT_TRUE(fs::is_symlink(f.file));
          EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
        } else {
          EXPECT_TRUE(PumpUntil([&] { return !dialogs.empty(); }));
          if (!dialogs.empty()) {
            EXPECT_EQ(dialogs[0].text, "Erreur E/S 6 (Aucun périphérique ou adresse) : " + f.file);
          }
        }
        EXPECT_FALSE(rescue.Rescued()) << "the program waited on the file";
      }
      fs::remove(f.file);
    }
}

}  // namespace
}  // namespace navtest
