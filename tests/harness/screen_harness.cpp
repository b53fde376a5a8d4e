// The screen harness: starts a program on a pseudo-terminal (forkpty), feeds
// everything it writes into a libvterm screen of the same size, and answers
// questions about that screen. Positions are 1-based (column, row) like the
// program's own; libvterm's 0-based (row, col) appear only inside this file.
//
// Keys go out as the chosen TERM's terminal would send them: for xterm-like
// TERMs libvterm generates them (so the cursor-key mode the program set is
// followed); for the Linux console and rxvt the TERM's terminfo key strings
// are sent, since those terminals have sequences of their own. Whatever the
// emulated terminal answers (device reports) goes back to the program; with
// leftRightMargins off, its report of DECLRMM says it has no such mode.
#include "tests/harness/screen_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/runtime/cp437.h"
#include "tests/harness/term_info.h"

extern char** environ;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
  int r, g, b;
};

// The PC's 16 text colours, in PC order.
constexpr Rgb PcPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to PC order.
constexpr int PcFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int NearestPcColour(Rgb c) {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < 16; ++i) {
    const long dr = c.r - PcPalette[i].r, dg = c.g - PcPalette[i].g, db = c.b - PcPalette[i].b;
    const long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// xterm's colours 16..255: the 6 x 6 x 6 cube and the grey ramp. libvterm's
// own cube uses other levels than xterm's, and the program picks its entries
// for what real terminals show, so the entries are read back as xterm shows them.
Rgb XtermPaletteEntry(int index) {
  if (index >= 232) {
    const int v = 8 + 10 * (index - 232);
    return {v, v, v};
  }
  static constexpr int Levels[6] = {0, 95, 135, 175, 215, 255};
  const int n = index - 16;
  return {Levels[n / 36], Levels[(n / 6) % 6], Levels[n % 6]};
}

bool XtermLike(const std::string& term) {
  return term.rfind("xterm", 0) == 0 || term.rfind("tmux", 0) == 0 || term.rfind("screen", 0) == 0;
}

// The terminfo capability of each key the harness sends as the TERM's own string.
const std::vector<std::pair<Key, const char*>>& KeyCapabilities() {
  static const std::vector<std::pair<Key, const char*>> capabilities = {
      {Key::Up, "kcuu1"},     {Key::Down, "kcud1"},   {Key::Left, "kcub1"}, {Key::Right, "kcuf1"},
      {Key::Home, "khome"},   {Key::End, "kend"},     {Key::PgUp, "kpp"},   {Key::PgDn, "knp"},
      {Key::Insert, "kich1"}, {Key::Delete, "kdch1"}, {Key::F1, "kf1"},     {Key::F2, "kf2"},
      {Key::F3, "kf3"},       {Key::F4, "kf4"},       {Key::F5, "kf5"},     {Key::F6, "kf6"},
      {Key::F7, "kf7"},       {Key::F8, "kf8"},       {Key::F9, "kf9"},     {Key::F10, "kf10"},
      {Key::F11, "kf11"},     {Key::F12, "kf12"},
  };
  return capabilities;
}

}  // namespace

