/*
 * Compares and wildcard-matches UTF-8 names one code point at a time. One process-wide Collation,
 * guarded by its mutex, is built on first need by Ready (or by InitCollationTables or
 * SetCollationLocale). It is built from the first non-empty LC_ALL, LC_COLLATE or LANG, and holds
 * a C.UTF-8 ctype locale for upper-casing plus a Turkish flag. Each public entry point decodes
 * both texts with Decode. It then either walks them in step with Compare or runs Matcher, a
 * backtracking matcher that remembers failed positions.
 */
#include "zip/masks.h"

#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <vector>

namespace zip {

namespace {

struct Collation {
  std::mutex lock;
  // refs counts InitCollationTables calls; built tells Ready and InitCollationTables whether a
  // Build is still owed.
  int refs = 0;
  bool built = false;
  bool turkish = false;
  // Created once and kept across later Builds; if newlocale fails it stays null and Upper maps
  // only ASCII and the Turkish i.
  locale_t ctype = static_cast<locale_t>(nullptr);
};

Collation& Tables() {
  static Collation c;
  return c;
}

// The first variable that is set and non-empty wins: with LC_ALL empty and LANG "tr_TR.UTF-8" the
// result is "tr_TR.UTF-8"; with none set it is "C".
std::string UserLocaleName() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "C";
}

void Build(Collation& c, const std::string& name) {
  // Case pairs come from a Unicode-aware C locale; only the Turkish i pairs depend on the
  // user's language, so the tables are the same whatever the user's charset.
  if (c.ctype == static_cast<locale_t>(nullptr)) {
    c.ctype = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  }
  // "tr", "tr_TR" and "tr.UTF-8" count as Turkish; "tru" or "trk_TR" do not.
  c.turkish = name.rfind("tr", 0) == 0 && (name.size() == 2 || name[2] == '_' || name[2] == '.');
  c.built = true;
}

Collation& Ready() {
  Collation& c = Tables();
  std::lock_guard<std::mutex> g(c.lock);
  if (!c.built) Build(c, UserLocaleName());
  return c;
}

// Decodes UTF-8; a byte that does not start a valid sequence stands for itself in the
// U+DC80..U+DCFF range, so malformed names still compare byte for byte.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    char32_t cp = 0;
    int len = 0;
    // A continuation byte (10xxxxxx) or a byte from 0xF8 up leaves len at 0, so it falls to the
    // stray-byte path.
    if (b < 0x80) { cp = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
    // A sequence cut short by the end of the text is also rejected.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (ok && len > 1) {
      // Rejects overlong forms: C0 80 decodes to 0, below 0x80, so C0 becomes U+DCC0 and the 80
      // that follows becomes U+DC80.
      static const char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    // Only one byte is consumed on failure, so the bytes after it are decoded afresh.
    if (!ok) { out.push_back(0xDC00 + b); ++i; continue; }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

char32_t Upper(const Collation& c, char32_t ch) {
  if (c.turkish) {
    // Checked before the ASCII path because 'i' is ASCII and would otherwise become plain 'I'.
    if (ch == U'i') return U'\u0130';  // dotted capital I
    if (ch == U'\u0131') return U'I';  // dotless small i
  }
  if (ch < 0x80) return (ch >= 'a' && ch <= 'z') ? ch - 32 : ch;
  if (ch >= 0xDC80 && ch <= 0xDCFF) return ch;  // stray byte
  if (c.ctype == static_cast<locale_t>(nullptr)) return ch;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(ch), c.ctype));
}

// Orders by code point, not by locale collation. Past the end of a text the value reads as 0, so
// "ab" against "abc" with length 5 gives -1 at index 2. A 0 in both texts ends the comparison as
// equal.
int Compare(const std::u32string& a, const std::u32string& b, std::size_t length, bool ignoreCase) {
  const Collation& c = Ready();
  for (std::size_t i = 0; i < length; ++i) {
    char32_t x = i < a.size() ? a[i] : 0;
    char32_t y = i < b.size() ? b[i] : 0;
    // Upper-casing is done only for differing characters, which keeps equal runs cheap.
    if (x != y && ignoreCase) {
      x = Upper(c, x);
      y = Upper(c, y);
    }
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

class Matcher {
 public:
  // failed_ holds one flag per (mask position, name position) pair, both counted up to and
  // including the end.
  Matcher(const std::u32string& name, const std::u32string& mask, bool ignoreCase)
      : name_(name), mask_(mask), ignoreCase_(ignoreCase), coll_(Ready()),
        failed_((mask.size() + 1) * (name.size() + 1), 0) {}

  // Returns whether the mask from mi matches the whole name from ni. Literal and '?' steps loop in
  // place; only '*' recurses.
  bool Match(std::size_t mi, std::size_t ni) {
    const std::size_t m = mask_.size(), n = name_.size();
    for (;;) {
      // A final '*' matches any rest of the name, including an empty one.
      if (mi + 1 == m && mask_[mi] == U'*') return true;
      if (ni == n) return mi == m;
      if (mi == m) return false;
      const char32_t mc = mask_[mi];
      if (mc == U'*') {
        // Every non-empty rest of the name, longest first. A position already shown not to
        // match is not tried again, so hostile names cost at most mask x name steps.
        for (std::size_t k = ni; k < n; ++k) {
          // Indexed by the mask position after the '*' and the name position k, the same pair the
          // recursive call would try.
          char& seen = failed_[(mi + 1) * (n + 1) + k];
          if (seen) continue;
          if (Match(mi + 1, k)) return true;
          seen = 1;
        }
        return false;
      }
      if (mc != U'?' && !Same(mc, name_[ni])) return false;
      ++mi;
      ++ni;
    }
  }

 private:
  bool Same(char32_t a, char32_t b) const {
    if (a == b) return true;
    return ignoreCase_ && Upper(coll_, a) == Upper(coll_, b);
  }
  // Held by reference: a Matcher must not outlive the strings, which MatchesMask keeps as locals.
  const std::u32string& name_;
  const std::u32string& mask_;
  bool ignoreCase_;
  const Collation& coll_;
  std::vector<char> failed_;
};

}  // namespace

void InitCollationTables() {
  Collation& c = Tables();
  std::lock_guard<std::mutex> g(c.lock);
  // Only the first call builds, and only if Ready or SetCollationLocale has not already done so.
  if (c.refs++ == 0 && !c.built) Build(c, UserLocaleName());
}

void SetCollationLocale(const std::string& localeName) {
  Collation& c = Tables();
  std::lock_guard<std::mutex> g(c.lock);
  // Always rebuilds, so a name given here replaces what the environment would have chosen.
  Build(c, localeName);
}

bool TurkishCollation() { return Ready().turkish; }

int CompareChars(const std::string& a, const std::string& b, std::size_t length) {
  return Compare(Decode(a), Decode(b), length, false);
}

int CompareCharsIgnoreCase(const std::string& a, const std::string& b, std::size_t length) {
  return Compare(Decode(a), Decode(b), length, true);
}

bool MatchesMask(const std::string& name, const std::string& mask, bool ignoreCase) {
  // Short-cut taken before any decoding or table setup.
  if (mask == "*.*") return true;
  const std::u32string n = Decode(name);
  const std::u32string m = Decode(mask);
  Matcher matcher(n, m, ignoreCase);
  return matcher.Match(0, 0);
}

}  // namespace zip
