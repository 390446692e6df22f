/*
 * Starts the programs a test runs with fork and execve, either as this user or through setpriv as
 * a dedicated system user. Each child gets a merged environment, an output file, a working folder
 * and reset signal dispositions. Children are watched without being reaped: Running peeks with
 * waitid and WNOWAIT, so a later WaitEnd or Kill still collects the wait status. WaitEnd and
 * WaitUntil poll every 10 ms up to a cap, so a hung child becomes a failed check rather than a
 * stuck test. Other helpers locate built programs, install the navigator into a folder and read a
 * FIFO until its writer closes it.
 */
#include "testsupport/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {
constexpr const char* kTestUserName = "ostrel-test";

// Fills user from the password database. A null home directory becomes "/".
bool LookUp(TestUser& user) {
  const passwd* pw = ::getpwnam(kTestUserName);
  if (!pw) return false;
  user.uid = pw->pw_uid;
  user.gid = pw->pw_gid;
  user.name = pw->pw_name;
  user.home = pw->pw_dir ? pw->pw_dir : "/";
  return true;
}
}  // namespace

// Only the exact value "true" counts, so CI=1 or CI=yes does not.
bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

bool EnsureTestUser(TestUser& user, std::string& why) {
  if (LookUp(user)) return true;
  if (::geteuid() != 0) {
    why = "no user " + std::string(kTestUserName) + " and not root to create it";
    return false;
  }
  // Another test may create it at the same moment: whoever wins, the user then exists.
  const std::string cmd = std::string("useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin ") +
                          kTestUserName + " >/dev/null 2>&1";
  const int r = std::system(cmd.c_str());
  // The exit status of useradd does not decide the result; this second lookup does, and r is only
  // reported in the reason.
  if (LookUp(user)) return true;
  why = "useradd " + std::string(kTestUserName) + " failed (status " + std::to_string(r) + ")";
  return false;
}

pid_t Start(const std::vector<std::string>& argv, const StartOptions& o) {
  std::vector<std::string> args;
  // setpriv sets the real and effective user and group ids and drops the supplementary groups
  // before running argv. Without it, argv[0] must be a full path, because execve does no PATH
  // search.
  if (o.as) {
    args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(o.as->uid), "--regid=" + std::to_string(o.as->gid),
            "--clear-groups", "--"};
  }
  args.insert(args.end(), argv.begin(), argv.end());
  // The environment, built before the fork.
  std::map<std::string, std::string> env;
  // The inherited environment goes into a map, so each entry of o.env overrides by name. Entries
  // without '=' are dropped.
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : o.env) env[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  // Everything the child needs is laid out here, so between fork and execve the child only dups
  // descriptors, sets signals and changes folder.
  std::vector<char*> cargv, cenv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envText) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const std::string out = o.output.empty() ? "/dev/null" : o.output;
  // Opened in the parent with O_APPEND, so several children can share one log without overwriting
  // each other. O_CLOEXEC keeps this descriptor out of other children, while dup2 below makes the
  // copies on fds 1 and 2 inheritable in this one.
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (outFd < 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child inherits the parent's signal mask, and execve keeps it. Emptying it lets SIGTERM
    // and the others reach the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGTERM, o.ignoreTerm ? SIG_IGN : SIG_DFL);
    // A test run started in the background of a shell without job control has SIGINT and SIGQUIT
    // ignored, and a program keeps what it finds ignored: started as from a desktop, with both.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    // Exit status 126 marks a working folder that could not be entered and 127 a failed execve, as
    // the waiter sees them.
    if (!o.folder.empty() && ::chdir(o.folder.c_str()) != 0) ::_exit(126);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(outFd);
  // A failed fork returns -1 here, the same value as a failed open of the output file.
  return pid;
}

// Any file at path is overwritten. A failed copy or chmod returns -1 and starts nothing. The
// program then runs with path as its argv[0].
pid_t StartCopy(const std::string& program, const std::string& path, const std::vector<std::string>& args,
                const StartOptions& options) {
  std::error_code ec;
  std::filesystem::copy_file(program, path, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || ::chmod(path.c_str(), 0755) != 0) return -1;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  return Start(argv, options);
}

// WNOWAIT leaves an ended child unreaped, so its status stays available to WaitEnd. si_pid stays 0
// while the child has not ended. A waitid error, such as a pid that is not our child or was reaped
// already, counts as not running.
bool Running(pid_t pid) {
  if (pid <= 0) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

int WaitEnd(pid_t pid, int capMs) {
  if (pid <= 0) return -1;
  // waited counts the 10 ms sleeps, not elapsed time. With capMs 30000 that is 3001 waitpid calls,
  // which takes longer than 30 s on a busy machine.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    if (waited >= capMs) return -1;
    SleepMs(10);
  }
}

// A child that has already ended is only reaped, without blocking. One still running gets SIGKILL
// and then a blocking waitpid.
void Kill(pid_t pid) {
  if (pid <= 0 || !Running(pid)) {
    if (pid > 0) ::waitpid(pid, nullptr, WNOHANG);
    return;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The Uid: line lists the real, effective, saved and filesystem ids, and the first number read is
// the real one. A process that is gone leaves no file to read, which gives (uid_t)-1.
uid_t UserOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long uid = 0;
    if (ids >> uid) return static_cast<uid_t>(uid);
  }
  return static_cast<uid_t>(-1);
}

bool SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

}  // namespace testsupport

namespace testsupport {

// O_NONBLOCK lets the open return even when no writer has the FIFO open yet. Each poll waits up to
// capMs, so the cap bounds each silence, not the whole read.
std::string ReadFifo(const std::string& path, int capMs) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  std::string out;
  if (fd < 0) return out;
  bool writerSeen = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, capMs) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      writerSeen = true;
    } else if (n == 0 && writerSeen) {
      break;
    }
  }
  ::close(fd);
  return out;
}

std::string BuiltProgram(const std::string& name) {
  const char* b = std::getenv("OSTREL_BINARY_DIR");
  // An unset or empty variable falls back to the current folder; for example, "ostrel" then gives
  // "./bin/ostrel".
  return std::string(b && *b ? b : ".") + "/bin/" + name;
}

std::string InstallNavigator(const std::string& folder) {
  const std::string path = folder + "/ostrel";
  // A file already at path is kept as it is, so a second call never replaces the program while it
  // runs.
  if (std::filesystem::exists(path)) return path;  // installed already (it may be running)
  std::error_code ec;
  std::filesystem::create_hard_link(BuiltProgram("ostrel"), path, ec);
  // A hard link fails across file systems, for example. This copy has no error_code, so its own
  // failure throws.
  if (ec) std::filesystem::copy_file(BuiltProgram("ostrel"), path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

}  // namespace testsupport
