#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/messages/messages.h"
#include "platform/sync/sync.h"
#include "standin/update/update_server.h"
#include "testsupport/files.h"
#include "testsupport/loopback.h"
#include "toolkit/application.h"
#include "toolkit/http_client.h"

using namespace toolkit;

namespace {

// Builds n bytes of a fixed, non-repeating pattern, so a lost, repeated or shifted chunk changes
// the content; for example, byte 8 is (8*131 + 8/7) & 0xFF = 1049 & 255 = 25.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// Copies the whole buffer regardless of the stream's position, so comparisons also see bytes that
// were in the stream before the call.
std::string Contents(TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.Size()));
}

class BlockingHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    // page.html holds two CRLF-ended lines; empty.html is created with zero bytes just by opening
    // and closing the stream.
    std::ofstream(root / "page.html", std::ios::binary) << "10/12/2026\r\nsecond line\r\n";
    std::ofstream(root / "big.bin", std::ios::binary) << big;
    std::ofstream(root / "empty.html", std::ios::binary);
    // Start returns the bound port; a non-positive value stops SetUp here, before the event hooks
    // are set.
    port = server.Start("127.0.0.1");
    ASSERT_GT(port, 0);
    // The announced total is logged inside the text, so one comparison checks the mode, the length
    // and the order of begin and end together.
    http.OnWorkBegin = [this](TObject* s, TWorkMode m, std::int64_t max) {
      EXPECT_EQ(s, &http);
      log.push_back("begin " + std::string(m == wmRead ? "read " : "write ") + std::to_string(max));
    };
    // OnWork's count is stored as it comes; the tests treat it as a running byte total.
    http.OnWork = [this](TObject*, TWorkMode m, std::int64_t n) { counts.push_back(n); };
    http.OnWorkEnd = [this](TObject*, TWorkMode m) { log.push_back(m == wmRead ? "end read" : "end write"); };
  }
  void TearDown() override {
    server.Stop();
    Application->Initialize();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  testsupport::Folder root;
  // Three MiB plus 17 bytes needs many reads and is not a multiple of any power-of-two buffer
  // size.
  const std::string big = Bytes(3 * 1024 * 1024 + 17);
  // Must stay declared after root, since members are built in declaration order and the server is
  // given root's path.
  standin::UpdateServer server{root.Path()};
  int port = 0;
  TBlockingHttp http;
  std::vector<std::string> log;
  std::vector<std::int64_t> counts;
};

// The log must hold exactly one begin, announcing the full length, followed by one end, with every
// OnWork call in between.
TEST_F(BlockingHttp, BodyGoesIntoTheStreamWithBeginProgressAndEndInOrder) {
  TMemoryStream m;
  http.Get(Url("/big.bin"), m);
  EXPECT_EQ(Contents(m), big);
  EXPECT_EQ(http.ResponseCode(), 200);
  ASSERT_EQ(log, (std::vector<std::string>{"begin read " + std::to_string(big.size()), "end read"}));
  ASSERT_FALSE(counts.empty());
  // Each report must exceed the one before and the last must equal the size, so progress is
  // cumulative, never per chunk or repeated.
  for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_GT(counts[i], counts[i - 1]);
  EXPECT_EQ(counts.back(), static_cast<std::int64_t>(big.size()));
  // The request carries the component's agent and accept texts.
  const auto reqs = server.Requests();
  // Exactly one request reaches the server, so the client made no retry or preliminary request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].userAgent, "Mozilla/3.0 (compatible)");
  EXPECT_EQ(reqs[0].accept, "text/html, */*");
}

TEST_F(BlockingHttp, TheBodyIsWrittenFromTheStreamsPositionAndAHostWithoutSchemeWorks) {
  TMemoryStream m;
  // Leaves the position at 2, so the body is expected after "ab", not over it; the URL below also
  // omits the scheme.
  m.WriteBuffer("ab", 2);
  http.Get("127.0.0.1:" + std::to_string(port) + "/page.html", m);
  EXPECT_EQ(Contents(m), "ab10/12/2026\r\nsecond line\r\n");
}

TEST_F(BlockingHttp, AnEmptyBodyStillBeginsAndEnds) {
  TMemoryStream m;
  http.Get(Url("/empty.html"), m);
  EXPECT_EQ(m.Size(), 0);
  // An empty body still announces 0 and ends, but produces no OnWork call.
  EXPECT_EQ(log, (std::vector<std::string>{"begin read 0", "end read"}));
  EXPECT_TRUE(counts.empty());
}

