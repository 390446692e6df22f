// The navigator program itself (the build's `ostrel`, offscreen) asked to end by a signal: the
// updater's request (SIGTERM), the end of the desktop session (SIGHUP) and Ctrl+C (SIGINT) end
// it as "Quitter" does. A navigator whose telephony is held by another navigator of the same
// user says so once; one killed outright leaves its SIP agent's folder, which the next start
// removes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tapi/tapi_sim.h"
#include "platform/tapi/tapi_sip_agent.h"
#include "testsupport/process.h"
#include "testsupport/registrar.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using Folder = testsupport::Folder;


std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class QuitSignals : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t p : pids) ts::Kill(p);
  }
  // Starts the navigator of folder with runtime as its runtime folder; its output goes to
  // folder/out.txt.
  pid_t StartNavigator(const Folder& folder, const Folder& runtime) {
    const std::string program = ts::InstallNavigator(folder.Path());
    ts::StartOptions o;
    o.env["XDG_RUNTIME_DIR"] = runtime.Path();
    o.env.erase("OSTREL_TAPI_SOCKET");
    o.output = folder / "out.txt";
    o.folder = folder.Path();
    const pid_t pid = ts::Start({program}, o);
    pids.push_back(pid);
    return pid;
  }
  static std::string Socket(const Folder& runtime) {
    return runtime / ("ostrel-tapi-" + std::to_string(::getuid()) + ".sock");
  }
  // Waits until its telephony service serves its control socket: the windows are made.
  static bool ServiceUp(const Folder& runtime) {
    return ts::WaitUntil([&] { return platform::tapisim::ControlSocketServed(Socket(runtime)); }, 60000);
  }
  std::vector<pid_t> pids;
};

TEST_F(QuitSignals, TermHupAndIntEndTheNavigatorAsQuitterDoes) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(::strsignal(sig));
    Folder folder, runtime{0700};
    const pid_t pid = StartNavigator(folder, runtime);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ServiceUp(runtime)) << ts::FileText(folder / "out.txt");
    ASSERT_EQ(::kill(pid, sig), 0);
    const int status = ts::WaitEnd(pid, 30000);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ts::FileText(folder / "out.txt");
    // The settings were saved and the telephony service closed, as on "Quitter".
    EXPECT_NE(ts::FileText(folder / "serie.ini").find("[Form1]"), std::string::npos);
    EXPECT_FALSE(fs::exists(Socket(runtime)));
  }
}

