// The looks of the PC's attributes on this terminal: the colour depth it
// has, the strings that set its colours and flags (merged into one SGR where
// they all are CSI ... m), the look of every attribute (0..255) in colour or
// as the monochrome adapter shows it, and the pure colour and monochrome
// mappings behind them. Colours here are PC colours (0..15, blue, green and
// red as bits 0..2) mapped to terminal colours (ANSI order, or entries of a
// 256-colour palette). The results land in Table (terminal_state.h).
#include "platform/terminal/terminal_looks.h"

#include <curses.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/terminal/terminal_state.h"
#include "platform/terminal/terminfo_strings.h"

namespace {

// The terminal colour for PC colour n, and whether it needs bold to be bright.
int TerminalColour(int n, bool& bold) {
  bold = false;
  switch (Terminal.colours) {
    case ColourDepth::Palette256:
      return PaletteEntryForPcColour(n);
    case ColourDepth::Sixteen:
      return AnsiFromPcColour(n);
    case ColourDepth::Eight:
      bold = n >= 8;
      return AnsiFromPcColour(n & 7);
    case ColourDepth::None:
      break;
  }
  return -1;
}

// The string that sets terminal colour c as foreground or background.
std::string ColourString(int c, bool background) {
  const Strings& s = Terminal.s;
  const std::string& ansi = background ? s.setab : s.setaf;
  if (!ansi.empty()) return Param(ansi, c);
  // setf and setb count in the PC's order, which swaps red and blue.
  return Param(background ? s.setb : s.setf, AnsiFromPcColour(c & 7) + (c & 8));
}

// The parameters of a CSI ... m string, or false when it is not one.
bool SgrParameters(std::string_view s, std::string& parameters) {
  if (s.size() < 3 || s.substr(0, 2) != "\033[" || s.back() != 'm') return false;
  const std::string_view inner = s.substr(2, s.size() - 3);
  if (inner.find_first_not_of("0123456789;") != std::string_view::npos) return false;
  parameters = std::string(inner);
  return true;
}

// The strings that set the looks, and whether they merge into one SGR.
void PrepareLookStrings() {
  const Strings& s = Terminal.s;
  const std::string* flags[4] = {&s.bold, &s.blink, &s.rev, &s.smul};
  for (int i = 0; i < 4; ++i) Table.flagString[i] = *flags[i];
  std::string sgr0 = s.sgr0;
  // Resetting the character set as well (ESC ( B, SI) changes nothing here:
  // the line-drawing set is never left on between cells.
  for (std::string_view charsetReset : {"\033(B", "\017"}) {
    if (std::size_t at = sgr0.find(charsetReset); at != std::string::npos)
      sgr0.erase(at, charsetReset.size());
  }
  std::string parameters;
  bool merged = SgrParameters(sgr0, parameters) && (parameters.empty() || parameters == "0");
  for (int i = 0; i < 4 && merged; ++i) {
    merged = Table.flagString[i].empty() || SgrParameters(Table.flagString[i], Table.flagParam[i]);
  }
  // The 16 PC colours, worked out once; only their terminal colours get strings.
  const int count = Terminal.colours == ColourDepth::None ? 0 : 16;
  for (int n = 0; n < count; ++n) {
    bool bold = false;
    const int c = TerminalColour(n, bold);
    Table.pcColour[n] = c;
    Table.pcBold[n] = bold;
    Table.fgString[c] = ColourString(c, false);
    Table.bgString[c] = ColourString(c, true);
    merged = merged && SgrParameters(Table.fgString[c], Table.fgParam[c]) &&
             SgrParameters(Table.bgString[c], Table.bgParam[c]);
  }
  Table.mergedSgr = merged;
}

// The look of every attribute, and its look class.
void PrepareLookTable() {
  for (int a = 0; a < 256; ++a) {
    Look look;
    Table.invisible[a] = false;
    if (Terminal.colours == ColourDepth::None) {
      const MonochromeLook m = MonochromeLookOf(static_cast<std::uint8_t>(a));
      Table.invisible[a] = m.invisible;
      if (m.bold) look.flags |= LookBold;
      if (m.blink && !m.invisible) look.flags |= LookBlink;
      if (m.reverse) look.flags |= LookReverse;
      if (m.underline) look.flags |= LookUnderline;
    } else {
      look.fg = Table.pcColour[a & 0x0F];
      look.bg = Table.pcColour[(a >> 4) & 0x07];
      if (Table.pcBold[a & 0x0F]) look.flags |= LookBold;
      if (a & 0x80) look.flags |= LookBlink;
    }
    // A flag the terminal cannot show does not make a look of its own.
    for (int i = 0; i < 4; ++i) {
      if (Table.flagString[i].empty()) look.flags &= static_cast<std::uint8_t>(~(1u << i));
    }
    Table.look[a] = look;
    Table.lookClass[a] = static_cast<std::uint16_t>(a);
    if (look == Look{}) {
      Table.lookClass[a] = PlainLook;
    } else {
      for (int b = 0; b < a; ++b) {
        if (Table.look[b] == look) {
          Table.lookClass[a] = Table.lookClass[b];
          break;
        }
      }
    }
  }
  Table.plainAttribute = -1;
  for (int a = 255; a >= 0; --a) {
    if (Table.lookClass[a] == PlainLook) Table.plainAttribute = a;
  }
}

}  // namespace

