/*
 * Tests ShellExecute and the process calls against real processes. Scripts written into a scratch
 * folder report their arguments, folder and parent through a FIFO. Copies of /bin/sleep under
 * names made unique per run are spawned, so snapshot lookups match only this program's own
 * children. Each process test kills and reaps its child itself, since a killed but unreaped child
 * is a zombie the snapshot must skip. The wait test moves a DrivenClock on from a second thread so
 * WaitForProcess can time out.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shell/shell.h"
#include "testsupport/files.h"
#include "testsupport/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace platform;

using Scratch = testsupport::Folder;

// executable false gives mode 0644, the case ShellExecute must refuse as access denied.
void WriteScript(const std::string& path, const std::string& body, bool executable = true) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

using testsupport::ReadFifo;

// A copy of sleep under a name the test chooses, so no real program is ever matched.
pid_t StartNamed(const std::string& path) {
  // A copy rather than a link, so /proc/<pid>/exe, and with it the snapshot's file name, is the
  // chosen name.
  fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0755);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("600"), nullptr};
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

std::vector<PROCESSENTRY32> Snapshot() {
  std::vector<PROCESSENTRY32> out;
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (s == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32 e{};
  // 296 is the size the header's static_assert fixes for the record.
  e.dwSize = 296;
  for (BOOL ok = Process32First(s, &e); ok; ok = Process32Next(s, &e)) out.push_back(e);
  CloseHandle(s);
  return out;
}

const PROCESSENTRY32* FindPid(const std::vector<PROCESSENTRY32>& list, DWORD pid) {
  for (const auto& e : list)
    if (e.th32ProcessID == pid) return &e;
  return nullptr;
}

// For example "NavProbe" in process 1234 gives "NavProbe1234", so runs in parallel do not see each
// other's children.
std::string Unique(const std::string& stem) { return stem + std::to_string(::getpid()); }

TEST(ShellExecute, StartsTheProgramDetachedWithItsParametersAndFolder) {
  Scratch dir;
  const std::string fifo = dir / "out";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteScript(dir / "prog", "echo \"$1|$2|$(pwd)|$PPID\" > " + fifo + "\n");
  ASSERT_GT(ShellExecute(GetDesktopWindow(), "open", dir / "prog", "one two", dir.Path(), SW_SHOWNORMAL), 32);
  const std::string line = ReadFifo(fifo);
  ASSERT_FALSE(line.empty());
  // The text up to the third '|' is "one|two|<folder>". canonical resolves any links in the
  // scratch path, as pwd does.
  EXPECT_EQ(line.substr(0, line.find('|', line.find('|', line.find('|') + 1) + 1)),
            "one|two|" + fs::canonical(dir.Path()).string());
  // Not our child: the program outlives its starter without leaving it a process to reap.
  EXPECT_NE(line.substr(line.rfind('|') + 1, line.size() - line.rfind('|') - 2), std::to_string(::getpid()));
}

TEST(ShellExecute, RefusalsAreErrorResults) {
  Scratch dir;
  WriteScript(dir / "plain", "exit 0\n", false);
  WriteScript(dir / "prog", "exit 0\n");
  struct Case {
    std::string verb, file;
    std::intptr_t expected;
  } cases[] = {
      {"open", dir / "missing", SE_ERR_FNF},
      {"open", dir / "plain", SE_ERR_ACCESSDENIED},
      {"open", dir.Path(), SE_ERR_ACCESSDENIED},
      {"print", dir / "prog", SE_ERR_NOASSOC},
      {"open", "", SE_ERR_FNF},
      {"open", "no-such-program-anywhere-" + Unique("x"), SE_ERR_FNF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShellExecute(nullptr, c.verb, c.file, "", "", SW_SHOW), c.expected) << c.verb << " " << c.file;
}

TEST(ShellExecute, AFailingExecIsReported) {
  Scratch dir;
  // Executable bit set, but neither a program nor a script the kernel can run.
  std::ofstream(dir / "junk") << "\x01\x02\x03 not a program";
  ::chmod((dir / "junk").c_str(), 0755);
  // exec fails with ENOEXEC here; only the error range is checked.
  EXPECT_LE(ShellExecute(nullptr, "open", dir / "junk", "", "", SW_SHOW), 32);
  // A working folder that does not exist fails too.
  WriteScript(dir / "prog", "exit 0\n");
  EXPECT_LE(ShellExecute(nullptr, "open", dir / "prog", "", dir / "nowhere", SW_SHOW), 32);
}

TEST(Processes, SnapshotListsAChildByItsFileNameAndItsParent) {
  Scratch dir;
  const std::string name = Unique("NavProbe");
  const pid_t child = StartNamed(dir / name);
  ASSERT_GT(child, 0);
  const auto list = Snapshot();
  const PROCESSENTRY32* e = FindPid(list, static_cast<DWORD>(child));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->szExeFile), name);
  // posix_spawn makes this program the parent, unlike ShellExecute.
  EXPECT_EQ(e->th32ParentProcessID, static_cast<DWORD>(::getpid()));
  EXPECT_EQ(e->dwSize, 296u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(Processes, TerminateEndsTheProcessAndAnEndedProcessLeavesTheSnapshot) {
  Scratch dir;
  const pid_t child = StartNamed(dir / Unique("NavKill"));
  ASSERT_GT(child, 0);
  HANDLE h = OpenProcess(PROCESS_TERMINATE, 0, static_cast<DWORD>(child));
  ASSERT_NE(h, nullptr);
  // A timeout of 0 only checks, without starting the watcher thread.
  EXPECT_EQ(WaitForProcess(h, 0), WaitResult::Timeout);  // still running
  EXPECT_TRUE(TerminateProcess(h, 0));
  EXPECT_EQ(WaitForProcess(h, -1), WaitResult::Object0);
  // Ended but not yet reaped: it runs no more, so it is not listed.
  EXPECT_EQ(FindPid(Snapshot(), static_cast<DWORD>(child)), nullptr);
  EXPECT_EQ(ProcessExeName(static_cast<DWORD>(child)), "");
  EXPECT_TRUE(CloseHandle(h));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(Processes, AProgramWhoseFileWasReplacedKeepsItsName) {
  Scratch dir;
  const std::string name = Unique("NavGone");
  const pid_t child = StartNamed(dir / name);
  ASSERT_GT(child, 0);
  fs::remove(dir / name);
  // The name survives because ExePathOf drops the " (deleted)" suffix when the file has no links
  // left.
  EXPECT_EQ(ProcessExeName(static_cast<DWORD>(child)), name);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(Processes, BadHandlesAndRecordsAreRefused) {
  PROCESSENTRY32 e{};
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  // Any dwSize under 296 makes FillEntry refuse without touching the record.
  e.dwSize = 200;  // smaller than the record
  EXPECT_FALSE(Process32First(s, &e));
  e.dwSize = sizeof e;
  EXPECT_TRUE(Process32First(s, &e));
  // Lookup checks the type, so a snapshot handle cannot be signalled.
  EXPECT_FALSE(TerminateProcess(s, 0));  // a snapshot is no process
  EXPECT_TRUE(CloseHandle(s));
  // The first close removed the handle from the registry, so the second one and Process32Next find
  // nothing.
  EXPECT_FALSE(CloseHandle(s));
  EXPECT_FALSE(Process32Next(s, &e));
  EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
  // A process id that is not running (above the kernel's limit).
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, 0, 0x7FFFFFF0u), nullptr);
}

TEST(Processes, TheWaitTimesOutOnTheDrivenClock) {
  Scratch dir;
  const pid_t child = StartNamed(dir / Unique("NavWait"));
  ASSERT_GT(child, 0);
  HANDLE h = OpenProcess(PROCESS_TERMINATE, 0, static_cast<DWORD>(child));
  ASSERT_NE(h, nullptr);
  {
    DrivenClock clock(1000);
    std::atomic<bool> done{false};
    // Moves time on while the wait runs, until it gives up.
    std::thread mover([&] {
      while (!done) {
        clock.Advance(100);
        std::this_thread::yield();
      }
    });
    // The final check expects the clock to have reached at least 1500, so the wait ended only
    // after time was moved on.
    EXPECT_EQ(WaitForProcess(h, 500), WaitResult::Timeout);
    done = true;
    mover.join();
    EXPECT_GE(clock.Now(), 1500u);
  }
  TerminateProcess(h, 0);
  CloseHandle(h);
  ::waitpid(child, nullptr, 0);
}

TEST(Processes, ExecutableFolderHoldsThisProgram) {
  const std::string path = ExecutablePath();
  EXPECT_EQ(ExecutableFolder() + fs::path(path).filename().string(), path);
  // The snapshot name of this program is its executable's file name.
  EXPECT_EQ(ProcessExeName(static_cast<DWORD>(::getpid())), fs::path(path).filename().string());
}

}  // namespace