TEST_F(QuitSignals, ANavigatorWhoseTelephonyIsHeldByAnotherOfTheSameUserSaysSoOnce) {
  Folder first, second, runtime{0700};
  const pid_t a = StartNavigator(first, runtime);
  ASSERT_TRUE(ServiceUp(runtime)) << ts::FileText(first / "out.txt");
  const pid_t b = StartNavigator(second, runtime);
  const std::string told = "Le service de téléphonie ne peut pas démarrer : un autre navigateur de cet utilisateur "
                           "l'utilise déjà.";
  ASSERT_TRUE(ts::WaitUntil([&] { return ts::FileText(second / "out.txt").find(told) != std::string::npos; }, 60000))
      << ts::FileText(second / "out.txt");
  // Ended as usual; only then is the whole of what it said known.
  ::kill(b, SIGTERM);
  const int status = ts::WaitEnd(b, 30000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string said = ts::FileText(second / "out.txt");
  EXPECT_EQ(Count(said, "dialog without responder"), 1u) << said;
  EXPECT_EQ(Count(said, told), 1u) << said;
  // The first one's service is untouched.
  EXPECT_TRUE(ts::Running(a));
  EXPECT_TRUE(platform::tapisim::ControlSocketServed(Socket(runtime)));
  EXPECT_EQ(ts::FileText(first / "out.txt").find("dialog without responder"), std::string::npos);
  ::kill(a, SIGTERM);
  EXPECT_EQ(ts::WaitEnd(a, 30000), 0);
}

TEST_F(QuitSignals, ABoxWaitingForAnAnswerDoesNotHoldTheQuit) {
  // On a real display a box waits for the operator; the one a held service shows at start.
  Folder display;
  ts::StartOptions x;
  x.output = display / "number";
  const pid_t xvfb = ts::Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, x);
  pids.push_back(xvfb);
  // Its number comes on a line of its own, after whatever it says on standard error (the same
  // file here): the first whole line of digits.
  std::string number;
  const auto displayNumber = [&] {
    std::istringstream lines(ts::FileText(display / "number"));
    for (std::string line; std::getline(lines, line) && !lines.eof();)
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return (number = line), true;
    return false;
  };
  ASSERT_TRUE(ts::WaitUntil(displayNumber)) << "Xvfb is missing (scripts/packages.txt)\n"
                                            << ts::FileText(display / "number");
  Folder first, second, runtime{0700};
  const pid_t holder = StartNavigator(first, runtime);
  ASSERT_TRUE(ServiceUp(runtime)) << ts::FileText(first / "out.txt");
  const std::string program = ts::InstallNavigator(second.Path());
  ts::StartOptions o;
  o.env = {{"XDG_RUNTIME_DIR", runtime.Path()}, {"DISPLAY", ":" + number}, {"QT_QPA_PLATFORM", "xcb"}};
  o.output = second / "out.txt";
  const pid_t waiting = ts::Start({program}, o);
  pids.push_back(waiting);
  // The box is on the screen (the only window of the program so far).
  ts::StartOptions quiet;
  quiet.env = {{"DISPLAY", ":" + number}};
  quiet.output = display / "search";
  const pid_t search =
      ts::Start({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(waiting)}, quiet);
  pids.push_back(search);
  ASSERT_EQ(ts::WaitEnd(search, 60000), 0) << ts::FileText(display / "search") << ts::FileText(second / "out.txt");
  ::kill(waiting, SIGTERM);
  const int status = ts::WaitEnd(waiting, 30000);
  ASSERT_NE(status, -1) << "the box held the quit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::kill(holder, SIGTERM);
  EXPECT_EQ(ts::WaitEnd(holder, 30000), 0);
}

// The agent folders of the navigator (pid) in runtime.
std::vector<std::string> AgentFolders(const std::string& runtime, pid_t pid) {
  std::vector<std::string> out;
  const std::string mine = "ostrel-sip-" + std::to_string(pid) + ".";
  for (const auto& e : fs::directory_iterator(runtime))
    if (e.path().filename().string().rfind(mine, 0) == 0) out.push_back(e.path().string());
  return out;
}

class SipLineQuit : public QuitSignals {
 protected:
  // A SIP line that registers nowhere: its agent and folder exist while the navigator runs.
  void WriteSipLine(const Folder& folder) {
    const int port = platform::tapisim::FreeSipPort("127.0.0.1");
    ASSERT_GT(port, 0);
    const std::string at = "127.0.0.1:" + std::to_string(port);
    std::ofstream(folder / "tapi-devices.txt") << "line Standard SIP\nsip " << at << "\naccount <sip:0556990001@" << at
                                               << ">;auth_pass=secret;regint=0\n";
  }
  // A navigator whose SIP line's account is registered at registrar for ten minutes: only an
  // unregistration takes it away before the test ends.
  void StartRegistered(testsupport::Registrar& registrar, const Folder& folder, const Folder& runtime, pid_t& pid) {
    const int port = platform::tapisim::FreeSipPort("127.0.0.1");
    ASSERT_GT(port, 0);
    std::ofstream(folder / "tapi-devices.txt") << "line Standard SIP\nsip 127.0.0.1:" << port << "\naccount <"
                                               << registrar.Aor("0556990001")
                                               << ">;auth_pass=secret;regint=600\n";
    pid = StartNavigator(folder, runtime);
    ASSERT_TRUE(AgentUp(runtime, pid)) << ts::FileText(folder / "out.txt");
    ASSERT_TRUE(registrar.WaitRegistered("0556990001", 20000)) << registrar.Log() << ts::FileText(folder / "out.txt");
  }
  // Waits until the navigator's agent runs with its folder written.
  static bool AgentUp(const Folder& runtime, pid_t pid) {
    return ts::WaitUntil(
        [&] {
          const auto folders = AgentFolders(runtime.Path(), pid);
          return folders.size() == 1 && fs::exists(folders[0] + "/accounts");
        },
        60000);
  }
};

