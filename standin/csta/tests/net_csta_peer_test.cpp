// The stand-in CSTA server with raw clients on loopback, and its program driven on stdin.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "standin/csta/csta_peer.h"

namespace {

// A raw client of the line protocol.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd_); }
  bool ok() const { return ok_; }
  void Send(const std::string& text) { ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }
  // The next line, or "<eof>" / "<none>" (nothing within capMs of real time).
  std::string Line(int capMs = 5000) {
    for (;;) {
      const size_t nl = in_.find('\n');
      if (nl != std::string::npos) {
        std::string l = in_.substr(0, nl);
        in_.erase(0, nl + 1);
        return l;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, capMs) != 1) return "<none>";
      char buf[512];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "<eof>";
      in_.append(buf, size_t(n));
    }
  }

 private:
  int fd_;
  bool ok_;
  std::string in_;
};

template <class P>
bool WaitFor(P pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

class CstaPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.Start("127.0.0.1")) << peer.Error(); }
  standin::CstaPeer peer;
};

TEST_F(CstaPeerTest, MonitorsAreAnsweredWithTheScriptedResult) {
  peer.SetMonitorResult("202", 5);
  Client c(peer.Port());
  ASSERT_TRUE(c.ok());
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {"MONITOR\t201\n", "SR\t201\t0"},
      {"MONITOR\t202\r\n", "SR\t202\t5"},
      {"NONSENSE\n", nullptr},
      {"MONITOR\n", nullptr},  // no station: no answer
      {"MONITOR\t203\n", "SR\t203\t0"},
  };
  for (const auto& k : cases) {
    c.Send(k.request);
    if (k.answer) {
      EXPECT_EQ(c.Line(), k.answer) << k.request;
    }
  }
  EXPECT_EQ(peer.Monitors(), (std::vector<std::string>{"201", "203"}));
}

TEST_F(CstaPeerTest, EventsGoOnlyToTheConnectionsMonitoringTheStation) {
  Client a(peer.Port()), b(peer.Port());
  a.Send("MONITOR\t201\n");
  ASSERT_EQ(a.Line(), "SR\t201\t0");
  b.Send("MONITOR\t202\n");
  ASSERT_EQ(b.Line(), "SR\t202\t0");
  EXPECT_EQ(peer.Fire("DELIVERED", "201", {"201", "06\t12", "01\r\n40"}), 1);
  EXPECT_EQ(peer.Fire("CLEARED", "202", {"202"}), 1);
  EXPECT_EQ(peer.Fire("CLEARED", "999", {"999"}), 0);
  EXPECT_EQ(a.Line(), "EV\tDELIVERED\t201\t201\t06 12\t01  40");
  EXPECT_EQ(b.Line(), "EV\tCLEARED\t202\t202");
  EXPECT_EQ(a.Line(200), "<none>");
}

TEST_F(CstaPeerTest, CallRequestsAreRecordedInOrder) {
  Client c(peer.Port());
  c.Send("MONITOR\t201\nMAKECALL\t201\t0556123456\nMAKE");
  ASSERT_EQ(c.Line(), "SR\t201\t0");
  c.Send("CALL\t201\t3615\nMAKECALL\t201\n");  // a request split across reads; one without a number
  ASSERT_TRUE(WaitFor([&] { return peer.CallRequests().size() == 2; }));
  const auto calls = peer.CallRequests();
  EXPECT_EQ(calls[0].number, "0556123456");
  EXPECT_EQ(calls[1].station, "201");
  EXPECT_EQ(calls[1].number, "3615");
}

TEST_F(CstaPeerTest, DroppedAndRunawayConnectionsAreClosed) {
  Client a(peer.Port());
  a.Send("MONITOR\t201\n");
  ASSERT_EQ(a.Line(), "SR\t201\t0");
  peer.DropConnections();
  EXPECT_EQ(a.Line(), "<eof>");
  ASSERT_TRUE(WaitFor([&] { return peer.Connections() == 0; }));
  Client b(peer.Port());
  b.Send(std::string(70000, 'x'));  // a line that never ends
  EXPECT_EQ(b.Line(), "<eof>");
  Client c(peer.Port());
  c.Send("MONITOR\t201\n");
  EXPECT_EQ(c.Line(), "SR\t201\t0");
}

#ifdef CSTA_PEER_PROGRAM
TEST(CstaPeerProgram, ServesWhatItsScriptSays) {
  int in[2], out[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(err[0]);
    close(in[1]);
    close(out[0]);
    execl(CSTA_PEER_PROGRAM, CSTA_PEER_PROGRAM, "127.0.0.1", "0", nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::string buffered;
  auto readLine = [&]() {
    for (;;) {
      const size_t nl = buffered.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return l;
      }
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) return std::string("<none>");
      char buf[256];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) return std::string("<eof>");
      buffered.append(buf, size_t(n));
    }
  };
  auto command = [&](const std::string& line) { ASSERT_EQ(write(in[1], line.data(), line.size()), ssize_t(line.size())); };
  const std::string first = readLine();
  ASSERT_EQ(first.rfind("listening 127.0.0.1:", 0), 0u) << first;
  const int port = std::stoi(first.substr(first.rfind(':') + 1));
  command("result 202 9\n");
  ASSERT_EQ(readLine(), "ok");
  Client c(port);
  c.Send("HELLO\tthere\nMONITOR\t201\nMONITOR\t202\nMAKECALL\t201\t0556123456\n");
  EXPECT_EQ(c.Line(), "SR\t201\t0");
  EXPECT_EQ(c.Line(), "SR\t202\t9");
  command("fire DELIVERED 201 201 0611 - - x\n");
  EXPECT_EQ(readLine(), "sent 1");
  EXPECT_EQ(c.Line(), "EV\tDELIVERED\t201\t201\t0611\t\t\tx");
  command("monitors\ncalls\n");
  EXPECT_EQ(readLine(), "monitor 201");
  EXPECT_EQ(readLine(), "call 201 0556123456");
  command("quit\n");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Every command a client sent is in the log, the dial among them.
  std::string log;
  char buf[512];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) log.append(buf, size_t(n));
  EXPECT_EQ(log,
            "csta-peer: ignored HELLO there\n"
            "csta-peer: MONITOR 201 -> 0\n"
            "csta-peer: MONITOR 202 -> 9\n"
            "csta-peer: MAKECALL 201 0556123456\n");
  close(in[1]);
  close(out[0]);
  close(err[0]);
}
#endif

}  // namespace
