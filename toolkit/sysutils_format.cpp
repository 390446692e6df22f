// Format: the printf-like formatting of the toolkit, and the operators' format settings.
#include "toolkit/sysutils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace toolkit {

// The global settings that the date parsing reads.
TFormatSettings FormatSettings;

namespace detail {

[[noreturn]] static void FormatError(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

static std::string Pad(std::string body, int width, bool left, char fill = ' ') {
  // Left alignment always pads on the right with spaces. Zero fill goes after a leading minus, so
  // "-42" at width 5 becomes "-0042".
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

std::string FormatImpl(std::string_view fmt, const FormatArg* args, std::size_t count) {
  std::string out;
  size_t next = 0;  // next argument
  size_t i = 0;
  const size_t n = fmt.size();
  // takeInt throws once the number passes 1000000, so no width, precision or index from the format
  // can overflow int.
  auto takeInt = [&](size_t& pos) {
    long long v = 0;
    while (pos < n && fmt[pos] >= '0' && fmt[pos] <= '9') {
      v = v * 10 + (fmt[pos++] - '0');
      if (v > 1000000) FormatError(fmt);
    }
    return static_cast<int>(v);
  };
  // Takes a width or precision from the next argument, clamped to ±1000000. An argument that is
  // not an integer throws.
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
    // Digits followed by ':' pick the argument by its 0-based index, and later specifiers continue
    // after it: in "%1:s %s" the first shows argument 1 and the second argument 2. Digits without
    // ':' are a width, so i goes back to them.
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
      // A negative width from '*' means left alignment, as in C printf.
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
    // The value is taken after any '*' arguments. Running out of arguments throws.
    if (next >= count) FormatError(fmt);
    const FormatArg& a = args[next++];
    // Zero fill applies only without '-'.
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
          // With u or x, a narrow -1 prints as FFFFFFFF (4294967295), while a wide one prints as
          // sixteen F's.
          if (a.i < 0 && isUnsigned) {
            // A negative number shows as its two's complement of the argument's width.
            mag = a.narrow ? static_cast<unsigned long long>(static_cast<std::uint32_t>(a.i))
                           : static_cast<unsigned long long>(a.i);
          } else if (a.i < 0) {
            neg = true;
            // Negating i + 1 and then adding 1 gives the magnitude without overflow, even for the
            // most negative value.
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
        // A precision sets a minimum number of digits and turns off zero fill: "%6.3d" of -7 gives
        // "  -007".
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
        // The type letter is lowered, so F, E and G print like f, e and g, for example "e+10" and
        // not "E+10".
        char spec[8] = {'%', '.', '*', static_cast<char>(std::tolower(type)), 0};
        // Without a precision, g shows 15 significant digits, and f and e show two decimals. The
        // cap of 100 keeps even %f of the largest double (309 integer digits plus sign, point and
        // decimals) inside the 512-byte buffer.
        int p = prec >= 0 ? std::min(prec, 100) : (std::tolower(type) == 'g' ? 15 : 2);
        char buf[512];
        std::snprintf(buf, sizeof buf, spec, p, v);
        out += Pad(buf, width, left, fill);
        break;
      }
      default:
        // Any other type letter throws.
        FormatError(fmt);
    }
  }
  return out;
}

}  // namespace detail

}  // namespace toolkit
