#pragma once
#include <string>

namespace navigator {

// A query value as the Orvela server's scripts and the public directory receive it: the text's
// Windows-1252 bytes, every one but letters, digits and "-._~" percent-encoded.
std::string EncodeQueryValue(const std::string& text);

}  // namespace navigator
