// Programs and processes on Linux: /proc for the snapshot, pidfds for the handles (so a handle
// keeps naming its process even if the id is reused), a double fork for detached starts.
#include "platform/shell/shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

// Handed unchanged to execve, so a started program gets this process's environment.
extern char** environ;

namespace platform {

namespace {

// Base of every object a HANDLE points at. The virtual destructor lets CloseHandle delete a
// Snapshot or ProcessHandle through it, and makes Lookup's dynamic_cast possible.
struct HandleObject {
  virtual ~HandleObject() = default;
};

struct SnapshotEntry {
  DWORD pid = 0, ppid = 0, threads = 0;
  std::string name;
};

// entries is sorted by pid. next is the index the next FillEntry copies from; Process32First sets
// it back to 0, so calling First again rewinds the list.
struct Snapshot : HandleObject {
  std::vector<SnapshotEntry> entries;
  std::size_t next = 0;
};

// pidfd stays -1 when the kernel or headers lack pidfd_open. Every user then falls back to the
// bare pid.
struct ProcessHandle : HandleObject {
  pid_t pid = 0;
  int pidfd = -1;
  ~ProcessHandle() override {
    if (pidfd >= 0) ::close(pidfd);
  }
};

std::mutex g_handlesMutex;
// Every HANDLE handed out and not yet closed. Lookup and CloseHandle check a pointer against this
// set first, so a closed or foreign value gives nullptr or 0 instead of being cast and used.
std::set<HandleObject*> g_handles;

HANDLE Register(HandleObject* h) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  g_handles.insert(h);
  return h;
}

// Gives the object only if it is registered and really a T. For example, a Snapshot handle passed
// to TerminateProcess gives nullptr, so that call returns 0.
template <class T>
T* Lookup(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  auto it = g_handles.find(static_cast<HandleObject*>(h));
  return it == g_handles.end() ? nullptr : dynamic_cast<T*>(*it);
}

// A file that cannot be opened, such as one of a process that has just ended, gives an empty
// string; callers treat that as gone.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// State, parent and thread count from /proc/<pid>/stat; false when the process has gone.
bool ReadStat(DWORD pid, char& state, DWORD& ppid, DWORD& threads) {
  const std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');  // the command may itself hold ')'
  if (close == std::string::npos) return false;
  // Words after the last ')' start at stat's third field. f[0] is the state, f[1] the parent id
  // and f[17] the twentieth field, the thread count. Fewer than 18 words means an empty or cut
  // read.
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  if (f.size() < 18) return false;
  state = f[0].empty() ? '?' : f[0][0];
  ppid = static_cast<DWORD>(std::strtoul(f[1].c_str(), nullptr, 10));
  threads = static_cast<DWORD>(std::strtoul(f[17].c_str(), nullptr, 10));
  return true;
}

