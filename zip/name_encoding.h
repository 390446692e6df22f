#pragma once
// Stored names: UTF-8 inside; in the archive, a name with flag bit 11 is UTF-8, any other is in
// the OEM code page 850 (OEMFileNames on) or the ANSI code page 1252 (off).
#include <cstddef>
#include <cstdint>
#include <string>

namespace zip {

bool IsAscii(const std::string& s);
bool IsValidUtf8(const std::string& s);
// Every byte has a character, so this never fails.
std::string CodePageToUtf8(const std::string& bytes, bool oem);
// False when a character has no byte in the code page (or the text is not UTF-8).
bool Utf8ToCodePage(const std::string& utf8, bool oem, std::string& out);

std::string DecodeStoredName(const std::string& raw, std::uint16_t flags, bool oemFileNames);
// The bytes to store; sets bit 11 in flags when the name must be stored as UTF-8 (it already
// had the bit, or the code page lacks one of its characters); plain ASCII keeps the flags.
std::string EncodeStoredName(const std::string& name, bool oemFileNames, std::uint16_t& flags);
// At most maxBytes, never cutting a character in two.
std::string TruncateUtf8(const std::string& s, std::size_t maxBytes);

}  // namespace zip
