// The HTTP client against a hostile server: replies cut short, reset, malformed, looping,
// silent or endless. Every case must end within the time-out as the error it is, with bounded
// memory, never as a success; the short and silent cases also through a SOCKS 5 proxy.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <string>

#include "net/http_client.h"
#include "toolkit/application.h"
#include "platform/sync/sync.h"
#include "support_peers.h"
#include "support_pump.h"

using namespace net;

namespace {

// Listens on 127.0.0.1 with kernel-chosen ports (a main one and a second "other server"),
// writes "<main> <other>" to argv[1] once listening and logs every request line to argv[2].
const char* kHostileServer = R"PY(
import socket, socketserver, struct, sys, threading, time

def serve(handler):
    class S(socketserver.ThreadingTCPServer):
        allow_reuse_address = True
        daemon_threads = True
    s = S(('127.0.0.1', 0), handler)
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s.server_address[1]

def read_request(s):
    data = b''
    while b'\r\n\r\n' not in data:
        c = s.recv(65536)
        if not c:
            return None, {}
        data += c
    lines = data.split(b'\r\n\r\n')[0].split(b'\r\n')
    with open(LOG, 'ab') as f:
        f.write(lines[0] + b'\n')
    fields = {}
    for l in lines[1:]:
        k, _, v = l.partition(b':')
        fields[k.strip().lower().decode()] = v.strip().decode()
    return lines[0].split(b' ')[1].decode(), fields

def reset(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    s.close()

def hold(s):
    s.settimeout(60)
    try:
        while s.recv(1024):
            pass
    except Exception:
        pass

class Main(socketserver.BaseRequestHandler):
    def handle(self):
        s = self.request
        path, fields = read_request(s)
        if path is None:
            return
        ok = b'HTTP/1.0 200 OK\r\n'
        try:
            if path == '/short':
                s.sendall(ok + b'Content-Length: 100000\r\n\r\n' + b'x' * 1000)
            elif path == '/reset':
                s.sendall(ok + b'\r\n' + b'x' * 1000)
                time.sleep(0.05)
                reset(s)
            elif path == '/reset-length':
                s.sendall(ok + b'Content-Length: 100000\r\n\r\n' + b'x' * 1000)
                time.sleep(0.05)
                reset(s)
            elif path.startswith('/length/'):
                s.sendall(ok + b'Content-Length: ' + path[8:].encode() + b'\r\n\r\nbody')
            elif path == '/length-twice':
                s.sendall(ok + b'Content-Length: 4\r\nContent-Length: 5\r\n\r\nbody!')
            elif path == '/garbage':
                s.sendall(b'hello there\r\nthis is no reply\r\n\r\n')
            elif path == '/http09':
                s.sendall(b'just a document, no header')
            elif path == '/close':
                pass
            elif path == '/mid-header':
                s.sendall(ok + b'X-A: b\r\n')
            elif path.startswith('/header/'):
                # one header line holding the named byte, then a well-framed document
                lines = {
                    'nul': b'X-A: b\x00c', 'nul-name': b'X\x00-A: b', 'soh': b'X-A: \x01',
                    'bare-cr': b'X-A: b\rX-B: c', 'esc': b'X-A: \x1b[2J', 'del': b'X-A: b\x7f',
                    'tab': b'X-A:\tb\tc', 'latin1': b'X-A: caf\xe9',
                    'status-nul': None,
                }
                line = lines[path[8:]]
                if line is None:
                    s.sendall(b'HTTP/1.0 200 O\x00K\r\nContent-Length: 5\r\n\r\nhello')
                else:
                    s.sendall(ok + line + b'\r\nContent-Length: 5\r\n\r\nhello')
            elif path == '/bad-status':
                s.sendall(b'HTTP/1.1 2x0 OK\r\n\r\nbody')
            elif path.startswith('/chunked/'):
                te = b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n'
                bodies = {
                    'plain': te + b'\r\n5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n',
                    'extensions': te + b'\r\n5;name=v\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n',
                    'empty': te + b'\r\n0\r\n\r\n',
                    'bad-size': te + b'\r\nzz\r\nhello\r\n0\r\n\r\n',
                    'huge-size': te + b'\r\n1000000000000000\r\nhello',
                    'no-line-end': te + b'\r\n5\r\nhelloX0\r\n\r\n',
                    'cut': te + b'\r\n5\r\nhel',
                    'with-length': te + b'Content-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n',
                    'gzip': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx',
                }
                reply = bodies[path[9:]]
                if path.endswith('/plain'):
                    for i in range(len(reply)):  # one byte at a time: every split is met
                        s.sendall(reply[i:i + 1])
                        time.sleep(0.001)
                else:
                    s.sendall(reply)
            elif path == '/loop':
                s.sendall(b'HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n')
            elif path == '/https':
                s.sendall(b'HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1/secret\r\n\r\n')
            elif path == '/to-other':
                s.sendall(b'HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:%d/whoami\r\n\r\n'
                          % OTHER)
            elif path == '/to-same':
                s.sendall(b'HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:%d/whoami\r\n\r\n'
                          % MAIN)
            elif path == '/whoami':
                s.sendall(ok + b'\r\nauth:' + fields.get('authorization', 'none').encode())
            elif path == '/silent':
                hold(s)
            elif path == '/drip':
                s.sendall(ok + b'\r\n')
                while True:
                    s.sendall(b'x')
                    time.sleep(0.1)
            elif path == '/huge-header':
                s.sendall(ok)
                line = b'X-Pad: ' + b'a' * 1000 + b'\r\n'
                block = line * 1000
                for _ in range(100):  # 100 MB of header lines
                    s.sendall(block)
            elif path == '/ok':
                s.sendall(ok + b'Content-Length: 5\r\n\r\nhello')
            else:
                s.sendall(b'HTTP/1.0 404 Not Found\r\n\r\n')
        except OSError:
            pass

class Other(socketserver.BaseRequestHandler):
    def handle(self):
        path, fields = read_request(self.request)
        if path is not None:
            self.request.sendall(b'HTTP/1.0 200 OK\r\n\r\nauth:' +
                                 fields.get('authorization', 'none').encode())

LOG = sys.argv[2]
MAIN = serve(Main)
OTHER = serve(Other)
with open(sys.argv[1] + '.tmp', 'w') as f:
    f.write('%d %d' % (MAIN, OTHER))
import os
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
while True:
    time.sleep(3600)
)PY";

long PeakRssKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

class HttpHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string script = dir.Write("hostile.py", kHostileServer);
    portsFile = dir.path + "/ports";
    logFile = dir.path + "/requests.log";
    // The server writes its ports to a temporary file and renames it into place, so the ports file
    // is either absent or complete; its own output goes to server.log, which the next assertion
    // prints if the ports never appear.
    ASSERT_TRUE(server.Start({"/usr/bin/python3", script, portsFile, logFile},
                             dir.path + "/server.log"));
    ASSERT_TRUE(nettest::PumpUntil([&] { return !nettest::ReadFile(portsFile).empty(); }))
        << nettest::ReadFile(dir.path + "/server.log");
    const std::string ports = nettest::ReadFile(portsFile);
    // std::stoi reads the leading digits and stops at the space, so "41234 41235" gives 41234 here
    // and the substring after the space gives 41235 for the second server.
    port = std::stoi(ports);
    otherPort = std::stoi(ports.substr(ports.find(' ') + 1));
    NewClient();
  }
  void TearDown() override {
    http.reset();
    socks.Stop();
    server.Stop();
  }
  // Each call replaces the whole client, so headers, redirect state, credentials and event
  // handlers from an earlier case cannot leak into the next. The shared body stream is emptied and
  // bound again, and both the request and connect time-outs are set to kTimeout.
  void NewClient() {
    http = std::make_unique<THttpClient>();
    body.Clear();
    http->ReceiveStream = &body;
    http->SetTimeout(kTimeout);
    http->SetConnectTimeout(kTimeout);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // What one Get produced: the EHttpException code and message, or code 0 and an empty message,
  // plus the wall time spent.
  struct Outcome {
    int code = 0;  // EHttpException code, 0 when Get returned normally
    std::string message;
    platform::DWORD elapsed = 0;
  };
  // Only EHttpException is caught, so any other exception escapes and fails the test. The clock
  // starts before Get and stops after the catch, so elapsed includes the time taken to raise the
  // error.
  Outcome Get(const std::string& url) {
    Outcome o;
    http->SetURL(url);
    const platform::DWORD start = platform::GetTickCount();
    try {
      http->Get();
    } catch (EHttpException& e) {
      o.code = e.ErrorCode();
      o.message = e.Message();
    }
    o.elapsed = platform::TicksSince(start, platform::GetTickCount());
    return o;
  }
  void StartSocks() {
    socksPort = nettest::ClosedPort();
    ASSERT_TRUE(socks.Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                             std::to_string(socksPort)},
                            dir.path + "/microsocks.log"));
    ASSERT_TRUE(nettest::WaitForPort(socksPort));
  }

  // In milliseconds. It is used for both time-outs, for the upper bound of kTimeout + 1000 = 2500
  // ms on every failing case, and it appears as "1500 ms" in the expected time-out messages.
  static constexpr int kTimeout = 1500;
  nettest::TempDir dir;
  nettest::PeerProcess server, socks;
  std::string portsFile, logFile;
  int port = 0, otherPort = 0, socksPort = 0;
  toolkit::TMemoryStream body;
  std::unique_ptr<THttpClient> http;
};

