// The terminal behind the console: terminfo for the terminal's strings, raw
// key bytes for our own decoder, the screen update that sends only what
// changed, the cursor's shape, the small-terminal notice, and giving
// everything back at the end.
//
// Coordinates: the screen's absolute cells (column 1..80, row 1..25) map to
// the terminal's top-left area, terminal row r - 1 and column c - 1 (0-based
// inside this file). Cells beyond the 80 x 25 area stay blank. See
// terminal.h for what is shown how.
//
// The update keeps a copy of what the terminal shows (Shown): every cell's
// glyph and look as last sent, or "unknown", and beside it the screen-memory
// cell each row was written from. It looks only at the rows screen memory
// marks as written since, and at the rows a scroll moved. Where the scroll
// planner (scroll_plan.h) finds it costs fewer bytes, rows that moved up or
// down move first with the terminal's own scrolling inside a scroll region
// (and, on terminals that have them, inside left and right margins, so that
// the columns beside a window stay where they are); then the cells that
// still differ go, with the cheapest cursor moves and colour changes, and
// the whole update leaves in one write. Everything that depends on the
// attribute alone (colours, monochrome look, the escape strings) is worked
// out once when the terminal is taken over.
//
// Margins (DECLRMM, mode 69, and DECSLRM, CSI left;right s) are switched on
// and asked for (DECRQM) on TERMs of xterm's kind when the terminal is
// taken, and used once the terminal's answer says the mode is set: others
// of that kind that do not have them answer so, or not at all. Wherever the
// terminal is given back (the end, a stop, a crash) the mode goes off,
// which sets the margins to the full width again; it comes on again when
// the terminal is taken back. An answer still on its way at an orderly end
// is waited for briefly and read, so that the shell does not get it.
#include "platform/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "platform/cp437.h"
#include "platform/posix_io.h"
#include "platform/runtime.h"
#include "platform/scroll_plan.h"
#include "platform/video.h"

// From <term.h>, which also defines a macro for every capability name.
extern "C" int setupterm(const char* term, int fd, int* error);

namespace {

constexpr int NeededColumns = ScreenColumns;
constexpr int NeededRows = ScreenRows - 1;  // the 25th row may be missing
constexpr int HangUpExitCode = 128 + 1;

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
  std::string cup, cuf, cuf1, cub, cub1, cud1, csr, ind, indn, ri, rin, clear, sgr0, op, bold, blink, rev, smul;
  std::string setaf, setab, setf, setb, civis, cnorm, bel, smacs, rmacs, smam, rmam, smcup, rmcup;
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
  bool shapeChanged = false;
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
  bool marginsUsable = false;
  std::chrono::steady_clock::time_point marginsQueriedAt{};
};

// DECLRMM on and off, and DECRQM asking for its state.
constexpr std::string_view MarginModeOn = "\033[?69h", MarginModeOff = "\033[?69l", MarginModeQuery = "\033[?69$p";

TerminalState Terminal;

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

Tables Table;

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

ShownState Shown;
// Bit y: row y of screen memory may differ from what the terminal shows:
// written since (the grid's own marks), moved by a scroll, or not yet
// shown in full. The rows not named show what memory holds.
std::uint32_t RowsToCheck = 0;
// Screen memory's cells as PlanCells, copied for the rows checked in one
// update (all of them at once where the update plans a scroll).
std::array<PlanCell, ScreenCellCount> MemoryCells;
bool MemoryCellsCopied = false;
std::string Out;  // one update's bytes

// Prepared for the crash handler, which may only write and tcsetattr.
struct termios SavedModes;
bool ModesSaved = false;
char EmergencyBytes[512];
std::size_t EmergencyLength = 0;
char EmergencyShapeReset[32];
std::size_t EmergencyShapeResetLength = 0;
volatile sig_atomic_t EmergencyShapeNeeded = 0;
volatile sig_atomic_t EmergencyArmed = 0;

