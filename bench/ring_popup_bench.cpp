// End to end, with the real `ostrel` process: an incoming call rung through the telephony
// stand-in's control socket, until the navigator's caller pop-up shows the patient found in the
// database of one million patients ("scripts/services start bench"). 1,000 rings one after the
// other, each to a patient drawn from the large set; the latency from writing "RING ..." to the
// moment the pop-up shows the person (the program's OSTREL_RING_TRACE probe prints it with the
// system-wide steady clock), p50, p99 and max.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/navigator_program.h"
#include "navigator/mysql_session.h"
#include "standin/orvela/service_env.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRings = 1000;

using benchsupport::Env;

using benchsupport::NowNs;
using benchsupport::ReadLine;

// Numbers of patients of the large set (ids from 100001 on) that exactly one row has.
std::vector<std::string> PatientNumbers(int count, std::string& error) {
  navigator::MysqlSession db;
  if (!db.Open(standin::DbHost())) {
    error = "no database on " + standin::DbHost() + ": " + db.LastError();
    return {};
  }
  const auto total = db.Query("SELECT COUNT(*) FROM patients WHERE id > 100000");
  if (total.rows.empty() || std::stoll(total.rows[0][0]) < 900000) {
    error = "the database does not hold the large data set (scripts/services start bench)";
    return {};
  }
  std::mt19937 rng(13);
  std::uniform_int_distribution<long> id(100001, 100000 + std::stoll(total.rows[0][0]));
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < count) {
    const auto r = db.Query("SELECT tel FROM patients WHERE id=" + std::to_string(id(rng)) +
                            " AND tel IS NOT NULL AND tel<>''");
    if (r.rows.empty()) continue;
    out.push_back(r.rows[0][0]);
  }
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

void BM_RingToPopUpWithAMillionPatients(benchmark::State& state) {
  std::string error;
  const std::vector<std::string> numbers = PatientNumbers(kRings, error);
  if (numbers.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The program in a folder of its own, with the server's address and one line device.
  const fs::path dir = fs::temp_directory_path() / ("ostrel-ring-bench-" + std::to_string(getpid()));
  benchsupport::InstallNavigator(dir);
  std::ofstream(dir / "serie.ini") << "[Form1ComboBox_2]\nL0=" << standin::DbHost() << "\nItemIndex=0\n";
  std::ofstream(dir / "tapi-devices.txt") << "line Accueil\n";
  const std::string socket = (dir / "tapi.sock").string();

  std::vector<double> latencies;
  int lost = 0;
  for (auto _ : state) {
    const std::string cmd = "cd '" + dir.string() +
                            "' && QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 "
                            "QTWEBENGINE_CHROMIUM_FLAGS='--no-sandbox --disable-gpu' OSTREL_RING_TRACE=1 "
                            "OSTREL_TAPI_SOCKET='" + socket + "' exec ./ostrel 2>/dev/null";
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipeFds[1], 1);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    const int out = pipeFds[0];
    // The program is stopped by its own id (the shell has exec'd it) when the rings are done.
    auto stop = [&] {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      ::close(out);
    };
    std::string buffered, line;
    if (!ReadLine(out, buffered, line, 30000) || line != "ready") {
      state.SkipWithError(("the program did not open its line: " + line).c_str());
      stop();
      return;
    }
    const int control = Connect(socket);
    if (control < 0) {
      state.SkipWithError("no control socket");
      stop();
      return;
    }
    std::string reply, replies;
    for (const std::string& number : numbers) {
      const std::string ring = "RING 0 " + number + " -\n";
      const long long sent = NowNs();
      if (::send(control, ring.data(), ring.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ring.size()) ||
          !ReadLine(control, replies, reply, 5000) || reply.rfind("OK ", 0) != 0) {
        ++lost;
        continue;
      }
      const std::string id = reply.substr(3);
      if (ReadLine(out, buffered, line, 5000) && line.rfind("popup ", 0) == 0) {
        const size_t a = line.find(' ', 6);
        const long long shown = std::stoll(line.substr(a + 1, line.find(' ', a + 1) - a - 1));
        latencies.push_back(static_cast<double>(shown - sent) / 1e6);
      } else {
        ++lost;
      }
      const std::string hangup = "HANGUP " + id + "\n";
      (void)!::send(control, hangup.data(), hangup.size(), MSG_NOSIGNAL);
      ReadLine(control, replies, reply, 5000);
    }
    ::close(control);
    stop();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::sort(latencies.begin(), latencies.end());
  state.counters["rings"] = static_cast<double>(latencies.size());
  state.counters["lost"] = lost;
  if (!latencies.empty()) {
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["max_ms"] = latencies.back();
  }
  if (lost) state.SkipWithError("rings without a pop-up");
}
BENCHMARK(BM_RingToPopUpWithAMillionPatients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