struct Session::Impl {
  Options options;
  TermInfo termInfo;
  std::string keyStrings[static_cast<int>(Key::CtrlC) + 1];  // the TERM's own key strings
  pid_t pid = -1;
  int master = -1;
  int endingSignal = 0;
  bool eof = false;     // the pty gave end of file: no program writes to it any more
  int exitCode = -1;    // set once the child has been reaped
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  std::string output;
  std::size_t fed = 0;  // how much of output the terminal has been given
  CursorState cursor;
  bool altScreen = false;

  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Impl*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: self->cursor.visible = value->boolean != 0; break;
      case VTERM_PROP_CURSORBLINK: self->cursor.blink = value->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE: self->cursor.shape = value->number; break;
      case VTERM_PROP_ALTSCREEN: self->altScreen = value->boolean != 0; break;
      default: break;
    }
    return 1;
  }

  // The emulated terminal's replies and the keys it generates go to the program.
  static void TerminalOutput(const char* bytes, std::size_t length, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string reply(bytes, length);
    if (!self->options.leftRightMargins) {
      // The report of DECLRMM's state says "not recognised" (0) instead.
      static const std::string report = "\x1b[?69;";
      for (std::size_t at = reply.find(report); at != std::string::npos;
           at = reply.find(report, at + 1)) {
        const std::size_t state = at + report.size();
        if (state < reply.size()) reply[state] = '0';
      }
    }
    self->Write(reply);
  }

  void Write(std::string_view bytes) {
    while (!bytes.empty() && master >= 0) {
      const ssize_t n = ::write(master, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the program is gone
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reaps the child if it has ended; true once it has.
  bool Reap() {
    if (exitCode >= 0 || pid < 0) return exitCode >= 0;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r != pid) return false;
    exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
               : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                     : 255;
    endingSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return true;
  }

  // Waits up to timeout for output, feeds what arrives to the terminal; true if any arrived.
  bool Pump(std::chrono::milliseconds timeout) {
    if (eof) return false;
    pollfd p{master, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return false;
    char buffer[8192];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
      eof = true;  // EIO: every holder of the terminal's other side has closed it
      return false;
    }
    output.append(buffer, static_cast<std::size_t>(n));
    // libvterm takes a character split between two reads for two bad ones:
    // the start of one cut off at the end waits for the next read.
    const std::size_t whole = output.size() - UnfinishedUtf8Tail(output);
    vterm_input_write(vt, output.data() + fed, whole - fed);
    fed = whole;
    vterm_screen_flush_damage(screen);
    return true;
  }

  VTermScreenCell ScreenCellAt(int column, int row) const {
    VTermScreenCell cell{};
    int rows = 0, columns = 0;
    vterm_get_size(vt, &rows, &columns);
    if (column >= 1 && column <= columns && row >= 1 && row <= rows) {
      vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
    }
    return cell;
  }

  int PcColour(VTermColor colour, bool isDefault) const {
    if (isDefault) return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
      const int index = colour.indexed.idx;
      if (index < 8) return PcFromAnsi[index];
      if (index < 16) return PcFromAnsi[index - 8] + 8;
      return NearestPcColour(XtermPaletteEntry(index));
    }
    return NearestPcColour({colour.rgb.red, colour.rgb.green, colour.rgb.blue});
  }
};

