// The reply side of the HTTP client: header lines, the document, redirects, the end of the
// connection, and the failures a server can cause (each one ends the request as an error).
#include <algorithm>
#include <cctype>

#include "net/http_client.h"
#include "net/http_text.h"

namespace net {

using namespace platform;

// Used only to turn a redirect's path, with any '#' fragment already cut off, into docName_.
std::string ReduceDocName(const std::string& path);
// An empty result is taken to mean the value has no scheme, so it is a path or a relative
// reference.
std::string UrlScheme(const std::string& url);

namespace {

// The id of the single window timer that ArmTimer and CheckDeadlines share for both the request
// and the connect deadline.
constexpr UINT_PTR kDeadlineTimer = 1;

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Unlike ForbiddenHeaderChar, a tab counts here too; used for redirect locations, which become
// URLs.
bool HasControlChar(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The first byte of a header line that no field may hold: NUL and the other control
// characters but horizontal tab. A reader keeping the line as a C string would see another
// header than one keeping its length. -1 when there is none.
int ForbiddenHeaderChar(const std::string& line) {
  for (unsigned char c : line)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return c;
  return -1;
}

// "HTTP/1.x NNN" followed by a blank or the end of the line.
bool IsStatusLine(const std::string& line) {
  // "HTTP/1.1 404 Not Found" passes: '1' at 7, a blank at 8, "404" at 9 to 11, a blank at 12;
  // "HTTP/1.1 2000" fails on the '0' at 12.
  if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0) return false;
  if (!std::isdigit(static_cast<unsigned char>(line[7])) || line[8] != ' ') return false;
  for (int i = 9; i < 12; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[size_t(i)]))) return false;
  return line.size() == 12 || line[12] == ' ';
}

// Makes "host" and "host:80" compare equal when ComputeRedirect decides whether credentials may
// follow a redirect.
std::string PortOrDefault(const std::string& port) { return port.empty() ? "80" : port; }

}  // namespace

// --- failures and deadlines -----------------------------------------------------------------

void THttpClient::Fail(Word code, const std::string& text) {
  // Only the first failure of a request is kept: once the request is over or its finish is posted,
  // later calls change nothing.
  if (state_ == httpReady || finishPosted_) return;
  pendingErrorCode_ = code;
  pendingErrorText_ = text;
  requestDoneError_ = code;
  inHeader_ = locationSeen_ = false;
  lineHandler_ = LineHandler::None;
  rcvdCount_ = 0;
  Finish();
  // Rebinding from the redirect handler set in HeaderEnded means the close that follows ends the
  // request instead of starting the next one.
  ctrlSocket_->OnSessionClosed = [this](TObject*, Word e) { SocketSessionClosed(e); };
  // An exception from Abort is swallowed, so connected_ is still cleared and the failure stands.
  try {
    ctrlSocket_->Abort();  // also ends a look-up or a SOCKS negotiation on its way
  } catch (toolkit::Exception&) {
  }
  connected_ = false;
}

// Does not go through Fail: the error shows as status 404 with a reason phrase, and
// pendingErrorCode_ stays untouched.
void THttpClient::ConnectTimedOut() {
  // Told like every other connection failure: status 404 and the Winsock text.
  requestDoneError_ = Word(WSAETIMEDOUT);
  statusCode_ = 404;
  reasonPhrase_ = "can't connect: " + SocketErrorText(WSAETIMEDOUT) + " (Error #" +
                  std::to_string(WSAETIMEDOUT) + ")";
  Finish();
  try {
    ctrlSocket_->Abort();
  } catch (toolkit::Exception&) {
  }
  connected_ = false;
}

// One window timer, set to the nearest deadline of the running request.
void THttpClient::ArmTimer() {
  if (!window_) return;
  const DWORD now = GetTickCount();
  // -1 stands for "no deadline yet"; each limit above 0 may only lower it.
  long wait = -1;
  auto consider = [&](DWORD start, int limit) {
    if (limit <= 0) return;
    const DWORD elapsed = TicksSince(start, now);
    // Time left, clamped at 0: with a limit of 5000 ms, 4200 ms elapsed gives 800, and 6000 ms
    // elapsed gives 0.
    const long left = elapsed >= DWORD(limit) ? 0 : long(DWORD(limit) - elapsed);
    if (wait < 0 || left < wait) wait = left;
  };
  // Deadlines count only while a request runs; the connect limit counts only until the connection
  // is up.
  if (state_ != httpReady && !finishPosted_) {
    consider(requestStart_, timeout_);
    if (!connected_) consider(connectStart_, connectTimeout_);
  }
  // With no deadline the timer is killed, so a stale tick cannot fire into the next request.
  if (wait < 0) {
    KillTimer(window_, kDeadlineTimer);
    return;
  }
  // A deadline already passed still gets a 1 ms timer, so CheckDeadlines runs on the next tick.
  SetTimer(window_, kDeadlineTimer, UINT(std::max(wait, 1L)));
}

