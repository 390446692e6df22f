#pragma once
// The blocking HTTP component: a GET that returns only when the transfer is over, writing the
// body into a stream, with begin, progress and end events. While it blocks, the anti-freeze
// component (when one is active) keeps the program's windows alive by pumping messages.
#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/classes.h"
#include "toolkit/component.h"
#include "toolkit/exception.h"

namespace toolkit {

// Every failure of a transfer.
class EBlockingHttpError : public Exception {
 public:
  using Exception::Exception;
};
// Connection refused, name not found, the peer closing too early, a malformed reply.
class EBlockingHttpSocketError : public EBlockingHttpError {
 public:
  using EBlockingHttpError::EBlockingHttpError;
};
// The TLS handshake failed: the peer's certificate was not trusted (unknown authority,
// another name, expired) or the peer does not speak TLS.
class EBlockingHttpTlsError : public EBlockingHttpSocketError {
 public:
  using EBlockingHttpSocketError::EBlockingHttpSocketError;
};
// No data for longer than the read time-out, a transfer longer than the total time-out, or
// one slower than the low-speed limit.
class EBlockingHttpReadTimeout : public EBlockingHttpError {
 public:
  using EBlockingHttpError::EBlockingHttpError;
};
// The server answered with a status outside 2xx.
class EBlockingHttpProtocolError : public EBlockingHttpError {
 public:
  EBlockingHttpProtocolError(int code, const std::string& message)
      : EBlockingHttpError(message), code_(code) {}
  int ErrorCode() const { return code_; }

 private:
  int code_;
};
// The server sent the request elsewhere (301, 302, 303, 307, 308) and the component did not go
// there: redirects are not followed, or this one was refused (TLS to plain http, too many).
// The page was not read, which is not the same as a page that does not exist.
class EBlockingHttpRedirect : public EBlockingHttpProtocolError {
 public:
  using EBlockingHttpProtocolError::EBlockingHttpProtocolError;
};
// The program was ended while the transfer ran.
class EBlockingHttpAborted : public EBlockingHttpError {
 public:
  using EBlockingHttpError::EBlockingHttpError;
};

enum TWorkMode { wmRead, wmWrite };

class TBlockingHttp : public TComponent {
 public:
  explicit TBlockingHttp(TComponent* owner = nullptr);
  ~TBlockingHttp() override;

  // Request settings.
  const std::string& UserAgent() const { return userAgent_; }
  void SetUserAgent(const std::string& v) { userAgent_ = v; }
  const std::string& Accept() const { return accept_; }
  void SetAccept(const std::string& v) { accept_ = v; }
  bool AllowCookies() const { return allowCookies_; }
  void SetAllowCookies(bool v) { allowCookies_ = v; }
  bool HandleRedirects() const { return handleRedirects_; }
  void SetHandleRedirects(bool v) { handleRedirects_ = v; }
  // Milliseconds of the tick clock without data before giving up; 0: no limit.
  int ReadTimeout() const { return readTimeout_; }
  void SetReadTimeout(int ms) { readTimeout_ = ms; }
  // Milliseconds of the tick clock for the whole transfer, connection included; 0: no limit.
  // Unlike the read time-out, a server that sends a byte now and then cannot stretch it.
  int Timeout() const { return timeout_; }
  void SetTimeout(int ms) { timeout_ = ms; }
  // Bytes per second the transfer must average over every LowSpeedTime milliseconds of the
  // tick clock; 0 (either): no limit.
  int LowSpeedLimit() const { return lowSpeedLimit_; }
  void SetLowSpeedLimit(int bytesPerSecond) { lowSpeedLimit_ = bytesPerSecond; }
  int LowSpeedTime() const { return lowSpeedTime_; }
  void SetLowSpeedTime(int ms) { lowSpeedTime_ = ms; }
  // Milliseconds to establish the connection; 0: libcurl's default.
  int ConnectTimeout() const { return connectTimeout_; }
  void SetConnectTimeout(int ms) { connectTimeout_ = ms; }
  // GET of url (scheme http:// or https://; "http://" is assumed when none is given). Over
  // https the peer's certificate and name are checked against the system's trust store, and a
  // redirect never leads to plain http. The body goes into stream from its position; nothing
  // of an error reply is written, nor of a part (206, or a Content-Range) that no range asked
  // for: that is an EBlockingHttpProtocolError with the status line and the range. Raises an
  // EBlockingHttpError descendant on any failure.
  void Get(const std::string& url, TStream& stream);
  // Status code and status line of the last reply (0 and "" before any).
  int ResponseCode() const { return responseCode_; }
  const std::string& ResponseText() const { return responseText_; }

  // Begin: the expected byte count (0 when the server did not say). Work: bytes so far.
  std::function<void(TObject* Sender, TWorkMode mode, std::int64_t workCountMax)> OnWorkBegin;
  std::function<void(TObject* Sender, TWorkMode mode, std::int64_t workCount)> OnWork;
  std::function<void(TObject* Sender, TWorkMode mode)> OnWorkEnd;

 private:
  struct Transfer;
  std::string userAgent_ = "Mozilla/3.0 (compatible)";
  std::string accept_ = "text/html, */*";
  bool allowCookies_ = true;
  bool handleRedirects_ = false;
  int readTimeout_ = 0;
  int timeout_ = 0;
  int lowSpeedLimit_ = 0;
  int lowSpeedTime_ = 0;
  int connectTimeout_ = 0;
  int responseCode_ = 0;
  std::string responseText_;
};

// Keeps the windows responsive while a blocking call runs in the main thread: the blocking
// components call TAntiFreeze::DoProcess between their waits.
class TAntiFreeze : public TComponent {
 public:
  explicit TAntiFreeze(TComponent* owner = nullptr);
  ~TAntiFreeze() override;
  bool Active() const { return active_; }
  void SetActive(bool v) { active_ = v; }
  // At most one pump per IdleTimeOut milliseconds of the tick clock (0: every call).
  int IdleTimeOut() const { return idleTimeOut_; }
  void SetIdleTimeOut(int ms) { idleTimeOut_ = ms; }

  // Pumps pending messages once when an active anti-freeze exists and it is due; force
  // ignores IdleTimeOut. Returns true when it pumped.
  static bool DoProcess(bool force = false);
  // True once the program has been asked to end (the blocking call should give up).
  static bool ShouldAbort();

 private:
  bool active_ = true;
  int idleTimeOut_ = 0;
  std::uint32_t lastPump_ = 0;
  bool pumped_ = false;
};

}  // namespace toolkit