// A terminfo string without its padding specifications ("$<5>"), for writing
// with plain write().
std::string WithoutPadding(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      std::size_t close = s.find('>', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// A terminfo string, or "" when the terminal has none.
std::string Capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

std::string Plain(const char* name) { return WithoutPadding(Capability(name)); }

bool Flag(const char* name) { return tigetflag(name) > 0; }

// A parameterised string filled in, without padding.
std::string Param(const std::string& capability, int a, int b = 0) {
  if (capability.empty()) return {};
  const char* s = tiparm(capability.c_str(), a, b);
  return s == nullptr ? std::string{} : WithoutPadding(s);
}

// Writes bytes to the terminal; what it does not take is dropped.
// A stop signal waits for the end of the write (see runtime.h).
void WriteOut(std::string_view bytes) {
  BeginTerminalOutput();
  WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
  EndTerminalOutput();
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void SetUpCursorShapes(std::string_view term) {
  if (StartsWith(term, "linux")) {
    Terminal.shapeControl = ShapeControl::LinuxConsole;
    Terminal.setShapeUnderline = "\033[?2c";
    Terminal.setShapeBlock = "\033[?8c";
    Terminal.resetShape = "\033[?0c";
    return;
  }
  const std::string ss = Capability("Ss");
  if (!ss.empty()) {
    Terminal.shapeControl = ShapeControl::Decscusr;
    Terminal.setShapeBlock = WithoutPadding(tiparm(ss.c_str(), 1));      // blinking block
    Terminal.setShapeUnderline = WithoutPadding(tiparm(ss.c_str(), 3));  // blinking underline
  } else if (StartsWith(term, "xterm") || StartsWith(term, "tmux") || StartsWith(term, "screen") ||
             StartsWith(term, "rxvt-unicode")) {
    Terminal.shapeControl = ShapeControl::Decscusr;
    Terminal.setShapeBlock = "\033[1 q";
    Terminal.setShapeUnderline = "\033[3 q";
  } else {
    Terminal.shapeControl = ShapeControl::None;
    return;
  }
  // Shape 0 is the user's own; terminfo's Se often names a fixed shape instead.
  Terminal.resetShape = "\033[0 q";
}

// Left and right margins are asked for on the terminals of xterm's kind
// that may have them (and that take the request and the question without
// showing anything where they do not), when they can scroll a region at
// all; they are used only once the terminal has reported the mode set
// (NoteModeReport), as others of that kind answer that they do not know it.
void SetUpMargins(std::string_view term) {
  Terminal.marginsAsked = !Terminal.s.csr.empty() &&
                          (StartsWith(term, "xterm") || StartsWith(term, "mlterm") || StartsWith(term, "wezterm"));
  Terminal.marginsQueried = false;
  Terminal.marginsAnswered = false;
  Terminal.marginsUsable = false;
}

// The terminal's report of a DEC private mode, which comes among the keys.
// Margins set (1) or set for good (3): they are used from now on, at the
// full width they have until the program sets others.
void NoteModeReport(int mode, int state) {
  if (mode != 69 || !Terminal.marginsAsked || Terminal.marginsUsable) return;
  Terminal.marginsAnswered = true;
  Terminal.marginsUsable = state == 1 || state == 3;
  if (!Terminal.marginsUsable) return;
  Shown.marginLeft = 0;
  Shown.marginRight = Terminal.columns - 1;
}

// Raw keys, eight bits, no echo, no translation of CR or NL either way,
// tabs left alone.
struct termios RawModesFrom(const struct termios& user) {
  struct termios modes = user;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
  modes.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | ICRNL | IGNCR | IXON | IXOFF | BRKINT | PARMRK);
  modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | TABDLY);
  modes.c_cflag = (modes.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

// The full scroll region for the terminal's current size ("" without csr).
std::string FullRegion() { return Param(Terminal.s.csr, 0, Terminal.lines - 1); }

// The bytes that give the terminal back, for the crash handler; made again
// after a resize, as the scroll region's reset names the number of lines.
void PrepareEmergencyBytes() {
  const sig_atomic_t armed = EmergencyArmed;
  EmergencyArmed = 0;
  const std::string bytes = Terminal.s.sgr0 + std::string(Terminal.marginsAsked ? MarginModeOff : "") + FullRegion() +
                            Terminal.s.cnorm + Terminal.s.rmcup;
  EmergencyLength = std::min(bytes.size(), sizeof EmergencyBytes);
  std::memcpy(EmergencyBytes, bytes.data(), EmergencyLength);
  EmergencyShapeResetLength = std::min(Terminal.resetShape.size(), sizeof EmergencyShapeReset);
  std::memcpy(EmergencyShapeReset, Terminal.resetShape.data(), EmergencyShapeResetLength);
  EmergencyArmed = armed;
}

[[noreturn]] void RefuseTerminal(const char* message) {
  std::fprintf(stderr, "rebill: %s\n", message);
  std::exit(1);
}

// ---- set-up -----------------------------------------------------------------

// Sets the character locale from the environment. A UTF-8 locale that is
// named but not installed (usual in small containers) would leave the
// program in "C" with line-drawing stand-ins on a UTF-8 terminal, so
// C.UTF-8 is tried before settling for what the environment gave.
void SetCharacterLocale() {
  const bool set = std::setlocale(LC_CTYPE, "") != nullptr;
  if (set && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && *name != '\0') break;
  }
  if (name == nullptr || !LocaleNameIsUtf8(name)) return;
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

// The colour mode: from the terminal's number of colours, when it can set
// both colours of a cell; none where NO_COLOR asks for none (then no colour
// escape is ever sent).
ColourDepth ChooseColourDepth() {
  if (ColoursRefused(std::getenv("NO_COLOR"))) return ColourDepth::None;
  const Strings& s = Terminal.s;
  const bool canSet = (!s.setaf.empty() && !s.setab.empty()) || (!s.setf.empty() && !s.setb.empty());
  const int colours = tigetnum("colors");
  if (!canSet || colours < 8) return ColourDepth::None;
  if (colours >= 256) return ColourDepth::Palette256;
  if (colours >= 16) return ColourDepth::Sixteen;
  return ColourDepth::Eight;
}

void ReadStrings() {
  Strings& s = Terminal.s;
  s.cup = Capability("cup");  // parameterised strings keep their padding until filled in
  s.cuf = Capability("cuf");
  s.cuf1 = Plain("cuf1");
  s.cub = Capability("cub");
  s.cub1 = Plain("cub1");
  s.cud1 = Plain("cud1");
  s.csr = Capability("csr");
  s.ind = Plain("ind");
  s.indn = Capability("indn");
  s.ri = Plain("ri");
  s.rin = Capability("rin");
  s.clear = Plain("clear");
  s.sgr0 = Plain("sgr0");
  s.op = Plain("op");
  s.bold = Plain("bold");
  s.blink = Plain("blink");
  s.rev = Plain("rev");
  s.smul = Plain("smul");
  s.setaf = Capability("setaf");
  s.setab = Capability("setab");
  s.setf = Capability("setf");
  s.setb = Capability("setb");
  s.civis = Plain("civis");
  s.cnorm = Plain("cnorm");
  s.bel = Plain("bel");
  s.smacs = Plain("smacs");
  s.rmacs = Plain("rmacs");
  s.smam = Plain("smam");
  s.rmam = Plain("rmam");
  s.smcup = Plain("smcup");
  s.rmcup = Plain("rmcup");
  s.autoMargin = Flag("am");
  s.eatNewlineGlitch = Flag("xenl");
  s.backColourErase = Flag("bce");
}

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
    if (std::size_t at = sgr0.find(charsetReset); at != std::string::npos) sgr0.erase(at, charsetReset.size());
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

void PrepareLooks() {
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

// ---- characters -------------------------------------------------------------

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
      glyph = n != static_cast<std::size_t>(-1) && n > 0 ? std::string(narrow, n) : std::string(1, StandInFor(ch));
    }
  }
}

// ---- the update's pieces ----------------------------------------------------

// What cell (ch, attr) of screen memory shows as.
std::uint32_t CellKey(std::uint8_t ch, std::uint8_t attr) {
  if (ch == 0 || ch == 255 || Table.invisible[attr]) ch = ' ';
  return static_cast<std::uint32_t>(ch) << 16 | Table.lookClass[attr];
}

// True when a cell's key shows a blank.
bool IsBlankKey(std::uint32_t key) { return (key & 0xFFFF0000u) == BlankGlyph; }

// A cell of screen memory as one PlanCell, its bytes in memory order.
PlanCell RawCell(std::uint8_t ch, std::uint8_t attr) {
  const std::uint8_t bytes[2] = {ch, attr};
  PlanCell cell;
  std::memcpy(&cell, bytes, sizeof cell);
  return cell;
}

// The rows 0..rows - 1 as bits.
std::uint32_t RowBits(int rows) { return rows >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << rows) - 1; }

