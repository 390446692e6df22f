#include "zip/crc32.h"

#include <zlib.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zip {

namespace {

#if defined(__x86_64__)
// Folding by carry-less multiplication for the reflected polynomial 0xEDB88320. The constants
// are x^k mod P, bit-reflected and shifted left by one; a 128-bit lane moved forward by d bits
// multiplies its low half by x^(d+32) and its high half by x^(d-32). All of this works on the
// raw register (not complemented).
#define CRC_SSE_TARGET __attribute__((target("pclmul,sse4.1")))
#define CRC_AVX512_TARGET __attribute__((target("pclmul,sse4.1,avx512f,avx512vl,vpclmulqdq")))

alignas(16) constexpr std::uint64_t kFold512[] = {0x0154442bd4, 0x01c6e41596};
alignas(16) constexpr std::uint64_t kFold128[] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr std::uint64_t kFold64[] = {0x0163cd6124, 0x0000000000};
alignas(16) constexpr std::uint64_t kBarrett[] = {0x01db710641, 0x01f7011641};
constexpr std::uint64_t kFold2048[] = {0x011542778a, 0x01322d1430};

CRC_SSE_TARGET inline __m128i Load16(const std::uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

CRC_SSE_TARGET inline __m128i Fold16(__m128i acc, __m128i next, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), next), lo);
}

// Folds the remaining whole 16-byte blocks into x and reduces the 128 bits to the register.
CRC_SSE_TARGET std::uint32_t FoldTail(__m128i x1, const std::uint8_t* p, std::size_t n) {
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  while (n >= 16) {
    x1 = Fold16(x1, Load16(p), k);
    p += 16;
    n -= 16;
  }
  // 128 bits to 64, then Barrett reduction to 32.
  __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), t);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10), mask);
  t = _mm_clmulepi64_si128(t, k, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// Four 128-bit lanes, 64 bytes a step. n is a multiple of 16 and at least 64.
CRC_SSE_TARGET std::uint32_t FoldSse(const std::uint8_t* p, std::size_t n, std::uint32_t crc) {
  __m128i x1 = Load16(p), x2 = Load16(p + 16), x3 = Load16(p + 32), x4 = Load16(p + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = Fold16(x1, Load16(p), k);
    x2 = Fold16(x2, Load16(p + 16), k);
    x3 = Fold16(x3, Load16(p + 32), k);
    x4 = Fold16(x4, Load16(p + 48), k);
    p += 64;
    n -= 64;
  }
  const __m128i k128 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  x1 = Fold16(x1, x2, k128);
  x1 = Fold16(x1, x3, k128);
  x1 = Fold16(x1, x4, k128);
  return FoldTail(x1, p, n);
}

CRC_AVX512_TARGET inline __m512i Load64(const std::uint8_t* q) { return _mm512_loadu_si512(q); }

// The pair of constants in every 128-bit lane.
CRC_AVX512_TARGET inline __m512i Broadcast(const std::uint64_t k[2]) {
  return _mm512_set4_epi64(static_cast<long long>(k[1]), static_cast<long long>(k[0]),
                           static_cast<long long>(k[1]), static_cast<long long>(k[0]));
}

// acc moved forward by the distance of k, xor next: one three-way xor.
CRC_AVX512_TARGET inline __m512i Fold64(__m512i acc, __m512i next, __m512i k) {
  const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);
}

// Sixteen 128-bit lanes in four 512-bit registers, 256 bytes a step: enough independent
// multiplications in flight to cover their latency. n is a multiple of 16 and at least 256.
CRC_AVX512_TARGET std::uint32_t FoldAvx512(const std::uint8_t* p, std::size_t n, std::uint32_t crc) {
  __m512i x0 = Load64(p), x1 = Load64(p + 64), x2 = Load64(p + 128), x3 = Load64(p + 192);
  x0 = _mm512_xor_si512(x0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  p += 256;
  n -= 256;
  const __m512i k2048 = Broadcast(kFold2048);
  while (n >= 256) {
    x0 = Fold64(x0, Load64(p), k2048);
    x1 = Fold64(x1, Load64(p + 64), k2048);
    x2 = Fold64(x2, Load64(p + 128), k2048);
    x3 = Fold64(x3, Load64(p + 192), k2048);
    p += 256;
    n -= 256;
  }
  const __m512i k512 = Broadcast(kFold512);
  x0 = Fold64(x0, x1, k512);
  x0 = Fold64(x0, x2, k512);
  x0 = Fold64(x0, x3, k512);
  while (n >= 64) {
    x0 = Fold64(x0, Load64(p), k512);
    p += 64;
    n -= 64;
  }
  // Four lanes to one, 128 bits at a time, then the common tail.
  const __m128i k128 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  alignas(64) std::uint8_t lanes[64];
  _mm512_store_si512(lanes, x0);
  __m128i a = Load16(lanes);
  a = Fold16(a, Load16(lanes + 16), k128);
  a = Fold16(a, Load16(lanes + 32), k128);
  a = Fold16(a, Load16(lanes + 48), k128);
  return FoldTail(a, p, n);
}

enum class Folding { None, Sse, Avx512 };

Folding DetectFolding() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1")) return Folding::None;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("vpclmulqdq"))
    return Folding::Avx512;
  return Folding::Sse;
}

// Zero (None) until initialised, so a caller from another static initialiser gets zlib's tables.
const Folding kFolding = DetectFolding();
#endif

// zlib's form: complemented before and after.
std::uint32_t Zlib(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  return ~static_cast<std::uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, p, n));
}

}  // namespace

bool CrcPathAvailable(CrcPath path) {
  switch (path) {
    case CrcPath::Zlib: return true;
#if defined(__x86_64__)
    case CrcPath::Sse: return kFolding != Folding::None;
    case CrcPath::Avx512: return kFolding == Folding::Avx512;
#else
    default: return false;
#endif
  }
  return false;
}

std::uint32_t UpdateCRC32Using(CrcPath path, std::uint32_t crc, const void* buffer,
                               std::size_t length) {
  if (!buffer) return crc;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
#if defined(__x86_64__)
  // Short runs cost less through zlib's tables than through the set-up and reduction.
  const std::size_t chunk = length & ~std::size_t(15);
  if (path == CrcPath::Avx512 && kFolding == Folding::Avx512 && chunk >= 256) {
    crc = FoldAvx512(p, chunk, crc);
    p += chunk;
    length -= chunk;
  } else if (path != CrcPath::Zlib && kFolding != Folding::None && chunk >= 64) {
    crc = FoldSse(p, chunk, crc);
    p += chunk;
    length -= chunk;
  }
#endif
  return length ? Zlib(crc, p, length) : crc;
}

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* buffer, std::size_t length) {
  return UpdateCRC32Using(CrcPath::Avx512, crc, buffer, length);
}

const std::uint32_t* CRC32Table() {
  static_assert(sizeof(z_crc_t) == sizeof(std::uint32_t));
  return reinterpret_cast<const std::uint32_t*>(get_crc_table());
}

std::uint32_t CRC32Byte(std::uint8_t byte, std::uint32_t crc) {
  return CRC32Table()[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace zip
