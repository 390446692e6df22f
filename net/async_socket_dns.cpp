// Name look-up: asynchronous (reported through OnDnsLookupDone) and the synchronous
// resolution of Addr, Port and Proto.
#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "net/async_socket.h"
#include "toolkit/sysutils.h"

namespace net {

using namespace platform;

bool IsDottedAddress(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  if (i < n && text[i] == '.') return false;
  int dots = 0;
  long number = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '.') {
      ++dots;
      if (dots > 3 || number > 255) return false;
      number = 0;
      if (i + 1 >= n || !std::isdigit(static_cast<unsigned char>(text[i + 1]))) return false;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      number = number * 10 + (c - '0');
      if (number > 255) return false;
    } else {
      // only trailing blanks may follow
      while (i < n && text[i] == ' ') ++i;
      if (i < n) return false;
      break;
    }
    ++i;
  }
  return dots == 3 && number <= 255;
}

// Skips leading blanks and reads digits up to the first other character: "8080abc" gives 8080, a
// text with no digits gives 0, and "99999999999" saturates to 2147483647.
int LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  long v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    v = v * 10 + (text[i] - '0');
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;  // saturate instead of overflowing
    ++i;
  }
  return static_cast<int>(v);
}

// Returns the address in network byte order. The length check runs before trimming. A dotted
// address is converted directly; any other name goes to gethostbyname, and only the first address
// of its answer is used.
in_addr_t AsyncSocketResolveHost(const std::string& hostIn) {
  if (hostIn.empty() || hostIn.size() > 256)
    throw ESocketException("AsyncSocketResolveHost: '" + hostIn + "' Invalid Hostname.");
  LoadWinsock();
  const std::string host = toolkit::Trim(hostIn);
  if (IsDottedAddress(host)) {
    const platform::u_long a = platform::inet_addr(host.c_str());
    // inet_addr answers INADDR_NONE both for bad input and for the broadcast address, so only the
    // literal broadcast text may pass with that value.
    if (a == INADDR_NONE && host != "255.255.255.255")
      throw ESocketException("AsyncSocketResolveHost: '" + host + "' Invalid IP address.");
    return a;
  }
  hostent* he = platform::gethostbyname(host.c_str());
  if (!he || !he->h_addr_list || !he->h_addr_list[0])
    throw ESocketException(toolkit::Format(
        "AsyncSocketResolveHost: Cannot convert host address '%s', Error #%d", host,
        WSAGetLastError()));
  in_addr_t a;
  std::memcpy(&a, he->h_addr_list[0], 4);
  return a;
}

// A port starting with a digit is read as a number and the rest is ignored ("8080/x" gives 8080).
// Any other text is a service name looked up for the protocol, and its port comes back in network
// order.
std::uint16_t AsyncSocketResolvePort(const std::string& port, const std::string& proto) {
  if (port.empty() || port.size() >= 32) throw ESocketException("AsyncSocketResolvePort: Invalid Port.");
  if (proto.empty() || proto.size() >= 32)
    throw ESocketException("AsyncSocketResolvePort: Invalid Proto.");
  if (std::isdigit(static_cast<unsigned char>(port[0]))) {
    const int n = LeadingNumber(port);
    // A number beyond 16 bits would silently become another port.
    if (n > 65535) throw ESocketException("AsyncSocketResolvePort: Invalid Port.");
    return static_cast<std::uint16_t>(n);
  }
  LoadWinsock();
  const std::string p = toolkit::Trim(port), pr = toolkit::Trim(proto);
  // A protocol of only blanks trims to empty and is passed as null, so the service may match under
  // any protocol.
  servent* se = platform::getservbyname(p.c_str(), pr.empty() ? nullptr : pr.c_str());
  if (!se)
    throw ESocketException(toolkit::Format(
        "AsyncSocketResolvePort: Cannot convert port '%s', Error #%d", port, WSAGetLastError()));
  return ntohs(static_cast<std::uint16_t>(se->s_port));
}

int AsyncSocketResolveProto(const std::string& protoIn) {
  if (protoIn.empty() || protoIn.size() >= 32)
    throw ESocketException("AsyncSocketResolveProto: Invalid Protocol.");
  const std::string proto = toolkit::Trim(protoIn);
  if (!proto.empty() && std::isdigit(static_cast<unsigned char>(proto[0])))
    return LeadingNumber(proto);
  LoadWinsock();
  // The two names every connection uses: no need to read the protocols file each time.
  if (proto == "tcp") return IPPROTO_TCP;
  if (proto == "udp") return IPPROTO_UDP;
  // Other names, and "TCP" in capitals, are looked up in the protocol database.
  protoent* pe = platform::getprotobyname(proto.c_str());
  if (!pe)
    throw ESocketException(toolkit::Format(
        "AsyncSocketResolveProto: Cannot convert protocol '%s', Error #%d", proto,
        WSAGetLastError()));
  return pe->p_proto;
}

