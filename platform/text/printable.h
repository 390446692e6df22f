#pragma once
// Text from outside (a peer's reason phrase, a page's message, an agent's output) as it may be
// written to a terminal or a log: its control characters cannot move the cursor, clear the
// screen or forge a line of their own.
#include <string>

namespace platform {

// The text with every byte that is not printable UTF-8 shown as \xNN (the control characters of
// control_characters.h, byte by byte, and every byte that is no well-formed UTF-8) and every
// backslash doubled; with keepLineBreaks, "\n" stays a line break.
std::string Printable(const std::string& text, bool keepLineBreaks = false);

}  // namespace platform
