#pragma once
// Asynchronous, event-driven TCP/UDP socket over the Winsock layer. Each socket owns a hidden
// window; socket notifications and finished look-ups arrive there as messages and become
// events in the owning (main) thread. Layers (SOCKS, line mode, waiting) derive from it.
#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/sockbuf.h"
#include "platform/messages/messages.h"
#include "platform/winsock/winsock.h"
#include "toolkit/classes.h"
#include "toolkit/component.h"
#include "toolkit/exception.h"

namespace net {

using toolkit::TComponent;
using toolkit::TObject;
using Word = std::uint16_t;

class ESocketException : public toolkit::Exception {
 public:
  using Exception::Exception;
};

enum TSocketState {
  wsInvalidState,
  wsOpened,
  wsBound,
  wsConnecting,
  wsConnected,
  wsAccepting,
  wsListening,
  wsClosed
};
enum TAsyncSocketOption { wsoNoReceiveLoop, wsoTcpNoDelay };
using TAsyncSocketOptions = std::set<TAsyncSocketOption>;
enum TSocketSendFlags { wsSendNormal, wsSendUrgent };
enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

using TDataAvailable = std::function<void(TObject* Sender, Word Error)>;
using TDataSent = TDataAvailable;
using TSessionClosed = TDataAvailable;
using TSessionAvailable = TDataAvailable;
using TSessionConnected = TDataAvailable;
using TDnsLookupDone = TDataAvailable;
using TSendData = std::function<void(TObject* Sender, int BytesSent)>;
using TChangeState =
    std::function<void(TObject* Sender, TSocketState OldState, TSocketState NewState)>;
using TBgExceptionEvent =
    std::function<void(TObject* Sender, toolkit::Exception& E, bool& CanClose)>;

// Messages of the socket's hidden window.
constexpr platform::UINT WM_ASYNCSELECT = 1025;
constexpr platform::UINT WM_ASYNCGETHOSTBYNAME = 1026;
constexpr platform::UINT WM_ASYNCGETHOSTBYADDR = 1027;
constexpr platform::UINT WM_CLOSE_DELAYED = 1028;
constexpr platform::UINT WM_ASYNCSOCKET_RELEASE = 1029;

constexpr int kSocketChunkSize = 1460;  // one TCP segment of an Ethernet frame
constexpr int kDnsReplyBufferSize = 1025;

// --- the Winsock binding ---------------------------------------------------------------------
// Starts the layer with version 1.1 on first use (raises ESocketException when that fails).
void LoadWinsock();
// Cleans the layer up when it was started; the live-socket count becomes 0.
void UnloadWinsock();
bool WinsockLoaded();
int LiveSocketCount();
// The hidden windows' class "AsyncSocketWindowClass" is registered while sockets exist.
bool SocketWindowClassRegistered();
// A hidden window whose messages go to method; THttpClient makes its own with it.
platform::HWND AllocateMethodWindow(platform::WindowProc method);
void DeallocateMethodWindow(platform::HWND wnd);

// "No Error", "Connection refused", ... ; "Not a WinSock error" for unknown codes.
std::string SocketErrorText(int code);

// --- synchronous resolution (blocking on the resolver for names) ---------------------------
// IPv4 address in network byte order.
in_addr_t AsyncSocketResolveHost(const std::string& host);
// Port in host byte order.
std::uint16_t AsyncSocketResolvePort(const std::string& port, const std::string& proto);
int AsyncSocketResolveProto(const std::string& proto);
bool IsDottedAddress(const std::string& text);
int LeadingNumber(const std::string& text);

class TCustomAsyncSocket : public TComponent {
 public:
  explicit TCustomAsyncSocket(TComponent* owner = nullptr);
  ~TCustomAsyncSocket() override;

