#pragma once
// Strings, numbers, dates and files. Text is UTF-8; paths use '/'.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "toolkit/exception.h"

namespace toolkit {

using Word = std::uint16_t;
using TDateTime = double;  // days since 30/12/1899; the fraction is the time of day

constexpr char PathDelim = '/';

// --- format settings ---------------------------------------------------------------------
struct TFormatSettings {
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dddd d mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "";
  std::string TimePMString = "";
  int TwoDigitYearCenturyWindow = 50;
  std::string ShortMonthNames[12] = {"janv.", "févr.", "mars", "avr.", "mai", "juin",
                                     "juil.", "août", "sept.", "oct.", "nov.", "déc."};
  std::string LongMonthNames[12] = {"janvier", "février", "mars", "avril", "mai", "juin",
                                    "juillet", "août", "septembre", "octobre", "novembre",
                                    "décembre"};
  // Sunday first.
  std::string ShortDayNames[7] = {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."};
  std::string LongDayNames[7] = {"dimanche", "lundi", "mardi", "mercredi", "jeudi",
                                 "vendredi", "samedi"};
};
// The operators' regional settings, shared by every conversion below.
extern TFormatSettings FormatSettings;

// --- Format ------------------------------------------------------------------------------
namespace detail {
struct FormatArg {
  enum Kind { kString, kSigned, kUnsigned, kFloat } kind = kString;
  std::string_view s;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  bool narrow = true;  // a signed type of 32 bits or less: negative shows as 32-bit unsigned
};
template <class T>
FormatArg MakeArg(const T& v) {
  using D = std::decay_t<T>;
  FormatArg a{};
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = FormatArg::kSigned;
    a.i = v ? 1 : 0;
  } else if constexpr (std::is_same_v<D, char>) {
    a.kind = FormatArg::kString;
    a.s = std::string_view(&v, 1);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FormatArg::kSigned;
    a.i = static_cast<long long>(v);
    a.narrow = sizeof(D) <= 4;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FormatArg::kUnsigned;
    a.u = static_cast<unsigned long long>(v);
  } else if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, const char*>) {
    a.kind = FormatArg::kString;
    a.s = v ? std::string_view(v) : std::string_view();
  } else if constexpr (std::is_enum_v<D>) {
    return MakeArg(static_cast<std::underlying_type_t<D>>(v));
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = FormatArg::kFloat;
    a.d = static_cast<double>(v);
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>,
                  "Format takes strings, integers and floating-point numbers");
    a.kind = FormatArg::kString;
    a.s = std::string_view(v);
  }
  return a;
}
std::string FormatImpl(std::string_view fmt, const FormatArg* args, std::size_t count);
}  // namespace detail

// "%" [index ":"] ["-"] ["0"] [width | "*"] ["." precision | ".*"] type, with the types
// s, d, u, x, X (hexadecimal, upper-case digits for both), f, e, g and "%%". The precision of
// an integer is its minimum digit count, of a string its maximum length. A missing or
// mismatched argument raises EConvertError.
template <class... A>
std::string Format(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return detail::FormatImpl(fmt, nullptr, 0);
  } else {
    const detail::FormatArg a[] = {detail::MakeArg(args)...};
    return detail::FormatImpl(fmt, a, sizeof...(A));
  }
}

// --- numbers -----------------------------------------------------------------------------
std::string IntToStr(std::int64_t value);
// Upper-case hexadecimal, at least digits long.
std::string IntToHex(std::uint64_t value, int digits);
// Decimal, or hexadecimal after "$" or "0x"; blanks around the number are allowed. Anything
// else, or a value outside 32 bits, raises EConvertError.
std::int32_t StrToInt(std::string_view s);
std::int32_t StrToIntDef(std::string_view s, std::int32_t def);
bool TryStrToInt(std::string_view s, std::int32_t& value);
std::int64_t StrToInt64(std::string_view s);
bool TryStrToInt64(std::string_view s, std::int64_t& value);

