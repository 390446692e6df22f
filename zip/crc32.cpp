#include "zip/crc32.h"

#include <zlib.h>

namespace zip {

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* buffer, std::size_t length) {
  if (!buffer) return crc;
  // zlib inverts before and after; undo both so the running value is the raw register.
  return ~static_cast<std::uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(buffer), length));
}

const std::uint32_t* CRC32Table() {
  static_assert(sizeof(z_crc_t) == sizeof(std::uint32_t));
  return reinterpret_cast<const std::uint32_t*>(get_crc_table());
}

std::uint32_t CRC32Byte(std::uint8_t byte, std::uint32_t crc) {
  return CRC32Table()[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace zip
