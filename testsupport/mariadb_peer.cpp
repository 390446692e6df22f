#include "testsupport/mariadb_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testsupport/files.h"
#include "testsupport/loopback.h"
#include "testsupport/source_path.h"

namespace testsupport {

namespace {

// Every thread of pid has stopped. A stop is taken by the threads one after another, and one
// busy in the kernel (waiting for the disk) takes it late: until then the others may still
// answer a statement.
bool AllThreadsStopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    if (state != 'T' && state != 't') return false;
    any = true;
  }
  return any;
}

}  // namespace

MariaDbPeer::MariaDbPeer(std::string host) : host_(std::move(host)), port_(FreeLoopbackPort(host_)) {}

MariaDbPeer::~MariaDbPeer() { Kill(); }

bool MariaDbPeer::Shell(const std::string& command, std::string& why) const {
  StartOptions options;
  options.output = folder_ / "shell.log";
  const pid_t pid = testsupport::Start({"/bin/bash", "-c", command}, options);
  const int status = pid > 0 ? WaitEnd(pid, 120000) : -1;
  if (status == 0) return true;
  why = "failed: " + command + "\n" + ReadFile(folder_ / "shell.log");
  return false;
}

bool MariaDbPeer::Start(std::string& why) {
  if (pid_ > 0) return true;
  if (port_ == 0) {
    why = "no free port on " + host_;
    return false;
  }
  const std::string data = folder_ / "data";
  // Its own temporary folder: servers beside it in /tmp name their temporary tables alike.
  const std::string tmp = folder_ / "tmp";
  ::mkdir(tmp.c_str(), 0700);
  if (!seeded_ && !Shell("mariadb-install-db --no-defaults --datadir=" + Quote(data) +
                             " --user=root --skip-test-db --auth-root-authentication-method=socket --innodb-use-native-aio=0" +
                             " --tmpdir=" + Quote(tmp),
                         why))
    return false;
  pid_ = testsupport::Start(
      {"/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + data, "--user=root", "--socket=" + (folder_ / "sock"),
       "--pid-file=" + (folder_ / "pid"), "--bind-address=" + host_, "--port=" + std::to_string(port_),
       "--skip-name-resolve", "--character-set-server=utf8mb4", "--collation-server=utf8mb4_general_ci",
       "--log-error=" + (folder_ / "error.log"), "--skip-log-bin", "--innodb-buffer-pool-size=32M",
       // Without the kernel's asynchronous I/O: a server killed or stopped on purpose, beside
       // others starting at once, leaves no ring behind to wind down.
       "--innodb-use-native-aio=0", "--tmpdir=" + tmp,
       "--innodb-flush-log-at-trx-commit=2", "--innodb-doublewrite=0", "--innodb-fast-shutdown=2",
       "--innodb-buffer-pool-dump-at-shutdown=0", "--innodb-buffer-pool-load-at-startup=0"});
  if (pid_ <= 0) {
    why = "mariadbd could not be started";
    return false;
  }
  const std::string ping = "mariadb-admin --no-defaults --socket=" + Quote(folder_ / "sock") + " -uroot ping >/dev/null 2>&1";
  const bool up = WaitUntil([&] { return !testsupport::Running(pid_) || std::system(ping.c_str()) == 0; }, 60000);
  if (!up || !testsupport::Running(pid_)) {
    why = "mariadbd did not answer (see " + (folder_ / "error.log") + ")";
    Kill();
    return false;
  }
  if (!seeded_) {
    const std::string client = "mariadb --no-defaults --socket=" + Quote(folder_ / "sock") +
                               " -uroot --default-character-set=utf8mb4";
    const std::string seed = SourcePath("standin/orvela");
    if (!Shell(client + " <" + Quote(seed + "/schema.sql"), why) || !Shell(client + " <" + Quote(seed + "/users.sql"), why) ||
        !Shell("python3 " + Quote(seed + "/seed.py") + " | " + client, why))
      return false;
    seeded_ = true;
  }
  return true;
}

void MariaDbPeer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);  // a stopped server must be able to die
  ::kill(pid_, SIGKILL);
  // Bounded: a server that cannot end fails the test that waits for it instead of holding it.
  if (WaitEnd(pid_, 30000) == -1 && testsupport::Running(pid_))
    std::fprintf(stderr, "mariadbd %d did not end within 30 s of SIGKILL\n", int(pid_));
  pid_ = -1;
}

void MariaDbPeer::Pause() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  if (!WaitUntil([&] { return AllThreadsStopped(pid_); }, 30000))
    std::fprintf(stderr, "mariadbd %d has threads still running 30 s after SIGSTOP\n", int(pid_));
}

void MariaDbPeer::Continue() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::string MariaDbPeer::Sql(const std::string& sql) const {
  const std::string command = "mariadb --no-defaults --socket=" + Quote(folder_ / "sock") +
                              " -uroot -N -B orvela5 -e " + Quote(sql) + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace testsupport
