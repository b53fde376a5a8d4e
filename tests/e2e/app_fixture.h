// Shared by every end-to-end test: the harness's programs run in a
// pseudo-terminal and read back cell by cell.
// - e2e: what all of them use (the screen for failure messages, a TERM's
//   harness options and test names);
// - app: the rebill program itself: a scratch folder per test for the
//   billing, save, printer and listing files, a way to start the program
//   there (through /bin/sh so that its stderr lands in a file, and optionally
//   under a resource limit), the screen positions of its windows, and small
//   builders for billing-file bytes;
// - demo: the console demo program (tests/programs/console_demo_program.cpp):
//   where it draws what, and a fixture that starts it and waits for its first
//   screen;
// - probe: the key probe program (tests/programs/key_probe_program.cpp).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/screen_harness.h"

namespace e2e {

// The screen as text, for failure messages.
inline std::string Screen(const harness::Session& s) { return "\n" + s.Dump(); }

// The screen with the cursor's position, for failure messages.
inline std::string ScreenAndCursor(const harness::Session& s) {
  const harness::CursorState c = s.Cursor();
  return "\ncursor at (" + std::to_string(c.column) + ", " + std::to_string(c.row) + ")" +
         Screen(s);
}

// Harness options for a terminal of that TERM and size.
inline harness::Options Term(const std::string& term, int columns = 80, int rows = 25) {
  harness::Options options;
  options.term = term;
  options.columns = columns;
  options.rows = rows;
  return options;
}

// A test name for a TERM parameter ("xterm-256color" -> "xterm_256color").
inline std::string TermTestName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// text without its trailing blanks.
inline std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace e2e

namespace app {

using harness::Cell;
using harness::Key;
using harness::Options;
using harness::Session;
namespace fs = std::filesystem;

inline const std::string Program = REBILL_BINARY;

// A save journal's text closed by its last line, the checksum (FNV-1a, 64
// bits) of all before it, as the program writes it.
inline std::string ClosedJournal(const std::string& body) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : body) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char end[40];
  std::snprintf(end, sizeof end, "\nend %016llx\n", static_cast<unsigned long long>(h));
  return body + end;
}

// Code page 437 characters the screens use.
inline constexpr char Fill = static_cast<char>(176);  // a field's free position
inline constexpr char DownArrow = 25;
inline constexpr char UpArrow = 24;
inline constexpr char Nul = 0;
inline constexpr char FormFeed = 12;

// Screen positions (column, row) of what the program shows.
// The main window's interior starts at screen (2, 2); its bill rows at (2, 4),
// each from the line's first column, so that the text after a line's usual
// three-blank margin starts at column 5.
inline constexpr int BillColumn = 5, BillFirstRow = 4;
inline constexpr int CommandFieldColumn = 15, CommandRow = 24;
// The file-name prompt's interior starts at (24, 9).
inline constexpr int PromptLabelColumn = 26, PromptLabelRow = 10;
inline constexpr int NameFieldColumn = 45;
// The message boxes' interior starts at (17, 12).
inline constexpr int BoxTextColumn = 18, BoxFirstRow = 13, BoxAnswerRow = 15;
// The listing's interior starts at (17, 13): names at rows 15..17, prompts on row 19.
inline constexpr int ListingNameRow = 15, ListingPromptRow = 19;
inline constexpr int ListingNameColumns[4] = {19, 30, 41, 52};

// One billing-file line: its bytes and CR LF.
inline std::string Line(const std::string& text) { return text + "\r\n"; }
// Lines joined, each with CR LF.
inline std::string Lines(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& t : texts) bytes += Line(t);
  return bytes;
}
// A marker line: NUL in column 2 after a form feed, as a printed bill starts.
inline std::string Marker(const std::string& text) { return std::string{FormFeed, Nul} + text; }
// Text cut or filled with blanks to exactly 79 characters, then CR LF: one output line.
inline std::string Out(std::string text) {
  text.resize(79, ' ');
  return text + "\r\n";
}
inline std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// text as one shell word, quoted exactly.
inline std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

using e2e::Screen;

// Every cell of the terminal, beyond the screen's 80 x 25 as well.
struct ScreenCopy {
  int columns = 0;
  std::vector<Cell> cells;
};

