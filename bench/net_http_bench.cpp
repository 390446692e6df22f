// The HTTP client, the blocking HTTP component and the socket's send path side by side with
// curl and plain send() against nginx on loopback. Every iteration runs each side once, in
// turn, so the machine's load weighs on all of them alike; the counters give the best run of
// each side and their ratio.
//
// The host nginx listens on is $OSTREL_BENCH_HOST (default 127.0.0.1), on a free port.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/async_socket.h"
#include "net/http_client.h"
#include "platform/messages/messages.h"
#include "toolkit/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU seconds (user + system) of this process, or of its waited-for children (curl): less
// sensitive than wall time to what else the machine runs.
double CpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string Host() {
  const char* h = std::getenv("OSTREL_BENCH_HOST");
  return h && *h ? h : "127.0.0.1";
}

int FreePort(const std::string& host) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ::inet_addr(host.c_str());
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool CanConnect(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = ::inet_addr(host.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Runs argv to its end with stdout and stderr on /dev/null; false on a failure.
bool Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// nginx serving a folder with a 1 GiB file, a 1 KiB file and a curl URL list; stopped and
// removed at exit.
struct Nginx {
  std::string dir, host;
  int port = 0;
  pid_t pid = -1;

  Nginx() {
    char tmpl[] = "/tmp/ostrel_bench_http_XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::chmod(dir.c_str(), 0755);
    host = Host();
    port = FreePort(host);
    std::filesystem::create_directories(dir + "/www");
    {
      // Real bytes, not a hole: the page cache then serves what a real file would.
      std::ofstream big(dir + "/www/big.bin", std::ios::binary);
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 7 + i / 251) & 0xFF);
      for (int i = 0; i < 1024; ++i) big.write(block.data(), std::streamsize(block.size()));
    }
    std::ofstream(dir + "/www/small.bin", std::ios::binary) << std::string(1024, 's');
    std::ofstream(dir + "/nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " << dir
        << "/error.log;\npid " << dir << "/nginx.pid;\nevents { worker_connections 1024; }\n"
        << "http {\n access_log off;\n sendfile on;\n keepalive_requests 100000;\n"
        << " client_body_temp_path " << dir << ";\n proxy_temp_path " << dir << ";\n"
        << " fastcgi_temp_path " << dir << ";\n server {\n  listen " << host << ":" << port
        << ";\n  root " << dir << "/www;\n }\n}\n";
    {
      std::ofstream list(dir + "/urls.txt");
      for (int i = 0; i < 2000; ++i)
        list << "url = \"" << Url("/small.bin") << "\"\noutput = \"/dev/null\"\n";
    }
    pid = ::fork();
    if (pid == 0) {
      ::execl("/usr/sbin/nginx", "nginx", "-c", (dir + "/nginx.conf").c_str(), "-p", dir.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !CanConnect(host, port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // nginx starting up
  }
  ~Nginx() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Url(const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port) + path;
  }
};

Nginx& Server() {
  static Nginx n;
  return n;
}

// A stream that only counts: the download's cost is the client's alone.
class DiscardStream : public toolkit::TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    size_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, toolkit::TSeekOrigin) override { return size_; }
  void SetSize(std::int64_t) override {}
  std::int64_t size_ = 0;
};

constexpr std::int64_t kBig = std::int64_t(1) << 30;

double CurlDownload(const std::string& url) {
  const auto a = Clock::now();
  const bool ok = Run({"curl", "-s", "-o", "/dev/null", url});
  return ok ? Seconds(a, Clock::now()) : -1;
}

double ClientDownload(const std::string& url) {
  DiscardStream sink;
  net::THttpClient http;
  http.SetURL(url);
  http.ReceiveStream = &sink;
  http.SetTimeout(0);
  const auto a = Clock::now();
  http.Get();
  const double s = Seconds(a, Clock::now());
  return sink.size_ == kBig ? s : -1;
}

double BlockingDownload(const std::string& url) {
  DiscardStream sink;
  toolkit::TBlockingHttp http;
  const auto a = Clock::now();
  http.Get(url, sink);
  const double s = Seconds(a, Clock::now());
  return sink.size_ == kBig ? s : -1;
}

void BM_Download1GiB(benchmark::State& state) {
  Nginx& n = Server();
  const std::string url = n.Url("/big.bin");
  double curl = 1e9, client = 1e9, blocking = 1e9;
  for (auto _ : state) {
    const double c = CurlDownload(url), h = ClientDownload(url), b = BlockingDownload(url);
    if (c < 0 || h < 0 || b < 0) {
      state.SkipWithError("download failed");
      return;
    }
    curl = std::min(curl, c);
    client = std::min(client, h);
    blocking = std::min(blocking, b);
  }
  const double mb = double(kBig) / 1e6;
  state.counters["curl_MBps"] = mb / curl;
  state.counters["client_MBps"] = mb / client;
  state.counters["blocking_MBps"] = mb / blocking;
  state.counters["client_vs_curl_pct"] = 100 * curl / client;
  state.counters["blocking_vs_curl_pct"] = 100 * curl / blocking;
}
BENCHMARK(BM_Download1GiB)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// 2,000 GETs of 1 KiB one after another, a new client each (as the call report does), against
// curl fetching the same 2,000 URLs from a list.
void BM_2000SmallGets(benchmark::State& state) {
  Nginx& n = Server();
  const std::string url = n.Url("/small.bin");
  double curl = 1e9, client = 1e9, curlCpu = 1e9, clientCpu = 1e9;
  for (auto _ : state) {
    auto a = Clock::now();
    double c = CpuSeconds(RUSAGE_CHILDREN);
    if (!Run({"curl", "-s", "-K", n.dir + "/urls.txt"})) {
      state.SkipWithError("curl failed");
      return;
    }
    curl = std::min(curl, Seconds(a, Clock::now()));
    curlCpu = std::min(curlCpu, CpuSeconds(RUSAGE_CHILDREN) - c);
    a = Clock::now();
    c = CpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < 2000; ++i) {
      toolkit::TMemoryStream body;
      net::THttpClient http;
      http.SetURL(url);
      http.ReceiveStream = &body;
      http.Get();
      if (body.Size() != 1024) {
        state.SkipWithError("short reply");
        return;
      }
    }
    client = std::min(client, Seconds(a, Clock::now()));
    clientCpu = std::min(clientCpu, CpuSeconds(RUSAGE_SELF) - c);
  }
  state.counters["curl_ms"] = curl * 1e3;
  state.counters["client_ms"] = client * 1e3;
  state.counters["client_per_curl"] = client / curl;
  state.counters["curl_cpu_ms"] = curlCpu * 1e3;
  state.counters["client_cpu_ms"] = clientCpu * 1e3;
}
BENCHMARK(BM_2000SmallGets)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// One Send of 256 MiB on a socket against plain blocking send() of the same block, each to a
// POSIX reader thread on loopback.
struct Reader {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  size_t got = 0;
  std::thread thread;
  Reader() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(listener, 4);
    thread = std::thread([this] {
      const int c = ::accept(listener, nullptr, nullptr);
      std::vector<char> buf(1 << 16);
      for (;;) {
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got += size_t(n);
      }
      ::close(c);
    });
  }
  ~Reader() { ::close(listener); }
};

