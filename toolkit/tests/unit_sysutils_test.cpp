/*
 * Tests the toolkit's system helpers: Format, text-to-number conversion, string helpers, the
 * TDateTime scale, path splitting, file operations and the program and settings folders. Almost
 * every test builds a table of rows and checks each row against one or more functions that must
 * agree, such as TryStrToInt, StrToInt and StrToIntDef. The date expectations use day/month/year
 * order and French day and month names, so they rely on the formatting settings the toolkit uses.
 * Two tests change process-wide state, the program folder and XDG_CONFIG_HOME, and put it back
 * before they end.
 */
#include "toolkit/sysutils.h"
#include "testsupport/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace toolkit;

using TempFolder = testsupport::Folder;

// Writes the single byte "x", creating or truncating the file, which is why FileSize of a touched
// file is expected to be 1.
void Touch(const std::string& name) { std::ofstream(name) << "x"; }

// --- Format ------------------------------------------------------------------------------

TEST(Format, Table) {
  // Holds Format's result, not its arguments: Format runs while the array is built, so a throw in
  // any row ends the whole test before a single row is compared.
  struct Case {
    std::string got, expected;
  };
  // Worked rows: %u with -1 reads the 32-bit pattern as unsigned (4294967295), and %x with a
  // 64-bit -1 gives sixteen F digits, so the digit count follows the argument's width. "%1:s %0:s
  // %s" picks index 1 ("b"), then index 0 ("a"), and the plain %s continues after the last index
  // used, giving "b" again. %* takes the width from the argument list, here 4.
  const Case cases[] = {
      {Format("Line Device #%d (%s)", 3, "ISDN"), "Line Device #3 (ISDN)"},
      {Format("%d|%d|%d", 0, -7, INT32_MIN), "0|-7|-2147483648"},
      {Format("%u", 4000000000u), "4000000000"},
      {Format("%u", -1), "4294967295"},  // a negative 32-bit value as unsigned
      {Format("TAPI-Error 0x%x", static_cast<std::int32_t>(0x80000048)), "TAPI-Error 0x80000048"},
      {Format("%x|%X", 255, 0xABCu), "FF|ABC"},
      {Format("%x", std::int64_t{-1}), "FFFFFFFFFFFFFFFF"},
      {Format("%.2x", 7), "07"},
      {Format("[%5d]", 42), "[   42]"},
      {Format("[%-5d]", 42), "[42   ]"},
      {Format("[%05d]", -42), "[-0042]"},
      {Format("%5d", 8), "    8"},
      {Format("%.3d", 7), "007"},
      {Format("%.3d", -7), "-007"},
      {Format("%.3u", 12u), "012"},
      {Format("%2.2d %s %4.4d %2.2d:%2.2d:%2.2d", 1, "Jan", 2000, 8, 5, 9), "01 Jan 2000 08:05:09"},
      {Format("[%8s]", "ab"), "[      ab]"},
      {Format("[%-8s]", "ab"), "[ab      ]"},
      {Format("[%.2s]", "abcdef"), "[ab]"},
      {Format("100%%"), "100%"},
      {Format("%s: %s", std::string("ZipArchiver1"), std::string("a %s b")), "ZipArchiver1: a %s b"},
      {Format("%1:s %0:s %s", "a", "b"), "b a b"},
      {Format("[%*d]", 4, 1), "[   1]"},
      {Format("%s", std::string_view("view")), "view"},
      {Format("%d", std::uint8_t{200}), "200"},
      {Format("%.2f", 3.14159), "3.14"},
      {Format("%s", 'c'), "c"},
      {Format("%d", true), "1"},
      {Format("[%s]", static_cast<const char*>(nullptr)), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Each of these must throw EConvertError: a text for %d, a number for %s, too few arguments, an
// unknown conversion letter, a lone trailing % and a double for %x.
TEST(Format, MismatchesRaiseConvertError) {
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%s", 5), EConvertError);
  EXPECT_THROW(Format("%d %d", 5), EConvertError);
  EXPECT_THROW(Format("%q", 5), EConvertError);
  EXPECT_THROW(Format("trailing %"), EConvertError);
  EXPECT_THROW(Format("%x", 1.5), EConvertError);
  // The message is checked only when the throw happens; the throw itself is already asserted
  // above.
  try {
    Format("%d", "x");
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
  }
}

// --- numbers -----------------------------------------------------------------------------

TEST(StrToInt, Table) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  // Accepted forms: surrounding blanks, a leading + or -, and hex after $ or 0x, with the sign
  // before the $ as in "-$10" giving -16. The limits are exact: 2147483647 passes and 2147483648
  // is refused, as are blanks inside the number, a bare prefix and a decimal point.
  const Case cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"  -17 ", true, -17},
      {"+5", true, 5},
      {"$FF", true, 255},
      {"0x1f", true, 31},
      {"-$10", true, -16},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {"1 2", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"1.5", false, 0},
  };
  // A refused row must fail in all three ways: false from TryStrToInt, a throw from StrToInt and
  // the default -99 from StrToIntDef.
  for (const auto& c : cases) {
    std::int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(StrToInt(c.text), c.value);
    } else {
      EXPECT_THROW(StrToInt(c.text), EConvertError) << c.text;
      EXPECT_EQ(StrToIntDef(c.text, -99), -99) << c.text;
    }
  }
  // The 64-bit parser keeps the same edges: INT64_MIN parses and one more than INT64_MAX throws.
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

