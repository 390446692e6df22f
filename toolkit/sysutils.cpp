/*
 * Text, number, date and file helpers on a POSIX system. A TDateTime is a double: whole days
 * counted from 30/12/1899, plus the time as a fraction of a day. Every decoder goes through Split,
 * which clamps values to the range 1/1/0001 to 31/12/9999. Date formatting and parsing read the
 * shared FormatSettings for names, separators, formats and the two-digit-year window. The Ansi
 * string functions work on UTF-8 through DecodeUtf8 and EncodeUtf8, which carry invalid bytes
 * through unchanged; the plain string functions change only ASCII letters.
 */
#include "toolkit/sysutils.h"

#include <QChar>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace toolkit {

// Process-wide settings, read at each call by the date and time functions below; changing them
// changes every later result.
TFormatSettings FormatSettings;

// --- Format ------------------------------------------------------------------------------

namespace detail {

// Every malformed format or mismatched argument ends here, with an EConvertError that quotes the
// whole format.
[[noreturn]] static void FormatError(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Pads to at least width. Left-justified text gets trailing spaces. Zero fill goes after a leading
// minus, so "-5" at width 4 becomes "-005". Any other fill goes in front. Text that is already
// wide enough is returned unchanged.
static std::string Pad(std::string body, int width, bool left, char fill = ' ') {
  if (width > 0 && static_cast<int>(body.size()) < width) {
    size_t n = static_cast<size_t>(width) - body.size();
    if (left)
      body.append(n, ' ');
    else if (fill == '0') {
      size_t at = (!body.empty() && body[0] == '-') ? 1 : 0;
      body.insert(at, n, '0');
    } else {
      body.insert(0, n, fill);
    }
  }
  return body;
}

// Walks fmt once, copying plain characters and expanding each spec of the form
// %[index:][-][0][width][.prec]type, where width and prec may be * to take them from the next
// argument. next is the argument cursor: each use advances it by one, and an explicit index moves
// it. So "%1:s %0:s" with "a", "b" gives "b a".
std::string FormatImpl(std::string_view fmt, const FormatArg* args, std::size_t count) {
  std::string out;
  size_t next = 0;  // next argument
  size_t i = 0;
  const size_t n = fmt.size();
  // Reads a run of digits. Any value above 1000000 is rejected, which keeps widths and precisions
  // within int.
  auto takeInt = [&](size_t& pos) {
    long long v = 0;
    while (pos < n && fmt[pos] >= '0' && fmt[pos] <= '9') {
      v = v * 10 + (fmt[pos++] - '0');
      if (v > 1000000) FormatError(fmt);
    }
    return static_cast<int>(v);
  };
  // A * takes an integer argument, clamped to the range -1000000 to 1000000; an argument of any
  // other kind is a format error.
  auto argInt = [&]() {
    if (next >= count) FormatError(fmt);
    const FormatArg& a = args[next++];
    if (a.kind == FormatArg::kSigned) return static_cast<int>(std::max(-1000000LL, std::min(a.i, 1000000LL)));
    if (a.kind == FormatArg::kUnsigned) return static_cast<int>(std::min(a.u, 1000000ULL));
    FormatError(fmt);
  };
  while (i < n) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= n) FormatError(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional argument index "n:".
    size_t save = i;
    // Digits followed by ':' are an argument index; otherwise they were a width, and the position
    // is restored. "%5d" rewinds here, while "%2:d" selects the third argument.
    if (fmt[i] >= '0' && fmt[i] <= '9') {
      int idx = takeInt(i);
      if (i < n && fmt[i] == ':')
        next = static_cast<size_t>(idx), ++i;
      else
        i = save;
    }
    bool left = false, zero = false;
    while (i < n && (fmt[i] == '-' || fmt[i] == '0')) {
      if (fmt[i] == '-') left = true; else zero = true;
      ++i;
    }
    int width = -1, prec = -1;
    if (i < n && fmt[i] == '*') {
      width = argInt();
      ++i;
      // A negative * width means left justification, so -6 works like "-" with width 6.
      if (width < 0) left = true, width = -width;
    } else if (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
      width = takeInt(i);
    }
    if (i < n && fmt[i] == '.') {
      ++i;
      if (i < n && fmt[i] == '*') {
        prec = argInt();
        ++i;
      } else {
        prec = takeInt(i);
      }
    }
    if (i >= n) FormatError(fmt);
    char type = fmt[i++];
    // Running out of arguments is an error, also after an index that points past the end.
    if (next >= count) FormatError(fmt);
    const FormatArg& a = args[next++];
    // The 0 flag has no effect together with -, because left-justified text is padded with
    // trailing spaces.
    char fill = (zero && !left) ? '0' : ' ';
    switch (type) {
      case 's': case 'S': {
        if (a.kind != FormatArg::kString) FormatError(fmt);
        std::string s(a.s);
        // For strings the precision is a maximum length: "%.3s" of "abcdef" gives "abc".
        if (prec >= 0 && static_cast<int>(s.size()) > prec) s.resize(static_cast<size_t>(prec));
        out += Pad(s, width, left);
        break;
      }
      case 'd': case 'D': case 'u': case 'U': case 'x': case 'X': {
        bool neg = false;
        unsigned long long mag;
        bool isHex = type == 'x' || type == 'X';
        bool isUnsigned = type == 'u' || type == 'U' || isHex;
        if (a.kind == FormatArg::kSigned) {
          if (a.i < 0 && isUnsigned) {
            // A negative number shows as its two's complement of the argument's width.
            mag = a.narrow ? static_cast<unsigned long long>(static_cast<std::uint32_t>(a.i))
                           : static_cast<unsigned long long>(a.i);
          } else if (a.i < 0) {
            neg = true;
            // Computing -(i+1)+1 gives the magnitude without negating the most negative long long,
            // which has no positive counterpart.
            mag = static_cast<unsigned long long>(-(a.i + 1)) + 1;
          } else {
            mag = static_cast<unsigned long long>(a.i);
          }
        } else if (a.kind == FormatArg::kUnsigned) {
          mag = a.u;
        } else {
          FormatError(fmt);
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, isHex ? "%llX" : "%llu", mag);
        std::string digits(buf);
        // On an integer the precision is a minimum digit count, and the width is then filled with
        // spaces even when 0 was given. For example, "%05.3d" of 7 gives "  007".
        if (prec >= 0 && static_cast<int>(digits.size()) < prec)
          digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        if (neg) digits.insert(0, 1, '-');
        out += Pad(digits, width, left, prec >= 0 ? ' ' : fill);
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
        double v;
        if (a.kind == FormatArg::kFloat) v = a.d;
        else if (a.kind == FormatArg::kSigned) v = static_cast<double>(a.i);
        else if (a.kind == FormatArg::kUnsigned) v = static_cast<double>(a.u);
        else FormatError(fmt);
        // The printf spec is built in lower case, so %E and %G print like %e and %g; the precision
        // is passed through *.
        char spec[8] = {'%', '.', '*', static_cast<char>(std::tolower(type)), 0};
        // The precision defaults to 2 for f and e and to 15 for g, and is capped at 100. For
        // example, "%.1f" of 3.14159 gives "3.1".
        int p = prec >= 0 ? std::min(prec, 100) : (std::tolower(type) == 'g' ? 15 : 2);
        char buf[512];
        std::snprintf(buf, sizeof buf, spec, p, v);
        out += Pad(buf, width, left, fill);
        break;
      }
      default:
        FormatError(fmt);
    }
  }
  return out;
}

}  // namespace detail