TEST_F(BlockingHttp, FailuresRaiseTheirOwnErrorAndNoErrorPageReachesTheStream) {
  // With this setting the /big.bin case below is expected to end early with a socket error,
  // leaving fewer bytes than the file holds.
  server.BreakOff("/big.bin", 100000);
  // Nothing listens on this port, so the connection fails; the socket error text is not checked
  // for this case.
  const int deadPort = static_cast<int>(testsupport::FreeLoopbackPort());
  enum Kind { Protocol, Socket };
  struct Case {
    std::string url;
    Kind kind;
    std::string message;
  } cases[] = {
      {Url("/missing.html"), Protocol, "HTTP/1.1 404 Not Found"},
      {"http://127.0.0.1:" + std::to_string(deadPort) + "/page.html", Socket, ""},
      {Url("/big.bin"), Socket, "Connection closed gracefully."},
  };
  // Each case must raise exactly one of the two types. Only the broken transfer logs a begin and
  // end pair, because the 404 and the refused connection never start a body.
  for (const Case& c : cases) {
    TMemoryStream m;
    bool raised = false;
    try {
      http.Get(c.url, m);
    } catch (const EBlockingHttpProtocolError& e) {
      raised = true;
      EXPECT_EQ(c.kind, Protocol) << c.url;
      EXPECT_EQ(e.ErrorCode(), 404);
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(m.Size(), 0) << "the error page was written";
    } catch (const EBlockingHttpSocketError& e) {
      raised = true;
      EXPECT_EQ(c.kind, Socket) << c.url << ": " << e.Message();
      if (!c.message.empty()) {
        EXPECT_EQ(e.Message(), c.message);
      }
      EXPECT_LT(m.Size(), static_cast<std::int64_t>(big.size()));
    }
    EXPECT_TRUE(raised) << c.url;
  }
  // A transfer that had begun also ended.
  EXPECT_EQ(log, (std::vector<std::string>{"begin read " + std::to_string(big.size()), "end read"}));
}

TEST_F(BlockingHttp, ARedirectIsToldAsSuchWhetherNotFollowedOrRefused) {
  enum Kind { Ok, Redirect, Status, Other };
  const struct {
    int code;
    std::string location;
    bool follow;
    Kind kind;
  } cases[] = {
      {301, "/page.html", false, Redirect},
      {302, "/page.html", false, Redirect},
      {303, "/page.html", false, Redirect},
      {307, "/page.html", false, Redirect},
      {308, "/page.html", false, Redirect},
      {302, "/page.html", true, Ok},
      {308, "/page.html", true, Ok},
      // Followed round in a circle, or to a scheme it may not take: refused on the way.
      {302, "/moved", true, Redirect},
      {301, "ftp://127.0.0.1/page.html", true, Redirect},
      // Statuses of the same family that send nowhere, and a missing page.
      {300, "", false, Status},
      {304, "", false, Status},
      {404, "", false, Status},
  };
  // Every case re-answers the same /moved path. Catch clauses are tried in order, so Redirect is
  // tested first and the base EBlockingHttpError only catches what neither earlier clause matched.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " to '" + c.location + "'" + (c.follow ? ", followed" : ""));
    server.Answer("/moved", c.code, c.location);
    http.SetHandleRedirects(c.follow);
    TMemoryStream m;
    Kind got = Ok;
    int code = 0;
    try {
      http.Get(Url("/moved"), m);
    } catch (const EBlockingHttpRedirect& e) {
      got = Redirect;
      code = e.ErrorCode();
    } catch (const EBlockingHttpProtocolError& e) {
      got = Status;
      code = e.ErrorCode();
    } catch (const EBlockingHttpError& e) {
      got = Other;
      ADD_FAILURE() << e.Message();
    }
    EXPECT_EQ(got, c.kind);
    if (c.kind == Ok) {
      EXPECT_EQ(Contents(m), "10/12/2026\r\nsecond line\r\n");
    } else {
      // Even the looping and ftp cases report the status of the first /moved reply, and no body
      // reaches the stream.
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(m.Size(), 0) << "the page of the status was written";
    }
  }
}

TEST_F(BlockingHttp, AReplyThatStopsComingTimesOutOnTheTickClock) {
  server.Stall("/big.bin");
  http.SetReadTimeout(5000);
  // The mover thread adds 250 ticks per pass, so the 5000-tick read time-out passes after 20
  // passes, however little real time that takes.
  platform::DrivenClock clock(0);
  std::atomic<bool> done{false};
  std::thread mover([&] {
    while (!done) {
      clock.Advance(250);
      std::this_thread::yield();
    }
  });
  TMemoryStream m;
  EXPECT_THROW(http.Get(Url("/big.bin"), m), EBlockingHttpReadTimeout);
  // Set only after Get returns, so the clock keeps moving for as long as the call is blocked.
  done = true;
  mover.join();
  EXPECT_GE(clock.Now(), 5000u);
}