// The look class of a look (an attribute or PlainLook).
std::uint32_t ClassOf(int look) { return look == PlainLook ? PlainLook : Table.lookClass[look]; }

// True when a cell written in the terminal's current look shows as key.
bool LookShows(std::uint32_t key) { return Shown.look != NoLook && (key & 0xFFFF) == ClassOf(Shown.look); }

// What an erase leaves in the cells when the terminal's look is look, if
// the look is colours alone: a blank in that look on a terminal with
// background-colour erase, a blank in the plain look on any other; nothing
// known for a look with flags.
std::uint32_t ErasedCellKeyFor(int look) {
  if (look == NoLook || (look != PlainLook && Table.look[look].flags != 0)) return UnknownCell;
  return BlankGlyph | (Terminal.s.backColourErase ? ClassOf(look) : PlainLook);
}

std::uint32_t ErasedCellKey() { return ErasedCellKeyFor(Shown.look); }

// A cell of screen memory that shows as what an erase in look leaves, into
// raw; false when no cell does.
bool ErasedRawCell(int look, PlanCell& raw) {
  const std::uint32_t key = ErasedCellKeyFor(look);
  if (key == UnknownCell) return false;
  const int attr = (key & 0xFFFF) == PlainLook ? Table.plainAttribute : static_cast<int>(key & 0xFFFF);
  if (attr < 0) return false;
  raw = RawCell(' ', static_cast<std::uint8_t>(attr));
  return true;
}

// True when the terminal may have left and right margins other than its
// full width (not known counts as other).
bool MarginsNarrowed() {
  return Terminal.marginsUsable && !(Shown.marginLeft == 0 && Shown.marginRight == Terminal.columns - 1);
}

void EndAlternate() {
  if (Shown.alternateOn) {
    Out += Terminal.s.rmacs;
    Shown.alternateOn = false;
  }
}

// Changes the terminal's look to attribute attr's (or to the plain look for PlainLook).
void SetLook(int attr) {
  if (Shown.look != NoLook && ClassOf(Shown.look) == ClassOf(attr)) {
    Shown.look = attr;
    return;
  }
  EndAlternate();
  const Look to = attr == PlainLook ? Look{} : Table.look[attr];
  const bool known = Shown.look != NoLook;
  const Look from = !known || Shown.look == PlainLook ? Look{} : Table.look[Shown.look];
  // Only additions since the current look: no reset needed.
  const bool additive = known && (from.flags & ~to.flags) == 0 && (to.fg >= 0 || from.fg < 0) &&
                        (to.bg >= 0 || from.bg < 0);
  Shown.look = attr;
  // The parts of the new look to send: its flags, foreground and background,
  // each as an SGR parameter and as the terminal's own string.
  std::array<const std::string*, 6> parameters{}, strings{};
  std::size_t parts = 0;
  auto part = [&](const std::string& parameter, const std::string& string) {
    parameters[parts] = &parameter;
    strings[parts++] = &string;
  };
  for (int i = 0; i < 4; ++i) {
    if ((to.flags & (1u << i)) && !(additive && (from.flags & (1u << i)))) part(Table.flagParam[i], Table.flagString[i]);
  }
  if (to.fg >= 0 && !(additive && to.fg == from.fg)) part(Table.fgParam[to.fg], Table.fgString[to.fg]);
  if (to.bg >= 0 && !(additive && to.bg == from.bg)) part(Table.bgParam[to.bg], Table.bgString[to.bg]);
  if (Table.mergedSgr) {
    std::string merged = additive ? "" : "0";
    for (std::size_t k = 0; k < parts; ++k) {
      if (!merged.empty()) merged += ';';
      merged += *parameters[k];
    }
    if (merged == "0") merged.clear();
    if (!additive || !merged.empty()) Out += "\033[" + merged + "m";
    return;
  }
  if (!additive) {
    Out += Terminal.s.sgr0;
    if (Terminal.colours != ColourDepth::None) Out += Terminal.s.op;
  }
  for (std::size_t k = 0; k < parts; ++k) Out += *strings[k];
}

// Cursor addresses of the screen's cells, filled in as they are first needed.
std::array<std::string, ScreenCellCount> CursorAddresses;

const std::string& CursorTo(int row, int column) {
  if (row >= ScreenRows || column >= ScreenColumns) {
    static std::string beyond;  // outside the screen: made each time
    beyond = Param(Terminal.s.cup, row, column);
    return beyond;
  }
  std::string& address = CursorAddresses[row * ScreenColumns + column];
  if (address.empty()) address = Param(Terminal.s.cup, row, column);
  return address;
}

// Moves of the cursor to the right and to the left by 1..79 columns, filled
// in as first needed.
std::array<std::string, ScreenColumns> RightMoves, LeftMoves;

const std::string& CursorRight(int columns) {
  static const std::string None;
  if (columns <= 0 || columns >= ScreenColumns) return None;
  std::string& move = RightMoves[columns];
  if (move.empty()) move = columns == 1 && !Terminal.s.cuf1.empty() ? Terminal.s.cuf1 : Param(Terminal.s.cuf, columns);
  return move;
}

const std::string& CursorLeft(int columns) {
  static const std::string None;
  if (columns <= 0 || columns >= ScreenColumns) return None;
  std::string& move = LeftMoves[columns];
  if (move.empty()) {
    // A few backspaces are shorter than the parameterised move.
    std::string steps;
    for (int k = 0; k < columns && !Terminal.s.cub1.empty(); ++k) steps += Terminal.s.cub1;
    move = Param(Terminal.s.cub, columns);
    if (move.empty() || (!steps.empty() && steps.size() <= move.size())) move = steps;
  }
  return move;
}

// A way of the cursor along a row, and the bytes it sends: a move right or
// left, a carriage return, or the cells in between written again as they
// are shown.
struct Along {
  enum class Way { Stay, Right, Left, Return, Again } way = Way::Stay;
  std::size_t bytes = 0;
};

