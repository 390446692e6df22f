// Starting, watching and stopping the SIP user agent process of a SIP line.
#include "platform/tapi/tapi_sip_agent.h"
#include "platform/tapi/tapi_service.h"
#include "platform/tapi/tapi_sip_control.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern char** environ;

namespace platform::tapisim {

extern const unsigned char kSipGuard[];
extern const std::size_t kSipGuardSize;

namespace {

constexpr const char* kModuleFolder = "/usr/lib/baresip/modules";
// How long an outside connection to the control port may stay open before the agent is taken
// as unguarded (the guard closes it as soon as the agent's loop accepts it).
constexpr int kGuardCheckMs = 5000;

bool Bind(int type, const std::string& host, int port, int* chosen) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (ok && chosen) {
    socklen_t len = sizeof a;
    ok = ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    *chosen = ntohs(a.sin_port);
  }
  ::close(fd);
  return ok;
}

bool WritePrivateFile(const std::string& path, const std::string& text, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = "cannot write " + path;
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

// The guard library in memory, for the agent to load: no file to leave behind, and none on a
// file system that may refuse to map it.
int GuardFile(std::string* error) {
  int fd = ::memfd_create("ostrel-sip-guard", MFD_CLOEXEC);
  size_t done = 0;
  while (fd >= 0 && done < kSipGuardSize) {
    ssize_t n = ::write(fd, kSipGuard + done, kSipGuardSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      fd = -1;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (fd < 0 && error) *error = std::string("cannot hold the agent's guard: ") + std::strerror(errno);
  return fd;
}

// A TCP socket bound to a free port of host, for the control connection. The port is named in
// the bind: a socket bound to port 0 gives its port back when a connect() from it fails, and
// another process could then take that address for the service's.
int BoundSocket(const std::string& host, int* port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return -1;
  for (int attempt = 0; attempt < 20; ++attempt) {
    int chosen = 0;
    if (!Bind(SOCK_STREAM, host, 0, &chosen)) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    a.sin_port = htons(static_cast<uint16_t>(chosen));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      *port = chosen;
      return fd;
    }
    ::close(fd);  // taken meanwhile: another one
  }
  return -1;
}

bool IsLoopback(const std::string& host) {
  in_addr a{};
  return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string HostOf(const std::string& hostPort) {
  size_t colon = hostPort.rfind(':');
  return colon == std::string::npos ? hostPort : hostPort.substr(0, colon);
}

}  // namespace

int FreePort(const std::string& host, bool udpToo) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int port = 0;
    if (!Bind(SOCK_STREAM, host, 0, &port)) return 0;
    if (!udpToo || Bind(SOCK_DGRAM, host, port, nullptr)) return port;
  }
  return 0;
}

int FreeSipPort(const std::string& host) {
  // Below the range the system hands out for outgoing connections and port 0: an agent started
  // again on its port must not find it taken by some connection made meanwhile.
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  const int top = std::max(12000, low - 2);
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> in(10000, top);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = in(pick);
    if (Bind(SOCK_STREAM, host, port, nullptr) && Bind(SOCK_DGRAM, host, port, nullptr) &&
        Bind(SOCK_STREAM, host, port + 1, nullptr))
      return port;
  }
  return 0;
}

std::string MakePrivateFolder(std::string* error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = runtime && *runtime ? runtime : "/tmp";
  struct stat st{};
  if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) base = "/tmp";
  std::string templ = base + "/" + AgentFolderPrefix() + "XXXXXX";
  if (!::mkdtemp(templ.data())) {  // mkdtemp makes it 0700
    if (error) *error = "cannot create a folder in " + base + ": " + std::strerror(errno);
    return {};
  }
  return templ;
}

