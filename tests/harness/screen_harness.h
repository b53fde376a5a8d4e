// The screen harness: runs a program in a pseudo-terminal of a chosen size and
// TERM, types into it as a real terminal would, and reads the screen back cell
// by cell through libvterm: each cell's character as code page 437 and its
// colours as PC colour numbers, mapped back from whatever the program sent.
// Waits are for a screen condition with a deadline, never for a fixed time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

using namespace std::chrono_literals;

// Keys the harness can press, sent as the byte sequences the chosen TERM's
// terminal sends (following the application-cursor mode the program set).
enum class Key {
  Enter, Esc, Tab, Backspace, CtrlBackspace,
  Up, Down, Left, Right, Home, End, PgUp, PgDn, Insert, Delete,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  CtrlC,
};

struct Options {
  std::string term = "xterm-256color";
  int columns = 80;
  int rows = 25;
  std::string workingDirectory;           // empty: the test's own
  std::vector<std::string> environment;   // extra NAME=VALUE entries
  std::string locale = "C.UTF-8";         // LANG and LC_ALL of the child
  // False: asked whether it has left and right margins (DECRQM for
  // DECLRMM), the terminal answers that it does not know them, as terminals
  // of xterm's kind without them do.
  bool leftRightMargins = true;
};

// One cell as the terminal shows it.
struct Cell {
  std::uint8_t ch = ' ';      // the code page 437 byte for the glyph shown ('?' if none)
  char32_t codepoint = U' ';  // the Unicode character shown
  int fg = -1;                // PC colour number 0..15, -1 for the terminal's default
  int bg = -1;                // PC colour number 0..15, -1 for the terminal's default
  bool bold = false;
  bool underline = false;
  bool reverse = false;
};

struct CursorState {
  int column = 1;  // 1-based
  int row = 1;     // 1-based
  bool visible = true;
  int shape = 0;   // 0 terminal default, 1 block, 2 underline, 3 bar (VTERM_PROP_CURSORSHAPE)
  bool blink = false;
};

class Session {
 public:
  // Starts argv[0] with its arguments in a new pseudo-terminal.
  Session(std::vector<std::string> argv, Options options = {});
  ~Session();  // kills the child if it still runs
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Types text (UTF-8), byte for byte as a terminal sends typed characters.
  void Type(std::string_view text);
  // Presses a named key.
  void Press(Key key);
  // Sends raw bytes, e.g. a sequence split across two writes.
  void SendBytes(std::string_view bytes);
  // Changes the terminal's size (and sends SIGWINCH through the pty).
  void Resize(int columns, int rows);
  // Writes bytes onto the terminal as another program sharing it would: they
  // reach the screen through the program's side of the terminal, not the program.
  void WriteAside(std::string_view bytes);
  // Sends the program a signal (e.g. SIGTERM).
  void Signal(int signalNumber);
  // How many typed bytes wait in the terminal, not yet read by the program.
  int UnreadInput() const;

  // Reads output until condition holds on a settled screen (no output for a
  // short spell) or the deadline passes; true when it held.
  bool WaitFor(const std::function<bool(const Session&)>& condition,
               std::chrono::milliseconds deadline = 10s);
  // Waits until text (code page 437 bytes) stands at (column, row), 1-based.
  bool WaitForText(int column, int row, std::string_view text,
                   std::chrono::milliseconds deadline = 10s);
  // Waits until the program ends; returns its exit code (128 + n for a signal n), -1 on timeout.
  int WaitForExit(std::chrono::milliseconds deadline = 10s);
  bool Running() const;
  // The signal that ended the program (0 while it runs or when it exited).
  int EndingSignal() const;
  // True while the terminal's line discipline is in its ordinary mode: lines
  // edited and echoed, Ctrl-C and friends sending signals (what a program
  // must leave behind after raw mode).
  bool LineMode() const;

  // The cell at (column, row), 1-based.
  Cell At(int column, int row) const;
  // The code page 437 bytes of columns from..to of a row.
  std::string Text(int row, int fromColumn = 1, int toColumn = -1) const;
  // The whole screen as lines of UTF-8 text, for failure messages and literal
  // compares: one line per row, trailing blanks cut, each ending in '\n'.
  std::string Dump() const;
  CursorState Cursor() const;
  // The terminal's current size.
  int Columns() const;
  int Rows() const;
  // True while the terminal shows its alternate screen.
  bool AltScreen() const;
  // Every byte the program wrote so far.
  const std::string& Output() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace harness