// The cheapest way along row `row` from column from to column to that sends
// fewer than under bytes, into along; false when there is none known to
// land there: where narrowed margins are in the way, terminals stop a move
// at them or wrap there.
bool AlongRow(int row, int from, int to, std::size_t under, Along& along) {
  along = Along{};
  if (from == to) return true;
  const bool narrowed = MarginsNarrowed();
  const int left = Shown.marginLeft, right = Shown.marginRight;
  bool found = false;
  auto offer = [&](Along::Way way, std::size_t bytes) {
    if (bytes == 0 || bytes >= under || (found && bytes >= along.bytes)) return;
    along = Along{way, bytes};
    found = true;
  };
  if (to > from && !(narrowed && (right < 0 || (from <= right && to > right)))) {
    offer(Along::Way::Right, CursorRight(to - from).size());
    std::size_t again = 0;
    bool usable = true;
    for (int c = from; c < to && usable; ++c) {
      const std::uint32_t key = Shown.cells[row * ScreenColumns + c];
      const bool blank = IsBlankKey(key);
      usable = key != UnknownCell && LookShows(key) && (blank || !Table.alternate[key >> 16]);
      again += blank ? 1 : Table.glyph[key >> 16].size();
      usable = usable && again < under && (!found || again < along.bytes);
    }
    if (usable) offer(Along::Way::Again, again);
  }
  if (to < from && !(narrowed && (left < 0 || (from >= left && to < left)))) {
    offer(Along::Way::Left, CursorLeft(from - to).size());
  }
  if (to == 0 && !(narrowed && left != 0)) offer(Along::Way::Return, 1);
  return found;
}

// Sends the way along row `row` from column from to column to.
void SendAlong(int row, int from, int to, const Along& along) {
  switch (along.way) {
    case Along::Way::Stay: break;
    case Along::Way::Right: Out += CursorRight(to - from); break;
    case Along::Way::Left: Out += CursorLeft(from - to); break;
    case Along::Way::Return: Out += '\r'; break;
    case Along::Way::Again:
      EndAlternate();
      for (int c = from; c < to; ++c) {
        const std::uint32_t key = Shown.cells[row * ScreenColumns + c];
        if (IsBlankKey(key)) {
          Out += ' ';
        } else {
          Out += Table.glyph[key >> 16];
        }
      }
      break;
  }
}

// True when line feeds take the cursor from row from down to row to: none
// of the rows it leaves is the scroll region's bottom or the terminal's last.
bool LineFeedsReach(int from, int to) {
  if (Terminal.s.cud1.empty() || Shown.regionBottom < 0) return false;
  return !(from <= Shown.regionBottom && Shown.regionBottom < to) && to <= Terminal.lines - 1;
}

// Moves the terminal's cursor to (row, column) the cheapest way: a cursor
// address, or moves down (a few rows) and along the row from where it stands.
void MoveTo(int row, int column) {
  if (Shown.row == row && Shown.column == column) return;
  const std::string& address = CursorTo(row, column);
  bool moved = false;
  if (Shown.row >= 0 && Shown.column >= 0 && row >= Shown.row && row - Shown.row <= 3) {
    const int down = row - Shown.row;
    const std::size_t downBytes = static_cast<std::size_t>(down) * Terminal.s.cud1.size();
    Along along;
    if ((down == 0 || LineFeedsReach(Shown.row, row)) && downBytes < address.size() &&
        AlongRow(row, Shown.column, column, address.size() - downBytes, along)) {
      for (int k = 0; k < down; ++k) Out += Terminal.s.cud1;
      SendAlong(row, Shown.column, column, along);
      moved = true;
    }
  }
  if (!moved) Out += address;
  Shown.row = row;
  Shown.column = column;
}

// Writes the cell (row, column) of screen memory cells, which shows as key,
// at the cursor; false when it cannot be written.
bool PutCell(int row, int column, std::uint32_t key, const std::uint8_t* cells) {
  const int index = row * ScreenColumns + column;
  const std::uint8_t ch = cells[2 * index], attr = cells[2 * index + 1];
  const bool blank = IsBlankKey(key);
  const bool narrowed = MarginsNarrowed();
  const bool lastCell = row == Terminal.lines - 1 && column == Terminal.columns - 1;
  // Writing the terminal's last cell would scroll a terminal that wraps at
  // once; there it is written with the wrap turned off, or not at all.
  const bool wrapsAtOnce = lastCell && Terminal.s.autoMargin && !Terminal.s.eatNewlineGlitch;
  if (wrapsAtOnce && (Terminal.s.rmam.empty() || Terminal.s.smam.empty())) return false;
  MoveTo(row, column);
  SetLook(attr);
  if (wrapsAtOnce) Out += Terminal.s.rmam;
  if (Table.alternate[ch] && !blank) {
    if (!Shown.alternateOn) Out += Terminal.s.smacs;
    Shown.alternateOn = true;
  } else {
    EndAlternate();
  }
  Out += blank ? std::string_view(" ") : std::string_view(Table.glyph[ch]);
  if (wrapsAtOnce) Out += Terminal.s.smam;
  Shown.cells[index] = key;
  // At the right edge, or at a right margin, the cursor waits to wrap (or
  // not, on some terminals): its place is not relied on.
  const bool waits =
      column + 1 >= Terminal.columns || (narrowed && (Shown.marginRight < 0 || column == Shown.marginRight));
  Shown.column = waits ? -1 : column + 1;
  if (waits) Shown.row = -1;
  return true;
}

// Brings row y of the terminal up to date with screen memory cells: the
// cells whose key differs are written. Where the row's memory cells shown
// are known, only the cells that changed there are looked at. Once the
// whole row shows what memory holds, it needs no look until written again.
void PatchRow(int y, const std::uint8_t* cells) {
  const int first = y * ScreenColumns;
  PlanCell* memory = MemoryCells.data() + first;
  if (!MemoryCellsCopied) std::memcpy(memory, cells + 2 * first, 2 * ScreenColumns);
  bool complete = true;
  // A cell right after the last one written, in its look, short of the
  // right edge or margin, is its glyph alone.
  int runEnd = Terminal.columns - 1;
  if (MarginsNarrowed()) runEnd = Shown.marginRight < 0 ? -1 : std::min(Shown.marginRight, runEnd);
  auto patch = [&](int x) {
    const std::uint8_t ch = cells[2 * (first + x)];
    const std::uint32_t key = CellKey(ch, cells[2 * (first + x) + 1]);
    if (Shown.cells[first + x] == key) return;
    const bool blank = IsBlankKey(key);
    if (Shown.row == y && Shown.column == x && x < runEnd && !Shown.alternateOn && (blank || !Table.alternate[ch]) &&
        LookShows(key)) {
      if (blank) {
        Out += ' ';
      } else {
        Out += Table.glyph[ch];
      }
      Shown.cells[first + x] = key;
      Shown.column = x + 1;
      return;
    }
    if (!PutCell(y, x, key, cells)) complete = false;
  };
  if ((Shown.rawKnown >> y) & 1) {
    const ColumnBits changed = DifferingColumns(memory, Shown.raw.data() + first);
    if ((changed.low | changed.high) == 0) {
      RowsToCheck &= ~(std::uint32_t{1} << y);  // shown as it is
      return;
    }
    for (int word = 0; word < 2; ++word) {
      for (std::uint64_t w = word == 0 ? changed.low : changed.high; w != 0; w &= w - 1) {
        patch(64 * word + std::countr_zero(w));
      }
    }
  } else {
    for (int x = 0; x < ScreenColumns; ++x) patch(x);
  }
  const std::uint32_t bit = std::uint32_t{1} << y;
  if (!complete) {
    Shown.rawKnown &= ~bit;
    return;
  }
  std::memcpy(Shown.raw.data() + first, memory, 2 * ScreenColumns);
  Shown.rawKnown |= bit;
  RowsToCheck &= ~bit;
}

