// A program in a pseudo-terminal of 80 x 25, its output read through
// libvterm as a terminal would show it, for timing. Keys go in as the
// terminal sends them; the program's output is read as it comes, each read
// stamped with the time it returned, and a wait ends at the first read
// after which the screen meets a condition, or at a deadline. Rows and
// columns here count from 0.
#pragma once

#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/byte_floor.h"

namespace pty_terminal {

using Clock = std::chrono::steady_clock;

constexpr int Columns = 80, Rows = 25;

class Program {
 public:
  // Starts argv in folder in a new pseudo-terminal with TERM term, C.UTF-8,
  // and a small fixed environment; throws when the terminal cannot be made.
  // Without margins, the terminal answers the question for left and right
  // margins (DECRQM 69) as a terminal that does not know them.
  Program(const std::vector<std::string>& argv, const std::string& folder, const std::string& term,
          bool margins = true);
  ~Program();  // kills the program if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Writes bytes as typed; the step's time is counted from here.
  void Type(std::string_view bytes);
  // Presses a key as the terminal sends it (following the modes the program set).
  void Press(VTermKey key);
  // The bytes the terminal sends for key now, without sending them.
  std::string KeyBytes(VTermKey key);

  // Reads output until condition holds after a read, or deadline passes;
  // true when it held.
  bool WaitFor(const std::function<bool(const Program&)>& condition,
               std::chrono::milliseconds deadline);
  // Takes in whatever output waits now, without waiting.
  void Drain();
  // Waits for the program to end, up to deadline; true when it ended.
  bool WaitForExit(std::chrono::milliseconds deadline);

  // Milliseconds from the last key (or from the start) to the read after
  // which the last wait's condition held.
  double MsSinceKey() const;
  double MsSinceStart() const;
  // Every byte the program wrote so far.
  std::uint64_t BytesRead() const { return bytesRead_; }

  // The character at (row, column), a blank for an empty cell.
  char32_t At(int row, int column) const;
  // True when row shows text from column on.
  bool RowShows(int row, int column, std::u32string_view text) const;
  // The cursor's position and whether it is shown.
  VTermPos Cursor() const;
  bool CursorVisible() const { return cursorVisible_; }
  // Every cell, the cursor and the look the terminal writes in, as the byte floor reads them.
  byte_floor::Screen Snapshot() const;
  // The screen as UTF-8 lines, for error messages.
  std::string Dump() const;
  // The program's peak resident set (VmHWM) in kB, or -1.
  long PeakKilobytes() const;

 private:
  static void Answer(const char* bytes, std::size_t length, void* self);
  static int TermProp(VTermProp prop, VTermValue* value, void* self);
  // Reads once, waiting up to timeout; false at the end of the output.
  bool ReadOnce(int timeoutMs);

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  pid_t pid_ = -1;
  int master_ = -1;
  bool cursorVisible_ = true;
  bool ended_ = false;
  bool capturing_ = false;
  bool margins_ = true;
  std::string captured_;
  std::string unfinished_;  // output held back until a character is whole
  std::uint64_t bytesRead_ = 0;
  Clock::time_point started_, keyed_, lastRead_, held_;
};

}  // namespace pty_terminal
