// The terminal session behind the console: taking the terminal over
// (locale, terminfo, raw modes, the alternate screen, the looks and glyphs
// worked out once), following a resize and a resume after a stop, the raw
// key bytes and the key decoder's settings, and giving everything back at
// the end, at a stop or, with bytes prepared in advance, at a crash. What
// the terminal shows is the screen update's (screen_update.cpp); the
// strings, looks and glyphs are read and worked out by terminfo_strings.cpp,
// terminal_looks.cpp and terminal_glyphs.cpp into the shared state
// (terminal_state.h). All of them lie beneath the session, which drives
// them; they write through terminal_output.h.
//
// Coordinates: the terminal's size in lines and columns; rows and columns
// named here are the terminal's, 0-based. See terminal.h for what is shown
// how.
//
// Margins (DECLRMM, mode 69, and DECSLRM, CSI left;right s) are switched on
// and asked for (DECRQM) on TERMs of xterm's kind when the terminal is
// taken, and used once the terminal's answer says the mode is set: others
// of that kind that do not have them answer so, or not at all. Wherever the
// terminal is given back (the end, a stop, a crash) the mode goes off,
// which sets the margins to the full width again; it comes on again when
// the terminal is taken back. The question is followed by a request for the
// terminal's attributes, which every terminal of that kind answers, in
// order: once that answer is in, nothing more is on its way and an orderly
// end leaves at once; before, an answer still on its way is waited for
// briefly and read, so that the shell does not get it.
#include "platform/terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/runtime/runtime.h"
#include "platform/terminal/screen_update.h"
#include "platform/terminal/terminal_glyphs.h"
#include "platform/terminal/terminal_looks.h"
#include "platform/terminal/terminal_output.h"
#include "platform/terminal/terminal_state.h"
#include "platform/terminal/terminfo_strings.h"
#include "platform/terminal/video.h"

// From <term.h>, which also defines a macro for every capability name.
extern "C" int setupterm(const char* term, int fd, int* error);

