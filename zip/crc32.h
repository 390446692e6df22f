#pragma once
// CRC-32 (reflected polynomial 0xEDB88320) without inversion inside: callers start from
// 0xFFFFFFFF and store or compare the complement of the result. Intel's ISA-L computes it
// where the build found the library; zlib's tables otherwise.
#include <cstddef>
#include <cstdint>

namespace zip {

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* buffer, std::size_t length);
inline void UpdateCRC32InPlace(std::uint32_t& crc, const void* buffer, std::size_t length) {
  crc = UpdateCRC32(crc, buffer, length);
}
// Each way of computing it, so tests can check every one the build has against zlib. A path
// the build lacks falls back to zlib.
enum class CrcPath { Zlib, Isal };
bool CrcPathAvailable(CrcPath path);
std::uint32_t UpdateCRC32Using(CrcPath path, std::uint32_t crc, const void* buffer,
                               std::size_t length);
// One table step: table[(crc ^ byte) & 0xFF] ^ (crc >> 8).
std::uint32_t CRC32Byte(std::uint8_t byte, std::uint32_t crc);
// The 256-entry table.
const std::uint32_t* CRC32Table();

}  // namespace zip
