// Netstring framing, the agent's JSON messages and the control connection's reader thread.
#include "platform/tapi/tapi_sip_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/text/control_characters.h"

namespace platform::tapisim {

// The length is the payload's byte count in decimal, so "abc" becomes "3:abc," and an empty
// payload becomes "0:,".
std::string NetstringEncode(const std::string& payload) {
  return std::to_string(payload.size()) + ":" + payload + ",";
}

void NetstringReader::Feed(const char* data, size_t n) {
  if (!broken_) buffer_.append(data, n);
}

// This gives one payload per call, but only once its whole frame is buffered. It returns nullopt
// while bytes are still missing, and also once the stream is broken. Broken is sticky: Feed then
// drops everything, so the caller ends the connection.
std::optional<std::string> NetstringReader::Next() {
  if (broken_) return std::nullopt;
  size_t colon = buffer_.find(':');
  if (colon == std::string::npos) {
    // Only digits may come before the colon, and not more than a length can need.
    if (buffer_.size() > 8 || buffer_.find_first_not_of("0123456789") != std::string::npos) broken_ = true;
    return std::nullopt;
  }
  // This rejects an empty length, more than 8 digits (which keeps stoul well inside its range) and
  // any non-digit before the colon.
  if (colon == 0 || colon > 8 || buffer_.find_first_not_of("0123456789") < colon) {
    broken_ = true;
    return std::nullopt;
  }
  const size_t length = std::stoul(buffer_.substr(0, colon));
  if (length > kMaxPayload) {
    broken_ = true;
    return std::nullopt;
  }
  // A frame needs the length digits, the colon, the payload and the comma. For "3:abc," the colon
  // is at 1, so 1+1+3+1 = 6 bytes.
  if (buffer_.size() < colon + 1 + length + 1) return std::nullopt;
  if (buffer_[colon + 1 + length] != ',') {
    broken_ = true;
    return std::nullopt;
  }
  std::string payload = buffer_.substr(colon + 1, length);
  // Only the consumed frame is removed, so a following frame already in the buffer is returned by
  // the next call.
  buffer_.erase(0, colon + 1 + length + 1);
  return payload;
}

namespace {
// A missing key or a value that is not a string both give "".
std::string Text(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? v.toString().toStdString() : std::string();
}
}  // namespace

bool ParseSipMessage(const std::string& payload, SipMessage& out) {
  // The agent copies a caller's bytes into its events as they came: one that is no UTF-8 would
  // make the whole event unreadable, and the call with it.
  const std::string text = WellFormedUtf8(payload);
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text.data(), static_cast<int>(text.size())), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  const QJsonObject o = doc.object();
  // Resetting first keeps fields of a previous message out of this one. Flags that are missing or
  // not booleans read as false.
  out = SipMessage{};
  out.event = o.value("event").toBool(false);
  out.response = o.value("response").toBool(false);
  out.ok = o.value("ok").toBool(false);
  out.type = Text(o, "type");
  out.eventClass = Text(o, "class");
  out.accountAor = Text(o, "accountaor");
  out.direction = Text(o, "direction");
  out.peerUri = Text(o, "peeruri");
  out.peerName = Text(o, "peerdisplayname");
  out.callId = Text(o, "id");
  out.param = Text(o, "param");
  out.data = Text(o, "data");
  out.token = Text(o, "token");
  return true;
}

std::string SipCommand(const std::string& command, const std::string& params, const std::string& token) {
  QJsonObject o;
  o.insert("command", QString::fromStdString(command));
  // Params are left out of the object when empty. The token is what the reply is matched by.
  if (!params.empty()) o.insert("params", QString::fromStdString(params));
  o.insert("token", QString::fromStdString(token));
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

namespace {
// The agent colours its terminal output: escape sequences out.
std::string WithoutEscapes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An ESC [ sequence is dropped up to and including its first letter, which the loop's ++i
    // skips. So "\x1b[31mOK" gives "OK". A sequence with no letter drops the rest of the text.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}
}  // namespace

// Each line's first word is taken as the address, after an optional ">" marker. Only sip: and
// sips: lines count. States other than OK, ERR and zzz map to "", and a repeated address keeps its
// last state.
std::map<std::string, std::string> SipRegistrationStates(const std::string& reginfo) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  const std::string text = WithoutEscapes(reginfo);
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::istringstream line(text.substr(at, end - at));
    at = end + 1;
    std::string aor, state;
    line >> aor;
    if (aor == ">") line >> aor;  // the agent's current account
    if (aor.rfind("sip:", 0) != 0 && aor.rfind("sips:", 0) != 0) continue;
    line >> state;
    out[aor] = state == "OK" || state == "ERR" || state == "zzz" ? state : "";
  }
  return out;
}

