#pragma once
// CRC-32 (reflected polynomial 0xEDB88320) without inversion inside: callers start from
// 0xFFFFFFFF and store or compare the complement of the result. Long runs fold with carry-less
// multiplication (512-bit registers where the processor has them, else 128-bit); short runs
// and the tail go through zlib's tables.
#include <cstddef>
#include <cstdint>

namespace zip {

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* buffer, std::size_t length);
inline void UpdateCRC32InPlace(std::uint32_t& crc, const void* buffer, std::size_t length) {
  crc = UpdateCRC32(crc, buffer, length);
}
// Each way of computing it, so tests can check every one the processor has against zlib. A
// path the processor lacks falls back to the next one down (Avx512 → Sse → Zlib).
enum class CrcPath { Zlib, Sse, Avx512 };
bool CrcPathAvailable(CrcPath path);
std::uint32_t UpdateCRC32Using(CrcPath path, std::uint32_t crc, const void* buffer,
                               std::size_t length);
// One table step: table[(crc ^ byte) & 0xFF] ^ (crc >> 8).
std::uint32_t CRC32Byte(std::uint8_t byte, std::uint32_t crc);
// The 256-entry table.
const std::uint32_t* CRC32Table();

}  // namespace zip
