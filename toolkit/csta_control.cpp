#include "toolkit/csta_control.h"

#include <cstdio>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QSocketNotifier>

#include "platform/text/control_characters.h"
#include "toolkit/controls.h"
#include "toolkit/csta_fields.h"

namespace toolkit {

namespace {

// How long a connect may take before the server counts as unreachable (real time: the
// operator waits on the button).
constexpr int kConnectTimeoutMs = 5000;

// Our own values go out as fields: a tab or a line break inside one would change the request,
// and any other control, in any encoding, would dial one number while another is shown.
bool FieldIsClean(const std::string& s) { return platform::HasNoControls(s); }

}  // namespace

TCSTA::TCSTA(TComponent* owner) : TComponent(owner) {}

TCSTA::~TCSTA() {
  *life_ = false;
  Disconnect();
}

bool TCSTA::ParseServerAddress(const std::string& text, std::string& host, int& port) {
  std::string t = text;
  while (!t.empty() && (t.back() == ' ')) t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(0, 1);
  port = kCstaDefaultPort;
  const size_t colon = t.rfind(':');
  if (colon != std::string::npos) {
    const std::string p = t.substr(colon + 1);
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    port = std::stoi(p);
    if (port < 1 || port > 65535) return false;
    t.erase(colon);
  }
  if (t.empty() || t.find_first_of(" \t\r\n/") != std::string::npos) return false;
  host = t;
  return true;
}

void TCSTA::Connect(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
    throw EOleError("CSTA: serveur " + host + " introuvable");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ::freeaddrinfo(res);
    throw EOleError(std::string("CSTA: ") + std::strerror(errno));
  }
  int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
  ::freeaddrinfo(res);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, kConnectTimeoutMs) == 1 ? 0 : -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (rc == 0 && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) {
      errno = err;
      rc = -1;
    }
  }
  if (rc != 0) {
    const std::string why = errno ? std::strerror(errno) : "time-out";
    ::close(fd);
    throw EOleError("CSTA: connexion au serveur " + host + ":" + std::to_string(port) + " impossible (" + why + ")");
  }
  fd_ = fd;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadReady(); });
}

void TCSTA::Disconnect() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
  pending_.clear();
  monitored_.clear();
  server_.clear();
}

void TCSTA::Send(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, kConnectTimeoutMs) == 1) continue;
    }
    if (n <= 0) {
      Drop();
      throw EOleError("CSTA: connexion au serveur perdue");
    }
    done += static_cast<size_t>(n);
  }
}

void TCSTA::CreateMonitoredObject(const std::string& serverAddress, const std::string& device) {
  std::string host;
  int port = 0;
  if (!ParseServerAddress(serverAddress, host, port)) throw EOleError("CSTA: adresse de serveur invalide \"" + serverAddress + "\"");
  if (device.empty() || !FieldIsClean(device)) throw EOleError("CSTA: poste invalide \"" + device + "\"");
  const std::string server = host + ":" + std::to_string(port);
  if (fd_ >= 0 && server != server_) Drop();
  if (fd_ < 0) {
    Connect(host, port);
    server_ = server;
  }
  // The component stands for one station: the one asked for last replaces any earlier one, whose
  // answers and events are no longer this component's, and which it never dials from again.
  const auto other = [&device](const std::string& d) { return d != device; };
  monitored_.erase(std::remove_if(monitored_.begin(), monitored_.end(), other), monitored_.end());
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), other), pending_.end());
  Send("MONITOR\t" + device);
  pending_.push_back(device);
}

void TCSTA::MakeCall(const std::string& number) {
  if (fd_ < 0 || monitored_.empty()) throw EOleError("CSTA: aucun poste sous surveillance");
  if (number.empty() || !FieldIsClean(number)) throw EOleError("CSTA: numéro invalide");
  Send("MAKECALL\t" + monitored_.front() + "\t" + number);
}

void TCSTA::ReadReady() {
  if (fd_ < 0) return;
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    ConnectionLost();
    return;
  }
  in_.append(buf, static_cast<size_t>(n));
  // A handler may destroy this component: stop as soon as it is gone.
  const std::shared_ptr<bool> life = life_;
  for (size_t nl; *life && fd_ >= 0 && (nl = in_.find('\n')) != std::string::npos;) {
    std::string line = in_.substr(0, nl);
    in_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    HandleLine(line);
  }
  // A server that never ends its line must not grow this buffer without bound.
  if (*life && fd_ >= 0 && in_.size() > kMaxLineBytes) {
    lastError_ = "CSTA: ligne du serveur " + server_ + " plus longue que " + std::to_string(kMaxLineBytes) +
                 " octets, connexion fermée";
    std::fprintf(stderr, "%s\n", lastError_.c_str());
    ConnectionLost();
  }
}

void TCSTA::ConnectionLost() {
  const std::vector<std::string> stations = monitored_;
  const std::shared_ptr<bool> life = life_;
  Disconnect();
  for (const auto& s : stations)
    if (*life) DispatchEvent(this, OnEFailed, this, s, std::string(), std::string());
  if (*life) DispatchEvent(this, OnConnectionLost, this);
}

void TCSTA::Drop() {
  const std::shared_ptr<bool> life = life_;
  Disconnect();
  if (*life) DispatchEvent(this, OnConnectionLost, this);
}

void TCSTA::HandleLine(const std::string& line) {
  auto f = SplitTabs(line);
  if (f[0] == "SR" && f.size() >= 3) {
    int code = -1;
    try {
      code = std::stoi(f[2]);
    } catch (...) {
      code = -1;
    }
    auto it = std::find(pending_.begin(), pending_.end(), f[1]);
    if (it == pending_.end()) return;  // an answer to nothing we asked
    pending_.erase(it);
    if (code == 0 && std::find(monitored_.begin(), monitored_.end(), f[1]) == monitored_.end())
      monitored_.push_back(f[1]);
    DispatchEvent(this, OnSRCreateMonitoredObject, this, code);
    return;
  }
  if (f[0] != "EV" || f.size() < 3) return;
  // Events of stations we do not monitor are not ours.
  if (std::find(monitored_.begin(), monitored_.end(), f[2]) == monitored_.end()) return;
  f.resize(std::max<size_t>(f.size(), 9));
  // The server's devices are numbers from a peer: handlers show and dial them as they come.
  for (size_t i = 3; i < f.size(); ++i) f[i] = platform::WithoutControls(f[i]);
  const std::string& ev = f[1];
  if (ev == "DELIVERED")
    DispatchEvent(this, OnEDelivered, this, f[3], f[4], f[5], f[6], f[7]);
  else if (ev == "QUEUED")
    DispatchEvent(this, OnEQueued, this, f[3], f[4], f[5], f[6], f[7]);
  else if (ev == "CLEARED")
    DispatchEvent(this, OnEConnectionCleared, this, f[3], f[4]);
  else if (ev == "FAILED")
    DispatchEvent(this, OnEFailed, this, f[3], f[4], f[5]);
  else if (ev == "BACKINSERVICE")
    DispatchEvent(this, OnEBackInService, this, f[3], f[4]);
  else if (ev == "CONFERENCE")
    DispatchEvent(this, OnEConference, this, f[3], f[4], f[5], f[6], f[7], f[8]);
}

}  // namespace toolkit