// --- numbers -----------------------------------------------------------------------------

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

// Upper-case hex, zero-padded to at least digits: IntToHex(255, 4) gives "00FF". More digits than
// requested are kept.
std::string IntToHex(std::uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  std::string s(buf);
  if (digits > 0 && static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

// Accepts surrounding blanks (any byte up to space), an optional sign and a hex prefix of $ or 0x,
// so "-$10" gives -16. An empty number, a stray character or a value outside [lo, hi] makes it
// return false and leaves out untouched.
static bool ParseInt(std::string_view s, long long lo, long long hi, long long& out) {
  size_t p = 0, n = s.size();
  while (p < n && static_cast<unsigned char>(s[p]) <= ' ') ++p;
  while (n > p && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  bool neg = false;
  if (p < n && (s[p] == '+' || s[p] == '-')) neg = s[p++] == '-';
  int base = 10;
  if (p < n && s[p] == '$') {
    base = 16;
    ++p;
  } else if (p + 1 < n && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (p >= n) return false;
  unsigned long long v = 0;
  // The largest magnitude allowed. For a negative number it is -lo, computed as -(lo+1)+1 so that
  // -LLONG_MIN is never formed.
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
  // The same trick in reverse turns the magnitude back into a negative value; v of 2^63 with lo of
  // LLONG_MIN gives LLONG_MIN.
  out = neg ? (v == 0 ? 0 : -static_cast<long long>(v - 1) - 1) : static_cast<long long>(v);
  return true;
}

bool TryStrToInt(std::string_view s, std::int32_t& value) {
  long long v;
  if (!ParseInt(s, INT32_MIN, INT32_MAX, v)) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

std::int32_t StrToInt(std::string_view s) {
  std::int32_t v;
  // Throws instead of returning a flag; StrToIntDef below returns a default instead.
  if (!TryStrToInt(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

std::int32_t StrToIntDef(std::string_view s, std::int32_t def) {
  std::int32_t v;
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

// --- strings -----------------------------------------------------------------------------

static bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Blank means any byte at or below space, so tabs, line breaks and other control bytes are trimmed
// too.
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

// Only ASCII letters change; the bytes of UTF-8 sequences pass through, so UpperCase("été") gives
// "éTé".
static char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
static char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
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

// Compares bytes after ASCII upper-casing, then lengths. "Abc" equals "aBC", and "abc" sorts
// before "ABCD".
int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Strings of different lengths cannot compare equal, so they are rejected before any scan.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

// Decodes one UTF-8 character at p; an invalid byte comes out as 0x110000 + byte so that it
// stays distinct from every character and from other bytes. Sets len to the bytes used.
static char32_t DecodeUtf8(std::string_view s, size_t p, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[p]);
  auto cont = [&](size_t k) {
    return p + k < s.size() && (static_cast<unsigned char>(s[p + k]) & 0xC0) == 0x80;
  };
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[p + k]) & 0x3F); };
  len = 1;
  if (c < 0x80) return c;
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    len = 2;
    return (static_cast<char32_t>(c & 0x1F) << 6) | b(1);
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t v = (static_cast<char32_t>(c & 0x0F) << 12) | (b(1) << 6) | b(2);
    if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
      len = 3;
      return v;
    }
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t v = (static_cast<char32_t>(c & 0x07) << 18) | (b(1) << 12) | (b(2) << 6) | b(3);
    if (v >= 0x10000 && v <= 0x10FFFF) {
      len = 4;
      return v;
    }
  }
  // Lead bytes C0, C1 and above F4, overlong three- and four-byte forms, surrogates and truncated
  // sequences all end here with len 1, so decoding resumes at the next byte.
  return 0x110000 + c;
}

// Values from 0x110000 up are raw bytes and are written back as that single byte, so text with
// invalid UTF-8 survives a decode and re-encode unchanged.
static void EncodeUtf8(char32_t v, std::string& out) {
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

// Case folding for comparisons. ASCII goes through AsciiLower, raw bytes stay as they are, and
// other characters use Qt's Unicode case folding.
static char32_t Fold(char32_t v) {
  if (v < 0x80) return static_cast<char32_t>(AsciiLower(static_cast<char>(v)));
  if (v >= 0x110000) return v;
  return QChar::toCaseFolded(v);
}

// Applies f to each decoded character and re-encodes the result; raw bytes skip f. The result can
// differ in byte length from s, because a character's case partner may need a different number of
// bytes.
template <class F>
static std::string MapChars(std::string_view s, F f) {
  std::string r;
  r.reserve(s.size());
  for (size_t p = 0; p < s.size();) {
    size_t len;
    char32_t v = DecodeUtf8(s, p, len);
    EncodeUtf8(v >= 0x110000 ? v : f(v), r);
    p += len;
  }
  return r;
}

std::string AnsiUpperCase(std::string_view s) {
  return MapChars(s, [](char32_t v) {
    char32_t u = QChar::toUpper(v);
    return u;
  });
}

std::string AnsiLowerCase(std::string_view s) {
  return MapChars(s, [](char32_t v) { return static_cast<char32_t>(QChar::toLower(v)); });
}

// Compares code points, which for valid UTF-8 gives the same order as comparing bytes; a raw byte
// sorts after every character. When one string runs out first, it is the smaller.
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
    if (x != y) return x < y ? -1 : 1;
    i += la;
    j += lb;
  }
  bool ea = i >= a.size(), eb = j >= b.size();
  return ea && eb ? 0 : ea ? -1 : 1;
}

int AnsiCompareStr(std::string_view a, std::string_view b) { return CompareChars<false>(a, b); }
int AnsiCompareText(std::string_view a, std::string_view b) { return CompareChars<true>(a, b); }
bool AnsiSameText(std::string_view a, std::string_view b) { return CompareChars<true>(a, b) == 0; }

std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, unsigned flags) {
  // An empty pattern would match everywhere, so the text is returned as it is.
  if (oldPattern.empty()) return std::string(s);
  const bool all = flags & rfReplaceAll;
  const bool ic = flags & rfIgnoreCase;
  // Case is ignored for ASCII letters; the other bytes must match exactly.
  std::string hay = ic ? UpperCase(s) : std::string(s);
  std::string pat = ic ? UpperCase(oldPattern) : std::string(oldPattern);
  std::string r;
  size_t p = 0;
  while (true) {
    size_t f = hay.find(pat, p);
    if (f == std::string::npos) break;
    // ASCII upper-casing keeps every byte in place. Positions found in hay can therefore be copied
    // from the original s, which keeps the case of the text outside the matches.
    r.append(s.substr(p, f - p));
    r.append(newPattern);
    // The search resumes after the match, so replaced text is never scanned again; replacing "aa"
    // in "aaa" makes one replacement.
    p = f + pat.size();
    if (!all) break;
  }
  r.append(s.substr(p));
  return r;
}

// Positions count from 1, and 0 means not found or an empty sub; Pos("b", "abc") gives 2.
int Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  size_t f = s.find(sub);
  return f == std::string_view::npos ? 0 : static_cast<int>(f) + 1;
}

