// Line mode and the message-pumping wait, against a plain POSIX peer on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "net/line_socket.h"
#include "platform/sync/sync.h"
#include "support_pump.h"
#include "support_socks_peer.h"

using namespace net;
using nettest::PumpUntil;

namespace {

// Fixture that gives each test a fresh socket in line mode. Its data handler collects the
// delivered lines, and counts records RcvdCount at each data event. Tests that loop over cases
// call TearDown and SetUp themselves to get a new socket. SetUp does not reset the counters and
// vectors, so those tests clear them by hand.
class LineSocketTest : public ::testing::Test {
 protected:
  // Line mode is switched on before any connect. The close handler writes a "<closed>" marker into
  // the same lines vector, so tests can check that the last line came before the close.
  void SetUp() override {
    sock = std::make_unique<TAsyncSocket>();
    sock->SetLineMode(true);
    sock->OnDataAvailable = [this](TObject*, Word) { OnData(); };
    sock->OnSessionClosed = [this](TObject*, Word) { lines.push_back("<closed>"); };
  }
  void TearDown() override {
    // The socket is destroyed before the peer descriptor is closed.
    sock.reset();
    if (peer >= 0) ::close(peer);
  }
  // Connects to the loopback listener and accepts the peer side. The connection finishes through
  // messages, so the test pumps until the state is wsConnected.
  void Connect() {
    sock->SetAddr("127.0.0.1");
    sock->SetPort(std::to_string(listener.port));
    sock->Connect();
    peer = listener.AcceptOne();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return sock->State() == wsConnected; }));
  }
  // Sends one piece and waits until the socket has read it, so pieces arrive separately.
  void Arrive(const std::string& piece) {
    // written is the running total of bytes the peer has sent. Arrive waits until the socket's own
    // reads reach it. For example, for "AB\r\nCD" (6 bytes) the handler takes out "AB\r\n" (4
    // bytes), so ReadCount is 10 and 10 - 4 = 6 meets the total of 6.
    written += int(piece.size());
    nettest::WriteAll(peer, piece);
    // ReadCount counts the socket's bytes and again what handlers take out of the buffer.
    ASSERT_TRUE(PumpUntil([&] { return sock->ReadCount() - handlerRead >= written; }));
  }
  // readSize 0 takes one whole line per event through ReceiveStr. A positive readSize reads that
  // many bytes per event and builds the lines in partial. RcvdCount is recorded first, before
  // anything is taken out, so it shows the size of what is on offer.
  virtual void OnData() {
    counts.push_back(sock->RcvdCount());
    if (readSize > 0) {
      char c[64];
      const int n = sock->Receive(c, readSize);
      if (n > 0) {
        partial.append(c, size_t(n));
        handlerRead += n;
      }
      // In byte-by-byte mode a line is complete once partial ends with LineEnd(). The size check
      // keeps the start offset from going below zero for the two-byte terminators used here. For
      // example, "one\r" does not end with "\r\n" and keeps growing, while "one\r\n" does and is
      // pushed as one line.
      if (!partial.empty() && partial.size() >= 2 &&
          partial.compare(partial.size() - sock->LineEnd().size(), std::string::npos,
                          sock->LineEnd()) == 0) {
        lines.push_back(partial);
        partial.clear();
      }
      return;
    }
    lines.push_back(sock->ReceiveStr());
    // Adds the line's length so that Arrive's subtraction leaves only the socket's own reads.
    handlerRead += int(lines.back().size());
  }

  nettest::PosixListener listener;
  int peer = -1;
  // Total bytes written by the peer through Arrive.
  int written = 0;
  // Bytes taken out by handlers. It is subtracted from ReadCount because ReadCount counts them a
  // second time.
  int handlerRead = 0;
  int readSize = 0;  // > 0: the handler reads that many bytes per call
  // Holds an unfinished line across data events in byte-by-byte mode.
  std::string partial;
  std::unique_ptr<TAsyncSocket> sock;
  std::vector<std::string> lines;
  std::vector<int> counts;
};

// One line-mode scenario. The pieces are sent separately with Arrive, edit sets SetLineEdit, and
// lines is the expected output, terminators included.
struct LineCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string lineEnd;
  bool edit;
  std::vector<std::string> lines;
};

