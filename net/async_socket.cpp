/*
 * Wraps a WinSock socket in a component that reports network events through callbacks, driven by a
 * hidden window. WSAAsyncSelect posts socket events to that window, WndProc dispatches them, and
 * HandleSelect turns them into state changes and On... events. Connect and Listen resolve the
 * protocol, port and address strings only when the matching *Resolved_ flag is clear, then create,
 * configure and register the handle; DoClose, Abort and the destructor undo that and call
 * ResetDefaults. Errors go through ReportError, which fires OnError when one is set and throws
 * ESocketException otherwise, so each caller returns right after a report. Module-level counters
 * load WinSock on demand and unload it when the last socket object is destroyed.
 */
#include "net/async_socket.h"

#include <arpa/inet.h>

#include <cstring>

#include "toolkit/application.h"
#include "toolkit/sysutils.h"

namespace net {

using namespace platform;

namespace {

// Set once WSAStartup succeeds; LoadWinsock skips the call while it is true, so startup runs once
// per load.
bool loaded = false;
// Counts socket objects constructed and not yet destroyed; the destructor unloads WinSock when it
// falls below one.
int liveSockets = 0;
// Set on each window allocation and cleared when the last socket object is destroyed.
bool classRegistered = false;

}  // namespace

// The window's "extra bytes": the object the window's messages go to, cleared on detach.
struct TCustomAsyncSocket::Slot {
  // The window callback holds its own shared_ptr to the slot, so the slot outlives the object and
  // the null check in the callback still works after the object is gone.
  TCustomAsyncSocket* obj = nullptr;
};

// Idempotent. A failure leaves loaded false and throws ESocketException directly rather than going
// through ReportError, so it escapes even when OnError is set; the next call tries again.
void LoadWinsock() {
  if (loaded) return;
  WSADATA data;
  const int rc = platform::WSAStartup(0x0101, &data);
  if (rc != 0)
    throw ESocketException(toolkit::Format("%s: WSAStartup error #%d", "wsock32.dll", rc));
  loaded = true;
}

// Also zeroes the live-socket count, so it forgets any objects still alive.
void UnloadWinsock() {
  if (loaded) {
    platform::WSACleanup();
    loaded = false;
  }
  liveSockets = 0;
}

bool WinsockLoaded() { return loaded; }
int LiveSocketCount() { return liveSockets; }
bool SocketWindowClassRegistered() { return classRegistered; }

// Thin wrappers over the toolkit's AllocateHWnd and DeallocateHWnd, for callers that need a
// message window of their own.
HWND AllocateMethodWindow(WindowProc method) { return AllocateHWnd(std::move(method)); }
void DeallocateMethodWindow(HWND wnd) { DeallocateHWnd(wnd); }

// Maps a WinSock error code to a fixed English text; 0 gives "No Error" and any code not listed
// gives the default text. ReportSocketError appends this text to its message.
std::string SocketErrorText(int code) {
  switch (code) {
    case 0: return "No Error";
    case 10004: return "Interrupted system call";
    case 10009: return "Bad file number";
    case 10013: return "Permission denied";
    case 10014: return "Bad address";
    case 10022: return "Invalid argument";
    case 10024: return "Too many open files";
    case 10035: return "Operation would block";
    case 10036: return "Operation now in progress";
    case 10037: return "Operation already in progress";
    case 10038: return "Socket operation on non-socket";
    case 10039: return "Destination address required";
    case 10040: return "Message too long";
    case 10041: return "Protocol wrong type for socket";
    case 10042: return "Protocol not available";
    case 10043: return "Protocol not supported";
    case 10044: return "Socket type not supported";
    case 10045: return "Operation not supported on socket";
    case 10046: return "Protocol family not supported";
    case 10047: return "Address family not supported by protocol family";
    case 10048: return "Address already in use";
    case 10049: return "Address not available";
    case 10050: return "Network is down";
    case 10051: return "Network is unreachable";
    case 10052: return "Network dropped connection on reset";
    case 10053: return "Connection aborted";
    case 10054: return "Connection reset by peer";
    case 10055: return "No buffer space available";
    case 10056: return "Socket is already connected";
    case 10057: return "Socket is not connected";
    case 10058: return "Can't send after socket shutdown";
    case 10059: return "Too many references: can't splice";
    case 10060: return "Connection timed out";
    case 10061: return "Connection refused";
    case 10062: return "Too many levels of symbolic links";
    case 10063: return "File name too long";
    case 10064: return "Host is down";
    case 10065: return "No route to host";
    case 10066: return "Directory not empty";
    case 10067: return "Too many processes";
    case 10068: return "Too many users";
    case 10069: return "Disc quota exceeded";
    case 10070: return "Stale NFS file handle";
    case 10071: return "Too many levels of remote in path";
    case 10091: return "Network sub-system is unusable";
    case 10092: return "WinSock DLL cannot support this application";
    case 10093: return "WinSock not initialized";
    case 11001: return "Host not found";
    case 11002: return "Non-authoritative host not found";
    case 11003: return "Non-recoverable error";
    case 11004: return "No Data";
    default: return "Not a WinSock error";
  }
}

// --- life -----------------------------------------------------------------------------------

TCustomAsyncSocket::TCustomAsyncSocket(TComponent* owner) : TComponent(owner) {
  // The window comes first, because every WSAAsyncSelect call in this class posts to window_.
  AllocateSocketHWnd();
  bufSize_ = kSocketChunkSize;
  multiCastIpTTL_ = 1;
  // ResetDefaults runs again on every close and does not touch the buffer size or the multicast
  // TTL, so those two are set only here.
  ResetDefaults();
  // Counted last: if ReportError throws above (no OnError handler set yet), the object is never
  // built and the count stays unchanged.
  ++liveSockets;
}

TCustomAsyncSocket::~TCustomAsyncSocket() {
  // Set first, because DoClose checks it to skip OnSessionClosed while the object is being
  // destroyed.
  destroying_ = true;
  try {
    // Each step is wrapped separately, so a throw from one step (ReportError without OnError) does
    // not skip the cleanup after it.
    CancelDnsLookup();
  } catch (...) {
  }
  try {
    if (state_ != wsClosed) DoClose(true, 0);
  } catch (...) {
    // a failing close must not stop the destruction
  }
  // A handle left behind by a failed operation is closed too, so it does not leak.
  if (hSocket_ != INVALID_SOCKET) {
    platform::closesocket(hSocket_);
    hSocket_ = INVALID_SOCKET;
  }
  --liveSockets;
  // Only the last object alive calls WSACleanup, and it does so before its send queue and window
  // are released.
  if (liveSockets < 1) UnloadWinsock();
  ClearSendQueue();
  DeallocateSocketHWnd();
  if (liveSockets < 1) classRegistered = false;
}

// --- hidden window --------------------------------------------------------------------------

void TCustomAsyncSocket::AllocateSocketHWnd() {
  classRegistered = true;
  // The slot is shared between the object and the window callback: DeallocateSocketHWnd clears
  // obj, and the callback, holding its own copy, checks obj before each call into WndProc.
  slot_ = std::make_shared<Slot>();
  slot_->obj = this;
  std::shared_ptr<Slot> slot = slot_;
  window_ = AllocateHWnd([slot](Message& m) {
    if (slot->obj) slot->obj->WndProc(m);
  });
  // With OnError unset, this throws out of the constructor.
  if (!window_) ReportError("Cannot create a hidden window for TAsyncSocket");
}

void TCustomAsyncSocket::DeallocateSocketHWnd() {
  if (slot_) slot_->obj = nullptr;
  if (window_) {
    DeallocateHWnd(window_);
    window_ = nullptr;
  }
}

// Dispatches the hidden window's messages. Only toolkit::Exception is caught and turned into a
// background exception; other exception types leave the window procedure.
void TCustomAsyncSocket::WndProc(Message& msg) {
  try {
    switch (msg.msg) {
      case WM_ASYNCSELECT: HandleSelect(msg); break;
      case WM_ASYNCGETHOSTBYNAME: HandleHostByName(msg); break;
      case WM_ASYNCGETHOSTBYADDR: HandleHostByAddr(msg); break;
      case WM_CLOSE_DELAYED: Close(); break;
      // The object deletes itself on a posted Release and returns at once, so nothing touches the
      // freed object. Because the request goes through the queue, messages queued before it are
      // handled first.
      case WM_ASYNCSOCKET_RELEASE: delete this; return;
      case WM_QUIT: terminated_ = true; break;
      default: break;
    }
  } catch (toolkit::Exception& e) {
    HandleBgException(e);
  }
}

// canClose starts true: the handler may clear it to keep the connection, and otherwise Abort drops
// the connection. Exceptions from the handler and from Abort are swallowed, since this runs inside
// the window procedure.
void TCustomAsyncSocket::HandleBgException(toolkit::Exception& e) {
  bool canClose = true;
  if (OnBgException) {
    try {
      OnBgException(this, e, canClose);
    } catch (...) {
    }
  }
  if (canClose) {
    try {
      Abort();
    } catch (...) {
    }
  }
}

void TCustomAsyncSocket::HandleSelect(Message& msg) {
  // Ignores events for a handle other than the current one (a message queued before a close or
  // Dup), events arriving after the handle was closed, and every event while paused.
  if (SOCKET(msg.wParam) != hSocket_ || hSocket_ == INVALID_SOCKET || paused_) return;
  // WSAGETSELECTEVENT and WSAGETSELECTERROR split lParam into the event bits and the error code.
  const unsigned ev = WSAGETSELECTEVENT(msg.lParam);
  const Word err = Word(WSAGETSELECTERROR(msg.lParam));
  // On connect completion the state turns connected and OnSessionConnected fires even on error, so
  // the handler sees the code. A failed connect is then closed, unless the handler has already
  // closed it.
  if (ev & FD_CONNECT) {
    if (state_ != wsConnected) {
      ChangeState(wsConnected);
      FireSessionConnected(err);
      if (err != 0 && state_ != wsClosed) Close();
    }
  }
  if ((ev & FD_READ) && hSocket_ != INVALID_SOCKET) {
    // A read seen while not yet connected first reports the connection, so handlers see
    // OnSessionConnected before any data.
    if (state_ != wsConnected) {
      ChangeState(wsConnected);
      FireSessionConnected(err);
    }
    // ReceiveLoop and its handlers may close the socket, which is why hSocket_ is checked again
    // before each later event.
    ReceiveLoop(err, options_);
  }
  if ((ev & FD_WRITE) && hSocket_ != INVALID_SOCKET) {
    TryToSend();
    // OnDataSent fires only once the send queue is empty or marked fully sent; a partial send
    // waits for the next FD_WRITE.
    if (bufList_.empty() || allSent_) FireDataSent(err);
  }
  if (ev & FD_ACCEPT) FireSessionAvailable(err);
  // A close is handled only outside wsConnecting and only for the current handle.
  if ((ev & FD_CLOSE) && state_ != wsConnecting && SOCKET(msg.wParam) == hSocket_) {
    // The copy drops wsoNoReceiveLoop, so any data still buffered is delivered before the close is
    // reported.
    TAsyncSocketOptions drain = options_;
    drain.erase(wsoNoReceiveLoop);
    ReceiveLoop(0, drain);
    // A handler that closed the socket while the last data was delivered has had its
    // OnSessionClosed already (the close resets the reported flag), and a new connection
    // it may have started must not hear of the old one's end.
    if (SOCKET(msg.wParam) != hSocket_) return;
    // closeInvoked_ makes OnSessionClosed fire once per connection; ResetDefaults and Dup clear
    // it.
    if (!closeInvoked_) {
      closeInvoked_ = true;
      FireSessionClosed(err);
    }
    // If the handler has not closed the socket already, it is closed here. DoClose does not fire
    // OnSessionClosed again, because the flag is already set.
    if (state_ != wsClosed) Close();
  }
}

// --- events ---------------------------------------------------------------------------------

void TCustomAsyncSocket::ChangeState(TSocketState newState) {
  // The state is set before the event fires, so OnChangeState sees the new state. A handler that
  // calls back in, for example Close, can change state_ again, which Connect checks right after.
  const TSocketState old = state_;
  state_ = newState;
  FireChangeState(old, newState);
}

// Returns whether a handler was attached, so callers can tell whether anyone consumed the data.
bool TCustomAsyncSocket::FireDataAvailable(Word error) {
  if (!OnDataAvailable) return false;
  OnDataAvailable(this, error);
  return true;
}
void TCustomAsyncSocket::FireSessionAvailable(Word error) {
  if (OnSessionAvailable) OnSessionAvailable(this, error);
}
void TCustomAsyncSocket::FireSessionConnected(Word error) {
  if (OnSessionConnected) OnSessionConnected(this, error);
}
void TCustomAsyncSocket::FireSessionClosed(Word error) {
  if (OnSessionClosed) OnSessionClosed(this, error);
}
void TCustomAsyncSocket::FireDataSent(Word error) {
  if (OnDataSent) OnDataSent(this, error);
}
void TCustomAsyncSocket::FireChangeState(TSocketState oldState, TSocketState newState) {
  if (OnChangeState) OnChangeState(this, oldState, newState);
}
void TCustomAsyncSocket::FireDnsLookupDone(Word error) {
  if (OnDnsLookupDone) OnDnsLookupDone(this, error);
}
void TCustomAsyncSocket::FireError() {
  if (OnError) OnError(this);
}

// --- errors ---------------------------------------------------------------------------------

void TCustomAsyncSocket::ReportError(const std::string& message) {
  // The text is kept for the handler to read. With OnError set, the error is only reported and the
  // caller carries on, so every caller returns right after; without a handler, the exception
  // aborts the caller.
  lastErrorText_ = message;
  if (OnError) {
    FireError();
    return;
  }
  throw ESocketException(message);
}

// Same as ReportError; the caller has already formatted the message.
void TCustomAsyncSocket::ReportErrorFmt(const std::string& message) { ReportError(message); }

// Builds "Error <code> in function <name>" followed by the table text; for example, 10061 from
// connect gives "Error 10061 in function Connect\r\nConnection refused".
void TCustomAsyncSocket::ReportSocketError(const std::string& functionName) {
  const int code = WSAGetLastError();
  const std::string text = "Error " + std::to_string(code) + " in function " + functionName +
                           "\r\n" + SocketErrorText(code);
  // A reset or not-connected error means the connection is gone. The handle is closed,
  // OnSessionClosed fires once, and the state becomes closed before the error itself is reported.
  if ((code == WSAECONNRESET || code == WSAENOTCONN) && hSocket_ != INVALID_SOCKET) {
    platform::closesocket(hSocket_);
    hSocket_ = INVALID_SOCKET;
  }
  if (code == WSAECONNRESET || code == WSAENOTCONN) {
    if (state_ != wsClosed) {
      if (!closeInvoked_) {
        closeInvoked_ = true;
        FireSessionClosed(Word(code));
      }
      ChangeState(wsClosed);
    }
  }
  // lastError_ keeps the code even when ReportError throws.
  lastError_ = code;
  ReportError(text);
}

// --- properties -----------------------------------------------------------------------------

void TCustomAsyncSocket::SetAddr(const std::string& v) {
  // Assigning the same value again does nothing, even while open; any other change needs the
  // closed state. The stored value is trimmed and marked unresolved, so the next Connect or Listen
  // resolves it again.
  if (addrAssigned_ && v == addrStr_) return;
  if (state_ != wsClosed) {
    ReportError("Cannot change Addr if not closed");
    return;
  }
  addrStr_ = toolkit::Trim(v);
  // An empty or all-blank value leaves the address unassigned, which Connect and Listen reject.
  addrAssigned_ = !addrStr_.empty();
  addrResolved_ = false;
}

// Same rules as SetAddr; the port string is resolved against the protocol string on the next
// Connect or Listen.
void TCustomAsyncSocket::SetPort(const std::string& v) {
  if (portAssigned_ && v == portStr_) return;
  if (state_ != wsClosed) {
    ReportError("Cannot change Port if not closed");
    return;
  }
  portStr_ = toolkit::Trim(v);
  portAssigned_ = !portStr_.empty();
  portResolved_ = false;
}

// Same rules; a change makes the next Connect or Listen choose the socket type anew from the
// resolved protocol.
void TCustomAsyncSocket::SetProto(const std::string& v) {
  if (protoAssigned_ && v == protoStr_) return;
  if (state_ != wsClosed) {
    ReportError("Cannot change Proto if not closed");
    return;
  }
  protoStr_ = toolkit::Trim(v);
  protoAssigned_ = !protoStr_.empty();
  protoResolved_ = false;
}

void TCustomAsyncSocket::SetLocalAddr(const std::string& v) {
  if (state_ != wsClosed) {
    ReportError("Cannot change LocalAddr if not closed");
    return;
  }
  // Empty means any local interface, stored as 0.0.0.0. Connect takes this, together with a local
  // port of 0, as no bind needed.
  localAddrStr_ = v.empty() ? "0.0.0.0" : v;
}

void TCustomAsyncSocket::SetLocalPort(const std::string& v) {
  if (state_ != wsClosed) {
    ReportError("Cannot change LocalPort if not closed");
    return;
  }
  // Stored untrimmed and unchecked; Connect resolves it on its next run.
  localPortStr_ = v;
  localPortResolved_ = false;
}

// sendFlags_ holds the raw flag value; only 0 and MSG_OOB map to the enum, and any other value is
// reported.
TSocketSendFlags TCustomAsyncSocket::SendFlags() {
  if (sendFlags_ == 0) return wsSendNormal;
  if (sendFlags_ == MSG_OOB) return wsSendUrgent;
  ReportError("Invalid internal SendFlags");
  return wsSendNormal;
}

void TCustomAsyncSocket::SetSendFlags(TSocketSendFlags v) {
  switch (v) {
    case wsSendNormal: sendFlags_ = 0; break;
    case wsSendUrgent: sendFlags_ = MSG_OOB; break;
    // On an invalid value, sendFlags_ is left as it was.
    default: ReportError("Invalid SendFlags");
  }
}

// Returns the literal "error" when not connected, or when getpeername fails and ReportSocketError
// returns.
std::string TCustomAsyncSocket::PeerAddr() {
  if (state_ != wsConnected) return "error";
  sockaddr_in a{};
  int len = sizeof a;
  LoadWinsock();
  if (platform::getpeername(hSocket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ReportSocketError("GetPeerName");
    return "error";
  }
  return platform::inet_ntoa(a.sin_addr);
}

std::string TCustomAsyncSocket::PeerPort() {
  if (state_ != wsConnected) return "error";
  sockaddr_in a{};
  int len = sizeof a;
  LoadWinsock();
  if (platform::getpeername(hSocket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ReportSocketError("GetPeerPort");
    return "error";
  }
  // ntohs turns the network-order port into host order before formatting; for example, the bytes
  // 0x1F 0x90 give "8080".
  return std::to_string(ntohs(a.sin_port));
}

// Raw variants: return the getpeername or getsockname result without reporting. This one returns
// -1 when not connected.
int TCustomAsyncSocket::GetPeerSockAddr(sockaddr_in& addr, int& len) {
  if (state_ != wsConnected) return -1;
  LoadWinsock();
  return platform::getpeername(hSocket_, reinterpret_cast<sockaddr*>(&addr), &len);
}

int TCustomAsyncSocket::GetLocalSockAddr(sockaddr_in& addr, int& len) {
  LoadWinsock();
  return platform::getsockname(hSocket_, reinterpret_cast<sockaddr*>(&addr), &len);
}

// Only answers once bound, connected or listening; for a socket bound to port 0, it gives the port
// the system picked.
std::string TCustomAsyncSocket::GetBoundPort() {
  if (state_ != wsBound && state_ != wsConnected && state_ != wsListening) return "error";
  sockaddr_in a{};
  int len = sizeof a;
  if (GetLocalSockAddr(a, len) != 0) return "error";
  return std::to_string(ntohs(a.sin_port));
}

std::string TCustomAsyncSocket::GetBoundAddr() {
  if (state_ != wsBound && state_ != wsConnected && state_ != wsListening) return "error";
  sockaddr_in a{};
  int len = sizeof a;
  if (GetLocalSockAddr(a, len) != 0) return "error";
  return platform::inet_ntoa(a.sin_addr);
}

// --- state ----------------------------------------------------------------------------------

void TCustomAsyncSocket::ResetDefaults() {
  // Returns to an unconnected TCP socket on any local address and port: target address and port
  // unassigned, handle invalid, and closeInvoked_ cleared so the next connection fires
  // OnSessionClosed again. Runs at construction and after every close.
  sin_ = sockaddr_in{};
  sin_.sin_family = AF_INET;
  portAssigned_ = addrAssigned_ = false;
  addrResolved_ = portResolved_ = protoResolved_ = localPortResolved_ = false;
  protoStr_ = "tcp";
  protoAssigned_ = true;
  proto_ = IPPROTO_TCP;
  type_ = SOCK_STREAM;
  localPortStr_ = "0";
  localAddrStr_ = "0.0.0.0";
  // Linger on with a zero timeout is the default; a graceful DoClose replaces it with linger off
  // before closing.
  lingerOnOff_ = wsLingerOn;
  lingerTimeout_ = 0;
  hSocket_ = INVALID_SOCKET;
  selectEvent_ = 0;
  state_ = wsClosed;
  allSent_ = true;
  paused_ = false;
  readCount_ = 0;
  closeInvoked_ = false;
}

void TCustomAsyncSocket::SetLingerOption() {
  // wsLingerNoSet leaves the system's setting alone.
  if (lingerOnOff_ == wsLingerNoSet) return;
  if (hSocket_ == INVALID_SOCKET) {
    ReportError("Cannot set linger option at this time");
    return;
  }
  // The two 16-bit fields are the on/off switch, then the timeout in seconds.
  WS_LINGER l{std::uint16_t(lingerOnOff_), std::uint16_t(lingerTimeout_)};
  if (platform::setsockopt(hSocket_, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<char*>(&l),
                           sizeof l) != 0)
    ReportSocketError("setsockopt(SO_LINGER)");
}

// Binds to the resolved local address and port, then reads the port back, so a requested 0 is
// replaced by the port the system actually assigned.
void TCustomAsyncSocket::BindSocket() {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(localPortNum_);
  local.sin_addr.s_addr = AsyncSocketResolveHost(localAddrStr_);
  if (platform::bind(hSocket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ReportErrorFmt(toolkit::Format("winsock.bind failed, error #%d", WSAGetLastError()));
    return;
  }
  int len = sizeof local;
  if (platform::getsockname(hSocket_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    ReportErrorFmt(toolkit::Format("winsock.getsockname failed, error #%d", WSAGetLastError()));
    return;
  }
  localPortNum_ = ntohs(local.sin_port);
  localPortStr_ = std::to_string(localPortNum_);
}

namespace {
const char kTrue[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};  // True as the 4-byte value -1
}

// Validates the settings and resolves only what changed since the last resolve. It then creates
// the handle, sets options by socket type, registers it with the window and starts a non-blocking
// connect; the result arrives later as FD_CONNECT in HandleSelect.
void TCustomAsyncSocket::Connect() {
  if (hSocket_ != INVALID_SOCKET && state_ != wsClosed) {
    ReportError("Connect: Socket already in use");
    return;
  }
  if (!portAssigned_) {
    ReportError("Connect: No Port Specified");
    return;
  }
  if (!addrAssigned_) {
    ReportError("Connect: No IP Address Specified");
    return;
  }
  if (!protoAssigned_) {
    ReportError("Connect: No Protocol Specified");
    return;
  }
  LoadWinsock();
  try {
    if (!protoResolved_) {
      proto_ = AsyncSocketResolveProto(protoStr_);
      // Any protocol other than TCP or UDP gets a raw socket.
      type_ = proto_ == IPPROTO_TCP ? SOCK_STREAM : proto_ == IPPROTO_UDP ? SOCK_DGRAM : SOCK_RAW;
      protoResolved_ = true;
    }
    if (!portResolved_) {
      portNum_ = AsyncSocketResolvePort(portStr_, protoStr_);
      sin_.sin_port = htons(portNum_);
      portResolved_ = true;
    }
    if (!localPortResolved_) {
      localPortNum_ = AsyncSocketResolvePort(localPortStr_, protoStr_);
      localPortResolved_ = true;
    }
    if (!addrResolved_) {
      sin_.sin_addr.s_addr = AsyncSocketResolveHost(addrStr_);
      addrResolved_ = true;
    }
  } catch (toolkit::Exception& e) {
    // Resolution errors become a reported error; nothing has been created yet, so there is nothing
    // to undo.
    ReportError("connect: " + e.Message());
    return;
  }
  // Data still queued from an earlier connection is dropped before a new handle exists.
  ClearSendQueue();
  hSocket_ = platform::socket(AF_INET, type_, proto_);
  if (hSocket_ == INVALID_SOCKET) {
    ReportSocketError("Connect (socket)");
    return;
  }
  ChangeState(wsOpened);
  // OnChangeState ran inside ChangeState and may have closed or changed the socket. In that case
  // the connect is abandoned, with WSAEINVAL as the reported code.
  if (state_ != wsOpened) {
    WSASetLastError(WSAEINVAL);
    ReportSocketError("Connect (Invalid operation in OnChangeState)");
    return;
  }
  if (type_ == SOCK_DGRAM) {
    BindSocket();
    // A TTL of 1 is the system default, so the option is set only for other values.
    if (multiCast_ && multiCastIpTTL_ != 1) {
      const int ttl = multiCastIpTTL_;
      if (platform::setsockopt(hSocket_, WS_IPPROTO_IP, WS_IP_MULTICAST_TTL,
                               reinterpret_cast<const char*>(&ttl), sizeof ttl) != 0) {
        ReportSocketError("setsockopt(IP_MULTICAST_TTL)");
        return;
      }
    }
    // Sending to the broadcast address needs SO_BROADCAST.
    if (sin_.sin_addr.s_addr == INADDR_BROADCAST) {
      if (platform::setsockopt(hSocket_, WS_SOL_SOCKET, WS_SO_BROADCAST, kTrue, 4) != 0) {
        ReportSocketError("setsockopt(SO_BROADCAST)");
        return;
      }
    }
  } else {
    if (platform::setsockopt(hSocket_, WS_SOL_SOCKET, WS_SO_REUSEADDR, kTrue, 4) != 0) {
      ReportSocketError("setsockopt(SO_REUSEADDR)");
      return;
    }
    if (options_.count(wsoTcpNoDelay) &&
        platform::setsockopt(hSocket_, WS_IPPROTO_TCP, WS_TCP_NODELAY, kTrue, 4) != 0) {
      ReportSocketError("setsockopt(IPPROTO_TCP, TCP_NODELAY)");
      return;
    }
    SetLingerOption();
    if (platform::setsockopt(hSocket_, WS_SOL_SOCKET, WS_SO_KEEPALIVE, kTrue, 4) != 0) {
      ReportSocketError("setsockopt(SO_KEEPALIVE)");
      return;
    }
    // TCP binds only when a local port or address was asked for; otherwise connect picks both.
    if (localPortNum_ != 0 || localAddrStr_ != "0.0.0.0") BindSocket();
  }
  selectEvent_ = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
  // All notifications go to the hidden window as WM_ASYNCSELECT. This also puts the socket in
  // non-blocking mode, which is why connect below can return WSAEWOULDBLOCK.
  if (platform::WSAAsyncSelect(hSocket_, window_, WM_ASYNCSELECT, selectEvent_) != 0) {
    ReportSocketError("WSAAsyncSelect");
    return;
  }
  // UDP has no handshake, so it counts as connected at once.
  if (type_ == SOCK_DGRAM) {
    ChangeState(wsConnected);
    FireSessionConnected(0);
    return;
  }
  // WSAEWOULDBLOCK is the normal outcome of a non-blocking connect; the state stays wsConnecting
  // until FD_CONNECT arrives.
  if (platform::connect(hSocket_, reinterpret_cast<sockaddr*>(&sin_), sizeof sin_) == 0 ||
      WSAGetLastError() == WSAEWOULDBLOCK) {
    ChangeState(wsConnecting);
  } else {
    lastError_ = WSAGetLastError();
    ReportSocketError("Connect");
  }
}

// Binds to the assigned address and port. TCP listens with a backlog of 5 and waits for FD_ACCEPT;
// UDP goes straight to connected, after joining the multicast group when asked.
void TCustomAsyncSocket::Listen() {
  if (!portAssigned_) {
    WSASetLastError(WSAEINVAL);
    ReportSocketError("listen: port not assigned");
    return;
  }
  if (!protoAssigned_) {
    WSASetLastError(WSAEINVAL);
    ReportSocketError("listen: protocol not assigned");
    return;
  }
  if (!addrAssigned_) {
    WSASetLastError(WSAEINVAL);
    ReportSocketError("listen: address not assigned");
    return;
  }
  LoadWinsock();
  try {
    if (!protoResolved_) {
      proto_ = AsyncSocketResolveProto(protoStr_);
      // Unlike Connect, anything that is not UDP becomes a stream socket here.
      type_ = proto_ == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
      protoResolved_ = true;
    }
    if (!portResolved_) {
      portNum_ = AsyncSocketResolvePort(portStr_, protoStr_);
      sin_.sin_port = htons(portNum_);
      portResolved_ = true;
    }
    if (!addrResolved_) {
      sin_.sin_addr.s_addr = AsyncSocketResolveHost(addrStr_);
      addrResolved_ = true;
    }
  } catch (toolkit::Exception& e) {
    ReportError("listen: " + e.Message());
    return;
  }
  ClearSendQueue();
  hSocket_ = platform::socket(AF_INET, type_, proto_);
  if (hSocket_ == INVALID_SOCKET) {
    ReportSocketError("socket");
    return;
  }
  if (type_ == SOCK_DGRAM && reuseAddr_ &&
      platform::setsockopt(hSocket_, WS_SOL_SOCKET, WS_SO_REUSEADDR, kTrue, 4) != 0) {
    ReportSocketError("setsockopt(SO_REUSEADDR)");
    return;
  }
  if (platform::bind(hSocket_, reinterpret_cast<sockaddr*>(&sin_), sizeof sin_) != 0) {
    // The handle must not leak when the error has an OnError handler.
    const int code = WSAGetLastError();
    platform::closesocket(hSocket_);
    hSocket_ = INVALID_SOCKET;
    // The code is restored because closesocket may overwrite the last error before
    // ReportSocketError reads it.
    WSASetLastError(code);
    ReportSocketError("Bind");
    return;
  }
  ChangeState(wsBound);
  if (type_ == SOCK_DGRAM && multiCast_) {
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = platform::inet_addr(multiCastAddrStr_.c_str());
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (platform::setsockopt(hSocket_, WS_IPPROTO_IP, WS_IP_ADD_MEMBERSHIP,
                             reinterpret_cast<const char*>(&mreq), sizeof mreq) != 0) {
      ReportSocketError("setsockopt(IP MULTICAST)");
      return;
    }
  }
  if (type_ == SOCK_STREAM) {
    if (platform::listen(hSocket_, 5) != 0) {
      ReportSocketError("Listen");
      return;
    }
    ChangeState(wsListening);
  } else {
    // UDP passes through listening to connected, so OnChangeState sees both steps.
    ChangeState(wsListening);
    ChangeState(wsConnected);
    FireSessionConnected(0);
  }
  // No FD_CONNECT here, since a bound or listening socket never connects itself.
  selectEvent_ = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;
  if (platform::WSAAsyncSelect(hSocket_, window_, WM_ASYNCSELECT, selectEvent_) != 0)
    ReportSocketError("WSAASyncSelect");
}

// Accepts one pending connection and hands the new handle to the caller, which then owns it, for
// example by passing it to Dup of another object; the listener stays listening.
SOCKET TCustomAsyncSocket::Accept() {
  if (state_ != wsListening) {
    WSASetLastError(WSAEINVAL);
    ReportSocketError("not a listening socket");
    return INVALID_SOCKET;
  }
  sockaddr_in peer{};
  int len = sizeof peer;
  const SOCKET s = platform::accept(hSocket_, reinterpret_cast<sockaddr*>(&peer), &len);
  if (s == INVALID_SOCKET) {
    ReportSocketError("Accept");
    return INVALID_SOCKET;
  }
  return s;
}

// Takes over an existing handle. The current handle is closed first without firing
// OnSessionClosed, the close flag is cleared for the new connection, and the new handle is
// registered and treated as connected at once.
void TCustomAsyncSocket::Dup(SOCKET newHSocket) {
  if (newHSocket == 0 || newHSocket == INVALID_SOCKET) {
    WSASetLastError(WSAEINVAL);
    ReportSocketError("Dup");
    return;
  }
  LoadWinsock();
  if (state_ != wsClosed) {
    const int r = platform::closesocket(hSocket_);
    // The old handle is dropped even when closesocket fails, so it is never used again.
    hSocket_ = INVALID_SOCKET;
    if (r != 0) {
      ReportSocketError("Dup (closesocket)");
      return;
    }
    ChangeState(wsClosed);
  }
  hSocket_ = newHSocket;
  closeInvoked_ = false;
  SetLingerOption();
  selectEvent_ = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;
  if (platform::WSAAsyncSelect(hSocket_, window_, WM_ASYNCSELECT, selectEvent_) != 0) {
    ReportSocketError("WSAAsyncSelect");
    return;
  }
  ChangeState(wsConnected);
}

void TCustomAsyncSocket::Close() { DoClose(true, 0); }

// With no handle, it only resets the state. Otherwise it may shut down sending, then closes the
// handle, pumping messages while closesocket would block, and reports the close once.
void TCustomAsyncSocket::DoClose(bool shut, int error) {
  if (hSocket_ == INVALID_SOCKET) {
    if (state_ != wsClosed) {
      ChangeState(wsClosed);
      ResetDefaults();
    }
    return;
  }
  if (state_ == wsClosed) return;
  if (shut) {
    Shutdown(WS_SD_SEND);
    // A graceful close lets the queued bytes reach the peer: no reset on closesocket.
    if (lingerOnOff_ == wsLingerOn && lingerTimeout_ == 0) {
      WS_LINGER l{0, 0};
      platform::setsockopt(hSocket_, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<char*>(&l),
                           sizeof l);
    }
  }
  // closesocket on a non-blocking socket can return WSAEWOULDBLOCK while lingering, so messages
  // are pumped and the close retried until it completes or fails some other way.
  for (;;) {
    if (platform::closesocket(hSocket_) == 0) {
      hSocket_ = INVALID_SOCKET;
      break;
    }
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
      lastError_ = code;
      MessagePump();
      continue;
    }
    lastError_ = code;
    hSocket_ = INVALID_SOCKET;
    // If WinSock is already unloaded, the handle counts as closed.
    if (code == WSANOTINITIALISED) break;
    ReportSocketError("Disconnect (closesocket)");
    return;
  }
  ChangeState(wsClosed);
  // No OnSessionClosed during destruction, and none if the close was already reported.
  if (!destroying_ && !closeInvoked_) {
    closeInvoked_ = true;
    FireSessionClosed(Word(error));
  }
  try {
    ResetDefaults();
  } catch (...) {
  }
}

// Drops any pending lookup and queued data, then closes without a send shutdown.
void TCustomAsyncSocket::Abort() {
  CancelDnsLookup();
  ClearSendQueue();
  if (state_ == wsConnected && proto_ == IPPROTO_TCP && hSocket_ != INVALID_SOCKET) {
    // Linger on with no time: closesocket resets the connection at once.
    lingerOnOff_ = wsLingerOn;
    lingerTimeout_ = 0;
    SetLingerOption();
  }
  DoClose(false, 0);
}

// Posted, so the close runs after the current event handler returns, for example when called from
// inside OnDataAvailable.
void TCustomAsyncSocket::CloseDelayed() { PostMessage(window_, WM_CLOSE_DELAYED, 0, 0); }
void TCustomAsyncSocket::Release() { PostMessage(window_, WM_ASYNCSOCKET_RELEASE, 0, 0); }

void TCustomAsyncSocket::Shutdown(int how) {
  if (hSocket_ != INVALID_SOCKET) platform::shutdown(hSocket_, how);
}

void TCustomAsyncSocket::Pause() {
  // Unregisters all notifications; HandleSelect also ignores events already queued while paused_
  // is set.
  paused_ = true;
  if (hSocket_ != INVALID_SOCKET) platform::WSAAsyncSelect(hSocket_, window_, 0, 0);
}

void TCustomAsyncSocket::Resume() {
  paused_ = false;
  // Registers the events last chosen by Connect, Listen or Dup again.
  if (hSocket_ != INVALID_SOCKET)
    platform::WSAAsyncSelect(hSocket_, window_, WM_ASYNCSELECT, selectEvent_);
}

// Runs a message loop: the global one when multi-threaded or when no application object exists,
// and the application's otherwise.
void TCustomAsyncSocket::MessagePump() {
  if (multiThreaded_ || !toolkit::Application) platform::ProcessMessages();
  else toolkit::Application->ProcessMessages();
}

// Blocks the caller until the connection closes, delivering any data that arrives meanwhile
// through OnDataAvailable; an FD_CLOSE handled in the pump ends the loop.
void TCustomAsyncSocket::WaitForClose() {
  while (hSocket_ != INVALID_SOCKET && state_ != wsClosed) {
    MessagePump();
    if (hSocket_ == INVALID_SOCKET || state_ == wsClosed) break;
    platform::u_long waiting = 0;
    // FIONREAD gives the number of bytes waiting to be read; a failure ends the wait.
    if (platform::ioctlsocket(hSocket_, WS_FIONREAD, &waiting) != 0) break;
    if (waiting > 0) FireDataAvailable(0);
    if (hSocket_ == INVALID_SOCKET) break;
    // Nothing to read and the peer has not closed yet: sleep until the next notification.
    platform::WaitAndProcessMessages(-1);
  }
}

}  // namespace net