// The outcome arrives through FireDnsLookupDone: synchronously for an empty name or a literal
// address, and later through HandleHostByName for a real look-up. A missing window or a request
// that cannot start only reports an error.
void TCustomAsyncSocket::DnsLookup(const std::string& hostName) {
  if (hostName.empty()) {
    ReportError("DNS lookup: invalid host name.");
    FireDnsLookupDone(WSAEINVAL);
    return;
  }
  LoadWinsock();
  // Once the earlier request is cancelled, a late reply to it no longer matches the pending
  // handle.
  if (dnsLookupHandle_) {
    platform::WSACancelAsyncRequest(dnsLookupHandle_);
    dnsLookupHandle_ = 0;
  }
  dnsResult_.clear();
  dnsResultList_.Clear();
  const platform::u_long a = platform::inet_addr(hostName.c_str());
  if (a != INADDR_NONE) {
    in_addr ia;
    ia.s_addr = a;
    dnsResult_ = platform::inet_ntoa(ia);
    FireDnsLookupDone(0);
    return;
  }
  if (!window_) {
    ReportError("DnsLookup: Window not assigned");
    return;
  }
  // Cleared first so that only a reply dispatched while WSAAsyncGetHostByName is still running,
  // with the handle still 0, is held. That reply is replayed below once the handle is set.
  earlyReply_.held = false;
  dnsLookupHandle_ = platform::WSAAsyncGetHostByName(window_, WM_ASYNCGETHOSTBYNAME,
                                                     hostName.c_str(), dnsLookupBuffer_,
                                                     sizeof dnsLookupBuffer_);
  if (dnsLookupHandle_ == 0) {
    ReportErrorFmt(toolkit::Format("%s: can't start DNS lookup, error #%d", hostName,
                                   WSAGetLastError()));
    return;
  }
  if (earlyReply_.held) {
    earlyReply_.held = false;
    HandleHostByName(earlyReply_.msg);
  }
}

// A reply with another handle belongs to a cancelled request and is ignored. On success, the
// hostent that Winsock built in dnsLookupBuffer_ gives every address as dotted text, and the first
// becomes DnsResult.
void TCustomAsyncSocket::HandleHostByName(const Message& msg) {
  if (dnsLookupHandle_ == 0) {
    // The reply overtook the return of the request: keep it for DnsLookup.
    earlyReply_.msg = msg;
    earlyReply_.held = true;
    return;
  }
  if (HANDLE(msg.wParam) != dnsLookupHandle_) return;
  dnsLookupHandle_ = 0;
  const Word err = Word(WSAGETASYNCERROR(msg.lParam));
  if (err == 0) {
    const auto* he = reinterpret_cast<const hostent*>(dnsLookupBuffer_);
    for (char** p = he->h_addr_list; p && *p; ++p) {
      in_addr ia;
      std::memcpy(&ia.s_addr, *p, 4);
      dnsResultList_.Add(platform::inet_ntoa(ia));
    }
    if (dnsResultList_.Count() > 0) dnsResult_ = dnsResultList_.Strings(0);
  }
  FireDnsLookupDone(err);
}

// Same flow as DnsLookup, but for an address-to-name query. The input must be a literal IPv4
// address, and its four bytes are sent in network order.
void TCustomAsyncSocket::ReverseDnsLookup(const std::string& hostAddr) {
  if (hostAddr.empty() || hostAddr.size() > 256) {
    ReportError("ReverseDnsLookup: Invalid host name.");
    FireDnsLookupDone(WSAEINVAL);
    return;
  }
  LoadWinsock();
  if (dnsLookupHandle_) {
    platform::WSACancelAsyncRequest(dnsLookupHandle_);
    dnsLookupHandle_ = 0;
  }
  dnsResult_.clear();
  dnsResultList_.Clear();
  const platform::u_long a = platform::inet_addr(hostAddr.c_str());
  if (a == INADDR_NONE && toolkit::Trim(hostAddr) != "255.255.255.255") {
    // Not an address: looking up the broadcast address instead would be a wrong answer.
    ReportError("ReverseDnsLookup: Invalid host name.");
    FireDnsLookupDone(WSAEINVAL);
    return;
  }
  if (!window_) {
    ReportError("ReverseDnsLookup: Window not assigned");
    return;
  }
  dnsLookupHandle_ = platform::WSAAsyncGetHostByAddr(window_, WM_ASYNCGETHOSTBYADDR,
                                                     reinterpret_cast<const char*>(&a), 4, AF_INET,
                                                     dnsLookupBuffer_, sizeof dnsLookupBuffer_);
  if (dnsLookupHandle_ == 0)
    ReportErrorFmt(toolkit::Format("%s: can't start DNS lookup, error #%d", hostAddr,
                                   WSAGetLastError()));
}

// A reply that arrives while no request is pending is dropped, not held. The result is the host's
// name, which is also the only list entry.
void TCustomAsyncSocket::HandleHostByAddr(const Message& msg) {
  if (dnsLookupHandle_ == 0 || HANDLE(msg.wParam) != dnsLookupHandle_) return;
  dnsLookupHandle_ = 0;
  const Word err = Word(WSAGETASYNCERROR(msg.lParam));
  if (err == 0) {
    const auto* he = reinterpret_cast<const hostent*>(dnsLookupBuffer_);
    dnsResult_ = he->h_name ? he->h_name : "";
    dnsResultList_.Clear();
    dnsResultList_.Add(dnsResult_);
  }
  FireDnsLookupDone(err);
}

// The handle is cleared even if cancelling fails, so no later reply counts. Only a successful
// cancel fires WSAEINTR, and not during destruction.
void TCustomAsyncSocket::CancelDnsLookup() {
  if (dnsLookupHandle_ == 0) return;
  const int r = platform::WSACancelAsyncRequest(dnsLookupHandle_);
  dnsLookupHandle_ = 0;
  if (r != 0) {
    ReportSocketError("WSACancelAsyncRequest");
    return;
  }
  if (!destroying_) FireDnsLookupDone(WSAEINTR);
}

}  // namespace net
