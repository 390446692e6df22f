#pragma once
// One chunk of a socket's send queue: bytes are written at the end and taken from the front.
#include <cstdint>
#include <memory>

#include "toolkit/component.h"

namespace net {

class TBuffer : public toolkit::TObject {
 public:
  // A size of 0 or less gives the default of 1514 bytes.
  explicit TBuffer(int size);
  ~TBuffer() override;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Changes the capacity keeping the unread bytes; a size below the bytes held is refused
  // (false), so nothing is ever cut off.
  bool SetBufSize(int size);
  int BufSize() const { return bufSize_; }
  // Copies what fits; returns the count copied (0 when full or len <= 0).
  int Write(const void* data, int len);
  // The unread bytes and their count; nullptr and 0 when there are none.
  const std::uint8_t* Peek(int& len) const;
  // Takes up to len bytes out; returns the count. An emptied chunk starts again at its front.
  int Remove(int len);
  int WrCount() const { return wrCount_; }
  int RdCount() const { return rdCount_; }

 private:
  std::unique_ptr<std::uint8_t[]> buf_;
  int bufSize_ = 0;
  int wrCount_ = 0;
  int rdCount_ = 0;
};

}  // namespace net
