// The updater stops the navigators of its own program folder and user, and no other process:
// real processes (copies of sleep under the navigator's name) in several folders and, where the
// test can switch user, run by a second user.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sync/sync.h"
#include "testsupport/process.h"
#include "toolkit/sysutils.h"
#include "updater/update_window.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using Folder = testsupport::Folder;

// A folder every user may enter (the second user's programs run from it too).

class StopNavigators : public ::testing::Test {
 protected:
  void SetUp() override { toolkit::SetProgramFolder(prog.Path()); }
  void TearDown() override {
    for (pid_t p : pids) ts::Kill(p);
    toolkit::SetProgramFolder("");
  }
  pid_t Start(const std::string& path, const ts::StartOptions& o = {}) {
    // Several may run the same file.
    const pid_t pid = fs::exists(path) ? ts::Start({path, "600"}, o) : ts::StartCopy("/bin/sleep", path, {"600"}, o);
    EXPECT_GT(pid, 0) << path;
    pids.push_back(pid);
    // Started once it runs the copy (not the starter any more).
    EXPECT_TRUE(ts::WaitUntil([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string().rfind(path, 0) == 0;
    }));
    return pid;
  }
  Folder prog, other;
  const std::string name = "ostrel";
  std::vector<pid_t> pids;
};

TEST_F(StopNavigators, OnlyTheNavigatorsOfThisFolderAndUserAreAskedToQuit) {
  ts::TestUser user;
  std::string why;
  const bool secondUser = ts::EnsureTestUser(user, why);
  if (!secondUser) {
    ASSERT_FALSE(ts::UnderCi()) << "the test needs a second user: " << why;
    std::printf("without a second user (%s): the other user's navigators are not tried\n", why.c_str());
  }
  struct Case {
    std::string what;
    std::string path;
    bool otherUser;
    bool stopped;
  } cases[] = {
      {"this folder's navigator", prog / name, false, true},
      {"a second navigator of this folder", prog / name, false, true},
      {"another folder's navigator", other / name, false, false},
      {"another program of this folder", prog / "ostrel2", false, false},
      {"a program named like the folder", other / "prog", false, false},
      {"another user's navigator of this folder", prog / name, true, false},
      {"another user's navigator of another folder", other / name, true, false},
  };
  std::vector<pid_t> started;
  for (const Case& c : cases) {
    if (c.otherUser && !secondUser) {
      started.push_back(0);
      continue;
    }
    ts::StartOptions o;
    if (c.otherUser) o.as = &user;
    started.push_back(Start(c.path, o));
    if (c.otherUser) {
      EXPECT_EQ(ts::UserOf(started.back()), user.uid) << c.what;
    }
  }
  EXPECT_TRUE(updater::KillProcessByName(name));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (!started[i]) continue;
    if (c.stopped) {
      const int status = ts::WaitEnd(started[i], 5000);
      ASSERT_NE(status, -1) << c.what;
      // Asked, not forced: it ended on the request to quit.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.what;
    } else {
      EXPECT_TRUE(ts::Running(started[i])) << c.what << " was touched";
    }
  }
  EXPECT_FALSE(updater::ProcessRunning(name));
}

TEST_F(StopNavigators, ANavigatorWhoseFileWasReplacedOrDeletedIsStillFound) {
  // Its folder reached through a link, as the updater may be started.
  const std::string link = other / "link";
  fs::create_directory_symlink(prog.Path(), link);
  toolkit::SetProgramFolder(link);
  struct Case {
    std::string what;
    bool replace;  // a new file takes the name, or the name goes
  } cases[] = {{"replaced", true}, {"deleted", false}};
  for (const Case& c : cases) {
    fs::remove(prog / name);
    const pid_t pid = Start(prog / name);
    const std::string next = prog / "next";
    std::ofstream(next) << "new build";
    if (c.replace)
      fs::rename(next, prog / name);
    else
      fs::remove(prog / name);
    EXPECT_TRUE(updater::ProcessRunning(name)) << c.what;
    EXPECT_TRUE(updater::KillProcessByName(name)) << c.what;
    const int status = ts::WaitEnd(pid, 5000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.what;
    EXPECT_FALSE(updater::ProcessRunning(name)) << c.what;
  }
  // None running: nothing to stop, and that is no failure.
  EXPECT_TRUE(updater::KillProcessByName(name));
}

TEST_F(StopNavigators, ANavigatorThatIgnoresTheRequestIsKilledAfterTheGracePeriod) {
  platform::DrivenClock clock(1000);
  ts::StartOptions deaf;
  deaf.ignoreTerm = true;
  const pid_t pid = Start(prog / name, deaf);
  bool result = false;
  std::thread updater([&] { result = updater::KillProcessByName(name); });
  // The updater waits for it; one millisecond short of the grace period it is still running.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(updater::kQuitGraceMs - 1);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_TRUE(ts::Running(pid));
  clock.Advance(1);
  updater.join();
  EXPECT_TRUE(result);
  const int status = ts::WaitEnd(pid, 5000);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace
