// Dates and times read from text in the operators' short formats.
#include "toolkit/sysutils.h"

#include <cctype>
#include <cmath>

#include "toolkit/sysutils_detail.h"

namespace toolkit {

using detail::AsciiUpper;
using detail::StartsNoCase;

// Reads up to maxDigits digits; false when there is none.
static bool ReadNumber(std::string_view s, size_t& p, int maxDigits, int& value, int& digits) {
  value = 0;
  digits = 0;
  // Stops at the first non-digit or once maxDigits digits are read. With a limit of 4, "20245"
  // reads 2024 and leaves p on the 5.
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
  // Keeps the first D, M and Y of the format, in their order, so "yyyy-mm-dd" gives "YMD" and
  // "M/d/yy" gives "MDY". A format that lacks any of the three falls back to day, month, year.
  for (char c : FormatSettings.ShortDateFormat) {
    char u = AsciiUpper(c);
    if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
  }
  if (order.size() != 3) order = "DMY";
  const char sep = FormatSettings.DateSeparator;
  int v[3] = {0, 0, 0}, dg[3] = {0, 0, 0};
  int count = 0;
  SkipBlanks(s, p);
  // Reads two or three numbers joined by the date separator. A missing separator ends the date,
  // and a single number is rejected.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p < s.size() && s[p] == sep) ++p;
      else break;
    }
    if (!ReadNumber(s, p, 4, v[i], dg[i])) return false;
    ++count;
  }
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
  // A date without a year falls in the current year.
  if (y < 0) {
    y = cy;
  } else if (yDigits <= 2) {
    // One- and two-digit years land in the hundred years that start at the current year minus the
    // window. In 2024 with a window of 50 the start is 1974, so "30" first gives 1930, which is
    // below 1974 and becomes 2030, while "80" gives 1980. With a window of 0 the current century
    // is used as is, so "99" gives 2099.
    int w = FormatSettings.TwoDigitYearCenturyWindow;
    int base = cy - w;
    y += base / 100 * 100;
    if (w > 0 && y < base) y += 100;
  }
  // A part out of range, such as 31/02, fails here and does not roll over.
  return TryEncodeDate(y, m, d, date);
}

static bool ScanTime(std::string_view s, size_t& p, TDateTime& time) {
  int h = 0, n = 0, sec = 0, ms = 0, dg;
  SkipBlanks(s, p);
  // Hours and minutes are required. Seconds, and a fraction after '.', are optional.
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
      // The fraction is read as up to three digits and scaled to milliseconds: ".5" gives 500 and
      // ".05" gives 50.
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
  // The fixed "PM" and "AM" are tried before the settings' strings. marker skips an empty setting.
  if (marker("PM") || marker(FormatSettings.TimePMString)) pm = true;
  else if (marker("AM") || marker(FormatSettings.TimeAMString)) am = true;
  if (pm || am) {
    // With a marker the hour must be 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    if (h < 1 || h > 12) return false;
    h = h % 12 + (pm ? 12 : 0);
  }
  return TryEncodeTime(h, n, sec, ms, time);
}

bool TryStrToDate(std::string_view s, TDateTime& date) {
  size_t p = 0;
  if (!ScanDate(s, p, date)) return false;
  SkipBlanks(s, p);
  // Only blanks may follow the date. Any other text makes the whole string invalid.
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
  if (ScanDate(s, p, d)) {
    SkipBlanks(s, p);
    // After a date, any text that is left must parse as a time.
    if (p < s.size() && !ScanTime(s, p, t)) return false;
  } else {
    // ScanDate may have moved p before it failed, so a time on its own is read from the start.
    p = 0;
    d = 0;
    if (!ScanTime(s, p, t)) return false;
  }
  SkipBlanks(s, p);
  if (p != s.size()) return false;
  // Before the origin the time is subtracted, so its fraction still counts forward from midnight:
  // day -1 and 06:00 give -1.25.
  dt = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime StrToDateTime(std::string_view s) {
  TDateTime dt;
  if (!TryStrToDateTime(s, dt)) throw EConvertError("'" + std::string(s) + "' is not a valid date and time");
  return dt;
}

}  // namespace toolkit
