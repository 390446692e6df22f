// End to end, with the real `ostrel` process and the private MariaDB of scripts/services:
//  - sustained calls: 20,000 calls rung through the telephony stand-in's control socket at 100 a
//    second, each hung up 20 ms after it rang; the latency from writing "RING" to the caller
//    pop-up showing that call's patient (p50, p99, max), the calls the line keeps (the program
//    prints its count every second) and the calls whose pop-up never came;
//  - the database back: while a call rings every 100 ms, the server is stalled (SIGSTOP) for
//    10 s, or killed and started again on the same data; the time from the server being back to
//    the first pop-up that shows a patient.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/navigator_program.h"
#include "navigator/mysql_session.h"
#include "platform/text/environment_number.h"
#include "standin/orvela/service_env.h"

namespace {

namespace fs = std::filesystem;

using benchsupport::Env;

using benchsupport::NowNs;
using benchsupport::ReadLine;

// Telephone numbers that exactly one patient has, in the seed data.
std::vector<std::string> PatientNumbers(std::string& error) {
  navigator::MysqlSession db;
  if (!db.Open(standin::DbHost())) {
    error = "no database on " + standin::DbHost() + " (scripts/services start): " + db.LastError();
    return {};
  }
  const auto r = db.Query(
      "SELECT tel FROM patients WHERE tel IS NOT NULL AND tel<>'' GROUP BY tel HAVING COUNT(*)=1 "
      "AND tel NOT IN (SELECT fax FROM patients WHERE fax IS NOT NULL) ORDER BY tel LIMIT 1500");
  std::vector<std::string> out;
  for (const auto& row : r.rows) out.push_back(row[0]);
  if (out.size() < 100) error = "too few patients with a number of their own";
  return out;
}

int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  for (int i = 0; i < 200; ++i) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::usleep(50000);
  }
  ::close(fd);
  return -1;
}

// The navigator in a folder of its own, with the ring probe; its standard output is read here.
struct Navigator {
  fs::path dir;
  pid_t pid = -1;
  int out = -1;
  int control = -1;
  std::string buffered;

  bool Start(std::string& error) {
    dir = fs::temp_directory_path() / ("ostrel-flood-bench-" + std::to_string(getpid()));
    benchsupport::InstallNavigator(dir);
    std::ofstream(dir / "serie.ini") << "[Form1ComboBox_2]\nL0=" << standin::DbHost() << "\nItemIndex=0\n";
    std::ofstream(dir / "tapi-devices.txt") << "line Accueil\n";
    const std::string socket = (dir / "tapi.sock").string();
    const std::string cmd = "cd '" + dir.string() +
                            "' && QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 "
                            "QTWEBENGINE_CHROMIUM_FLAGS='--no-sandbox --disable-gpu' OSTREL_RING_TRACE=1 "
                            "OSTREL_TAPI_SOCKET='" + socket + "' exec ./ostrel 2>/dev/null";
    int fds[2];
    if (::pipe(fds) != 0) {
      error = "pipe";
      return false;
    }
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    out = fds[0];
    std::string line;
    if (!ReadLine(out, buffered, line, 30000) || line != "ready") {
      error = "the program did not open its line: " + line;
      return false;
    }
    control = Connect(socket);
    if (control < 0) error = "no control socket";
    return control >= 0;
  }