// offset also counts from 1 and must lie inside s; PosEx("a", "aba", 2) gives 3.
int PosEx(std::string_view sub, std::string_view s, int offset) {
  if (sub.empty() || offset < 1 || static_cast<size_t>(offset) > s.size()) return 0;
  size_t f = s.find(sub, static_cast<size_t>(offset - 1));
  return f == std::string_view::npos ? 0 : static_cast<int>(f) + 1;
}

// index counts from 1 and is raised to 1 when smaller. A count past the end is cut short, so
// Copy("abcdef", 5, 10) gives "ef".
std::string Copy(std::string_view s, int index, int count) {
  if (index < 1) index = 1;
  if (count <= 0 || static_cast<size_t>(index) > s.size()) return std::string();
  return std::string(s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count)));
}

// Wraps s in single quotes and doubles each quote inside, so it's becomes 'it''s'.
std::string QuotedStr(std::string_view s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += '\'';
    r += c;
  }
  r += '\'';
  return r;
}

// --- dates and times ---------------------------------------------------------------------

bool IsLeapYear(int y) { return (y % 4 == 0) && (y % 100 != 0 || y % 400 == 0); }

// Returns 0 for a month outside 1 to 12, which also makes TryEncodeDate reject it.
int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return days[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// Days from 1/1/0001 to the given date (proleptic Gregorian), day 1 = 1/1/0001.
static long DaysFromCivil(int y, int m, int d) {
  long days = 0;
  long yy = y - 1;
  // Counts 365 days for each full year before y, plus the leap days among them: one per 4 years,
  // minus one per 100, plus one per 400.
  days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  return days + d;
}
// The day number of the TDateTime origin. Subtracting it makes 30/12/1899 day 0 and 31/12/1899 day
// 1.
static const long kDelta = DaysFromCivil(1899, 12, 30);

bool TryEncodeDate(int y, int m, int d, TDateTime& date) {
  // Only years 1 to 9999 are accepted, and the day must exist in that month, so 29/2/1900 fails
  // and 29/2/2000 succeeds.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  date = static_cast<double>(DaysFromCivil(y, m, d) - kDelta);
  return true;
}

bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& time) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  // Milliseconds since midnight as a fraction of the 86400000 in a day, so 06:00 gives 0.25 and
  // 12:00 gives 0.5.
  time = (h * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / 86400000.0;
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime r;
  if (!TryEncodeDate(y, m, d, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int h, int n, int s, int ms) {
  TDateTime r;
  if (!TryEncodeTime(h, n, s, ms, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

// Day numbers (relative to 30/12/1899) of 1/1/0001 and 31/12/9999, the range of the scale.
static const long kFirstDay = DaysFromCivil(1, 1, 1) - kDelta;
static const long kLastDay = DaysFromCivil(9999, 12, 31) - kDelta;

static bool InDateRange(TDateTime dt) {
  // Each bound lies one day outside the scale, so every instant of 1/1/0001 and of 31/12/9999
  // counts as inside it.
  return dt > static_cast<double>(kFirstDay - 1) && dt < static_cast<double>(kLastDay + 1);
}

// Whole days and milliseconds of the day. Before the origin the fraction still counts
// forward from midnight, so -1.25 is 29/12/1899 at 06:00. Values beyond the scale (and NaN)
// are clamped to its first or last millisecond: a date from outside must never make the
// conversions below overflow or index past their tables.
static void Split(TDateTime dt, long& days, long& msOfDay) {
  if (std::isnan(dt)) {
    days = 0;
    msOfDay = 0;
    return;
  }
  if (!InDateRange(dt)) {
    days = dt < 0 ? kFirstDay : kLastDay;
    msOfDay = dt < 0 ? 0 : 86399999;
    return;
  }
  // trunc and fabs split toward zero, so -1.25 gives day -1 plus a quarter of a day, matching how
  // FromTimespec builds negative values.
  double whole = std::trunc(dt);
  double frac = std::fabs(dt - whole);
  long ms = std::lround(frac * 86400000.0);
  days = static_cast<long>(whole);
  // Rounding to the nearest millisecond can reach a full day, so 0.9999999999 becomes day 1 at
  // 00:00:00.000.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += dt < 0 ? -1 : 1;
  }
  // A value just inside an end of the scale can round past it; this pulls it back.
  if (days < kFirstDay) {
    days = kFirstDay;
    ms = 0;
  } else if (days > kLastDay) {
    days = kLastDay;
    ms = 86399999;
  }
  msOfDay = ms;
}

void DecodeDate(TDateTime date, Word& year, Word& month, Word& day) {
  long days, ms;
  Split(date, days, ms);
  long n = days + kDelta;  // day number from 1/1/0001, within the scale after Split
  // Years of 400, 100, 4 and 1.
  long t = n - 1;
  // t is the zero-based day count from 1/1/0001. Whole 400-year cycles of 146097 days, then
  // centuries of 36524 days, 4-year spans of 1461 days and years of 365 days are taken off in
  // turn.
  long y = 1;
  y += 400 * (t / 146097);
  t %= 146097;
  long c = t / 36524;
  // The last day of a 400-year cycle would count as a fifth century; it belongs to the fourth.
  if (c == 4) c = 3;
  y += 100 * c;
  t -= c * 36524;
  y += 4 * (t / 1461);
  t %= 1461;
  long a = t / 365;
  // Likewise, the last day of a 4-year span is 31 December of its leap year, not a fifth year.
  if (a == 4) a = 3;
  y += a;
  t -= a * 365;
  // The days left are taken off month by month, which leaves the month and the zero-based day.
  int m = 1;
  while (t >= DaysInMonth(static_cast<int>(y), m)) t -= DaysInMonth(static_cast<int>(y), m++);
  year = static_cast<Word>(y);
  month = static_cast<Word>(m);
  day = static_cast<Word>(t + 1);
}

void DecodeTime(TDateTime time, Word& hour, Word& min, Word& sec, Word& msec) {
  long days, ms;
  Split(time, days, ms);
  // Only the time of day is used; the day part from Split is ignored, so -1.25 gives 06:00.
  hour = static_cast<Word>(ms / 3600000);
  min = static_cast<Word>(ms / 60000 % 60);
  sec = static_cast<Word>(ms / 1000 % 60);
  msec = static_cast<Word>(ms % 1000);
}

int DayOfWeek(TDateTime date) {
  long days, ms;
  Split(date, days, ms);
  // 30/12/1899 was a Saturday.
  long r = ((days % 7) + 7 + 6) % 7;  // 0 = Sunday
  // Adding 7 lifts C++'s negative remainders. Day 0 gives 6, returned as 7 (Saturday); day 1 gives
  // 1 (Sunday); day -1 gives 6 (Friday).
  return static_cast<int>(r) + 1;
}

// Converts a POSIX time to a local TDateTime. A leap second 60 is held at 59, and nanoseconds are
// cut to milliseconds.
static TDateTime FromTimespec(const struct timespec& ts) {
  struct tm t;
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &t);
  TDateTime d, tm;
  TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, d);
  TryEncodeTime(t.tm_hour, t.tm_min, std::min(t.tm_sec, 59), static_cast<int>(ts.tv_nsec / 1000000), tm);
  // Before the origin the day part is negative, so the time is subtracted, which is the convention
  // Split reads back.
  return d >= 0 ? d + tm : d - tm;
}

// The inverse, used to set file times. It fails outside the scale, and tm_isdst of -1 lets mktime
// pick the daylight-saving state.
static bool ToTimespec(TDateTime dt, struct timespec& ts) {
  if (!InDateRange(dt)) return false;
  Word y, m, d, h, n, s, ms;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, ms);
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = n;
  t.tm_sec = s;
  t.tm_isdst = -1;
  time_t secs = mktime(&t);
  // mktime reports failure as -1, which is also a real time, one second before the epoch; the -1
  // result is accepted only on 31/12/1969.
  if (secs == static_cast<time_t>(-1) && !(y == 1969 && m == 12 && d == 31)) return false;
  ts.tv_sec = secs;
  ts.tv_nsec = static_cast<long>(ms) * 1000000;
  return true;
}

TDateTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts);
}

