// The SIP agent folders a killed or crashed program left behind (they hold account passwords)
// are removed by the next service start; nothing else is: not a running program's, not
// another user's, not a link, not a folder whose name tells no owner.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/tapi/tapi_service.h"
#include "platform/tapi/tapi_sip_agent.h"
#include "testsupport/process.h"

namespace {

namespace fs = std::filesystem;
namespace sim = platform::tapisim;
namespace ts = testsupport;

// Field 22 of /proc/<pid>/stat, the process's start time in clock ticks since boot, or an empty
// string once the process is gone and the file reads empty.
std::string StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields are counted after the last ')', since the command name in parentheses may itself hold
  // spaces or parentheses; rest begins at field 3, the state.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string field;
  // Each read moves one field on, so after twenty reads (fields 3 to 22) field holds the start
  // time.
  for (int i = 3; i <= 22; ++i) rest >> field;
  return field;
}

class StaleAgentFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place; runtime is the new folder, private to this user.
    char t[] = "/tmp/staleXXXXXX";
    runtime = ::mkdtemp(t);
    // The caller's value is kept so TearDown can put it back; pointing XDG_RUNTIME_DIR at runtime
    // makes the code under test work there, as AnAgentsFolderNamesItsProgram checks.
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    saved = before ? before : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    // An empty saved value is restored as unset.
    if (saved.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    std::error_code ec;
    // The error_code form keeps TearDown from throwing when the folder is gone or cannot be fully
    // removed.
    fs::remove_all(runtime, ec);
  }
  // A folder as an agent's, with its secret.
  std::string Make(const std::string& name) {
    const std::string path = runtime + "/" + name;
    fs::create_directory(path);
    ::chmod(path.c_str(), 0700);
    // The accounts file stands for the password an agent folder holds; later checks look for it to
    // tell a kept folder from a removed one.
    std::ofstream(path + "/accounts") << "<sip:0556990001@pbx>;auth_pass=secret\n";
    return path;
  }
  std::string runtime, saved;
};

TEST_F(StaleAgentFolders, OnlyTheFoldersOfThisUsersEndedProgramsGo) {
  // A program that has ended: its id and start time, as its folder names them.
  const pid_t ended = ts::Start({"/bin/sleep", "600"});
  ASSERT_GT(ended, 0);
  // The start time can only be read once the child's stat file is there, so the owner tag is built
  // after it turns non-empty.
  ASSERT_TRUE(ts::WaitUntil([&] { return !StartTime(ended).empty(); }));
  // For example pid 4242 started at tick 9000 gives 4242.9000, the form the folder names below
  // use.
  const std::string endedOwner = std::to_string(ended) + "." + StartTime(ended);
  // From here on the pid and start time name a program that no longer runs.
  ts::Kill(ended);
  const std::string self = std::to_string(::getpid());

  ts::TestUser user;
  std::string why;
  const bool secondUser = ts::EnsureTestUser(user, why);
  if (!secondUser) {
    // Outside CI the test goes on without the other user's folder; under CI a missing second user
    // fails it.
    ASSERT_FALSE(ts::UnderCi()) << "the test needs a second user: " << why;
  }

  const std::string killed = Make("ostrel-sip-" + endedOwner + "-aaaaaa");
  const std::string running = Make(sim::AgentFolderPrefix() + "bbbbbb");
  // This process's own id paired with start time 1, which is not its real start time, so the
  // folder must be taken as a dead program's whose id was reused.
  const std::string idTakenOver = Make("ostrel-sip-" + self + ".1-cccccc");
  // A name with no id and start time, so no owner can be told from it.
  const std::string noOwner = Make("ostrel-sip-dddddd");
  const std::string othersKilled = Make("ostrel-sip-" + endedOwner + "-eeeeee");
  // Without a second user this folder stays this user's, and its fate is not checked.
  if (secondUser) {
    ASSERT_EQ(::chown(othersKilled.c_str(), user.uid, user.gid), 0);
  }
  const std::string elsewhere = Make("kept-target");
  // A link named as a killed program's folder, pointing at a real folder with a secret: neither
  // the link nor its target may go.
  fs::create_directory_symlink(elsewhere, runtime + "/ostrel-sip-" + endedOwner + "-ffffff");
  // A plain file under such a name, which must survive too.
  std::ofstream(runtime + "/ostrel-sip-" + endedOwner + "-gggggg") << "a file, no folder";

  sim::RemoveStaleAgentFolders();

  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(idTakenOver)) << "the id now names another program";
  EXPECT_TRUE(fs::exists(running + "/accounts"));
  EXPECT_TRUE(fs::exists(noOwner + "/accounts"));
  if (secondUser) {
    EXPECT_TRUE(fs::exists(othersKilled + "/accounts")) << "another user's";
  }
  EXPECT_TRUE(fs::is_symlink(runtime + "/ostrel-sip-" + endedOwner + "-ffffff"));
  EXPECT_TRUE(fs::exists(elsewhere + "/accounts"));
  EXPECT_TRUE(fs::is_regular_file(runtime + "/ostrel-sip-" + endedOwner + "-gggggg"));
}

TEST_F(StaleAgentFolders, AnAgentsFolderNamesItsProgram) {
  std::string error;
  const std::string folder = sim::MakePrivateFolder(&error);
  ASSERT_FALSE(folder.empty()) << error;
  // The folder lies directly under the runtime folder SetUp made.
  EXPECT_EQ(fs::path(folder).parent_path().string(), runtime);
  EXPECT_EQ(fs::path(folder).filename().string().rfind(sim::AgentFolderPrefix(), 0), 0u) << folder;
  // A sweep run while the folder's owner still runs must keep it.
  sim::RemoveStaleAgentFolders();
  EXPECT_TRUE(fs::exists(folder)) << "this program runs";
  // Removed by hand, since the sweep left it.
  sim::RemoveFolder(folder);
}

}  // namespace