// The program's path as /proc shows it. The kernel marks a file that was replaced or deleted
// since with " (deleted)": the process still runs the program it was started from.
std::string ExePathOf(DWORD pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  // readlink writes no terminating NUL, so the length n builds the string. It fails for another
  // user's process or a kernel thread, giving "".
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";
  struct stat st;
  // The suffix is dropped only when stat through the link finds the file unlinked (st_nlink 0). A
  // file whose real name ends in " (deleted)" keeps its whole name.
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0 &&
      ::stat(link.c_str(), &st) == 0 && st.st_nlink == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

std::string ExeNameOf(DWORD pid) {
  const std::string path = ExePathOf(pid);
  if (!path.empty()) return BaseName(path);
  // Kernel threads have no executable: their command name stands for it.
  std::string comm = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm;
}

// The real user id from /proc/<pid>/status; false when the process has gone.
bool ReadRealUser(DWORD pid, DWORD& uid) {
  std::istringstream status(ReadSmallFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // The Uid line lists real, effective, saved and filesystem ids; the first number read is the
    // real one.
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long real = 0;
    if (!(ids >> real)) return false;
    uid = static_cast<DWORD>(real);
    return true;
  }
  return false;
}

// Returns -1 with errno ENOSYS both when the headers have no syscall number and when the kernel
// rejects the call; OpenProcess keeps such a handle on the pid alone.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

bool FillEntry(Snapshot* s, PROCESSENTRY32* entry) {
  if (!s || !entry || entry->dwSize < sizeof(PROCESSENTRY32)) return false;
  if (s->next >= s->entries.size()) return false;
  const SnapshotEntry& e = s->entries[s->next++];
  const DWORD size = entry->dwSize;
  // The whole record is cleared but the caller's dwSize is kept. strncpy then copies at most
  // MAX_PATH-1 bytes, so the last byte stays zero and a long name is cut but terminated.
  std::memset(entry, 0, sizeof(PROCESSENTRY32));
  entry->dwSize = size;
  entry->th32ProcessID = e.pid;
  entry->th32ParentProcessID = e.ppid;
  entry->cntThreads = e.threads;
  std::strncpy(entry->szExeFile, e.name.c_str(), MAX_PATH - 1);
  return true;
}

// True while the process the handle names has not ended: what was read about its id since the
// handle was opened is then about that process, not one that took the id over.
bool StillRunning(const ProcessHandle& h) {
  if (h.pidfd >= 0) {
    // A pidfd turns readable once the process has ended, zombie included. poll with timeout 0
    // returns 0 while nothing is ready, that is, while it still runs.
    pollfd p{h.pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  char state = '?';
  DWORD ppid, threads;
  return ReadStat(static_cast<DWORD>(h.pid), state, ppid, threads) && state != 'Z' && state != 'X';
}

BOOL SendSignal(ProcessHandle* h, int signal) {
  if (!h) return 0;
#ifdef SYS_pidfd_send_signal
  // Signalling through the pidfd reaches the exact process opened, even if its id was reused.
  // Without the syscall number, kill by pid is used instead.
  if (h->pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, h->pidfd, signal, nullptr, 0) == 0 ? 1 : 0;
#endif
  return ::kill(h->pid, signal) == 0 ? 1 : 0;
}

// A name with '/' is used as is. One that exists in the current folder becomes "./name". Otherwise
// the first regular file along PATH is used, for example "sleep" with PATH "/usr/bin:/bin" gives
// "/usr/bin/sleep" if it is there. An empty PATH entry means the current folder. An unfound name
// comes back unchanged, and ShellExecute's stat then yields SE_ERR_FNF.
std::string Resolve(const std::string& file) {
  if (file.find('/') != std::string::npos) return file;
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) return "./" + file;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    const std::string candidate = (d.empty() ? std::string(".") : d) + "/" + file;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return file;
}

}  // namespace

// --- starting programs ---------------------------------------------------------------------

HWND GetDesktopWindow() { return nullptr; }

namespace {
// Counts only starts that reached a successful exec.
std::atomic<unsigned> programsStarted{0};
}  // namespace

unsigned ProgramsStarted() { return programsStarted.load(); }

std::intptr_t ShellExecute(HWND parent, const std::string& verb, const std::string& file,
                           const std::string& parameters, const std::string& dir, int showCmd) {
  if (!verb.empty() && verb != "open") return SE_ERR_NOASSOC;
  if (file.empty()) return SE_ERR_FNF;
  const std::string program = Resolve(file);
  struct stat st;
  if (::stat(program.c_str(), &st) != 0) return SE_ERR_FNF;
  // A folder fails S_ISREG, so it is reported as access denied rather than not found.
  if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) return SE_ERR_ACCESSDENIED;

  // Everything the child needs is built before the fork: after it, only plain system calls.
  std::vector<std::string> args{program};
  // Split at whitespace with no quoting: "one two" gives argv {program, "one", "two"}, and a
  // quoted blank is not kept.
  std::istringstream words(parameters);
  for (std::string w; words >> w;) args.push_back(w);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* workDir = dir.empty() ? nullptr : dir.c_str();

  int report[2];
  // O_CLOEXEC makes a successful exec close the write end, so the parent's read sees end of file.
  // A failed exec or chdir writes its errno instead.
  if (::pipe2(report, O_CLOEXEC) != 0) return SE_ERR_OOM;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return SE_ERR_OOM;
  }
  if (child == 0) {
    // The middle process leaves at once, so the program is nobody's child to wait for.
    ::setsid();
    const pid_t grandchild = ::fork();
    // The middle process exits 1 if the second fork failed, which the waitpid below turns into
    // SE_ERR_OOM.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    // fork and exec keep the blocked-signal mask; clearing it lets the program receive every
    // signal.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef CLOSE_RANGE_CLOEXEC
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // the program inherits none of our files
#endif
    int err = 0;
    // A chdir failure travels through the same pipe as an exec failure, so a missing folder gives
    // ENOENT, which maps to SE_ERR_FNF.
    if (workDir && ::chdir(workDir) != 0) err = errno;
    if (err == 0) {
      ::execve(argv[0], argv.data(), environ);
      err = errno;
    }
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // This reaps only the middle process, which exits right after its fork. The grandchild is never
  // waited for.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec, or carries the error of a failed one.
  int err = 0;
  ssize_t n;
  // The parent closed its write end above, and the middle process has exited, so this read ends
  // once the grandchild execs or writes its error.
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return SE_ERR_OOM;
  // Only a full errno means failure; 0 bytes means the exec succeeded.
  if (n == static_cast<ssize_t>(sizeof err)) {
    if (err == ENOENT || err == ENOTDIR) return SE_ERR_FNF;
    if (err == EACCES || err == EPERM || err == ENOEXEC) return SE_ERR_ACCESSDENIED;
    return SE_ERR_OOM;
  }
  ++programsStarted;
  // Any result above 32 means started.
  return 42;
}

