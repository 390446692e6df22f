#pragma once
// Traditional ZIP encryption: three 32-bit keys, updated with every plain byte, and a 12-byte
// encryption header in front of a member's data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zip/crc32.h"

namespace zip {

struct TZipKeys {
  std::uint32_t Key0 = 0, Key1 = 0, Key2 = 0;
};

inline void ZipCryptUpdateKeys(std::uint8_t byte, TZipKeys& k) {
  const std::uint32_t* t = CRC32Table();
  k.Key0 = t[(k.Key0 ^ byte) & 0xFF] ^ (k.Key0 >> 8);
  k.Key1 = (k.Key1 + (k.Key0 & 0xFF)) * 134775813u + 1;
  k.Key2 = t[(k.Key2 ^ (k.Key1 >> 24)) & 0xFF] ^ (k.Key2 >> 8);
}

inline std::uint8_t ZipCryptDecryptByte(const TZipKeys& k) {
  std::uint32_t t = (k.Key2 | 2) & 0xFFFF;
  return std::uint8_t((t * (t ^ 1)) >> 8);
}

inline std::uint8_t ZipCryptEncodeByte(std::uint8_t byte, TZipKeys& k) {
  std::uint8_t out = byte ^ ZipCryptDecryptByte(k);
  ZipCryptUpdateKeys(byte, k);
  return out;
}

// Password bytes as given (UTF-8 inside), no terminator.
void ZipCryptInitKeys(const std::string& password, TZipKeys& keys);
// Encodes count bytes of buffer in place from index start.
void ZipCryptEncodeBuffer(std::size_t count, std::size_t start, std::uint8_t* buffer, TZipKeys& keys);
void ZipCryptDecodeBuffer(std::uint8_t* buffer, std::size_t count, TZipKeys& keys);
// Initialises the keys from the password and decodes the 12 header bytes in place.
void ZipCryptDecodeHeader(const std::string& password, TZipKeys& keys, std::uint8_t header[12]);

// Builds the encoded 12-byte header of a member whose stored CRC-32 is crc: ten random bytes
// from the system's random source, then bits 16-23 and 24-31 of crc. The keys are left ready
// for the member's data.
void ZipMakeEncryptionHeader(const std::string& password, std::uint32_t crc, TZipKeys& keys, std::uint8_t out[12]);
// Where the ten random header bytes come from: the system's random source unless a test installs
// a fixed one (a wrong password passes the check byte 1 time in 256; fixed bytes make that
// outcome the same on every run). nullptr restores the system's source.
using ZipRandomSource = void (*)(std::uint8_t* out, std::size_t count);
void SetZipRandomSource(ZipRandomSource source);
// The byte the decoded header's last byte must equal: the CRC's high byte, or the DOS time's
// high byte when the member has a data descriptor (flag bit 3).
std::uint8_t ZipCryptCheckByte(std::uint16_t flags, std::uint32_t crc, std::uint16_t dosTime);
// Decodes a copy of header with password; true when the check byte matches (keys then stand
// after the header).
bool ZipCryptCheckPassword(const std::string& password, const std::uint8_t header[12], std::uint16_t flags,
                           std::uint32_t crc, std::uint16_t dosTime, TZipKeys& keys);

}  // namespace zip