// The colour mode: from the terminal's number of colours, when it can set
// both colours of a cell; none where NO_COLOR asks for none (then no colour
// escape is ever sent).
ColourDepth ChooseColourDepth() {
  if (ColoursRefused(std::getenv("NO_COLOR"))) return ColourDepth::None;
  const Strings& s = Terminal.s;
  const bool canSet =
      (!s.setaf.empty() && !s.setab.empty()) || (!s.setf.empty() && !s.setb.empty());
  const int colours = tigetnum("colors");
  if (!canSet || colours < 8) return ColourDepth::None;
  if (colours >= 256) return ColourDepth::Palette256;
  if (colours >= 16) return ColourDepth::Sixteen;
  return ColourDepth::Eight;
}

void PrepareLooks() {
  PrepareLookStrings();
  PrepareLookTable();
}

Rgb PcColourRgb(int n) {
  static constexpr Rgb Colours[16] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
  return Colours[n & 15];
}

int AnsiFromPcColour(int n) {
  // The PC counts blue, green, red as bits 0, 1, 2; ANSI counts red, green, blue.
  static constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return Ansi[n & 7] + (n & 8);
}

int PaletteEntryForPcColour(int n) {
  static constexpr int Levels[6] = {0, 95, 135, 175, 215, 255};
  auto rgbOf = [](int entry) -> Rgb {
    if (entry >= 232) {
      int grey = 8 + 10 * (entry - 232);
      return {grey, grey, grey};
    }
    int i = entry - 16;
    return {Levels[i / 36], Levels[(i / 6) % 6], Levels[i % 6]};
  };
  const Rgb want = PcColourRgb(n);
  int best = 16;
  long bestDistance = LONG_MAX;
  for (int entry = 16; entry < 256; ++entry) {
    const Rgb c = rgbOf(entry);
    const long d = long(c.r - want.r) * (c.r - want.r) + long(c.g - want.g) * (c.g - want.g) +
                   long(c.b - want.b) * (c.b - want.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = entry;
    }
  }
  return best;
}

MonochromeLook MonochromeLookOf(std::uint8_t attr) {
  MonochromeLook look;
  const int fg = attr & 0x07;
  const int bg = (attr >> 4) & 0x07;
  const bool intense = (attr & 0x08) != 0;
  look.blink = (attr & 0x80) != 0;
  if (fg == 0 && bg == 0) {
    look.invisible = true;  // 00h, 08h, 80h, 88h
  } else if (fg == 0 && bg == 7) {
    look.reverse = true;  // 70h and its intense and blinking forms
  } else {
    look.underline = fg == 1;
    look.bold = intense;
  }
  return look;
}

bool ColoursRefused(const char* noColourValue) {
  return noColourValue != nullptr && *noColourValue != '\0';
}