inline ScreenCopy Copy(const Session& s) {
  ScreenCopy copy;
  copy.columns = s.Columns();
  for (int row = 1; row <= s.Rows(); ++row)
    for (int column = 1; column <= s.Columns(); ++column) copy.cells.push_back(s.At(column, row));
  return copy;
}

// The cells where two screens differ, described for the failure message.
inline std::string Differences(const ScreenCopy& shown, const ScreenCopy& repainted) {
  std::ostringstream out;
  int count = 0;
  for (std::size_t i = 0; i < shown.cells.size(); ++i) {
    const Cell& a = shown.cells[i];
    const Cell& b = repainted.cells[i];
    if (a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold &&
        a.underline == b.underline && a.reverse == b.reverse)
      continue;
    if (++count > 8) continue;
    const int columns = shown.columns;
    out << " (" << i % columns + 1 << ", " << i / columns + 1 << "): shown " << int(a.ch) << " "
        << a.fg << "/" << a.bg << (a.bold ? " bold" : "") << (a.underline ? " underline" : "")
        << (a.reverse ? " reverse" : "") << ", repainted " << int(b.ch) << " " << b.fg << "/"
        << b.bg << (b.bold ? " bold" : "") << (b.underline ? " underline" : "")
        << (b.reverse ? " reverse" : "") << ";";
  }
  if (count > 8) out << " and " << count - 8 << " more";
  return count == 0 ? "" : std::to_string(count) + " cells differ:" + out.str();
}

// Expects the screen shown now to be the one a full repaint gives: the
// program repaints everything after the terminal has been too small, so the
// terminal is made a column too narrow and put back, and once shows says
// the repainted screen stands, the two are compared cell by cell (label
// names the step in a failure).
inline void ExpectSameAsRepainted(Session& s, const std::function<bool(const Session&)>& shows,
                                  const std::string& label = "") {
  const ScreenCopy shown = Copy(s);
  s.Resize(79, 25);
  ASSERT_TRUE(s.WaitForText(1, 1, "rebill needs")) << Screen(s);
  s.Resize(80, 25);
  ASSERT_TRUE(s.WaitFor([&](const Session& now) {
    return now.Text(1, 1, 12) != "rebill needs" && shows(now);
  })) << Screen(s);
  EXPECT_EQ(Differences(shown, Copy(s)), "") << label << Screen(s);
}

