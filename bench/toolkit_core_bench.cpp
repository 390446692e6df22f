// The toolkit's non-visual part: INI writes (each one replaces the file and syncs it), sorted
// string lists and the Windows-1252 conversion.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "toolkit/classes.h"
#include "toolkit/codepage.h"
#include "toolkit/inifiles.h"
#include "toolkit/sysutils.h"

namespace {

using namespace toolkit;

// One WriteString into a file that already holds `keys` keys, as the form saver does.
void BM_IniWriteString(benchmark::State& state) {
  // mkdtemp fills in the XXXXXX in place, giving each benchmark its own folder, which is removed
  // with rm -rf at the end.
  char tmpl[] = "/tmp/tkbenchXXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  TIniFile ini(dir + "/serie.ini");
  // Pre-filling range(0) keys shows how a write scales with the file's size; the timed writes
  // change Edit_0's value every time.
  for (int i = 0; i < state.range(0); ++i) ini.WriteString("Form1", "Edit_" + std::to_string(i), "value");
  int n = 0;
  for (auto _ : state) ini.WriteString("Form1", "Edit_0", std::to_string(n++));
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_IniWriteString)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_IniReadString(benchmark::State& state) {
  char tmpl[] = "/tmp/tkbenchXXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  TIniFile ini(dir + "/serie.ini");
  for (int i = 0; i < state.range(0); ++i) ini.WriteString("Form1", "Edit_" + std::to_string(i), "value");
  // Edit_5 exists because 200 keys were written first.
  for (auto _ : state) benchmark::DoNotOptimize(ini.ReadString("Form1", "Edit_5", ""));
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_IniReadString)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_SortedStringListAdd(benchmark::State& state) {
  for (auto _ : state) {
    TStringList l;
    l.SetSorted(true);
    // Multiplying by 7919 modulo 100003 scatters the insertion order; i = 13 gives "Client 2944".
    for (int i = 0; i < state.range(0); ++i) l.Add("Client " + std::to_string((i * 7919) % 100003));
    benchmark::DoNotOptimize(l.Count());
  }
}
BENCHMARK(BM_SortedStringListAdd)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Win1252RoundTrip(benchmark::State& state) {
  std::string bytes(1 << 20, '\0');
  // 31 is odd, so i * 31 runs through all 256 byte values in each run of 256 bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToWin1252(Win1252ToUtf8(bytes)));
  // Each round trip counts the 1 MiB input once.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Win1252RoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
