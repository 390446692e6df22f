// The agent-state buttons: each press leaves a command line for the call-distribution
// application in the file named after the new state, then shows the state chosen.
#include "navigator/in_out_error.h"
#include "navigator/main_window.h"
#include "toolkit/sysutils.h"

namespace navigator {

using namespace toolkit;

namespace {
constexpr int CSIDL_APPDATA = 26;
// The folder under the application-data folder where the distribution application looks.
constexpr const char* kCommandFolder = "/A.C.D/VOR/";
constexpr const char* kCommandLine = "5820";
}  // namespace

std::string TForm1::GetSpecialFolder(int csidl) {
  if (csidl == CSIDL_APPDATA) return ExcludeTrailingPathDelimiter(AppDataFolder());
  return std::string();
}

void TForm1::WriteAgentStateFile(const std::string& state) {
  // The folders belong to the distribution application: we never create them.
  AppendTextLine(GetSpecialFolder(CSIDL_APPDATA) + kCommandFolder + state + ".cmd", kCommandLine);
}

void TForm1::AgentButtonClick(TSpeedButton* pressed, const std::string& state) {
  WriteAgentStateFile(state);  // first: a failure leaves the buttons as they were
  for (TSpeedButton* b : {SpeedButton5, SpeedButton6, SpeedButton7, SpeedButton8}) {
    b->Font().SetColor(b == pressed ? clMaroon : clWindowText);
    b->SetEnabled(b != pressed);
    // The state chosen shows as held down, not as unavailable.
    b->SetDown(b == pressed);
  }
}

void TForm1::SpeedButton5Click(TObject*) { AgentButtonClick(SpeedButton5, "SERVICE"); }
void TForm1::SpeedButton6Click(TObject*) { AgentButtonClick(SpeedButton6, "TRAVAIL"); }
void TForm1::SpeedButton7Click(TObject*) { AgentButtonClick(SpeedButton7, "ABSENCE"); }
void TForm1::SpeedButton8Click(TObject*) { AgentButtonClick(SpeedButton8, "RETRAIT"); }

void TForm1::WireAgentButtons() {
  SpeedButton5->OnClick = [this](TObject* s) { SpeedButton5Click(s); };
  SpeedButton6->OnClick = [this](TObject* s) { SpeedButton6Click(s); };
  SpeedButton7->OnClick = [this](TObject* s) { SpeedButton7Click(s); };
  SpeedButton8->OnClick = [this](TObject* s) { SpeedButton8Click(s); };
}

}  // namespace navigator
