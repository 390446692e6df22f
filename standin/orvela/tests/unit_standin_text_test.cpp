// Text helpers of the stand-in server's pages.
#include <gtest/gtest.h>

#include <string>

#include "standin/orvela/orvela_server.h"

namespace standin {
namespace {

struct Case {
  std::string in, out;
};

TEST(StandinText, QueryValuesBecomeUtf8) {
  const Case cases[] = {
      {"MARTIN", "MARTIN"},
      {"LEF\xC8VRE", "LEFÈVRE"},            // Windows-1252 bytes
      {"LEFÈVRE", "LEFÈVRE"},               // already UTF-8
      {"D'ARGENSON", "D'ARGENSON"},
      {"\x80 \x9C\xE9", "€ œé"},             // the 0x80..0x9F range has its own letters
      {"caf\xC3", "cafÃ"},                  // a cut UTF-8 sequence is not UTF-8
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUtf8(c.in), c.out) << c.in;
}

TEST(StandinText, NumbersInGroupsOfTwo) {
  const struct {
    std::string digits, sep, out;
  } cases[] = {{"0556123456", " ", "05 56 12 34 56"},
               {"0612345678", ".", "06.12.34.56.78"},
               {"012", ".", "01.2"},
               {"", " ", ""}};
  for (const auto& c : cases) EXPECT_EQ(GroupNumber(c.digits, c.sep), c.out) << c.digits;
}

TEST(StandinText, EscapesForHtmlAndUrls) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\">D'A & B</a>"), "&lt;a href=&quot;x&quot;&gt;D&#39;A &amp; B&lt;/a&gt;");
  EXPECT_EQ(UrlEncode("SAINT MARTIN"), "SAINT%20MARTIN");
  EXPECT_EQ(UrlEncode("D'ARGENSON&x=1"), "D%27ARGENSON%26x%3D1");
  EXPECT_EQ(UrlEncode("LEFÈVRE"), "LEF%C3%88VRE");
}

}  // namespace
}  // namespace standin
