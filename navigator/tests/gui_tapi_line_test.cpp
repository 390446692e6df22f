// The main window's TAPI line component: created with the window as its description has it,
// the source of the device box, attached to the TAPI session by the device request, and gone
// with the window. No line is opened at start.
#include <algorithm>

#include "navigator/tests/navigator_fixture.h"
#include "telephony/tapi_line.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

class MainWindowLine : public NavigatorTest {
 protected:
  static bool InSession(const telephony::TTapiComponent* c) {
    if (!telephony::TapiApplicationExists()) return false;
    const auto& list = telephony::TapiApplication()->LineComponents;
    return std::find(list.begin(), list.end(), c) != list.end();
  }
};

TEST_F(MainWindowLine, IsAComponentOfTheMainWindowWithItsStoredOptions) {
  StartProgram();
  telephony::TTapiLine* line = F()->TapiLine1;
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Owner(), F());
  EXPECT_EQ(F()->FindComponent("TapiLine1"), line);
  EXPECT_EQ(line->CallOptions()->GatherDigits()->TerminationDigits(), "*#");
  // Everything else keeps its default.
  EXPECT_TRUE(line->CallOptions()->AutoOwner());
  EXPECT_TRUE(line->Options()->SyncMode());
  EXPECT_EQ(line->Options()->AutoFreeIdleCalls(), 500);
  EXPECT_EQ(line->Options()->AutoDropDiscCalls(), 500);
  EXPECT_EQ(line->MediaModes(), 0u);
}

TEST_F(MainWindowLine, FillsTheDeviceBoxAndOpensNothing) {
  for (const char* name : {"Accueil", "Poste 2", "Fax"}) {
    sim::LineDeviceConfig c;
    c.name = name;
    sim::AddLineDevice(c);
  }
  StartProgram();
  telephony::TTapiLine* line = F()->TapiLine1;
  EXPECT_TRUE(InSession(line)) << "asking for the devices attaches the line to the session";
  std::vector<std::string> expected{kTapiPlaceholder};
  for (const std::string& name : Items(line->GetDevices())) expected.push_back(name);
  EXPECT_EQ(Items(*F()->ComboBoxDevice->Items()), expected);
  EXPECT_EQ(expected.size(), 4u);
  EXPECT_FALSE(line->GetActive());
  EXPECT_FALSE(line->IsOpen());
  EXPECT_TRUE(sim::JournalOf("lineOpenA").empty());

  // A call rung on a device while no line is open reaches nobody and changes nothing.
  sim::RingSpec ring;
  ring.caller = "0612345678";
  ring.called = "0140000001";
  EXPECT_NE(sim::Ring(ring), 0u);
  platform::ProcessMessages();
  EXPECT_EQ(line->Calls.Count(), 0);
  EXPECT_TRUE(sim::JournalOf("lineOpenA").empty());
}

TEST_F(MainWindowLine, LeavesTheSessionWithTheWindow) {
  sim::LineDeviceConfig c;
  c.name = "Accueil";
  sim::AddLineDevice(c);
  StartProgram();
  telephony::TTapiLine* line = F()->TapiLine1;
  ASSERT_TRUE(InSession(line));
  StopProgram();
  EXPECT_FALSE(InSession(line));
  EXPECT_TRUE(telephony::TapiApplication()->LineComponents.empty());
}

}  // namespace
