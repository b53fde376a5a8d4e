// Code page 437 and Unicode: the glyph of every one of the 256 bytes,
// 0..31 and 127 included (as the PC shows them, not as control characters).
#pragma once

#include <cstdint>
#include <string>

// The Unicode character that shows byte ch's glyph.
char32_t UnicodeFromCp437(std::uint8_t ch);
// The byte whose glyph is codepoint; false when code page 437 has none.
bool Cp437FromUnicode(char32_t codepoint, std::uint8_t& ch);
// Appends the UTF-8 bytes of codepoint to out.
void AppendUtf8(std::string& out, char32_t codepoint);
