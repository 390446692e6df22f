/*
 * Decodes UTF-8 strictly, one character at a time, and classes each code point against a sorted
 * table of inclusive ranges. Utf8CharAt is the single decoder: WithoutControls, WellFormedUtf8 and
 * HasNoControls all walk text with it, and a byte it refuses is dropped on its own, so the walk
 * resumes at the very next byte and a bad lead never takes the character after it.
 * IsControlCharacter relies on kControls staying sorted and free of overlaps.
 */
#include "platform/text/control_characters.h"

#include <algorithm>
#include <iterator>

namespace platform {

namespace {

struct Range {
  char32_t first, last;
};

// Cc, Zl, Zp and Cf (Unicode 15), in order.
constexpr Range kControls[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

// True only for a byte of the form 10xxxxxx inside text; past the end counts as none, so a cut
// sequence fails here.
bool Continuation(const std::string& text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

}  // namespace

std::size_t Utf8CharAt(const std::string& text, std::size_t at, char32_t* codePoint) {
  if (at >= text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  char32_t cp, least;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    // codePoint is written only on success, so a caller's value stays untouched when 0 is
    // returned.
    return 0;  // a continuation byte, or a lead that only starts overlong or too large forms
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!Continuation(text, at + i)) return 0;
    cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  // least rejects overlong forms: E0 82 9B builds 0x9B, below 0x800, so 0 is returned.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return length;
}

bool IsControlCharacter(char32_t codePoint) {
  // Finds the first range whose last is not below codePoint; it is a control only if that range
  // also starts at or below it. For 0x20 that range is 7F to 9F, so the answer is false.
  const auto* r = std::lower_bound(std::begin(kControls), std::end(kControls), codePoint,
                                   [](const Range& range, char32_t cp) { return range.last < cp; });
  return r != std::end(kControls) && codePoint >= r->first;
}

std::string WithoutControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t length = Utf8CharAt(text, i, &cp);
    if (length == 0) {
      // Only the refused byte is skipped, so the next byte gets its own chance to start a
      // character.
      ++i;
      continue;
    }
    if (!IsControlCharacter(cp)) out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string WellFormedUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t length = Utf8CharAt(text, i, &cp);
    if (length) out.append(text, i, length);
    // A refused byte moves the walk on by one, the same way WithoutControls does.
    i += length ? length : 1;
  }
  return out;
}

// Equal only when no control character and no malformed byte was dropped.
bool HasNoControls(const std::string& text) { return WithoutControls(text) == text; }

}  // namespace platform
