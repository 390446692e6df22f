// Integers to text and text to integers, with the toolkit's conversion errors.
#include "toolkit/sysutils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace toolkit {

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string IntToHex(std::uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  std::string s(buf);
  // digits is a minimum: IntToHex(255, 4) gives "00FF", and a longer number is never cut.
  if (digits > 0 && static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

static bool ParseInt(std::string_view s, long long lo, long long hi, long long& out) {
  // Bytes up to ' ', such as spaces, tabs and newlines, are ignored at both ends, as in Trim.
  size_t p = 0, n = s.size();
  while (p < n && static_cast<unsigned char>(s[p]) <= ' ') ++p;
  while (n > p && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  bool neg = false;
  if (p < n && (s[p] == '+' || s[p] == '-')) neg = s[p++] == '-';
  int base = 10;
  // Hex is marked by '$' or "0x" after the sign: "-$FF" gives -255.
  if (p < n && s[p] == '$') {
    base = 16;
    ++p;
  } else if (p + 1 < n && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
    base = 16;
    p += 2;
  }
  // A sign or a prefix alone is not a number.
  if (p >= n) return false;
  unsigned long long v = 0;
  // limit is the largest magnitude the sign allows: 2147483647 for positive 32-bit values and
  // 2147483648 for negative ones. It is computed without negating lo directly.
  const unsigned long long limit = neg ? static_cast<unsigned long long>(-(lo + 1)) + 1 : static_cast<unsigned long long>(hi);
  for (; p < n; ++p) {
    int d;
    char c = s[p];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (v > limit) return false;
  }
  // The negation works on v - 1, so a magnitude of 2^63 becomes LLONG_MIN without overflow.
  out = neg ? (v == 0 ? 0 : -static_cast<long long>(v - 1) - 1) : static_cast<long long>(v);
  return true;
}

bool TryStrToInt(std::string_view s, std::int32_t& value) {
  long long v;
  if (!ParseInt(s, INT32_MIN, INT32_MAX, v)) return false;
  // ParseInt's range check makes this narrowing exact.
  value = static_cast<std::int32_t>(v);
  return true;
}

std::int32_t StrToInt(std::string_view s) {
  std::int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

std::int32_t StrToIntDef(std::string_view s, std::int32_t def) {
  std::int32_t v;
  // def is returned for any text that TryStrToInt rejects, including values out of range.
  return TryStrToInt(s, v) ? v : def;
}

bool TryStrToInt64(std::string_view s, std::int64_t& value) {
  long long v;
  if (!ParseInt(s, LLONG_MIN, LLONG_MAX, v)) return false;
  value = v;
  return true;
}

std::int64_t StrToInt64(std::string_view s) {
  std::int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

}  // namespace toolkit
