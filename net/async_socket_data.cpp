// Sending through the chunk queue and the receive side of a socket.
#include <algorithm>
#include <cstring>

#include "net/async_socket.h"

namespace net {

using namespace platform;

int TCustomAsyncSocket::Send(const void* data, int len) {
  if (state_ != wsConnected) {
    WSASetLastError(WSAENOTCONN);
    ReportSocketError("Send");
    return -1;
  }
  allSent_ = false;
  int result = 0;
  if (len > 0 && data) {
    result = len;
    AppendToSendQueue(data, len);
  }
  TryToSend();
  // OnDataSent always comes from the message loop, never from inside Send.
  if (allSent_ && hSocket_ != INVALID_SOCKET)
    PostMessage(window_, WM_ASYNCSELECT, WPARAM(hSocket_), WSAMAKESELECTREPLY(FD_WRITE, 0));
  return result;
}

int TCustomAsyncSocket::SendStr(const std::string& str) {
  if (str.empty()) return 0;
  return Send(str.data(), static_cast<int>(str.size()));
}

int TCustomAsyncSocket::SendTo(const sockaddr_in& dest, int destLen, const void* data, int len) {
  LoadWinsock();
  const int r = platform::sendto(hSocket_, static_cast<const char*>(data), len, sendFlags_,
                                 reinterpret_cast<const sockaddr*>(&dest), destLen);
  if (r > 0 && OnSendData) OnSendData(this, r);
  return r;
}

int TCustomAsyncSocket::SendChunk(const void* data, int len) {
  int r;
  if (type_ == SOCK_DGRAM)
    r = platform::sendto(hSocket_, static_cast<const char*>(data), len, sendFlags_,
                         reinterpret_cast<const sockaddr*>(&sin_), sizeof sin_);
  else
    r = platform::send(hSocket_, static_cast<const char*>(data), len, sendFlags_);
  if (r > 0 && OnSendData) OnSendData(this, r);
  return r;
}

void TCustomAsyncSocket::AppendToSendQueue(const void* data, int len) {
  if (len <= 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (bufList_.empty()) bufList_.push_back(std::make_unique<TBuffer>(bufSize_));
  int done = bufList_.back()->Write(p, len);
  while (done < len) {
    bufList_.push_back(std::make_unique<TBuffer>(bufSize_));
    done += bufList_.back()->Write(p + done, len - done);
  }
}

void TCustomAsyncSocket::ClearSendQueue() { bufList_.clear(); }

// Stream sockets hand the kernel many chunks per call; OnSendData still comes once per chunk
// with the bytes taken from it, as if each chunk had had its own send().
bool TCustomAsyncSocket::TrySendGathered() {
  constexpr size_t kMaxGather = 1024;  // the system's limit; about 1.4 MiB per call
  static thread_local platform::WSABUF bufs[kMaxGather];
  platform::u_long count = 0;
  size_t offered = 0;
  for (auto& c : bufList_) {
    if (count == kMaxGather) break;
    int len = 0;
    const std::uint8_t* data = c->Peek(len);
    if (len <= 0) break;  // only the last chunk can be empty
    bufs[count].buf = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data));
    bufs[count].len = platform::u_long(len);
    ++count;
    offered += size_t(len);
  }
  if (count == 0) return true;
  platform::u_long sent = 0;
  if (platform::WSASend(hSocket_, bufs, count, &sent, sendFlags_) != 0) {
    const int code = WSAGetLastError();
    if (code == WSAEINVAL || code == WSAENOTSOCK || code == WSAECONNABORTED ||
        code == WSAECONNRESET || code == WSAENOTCONN) {
      closeInvoked_ = true;
      Close();
      FireSessionClosed(Word(code));
      return false;
    }
    if (code != WSAEWOULDBLOCK) ReportSocketError("TryToSend failed");
    return false;
  }
  size_t left = sent;
  for (platform::u_long i = 0; i < count && left > 0; ++i) {
    // Handlers of OnSendData may close the socket or clear the queue.
    if (bufList_.empty()) return false;
    TBuffer* chunk = bufList_.front().get();
    int len = 0;
    chunk->Peek(len);
    const int taken = int(std::min<size_t>(size_t(len), left));
    chunk->Remove(taken);
    left -= size_t(taken);
    if (chunk->Peek(len), len == 0) {
      if (bufList_.size() > 1) bufList_.pop_front();
    }
    if (OnSendData) OnSendData(this, taken);
    if (hSocket_ == INVALID_SOCKET) return false;
  }
  return sent == offered;
}

