/*
 * Checks the text filters against every entry of ControlMembers: WithoutControls must remove each
 * one wherever it stands, Printable must turn each byte into a printable escape, and
 * WellFormedUtf8 must drop only the malformed ones. Ordinary numbers and names in several scripts
 * must pass untouched, a lone byte must not take the character after it, and IsControlCharacter is
 * probed on both sides of its range edges.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/control_characters.h"
#include "platform/text/printable.h"
#include "platform/text/tests/control_family.h"

namespace {

using texttest::ControlMembers;

TEST(ControlCharacters, EveryMemberLeavesNothingWhereverItStands) {
  for (const auto& m : ControlMembers()) {
    SCOPED_TRACE(m.name);
    // The member is tried in the middle, at the start, at the end and twice in a row, so neither
    // its position nor a neighbour lets a byte through.
    EXPECT_EQ(platform::WithoutControls("06" + m.bytes + "12"), "0612");
    EXPECT_EQ(platform::WithoutControls(m.bytes + "0612"), "0612");
    EXPECT_EQ(platform::WithoutControls("0612" + m.bytes), "0612");
    EXPECT_EQ(platform::WithoutControls(m.bytes + m.bytes), "");
    EXPECT_FALSE(platform::HasNoControls("06" + m.bytes + "12"));
  }
}

TEST(ControlCharacters, EveryMemberReachesATerminalAsEscapesOnly) {
  for (const auto& m : ControlMembers()) {
    const std::string printed = platform::Printable("06" + m.bytes + "12");
    for (char c : printed)
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << m.name << ": " << printed;
    // Four bytes of 0612 plus four characters per member byte: every byte of the member is escaped
    // exactly once, none copied through.
    EXPECT_EQ(printed.size(), 4 + 4 * m.bytes.size()) << m.name << ": every byte as \\xNN";
  }
}

TEST(ControlCharacters, NumbersAndNamesInAnyScriptStayWhole) {
  const char* texts[] = {
      "+33 (0)5 56-99.00/01 *#",
      "Élodie d'Aubigné",
      "\xe9\x9b\xbb\xe8\xa9\xb1",                      // 電話
      "\xd9\x85\xd8\xad\xd9\x85\xd8\xaf",              // Arabic letters
      "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",              // Hebrew letters
      "Jean\xc2\xa0" "Dupont",                         // no-break space
      "\xe2\x80\x90\xe2\x80\xaf\xe2\x81\x9f",          // hyphen, narrow no-break and math spaces
      "\xf0\x9f\x93\x9e \xef\xbf\xbc",                 // 4-byte character, object replacement
      "\xf4\x8f\xbf\xbd",                              // the last plane
      "",
  };
  for (const char* t : texts) {
    EXPECT_EQ(platform::WithoutControls(t), t);
    EXPECT_TRUE(platform::HasNoControls(t)) << t;
  }
}

// A byte that is not part of a well-formed character goes alone: the character after it stays.
TEST(ControlCharacters, ALoneByteTakesNothingAfterIt) {
  struct Case {
    std::string text;
    std::string left;
  };
  // For example C2 C2 85 6: the first C2 is followed by no continuation byte and goes alone, then
  // C2 85 decodes to U+0085, a control, so only 6 is left.
  const Case cases[] = {
      {"\xc2" "3", "3"},
      {"\xe2\x80" "4", "4"},
      {"\xf0\x9f\x93" "5", "5"},
      {"\xe2" "\xc3\xa9", "\xc3\xa9"},
      {"\xc2\xc2\x85" "6", "6"},
      {"\x9b\xe2\x80\xae" "7", "7"},
  };
  // The failing text is logged through Printable so its bytes can be read.
  for (const Case& c : cases) EXPECT_EQ(platform::WithoutControls(c.text), c.left) << platform::Printable(c.text);
}

// For readers that refuse a whole text for one bad byte: only such bytes go.
TEST(ControlCharacters, WellFormedUtf8DropsOnlyWhatIsNoUtf8) {
  for (const auto& m : ControlMembers()) {
    char32_t cp = 0;
    // A member counts as well formed only when one character spans all its bytes; malformed
    // members must vanish whole while well-formed controls stay.
    const bool wellFormed = platform::Utf8CharAt(m.bytes, 0, &cp) == m.bytes.size();
    EXPECT_EQ(platform::WellFormedUtf8("{\"a\":\"" + m.bytes + "\"}\n"), "{\"a\":\"" + (wellFormed ? m.bytes : "") + "\"}\n")
        << m.name;
  }
}

TEST(ControlCharacters, TheRangesEndWhereTheyShould) {
  struct Case {
    char32_t codePoint;
    bool control;
  };
  // Each range edge is probed on both sides, for example 0xAC, 0xAD and 0xAE around the
  // single-point range at 0xAD.
  const Case cases[] = {
      {0x00, true},    {0x1F, true},    {0x20, false},   {0x7E, false},   {0x7F, true},    {0x9F, true},
      {0xA0, false},   {0xAC, false},   {0xAD, true},    {0xAE, false},   {0x061B, false}, {0x061C, true},
      {0x200A, false}, {0x200B, true},  {0x200F, true},  {0x2010, false}, {0x2027, false}, {0x2028, true},
      {0x202E, true},  {0x202F, false}, {0x205F, false}, {0x2060, true},  {0x2064, true},  {0x2066, true},
      {0x206F, true},  {0x2070, false}, {0xFEFE, false}, {0xFEFF, true},  {0xFF00, false}, {0xFFF9, true},
      {0xFFFC, false}, {0xE001F, false}, {0xE0020, true}, {0xE007F, true}, {0xE0080, false},
  };
  // Failures print the code point in hex, the way the table is written.
  for (const Case& c : cases)
    EXPECT_EQ(platform::IsControlCharacter(c.codePoint), c.control) << std::hex << static_cast<unsigned>(c.codePoint);
}

}  // namespace