// ---- scrolling --------------------------------------------------------------

// Sets the scroll region to rows top..bottom (0-based, inclusive).
void SetRegion(int top, int bottom) {
  if (Shown.regionTop == top && Shown.regionBottom == bottom) return;
  EndAlternate();
  Out += Param(Terminal.s.csr, top, bottom);
  Shown.regionTop = top;
  Shown.regionBottom = bottom;
  Shown.row = Shown.column = -1;  // the terminal may have moved the cursor home
}

// Sets the left and right margins to the terminal's columns left..right
// (0-based, inclusive), where the terminal has margins.
void SetMargins(int left, int right) {
  if (!Terminal.marginsUsable) return;
  const bool full = left == 0 && right == Terminal.columns - 1;
  if (Shown.marginLeft == left && Shown.marginRight == right) return;
  EndAlternate();
  // CSI s without parameters sets the full width.
  Out += full ? std::string("\033[s") : "\033[" + std::to_string(left + 1) + ";" + std::to_string(right + 1) + "s";
  Shown.marginLeft = left;
  Shown.marginRight = right;
  Shown.row = Shown.column = -1;  // the cursor goes home
}

// The attribute most of the blank cells of the rows in rows have, as far as
// every step-th cell of them tells (the first counted most often).
int CommonBlankAttribute(const std::uint8_t* cells, std::uint32_t rows, int step) {
  std::array<std::uint16_t, 256> count{};
  int best = 0;
  for (; rows != 0; rows &= rows - 1) {
    const int y = std::countr_zero(rows);
    for (int i = y * ScreenColumns; i < (y + 1) * ScreenColumns; i += step) {
      const std::uint8_t ch = cells[2 * i], attr = cells[2 * i + 1];
      if (ch != ' ' && ch != 0 && ch != 255) continue;
      if (++count[attr] > count[best]) best = attr;
    }
  }
  return best;
}

// A look to erase with: one the cells will need, where erasing paints it
// and nothing beyond the screen's area gets coloured (whole: the erase
// clears the terminal, every row of it, not only the screen's rows to
// scroll; narrow: within margins inside the screen's columns). Its blanks
// are those most common in rows (every eighth cell of the rows a scroll
// leaves behind tells enough).
int EraseLook(const std::uint8_t* cells, std::uint32_t rows, bool whole, bool narrow) {
  if (Terminal.s.backColourErase && Terminal.colours != ColourDepth::None &&
      (narrow || Terminal.columns == ScreenColumns) && (!whole || Terminal.lines <= ScreenRows)) {
    const int attr = CommonBlankAttribute(cells, rows, whole ? 1 : 8);
    if (Table.look[attr].flags == 0) return attr;
  }
  return PlainLook;
}

// The look to scroll in: the erase look for the rows that scrolling will
// leave behind (the first and last of the changed rows), except that where
// the erase cannot show colours anyway a look of colours alone stays.
int ScrollLook(const std::uint8_t* cells, std::uint32_t changed) {
  if (!Terminal.s.backColourErase && Terminal.columns == ScreenColumns && ErasedCellKey() != UnknownCell) {
    return Shown.look;
  }
  const std::uint32_t ends = (changed & (0u - changed)) | (std::uint32_t{1} << (31 - std::countl_zero(changed)));
  return EraseLook(cells, ends, false, Terminal.marginsUsable);
}

// What this terminal's strings cost, for the scroll planner; the margins
// and what the terminal has now are filled in at each update.
PlanTerminal PlanCosts;
constexpr int MarginBytes = 8;  // CSI 2;78s

void PreparePlanCosts() {
  const Strings& s = Terminal.s;
  PlanCosts = PlanTerminal{};
  PlanCosts.address = static_cast<int>(Param(s.cup, ScreenRows / 2, ScreenColumns / 2).size());
  PlanCosts.rowStep = s.cud1.size() == 1 && s.cub1.size() == 1 ? 3 : PlanCosts.address;
  PlanCosts.region = static_cast<int>(Param(s.csr, ScreenRows / 2, ScreenRows - 2).size());
  switch (Terminal.colours) {
    case ColourDepth::Palette256: PlanCosts.look = 12; break;
    case ColourDepth::Sixteen:
    case ColourDepth::Eight: PlanCosts.look = 6; break;
    case ColourDepth::None: PlanCosts.look = 4; break;
  }
  PlanCosts.wideGlyph = Terminal.utf8 ? 3 : 1;
  PlanCosts.up = !s.ind.empty() || !s.indn.empty();
  PlanCosts.down = !s.ri.empty() || !s.rin.empty();
}

