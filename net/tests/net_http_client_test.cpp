// The HTTP client against real peers on loopback: a scripted Python HTTP server, SOCKS proxies
// (microsocks, danted) and an HTTP proxy (tinyproxy).
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <string>

#include "net/http_client.h"
#include "net/http_text.h"
#include "support_peers.h"
#include "support_pump.h"

using namespace net;
using nettest::PumpUntil;

namespace {

std::string Body(toolkit::TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = nettest::ClosedPort();
    const std::string script = dir.Write("server.py", nettest::HttpServerScript());
    ASSERT_TRUE(server.Start({"/usr/bin/python3", script, std::to_string(port),
                              "dXNlcjpzZWNyZXQ="},  // user:secret
                             dir.path + "/server.log"));
    ASSERT_TRUE(nettest::WaitForPort(port)) << nettest::ReadFile(dir.path + "/server.log");
    http = std::make_unique<THttpClient>();
    http->ReceiveStream = &body;
  }
  void TearDown() override {
    http.reset();
    server.Stop();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // Get, returning the EHttpException code (0 when none was raised).
  int GetCode(const std::string& path, std::string* message = nullptr) {
    http->SetURL(Url(path));
    try {
      http->Get();
    } catch (EHttpException& e) {
      if (message) *message = e.Message();
      return e.ErrorCode();
    }
    return 0;
  }

  nettest::TempDir dir;
  nettest::PeerProcess server;
  int port = 0;
  toolkit::TMemoryStream body;
  std::unique_ptr<THttpClient> http;
};

struct GetCase {
  const char* path;
  int status;
  int errorCode;  // EHttpException code, 0 for none
  const char* message;
  const char* body;
  const char* contentType;
  int contentLength;
  const char* docName;
  bool docBegin;
};

const GetCase kGetCases[] = {
    {"/ok", 200, 0, "", "hello body", "text/html", -1, "ok.htm", true},
    {"/status/404", 404, 404, "Status 404", "error doc", "", 9, "404", true},
    {"/status/503", 503, 503, "Status 503", "error doc", "", 9, "503", true},
    // No header at all: the whole reply is the document, line ends intact.
    {"/noheader", 0, 0, "", "<hTmL>line1\r\nline2\nline3</html>", "text/html", -1, "noheader", true},
    // Content-Length 0 ends the request at the empty line although the server stays connected.
    {"/empty", 200, 0, "", "", "", 0, "empty", false},
    {"/longline", 200, 4, "HTTP line too long", "", "", -1, "longline", false},
    // A length that is no number is an error: nothing of the body is taken.
    {"/badlength", 200, 6, "Invalid Content-Length: abc", "", "", -1, "badlength", false},
    {"/dir/page.cgi?x=1", 200, 0, "", "hello body", "text/html", -1, "page.cgi", true},
    {"/dir/setup.EXE", 200, 0, "", "hello body", "text/html", -1, "setup.htm", true},
    {"", 404, 404, "Not Found", "nothing", "", -1, "document.htm", true},
};

TEST_F(HttpClientTest, GetGivesStatusBodyAndErrors) {
  for (const auto& c : kGetCases) {
    SCOPED_TRACE(c.path);
    body.Clear();
    bool docBegin = false, done = false;
    http->OnDocBegin = [&](TObject*) { docBegin = true; };
    http->OnRequestDone = [&](TObject*, THttpRequest, Word) { done = true; };
    std::string message;
    EXPECT_EQ(GetCode(c.path, &message), c.errorCode);
    if (c.errorCode) {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(http->State(), httpReady);
    if (c.errorCode != 4) {
      EXPECT_EQ(http->StatusCode(), c.status);
      EXPECT_EQ(Body(body), c.body);
      EXPECT_EQ(http->ContentType(), c.contentType);
      EXPECT_EQ(http->ContentLength(), c.contentLength);
      EXPECT_EQ(http->ReceivedCount(), int64_t(std::string(c.body).size()));
    }
    EXPECT_EQ(http->DocName(), c.docName);
    EXPECT_EQ(docBegin, c.docBegin);
    EXPECT_TRUE(PumpUntil([&] { return done; }));
  }
}

TEST_F(HttpClientTest, ReasonPhraseAndHeaderLinesAreKept) {
  EXPECT_EQ(GetCode("/status/404"), 404);
  EXPECT_EQ(http->ReasonPhrase(), "Status 404");
  ASSERT_EQ(http->ReceivedHeader().Count(), 2);
  EXPECT_EQ(http->ReceivedHeader().Strings(0), "HTTP/1.1 404 Status 404");
  EXPECT_EQ(http->ReceivedHeader().Strings(1), "Content-Length: 9");
}

TEST_F(HttpClientTest, LargeBodyArrivesIntact) {
  const size_t n = 3 * 1024 * 1024 + 17;
  int chunks = 0;
  http->OnDocData = [&](TObject*, const void*, int32_t len) {
    ++chunks;
    EXPECT_LE(len, kHttpBufferSize);
  };
  EXPECT_EQ(GetCode("/big/" + std::to_string(n)), 0);
  EXPECT_EQ(http->ContentLength(), int32_t(n));
  EXPECT_EQ(http->ReceivedCount(), int64_t(n));
  EXPECT_TRUE(Body(body) == nettest::BigBody(n));
  EXPECT_GT(chunks, 1);
}

TEST_F(HttpClientTest, LongDocumentsArriveIntactWhateverTheirFraming) {
  // Long documents are read a burst at a time; the pieces handed on stay within the line
  // buffer's size and the framing decides where the document ends.
  const size_t n = 2 * 1024 * 1024 + 333;
  for (const std::string path : {"/bigclose/", "/bigchunked/", "/bigextra/"}) {
    SCOPED_TRACE(path);
    body.Clear();
    int pieces = 0, largest = 0;
    http->OnDocData = [&](TObject*, const void*, int32_t len) {
      ++pieces;
      largest = std::max(largest, int(len));
    };
    EXPECT_EQ(GetCode(path + std::to_string(n)), 0);
    EXPECT_EQ(http->ReceivedCount(), int64_t(n));
    EXPECT_TRUE(Body(body) == nettest::BigBody(n));
    EXPECT_LE(largest, kHttpBufferSize);
    EXPECT_GE(pieces, int(n / kHttpBufferSize));
  }
}

TEST_F(HttpClientTest, AHandlerEndingTheRequestMidBurstGetsNoMorePieces) {
  int pieces = 0;
  http->OnDocData = [&](TObject*, const void*, int32_t) {
    if (++pieces == 3) http->CtrlSocket().Abort();
  };
  std::string message;
  EXPECT_EQ(GetCode("/big/" + std::to_string(4 * 1024 * 1024), &message), httpErrCutShort);
  EXPECT_EQ(message.rfind("Document cut short: ", 0), 0u) << message;
  nettest::PumpFor(5);
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(http->ReceivedCount(), int64_t(body.Size()));
}

TEST_F(HttpClientTest, RequestHeaderCarriesTheSettings) {
  http->SetUsername("user");
  http->SetPassword("secret");
  http->SetCookie("session=42");
  http->SetNoCache(true);
  http->SetReference("http://ref/");
  http->SetSender("op@example");
  http->SetContentRangeBegin("10");
  http->SetContentRangeEnd("20");
  toolkit::TDateTime t = 0;
  ASSERT_TRUE(toolkit::TryEncodeTime(8, 5, 9, 0, t));
  http->SetModifiedSince(toolkit::EncodeDate(2000, 1, 1) + t);
  std::string cookie;
  http->OnCookie = [&](TObject*, const std::string& data, bool&) { cookie = data; };
  EXPECT_EQ(GetCode("/echo?a=1"), 0);
  const std::string expected =
      "GET /echo?a=1 HTTP/1.0\r\n"
      "From: op@example\r\n"
      "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
      "Referer: http://ref/\r\n"
      "User-Agent: Mozilla/3.0 (compatible)\r\n"
      "Host: 127.0.0.1\r\n"
      "Pragma: no-cache\r\n"
      "If-Modified-Since: Sat, 01 Jan 2000 08:05:09 GMT\r\n"
      "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
      "Cookie: session=42\r\n"
      "Range: bytes=10-20\r\n"
      "\r\n";
  EXPECT_EQ(Body(body), expected);
  EXPECT_EQ(cookie, "k=v");
  EXPECT_EQ(http->ContentRangeBegin(), "");
  EXPECT_EQ(http->ContentRangeEnd(), "");
}

TEST_F(HttpClientTest, LineBreaksInValuesCannotAddHeaderLines) {
  http->SetAgent("agent\r\nX-Injected: 1");
  http->SetCookie("a=1\nX-Other: 2");
  EXPECT_EQ(GetCode("/echo"), 0);
  const std::string request = Body(body);
  EXPECT_EQ(request.find("\nX-Injected"), std::string::npos) << request;
  EXPECT_EQ(request.find("\nX-Other"), std::string::npos) << request;
  EXPECT_NE(request.find("User-Agent: agentX-Injected: 1\r\n"), std::string::npos) << request;
}

struct AuthCase {
  const char* url;  // %d is the port
  int code;
  const char* body;
};

TEST_F(HttpClientTest, BasicAuthenticationFromUrl) {
  const AuthCase cases[] = {
      {"http://user:secret@127.0.0.1:%d/auth", 0, "welcome"},
      {"http://user:wrong@127.0.0.1:%d/auth", 401, "denied"},
      {"http://127.0.0.1:%d/auth", 401, "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto client = std::make_unique<THttpClient>();
    toolkit::TMemoryStream out;
    client->ReceiveStream = &out;
    char url[128];
    std::snprintf(url, sizeof url, c.url, port);
    client->SetURL(url);
    int code = 0;
    try {
      client->Get();
    } catch (EHttpException& e) {
      code = e.ErrorCode();
      EXPECT_EQ(e.Message(), "Unauthorized");
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Body(out), c.body);
    if (c.code == 401) {
      ASSERT_EQ(client->AuthenticateHeaders().Count(), 1);
      EXPECT_EQ(client->AuthenticateHeaders().Strings(0), "Basic realm=\"r\"");
    }
  }
}

TEST_F(HttpClientTest, RelativeRedirectAndPostBecomesGet) {
  for (THttpRequest rq : {httpGET, httpPOST}) {
    body.Clear();
    toolkit::TMemoryStream post;
    post.Write("x=1", 3);
    http->SendStream = &post;
    http->SetURL(Url("/a/b.html"));
    int changes = 0;
    http->OnLocationChange = [&](TObject*) { ++changes; };
    http->DoRequestSync(rq);
    EXPECT_EQ(Body(body), "next page GET /a/next.html HTTP/1.0");
    EXPECT_EQ(http->Location(), Url("/a/next.html"));
    EXPECT_EQ(http->DocName(), "next.html");
    EXPECT_EQ(http->RequestType(), httpGET);
    EXPECT_EQ(changes, 1);
  }
}

TEST_F(HttpClientTest, AbsoluteRedirect) {
  EXPECT_EQ(GetCode("/abs"), 0);
  EXPECT_EQ(Body(body), "hello body");
  EXPECT_EQ(http->Location(), Url("/ok"));
}

TEST_F(HttpClientTest, PostSendsTheWholeStream) {
  const std::string payload = nettest::BigBody(20000);
  toolkit::TMemoryStream post;
  post.Write(payload.data(), int64_t(payload.size()));  // position left at the end
  http->SendStream = &post;
  http->SetContentTypePost("application/octet-stream");
  int sendEnd = 0;
  http->OnSendEnd = [&](TObject*) { ++sendEnd; };
  http->SetURL(Url("/echo"));
  http->DoRequestSync(httpPOST);
  const std::string echoed = Body(body);
  EXPECT_NE(echoed.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_NE(echoed.find("Content-Length: 20000\r\n"), std::string::npos);
  ASSERT_GE(echoed.size(), payload.size());
  EXPECT_TRUE(echoed.substr(echoed.size() - payload.size()) == payload);
  EXPECT_EQ(http->SentCount(), 20000);
  EXPECT_EQ(sendEnd, 1);
}

TEST_F(HttpClientTest, RefusedRequests) {
  // 2: a POST without a stream.
  try {
    http->SetURL(Url("/ok"));
    http->DoRequestSync(httpPOST);
    ADD_FAILURE() << "no exception";
  } catch (EHttpException& e) {
    EXPECT_EQ(e.ErrorCode(), 2);
    EXPECT_EQ(e.Message(), "HTTP component has nothing to post");
  }
  EXPECT_EQ(http->State(), httpReady);
  // 1: a second request while one runs.
  http->DoRequestAsync(httpGET);
  try {
    http->DoRequestAsync(httpGET);
    ADD_FAILURE() << "no exception";
  } catch (EHttpException& e) {
    EXPECT_EQ(e.ErrorCode(), 1);
    EXPECT_EQ(e.Message(), "HTTP component is busy");
  }
  EXPECT_TRUE(PumpUntil([&] { return http->State() == httpReady; }));
  EXPECT_EQ(Body(body), "hello body");
}

TEST_F(HttpClientTest, LookupAndConnectFailuresAre404) {
  struct Case {
    std::string url;
    std::string message;
  } cases[] = {
      {"http://no-such-host.invalid/x", "can't resolve hostname to IP address"},
      {"http://127.0.0.1:" + std::to_string(nettest::ClosedPort()) + "/x",
       "Connection refused (Error #10061)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    http->SetURL(c.url);
    int code = 0;
    std::string message;
    try {
      http->Get();
    } catch (EHttpException& e) {
      code = e.ErrorCode();
      message = e.Message();
    }
    EXPECT_EQ(code, 404);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(http->StatusCode(), 404);
  }
}

TEST_F(HttpClientTest, SynchronousGetKeepsHandlingMessages) {
  std::vector<THttpState> seen;
  platform::HWND wnd = platform::AllocateHWnd([&](platform::Message& m) {
    seen.push_back(http->State());
    // Each handled message posts the next while the request runs.
    if (m.msg == 2000 && http->State() != httpReady && seen.size() < 50)
      platform::PostMessage(m.hwnd, 2000, 0, 0);
  });
  platform::PostMessage(wnd, 2000, 0, 0);
  EXPECT_EQ(GetCode("/big/200000"), 0);
  platform::DeallocateHWnd(wnd);
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.front(), httpReady);  // handled inside Get, not after it
  EXPECT_EQ(Body(body), nettest::BigBody(200000));
}

TEST_F(HttpClientTest, AsynchronousRequestWalksTheStates) {
  std::vector<int> states;
  std::vector<std::string> order;
  http->OnStateChange = [&](TObject*) { states.push_back(http->State()); };
  http->OnHeaderBegin = [&](TObject*) { order.push_back("header begin"); };
  http->OnHeaderEnd = [&](TObject*) { order.push_back("header end"); };
  http->OnDocBegin = [&](TObject*) { order.push_back("doc begin"); };
  http->OnDocEnd = [&](TObject*) { order.push_back("doc end"); };
  http->OnRequestDone = [&](TObject*, THttpRequest rq, Word error) {
    order.push_back("done " + std::to_string(rq) + " " + std::to_string(error));
  };
  http->SetURL(Url("/ok"));
  http->DoRequestAsync(httpGET);
  EXPECT_TRUE(PumpUntil([&] { return !order.empty() && order.back().rfind("done", 0) == 0; }));
  EXPECT_EQ(states, (std::vector<int>{httpStarting, httpDnsLookup, httpConnecting, httpConnected,
                                      httpWaitingHeader, httpWaitingBody, httpReady}));
  EXPECT_EQ(order, (std::vector<std::string>{"header begin", "header end", "doc begin",
                                             "doc end", "done 1 0"}));
  EXPECT_EQ(Body(body), "hello body");
}

TEST_F(HttpClientTest, ProxyHangingUpBeforeTheGrantIsAFailure) {
  // A SOCKS proxy that accepts, reads the greeting and closes without answering.
  nettest::PosixListener proxy;
  std::thread hangUp([&] {
    const int fd = ::accept(proxy.fd, nullptr, nullptr);
    if (fd < 0) return;
    char greeting[3];
    (void)::recv(fd, greeting, sizeof greeting, MSG_WAITALL);
    ::close(fd);
  });
  http->SetSocksServer("127.0.0.1");
  http->SetSocksPort(std::to_string(proxy.port));
  std::string message;
  EXPECT_EQ(GetCode("/ok", &message), 404);
  hangUp.join();
  EXPECT_EQ(message, "can't connect: connection closed (Error #10053)");
  EXPECT_EQ(Body(body), "");
}

// --- through proxies ------------------------------------------------------------------------

struct ProxyCase {
  const char* name;
  const char* kind;  // "microsocks", "dante", "tinyproxy"
  const char* level;
  bool auth;
};

class HttpProxyTest : public HttpClientTest {
 protected:
  void StartProxy(const std::string& kind, bool auth, int blockedPort = 0) {
    proxyPort = nettest::ClosedPort();
    const std::string p = std::to_string(proxyPort);
    const std::string log = dir.path + "/" + kind + ".log";
    if (kind == "microsocks") {
      std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", p};
      if (auth) argv.insert(argv.end(), {"-u", "sockuser", "-P", "sockpass"});
      ASSERT_TRUE(proxy.Start(argv, log));
    } else if (kind == "dante") {
      std::string conf =
          "logoutput: stderr\n"
          "internal: 127.0.0.1 port = " + p + "\n"
          "external: 127.0.0.1\n"
          "clientmethod: none\n"
          "socksmethod: none\n"
          "user.privileged: root\n"
          "user.unprivileged: nobody\n"
          "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
      if (blockedPort)
        conf += "socks block { from: 0.0.0.0/0 to: 127.0.0.1/32 port = " +
                std::to_string(blockedPort) + " }\n";
      conf += "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
      ASSERT_TRUE(proxy.Start({"/usr/sbin/danted", "-f", dir.Write("danted.conf", conf), "-N", "1"},
                              log));
    } else {
      const std::string conf = "Port " + p +
                               "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                               "User nobody\nGroup nogroup\nMaxClients 8\n"
                               "DisableViaHeader Yes\n";
      ASSERT_TRUE(
          proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", dir.Write("tinyproxy.conf", conf)}, log));
    }
    ASSERT_TRUE(nettest::WaitForPort(proxyPort)) << nettest::ReadFile(log);
  }
  void TearDown() override {
    HttpClientTest::TearDown();
    proxy.Stop();
  }
  void UseSocks(const std::string& level, bool auth) {
    http->SetSocksServer("127.0.0.1");
    http->SetSocksPort(std::to_string(proxyPort));
    http->SetSocksLevel(level);
    if (auth) {
      http->SetSocksUsercode("sockuser");
      http->SetSocksPassword("sockpass");
      http->SetSocksAuthentication(socksAuthenticateUsercode);
    }
  }
  nettest::PeerProcess proxy;
  int proxyPort = 0;
};

TEST_F(HttpProxyTest, GetThroughEachProxy) {
  const ProxyCase cases[] = {
      {"microsocks 5", "microsocks", "5", false},
      {"microsocks 5 with password", "microsocks", "5", true},
      {"dante 4", "dante", "4", false},
      {"dante 5", "dante", "5", false},
      {"tinyproxy", "tinyproxy", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartProxy(c.kind, c.auth);
    http = std::make_unique<THttpClient>();
    body.Clear();
    http->ReceiveStream = &body;
    int socksConnected = 0;
    http->OnSocksConnected = [&](TObject*, Word e) {
      EXPECT_EQ(e, 0);
      ++socksConnected;
    };
    if (std::string(c.kind) == "tinyproxy") {
      http->SetProxy("127.0.0.1");
      http->SetProxyPort(std::to_string(proxyPort));
    } else {
      UseSocks(c.level, c.auth);
    }
    // A redirect makes a second connection, which must use the proxy again.
    std::string failure;
    EXPECT_EQ(GetCode("/a/b.html", &failure), 0) << failure;
    EXPECT_EQ(Body(body), "next page GET /a/next.html HTTP/1.0");
    EXPECT_EQ(socksConnected, std::string(c.kind) == "tinyproxy" ? 0 : 2);
    http.reset();
    proxy.Stop();
  }
}

TEST_F(HttpProxyTest, ProxyRefusalsEndGetWith404) {
  struct Case {
    const char* kind;
    const char* level;
    bool wrongPassword;
    const char* message;
  } cases[] = {
      {"dante", "4", false, "request rejected or failed (Error #20016)"},
      {"dante", "5", false, "connection not allowed by ruleset (Error #20005)"},
      {"microsocks", "5", true, "socks authentication failed (Error #20015)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.level);
    StartProxy(c.kind, c.wrongPassword, port);
    http = std::make_unique<THttpClient>();
    UseSocks(c.level, c.wrongPassword);
    if (c.wrongPassword) http->SetSocksPassword("bad");
    std::string message;
    EXPECT_EQ(GetCode("/ok", &message), 404);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(http->State(), httpReady);
    http.reset();
    proxy.Stop();
  }
}

}  // namespace