void TCustomAsyncSocket::TryToSend() {
  if (hSocket_ == INVALID_SOCKET || bufList_.empty()) return;
  if (type_ == SOCK_STREAM && sendFlags_ == 0) {
    while (hSocket_ != INVALID_SOCKET && !bufList_.empty()) {
      int len = 0;
      bufList_.front()->Peek(len);
      if (len == 0) {
        if (bufList_.size() > 1) {
          bufList_.pop_front();
          continue;
        }
        allSent_ = true;
        return;
      }
      if (!TrySendGathered()) return;
    }
    return;
  }
  for (;;) {
    // Handlers of OnSendData may close the socket or clear the queue.
    if (hSocket_ == INVALID_SOCKET || bufList_.empty()) return;
    TBuffer* chunk = bufList_.front().get();
    int len = 0;
    const std::uint8_t* data = chunk->Peek(len);
    if (len > 0) {
      const int sent = SendChunk(data, len);
      if (sent > 0) {
        if (bufList_.empty() || bufList_.front().get() != chunk) return;
        chunk->Remove(sent);
        if (sent < len) return;  // the rest waits for the next FD_WRITE
        continue;
      }
      if (sent == 0) return;
      const int code = WSAGetLastError();
      if (code == WSAEINVAL || code == WSAENOTSOCK || code == WSAECONNABORTED ||
          code == WSAECONNRESET || code == WSAENOTCONN) {
        closeInvoked_ = true;
        Close();
        FireSessionClosed(Word(code));
        return;
      }
      if (code == WSAEWOULDBLOCK) return;
      ReportSocketError("TryToSend failed");
      return;
    }
    if (bufList_.size() > 1) {
      bufList_.pop_front();
      continue;
    }
    allSent_ = true;
    return;
  }
}

void TCustomAsyncSocket::Flush() {
  while (hSocket_ != INVALID_SOCKET && !allSent_) {
    TryToSend();
    if (allSent_ || hSocket_ == INVALID_SOCKET) break;
    // Wait for the next notification instead of spinning.
    platform::WaitAndProcessMessages(-1);
  }
}

int TCustomAsyncSocket::RecvRaw(void* buffer, int len, int flags) {
  const int r = platform::recv(hSocket_, static_cast<char*>(buffer), len, flags);
  ++rawReceives_;
  lastRawReceiveFull_ = r > 0 && r == len;
  return r;
}

int TCustomAsyncSocket::RecvFromRaw(void* buffer, int len, sockaddr_in& from, int& fromLen) {
  return platform::recvfrom(hSocket_, static_cast<char*>(buffer), len, 0,
                            reinterpret_cast<sockaddr*>(&from), &fromLen);
}

int TCustomAsyncSocket::Receive(void* buffer, int bufferSize) {
  const int r = RecvRaw(buffer, bufferSize, 0);
  if (r < 0) lastError_ = WSAGetLastError();
  else readCount_ += r;
  return r;
}

std::string TCustomAsyncSocket::ReceiveStr() {
  int n = RcvdCount();
  if (n < 0) return std::string();
  if (n == 0) n = 255;
  std::string s(static_cast<size_t>(n), '\0');
  const int got = Receive(s.data(), n);
  if (got < 1) return std::string();
  s.resize(static_cast<size_t>(got));
  return s;
}

int TCustomAsyncSocket::ReceiveFrom(void* buffer, int bufferSize, sockaddr_in& from, int& fromLen) {
  const int r = RecvFromRaw(buffer, bufferSize, from, fromLen);
  if (r < 0) lastError_ = WSAGetLastError();
  else readCount_ += r;
  return r;
}

int TCustomAsyncSocket::RcvdCount() {
  if (hSocket_ == INVALID_SOCKET) return 0;
  platform::u_long n = 0;
  if (platform::ioctlsocket(hSocket_, WS_FIONREAD, &n) != 0) {
    ReportSocketError("ioctlSocket");
    return -1;
  }
  return static_cast<int>(n);
}

void TCustomAsyncSocket::ReceiveLoop(Word error, const TAsyncSocketOptions& options) {
  try {
    for (;;) {
      lastError_ = 0;
      rawReceives_ = 0;
      if (!FireDataAvailable(error)) {
        // Nobody reads: drop the bytes so the notification does not repeat forever.
        char scratch[1024];
        if (RecvRaw(scratch, sizeof scratch, 0) < 0) {
          lastError_ = WSAGetLastError();
          if (lastError_ == WSAEWOULDBLOCK) {
            lastError_ = 0;
            return;
          }
        }
      }
      if (options.count(wsoNoReceiveLoop)) return;
      if (lastError_ != 0) return;
      if (hSocket_ == INVALID_SOCKET) return;
      // The pass read from the socket itself: a full read means more is probably waiting (a
      // pass that then finds nothing gets "would block" and ends the loop), a short one that
      // nothing is (and the next arrival is notified). No need to ask the system each time.
      if (rawReceives_ > 0) {
        if (lastRawReceiveFull_) continue;
        return;
      }
      platform::u_long waiting = 0;
      if (platform::ioctlsocket(hSocket_, WS_FIONREAD, &waiting) != 0) {
        lastError_ = WSAGetLastError();
        return;
      }
      if (waiting == 0) return;
    }
  } catch (...) {
    // an exception of a pass ends the loop and goes no further
  }
}

}  // namespace net
