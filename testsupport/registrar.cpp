/*
 * Runs a throwaway kamailio SIP registrar for a test. WriteFiles fills the config template from
 * the source tree with the temporary folder, module folder, host, UDP port and domain, and writes
 * a db_text subscriber table from the configured users. Start picks or checks the port, forks
 * kamailio into its own process group and polls until kamcmd answers on the control socket. Pause,
 * Resume and Stop signal the whole group. Contacts asks kamcmd for a user's location entries, and
 * the registration checks poll it. The temporary folder is made once and reused by restarts until
 * the destructor removes it.
 */
#include "testsupport/registrar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// Probes whether host:port can be bound for UDP. The socket closes at once, so true only means the
// port was free at that moment. A host that inet_pton cannot parse gives false.
bool BindUdp(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1 &&
                  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Below the range the system hands out to outgoing sockets, so that a restart finds it free.
int FreeUdpPort(const std::string& host) {
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    // A line that does not parse restores only low to its default.
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  std::mt19937 pick(std::random_device{}());
  // Ports are drawn from 10000 up to two below the start of the system's range, but at least up to
  // 12000. With the default range starting at 32768, that is 10000 to 32766.
  std::uniform_int_distribution<int> in(10000, std::max(12000, low - 2));
  // Up to 200 random tries; 0 when each one was taken.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = in(pick);
    if (BindUdp(host, port)) return port;
  }
  return 0;
}

