#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "zip/masks.h"

namespace {

using zip::CompareChars;
using zip::CompareCharsIgnoreCase;
using zip::MatchesMask;

struct MaskCase {
  const char* name;
  const char* mask;
  bool ignoreCase;
  bool expected;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << "'" << c.name << "' ~ '" << c.mask << "'" << (c.ignoreCase ? " (case ignored)" : "");
}

class MaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTable, Matches) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(MatchesMask(c.name, c.mask, c.ignoreCase), c.expected)
      << "name '" << c.name << "' mask '" << c.mask << "' ignoreCase " << c.ignoreCase;
}

INSTANTIATE_TEST_SUITE_P(
    Wildcards, MaskTable,
    ::testing::Values(
        // "*.*" and "*"
        MaskCase{"readme", "*.*", false, true},
        MaskCase{"", "*.*", false, true},
        MaskCase{"a.b.c", "*.*", false, true},
        MaskCase{"", "*", false, true},
        MaskCase{"anything at all", "*", false, true},
        // '*' at the end, the start and in the middle
        MaskCase{"a", "a*", false, true},
        MaskCase{"abc", "a*", false, true},
        MaskCase{"ba", "a*", false, false},
        MaskCase{"txt", "*.txt", false, false},
        MaskCase{"a.txt", "*.txt", false, true},
        MaskCase{"a.txt.bak", "*.txt", false, false},
        MaskCase{"ab", "*x", false, false},
        MaskCase{"abx", "*x", false, true},
        MaskCase{"x", "*x", false, true},
        MaskCase{"ab", "a*b", false, true},
        MaskCase{"axxxb", "a*b", false, true},
        MaskCase{"axxxbc", "a*b", false, false},
        MaskCase{"a", "a*b", false, false},
        MaskCase{"abab", "*ab", false, true},
        MaskCase{"aXbYc", "a*b*c", false, true},
        MaskCase{"acb", "a*b*c", false, false},
        // '?'
        MaskCase{"", "?", false, false},
        MaskCase{"a", "?", false, true},
        MaskCase{"a", "??", false, false},
        MaskCase{"ab", "??", false, true},
        MaskCase{"abc", "??", false, false},
        MaskCase{"a.c", "a?c", false, true},
        MaskCase{"ab", "*?", false, true},
        // a mask shorter or longer than the name
        MaskCase{"abc", "ab", false, false},
        MaskCase{"ab", "abc", false, false},
        MaskCase{"", "", false, true},
        MaskCase{"a", "", false, false},
        // case
        MaskCase{"readme.txt", "README.TXT", true, true},
        MaskCase{"readme.txt", "README.TXT", false, false},
        MaskCase{"Setup.EXE", "*.exe", true, true},
        MaskCase{"Setup.EXE", "*.exe", false, false},
        // characters beyond ASCII: '?' takes a whole character, case pairs of Latin letters
        MaskCase{"\xC3\xA9t\xC3\xA9", "?t?", false, true},
        MaskCase{"\xC3\xA9t\xC3\xA9", "???", false, true},
        MaskCase{"\xC3\xA9t\xC3\xA9", "?????", false, false},
        MaskCase{"\xC3\x89T\xC3\x89.TXT", "\xC3\xA9t\xC3\xA9.txt", true, true},
        MaskCase{"\xC3\x89T\xC3\x89.TXT", "\xC3\xA9t\xC3\xA9.txt", false, false},
        MaskCase{"\xC3\xA9", "e", true, false},
        // a stray byte that is not UTF-8 still matches itself and counts as one character
        MaskCase{"a\xFF" "b", "a?b", false, true},
        MaskCase{"a\xFF" "b", "a\xFF" "b", false, true},
        MaskCase{"a\xFF" "b", "a\xFE" "b", false, false}));

TEST(MaskMatching, HostileNameAgainstManyStarsEndsQuickly) {
  // Each '*' tries every rest of the name; without remembering failed tries this mask takes
  // about n^8 steps on a name of 'a's and never finishes.
  std::string name(3000, 'a');
  std::string mask = "*a*a*a*a*a*a*a*b";
  EXPECT_FALSE(MatchesMask(name, mask, false));
  EXPECT_TRUE(MatchesMask(name + "b", mask, false));
}

struct CompareCase {
  const char* a;
  const char* b;
  std::size_t length;
  int sensitive;    // sign expected from CompareChars
  int insensitive;  // sign expected from CompareCharsIgnoreCase
};

int Sign(int v) { return (v > 0) - (v < 0); }

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.a << " / " << c.b << " / " << c.length; }

class CompareTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTable, Sign) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(Sign(CompareChars(c.a, c.b, c.length)), c.sensitive) << c.a << " / " << c.b;
  EXPECT_EQ(Sign(CompareCharsIgnoreCase(c.a, c.b, c.length)), c.insensitive) << c.a << " / " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    Collation, CompareTable,
    ::testing::Values(CompareCase{"abc", "abc", 3, 0, 0},
                      CompareCase{"abc", "abd", 3, -1, -1},
                      CompareCase{"abd", "abc", 3, 1, 1},
                      CompareCase{"abc", "abd", 2, 0, 0},  // only the first two characters
                      CompareCase{"ABC", "abc", 3, -1, 0},
                      CompareCase{"ab", "abc", 3, -1, -1},  // the shorter text ends first
                      CompareCase{"abc", "ab", 3, 1, 1},
                      CompareCase{"", "", 5, 0, 0},
                      CompareCase{"\xC3\x89", "\xC3\xA9", 1, -1, 0},  // E acute, both cases
                      CompareCase{"\xC3\xA9x", "\xC3\xA9y", 1, 0, 0}));

TEST(MaskMatching, TurkishLocaleHasItsOwnCasePairsForI) {
  struct Restore {
    ~Restore() { zip::SetCollationLocale("fr_FR.UTF-8"); }
  } restore;
  struct Case {
    const char* locale;
    const char* name;
    const char* mask;
    bool expected;
  } cases[] = {
      {"fr_FR.UTF-8", "FILE", "file", true},
      {"fr_FR.UTF-8", "F\xC4\xB0LE", "file", false},  // capital dotted I is no pair of i
      {"tr_TR.UTF-8", "F\xC4\xB0LE", "file", true},
      {"tr_TR.UTF-8", "FILE", "f\xC4\xB1le", true},  // dotless small i pairs with I
      {"tr_TR.UTF-8", "FILE", "file", false},
      {"tr", "F\xC4\xB0LE", "file", true},
      {"try_XX", "FILE", "file", true},  // a locale that only begins with "tr"
  };
  for (const Case& c : cases) {
    zip::SetCollationLocale(c.locale);
    EXPECT_EQ(MatchesMask(c.name, c.mask, true), c.expected) << c.locale << ": " << c.name;
  }
}

}  // namespace