// IntToHex's second argument is a minimum digit count and never cuts digits: 0xABCDEF with 2 still
// gives six digits, and 0 with 0 gives "0".
TEST(IntToStrAndHex, Table) {
  EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToHex(0x2A, 2), "2A");
  EXPECT_EQ(IntToHex(0x2A, 6), "00002A");
  EXPECT_EQ(IntToHex(0xABCDEF, 2), "ABCDEF");
  EXPECT_EQ(IntToHex(0, 0), "0");
}

// --- strings -----------------------------------------------------------------------------

TEST(Strings, Helpers) {
  // The plain case functions touch ASCII letters only; the Ansi ones also change accented letters
  // and keep bytes that are not valid UTF-8.
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(UpperCase("abc-é"), "ABC-é");  // ASCII only
  EXPECT_EQ(LowerCase("ABC-É"), "abc-É");
  EXPECT_EQ(AnsiUpperCase("élan ça"), "ÉLAN ÇA");
  EXPECT_EQ(AnsiLowerCase("ÉLAN\xff"), "élan\xff");  // an invalid byte is kept
  EXPECT_TRUE(SameText("Form1", "FORM1"));
  EXPECT_FALSE(SameText("Form1", "Form11"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("abcd", "ABC"), 0);
  EXPECT_TRUE(AnsiSameText("Éric", "éRIC"));
  EXPECT_FALSE(AnsiSameText("\xe9", "\xc9"));  // distinct invalid bytes stay distinct
  EXPECT_NE(AnsiCompareStr("a", "A"), 0);
  // Pos is 1-based and returns 0 both when nothing is found and for an empty pattern. Copy is
  // 1-based too: a count past the end stops at the end and a start past the end gives "".
  EXPECT_EQ(Pos("lo", "hello"), 4);
  EXPECT_EQ(Pos("x", "hello"), 0);
  EXPECT_EQ(Pos("", "hello"), 0);
  EXPECT_EQ(PosEx("l", "hello", 4), 4);
  EXPECT_EQ(Copy("hello", 2, 3), "ell");
  EXPECT_EQ(Copy("hello", 4, 100), "lo");
  EXPECT_EQ(Copy("hello", 9, 1), "");
  EXPECT_EQ(QuotedStr("l'eau"), "'l''eau'");
}

// CharCopy counts characters, not bytes: a four-byte emoji, a wide digit or a letter followed by
// its combining accent each count as one, and so does a byte that is no UTF-8. Index 0 behaves
// like 1, as the "he" row shows.
TEST(Strings, CharCopyCutsBetweenCharactersOnly) {
  struct Case {
    const char* s;
    int index, count;
    const char* copy;
  };
  const Case cases[] = {
      {"hello", 2, 3, "ell"},
      {"hello", 0, 2, "he"},
      {"hello", 9, 1, ""},
      {"hello", 2, 0, ""},
      {"a\u00e9lodie", 2, 2, "\u00e9l"},
      {"a\u00e9lodie", 1, 2, "a\u00e9"},
      {"ae\u0301lodie", 2, 1, "e\u0301"},  // a letter with its combining accent is one
      {"\uff10\uff16\uff11", 2, 5, "\uff16\uff11"},
      {"\U0001F4DE06", 1, 2, "\U0001F4DE0"},  // four bytes, one character
      {"\xe9t\xe9", 2, 2, "t\xe9"},          // a byte that is no UTF-8 counts one
      {"\xc3", 1, 1, "\xc3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CharCopy(c.s, c.index, c.count), c.copy) << c.s << " " << c.index << " " << c.count;
}

TEST(Strings, StringReplaceTable) {
  struct Case {
    const char* s;
    const char* from;
    const char* to;
    unsigned flags;
    const char* expected;
  };
  // Without rfReplaceAll only the first match is replaced ("a-b.c"). Inserted text is never
  // searched again, so "aaa" with a→aa stops at six letters, and an empty pattern leaves the text
  // unchanged.
  const Case cases[] = {
      {"06 12 34", " ", "", rfReplaceAll, "061234"},
      {"06%2012%2034", "%20", "", rfReplaceAll | rfIgnoreCase, "061234"},
      {"a.b.c", ".", "-", 0, "a-b.c"},
      {"AbAB", "ab", "x", rfReplaceAll | rfIgnoreCase, "xx"},
      {"AbAB", "ab", "x", rfReplaceAll, "AbAB"},
      {"aaa", "a", "aa", rfReplaceAll, "aaaaaa"},
      {"abc", "", "x", rfReplaceAll, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(StringReplace(c.s, c.from, c.to, c.flags), c.expected) << c.s;
}

// --- dates -------------------------------------------------------------------------------

TEST(Dates, StrToDateTable) {
  struct Case {
    const char* text;
    bool ok;
    int y, m, d;
  };
  // Leap years follow the Gregorian rule: 2000 and 2024 have 29 February, 1900, 2023 and 2100 do
  // not. "12/2020" is read as day 12 of month 2020 and refused.
  const Case cases[] = {
      {"30/12/1899", true, 1899, 12, 30},
      {"29/02/2000", true, 2000, 2, 29},
      {"29/02/2024", true, 2024, 2, 29},
      {"29/02/1900", false, 0, 0, 0},
      {"29/02/2023", false, 0, 0, 0},
      {"29/02/2100", false, 0, 0, 0},
      {"28/02/1900", true, 1900, 2, 28},
      {"01/03/1900", true, 1900, 3, 1},
      {"31/12/9999", true, 9999, 12, 31},
      {"1/1/0001", true, 1, 1, 1},
      {" 5/3/2024 ", true, 2024, 3, 5},
      {"32/01/2020", false, 0, 0, 0},
      {"00/01/2020", false, 0, 0, 0},
      {"15/13/2020", false, 0, 0, 0},
      {"31/04/2020", false, 0, 0, 0},
      {"ab/cd/efgh", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"12/2020", false, 0, 0, 0},  // month 2020
      {"01-01-2020", false, 0, 0, 0},
      {"01/01/2020x", false, 0, 0, 0},
      {"01/01/20201", false, 0, 0, 0},
  };
  // d starts at -999 so that a success that left d untouched could not pass for a real date.
  for (const auto& c : cases) {
    TDateTime d = -999;
    EXPECT_EQ(TryStrToDate(c.text, d), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d, EncodeDate(c.y, c.m, c.d)) << c.text;
      EXPECT_EQ(StrToDate(c.text), d);
    } else {
      EXPECT_THROW(StrToDate(c.text), EConvertError) << c.text;
    }
  }
  // The scale counts days from 30/12/1899 as 0; 01/01/1900 is 2 and 01/01/2000 is 36526, while the
  // day before the origin is -1.
  EXPECT_EQ(StrToDate("30/12/1899"), 0.0);
  EXPECT_EQ(StrToDate("31/12/1899"), 1.0);
  EXPECT_EQ(StrToDate("01/01/1900"), 2.0);
  EXPECT_EQ(StrToDate("01/01/2000"), 36526.0);
  EXPECT_EQ(StrToDate("29/12/1899"), -1.0);
}

// A date without a year takes the current year, which is read first so the parsed date can be
// compared with it.
TEST(Dates, TwoDigitAndMissingYears) {
  Word y, m, d;
  DecodeDate(Date(), y, m, d);
  TDateTime t = StrToDate("05/03");
  Word y2, m2, d2;
  DecodeDate(t, y2, m2, d2);
  EXPECT_EQ(y2, y);
  EXPECT_EQ(m2, 3);
  EXPECT_EQ(d2, 5);
  // A two-digit year lands within 50 years before and after now.
  for (int yy : {0, 25, 49, 50, 51, 99}) {
    // Builds texts such as "01/01/00" and "01/01/49"; each year must end in those two digits and
    // lie within 50 years of the current one.
    DecodeDate(StrToDate(Format("01/01/%.2d", yy)), y2, m2, d2);
    EXPECT_EQ(y2 % 100, yy);
    EXPECT_GE(y2, y - 50);
    EXPECT_LT(y2, y + 50);
  }
}

// Stepping 97 days at a time from the first day rarely lands on the last day itself, so the last
// day is decoded once more after the loop.
TEST(Dates, EncodeDecodeRoundTripOverTheWholeRange) {
  // Every 97th day from 1/1/0001 to 31/12/9999 plus the edges.
  TDateTime first = EncodeDate(1, 1, 1), last = EncodeDate(9999, 12, 31);
  for (double v = first; v <= last; v += 97) {
    Word y, m, d;
    DecodeDate(v, y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d), v) << v;
  }
  Word y, m, d;
  DecodeDate(last, y, m, d);
  EXPECT_EQ(y, 9999);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 31);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);
}

// The fractional part is the time of day: six hours is 0.25 of a day.
TEST(Dates, TimesAndNegativeValues) {
  TDateTime t = EncodeTime(18, 30, 15, 250);
  Word h, n, s, ms;
  DecodeTime(t, h, n, s, ms);
  EXPECT_EQ(h, 18);
  EXPECT_EQ(n, 30);
  EXPECT_EQ(s, 15);
  EXPECT_EQ(ms, 250);
  EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  // Before the origin the fraction is still the time of day: -1.25 is 29/12/1899 06:00.
  Word y, m, d;
  // -1.25 splits into day -1 (29/12/1899) and 0.25 (06:00): the time comes from the fraction's
  // size, not from counting back from midnight.
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ(d, 29);
  EXPECT_EQ(h, 6);
  // DayOfWeek counts Sunday as 1 and Saturday as 7; the origin was a Saturday, so day -1 is a
  // Friday (6).
  EXPECT_EQ(DayOfWeek(0), 7);                             // 30/12/1899 was a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2000, 1, 1)), 7);        // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5)), 3);        // Tuesday
  EXPECT_EQ(DayOfWeek(-1), 6);
}

TEST(Dates, FormatDateTimeTable) {
  TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(8, 7, 9, 45);
  struct Case {
    const char* format;
    const char* expected;
  };
  // Each row tests one kind of token: m right after an hour means minutes, zzz is zero-padded
  // milliseconds (45 gives "045"), quoted text in either kind of quote is copied, and c, ddddd, t
  // and tt are the standard long forms.
  const Case cases[] = {
      {"dd/mm/yyyy", "05/03/2024"},
      {"d/m/yy", "5/3/24"},
      {"yyyymmdd", "20240305"},
      {"ddmmyyyy", "05032024"},
      {"hh:nn:ss", "08:07:09"},
      {"h:n:s", "8:7:9"},
      {"hh:mm", "08:07"},  // m after an hour is minutes
      {"zzz", "045"},
      {"ddd dddd", "mar. mardi"},
      {"mmm mmmm", "mars mars"},
      {"c", "05/03/2024 08:07:09"},
      {"ddddd", "05/03/2024"},
      {"t", "08:07"},
      {"tt", "08:07:09"},
      {"hh:nn am/pm", "08:07 am"},
      {"'le' d \"à\" h", "le 5 à 8"},
      {"yyyy-mm-dd", "2024-03-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, dt), c.expected) << c.format;
  // In 12-hour formats midnight shows as 12 and 13:00 as 01.
  EXPECT_EQ(FormatDateTime("hh AM/PM", EncodeTime(0, 0, 0, 0)), "12 AM");
  EXPECT_EQ(FormatDateTime("hh AM/PM", EncodeTime(13, 0, 0, 0)), "01 PM");
  EXPECT_EQ(DateToStr(EncodeDate(1900, 2, 28)), "28/02/1900");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "05/03/2024");  // midnight: date alone
  EXPECT_EQ(TimeToStr(EncodeTime(23, 59, 58, 0)), "23:59:58");
}

TEST(Dates, ValuesBeyondTheScaleAreClampedToItsEnds) {
  // Any double may come from outside (a peer's date, a stored value): the conversions clamp
  // it to 01/01/0001 00:00 or 31/12/9999 23:59:59.999 instead of overflowing.
  const std::string first = "lundi 01 janvier 0001 00:00:00.000";
  const std::string last = "vendredi 31 décembre 9999 23:59:59.999";
  struct Case {
    double value;
    const std::string& text;
  };
  // Values just beyond each end, huge ones and infinities all clamp to the same edge text.
  const Case cases[] = {{-693594.0, first},        {-693593.0 - 1e-9, first}, {-1e18, first},
                        {-1e300, first},           {-HUGE_VAL, first},        {2958466.0, last},
                        {2958465.9999999999, last}, {9.3e18, last},            {1e300, last},
                        {HUGE_VAL, last}};
  const char* format = "dddd dd mmmm yyyy hh:nn:ss.zzz";
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(format, c.value), c.text) << c.value;
  // The edges themselves are still what they are.
  EXPECT_EQ(FormatDateTime(format, EncodeDate(1, 1, 1) - EncodeTime(12, 0, 0, 0)),
            "lundi 01 janvier 0001 12:00:00.000");
  EXPECT_EQ(FormatDateTime(format, EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999)), last);
  // NaN is no date at all: the scale's origin.
  EXPECT_EQ(FormatDateTime(format, std::nan("")), "samedi 30 décembre 1899 00:00:00.000");
  Word y, m, d;
  // y*10000 + m*100 + d packs the date into one number: 10101 is 0001-01-01 and 99991231 is
  // 9999-12-31.
  DecodeDate(-1e300, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
  DecodeDate(1e300, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
  EXPECT_EQ(DayOfWeek(1e300), 6);  // a Friday
  // A file's date is still refused rather than clamped.
  const std::string name = testing::TempDir() + "ostrel-clamp-" + std::to_string(getpid());
  std::ofstream(name) << "x";
  // Setting a file's date returns nonzero for a value off the scale or NaN, where formatting
  // clamped it.
  EXPECT_NE(FileSetDate(name, 1e300), 0);
  EXPECT_NE(FileSetDate(name, std::nan("")), 0);
  std::remove(name.c_str());
}

TEST(Dates, DateTimeTextRoundTrips) {
  const TDateTime values[] = {EncodeDate(2024, 3, 5) + EncodeTime(8, 7, 9, 0), EncodeDate(1999, 12, 31),
                              EncodeDate(2000, 2, 29) + EncodeTime(23, 59, 59, 0)};
  for (TDateTime v : values) EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(v)), v) << DateTimeToStr(v);
  EXPECT_DOUBLE_EQ(StrToTime("13:05"), EncodeTime(13, 5, 0, 0));
  EXPECT_DOUBLE_EQ(StrToTime("1:05:07 PM"), EncodeTime(13, 5, 7, 0));
  EXPECT_THROW(StrToTime("25:00"), EConvertError);
  EXPECT_THROW(StrToDateTime("05/03/2024 xx"), EConvertError);
  EXPECT_THROW(StrToDateTime(""), EConvertError);
}