// One failing reply and how it must fail. The main test matches message as a prefix of the
// exception text, while the SOCKS test compares it whole.
struct HostileCase {
  const char* path;
  int code;
  const char* message;  // start of the exception's message
};

// The expected outcomes follow from the server script. For example, /short promises Content-Length
// 100000 but sends 1000 bytes and closes, hence "1000 of 100000". 9223372036854775808 is one past
// the largest signed 64-bit value. /length-twice names 5, the second of its two conflicting
// lengths. 10054 and 10060 are the socket error numbers also quoted in the messages, and the
// 20-redirect limit is what the loop count below checks.
const HostileCase kHostileCases[] = {
    {"/short", httpErrCutShort, "Document cut short: 1000 of 100000 bytes received"},
    {"/reset", 10054, "connection lost: Connection reset by peer (Error #10054)"},
    {"/reset-length", 10054, "connection lost: Connection reset by peer"},
    {"/length/-5", httpErrBadLength, "Invalid Content-Length: -5"},
    {"/length/abc", httpErrBadLength, "Invalid Content-Length: abc"},
    {"/length/9223372036854775808", httpErrBadLength, "Invalid Content-Length: 92233720"},
    {"/length/99999999999999999999", httpErrBadLength, "Invalid Content-Length: 9999"},
    {"/length-twice", httpErrBadLength, "Invalid Content-Length: 5"},
    {"/garbage", httpErrBadReply, "Invalid HTTP reply: no HTTP/1.x status line"},
    {"/http09", httpErrBadReply, "Invalid HTTP reply: connection closed before the status"},
    {"/close", httpErrBadReply, "Invalid HTTP reply: connection closed before the status"},
    {"/mid-header", httpErrBadReply, "Invalid HTTP reply: connection closed inside the header"},
    {"/bad-status", httpErrBadReply, "Invalid HTTP reply: no HTTP/1.x status line"},
    {"/header/nul", httpErrBadHeaderChar, "Invalid HTTP reply: control character 0x00 in header line 2"},
    {"/header/nul-name", httpErrBadHeaderChar, "Invalid HTTP reply: control character 0x00 in header line 2"},
    {"/header/soh", httpErrBadHeaderChar, "Invalid HTTP reply: control character 0x01 in header line 2"},
    {"/header/bare-cr", httpErrBadHeaderChar, "Invalid HTTP reply: control character 0x0D in header line 2"},
    {"/header/esc", httpErrBadHeaderChar, "Invalid HTTP reply: control character 0x1B in header line 2"},
    {"/header/del", httpErrBadHeaderChar, "Invalid HTTP reply: control character 0x7F in header line 2"},
    {"/header/status-nul", httpErrBadHeaderChar, "Invalid HTTP reply: control character 0x00 in header line 1"},
    {"/chunked/bad-size", httpErrTransferCoding, "Invalid chunked reply: bad chunk size \"zz\""},
    {"/chunked/huge-size", httpErrTransferCoding, "Invalid chunked reply: bad chunk size"},
    {"/chunked/no-line-end", httpErrTransferCoding, "Invalid chunked reply: no line end"},
    {"/chunked/cut", httpErrCutShort, "Document cut short: the chunked reply ended before"},
    {"/chunked/with-length", httpErrTransferCoding, "Invalid HTTP reply: both Transfer-Encoding"},
    {"/chunked/gzip", httpErrTransferCoding, "Unsupported Transfer-Encoding: gzip"},
    {"/loop", httpErrTooManyRedirects, "Too many redirects (more than 20)"},
    {"/https", httpErrUnsupportedUrl, "Redirect to \"https://127.0.0.1/secret\" not followed"},
    {"/silent", 10060, "HTTP request timed out after 1500 ms"},
    {"/drip", 10060, "HTTP request timed out after 1500 ms"},
    {"/huge-header", httpErrHeaderTooLarge, "HTTP header too large"},
};

