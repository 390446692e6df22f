// Dates and times written out by format (FormatDateTime and the short forms).
#include "toolkit/sysutils.h"

#include <cmath>
#include <cstdio>

#include "toolkit/sysutils_detail.h"

namespace toolkit {

using detail::AsciiUpper;
using detail::StartsNoCase;

// Zero-pads to at least digits places and never truncates, so 7 with 2 gives "07" while 2024 with
// 2 stays "2024".
static void AppendNum(std::string& out, long v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*ld", digits, v);
  out += buf;
}

// Decodes the date and time once, then reads the format left to right, taking each run of one
// letter (case ignored) as a specifier. Named forms (ddddd, dddddd, t, tt, c) recurse into the
// settings' formats; depth stops at 2, so a settings format that names itself cannot recurse
// endlessly.
static void FormatDT(std::string& out, std::string_view f, TDateTime dt, int depth) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  const TFormatSettings& fs = FormatSettings;
  bool lastWasHour = false;
  // Whether an am/pm marker appears: the hour then counts 1 to 12.
  bool twelve = false;
  // Scans the whole format first because the marker may follow the hour, as in "h am/pm".
  for (size_t k = 0; k < f.size(); ++k)
    if (StartsNoCase(f, k, "am/pm") || StartsNoCase(f, k, "a/p") || StartsNoCase(f, k, "ampm")) twelve = true;
  size_t p = 0;
  while (p < f.size()) {
    char c = f[p];
    char u = AsciiUpper(c);
    size_t run = 1;
    while (p + run < f.size() && AsciiUpper(f[p + run]) == u) ++run;
    bool hour = false;
    // Quoted text is copied unchanged. With no closing quote, p passes the end and the loop stops.
    if (c == '"' || c == '\'') {
      size_t e = f.find(c, p + 1);
      if (e == std::string_view::npos) e = f.size();
      out.append(f.substr(p + 1, e - p - 1));
      p = e + 1;
      continue;
    }
    switch (u) {
      case 'Y':
        if (run <= 2) AppendNum(out, y % 100, 2); else AppendNum(out, y, 4);
        p += run;
        break;
      case 'M':
        // "m" or "mm" after an hour means minutes, so "hh:mm" at 14:05 gives "14:05".
        if (lastWasHour && run <= 2) {
          AppendNum(out, mi, static_cast<int>(run));
        } else if (run == 1) {
          AppendNum(out, mo, 1);
        } else if (run == 2) {
          AppendNum(out, mo, 2);
        } else if (run == 3) {
          out += fs.ShortMonthNames[mo - 1];
        } else {
          out += fs.LongMonthNames[mo - 1];
          // Only four letters are used, so "mmmmm" gives the long name followed by the month
          // number.
          run = 4;
        }
        p += run;
        break;
      case 'D':
        // Beyond six, the leftover d's start a new specifier.
        if (run > 6) run = 6;
        if (run <= 2) AppendNum(out, d, static_cast<int>(run));
        else if (run == 3) out += fs.ShortDayNames[DayOfWeek(dt) - 1];
        else if (run == 4) out += fs.LongDayNames[DayOfWeek(dt) - 1];
        else if (depth < 2) FormatDT(out, run == 5 ? fs.ShortDateFormat : fs.LongDateFormat, dt, depth + 1);
        p += run;
        break;
      case 'H': {
        int hh = h;
        // Hour 0 shows as 12 and 13 as 1.
        if (twelve) {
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
        // zzz pads to three digits (7 gives "007"). Any shorter run is taken one z at a time,
        // unpadded.
        if (run >= 3) run = 3, AppendNum(out, ms, 3); else run = 1, AppendNum(out, ms, 1);
        p += run;
        break;
      case 'T':
        if (depth < 2) FormatDT(out, run >= 2 ? fs.LongTimeFormat : fs.ShortTimeFormat, dt, depth + 1);
        p += std::min<size_t>(run, 2);
        break;
      case 'C':
        if (depth < 2) {
          FormatDT(out, fs.ShortDateFormat, dt, depth + 1);
          // The time is added only when it is not exactly midnight.
          if (h || mi || s || ms) {
            out += ' ';
            FormatDT(out, fs.LongTimeFormat, dt, depth + 1);
          }
        }
        p += 1;
        break;
      case 'A':
        if (StartsNoCase(f, p, "am/pm")) {
          // The marker's own letters are copied, keeping their case: at 15:00 "AM/PM" gives "PM"
          // and "am/pm" gives "pm".
          std::string_view src = h < 12 ? f.substr(p, 2) : f.substr(p + 3, 2);
          out.append(src);
          p += 5;
        } else if (StartsNoCase(f, p, "a/p")) {
          out += h < 12 ? f[p] : f[p + 2];
          p += 3;
        } else if (StartsNoCase(f, p, "ampm")) {
          // Both strings default to empty, so "ampm" prints nothing unless the settings fill them.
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
    // A blank, ':' or '/' keeps the hour flag, so minutes are still recognised across a separator.
    // Any other character resets the flag.
    if (u != ' ' && u != ':' && u != '/') lastWasHour = hour;
  }
}

std::string FormatDateTime(std::string_view format, TDateTime dt) {
  std::string out;
  // An empty format behaves as "c".
  FormatDT(out, format.empty() ? std::string_view("c") : format, dt, 0);
  return out;
}

std::string DateToStr(TDateTime date) { return FormatDateTime(FormatSettings.ShortDateFormat, date); }
std::string TimeToStr(TDateTime time) { return FormatDateTime(FormatSettings.LongTimeFormat, time); }
std::string DateTimeToStr(TDateTime dt) { return FormatDateTime("c", dt); }

}  // namespace toolkit