// Today at midnight; Time gives the fraction of the current day.
TDateTime Date() { return std::floor(Now()); }
TDateTime Time() {
  TDateTime n = Now();
  return n - std::floor(n);
}

static void AppendNum(std::string& out, long v, int digits) {
  char buf[24];
  // Zero-padded to at least digits; longer numbers are printed whole.
  std::snprintf(buf, sizeof buf, "%0*ld", digits, v);
  out += buf;
}

static bool StartsNoCase(std::string_view s, size_t p, std::string_view what) {
  // p must be at most s.size(); a remainder shorter than what never matches.
  return s.size() - p >= what.size() && SameText(s.substr(p, what.size()), what);
}

// Writes dt according to f, one run of a repeated letter at a time, case-insensitively. depth
// limits nesting: specs such as "c", "t" and "ddddd" expand another format, and beyond two levels
// they print nothing, so a setting that refers to itself cannot recurse without end.
static void FormatDT(std::string& out, std::string_view f, TDateTime dt, int depth) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  const TFormatSettings& fs = FormatSettings;
  bool lastWasHour = false;
  // Whether an am/pm marker appears: the hour then counts 1 to 12.
  bool twelve = false;
  // The whole format is scanned first, so "hh:nn am/pm" prints hours 1 to 12 even though the
  // marker comes after the hours.
  for (size_t k = 0; k < f.size(); ++k)
    if (StartsNoCase(f, k, "am/pm") || StartsNoCase(f, k, "a/p") || StartsNoCase(f, k, "ampm")) twelve = true;
  size_t p = 0;
  while (p < f.size()) {
    char c = f[p];
    char u = AsciiUpper(c);
    size_t run = 1;
    while (p + run < f.size() && AsciiUpper(f[p + run]) == u) ++run;
    bool hour = false;
    // Text between matching quotes is copied as it is; an unclosed quote runs to the end of the
    // format.
    if (c == '"' || c == '\'') {
      size_t e = f.find(c, p + 1);
      if (e == std::string_view::npos) e = f.size();
      out.append(f.substr(p + 1, e - p - 1));
      p = e + 1;
      continue;
    }
    switch (u) {
      case 'Y':
        // yy or a single y gives the last two digits; yyy and longer give the full year in four
        // digits.
        if (run <= 2) AppendNum(out, y % 100, 2); else AppendNum(out, y, 4);
        p += run;
        break;
      case 'M':
        // An m right after an hour, with only blanks or separators between, means minutes, so the
        // second pair in "hh:mm" prints minutes. mmm and longer are always month names.
        if (lastWasHour && run <= 2) {
          AppendNum(out, mi, static_cast<int>(run));
        } else if (run == 1) {
          AppendNum(out, mo, 1);
        } else if (run == 2) {
          AppendNum(out, mo, 2);
        } else if (run == 3) {
          out += fs.ShortMonthNames[mo - 1];
        } else {
          // Names are indexed by month - 1, and Split keeps the month within 1 to 12.
          out += fs.LongMonthNames[mo - 1];
          run = 4;
        }
        p += run;
        break;
      case 'D':
        // dd pads to two digits; ddd and dddd give short and long day names; ddddd and dddddd give
        // the whole short or long date. A longer run is used six letters at a time.
        if (run > 6) run = 6;
        if (run <= 2) AppendNum(out, d, static_cast<int>(run));
        else if (run == 3) out += fs.ShortDayNames[DayOfWeek(dt) - 1];
        else if (run == 4) out += fs.LongDayNames[DayOfWeek(dt) - 1];
        else if (depth < 2) FormatDT(out, run == 5 ? fs.ShortDateFormat : fs.LongDateFormat, dt, depth + 1);
        p += run;
        break;
      case 'H': {
        int hh = h;
        if (twelve) {
          // With a marker, hour 0 and hour 12 both print as 12, and 13 prints as 1.
          hh = h % 12;
          if (hh == 0) hh = 12;
        }
        if (run > 2) run = 2;
        AppendNum(out, hh, static_cast<int>(run));
        hour = true;
        p += run;
        break;
      }
      case 'N':
        if (run > 2) run = 2;
        AppendNum(out, mi, static_cast<int>(run));
        p += run;
        break;
      case 'S':
        if (run > 2) run = 2;
        AppendNum(out, s, static_cast<int>(run));
        p += run;
        break;
      case 'Z':
        // zzz gives three-digit milliseconds. A shorter run uses a single z and prints the
        // milliseconds unpadded.
        if (run >= 3) run = 3, AppendNum(out, ms, 3); else run = 1, AppendNum(out, ms, 1);
        p += run;
        break;
      case 'T':
        if (depth < 2) FormatDT(out, run >= 2 ? fs.LongTimeFormat : fs.ShortTimeFormat, dt, depth + 1);
        // t gives the short time and tt the long time; a longer run is used two letters at a time.
        p += std::min<size_t>(run, 2);
        break;
      case 'C':
        if (depth < 2) {
          FormatDT(out, fs.ShortDateFormat, dt, depth + 1);
          // c prints the short date, followed by the long time only when the time is not exactly
          // midnight.
          if (h || mi || s || ms) {
            out += ' ';
            FormatDT(out, fs.LongTimeFormat, dt, depth + 1);
          }
        }
        p += 1;
        break;
      case 'A':
        if (StartsNoCase(f, p, "am/pm")) {
          // am/pm and a/p copy the letters from the format itself, so in the afternoon "AM/PM"
          // prints "PM" and "a/p" prints "p". ampm prints the strings from the settings.
          std::string_view src = h < 12 ? f.substr(p, 2) : f.substr(p + 3, 2);
          out.append(src);
          p += 5;
        } else if (StartsNoCase(f, p, "a/p")) {
          out += h < 12 ? f[p] : f[p + 2];
          p += 3;
        } else if (StartsNoCase(f, p, "ampm")) {
          out += h < 12 ? fs.TimeAMString : fs.TimePMString;
          p += 4;
        } else {
          out += c;
          p += 1;
        }
        break;
      case '/':
        out += fs.DateSeparator;
        p += 1;
        break;
      case ':':
        out += fs.TimeSeparator;
        p += 1;
        break;
      default:
        out += c;
        p += 1;
        break;
    }
    // Blanks and separators keep the previous state, so the m after "h:" still sees the hour.
    if (u != ' ' && u != ':' && u != '/') lastWasHour = hour;
  }
}