  ~Navigator() {
    if (control >= 0) ::close(control);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Rings through the control socket from its own thread: "RING" at the given pace, "HANGUP"
// hangUpMs after each; the sending time of each ring is kept by number.
class Ringer {
 public:
  Ringer(int control, std::vector<std::string> numbers, int perSecond, int hangUpMs)
      : control_(control), numbers_(std::move(numbers)), periodNs_(1000000000LL / perSecond), hangUpNs_(hangUpMs * 1000000LL) {}

  void Run(int calls) {
    thread_ = std::thread([this, calls] { Loop(calls); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~Ringer() { Stop(); }

  // The sending time of the oldest ring of number not matched yet; 0 when none.
  long long Take(const std::string& number) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = sent_.find(number);
    if (it == sent_.end() || it->second.empty()) return 0;
    const long long t = it->second.front();
    it->second.pop_front();
    return t;
  }
  int Refused() const { return refused_; }
  int Rung() const { return rung_; }
  bool Done() const { return done_; }

 private:
  bool Command(const std::string& text, std::string& reply) {
    if (::send(control_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return false;
    return ReadLine(control_, replies_, reply, 5000);
  }

  void Loop(int calls) {
    std::deque<std::pair<long long, std::string>> hangUps;
    const long long start = NowNs();
    int next = 0;
    std::string reply;
    while (!stop_ && (next < calls || !hangUps.empty())) {
      const long long now = NowNs();
      if (!hangUps.empty() && hangUps.front().first <= now) {
        Command("HANGUP " + hangUps.front().second + "\n", reply);
        hangUps.pop_front();
        continue;
      }
      const long long due = start + next * periodNs_;
      if (next < calls && due <= now) {
        const std::string& number = numbers_[static_cast<size_t>(next) % numbers_.size()];
        const long long sent = NowNs();
        {
          std::lock_guard<std::mutex> lk(mutex_);
          sent_[number].push_back(sent);
        }
        if (Command("RING 0 " + number + " -\n", reply) && reply.rfind("OK ", 0) == 0) {
          hangUps.emplace_back(sent + hangUpNs_, reply.substr(3));
          ++rung_;
        } else {
          ++refused_;
        }
        ++next;
        continue;
      }
      long long wake = next < calls ? due : hangUps.front().first;
      if (!hangUps.empty()) wake = std::min(wake, hangUps.front().first);
      const long long wait = wake - NowNs();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(wait, 2000000LL)));
    }
    done_ = true;
  }

  int control_;
  std::vector<std::string> numbers_;
  long long periodNs_, hangUpNs_;
  std::string replies_;
  std::mutex mutex_;
  std::map<std::string, std::deque<long long>> sent_;
  std::atomic<bool> stop_{false}, done_{false};
  std::atomic<int> refused_{0}, rung_{0};
  std::thread thread_;
};

double Percentile(std::vector<double> v, int p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}

// "popup <handle> <ns> <number> <name>" or "calls <n>".
struct ProbeLine {
  bool popup = false;
  long long ns = 0;
  std::string number;
  int calls = -1;
};
ProbeLine Parse(const std::string& line) {
  ProbeLine p;
  std::istringstream in(line);
  std::string word, handle;
  in >> word;
  if (word == "popup") {
    p.popup = true;
    in >> handle >> p.ns >> p.number;
  } else if (word == "calls") {
    in >> p.calls;
  }
  return p;
}

void BM_SustainedCallsAt100PerSecond(benchmark::State& state) {
  const platform::EnvironmentNumber calls = platform::ReadEnvironmentNumber("OSTREL_FLOOD_CALLS", 20000, 1, INT_MAX);
  if (!calls.ok) {
    state.SkipWithError(calls.error.c_str());
    return;
  }
  const int kCalls = static_cast<int>(calls.value);
  std::string error;
  const std::vector<std::string> numbers = PatientNumbers(error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<double> latencies;
  int keptMax = 0, lost = 0;
  double seconds = 0;
  for (auto _ : state) {
    Navigator nav;
    if (!nav.Start(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    Ringer ringer(nav.control, numbers, 100, 20);
    const long long start = NowNs();
    ringer.Run(kCalls);
    std::string line;
    long long lastPopup = NowNs();
    while (!(ringer.Done() && static_cast<int>(latencies.size()) >= ringer.Rung())) {
      if (!ReadLine(nav.out, nav.buffered, line, 200)) {
        if (ringer.Done() && NowNs() - lastPopup > 10000000000LL) break;  // 10 s without a pop-up
        continue;
      }
      const ProbeLine p = Parse(line);
      if (p.calls >= 0) keptMax = std::max(keptMax, p.calls);
      if (!p.popup) continue;
      lastPopup = NowNs();
      if (const long long sent = ringer.Take(p.number)) latencies.push_back(static_cast<double>(p.ns - sent) / 1e6);
    }
    seconds = static_cast<double>(NowNs() - start) / 1e9;
    ringer.Stop();
    lost = ringer.Rung() - static_cast<int>(latencies.size()) + ringer.Refused();
  }
  state.counters["calls"] = static_cast<double>(latencies.size());
  state.counters["calls_per_s"] = static_cast<double>(latencies.size()) / seconds;
  state.counters["lost"] = lost;
  state.counters["kept_max"] = keptMax;
  state.counters["p50_ms"] = Percentile(latencies, 50);
  state.counters["p99_ms"] = Percentile(latencies, 99);
  state.counters["max_ms"] = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  if (lost) state.SkipWithError("calls without a pop-up");
}
BENCHMARK(BM_SustainedCallsAt100PerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The services' MariaDB: its pid and command line (to start it again the same way).
pid_t ServerPid(std::vector<std::string>& argv) {
  std::ifstream f(standin::RunDir() + "/mariadb/mysqld.pid");
  pid_t pid = 0;
  if (!(f >> pid) || pid <= 0) return 0;
  std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  argv.clear();
  for (std::string a; std::getline(cmd, a, '\0');) argv.push_back(a);
  return argv.empty() ? 0 : pid;
}

bool Answers() {
  navigator::MysqlSession probe;
  return probe.Open(standin::DbHost()) && probe.Query("SELECT 1").outcome == navigator::MysqlSession::Outcome::Rows;
}

// mode 0: stalled for 10 s then continued; mode 1: killed, then started again 10 s later.
void BM_DatabaseBackToFirstPopUp(benchmark::State& state) {
  const bool kill = state.range(0) == 1;
  std::string error;
  const std::vector<std::string> numbers = PatientNumbers(error);
  std::vector<std::string> argv;
  const pid_t server = ServerPid(argv);
  if (!error.empty() || server == 0) {
    state.SkipWithError(error.empty() ? "no MariaDB of scripts/services" : error.c_str());
    return;
  }
  double backMs = -1;
  for (auto _ : state) {
    Navigator nav;
    if (!nav.Start(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    Ringer ringer(nav.control, numbers, 10, 20);
    ringer.Run(600);
    std::string line;
    // Running normally first.
    while (ReadLine(nav.out, nav.buffered, line, 5000) && !Parse(line).popup) {
    }
    ::kill(server, kill ? SIGKILL : SIGSTOP);
    if (kill) ::waitpid(server, nullptr, WNOHANG);
    const long long until = NowNs() + 10000000000LL;
    while (NowNs() < until) ReadLine(nav.out, nav.buffered, line, 100);
    long long back = 0;
    if (kill) {
      // Started again as scripts/services started it, on the same data.
      if (::fork() == 0) {
        ::setsid();
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
      }
      while (!Answers()) ReadLine(nav.out, nav.buffered, line, 20);
      back = NowNs();
    } else {
      ::kill(server, SIGCONT);
      back = NowNs();
    }
    // Pop-ups printed before the server came back are older lines.
    for (;;) {
      if (!ReadLine(nav.out, nav.buffered, line, 30000)) break;
      const ProbeLine p = Parse(line);
      if (p.popup && p.ns > back) {
        backMs = static_cast<double>(p.ns - back) / 1e6;
        break;
      }
    }
    ringer.Stop();
  }
  state.counters["back_to_popup_ms"] = backMs;
  if (backMs < 0) state.SkipWithError("no pop-up after the server came back");
}
BENCHMARK(BM_DatabaseBackToFirstPopUp)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