  // --- properties ---
  const std::string& Addr() const { return addrStr_; }
  void SetAddr(const std::string& v);
  const std::string& Port() const { return portStr_; }
  virtual void SetPort(const std::string& v);
  const std::string& Proto() const { return protoStr_; }
  virtual void SetProto(const std::string& v);
  const std::string& LocalAddr() const { return localAddrStr_; }
  void SetLocalAddr(const std::string& v);
  const std::string& LocalPort() const { return localPortStr_; }
  void SetLocalPort(const std::string& v);
  virtual std::string PeerAddr();
  virtual std::string PeerPort();
  const std::string& DnsResult() const { return dnsResult_; }
  toolkit::TStrings& DnsResultList() { return dnsResultList_; }
  TSocketState State() const { return state_; }
  int ReadCount() const { return readCount_; }
  virtual int RcvdCount();
  int LastError() const { return lastError_; }
  // Text of the last error reported (also when OnError swallowed it).
  const std::string& LastErrorText() const { return lastErrorText_; }
  bool MultiThreaded() const { return multiThreaded_; }
  void SetMultiThreaded(bool v) { multiThreaded_ = v; }
  bool MultiCast() const { return multiCast_; }
  void SetMultiCast(bool v) { multiCast_ = v; }
  const std::string& MultiCastAddrStr() const { return multiCastAddrStr_; }
  void SetMultiCastAddrStr(const std::string& v) { multiCastAddrStr_ = v; }
  int MultiCastIpTTL() const { return multiCastIpTTL_; }
  void SetMultiCastIpTTL(int v) { multiCastIpTTL_ = v; }
  bool ReuseAddr() const { return reuseAddr_; }
  void SetReuseAddr(bool v) { reuseAddr_ = v; }
  const TAsyncSocketOptions& ComponentOptions() const { return options_; }
  void SetComponentOptions(const TAsyncSocketOptions& v) { options_ = v; }
  TSocketSendFlags SendFlags();
  void SetSendFlags(TSocketSendFlags v);
  TSocketLingerOnOff LingerOnOff() const { return lingerOnOff_; }
  void SetLingerOnOff(TSocketLingerOnOff v) { lingerOnOff_ = v; }
  int LingerTimeout() const { return lingerTimeout_; }
  void SetLingerTimeout(int v) { lingerTimeout_ = v; }
  platform::SOCKET HSocket() const { return hSocket_; }
  platform::HWND Handle() const { return window_; }
  bool AllSent() const { return allSent_; }
  bool Paused() const { return paused_; }
  bool Terminated() const { return terminated_; }
  int BufSize() const { return bufSize_; }
  // Chunks of the send queue (for inspection).
  int SendQueueChunks() const { return static_cast<int>(bufList_.size()); }

  TDataAvailable OnDataAvailable;
  TDataSent OnDataSent;
  TSendData OnSendData;
  TSessionClosed OnSessionClosed;
  TSessionAvailable OnSessionAvailable;
  TSessionConnected OnSessionConnected;
  TChangeState OnChangeState;
  TDnsLookupDone OnDnsLookupDone;
  toolkit::TNotifyEvent OnError;
  TBgExceptionEvent OnBgException;

  // --- operations ---
  virtual void Connect();
  virtual void Close();
  virtual void CloseDelayed();
  virtual void Release();
  virtual void Abort();
  virtual void Flush();
  virtual void WaitForClose();
  virtual void Listen();
  virtual platform::SOCKET Accept();
  virtual void Dup(platform::SOCKET newHSocket);
  virtual void Shutdown(int how);
  virtual void Pause();
  virtual void Resume();
  virtual void MessagePump();

  virtual int Send(const void* data, int len);
  virtual int SendStr(const std::string& str);
  virtual int SendTo(const sockaddr_in& dest, int destLen, const void* data, int len);
  virtual int Receive(void* buffer, int bufferSize);
  virtual std::string ReceiveStr();
  virtual int ReceiveFrom(void* buffer, int bufferSize, sockaddr_in& from, int& fromLen);

  virtual void DnsLookup(const std::string& hostName);
  virtual void ReverseDnsLookup(const std::string& hostAddr);
  virtual void CancelDnsLookup();

  virtual int GetPeerSockAddr(sockaddr_in& addr, int& len);
  virtual int GetLocalSockAddr(sockaddr_in& addr, int& len);
  virtual std::string GetBoundPort();
  virtual std::string GetBoundAddr();

  struct TimeVal {
    long tv_sec = 0;
    long tv_usec = 0;
  };
  virtual bool TimeValIsSet(const TimeVal& t) const { return t.tv_sec != 0 || t.tv_usec != 0; }
  virtual void TimeValClear(TimeVal& t) const { t = TimeVal{}; }
  virtual bool TimeValEqual(const TimeVal& a, const TimeVal& b, bool equal) const {
    return (a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec) == equal;
  }

