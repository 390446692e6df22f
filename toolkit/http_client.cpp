// The blocking HTTP component over libcurl's multi interface: the transfer advances in short
// polls, and between them the anti-freeze pumps the program's messages.
#include "toolkit/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/sync/sync.h"
#include "toolkit/application.h"
#include "toolkit/sysutils.h"

namespace toolkit {

namespace {

std::vector<TAntiFreeze*> g_antiFreezes;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsSuccess(int code) { return code >= 200 && code < 300; }

// The statuses that send a request to another address (the ones libcurl follows).
bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool IsTlsFailure(CURLcode result) {
  switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct TBlockingHttp::Transfer {
  TBlockingHttp* owner = nullptr;
  TStream* stream = nullptr;
  CURL* easy = nullptr;
  std::int64_t received = 0;
  std::int64_t bytesSeen = 0;  // header and body, for the low-speed limit
  bool begun = false;
  bool refusedStatus = false;
  std::exception_ptr error;  // thrown by an event handler inside a callback
  std::string statusLine;
  std::string contentRange;  // of the last reply: a part of what was asked, never asked for
  std::uint64_t activity = 0;  // bytes came in: the idle time starts again

  int Status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
  }

  // A part of the content is not the content: nothing here asks for a range.
  bool Partial() const { return Status() == 206 || !contentRange.empty(); }

  void Begin() {
    if (begun) return;
    begun = true;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (owner->OnWorkBegin) owner->OnWorkBegin(owner, wmRead, length > 0 ? std::int64_t(length) : 0);
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    ++t->activity;
    t->bytesSeen += std::int64_t(n);
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      t->statusLine = line;
      t->contentRange.clear();
    } else if (line.size() > 14 && SameText(std::string_view(line).substr(0, 14), "Content-Range:")) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      t->contentRange = line;
    } else if ((line == "\r\n" || line == "\n") && IsSuccess(t->Status()) && !t->Partial()) {
      // The headers of the reply are complete: its length is known before the body comes.
      try {
        t->Begin();
      } catch (...) {
        t->error = std::current_exception();
        return 0;
      }
    }
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    ++t->activity;
    t->bytesSeen += std::int64_t(n);
    // An error page is no content: it never reaches the caller's stream.
    if (!IsSuccess(t->Status()) || t->Partial()) {
      t->refusedStatus = true;
      return 0;
    }
    try {
      t->Begin();
      t->stream->WriteBuffer(data, static_cast<std::int64_t>(n));
      t->received += static_cast<std::int64_t>(n);
      if (t->owner->OnWork) t->owner->OnWork(t->owner, wmRead, t->received);
    } catch (...) {
      t->error = std::current_exception();
      return 0;  // stops the transfer; the exception is raised once curl has returned
    }
    return n;
  }
};

TBlockingHttp::TBlockingHttp(TComponent* owner) : TComponent(owner) { GlobalInit(); }

TBlockingHttp::~TBlockingHttp() = default;

