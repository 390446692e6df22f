#pragma once
// One member's raw deflate stream: Intel's ISA-L where the build found it (it computes the
// CRC-32 of the output as it inflates), zlib otherwise. The state and the codec's fixed
// buffers are kept per thread, so a batch of small members does not allocate and clear them
// for each one.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zip {

// The codec's fixed buffers, reused by every member the thread extracts.
struct TCodecBuffers {
  std::unique_ptr<std::uint8_t[]> in;
  std::unique_ptr<std::uint8_t[]> out;
  static TCodecBuffers& ForThread();
};

class TRawInflater {
 public:
  enum Result { kOk, kEnded, kDamaged };

  // Raises EDecompressionError when the inflater cannot start.
  TRawInflater();
  ~TRawInflater();
  TRawInflater(const TRawInflater&) = delete;
  TRawInflater& operator=(const TRawInflater&) = delete;

  // The next input; it must stay valid until InputLeft() is false or the stream ended.
  void Input(const std::uint8_t* data, std::size_t n);
  // Inflates into out (room bytes); produced is what it wrote. kEnded once the last block is
  // done, kDamaged for an invalid block, symbol or distance.
  Result Output(std::uint8_t* out, std::size_t room, std::size_t& produced);
  bool InputLeft() const;
  // The inflater computes the CRC-32 (zlib's form) of its output itself.
  static bool ComputesCrc();
  std::uint32_t Crc() const;

  struct State;  // the library's state

 private:
  State* state_;
};

}  // namespace zip