// True when every cell of columns from.. of row has colours fg on bg.
inline bool RowColours(const Session& s, int row, int from, int to, int fg, int bg) {
  for (int c = from; c <= to; ++c) {
    Cell cell = s.At(c, row);
    if (cell.fg != fg || cell.bg != bg) return false;
  }
  return true;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::path(REBILL_TEST_BINARY_DIR) / "e2e_app" / (name + "." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  void TearDown() override {
    session_.reset();
    if (!HasFailure() && std::getenv("REBILL_KEEP_SCRATCH") == nullptr) fs::remove_all(dir_);
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << bytes;
  }

  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }

  // What the program wrote on stderr.
  std::string Stderr() const { return ReadFile("stderr.txt"); }
  // What reached the printer.
  std::string Printed() const { return ReadFile("PRINTER.OUT"); }

  // The folder the program runs in: the scratch folder, or workDir_ when set.
  fs::path RunDir() const { return workDir_.empty() ? dir_ : workDir_; }

  // Starts the program in RunDir() with the printer going to PRINTER.OUT;
  // `wrapper` goes before the program on the shell's exec line (e.g.
  // "prlimit --fsize=100 --"), `environment` replaces the printer setting,
  // `options` gives the terminal (e2e::Term).
  void Launch(const std::string& wrapper = "", std::vector<std::string> environment = {},
              std::vector<std::string> arguments = {}, Options options = {}) {
    options.workingDirectory = RunDir().string();
    if (environment.empty())
      environment.push_back("REBILL_PRINTER=" + Path("PRINTER.OUT").string());
    options.environment = std::move(environment);
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "exec " + wrapper + " \"$0\" \"$@\" 2>stderr.txt", Program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    session_ = std::make_unique<Session>(std::move(argv), std::move(options));
  }

  // Launches the program and waits for the file-name prompt; use with ASSERT_NO_FATAL_FAILURE.
  void Start(const std::string& wrapper = "", std::vector<std::string> environment = {}) {
    Launch(wrapper, std::move(environment));
    ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
  }

  // The prompt with its labels and an empty name field, over a complete
  // main window (the terminal gets a screen top to bottom, so the last rows
  // arriving means the rows above have arrived too), and no box or listing
  // over it (their frames stand on column 16).
  bool WaitForNamePrompt() { return S().WaitFor(ShowsNamePrompt); }

  static bool ShowsNamePrompt(const Session& s) {
    return s.Text(PromptLabelRow, PromptLabelColumn, PromptLabelColumn + 18) ==
               "BILLING FILE NAME: " &&
           s.Text(PromptLabelRow, NameFieldColumn, NameFieldColumn + 7) == Repeat(Fill, 8) &&
           s.Text(11, PromptLabelColumn, PromptLabelColumn + 18) == "ENTER for DIRECTORY" &&
           s.At(16, 14).ch == ' ' && s.At(16, 20).ch == ' ' && s.Text(24, 5, 13) == "Command: " &&
           s.Text(25, 34, 46) == " ESC to EXIT ";
  }

  // The bill view showing `rows` from its first row on (each a row's leading
  // text, "" for no check), the prompt window gone and an empty command
  // field waiting.
  bool WaitForBill(const std::vector<std::string>& rows) {
    return S().WaitFor([&](const Session& s) { return ShowsBill(s, rows); });
  }

  static bool ShowsBill(const Session& s, const std::vector<std::string>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string& text = rows[i];
      if (text.empty()) continue;
      int row = BillFirstRow + static_cast<int>(i);
      if (s.Text(row, BillColumn, BillColumn + static_cast<int>(text.size()) - 1) != text)
        return false;
    }
    return s.At(CommandFieldColumn, CommandRow).ch == static_cast<std::uint8_t>(Fill) &&
           s.Text(PromptLabelRow, PromptLabelColumn, PromptLabelColumn + 18) !=
               "BILLING FILE NAME: " &&
           s.At(16, 11).ch != 218;  // no message box
  }

  // The "... NOT FOUND" box saying `what`, complete ("File NOT FOUND" over
  // the prompt, "Text NOT FOUND" over a bill).
  bool WaitForNotFound(const std::string& what = "File NOT FOUND") {
    return S().WaitFor([&](const Session& s) {
      return s.Text(BoxFirstRow, BoxTextColumn, BoxTextColumn + 13) == what &&
             s.Text(BoxAnswerRow, BoxTextColumn, BoxTextColumn + 13) ==
                 std::string("Press ENTER  ") + Fill &&
             // Esc leaves the program from the prompt's box, and closes the view's.
             (what == "File NOT FOUND" ? s.Text(17, 20, 30) == "ESC to EXIT"
                                       : s.Text(17, 19, 30) == "ESC to CLOSE");
    });
  }

  // The "Record Saved" box, complete, waiting for its answer.
  bool WaitForRecordSaved() {
    return S().WaitFor([](const Session& s) {
      return s.Text(BoxFirstRow, BoxTextColumn, BoxTextColumn + 13) == "  Record Saved" &&
             s.Text(BoxAnswerRow, BoxTextColumn, BoxTextColumn + 14) ==
                 std::string("  Press ENTER ") + Fill &&
             s.Text(17, 16, 35) == static_cast<char>(192) + Repeat(static_cast<char>(196), 18) +
                                       static_cast<char>(217);
    });
  }

  // Presses key and waits for the view to show rows (from view row 1).
  void PressAndWait(Key key, const std::vector<std::string>& rows) {
    S().Press(key);
    ASSERT_TRUE(WaitForBill(rows)) << Screen(S()) << Stderr();
  }

  // Types a base name, ends it with Enter and waits for the first bill.
  void OpenBills(const std::string& name, const std::vector<std::string>& rows) {
    S().Type(name);
    ASSERT_TRUE(S().WaitForText(NameFieldColumn, PromptLabelRow, name)) << Screen(S());
    S().Press(Key::Enter);
    ASSERT_TRUE(WaitForBill(rows)) << Screen(S()) << Stderr();
  }

  // Types a command letter and waits until the field shows it.
  void TypeCommand(const std::string& letter) {
    S().Type(letter);
    ASSERT_TRUE(S().WaitForText(CommandFieldColumn, CommandRow, letter)) << Screen(S());
  }

  // Types a command letter and ends the field with key.
  void Command(const std::string& letter, Key key = Key::Enter) {
    ASSERT_NO_FATAL_FAILURE(TypeCommand(letter));
    S().Press(key);
  }

  // The same, then waits for the command field to be empty again under the
  // bill whose first row is firstRow.
  void Command(const std::string& letter, Key key, const std::string& firstRow) {
    ASSERT_NO_FATAL_FAILURE(Command(letter, key));
    ASSERT_TRUE(WaitForBill({firstRow})) << Screen(S()) << Stderr();
  }

  // The wrapper that runs the program as an operator without root's
  // privileges, to whom permissions apply (empty when the tests run so already).
  static std::string AsOrdinaryUser() {
    return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups --" : "";
  }

  Session& S() { return *session_; }
  const Session& S() const { return *session_; }

  fs::path dir_;
  fs::path workDir_;  // where the program runs, when not dir_
  std::unique_ptr<Session> session_;
};

