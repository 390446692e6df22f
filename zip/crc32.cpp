/*
 * Computes CRC-32 through zlib or, when the build defines OSTREL_HAVE_ISAL, through ISA-L. Both
 * paths are wrapped so callers carry the raw register value rather than zlib's finished one, and
 * the byte-step helper reuses zlib's table.
 */
#include "zip/crc32.h"

#include <zlib.h>

#if OSTREL_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace zip {

namespace {

// zlib's form: complemented before and after.
std::uint32_t Zlib(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  // zlib complements on entry and exit, so complementing on both sides turns its finished value
  // back into the raw register.
  return ~static_cast<std::uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, p, n));
}

}  // namespace

bool CrcPathAvailable(CrcPath path) {
  switch (path) {
    case CrcPath::Zlib: return true;
    case CrcPath::Isal: return OSTREL_HAVE_ISAL != 0;
  }
  return false;
}

std::uint32_t UpdateCRC32Using(CrcPath path, std::uint32_t crc, const void* buffer,
                               std::size_t length) {
  // Null or empty input returns crc unchanged.
  if (!buffer || length == 0) return crc;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
#if OSTREL_HAVE_ISAL
  // ISA-L takes and returns the value in zlib's (complemented) form, as zlib does.
  if (path == CrcPath::Isal) return ~crc32_gzip_refl(~crc, p, length);
#endif
  return Zlib(crc, p, length);
}

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* buffer, std::size_t length) {
  return UpdateCRC32Using(CrcPath::Isal, crc, buffer, length);
}

const std::uint32_t* CRC32Table() {
  static_assert(sizeof(z_crc_t) == sizeof(std::uint32_t));
  return reinterpret_cast<const std::uint32_t*>(get_crc_table());
}

std::uint32_t CRC32Byte(std::uint8_t byte, std::uint32_t crc) {
  return CRC32Table()[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace zip
