#include <gtest/gtest.h>

#include <string>

#include "platform/text/printable.h"

namespace {

TEST(Printable, ControlCharactersAreShownEscapedAndTheRestAsItIs) {
  struct Case {
    std::string text;
    bool keepLineBreaks;
    std::string printed;
  };
  const Case cases[] = {
      {"Ligne en service", false, "Ligne en service"},
      {"Forbidden \x1b[2J\x1b]0;titre\x07", false, "Forbidden \\x1b[2J\\x1b]0;titre\\x07"},
      {"401 Unauthorized\r\nLigne en service", false, "401 Unauthorized\\x0d\\x0aLigne en service"},
      {"a\nb\r\n", true, "a\nb\\x0d\n"},
      {std::string("nul\0tab\tdel\x7f", 12), false, "nul\\x00tab\\x09del\\x7f"},
      {"C:\\x0d", false, "C:\\\\x0d"},  // a backslash cannot forge an escape
      {"\xc2\x9b" "2J csi", false, "\\xc2\\x9b2J csi"},
      {"Élodie – Hélène « né »", false, "Élodie – Hélène « né »"},
      {"\xc2", false, "\xc2"},
      {"", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Printable(c.text, c.keepLineBreaks), c.printed) << c.printed;
}

}  // namespace
