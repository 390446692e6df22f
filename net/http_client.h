#pragma once
// HTTP/1.0 client component: one request at a time as an event-driven state machine on the
// main thread (look-up, connect, request, header, document), following "location" redirects;
// Get runs the same machine while pumping messages.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/line_socket.h"
#include "platform/sync/sync.h"
#include "toolkit/classes.h"
#include "toolkit/sysutils.h"

namespace net {

class EHttpException : public toolkit::Exception {
 public:
  EHttpException(std::string message, Word code) : Exception(std::move(message)), code_(code) {}
  Word ErrorCode() const { return code_; }

 private:
  Word code_;
};

enum THttpRequest { httpAbort = 0, httpGET = 1, httpPOST = 2, httpHEAD = 3 };
enum THttpState {
  httpReady = 0,
  httpStarting = 1,
  httpConnected = 2,
  httpDnsLookup = 3,
  httpConnecting = 4,
  httpWaitingHeader = 5,
  httpWaitingBody = 6
};

using THttpDataEvent = std::function<void(TObject* Sender, const void* Buffer, std::int32_t Len)>;
using THttpCommandEvent = std::function<void(TObject* Sender, std::string& S)>;
using TCookieRcvdEvent =
    std::function<void(TObject* Sender, const std::string& Data, bool& Accept)>;
using THttpRequestDone = std::function<void(TObject* Sender, THttpRequest RqType, Word Error)>;
using THttpSocksErrorEvent = TSocksErrorEvent;

// Messages of the client's own hidden window.
constexpr platform::UINT WM_HTTP_REQUEST_DONE = 1025;
constexpr platform::UINT WM_HTTP_SET_READY = 1026;
constexpr platform::UINT WM_HTTP_LOGIN = 1027;

constexpr int kHttpBufferSize = 8192;
// One receive of a long document (the kernel hands a burst over in one call).
constexpr int kHttpBodyReadSize = 256 * 1024;

// Codes of the client's own failures (EHttpException::ErrorCode, OnRequestDone's Error).
// Connection failures keep their Winsock codes (10060 for a time-out).
constexpr Word httpErrBusy = 1;
constexpr Word httpErrNothingToPost = 2;
constexpr Word httpErrLineTooLong = 4;
constexpr Word httpErrCutShort = 5;         // closed before Content-Length bytes arrived
constexpr Word httpErrBadLength = 6;        // Content-Length that is no byte count
constexpr Word httpErrBadReply = 7;         // no HTTP/1.x status line, or a header cut off
constexpr Word httpErrTransferCoding = 8;   // a transfer coding this client cannot read, or
                                            // chunked framing that is broken
constexpr Word httpErrTooManyRedirects = 9;
constexpr Word httpErrUnsupportedUrl = 10;  // a scheme other than http://
constexpr Word httpErrHeaderTooLarge = 11;
constexpr Word httpErrBadUrl = 12;          // control characters in the URL or a location
constexpr Word httpErrBadHeaderChar = 13;   // NUL or another control character (but tab) in
                                            // a reply header line
constexpr Word httpErrAborted = 12001;      // the application is closing

constexpr int kHttpMaxRedirects = 20;
constexpr std::int64_t kHttpMaxHeaderBytes = 1024 * 1024;

class THttpClient : public TComponent {
 public:
  explicit THttpClient(TComponent* owner = nullptr);
  ~THttpClient() override;

