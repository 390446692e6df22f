// The simulated telephony service to the main thread: latency from a call rung through the
// control socket to its first message dispatched to the line component (target p99 < 5 ms), and
// throughput of provider messages dispatched on the main thread (target > 50,000 per second).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_application.h"

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;

namespace {

// Counts every message dispatched to it and keeps the call handle of the latest LINE_APPNEWCALL,
// taken from p2, so the benchmark can drop and deallocate that call.
class BenchLine : public TTapiComponent {
 public:
  BenchLine() : TTapiComponent(nullptr, TTapiComponentKind::Line) {}
  void HandleMessage(DWORD_PTR device, DWORD id, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) override {
    ++count;
    if (id == LINE_APPNEWCALL) lastNewCall = p2;
  }
  size_t count = 0;
  HCALL lastNewCall = 0;
};

// Resets the simulator to one device and opens it as device 0 with the component's callback
// instance, so provider messages for that line reach HandleMessage.
struct Setup {
  Setup() {
    FinalizeTapiModule();
    sim::Reset();
    sim::LineDeviceConfig cfg;
    cfg.name = "Bench";
    sim::AddLineDevice(cfg);
    line = std::make_unique<BenchLine>();
    line->EnsureEnabled();
    lineOpenA(TapiApplication()->LineApp, 0, &hLine, TAPI_VERSION2_1, 0, line->CallbackInstance(), 6, 4, nullptr);
  }
  ~Setup() {
    // The component is destroyed before the module is finalized.
    line.reset();
    FinalizeTapiModule();
    sim::Reset();
  }
  std::unique_ptr<BenchLine> line;
  HLINE hLine = 0;
};

void BM_RingToDispatchLatency(benchmark::State& state) {
  Setup s;
  const std::string path = "/tmp/ostrel-tapi-bench-" + std::to_string(::getpid()) + ".sock";
  if (!sim::StartControlServer(path)) {
    state.SkipWithError("control socket");
    return;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("connect");
    return;
  }
  std::vector<double> latencies;
  const std::string ring = "RING 0 0612345678 0140000001\n";
  for (auto _ : state) {
    // The count before sending tells the wait loop when the first message of this ring has been
    // dispatched.
    const size_t before = s.line->count;
    auto t0 = std::chrono::steady_clock::now();
    (void)!::send(fd, ring.data(), ring.size(), 0);
    while (s.line->count == before) ProcessMessages();
    auto t1 = std::chrono::steady_clock::now();
    latencies.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    // Reading the reply, dropping the call and freeing it are not timed.
    state.PauseTiming();
    char reply[64];
    (void)!::recv(fd, reply, sizeof reply, 0);  // "OK <id>\n"
    // Let the call's other messages arrive, then drop and free it so calls do not pile up.
    const HCALL call = s.line->lastNewCall;
    while (s.line->count < before + 3) ProcessMessages();
    // The drop follows the wait for at least 3 messages since before (with before = 100, until
    // count ≥ 103), which ensures lastNewCall belongs to this ring.
    lineDrop(call, nullptr, 0);
    const size_t afterDrop = s.line->count;
    while (s.line->count < afterDrop + 2) ProcessMessages();  // reply, IDLE
    // Deallocation waits until the drop's reply and the IDLE state have been dispatched.
    lineDeallocateCall(call);
    state.ResumeTiming();
  }
  ::close(fd);
  sim::StopControlServer();
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["max_us"] = latencies.back();
  }
}
// With 5000 samples, p99 is index min(4999, 4950) = 4950.
BENCHMARK(BM_RingToDispatchLatency)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProviderToDispatchThroughput(benchmark::State& state) {
  Setup s;
  const int n = static_cast<int>(state.range(0));
  const HLINEAPP app = TapiApplication()->LineApp;
  const DWORD_PTR instance = s.line->CallbackInstance();
  for (auto _ : state) {
    // The target is fixed before injecting, so the loop waits for exactly the n new messages.
    const size_t target = s.line->count + static_cast<size_t>(n);
    // Each message carries this line's callback instance, so each one is dispatched to BenchLine;
    // p1 holds the loop index.
    for (int i = 0; i < n; ++i)
      sim::InjectLineMessage(app, LINEMESSAGE{1, LINE_CALLSTATE, instance, static_cast<DWORD_PTR>(i), 0, 0});
    while (s.line->count < target) ProcessMessages();
  }
  // Items are iterations × n, so the rate is messages dispatched per second.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ProviderToDispatchThroughput)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