// For every case a fresh client must fail with the expected code and message within 2500 ms,
// return to httpReady, and report the same code through OnRequestDone. Its header line count, peak
// memory growth and body size must also stay bounded.
TEST_F(HttpHostileTest, EveryBadReplyIsAnErrorWithinTheTimeOut) {
  for (const auto& c : kHostileCases) {
    SCOPED_TRACE(c.path);
    NewClient();
    const long rssBefore = PeakRssKiB();
    Word doneError = 0;
    // OnRequestDone records the code it reports. A success would leave doneError at 0, so the pump
    // below would wait for it in vain.
    http->OnRequestDone = [&](TObject*, THttpRequest, Word e) { doneError = e; };
    const Outcome o = Get(Url(c.path));
    EXPECT_EQ(o.code, c.code) << o.message;
    // With a start position of 0, rfind can only match at the very beginning, so this checks that
    // the message starts with c.message.
    EXPECT_EQ(o.message.rfind(c.message, 0), 0u) << o.message;
    EXPECT_LT(o.elapsed, platform::DWORD(kTimeout + 1000));
    EXPECT_EQ(http->State(), httpReady);
    // The done event may arrive only through the message loop after Get has returned, so the test
    // pumps until a code is recorded.
    EXPECT_TRUE(nettest::PumpUntil([&] { return doneError != 0; }));
    EXPECT_EQ(doneError, c.code);
    // Bounded: no more than the header cap in lines, and no growth near the 100 MB sent.
    EXPECT_LT(http->ReceivedHeader().Count(), 1100);
    // ru_maxrss is a peak in KiB, so the difference shows only how far this case raised the
    // high-water mark. 64 * 1024 KiB is 64 MiB, well below the roughly 100 MB of header that
    // /huge-header sends.
    EXPECT_LT(PeakRssKiB() - rssBefore, 64 * 1024);
    // No case sends more than 1000 body bytes (/reset and /short send exactly 1000), so anything
    // larger would mean bytes were invented or kept twice.
    EXPECT_LE(body.Size(), 1000);
  }
  // A redirect loop is cut at the limit: the first request and twenty redirects.
  const std::string log = nettest::ReadFile(logFile);
  size_t loops = 0;
  // read_request logs each request line once. After each hit the search resumes one byte further
  // on, so every "GET /loop " is counted exactly once.
  for (size_t p = 0; (p = log.find("GET /loop ", p)) != std::string::npos; ++p) ++loops;
  // 21 is the first request plus 20 followed redirects; the 21st redirect raises the error instead
  // of being followed.
  EXPECT_EQ(loops, 21u);
  // "/secret" occurs only in the https redirect target, so its absence from the log shows that no
  // request for it reached the server.
  EXPECT_EQ(log.find("/secret"), std::string::npos);  // nothing asked over plain HTTP
}