bool SipRegistrationFailureLine(const std::string& line, std::string& aor, std::string& reason) {
  const std::string text = WithoutEscapes(line);
  if (text.rfind("reg: ", 0) != 0) return false;
  // The search starts after "reg: ", and an address such as "sip:a@b" has no ": ". So "reg:
  // sip:a@b: 403 Forbidden (srv)" splits into "sip:a@b" and "403 Forbidden (srv)".
  const size_t sep = text.find(": ", 5);
  if (sep == std::string::npos) return false;
  aor = text.substr(5, sep - 5);
  reason = text.substr(sep + 2);
  // The agent adds the registrar's own name in brackets, "()" when it gave none: not the reason.
  while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
  if (!reason.empty() && reason.back() == ')') {
    // This walks back from the final ')' and cuts at its matching '('. "403 Forbidden (srv)"
    // becomes "403 Forbidden". With no match the reason stays whole.
    int depth = 0;
    for (size_t i = reason.size(); i-- > 0;) {
      depth += reason[i] == ')' ? 1 : reason[i] == '(' ? -1 : 0;
      if (depth == 0) {
        reason.resize(i);
        break;
      }
    }
  }
  while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
  return !aor.empty() && !reason.empty();
}

SipControl::SipControl(EventHandler onEvent, std::function<void()> onClosed)
    : onEvent_(std::move(onEvent)), onClosed_(std::move(onClosed)) {}

SipControl::~SipControl() { Close(); }

// boundSocket is owned from here on: it is closed on every failure path and kept as the connection
// on success. Calling this while already connected returns false.
bool SipControl::Connect(const std::string& host, int port, int boundSocket) {
  if (fd_ >= 0) {
    if (boundSocket >= 0) ::close(boundSocket);
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    if (boundSocket >= 0) ::close(boundSocket);
    return false;
  }
  int fd = boundSocket >= 0 ? boundSocket : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The pipe lets Close wake the reader out of its poll. The reader thread starts last, once fd_
  // and the pipe are valid.
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  closed_ = false;
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

bool SipControl::Send(const std::string& command, const std::string& params, ReplyHandler onReply) {
  // The lock is held from sending to storing the handler. The reader looks replies up under the
  // same lock, so an immediate reply cannot miss its handler.
  std::lock_guard<std::mutex> lk(mu_);
  if (fd_ < 0 || closed_) return false;
  // Tokens run "c0", "c1" and so on, so each command's reply is told apart by its token.
  const std::string token = "c" + std::to_string(nextToken_++);
  const std::string frame = NetstringEncode(SipCommand(command, params, token));
  size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  if (onReply) replies_[token] = std::move(onReply);
  return true;
}

// This runs on the reader thread, and every handler is called there. Handlers run outside mu_, so
// they may call Send. They cannot call Close, which joins this thread.
void SipControl::ReadLoop() {
  NetstringReader reader;
  char buf[8192];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;  // Close()
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.Feed(buf, static_cast<size_t>(n));
    while (auto payload = reader.Next()) {
      SipMessage m;
      // A payload that is not a JSON object is skipped. Its frame was already consumed whole, so
      // the next one is read correctly.
      if (!ParseSipMessage(*payload, m)) continue;  // not ours to understand; the stream stays in step
      if (m.response) {
        ReplyHandler h;
        {
          std::lock_guard<std::mutex> lk(mu_);
          auto it = replies_.find(m.token);
          if (it != replies_.end()) {
            h = std::move(it->second);
            replies_.erase(it);
          }
        }
        if (h) h(m.ok, m.data);
      } else if (m.event && onEvent_) {
        onEvent_(m);
      }
    }
    // Broken framing ends the connection, since there is no later frame boundary to resume from.
    if (reader.Broken()) break;
  }
  // exchange reports whether Close had already set closed_. onClosed_ runs only when the
  // connection ended by itself. Commands still waiting get (false, "connection closed") either
  // way.
  const bool byClose = closed_.exchange(true);
  std::map<std::string, ReplyHandler> orphans;
  {
    std::lock_guard<std::mutex> lk(mu_);
    orphans.swap(replies_);
  }
  for (auto& [token, h] : orphans)
    if (h) h(false, "connection closed");
  if (!byClose && onClosed_) onClosed_();
}

void SipControl::Close() {
  if (fd_ < 0) return;
  // closed_ is set before the wake byte, so the ending loop sees it and skips onClosed_.
  closed_ = true;
  if (wakeFd_[1] >= 0) {
    char c = 0;
    (void)!::write(wakeFd_[1], &c, 1);
  }
  // The join comes before closing fd_, so the reader never polls a descriptor that is closed or
  // already reused.
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> lk(mu_);
  ::close(fd_);
  fd_ = -1;
  for (int& w : wakeFd_) {
    if (w >= 0) ::close(w);
    w = -1;
  }
}

}  // namespace platform::tapisim
