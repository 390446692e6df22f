// Real SIP calls to the navigator through a real registrar/proxy (kamailio with digest
// authentication, on loopback): the navigator's SIP line registers its client account there, a
// caller's agent dials that account at the registrar, which relays the INVITE to the line.
// BM_InviteToClientPage: 200 calls, from the caller's dial command to the client's page asked of
// the browser (p50, p99, max). BM_RegistrarBackToPopup: the registrar restarted (every
// registration forgotten) with the line's account at regint=600, from the registrar taking
// requests again to the first call that pops up (the caller dials again every second while it
// gets 480). Needs scripts/services start.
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
#include "testsupport/registrar.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/sysutils.h"

namespace sim = platform::tapisim;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char* kNumber = "0556990001";

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool PumpUntil(const std::function<bool()>& pred, int capMs = 10000) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(capMs);
  while (!pred()) {
    if (SteadyClock::now() > deadline) return false;
    platform::WaitAndProcessMessages(1);
  }
  return true;
}

using Caller = bench::SipCaller;

// The registrar, the caller, and the navigator with the SIP line registered there and opened.
struct Setup {
  std::string dir;
  std::vector<std::string> dialogs;
  testsupport::Registrar registrar{{.users = {{kNumber, "secret"}}}};
  Caller caller;
  navigator::TForm1* f = nullptr;
  SteadyClock::time_point pageAt;
  std::string error;

  bool Start() {
    dir = std::filesystem::temp_directory_path() / ("ostrel-regbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    toolkit::SetProgramFolder(dir + "/");
    toolkit::SetDialogResponder([this](toolkit::DialogRequest& r) {
      dialogs.push_back(r.text);
      return toolkit::mrOk;
    });
    telephony::FinalizeTapiModule();
    sim::Reset();
    if (!registrar.Start()) return Fail("registrar: " + registrar.Error());
    if (!caller.Start()) return Fail("the caller's SIP agent did not start");
    const std::string where = "127.0.0.1:" + std::to_string(sim::FreeSipPort("127.0.0.1"));
    sim::LineDeviceConfig line;
    line.name = "Standard SIP";
    line.sip.enabled = true;
    line.sip.listen = where;
    line.sip.accounts = {"<" + registrar.Aor(kNumber) + ">;auth_pass=secret;regint=600"};
    const platform::DWORD device = sim::AddLineDevice(line);
    if (!sim::WaitSipLineReady(device, 10000)) return Fail("the line's SIP agent did not start");
    if (!registrar.WaitRegistered(kNumber, 10000)) return Fail("the line did not register");
    toolkit::Application->Initialize();
    navigator::CreateNavigatorWindows();
    f = navigator::Form1;
    f->Show();
    f->ComboBox_2->SetText(standin::StandinHost());
    f->Connexion1Click(nullptr);
    f->ComboBoxDevice->SetItemIndex(1);
    f->ComboBoxDeviceChange(f->ComboBoxDevice);
    f->CheckBox_1->SetChecked(true);
    f->CheckBox_2->SetChecked(true);
    f->CheckBox_3->SetChecked(true);  // the client's page opens
    if (!f->TapiLine1->IsOpen()) return Fail("the SIP line did not open");
    // The page is asked of the browser by the "client" button's click.
    auto open = f->Button2->OnClick;
    f->Button2->OnClick = [this, open](toolkit::TObject* s) {
      pageAt = SteadyClock::now();
      if (open) open(s);
    };
    return true;
  }
  bool Fail(const std::string& why) {
    error = why;
    return false;
  }
  // Dials the line's account at the registrar: true once the pop-up shows the patient.
  bool Call(int capMs) {
    navigator::Form5->nom->SetCaption("");
    caller.control->Send("dial", registrar.Aor(kNumber));
    return PumpUntil([] { return navigator::Form5->nom->Caption() == "DUPONT"; }, capMs);
  }
  // Hangs up and waits until both sides have ended the call.
  bool HangUp(int closedBefore) {
    caller.control->Send("hangup", "");
    return caller.WaitClosed(closedBefore + 1) && PumpUntil([this] {
             f->TapiLine1->Calls.Lock(-1);
             bool live = false;
             for (int c = 0; c < f->TapiLine1->Calls.Count(); ++c) {
               const platform::DWORD s = f->TapiLine1->Calls.Items(c)->GetStatus(0);
               live = live || (s != platform::LINECALLSTATE_DISCONNECTED && s != platform::LINECALLSTATE_IDLE && s != 0);
             }
             f->TapiLine1->Calls.Unlock();
             return !live;
           });
  }
  ~Setup() {
    if (f) f->Close();
    toolkit::Application->DestroyForms();
    telephony::FinalizeTapiModule();
    sim::Reset();
    registrar.Stop();
    std::filesystem::remove_all(dir);
  }
};

void Percentiles(benchmark::State& state, std::vector<double> ms, const std::string& prefix) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters[prefix + "p50_ms"] = ms[ms.size() / 2];
  state.counters[prefix + "p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters[prefix + "max_ms"] = ms.back();
}

void BM_InviteToClientPage(benchmark::State& state) {
  Setup s;
  if (!s.Start()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      s.pageAt = {};
      const int closed = s.caller.Closed();
      const auto t0 = SteadyClock::now();
      if (!s.Call(10000) || !PumpUntil([&] { return s.pageAt != SteadyClock::time_point{}; })) {
        state.SkipWithError("no pop-up or no page (is scripts/services running?)");
        return;
      }
      ms.push_back(Ms(s.pageAt - t0));
      if (!s.HangUp(closed)) {
        state.SkipWithError("a call did not end");
        return;
      }
    }
  }
  state.counters["calls"] = static_cast<double>(ms.size());
  Percentiles(state, ms, "");
  state.counters["dialogs"] = static_cast<double>(s.dialogs.size());
}
BENCHMARK(BM_InviteToClientPage)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RegistrarBackToPopup(benchmark::State& state) {
  Setup s;
  if (!s.Start()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::vector<double> seconds;
  for (auto _ : state) {
    for (int run = 0; run < 5; ++run) {
      // The restart lands anywhere in the line's refresh period.
      PumpUntil([] { return false; }, 1000 + 7000 * run);
      s.registrar.Stop();
      if (!s.registrar.Start()) {
        state.SkipWithError("the registrar did not start again");
        return;
      }
      const auto back = SteadyClock::now();
      bool popped = false;
      while (!popped && SteadyClock::now() - back < std::chrono::seconds(120)) {
        const int closed = s.caller.Closed();
        popped = s.Call(1000);
        if (popped) seconds.push_back(Ms(SteadyClock::now() - back) / 1000);
        s.HangUp(closed);
      }
      if (!popped) {
        state.SkipWithError("no call popped within 120 s of the registrar's return");
        return;
      }
    }
  }
  std::sort(seconds.begin(), seconds.end());
  state.counters["runs"] = static_cast<double>(seconds.size());
  state.counters["median_s"] = seconds[seconds.size() / 2];
  state.counters["max_s"] = seconds.back();
  state.counters["dialogs"] = static_cast<double>(s.dialogs.size());
}
BENCHMARK(BM_RegistrarBackToPopup)->Iterations(1)->Unit(benchmark::kMillisecond);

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