// --- strings -----------------------------------------------------------------------------
// Trims bytes up to the blank (controls included), like the toolkit always did.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// ASCII letters only.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
int CompareStr(std::string_view a, std::string_view b);  // byte order: <0, 0, >0
int CompareText(std::string_view a, std::string_view b);  // ASCII case ignored
bool SameText(std::string_view a, std::string_view b);
// Every letter (UTF-8); invalid bytes are kept and compare by value.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, unsigned flags);
// 1-based position of sub in s, 0 when absent (or when sub is empty).
int Pos(std::string_view sub, std::string_view s);
int PosEx(std::string_view sub, std::string_view s, int offset);
// Up to count bytes from the 1-based index; out-of-range parts are clipped.
std::string Copy(std::string_view s, int index, int count);
// The same by character, for numbers and names: a character is what a reader takes for one (a
// letter with its accents, a fullwidth digit), never part of one. Bytes that are no UTF-8 count
// one each.
std::string CharCopy(std::string_view s, int index, int count);
std::string QuotedStr(std::string_view s);

// --- dates and times ---------------------------------------------------------------------
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
// Invalid parts raise EConvertError.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(TDateTime date, Word& year, Word& month, Word& day);
void DecodeTime(TDateTime time, Word& hour, Word& min, Word& sec, Word& msec);
int DayOfWeek(TDateTime date);  // 1 = Sunday .. 7 = Saturday
TDateTime Now();                // local time
TDateTime Date();
TDateTime Time();

// Specifiers: c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz t tt
// am/pm a/p ampm, '/' and ':' for the separators, quoted text; "m" after an hour means minutes.
std::string FormatDateTime(std::string_view format, TDateTime dt);
std::string DateToStr(TDateTime date);  // short date format
std::string TimeToStr(TDateTime time);  // long time format
// Short date, then a blank and the long time unless the time is exactly midnight.
std::string DateTimeToStr(TDateTime dt);
// Day, month and year in the order of the short date format; a two-digit year is placed within
// the century window, a missing one is the current year. Invalid text raises EConvertError.
TDateTime StrToDate(std::string_view s);
bool TryStrToDate(std::string_view s, TDateTime& date);
// "h:n[:s[.z]]" with an optional AM/PM marker.
TDateTime StrToTime(std::string_view s);
bool TryStrToTime(std::string_view s, TDateTime& time);
TDateTime StrToDateTime(std::string_view s);
bool TryStrToDateTime(std::string_view s, TDateTime& dt);

// MS-DOS date (high word) and time (low word), local time.
std::uint32_t DateTimeToFileDate(TDateTime dt);
TDateTime FileDateToDateTime(std::uint32_t fileDate);

// --- files -------------------------------------------------------------------------------
bool FileExists(const std::string& name);       // exists and is not a folder
bool DirectoryExists(const std::string& name);
bool ForceDirectories(const std::string& dir);  // creates every missing folder of the path
bool DeleteFile(const std::string& name);
bool RemoveDir(const std::string& dir);
// Fails when the new name already exists.
bool RenameFile(const std::string& oldName, const std::string& newName);
// Last modification time as local date-time; false (or -1) when the file does not exist.
bool FileAge(const std::string& name, TDateTime& age);
TDateTime FileAge(const std::string& name);
// 0 on success, else the system's error number.
int FileSetDate(const std::string& name, TDateTime age);
std::int64_t FileSize(const std::string& name);  // -1 when absent

std::string ExtractFilePath(std::string_view name);  // up to and including the last '/'
std::string ExtractFileDir(std::string_view name);   // the same without the trailing '/'
std::string ExtractFileName(std::string_view name);
std::string ExtractFileExt(std::string_view name);   // from the last '.' of the name, with it
std::string ChangeFileExt(std::string_view name, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view s);
std::string ExcludeTrailingPathDelimiter(std::string_view s);

// Folder of the running executable, with a trailing '/'.
std::string ProgramFolder();
// Replaces the program folder (tests); an empty text restores the executable's folder.
void SetProgramFolder(const std::string& folder);
// $XDG_CONFIG_HOME, else ~/.config, with a trailing '/'.
std::string AppDataFolder();

}  // namespace toolkit