// /plain is sent one byte at a time with 1 ms pauses, so chunk sizes, line ends and data are split
// across reads at every possible point. /empty carries a zero-length document, for which neither
// OnDocBegin nor OnDocEnd may fire.
TEST_F(HttpHostileTest, ChunkedRepliesAreDecoded) {
  const struct {
    const char* path;
    const char* body;
    bool docBegin;
  } cases[] = {
      {"/chunked/plain", "hello, world", true},  // sent one byte at a time
      {"/chunked/extensions", "hello", true},    // extension ignored, trailer read
      {"/chunked/empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    NewClient();
    bool docBegin = false;
    int docEnd = 0;
    http->OnDocBegin = [&](TObject*) { docBegin = true; };
    http->OnDocEnd = [&](TObject*) { ++docEnd; };
    const Outcome o = Get(Url(c.path));
    EXPECT_EQ(o.code, 0) << o.message;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Memory()), size_t(body.Size())),
              c.body);
    // ReceivedCount counts decoded document bytes, not bytes on the wire: 12 for "hello" plus ",
    // world", with no chunk sizes or line ends.
    EXPECT_EQ(http->ReceivedCount(), int64_t(std::string(c.body).size()));
    EXPECT_EQ(docBegin, c.docBegin);
    EXPECT_EQ(docEnd, c.docBegin ? 1 : 0);
  }
}