void THttpClient::CheckDeadlines() {
  if (state_ == httpReady || finishPosted_) {
    KillTimer(window_, kDeadlineTimer);
    return;
  }
  const DWORD now = GetTickCount();
  // The overall limit is checked first, so when both limits have expired the request-timeout error
  // is the one reported.
  if (timeout_ > 0 && TicksSince(requestStart_, now) >= DWORD(timeout_)) {
    Fail(Word(WSAETIMEDOUT), "HTTP request timed out after " + std::to_string(timeout_) + " ms");
    return;
  }
  if (!connected_ && connectTimeout_ > 0 &&
      TicksSince(connectStart_, now) >= DWORD(connectTimeout_)) {
    ConnectTimedOut();
    return;
  }
  // Nothing has expired yet: the timer is set again for the nearest deadline left.
  ArmTimer();
}

// --- header ---------------------------------------------------------------------------------

void THttpClient::HeaderLine(const std::string& line, const std::string& lineEnd) {
  if (headerLineCount_ == 0) {
    inHeader_ = true;
    TriggerHeaderBegin();
  }
  ++headerLineCount_;
  // Line ends count too, so the bound covers the bytes the server actually sent.
  headerBytes_ += std::int64_t(line.size() + lineEnd.size());
  if (headerBytes_ > kHttpMaxHeaderBytes) {
    Fail(httpErrHeaderTooLarge, "HTTP header too large (over " +
                                    std::to_string(kHttpMaxHeaderBytes) + " bytes)");
    return;
  }
  // Checked on every header line, case-insensitively, before the status-line test, so "<html>" on
  // any line switches to the document.
  if (toolkit::UpperCase(line.substr(0, 6)) == "<HTML>") {
    // No header at all: the whole reply is the document, line ends included.
    if (contentType_.empty()) contentType_ = "text/html";
    inHeader_ = false;
    SetState(httpWaitingBody);
    lineHandler_ = LineHandler::Body;
    TriggerHeaderEnd();
    // The line itself is document content, so it goes out first; the rcvdCount_ bytes held in
    // rcvBuf_ then follow as body data.
    const std::string first = line + lineEnd;
    BodyData(first.data(), int(first.size()));
    if (rcvdCount_ > 0) BodyData(rcvBuf_, rcvdCount_);
    rcvdCount_ = 0;
    return;
  }
  if (headerLineCount_ == 1) {
    // Anything else must start with a status line: garbage or a bare document is no reply.
    if (!IsStatusLine(line)) {
      Fail(httpErrBadReply, "Invalid HTTP reply: no HTTP/1.x status line");
      return;
    }
    if (!HeaderCharsValid(line)) return;
    receivedHeader_.Add(line);
    // IsStatusLine has already checked the three digits, so stoi cannot throw: "HTTP/1.1 404 Not
    // Found" gives 404 and the reason "Not Found" from index 13.
    statusCode_ = std::stoi(line.substr(9, 3));
    reasonPhrase_ = line.size() > 13 ? line.substr(13) : std::string();
    if (OnHeaderData) OnHeaderData(this);
    return;
  }
  // The blank line that ends the header.
  if (line.empty()) {
    HeaderEnded();
    return;
  }
  if (!HeaderCharsValid(line)) return;
  receivedHeader_.Add(line);
  // A line without a colon is still kept in receivedHeader_ and reported, but sets nothing.
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    const std::string name = toolkit::LowerCase(line.substr(0, colon));
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    const std::string value = line.substr(v);
    if (name == "location") {
      locationSeen_ = true;
      // The new target is worked out as soon as the field arrives; it is followed only when the
      // header ends.
      if (!ComputeRedirect(value)) return;
    } else if (name == "content-length") {
      if (!ContentLengthField(value)) return;
    } else if (name == "transfer-encoding") {
      // Chunked framing is decoded; any other coding (gzip) would reach the caller as data.
      const std::string coding = toolkit::LowerCase(toolkit::Trim(value));
      if (coding == "chunked") {
        chunked_ = true;
      } else if (coding != "identity") {
        Fail(httpErrTransferCoding, "Unsupported Transfer-Encoding: " + coding);
        return;
      }
    } else if (name == "content-range") {
      // For "bytes 100-199/1000", dash is 9 and slash is 13, giving begin "100" and end "199";
      // dash >= 6 keeps the substring past the unit and its blank.
      const size_t dash = value.find('-');
      const size_t slash = value.find('/');
      if (dash != std::string::npos && dash >= 6) {
        contentRangeBegin_ = value.substr(6, dash - 6);
        contentRangeEnd_ = value.substr(
            dash + 1, slash == std::string::npos ? std::string::npos : slash - dash - 1);
      }
    } else if (name == "accept-ranges") {
      acceptRanges_ = value;
    } else if (name == "content-type") {
      contentType_ = toolkit::LowerCase(value);
    } else if (name == "www-authenticate") {
      authenticateHeaders_.Add(value);
    } else if (name == "set-cookie") {
      bool acceptCookie = true;
      TriggerCookie(value, acceptCookie);
    }
  }
  // Called for every header line that gets this far, whether or not it set anything.
  if (OnHeaderData) OnHeaderData(this);
}

