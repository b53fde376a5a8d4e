// The state the pieces of the terminal share (terminal.cpp, terminfo_strings.cpp,
// terminal_looks.cpp, terminal_glyphs.cpp, screen_update.cpp); private to the
// terminal layer. Three objects, defined in terminal_state.cpp:
// - Terminal: the session and the terminal's strings, read and worked out
//   when the terminal is taken over (TakeOverTerminal), its size followed
//   on every resize.
// - Table: the look of every attribute and the glyph of every character
//   byte, worked out once from Terminal at take-over and read-only after.
// - Shown: what the terminal shows and where its cursor, look, scroll
//   region and margins stand, as the screen update last left them; forgotten
//   (set to "not known") whenever the terminal may have changed behind the
//   program's back.
// Rows and columns are the terminal's, 0-based; looks are PC attributes
// (0..255) or PlainLook. Nothing here is touched by the crash handler: the
// bytes and modes it uses are kept apart, in plain arrays, in terminal.cpp,
// and the note of a cursor shape sent in terminal_output.cpp.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/terminal/scroll_plan.h"
#include "platform/terminal/video.h"

enum class ColourDepth { None, Eight, Sixteen, Palette256 };
enum class CursorShape { Hidden, Underline, Block };
enum class ShapeControl { None, Decscusr, LinuxConsole };

// The look of one attribute on this terminal.
enum LookFlag : std::uint8_t { LookBold = 1, LookBlink = 2, LookReverse = 4, LookUnderline = 8 };
struct Look {
  std::uint8_t flags = 0;
  int fg = -1, bg = -1;  // terminal colours, -1 for the terminal's default
  bool operator==(const Look&) const = default;
};

// A cell as the terminal shows it: glyph byte << 16 | look class. The look
// class is the lowest attribute with the same look, or PlainLook for the
// terminal's default look (what an erase leaves on a terminal without
// background-colour erase). A blank (a space, or any character in a look
// that hides it) has the glyph ' '; its look counts in full, foreground and
// bold as well, as the terminal keeps them with the cell.
constexpr std::uint32_t PlainLook = 256;
constexpr std::uint32_t BlankGlyph = static_cast<std::uint32_t>(' ') << 16;
constexpr std::uint32_t UnknownCell = UINT32_MAX;
constexpr int NoLook = -1;  // the terminal's current look is not known

// The terminal strings used, read once from terminfo (padding removed).
struct Strings {
  std::string cup, cuf, cuf1, cub, cub1, cud1, csr, ind, indn, ri, rin, clear, sgr0, op, bold,
      blink, rev, smul;
  std::string setaf, setab, setf, setb, civis, cnorm, bel, smacs, rmacs, smam, rmam, smcup, rmcup;
  std::string rep;  // repeat a character (xterm's: the character, then CSI n b)
  bool autoMargin = false, eatNewlineGlitch = false, backColourErase = false;
};

struct TerminalState {
  bool active = false;
  bool set_up = false;  // terminfo has been read
  bool utf8 = false;
  int lines = 25, columns = 80;
  ColourDepth colours = ColourDepth::None;
  Strings s;
  ShapeControl shapeControl = ShapeControl::None;
  std::string setShapeBlock, setShapeUnderline, resetShape;
  CursorShape lastShape = CursorShape::Hidden;
  bool bellPending = false;
  bool showingNotice = false;
  bool needFullRepaint = false;
  std::uint8_t backspaceByte = 127;
  // Left and right margins (DECLRMM, DECSLRM): asked for on the terminals
  // that may have them, and used once the terminal has reported the mode set.
  bool marginsAsked = false;
  bool marginsQueried = false;
  bool marginsAnswered = false;
  // True once the terminal answered the attributes request sent after the
  // margins question: it answers in order, so nothing more is on its way.
  bool attributesAnswered = false;
  bool marginsUsable = false;
  std::chrono::steady_clock::time_point marginsQueriedAt{};
};

extern TerminalState Terminal;

// Worked out at take-over, per attribute and per character byte.
struct Tables {
  std::array<Look, 256> look;
  std::array<std::uint16_t, 256> lookClass;  // PlainLook or the lowest attribute of the same look
  int plainAttribute = -1;                   // the lowest attribute of the plain look, or -1
  std::array<bool, 256> invisible;           // the monochrome adapter's hidden attributes
  std::array<std::string, 256> glyph;        // the bytes that show a character byte
  std::array<bool, 256> alternate;           // the glyph is in the line-drawing set
  // Merged SGR: each look part as an SGR parameter, when the terminal's strings all are CSI ... m.
  bool mergedSgr = false;
  std::array<std::string, 256> fgParam, bgParam;  // by terminal colour
  std::array<std::string, 256> fgString, bgString;
  std::array<int, 16> pcColour;  // the terminal colour of each PC colour
  std::array<bool, 16> pcBold;   // and whether it needs bold to be bright
  std::string flagParam[4], flagString[4];
};

extern Tables Table;

// What the terminal shows, and where its cursor and look stand. Beside
// every cell's key, the screen-memory cell it was written from (the
// character and attribute bytes as one PlanCell) where the row's bit in
// rawKnown is set: equal memory cells show alike, so comparing those finds
// the cells that changed without working out any key.
struct ShownState {
  std::array<std::uint32_t, ScreenCellCount> cells;
  std::array<PlanCell, ScreenCellCount> raw;
  std::uint32_t rawKnown = 0;  // bit y: row y of raw is what the row shows
  int row = -1, column = -1;  // the terminal's cursor, -1 when not known
  int look = NoLook;          // an attribute, PlainLook or NoLook
  bool alternateOn = false;
  int regionTop = -1, regionBottom = -1;  // the scroll region; -1 when not known
  int marginLeft = -1, marginRight = -1;  // the left and right margins; -1 when not known
  int cursorVisible = -1;                 // -1 not known
};

extern ShownState Shown;
