#pragma once
// A caller that writes its SIP requests itself, over UDP on loopback: what no agent of ours sends
// (another caller's Call-ID, one INVITE forked to several accounts, a burst of INVITE/CANCEL
// pairs) reaches the line's agent as the test writes it. It answers each final refusal of an
// INVITE with its ACK, as a caller's transaction must.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tapi/tapi.h"

namespace siptest {

// One INVITE and what names it: the account it is sent to ("sip:0556990001@127.0.0.1:5060"), the
// Call-ID, the caller's user part, display name and From tag, and the Via branch.
struct RawDialog {
  std::string target, callId, user, name, tag, branch;
};

// A UDP socket bound to a free port of the loopback address host: the socket, and *port set to its
// port; -1 when it cannot be had.
inline int OpenUdpOnLoopback(const std::string& host, int* port) {
  *port = 0;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

class RawSipCaller {
 public:
  ~RawSipCaller() {
    if (fd_ >= 0) ::close(fd_);
  }

  // A UDP socket on a free port of host.
  bool Open(const std::string& host) {
    host_ = host;
    fd_ = OpenUdpOnLoopback(host, &port_);
    return fd_ >= 0;
  }

  bool Invite(const RawDialog& d) {
    dialogs_.push_back(d);
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + host_ + "\r\ns=-\r\nc=IN IP4 " + host_ +
                            "\r\nt=0 0\r\nm=audio " + std::to_string(port_ + 2) +
                            " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    return SendTo(d.target, Request("INVITE", d) + "Contact: <sip:" + d.user + "@" + host_ + ":" +
                                        std::to_string(port_) +
                                        ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
                                        std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
  }

  bool Cancel(const RawDialog& d) { return SendTo(d.target, Request("CANCEL", d) + "Content-Length: 0\r\n\r\n"); }

  // Hangs up an answered dialog: its BYE goes to the contact and with the tag the agent's 200
  // gave (Await(d, 200) first; its ACK went out then).
  bool Bye(const RawDialog& d) {
    for (const Response& r : answers_)
      if (r.callId == d.callId && r.branch == d.branch)
        return SendTo(r.contact, InDialog("BYE", d, r, 2) + "Content-Length: 0\r\n\r\n");
    return false;
  }

  // Waits (10 s at most) for a response with that status to that request of the dialog; every
  // response that comes meanwhile is kept for later waits.
  ::testing::AssertionResult Await(const RawDialog& d, int status, const std::string& method = "INVITE") {
    // A CANCEL goes with its INVITE's branch; a request inside the dialog has a branch of its own.
    const std::string branch = method == "INVITE" || method == "CANCEL" ? d.branch : d.branch + "-" + method;
    const platform::WaitLimit limit(10000);
    for (;;) {
      for (auto it = responses_.begin(); it != responses_.end(); ++it)
        if (it->status == status && it->method == method && it->branch == branch && it->callId == d.callId) {
          responses_.erase(it);
          return ::testing::AssertionSuccess();
        }
      const int left = limit.Left();
      if (left == 0 || !Receive(left))
        return ::testing::AssertionFailure() << "no " << status << " to the " << method << " of " << d.user << " ("
                                             << d.branch << ")";
    }
  }

 private:
  struct Response {
    int status = 0;
    std::string method, branch, callId, to, contact;
  };

  // A request inside the dialog an answer opened (a branch of its own).
  std::string InDialog(const std::string& method, const RawDialog& d, const Response& r, int cseq) const {
    const std::string from = (d.name.empty() ? std::string() : "\"" + d.name + "\" ") + "<sip:" + d.user + "@" +
                             host_ + ">;tag=" + d.tag;
    return method + " " + r.contact + " SIP/2.0\r\nVia: SIP/2.0/UDP " + host_ + ":" + std::to_string(port_) +
           ";branch=" + d.branch + "-" + method + ";rport\r\nMax-Forwards: 70\r\nFrom: " + from + "\r\nTo: " + r.to +
           "\r\nCall-ID: " + d.callId + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
  }

  std::string Request(const std::string& method, const RawDialog& d) const {
    const std::string from = (d.name.empty() ? std::string() : "\"" + d.name + "\" ") + "<sip:" + d.user + "@" +
                             host_ + ">;tag=" + d.tag;
    return method + " " + d.target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + host_ + ":" + std::to_string(port_) +
           ";branch=" + d.branch + ";rport\r\nMax-Forwards: 70\r\nFrom: " + from + "\r\nTo: <" + d.target +
           ">\r\nCall-ID: " + d.callId + "\r\nCSeq: 1 " + method + "\r\n";
  }

  // "sip:user@host:port" -> its host and port.
  bool SendTo(const std::string& target, const std::string& message) {
    const size_t at = target.find('@'), colon = target.rfind(':');
    if (at == std::string::npos || colon == std::string::npos || colon < at) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, target.substr(at + 1, colon - at - 1).c_str(), &a.sin_addr) != 1) return false;
    return ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(message.size());
  }

  static std::string Header(const std::string& msg, const std::string& name) {
    size_t at = msg.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    at += name.size() + 3;
    while (at < msg.size() && msg[at] == ' ') ++at;
    return msg.substr(at, msg.find("\r\n", at) - at);
  }

  // One datagram (false when none came in time); a final refusal of an INVITE is acknowledged.
  bool Receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return true;
    const std::string msg(buf, static_cast<size_t>(n));
    if (msg.rfind("SIP/2.0 ", 0) != 0) return true;  // a request: not ours to answer here
    Response r;
    r.status = std::atoi(msg.c_str() + 8);
    const std::string cseq = Header(msg, "CSeq");
    r.method = cseq.substr(cseq.find(' ') + 1);
    const std::string via = Header(msg, "Via");
    const size_t b = via.find("branch=");
    if (b != std::string::npos) r.branch = via.substr(b + 7, via.find_first_of(";,", b) - b - 7);
    r.callId = Header(msg, "Call-ID");
    r.to = Header(msg, "To");
    const std::string contact = Header(msg, "Contact");
    const size_t lt = contact.find('<'), gt = contact.find('>');
    r.contact = lt == std::string::npos ? contact : contact.substr(lt + 1, gt - lt - 1);
    if (r.method == "INVITE" && r.status >= 200 && r.status < 300) {
      // An answer: acknowledged (once per dialog; a repeated 200 is acknowledged again).
      for (const RawDialog& d : dialogs_)
        if (d.callId == r.callId && d.branch == r.branch) {
          const std::string ack = InDialog("ACK", d, r, 1) + "Content-Length: 0\r\n\r\n";
          SendTo(r.contact, ack);
        }
      answers_.push_back(r);
    }
    if (r.method == "INVITE" && r.status >= 300) {
      const std::string ack = "ACK " + Header(msg, "To").substr(1, Header(msg, "To").find('>') - 1) +
                              " SIP/2.0\r\nVia: " + via + "\r\nMax-Forwards: 70\r\nFrom: " + Header(msg, "From") +
                              "\r\nTo: " + Header(msg, "To") + "\r\nCall-ID: " + r.callId +
                              "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
      ::sendto(fd_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
    responses_.push_back(r);
    return true;
  }

  std::string host_;
  int fd_ = -1;
  int port_ = 0;
  std::vector<Response> responses_, answers_;
  std::vector<RawDialog> dialogs_;
};

}  // namespace siptest