std::string FormatDateTime(std::string_view format, TDateTime dt) {
  std::string out;
  // An empty format means "c", the format DateTimeToStr uses.
  FormatDT(out, format.empty() ? std::string_view("c") : format, dt, 0);
  return out;
}

std::string DateToStr(TDateTime date) { return FormatDateTime(FormatSettings.ShortDateFormat, date); }
std::string TimeToStr(TDateTime time) { return FormatDateTime(FormatSettings.LongTimeFormat, time); }
std::string DateTimeToStr(TDateTime dt) { return FormatDateTime("c", dt); }

// Reads up to maxDigits digits; false when there is none.
static bool ReadNumber(std::string_view s, size_t& p, int maxDigits, int& value, int& digits) {
  value = 0;
  digits = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9' && digits < maxDigits) {
    value = value * 10 + (s[p++] - '0');
    ++digits;
  }
  return digits > 0;
}

static void SkipBlanks(std::string_view s, size_t& p) {
  while (p < s.size() && s[p] == ' ') ++p;
}

// Parses a date at p; leaves p after it.
static bool ScanDate(std::string_view s, size_t& p, TDateTime& date) {
  // The order of day, month and year follows the short date format.
  std::string order;
  // The first D, M and Y found in the short date format set the order; a format that lacks one of
  // them falls back to day, month, year.
  for (char c : FormatSettings.ShortDateFormat) {
    char u = AsciiUpper(c);
    if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
  }
  if (order.size() != 3) order = "DMY";
  const char sep = FormatSettings.DateSeparator;
  int v[3] = {0, 0, 0}, dg[3] = {0, 0, 0};
  int count = 0;
  SkipBlanks(s, p);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // Each number after the first must follow the date separator directly; the scan stops at the
      // first missing separator.
      if (p < s.size() && s[p] == sep) ++p;
      else break;
    }
    if (!ReadNumber(s, p, 4, v[i], dg[i])) return false;
    ++count;
  }
  // Fewer than two numbers is not a date; with exactly two, the year is the current one.
  if (count < 2) return false;
  int y = -1, m = 0, d = 0;
  int yDigits = 0;
  if (count == 3) {
    for (int i = 0; i < 3; ++i) {
      if (order[static_cast<size_t>(i)] == 'Y') y = v[i], yDigits = dg[i];
      else if (order[static_cast<size_t>(i)] == 'M') m = v[i];
      else d = v[i];
    }
  } else {
    // Without a year: day and month in the format's order.
    int k = 0;
    for (char o : order) {
      if (o == 'Y') continue;
      if (o == 'M') m = v[k]; else d = v[k];
      ++k;
    }
  }
  Word cy, cm, cd;
  DecodeDate(Now(), cy, cm, cd);
  if (y < 0) {
    y = cy;
  } else if (yDigits <= 2) {
    // Years written with one or two digits go through the century window. With a current year of
    // 2024 and a window of 50, 30 becomes 2030 and 80 becomes 1980. With a window of 0, both land
    // in the current century: 2030 and 2080.
    int w = FormatSettings.TwoDigitYearCenturyWindow;
    int base = cy - w;
    y += base / 100 * 100;
    if (w > 0 && y < base) y += 100;
  }
  // Day and month are checked only here, so 31/4 fails.
  return TryEncodeDate(y, m, d, date);
}