// The files in folder whose names begin with RBF (the listing's temporary files).
inline std::vector<std::string> ListingFilesIn(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("RBF", 0) == 0) found.push_back(name);
  }
  return found;
}

}  // namespace app

namespace demo {

using harness::Options;
using harness::Session;

inline const std::string Program = REBILL_TEST_BINARY_DIR "/programs/console_demo_program";

// Positions on the demo's screen (column, row).
inline constexpr int GlyphColumn = 5, GlyphRow = 3;  // byte b at (5 + b % 32, 3 + b / 32)
inline constexpr int ForegroundColumn = 40, ForegroundRow = 4;
inline constexpr int BackgroundColumn = 40, BackgroundRow = 7;
inline constexpr int AttributeColumn = 40, AttributeRow = 10;
inline constexpr int KeyColumn = 14, KeyRow = 20, CountRow = 21;

// The whole first screen has arrived: the title, the key count and, last of
// all, the frame's bottom-right corner (its right side on a 24-row terminal).
inline bool ShowsFirstScreen(const Session& s) {
  const int lastRow = s.Rows() < 25 ? s.Rows() : 25;
  return s.Text(1, 33, 46) == " CONSOLE DEMO " && s.Text(CountRow, 3, 14) == "Keys read: 0" &&
         s.Text(24, 3, 8) == "Row 24" && s.At(80, lastRow).ch == (lastRow == 25 ? 0xBC : 0xBA);
}

// The last key's bytes as the demo shows them, e.g. "0 45".
inline std::string LastKey(const Session& s) {
  return e2e::Trimmed(s.Text(KeyRow, KeyColumn, KeyColumn + 19));
}

inline int KeysRead(const Session& s) {
  const std::string text = s.Text(CountRow, KeyColumn, KeyColumn + 5);
  return std::atoi(text.c_str());
}

using e2e::Screen;
using e2e::TermTestName;

class DemoTest : public ::testing::Test {
 protected:
  // Starts the demo and waits for its first screen; use with ASSERT_NO_FATAL_FAILURE.
  void Start(Options options = {}) {
    session_ = std::make_unique<Session>(std::vector<std::string>{Program}, std::move(options));
    ASSERT_TRUE(session_->WaitFor(ShowsFirstScreen)) << Screen(*session_);
  }

  // Waits until the demo has read `count` keys in all and shows `bytes` for the last.
  bool WaitForKey(int count, const std::string& bytes) {
    return session_->WaitFor(
        [&](const Session& s) { return KeysRead(s) == count && LastKey(s) == bytes; });
  }

  Session& S() { return *session_; }

  std::unique_ptr<Session> session_;
};

}  // namespace demo

namespace probe {

inline const std::string Program = REBILL_TEST_BINARY_DIR "/programs/key_probe_program";

}  // namespace probe
