#pragma once
// Wildcard masks ('*' and '?') and the character comparison beneath them. Names are UTF-8 and
// compared one character (code point) at a time; case pairs follow the user's locale, set once
// by InitCollationTables (the Turkish locale has its own dotted and dotless i).
#include <cstddef>
#include <string>

namespace zip {

// Builds the process-wide case tables from the locale (LC_ALL, LC_COLLATE, LANG). Reference
// counted: only the first call builds; later calls only count. Called lazily when needed.
void InitCollationTables();
// Rebuilds the tables for the given locale name (e.g. "tr_TR.UTF-8"); for tests and start-up.
void SetCollationLocale(const std::string& localeName);
// True when the tables follow the Turkish case rules.
bool TurkishCollation();

// Compare up to `length` characters of two UTF-8 texts: negative, zero or positive.
int CompareChars(const std::string& a, const std::string& b, std::size_t length);
// The same, comparing the upper-case forms of differing characters.
int CompareCharsIgnoreCase(const std::string& a, const std::string& b, std::size_t length);

// True when the whole name matches the mask ('*' any run, '?' one character; "*.*" matches
// every name).
bool MatchesMask(const std::string& name, const std::string& mask, bool ignoreCase);

}  // namespace zip
