/*
 * Adds a line mode over the SOCKS layer: FireDataAvailable reads incoming bytes into rcvdPtr_, and
 * DeliverLines fires the base data notification once for each complete line, with RcvdCount and
 * RecvRaw serving only that line's lineLength_ bytes and dropping them from the buffer front. When
 * line mode is off, bytes still buffered are served before the socket's own data.
 * bufferGeneration_ changes whenever the buffer is freed, so a delivery loop can tell that a
 * handler closed the socket and stop touching the buffer. delivering_ keeps arrivals during a
 * handler's message pumping from starting a second delivery. TCustomSyncSocket adds a wait that
 * pumps messages until a flag is set.
 */
#include "net/line_socket.h"

#include <algorithm>
#include <cstring>

#include "toolkit/application.h"

namespace net {

using namespace platform;

TCustomLineSocket::TCustomLineSocket(TComponent* owner) : TCustomSocksSocket(owner) {
  lineEnd_ = "\r\n";
  lineMode_ = false;
  lineLimit_ = 65536;
}

TCustomLineSocket::~TCustomLineSocket() { FreeBuffer(); }

// Only grows the buffer; callers pass the byte count plus one so the trailing NUL fits.
void TCustomLineSocket::GrowBuffer(size_t size) {
  if (rcvdPtr_.size() < size) rcvdPtr_.resize(size);
}

// Swapping with an empty vector releases the storage, not just the size. The generation bump tells
// loops in DeliverLines and FireSessionClosed that the buffer they were reading is gone.
void TCustomLineSocket::FreeBuffer() {
  std::vector<char>().swap(rcvdPtr_);
  rcvdCnt_ = 0;
  lineLength_ = 0;
  ++bufferGeneration_;
}

// The count is capped at rcvdCnt_, so asking for more empties the buffer. Example: rcvdCnt_ 10, n
// 4: bytes 4..9 move to 0..5, rcvdCnt_ becomes 6 and rcvdPtr_[6] is set to NUL.
void TCustomLineSocket::TakeFront(int n) {
  if (n <= 0) return;
  n = std::min(n, rcvdCnt_);
  std::memmove(rcvdPtr_.data(), rcvdPtr_.data() + n, size_t(rcvdCnt_ - n));
  rcvdCnt_ -= n;
  rcvdPtr_[size_t(rcvdCnt_)] = '\0';
}

void TCustomLineSocket::ResetDefaults() {
  TCustomSocksSocket::ResetDefaults();
  FreeBuffer();
}

// Bytes already buffered are delivered through a message posted to the socket's own window, so
// delivery in the new mode runs after the caller returns.
void TCustomLineSocket::SetLineMode(bool v) {
  if (v == lineMode_) return;
  lineMode_ = v;
  if (rcvdCnt_ > 0 || lineLength_ > 0) PostMessage(window_, WM_TRIGGER_DATA_AVAILABLE, 0, 0);
}

void TCustomLineSocket::FireLineLimitExceeded(int rcvdLength, bool& clearData) {
  if (OnLineLimitExceeded) OnLineLimitExceeded(this, rcvdLength, clearData);
}

void TCustomLineSocket::WndProc(Message& msg) {
  if (msg.msg != WM_TRIGGER_DATA_AVAILABLE) {
    TCustomSocksSocket::WndProc(msg);
    return;
  }
  // Exceptions from handlers go to HandleBgException and do not leave the window procedure.
  try {
    DeliverBuffered();
  } catch (toolkit::Exception& e) {
    HandleBgException(e);
  }
}

void TCustomLineSocket::DeliverBuffered() {
  if (lineMode_ && !lineEnd_.empty()) {
    if (!delivering_) DeliverLines(0);
    return;
  }
  // Raw delivery repeats only while each call shrinks the buffer; a handler that reads nothing, or
  // a false return from the base, ends the loop.
  while (rcvdCnt_ > 0) {
    const int before = rcvdCnt_;
    if (!TCustomSocksSocket::FireDataAvailable(0)) break;
    if (lineMode_ && !lineEnd_.empty()) {
      // switched back on by the handler: the rest goes out line by line
      if (!delivering_) DeliverLines(0);
      break;
    }
    if (rcvdCnt_ >= before) break;
  }
}

int TCustomLineSocket::RcvdCount() {
  // Only the pending line is visible, 0 when no complete line is pending, so a reader cannot take
  // bytes of the next line.
  if (lineMode_) return lineLength_;
  // Bytes left over from line mode are handed out first (RecvRaw).
  if (rcvdCnt_ > 0) return rcvdCnt_;
  return TCustomSocksSocket::RcvdCount();
}

int TCustomLineSocket::RecvRaw(void* buffer, int len, int flags) {
  if (lineMode_ && lineLength_ > 0) {
    // lineLength_ shrinks with each read, so a handler may take a line in pieces; DeliverLines
    // keeps firing until it reaches 0.
    const int n = std::min(len, lineLength_);
    if (n <= 0) return 0;
    std::memcpy(buffer, rcvdPtr_.data(), size_t(n));
    TakeFront(n);
    lineLength_ -= n;
    return n;
  }
  if (!lineMode_ && rcvdCnt_ > 0) {
    const int n = std::min(len, rcvdCnt_);
    if (n <= 0) return 0;
    std::memcpy(buffer, rcvdPtr_.data(), size_t(n));
    TakeFront(n);
    return n;
  }
  return TCustomSocksSocket::RecvRaw(buffer, len, flags);
}

bool TCustomLineSocket::FireDataAvailable(Word error) {
  // Bytes pass straight through when line mode is off, no terminator is set, or the SOCKS reply is
  // still being read.
  if (!lineMode_ || lineEnd_.empty() || SocksNegotiating())
    return TCustomSocksSocket::FireDataAvailable(error);
  int n = TCustomSocksSocket::RcvdCount();
  if (n < 0) return true;
  // With no count reported, a read of up to 255 bytes is tried.
  if (n == 0) n = 255;
  GrowBuffer(size_t(rcvdCnt_) + size_t(n) + 1);
  // Straight from the layer below: a pending line must not be read back into the buffer.
  int m = TCustomSocksSocket::RecvRaw(rcvdPtr_.data() + rcvdCnt_, n, 0);
  if (m < 0) lastError_ = WSAGetLastError();
  if (m <= 0) return true;
  readCount_ += m;
  rcvdPtr_[size_t(rcvdCnt_ + m)] = '\0';
  if (lineEdit_) EditLine(m);
  else if (lineEcho_) Send(rcvdPtr_.data() + rcvdCnt_, m);
  // The search backs up by the terminator length so a terminator split across reads is found.
  // Example: "\r\n", rcvdCnt_ 10 ending in '\r', one new byte '\n': the search starts at 8 and
  // finds position 9.
  const int searchStart = std::max(0, rcvdCnt_ - int(lineEnd_.size()));
  rcvdCnt_ += m;
  // Arrivals while a handler pumps messages are only appended; the running delivery finds them.
  if (!delivering_) DeliverLines(searchStart);
  return true;
}

void TCustomLineSocket::DeliverLines(int searchStart) {
  const unsigned gen = bufferGeneration_;
  const int endLen = int(lineEnd_.size());
  delivering_ = true;
  while (lineMode_ && endLen > 0) {
    int found = -1;
    const char* buf = rcvdPtr_.data();
    // Stopping at rcvdCnt_ - endLen keeps memcmp inside the valid bytes; the first-byte test skips
    // most positions cheaply.
    for (int p = searchStart; p <= rcvdCnt_ - endLen; ++p) {
      if (buf[p] == lineEnd_[0] && std::memcmp(buf + p, lineEnd_.data(), size_t(endLen)) == 0) {
        found = p;
        break;
      }
    }
    if (found < 0) break;
    lineLength_ = found + endLen;
    while (lineMode_ && lineLength_ > 0) {
      // A handler that declines to read makes the line be dropped, so the loop cannot spin on it.
      if (!TCustomSocksSocket::FireDataAvailable(0)) {
        TakeFront(lineLength_);  // nobody reads: the line is dropped
        lineLength_ = 0;
        break;
      }
      if (gen != bufferGeneration_) {
        delivering_ = false;
        return;  // closed inside the handler
      }
    }
    if (!lineMode_) {
      // The rest of the line and what follows stay buffered, in order, for raw delivery.
      lineLength_ = 0;
      break;
    }
    // Delivered lines were removed from the front, so later scans start at 0.
    searchStart = 0;
  }
  delivering_ = false;
  if (!lineMode_ || gen != bufferGeneration_) return;
  // What remains is an unterminated tail. Example: limit 65536 and 70000 bytes without a
  // terminator: the event gets 70000 with ClearData true, and leaving it true discards all 70000
  // bytes.
  if (lineLimit_ > 0 && rcvdCnt_ > lineLimit_) {
    lineClearData_ = true;
    FireLineLimitExceeded(rcvdCnt_, lineClearData_);
    if (gen != bufferGeneration_) {
      lineClearData_ = false;
      return;
    }
    if (lineClearData_) {
      rcvdCnt_ = 0;
      lineLength_ = 0;
      rcvdPtr_[0] = '\0';
    }
    lineClearData_ = false;
  }
}

// Edits the len new bytes at rcvdCnt_: backspace removes the previous byte, even one received
// earlier; tab pads with spaces to the next multiple of 8, counted from the buffer start. From the
// first backspace or tab on, the whole buffer is rebuilt in work. rcvdCnt_ is then lowered to the
// lowest position a backspace reached, and len becomes the count from there, so the caller's
// terminator search covers the rewritten part. Example: buffer "ab", arriving "\x08c": work "a",
// then "ac"; rcvdCnt_ 1, len 1.
void TCustomLineSocket::EditLine(int& len) {
  static const char kBackspaceEcho[3] = {'\x08', ' ', '\x08'};
  const int start = rcvdCnt_;
  int wr = start;
  int lowest = start;
  bool copied = false;
  std::string work;
  for (int i = 0; i < len; ++i) {
    const char c = rcvdPtr_[size_t(start + i)];
    if ((c == '\x08' || c == '\t') && !copied) {
      work.assign(rcvdPtr_.data(), size_t(wr));
      copied = true;
    }
    if (c == '\x08') {
      if (lineEcho_ && wr > 0) Send(kBackspaceEcho, 3);
      if (wr > 0) --wr;
      lowest = std::min(lowest, wr);
      work.resize(size_t(wr));
    } else if (c == '\t') {
      do {
        work += ' ';
        ++wr;
        if (lineEcho_) Send(" ", 1);
      } while (wr % 8 != 0);
    } else {
      if (lineEcho_) Send(&c, 1);
      if (copied) work += c;
      ++wr;
    }
  }
  if (!copied) return;
  // Tabs can make the text longer than what was received.
  GrowBuffer(size_t(wr) + 1);
  std::memcpy(rcvdPtr_.data(), work.data(), size_t(wr));
  rcvdPtr_[size_t(wr)] = '\0';
  rcvdCnt_ = lowest;
  len = wr - lowest;
}

void TCustomLineSocket::FireSessionClosed(Word error) {
  if (!rcvdPtr_.empty()) {
    // lineClearData_ is true only while the limit handler runs, so a tail being discarded is not
    // offered.
    if (lineMode_ && rcvdCnt_ > 0 && !lineClearData_) {
      // The last line has no terminator: offer what is left.
      const unsigned gen = bufferGeneration_;
      lineLength_ = rcvdCnt_;
      while (lineMode_ && lineLength_ > 0) {
        const int before = lineLength_;
        if (!TCustomSocksSocket::FireDataAvailable(0)) break;
        if (gen != bufferGeneration_ || lineLength_ == before) break;
      }
    }
    // The buffer is freed before the base close notification runs.
    FreeBuffer();
  }
  TCustomSocksSocket::FireSessionClosed(error);
}

// --- synchronous wait -----------------------------------------------------------------------

TCustomSyncSocket::TCustomSyncSocket(TComponent* owner) : TCustomLineSocket(owner) {}

// timeout_ of 0 or less waits without limit. Besides the time-out, application termination or
// terminated_ ends the wait with 12001.
int TCustomSyncSocket::WaitForFlag(bool& doneFlag) {
  timeStop_ = GetTickCount() + DWORD(timeout_);
  // Over once more than timeout_ has passed.
  const platform::WaitLimit limit(timeout_ > 0 ? timeout_ + 1 : platform::INFINITE_WAIT);
  while (!doneFlag) {
    if (limit.Passed()) return 12001;
    if ((toolkit::Application && toolkit::Application->Terminated()) || terminated_) return 12001;
    MessagePump();
    if (doneFlag) break;
    // Sleep until the next message (or the time-out) instead of spinning.
    if (limit.Passed() || terminated_) continue;
    // Blocks for at most the remaining time, handling messages that arrive meanwhile.
    platform::WaitAndProcessMessages(limit.Left());
  }
  return 0;
}

int TCustomSyncSocket::RunAndWait(const std::function<void()>& proc, bool& doneFlag) {
  // Clearing the flag before proc runs means a stale true from an earlier wait is ignored, and a
  // flag set inside proc itself makes WaitForFlag return 0 at once.
  doneFlag = false;
  if (proc) proc();
  return WaitForFlag(doneFlag);
}

}  // namespace net
