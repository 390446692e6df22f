// Start-up of the `ostrel` program, measured from outside: from launch to its main window shown
// (OSTREL_EXIT_AFTER=shown) and to the first page loaded from the stand-in Orvela server
// (OSTREL_EXIT_AFTER=loaded, needs scripts/services start). Each iteration is one whole run of
// the program in a folder of its own (hard link, so "serie.ini" there is the program's).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/navigator_program.h"
#include "standin/orvela/service_env.h"

namespace {

namespace fs = std::filesystem;

using benchsupport::Env;

std::string ServerAddress() {
  const int port = standin::StandinPort();
  return standin::StandinHost() + (port == 80 ? "" : ":" + std::to_string(port));
}

// A folder holding the program and a serie.ini with the server's address.
fs::path PrepareFolder() {
  const fs::path dir = fs::temp_directory_path() / ("ostrel-bench-" + std::to_string(getpid()));
  benchsupport::InstallNavigator(dir);
  std::ofstream(dir / "serie.ini") << "[Form1ComboBox_2]\nL0=" << ServerAddress() << "\nItemIndex=0\n";
  return dir;
}

// Runs the program once; returns its own figure ("<what> <ms> ms"), or a negative value.
double RunOnce(const fs::path& dir, const char* until) {
  const std::string cmd = "cd '" + dir.string() +
                          "' && QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 "
                          "QTWEBENGINE_CHROMIUM_FLAGS='--no-sandbox --disable-gpu' "
                          "OSTREL_TAPI_DEVICES=/dev/null OSTREL_EXIT_AFTER=" +
                          until + " ./ostrel 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char what[32] = {};
  double ms = -1;
  if (std::fscanf(p, "%31s %lf", what, &ms) != 2) ms = -1;
  const int rc = pclose(p);
  return rc == 0 ? ms : -1;
}

void Startup(benchmark::State& state, const char* until) {
  if (!fs::exists(benchsupport::NavigatorProgram())) {
    state.SkipWithError("no ostrel program (build the target ostrel)");
    return;
  }
  const fs::path dir = PrepareFolder();
  double inside = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double ms = RunOnce(dir, until);
    const auto t1 = std::chrono::steady_clock::now();
    if (ms < 0) {
      state.SkipWithError("the program failed (for \"loaded\": is the stand-in server running?)");
      break;
    }
    inside += ms;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // The program's own measure: from main() to the point, without process start and exit.
  state.counters["in_program_ms"] = benchmark::Counter(inside, benchmark::Counter::kAvgIterations);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BM_StartupToMainWindowShown(benchmark::State& state) { Startup(state, "shown"); }
void BM_StartupToFirstPageLoaded(benchmark::State& state) { Startup(state, "loaded"); }

BENCHMARK(BM_StartupToMainWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StartupToFirstPageLoaded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