TEST_F(SipLineQuit, TermAndHupStopTheAgentAndRemoveItsFolder) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    Folder folder, runtime{0700};
    WriteSipLine(folder);
    const pid_t pid = StartNavigator(folder, runtime);
    ASSERT_TRUE(AgentUp(runtime, pid)) << ts::FileText(folder / "out.txt");
    ::kill(pid, sig);
    const int status = ts::WaitEnd(pid, 30000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ts::FileText(folder / "out.txt");
    EXPECT_TRUE(AgentFolders(runtime.Path(), pid).empty());
  }
}

TEST_F(SipLineQuit, AFolderLeftByAKilledNavigatorIsRemovedByTheNextStart) {
  Folder folder, runtime{0700};
  WriteSipLine(folder);
  const pid_t killed = StartNavigator(folder, runtime);
  ASSERT_TRUE(AgentUp(runtime, killed)) << ts::FileText(folder / "out.txt");
  const std::string left = AgentFolders(runtime.Path(), killed)[0];
  ::kill(killed, SIGKILL);
  ts::WaitEnd(killed, 30000);
  ASSERT_TRUE(fs::exists(left + "/accounts")) << "SIGKILL leaves the folder, passwords and all";
  // Its agent ends with it (it follows its parent), then the navigator is started again.
  const pid_t next = StartNavigator(folder, runtime);
  ASSERT_TRUE(AgentUp(runtime, next)) << ts::FileText(folder / "out.txt");
  EXPECT_FALSE(fs::exists(left));
  ::kill(next, SIGTERM);
  EXPECT_EQ(ts::WaitEnd(next, 30000), 0);
  EXPECT_TRUE(AgentFolders(runtime.Path(), next).empty());
}

TEST_F(SipLineQuit, TermAndHupTakeTheLinesRegistrationAwayFromTheRegistrar) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    testsupport::Registrar registrar({.users = {{"0556990001", "secret"}}});
    ASSERT_TRUE(registrar.Start()) << registrar.Error();
    Folder folder, runtime{0700};
    pid_t pid = -1;
    ASSERT_NO_FATAL_FAILURE(StartRegistered(registrar, folder, runtime, pid));
    ::kill(pid, sig);
    const int status = ts::WaitEnd(pid, 30000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ts::FileText(folder / "out.txt");
    // Gone by the time the navigator has ended: no caller is routed to a dead line.
    EXPECT_FALSE(registrar.IsRegistered("0556990001")) << registrar.Log();
    EXPECT_TRUE(AgentFolders(runtime.Path(), pid).empty());
  }
}

TEST_F(SipLineQuit, AQuitEndsPromptlyWhenTheRegistrarDoesNotAnswer) {
  // Stopped (nothing listens at its port) or holding its answers: the agent's unregistration would
  // wait the whole SIP transaction time (32 s) for it; the quit does not.
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "registrar stopped" : "registrar not answering");
    testsupport::Registrar registrar({.users = {{"0556990001", "secret"}}});
    ASSERT_TRUE(registrar.Start()) << registrar.Error();
    Folder folder, runtime{0700};
    pid_t pid = -1;
    ASSERT_NO_FATAL_FAILURE(StartRegistered(registrar, folder, runtime, pid));
    if (stopped) registrar.Stop();
    else registrar.Pause();
    ::kill(pid, SIGTERM);
    // Well within the transaction time; the agent is killed two seconds after it was asked.
    const int status = ts::WaitEnd(pid, 15000);
    registrar.Resume();
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ts::FileText(folder / "out.txt");
    EXPECT_TRUE(AgentFolders(runtime.Path(), pid).empty());
  }
}

}  // namespace