static bool ScanTime(std::string_view s, size_t& p, TDateTime& time) {
  int h = 0, n = 0, sec = 0, ms = 0, dg;
  SkipBlanks(s, p);
  // Hours and minutes are required; seconds, and a fraction after '.', are optional.
  if (!ReadNumber(s, p, 2, h, dg)) return false;
  if (!(p < s.size() && s[p] == FormatSettings.TimeSeparator)) return false;
  ++p;
  if (!ReadNumber(s, p, 2, n, dg)) return false;
  if (p < s.size() && s[p] == FormatSettings.TimeSeparator) {
    ++p;
    if (!ReadNumber(s, p, 2, sec, dg)) return false;
    if (p < s.size() && s[p] == '.') {
      ++p;
      if (!ReadNumber(s, p, 3, ms, dg)) return false;
      // The fraction is read as up to three digits and scaled, so ".5" is 500 ms and ".05" is 50
      // ms.
      for (; dg < 3; ++dg) ms *= 10;
    }
  }
  SkipBlanks(s, p);
  auto marker = [&](std::string_view m) {
    if (!m.empty() && StartsNoCase(s, p, m)) {
      p += m.size();
      return true;
    }
    return false;
  };
  bool pm = false, am = false;
  // Markers match case-insensitively, with the English ones tried before those in the settings; an
  // empty setting never matches.
  if (marker("PM") || marker(FormatSettings.TimePMString)) pm = true;
  else if (marker("AM") || marker(FormatSettings.TimeAMString)) am = true;
  if (pm || am) {
    if (h < 1 || h > 12) return false;
    // With a marker the hour must be 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
    h = h % 12 + (pm ? 12 : 0);
  }
  return TryEncodeTime(h, n, sec, ms, time);
}

