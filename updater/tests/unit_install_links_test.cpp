// An update carrying links (a library and the names it goes by) installs them as links: a link
// replaces a file or a link of the program folder, what it replaced is kept aside and put back
// when the install is undone or finished after a stop; and the navigator's date, which the
// updater compares with the server's, is the archive's whatever zone the archive was made in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/process.h"
#include "testsupport/time_zone.h"
#include "toolkit/sysutils.h"
#include "updater/staged_install.h"
#include "updater/update_archiver.h"
#include "zip/exceptions.h"

namespace {

namespace fs = std::filesystem;
using Folder = testsupport::Folder;

using testsupport::ScopedTimeZone;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The link's target, or what stands there instead.
std::string What(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n >= 0) return "-> " + std::string(buf, std::size_t(n));
  return fs::exists(fs::symlink_status(path)) ? "file " + Text(path) : "nothing";
}

// An archive of the tree made by zip in the zone given, links stored as links.
void Zip(const std::string& tree, const std::string& archive, const char* zone = "UTC0") {
  const std::string command = "cd '" + tree + "' && TZ=" + zone + " zip -qry '" + archive + "' .";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Install {
  updater::TUpdateArchiver archiver{nullptr};
  explicit Install(const std::string& archive) {
    archiver.FileName = archive;
    archiver.OnProcessFileFailure = [](zip::TZipBaseArchiver*, const std::string&, zip::TZipProcessOperation, int,
                                       int, const std::string&, zip::TZipAction& action) { action = zip::fxaAbort; };
    archiver.OpenArchive();
  }
};

class InstallLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program folder: an old library with its link, and a library that an earlier update
    // wrongly installed as a text file where its link belongs.
    Write(prog / "lib/libX.so.6.4.1", "old X");
    fs::create_symlink("libX.so.6.4.1", prog / "lib/libX.so.6");
    Write(prog / "lib/libY.so.2", "libY.so.2.0.0 (text)");
    Write(prog / "zz", "a file where the update has a folder");
    // The update: new libraries and their links.
    Write(tree / "lib/libX.so.6.4.2", "new X");
    fs::create_symlink("libX.so.6.4.2", tree / "lib/libX.so.6");
    Write(tree / "lib/libY.so.2.0.1", "new Y");
    fs::create_symlink("libY.so.2.0.1", tree / "lib/libY.so.2");
  }
  void ExpectOld() {
    EXPECT_EQ(What(prog / "lib/libX.so.6"), "-> libX.so.6.4.1");
    EXPECT_EQ(What(prog / "lib/libY.so.2"), "file libY.so.2.0.0 (text)");
    EXPECT_EQ(What(prog / "lib/libX.so.6.4.2"), "nothing");
    EXPECT_FALSE(fs::exists(prog / updater::kWorkFolder));
  }
  void ExpectNew() {
    EXPECT_EQ(What(prog / "lib/libX.so.6"), "-> libX.so.6.4.2");
    EXPECT_EQ(Text(prog / "lib/libX.so.6"), "new X");
    EXPECT_EQ(What(prog / "lib/libY.so.2"), "-> libY.so.2.0.1");
    EXPECT_EQ(Text(prog / "lib/libY.so.2"), "new Y");
  }
  Folder prog, tree, work;
};

TEST_F(InstallLinks, LinksReplaceFilesAndLinksWhichAreKeptUntilTheInstallIsComplete) {
  Zip(tree.Path(), work / "u.zip");
  Install i(work / "u.zip");
  updater::TStagedInstall(prog.Path(), i.archiver).Run();
  ExpectNew();
  // What the links replaced is kept as it was, the old link as a link.
  const std::string kept = prog / (std::string(updater::kWorkFolder) + "/old/lib/");
  EXPECT_EQ(What(kept + "libX.so.6"), "-> libX.so.6.4.1");
  EXPECT_EQ(What(kept + "libY.so.2"), "file libY.so.2.0.0 (text)");
  updater::TStagedInstall::Complete(prog.Path());
  ExpectNew();
  EXPECT_FALSE(fs::exists(prog / updater::kWorkFolder));
}

TEST_F(InstallLinks, AFailedInstallPutsBackTheLinksAndFilesTheLinksReplaced) {
  Write(tree / "zz/inside.txt", "cannot be placed over the file zz");
  Zip(tree.Path(), work / "u.zip");
  Install i(work / "u.zip");
  EXPECT_THROW(updater::TStagedInstall(prog.Path(), i.archiver).Run(), zip::EZipException);
  ExpectOld();
}

TEST_F(InstallLinks, AnInstallStoppedHalfWayIsFinishedWithItsLinks) {
  Zip(tree.Path(), work / "u.zip");
  Install i(work / "u.zip");
  updater::TStagedInstall install(prog.Path(), i.archiver);
  install.AfterMove = [](int moved) {
    if (moved == 1) throw std::runtime_error("stopped");
  };
  EXPECT_THROW(install.Run(), std::runtime_error);
  EXPECT_EQ(updater::TStagedInstall::Recover(prog.Path()), updater::TRecovery::Finished);
  ExpectNew();
}

TEST(InstallDates, TheNavigatorsDateIsTheArchivesWhateverZoneItWasMadeIn) {
  // 2021-06-15 05:00 UTC: still the 14th where the archive is made (UTC-10).
  constexpr std::time_t kMade = 1623733200;
  Folder tree, work;
  Write(tree / "ostrel", "navigator");
  const struct timespec times[2] = {{kMade, 0}, {kMade, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "ostrel").c_str(), times, 0), 0);
  Zip(tree.Path(), work / "u.zip", "HST10");
  const struct {
    const char* zone;
    const char* date;
  } cases[] = {{"HST10", "14/06/2021"}, {"JST-9", "15/06/2021"}, {"UTC0", "15/06/2021"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone zone(c.zone);
    Folder staged;
    Install i(work / "u.zip");
    i.archiver.Stage(staged.Path());
    EXPECT_EQ(toolkit::DateToStr(toolkit::FileAge(staged / "ostrel")), c.date);
  }
}

}  // namespace
