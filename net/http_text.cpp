/*
 * Text helpers for the HTTP client: splitting a URL into protocol, credentials, host, port and
 * path, resolving "./" and "../" against the current path, cutting a path to its directory,
 * swapping a file extension, Base64, and the RFC 1123 date. PosLast returns 1-based positions with
 * 0 for "not found", and BaseDir and ParseURL depend on that convention.
 */
#include "net/http_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace net {

namespace {

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The cast to unsigned char keeps tolower defined for bytes above 0x7F.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// base of a relative reference: the current path up to its last '/', "/" when it has none.
std::string BaseDir(const std::string& path) {
  const int p = PosLast("/", path);
  // The 1-based position keeps the slash: "/a/b.html" gives "/a/", and "/x" gives "/".
  return p ? path.substr(0, static_cast<size_t>(p)) : std::string("/");
}

bool SchemeChars(const std::string& s) {
  for (unsigned char c : s)
    if (!(std::islower(c) || std::isdigit(c) || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

}  // namespace

// PosLast("/", "a/b/c") is 4.
int PosLast(const std::string& sub, const std::string& s) {
  if (sub.empty() || sub.size() > s.size()) return 0;
  const size_t p = s.rfind(sub);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

std::string PathDir(const std::string& path) {
  const size_t q = path.find('?');
  const std::string head = q == std::string::npos ? path : path.substr(0, q);
  // A '/' or ':' inside the query is ignored; without either character the result is empty.
  const size_t p = head.find_last_of("/:");
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

void ReplaceExt(std::string& fileName, const std::string& ext) {
  const size_t p = fileName.rfind('.');
  // "page.exe" with "htm" gives "page.htm", and "page" gives "page.htm".
  if (p == std::string::npos) fileName += "." + ext;
  else fileName = fileName.substr(0, p + 1) + ext;
}

void ParseURL(const std::string& url, std::string& path, std::string& proto, std::string& user,
              std::string& pass, std::string& host, std::string& port) {
  // The incoming path is the base for "./" and "../" references; every output is cleared before
  // parsing.
  const std::string current = path;
  path.clear();
  proto.clear();
  user.clear();
  pass.clear();
  host.clear();
  port.clear();
  if (url.empty()) return;

  if (StartsWith(url, "./")) {
    // With current "/a/b.html", "./x" gives "/a/x".
    path = BaseDir(current) + url.substr(2);
    return;
  }
  if (StartsWith(url, "../")) {
    std::string base = BaseDir(current);
    std::string rest = url.substr(3);
    // Each "../" removes one directory: current "/a/b/c.html" with "../../d" goes "/a/b/", then
    // "/a/", then "/", giving "/d".
    for (;;) {
      if (!base.empty()) base.pop_back();
      const int p = PosLast("/", base);
      base = p ? base.substr(0, static_cast<size_t>(p)) : std::string("/");
      if (StartsWith(rest, "../")) rest.erase(0, 3);
      else break;
    }
    path = base + rest;
    return;
  }

  std::string rem;
  bool haveRem = false;
  const size_t sep = url.find("://");
  if (sep != std::string::npos) {
    const std::string scheme = url.substr(0, sep);
    if (SchemeChars(scheme)) {
      proto = scheme;
      rem = url.substr(sep + 3);
      haveRem = true;
    } else {
      proto = "http";
    }
  }
  if (!haveRem) {
    if (url[0] == '/') {
      proto = "http";
      // "/path" is a path alone; "//host/p" goes on with "host/p" as the rest.
      if (url.size() >= 2 && url[1] != '/') {
        path = url;
        return;
      }
      rem = url.size() > 2 ? url.substr(2) : std::string();
    } else if (Lower(url.substr(0, 5)) == "http:") {
      proto = "http";
      if (url.size() >= 7 && url[6] != '/') {
        path = url.substr(5);
        return;
      }
      rem = url.size() > 7 ? url.substr(7) : std::string();
    } else if (Lower(url.substr(0, 7)) == "mailto:") {
      proto = "mailto";
      rem = url.substr(url.find(':') + 1);
    } else {
      rem = url;
    }
  }

  // The authority ends at the first '/' or '?', and path keeps that character.
  const size_t end = rem.find_first_of("/?");
  std::string authority = rem;
  if (end != std::string::npos) {
    path = rem.substr(end);
    authority = rem.substr(0, end);
  }
  // For "u:p@h:8080", c is 6 and a is 4: the port is "8080", the host is "h", and the credentials
  // are "u:p".
  const int c = PosLast(":", authority);
  const int a = PosLast("@", authority);
  if (c == 0 && a == 0) {
    host = authority;
    return;
  }
  if (a < c) {
    port = authority.substr(static_cast<size_t>(c));
    host = authority.substr(static_cast<size_t>(a), static_cast<size_t>(c - a - 1));
    if (a == 0) return;
  } else {
    // A colon only before the '@' belongs to the credentials: "u:p@h" gives host "h".
    host = authority.substr(static_cast<size_t>(a));
  }
  const std::string cred = authority.substr(0, static_cast<size_t>(a - 1));
  const size_t colon = cred.find(':');
  if (colon == std::string::npos) {
    user = cred;
  } else {
    user = cred.substr(0, colon);
    pass = cred.substr(colon + 1);
  }
}

// Each 3 bytes become 4 characters, with '=' padding a short tail: "Ma" gives "TWE=".
std::string EncodeBase64(const std::string& text) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  for (; i + 2 < text.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t left = text.size() - i;
  if (left == 1) {
    const unsigned v = byte(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (left == 2) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

namespace {
// Three letters per name, read with an offset of index * 3; the days start on Monday, so weekday 0
// is Monday.
const char kDays[] = "MonTueWedThuFriSatSun";
const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
}  // namespace

std::string RFC1123Date(toolkit::TDateTime dateTime) {
  toolkit::Word y, m, d, h, n, s, ms;
  toolkit::DecodeDate(dateTime, y, m, d);
  toolkit::DecodeTime(dateTime, h, n, s, ms);
  toolkit::TDateTime dayValue = 0;
  // TryEncodeDate gives the value of the day alone, without its time, so lround yields a whole day
  // count.
  toolkit::TryEncodeDate(y, m, d, dayValue);
  // Day 2 of the date scale is a Monday; the modulo stays positive for early dates.
  const long days = std::lround(dayValue);
  // Day 9 gives 0, Monday; day 1 gives ((-1 % 7) + 7) % 7 = 6, Sunday.
  const long wd = (((days - 2) % 7) + 7) % 7;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3s, %2.2d %.3s %4.4d %2.2d:%2.2d:%2.2d", kDays + wd * 3, d,
                kMonths + (m - 1) * 3, y, h, n, s);
  return buf;
}

}  // namespace net
