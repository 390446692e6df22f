// Dates and times as day numbers: encoding, decoding, the clock, and DOS file dates.
#include "toolkit/sysutils.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "toolkit/sysutils_detail.h"

namespace toolkit {

bool IsLeapYear(int y) { return (y % 4 == 0) && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  // February gets 29 days in leap years. A month outside 1 to 12 yields 0, which makes every day
  // invalid for it.
  return days[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// Days from 1/1/0001 to the given date (proleptic Gregorian), day 1 = 1/1/0001.
static long DaysFromCivil(int y, int m, int d) {
  long days = 0;
  long yy = y - 1;
  // yy * 365 plus the leap days of the full years before y: one every fourth year, less one each
  // century, plus one every fourth century.
  days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  return days + d;
}
// The day count of 30/12/1899, the zero of TDateTime. It must stay defined before kFirstDay and
// kLastDay, whose initializers read it, because statics in one file are initialized in order.
static const long kDelta = DaysFromCivil(1899, 12, 30);

bool TryEncodeDate(int y, int m, int d, TDateTime& date) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  // Example: 1/1/1900 lies two days after the origin, so it encodes as 2.0.
  date = static_cast<double>(DaysFromCivil(y, m, d) - kDelta);
  return true;
}

bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& time) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  // The time is a fraction of a day: 06:00 is 21600000 of 86400000 ms, or 0.25.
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
  // Both bounds are open, so every moment inside the first and the last day passes. NaN fails both
  // comparisons.
  return dt > static_cast<double>(kFirstDay - 1) && dt < static_cast<double>(kLastDay + 1);
}

// Whole days and milliseconds of the day. Before the origin the fraction still counts
// forward from midnight, so -1.25 is 29/12/1899 at 06:00. Values beyond the scale (and NaN)
// are clamped to its first or last millisecond: a date from outside must never make the
// conversions below overflow or index past their tables.
static void Split(TDateTime dt, long& days, long& msOfDay) {
  // NaN decodes as the origin, 30/12/1899 at midnight.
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
  double whole = std::trunc(dt);
  double frac = std::fabs(dt - whole);
  // The fraction is rounded to whole milliseconds. For 1.9999999999 it rounds to 86400000 ms, so
  // the day becomes 2 with 0 ms.
  long ms = std::lround(frac * 86400000.0);
  days = static_cast<long>(whole);
  if (ms >= 86400000) {
    ms -= 86400000;
    days += dt < 0 ? -1 : 1;
  }
  // Clamped a second time because that carry can step just past the first or the last day.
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
  long y = 1;
  y += 400 * (t / 146097);
  t %= 146097;
  long c = t / 36524;
  // The last day of a 400-year cycle gives c == 4. That day belongs to the fourth century, which
  // is one day longer than the others.
  if (c == 4) c = 3;
  y += 100 * c;
  t -= c * 36524;
  y += 4 * (t / 1461);
  t %= 1461;
  long a = t / 365;
  // The same holds for the last day of a four-year group: t = 1460 gives a = 4, which is taken as
  // 3, leaving t = 365, that is 31 December of the leap year.
  if (a == 4) a = 3;
  y += a;
  t -= a * 365;
  // Whole months are subtracted until t falls inside one. t is then the 0-based day of that month.
  int m = 1;
  while (t >= DaysInMonth(static_cast<int>(y), m)) t -= DaysInMonth(static_cast<int>(y), m++);
  year = static_cast<Word>(y);
  month = static_cast<Word>(m);
  day = static_cast<Word>(t + 1);
}

void DecodeTime(TDateTime time, Word& hour, Word& min, Word& sec, Word& msec) {
  long days, ms;
  Split(time, days, ms);
  // Example: 0.75 is 64800000 ms, which gives 18:00:00.000.
  hour = static_cast<Word>(ms / 3600000);
  min = static_cast<Word>(ms / 60000 % 60);
  sec = static_cast<Word>(ms / 1000 % 60);
  msec = static_cast<Word>(ms % 1000);
}

int DayOfWeek(TDateTime date) {
  long days, ms;
  // Before the origin days % 7 is negative in C++, which is why 7 is added before the final
  // modulo.
  Split(date, days, ms);
  // 30/12/1899 was a Saturday.
  long r = ((days % 7) + 7 + 6) % 7;  // 0 = Sunday
  // The result runs from 1 (Sunday) to 7 (Saturday). Day 0 gives 7, and day 2 (1/1/1900) gives 2,
  // a Monday.
  return static_cast<int>(r) + 1;
}

namespace detail {

TDateTime FromTimespec(const struct timespec& ts) {
  struct tm t;
  time_t secs = ts.tv_sec;
  // localtime_r converts the seconds to the local time zone.
  localtime_r(&secs, &t);
  TDateTime d, tm;
  TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, d);
  // A leap second reported as 60 is held at 59, and the nanoseconds are cut to milliseconds.
  TryEncodeTime(t.tm_hour, t.tm_min, std::min(t.tm_sec, 59), static_cast<int>(ts.tv_nsec / 1000000), tm);
  // Joins day and time with the same sign rule as TryStrToDateTime.
  return d >= 0 ? d + tm : d - tm;
}

bool ToTimespec(TDateTime dt, struct timespec& ts) {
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
  // A value of -1 lets mktime decide whether daylight saving time applies to that local time.
  t.tm_isdst = -1;
  time_t secs = mktime(&t);
  if (secs == static_cast<time_t>(-1) && !(y == 1969 && m == 12 && d == 31)) return false;
  ts.tv_sec = secs;
  ts.tv_nsec = static_cast<long>(ms) * 1000000;
  return true;
}

}  // namespace detail

using detail::FromTimespec;

TDateTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts);
}

// Date keeps the whole days of Now, and Time keeps only the fraction of the day.
TDateTime Date() { return std::floor(Now()); }
TDateTime Time() {
  TDateTime n = Now();
  return n - std::floor(n);
}

std::uint32_t DateTimeToFileDate(TDateTime dt) {
  Word y, m, d, h, n, s, ms;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, ms);
  // The DOS format stores the year as an offset from 1980 in 7 bits, so only 1980 to 2107 fit. Any
  // other year gives 0.
  if (y < 1980 || y > 2107) return 0;
  // The date bits hold year - 1980 in 15..9, the month in 8..5 and the day in 4..0. The time bits
  // hold the hour in 15..11, the minute in 10..5 and half the seconds in 4..0. For 15/03/2024
  // 12:34:56, date = (44<<9)|(3<<5)|15 = 22639 and time = (12<<11)|(34<<5)|28 = 25692.
  std::uint32_t date = static_cast<std::uint32_t>(((y - 1980) << 9) | (m << 5) | d);
  std::uint32_t time = static_cast<std::uint32_t>((h << 11) | (n << 5) | (s >> 1));
  return (date << 16) | time;
}

TDateTime FileDateToDateTime(std::uint32_t fileDate) {
  std::uint32_t date = fileDate >> 16, time = fileDate & 0xFFFF;
  TDateTime d, t;
  // Seconds are stored halved, so they always come back even. A value with month 0, such as the 0
  // returned above for years that don't fit, fails TryEncodeDate and throws.
  if (!TryEncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15),
                     static_cast<int>(date & 31), d) ||
      !TryEncodeTime(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 63),
                     static_cast<int>((time & 31) * 2), 0, t))
    throw EConvertError("Invalid argument to date encode");
  return d + t;
}

}  // namespace toolkit