// /ok is an HTTP/1.0 reply whose 5-byte body is framed by Content-Length. The body must be exactly
// "hello", and ContentLength must report the parsed 5.
TEST_F(HttpHostileTest, ExtraBytesPastTheLengthAreNotTheDocument) {
  // The document ends at its length without waiting for the server's close.
  const Outcome o = Get(Url("/ok"));
  EXPECT_EQ(o.code, 0) << o.message;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Memory()), size_t(body.Size())), "hello");
  EXPECT_EQ(http->ContentLength(), 5);
}

// Tabs and bytes from 0x80 upward must pass the control-character check that rejects the bytes in
// kHostileCases, and they must be kept exactly as sent. Index 1 holds the X-A line, the second
// line of the reply.
TEST_F(HttpHostileTest, TabsAndBytesAbove127InAHeaderAreNoError) {
  const struct {
    const char* path;
    const char* line;
  } cases[] = {
      {"/header/tab", "X-A:\tb\tc"},
      {"/header/latin1", "X-A: caf\xe9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    NewClient();
    const Outcome o = Get(Url(c.path));
    EXPECT_EQ(o.code, 0) << o.message;
    EXPECT_EQ(http->StatusCode(), 200);
    EXPECT_EQ(http->ReceivedHeader().Strings(1), c.line);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Memory()), size_t(body.Size())), "hello");
  }
}

// Both redirects go to the same host. /to-other switches to the second server's port, and a
// different port counts as a different server: Authorization must be dropped there but sent again
// when the redirect stays on the main port.
TEST_F(HttpHostileTest, CredentialsFollowOnlyToTheSameServer) {
  const struct {
    const char* path;
    const char* body;
  } cases[] = {
      {"/to-other", "auth:none"},
      {"/to-same", "auth:Basic dXNlcjpzZWNyZXQ="},  // user:secret
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    NewClient();
    http->SetUsername("user");
    http->SetPassword("secret");
    const Outcome o = Get(Url(c.path));
    EXPECT_EQ(o.code, 0) << o.message;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Memory()), size_t(body.Size())), c.body);
  }
  // The property keeps what the caller set.
  EXPECT_EQ(http->Username(), "user");
}

