/*
 * Converts the UTF-8 text to Windows-1252 and percent-encodes each byte, keeping ASCII letters,
 * digits and "-._~" as they are.
 */
#include "navigator/query_encoding.h"

#include "toolkit/codepage.h"

namespace navigator {

std::string EncodeQueryValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : toolkit::Utf8ToWin1252(text)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits give the first hex digit and the low four the second, so "È" (0xC8 in
      // Windows-1252) becomes "%C8".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace navigator
