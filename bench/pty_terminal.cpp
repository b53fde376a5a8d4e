// A program on a pseudo-terminal, read back through libvterm: the child's
// start (forkpty, a fixed environment), the keys written to it, its output
// read with a time stamp per read and fed to a libvterm screen of 80 x 25,
// and the screen's cells and cursor for the benchmark's conditions. Rows
// and columns count from 0, as libvterm counts them.
#include "bench/pty_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "platform/runtime/cp437.h"

namespace pty_terminal {

// Libvterm is set up whole before the fork, so the child's first output already finds a reset
// screen. Libvterm keeps the pointers to this object and to callbacks_, so the object must stay at
// its address while vt_ lives.
Program::Program(const std::vector<std::string>& argv, const std::string& folder,
                 const std::string& term, bool margins)
    : margins_(margins) {
  vt_ = vterm_new(Rows, Columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Program::Answer, this);
  screen_ = vterm_obtain_screen(vt_);
  callbacks_.settermprop = &Program::TermProp;
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  // Without this, libvterm would draw a full-screen program's alternate screen over the normal one
  // instead of in a buffer of its own.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  // This list is the child's whole environment: execve passes it alone and nothing of the
  // benchmark's own.
  std::vector<std::string> environment{"TERM=" + term,        "LANG=C.UTF-8",   "LC_ALL=C.UTF-8",
                                       "PATH=/usr/bin:/bin",  "HOME=" + folder, "LESSHISTFILE=-",
                                       "REBILL_PRINTER=/dev/null"};
  // The pointers lead into the strings of environment and copy, so neither may change before
  // execve. Both lists end in a null pointer, as execve requires.
  std::vector<char*> envp, args;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  winsize size{};
  size.ws_row = Rows;
  size.ws_col = Columns;
  // All four times start equal, so both Ms functions give 0 until a key is sent or a WaitFor
  // succeeds.
  started_ = keyed_ = lastRead_ = held_ = Clock::now();
  // The size goes in with the fork, so the program finds 25 rows of 80 columns at its first query.
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) {
    // The destructor does not run for an object whose constructor throws, so vt_ is freed here.
    vterm_free(vt_);
    throw std::runtime_error("forkpty failed");
  }
  if (pid_ == 0) {
    // execve does not search PATH, and a relative args[0] is resolved from folder, since chdir
    // comes first. _exit leaves the stdio buffers copied from the parent unwritten.
    if (chdir(folder.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
}

Program::~Program() {
  // Once WaitForExit has collected the child, its number may belong to another process, so it must
  // not be signalled then.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
  vterm_free(vt_);
}

void Program::Type(std::string_view bytes) {
  // Taken before the write, so that the time spent handing over the keys counts in MsSinceKey.
  keyed_ = Clock::now();
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the program's terminal took no keys");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Program::Press(VTermKey key) {
  keyed_ = Clock::now();
  vterm_keyboard_key(vt_, key, VTERM_MOD_NONE);  // written through Answer
}

// The bytes libvterm would send for key under the modes the program has set so far; capturing_
// makes Answer keep them, so the child receives nothing and keyed_ stays as it was.
std::string Program::KeyBytes(VTermKey key) {
  capturing_ = true;
  captured_.clear();
  vterm_keyboard_key(vt_, key, VTERM_MOD_NONE);
  capturing_ = false;
  return captured_;
}

// False means that the terminal is finished or poll failed. A timeout or an interrupting signal
// gives true without new bytes, so callers compare bytesRead_ before and after.
bool Program::ReadOnce(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buffer[65536];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;  // EIO: every copy of the terminal's other side is closed
  lastRead_ = Clock::now();
  bytesRead_ += static_cast<std::uint64_t>(n);
  // libvterm takes a character split between two writes for two bad ones:
  // the start of one cut off at the end waits for the next read.
  unfinished_.append(buffer, static_cast<std::size_t>(n));
  // If a read ends with C3, the first byte of é (C3 A9), that byte is held back and goes in with
  // A9 after the next read.
  const std::size_t whole = unfinished_.size() - UnfinishedUtf8Tail(unfinished_);
  // Replies to the program's queries are written from inside this call, through Answer.
  vterm_input_write(vt_, unfinished_.data(), whole);
  unfinished_.erase(0, whole);
  return true;
}

bool Program::WaitFor(const std::function<bool(const Program&)>& condition,
                      std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  if (condition(*this)) {
    // The moment that counts is the read that brought the screen to this state, not the time of
    // the check.
    held_ = lastRead_;
    return true;
  }
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // Part milliseconds are cut off, so less than 1 ms left counts as expired. A negative timeout
    // must not reach poll, which would wait without limit.
    if (left <= 0) return false;
    const std::uint64_t before = bytesRead_;
    if (!ReadOnce(static_cast<int>(left))) return false;
    if (bytesRead_ != before && condition(*this)) {
      held_ = lastRead_;
      return true;
    }
  }
}

// Takes in what has already arrived, without waiting, and leaves held_ alone.
void Program::Drain() {
  for (;;) {
    const std::uint64_t before = bytesRead_;
    if (!ReadOnce(0) || bytesRead_ == before) return;
  }
}

bool Program::WaitForExit(std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (!ended_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      break;
    }
    // Output is taken in meanwhile, so that the program never waits on a
    // full terminal; a poll of at most 10 ms between looks at its state.
    if (!ReadOnce(static_cast<int>(std::min<long>(left, 10)))) {
      // With the other side closed, poll would return at once on every round, so the child is
      // collected by a blocking wait instead of more polling.
      waitpid(pid_, &status, 0);
      ended_ = true;
    }
  }
  return true;
}

// Ends at the read recorded by the last successful WaitFor. It is negative if that condition
// already held on a screen read before the key.
double Program::MsSinceKey() const {
  return std::chrono::duration<double, std::milli>(held_ - keyed_).count();
}

double Program::MsSinceStart() const {
  return std::chrono::duration<double, std::milli>(held_ - started_).count();
}

char32_t Program::At(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  // A cell never written holds 0 and reads as a blank; combining marks after the first character
  // are left out.
  return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

bool Program::RowShows(int row, int column, std::u32string_view text) const {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Text running past the right edge does not match: three characters from column 78 would need
    // column 80.
    if (column + static_cast<int>(i) >= Columns || At(row, column + static_cast<int>(i)) != text[i])
      return false;
  }
  return true;
}

VTermPos Program::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos;
}

