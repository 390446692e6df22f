#include "platform/text/printable.h"

#include <cstdio>

#include "platform/text/control_characters.h"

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
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t length = Utf8CharAt(text, i, &cp);
    if (length == 0) {
      // A lone byte: a terminal may read 0x9B alone as the start of a control sequence.
      Escape(out, static_cast<unsigned char>(text[i++]));
    } else if (cp == '\n' && keepLineBreaks) {
      out += '\n';
      ++i;
    } else if (cp == '\\') {
      out += "\\\\";
      ++i;
    } else if (IsControlCharacter(cp)) {
      // Every byte of it, so that what was sent can still be read from the log.
      for (size_t end = i + length; i < end; ++i) Escape(out, static_cast<unsigned char>(text[i]));
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace platform
