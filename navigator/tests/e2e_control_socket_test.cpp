// The navigator started without a runtime folder, where the telephony service's control socket
// goes into a folder of the operator's own in the shared temporary folder: another user who made
// that path first (the test user, through setpriv) does not keep the lines from loading; the
// operator is told once that the call simulator cannot reach this navigator, and calls still ring.
#include <cstdlib>

#include "navigator/main_window.h"
#include "navigator/tests/navigator_fixture.h"
#include "platform/tapi/tapi_service.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"

using namespace navtest;
namespace sim = platform::tapisim;

using testsupport::ScopedEnv;

namespace {

struct Case {
  const char* name;
  const char* attack;  // run as the test user, $P being the folder of the operator's socket
  bool told;
};

class ControlSocketTaken : public NavigatorTest {};

TEST_F(ControlSocketTaken, TheLinesLoadAndRingAndTheOperatorIsToldOnce) {
  testsupport::TestUser other;
  std::string why;
  if (::getuid() != 0 || !testsupport::EnsureTestUser(other, why)) {
    if (testsupport::UnderCi()) FAIL() << "no test user: " << why;
    GTEST_SKIP() << "no test user: " << why;
  }
  for (const Case& c : {Case{"nothing there", "true", false}, Case{"a folder of the test user's", "mkdir -m 777 \"$P\"", true},
                        Case{"a link", "ln -s /tmp \"$P\"", true}}) {
    SCOPED_TRACE(c.name);
    testsupport::Folder shared(01777), out;
    const std::string folder = shared / ("ostrel-tapi-" + std::to_string(::getuid()));
    testsupport::StartOptions o;
    o.as = &other;
    o.env = {{"P", folder}};
    o.output = out / "attack.txt";
    ASSERT_EQ(testsupport::WaitEnd(testsupport::Start({"/bin/sh", "-c", c.attack}, o), 20000), 0)
        << testsupport::FileText(out / "attack.txt");
    ScopedEnv tmp("TMPDIR", shared.Path().c_str()), runtime("XDG_RUNTIME_DIR", nullptr),
        socket("OSTREL_TAPI_SOCKET", nullptr), devices("OSTREL_TAPI_DEVICES", (out / "tapi-devices.txt").c_str());
    WriteFile(out / "tapi-devices.txt", "line Accueil\n");
    dialogs.clear();
    sim::Reset();
    sim::SetAutoSetup(true);
    StartProgram();
    EXPECT_EQ(Items(*F()->ComboBoxDevice->Items()),
              (std::vector<std::string>{navigator::kTapiPlaceholder, "Accueil"}))
        << "the operator's line is there";
    std::vector<std::string> told;
    for (const auto& d : dialogs) told.push_back(d.text);
    if (c.told)
      EXPECT_EQ(told, std::vector<std::string>{navigator::TelephonyUnavailableText(folder)});
    else
      EXPECT_TRUE(told.empty()) << told.front();
    ASSERT_TRUE(ChooseLine());
    sim::RingSpec spec;
    spec.caller = "0612345678";
    ASSERT_NE(sim::Ring(spec), 0u);
    EXPECT_TRUE(PumpUntil([] { return F()->TapiLine1->Calls.Count() > 0; })) << "the call rings in the navigator";
    EXPECT_EQ(dialogs.size(), told.size()) << "told once: " << dialogs.back().text;
    StopProgram();
    telephony::FinalizeTapiModule();
    sim::Reset();
  }
}

}  // namespace