// Moves rows of the terminal with its own scrolling where that, with the
// cells left to send, costs fewer bytes than sending the changed cells alone.
void ScrollWherePaying(const std::uint8_t* cells, int rows) {
  const Strings& s = Terminal.s;
  if (s.csr.empty() || std::popcount(RowsToCheck) < 2) return;
  std::memcpy(MemoryCells.data(), cells, 2 * std::size_t{ScreenCellCount});
  MemoryCellsCopied = true;
  // The rows to check that show other cells than memory holds now.
  std::uint32_t changed = 0;
  for (std::uint32_t check = RowsToCheck; check != 0; check &= check - 1) {
    const int y = std::countr_zero(check);
    const bool same = ((Shown.rawKnown >> y) & 1) && std::memcmp(MemoryCells.data() + y * ScreenColumns,
                                                                 Shown.raw.data() + y * ScreenColumns,
                                                                 sizeof(PlanCell) * ScreenColumns) == 0;
    if (!same) changed |= std::uint32_t{1} << y;
  }
  if (std::popcount(changed) < 2) return;
  const int look = ScrollLook(cells, changed);
  PlanTerminal t = PlanCosts;
  t.margins = Terminal.marginsUsable ? MarginBytes : -1;
  t.fullWidth = Terminal.columns == ScreenColumns ? 3 : t.margins;
  t.eraseLook = Shown.look != NoLook && ClassOf(Shown.look) == ClassOf(look) ? 0 : t.look;
  t.erasedKnown = ErasedRawCell(look, t.erased);
  t.regionTop = Shown.regionTop;
  t.regionBottom = Shown.regionBottom;
  t.marginLeft = Shown.marginLeft;
  t.marginRight = Shown.marginRight;
  const PlanGrid grid{rows, MemoryCells.data(), Shown.raw.data(), Shown.rawKnown, changed};
  const ScrollPlan plan = PlanScroll(grid, t);
  if (plan.shift == 0) return;

  SetMargins(plan.left, plan.right);
  SetRegion(plan.top, plan.bottom);
  SetLook(look);
  // A scroll by one line goes from the cursor, within the margins on the
  // row the scroll leaves blank: at the first of its cells to paint, where
  // the cursor then stands. With nothing to paint there (and for more
  // lines), the scroll that leaves the cursor where it is.
  const int n = std::abs(plan.shift);
  const int from = plan.shift > 0 ? plan.bottom : plan.top;
  const std::uint32_t erased = ErasedCellKey();
  int column = plan.left;
  auto keyAt = [cells, from](int c) {
    const int index = from * ScreenColumns + c;
    return CellKey(cells[2 * index], cells[2 * index + 1]);
  };
  while (column <= plan.right && keyAt(column) == erased) ++column;
  const std::string& many = plan.shift > 0 ? s.indn : s.rin;
  const std::string& one = plan.shift > 0 ? s.ind : s.ri;
  if (!many.empty() && (n > 1 || column > plan.right || one.empty())) {
    Out += Param(many, n);
  } else {
    MoveTo(from, std::min(column, plan.right));
    for (int k = 0; k < n; ++k) Out += one;
  }
  // The model follows: the region's columns move, the rows left behind are
  // erased, and every row of the region is checked.
  PlanCell erasedRaw = 0;
  const bool erasedRawKnown = ErasedRawCell(Shown.look, erasedRaw);
  const bool wholeRows = plan.left == 0 && plan.right == ScreenColumns - 1;
  const int width = plan.right - plan.left + 1;
  auto move = [&](int to, int fromRow) {
    std::copy_n(Shown.cells.begin() + fromRow * ScreenColumns + plan.left, width,
                Shown.cells.begin() + to * ScreenColumns + plan.left);
    std::copy_n(Shown.raw.begin() + fromRow * ScreenColumns + plan.left, width,
                Shown.raw.begin() + to * ScreenColumns + plan.left);
    const bool known = ((Shown.rawKnown >> fromRow) & 1) && (wholeRows || ((Shown.rawKnown >> to) & 1));
    Shown.rawKnown = (Shown.rawKnown & ~(std::uint32_t{1} << to)) | (std::uint32_t{known} << to);
  };
  auto erase = [&](int r) {
    std::fill_n(Shown.cells.begin() + r * ScreenColumns + plan.left, width, erased);
    std::fill_n(Shown.raw.begin() + r * ScreenColumns + plan.left, width, erasedRaw);
    const bool known = erasedRawKnown && (wholeRows || ((Shown.rawKnown >> r) & 1));
    Shown.rawKnown = (Shown.rawKnown & ~(std::uint32_t{1} << r)) | (std::uint32_t{known} << r);
  };
  if (plan.shift > 0) {
    for (int r = plan.top; r + n <= plan.bottom; ++r) move(r, r + n);
    for (int r = plan.bottom - n + 1; r <= plan.bottom; ++r) erase(r);
  } else {
    for (int r = plan.bottom; r - n >= plan.top; --r) move(r, r - n);
    for (int r = plan.top; r < plan.top + n; ++r) erase(r);
  }
  // Rows that show what memory holds once moved need no look.
  RowsToCheck |= RowBits(plan.bottom + 1) & ~RowBits(plan.top);
  RowsToCheck &= ~plan.settled;
}

void Repaint(const std::uint8_t* cells, int rows) {
  EndAlternate();
  Out += Terminal.s.sgr0;
  if (Terminal.colours != ColourDepth::None) Out += Terminal.s.op;
  Shown.look = PlainLook;
  SetMargins(0, Terminal.columns - 1);
  if (Shown.regionTop != 0 || Shown.regionBottom != Terminal.lines - 1) {
    Out += FullRegion();
    Shown.regionTop = 0;
    Shown.regionBottom = Terminal.lines - 1;
  }
  SetLook(EraseLook(cells, RowBits(rows), true, false));
  Out += Terminal.s.clear;
  Shown.row = Shown.column = -1;
  Shown.cells.fill(ErasedCellKey());
  PlanCell erasedRaw = 0;
  Shown.rawKnown = ErasedRawCell(Shown.look, erasedRaw) ? RowBits(rows) : 0;
  Shown.raw.fill(erasedRaw);
  RowsToCheck = RowBits(rows);
}

// ---- size -------------------------------------------------------------------

void ReadSize() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    Terminal.lines = size.ws_row;
    Terminal.columns = size.ws_col;
    return;
  }
  const int lines = tigetnum("lines"), columns = tigetnum("cols");
  Terminal.lines = lines > 0 ? lines : 24;
  Terminal.columns = columns > 0 ? columns : 80;
}

