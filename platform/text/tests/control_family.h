#pragma once
// Every way a peer can write a control character into a number or a name, as the bytes that
// reach us once a transport's own encoding (percent, JSON) is undone. Shared by the tests of
// every place such text enters.
#include <string>
#include <vector>

namespace texttest {

struct ControlMember {
  const char* name;
  std::string bytes;
};

inline const std::vector<ControlMember>& ControlMembers() {
  static const std::vector<ControlMember> k = {
      // C0 and DEL
      {"NUL", std::string(1, '\0')},
      {"BEL", "\x07"},
      {"BS", "\x08"},
      {"TAB", "\x09"},
      {"LF", "\x0a"},
      {"CR", "\x0d"},
      {"ESC", "\x1b"},
      {"US", "\x1f"},
      {"DEL", "\x7f"},
      // C1 written as UTF-8
      {"U+0080", "\xc2\x80"},
      {"NEL", "\xc2\x85"},
      {"CSI", "\xc2\x9b"},
      {"APC", "\xc2\x9f"},
      // bytes that are no UTF-8
      {"lone CSI byte", "\x9b"},
      {"lone NEL byte", "\x85"},
      {"lone continuation", "\x80"},
      {"cut two-byte lead", "\xc2"},
      {"cut three-byte lead", "\xe2\x80"},
      {"byte FF", "\xff"},
      {"overlong ESC", "\xc0\x9b"},
      {"overlong CSI", "\xe0\x82\x9b"},
      {"surrogate", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
      // direction marks, embeddings, overrides and isolates
      {"LRM", "\xe2\x80\x8e"},
      {"RLM", "\xe2\x80\x8f"},
      {"ALM", "\xd8\x9c"},
      {"LRE", "\xe2\x80\xaa"},
      {"RLE", "\xe2\x80\xab"},
      {"PDF", "\xe2\x80\xac"},
      {"LRO", "\xe2\x80\xad"},
      {"RLO", "\xe2\x80\xae"},
      {"LRI", "\xe2\x81\xa6"},
      {"RLI", "\xe2\x81\xa7"},
      {"FSI", "\xe2\x81\xa8"},
      {"PDI", "\xe2\x81\xa9"},
      // line and paragraph separators
      {"LS", "\xe2\x80\xa8"},
      {"PS", "\xe2\x80\xa9"},
      // zero-width and other invisible format characters
      {"ZWSP", "\xe2\x80\x8b"},
      {"ZWNJ", "\xe2\x80\x8c"},
      {"ZWJ", "\xe2\x80\x8d"},
      {"WJ", "\xe2\x81\xa0"},
      {"invisible times", "\xe2\x81\xa2"},
      {"BOM", "\xef\xbb\xbf"},
      {"soft hyphen", "\xc2\xad"},
      {"Mongolian vowel separator", "\xe1\xa0\x8e"},
      {"interlinear anchor", "\xef\xbf\xb9"},
      {"Arabic number sign", "\xd8\x80"},
      {"tag A", "\xf3\xa0\x81\x81"},
  };
  return k;
}

// The bytes as a SIP user part writes them: every byte percent-encoded.
inline std::string PercentEncoded(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace texttest
