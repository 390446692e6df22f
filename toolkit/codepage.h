#pragma once
// Windows-1252 <-> UTF-8, for the edges where bytes are fixed by a format or a peer.
#include <string>
#include <string_view>

namespace toolkit {

// Every byte has a character; the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) become U+0081 etc., so that the conversion back gives the same bytes.
std::string Win1252ToUtf8(std::string_view bytes);
// Characters without a Windows-1252 byte, and invalid UTF-8 bytes, become '?'.
std::string Utf8ToWin1252(std::string_view text);

}  // namespace toolkit
