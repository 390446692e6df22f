// The registrar fixture against real SIP user agents (baresip): digest authentication, in-memory
// registrations that a restart forgets, and INVITEs relayed to a registered number only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/registrar.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Registrar;

// A baresip user agent on 127.0.0.1 with one account; its output goes to a file the test reads.
class Agent {
 public:
  // Writes a config and an accounts file into a fresh temp folder, then forks baresip on them,
  // each command becoming an -e option.
  Agent(int port, const std::string& account, const std::vector<std::string>& commands = {}) {
    std::string templ = (fs::temp_directory_path() / "ostrel-regtest-XXXXXX").string();
    folder_ = ::mkdtemp(templ.data()) ? templ : "";
    // The agent listens on the port the test chose, which is how the first test recognises its
    // contact at the registrar.
    std::ofstream(folder_ + "/config") << "poll_method\tepoll\nsip_listen\t127.0.0.1:" << port
                                       << "\nnet_interface\t127.0.0.1\n"
                                          "audio_player\taubridge,nil\naudio_source\taubridge,nil\n"
                                          "audio_alert\taubridge,nil\nmodule_path\t/usr/lib/baresip/modules\n"
                                          "module\tg711.so\nmodule\taubridge.so\nmodule_tmp\taccount.so\n"
                                          "module_app\tmenu.so\n";
    std::ofstream(folder_ + "/accounts") << account << "\n";
    // The argument strings are built before the fork, so the child only points argv at their
    // buffers.
    std::vector<std::string> args{"baresip", "-f", folder_};
    for (const std::string& c : commands) {
      args.push_back("-e");
      args.push_back(c);
    }
    const std::string log = folder_ + "/out.log";
    pid_ = ::fork();
    // In the child: the kernel sends it SIGKILL when the test process dies, so a crashed test
    // leaves no baresip running, and stdout goes to out.log before exec.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      FILE* out = std::freopen(log.c_str(), "w", stdout);
      // stderr joins stdout in the same file only when the log opened, so Output() shows baresip's
      // errors too.
      if (out) ::dup2(::fileno(out), 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  // Killing and reaping the agent comes before its folder, log included, is removed; with an
  // error_code, remove_all reports failure through ec instead of throwing.
  ~Agent() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // Reads out.log afresh on each call, so it holds everything printed so far; empty when the file
  // cannot be read.
  std::string Output() const {
    std::ifstream in(folder_ + "/out.log");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits (10 s at most) until the agent has printed text.
  bool Printed(const std::string& text) const {
    // 200 reads 50 ms apart make the 10 s.
    for (int i = 0; i < 200; ++i) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

// Overlapping matches count, since each search restarts one past the last match: "aa" in "aaa"
// gives 2.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A port near the registrar's for an agent: port+offset while below 65000, else port-offset; a
// registrar on 64999 with offset 2 gives 64997.
int AgentPort(const Registrar& r, int offset) { return r.Port() + offset < 65000 ? r.Port() + offset : r.Port() - offset; }

TEST(Registrar, RegistersAUserWithTheRightPasswordOnly) {
  Registrar r({.host = "127.0.0.1", .users = {{"0556990001", "secret"}, {"0556990002", "other"}}});
  ASSERT_TRUE(r.Start()) << r.Error();
  EXPECT_FALSE(r.IsRegistered("0556990001"));

  const int port = AgentPort(r, 2);
  Agent good(port, "<" + r.Aor("0556990001") + ">;auth_pass=secret;regint=60");
  // The agent registers on its own, so the test polls the registrar rather than the agent.
  ASSERT_TRUE(r.WaitRegistered("0556990001", 10000)) << r.Log();
  const auto contacts = r.Contacts("0556990001");
  ASSERT_EQ(contacts.size(), 1u);
  // The single contact carries the agent's listen address.
  EXPECT_NE(contacts[0].find("127.0.0.1:" + std::to_string(port)), std::string::npos) << contacts[0];

  Agent bad(AgentPort(r, 4), "<" + r.Aor("0556990002") + ">;auth_pass=wrong;regint=60");
  // At least two REGISTER lines: the first draws the digest challenge, the retry with the wrong
  // password is refused again.
  ASSERT_TRUE(bad.Printed("401 Unauthorized")) << bad.Output();
  EXPECT_FALSE(r.IsRegistered("0556990002"));
  EXPECT_GE(Count(r.Log(), "REGISTER 0556990002"), 2) << r.Log();
}

TEST(Registrar, RestartForgetsRegistrationsAndKeepsItsPort) {
  Registrar r({.host = "127.0.0.1", .users = {{"0556990001", "secret"}}});
  ASSERT_TRUE(r.Start()) << r.Error();
  const int port = r.Port();
  // The agent stays alive across Restart, so the registration is lost to the restart alone.
  Agent line(AgentPort(r, 2), "<" + r.Aor("0556990001") + ">;auth_pass=secret;regint=60");
  ASSERT_TRUE(r.WaitRegistered("0556990001", 10000)) << r.Log();

  ASSERT_TRUE(r.Restart()) << r.Error();
  EXPECT_EQ(r.Port(), port);
  EXPECT_FALSE(r.IsRegistered("0556990001"));

  r.Stop();
  EXPECT_FALSE(r.Running());
  // Once stopped, Contacts answers empty instead of failing.
  EXPECT_TRUE(r.Contacts("0556990001").empty());
  r.Stop();  // twice is harmless
  ASSERT_TRUE(r.Start()) << r.Error();
  EXPECT_EQ(r.Port(), port);
}

TEST(Registrar, RelaysAnInviteToTheRegisteredLineAndRefusesOtherNumbers) {
  Registrar r({.host = "127.0.0.1", .users = {{"0556990001", "secret"}}});
  ASSERT_TRUE(r.Start()) << r.Error();
  Agent line(AgentPort(r, 2), "<" + r.Aor("0556990001") + ">;auth_pass=secret;regint=60");
  ASSERT_TRUE(r.WaitRegistered("0556990001", 10000)) << r.Log();

  // With regint=0 the caller holds no registration; its -e command dials the line at start.
  Agent caller(AgentPort(r, 4), "\"Jean Dupont\" <sip:0612345678@127.0.0.1:" + std::to_string(AgentPort(r, 4)) +
                                    ">;regint=0",
               {"/dial " + r.Aor("0556990001")});
  // The display name and number of the caller reach the line through the relay.
  EXPECT_TRUE(line.Printed("Incoming call from: Jean Dupont sip:0612345678@")) << line.Output() << r.Log();
  EXPECT_NE(r.Log().find("INVITE to 0556990001 relayed"), std::string::npos) << r.Log();

  Agent stranger(AgentPort(r, 6), "<sip:0612000000@127.0.0.1:" + std::to_string(AgentPort(r, 6)) + ">;regint=0",
                 {"/dial " + r.Aor("0556990009")});
  // 0556990009 has no registered contact, so the registrar answers 480.
  EXPECT_TRUE(stranger.Printed("480 Temporarily Unavailable")) << stranger.Output();
}

TEST(Registrar, StartFailsAndSaysWhyWhenItsPortIsTaken) {
  Registrar first({.host = "127.0.0.1", .users = {{"0556990001", "secret"}}});
  ASSERT_TRUE(first.Start()) << first.Error();
  // Same host and port as the first, so this one cannot bind; the failed Start must not disturb
  // the first.
  Registrar second({.host = "127.0.0.1", .port = first.Port(), .users = {}});
  EXPECT_FALSE(second.Start());
  EXPECT_FALSE(second.Running());
  EXPECT_FALSE(second.Error().empty());
  EXPECT_TRUE(first.Running());
}

}  // namespace
