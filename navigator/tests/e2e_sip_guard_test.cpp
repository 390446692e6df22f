// The navigator's SIP line whose agent program is started through a script (OSTREL_SIP_AGENT, or
// a "baresip" script first in PATH): the agent runs without the guard of its control port, so the
// line stops it, is out of service and the operator is told why, once, naming the line. The real
// baresip is taken as it always was. Real agents on loopback, no database needed.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "navigator/tests/navigator_fixture.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tapi_sip_agent.h"
#include "platform/tapi/tests/sip_peer.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"

using namespace navtest;
namespace sim = platform::tapisim;

using testsupport::ScopedEnv;

namespace {

class SipGuard : public NavigatorTest {
 protected:
  std::vector<std::string> Told(const std::string& what) {
    std::vector<std::string> out;
    for (const auto& d : dialogs)
      if (d.text.find(what) != std::string::npos) out.push_back(d.text);
    return out;
  }
};

enum class Start { Itself, ScriptInEnv, ScriptInPath };

struct Case {
  const char* name;
  Start how;
};

TEST_F(SipGuard, AnAgentStartedThroughAScriptIsStoppedAndTheOperatorToldWhy) {
  const std::string notice =
      "La ligne « Standard SIP » ne reçoit plus d'appels : le programme SIP ne charge pas la protection de son port "
      "de contrôle (est-il lancé par un script ?) ; il a été arrêté pour qu'aucun autre programme ne puisse appeler, "
      "répondre ou raccrocher par cette ligne.";
  for (const Case& c : {Case{"baresip itself", Start::Itself}, Case{"OSTREL_SIP_AGENT names a script", Start::ScriptInEnv},
                        Case{"a baresip script first in PATH", Start::ScriptInPath}}) {
    SCOPED_TRACE(c.name);
    testsupport::Folder scripts;
    std::unique_ptr<ScopedEnv> env;
    if (c.how != Start::Itself) {
      const std::string script = scripts / (c.how == Start::ScriptInPath ? "baresip" : "agent");
      testsupport::WriteFile(script, "#!/bin/sh\nexec /usr/bin/baresip \"$@\"\n");
      ::chmod(script.c_str(), 0755);
      const char* path = std::getenv("PATH");
      env = c.how == Start::ScriptInEnv
                ? std::make_unique<ScopedEnv>("OSTREL_SIP_AGENT", script)
                : std::make_unique<ScopedEnv>("PATH", scripts.Path() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    dialogs.clear();
    sim::Reset();
    std::string where;
    const platform::DWORD device = siptest::AddSipLineDevice(
        [](const std::string& at) { return std::vector<std::string>{"<sip:0556990001@" + at + ">;regint=0"}; }, where);
    ASSERT_FALSE(where.empty()) << "no free SIP port";
    StartProgram();
    ASSERT_TRUE(ChooseLine());
    if (c.how == Start::Itself) {
      ASSERT_TRUE(sim::WaitSipLineReady(device, 15000)) << sim::SipLineState(device)->lastReport;
      PumpUntil([] { return false; }, 500);
      EXPECT_EQ(F()->LabelLineState->Caption(), "Ligne en service");
      EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
    } else {
      ASSERT_TRUE(PumpUntil([&] { return !Told("ne reçoit plus d'appels").empty(); }, 15000))
          << sim::SipLineState(device)->lastReport;
      PumpUntil([] { return false; }, 1000);
      EXPECT_EQ(Told("ne reçoit plus d'appels"), std::vector<std::string>{notice}) << "told once, saying why";
      EXPECT_EQ(F()->LabelLineState->Caption(), "Ligne hors service : agent SIP sans protection de son port de contrôle");
      EXPECT_EQ(sim::SipLineState(device)->pid, -1) << "the agent is stopped";
    }
    // As between two tests: the windows, the TAPI session and the provider go.
    StopProgram();
    telephony::FinalizeTapiModule();
    sim::Reset();
  }
}

}  // namespace
