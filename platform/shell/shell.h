#pragma once
// Starting programs, the program's own folder, and a snapshot of the running processes with
// their termination, in the shape of the Windows calls the updater makes.
#include <cstdint>
#include <string>

#include "platform/messages/messages.h"
#include "platform/sync/sync.h"

namespace platform {

using HANDLE = void*;
using BOOL = int;
using LONG = std::int32_t;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t(0));

// --- starting programs ---------------------------------------------------------------------
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
// Results at or below 32 are errors.
constexpr std::intptr_t SE_ERR_FNF = 2;          // file not found
constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5; // not executable
constexpr std::intptr_t SE_ERR_NOASSOC = 31;     // verb not supported
constexpr std::intptr_t SE_ERR_OOM = 8;          // the process could not be created

// Only the verb "open" (or an empty verb) on a program: it is started detached, in the
// folder dir (the caller's when empty), with parameters split at blanks. A name without '/'
// is looked up in the current folder, then the PATH. parent and showCmd have no meaning here.
// Returns a value above 32 when the program was started.
std::intptr_t ShellExecute(HWND parent, const std::string& verb, const std::string& file,
                           const std::string& parameters, const std::string& dir, int showCmd);
HWND GetDesktopWindow();
// How many programs ShellExecute has started in this process so far.
unsigned ProgramsStarted();

// The running executable's path, and its folder with a trailing '/'.
std::string ExecutablePath();
std::string ExecutableFolder();

// --- processes -------------------------------------------------------------------------------
constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr int MAX_PATH = 260;

// The 32-bit record layout (296 bytes) callers fill dwSize with.
struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  DWORD th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  char szExeFile[MAX_PATH];  // the executable's file name, without its folder
};
static_assert(sizeof(PROCESSENTRY32) == 296);

// A snapshot of the processes in process-id order; INVALID_HANDLE_VALUE on failure.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// False at the end of the list, or when dwSize is smaller than the record.
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);
// A handle on a running process that the caller may signal; nullptr otherwise.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
// Kills the process at once (it cannot refuse). The exit code cannot be imposed on Linux.
BOOL TerminateProcess(HANDLE process, unsigned exitCode);
// Asks the process to end (SIGTERM): a program may finish its work first, or refuse.
BOOL AskProcessToQuit(HANDLE process);
// Waits until the process has ended, or timeoutMs of the tick clock (-1: no limit); the wait
// is one the driven clock sees (DrivenClock::WaitForWaiters).
WaitResult WaitForProcess(HANDLE process, int timeoutMs);
// The program file the process runs, as a full path with every link resolved, where it was
// when the process started: a file replaced or deleted since still gives that path. "" when
// the process has ended or its program may not be looked at (another user's).
std::string QueryFullProcessImageName(HANDLE process);
// The user the process runs for (its real user id); false when it has ended.
bool GetProcessUser(HANDLE process, DWORD& userId);
// The user this program runs for (its real user id).
DWORD CurrentUser();
// A program file's path as a running process shows it: the folder's links resolved, and the
// file's own when it exists.
std::string ProgramRealPath(const std::string& path);
BOOL CloseHandle(HANDLE handle);

// The file name a snapshot shows for a process id ("" when it has gone).
std::string ProcessExeName(DWORD processId);

}  // namespace platform
