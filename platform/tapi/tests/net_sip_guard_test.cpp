// The guard of a SIP line's agent is checked, not taken on the agent's word: the agent started
// through a script (named by OSTREL_SIP_AGENT, or a "baresip" script found first in PATH) runs
// without it, so the line stops that agent and is out of service saying why, while the real
// baresip is taken. The address the service connects from stays taken until the agent is reaped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tapi_sip_agent.h"
#include "platform/tapi/tapi_sip_control.h"
#include "platform/tapi/tests/sip_peer.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"

using namespace platform;
namespace sim = platform::tapisim;
namespace ts = testsupport;

using testsupport::ScopedEnv;

namespace {

void WriteScript(const std::string& path, const std::string& body) {
  ts::WriteFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// What an outside program gets from the control port when it asks the agent to dial: "REPLY"
// when the agent answers, "CLOSED" when it is turned away or nothing listens.
std::string Intrude(const std::string& host, int port) {
  ts::Folder out;
  const std::string script =
      "import socket,json\n"
      "try:\n"
      "  s=socket.create_connection(('" + host + "'," + std::to_string(port) + "),timeout=3)\n"
      "  d=json.dumps({'command':'dial','params':'sip:0612345678@" + host + ":9','token':'x'}).encode()\n"
      "  s.sendall(str(len(d)).encode()+b':'+d+b',')\n"
      "  print('REPLY' if s.recv(100) else 'CLOSED')\n"
      "except Exception as e:\n"
      "  print('CLOSED', e)\n";
  ts::StartOptions o;
  o.output = out / "said";
  const pid_t pid = ts::Start({"/usr/bin/python3", "-c", script}, o);
  if (pid <= 0) return "not started";
  ts::WaitEnd(pid, 20000);
  return ts::FileText(out / "said");
}

enum class Start { Itself, ScriptInEnv, ScriptInPath, ScriptThatClaimsTheGuard, ScriptThatWaits };

struct StartCase {
  const char* name;
  Start how;
  bool guarded;
  const char* caught;  // how an unguarded agent was found out
};

TEST(SipAgentGuard, OnlyTheAgentThatHoldsTheGuardItselfIsTaken) {
  const StartCase cases[] = {
      {"baresip itself", Start::Itself, true, ""},
      // The guard loaded into the script says nothing: nothing listens on the port there.
      {"OSTREL_SIP_AGENT names a script that starts baresip", Start::ScriptInEnv, false, "without the guard"},
      {"a baresip script comes first in PATH", Start::ScriptInPath, false, "without the guard"},
      {"a script that runs baresip as its child", Start::ScriptThatWaits, false, "without the guard"},
      // Its word is not taken: the port answers another process.
      {"a script that prints the guard's line itself", Start::ScriptThatClaimsTheGuard, false,
       "answered another process"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    ts::Folder scripts;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    switch (c.how) {
      case Start::Itself:
        break;
      case Start::ScriptInEnv:
        WriteScript(scripts / "agent", "exec /usr/bin/baresip \"$@\"\n");
        env.push_back(std::make_unique<ScopedEnv>("OSTREL_SIP_AGENT", scripts / "agent"));
        break;
      case Start::ScriptInPath: {
        WriteScript(scripts / "baresip", "exec /usr/bin/baresip \"$@\"\n");
        const char* path = std::getenv("PATH");
        env.push_back(std::make_unique<ScopedEnv>("PATH", scripts.Path() + ":" + (path ? path : "/usr/bin:/bin")));
        break;
      }
      case Start::ScriptThatClaimsTheGuard:
        // It reads the control port from the agent's configuration ("-f <folder>").
        WriteScript(scripts / "agent",
                    "port=$(sed -n 's/^ctrl_tcp_listen.*://p' \"$2/config\")\n"
                    "echo \"sip_guard: control port $port guarded\" >&2\n"
                    "exec /usr/bin/baresip \"$@\"\n");
        env.push_back(std::make_unique<ScopedEnv>("OSTREL_SIP_AGENT", scripts / "agent"));
        break;
      case Start::ScriptThatWaits:
        // Stopping the script alone would leave baresip running, unguarded.
        WriteScript(scripts / "agent", "/usr/bin/baresip \"$@\"\n");
        env.push_back(std::make_unique<ScopedEnv>("OSTREL_SIP_AGENT", scripts / "agent"));
        break;
    }
    sim::Reset();
    std::string where;
    const DWORD device = siptest::AddSipLineDevice(
        [](const std::string& at) { return std::vector<std::string>{"<sip:0556990001@" + at + ">;regint=0"}; }, where);
    ASSERT_FALSE(where.empty()) << "no free SIP port";
    const bool ready = sim::WaitSipLineReady(device, 15000);
    auto state = sim::SipLineState(device);
    ASSERT_TRUE(state);
    if (c.guarded) {
      ASSERT_TRUE(ready) << state->lastReport;
      EXPECT_FALSE(state->unguarded);
      EXPECT_TRUE(state->inService);
      EXPECT_EQ(Intrude(siptest::HostA(), state->controlPort).rfind("CLOSED", 0), 0u);
      EXPECT_EQ(sim::SipLineState(device)->restarts, 0) << "the service kept its connection";
    } else {
      EXPECT_FALSE(ready);
      // Stopped for good, out of service, and the report says why.
      ASSERT_TRUE(ts::WaitUntil([&] { return sim::SipLineState(device)->unguarded; }, 15000)) << state->lastReport;
      state = sim::SipLineState(device);
      EXPECT_FALSE(state->inService);
      EXPECT_FALSE(state->ready);
      EXPECT_EQ(state->pid, -1) << "the agent is stopped";
      EXPECT_NE(state->lastReport.find("not guarded"), std::string::npos) << state->lastReport;
      EXPECT_NE(state->lastReport.find(c.caught), std::string::npos) << state->lastReport;
      EXPECT_EQ(state->restarts, 0) << "not started again";
      EXPECT_EQ(Intrude(siptest::HostA(), state->controlPort).rfind("CLOSED", 0), 0u) << "nobody can dial";
    }
    sim::Reset();
  }
}

// A separate program (this user, or the test user) tries to take the address the service's
// control connection comes from; it prints "BOUND" when it could.
std::string TakeAddress(const std::string& host, int port, const ts::TestUser* as) {
  ts::Folder out(0777);
  const std::string script =
      "import socket\n"
      "s=socket.socket()\n"
      "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
      "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEPORT,1)\n"
      "try:\n"
      "  s.bind(('" + host + "'," + std::to_string(port) + "))\n"
      "  print('BOUND')\n"
      "except OSError as e:\n"
      "  print('REFUSED', e)\n";
  ts::StartOptions o;
  o.output = out / "said";
  o.as = as;
  const pid_t pid = ts::Start({"/usr/bin/python3", "-c", script}, o);
  if (pid <= 0) return "not started";
  ts::WaitEnd(pid, 20000);
  return ts::FileText(out / "said");
}

struct ConnectCase {
  const char* name;
  bool badAddress;  // else: a port nobody listens on
};

TEST(SipAgentGuard, TheServicesAddressStaysTakenUntilTheAgentIsReapedWhenItsConnectionFails) {
  ts::TestUser other;
  std::string why;
  const bool otherUser = ::getuid() == 0 && ts::EnsureTestUser(other, why);
  if (!otherUser && ts::UnderCi()) FAIL() << why;
  const ConnectCase cases[] = {{"a port nobody listens on", false}, {"an address that is none", true}};
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SipAgent agent;
    sim::SipAgentSettings s;
    s.listen = siptest::HostA() + ":" + std::to_string(sim::FreeSipPort(siptest::HostA()));
    ASSERT_TRUE(agent.Start(s));
    ASSERT_TRUE(agent.WaitReady()) << agent.Output();
    const int fd = agent.ControlSocket();
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
    const int reserved = ntohs(local.sin_port);
    sim::SipControl control(nullptr, nullptr);
    const int nobody = sim::FreePort(agent.ControlHost());
    EXPECT_FALSE(control.Connect(c.badAddress ? "not-an-address" : agent.ControlHost(),
                                 c.badAddress ? agent.ControlPort() : nobody, fd));
    // The agent still runs: the address it takes the service's connection from is not free.
    std::vector<const ts::TestUser*> takers = {nullptr};
    if (otherUser) takers.push_back(&other);
    for (const ts::TestUser* as : takers) {
      const std::string said = TakeAddress(agent.ControlHost(), reserved, as);
      EXPECT_EQ(said.rfind("REFUSED", 0), 0u) << (as ? "the test user: " : "this user: ") << said;
    }
    agent.Signal(true);
    agent.WaitExit();
    // Reaped: the address is given back.
    EXPECT_EQ(TakeAddress(agent.ControlHost(), reserved, nullptr).rfind("BOUND", 0), 0u);
  }
}

}  // namespace
