// Bulk sending through the socket's chunk queue and notifications, against plain POSIX send,
// to a POSIX reader on loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "net/async_socket.h"
#include "platform/messages/messages.h"

namespace {

struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd, 4);
  }
  ~Listener() { ::close(fd); }
};

size_t Drain(int fd) {
  char buf[1 << 16];
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return total;
    total += size_t(n);
  }
}

void BM_AsyncSocketSend(benchmark::State& state) {
  const std::string data(size_t(state.range(0)), 'x');
  for (auto _ : state) {
    Listener l;
    size_t got = 0;
    std::thread reader([&] {
      const int c = ::accept(l.fd, nullptr, nullptr);
      got = Drain(c);
      ::close(c);
    });
    net::TCustomAsyncSocket s;
    s.SetAddr("127.0.0.1");
    s.SetPort(std::to_string(l.port));
    s.Connect();
    for (int i = 0; i < 1000 && s.State() != net::wsConnected; ++i) platform::WaitAndProcessMessages(50);
    s.Send(data.data(), int(data.size()));
    s.Flush();
    s.Close();
    reader.join();
    if (got != data.size()) state.SkipWithError("data lost");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AsyncSocketSend)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PosixSend(benchmark::State& state) {
  const std::string data(size_t(state.range(0)), 'x');
  for (auto _ : state) {
    Listener l;
    size_t got = 0;
    std::thread reader([&] {
      const int c = ::accept(l.fd, nullptr, nullptr);
      got = Drain(c);
      ::close(c);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(l.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += size_t(n);
    }
    ::close(fd);
    reader.join();
    if (got != data.size()) state.SkipWithError("data lost");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PosixSend)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