TEST(Dates, DosFileDates) {
  TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(8, 7, 10, 0);
  std::uint32_t dos = DateTimeToFileDate(dt);
  // A DOS date packs year-1980 into bits 9 and up, the month at bit 5 and the day below it; the
  // time packs hours at bit 11, minutes at bit 5 and seconds halved, so 10 seconds is stored as 5
  // and round-trips exactly.
  EXPECT_EQ(dos >> 16, ((2024u - 1980) << 9) | (3 << 5) | 5);
  EXPECT_EQ(dos & 0xFFFF, (8u << 11) | (7 << 5) | 5);
  EXPECT_DOUBLE_EQ(FileDateToDateTime(dos), dt);
  // Dates before 1980 cannot be packed and give 0.
  EXPECT_EQ(DateTimeToFileDate(EncodeDate(1979, 12, 31)), 0u);
}

TEST(Dates, NowIsToday) {
  TDateTime n = Now();
  EXPECT_EQ(std::floor(n), Date());
  Word y, m, d;
  DecodeDate(n, y, m, d);
  time_t t = time(nullptr);
  struct tm lt;
  localtime_r(&t, &lt);
  // Now's year is checked against the C library's local time, not UTC.
  EXPECT_EQ(y, lt.tm_year + 1900);
}

// --- files -------------------------------------------------------------------------------