// Answers one GET with a header promising a megabyte, then drips one byte every 20 ms until
// the client goes away: every byte resets an idle timer, so only a total time-out or a
// low-speed limit ends it.
class DripServer {
 public:
  // Serve runs on its own thread from construction, so the port is ready before any test code
  // connects.
  DripServer() {
    unsigned p = 0;
    listener_ = testsupport::ListenOnLoopback("127.0.0.1", &p);
    port = static_cast<int>(p);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting down the listener lets an accept still waiting return an error, so Serve exits
  // through its fd < 0 check and join cannot hang.
  ~DripServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port = 0;

 private:
  // Serves a single connection, reading until the blank line that ends the headers or until the
  // peer closes; the request itself is ignored.
  void Serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, std::size_t(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    // MSG_NOSIGNAL makes a send to a vanished client fail with an error instead of raising
    // SIGPIPE, which ends the loop below.
    bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    while (ok && !stop_) {
      ok = ::send(fd, "x", 1, MSG_NOSIGNAL) == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server's own pace
    }
    ::close(fd);
  }
  int listener_ = -1;
  // Atomic because the destructor writes it on one thread while Serve reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(BlockingHttp, ADripEndsAtTheTotalTimeOutOrTheLowSpeedLimit) {
  struct Case {
    const char* name;
    int timeout, lowSpeedLimit, lowSpeedTime;
    const char* message;
    platform::DWORD atLeast;
  } cases[] = {
      {"total time-out", 5000, 0, 0, "Transfer timed out.", 5000},
      {"low-speed limit", 0, 1000, 3000, "Transfer too slow.", 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DripServer drip;
    TBlockingHttp h;
    h.SetReadTimeout(0);  // an idle timer would never end it: every byte resets it
    h.SetTimeout(c.timeout);
    // At one byte per 20 ms, or 200 ticks, the drip delivers 15 bytes in 3000 ticks, far below a
    // limit of 1000. The 5000-tick total is reached after about 25 bytes.
    h.SetLowSpeedLimit(c.lowSpeedLimit);
    h.SetLowSpeedTime(c.lowSpeedTime);
    platform::DrivenClock clock(0);
    std::atomic<bool> done{false};
    std::thread mover([&] {
      // 100 ticks per 10 ms of real time: ten times the real pace, below the idle limit.
      while (!done) {
        clock.Advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    TMemoryStream m;
    std::string message;
    try {
      h.Get("http://127.0.0.1:" + std::to_string(drip.port) + "/", m);
    } catch (EBlockingHttpReadTimeout& e) {
      message = e.Message();
    }
    done = true;
    mover.join();
    EXPECT_EQ(message, c.message);
    EXPECT_GE(clock.Now(), c.atLeast);
    // Either limit must stop the transfer long before the promised million bytes arrive.
    EXPECT_LT(m.Size(), 1000000);
  }
}

// Limits set far above what a local 3 MiB transfer needs must not interrupt it.
TEST_F(BlockingHttp, AFullTransferPassesTheLimits) {
  http.SetTimeout(30000);
  http.SetLowSpeedLimit(1024);
  http.SetLowSpeedTime(30000);
  http.SetConnectTimeout(5000);
  TMemoryStream m;
  http.Get(Url("/big.bin"), m);
  EXPECT_EQ(Contents(m), big);
}

TEST_F(BlockingHttp, TheAntiFreezeRunsMessagesWhileTheCallBlocks) {
  for (bool withAntiFreeze : {false, true}) {
    // The first pass creates no TAntiFreeze, and each pass's instance is destroyed at the end of
    // its iteration.
    std::unique_ptr<TAntiFreeze> freeze;
    if (withAntiFreeze) freeze = std::make_unique<TAntiFreeze>();
    bool handled = false, handledDuringGet = false;
    platform::HWND wnd = platform::AllocateHWnd([&](platform::Message&) { handled = true; });
    // Replaces the fixture's hook; it records whether the posted message was handled before the
    // transfer ended.
    http.OnWorkEnd = [&](TObject*, TWorkMode) { handledDuringGet = handled; };
    platform::PostMessage(wnd, platform::WM_USER, 0, 0);
    TMemoryStream m;
    http.Get(Url("/big.bin"), m);
    // Without a TAntiFreeze the message waits until ProcessMessages runs after Get; with one, it
    // is handled during the blocking call.
    EXPECT_EQ(handledDuringGet, withAntiFreeze);
    platform::ProcessMessages();
    EXPECT_TRUE(handled);
    platform::DeallocateHWnd(wnd);
  }
}

TEST_F(BlockingHttp, EndingTheProgramAbortsTheCall) {
  server.Stall("/big.bin");
  TAntiFreeze freeze;
  platform::HWND wnd = platform::AllocateHWnd([](platform::Message&) { Application->Terminate(); });
  // Once the reply's headers are in, its length is told before any of its body arrives.
  http.OnWorkBegin = [&](TObject*, TWorkMode, std::int64_t max) {
    log.push_back("begin " + std::to_string(max));
    // The TAntiFreeze pumps this message while the stalled body is awaited, and its handler's
    // Terminate makes Get raise EBlockingHttpAborted.
    platform::PostMessage(wnd, platform::WM_USER, 0, 0);
  };
  TMemoryStream m;
  EXPECT_THROW(http.Get(Url("/big.bin"), m), EBlockingHttpAborted);
  EXPECT_EQ(log, (std::vector<std::string>{"begin " + std::to_string(big.size()), "end read"}));
  EXPECT_EQ(m.Size(), 0);
  platform::DeallocateHWnd(wnd);
}

}  // namespace