bool THttpClient::HeaderCharsValid(const std::string& line) {
  const int c = ForbiddenHeaderChar(line);
  if (c < 0) return true;
  Fail(httpErrBadHeaderChar, toolkit::Format("Invalid HTTP reply: control character 0x%.2X in "
                                             "header line %d", c, headerLineCount_));
  return false;
}

// Digits only, below 2^63; a second field must agree with the first.
bool THttpClient::ContentLengthField(const std::string& value) {
  const std::string v = toolkit::Trim(value);
  std::int64_t n = -1;
  // 19 digits is the longest value that can fit in 63 bits; TryStrToInt64 rejects the longer ones
  // that still overflow.
  const bool digits = !v.empty() && v.size() <= 19 &&
                      std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  // A repeated field is accepted when it has the same value: "12" and then "012" both give 12.
  if (!digits || !toolkit::TryStrToInt64(v, n) || n < 0 ||
      (contentLength_ >= 0 && n != contentLength_)) {
    Fail(httpErrBadLength, "Invalid Content-Length: " + v.substr(0, 40));
    return false;
  }
  contentLength_ = n;
  return true;
}

void THttpClient::HeaderEnded() {
  inHeader_ = false;
  if (locationSeen_) {
    // The redirect count carries across the whole chain of replies; it reaches kHttpMaxRedirects
    // only by following that many redirects.
    if (redirectCount_ >= kHttpMaxRedirects) {
      Fail(httpErrTooManyRedirects,
           "Too many redirects (more than " + std::to_string(kHttpMaxRedirects) + ")");
      return;
    }
    ++redirectCount_;
    TriggerHeaderEnd();
    // Per-reply counters are reset and the close handler is swapped, so the close that follows
    // runs LocationSessionClosed, which prepares the next request.
    rcvdCount_ = 0;
    headerLineCount_ = bodyLineCount_ = 0;
    headerBytes_ = 0;
    ctrlSocket_->OnSessionClosed = [this](TObject* s, Word e) { LocationSessionClosed(s, e); };
    CloseConnection();
    return;
  }
  if (chunked_ && contentLength_ >= 0) {
    // Two framings at once: which one the server meant cannot be known.
    Fail(httpErrTransferCoding, "Invalid HTTP reply: both Transfer-Encoding and Content-Length");
    return;
  }
  // A HEAD reply, 204 and 304 never carry a document, whatever their Content-Length says.
  const bool noBody = requestType_ == httpHEAD || statusCode_ == 204 || statusCode_ == 304 ||
                      (statusCode_ >= 100 && statusCode_ < 200);
  // contentLength_ is -1 when no length was given, so such a reply also waits for a document,
  // ended by its last chunk or by the close.
  if (contentLength_ != 0 && !noBody) {
    const size_t dot = docName_.rfind('.');
    const std::string ext =
        dot == std::string::npos ? std::string() : toolkit::LowerCase(docName_.substr(dot));
    // With a text/html type, "setup.exe" becomes "setup.htm" and a name without a dot gets ".htm"
    // appended.
    if ((ext == ".exe" || ext.empty()) && contentType_ == "text/html") ReplaceExt(docName_, "htm");
    SetState(httpWaitingBody);
    lineHandler_ = LineHandler::Body;
    TriggerHeaderEnd();
    if (rcvdCount_ > 0) BodyData(rcvBuf_, rcvdCount_);
    rcvdCount_ = 0;
    // A 4xx or 5xx reply whose document is still incomplete after the buffered bytes gets its
    // connection closed instead of reading on.
    if (statusCode_ >= 400 && state_ == httpWaitingBody && !finishPosted_) CloseConnection();
    return;
  }
  TriggerHeaderEnd();
  // Nothing follows: close now, so the socket is free for the next request.
  Finish();
  CloseConnection();
}

