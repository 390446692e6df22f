#pragma once
// The Winsock 1.1 calls the socket components make, on POSIX sockets. Socket handles are
// never reused while the process runs, so a late notification for a closed socket cannot be
// mistaken for one of a newer socket. Failures set the calling thread's Winsock error code.
// Asynchronous select and name look-ups are delivered as messages to hidden windows
// (platform/messages). A socket selected on the main thread is watched by that thread's own
// dispatcher (no thread in between); one selected elsewhere by a poll thread. Look-ups run
// on worker threads.
//
// Option levels and names, linger and FIONREAD are the Winsock values (WS_ prefix, because the
// POSIX headers define the plain names as macros); the address records (sockaddr_in, hostent,
// servent, protoent) and the byte-order helpers are the POSIX ones, which share their layout.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/messages/messages.h"

namespace platform {

using SOCKET = std::uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;
using HANDLE = std::uintptr_t;  // asynchronous request handle; 0 means none
using u_long = std::uint32_t;
using WORD = std::uint16_t;

constexpr WORD MAKEWORD(unsigned lo, unsigned hi) { return WORD((lo & 0xFF) | ((hi & 0xFF) << 8)); }

struct WSADATA {
  WORD wVersion = 0;
  WORD wHighVersion = 0;
  char szDescription[257] = {};
  char szSystemStatus[129] = {};
  unsigned short iMaxSockets = 0;
  unsigned short iMaxUdpDg = 0;
};

// --- error codes ---------------------------------------------------------------------------
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// --- asynchronous select ---------------------------------------------------------------------
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr LPARAM WSAMAKESELECTREPLY(unsigned event, unsigned error) {
  return LPARAM((event & 0xFFFF) | ((error & 0xFFFF) << 16));
}
constexpr unsigned WSAGETSELECTEVENT(LPARAM l) { return unsigned(l) & 0xFFFF; }
constexpr unsigned WSAGETSELECTERROR(LPARAM l) { return (unsigned(l) >> 16) & 0xFFFF; }
constexpr LPARAM WSAMAKEASYNCREPLY(unsigned buflen, unsigned error) {
  return LPARAM((buflen & 0xFFFF) | ((error & 0xFFFF) << 16));
}
constexpr unsigned WSAGETASYNCBUFLEN(LPARAM l) { return unsigned(l) & 0xFFFF; }
constexpr unsigned WSAGETASYNCERROR(LPARAM l) { return (unsigned(l) >> 16) & 0xFFFF; }

// --- options (Winsock values) ----------------------------------------------------------------
constexpr int WS_SOL_SOCKET = 0xFFFF;
constexpr int WS_SO_DEBUG = 0x0001;
constexpr int WS_SO_REUSEADDR = 0x0004;
constexpr int WS_SO_KEEPALIVE = 0x0008;
constexpr int WS_SO_BROADCAST = 0x0020;
constexpr int WS_SO_LINGER = 0x0080;
constexpr int WS_SO_OOBINLINE = 0x0100;
constexpr int WS_SO_SNDBUF = 0x1001;
constexpr int WS_SO_RCVBUF = 0x1002;
constexpr int WS_SO_ERROR = 0x1007;
constexpr int WS_SO_TYPE = 0x1008;
constexpr int WS_IPPROTO_IP = 0;
constexpr int WS_IPPROTO_TCP = 6;
constexpr int WS_IPPROTO_UDP = 17;
constexpr int WS_TCP_NODELAY = 0x0001;
constexpr int WS_IP_MULTICAST_IF = 2;
constexpr int WS_IP_MULTICAST_TTL = 3;
constexpr int WS_IP_MULTICAST_LOOP = 4;
constexpr int WS_IP_ADD_MEMBERSHIP = 5;
constexpr int WS_IP_DROP_MEMBERSHIP = 6;
constexpr long WS_FIONREAD = 0x4004667F;
constexpr long WS_FIONBIO = 0x8004667E;
constexpr int WS_SD_RECEIVE = 0;
constexpr int WS_SD_SEND = 1;
constexpr int WS_SD_BOTH = 2;

// The 4-byte linger record of Winsock 1.1.
struct WS_LINGER {
  std::uint16_t l_onoff;
  std::uint16_t l_linger;
};

// --- start-up --------------------------------------------------------------------------------
// Counted: every successful WSAStartup needs its WSACleanup. Calls made while the count is 0
// fail with WSANOTINITIALISED. Versions below 1.1 are refused with WSAVERNOTSUPPORTED.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAStartupCount();
int WSAGetLastError();
void WSASetLastError(int code);
// The Winsock code of a POSIX errno value (WSAEINVAL for unknown ones).
int WinsockErrorFromErrno(int err);

// --- sockets ---------------------------------------------------------------------------------
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int bind(SOCKET s, const sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
// A non-blocking socket (after WSAAsyncSelect or FIONBIO) fails with WSAEWOULDBLOCK and
// reports the outcome as FD_CONNECT.
int connect(SOCKET s, const sockaddr* name, int namelen);
int send(SOCKET s, const char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
int recv(SOCKET s, char* buf, int len, int flags);
// Gathered send of several buffers in one call (stream sockets), as Winsock 2's WSASend
// without overlapped I/O: 0 and the byte count in *sent, or SOCKET_ERROR.
struct WSABUF {
  u_long len;
  char* buf;
};
int WSASend(SOCKET s, const WSABUF* buffers, u_long count, u_long* sent, int flags);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
// Dotted text to a network-order address; INADDR_NONE when the text is not one.
u_long inet_addr(const char* cp);
// Dotted text of a network-order address, in a buffer of the calling thread.
char* inet_ntoa(in_addr in);

// Posts msg to wnd with wParam = the socket and lParam = WSAMAKESELECTREPLY(event, error) for
// each event of the mask; events = 0 stops the notifications. Makes the socket non-blocking.
// FD_READ, FD_OOB and FD_ACCEPT come again after recv / accept when more is waiting (the
// check runs once the current message is handled, so a reader that loops until "would block"
// costs no extra notification); FD_WRITE after a send that would have blocked; FD_CONNECT and
// FD_CLOSE once.
int WSAAsyncSelect(SOCKET s, HWND wnd, UINT msg, long events);

// --- names -----------------------------------------------------------------------------------
// Blocking look-ups; the result lives in storage of the calling thread until its next call.
hostent* gethostbyname(const char* name);
servent* getservbyname(const char* name, const char* proto);
protoent* getprotobyname(const char* name);

// Resolves on a worker thread, writes a hostent and its data into buf (which must be aligned
// for hostent and stay valid until the reply or a cancel), then posts msg with wParam = the
// request handle and lParam = WSAMAKEASYNCREPLY(bytes needed, error). Returns 0 on failure.
HANDLE WSAAsyncGetHostByName(HWND wnd, UINT msg, const char* name, char* buf, int buflen);
HANDLE WSAAsyncGetHostByAddr(HWND wnd, UINT msg, const char* addr, int len, int type, char* buf,
                             int buflen);
// After a successful cancel the request neither writes the buffer nor posts. A request that
// already finished gives WSAEALREADY, an unknown handle WSAEINVAL.
int WSACancelAsyncRequest(HANDLE request);

// Test seam: while set, look-ups of this exact name wait until it is cleared, so a test can
// cancel a request that is certainly still pending.
void SetLookupHoldName(const char* name);

// Cancels every pending asynchronous look-up (no reply is posted for them) and waits for
// their threads to end. Runs by itself at exit; a program may call it earlier.
void CancelLookups();
// Look-up threads not yet ended (tests).
int LookupThreadCount();

}  // namespace platform