// Puts the terminal in the program's hands: raw modes, the alternate screen,
// and nothing known of what it shows, so that the next update paints it
// whole. Armed for a signal before the alternate screen comes, so that a
// signal from then on gives it back.
void EnterProgramScreen() {
  if (ModesSaved) {
    const struct termios raw = RawModesFrom(SavedModes);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  Shown = ShownState{};
  Shown.cells.fill(UnknownCell);
  Terminal.lastShape = CursorShape::Hidden;
  Terminal.needFullRepaint = true;
  PrepareEmergencyBytes();
  EmergencyArmed = 1;
  std::string bytes = Terminal.s.smcup;
  if (Terminal.marginsAsked) {
    // Left and right margins on, and (the first time) the question whether
    // the terminal has them: its answer comes among the keys.
    bytes += MarginModeOn;
    if (!Terminal.marginsQueried) {
      bytes += MarginModeQuery;
      Terminal.marginsQueriedAt = std::chrono::steady_clock::now();
    }
    Terminal.marginsQueried = true;
  }
  WriteOut(bytes);
}

// After a stop the shell has had the terminal: it is taken again as at the
// start (the user's modes read afresh where they were given back for the
// stop, as the user may have changed them meanwhile), at the size it has now.
void FollowResume() {
  if (!TakeResumeNotice()) return;
  if (!EmergencyArmed && tcgetattr(STDIN_FILENO, &SavedModes) == 0) ModesSaved = true;
  ReadSize();
  EnterProgramScreen();
}

void FollowResize() {
  FollowResume();
  if (!TakeResizeNotice()) return;
  ReadSize();
  Shown.regionTop = Shown.regionBottom = -1;
  Shown.marginLeft = Shown.marginRight = -1;
  PrepareEmergencyBytes();
  Terminal.needFullRepaint = true;
}

bool LargeEnoughNow() { return Terminal.columns >= NeededColumns && Terminal.lines >= NeededRows; }

void SetCursorVisible(bool visible) {
  if (Shown.cursorVisible == static_cast<int>(visible)) return;
  const std::string& s = visible ? Terminal.s.cnorm : Terminal.s.civis;
  Out += s;
  // A terminal without the string keeps its cursor as it is.
  if (!s.empty()) Shown.cursorVisible = visible;
}

void ShowNotice() {
  Out.clear();
  EndAlternate();
  SetMargins(0, Terminal.columns - 1);
  Shown.look = NoLook;
  SetLook(PlainLook);
  Out += Terminal.s.clear;
  const std::string notice = TooSmallNotice(Terminal.columns, Terminal.lines);
  Out += notice.substr(0, static_cast<std::size_t>(Terminal.columns));
  Shown.row = Shown.column = -1;
  SetCursorVisible(false);
  WriteOut(Out);
  Terminal.showingNotice = true;
  Terminal.lastShape = CursorShape::Hidden;
}

CursorShape ShapeFromScanLines() {
  std::uint8_t start = 0, end = 0;
  BiosGetCursorType(start, end);
  if (start & 0x20) return CursorShape::Hidden;
  return start == 0 ? CursorShape::Block : CursorShape::Underline;
}

}  // namespace

// ---- pure helpers -------------------------------------------------------------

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

bool ColoursRefused(const char* noColourValue) { return noColourValue != nullptr && *noColourValue != '\0'; }

bool LocaleNameIsUtf8(std::string_view name) {
  // A name without a dot is taken as a codeset alone (LC_CTYPE=UTF-8, as
  // some systems set it and ssh passes it on).
  const std::size_t dot = name.find('.');
  std::string_view codeset = dot == std::string_view::npos ? name : name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string letters;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    letters.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return letters == "utf8";
}

std::string TooSmallNotice(int columns, int rows) {
  const std::string needed = std::to_string(NeededColumns) + " x " + std::to_string(NeededRows);
  const std::string found = std::to_string(columns) + " x " + std::to_string(rows);
  std::string notice = "rebill needs a terminal of at least " + needed + " (this one is " + found + ")";
  // On a very narrow terminal both sizes must still show.
  if (static_cast<int>(notice.size()) > columns) notice = "rebill needs " + needed + ", not " + found;
  return notice;
}

// ---- the terminal -----------------------------------------------------------

bool TerminalActive() { return Terminal.active; }

void TakeOverTerminal() {
  if (Terminal.active) return;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    RefuseTerminal("standard input and output must be a terminal");
  }
  SetCharacterLocale();
  Terminal.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') RefuseTerminal("the TERM environment variable is not set");

  ModesSaved = tcgetattr(STDIN_FILENO, &SavedModes) == 0;
  // Before the terminal changes, so that a signal finds it restorable.
  RegisterGiveBack(GiveBackTerminal, GiveBackTerminalFromSignal);
  InstallSignalHandlers();

  int error = 0;
  if (!Terminal.set_up && setupterm(term, STDOUT_FILENO, &error) != OK) {
    std::fprintf(stderr, "rebill: the terminal type \"%s\" is unknown\n", term);
    std::exit(1);
  }
  Terminal.set_up = true;
  ReadStrings();
  if (Terminal.s.cup.empty()) {
    // A terminal that cannot place its cursor cannot show a screen.
    std::fprintf(stderr, "rebill: the terminal type \"%s\" cannot place the cursor\n", term);
    std::exit(1);
  }
  ReadSize();
  Terminal.active = true;

  Terminal.colours = ChooseColourDepth();
  // A terminal without colours is the monochrome adapter.
  SetBiosVideoMode(Terminal.colours == ColourDepth::None ? MonochromeTextMode : ColourTextMode);
  PrepareLookStrings();
  PrepareLooks();
  PrepareGlyphs();

  const std::string kbs = Capability("kbs");
  Terminal.backspaceByte = kbs == "\b" ? 8 : 127;

  SetUpCursorShapes(term);
  SetUpMargins(term);
  PreparePlanCosts();
  Terminal.shapeChanged = false;
  Terminal.showingNotice = false;
  Terminal.bellPending = false;
  TakeWrittenVideoRows();
  RowsToCheck = RowBits(ScreenRows);
  for (std::string& address : CursorAddresses) address.clear();
  for (std::string& move : RightMoves) move.clear();
  for (std::string& move : LeftMoves) move.clear();
  EmergencyShapeNeeded = 0;
  EnterProgramScreen();
}

