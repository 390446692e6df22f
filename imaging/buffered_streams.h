#pragma once
// Streams that stand between the GIF reader or writer and the caller's stream: a window of a
// stream read through a buffer, and a writer that passes bytes on in large pieces.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "toolkit/classes.h"

namespace imaging {

// length bytes of a stream from its position, read through a buffer: the reader goes over the
// file once without holding a copy of it.
class WindowReader : public toolkit::TStream {
 public:
  WindowReader(toolkit::TStream& source, std::int64_t length) : source_(source), start_(source.Position()), length_(length) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count && pos_ < length_) {
      if (pos_ < bufStart_ || pos_ >= bufStart_ + bufLen_) {
        // Large reads skip the buffer.
        if (count - done >= std::int64_t(sizeof buf_)) {
          source_.SetPosition(start_ + pos_);
          const std::int64_t got = source_.Read(out + done, std::min(count - done, length_ - pos_));
          if (got <= 0) break;
          done += got;
          pos_ += got;
          continue;
        }
        source_.SetPosition(start_ + pos_);
        bufStart_ = pos_;
        bufLen_ = std::max<std::int64_t>(source_.Read(buf_, std::min<std::int64_t>(sizeof buf_, length_ - pos_)), 0);
        if (bufLen_ == 0) break;
      }
      const std::int64_t n = std::min(count - done, bufStart_ + bufLen_ - pos_);
      std::memcpy(out + done, buf_ + (pos_ - bufStart_), std::size_t(n));
      done += n;
      pos_ += n;
    }
    return done;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, toolkit::TSeekOrigin origin) override {
    const std::int64_t base = origin == toolkit::soBeginning ? 0 : origin == toolkit::soCurrent ? pos_ : length_;
    if (base + offset < 0) throw toolkit::EStreamError("Invalid stream position");
    return pos_ = base + offset;
  }
  std::int64_t Size() override { return length_; }
  void SetSize(std::int64_t) override { throw toolkit::EStreamError("Invalid stream operation"); }
  // Leaves the source just past the window, as a copy of it would.
  void Finish() { source_.SetPosition(start_ + length_); }

 private:
  toolkit::TStream& source_;
  std::int64_t start_, length_;
  std::int64_t pos_ = 0, bufStart_ = 0, bufLen_ = 0;
  std::uint8_t buf_[1 << 16];
};

// Writes to a stream in large pieces.
class BufferedWriter : public toolkit::TStream {
 public:
  explicit BufferedWriter(toolkit::TStream& dest) : dest_(dest) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    if (used_ + count > std::int64_t(sizeof buf_)) Flush();
    if (count >= std::int64_t(sizeof buf_)) {
      dest_.WriteBuffer(buffer, count);
    } else {
      std::memcpy(buf_ + used_, buffer, std::size_t(count));
      used_ += count;
    }
    written_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, toolkit::TSeekOrigin origin) override {
    if (offset != 0 || origin == toolkit::soBeginning) throw toolkit::EStreamError("Invalid stream operation");
    return written_;
  }
  std::int64_t Size() override { return written_; }
  void SetSize(std::int64_t) override { throw toolkit::EStreamError("Invalid stream operation"); }
  void Flush() {
    if (used_ > 0) dest_.WriteBuffer(buf_, used_);
    used_ = 0;
  }

 private:
  toolkit::TStream& dest_;
  std::int64_t used_ = 0, written_ = 0;
  std::uint8_t buf_[1 << 16];
};

}  // namespace imaging
