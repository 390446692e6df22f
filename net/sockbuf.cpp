#include "net/sockbuf.h"

#include <algorithm>
#include <cstring>

namespace net {

namespace {
constexpr int kDefaultSize = 1514;
}

TBuffer::TBuffer(int size) { SetBufSize(size); }

TBuffer::~TBuffer() = default;

bool TBuffer::SetBufSize(int size) {
  if (size <= 0) size = kDefaultSize;
  if (size == bufSize_) return true;
  if (size < wrCount_ - rdCount_) return false;
  // Not zeroed: every byte is written before it is read.
  auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<size_t>(size));
  // Unread bytes move to the front of the new block so they always fit.
  const int held = wrCount_ - rdCount_;
  if (held > 0) std::memcpy(fresh.get(), buf_.get() + rdCount_, static_cast<size_t>(held));
  buf_ = std::move(fresh);
  bufSize_ = size;
  rdCount_ = 0;
  wrCount_ = held;
  return true;
}

int TBuffer::Write(const void* data, int len) {
  if (len <= 0 || !data) return 0;
  const int n = std::min(len, bufSize_ - wrCount_);
  if (n <= 0) return 0;
  std::memcpy(buf_.get() + wrCount_, data, static_cast<size_t>(n));
  wrCount_ += n;
  return n;
}

const std::uint8_t* TBuffer::Peek(int& len) const {
  len = wrCount_ - rdCount_;
  if (len <= 0) {
    len = 0;
    return nullptr;
  }
  return buf_.get() + rdCount_;
}

int TBuffer::Remove(int len) {
  if (len <= 0) return 0;
  const int n = std::min(len, wrCount_ - rdCount_);
  rdCount_ += n;
  if (rdCount_ == wrCount_) rdCount_ = wrCount_ = 0;
  return n;
}

}  // namespace net