namespace {

// Three ranges that cannot meet: -1 for the default, 0 to 255 for the palette, 1000 and up for
// direct colour, where pure red is 1000 + 16711680 = 16712680. The default is tested first because
// such a colour also carries an index or RGB value.
int ColourIndex(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return 1000 + (colour.rgb.red << 16 | colour.rgb.green << 8 | colour.rgb.blue);  // direct colour
}

}  // namespace

byte_floor::Screen Program::Snapshot() const {
  byte_floor::Screen shot;
  shot.rows = Rows;
  shot.columns = Columns;
  shot.cells.resize(static_cast<std::size_t>(Rows * Columns));
  for (int row = 0; row < Rows; ++row) {
    for (int column = 0; column < Columns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
      // Cells lie row by row: row 1, column 5 is cell 85.
      byte_floor::Cell& to = shot.cells[static_cast<std::size_t>(row * Columns + column)];
      to.glyph.clear();
      AppendUtf8(to.glyph, cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]));
      to.look = {ColourIndex(cell.fg, true), ColourIndex(cell.bg, false), cell.attrs.bold != 0,
                 cell.attrs.underline != 0, cell.attrs.blink != 0, cell.attrs.reverse != 0};
    }
  }
  const VTermPos cursor = Cursor();
  shot.cursorRow = cursor.row;
  shot.cursorColumn = cursor.col;
  VTermState* state = vterm_obtain_state(vt_);
  VTermValue value{};
  auto boolean = [&](VTermAttr attr) {
    vterm_state_get_penattr(state, attr, &value);
    // VTermValue is a union, and libvterm fills in a number for underline, which has several
    // styles, but a boolean for the other three.
    return attr == VTERM_ATTR_UNDERLINE ? value.number != 0 : value.boolean != 0;
  };
  shot.pen.bold = boolean(VTERM_ATTR_BOLD);
  shot.pen.underline = boolean(VTERM_ATTR_UNDERLINE);
  shot.pen.blink = boolean(VTERM_ATTR_BLINK);
  shot.pen.reverse = boolean(VTERM_ATTR_REVERSE);
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &value);
  shot.pen.fg = ColourIndex(value.color, true);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &value);
  shot.pen.bg = ColourIndex(value.color, false);
  return shot;
}

std::string Program::Dump() const {
  std::string text;
  for (int row = 0; row < Rows; ++row) {
    std::string line;
    for (int column = 0; column < Columns; ++column) AppendUtf8(line, At(row, column));
    // In a blank row the search gives npos, and npos + 1 wraps to 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

// The peak resident memory from /proc, to be asked while the program still runs: an ended process
// has no VmHWM line, which gives -1.
long Program::PeakKilobytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

void Program::Answer(const char* bytes, std::size_t length, void* self) {
  auto* program = static_cast<Program*>(self);
  if (program->capturing_) {
    program->captured_.append(bytes, length);
    return;
  }
  // A terminal without margins does not know mode 69: it answers CSI ? 69 ; 0 $ y.
  std::string answer;
  if (!program->margins_) {
    answer.assign(bytes, length);
    const std::size_t at = answer.find("\033[?69;");
    if (at != std::string::npos && at + 7 < answer.size()) answer[at + 7] = '0';
    bytes = answer.data();
  }
  while (length > 0) {
    const ssize_t n = write(program->master_, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    // Gives up without an exception, which would have to pass through libvterm's C code.
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

int Program::TermProp(VTermProp prop, VTermValue* value, void* self) {
  if (prop == VTERM_PROP_CURSORVISIBLE)
    static_cast<Program*>(self)->cursorVisible_ = value->boolean != 0;
  // Libvterm takes up a property's new value only if the callback returns nonzero, so properties
  // not handled here are accepted too.
  return 1;
}

}  // namespace pty_terminal
