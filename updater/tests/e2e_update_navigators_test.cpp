// One update on a machine where several navigators run: the built navigator (offscreen) from the
// updater's program folder and from another one, and one run by a second user from the
// updater's folder. The update stops only the navigator of its own folder and user (it quits as
// with "Quitter": exit 0, settings saved), the others keep running, and one navigator is
// started once the update is installed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sync/sync.h"
#include "platform/tapi/tapi_sim.h"
#include "standin/update/update_server.h"
#include "testsupport/process.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/sysutils.h"
#include "updater/update_window.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using Folder = testsupport::Folder;
using namespace toolkit;
using updater::Form1;


std::size_t Lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class UpdateNavigators : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t p : pids) ts::Kill(p);
    // A navigator the update started is nobody's child: stopped the way the updater stops it.
    SetProgramFolder(prog.Path());
    updater::KillProcessByName("ostrel");
    Application->DestroyForms();
    Application->Initialize();
    SetDialogResponder(previous);
    SetProgramFolder("");
    Form1 = nullptr;
  }
  // A navigator of folder, as this user or user, with a runtime folder of its own.
  pid_t StartNavigator(const Folder& folder, const Folder& runtime, const ts::TestUser* user) {
    ts::StartOptions o;
    o.env["XDG_RUNTIME_DIR"] = runtime.Path();
    o.env.erase("OSTREL_TAPI_SOCKET");
    if (user) {
      ::chown(runtime.Path().c_str(), user->uid, user->gid);
      o.env["HOME"] = runtime.Path();
      o.as = user;
    }
    o.output = runtime / "out.txt";
    o.folder = folder.Path();
    const pid_t pid = ts::Start({ts::InstallNavigator(folder.Path())}, o);
    pids.push_back(pid);
    const std::string socket = runtime / ("ostrel-tapi-" + std::to_string(user ? user->uid : ::getuid()) + ".sock");
    EXPECT_TRUE(ts::WaitUntil([&] { return platform::tapisim::ControlSocketServed(socket); }, 60000))
        << ts::FileText(runtime / "out.txt");
    return pid;
  }

  Folder prog, other, build, site, runA{0700}, runB{0700}, runUser{0700};
  std::vector<pid_t> pids;
  DialogResponder previous;
};

TEST_F(UpdateNavigators, OnlyItsOwnNavigatorStopsAndOneStartsOnceInstalled) {
  ts::TestUser user;
  std::string why;
  const bool secondUser = ts::EnsureTestUser(user, why);
  if (!secondUser) {
    ASSERT_FALSE(ts::UnderCi()) << "the test needs a second user: " << why;
    std::printf("without a second user (%s): only the other folder's navigator is tried\n", why.c_str());
  }
  const pid_t own = StartNavigator(prog, runA, nullptr);
  const pid_t otherFolders = StartNavigator(other, runB, nullptr);
  const pid_t otherUsers = secondUser ? StartNavigator(prog, runUser, &user) : 0;
  FileSetDate(prog / "ostrel", EncodeDate(2026, 11, 20));

  // The newer build: a navigator that says it was started.
  const std::string started = runA / "started.txt";
  std::ofstream(build / "ostrel") << "#!/bin/sh\necho started >> " << started << "\n";
  ::chmod((build / "ostrel").c_str(), 0755);
  const std::string script = std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/standin/update/prepare-update";
  ASSERT_EQ(std::system(("sh '" + script + "' '" + site.Path() + "' 10/12/2026 '" + build.Path() + "'").c_str()), 0);
  standin::UpdateServer server(site.Path());
  const int port = server.Start("127.0.0.1");
  ASSERT_GT(port, 0);
  updater::UpdateHost = "127.0.0.1:" + std::to_string(port);
  SetProgramFolder(prog.Path());
  std::vector<std::string> dialogs;
  previous = SetDialogResponder([&](DialogRequest& r) {
    dialogs.push_back(r.text);
    return mrOk;
  });
  // Time stands still: the navigator has to quit on the request, not after the grace period.
  platform::DrivenClock clock(1000);
  Application->Initialize();
  Application->CreateForm(Form1);
  Form1->BitBtn1->Click();

  const int status = ts::WaitEnd(own, 1000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ts::FileText(runA / "out.txt");
  EXPECT_NE(ts::FileText(prog / "serie.ini").find("[Form1]"), std::string::npos) << "saved as on \"Quitter\"";
  EXPECT_TRUE(ts::Running(otherFolders)) << "another folder's navigator was touched";
  if (secondUser) {
    EXPECT_TRUE(ts::Running(otherUsers)) << "another user's navigator was touched";
  }
  EXPECT_EQ(ts::FileText(prog / "ostrel"), ts::FileText(build / "ostrel"));
  ASSERT_TRUE(ts::WaitUntil([&] { return Lines(ts::FileText(started)) >= 1; }));
  ts::SleepMs(500);
  EXPECT_EQ(ts::FileText(started), "started\n") << "one navigator is started";
  EXPECT_EQ(dialogs, (std::vector<std::string>{"La mise à jour de ostrel est terminée et installée.\r\nostrel à été "
                                               "redémarré automatiquement."}));
  server.Stop();
  // The others end as usual.
  for (const pid_t p : {otherFolders, otherUsers}) {
    if (!p) continue;
    ::kill(p, SIGTERM);
    EXPECT_NE(ts::WaitEnd(p, 30000), -1);
  }
}

}  // namespace