double SocketSend(const std::string& data) {
  Reader r;
  net::TCustomAsyncSocket s;
  s.SetAddr("127.0.0.1");
  s.SetPort(std::to_string(r.port));
  const auto a = Clock::now();
  s.Connect();
  for (int i = 0; i < 1000 && s.State() != net::wsConnected; ++i)
    platform::WaitAndProcessMessages(50);
  s.Send(data.data(), int(data.size()));
  s.Flush();
  s.Close();
  r.thread.join();
  const double t = Seconds(a, Clock::now());
  return r.got == data.size() ? t : -1;
}

double PosixSend(const std::string& data) {
  Reader r;
  const auto a = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(r.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  r.thread.join();
  const double t = Seconds(a, Clock::now());
  return r.got == data.size() ? t : -1;
}

void BM_Send256MiB(benchmark::State& state) {
  const std::string data(size_t(256) << 20, 'x');
  double sock = 1e9, posix = 1e9;
  for (auto _ : state) {
    const double s = SocketSend(data), p = PosixSend(data);
    if (s < 0 || p < 0) {
      state.SkipWithError(s < 0 ? "data lost (socket)" : "data lost (send)");
      return;
    }
    sock = std::min(sock, s);
    posix = std::min(posix, p);
  }
  const double mb = double(data.size()) / 1e6;
  state.counters["socket_MBps"] = mb / sock;
  state.counters["send_MBps"] = mb / posix;
  state.counters["socket_vs_send_pct"] = 100 * posix / sock;
}
BENCHMARK(BM_Send256MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The programs run the sockets' notifications on Qt's event loop: so does the bench.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
