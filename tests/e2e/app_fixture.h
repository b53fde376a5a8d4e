// Shared by the end-to-end tests of the rebill program: a scratch folder per
// test for the billing, save, printer and listing files, a way to start the
// real program there in a pseudo-terminal (through /bin/sh so that its stderr
// lands in a file, and optionally under a resource limit), the screen
// positions of the program's windows, and small builders for billing-file
// bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/screen_harness.h"

namespace app {

using harness::Cell;
using harness::Key;
using harness::Options;
using harness::Session;
namespace fs = std::filesystem;

inline const std::string Program = REBILL_BINARY;

// Code page 437 characters the screens use.
inline constexpr char Fill = static_cast<char>(176);  // a field's free position
inline constexpr char DownArrow = 25;
inline constexpr char UpArrow = 24;
inline constexpr char Nul = 0;
inline constexpr char FormFeed = 12;

// Screen positions (column, row) of what the program shows.
// The main window's interior starts at screen (2, 2); its bill rows at (4, 4).
inline constexpr int BillColumn = 4, BillFirstRow = 4;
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

// The screen as text, for failure messages.
inline std::string Screen(const Session& s) { return "\n" + s.Dump(); }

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

  // Starts the program in the scratch folder with the printer going to
  // PRINTER.OUT; `wrapper` goes before the program on the shell's exec line
  // (e.g. "prlimit --fsize=100 --"), `environment` replaces the printer setting.
  void Launch(const std::string& wrapper = "", std::vector<std::string> environment = {},
              std::vector<std::string> arguments = {}) {
    Options options;
    options.workingDirectory = dir_.string();
    if (environment.empty()) environment.push_back("REBILL_PRINTER=" + Path("PRINTER.OUT").string());
    options.environment = std::move(environment);
    std::vector<std::string> argv{"/bin/sh", "-c", "exec " + wrapper + " \"$0\" \"$@\" 2>stderr.txt", Program};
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
  bool WaitForNamePrompt() {
    return S().WaitFor([](const Session& s) {
      return s.Text(PromptLabelRow, PromptLabelColumn, PromptLabelColumn + 18) == "BILLING FILE NAME: " &&
             s.Text(PromptLabelRow, NameFieldColumn, NameFieldColumn + 7) == Repeat(Fill, 8) &&
             s.Text(11, PromptLabelColumn, PromptLabelColumn + 18) == "ENTER for DIRECTORY" &&
             s.At(16, 14).ch == ' ' && s.At(16, 20).ch == ' ' && s.Text(24, 5, 13) == "Command: " &&
             s.Text(25, 34, 46) == " ESC to EXIT ";
    });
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
      if (s.Text(row, BillColumn, BillColumn + static_cast<int>(text.size()) - 1) != text) return false;
    }
    return s.At(CommandFieldColumn, CommandRow).ch == static_cast<std::uint8_t>(Fill) &&
           s.Text(PromptLabelRow, PromptLabelColumn, PromptLabelColumn + 18) != "BILLING FILE NAME: " &&
           s.At(16, 11).ch != 218;  // no message box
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

  Session& S() { return *session_; }
  const Session& S() const { return *session_; }

  fs::path dir_;
  std::unique_ptr<Session> session_;
};

}  // namespace app