std::string ExecutablePath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  const auto slash = path.find_last_of('/');
  // "/a/b/prog" gives "/a/b/", and a path without '/', including "" when readlink failed, gives
  // "./".
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// --- processes -------------------------------------------------------------------------------

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  // processId is not used; only TH32CS_SNAPPROCESS matters.
  if ((flags & TH32CS_SNAPPROCESS) == 0) return INVALID_HANDLE_VALUE;
  DIR* d = ::opendir("/proc");
  if (!d) return INVALID_HANDLE_VALUE;
  auto* snapshot = new Snapshot;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Skips entries that are not whole numbers, such as "self", and pid 0.
    if (!end || *end != '\0' || pid == 0) continue;
    SnapshotEntry entry;
    entry.pid = static_cast<DWORD>(pid);
    char state = '?';
    // A process that ended between readdir and this read is skipped.
    if (!ReadStat(entry.pid, state, entry.ppid, entry.threads)) continue;
    // A process that has ended but not been reaped runs no more.
    if (state == 'Z' || state == 'X') continue;
    entry.name = ExeNameOf(entry.pid);
    snapshot->entries.push_back(std::move(entry));
  }
  ::closedir(d);
  // readdir gives no defined order, so entries are sorted here to keep the header's process-id
  // order.
  std::sort(snapshot->entries.begin(), snapshot->entries.end(),
            [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.pid < b.pid; });
  return Register(snapshot);
}

BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry) {
  Snapshot* s = Lookup<Snapshot>(snapshot);
  if (!s) return 0;
  s->next = 0;
  return FillEntry(s, entry) ? 1 : 0;
}

BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) {
  return FillEntry(Lookup<Snapshot>(snapshot), entry) ? 1 : 0;
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId) {
  const pid_t pid = static_cast<pid_t>(processId);
  // kill with signal 0 only checks: it fails with ESRCH for a missing id and EPERM for another
  // user's process. access and inherit are not used.
  if (pid <= 0 || ::kill(pid, 0) != 0) return nullptr;  // gone, or not ours to signal
  auto* h = new ProcessHandle;
  h->pid = pid;
  h->pidfd = PidfdOpen(pid);
  // Any pidfd_open error other than ENOSYS, such as the process ending meanwhile, refuses the
  // handle.
  if (h->pidfd < 0 && errno != ENOSYS) {
    delete h;
    return nullptr;
  }
  return Register(h);
}

