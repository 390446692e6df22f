// UTF-8 text by character: case mapping, folding, comparison without regard to case, and cuts.
#include "toolkit/sysutils.h"

#include <algorithm>

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>
#include <vector>

#include "toolkit/sysutils_detail.h"

namespace toolkit {

using detail::AsciiLower;

// Decodes one UTF-8 character at p; an invalid byte comes out as 0x110000 + byte so that it
// stays distinct from every character and from other bytes. Sets len to the bytes used.
static char32_t DecodeUtf8(std::string_view s, size_t p, size_t& len) {
  // p must lie before the end of s.
  unsigned char c = static_cast<unsigned char>(s[p]);
  // cont checks that byte p + k exists and is a continuation byte, 10xxxxxx.
  auto cont = [&](size_t k) {
    return p + k < s.size() && (static_cast<unsigned char>(s[p + k]) & 0xC0) == 0x80;
  };
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[p + k]) & 0x3F); };
  len = 1;
  if (c < 0x80) return c;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads start at C2.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    len = 2;
    return (static_cast<char32_t>(c & 0x1F) << 6) | b(1);
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t v = (static_cast<char32_t>(c & 0x0F) << 12) | (b(1) << 6) | b(2);
    // A three-byte form must encode at least 0x800 and must not be a UTF-16 surrogate.
    if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
      len = 3;
      return v;
    }
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t v = (static_cast<char32_t>(c & 0x07) << 18) | (b(1) << 12) | (b(2) << 6) | b(3);
    // A four-byte form must lie between 0x10000 and 0x10FFFF. An F4 lead can still go past that,
    // hence the test.
    if (v >= 0x10000 && v <= 0x10FFFF) {
      len = 4;
      return v;
    }
  }
  // An invalid byte gets len 1, so decoding resumes at the next byte: "\xC3(" gives 0x1100C3 and
  // then '('.
  return 0x110000 + c;
}

static void EncodeUtf8(char32_t v, std::string& out) {
  // Values from 0x110000 up are the invalid bytes from DecodeUtf8, written back as they were. A
  // round trip therefore keeps malformed input byte for byte.
  if (v >= 0x110000) {
    out += static_cast<char>(v - 0x110000);
  } else if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

static char32_t Fold(char32_t v) {
  // ASCII folds to lower case, and other characters use Qt's simple case folding, one code point
  // to one. Invalid bytes stay apart from both.
  if (v < 0x80) return static_cast<char32_t>(AsciiLower(static_cast<char>(v)));
  if (v >= 0x110000) return v;
  return QChar::toCaseFolded(v);
}

template <class F>
static std::string MapChars(std::string_view s, F f) {
  std::string r;
  r.reserve(s.size());
  for (size_t p = 0; p < s.size();) {
    size_t len;
    char32_t v = DecodeUtf8(s, p, len);
    // f sees only real characters. Invalid bytes pass through unchanged.
    EncodeUtf8(v >= 0x110000 ? v : f(v), r);
    p += len;
  }
  return r;
}

std::string AnsiUpperCase(std::string_view s) {
  return MapChars(s, [](char32_t v) {
    // QChar::toUpper maps one code point to one. A character whose upper case needs two, such as
    // 'ß', is left as it is.
    char32_t u = QChar::toUpper(v);
    return u;
  });
}

std::string AnsiLowerCase(std::string_view s) {
  return MapChars(s, [](char32_t v) { return static_cast<char32_t>(QChar::toLower(v)); });
}

template <bool IgnoreCase>
static int CompareChars(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    char32_t x = DecodeUtf8(a, i, la), y = DecodeUtf8(b, j, lb);
    if constexpr (IgnoreCase) {
      x = Fold(x);
      y = Fold(y);
    }
    // Code points compare as numbers, which for valid UTF-8 is also byte order. Invalid bytes,
    // from 0x110000 up, sort after every character.
    if (x != y) return x < y ? -1 : 1;
    i += la;
    j += lb;
  }
  bool ea = i >= a.size(), eb = j >= b.size();
  // If one string runs out first, it sorts first.
  return ea && eb ? 0 : ea ? -1 : 1;
}

int AnsiCompareStr(std::string_view a, std::string_view b) { return CompareChars<false>(a, b); }
int AnsiCompareText(std::string_view a, std::string_view b) { return CompareChars<true>(a, b); }
bool AnsiSameText(std::string_view a, std::string_view b) { return CompareChars<true>(a, b) == 0; }

std::string CharCopy(std::string_view s, int index, int count) {
  // Where each character starts, and the end.
  std::vector<size_t> starts;
  const QByteArray bytes(s.data(), static_cast<qsizetype>(s.size()));
  const QString text = QString::fromUtf8(bytes);
  // The round trip through QString matches only for valid UTF-8, because invalid sequences come
  // back as replacement characters. In that case a character is a grapheme cluster, so "e" plus a
  // combining acute (3 bytes) counts as one.
  if (text.toUtf8() == bytes) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    size_t byte = 0;
    qsizetype previous = 0;
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
      starts.push_back(byte);
      // Boundaries are in UTF-16 units, so each cluster is converted back to UTF-8 to advance the
      // byte offset.
      byte += static_cast<size_t>(text.mid(previous, at - previous).toUtf8().size());
      previous = at;
    }
  } else {
    // Otherwise each code point, or each invalid byte, is one character.
    for (size_t p = 0, len = 0; p < s.size(); p += len) {
      starts.push_back(p);
      DecodeUtf8(s, p, len);
    }
  }
  // The end offset lets the last character be cut like the others.
  starts.push_back(s.size());
  const size_t chars = starts.size() - 1;
  if (index < 1) index = 1;
  if (count <= 0 || static_cast<size_t>(index) > chars) return {};
  const size_t first = static_cast<size_t>(index) - 1;
  // A count past the end is clamped: with 3 characters, index 2 and count 10 give characters 2 and
  // 3.
  const size_t last = std::min(chars, first + static_cast<size_t>(count));
  return std::string(s.substr(starts[first], starts[last] - starts[first]));
}

}  // namespace toolkit
