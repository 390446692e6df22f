#pragma once
// Helpers that several of the toolkit's sysutils_*.cpp files share; not for callers.
#include <ctime>
#include <string_view>

#include "toolkit/sysutils.h"

namespace toolkit::detail {

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// True when s holds what at p, compared without regard to case.
inline bool StartsNoCase(std::string_view s, std::size_t p, std::string_view what) {
  return s.size() - p >= what.size() && SameText(s.substr(p, what.size()), what);
}

// The local time of a file time or the clock, and back (false outside the date scale).
TDateTime FromTimespec(const struct timespec& ts);
bool ToTimespec(TDateTime dt, struct timespec& ts);

}  // namespace toolkit::detail