namespace {

constexpr int NeededColumns = ScreenColumns;
constexpr int NeededRows = ScreenRows - 1;  // the 25th row may be missing
constexpr int HangUpExitCode = 128 + 1;

// DECLRMM on and off, and DECRQM asking for its state.
constexpr std::string_view MarginModeOn = "\033[?69h", MarginModeOff = "\033[?69l", MarginModeQuery = "\033[?69$p";
// The primary device attributes request, asked right after the margins
// question: every terminal of xterm's kind answers it, and in order, so its
// answer tells that no answer to the margins question is still to come.
constexpr std::string_view AttributesQuery = "\033[c";

// The user's terminal modes, and the bytes that give the terminal back,
// prepared for the crash handler, which may only write and tcsetattr: plain
// arrays and flags, read by the handler at any moment.
struct EmergencyState {
  struct termios modes{};
  bool modesSaved = false;
  char bytes[512]{};
  std::size_t length = 0;
  char shapeReset[32]{};
  std::size_t shapeResetLength = 0;
  volatile sig_atomic_t armed = 0;
};

constinit EmergencyState Emergency;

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

// The terminal's report of its attributes, which comes among the keys after
// its answer to the margins question, if it gives one.
void NoteAttributesReport() {
  if (!Terminal.marginsQueried) return;
  Terminal.attributesAnswered = true;
  Terminal.marginsAnswered = true;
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
// The bytes that give the terminal back, for the crash handler; made again
// after a resize, as the scroll region's reset names the number of lines.
void PrepareEmergencyBytes() {
  const sig_atomic_t armed = Emergency.armed;
  Emergency.armed = 0;
  const std::string bytes = Terminal.s.sgr0 + std::string(Terminal.marginsAsked ? MarginModeOff : "") + FullRegion() +
                            Terminal.s.cnorm + Terminal.s.rmcup;
  Emergency.length = std::min(bytes.size(), sizeof Emergency.bytes);
  std::memcpy(Emergency.bytes, bytes.data(), Emergency.length);
  Emergency.shapeResetLength = std::min(Terminal.resetShape.size(), sizeof Emergency.shapeReset);
  std::memcpy(Emergency.shapeReset, Terminal.resetShape.data(), Emergency.shapeResetLength);
  Emergency.armed = armed;
}

// A terminal the program cannot work on ends the run as any failure does,
// with its one line on stderr and exit code 1.
[[noreturn]] void RefuseTerminal(const std::string& message) { EndProgramWithReport(1, "rebill: " + message); }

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
  if (Emergency.modesSaved) {
    const struct termios raw = RawModesFrom(Emergency.modes);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  Shown = ShownState{};
  Shown.cells.fill(UnknownCell);
  Terminal.lastShape = CursorShape::Hidden;
  Terminal.needFullRepaint = true;
  PrepareEmergencyBytes();
  Emergency.armed = 1;
  std::string bytes = Terminal.s.smcup;
  if (Terminal.marginsAsked) {
    // Left and right margins on, and (the first time) the question whether
    // the terminal has them: its answer comes among the keys.
    bytes += MarginModeOn;
    if (!Terminal.marginsQueried) {
      bytes += MarginModeQuery;
      bytes += AttributesQuery;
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
  if (!Emergency.armed && tcgetattr(STDIN_FILENO, &Emergency.modes) == 0) Emergency.modesSaved = true;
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

}  // namespace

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

// The terminal keeps nothing of what it showed: the next update paints it
// whole, as after a resume.
void RedrawWholeTerminal() {
  if (!Terminal.active) return;
  if (Emergency.modesSaved) {
    const struct termios raw = RawModesFrom(Emergency.modes);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  Shown.regionTop = Shown.regionBottom = -1;
  Shown.row = Shown.column = -1;
  Shown.cursorVisible = -1;
  Terminal.lastShape = CursorShape::Hidden;
  Terminal.needFullRepaint = true;
}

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

  Emergency.modesSaved = tcgetattr(STDIN_FILENO, &Emergency.modes) == 0;
  // Before the terminal changes, so that a signal finds it restorable.
  RegisterGiveBack(GiveBackTerminal, GiveBackTerminalFromSignal);
  InstallSignalHandlers();

  int error = 0;
  if (!Terminal.set_up && setupterm(term, STDOUT_FILENO, &error) != OK) {
    RefuseTerminal("the terminal type \"" + std::string(term) + "\" is unknown");
  }
  Terminal.set_up = true;
  ReadStrings();
  if (Terminal.s.cup.empty()) {
    // A terminal that cannot place its cursor cannot show a screen.
    RefuseTerminal("the terminal type \"" + std::string(term) + "\" cannot place the cursor");
  }
  ReadSize();
  Terminal.active = true;

  Terminal.colours = ChooseColourDepth();
  // A terminal without colours is the monochrome adapter.
  SetBiosVideoMode(Terminal.colours == ColourDepth::None ? MonochromeTextMode : ColourTextMode);
  PrepareLooks();
  PrepareGlyphs();

  const std::string kbs = Capability("kbs");
  Terminal.backspaceByte = kbs == "\b" ? 8 : 127;

  SetUpCursorShapes(term);
  SetUpMargins(term);
  Terminal.showingNotice = false;
  Terminal.bellPending = false;
  PrepareScreenUpdate();
  ForgetCursorShapeSent();
  EnterProgramScreen();
}

void ShowScreenOnTerminal(int column, int row) {
  if (!Terminal.active) return;
  FollowResize();
  if (!LargeEnoughNow()) {
    ShowTooSmallNotice(TooSmallNotice(Terminal.columns, Terminal.lines));
    return;
  }
  SendScreenUpdate(column, row);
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
  settings.attributesReport = NoteAttributesReport;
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
  // A signal noted wakes the wait; key bytes there as well are read all the
  // same, so that a look that was woken never leaves typed bytes behind.
  if (count == 2 && (fds[1].revents & POLLIN)) DrainSignalWake();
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

// An answer to the margins question or the attributes request still on
// its way would reach the shell as typed text after the program has ended.
// Once the attributes report has come among the keys nothing more comes,
// and nothing is waited for; otherwise the report is waited for, a tenth
// of a second at most and only within half a second of the question (a
// terminal that has not answered by then does not answer), and read away
// with any keys typed before it.
namespace {

// True when bytes hold a report of the terminal's attributes (CSI ? numbers c).
bool HoldsAttributesReport(std::string_view bytes) {
  for (std::size_t at = bytes.find("\033[?"); at != std::string_view::npos;
       at = bytes.find("\033[?", at + 1)) {
    std::size_t i = at + 3;
    while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) ++i;
    if (i < bytes.size() && i > at + 3 && bytes[i] == 'c') return true;
  }
  return false;
}

void TakeLateAnswer() {
  if (!Terminal.marginsQueried || Terminal.attributesAnswered) return;
  const auto end = std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
                            Terminal.marginsQueriedAt + std::chrono::milliseconds(500));
  std::string bytes;
  while (!HoldsAttributesReport(bytes)) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (left <= 0 || poll(&input, 1, static_cast<int>(left)) <= 0) return;
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  Terminal.marginsAnswered = true;
  Terminal.attributesAnswered = true;
}

}  // namespace

void GiveBackTerminal() {
  if (!Terminal.active) return;
  TakeLateAnswer();
  Terminal.active = false;
  SetBiosVideoMode(ColourTextMode);
  Emergency.armed = 0;
  std::string bytes = Terminal.s.sgr0;
  if (Terminal.marginsAsked) bytes += MarginModeOff;  // the margins go back to the full width with it
  if (Shown.regionTop != 0 || Shown.regionBottom != Terminal.lines - 1) bytes += FullRegion();
  // The cursor goes to the bottom-left corner, as a full-screen program leaves it.
  bytes += CursorTo(Terminal.lines - 1, 0);
  bytes += Terminal.s.cnorm;
  if (CursorShapeSent()) bytes += Terminal.resetShape;
  bytes += Terminal.s.rmcup;
  WriteOut(bytes);
  if (Emergency.modesSaved) tcsetattr(STDIN_FILENO, TCSADRAIN, &Emergency.modes);
}

void GiveBackTerminalFromSignal() noexcept {
  if (!Emergency.armed) return;
  Emergency.armed = 0;
  if (CursorShapeSent()) {
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, Emergency.shapeReset, Emergency.shapeResetLength);
  }
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, Emergency.bytes, Emergency.length);
  if (Emergency.modesSaved) tcsetattr(STDIN_FILENO, TCSANOW, &Emergency.modes);
}
