// Byte strings: trimming, ASCII case, comparison, search, replacement and quoting.
#include "toolkit/sysutils.h"

#include "toolkit/sysutils_detail.h"

namespace toolkit {

using detail::AsciiUpper;
using detail::AsciiLower;

// Every control byte and the space count as blanks. Bytes from 0x80 up never do, because of the
// unsigned cast.
static bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}


std::string UpperCase(std::string_view s) {
  std::string r(s);
  // Only ASCII letters change. Bytes from 0x80 up, including those of UTF-8 sequences, are left as
  // they are.
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

int CompareStr(std::string_view a, std::string_view b) {
  int r = a.compare(b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Bytes compare as unsigned after ASCII upper-casing, so letters of either case sort between
    // '@' and '['.
    unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one is a prefix of the other, the shorter sorts first: "ab" comes before "ABC".
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool SameText(std::string_view a, std::string_view b) {
  // The size test settles most unequal pairs before any byte is compared.
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, unsigned flags) {
  if (oldPattern.empty()) return std::string(s);
  const bool all = flags & rfReplaceAll;
  const bool ic = flags & rfIgnoreCase;
  // Case is ignored for ASCII letters; the other bytes must match exactly.
  std::string hay = ic ? UpperCase(s) : std::string(s);
  std::string pat = ic ? UpperCase(oldPattern) : std::string(oldPattern);
  std::string r;
  size_t p = 0;
  while (true) {
    // Upper-casing ASCII leaves every byte where it was, so positions found in hay index s
    // directly, and the original case is copied out.
    size_t f = hay.find(pat, p);
    if (f == std::string::npos) break;
    r.append(s.substr(p, f - p));
    r.append(newPattern);
    // The search goes on after the match, so matches never overlap: replacing "aa" by "b" in "aaa"
    // gives "ba".
    p = f + pat.size();
    if (!all) break;
  }
  r.append(s.substr(p));
  return r;
}

int Pos(std::string_view sub, std::string_view s) {
  // Positions are 1-based, with 0 for not found. An empty sub also gives 0.
  if (sub.empty()) return 0;
  size_t f = s.find(sub);
  return f == std::string_view::npos ? 0 : static_cast<int>(f) + 1;
}

int PosEx(std::string_view sub, std::string_view s, int offset) {
  // offset is 1-based like the result and must fall within s.
  if (sub.empty() || offset < 1 || static_cast<size_t>(offset) > s.size()) return 0;
  size_t f = s.find(sub, static_cast<size_t>(offset - 1));
  return f == std::string_view::npos ? 0 : static_cast<int>(f) + 1;
}

std::string Copy(std::string_view s, int index, int count) {
  // An index below 1 becomes 1 without shortening count, and substr cuts a count that runs past
  // the end: Copy("hello", 0, 2) gives "he", and Copy("hello", 4, 10) gives "lo".
  if (index < 1) index = 1;
  if (count <= 0 || static_cast<size_t>(index) > s.size()) return std::string();
  return std::string(s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count)));
}

std::string QuotedStr(std::string_view s) {
  std::string r = "'";
  for (char c : s) {
    // Each quote is doubled: it's becomes 'it''s'.
    if (c == '\'') r += '\'';
    r += c;
  }
  r += '\'';
  return r;
}

}  // namespace toolkit