// --- document -------------------------------------------------------------------------------

void THttpClient::BodyData(const char* data, int len) {
  // Bytes arriving after the request has finished are dropped.
  if (finishPosted_) return;
  if (chunked_) {
    ChunkedData(data, len);
    return;
  }
  DeliverBody(data, len);
}

void THttpClient::DeliverBody(const char* data, int len) {
  // Bytes past the announced length belong to no document.
  if (contentLength_ >= 0 && len > 0 && receivedCount_ + len > contentLength_)
    len = int(contentLength_ - receivedCount_);
  if (bodyLineCount_ == 0) TriggerDocBegin();
  // Counts delivered pieces, not lines; the chunked decoder reads a count of 0 as an empty
  // document.
  ++bodyLineCount_;
  receivedCount_ += len;
  if (ReceiveStream && len > 0) ReceiveStream->Write(data, len);
  TriggerDocData(data, len);
  // The whole document is here: the request ends without waiting for the server's close.
  if (contentLength_ >= 0 && receivedCount_ >= contentLength_ && state_ == httpWaitingBody &&
      !finishPosted_)
    EndDocument();
}

void THttpClient::EndDocument() {
  // The line handler is switched off first, so no further bytes are parsed while the end is being
  // reported.
  lineHandler_ = LineHandler::None;
  TriggerDocEnd();
  Finish();
  CloseConnection();
}

// --- redirects ------------------------------------------------------------------------------

bool THttpClient::ComputeRedirect(const std::string& valueIn) {
  if (HasControlChar(valueIn)) {
    Fail(httpErrBadUrl, "Invalid redirect location: control character");
    return false;
  }
  std::string value = valueIn;
  const std::string scheme = UrlScheme(value);
  if (!scheme.empty() && scheme != "http") {
    Fail(httpErrUnsupportedUrl, "Redirect to \"" + value.substr(0, 200) +
                                    "\" not followed: this client speaks plain HTTP only "
                                    "(no TLS)");
    return false;
  }
  if (!scheme.empty()) value = "http" + value.substr(scheme.size());  // "HTTP://" too
  const bool viaProxy = !proxy_.empty();
  // Through a proxy the origin host names the target; otherwise the connect host and port do, with
  // the port shown only when it is not 80.
  const std::string host = viaProxy ? hostName_ : connectHost_;
  const std::string portPart =
      (!viaProxy && connectPort_ != "80") ? ":" + connectPort_ : std::string();
  if (StartsWith(value, "/")) {
    location_ = "http://" + host + portPart + value;
    // Through a proxy the request line carries the absolute URL.
    path_ = viaProxy ? location_ : value;
  } else if (StartsWith(value, "http://")) {
    std::string path, proto, user, pass, h, port;
    ParseURL(value, path, proto, user, pass, h, port);
    // Credentials go only to the server they were given for: same host, same port.
    const bool sameServer = toolkit::LowerCase(h) == toolkit::LowerCase(hostName_) &&
                            PortOrDefault(port) == targetPort_;
    // Credentials inside the URL replace the stored ones; without them, the stored ones are kept
    // only for the same host and port.
    if (!user.empty() && !pass.empty()) {
      username_ = authUser_ = user;
      password_ = authPass_ = pass;
    } else if (!sameServer) {
      authUser_.clear();
      authPass_.clear();
    }
    hostName_ = h;
    targetPort_ = PortOrDefault(port);
    location_ = proto + "://" + h + (port.empty() ? std::string() : ":" + port) + path;
    if (viaProxy) {
      path_ = location_ + (path.empty() ? "/" : "");
    } else {
      connectHost_ = h;
      connectPort_ = PortOrDefault(port);
      path_ = path.empty() ? "/" : path;
    }
  } else if (viaProxy) {
    // A relative reference is resolved against the current path's directory: "/dir/page?x=1" with
    // "next" gives "/dir/next".
    path_ = PathDir(path_) + value;
    location_ = path_;
  } else {
    path_ = PathDir(path_) + value;
    location_ = "http://" + host + portPart + path_;
  }
  return true;
}

