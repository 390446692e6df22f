// URLs, Base64, HTTP dates, the toolkit's text-to-number/date helpers and cuts, and a peer's text
// made safe (controls removed from numbers and names, escaped for a terminal). The first 8 bytes
// are also read as a double (any date, NaN and infinities included); the whole input is the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/http_text.h"
#include "platform/text/control_characters.h"
#include "platform/text/printable.h"
#include "toolkit/sysutils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  double value = 0;
  if (size >= sizeof value) std::memcpy(&value, data, sizeof value);

  // The client splits every URL it is given or redirected to, relative to the current path.
  std::string path = "/cgi-bin/orvela/", proto, user, pass, host, port;
  net::ParseURL(text, path, proto, user, pass, host, port);
  net::PathDir(path);
  std::string replaced = text;
  net::ReplaceExt(replaced, "zip");
  net::PosLast("/", text);
  const std::string b64 = net::EncodeBase64(text);
  if (b64.size() != (size + 2) / 3 * 4) __builtin_trap();

  net::RFC1123Date(value);
  toolkit::FormatDateTime("c dddd mmmm yyyy hh:nn:ss.zzz am/pm", value);
  // The text as a format, with an ordinary date and with the raw one.
  toolkit::FormatDateTime(text, 45000.5);
  toolkit::FormatDateTime(text, value);
  toolkit::DateTimeToFileDate(value);
  toolkit::Word y, m, d, h, n, s, ms;
  toolkit::DecodeDate(value, y, m, d);
  toolkit::DecodeTime(value, h, n, s, ms);
  toolkit::DayOfWeek(value);

  // The updater reads the update server's first line with TryStrToDate.
  toolkit::TDateTime dt;
  if (toolkit::TryStrToDate(text, dt)) {
    // A date that was read formats and reads back to the same day.
    toolkit::TDateTime again;
    if (!toolkit::TryStrToDate(toolkit::DateToStr(dt), again) || again != dt) __builtin_trap();
  }
  toolkit::TryStrToTime(text, dt);
  toolkit::TryStrToDateTime(text, dt);
  std::int32_t i32;
  toolkit::TryStrToInt(text, i32);
  toolkit::StrToIntDef(text, 0);
  std::int64_t i64;
  toolkit::TryStrToInt64(text, i64);
  toolkit::Trim(text);
  toolkit::AnsiUpperCase(text);
  toolkit::AnsiCompareText(text, "Mise à jour");
  // A number cut in groups of two characters (the caller number's grouping) is cut between
  // characters only: each group of a UTF-8 text is UTF-8, and the groups put back together are
  // the text.
  const bool utf8 = platform::WellFormedUtf8(text) == text;
  std::string joined;
  for (int at = 1;; at += 2) {
    const std::string group = toolkit::CharCopy(text, at, 2);
    if (group.empty()) break;
    if (utf8 && platform::WellFormedUtf8(group) != group) __builtin_trap();
    joined += group;
  }
  if (joined != text) __builtin_trap();

  // A cleaned number holds no control and is cleaned once for all; a terminal gets printable
  // ASCII and printable UTF-8 only.
  const std::string clean = platform::WithoutControls(text);
  if (!platform::HasNoControls(clean) || platform::WellFormedUtf8(clean) != clean || clean.size() > size)
    __builtin_trap();
  const std::string printed = platform::Printable(text);
  if (!platform::HasNoControls(printed)) __builtin_trap();
  return 0;
}
