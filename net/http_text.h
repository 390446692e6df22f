#pragma once
// Text routines of the HTTP client: URL splitting, Base64, HTTP dates. Byte strings with
// 1-based positions where a position is returned.
#include <string>

#include "toolkit/sysutils.h"

namespace net {

// Splits url. On entry path holds the current path (used for "./" and "../" references only);
// every output is cleared first.
void ParseURL(const std::string& url, std::string& path, std::string& proto, std::string& user,
              std::string& pass, std::string& host, std::string& port);
// 1-based position of the last occurrence of sub in s; 0 when none (or sub is empty).
int PosLast(const std::string& sub, const std::string& s);
// path up to and including its last '/' or ':' before the first '?'; "" when none.
std::string PathDir(const std::string& path);
// Replaces what follows the last '.' of fileName by ext, or appends '.' and ext.
void ReplaceExt(std::string& fileName, const std::string& ext);
// Base64 (A-Z a-z 0-9 + /, '=' padding), without line breaks.
std::string EncodeBase64(const std::string& text);
// "Sat, 01 Jan 2000 08:05:09" (the caller appends " GMT"); the value is used as given.
std::string RFC1123Date(toolkit::TDateTime dateTime);

}  // namespace net