bool TryStrToDate(std::string_view s, TDateTime& date) {
  size_t p = 0;
  if (!ScanDate(s, p, date)) return false;
  SkipBlanks(s, p);
  // Only trailing spaces may follow the date.
  return p == s.size();
}

TDateTime StrToDate(std::string_view s) {
  TDateTime d;
  if (!TryStrToDate(s, d)) throw EConvertError("'" + std::string(s) + "' is not a valid date");
  return d;
}

bool TryStrToTime(std::string_view s, TDateTime& time) {
  size_t p = 0;
  if (!ScanTime(s, p, time)) return false;
  SkipBlanks(s, p);
  return p == s.size();
}

TDateTime StrToTime(std::string_view s) {
  TDateTime t;
  if (!TryStrToTime(s, t)) throw EConvertError("'" + std::string(s) + "' is not a valid time");
  return t;
}

bool TryStrToDateTime(std::string_view s, TDateTime& dt) {
  size_t p = 0;
  TDateTime d = 0, t = 0;
  // A date may be followed by a time. When no date can be read, the whole text is read as a time
  // on day 0. With a date separator other than ':', "14:30" fails as a date and then succeeds as a
  // time.
  if (ScanDate(s, p, d)) {
    SkipBlanks(s, p);
    if (p < s.size() && !ScanTime(s, p, t)) return false;
  } else {
    p = 0;
    d = 0;
    if (!ScanTime(s, p, t)) return false;
  }
  SkipBlanks(s, p);
  if (p != s.size()) return false;
  // Combined as in FromTimespec: before the origin the time is subtracted.
  dt = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime StrToDateTime(std::string_view s) {
  TDateTime dt;
  if (!TryStrToDateTime(s, dt)) throw EConvertError("'" + std::string(s) + "' is not a valid date and time");
  return dt;
}

std::uint32_t DateTimeToFileDate(TDateTime dt) {
  Word y, m, d, h, n, s, ms;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, ms);
  // Outside 1980 to 2107 the year does not fit its seven-bit field, and 0 is returned.
  if (y < 1980 || y > 2107) return 0;
  // The high 16 bits hold year-1980 in bits 9 to 15, the month in bits 5 to 8 and the day in bits
  // 0 to 4. The low 16 bits hold the hour in bits 11 to 15, the minute in bits 5 to 10 and the
  // seconds halved in bits 0 to 4, so odd seconds and milliseconds are lost.
  std::uint32_t date = static_cast<std::uint32_t>(((y - 1980) << 9) | (m << 5) | d);
  std::uint32_t time = static_cast<std::uint32_t>((h << 11) | (n << 5) | (s >> 1));
  return (date << 16) | time;
}

