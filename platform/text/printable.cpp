#include "platform/text/printable.h"

#include <cstdio>

namespace platform {

namespace {

void Escape(std::string& out, unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", b);
  out += buf;
}

}  // namespace

std::string Printable(const std::string& text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n' && keepLineBreaks) {
      out += '\n';
    } else if (b < 0x20 || b == 0x7F) {
      Escape(out, b);
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: some terminals read U+009B as the start of a control sequence.
      Escape(out, b);
      Escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace platform
