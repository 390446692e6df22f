/*
 * Runs a TCP listener on its own thread. That thread polls a self-pipe, the listening socket and
 * each client, splits client input into lines, answers MONITOR requests and records MAKECALL
 * requests. One mutex guards the client list together with the scripted results and the records
 * that the caller-side methods read or change, so Fire and DropConnections act on the clients from
 * the caller's thread. Stop wakes the thread through the pipe, joins it, then closes every
 * descriptor; Start calls Stop first, so a peer can be started again.
 */
#include "standin/csta/csta_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "toolkit/csta_fields.h"

namespace standin {

using toolkit::SplitTabs;

// A std::thread destroyed while still joinable would call std::terminate, so the thread is stopped
// and joined first.
CstaPeer::~CstaPeer() { Stop(); }

std::string CstaPeer::CleanField(const std::string& s) {
  std::string out = s;
  for (char& ch : out)
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  return out;
}

bool CstaPeer::SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE. Partial
    // sends loop until everything is out, and EINTR retries; any other error or a zero return
    // fails.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CstaPeer::Start(const std::string& host, int port) {
  Stop();
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    error_ = "bad address " + host;
    ::close(listen_);
    listen_ = -1;
    return false;
  }
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0) {
    error_ = std::strerror(errno);
    ::close(listen_);
    listen_ = -1;
    return false;
  }
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = std::strerror(errno);
    ::close(listen_);
    listen_ = -1;
    return false;
  }
  // Stop leaves stop_ true, so it must be cleared before the thread starts or the loop would end
  // at once.
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void CstaPeer::Stop() {
  if (thread_.joinable()) {
    // stop_ is set before the wake byte is written, so the loop test that follows the wake-up sees
    // it.
    stop_ = true;
    const char b = 0;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
  }
  // Descriptors are closed only after the join, so the thread never polls a closed or reused
  // descriptor.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : clients_) ::close(c.fd);
  clients_.clear();
  if (listen_ >= 0) ::close(listen_);
  listen_ = -1;
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void CstaPeer::Run() {
  while (!stop_) {
    std::vector<pollfd> fds;
    // Slot 0 is the wake pipe, slot 1 the listener, and slots from 2 on are the clients. The set
    // is rebuilt every round, so a client accepted now is polled from the next round on.
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listen_, POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake skips this round's other results; poll is level-triggered, so they are reported again
    // on the next call.
    if (fds[0].revents) {
      char buf[64];
      (void)!::read(wake_[0], buf, sizeof buf);
      continue;  // a stop, or a change of the connections
    }
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.push_back({fd, {}, {}});
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      // Clients are found by descriptor, because the list may have changed since the poll set was
      // built.
      auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd == fds[i].fd; });
      if (it == clients_.end()) continue;
      char buf[4096];
      const ssize_t n = ::recv(it->fd, buf, sizeof buf, 0);
      // 0 is an orderly close and a negative value an error; either one drops the client.
      if (n <= 0) {
        ::close(it->fd);
        clients_.erase(it);
        continue;
      }
      it->in.append(buf, static_cast<size_t>(n));
      // Handles each complete line and keeps the rest: "MONITOR\t201\r\nMAK" handles
      // "MONITOR\t201" and leaves "MAK". Stripping the CR accepts CRLF endings.
      for (size_t nl; (nl = it->in.find('\n')) != std::string::npos;) {
        std::string line = it->in.substr(0, nl);
        it->in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        HandleLine(*it, line);
      }
      // A client that never ends its line is cut off rather than grown without end.
      if (it->in.size() > 65536) {
        ::close(it->fd);
        clients_.erase(it);
      }
    }
  }
}

// Called with the mutex held.
void CstaPeer::HandleLine(Client& c, const std::string& line) {
  const auto f = SplitTabs(line);
  // Uses the scripted result, or 0 when none is set. Only a success adds the station to this
  // connection (once) and to monitors_ (on every request); the SR reply is sent either way.
  if (f[0] == "MONITOR" && f.size() >= 2) {
    const auto r = results_.find(f[1]);
    const int result = r == results_.end() ? 0 : r->second;
    if (result == 0) {
      if (std::find(c.stations.begin(), c.stations.end(), f[1]) == c.stations.end()) c.stations.push_back(f[1]);
      monitors_.push_back(f[1]);
    }
    SendAll(c.fd, "SR\t" + f[1] + "\t" + std::to_string(result) + "\n");
    if (OnCommand) OnCommand("MONITOR " + f[1] + " -> " + std::to_string(result));
  } else if (f[0] == "MAKECALL" && f.size() >= 3) {
    // Recorded as given, whether or not the station is monitored.
    calls_.push_back({f[1], f[2]});
    if (OnCommand) OnCommand("MAKECALL " + f[1] + " " + f[2]);
  } else if (OnCommand) {
    std::string shown = line.substr(0, 200);
    std::replace(shown.begin(), shown.end(), '\t', ' ');
    OnCommand("ignored " + shown);
  }
}

void CstaPeer::SetMonitorResult(const std::string& station, int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Affects later requests only; monitors already granted stay in place.
  results_[station] = result;
}

std::vector<std::string> CstaPeer::Monitors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitors_;
}

std::vector<CstaCallRequest> CstaPeer::CallRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int CstaPeer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(clients_.size());
}

int CstaPeer::Fire(const std::string& event, const std::string& station, const std::vector<std::string>& fields) {
  // Cleaning keeps a tab or line break inside a field from splitting the line.
  std::string line = "EV\t" + CleanField(event) + "\t" + CleanField(station);
  for (const auto& field : fields) line += "\t" + CleanField(field);
  line += "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  int sent = 0;
  for (auto& c : clients_)
    if (std::find(c.stations.begin(), c.stations.end(), station) != c.stations.end() && SendAll(c.fd, line)) ++sent;
  return sent;
}

void CstaPeer::DropConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The peer's thread sees the end of each connection and closes it.
  for (auto& c : clients_) {
    ::shutdown(c.fd, SHUT_RDWR);
    // Clearing the stations makes Fire skip the connection until the thread erases it.
    c.stations.clear();
  }
}

}  // namespace standin
