// Sending through the chunk queue and the receive side of a socket.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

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
    if (type_ == SOCK_STREAM && sendFlags_ == 0)
      SendOrQueue(static_cast<const std::uint8_t*>(data), len);
    else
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

namespace {

std::uint8_t* AllocateSendBlock(size_t bytes) {
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(p);
}

// What a large Send copies into the queue at a time before offering the queue to the kernel
// again. Blocks of this size are reused by the allocator once sent, so a long Send to a reader
// that keeps up does not fault in fresh memory for every byte.
constexpr int kQueueSlice = 512 * 1024;

}  // namespace

void TCustomAsyncSocket::FreeBlock::operator()(std::uint8_t* p) const { std::free(p); }

// The new bytes first fill the last chunk, then chunks of bufSize_ in one fresh block.
void TCustomAsyncSocket::AppendToSendQueue(const void* data, int len) {
  if (len <= 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  int done = 0;
  if (!bufList_.empty()) {
    QueuedChunk& last = bufList_.back();
    done = std::min(len, last.cap - last.wr);
    if (done > 0) {
      std::memcpy(last.data + last.wr, p, size_t(done));
      last.wr += done;
    } else {
      done = 0;
    }
  }
  if (done == len) return;
  const int rest = len - done;
  const int size = bufSize_;
  const int chunks = (rest + size - 1) / size;
  SendBlock block(AllocateSendBlock(size_t(chunks) * size_t(size)));
  std::memcpy(block.get(), p + done, size_t(rest));
  for (int i = 0; i < chunks; ++i) {
    QueuedChunk c;
    c.data = block.get() + size_t(i) * size_t(size);
    c.cap = size;
    c.wr = std::min(size, rest - i * size);
    c.endsBlock = i == chunks - 1;
    bufList_.push_back(c);
  }
  sendBlocks_.push_back(std::move(block));
}

bool TCustomAsyncSocket::SendQueueEmpty() const {
  return bufList_.empty() || (bufList_.size() == 1 && bufList_.front().rd == bufList_.front().wr);
}

// The queue is empty and the kernel took the first offset bytes of a chunk: the rest of that
// chunk is queued as its own remainder, so OnSendData keeps the chunks' boundaries.
void TCustomAsyncSocket::StartQueueMidChunk(int offset) {
  if (bufList_.empty()) {
    SendBlock block(AllocateSendBlock(size_t(bufSize_)));
    QueuedChunk c;
    c.data = block.get();
    c.cap = bufSize_;
    c.endsBlock = true;
    bufList_.push_back(c);
    sendBlocks_.push_back(std::move(block));
  }
  bufList_.back().rd = bufList_.back().wr = offset;
}

// A stream socket with nothing queued offers the caller's bytes to the kernel itself; only what
// the kernel does not take now is copied into the queue, a slice at a time, with the queue
// offered again between slices. OnSendData still comes once per chunk of bufSize_ bytes. Its
// handler may send more from inside, so with one set, all that this Send holds is queued before
// any handler runs (the slices are for sockets nobody watches that closely).
bool TCustomAsyncSocket::CloseIfLost(int code) {
  if (code != WSAEINVAL && code != WSAENOTSOCK && code != WSAECONNABORTED && code != WSAECONNRESET &&
      code != WSAENOTCONN)
    return false;
  closeInvoked_ = true;
  Close();
  FireSessionClosed(Word(code));
  return true;
}

void TCustomAsyncSocket::SendOrQueue(const std::uint8_t* p, int len) {
  if (unsentRest_) {
    // Sent from a handler inside another Send that still holds bytes: those go first.
    auto rest = std::move(unsentRest_);
    unsentRest_ = nullptr;
    rest();
  }
  const bool reported = bool(OnSendData);
  if (reported && !SendQueueEmpty()) {
    AppendToSendQueue(p, len);
    return;
  }
  // Where the first byte falls within its chunk: queued bytes top up the last chunk first.
  int phase = 0;
  if (!SendQueueEmpty() && bufList_.back().wr < bufList_.back().cap) phase = bufList_.back().wr;
  int done = 0;
  while (done < len) {
    if (!SendQueueEmpty()) {
      // An error handler (or the exception of an error) may come out of TryToSend: what this
      // Send still holds is queued before anything else is sent or the exception leaves.
      unsentRest_ = [this, p, len, &done] {
        AppendToSendQueue(p + done, len - done);
        allSent_ = false;
        done = len;
      };
      try {
        TryToSend();
      } catch (...) {
        if (unsentRest_) unsentRest_();
        unsentRest_ = nullptr;
        throw;
      }
      unsentRest_ = nullptr;
      if (done == len) return;
    }
    if (hSocket_ == INVALID_SOCKET) return;
    if (SendQueueEmpty()) {
      if (done == 0) phase = 0;  // the queue ran dry before this Send's first byte: a new chunk
      const int r = platform::send(hSocket_, reinterpret_cast<const char*>(p + done), len - done,
                                   sendFlags_);
      if (r < 0) {
        const int code = WSAGetLastError();
        if (CloseIfLost(code)) return;
        if (code != WSAEWOULDBLOCK) {
          // kept for the next FD_WRITE, as a queued chunk would be
          AppendToSendQueue(p + done, len - done);
          ReportSocketError("TryToSend failed");
          return;
        }
      } else if (r > 0) {
        done += r;
        if (done < len) {
          if (r % bufSize_ != 0) StartQueueMidChunk(r % bufSize_);
          if (reported) {
            AppendToSendQueue(p + done, len - done);
            done = len;
          }
        }
        allSent_ = done == len && SendQueueEmpty();
        // Handlers of OnSendData may close the socket.
        for (int off = 0; reported && off < r; off += bufSize_) {
          OnSendData(this, std::min(bufSize_, r - off));
          if (hSocket_ == INVALID_SOCKET) return;
        }
        if (done == len) {
          if (!SendQueueEmpty()) allSent_ = false;  // a handler sent more
          return;
        }
      }
    }
    // Slices end on a chunk's end, so a queue that runs dry leaves the next byte at a chunk's
    // start and the direct sends above keep the same boundaries.
    const int at = int((std::int64_t(phase) + done) % bufSize_);
    int slice = std::min(std::max(kQueueSlice / bufSize_, 1) * bufSize_ - at, len - done);
    if (reported) slice = len - done;
    AppendToSendQueue(p + done, slice);
    allSent_ = false;  // a queue that ran dry above said otherwise
    done += slice;
  }
}

void TCustomAsyncSocket::PopSendChunk() {
  if (bufList_.front().endsBlock) sendBlocks_.pop_front();
  bufList_.pop_front();
}

void TCustomAsyncSocket::ClearSendQueue() {
  bufList_.clear();
  sendBlocks_.clear();
}

// Stream sockets hand the kernel many chunks per call; OnSendData still comes once per chunk
// with the bytes taken from it, as if each chunk had had its own send().
bool TCustomAsyncSocket::TrySendGathered() {
  constexpr size_t kMaxGather = 1024;  // the system's limit; about 1.4 MiB per call
  static thread_local platform::WSABUF bufs[kMaxGather];
  platform::u_long count = 0;
  size_t offered = 0;
  for (const QueuedChunk& c : bufList_) {
    if (count == kMaxGather) break;
    const int len = c.wr - c.rd;
    if (len <= 0) break;  // only the last chunk can be empty
    bufs[count].buf = reinterpret_cast<char*>(c.data + c.rd);
    bufs[count].len = platform::u_long(len);
    ++count;
    offered += size_t(len);
  }
  if (count == 0) return true;
  platform::u_long sent = 0;
  if (platform::WSASend(hSocket_, bufs, count, &sent, sendFlags_) != 0) {
    const int code = WSAGetLastError();
    if (CloseIfLost(code)) return false;
    if (code != WSAEWOULDBLOCK) ReportSocketError("TryToSend failed");
    return false;
  }
  size_t left = sent;
  for (platform::u_long i = 0; i < count && left > 0; ++i) {
    // Handlers of OnSendData may close the socket or clear the queue.
    if (bufList_.empty()) return false;
    QueuedChunk& chunk = bufList_.front();
    const int taken = int(std::min<size_t>(size_t(chunk.wr - chunk.rd), left));
    chunk.rd += taken;
    left -= size_t(taken);
    if (chunk.rd == chunk.wr) {
      // An emptied chunk starts again at its front; the last one stays for the next Send.
      chunk.rd = chunk.wr = 0;
      if (bufList_.size() > 1) PopSendChunk();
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
      const QueuedChunk& front = bufList_.front();
      if (front.wr == front.rd) {
        if (bufList_.size() > 1) {
          PopSendChunk();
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
    const std::uint8_t* data = bufList_.front().data + bufList_.front().rd;
    const int len = bufList_.front().wr - bufList_.front().rd;
    if (len > 0) {
      const int sent = SendChunk(data, len);
      if (sent > 0) {
        if (bufList_.empty() || bufList_.front().data + bufList_.front().rd != data) return;
        QueuedChunk& chunk = bufList_.front();
        chunk.rd += std::min(sent, len);
        if (chunk.rd == chunk.wr) chunk.rd = chunk.wr = 0;
        if (sent < len) return;  // the rest waits for the next FD_WRITE
        continue;
      }
      if (sent == 0) return;
      const int code = WSAGetLastError();
      if (CloseIfLost(code)) return;
      if (code == WSAEWOULDBLOCK) return;
      ReportSocketError("TryToSend failed");
      return;
    }
    if (bufList_.size() > 1) {
      PopSendChunk();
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