Session::Session(std::vector<std::string> argv, Options options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.options = std::move(options);
  std::vector<const char*> names;
  for (const auto& entry : KeyCapabilities()) names.push_back(entry.second);
  s.termInfo = ReadTermInfo(s.options.term, names);
  for (std::size_t i = 0; i < KeyCapabilities().size(); ++i)
    s.keyStrings[static_cast<int>(KeyCapabilities()[i].first)] = s.termInfo.keys[i];

  s.vt = vterm_new(s.options.rows, s.options.columns);
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, &Impl::TerminalOutput, &s);
  s.screen = vterm_obtain_screen(s.vt);
  s.state = vterm_obtain_state(s.vt);
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = &Impl::SetTermProp;
    return c;
  }();
  vterm_screen_set_callbacks(s.screen, &callbacks, &s);
  vterm_screen_enable_altscreen(s.screen, 1);
  vterm_screen_reset(s.screen, 1);
  s.cursor = CursorState{};  // the reset announced libvterm's defaults: start from "nothing set"
  s.altScreen = false;

  // The child's environment and arguments, made before fork.
  std::vector<std::string> environment;
  auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    // NO_COLOR from the caller's own environment would turn every run monochrome.
    if (name == "TERM" || name == "LANG" || name.rfind("LC_", 0) == 0 || name == "COLUMNS" ||
        name == "LINES" || name == "NO_COLOR")
      return true;
    for (const std::string& extra : s.options.environment)
      if (extra.substr(0, extra.find('=')) == name) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!overridden(*e)) environment.emplace_back(*e);
  environment.push_back("TERM=" + s.options.term);
  environment.push_back("LANG=" + s.options.locale);
  environment.push_back("LC_ALL=" + s.options.locale);
  for (const std::string& extra : s.options.environment) environment.push_back(extra);
  std::vector<char*> envp, args;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (args.size() < 2) throw std::invalid_argument("Session needs a program to run");

  winsize size{};
  size.ws_row = static_cast<unsigned short>(s.options.rows);
  size.ws_col = static_cast<unsigned short>(s.options.columns);
  s.pid = ::forkpty(&s.master, nullptr, nullptr, &size);
  if (s.pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (s.pid == 0) {
    if (!s.options.workingDirectory.empty() && ::chdir(s.options.workingDirectory.c_str()) != 0)
      ::_exit(126);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::fcntl(s.master, F_SETFD, FD_CLOEXEC);
}

Session::~Session() {
  Impl& s = *impl_;
  if (s.pid > 0 && !s.Reap()) {
    ::kill(s.pid, SIGKILL);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
  }
  if (s.master >= 0) ::close(s.master);
  if (s.vt != nullptr) vterm_free(s.vt);
}

void Session::Type(std::string_view text) { impl_->Write(text); }

void Session::SendBytes(std::string_view bytes) { impl_->Write(bytes); }

void Session::Press(Key key) {
  Impl& s = *impl_;
  switch (key) {
    case Key::Enter: s.Write("\r"); return;
    case Key::Esc: s.Write("\x1b"); return;
    case Key::Tab: s.Write("\t"); return;
    case Key::CtrlC: s.Write("\x03"); return;
    case Key::Backspace: s.Write(s.termInfo.backspace); return;
    case Key::CtrlBackspace: s.Write(s.termInfo.backspace == "\x08" ? "\x7f" : "\x08"); return;
    default: break;
  }
  const std::string& own = s.keyStrings[static_cast<int>(key)];
  if (!XtermLike(s.options.term) && !own.empty()) {
    s.Write(own);
    return;
  }
  VTermKey vkey = VTERM_KEY_NONE;
  switch (key) {
    case Key::Up: vkey = VTERM_KEY_UP; break;
    case Key::Down: vkey = VTERM_KEY_DOWN; break;
    case Key::Left: vkey = VTERM_KEY_LEFT; break;
    case Key::Right: vkey = VTERM_KEY_RIGHT; break;
    case Key::Home: vkey = VTERM_KEY_HOME; break;
    case Key::End: vkey = VTERM_KEY_END; break;
    case Key::PgUp: vkey = VTERM_KEY_PAGEUP; break;
    case Key::PgDn: vkey = VTERM_KEY_PAGEDOWN; break;
    case Key::Insert: vkey = VTERM_KEY_INS; break;
    case Key::Delete: vkey = VTERM_KEY_DEL; break;
    default:
      vkey = static_cast<VTermKey>(
          VTERM_KEY_FUNCTION(static_cast<int>(key) - static_cast<int>(Key::F1) + 1));
      break;
  }
  vterm_keyboard_key(s.vt, vkey, VTERM_MOD_NONE);  // the sequence arrives through TerminalOutput
}

void Session::Resize(int columns, int rows) {
  Impl& s = *impl_;
  s.options.columns = columns;
  s.options.rows = rows;
  vterm_set_size(s.vt, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(s.master, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the program
}

void Session::Signal(int signalNumber) {
  if (impl_->pid > 0 && impl_->exitCode < 0) ::kill(impl_->pid, signalNumber);
}

void Session::WriteAside(std::string_view bytes) {
  const int slave = ::open(::ptsname(impl_->master), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open the terminal's program side");
  while (!bytes.empty()) {
    const ssize_t n = ::write(slave, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(slave);
}

int Session::UnreadInput() const {
  // The program's side of the terminal holds what it has not read yet.
  const int slave = ::open(::ptsname(impl_->master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return 0;
  int pending = 0;
  if (::ioctl(slave, FIONREAD, &pending) != 0) pending = 0;
  ::close(slave);
  return pending;
}

// How long the program must stay silent before a screen counts as settled.
constexpr std::chrono::milliseconds SettleQuiet{25};

bool Session::WaitFor(const std::function<bool(const Session&)>& condition,
                      std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (true) {
    while (impl_->Pump(0ms)) {
    }  // take in everything already written before judging the screen
    if (condition(*this)) {
      // The screen must also have settled: a frame can arrive in several
      // reads (text first, the cursor last), so what the test reads next
      // must not be half of one. Quiet for a short spell ends the wait.
      if (Clock::now() >= end || !impl_->Pump(SettleQuiet)) return true;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms || impl_->eof) return false;
    impl_->Pump(std::min(left, std::chrono::milliseconds(50)));
  }
}

bool Session::WaitForText(int column, int row, std::string_view text,
                          std::chrono::milliseconds deadline) {
  const int last = column + static_cast<int>(text.size()) - 1;
  return WaitFor([&](const Session& s) { return s.Text(row, column, last) == text; }, deadline);
}

int Session::WaitForExit(std::chrono::milliseconds deadline) {
  Impl& s = *impl_;
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (!s.eof) {
      s.Pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()),
                      50ms));
      continue;
    }
    if (s.Reap()) return s.exitCode;
    std::this_thread::sleep_for(
        1ms);  // the terminal is closed; the child is about to become reapable
  }
  return s.Reap() && s.eof ? s.exitCode : -1;
}

bool Session::Running() const { return !impl_->Reap(); }

int Session::EndingSignal() const { return impl_->Reap() ? impl_->endingSignal : 0; }

bool Session::LineMode() const {
  termios modes{};
  if (::tcgetattr(impl_->master, &modes) != 0) return false;
  return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO) && (modes.c_lflag & ISIG);
}

Cell Session::At(int column, int row) const {
  const Impl& s = *impl_;
  const VTermScreenCell vcell = s.ScreenCellAt(column, row);
  Cell cell;
  cell.codepoint = vcell.chars[0] == 0 ? U' ' : static_cast<char32_t>(vcell.chars[0]);
  if (!Cp437FromUnicode(cell.codepoint, cell.ch)) cell.ch = '?';
  cell.bold = vcell.attrs.bold != 0;
  cell.underline = vcell.attrs.underline != 0;
  cell.reverse = vcell.attrs.reverse != 0;
  cell.fg = s.PcColour(vcell.fg, VTERM_COLOR_IS_DEFAULT_FG(&vcell.fg));
  cell.bg = s.PcColour(vcell.bg, VTERM_COLOR_IS_DEFAULT_BG(&vcell.bg));
  // An 8-colour terminal shows the bright foregrounds as bold.
  if (s.termInfo.colours > 0 && s.termInfo.colours < 16 && cell.bold && cell.fg >= 0 && cell.fg < 8)
    cell.fg += 8;
  return cell;
}

std::string Session::Text(int row, int fromColumn, int toColumn) const {
  if (toColumn < 0 || toColumn > impl_->options.columns) toColumn = impl_->options.columns;
  std::string text;
  for (int column = std::max(fromColumn, 1); column <= toColumn; ++column)
    text += static_cast<char>(At(column, row).ch);
  return text;
}

std::string Session::Dump() const {
  std::string dump;
  for (int row = 1; row <= impl_->options.rows; ++row) {
    std::string line;
    for (int column = 1; column <= impl_->options.columns; ++column)
      AppendUtf8(line, At(column, row).codepoint);
    line.erase(line.find_last_not_of(' ') + 1);
    dump += line;
    dump += '\n';
  }
  return dump;
}

CursorState Session::Cursor() const {
  CursorState cursor = impl_->cursor;
  VTermPos position{};
  vterm_state_get_cursorpos(impl_->state, &position);
  cursor.column = position.col + 1;
  cursor.row = position.row + 1;
  return cursor;
}

int Session::Columns() const { return impl_->options.columns; }

int Session::Rows() const { return impl_->options.rows; }

bool Session::AltScreen() const { return impl_->altScreen; }

const std::string& Session::Output() const { return impl_->output; }

}  // namespace harness