const std::vector<LineCase>& LineCases() {
  // With edit on, a tab pads to the next multiple of 8 columns. "a\tb" puts 7 spaces after column
  // 0, and a tab at column 8 gives 8 spaces up to column 16. A backspace removes one earlier
  // character, even one that arrived in an earlier piece, and a backspace on an empty line is
  // dropped.
  static const std::vector<LineCase> cases = {
      {"two lines", {"AB\r\nCD", "\r\n"}, "\r\n", false, {"AB\r\n", "CD\r\n"}},
      {"split terminator", {"one\r", "\ntwo\r\n"}, "\r\n", false, {"one\r\n", "two\r\n"}},
      {"several in one piece", {"a\r\nbb\r\n\r\nccc\r\n"}, "\r\n", false,
       {"a\r\n", "bb\r\n", "\r\n", "ccc\r\n"}},
      {"own terminator", {"a||b|", "|"}, "||", false, {"a||", "b||"}},
      {"LF alone is no CR LF", {"x\ny\r\n"}, "\r\n", false, {"x\ny\r\n"}},
      {"backspace", {"abc\bd\r\n"}, "\r\n", true, {"abd\r\n"}},
      {"tab", {"a\tb\r\n"}, "\r\n", true, {"a       b\r\n"}},
      {"tab at a multiple of 8", {"12345678\tZ\r\n"}, "\r\n", true, {"12345678        Z\r\n"}},
      {"backspace over an earlier arrival", {"abc", "\b\bX\r\n"}, "\r\n", true, {"aX\r\n"}},
      {"backspace on an empty line", {"\b\bok\r\n"}, "\r\n", true, {"ok\r\n"}},
  };
  return cases;
}

TEST_F(LineSocketTest, LinesAreDeliveredOneByOne) {
  for (const auto& c : LineCases()) {
    SCOPED_TRACE(c.name);
    // Each case runs with whole-line reads (0) and then with 1-byte reads, and both must give the
    // same lines.
    for (int readSize_ : {0, 1}) {
      TearDown();
      SetUp();
      lines.clear();
      counts.clear();
      written = handlerRead = 0;
      readSize = readSize_;
      sock->SetLineEnd(c.lineEnd);
      sock->SetLineEdit(c.edit);
      Connect();
      for (const auto& p : c.pieces) Arrive(p);
      EXPECT_EQ(lines, c.lines) << "read size " << readSize;
      // Counts are checked only for whole-line reads, where there is one event per line. Each
      // count must equal that line's length, so RcvdCount reports the pending line rather than the
      // whole buffer.
      if (readSize == 0) {
        ASSERT_EQ(counts.size(), c.lines.size());
        for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], int(c.lines[i].size()));
      }
    }
  }
}

