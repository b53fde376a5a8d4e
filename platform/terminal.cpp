// The terminal behind the console: curses (ncursesw) for terminfo and for
// sending only what changed, raw key bytes for our own decoder, the cursor's
// shape, the small-terminal notice, and giving everything back at the end.
//
// Coordinates: the screen's absolute cells (column 1..80, row 1..25) map to
// the terminal's top-left area, curses row r - 1 and column c - 1. Cells
// beyond the 80 x 25 area stay blank. See terminal.h for what is shown how.
#include "platform/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string_view>

#include "platform/cp437.h"
#include "platform/video.h"

namespace {

constexpr int NeededColumns = ScreenColumns;
constexpr int NeededRows = ScreenRows - 1;  // the 25th row may be missing
constexpr int HangUpExitCode = 128 + 1;

enum class ColourDepth { None, Eight, Sixteen, Palette256 };
enum class CursorShape { Hidden, Underline, Block };
enum class ShapeControl { None, Decscusr, LinuxConsole };

struct TerminalState {
  bool active = false;
  SCREEN* screen = nullptr;
  bool utf8 = false;
  ColourDepth colours = ColourDepth::None;
  std::map<int, short> pairs;  // (terminal fg << 16 | terminal bg) -> colour pair
  short nextPair = 1;
  ShapeControl shapeControl = ShapeControl::None;
  std::string setShapeBlock, setShapeUnderline, resetShape;
  bool shapeChanged = false;
  CursorShape lastShape = CursorShape::Hidden;
  bool bellPending = false;
  bool showingNotice = false;
  bool needFullRepaint = false;
  std::uint8_t backspaceByte = 127;
};

TerminalState Terminal;

// Prepared for the crash handler, which may only write and tcsetattr.
struct termios SavedModes;
bool ModesSaved = false;
char EmergencyBytes[512];
std::size_t EmergencyLength = 0;
char EmergencyShapeReset[32];
std::size_t EmergencyShapeResetLength = 0;
volatile sig_atomic_t EmergencyShapeNeeded = 0;
volatile sig_atomic_t EmergencyArmed = 0;

// A terminfo string, or "" when the terminal has none.
std::string Capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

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

void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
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

void PrepareEmergencyBytes() {
  const std::string bytes =
      WithoutPadding(Capability("sgr0") + Capability("cnorm") + Capability("rmcup"));
  EmergencyLength = std::min(bytes.size(), sizeof EmergencyBytes);
  std::memcpy(EmergencyBytes, bytes.data(), EmergencyLength);
  EmergencyShapeResetLength = std::min(Terminal.resetShape.size(), sizeof EmergencyShapeReset);
  std::memcpy(EmergencyShapeReset, Terminal.resetShape.data(), EmergencyShapeResetLength);
}

[[noreturn]] void RefuseTerminal(const char* message) {
  std::fprintf(stderr, "rebill: %s\n", message);
  std::exit(1);
}

// ---- colours --------------------------------------------------------------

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

// The colour pair for a terminal foreground and background; -1 when the
// terminal has no more pairs.
int PairFor(int fg, int bg) {
  const int key = (fg << 16) | bg;
  if (auto it = Terminal.pairs.find(key); it != Terminal.pairs.end()) return it->second;
  if (Terminal.nextPair >= COLOR_PAIRS || Terminal.nextPair >= SHRT_MAX) return -1;
  const short pair = Terminal.nextPair++;
  init_pair(pair, static_cast<short>(fg), static_cast<short>(bg));
  Terminal.pairs[key] = pair;
  return pair;
}

// ---- characters -------------------------------------------------------------

// The line-drawing character standing for a code page 437 byte where the
// locale cannot show its glyph; 0 when there is none.
chtype LineDrawingFor(std::uint8_t ch) {
  switch (ch) {
    case 179: case 186: return ACS_VLINE;
    case 196: case 205: return ACS_HLINE;
    case 218: case 201: case 213: case 214: return ACS_ULCORNER;
    case 191: case 187: case 184: case 183: return ACS_URCORNER;
    case 192: case 200: case 212: case 211: return ACS_LLCORNER;
    case 217: case 188: case 190: case 189: return ACS_LRCORNER;
    case 195: case 204: case 198: case 199: return ACS_LTEE;
    case 180: case 185: case 181: case 182: return ACS_RTEE;
    case 194: case 203: case 209: case 210: return ACS_TTEE;
    case 193: case 202: case 207: case 208: return ACS_BTEE;
    case 197: case 206: case 215: case 216: return ACS_PLUS;
    case 176: return ACS_BOARD;
    case 177: case 178: return ACS_CKBOARD;
    case 219: case 220: case 221: case 222: case 223: return ACS_BLOCK;
    case 24: case 30: return ACS_UARROW;
    case 25: case 31: return ACS_DARROW;
    case 26: case 16: return ACS_RARROW;
    case 27: case 17: return ACS_LARROW;
    case 4: return ACS_DIAMOND;
    case 7: case 249: case 250: case 254: return ACS_BULLET;
    case 248: return ACS_DEGREE;
    case 241: return ACS_PLMINUS;
    case 242: return ACS_GEQUAL;
    case 243: return ACS_LEQUAL;
    case 227: return ACS_PI;
    case 156: return ACS_STERLING;
    default: return 0;
  }
}

// A plain ASCII stand-in for a byte the locale cannot show.
char StandInFor(std::uint8_t ch) {
  static constexpr std::string_view Letters = "CueaaaaceeeiiiAAE??ooouuyOUc?YPfaiounN";  // 128..165
  if (ch >= 128 && ch < 128 + Letters.size()) return Letters[ch - 128];
  if (ch == 0 || ch == 255) return ' ';
  return '?';
}

void DrawCell(int y, int x, std::uint8_t ch, std::uint8_t attr) {
  attr_t look = A_NORMAL;
  int pair = 0;
  bool blank = ch == 0 || ch == 255;
  if (Terminal.colours == ColourDepth::None) {
    const MonochromeLook m = MonochromeLookOf(attr);
    if (m.invisible) blank = true;
    if (m.reverse) look |= A_REVERSE;
    if (m.underline) look |= A_UNDERLINE;
    if (m.bold) look |= A_BOLD;
    if (m.blink && !m.invisible) look |= A_BLINK;
  } else {
    bool bold = false, unused = false;
    const int fg = TerminalColour(attr & 0x0F, bold);
    const int bg = TerminalColour((attr >> 4) & 0x07, unused);
    if (bold) look |= A_BOLD;
    if (attr & 0x80) look |= A_BLINK;
    pair = PairFor(fg, bg);
    if (pair < 0) {
      // Out of colour pairs: a glyph in its own background colour is a blank
      // in any pair with that background.
      pair = fg == bg ? PairFor(bg == 0 ? 7 : 0, bg) : 0;
      if (fg == bg) blank = true;
      if (pair < 0) pair = 0;
    }
  }

  wchar_t text[2] = {L' ', 0};
  if (!blank) {
    if (ch >= 0x20 && ch < 0x7F) {
      text[0] = static_cast<wchar_t>(ch);
    } else if (Terminal.utf8) {
      text[0] = static_cast<wchar_t>(UnicodeFromCp437(ch));
    } else if (chtype acs = LineDrawingFor(ch); acs != 0) {
      text[0] = static_cast<wchar_t>(acs & A_CHARTEXT);
      look |= acs & A_ATTRIBUTES & ~A_COLOR;
    } else {
      // The locale's own character set may still hold the glyph (ISO 8859-1).
      char narrow[MB_LEN_MAX];
      std::mbstate_t state{};
      const wchar_t wide = static_cast<wchar_t>(UnicodeFromCp437(ch));
      text[0] = std::wcrtomb(narrow, wide, &state) == 1 ? wide : static_cast<wchar_t>(StandInFor(ch));
    }
  }
  cchar_t cell;
  setcchar(&cell, text, look, static_cast<short>(pair), nullptr);
  mvwadd_wch(stdscr, y, x, &cell);
}

// ---- size -------------------------------------------------------------------

void FollowResize() {
  if (!TakeResizeNotice()) return;
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  Terminal.needFullRepaint = true;
}

bool LargeEnoughNow() { return COLS >= NeededColumns && LINES >= NeededRows; }

void ShowNotice() {
  werase(stdscr);
  const std::string notice = TooSmallNotice(COLS, LINES);
  mvwaddnstr(stdscr, 0, 0, notice.c_str(), COLS);
  curs_set(0);
  wnoutrefresh(stdscr);
  doupdate();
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
  std::setlocale(LC_CTYPE, "");
  Terminal.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') RefuseTerminal("the TERM environment variable is not set");

  ModesSaved = tcgetattr(STDIN_FILENO, &SavedModes) == 0;
  // Before curses starts, so that it leaves SIGINT, SIGTERM and SIGWINCH to us.
  InstallSignalHandlers();

  Terminal.screen = newterm(nullptr, stdout, stdin);
  if (Terminal.screen == nullptr) {
    std::fprintf(stderr, "rebill: the terminal type \"%s\" is unknown\n", term);
    std::exit(1);
  }
  set_term(Terminal.screen);
  if (Capability("cup").empty()) {
    // A terminal that cannot place its cursor cannot show a screen.
    endwin();
    delscreen(Terminal.screen);
    Terminal.screen = nullptr;
    std::fprintf(stderr, "rebill: the terminal type \"%s\" cannot place the cursor\n", term);
    std::exit(1);
  }
  Terminal.active = true;
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);
  intrflush(stdscr, FALSE);
  typeahead(-1);  // curses never reads the keyboard; we do
  // Eight-bit input, as raw() may leave the eighth bit stripped.
  struct termios modes {};
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | ICRNL | IGNCR | IXON | IXOFF);
    modes.c_cflag = (modes.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }

  Terminal.colours = ColourDepth::None;
  if (has_colors() && start_color() == OK) {
    if (COLORS >= 256) {
      Terminal.colours = ColourDepth::Palette256;
    } else if (COLORS >= 16) {
      Terminal.colours = ColourDepth::Sixteen;
    } else if (COLORS >= 8) {
      Terminal.colours = ColourDepth::Eight;
    }
  }
  Terminal.pairs.clear();
  Terminal.nextPair = 1;

  const std::string kbs = Capability("kbs");
  Terminal.backspaceByte = kbs == "\b" ? 8 : 127;

  SetUpCursorShapes(term);
  Terminal.shapeChanged = false;
  Terminal.lastShape = CursorShape::Hidden;
  Terminal.showingNotice = false;
  Terminal.needFullRepaint = true;
  Terminal.bellPending = false;
  PrepareEmergencyBytes();
  EmergencyShapeNeeded = 0;
  EmergencyArmed = 1;
}