// Runs when the connection closes after a reply that carried Location: per-reply state is reset,
// POST becomes GET, and WM_HTTP_LOGIN starts the next request from the message loop.
void THttpClient::LocationSessionClosed(TObject*, Word) {
  std::string path, proto, user, pass, host, port;
  ParseURL(location_, path, proto, user, pass, host, port);
  docName_ = ReduceDocName(path.substr(0, path.find('#')));
  connected_ = false;
  locationSeen_ = false;
  if (requestType_ == httpPOST) requestType_ = httpGET;
  ctrlSocket_->OnSessionClosed = [this](TObject*, Word e) { SocketSessionClosed(e); };
  // Fired before receivedHeader_ is cleared, so the handler can still read the redirect reply's
  // header.
  if (OnLocationChange) OnLocationChange(this);
  receivedHeader_.Clear();
  headerLineCount_ = bodyLineCount_ = 0;
  contentLength_ = -1;
  contentType_.clear();
  statusCode_ = 0;
  readError_ = 0;
  chunked_ = false;
  chunkStep_ = ChunkStep::Size;
  chunkLine_.clear();
  chunkLeft_ = 0;
  if (!proxy_.empty()) connectPort_ = ProxyConnectPort();
  PostMessage(window_, WM_HTTP_LOGIN, 0, 0);
}

// --- end of the connection ------------------------------------------------------------------

void THttpClient::SocketSessionClosed(Word errorIn) {
  connected_ = false;
  if (finishPosted_ || state_ == httpReady) return;
  // With no error from the socket, a read error recorded earlier is used.
  const Word error = errorIn != 0 ? errorIn : readError_;
  if (state_ == httpConnecting && statusCode_ == 0) {
    // Closed before the session was up (a proxy hanging up): that is a failure, not a reply.
    requestDoneError_ = error != 0 ? error : Word(WSAECONNABORTED);
    statusCode_ = 404;
    reasonPhrase_ = "can't connect: connection closed (Error #" +
                    std::to_string(requestDoneError_) + ")";
  }
  // Closes started by this client skip the checks below; for a close by the server, the checks run
  // in order: socket error, no status line, open header, unfinished chunks, short length.
  const bool byServer = !closingByUs_;
  if (byServer && (state_ == httpWaitingHeader || state_ == httpWaitingBody)) {
    if (error != 0) {
      Fail(error, "connection lost: " + SocketErrorText(error) + " (Error #" +
                      std::to_string(error) + ")");
      return;
    }
    if (state_ == httpWaitingHeader && headerLineCount_ == 0) {
      Fail(httpErrBadReply, "Invalid HTTP reply: connection closed before the status line");
      return;
    }
    // A header cut off after a Location line is not a failure: the redirect is still followed
    // below.
    if (inHeader_ && !locationSeen_) {
      Fail(httpErrBadReply, "Invalid HTTP reply: connection closed inside the header");
      return;
    }
    if (state_ == httpWaitingBody && chunked_ && chunkStep_ != ChunkStep::Done) {
      Fail(httpErrCutShort, "Document cut short: the chunked reply ended before its last chunk");
      return;
    }
    // Without a length or chunking, the server's close is the normal end of the document.
    if (state_ == httpWaitingBody && contentLength_ >= 0 && receivedCount_ < contentLength_) {
      Fail(httpErrCutShort, "Document cut short: " + std::to_string(receivedCount_) + " of " +
                                std::to_string(contentLength_) + " bytes received");
      return;
    }
  }
  if (inHeader_) {
    inHeader_ = false;
    TriggerHeaderEnd();
    if (locationSeen_) {
      LocationSessionClosed(ctrlSocket_, error);
      return;
    }
  }
  // Document end is reported only when some part of the document was delivered.
  if (bodyLineCount_ > 0) TriggerDocEnd();
  Finish();
}

}  // namespace net