TDateTime FileDateToDateTime(std::uint32_t fileDate) {
  std::uint32_t date = fileDate >> 16, time = fileDate & 0xFFFF;
  TDateTime d, t;
  // Unpacks the same fields. Any field that cannot form a date or time, such as the zero month in
  // a zero value, raises EConvertError.
  if (!TryEncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15),
                     static_cast<int>(date & 31), d) ||
      !TryEncodeTime(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 63),
                     static_cast<int>((time & 31) * 2), 0, t))
    throw EConvertError("Invalid argument to date encode");
  return d + t;
}

// --- files -------------------------------------------------------------------------------

bool FileExists(const std::string& name) {
  struct stat st;
  // stat follows links; a directory or an empty name counts as no file.
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& dir) {
  std::string d = ExcludeTrailingPathDelimiter(dir);
  if (d.empty()) return false;
  if (DirectoryExists(d)) return true;
  std::string parent = ExtractFileDir(d);
  // Parents are created first, from the top down; a parent equal to d stops the recursion at the
  // root.
  if (!parent.empty() && parent != d && !ForceDirectories(parent)) return false;
  // EEXIST is accepted when the path is now a directory, for example one created at the same
  // moment elsewhere.
  return ::mkdir(d.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(d));
}

bool DeleteFile(const std::string& name) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link is removed as a link, even one pointing to
  // a directory, while a real directory is refused.
  if (::lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(name.c_str()) == 0;
}

bool RemoveDir(const std::string& dir) { return ::rmdir(dir.c_str()) == 0; }

bool RenameFile(const std::string& oldName, const std::string& newName) {
  if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only a missing flag or a missing system call falls back; any other failure, including an
  // existing target, returns false.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace flag: link then unlink keeps the same guarantee.
  if (::link(oldName.c_str(), newName.c_str()) != 0) return false;
  return ::unlink(oldName.c_str()) == 0;
}

bool FileAge(const std::string& name, TDateTime& age) {
  struct stat st;
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // The modification time, converted to local time.
  age = FromTimespec(st.st_mtim);
  return true;
}

TDateTime FileAge(const std::string& name) {
  TDateTime a;
  // -1 marks a missing file or a directory.
  return FileAge(name, a) ? a : -1;
}

int FileSetDate(const std::string& name, TDateTime age) {
  struct timespec ts[2];
  // Sets both the access and the modification time to age. A date outside the scale gives EINVAL;
  // otherwise the result is 0 or the errno of the failure.
  if (!ToTimespec(age, ts[1])) return EINVAL;
  ts[0] = ts[1];
  return ::utimensat(AT_FDCWD, name.c_str(), ts, 0) == 0 ? 0 : errno;
}

std::int64_t FileSize(const std::string& name) {
  struct stat st;
  // -1 for a missing file or a directory.
  if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return st.st_size;
}

std::string ExtractFilePath(std::string_view name) {
  // Keeps the trailing delimiter. "/a/b.txt" gives "/a/" where ExtractFileDir gives "/a", and a
  // bare "b.txt" gives an empty string.
  size_t p = name.rfind(PathDelim);
  return p == std::string_view::npos ? std::string() : std::string(name.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view name) {
  size_t p = name.rfind(PathDelim);
  if (p == std::string_view::npos) return std::string();
  if (p == 0) return "/";  // the root keeps its delimiter
  return std::string(name.substr(0, p));
}

std::string ExtractFileName(std::string_view name) {
  size_t p = name.rfind(PathDelim);
  return std::string(p == std::string_view::npos ? name : name.substr(p + 1));
}

std::string ExtractFileExt(std::string_view name) {
  size_t slash = name.rfind(PathDelim);
  size_t dot = name.rfind('.');
  // A dot before the last delimiter belongs to a folder name, so "/a.d/file" has no extension,
  // while "/a/.bashrc" gives ".bashrc".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string();
  return std::string(name.substr(dot));
}

std::string ChangeFileExt(std::string_view name, std::string_view ext) {
  std::string cur = ExtractFileExt(name);
  // Replaces the current extension, or appends one when there is none: ChangeFileExt("a.txt",
  // ".bak") gives "a.bak".
  return std::string(name.substr(0, name.size() - cur.size())) + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view s) {
  std::string r(s);
  if (r.empty() || r.back() != PathDelim) r += PathDelim;
  return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view s) {
  std::string r(s);
  // A lone "/" is kept, so the root stays a path.
  if (r.size() > 1 && r.back() == PathDelim) r.pop_back();
  return r;
}

static std::mutex g_folderMutex;
static std::string g_programFolder;

std::string ProgramFolder() {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  // A folder set by SetProgramFolder wins. Otherwise the executable's folder is read from
  // /proc/self/exe on each call, with "./" when the link cannot be read.
  if (!g_programFolder.empty()) return g_programFolder;
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "./";
  buf.resize(static_cast<size_t>(n));
  return ExtractFilePath(buf);
}

void SetProgramFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  // Stored with a trailing delimiter. An empty folder clears the setting, so ProgramFolder reads
  // the executable's path again.
  g_programFolder = folder.empty() ? std::string() : IncludeTrailingPathDelimiter(folder);
}

std::string AppDataFolder() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, and without HOME the result is "/.config/".
  if (x && *x == '/') return IncludeTrailingPathDelimiter(x);
  const char* home = std::getenv("HOME");
  return IncludeTrailingPathDelimiter(std::string(home && *home ? home : "") + "/.config");
}

}  // namespace toolkit
