// The whole update of a 50 MiB archive of 300 files from the update server's stand-in on
// loopback, phase by phase (check page, download, install, restart), and the install beside a
// plain extraction of the same archive into an empty folder.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/shell/shell.h"
#include "standin/update/update_server.h"
#include "toolkit/application.h"
#include "toolkit/classes.h"
#include "toolkit/sysutils.h"
#include "updater/staged_install.h"
#include "updater/update_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 300;
constexpr std::size_t kTotal = 78u << 20;  // unpacked

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Program-like data: blocks of random bytes between blocks of text, so that deflate packs the
// whole to about 50 MiB; spread over folders, sizes from 1/3 to 5/3 of the mean.
void WriteBuild(const std::string& dir, const std::string& tag) {
  std::mt19937 random(42);
  static const char* words[] = {"appel", "client", "patient", "rendez-vous", "secretariat", "numero", "guide",
                                "operateur", "agenda", "message", "0556123456", "Dupont", "lundi", "urgent"};
  const std::size_t mean = kTotal / kFiles;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir + "/d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".dat";
    fs::create_directories(fs::path(path).parent_path());
    const std::size_t size = mean / 3 + std::size_t(random() % (mean * 4 / 3));
    std::string data = tag;
    while (data.size() < size) {
      for (int b = 0; b < 4096; ++b) data += char(random());
      for (int w = 0; w < 400; ++w) {
        data += words[random() % 14];
        data += random() % 9 ? ' ' : '\n';
      }
    }
    data.resize(size);
    std::ofstream(path, std::ios::binary) << data;
  }
  std::ofstream(dir + "/ostrel", std::ios::binary) << "#!/bin/sh\nexit 0\n";
  ::chmod((dir + "/ostrel").c_str(), 0755);
}

struct Setup {
  std::string root = fs::temp_directory_path().string() + "/update-bench-" + std::to_string(::getpid());
  std::string build = root + "/build", site = root + "/site", old = root + "/old";
  standin::UpdateServer server{site};
  int port = 0;
  Setup() {
    WriteBuild(build, "new");
    WriteBuild(old, "old");
    // As standin/update/prepare-update lays it out.
    fs::create_directories(site + "/ostrel");
    fs::create_directories(site + "/rv");
    std::ofstream(site + "/ostrel/update-d.html", std::ios::binary) << "10/12/2099\r\n";
    const std::string cmd = "cd '" + build + "' && zip -q -r -X '" + site + "/rv/ostrel-d.zip' .";
    if (std::system(cmd.c_str()) != 0) std::abort();
    port = server.Start("127.0.0.1");
  }
  ~Setup() {
    server.Stop();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A program folder holding the old build.
  std::string FreshFolder() const {
    const std::string prog = root + "/prog";
    std::error_code ec;
    fs::remove_all(prog, ec);
    fs::copy(old, prog, fs::copy_options::recursive);
    return prog;
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_WholeUpdate(benchmark::State& state) {
  Setup& s = Shared();
  double check = 0, download = 0, install = 0, restart = 0, after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string prog = s.FreshFolder();
    toolkit::SetProgramFolder(prog);
    updater::UpdateHost = "127.0.0.1:" + std::to_string(s.port);
    toolkit::Application->Initialize();
    toolkit::Application->CreateForm(updater::Form1);
    state.ResumeTiming();
    auto* w = updater::Form1;
    const auto t0 = Clock::now();
    w->Button5Click(w);
    w->Button2Click(w);
    const auto t1 = Clock::now();
    {
      toolkit::TFileStream file(w->ZipPath, platform::fmCreate);
      w->BlockingHttp1->Get(w->DownloadUrl, file);
    }
    const auto t2 = Clock::now();
    w->Button3Click(w);
    const auto t3 = Clock::now();
    platform::ShellExecute(platform::GetDesktopWindow(), "open", prog + "/ostrel", "", "", platform::SW_SHOWNORMAL);
    const auto t4 = Clock::now();
    updater::TStagedInstall::Complete(prog);
    toolkit::DeleteFile(w->ZipPath);
    const auto t5 = Clock::now();
    check += Ms(t0, t1), download += Ms(t1, t2), install += Ms(t2, t3), restart += Ms(t3, t4), after += Ms(t4, t5);
    state.PauseTiming();
    toolkit::Application->DestroyForms();
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.counters["check_ms"] = check / n;
  state.counters["download_ms"] = download / n;
  state.counters["install_ms"] = install / n;
  state.counters["restart_ms"] = restart / n;
  state.counters["cleanup_ms"] = after / n;  // written out to disk, replaced files removed
  state.counters["archive_MiB"] = double(fs::file_size(s.site + "/rv/ostrel-d.zip")) / (1 << 20);
}
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond)->Iterations(5);

// The install step alone: unpack beside, each item checked, then move into place keeping the
// replaced files (written out and removed afterwards, once the navigator runs again).
void BM_StagedInstall(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string prog = s.FreshFolder();
    updater::TUpdateArchiver archiver(nullptr);
    archiver.FileName = s.site + "/rv/ostrel-d.zip";
    archiver.OpenArchive(32);
    state.ResumeTiming();
    updater::TStagedInstall(prog, archiver).Run();
    state.PauseTiming();
    updater::TStagedInstall::Complete(prog);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StagedInstall)->Unit(benchmark::kMillisecond)->Iterations(5);

// A plain extraction of the same archive into an empty folder: the floor of any install.
void BM_PlainExtraction(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = s.root + "/plain";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    zip::TZipArchiver archiver(nullptr);
    archiver.FileName = s.site + "/rv/ostrel-d.zip";
    archiver.OpenArchive(32);
    archiver.BaseDir = dir;
    state.ResumeTiming();
    archiver.ExtractFiles("*.*", 10431, "");
  }
}
BENCHMARK(BM_PlainExtraction)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same archive extracted over a folder holding the old build, as a single pass over the
// program folder would do.
void BM_PlainExtractionOverOldBuild(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string prog = s.FreshFolder();
    zip::TZipArchiver archiver(nullptr);
    archiver.FileName = s.site + "/rv/ostrel-d.zip";
    archiver.OpenArchive(32);
    archiver.BaseDir = prog;
    state.ResumeTiming();
    archiver.ExtractFiles("*.*", 10431, "");
  }
}
BENCHMARK(BM_PlainExtractionOverOldBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
