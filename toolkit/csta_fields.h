#pragma once
// A line of the CSTA server's protocol is fields separated by tabs; the call-control component
// and the stand-in server split it alike.
#include <string>
#include <vector>

namespace toolkit {

// The fields of one line (without its line break); an empty line is one empty field.
inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

}  // namespace toolkit