bool WriteAgentFiles(const std::string& folder, const SipAgentSettings& s, const std::string& controlHost,
                     int controlPort, std::string* error) {
  std::string audioModule = "aubridge", audioDevice = "aubridge,nil";
  if (!s.audio.empty()) {
    audioDevice = s.audio;
    audioModule = s.audio.substr(0, s.audio.find(','));
  }
  std::string config;
  config += "poll_method\tepoll\n";
  if (!s.listen.empty()) {
    config += "sip_listen\t" + s.listen + "\n";
    // Its contact address is the one it listens on, not whatever interface it would pick.
    in_addr a{};
    const std::string host = HostOf(s.listen);
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) config += "net_interface\t" + host + "\n";
  }
  config += "call_local_timeout\t120\ncall_max_calls\t4\n";
  config += "audio_player\t" + audioDevice + "\naudio_source\t" + audioDevice + "\naudio_alert\t" + audioDevice + "\n";
  struct stat st{};
  if (::stat(kModuleFolder, &st) == 0) config += std::string("module_path\t") + kModuleFolder + "\n";
  config += "module\tg711.so\nmodule\t" + audioModule + ".so\n";
  config += "module_tmp\taccount.so\nmodule_app\tmenu.so\nmodule\tctrl_tcp.so\n";
  config += "ctrl_tcp_listen\t" + controlHost + ":" + std::to_string(controlPort) + "\n";
  std::string accounts;
  for (const std::string& a : s.accounts) accounts += a + "\n";
  return WritePrivateFile(folder + "/config", config, error) &&
         WritePrivateFile(folder + "/accounts", accounts, error) &&
         WritePrivateFile(folder + "/contacts", "", error);
}

void RemoveFolder(const std::string& folder) {
  if (folder.empty()) return;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(folder.c_str());
}

SipAgent::~SipAgent() {
  if (Pid() > 0) {
    Signal(true);
    WaitExit();
  }
  if (out_ >= 0) ::close(out_);
  if (controlSocket_ >= 0) ::close(controlSocket_);
  RemoveFolder(folder_);
}

pid_t SipAgent::Pid() const {
  std::lock_guard<std::mutex> lk(pidMutex_);
  return pid_;
}

int SipAgent::ControlSocket() {
  if (controlSocket_ < 0 || controlSocketGiven_) return -1;
  controlSocketGiven_ = true;
  return ::fcntl(controlSocket_, F_DUPFD_CLOEXEC, 0);
}

bool SipAgent::GuardHolds(std::string* why) {
  const auto fail = [&](const std::string& reason) {
    unguarded_ = true;
    if (why) *why = reason;
    return false;
  };
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(controlPort_));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::inet_pton(AF_INET, controlHost_.c_str(), &a.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Nothing to connect to is no proof of a guard; the service's own connection fails too.
    if (why) *why = std::string("control port not reachable: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  // A harmless request: an agent without its guard answers it.
  const std::string probe = NetstringEncode(SipCommand("listcalls", "", "guard"));
  (void)!::send(fd, probe.data(), probe.size(), MSG_NOSIGNAL);
  // The guard closes it as it is accepted; an agent still busy may take a moment to accept.
  pollfd p{fd, POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, kGuardCheckMs)) < 0 && errno == EINTR) {
  }
  char byte;
  const ssize_t got = n > 0 ? ::recv(fd, &byte, 1, MSG_DONTWAIT) : -1;
  ::close(fd);
  if (n <= 0) return fail("the control port kept another process's connection open");
  if (got > 0) return fail("the control port answered another process");
  return true;
}

