#pragma once
// Control characters in every encoding a peer can use: the C0 and C1 ranges, DEL, the Unicode
// format characters that reorder, hide or break text (direction marks, embeddings, overrides and
// isolates, zero-width characters, line and paragraph separators), and bytes that are no UTF-8.
// A number or a name from a peer passes WithoutControls where it enters, so that what is shown
// is exactly what is looked up or dialled.
#include <cstddef>
#include <string>

namespace platform {

// The length of the well-formed UTF-8 character at text[at] (1 to 4) with its code point in
// *codePoint; 0 for a byte that starts none (a lone continuation byte, a cut or overlong
// sequence, a surrogate, a code point past U+10FFFF).
std::size_t Utf8CharAt(const std::string& text, std::size_t at, char32_t* codePoint);

// True for C0, DEL, C1, the line and paragraph separators and every format character (Cf).
bool IsControlCharacter(char32_t codePoint);

// The text without its control characters (as above) and without the bytes that are no
// well-formed UTF-8: a lone byte is dropped rather than guessed at, so "%9B" leaves nothing.
std::string WithoutControls(const std::string& text);

// The text without the bytes that are no well-formed UTF-8 (dropped as WithoutControls drops
// them), everything else kept: for a reader that refuses the whole text for one such byte.
std::string WellFormedUtf8(const std::string& text);

// True when WithoutControls would leave text as it is.
bool HasNoControls(const std::string& text);

}  // namespace platform
