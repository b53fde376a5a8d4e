// Escapes text from outside the program for the messages on stderr: a
// file name or a printer's words may hold control bytes (an ESC that starts
// a terminal's command, a BEL, a line break) that must not reach the
// terminal as they are, nor split a message's one line. Works on bytes.
#include "platform/runtime/message_text.h"

namespace {

// The letter of a control byte's short C escape, or 0 when it has none.
char EscapeLetter(unsigned char byte) {
  switch (byte) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\v': return 'v';
    case '\f': return 'f';
    case '\r': return 'r';
    case 0x1B: return 'e';
    default: return 0;
  }
}

}  // namespace

std::string EscapedText(std::string_view text) {
  constexpr char Hex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) {
      escaped.push_back(c);
    } else if (const char letter = EscapeLetter(byte); letter != 0) {
      escaped += '\\';
      escaped += letter;
    } else {
      escaped += "\\x";
      escaped += Hex[byte >> 4];
      escaped += Hex[byte & 15];
    }
  }
  return escaped;
}