bool SipAgent::Start(const SipAgentSettings& s, std::string* error) {
  if (Pid() > 0) return false;
  std::string program = s.program;
  if (program.empty()) {
    const char* env = std::getenv("OSTREL_SIP_AGENT");
    program = env && *env ? env : "baresip";
  }
  controlHost_ = !s.controlHost.empty() ? s.controlHost
                 : IsLoopback(HostOf(s.listen)) ? HostOf(s.listen)
                                                : "127.0.0.1";
  // Not the agent's own SIP ports, which are not bound yet.
  const size_t colon = s.listen.rfind(':');
  const int sipPort = colon == std::string::npos ? 0 : std::atoi(s.listen.c_str() + colon + 1);
  controlPort_ = s.controlPort;
  for (int attempt = 0; controlPort_ == 0 && attempt < 20; ++attempt) {
    controlPort_ = FreePort(controlHost_);
    if (sipPort && (controlPort_ == sipPort || controlPort_ == sipPort + 1)) controlPort_ = 0;
  }
  if (controlPort_ == 0) {
    if (error) *error = "no free control port on " + controlHost_;
    return false;
  }
  RemoveFolder(folder_);
  folder_ = MakePrivateFolder(error);
  if (folder_.empty() || !WriteAgentFiles(folder_, s, controlHost_, controlPort_, error)) return false;
  // The control port's one peer: bound now and held until the connection ends, so that no
  // other process can connect from it.
  if (controlSocket_ >= 0) ::close(controlSocket_);
  controlSocketGiven_ = false;
  unguarded_ = false;
  int peerPort = 0;
  controlSocket_ = BoundSocket(controlHost_, &peerPort);
  if (controlSocket_ < 0) {
    if (error) *error = "no control socket on " + controlHost_ + ": " + std::strerror(errno);
    return false;
  }
  const int guard = GuardFile(error);
  if (guard < 0) return false;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "OSTREL_SIP_GUARD=", 17) != 0) env.push_back(*e);
  env.push_back("LD_PRELOAD=/proc/self/fd/" + std::to_string(guard));
  env.push_back("OSTREL_SIP_GUARD=" + std::to_string(controlPort_) + " " + controlHost_ + " " + std::to_string(peerPort));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    ::close(guard);
    return false;
  }
  const std::string folder = folder_;
  const char* argv[] = {program.c_str(), "-f", folder.c_str(), nullptr};
  const pid_t parent = ::getpid();
  std::unique_lock<std::mutex> pidLock(pidMutex_);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(guard);
    return false;
  }
  if (pid == 0) {
    // The agent never outlives the thread that watches it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(126);
    // A group of its own: a program that starts the agent as its child is stopped with it.
    ::setpgid(0, 0);
    ::umask(077);  // what the agent writes itself stays private too
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::fcntl(guard, F_SETFD, 0);  // the one descriptor the agent keeps: its guard, for the loader
    ::execvpe(argv[0], const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // whichever of the two runs first
  ::close(fds[1]);
  ::close(guard);
  out_ = fds[0];
  pid_ = pid;
  endAsked_ = false;
  pidLock.unlock();
  pending_.clear();
  tail_.clear();
  return true;
}

bool SipAgent::ReadLine(std::string& line) {
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (tail_.size() >= 40) tail_.erase(tail_.begin());
      tail_.push_back(line);
      if (observer_) observer_(line);
      return true;
    }
    if (out_ < 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      if (pending_.empty()) return false;
      pending_ += '\n';
      continue;
    }
    pending_.append(buf, static_cast<size_t>(n));
    if (pending_.size() > 65536) pending_.erase(0, pending_.size() - 65536);  // a line without end
  }
}

bool SipAgent::WaitReady() {
  std::string line;
  bool controlFailed = false, guarded = false;
  while (ReadLine(line)) {
    // Without its control module the agent still gets ready, and whatever holds the port
    // would be taken for it.
    if (line.find("module ctrl_tcp.so:") != std::string::npos || line.find("ctrl_tcp: failed") != std::string::npos)
      controlFailed = true;
    // An agent whose guard did not load would take commands from anyone: not taken.
    if (line.find("sip_guard: control port " + std::to_string(controlPort_) + " guarded") != std::string::npos)
      guarded = true;
    if (line.find("baresip is ready.") != std::string::npos) {
      // Ready without the guard in its own process: started through a script or another program.
      if (!controlFailed && !guarded) unguarded_ = true;
      return !controlFailed && guarded;
    }
  }
  return false;
}

int SipAgent::WaitExit() {
  std::string line;
  while (ReadLine(line)) {
  }
  int status = 0;
  const pid_t pid = Pid();
  if (pid > 0) {
    // Waits for the end without reaping: until the lock below, the pid stays the agent's
    // (a zombie), so a signal sent meanwhile reaches nobody else.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lk(pidMutex_);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  // Only now can no agent take a connection from the reserved address for the service's.
  if (controlSocket_ >= 0) ::close(controlSocket_);
  controlSocket_ = -1;
  RemoveFolder(folder_);
  folder_.clear();
  return status;
}

void SipAgent::Signal(bool hard) const {
  std::lock_guard<std::mutex> lk(pidMutex_);
  if (pid_ <= 0) return;
  if (!hard) {
    if (endAsked_) return;
    endAsked_ = true;
  }
  // Its group (until the agent is reaped, no other group can have its id); the process alone
  // when it has no group of its own.
  if (::kill(-pid_, hard ? SIGKILL : SIGTERM) != 0) ::kill(pid_, hard ? SIGKILL : SIGTERM);
}

std::string SipAgent::Output() const {
  std::string out;
  for (const auto& l : tail_) out += l + "\n";
  return out;
}

}  // namespace platform::tapisim
