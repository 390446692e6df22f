// Real SIP calls to the navigator: a caller's SIP user agent (real, on loopback) dials a client's
// direct-dial account of the navigator's SIP line 200 times; each time from sending the dial
// command (the agent sends its INVITE while handling it) to the caller pop-up filled with the
// patient found in the database (p50, p99, max). Needs scripts/services start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/sip_caller.h"
#include "navigator/caller_window.h"
#include "navigator/main_window.h"
#include "navigator/startup.h"
#include "platform/messages/messages.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tapi_sip_agent.h"
#include "platform/tapi/tapi_sip_control.h"
#include "standin/orvela/service_env.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/sysutils.h"

namespace sim = platform::tapisim;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 200;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

bool PumpUntil(const std::function<bool()>& pred, int capMs = 10000) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(capMs);
  while (!pred()) {
    if (SteadyClock::now() > deadline) return false;
    platform::WaitAndProcessMessages(1);
  }
  return true;
}

using Caller = bench::SipCaller;

void BM_InviteToPopupFilled(benchmark::State& state) {
  const std::string dir = std::filesystem::temp_directory_path() / ("ostrel-sipbench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  toolkit::SetProgramFolder(dir + "/");
  std::vector<std::string> dialogs;
  toolkit::SetDialogResponder([&](toolkit::DialogRequest& r) {
    dialogs.push_back(r.text);
    return toolkit::mrOk;
  });
  telephony::FinalizeTapiModule();
  sim::Reset();
  Caller caller;
  if (!caller.Start(Env("OSTREL_SIP_HOST_B", "127.0.0.1"))) {
    state.SkipWithError("the caller's SIP agent did not start");
    return;
  }
  const std::string host = Env("OSTREL_SIP_HOST_A", "127.0.0.1");
  const std::string where = host + ":" + std::to_string(sim::FreeSipPort(host));
  sim::LineDeviceConfig line;
  line.name = "Standard SIP";
  line.sip.enabled = true;
  line.sip.listen = where;
  line.sip.accounts = {"<sip:0556990001@" + where + ">;regint=0"};
  const platform::DWORD device = sim::AddLineDevice(line);
  if (!sim::WaitSipLineReady(device, 10000)) {
    state.SkipWithError("the line's SIP agent did not start");
    return;
  }
  toolkit::Application->Initialize();
  navigator::CreateNavigatorWindows();
  navigator::TForm1* f = navigator::Form1;
  f->Show();
  f->ComboBox_2->SetText(standin::StandinHost());
  f->Connexion1Click(nullptr);
  f->ComboBoxDevice->SetItemIndex(1);
  f->ComboBoxDevice->SetItemIndex(1);
  f->ComboBoxDeviceChange(f->ComboBoxDevice);
  f->CheckBox_1->SetChecked(true);
  f->CheckBox_2->SetChecked(true);
  if (!f->TapiLine1->IsOpen()) {
    state.SkipWithError("the SIP line did not open");
    return;
  }
  const std::string target = "sip:0556990001@" + where;
  std::vector<double> ms, offered;
  // When the line's component reports the call offered, on the main thread, before the pop-up's
  // database look-up.
  SteadyClock::time_point t0, offeredAt;
  auto previous = f->TapiLine1->OnCallState;
  f->TapiLine1->OnCallState = [&, previous](telephony::TTapiLine* s, telephony::TTapiCall* c, platform::DWORD st) {
    if (st == platform::LINECALLSTATE_OFFERING) offeredAt = SteadyClock::now();
    if (previous) previous(s, c, st);
  };
  bool failed = false;
  for (auto _ : state) {
    for (int i = 0; i < kCalls && !failed; ++i) {
      navigator::Form5->nom->SetCaption("");
      t0 = SteadyClock::now();
      offeredAt = {};
      caller.control->Send("dial", target);
      if (!PumpUntil([] { return navigator::Form5->nom->Caption() == "DUPONT"; })) {
        state.SkipWithError("no pop-up (is scripts/services running?)");
        failed = true;
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
      if (offeredAt != SteadyClock::time_point{})
        offered.push_back(std::chrono::duration<double, std::milli>(offeredAt - t0).count());
      caller.control->Send("hangup", "");
      // Ended on both sides (the line frees its ended calls later, by its own timers).
      if (!caller.WaitClosed(i + 1) || !PumpUntil([f] {
            f->TapiLine1->Calls.Lock(-1);
            bool live = false;
            for (int c = 0; c < f->TapiLine1->Calls.Count(); ++c) {
              const platform::DWORD s = f->TapiLine1->Calls.Items(c)->GetStatus(0);
              live = live || (s != platform::LINECALLSTATE_DISCONNECTED && s != platform::LINECALLSTATE_IDLE && s != 0);
            }
            f->TapiLine1->Calls.Unlock();
            return !live;
          })) {
        state.SkipWithError("a call did not end");
        failed = true;
      }
    }
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    state.counters["calls"] = static_cast<double>(ms.size());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
  }
  if (!offered.empty()) {
    std::sort(offered.begin(), offered.end());
    state.counters["offered_p50_ms"] = offered[offered.size() / 2];
    state.counters["offered_p99_ms"] = offered[std::min(offered.size() - 1, offered.size() * 99 / 100)];
  }
  state.counters["dialogs"] = static_cast<double>(dialogs.size());
  f->Close();
  toolkit::Application->DestroyForms();
  telephony::FinalizeTapiModule();
  sim::Reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InviteToPopupFilled)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (auto [name, value] : {std::pair{"QT_QPA_PLATFORM", "offscreen"}, std::pair{"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                             std::pair{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu"}})
    if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
