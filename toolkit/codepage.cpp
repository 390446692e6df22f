/*
 * Converts text between Windows-1252 bytes and UTF-8. Win1252ToUtf8 turns each byte into a code
 * point (bytes 0x80..0x9F go through kHigh, all others keep their value) and encodes it as UTF-8.
 * Utf8ToWin1252 decodes each UTF-8 sequence, rejects malformed ones, and maps the code point back
 * through ToByte, writing '?' wherever no byte fits.
 */
#include "toolkit/codepage.h"

#include <cstdint>

namespace toolkit {

namespace {

// 0x80..0x9F; the undefined bytes map to the C1 control of the same value.
const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Reverse of the byte-to-code-point mapping: values below 0x80 and 0xA0..0xFF are themselves;
// anything else is a linear search of the 32 table entries, with -1 when absent.
int ToByte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return 0x80 + i;
  return -1;
}

}  // namespace

std::string Win1252ToUtf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: one input byte can become up to three output bytes.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char b : bytes) {
    char32_t c = b < 0x80 ? b : b < 0xA0 ? kHigh[b - 0x80] : b;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Every kHigh entry fits in 16 bits, so three bytes always suffice; e.g. 0x0800 gives E0 A0
      // 80.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf8ToWin1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t p = 0;
  const size_t n = s.size();
  // Bounds-checked, so a sequence cut off at the end fails and falls to the '?' path.
  auto cont = [&](size_t k) { return p + k < n && (static_cast<unsigned char>(s[p + k]) & 0xC0) == 0x80; };
  auto bits = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[p + k]) & 0x3F); };
  while (p < n) {
    unsigned char c = static_cast<unsigned char>(s[p]);
    char32_t v = 0;
    size_t len = 0;
    if (c < 0x80) {
      v = c, len = 1;
    } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      v = (static_cast<char32_t>(c & 0x1F) << 6) | bits(1), len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      v = (static_cast<char32_t>(c & 0x0F) << 12) | (bits(1) << 6) | bits(2), len = 3;
      // Overlong three-byte forms and surrogate values are treated as invalid.
      if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) len = 0;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      v = (static_cast<char32_t>(c & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3), len = 4;
      if (v < 0x10000 || v > 0x10FFFF) len = 0;
    }
    if (len == 0) {
      // One invalid byte gives one '?'; resynchronise on the next byte.
      out += '?';
      ++p;
      continue;
    }
    int b = ToByte(v);
    out += b < 0 ? '?' : static_cast<char>(b);
    p += len;
  }
  return out;
}

}  // namespace toolkit
