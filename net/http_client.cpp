/*
 * Runs one HTTP/1.0 request at a time as a state machine driven by the events of ctrlSocket_.
 * DoRequestAsync checks the URL, resets the per-request fields and picks the server or the proxy.
 * StartConnection starts the look-up, SocketDnsLookupDone connects, and SocketSessionConnected
 * sends the header and, for POST, the body piece by piece on each OnDataSent. SocketDataAvailable
 * splits replies into header lines and hands body bytes on. Reaching httpReady posts
 * WM_HTTP_REQUEST_DONE to a hidden window, so OnRequestDone runs from the message loop.
 * DoRequestSync pumps messages until the client is ready and then raises what socket events could
 * only record.
 */
#include "net/http_client.h"

#include <algorithm>
#include <cstring>

#include "net/http_text.h"
#include "toolkit/application.h"

namespace net {

using namespace platform;

// Shared by the object and its window callback. The destructor nulls obj, so messages dispatched
// afterwards do nothing.
struct THttpClient::Slot {
  THttpClient* obj = nullptr;
};

namespace {

// Bytes that would end or split the request line or a header line.
bool HasControlChar(const std::string& s) {
  // Tab counts too: "a\tb" is refused.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

// "/dir/page.cgi?x=1" -> "page.cgi"; a path ending in "/" (or none) -> "document.htm".
std::string ReduceDocName(const std::string& path) {
  // The query is cut off first, so a '/' inside it cannot pick the name: "/a?u=/b" gives "a".
  std::string s = path.substr(0, path.find('?'));
  if (s.empty() || s.back() == '/') return "document.htm";
  const size_t p = s.rfind('/');
  if (p != std::string::npos) s = s.substr(p + 1);
  return s.substr(0, s.find('?'));
}

// The scheme of a URL in lower case ("" when it has none).
std::string UrlScheme(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos || url.find_first_of("/?") < sep) return std::string();
  return toolkit::LowerCase(url.substr(0, sep));
}

THttpClient::THttpClient(TComponent* owner) : TComponent(owner) {
  ctrlSocket_ = new TAsyncSocket(this);
  // Every socket event is forwarded to a member or to the client's event of the same kind.
  // OnSocksError also keeps its text for SocketSessionConnected.
  ctrlSocket_->OnSessionClosed = [this](TObject*, Word e) { SocketSessionClosed(e); };
  ctrlSocket_->OnDataAvailable = [this](TObject*, Word e) { SocketDataAvailable(e); };
  ctrlSocket_->OnSessionConnected = [this](TObject*, Word e) { SocketSessionConnected(e); };
  ctrlSocket_->OnDataSent = [this](TObject*, Word) { SendNextChunk(); };
  ctrlSocket_->OnDnsLookupDone = [this](TObject*, Word e) { SocketDnsLookupDone(e); };
  ctrlSocket_->OnSocksError = [this](TObject*, int e, const std::string& msg) {
    socksErrorText_ = msg;
    if (OnSocksError) OnSocksError(this, e, msg);
  };
  ctrlSocket_->OnSocksConnected = [this](TObject*, Word e) {
    if (OnSocksConnected) OnSocksConnected(this, e);
  };
  ctrlSocket_->OnError = [this](TObject*) {
    if (OnSocketError) OnSocketError(this);
  };
  slot_ = std::make_shared<Slot>();
  slot_->obj = this;
  std::shared_ptr<Slot> slot = slot_;
  window_ = AllocateMethodWindow([slot](Message& m) {
    if (slot->obj) slot->obj->WndProc(m);
  });
}

THttpClient::~THttpClient() {
  // The socket dies with its owner after this body: no event of it may reach us any more.
  ctrlSocket_->OnSessionClosed = nullptr;
  ctrlSocket_->OnDataAvailable = nullptr;
  ctrlSocket_->OnSessionConnected = nullptr;
  ctrlSocket_->OnDataSent = nullptr;
  ctrlSocket_->OnDnsLookupDone = nullptr;
  ctrlSocket_->OnSocksError = nullptr;
  ctrlSocket_->OnSocksConnected = nullptr;
  ctrlSocket_->OnError = nullptr;
  // From here on, a message still reaching the window callback finds a null obj and is ignored.
  if (slot_) slot_->obj = nullptr;
  if (window_) DeallocateMethodWindow(window_);
  window_ = nullptr;
}

// --- pass-through properties ----------------------------------------------------------------

void THttpClient::SetMultiThreaded(bool v) {
  multiThreaded_ = v;
  ctrlSocket_->SetMultiThreaded(v);
}
void THttpClient::SetSocksServer(const std::string& v) {
  // Each setter keeps its own copy because ApplySocksSettings hands them to the socket again
  // before each connection. The kept copy is trimmed; the socket gets the text as given.
  socksServer_ = toolkit::Trim(v);
  ctrlSocket_->SetSocksServer(v);
}
void THttpClient::SetSocksLevel(const std::string& v) {
  ctrlSocket_->SetSocksLevel(v);
  // The socket receives any text, but the copy changes only for a known level, stored in capitals
  // ("4a" becomes "4A").
  if (v == "4" || v == "5" || v == "4A" || v == "4a") socksLevel_ = toolkit::UpperCase(v);
}
void THttpClient::SetSocksPort(const std::string& v) {
  socksPort_ = toolkit::Trim(v);
  ctrlSocket_->SetSocksPort(v);
}
void THttpClient::SetSocksUsercode(const std::string& v) {
  socksUsercode_ = v;
  ctrlSocket_->SetSocksUsercode(v);
}
void THttpClient::SetSocksPassword(const std::string& v) {
  socksPassword_ = v;
  ctrlSocket_->SetSocksPassword(v);
}
void THttpClient::SetSocksAuthentication(TSocksAuthentication v) {
  socksAuthentication_ = v;
  ctrlSocket_->SetSocksAuthentication(v);
}

// The socket forgets its SOCKS settings at every close; a redirect must use them too.
void THttpClient::ApplySocksSettings() {
  // With no server kept, the socket's SOCKS settings are left as they are.
  if (socksServer_.empty()) return;
  ctrlSocket_->SetSocksServer(socksServer_);
  ctrlSocket_->SetSocksPort(socksPort_);
  ctrlSocket_->SetSocksLevel(socksLevel_);
  ctrlSocket_->SetSocksUsercode(socksUsercode_);
  ctrlSocket_->SetSocksPassword(socksPassword_);
  ctrlSocket_->SetSocksAuthentication(socksAuthentication_);
}

// --- events ---------------------------------------------------------------------------------

void THttpClient::TriggerCookie(const std::string& data, bool& accept) {
  if (OnCookie) OnCookie(this, data, accept);
}
void THttpClient::TriggerSessionConnected() {
  if (OnSessionConnected) OnSessionConnected(this);
}
void THttpClient::TriggerRequestHeaderBegin() {
  if (OnRequestHeaderBegin) OnRequestHeaderBegin(this);
}
void THttpClient::TriggerRequestHeaderEnd() {
  if (OnRequestHeaderEnd) OnRequestHeaderEnd(this);
}
void THttpClient::TriggerHeaderBegin() {
  if (OnHeaderBegin) OnHeaderBegin(this);
}
void THttpClient::TriggerHeaderEnd() {
  if (OnHeaderEnd) OnHeaderEnd(this);
}
void THttpClient::TriggerDocBegin() {
  if (OnDocBegin) OnDocBegin(this);
}
void THttpClient::TriggerDocData(const void* data, int len) {
  if (OnDocData) OnDocData(this, data, len);
}
void THttpClient::TriggerDocEnd() {
  if (OnDocEnd) OnDocEnd(this);
}
void THttpClient::TriggerSendBegin() {
  if (OnSendBegin) OnSendBegin(this);
}
void THttpClient::TriggerSendData(const void* data, int len) {
  if (OnSendData) OnSendData(this, data, len);
}
void THttpClient::TriggerSendEnd() {
  if (OnSendEnd) OnSendEnd(this);
}

void THttpClient::WndProc(Message& msg) {
  switch (msg.msg) {
    case WM_HTTP_REQUEST_DONE:
      if (OnRequestDone) OnRequestDone(this, requestType_, requestDoneError_);
      break;
    case WM_HTTP_SET_READY: SetState(httpReady); break;
    // WM_HTTP_LOGIN starts a fresh connection to connectHost_ and connectPort_. WM_TIMER is the
    // timer that Finish stops, and it checks the deadlines.
    case WM_HTTP_LOGIN: StartConnection(); break;
    case WM_TIMER: CheckDeadlines(); break;
    default: break;
  }
}

void THttpClient::SetState(THttpState s) {
  // A repeated state fires no OnStateChange. Reaching httpReady posts WM_HTTP_REQUEST_DONE, so
  // OnRequestDone runs after the current handler has returned.
  if (s == state_) return;
  state_ = s;
  if (OnStateChange) OnStateChange(this);
  if (s == httpReady) PostMessage(window_, WM_HTTP_REQUEST_DONE, 0, 0);
}

void THttpClient::Finish() {
  // Marks the request as ending, stops timer 1 and posts the move to httpReady. Until that message
  // is dispatched, the state stays busy.
  finishPosted_ = true;
  KillTimer(window_, 1);
  PostMessage(window_, WM_HTTP_SET_READY, 0, 0);
}

// --- requests -------------------------------------------------------------------------------

void THttpClient::Get() { DoRequestSync(httpGET); }

void THttpClient::DoRequestSync(THttpRequest request) {
  DoRequestAsync(request);
  while (state_ != httpReady) {
    // With MultiThreaded set, or with no Application, the socket pumps its own messages.
    if (multiThreaded_ || !toolkit::Application) ctrlSocket_->MessagePump();
    else toolkit::Application->ProcessMessages();
    if (state_ == httpReady) break;
    // This runs only while no finish is queued; continue re-tests the state before waiting.
    if (toolkit::Application && toolkit::Application->Terminated() && !finishPosted_) {
      // Nobody waits for the reply of a program that is closing.
      Fail(httpErrAborted, "HTTP request aborted: the application is closing");
      continue;
    }
    // Sleep until the next message instead of spinning; the state machine or the time-out
    // timer ends the wait.
    platform::WaitAndProcessMessages(-1);
  }
  // A recorded client error wins over the status. Look-up and connect failures set statusCode_ to
  // 404, so they raise an EHttpException with code 404 and their reason phrase.
  if (pendingErrorCode_ != 0) throw EHttpException(pendingErrorText_, pendingErrorCode_);
  if (statusCode_ >= 400) throw EHttpException(reasonPhrase_, Word(statusCode_));
}

void THttpClient::ResetRequest() {
  receivedHeader_.Clear();
  requestDoneError_ = 0;
  docName_.clear();
  statusCode_ = 0;
  receivedCount_ = sentCount_ = 0;
  headerLineCount_ = bodyLineCount_ = 0;
  contentLength_ = -1;
  contentType_.clear();
  sendingBody_ = false;
  // Location starts as the URL that was asked for.
  location_ = url_;
  // Left-overs of an earlier request must not leak into this one.
  rcvdCount_ = 0;
  inHeader_ = locationSeen_ = false;
  finishPosted_ = false;
  pendingErrorCode_ = 0;
  pendingErrorText_.clear();
  socksErrorText_.clear();
  closingByUs_ = false;
  redirectCount_ = 0;
  headerBytes_ = 0;
  readError_ = 0;
  chunked_ = false;
  chunkStep_ = ChunkStep::Size;
  chunkLine_.clear();
  chunkLeft_ = 0;
}

std::string THttpClient::ProxyConnectPort() const {
  std::string path, proto, user, pass, host, port;
  ParseURL(proxy_, path, proto, user, pass, host, port);
  return port.empty() ? proxyPort_ : port;
}

void THttpClient::DoRequestAsync(THttpRequest request) {
  // All checks come before SetState, so a refused call leaves the client ready and untouched.
  if (state_ != httpReady) throw EHttpException("HTTP component is busy", 1);
  if (request == httpPOST && !SendStream)
    throw EHttpException("HTTP component has nothing to post", 2);
  // Refused before anything is sent: a line break would let the URL write header lines, and
  // other schemes (https://) would be spoken to as plain HTTP.
  if (HasControlChar(url_)) throw EHttpException("Invalid URL: control character", httpErrBadUrl);
  const std::string scheme = UrlScheme(url_);
  if (!scheme.empty() && scheme != "http")
    throw EHttpException("Unsupported URL scheme \"" + scheme + "\": this client speaks plain "
                         "HTTP only (no TLS)", httpErrUnsupportedUrl);
  // Re-installed for every request so that closes go to SocketSessionClosed, whatever handler was
  // set before.
  ctrlSocket_->OnSessionClosed = [this](TObject*, Word e) { SocketSessionClosed(e); };
  SetState(httpStarting);
  requestType_ = request;
  ResetRequest();

  std::string path, proto, user, pass, host, port;
  ParseURL(url_, path, proto, user, pass, host, port);
  hostName_ = host;
  docName_ = path;
  // Credentials in the URL replace the properties and stay for later requests. authUser_ and
  // authPass_ are this request's copy.
  if (!user.empty()) username_ = user;
  if (!pass.empty()) password_ = pass;
  authUser_ = username_;
  authPass_ = password_;
  targetPort_ = port.empty() ? "80" : port;
  requestStart_ = platform::GetTickCount();
  if (proxy_.empty()) {
    path_ = path;
    connectHost_ = host;
    connectPort_ = port.empty() ? "80" : port;
  } else {
    if (path.empty()) path = "/";
    path_ = (proto.empty() ? std::string("http") : proto) + "://" + host +
            (port.empty() ? std::string() : ":" + port) + path;
    std::string ppath, pproto, puser, ppass, phost, pport;
    ParseURL(proxy_, ppath, pproto, puser, ppass, phost, pport);
    connectHost_ = phost;
    connectPort_ = pport.empty() ? proxyPort_ : pport;
  }
  if (path_.empty()) path_ = "/";
  docName_ = ReduceDocName(docName_);
  StartConnection();
}

// The timer is armed before the look-up, so the connect time-out covers it. The state becomes
// httpDnsLookup first because the done event may fire inside DnsLookup. An exception ends the
// request at once with status 404.
void THttpClient::StartConnection() {
  finishPosted_ = false;
  closingByUs_ = false;
  connectStart_ = platform::GetTickCount();
  SetState(httpDnsLookup);
  ArmTimer();
  try {
    ctrlSocket_->SetLocalAddr(localAddr_);
    ctrlSocket_->DnsLookup(connectHost_);
  } catch (toolkit::Exception& e) {
    statusCode_ = 404;
    reasonPhrase_ = e.Message();
    connected_ = false;
    SetState(httpReady);
  }
}

void THttpClient::SocketDnsLookupDone(Word error) {
  // Events from a look-up this request no longer waits for are ignored.
  if (state_ != httpDnsLookup) return;
  if (error != 0) {
    requestDoneError_ = error;
    statusCode_ = 404;
    reasonPhrase_ = "can't resolve hostname to IP address";
    SocketSessionClosed(error);
    return;
  }
  SetState(httpConnecting);
  bool failed = false;
  try {
    // DnsResult is the first address the look-up returned.
    ctrlSocket_->SetAddr(ctrlSocket_->DnsResult());
    ctrlSocket_->SetLocalAddr(localAddr_);
    ctrlSocket_->SetPort(connectPort_);
    ctrlSocket_->SetProto("tcp");
    ApplySocksSettings();
    ctrlSocket_->Connect();
    // With OnError wired, the socket reports a refused Connect without raising.
    const TSocketState s = ctrlSocket_->State();
    // An event fired inside Connect may already have moved the state; in that case this call does
    // not fail the request.
    failed = state_ == httpConnecting && s != wsConnecting && s != wsConnected;
  } catch (toolkit::Exception&) {
    failed = true;
  }
  if (failed) ConnectFailed(ctrlSocket_->LastError());
}

void THttpClient::ConnectFailed(int error) {
  requestDoneError_ = Word(error);
  statusCode_ = 404;
  // A refusal before any system call (a port above 65535) has no Winsock code: its text
  // is the reason.
  const std::string& text = ctrlSocket_->LastErrorText();
  // Error 10061, for example, gives "can't connect: <text of 10061> (Error #10061)".
  reasonPhrase_ = error == 0 && !text.empty()
                      ? "can't connect: " + text
                      : "can't connect: " + SocketErrorText(error) + " (Error #" +
                            std::to_string(error) + ")";
  // A failing Close must not keep SocketSessionClosed from ending the request.
  try {
    ctrlSocket_->Close();
  } catch (toolkit::Exception&) {
  }
  SocketSessionClosed(Word(error));
}

void THttpClient::SocketSessionConnected(Word error) {
  if (error != 0) {
    requestDoneError_ = error;
    statusCode_ = 404;
    // A SOCKS failure says more than the Winsock table, which has no text for its codes.
    const std::string text = !socksErrorText_.empty() ? socksErrorText_ : SocketErrorText(error);
    reasonPhrase_ = text + " (Error #" + std::to_string(error) + ")";
    SocketSessionClosed(error);
    return;
  }
  connected_ = true;
  SetState(httpConnected);
  TriggerSessionConnected();
  // Header lines go to the header handler, and the state waits for the reply header while the
  // request is still being sent.
  lineHandler_ = LineHandler::Header;
  SetState(httpWaitingHeader);
  try {
    switch (requestType_) {
      case httpPOST:
        SendRequest("POST");
        TriggerSendBegin();
        SendStream->SetPosition(0);  // the whole stream is announced in Content-Length
        sendingBody_ = true;
        // Sends the first piece of the body; each OnDataSent then sends the next until the stream
        // is used up.
        SendNextChunk();
        break;
      case httpHEAD: SendRequest("HEAD"); break;
      default: SendRequest("GET"); break;
    }
  } catch (...) {
    // An exception while sending closes the connection instead of escaping the socket event.
    CloseConnection();
  }
}

void THttpClient::SendCommand(const std::string& line) {
  std::string s = line;
  // OnCommand may change the line. CR and LF are removed after it runs, so "a\r\nX: y" goes out as
  // "aX: y".
  if (OnCommand) OnCommand(this, s);
  // A CR or LF inside a value would start a header line of the caller's making.
  for (char c : s)
    if (c != '\r' && c != '\n') requestHeader_ += c;
  requestHeader_ += "\r\n";
}

void THttpClient::SendRequest(const std::string& method) {
  // Builds the whole header and sends it with one Send after the empty line that ends it.
  requestHeader_.clear();
  TriggerRequestHeaderBegin();
  SendCommand(method + " " + path_ + " HTTP/1.0");
  if (!sender_.empty()) SendCommand("From: " + sender_);
  if (!accept_.empty()) SendCommand("Accept: " + accept_);
  if (!reference_.empty()) SendCommand("Referer: " + reference_);
  if (requestType_ == httpPOST && !contentTypePost_.empty())
    SendCommand("Content-Type: " + contentTypePost_);
  if (!agent_.empty()) SendCommand("User-Agent: " + agent_);
  // Host carries the host name only, without the port.
  SendCommand("Host: " + hostName_);
  if (noCache_) SendCommand("Pragma: no-cache");
  if (requestType_ == httpPOST)
    SendCommand("Content-Length: " + std::to_string(SendStream ? SendStream->Size() : 0));
  if (modifiedSince_ != 0)
    SendCommand("If-Modified-Since: " + RFC1123Date(modifiedSince_) + " GMT");
  if (!authUser_.empty())
    SendCommand("Authorization: Basic " + EncodeBase64(authUser_ + ":" + authPass_));
  if (!proxy_.empty() && !proxyUsername_.empty())
    SendCommand("Proxy-Authorization: Basic " +
                EncodeBase64(proxyUsername_ + ":" + proxyPassword_));
  if (!cookie_.empty()) SendCommand("Cookie: " + cookie_);
  // A Range applies to one request only: its bounds are cleared once sent.
  if (!contentRangeBegin_.empty() || !contentRangeEnd_.empty()) {
    SendCommand("Range: bytes=" + contentRangeBegin_ + "-" + contentRangeEnd_);
    contentRangeBegin_.clear();
    contentRangeEnd_.clear();
  }
  acceptRanges_.clear();
  TriggerRequestHeaderEnd();
  SendCommand("");
  ctrlSocket_->Send(requestHeader_.data(), int(requestHeader_.size()));
  requestHeader_.clear();
}

void THttpClient::SendNextChunk() {
  if (!sendingBody_ || !SendStream) return;
  // Reads up to the whole of sndBuf_. A read of 0 or less ends the body without a Send, so no
  // further OnDataSent comes for it.
  const std::int64_t n = SendStream->Read(sndBuf_, kHttpBufferSize + 1);
  if (n > 0) {
    sentCount_ += n;
    TriggerSendData(sndBuf_, int(n));
    ctrlSocket_->Send(sndBuf_, int(n));
  } else {
    sendingBody_ = false;
    TriggerSendEnd();
  }
}

void THttpClient::CloseConnection() {
  // Close errors are swallowed, so connected_ is cleared either way.
  closingByUs_ = true;
  try {
    ctrlSocket_->Close();
  } catch (toolkit::Exception&) {
  }
  connected_ = false;
}

// --- receiving ------------------------------------------------------------------------------

void THttpClient::SocketDataAvailable(Word) {
  // Fast path for a body with no buffered bytes and either more than 8192 bytes left or an unknown
  // length. With Content-Length 100000 and nothing received yet, 100000 > 8192 takes this path.
  if (state_ == httpWaitingBody && rcvdCount_ == 0 && lineHandler_ == LineHandler::Body &&
      (contentLength_ < 0 || contentLength_ - receivedCount_ > kHttpBufferSize)) {
    // A long document with nothing buffered before it: one receive takes what a burst brings
    // (one system call where the line buffer would need many); the body handler still gets
    // it in pieces of at most the line buffer's size, as if read through that buffer.
    if (!bodyBuf_) bodyBuf_ = std::make_unique<char[]>(kHttpBodyReadSize);
    const int n = ctrlSocket_->Receive(bodyBuf_.get(), kHttpBodyReadSize);
    if (n < 0 && ctrlSocket_->LastError() != WSAEWOULDBLOCK)
      readError_ = Word(ctrlSocket_->LastError());  // a reset, told again at the close
    // An aborted request discards what was read; a result of 0 or less leaves nothing to hand on.
    if (requestType_ == httpAbort || n <= 0) return;
    // For example, 20000 bytes go to BodyData as 8192, 8192 and 3616.
    for (int off = 0; off < n; off += kHttpBufferSize) {
      // A handler may end the request or close the socket in between.
      if (state_ != httpWaitingBody || lineHandler_ != LineHandler::Body || finishPosted_) break;
      BodyData(bodyBuf_.get() + off, std::min(kHttpBufferSize, n - off));
    }
    return;
  }
  // rcvBuf_ holds 8192 bytes plus the NUL written after them, so having no room means 8192 bytes
  // without a line feed.
  const int room = kHttpBufferSize - rcvdCount_;
  if (room <= 0) {
    // Raised inside the socket's event, where it would be lost: end the request so that the
    // waiting caller gets it, then raise it here as well.
    pendingErrorCode_ = 4;
    pendingErrorText_ = "HTTP line too long";
    requestDoneError_ = 4;
    rcvdCount_ = 0;
    CloseConnection();
    if (!finishPosted_) Finish();
    throw EHttpException("HTTP line too long", 4);
  }
  const int n = ctrlSocket_->Receive(rcvBuf_ + rcvdCount_, room);
  if (n < 0 && ctrlSocket_->LastError() != WSAEWOULDBLOCK)
    readError_ = Word(ctrlSocket_->LastError());  // a reset, told again at the close
  if (requestType_ == httpAbort || n <= 0) return;
  rcvdCount_ += n;
  rcvBuf_[rcvdCount_] = '\0';
  if (state_ == httpWaitingBody) {
    // In the body state, the whole buffer is body data; with no body handler, the request ends.
    if (lineHandler_ == LineHandler::None) Finish();
    else BodyData(rcvBuf_, rcvdCount_);
    rcvdCount_ = 0;
    return;
  }
  // Cuts lines at LF, with an optional CR before it, and keeps the ending so body lines rebuild
  // byte for byte. From "HTTP/1.0 200 OK\r\nDa", the line "HTTP/1.0 200 OK" with "\r\n" is handled
  // and "Da" waits for the next receive.
  while (rcvdCount_ > 0) {
    const char* lf = static_cast<const char*>(std::memchr(rcvBuf_, '\n', size_t(rcvdCount_)));
    if (!lf) break;
    const int lfPos = int(lf - rcvBuf_);
    const bool cr = lfPos > 0 && rcvBuf_[lfPos - 1] == '\r';
    const std::string line(rcvBuf_, size_t(lfPos - (cr ? 1 : 0)));
    const std::string lineEnd = cr ? "\r\n" : "\n";
    rcvdCount_ -= lfPos + 1;
    std::memmove(rcvBuf_, rcvBuf_ + lfPos + 1, size_t(rcvdCount_));
    rcvBuf_[rcvdCount_] = '\0';
    HandleLine(line, lineEnd);
    // Stops when a handler has ended the request or closed the connection; any bytes left stay in
    // rcvBuf_.
    if (state_ == httpReady || !connected_) break;
  }
}

void THttpClient::HandleLine(const std::string& line, const std::string& lineEnd) {
  // Header lines go to HeaderLine, and body lines get their ending back; with no handler, the
  // request ends. Lines outside these states only fire OnDataAvailable with error 0, without the
  // text.
  if (state_ == httpWaitingHeader || state_ == httpWaitingBody) {
    switch (lineHandler_) {
      case LineHandler::Header: HeaderLine(line, lineEnd); break;
      case LineHandler::Body: {
        const std::string data = line + lineEnd;
        BodyData(data.data(), int(data.size()));
        break;
      }
      default: Finish(); break;
    }
    return;
  }
  if (OnDataAvailable) OnDataAvailable(this, 0);
}

}  // namespace net
