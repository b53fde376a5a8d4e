// Code page 437 and Unicode: the glyph of every one of the 256 bytes,
// 0..31 and 127 included (as the PC shows them, not as control characters),
// and the UTF-8 form of a character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode character that shows byte ch's glyph.
char32_t UnicodeFromCp437(std::uint8_t ch);
// The byte whose glyph is codepoint; false when code page 437 has none.
bool Cp437FromUnicode(char32_t codepoint, std::uint8_t& ch);
// Appends the UTF-8 bytes of codepoint to out.
void AppendUtf8(std::string& out, char32_t codepoint);
// How many bytes at the end of bytes begin a UTF-8 character whose last
// bytes are missing (0 to 3): what a reader of a stream holds back until
// its next read.
std::size_t UnfinishedUtf8Tail(std::string_view bytes);