std::string Program(const char* name) {
  // The first executable file found wins, in the order of this list. If none is found, the bare
  // name is returned.
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/usr/local/sbin/"}) {
    const std::string path = std::string(dir) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

std::string ModuleFolder() {
  glob_t g{};
  std::string found;
  // The multiarch folder under /usr/lib is searched first and its first match used. An empty
  // result means kamailio's modules are not installed.
  if (::glob("/usr/lib/*/kamailio/modules/registrar.so", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
    found = fs::path(g.gl_pathv[0]).parent_path().string();
  ::globfree(&g);
  if (found.empty() && fs::exists("/usr/lib/kamailio/modules/registrar.so")) found = "/usr/lib/kamailio/modules";
  return found;
}

std::string SourceDir() {
  const char* env = std::getenv("OSTREL_SOURCE_DIR");
  // An unset or empty variable falls back to the source folder fixed at build time.
  return env && *env ? env : OSTREL_SOURCE_DIR_DEFAULT;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // Searching resumes after the inserted text, so a replacement that contains from is not replaced
  // again. For example, replacing "\\" with "\\\\" doubles each backslash exactly once.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Runs argv with its output captured; the exit status says whether it succeeded.
std::string Run(const std::vector<std::string>& args, bool* ok) {
  *ok = false;
  int fds[2];
  // Both stdout and stderr go into this pipe. O_CLOEXEC keeps both ends out of the executed
  // program, apart from the copies dup2 puts on fds 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // End of file comes only once every write end is closed: the parent's was closed above, and the
  // child's copies close when it exits.
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  // After a failed fork, pid is -1: the read above sees end of file at once, out is empty and *ok
  // stays false.
  if (pid > 0) {
    // waitpid is retried on EINTR. Only a normal exit with status 0 counts as success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return out;
}

}  // namespace

Registrar::Registrar(RegistrarOptions options) : options_(std::move(options)) {
  // An empty domain falls back to the host, so subscribers and AORs share one domain.
  if (options_.domain.empty()) options_.domain = options_.host;
}

Registrar::~Registrar() {
  // Stop comes first, so the process group is gone before its folder is removed.
  Stop();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::string Registrar::HostPort() const { return options_.host + ":" + std::to_string(options_.port); }

std::string Registrar::Aor(const std::string& user) const { return "sip:" + user + "@" + HostPort(); }

bool Registrar::WriteFiles() {
  // The folder is made only on the first call. Later calls, from a restart, rewrite the config and
  // tables in the same folder.
  if (folder_.empty()) {
    std::string templ = (fs::temp_directory_path() / "ostrel-registrar-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
      error_ = std::string("mkdtemp: ") + std::strerror(errno);
      return false;
    }
    folder_ = templ;
    fs::create_directory(folder_ + "/db");
  }
  const std::string modules = ModuleFolder();
  if (modules.empty()) {
    error_ = "kamailio's modules are not installed (Debian package kamailio)";
    return false;
  }
  std::string config = ReadFile(SourceDir() + "/testsupport/kamailio/registrar.cfg");
  if (config.empty()) {
    error_ = "cannot read testsupport/kamailio/registrar.cfg under " + SourceDir();
    return false;
  }
  // Each @NAME@ placeholder in the template gets its value. A placeholder that the template lacks
  // is simply not filled.
  ReplaceAll(config, "@RUNDIR@", folder_);
  ReplaceAll(config, "@DBDIR@", folder_ + "/db");
  ReplaceAll(config, "@MODULES@", modules);
  ReplaceAll(config, "@HOST@", options_.host);
  ReplaceAll(config, "@PORT@", std::to_string(options_.port));
  ReplaceAll(config, "@DOMAIN@", options_.domain);
  std::string atOnce;
  // answerAtOnce 200 saves the contact and ends the route. Any other nonzero code is sent as a
  // stateless reply; for example, 403 yields sl_send_reply("403", "<reason>"); exit;. Zero leaves
  // @AT_ONCE@ empty.
  if (options_.answerAtOnce == 200) {
    atOnce = "save(\"location\");\n\t\texit;";
  } else if (options_.answerAtOnce) {
    std::string reason = options_.reason;
    // Double quotes in the reason become single quotes, so they cannot end the quoted string in
    // the config.
    ReplaceAll(reason, "\"", "'");
    atOnce = "sl_send_reply(\"" + std::to_string(options_.answerAtOnce) + "\", \"" + reason + "\");\n\t\texit;";
  }
  ReplaceAll(config, "@AT_ONCE@", atOnce);
  // db_text: one file per table, a header of typed columns, rows of ':'-separated fields.
  std::string subscribers = "id(int,auto) username(string) domain(string) password(string) \n";
  int id = 0;
  for (const auto& [user, password] : options_.users) {
    // Backslashes are escaped before colons, since the other order would double the backslash
    // added before each colon. For example, a:b\c becomes a\:b\\c.
    auto escape = [](std::string v) {
      ReplaceAll(v, "\\", "\\\\");
      ReplaceAll(v, ":", "\\:");
      return v;
    };
    subscribers += std::to_string(++id) + ":" + escape(user) + ":" + escape(options_.domain) + ":" +
                   escape(password) + "\n";
  }
  std::ofstream(folder_ + "/registrar.cfg", std::ios::trunc) << config;
  std::ofstream(folder_ + "/db/version", std::ios::trunc)
      << "id(int,auto) table_name(string) table_version(int) \n1:subscriber:7\n";
  std::ofstream(folder_ + "/db/subscriber", std::ios::trunc) << subscribers;
  std::error_code ec;
  // A control socket left by an earlier run is removed, so Start's wait for ctl.sock succeeds only
  // once this run has created it.
  fs::remove(folder_ + "/ctl.sock", ec);
  return true;
}

bool Registrar::Start() {
  if (pid_ > 0) return true;
  error_.clear();
  // The chosen port is stored in options_, so Restart comes back on the same port.
  if (options_.port == 0) options_.port = FreeUdpPort(options_.host);
  if (options_.port == 0) {
    error_ = "no free UDP port on " + options_.host;
    return false;
  }
  // kamailio binds with SO_REUSEADDR and would share a port another registrar holds.
  if (!BindUdp(options_.host, options_.port)) {
    error_ = options_.host + ":" + std::to_string(options_.port) + " is taken";
    return false;
  }
  if (!WriteFiles()) return false;
  const std::string program = Program("kamailio");
  const std::string config = folder_ + "/registrar.cfg";
  const std::string log = folder_ + "/kamailio.log";
  // PR_SET_PDEATHSIG only covers a parent that dies after the prctl call. If the test has already
  // ended by then, getppid differs from parent and the child exits with 126.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // Its own process group, so that Stop reaches every process it forks; gone with the test.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    // The log is truncated on every start, so Log shows only the current run.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execl(program.c_str(), program.c_str(), "-DD", "-E", "-m", "32", "-M", "4", "-f", config.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // setpgid is called in both parent and child, so the group exists before either goes on,
  // whichever runs first. That lets every later signal target -pid.
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Checks every 20 ms. An early exit of kamailio ends the wait with its log. Success needs both
  // the control socket file and an answer to core.uptime over it.
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // pid_ is cleared because the main process is already reaped. The group is still killed, for
      // any worker it forked.
      pid_ = -1;
      ::kill(-pid, SIGKILL);
      error_ = "kamailio ended at start:\n" + Log();
      return false;
    }
    bool ok = false;
    if (fs::exists(folder_ + "/ctl.sock")) Control("core.uptime", &ok);
    if (ok) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "kamailio did not answer within 10 s:\n" + Log();
      // Stop signals the whole group, reaps it and clears pid_, so a later Start begins afresh.
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Registrar::Pause() const {
  // A negative pid signals every process in kamailio's group, workers included.
  if (pid_ > 0) ::kill(-pid_, SIGSTOP);
}

void Registrar::Resume() const {
  if (pid_ > 0) ::kill(-pid_, SIGCONT);
}

void Registrar::Stop() {
  // SIGTERM stays pending in a stopped process until SIGCONT. After 5 s without an exit, the group
  // gets SIGKILL and the wait then has no limit.
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  ::kill(-pid, SIGTERM);
  ::kill(-pid, SIGCONT);  // a paused one too
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);  // any child its main process left behind
  pid_ = -1;
}

bool Registrar::Restart() {
  Stop();
  // The folder and port are kept, so the new kamailio comes up with the same address and rewritten
  // files.
  return Start();
}

std::string Registrar::Control(const std::string& args, bool* ok) const {
  std::vector<std::string> argv{Program("kamcmd"), "-s", "unix:" + folder_ + "/ctl.sock"};
  std::istringstream words(args);
  // args is split at whitespace, so no single argument can contain a space.
  for (std::string w; words >> w;) argv.push_back(w);
  return Run(argv, ok);
}

std::vector<std::string> Registrar::Contacts(const std::string& user) const {
  std::vector<std::string> contacts;
  // Empty when kamailio is not running, when kamcmd fails, or when its output contains "error:".
  // Otherwise the result holds the trimmed text after each "Address:".
  if (pid_ <= 0) return contacts;
  bool ok = false;
  // "s:" keeps a number a string for kamcmd.
  const std::string out = Control("ul.lookup location s:" + user, &ok);
  if (!ok || out.find("error:") != std::string::npos) return contacts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("Address:");
    if (at == std::string::npos) continue;
    // 8 is the length of "Address:".
    std::string uri = line.substr(at + 8);
    uri.erase(0, uri.find_first_not_of(" \t"));
    uri.erase(uri.find_last_not_of(" \t\r") + 1);
    if (!uri.empty()) contacts.push_back(uri);
  }
  return contacts;
}

bool Registrar::IsRegistered(const std::string& user) const { return !Contacts(user).empty(); }

// With registered false, waits for the user to have no contacts. Checks every 50 ms and returns
// true as soon as the state matches, or false once timeoutMs has passed.
bool Registrar::WaitRegistered(const std::string& user, int timeoutMs, bool registered) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (IsRegistered(user) == registered) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Empty before the first WriteFiles has made the folder.
std::string Registrar::Log() const { return folder_.empty() ? std::string() : ReadFile(folder_ + "/kamailio.log"); }

}  // namespace testsupport