void TBlockingHttp::Get(const std::string& url, TStream& stream) {
  responseCode_ = 0;
  responseText_.clear();
  const std::string target = url.find("://") == std::string::npos ? "http://" + url : url;

  Transfer t;
  t.owner = this;
  t.stream = &stream;
  t.easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!t.easy || !multi) {
    if (t.easy) curl_easy_cleanup(t.easy);
    if (multi) curl_multi_cleanup(multi);
    throw EBlockingHttpSocketError("Out of memory");
  }
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, ("Accept: " + accept_).c_str());
  curl_easy_setopt(t.easy, CURLOPT_URL, target.c_str());
  curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // What came over TLS is never followed to where it would come in clear.
  const bool overTls = SameText(std::string_view(target).substr(0, 8), "https://");
  curl_easy_setopt(t.easy, CURLOPT_REDIR_PROTOCOLS_STR, overTls ? "https" : "http,https");
  curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(t.easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(t.easy, CURLOPT_USERAGENT, userAgent_.c_str());
  curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, handleRedirects_ ? 1L : 0L);
  curl_easy_setopt(t.easy, CURLOPT_MAXREDIRS, 15L);
  curl_easy_setopt(t.easy, CURLOPT_NOPROXY, "*");  // no proxy, whatever the environment says
  curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
  // Large reads, as the curl program makes them: the default 16 KiB costs a receive, a
  // callback and a progress event per 16 KiB.
  curl_easy_setopt(t.easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (connectTimeout_ > 0) curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeout_));
  if (allowCookies_) curl_easy_setopt(t.easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  curl_multi_add_handle(multi, t.easy);

  CURLcode result = CURLE_OK;
  bool timedOut = false, aborted = false;
  const char* timeoutText = "Read timed out.";
  // Limits on the tick clock (and the real one where this thread drives a driven clock).
  const platform::WaitLimit total(timeout_ > 0 ? timeout_ : platform::INFINITE_WAIT);
  platform::WaitLimit idle(readTimeout_ > 0 ? readTimeout_ : platform::INFINITE_WAIT);
  std::uint64_t activitySeen = t.activity;
  // The low-speed limit looks at consecutive windows of LowSpeedTime.
  platform::DWORD windowStart = platform::GetTickCount();
  std::int64_t windowBytes = 0;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    if (running == 0) {
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE) result = m->data.result;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 20, nullptr);
    TAntiFreeze::DoProcess();
    if (TAntiFreeze::ShouldAbort()) {
      aborted = true;
      break;
    }
    if (t.activity != activitySeen) {
      activitySeen = t.activity;
      idle = platform::WaitLimit(readTimeout_ > 0 ? readTimeout_ : platform::INFINITE_WAIT);
    }
    if (idle.Passed()) {
      timedOut = true;
      break;
    }
    const platform::DWORD now = platform::GetTickCount();
    if (total.Passed()) {
      timedOut = true;
      timeoutText = "Transfer timed out.";
      break;
    }
    if (lowSpeedLimit_ > 0 && lowSpeedTime_ > 0) {
      const platform::DWORD span = platform::TicksSince(windowStart, now);
      if (span >= static_cast<platform::DWORD>(lowSpeedTime_)) {
        const std::int64_t bytes = t.bytesSeen - windowBytes;
        if (bytes * 1000 < std::int64_t(lowSpeedLimit_) * std::int64_t(span)) {
          timedOut = true;
          timeoutText = "Transfer too slow.";
          break;
        }
        windowStart = now;
        windowBytes = t.bytesSeen;
      }
    }
  }
  responseCode_ = t.Status();
  responseText_ = t.statusLine;
  const bool partial = t.Partial();
  curl_multi_remove_handle(multi, t.easy);
  curl_easy_cleanup(t.easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);

  // The end is told whenever the beginning was, failure or not.
  auto end = [&] {
    if (t.begun && OnWorkEnd) OnWorkEnd(this, wmRead);
  };
  if (t.error) {
    end();
    std::rethrow_exception(t.error);
  }
  if (aborted) {
    end();
    throw EBlockingHttpAborted("Operation aborted.");
  }
  if (timedOut) {
    end();
    throw EBlockingHttpReadTimeout(timeoutText);
  }
  std::string statusText = responseText_.empty() ? "HTTP error " + std::to_string(responseCode_) : responseText_;
  if (!t.contentRange.empty()) statusText += " (" + t.contentRange + ")";
  // Whether not followed or refused on the way, a redirect left the page unread.
  if (IsRedirect(responseCode_) &&
      (t.refusedStatus || result == CURLE_OK || result == CURLE_UNSUPPORTED_PROTOCOL ||
       result == CURLE_TOO_MANY_REDIRECTS)) {
    end();
    throw EBlockingHttpRedirect(responseCode_, statusText);
  }
  if (t.refusedStatus || (result == CURLE_OK && (!IsSuccess(responseCode_) || partial))) {
    end();
    throw EBlockingHttpProtocolError(responseCode_, statusText);
  }
  if (result != CURLE_OK) {
    end();
    if (result == CURLE_PARTIAL_FILE) throw EBlockingHttpSocketError("Connection closed gracefully.");
    if (IsTlsFailure(result)) throw EBlockingHttpTlsError(errorText[0] ? errorText : curl_easy_strerror(result));
    throw EBlockingHttpSocketError(errorText[0] ? errorText : curl_easy_strerror(result));
  }
  // A reply without a body still has a beginning and an end.
  t.Begin();
  end();
}

// --- anti-freeze -----------------------------------------------------------------------------

TAntiFreeze::TAntiFreeze(TComponent* owner) : TComponent(owner) { g_antiFreezes.push_back(this); }

TAntiFreeze::~TAntiFreeze() {
  g_antiFreezes.erase(std::remove(g_antiFreezes.begin(), g_antiFreezes.end(), this), g_antiFreezes.end());
}

bool TAntiFreeze::DoProcess(bool force) {
  for (TAntiFreeze* a : g_antiFreezes) {
    if (!a->active_) continue;
    const platform::DWORD now = platform::GetTickCount();
    if (!force && a->pumped_ && a->idleTimeOut_ > 0 &&
        platform::TicksSince(a->lastPump_, now) < static_cast<platform::DWORD>(a->idleTimeOut_))
      return false;
    a->pumped_ = true;
    a->lastPump_ = now;
    platform::ProcessMessages();
    return true;
  }
  return false;
}

bool TAntiFreeze::ShouldAbort() { return Application && Application->Terminated(); }

}  // namespace toolkit
