/*
 * Implements the zip format's traditional password cipher. ZipCryptInitKeys seeds three keys from
 * the password. For each byte, a keystream byte taken from Key2 is XORed in and the keys then
 * advance on the plain byte, so the keys carry state between calls and bytes must pass in archive
 * order. Writing puts an encrypted 12-byte header before the data; reading tests a password on
 * that header, which leaves the keys ready for the data.
 */
#include "zip/crypt.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "zip/records.h"

namespace zip {

void ZipCryptInitKeys(const std::string& password, TZipKeys& keys) {
  keys.Key0 = 0x12345678;
  keys.Key1 = 0x23456789;
  keys.Key2 = 0x34567890;
  for (unsigned char c : password) ZipCryptUpdateKeys(c, keys);
}

// The buffer loops keep the keys and the table in registers: one key schedule step per byte is
// the whole cost, and decoding cannot overlap bytes (each key depends on the previous plain byte).
void ZipCryptEncodeBuffer(std::size_t count, std::size_t start, std::uint8_t* buffer, TZipKeys& keys) {
  const std::uint32_t* t = CRC32Table();
  std::uint32_t k0 = keys.Key0, k1 = keys.Key1, k2 = keys.Key2;
  for (std::size_t i = start; i < start + count; ++i) {
    const std::uint8_t plain = buffer[i];
    // Example: k2 ending in 0x0100 gives x = 0x0102, x*(x^1) = 0x10506, keystream byte 0x05.
    const std::uint32_t x = (k2 | 2) & 0xFFFF;
    buffer[i] = plain ^ std::uint8_t((x * (x ^ 1)) >> 8);
    k0 = t[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
  keys = TZipKeys{k0, k1, k2};
}

void ZipCryptDecodeBuffer(std::uint8_t* buffer, std::size_t count, TZipKeys& keys) {
  const std::uint32_t* t = CRC32Table();
  std::uint32_t k0 = keys.Key0, k1 = keys.Key1, k2 = keys.Key2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t x = (k2 | 2) & 0xFFFF;
    // The plain byte is recovered first because the key update needs it.
    const std::uint8_t plain = buffer[i] ^ std::uint8_t((x * (x ^ 1)) >> 8);
    buffer[i] = plain;
    k0 = t[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
  keys = TZipKeys{k0, k1, k2};
}

void ZipCryptDecodeHeader(const std::string& password, TZipKeys& keys, std::uint8_t header[12]) {
  ZipCryptInitKeys(password, keys);
  ZipCryptDecodeBuffer(header, kEncryptionHeaderSize, keys);
}

namespace {

void SystemRandom(std::uint8_t* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = getrandom(out + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
}

// Atomic so that SetZipRandomSource may swap it while another thread builds a header; setting null
// restores getrandom.
std::atomic<ZipRandomSource> g_randomSource{&SystemRandom};

}  // namespace

void SetZipRandomSource(ZipRandomSource source) { g_randomSource.store(source ? source : &SystemRandom); }

void ZipMakeEncryptionHeader(const std::string& password, std::uint32_t crc, TZipKeys& keys, std::uint8_t out[12]) {
  g_randomSource.load()(out, 10);
  // These are the CRC's top two bytes; after decoding, byte 11 is what ZipCryptCheckByte is
  // compared with.
  out[10] = std::uint8_t(crc >> 16);
  out[11] = std::uint8_t(crc >> 24);
  ZipCryptInitKeys(password, keys);
  ZipCryptEncodeBuffer(kEncryptionHeaderSize, 0, out, keys);
}

std::uint8_t ZipCryptCheckByte(std::uint16_t flags, std::uint32_t crc, std::uint16_t dosTime) {
  // With a data descriptor, the check uses dosTime's high byte instead of the CRC's top byte.
  return (flags & kFlagDataDescriptor) ? std::uint8_t(dosTime >> 8) : std::uint8_t(crc >> 24);
}

bool ZipCryptCheckPassword(const std::string& password, const std::uint8_t header[12], std::uint16_t flags,
                           std::uint32_t crc, std::uint16_t dosTime, TZipKeys& keys) {
  // Decoding a copy keeps the caller's header encrypted, so the codec's prompt loop can try
  // another password on it.
  std::uint8_t copy[kEncryptionHeaderSize];
  std::memcpy(copy, header, sizeof copy);
  ZipCryptDecodeHeader(password, keys, copy);
  return copy[11] == ZipCryptCheckByte(flags, crc, dosTime);
}

}  // namespace zip
