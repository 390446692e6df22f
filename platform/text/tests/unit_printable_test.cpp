/*
 * Checks platform::Printable against tables of input and expected output. Control bytes, bytes
 * that are not valid UTF-8, and characters a terminal could act on come out as one \xNN escape per
 * byte. Printable text, multi-byte characters included, passes unchanged. An empty input gives an
 * empty result.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/printable.h"

namespace {

TEST(Printable, ControlCharactersAreShownEscapedAndTheRestAsItIs) {
  // keepLineBreaks is passed as Printable's second argument; printed is the exact text expected
  // back.
  struct Case {
    std::string text;
    bool keepLineBreaks;
    std::string printed;
  };
  // With keepLineBreaks set, each LF passes through as it is while the CR before it is still
  // escaped, as in "a\nb\r\n". A literal backslash in the input comes out doubled, so a "\x0d"
  // written in plain text can never read as an escape.
  const Case cases[] = {
      {"Ligne en service", false, "Ligne en service"},
      {"Forbidden \x1b[2J\x1b]0;titre\x07", false, "Forbidden \\x1b[2J\\x1b]0;titre\\x07"},
      {"401 Unauthorized\r\nLigne en service", false, "401 Unauthorized\\x0d\\x0aLigne en service"},
      {"a\nb\r\n", true, "a\nb\\x0d\n"},
      {std::string("nul\0tab\tdel\x7f", 12), false, "nul\\x00tab\\x09del\\x7f"},
      {"C:\\x0d", false, "C:\\\\x0d"},  // a backslash cannot forge an escape
      {"\xc2\x9b" "2J csi", false, "\\xc2\\x9b2J csi"},
      {"Élodie – Hélène « né »", false, "Élodie – Hélène « né »"},
      {"\xc2", false, "\\xc2"},  // a cut character is a lone byte
      {"", false, ""},
  };
  // The expected text is streamed into the failure message, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(platform::Printable(c.text, c.keepLineBreaks), c.printed) << c.printed;
}

// What a terminal could take for a control, however it is written, reaches it as \xNN only.
TEST(Printable, LoneBytesAndEncodedControlsAreEscapedByteByByte) {
  struct Case {
    const char* what;
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"lone CSI", "a\x9b" "2Jb", "a\\x9b2Jb"},
      {"lone continuation", "\x80", "\\x80"},
      {"lone NEL byte", "\x85", "\\x85"},
      {"lead without its end", "\xe2\x80", "\\xe2\\x80"},
      {"bytes never in UTF-8", "\xc0\xc1\xf5\xff", "\\xc0\\xc1\\xf5\\xff"},
      {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
      {"overlong NUL", "\xe0\x80\x80", "\\xe0\\x80\\x80"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"C1 NEL", "\xc2\x85", "\\xc2\\x85"},
      {"C1 APC", "\xc2\x9f", "\\xc2\\x9f"},
      {"right-to-left override", "\xe2\x80\xae" "0612", "\\xe2\\x80\\xae0612"},
      {"left-to-right mark", "\xe2\x80\x8e", "\\xe2\\x80\\x8e"},
      {"first strong isolate", "\xe2\x81\xa8", "\\xe2\\x81\\xa8"},
      {"Arabic letter mark", "\xd8\x9c", "\\xd8\\x9c"},
      {"line separator", "\xe2\x80\xa8", "\\xe2\\x80\\xa8"},
      {"paragraph separator", "\xe2\x80\xa9", "\\xe2\\x80\\xa9"},
      {"zero-width space", "\xe2\x80\x8b", "\\xe2\\x80\\x8b"},
      {"word joiner", "\xe2\x81\xa0", "\\xe2\\x81\\xa0"},
      {"byte order mark", "\xef\xbb\xbf", "\\xef\\xbb\\xbf"},
      {"tag character", "\xf3\xa0\x80\x81", "\\xf3\\xa0\\x80\\x81"},
      {"printable neighbours", "\xc2\xa0\xe2\x80\x90\xe2\x80\xaf\xf0\x9f\x93\x9e",
       "\xc2\xa0\xe2\x80\x90\xe2\x80\xaf\xf0\x9f\x93\x9e"},
  };
  // Uses the one-argument form; each row's label identifies a failure.
  for (const Case& c : cases) EXPECT_EQ(platform::Printable(c.text), c.printed) << c.what;
}

}  // namespace