BOOL TerminateProcess(HANDLE process, unsigned exitCode) {
  return SendSignal(Lookup<ProcessHandle>(process), SIGKILL);
}

BOOL AskProcessToQuit(HANDLE process) { return SendSignal(Lookup<ProcessHandle>(process), SIGTERM); }

WaitResult WaitForProcess(HANDLE process, int timeoutMs) {
  ProcessHandle* h = Lookup<ProcessHandle>(process);
  // An unknown handle, like an ended process, returns Object0 at once.
  if (!h || !StillRunning(*h)) return WaitResult::Object0;
  if (timeoutMs == 0) return WaitResult::Timeout;
  // A watcher sees the end; the wait itself is on an event, so it reads the tick clock.
  ManualResetEvent gone;
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) return WaitResult::Timeout;
  std::thread watcher([&gone, stop, h] {
    for (;;) {
      pollfd p[2] = {{h->pidfd, POLLIN, 0}, {stop, POLLIN, 0}};  // a negative fd is skipped
      // With a pidfd, poll blocks until the end or stop. Without one, it wakes every 20 ms to
      // recheck /proc.
      const int r = ::poll(p, 2, h->pidfd >= 0 ? -1 : 20);
      if (r < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      if (!StillRunning(*h)) {
        gone.Set();
        return;
      }
    }
  });
  const WaitResult r = gone.Wait(timeoutMs);
  const std::uint64_t one = 1;
  (void)!::write(stop, &one, sizeof one);
  watcher.join();
  ::close(stop);
  // Every result other than Object0 is reported as Timeout.
  return r == WaitResult::Object0 ? WaitResult::Object0 : WaitResult::Timeout;
}

std::string QueryFullProcessImageName(HANDLE process) {
  ProcessHandle* h = Lookup<ProcessHandle>(process);
  if (!h) return "";
  const std::string path = ExePathOf(static_cast<DWORD>(h->pid));
  // The path is read first and StillRunning checked after, so a path read after the id was reused
  // is discarded.
  return StillRunning(*h) ? path : std::string();
}

bool GetProcessUser(HANDLE process, DWORD& userId) {
  ProcessHandle* h = Lookup<ProcessHandle>(process);
  DWORD uid = 0;
  // Same order as in QueryFullProcessImageName: read first, then confirm the process has not
  // ended.
  if (!h || !ReadRealUser(static_cast<DWORD>(h->pid), uid) || !StillRunning(*h)) return false;
  userId = uid;
  return true;
}

DWORD CurrentUser() { return static_cast<DWORD>(::getuid()); }

std::string ProgramRealPath(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  // For a missing file only its folder is resolved. "/a/link/prog" with link pointing to real
  // gives "/a/real/prog"; "/x" uses the folder "/", and "prog" uses ".".
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return path;
  std::string out = real;
  std::free(real);
  // realpath of "/" already ends in '/', so no slash is doubled.
  if (out.back() != '/') out += '/';
  return out + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

BOOL CloseHandle(HANDLE handle) {
  HandleObject* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto it = g_handles.find(static_cast<HandleObject*>(handle));
    if (it == g_handles.end()) return 0;
    h = *it;
    // The handle leaves the set under the lock, so a second CloseHandle or a later Lookup on it
    // fails.
    g_handles.erase(it);
  }
  // Deleted outside the lock. A ProcessHandle's destructor closes its pidfd.
  delete h;
  return 1;
}

std::string ProcessExeName(DWORD processId) {
  char state = '?';
  DWORD ppid, threads;
  // Ended-but-unreaped processes give "", matching the snapshot, which skips them.
  if (!ReadStat(processId, state, ppid, threads) || state == 'Z' || state == 'X') return "";
  return ExeNameOf(processId);
}

}  // namespace platform