  // --- properties ---
  const std::string& URL() const { return url_; }
  void SetURL(const std::string& v) { url_ = v; }
  const std::string& LocalAddr() const { return localAddr_; }
  void SetLocalAddr(const std::string& v) { localAddr_ = v; }
  const std::string& Proxy() const { return proxy_; }
  void SetProxy(const std::string& v) { proxy_ = v; }
  const std::string& ProxyPort() const { return proxyPort_; }
  void SetProxyPort(const std::string& v) { proxyPort_ = v; }
  const std::string& Sender() const { return sender_; }
  void SetSender(const std::string& v) { sender_ = v; }
  const std::string& Agent() const { return agent_; }
  void SetAgent(const std::string& v) { agent_ = v; }
  const std::string& Accept() const { return accept_; }
  void SetAccept(const std::string& v) { accept_ = v; }
  const std::string& Reference() const { return reference_; }
  void SetReference(const std::string& v) { reference_ = v; }
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& v) { username_ = v; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  const std::string& ProxyUsername() const { return proxyUsername_; }
  void SetProxyUsername(const std::string& v) { proxyUsername_ = v; }
  const std::string& ProxyPassword() const { return proxyPassword_; }
  void SetProxyPassword(const std::string& v) { proxyPassword_ = v; }
  bool NoCache() const { return noCache_; }
  void SetNoCache(bool v) { noCache_ = v; }
  toolkit::TDateTime ModifiedSince() const { return modifiedSince_; }
  void SetModifiedSince(toolkit::TDateTime v) { modifiedSince_ = v; }
  const std::string& Cookie() const { return cookie_; }
  void SetCookie(const std::string& v) { cookie_ = v; }
  const std::string& ContentTypePost() const { return contentTypePost_; }
  void SetContentTypePost(const std::string& v) { contentTypePost_ = v; }
  const std::string& ContentRangeBegin() const { return contentRangeBegin_; }
  void SetContentRangeBegin(const std::string& v) { contentRangeBegin_ = v; }
  const std::string& ContentRangeEnd() const { return contentRangeEnd_; }
  void SetContentRangeEnd(const std::string& v) { contentRangeEnd_ = v; }
  const std::string& AcceptRanges() const { return acceptRanges_; }
  // Milliseconds of the tick clock; 0 means no limit. The connect time covers the look-up,
  // the connection and any SOCKS negotiation; the request time-out the whole request,
  // redirects included.
  int ConnectTimeout() const { return connectTimeout_; }
  void SetConnectTimeout(int ms) { connectTimeout_ = ms; }
  int Timeout() const { return timeout_; }
  void SetTimeout(int ms) { timeout_ = ms; }
  bool MultiThreaded() const { return multiThreaded_; }
  void SetMultiThreaded(bool v);
  // SOCKS settings, passed to the socket (again before every connection).
  const std::string& SocksServer() const { return socksServer_; }
  void SetSocksServer(const std::string& v);
  const std::string& SocksLevel() const { return socksLevel_; }
  void SetSocksLevel(const std::string& v);
  const std::string& SocksPort() const { return socksPort_; }
  void SetSocksPort(const std::string& v);
  const std::string& SocksUsercode() const { return socksUsercode_; }
  void SetSocksUsercode(const std::string& v);
  const std::string& SocksPassword() const { return socksPassword_; }
  void SetSocksPassword(const std::string& v);
  TSocksAuthentication SocksAuthentication() const { return socksAuthentication_; }
  void SetSocksAuthentication(TSocksAuthentication v);

  // --- run-time fields ---
  toolkit::TStream* ReceiveStream = nullptr;  // not owned
  toolkit::TStream* SendStream = nullptr;     // not owned
  std::int32_t StatusCode() const { return statusCode_; }
  const std::string& ReasonPhrase() const { return reasonPhrase_; }
  std::int64_t ContentLength() const { return contentLength_; }  // -1: none given
  const std::string& ContentType() const { return contentType_; }
  const std::string& Location() const { return location_; }
  const std::string& DocName() const { return docName_; }
  std::int64_t ReceivedCount() const { return receivedCount_; }
  std::int64_t SentCount() const { return sentCount_; }
  toolkit::TStringList& ReceivedHeader() { return receivedHeader_; }
  toolkit::TStringList& AuthenticateHeaders() { return authenticateHeaders_; }
  THttpState State() const { return state_; }
  THttpRequest RequestType() const { return requestType_; }
  TAsyncSocket& CtrlSocket() { return *ctrlSocket_; }

  // --- events ---
  toolkit::TNotifyEvent OnStateChange, OnSessionConnected, OnRequestHeaderBegin,
      OnRequestHeaderEnd, OnHeaderBegin, OnHeaderEnd, OnHeaderData, OnDocBegin, OnDocEnd,
      OnSendBegin, OnSendEnd, OnLocationChange, OnSocketError, OnTrace;
  THttpDataEvent OnDocData, OnSendData;
  THttpCommandEvent OnCommand;
  TCookieRcvdEvent OnCookie;
  THttpRequestDone OnRequestDone;
  TSessionConnected OnSocksConnected;
  TSocksAuthStateEvent OnSocksAuthState;
  THttpSocksErrorEvent OnSocksError;
  // Lines that arrive outside the header and body states.
  TDataAvailable OnDataAvailable;

  // --- operations ---
  void Get();
  void DoRequestSync(THttpRequest request);
  void DoRequestAsync(THttpRequest request);

 protected:
  virtual void SendCommand(const std::string& line);
  virtual void StartConnection();
  virtual void CloseConnection();
  virtual void ResetRequest();
  virtual void LocationSessionClosed(TObject* sender, Word error);
  virtual void TriggerCookie(const std::string& data, bool& accept);
  virtual void TriggerSessionConnected();
  virtual void TriggerRequestHeaderBegin();
  virtual void TriggerRequestHeaderEnd();
  virtual void TriggerHeaderBegin();
  virtual void TriggerHeaderEnd();
  virtual void TriggerDocBegin();
  virtual void TriggerDocData(const void* data, int len);
  virtual void TriggerDocEnd();
  virtual void TriggerSendBegin();
  virtual void TriggerSendData(const void* data, int len);
  virtual void TriggerSendEnd();
  virtual void WndProc(platform::Message& msg);

 private:
  enum class LineHandler { None, Header, Body };

  void SetState(THttpState s);
  void Finish();
  void SendRequest(const std::string& method);
  void SendNextChunk();
  void SocketSessionClosed(Word error);
  void SocketDataAvailable(Word error);
  void SocketSessionConnected(Word error);
  void SocketDnsLookupDone(Word error);
  void ConnectFailed(int error);
  void HandleLine(const std::string& line, const std::string& lineEnd);
  void HeaderLine(const std::string& line, const std::string& lineEnd);
  void BodyData(const char* data, int len);
  void DeliverBody(const char* data, int len);
  void ChunkedData(const char* data, int len);
  bool ChunkLine(const std::string& line);
  void HeaderEnded();
  bool ComputeRedirect(const std::string& value);
  bool ContentLengthField(const std::string& value);
  bool HeaderCharsValid(const std::string& line);  // false: the request failed
  void EndDocument();
  void Fail(Word code, const std::string& text);
  void ConnectTimedOut();
  void ArmTimer();
  void CheckDeadlines();
  std::string ProxyConnectPort() const;
  void ApplySocksSettings();

  TAsyncSocket* ctrlSocket_ = nullptr;  // owned through the component model
  platform::HWND window_ = nullptr;
  struct Slot;
  std::shared_ptr<Slot> slot_;

  std::string url_, localAddr_ = "0.0.0.0", proxy_, proxyPort_ = "80", sender_;
  std::string agent_ = "Mozilla/3.0 (compatible)";
  std::string accept_ = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  std::string reference_, username_, password_, proxyUsername_, proxyPassword_;
  bool noCache_ = false;
  toolkit::TDateTime modifiedSince_ = 0;
  std::string cookie_, contentTypePost_ = "application/x-www-form-urlencoded";
  std::string contentRangeBegin_, contentRangeEnd_, acceptRanges_;
  bool multiThreaded_ = false;
  std::string socksServer_, socksLevel_ = "5", socksPort_, socksUsercode_, socksPassword_;
  TSocksAuthentication socksAuthentication_ = socksNoAuthentication;

  std::int32_t statusCode_ = 0;
  std::string reasonPhrase_;
  std::int64_t contentLength_ = -1;
  std::string contentType_, location_, docName_;
  std::int64_t receivedCount_ = 0, sentCount_ = 0;
  toolkit::TStringList receivedHeader_, authenticateHeaders_;
  THttpState state_ = httpReady;
  THttpRequest requestType_ = httpGET;

  std::string requestHeader_;
  char rcvBuf_[kHttpBufferSize + 1] = {};
  int rcvdCount_ = 0;
  std::unique_ptr<char[]> bodyBuf_;  // kHttpBodyReadSize bytes, made for the first long document
  char sndBuf_[kHttpBufferSize + 1] = {};
  std::string connectHost_, connectPort_, hostName_, path_;
  Word requestDoneError_ = 0;
  bool connected_ = false, locationSeen_ = false, inHeader_ = false, sendingBody_ = false;
  bool finishPosted_ = false;
  bool closingByUs_ = false;   // the close that follows is ours, not the server's
  int connectTimeout_ = 10000, timeout_ = 30000;
  platform::DWORD requestStart_ = 0, connectStart_ = 0;
  int redirectCount_ = 0;
  std::int64_t headerBytes_ = 0;
  std::string targetPort_;          // port of the server asked (not the proxy's)
  std::string authUser_, authPass_;  // credentials of this request's current server
  Word readError_ = 0;              // a receive that failed with more than "would block"
  // Chunked transfer coding: where the decoder stands, the line it collects (a size line or a
  // trailer line) and the bytes left in the current chunk.
  enum class ChunkStep { Size, Data, DataEnd, Trailer, Done };
  bool chunked_ = false;
  ChunkStep chunkStep_ = ChunkStep::Size;
  std::string chunkLine_;
  std::int64_t chunkLeft_ = 0;
  int headerLineCount_ = 0, bodyLineCount_ = 0;
  LineHandler lineHandler_ = LineHandler::None;
  Word pendingErrorCode_ = 0;  // an error raised inside a socket event, raised again by Get
  std::string pendingErrorText_;
  std::string socksErrorText_;
};

}  // namespace net