void ShowScreenOnTerminal(int column, int row) {
  if (!Terminal.active) return;
  FollowResize();
  if (!LargeEnoughNow()) {
    ShowNotice();
    return;
  }
  if (Terminal.showingNotice || Terminal.needFullRepaint) {
    werase(stdscr);
    clearok(curscr, TRUE);
    Terminal.showingNotice = false;
    Terminal.needFullRepaint = false;
  }
  const std::uint8_t* cells = VideoMemory();
  const int rows = LINES < ScreenRows ? LINES : ScreenRows;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < ScreenColumns; ++x) {
      const std::uint8_t* cell = cells + 2 * (y * ScreenColumns + x);
      DrawCell(y, x, cell[0], cell[1]);
    }
  }

  CursorShape shape = ShapeFromScanLines();
  if (row < 1 || row > rows || column < 1 || column > ScreenColumns) shape = CursorShape::Hidden;
  if (shape != CursorShape::Hidden) wmove(stdscr, row - 1, column - 1);
  const bool becameVisible = shape != CursorShape::Hidden && Terminal.lastShape == CursorShape::Hidden;
  curs_set(shape == CursorShape::Hidden ? 0 : 1);
  wnoutrefresh(stdscr);
  doupdate();

  // Showing the cursor may reset its shape (the Linux console's cnorm does),
  // so the shape is sent again whenever the cursor comes back.
  if (shape != CursorShape::Hidden && Terminal.shapeControl != ShapeControl::None &&
      (shape != Terminal.lastShape || becameVisible)) {
    WriteAll(shape == CursorShape::Block ? Terminal.setShapeBlock : Terminal.setShapeUnderline);
    Terminal.shapeChanged = true;
    EmergencyShapeNeeded = 1;
  }
  Terminal.lastShape = shape;
  if (Terminal.bellPending) {
    Terminal.bellPending = false;
    beep();
  }
}

void RingTerminalBell() {
  if (Terminal.active) Terminal.bellPending = true;
}

bool TerminalLargeEnough() {
  if (!Terminal.active) return true;
  FollowResize();
  return LargeEnoughNow();
}

bool TerminalIsMonochrome() { return Terminal.active && Terminal.colours == ColourDepth::None; }

KeyDecoderSettings TerminalKeySettings() {
  KeyDecoderSettings settings;
  settings.escapeDelay = EscapeDelayFromEnvironment(std::getenv("ESCDELAY"));
  settings.backspaceByte = Terminal.backspaceByte;
  settings.utf8Input = Terminal.utf8;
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

void GiveBackTerminal() {
  if (!Terminal.active) return;
  Terminal.active = false;
  EmergencyArmed = 0;
  curs_set(1);
  endwin();
  if (Terminal.shapeChanged) WriteAll(Terminal.resetShape);
  if (ModesSaved) tcsetattr(STDIN_FILENO, TCSADRAIN, &SavedModes);
  delscreen(Terminal.screen);
  Terminal.screen = nullptr;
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
