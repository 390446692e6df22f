#pragma once
// The update sequence's fixture: the update server's stand-in on loopback serving an archive
// made by zip, a program folder of the test's own, and the navigator played by a script
// (restarts) and by a renamed copy of sleep (the running process that gets stopped).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "platform/shell/shell.h"
#include "platform/sync/sync.h"
#include "standin/update/update_server.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/syserror.h"
#include "toolkit/sysutils.h"
#include "updater/staged_install.h"
#include "updater/update_window.h"
#include "testsupport/process.h"
#include "testsupport/small_disk.h"

extern char** environ;

namespace update_test {

namespace fs = std::filesystem;
using namespace toolkit;
using updater::Form1;

using Scratch = testsupport::Folder;

using testsupport::ReadFile;

inline void WriteFile(const std::string& p, const std::string& data, unsigned mode = 0644) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << data;
  ::chmod(p.c_str(), mode);
}

// Every entry below root with its contents.
inline std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : ReadFile(e.path().string());
  return out;
}

// The navigator's stand-in tells which build it is through the FIFO; it gives up when no test
// reads it, so a failed test leaves no process behind.
inline std::string Navigator(const std::string& fifo, const std::string& build) {
  return "#!/bin/sh\nexec timeout 30 sh -c 'echo " + build + " > " + fifo + "'\n";
}

// What a restarted navigator wrote, or "" when none started (a safety limit instead of a hang).
inline std::string ReadRestart(const std::string& fifo, bool expectWriter) {
  std::string out;
  if (expectWriter) {
    out = testsupport::ReadFifo(fifo);
  } else {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char buf[128];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.assign(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    name = "navtest" + std::to_string(::getpid());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The installed build: the navigator, a data file, and a file the update leaves alone.
    WriteFile(prog / name, Navigator(fifo, "old"), 0755);
    WriteFile(prog / "data/guide.txt", "old guide");
    WriteFile(prog / "serie.ini", "[Form1]\n");
    FileSetDate(prog / name, EncodeDate(2026, 11, 20) + EncodeTime(15, 30, 0, 0));
    // The newer build on the server.
    WriteFile(build / name, Navigator(fifo, "new"), 0755);
    WriteFile(build / "data/guide.txt", "new guide");
    WriteFile(build / "data/extra/notes.txt", "notes");
    Publish("10/12/2026");

    port = server.Start("127.0.0.1");
    ASSERT_GT(port, 0);
    SetProgramFolder(prog.Path());
    updater::UpdateHost = "127.0.0.1:" + std::to_string(port);
    updater::NavigatorExe = name;
    Application->Initialize();
    Application->SetTitle("Mise à jour");
    previous = SetDialogResponder([this](DialogRequest& r) {
      dialogs.push_back(r.text);
      return mrOk;
    });
  }
  void TearDown() override {
    StopRunning();
    Application->DestroyForms();
    Application->Initialize();
    SetDialogResponder(previous);
    SetProgramFolder("");
    updater::NavigatorExe = updater::kNavigatorExe;
    server.Stop();
    Form1 = nullptr;
  }

  void Publish(const std::string& date) {
    const std::string script = std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/standin/update/prepare-update";
    const std::string cmd = "sh '" + script + "' '" + site.Path() + "' '" + date + "' '" + build.Path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // The navigator as it runs: a copy of sleep started from the program folder, whose file the
  // installed build then takes back, as a file replaced under a running program.
  void StartRunning() {
    const std::string exe = ProgramFolder() + name;
    const std::string installed = ProgramFolder() + ".installed";
    fs::rename(exe, installed);
    running = testsupport::StartCopy("/bin/sleep", exe, {"600"});
    ASSERT_GT(running, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(running) + "/exe", ec).string().rfind(exe, 0) == 0;
    }));
    fs::rename(installed, exe);
  }
  // The old build installed in folder (the program, its guide and "serie.ini"), which becomes
  // the program folder, with the navigator running from it.
  void InstallOldBuildIn(const std::string& folder) {
    WriteFile(folder + "/" + name, Navigator(fifo, "old"), 0755);
    FileSetDate(folder + "/" + name, EncodeDate(2026, 11, 20));
    WriteFile(folder + "/data/guide.txt", "old guide");
    WriteFile(folder + "/serie.ini", "[Form1]\n");
    SetProgramFolder(folder);
    StartRunning();
  }
  // True when the running navigator was stopped, asked to quit as the operator would (and reaps it).
  bool RunningWasStopped() {
    if (running <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(running, &status, WNOHANG);
    if (r != running) return false;
    running = 0;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  }
  void StopRunning() {
    if (running > 0) {
      ::kill(running, SIGKILL);
      ::waitpid(running, nullptr, 0);
      running = 0;
    }
  }

  void Click() {
    Application->CreateForm(Form1);
    Form1->BitBtn1->Click();
  }
  std::vector<std::string> RequestedPaths() const {
    std::vector<std::string> out;
    for (const auto& r : server.Requests()) out.push_back(r.path);
    return out;
  }
  std::string StartText() const {
    return "Pour rechercher une nouvelle version de " + name + "\rVeuillez cliquer sur le bouton \"Mise à jour\".";
  }

  platform::DrivenClock clock{1000};
  Scratch prog, build, site, elsewhere;
  const std::string fifo = elsewhere / "restarted";
  standin::UpdateServer server{site.Path()};
  int port = 0;
  std::string name;
  pid_t running = 0;
  DialogResponder previous;
  std::vector<std::string> dialogs;
};

}  // namespace update_test