TEST(Paths, Table) {
  struct Case {
    const char* name;
    const char* path;
    const char* file;
    const char* ext;
  };
  // The extension is taken only from the name after the last slash: "/a.b/file" has none,
  // "archive.tar.gz" gives only ".gz", and ".profile" is its own extension. A trailing slash
  // leaves an empty file name.
  const Case cases[] = {
      {"/opt/ostrel/serie.ini", "/opt/ostrel/", "serie.ini", ".ini"},
      {"serie.ini", "", "serie.ini", ".ini"},
      {"/opt/ostrel/", "/opt/ostrel/", "", ""},
      {"/a.b/file", "/a.b/", "file", ""},
      {"archive.tar.gz", "", "archive.tar.gz", ".gz"},
      {"/x/.profile", "/x/", ".profile", ".profile"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
    EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
    EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
  }
  EXPECT_EQ(ChangeFileExt("/a.b/file", ".zip"), "/a.b/file.zip");
  EXPECT_EQ(ChangeFileExt("/d/Update.exe", ""), "/d/Update");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/d"), "/d/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/d/"), "/d/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/d/"), "/d");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
  EXPECT_EQ(ExtractFileDir("/d/e/f"), "/d/e");
  EXPECT_EQ(ExtractFileDir("/f"), "/");
}

// ForceDirectories succeeds when the folder already exists and fails when a file is in the way.
// DeleteFile refuses a folder and a second delete, RenameFile refuses an existing target, and
// FileSize gives -1 for a missing file.
TEST(Files, ExistenceCreationDeletionRenaming) {
  TempFolder dir;
  const std::string deep = dir / "a/b/c";
  EXPECT_FALSE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep + "/"));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));  // already there
  EXPECT_FALSE(FileExists(deep));
  Touch(dir / "a/file");
  EXPECT_FALSE(ForceDirectories(dir / "a/file/sub"));  // a file blocks the way
  EXPECT_TRUE(FileExists(dir / "a/file"));
  EXPECT_FALSE(DirectoryExists(dir / "a/file"));
  EXPECT_FALSE(DeleteFile(deep));  // not a file
  Touch(dir / "other");
  EXPECT_FALSE(RenameFile(dir / "a/file", dir / "other"));  // the target exists
  EXPECT_TRUE(FileExists(dir / "a/file"));
  EXPECT_TRUE(RenameFile(dir / "a/file", dir / "moved"));
  EXPECT_FALSE(FileExists(dir / "a/file"));
  EXPECT_TRUE(DeleteFile(dir / "moved"));
  EXPECT_FALSE(DeleteFile(dir / "moved"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_EQ(FileSize(dir / "other"), 1);
  EXPECT_EQ(FileSize(dir / "none"), -1);
}

TEST(Files, FileAgeAndFileSetDateInLocalTime) {
  TempFolder dir;
  const std::string f = dir / "dated";
  // A missing file's age is -1.
  EXPECT_EQ(FileAge(f), -1);
  Touch(f);
  // The July date falls in summer time, so both the set and the read-back must use the local
  // offset of that date and not today's.
  const TDateTime dates[] = {EncodeDate(2024, 3, 5) + EncodeTime(8, 7, 10, 0),
                             EncodeDate(2024, 7, 14) + EncodeTime(23, 59, 58, 0),  // summer time
                             EncodeDate(1990, 1, 1)};
  for (TDateTime d : dates) {
    ASSERT_EQ(FileSetDate(f, d), 0);
    TDateTime age;
    ASSERT_TRUE(FileAge(f, age));
    // The tolerance is half a millisecond of a day.
    EXPECT_NEAR(age, d, 0.5 / 86400000.0) << DateTimeToStr(d);
    // Local time: the file's time stamp read back through the C library agrees.
    struct stat st;
    ::stat(f.c_str(), &st);
    struct tm lt;
    localtime_r(&st.st_mtime, &lt);
    Word h, n, s, ms;
    DecodeTime(d, h, n, s, ms);
    EXPECT_EQ(lt.tm_hour, h);
    EXPECT_EQ(lt.tm_min, n);
  }
  EXPECT_NE(FileSetDate(dir / "missing", dates[0]), 0);
  TDateTime before = Now();
  Touch(dir / "fresh");
  // A freshly written file's age must be within one minute of the time read just before it.
  EXPECT_NEAR(FileAge(dir / "fresh"), before, 60.0 / 86400);
}

// ProgramFolder is the folder of the running executable with a trailing slash; SetProgramFolder
// overrides it, adding the slash, and an empty name brings the real folder back.
TEST(Folders, ProgramFolderAndAppData) {
  std::string real = ProgramFolder();
  EXPECT_EQ(real.back(), '/');
  EXPECT_TRUE(DirectoryExists(real));
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(real + ExtractFileName(exe), exe);
  SetProgramFolder("/tmp/elsewhere");
  EXPECT_EQ(ProgramFolder(), "/tmp/elsewhere/");
  SetProgramFolder("");
  EXPECT_EQ(ProgramFolder(), real);

  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // The old value is copied because the pointer getenv returned may no longer be valid after
  // setenv.
  std::string saved = oldXdg ? oldXdg : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(AppDataFolder(), "/tmp/xdg/");
  ::unsetenv("XDG_CONFIG_HOME");
  // Without XDG_CONFIG_HOME the folder is .config under HOME, with a trailing slash.
  EXPECT_EQ(AppDataFolder(), std::string(std::getenv("HOME")) + "/.config/");
  // Restored only when it was set before; otherwise it stays unset, as it was.
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