TEST_F(LineSocketTest, IncompleteLineWaitsForItsTerminator) {
  Connect();
  Arrive("AB\r\nCD");
  EXPECT_EQ(lines, (std::vector<std::string>{"AB\r\n"}));
  // The 2 bytes "CD" stay buffered with no event until their terminator arrives.
  EXPECT_EQ(counts, (std::vector<int>{4}));
  EXPECT_EQ(sock->BufferedCount(), 2);
  Arrive("\r\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"AB\r\n", "CD\r\n"}));
}

TEST_F(LineSocketTest, EchoSendsBackWhatArrives) {
  // With edit off, the echo repeats the input byte for byte. With edit on, a backspace is echoed
  // as backspace, space, backspace, and a tab is echoed already expanded.
  const struct {
    bool edit;
    std::string in, echo;
  } cases[] = {
      {false, "ab\bc\r\n", "ab\bc\r\n"},
      {true, "ab\bc\r\n", "ab\b \bc\r\n"},
      {true, "a\tb", "a       b"},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    written = handlerRead = 0;
    sock->SetLineEcho(true);
    sock->SetLineEdit(c.edit);
    Connect();
    Arrive(c.in);
    EXPECT_EQ(nettest::PeerRead(peer, c.echo.size()), c.echo);
  }
}

TEST_F(LineSocketTest, LineLimit) {
  for (bool clear : {true, false}) {
    SCOPED_TRACE(clear);
    TearDown();
    SetUp();
    written = handlerRead = 0;
    lines.clear();
    std::vector<int> reported;
    sock->SetLineLimit(10);
    // The callback reports the unterminated length (11, above the limit of 10) and receives
    // clearData set to true. When the test sets it to false, the bytes are kept and become the
    // start of the next line.
    sock->OnLineLimitExceeded = [&](TObject*, int len, bool& clearData) {
      reported.push_back(len);
      EXPECT_TRUE(clearData);
      clearData = clear;
    };
    Connect();
    Arrive("0123456789A");
    EXPECT_EQ(reported, std::vector<int>{11});
    EXPECT_EQ(sock->BufferedCount(), clear ? 0 : 11);
    Arrive("xy\r\n");
    EXPECT_EQ(lines, std::vector<std::string>{clear ? "xy\r\n" : "0123456789Axy\r\n"});
  }
}

TEST_F(LineSocketTest, LastLineWithoutTerminatorIsOfferedAtClose) {
  Connect();
  // "xyz" has no terminator. The close must still hand it to the handler ahead of the "<closed>"
  // marker and leave the buffer empty.
  Arrive("one\r\nxyz");
  ::close(peer);
  peer = -1;
  ASSERT_TRUE(PumpUntil([&] { return !lines.empty() && lines.back() == "<closed>"; }));
  EXPECT_EQ(lines, (std::vector<std::string>{"one\r\n", "xyz", "<closed>"}));
  EXPECT_EQ(sock->BufferedCount(), 0);
}

TEST_F(LineSocketTest, EmptyLineEndGivesRawData) {
  // An empty line end hands data over unsplit, so "a\r\nb" reaches the handler as it was written.
  // The handler here is replaced, so the test waits on the content instead of calling Arrive.
  sock->SetLineEnd("");
  std::string raw;
  sock->OnDataAvailable = [&](TObject*, Word) {
    const std::string s = sock->ReceiveStr();
    handlerRead += int(s.size());
    raw += s;
  };
  Connect();
  nettest::WriteAll(peer, "a\r\nb");
  EXPECT_TRUE(PumpUntil([&] { return raw == "a\r\nb"; })) << raw;
  EXPECT_EQ(sock->BufferedCount(), 0);
}

TEST_F(LineSocketTest, SwitchingLineModeOffKeepsTheRestInOrder) {
  std::string raw;
  int calls = 0;
  sock->OnDataAvailable = [&](TObject*, Word) {
    // The first event takes only "L1", in the middle of a line, and then switches line mode off.
    // Later events must deliver the remaining bytes raw and in order, including data that arrives
    // afterwards.
    if (calls++ == 0) {
      char c[2];
      EXPECT_EQ(sock->Receive(c, 2), 2);
      raw.append(c, 2);
      handlerRead += 2;
      sock->SetLineMode(false);  // in the middle of "L1\r\n"
      return;
    }
    const std::string s = sock->ReceiveStr();
    handlerRead += int(s.size());
    raw += s;
  };
  Connect();
  nettest::WriteAll(peer, "L1\r\nrest1\r\nrest2");
  EXPECT_TRUE(PumpUntil([&] { return raw == "L1\r\nrest1\r\nrest2"; })) << raw;
  nettest::WriteAll(peer, "-tail");
  EXPECT_TRUE(PumpUntil([&] { return raw == "L1\r\nrest1\r\nrest2-tail"; })) << raw;
}

TEST_F(LineSocketTest, SwitchingLineModeOnDeliversBufferedLines) {
  std::vector<std::string> got;
  sock->SetLineMode(true);
  sock->OnDataAvailable = [&](TObject*, Word) {
    got.push_back(sock->ReceiveStr());
    handlerRead += int(got.back().size());
    if (got.size() == 1) sock->SetLineMode(false);
    else if (got.size() == 2) sock->SetLineMode(true);
  };
  Connect();
  Arrive("A\r\nB\r\nC\r\n");
  EXPECT_TRUE(PumpUntil([&] { return got.size() >= 2; }));
  // After "A" the rest went out raw at once; switching back on finds no more lines.
  EXPECT_EQ(got[0], "A\r\n");
  EXPECT_EQ(got[1], "B\r\nC\r\n");
}

// --- the wait -------------------------------------------------------------------------------

TEST(SyncSocketTest, WaitForFlag) {
  struct Case {
    const char* name;
    int timeout;
    int action;  // 0 set the flag, 1 move the clock past the time-out, 2 WM_QUIT to the socket
    int result;
  } cases[] = {
      {"flag set, no time-out", 0, 0, 0},
      {"flag set before the time-out", 1000, 0, 0},
      {"time-out", 1000, 1, 12001},
      {"quit", 0, 2, 12001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock starts at 5000 and moves only when a handler advances it.
    platform::DrivenClock clock(5000);
    TAsyncSocket sock;
    // A time-out of 0 means the wait has no time limit.
    sock.SetTimeout(c.timeout);
    bool done = false;
    int handled = 0;
    // A test window that counts its messages. Depending on the case it sets the flag or moves the
    // clock 1001 past the 1000 time-out.
    platform::HWND wnd = platform::AllocateHWnd([&](platform::Message&) {
      ++handled;
      if (c.action == 0) done = true;
      if (c.action == 1) clock.Advance(1001);
    });
    // RunAndWait runs the first callable and then pumps messages until done is true, the time-out
    // passes or WM_QUIT reaches the socket. It returns 0 when the flag was set and 12001 in the
    // other two cases.
    const int r = sock.RunAndWait(
        [&] {
          if (c.action == 2) platform::PostMessage(sock.Handle(), platform::WM_QUIT, 0, 0);
          else platform::PostMessage(wnd, 3000, 0, 0);
        },
        done);
    platform::DeallocateHWnd(wnd);
    EXPECT_EQ(r, c.result);
    // A WM_QUIT sent to the socket's own handle ends the wait before the test window gets any
    // message.
    EXPECT_EQ(handled, c.action == 2 ? 0 : 1);
  }
}

}  // namespace