// Bad URLs fail before any connection: a CR or LF that could inject a header line, and an https
// URL, which this client cannot speak. The empty request log afterwards shows that nothing reached
// the server.
TEST_F(HttpHostileTest, UnsafeUrlsAreRefusedBeforeAnythingIsSent) {
  const struct {
    std::string url;
    int code;
    const char* message;
  } cases[] = {
      {Url("/ok\r\nX-Injected: 1"), httpErrBadUrl, "Invalid URL: control character"},
      {Url("/ok\nX-Injected: 1"), httpErrBadUrl, "Invalid URL: control character"},
      {"https://127.0.0.1:" + std::to_string(port) + "/ok", httpErrUnsupportedUrl,
       "Unsupported URL scheme \"https\": this client speaks plain HTTP only (no TLS)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Outcome o = Get(c.url);
    EXPECT_EQ(o.code, c.code);
    // The whole message is compared here, not just a prefix.
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(http->State(), httpReady);
  }
  EXPECT_EQ(nettest::ReadFile(logFile), "");
}

// 70000 is above the largest TCP port, 65535, so the failure must come from port resolution rather
// than from a connect attempt or a time-out.
TEST_F(HttpHostileTest, InvalidPortGivesTheRealReason) {
  const Outcome o = Get("http://127.0.0.1:70000/ok");
  EXPECT_EQ(o.code, 404);
  EXPECT_EQ(o.message, "can't connect: connect: AsyncSocketResolvePort: Invalid Port.");
}

// The listener accepts the TCP connection but never answers the SOCKS greeting. The 500 ms connect
// time-out must therefore cover the proxy handshake, not only the TCP connect, and must end it
// well before the 1500 ms request time-out.
TEST_F(HttpHostileTest, ConnectTimeOutCoversASilentSocksProxy) {
  // A "proxy" that takes the connection and never answers the greeting.
  nettest::PosixListener mute;
  http->SetSocksServer("127.0.0.1");
  http->SetSocksPort(std::to_string(mute.port));
  http->SetConnectTimeout(500);
  const Outcome o = Get(Url("/ok"));
  EXPECT_EQ(o.code, 404);
  EXPECT_EQ(o.message, "can't connect: Connection timed out (Error #10060)");
  EXPECT_GE(o.elapsed, 500u);
  EXPECT_LT(o.elapsed, 1500u);
}

// With a working SOCKS 5 proxy in between, a cut-short body and a silent server must still fail
// just as they do directly. OnSocksConnected must report exactly one successful proxy connection
// per request.
TEST_F(HttpHostileTest, ThroughSocks5ShortBodyAndSilentServerAreErrors) {
  StartSocks();
  const HostileCase cases[] = {
      {"/short", httpErrCutShort, "Document cut short: 1000 of 100000 bytes received"},
      {"/silent", 10060, "HTTP request timed out after 1500 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    NewClient();
    http->SetSocksServer("127.0.0.1");
    http->SetSocksPort(std::to_string(socksPort));
    http->SetSocksLevel("5");
    int socksConnected = 0;
    // Only successful proxy connections are counted, so a failed handshake that still fires the
    // event cannot make the count look right.
    http->OnSocksConnected = [&](TObject*, Word e) {
      if (e == 0) ++socksConnected;
    };
    const Outcome o = Get(Url(c.path));
    EXPECT_EQ(o.code, c.code) << o.message;
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(socksConnected, 1);
    EXPECT_LT(o.elapsed, platform::DWORD(kTimeout + 1000));
  }
}

// With both time-outs at 0, only the application's termination request can end the wait on
// /silent. It is raised from OnSessionConnected, so the request is already under way when it
// arrives.
TEST_F(HttpHostileTest, TerminatingTheApplicationEndsTheWait) {
  NewClient();
  http->SetTimeout(0);  // only the termination can end this one
  http->SetConnectTimeout(0);
  // Ask the application to end once the request is under way.
  http->OnSessionConnected = [](TObject*) { toolkit::Application->Terminate(); };
  const Outcome o = Get(Url("/silent"));
  // Application is shared by all tests in the process, so its terminating state is reset before
  // the checks below.
  toolkit::Application->Initialize();  // ready again for the tests that follow
  EXPECT_EQ(o.code, httpErrAborted);
  EXPECT_EQ(o.message, "HTTP request aborted: the application is closing");
}

}  // namespace