 protected:
  virtual void WndProc(platform::Message& msg);
  virtual void AllocateSocketHWnd();
  virtual void DeallocateSocketHWnd();
  virtual void ResetDefaults();
  virtual void DoClose(bool shut, int error);
  virtual void BindSocket();
  virtual int SendChunk(const void* data, int len);
  virtual void ReportErrorFmt(const std::string& message);  // callers format with toolkit::Format
  virtual void ReportError(const std::string& message);
  void ReportSocketError(const std::string& functionName);
  // A send refused because the connection is gone closes the socket as a lost session.
  bool CloseIfLost(int code);
  virtual void HandleBgException(toolkit::Exception& e);
  virtual bool FireDataAvailable(Word error);
  virtual void FireSessionAvailable(Word error);
  virtual void FireSessionConnected(Word error);
  virtual void FireSessionClosed(Word error);
  virtual void FireDataSent(Word error);
  virtual void FireChangeState(TSocketState oldState, TSocketState newState);
  virtual void FireDnsLookupDone(Word error);
  virtual void FireError();
  virtual int RecvRaw(void* buffer, int len, int flags);
  virtual int RecvFromRaw(void* buffer, int len, sockaddr_in& from, int& fromLen);

  void ChangeState(TSocketState newState);
  void SetLingerOption();
  void TryToSend();
  bool TrySendGathered();  // false: stop (would block, closed, or an error reported)
  void AppendToSendQueue(const void* data, int len);
  void ClearSendQueue();
  void ReceiveLoop(Word error, const TAsyncSocketOptions& options);
  void HandleSelect(platform::Message& msg);
  void HandleHostByName(const platform::Message& msg);
  void HandleHostByAddr(const platform::Message& msg);
  void SetLastErrorCode(int code) { lastError_ = code; }

  platform::SOCKET hSocket_ = platform::INVALID_SOCKET;
  platform::HWND window_ = nullptr;
  sockaddr_in sin_{};
  int proto_ = 6;
  int type_ = 1;
  std::uint16_t portNum_ = 0;
  std::uint16_t localPortNum_ = 0;
  std::string addrStr_, portStr_, protoStr_ = "tcp";
  std::string localAddrStr_ = "0.0.0.0", localPortStr_ = "0";
  bool addrAssigned_ = false, portAssigned_ = false, protoAssigned_ = true;
  bool addrResolved_ = false, portResolved_ = false, protoResolved_ = false;
  bool localPortResolved_ = false;
  long selectEvent_ = 0;
  bool closeInvoked_ = false;
  bool paused_ = false;
  bool allSent_ = true;
  bool terminated_ = false;
  TSocketState state_ = wsClosed;
  int readCount_ = 0;
  // The system receives of the current receive-loop pass: how many, and whether the last one
  // filled its buffer (then more is probably waiting; a short one found the socket empty).
  int rawReceives_ = 0;
  bool lastRawReceiveFull_ = false;
  int lastError_ = 0;
  std::string lastErrorText_;
  // One chunk of the send queue: a view of bufSize_ bytes into a block that one Send allocated
  // for all its chunks, so a large Send costs one allocation and one copy, not one per chunk.
  struct QueuedChunk {
    std::uint8_t* data = nullptr;
    int cap = 0;
    int wr = 0;
    int rd = 0;
    bool endsBlock = false;  // taking this chunk off frees the block at sendBlocks_'s front
  };
  struct FreeBlock {
    void operator()(std::uint8_t* p) const;
  };
  using SendBlock = std::unique_ptr<std::uint8_t[], FreeBlock>;
  void PopSendChunk();
  bool SendQueueEmpty() const;
  void StartQueueMidChunk(int offset);
  void SendOrQueue(const std::uint8_t* p, int len);
  // Set while SendOrQueue offers the queue to the kernel: queues what that Send still holds.
  std::function<void()> unsentRest_;
  std::deque<QueuedChunk> bufList_;  // front removed in O(1)
  std::deque<SendBlock> sendBlocks_;  // in the order of their chunks
  int bufSize_ = kSocketChunkSize;
  platform::HANDLE dnsLookupHandle_ = 0;
  alignas(hostent) char dnsLookupBuffer_[kDnsReplyBufferSize] = {};
  struct EarlyReply {
    bool held = false;
    platform::Message msg;
  } earlyReply_;
  std::string dnsResult_;
  toolkit::TStringList dnsResultList_;
  bool multiThreaded_ = false;
  bool multiCast_ = false;
  std::string multiCastAddrStr_;
  int multiCastIpTTL_ = 1;
  bool reuseAddr_ = false;
  TAsyncSocketOptions options_;
  int sendFlags_ = 0;
  TSocketLingerOnOff lingerOnOff_ = wsLingerOn;
  int lingerTimeout_ = 0;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

}  // namespace net
