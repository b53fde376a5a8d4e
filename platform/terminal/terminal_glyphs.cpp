// The glyph of every code page 437 byte on this terminal: its UTF-8 form in
// a UTF-8 locale; elsewhere the terminal's line-drawing set (through acsc)
// for the frame, block and arrow characters, the locale's own character set
// where it holds the glyph, and plain ASCII stand-ins for the rest. The
// glyphs land in Table (terminal_state.h), by character byte (0..255).
#include "platform/terminal/terminal_glyphs.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/runtime/cp437.h"
#include "platform/terminal/terminal_state.h"
#include "platform/terminal/terminfo_strings.h"

namespace {

// The VT100 line-drawing character standing for a code page 437 byte where
// the locale cannot show its glyph, and its plain ASCII stand-in for a
// terminal without that character; 0 when there is none.
struct LineDrawing {
  char vt100, ascii;
};
LineDrawing LineDrawingFor(std::uint8_t ch) {
  switch (ch) {
    case 179: case 186: return {'x', '|'};
    case 196: case 205: return {'q', '-'};
    case 218: case 201: case 213: case 214: return {'l', '+'};
    case 191: case 187: case 184: case 183: return {'k', '+'};
    case 192: case 200: case 212: case 211: return {'m', '+'};
    case 217: case 188: case 190: case 189: return {'j', '+'};
    case 195: case 204: case 198: case 199: return {'t', '+'};
    case 180: case 185: case 181: case 182: return {'u', '+'};
    case 194: case 203: case 209: case 210: return {'w', '+'};
    case 193: case 202: case 207: case 208: return {'v', '+'};
    case 197: case 206: case 215: case 216: return {'n', '+'};
    case 176: return {'h', '#'};
    case 177: case 178: return {'a', ':'};
    case 219: case 220: case 221: case 222: case 223: return {'0', '#'};
    case 24: case 30: return {'-', '^'};
    case 25: case 31: return {'.', 'v'};
    case 26: case 16: return {'+', '>'};
    case 27: case 17: return {',', '<'};
    case 4: return {'`', '+'};
    case 7: case 249: case 250: case 254: return {'~', 'o'};
    case 248: return {'f', '\''};
    case 241: return {'g', '#'};
    case 242: return {'z', '>'};
    case 243: return {'y', '<'};
    case 227: return {'{', '*'};
    case 156: return {'}', 'f'};
    default: return {0, 0};
  }
}

// A plain ASCII stand-in for a byte the locale cannot show.
char StandInFor(std::uint8_t ch) {
  static constexpr std::string_view Letters = "CueaaaaceeeiiiAAE??ooouuyOUc?YPfaiounN";  // 128..165
  if (ch >= 128 && ch < 128 + Letters.size()) return Letters[ch - 128];
  if (ch == 0 || ch == 255) return ' ';
  return '?';
}

}  // namespace

void PrepareGlyphs() {
  // The line-drawing set's characters as the terminal names them (acsc pairs).
  std::array<char, 128> acs{};
  const std::string acsc = Plain("acsc");
  const bool canSwitch = !Terminal.s.smacs.empty() && !Terminal.s.rmacs.empty();
  for (std::size_t i = 0; canSwitch && i + 1 < acsc.size(); i += 2) {
    acs[static_cast<unsigned char>(acsc[i]) & 0x7F] = acsc[i + 1];
  }
  for (int b = 0; b < 256; ++b) {
    const auto ch = static_cast<std::uint8_t>(b);
    Table.alternate[b] = false;
    std::string& glyph = Table.glyph[b];
    if (ch == 0 || ch == 255) {
      glyph.assign(1, ' ');
    } else if (ch >= 0x20 && ch < 0x7F) {
      glyph.assign(1, static_cast<char>(ch));
    } else if (Terminal.utf8) {
      glyph.clear();
      AppendUtf8(glyph, UnicodeFromCp437(ch));
    } else if (const LineDrawing line = LineDrawingFor(ch); line.vt100 != 0) {
      const char mapped = acs[static_cast<unsigned char>(line.vt100)];
      Table.alternate[b] = mapped != 0;
      glyph.assign(1, mapped != 0 ? mapped : line.ascii);
    } else {
      // The locale's own character set may still hold the glyph (ISO 8859-1).
      char narrow[MB_LEN_MAX];
      std::mbstate_t state{};
      const wchar_t wide = static_cast<wchar_t>(UnicodeFromCp437(ch));
      const std::size_t n = std::wcrtomb(narrow, wide, &state);
      glyph = n != static_cast<std::size_t>(-1) && n > 0 ? std::string(narrow, n)
                                                         : std::string(1, StandInFor(ch));
    }
  }
}
