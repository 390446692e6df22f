/*
 * Implements TRawInflater with one of two libraries chosen at build time. ISA-L keeps its large
 * state in a one-slot cache per thread and tracks the CRC of its output. zlib runs in raw deflate
 * mode and leaves the CRC to the caller. Both map their results onto kOk, kEnded and kDamaged, and
 * TCodecBuffers gives each thread one pair of input and output blocks.
 */
#include "zip/inflater.h"

#include <zlib.h>

#include "zip/codec.h"
#include "zip/exceptions.h"

#if OSTREL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace zip {

TCodecBuffers& TCodecBuffers::ForThread() {
  thread_local TCodecBuffers buffers;
  // The blocks are allocated on a thread's first call and then kept for that thread's lifetime.
  if (!buffers.in) {
    buffers.in.reset(new std::uint8_t[kInflateInputBlock]);
    buffers.out.reset(new std::uint8_t[kCodecOutputBlock]);
  }
  return buffers;
}

#if OSTREL_HAVE_ISAL

struct TRawInflater::State {
  inflate_state s;
};

namespace {
// One state per thread: it is large, and a member only needs it while it inflates.
struct StateCache {
  TRawInflater::State* free = nullptr;
  ~StateCache() { delete free; }
};
thread_local StateCache cache;
}  // namespace

TRawInflater::TRawInflater() {
  // Takes the cached state if there is one and empties the slot, so a second inflater alive at the
  // same time on the thread gets its own state.
  state_ = cache.free ? cache.free : new State;
  cache.free = nullptr;
  isal_inflate_init(&state_->s);
  state_->s.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, CRC-32 of the output as it goes
}

TRawInflater::~TRawInflater() {
  // The state goes back into the slot only when the slot is empty; otherwise it is freed.
  if (!cache.free) cache.free = state_;
  else delete state_;
}

void TRawInflater::Input(const std::uint8_t* data, std::size_t n) {
  state_->s.next_in = const_cast<std::uint8_t*>(data);
  state_->s.avail_in = static_cast<std::uint32_t>(n);
}

TRawInflater::Result TRawInflater::Output(std::uint8_t* out, std::size_t room, std::size_t& produced) {
  inflate_state& s = state_->s;
  s.next_out = out;
  s.avail_out = static_cast<std::uint32_t>(room);
  const int r = isal_inflate(&s);
  produced = room - s.avail_out;
  if (r < 0) return kDamaged;  // invalid block, symbol or look-back distance
  return s.block_state == ISAL_BLOCK_FINISH ? kEnded : kOk;
}

bool TRawInflater::InputLeft() const { return state_->s.avail_in > 0; }
bool TRawInflater::ComputesCrc() { return true; }
std::uint32_t TRawInflater::Crc() const { return state_->s.crc; }

#else

struct TRawInflater::State {
  z_stream z{};
};

TRawInflater::TRawInflater() : state_(new State) {
  // Negative window bits select raw deflate, with no zlib header or trailer.
  if (inflateInit2(&state_->z, -MAX_WBITS) != Z_OK) {
    delete state_;
    throw EDecompressionError();
  }
}

TRawInflater::~TRawInflater() {
  inflateEnd(&state_->z);
  delete state_;
}

void TRawInflater::Input(const std::uint8_t* data, std::size_t n) {
  state_->z.next_in = const_cast<Bytef*>(data);
  state_->z.avail_in = static_cast<uInt>(n);
}

TRawInflater::Result TRawInflater::Output(std::uint8_t* out, std::size_t room, std::size_t& produced) {
  z_stream& z = state_->z;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  const int r = inflate(&z, Z_NO_FLUSH);
  produced = room - z.avail_out;
  if (r == Z_STREAM_END) return kEnded;
  if (r == Z_OK || r == Z_BUF_ERROR) return kOk;  // Z_BUF_ERROR: no progress without more input
  return kDamaged;  // damaged data (or a dictionary a member cannot have)
}

bool TRawInflater::InputLeft() const { return state_->z.avail_in > 0; }
bool TRawInflater::ComputesCrc() { return false; }
std::uint32_t TRawInflater::Crc() const { return 0; }

#endif

}  // namespace zip
