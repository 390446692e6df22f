/*
 * Client side of SOCKS 4, 4A and 5 over the async socket. With a server set, Connect resolves the
 * proxy's address into sin_ and the destination port into destPort_, then dials the proxy.
 * FireSessionConnected sends the version 5 greeting, or the 4/4A request, instead of reporting the
 * session. FireDataAvailable then moves socksState_ through method choice, user/password
 * authentication and the connect request, collecting each reply in reply_. The session is reported
 * with error 0 only after a granted connect; failures go through SocksFail. Bytes the proxy sent
 * after its final reply stay in reply_ and are served first by RcvdCount and RecvRaw.
 */
#include "net/socks_socket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "toolkit/sysutils.h"

namespace net {

TCustomSocksSocket::TCustomSocksSocket(TComponent* owner) : TCustomAsyncSocket(owner) {
  // The core constructor ran its reset before this layer existed.
  SocksReset();
}

// The user code, password and authentication choice are kept; everything else returns to
// pass-through defaults.
void TCustomSocksSocket::SocksReset() {
  socksState_ = socksData;
  socksServer_.clear();
  socksPort_.clear();
  socksServerAssigned_ = socksPortAssigned_ = false;
  socksLevel_ = "5";
  replyCount_ = 0;
  leftoverCount_ = 0;
  leftoverStart_ = 0;
}

void TCustomSocksSocket::ResetDefaults() {
  TCustomAsyncSocket::ResetDefaults();
  SocksReset();
}

// --- properties -----------------------------------------------------------------------------

void TCustomSocksSocket::SetSocksServer(const std::string& v) {
  // Connect reads these settings, so they change only while the socket is closed.
  if (state_ != wsClosed) {
    ReportError("Can't change socks server if not closed");
    return;
  }
  socksServer_ = toolkit::Trim(v);
  socksServerAssigned_ = !socksServer_.empty();
}

void TCustomSocksSocket::SetSocksPort(const std::string& v) {
  if (state_ != wsClosed) {
    ReportError("Can't change socks port if not closed");
    return;
  }
  socksPort_ = toolkit::Trim(v);
  socksPortAssigned_ = !socksPort_.empty();
}

void TCustomSocksSocket::SetSocksLevel(const std::string& v) {
  if (state_ != wsClosed) {
    ReportError("Can't change socks level if not closed");
    return;
  }
  if (v != "4" && v != "5" && v != "4A" && v != "4a") {
    ReportError("Invalid socks level. Must be 4, 4A or 5.");
    return;
  }
  // "4a" is stored as "4A", so the rest of the code compares only "4", "4A" and "5".
  socksLevel_ = toolkit::UpperCase(v);
}

// --- events ---------------------------------------------------------------------------------

void TCustomSocksSocket::FireSocksConnected(Word error) {
  if (OnSocksConnected) OnSocksConnected(this, error);
}
void TCustomSocksSocket::FireSocksError(int error, const std::string& msg) {
  if (OnSocksError) OnSocksError(this, error, msg);
}
void TCustomSocksSocket::FireSocksAuthState(TSocksAuthState state) {
  if (OnSocksAuthState) OnSocksAuthState(this, state);
}

// --- operations -----------------------------------------------------------------------------

void TCustomSocksSocket::Listen() {
  if (socksServerAssigned_) {
    ReportError("Listening is not supported thru socks server");
    return;
  }
  TCustomAsyncSocket::Listen();
}

void TCustomSocksSocket::Connect() {
  if (!socksServerAssigned_) {
    TCustomAsyncSocket::Connect();
    return;
  }
  if (toolkit::LowerCase(protoStr_) != "tcp") {
    ReportError("tcp is the only protocol supported thru socks server");
    return;
  }
  // The requests must fit their 128-byte buffers (and their one-byte length fields): refuse
  // before anything is sent rather than send a truncated request.
  const size_t user = socksUsercode_.size(), host = addrStr_.size();
  bool tooLong = false;
  if (socksLevel_ == "4") tooLong = user > 119;
  else if (socksLevel_ == "4A") tooLong = user + host > 118;
  else
    tooLong = host > 121 || (socksAuthentication_ == socksAuthenticateUsercode &&
                             user + socksPassword_.size() > 125);
  if (tooLong) {
    ReportError("connect: socks user code, password or host name too long");
    return;
  }
  // Any resolve failure is reported and nothing is dialed.
  try {
    if (!portResolved_) {
      portNum_ = AsyncSocketResolvePort(socksPort_, protoStr_);
      sin_.sin_port = htons(portNum_);
      portResolved_ = true;
    }
    if (!addrResolved_) {
      sin_.sin_addr.s_addr = AsyncSocketResolveHost(socksServer_);
      addrResolved_ = true;
    }
    destPort_ = AsyncSocketResolvePort(portStr_, protoStr_);
  } catch (toolkit::Exception& e) {
    ReportError("connect: " + e.Message());
    return;
  }
  // The counters are reset before dialing, so replies from an earlier attempt cannot mix in.
  socksState_ = socksNegotiateMethods;
  replyCount_ = 0;
  leftoverCount_ = 0;
  TCustomAsyncSocket::Connect();
}

void TCustomSocksSocket::FireSessionConnected(Word error) {
  if (socksState_ != socksNegotiateMethods) {
    TCustomAsyncSocket::FireSessionConnected(error);
    return;
  }
  // The application hears of the proxy connection through OnSocksConnected; a failed dial is also
  // passed on as a failed session.
  FireSocksConnected(error);
  if (error != 0) {
    TCustomAsyncSocket::FireSessionConnected(error);
    return;
  }
  if (socksLevel_[0] == '4') {
    SocksSendConnect();
    return;
  }
  // Method 2 offers user/password, 0 offers none; the greeting is version 5, one method, that
  // method.
  authMethod_ = socksAuthentication_ == socksAuthenticateUsercode ? 2 : 0;
  const std::uint8_t greeting[3] = {5, 1, std::uint8_t(authMethod_)};
  try {
    Send(greeting, 3);
  } catch (toolkit::Exception&) {
  }
}

void TCustomSocksSocket::FireSessionClosed(Word error) {
  if (socksState_ == socksAuthenticate) FireSocksAuthState(socksAuthFailure);
  TCustomAsyncSocket::FireSessionClosed(error);
}

void TCustomSocksSocket::SocksSendConnect() {
  socksState_ = socksConnect;
  std::string req;
  // Port in network order: 8080 is 0x1F90, so 0x1F then 0x90.
  const char portHi = char(destPort_ >> 8), portLo = char(destPort_ & 0xFF);
  if (socksLevel_[0] == '4') {
    std::uint8_t ip[4] = {0, 0, 0, 1};
    if (socksLevel_ == "4") {
      try {
        const in_addr_t a = AsyncSocketResolveHost(addrStr_);
        std::memcpy(ip, &a, 4);
      } catch (ESocketException& e) {
        // Failing the session (not only closing it) tells the application it never connected.
        SocksFail(20017, "ESocketException " + e.Message());
        return;
      } catch (toolkit::Exception& e) {
        SocksFail(20017, "Exception " + e.Message());
        return;
      }
    }
    req += '\x04';
    req += '\x01';
    req += portHi;
    req += portLo;
    req.append(reinterpret_cast<const char*>(ip), 4);
    req += socksUsercode_;
    req += '\0';
    if (socksLevel_ == "4A") {
      req += addrStr_;
      req += '\0';
    }
  } else {
    req += '\x05';
    req += '\x01';
    req += '\x00';
    req += '\x03';
    req += char(addrStr_.size());
    req += addrStr_;
    req += portHi;
    req += portLo;
  }
  try {
    Send(req.data(), int(req.size()));
  } catch (toolkit::Exception&) {
  }
}

// Sends version 1, then user code and password, each after a one-byte length that the checks in
// Connect keep in range.
void TCustomSocksSocket::SocksSendAuthentication() {
  socksState_ = socksAuthenticate;
  FireSocksAuthState(socksAuthStart);
  std::string req;
  req += '\x01';
  req += char(socksUsercode_.size());
  req += socksUsercode_;
  req += char(socksPassword_.size());
  req += socksPassword_;
  try {
    Send(req.data(), int(req.size()));
  } catch (toolkit::Exception&) {
  }
}

// socksState_ becomes socksData before FireSessionConnected, so that call reaches the base and
// reports code as the connect result; the socket is then closed.
void TCustomSocksSocket::SocksFail(int code, const std::string& msg) {
  FireSocksError(code, msg);
  socksState_ = socksData;
  FireSessionConnected(Word(code));
  DoClose(true, code);
}

// Reads at most upTo - replyCount_ bytes, so a reply split over several notifications is collected
// in reply_.
int TCustomSocksSocket::ReadReply(int upTo) {
  const int room = upTo - replyCount_;
  if (room <= 0) return 0;
  const int n = TCustomAsyncSocket::RecvRaw(reply_ + replyCount_, room, 0);
  if (n > 0) replyCount_ += n;
  return n;
}

namespace {
// Maps a SOCKS 5 reply status to this layer's error code and message.
struct Socks5Code {
  int reply;
  int code;
  const char* text;
};
const Socks5Code kSocks5Codes[] = {
    {1, 20004, "general SOCKS server failure"}, {2, 20005, "connection not allowed by ruleset"},
    {3, 20006, "network unreachable"},          {4, 20007, "host unreachable"},
    {5, 20008, "connection refused"},           {6, 20009, "time to live expired"},
    {7, 20010, "command not supported"},        {8, 20011, "address type not supported"},
};
}  // namespace

bool TCustomSocksSocket::FireDataAvailable(Word error) {
  if (socksState_ == socksData) return TCustomAsyncSocket::FireDataAvailable(error);
  if (error != 0) {
    SocksFail(error, "data receive error");
    return false;
  }
  switch (socksState_) {
    case socksNegotiateMethods: {
      // SOCKS 4 has no method step, so this state with level 4 is reported as an error.
      ReadReply(127);
      if (socksLevel_[0] == '4') {
        SocksFail(20001, "TAsyncSocket logic error");
        return true;
      }
      // The method reply is two bytes: version and chosen method.
      if (replyCount_ < 2) return true;
      replyCount_ = 0;
      if (reply_[0] != 5) SocksFail(20002, "socks version error");
      else if (reply_[1] == 0) {
        // Proxy accepted no authentication although user/password was offered.
        if (authMethod_ == 2) FireSocksAuthState(socksAuthNotRequired);
        SocksSendConnect();
      } else if (reply_[1] == 2) SocksSendAuthentication();
      else SocksFail(20003, "authentification method not acceptable");
      return true;
    }
    case socksAuthenticate: {
      ReadReply(127);
      // The authentication reply is exactly two bytes, version 1 and status 0 on success.
      if (replyCount_ >= 1 && reply_[0] != 1) SocksFail(20002, "socks version error");
      else if (replyCount_ > 2) SocksFail(20001, "too much data availaible");
      else if (replyCount_ == 2) {
        if (reply_[1] != 0) SocksFail(20015, "socks authentication failed");
        else {
          replyCount_ = 0;
          FireSocksAuthState(socksAuthSuccess);
          SocksSendConnect();
        }
      }
      return true;
    }
    case socksConnect:
      return socksLevel_[0] == '4' ? DataSocks4Connect() : DataSocks5Connect();
    default:
      SocksFail(20013, "internal error");
      return false;
  }
}

bool TCustomSocksSocket::DataSocks4Connect() {
  // The SOCKS 4 reply is exactly 8 bytes: 0, status (90 granted), port and address.
  ReadReply(8);
  if (replyCount_ < 8) return true;
  replyCount_ = 0;
  if (reply_[0] != 0) {
    SocksFail(20002, "socks version error");
    return true;
  }
  switch (reply_[1]) {
    case 90:
      socksState_ = socksData;
      FireSessionConnected(0);
      DeliverLeftover();
      break;
    case 91: SocksFail(20016, "request rejected or failed"); break;
    case 92: SocksFail(20008, "connection refused"); break;
    case 93: SocksFail(20015, "authentification failed"); break;
    default: SocksFail(20012, "unassigned error #" + std::to_string(reply_[1])); break;
  }
  return true;
}

bool TCustomSocksSocket::DataSocks5Connect() {
  // Reads as much as reply_ holds, so data following the reply may land here too.
  ReadReply(int(sizeof reply_) - 1);
  if (replyCount_ >= 1 && reply_[0] != 5) {
    SocksFail(20002, "socks version error");
    return true;
  }
  if (replyCount_ >= 2 && reply_[1] != 0) {
    const int r = reply_[1];
    for (const auto& c : kSocks5Codes)
      if (c.reply == r) {
        SocksFail(c.code, c.text);
        return true;
      }
    SocksFail(20012, "unassigned error #" + std::to_string(r));
    return true;
  }
  // At least 5 bytes are needed before reply_[4], the name length, can be read.
  if (replyCount_ <= 4) return true;
  int need;
  // Type 1 is 4 header + 4 address + 2 port = 10 bytes; type 3 is 4 + 1 + name length + 2.
  // Example: a 9-byte name gives need 16, port at 14 and 15.
  if (reply_[3] == 1) need = 10;
  else if (reply_[3] == 3) need = 7 + reply_[4];
  else {
    SocksFail(20011, "address type not supported");
    return true;
  }
  if (replyCount_ < need) return true;
  if (reply_[3] == 1) {
    in_addr a;
    std::memcpy(&a, reply_ + 4, 4);
    boundAddr_ = inet_ntoa(a);
  } else {
    boundAddr_.assign(reinterpret_cast<const char*>(reply_ + 5), reply_[4]);
  }
  boundPort_ = std::to_string(reply_[need - 2] * 256 + reply_[need - 1]);
  socksState_ = socksData;
  // Bytes past need are data from the destination, kept in reply_ for RecvRaw.
  leftoverStart_ = need;
  leftoverCount_ = replyCount_ - need;
  replyCount_ = 0;
  FireSessionConnected(0);
  DeliverLeftover();
  return true;
}

void TCustomSocksSocket::DeliverLeftover() {
  // A handler run from FireSessionConnected may have closed the socket.
  if (hSocket_ == platform::INVALID_SOCKET || state_ != wsConnected) return;
  FireDataAvailable(0);
  // The socket will not notify again for bytes already read into the reply buffer.
  while (leftoverCount_ > 0 && hSocket_ != platform::INVALID_SOCKET) {
    const int before = leftoverCount_;
    FireDataAvailable(0);
    if (leftoverCount_ == before) break;
  }
}

int TCustomSocksSocket::RcvdCount() {
  // Leftover reply bytes count before anything the socket holds, keeping the stream in order.
  if (leftoverCount_ > 0) return leftoverCount_;
  return TCustomAsyncSocket::RcvdCount();
}

int TCustomSocksSocket::RecvRaw(void* buffer, int len, int flags) {
  if (leftoverCount_ > 0) {
    const int n = std::min(len, leftoverCount_);
    if (n <= 0) return 0;
    std::memcpy(buffer, reply_ + leftoverStart_, size_t(n));
    leftoverStart_ += n;
    leftoverCount_ -= n;
    return n;
  }
  return TCustomAsyncSocket::RecvRaw(buffer, len, flags);
}

}  // namespace net