void ShowScreenOnTerminal(int column, int row) {
  if (!Terminal.active) return;
  FollowResize();
  if (!LargeEnoughNow()) {
    ShowNotice();
    return;
  }
  Out.clear();
  const std::uint8_t* cells = VideoMemoryToRead();
  const int rows = std::min(Terminal.lines, ScreenRows);
  RowsToCheck = (RowsToCheck | TakeWrittenVideoRows()) & RowBits(rows);
  MemoryCellsCopied = false;
  CursorShape shape = ShapeFromScanLines();
  if (row < 1 || row > rows || column < 1 || column > ScreenColumns) shape = CursorShape::Hidden;
  if (Terminal.showingNotice || Terminal.needFullRepaint) {
    Repaint(cells, rows);
    Terminal.showingNotice = false;
    Terminal.needFullRepaint = false;
  } else {
    ScrollWherePaying(cells, rows);
  }
  for (std::uint32_t check = RowsToCheck; check != 0; check &= check - 1) PatchRow(std::countr_zero(check), cells);
  EndAlternate();

  const bool becameVisible = shape != CursorShape::Hidden && Terminal.lastShape == CursorShape::Hidden;
  if (shape != CursorShape::Hidden) MoveTo(row - 1, column - 1);
  SetCursorVisible(shape != CursorShape::Hidden);

  // Showing the cursor may reset its shape (the Linux console's cnorm does),
  // so the shape is sent again whenever the cursor comes back.
  if (shape != CursorShape::Hidden && Terminal.shapeControl != ShapeControl::None &&
      (shape != Terminal.lastShape || becameVisible)) {
    Out += shape == CursorShape::Block ? Terminal.setShapeBlock : Terminal.setShapeUnderline;
    Terminal.shapeChanged = true;
    EmergencyShapeNeeded = 1;
  }
  Terminal.lastShape = shape;
  if (Terminal.bellPending) {
    Terminal.bellPending = false;
    Out += Terminal.s.bel;
  }
  WriteOut(Out);
}

void RingTerminalBell() {
  if (Terminal.active) Terminal.bellPending = true;
}

bool TerminalLargeEnough() {
  if (!Terminal.active) return true;
  FollowResize();
  return LargeEnoughNow();
}


KeyDecoderSettings TerminalKeySettings() {
  KeyDecoderSettings settings;
  settings.escapeDelay = EscapeDelayFromEnvironment(std::getenv("ESCDELAY"));
  settings.backspaceByte = Terminal.backspaceByte;
  settings.utf8Input = Terminal.utf8;
  settings.modeReport = NoteModeReport;
  return settings;
}

void AddTerminalKeySequences(KeyDecoder& decoder) {
  if (!Terminal.active) return;
  struct Named {
    const char* capability;
    DecodedKey key;
  };
  static const Named Keys[] = {
      {"kcuu1", DecodedKey::Scan(scan::Up)},     {"kcud1", DecodedKey::Scan(scan::Down)},
      {"kcuf1", DecodedKey::Scan(scan::Right)},  {"kcub1", DecodedKey::Scan(scan::Left)},
      {"khome", DecodedKey::Scan(scan::Home)},   {"kend", DecodedKey::Scan(scan::End)},
      {"kich1", DecodedKey::Scan(scan::Insert)}, {"kdch1", DecodedKey::Scan(scan::Delete)},
      {"kpp", DecodedKey::Scan(scan::PgUp)},     {"knp", DecodedKey::Scan(scan::PgDn)},
      {"kf1", DecodedKey::Scan(scan::F1 + 0)},   {"kf2", DecodedKey::Scan(scan::F1 + 1)},
      {"kf3", DecodedKey::Scan(scan::F1 + 2)},   {"kf4", DecodedKey::Scan(scan::F1 + 3)},
      {"kf5", DecodedKey::Scan(scan::F1 + 4)},   {"kf6", DecodedKey::Scan(scan::F1 + 5)},
      {"kf7", DecodedKey::Scan(scan::F1 + 6)},   {"kf8", DecodedKey::Scan(scan::F1 + 7)},
      {"kf9", DecodedKey::Scan(scan::F1 + 8)},   {"kf10", DecodedKey::Scan(scan::F1 + 9)},
      {"kf11", DecodedKey::Scan(scan::F11)},     {"kf12", DecodedKey::Scan(scan::F12)},
      {"kcbt", DecodedKey::Scan(scan::ShiftTab)},
  };
  for (const Named& k : Keys) {
    const std::string bytes = Capability(k.capability);
    if (!bytes.empty()) decoder.AddSequence(bytes, k.key);
  }
}

bool WaitForTerminalBytes(std::string& bytes, int timeoutMs) {
  struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {SignalWakeDescriptor(), POLLIN, 0}};
  const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  const int ready = poll(fds, count, timeoutMs);
  if (ready <= 0) return false;  // timed out, or interrupted by a signal
  if (count == 2 && (fds[1].revents & POLLIN)) {
    DrainSignalWake();
    return false;
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    EndWithoutShowing(HangUpExitCode);  // the terminal is gone
  }
  return false;
}

// An answer to the margins question still on its way would reach the shell
// as typed text after the program has ended: it is waited for, a tenth of
// a second at most and only within half a second of the question (a
// terminal that has not answered by then does not answer), and read away
// with any keys typed before it.
void TakeLateAnswer() {
  if (!Terminal.marginsQueried || Terminal.marginsAnswered) return;
  const auto end = std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
                            Terminal.marginsQueriedAt + std::chrono::milliseconds(500));
  std::string bytes;
  while (bytes.find("$y", bytes.find(MarginModeQuery.substr(0, 5))) == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (left <= 0 || poll(&input, 1, static_cast<int>(left)) <= 0) return;
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  Terminal.marginsAnswered = true;
}

void GiveBackTerminal() {
  if (!Terminal.active) return;
  TakeLateAnswer();
  Terminal.active = false;
  SetBiosVideoMode(ColourTextMode);
  EmergencyArmed = 0;
  std::string bytes = Terminal.s.sgr0;
  if (Terminal.marginsAsked) bytes += MarginModeOff;  // the margins go back to the full width with it
  if (Shown.regionTop != 0 || Shown.regionBottom != Terminal.lines - 1) bytes += FullRegion();
  // The cursor goes to the bottom-left corner, as a full-screen program leaves it.
  bytes += CursorTo(Terminal.lines - 1, 0);
  bytes += Terminal.s.cnorm;
  if (Terminal.shapeChanged) bytes += Terminal.resetShape;
  bytes += Terminal.s.rmcup;
  WriteOut(bytes);
  if (ModesSaved) tcsetattr(STDIN_FILENO, TCSADRAIN, &SavedModes);
}

void GiveBackTerminalFromSignal() noexcept {
  if (!EmergencyArmed) return;
  EmergencyArmed = 0;
  if (EmergencyShapeNeeded) {
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, EmergencyShapeReset, EmergencyShapeResetLength);
  }
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, EmergencyBytes, EmergencyLength);
  if (ModesSaved) tcsetattr(STDIN_FILENO, TCSANOW, &SavedModes);
}
