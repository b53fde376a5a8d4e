// The console on real terminals, end to end: the demo program runs in a
// pseudo-terminal and the tests read back what the terminal shows: glyphs,
// colours and monochrome attributes per TERM, the cursor's shape, the ways
// out and what they leave behind, the 80 x 24 view and the notice for a
// smaller terminal, and key sequences that reach the program in two writes.
// Which key gives which PC code end to end is keys_and_fields_test.cpp's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "tests/e2e/app_fixture.h"

namespace {

using demo::DemoTest;
using demo::Screen;
using demo::ShowsFirstScreen;
using e2e::Term;
using harness::Cell;
using harness::Key;
using harness::Options;
using harness::Session;

// ---- Glyphs ---------------------------------------------------------------

class GlyphTest : public DemoTest, public ::testing::WithParamInterface<const char*> {};

// Runs once for each TERM in the list below; Start has already waited for the whole first screen,
// so the cells can be read without further waiting.
TEST_P(GlyphTest, All256CodePage437CharactersArriveAsTheirGlyphs) {
  ASSERT_NO_FATAL_FAILURE(Start(Term(GetParam())));
  for (int b = 0; b < 256; ++b) {
    // The table holds 32 bytes to a row: byte 219 is 6 * 32 + 27, so it stands at column 5 + 27 =
    // 32, row 3 + 6 = 9.
    const Cell cell = S().At(demo::GlyphColumn + b % 32, demo::GlyphRow + b / 32);
    // Bytes 0 and 255 are blank cells on the PC; a space may stand for them.
    const bool blank = b == 0 || b == 255;
    EXPECT_TRUE(blank ? cell.ch == ' ' || cell.ch == b : cell.ch == b)
        << "byte " << b << " came as U+" << std::hex << int(cell.codepoint);
  }
  // The loop compares ch, the PC byte; these compare the Unicode code point itself, so a few
  // glyphs are pinned without relying on how ch was arrived at.
  EXPECT_EQ(S().At(demo::GlyphColumn + 1, demo::GlyphRow).codepoint, U'\u263A');       // 1
  EXPECT_EQ(S().At(demo::GlyphColumn + 31, demo::GlyphRow + 3).codepoint, U'\u2302');  // 127
  EXPECT_EQ(S().At(demo::GlyphColumn + 27, demo::GlyphRow + 6).codepoint, U'\u2588');  // 219
  EXPECT_EQ(S().At(1, 1).codepoint, U'\u2554');  // the frame's corner
  EXPECT_EQ(S().At(80, 25).codepoint, U'\u255D');
}

// A gtest test name cannot hold a '-', which is why the TERM values go through TermTestName.
INSTANTIATE_TEST_SUITE_P(Terms, GlyphTest,
                         ::testing::Values("xterm-256color", "xterm", "linux", "xterm-mono"),
                         demo::TermTestName);

// ---- Colours --------------------------------------------------------------

class ColourTest : public DemoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ColourTest, PcColoursComeBackAsTheyWereGiven) {
  ASSERT_NO_FATAL_FAILURE(Start(Term(GetParam())));
  // The foreground cells all lie on background 0 and the background cells below all carry
  // foreground 15, so a colour that leaks from one half of the attribute into the other shows up.
  for (int fg = 0; fg < 16; ++fg) {
    const Cell cell = S().At(demo::ForegroundColumn + fg, demo::ForegroundRow);
    EXPECT_EQ(cell.fg, fg) << "foreground " << fg;
    EXPECT_EQ(cell.bg, 0) << "foreground " << fg;
  }
  for (int bg = 0; bg < 8; ++bg) {
    const Cell cell = S().At(demo::BackgroundColumn + bg, demo::BackgroundRow);
    EXPECT_EQ(cell.fg, 15) << "background " << bg;
    EXPECT_EQ(cell.bg, bg) << "background " << bg;
  }
  const Cell frame = S().At(1, 1);
  EXPECT_EQ(frame.fg, 15);
  EXPECT_EQ(frame.bg, 1);
  const Cell console = S().At(3, 12);  // the console window's first cell, 14 on 1
  EXPECT_EQ(console.ch, 'C');
  EXPECT_EQ(console.fg, 14);
  EXPECT_EQ(console.bg, 1);
  // Text takes the row first and then an inclusive column range, whereas At takes column, then
  // row. Columns 3 to 31 are the 29 characters of the expected string, so a longer or shorter
  // range would not compare equal.
  EXPECT_EQ(S().Text(16, 3, 31), "Video mode: 3  colour adapter");
}

INSTANTIATE_TEST_SUITE_P(Terms, ColourTest,
                         ::testing::Values("xterm-256color", "xterm-16color", "xterm", "linux",
                                           "rxvt"),
                         demo::TermTestName);

// ---- Monochrome -----------------------------------------------------------

class MonochromeTest : public DemoTest, public ::testing::WithParamInterface<const char*> {};

// The mode line is checked first: the attribute rules below hold for the monochrome adapter, mode
// 7, and not for mode 3.
TEST_P(MonochromeTest, AttributesShowAsReverseUnderlineAndBold) {
  ASSERT_NO_FATAL_FAILURE(Start(Term(GetParam())));
  EXPECT_EQ(S().Text(16, 3, 35), "Video mode: 7  monochrome adapter") << Screen(S());
  struct Expected {
    int attribute;
    bool reverse, underline, bold;
  };
  // In the order of the demo's cells, 'a' to 'e'. 0x09 is the underline attribute 0x01 with the
  // intensity bit 0x08 added, so it must show both underline and bold.
  const Expected expected[] = {
      {0x07, false, false, false}, {0x70, true, false, false}, {0x01, false, true, false},
      {0x0F, false, false, true},  {0x09, false, true, true},
  };
  for (int i = 0; i < 5; ++i) {
    const Cell cell = S().At(demo::AttributeColumn + i, demo::AttributeRow);
    // The letter proves that the right cell is being read before its attributes are judged; a
    // moved row would fail here first.
    EXPECT_EQ(cell.ch, 'a' + i);
    EXPECT_EQ(cell.reverse, expected[i].reverse)
        << "attribute " << std::hex << expected[i].attribute;
    EXPECT_EQ(cell.underline, expected[i].underline)
        << "attribute " << std::hex << expected[i].attribute;
    EXPECT_EQ(cell.bold, expected[i].bold) << "attribute " << std::hex << expected[i].attribute;
    EXPECT_EQ(cell.fg, -1) << "no colour on a monochrome terminal";
    EXPECT_EQ(cell.bg, -1) << "no colour on a monochrome terminal";
  }
}

INSTANTIATE_TEST_SUITE_P(Terms, MonochromeTest, ::testing::Values("xterm-mono", "vt100"),
                         demo::TermTestName);

// ---- Cursor ---------------------------------------------------------------

TEST_F(DemoTest, CursorShapeFollowsTheBiosCursorType) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_FALSE(S().Cursor().visible) << "hidden from the start";

  // Each key changes the cursor some time after it is typed, so every step waits for the new state
  // instead of reading it at once.
  S().Type("b");
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Cursor().visible && s.Cursor().shape == 1;
  })) << "block expected";
  // The hardware cursor stands at the console cursor: after the wrapped text
  // in the window (3, 12)-(38, 14), 12 characters into its second row.
  EXPECT_EQ(S().Cursor().column, 15);
  // The window's first row is 12, so its second is 13; its first column is 3, and 12 characters
  // further on is 15.
  EXPECT_EQ(S().Cursor().row, 13);

  S().Type("u");
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Cursor().visible && s.Cursor().shape == 2;
  })) << "underline expected";

  S().Type("h");
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return !s.Cursor().visible; }))
      << "hidden expected";
}

// ---- Ways out -------------------------------------------------------------

struct WayOut {
  // Becomes the test name's suffix, so it must be unique in the list and made of characters gtest
  // allows in a name.
  const char* name;
  // A plain function pointer, so the lambdas in the list below must not capture anything.
  void (*act)(Session&);
  int exitCode;
  // Lets gtest print the case by its name instead of dumping the struct's bytes.
  friend std::ostream& operator<<(std::ostream& out, const WayOut& c) { return out << c.name; }
};

class WayOutTest : public DemoTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WayOutTest, TerminalIsGivenBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type("u");  // a shape of the program's own, which the way out must undo
  ASSERT_TRUE(
      S().WaitFor([](const Session& s) { return s.Cursor().visible && s.Cursor().shape == 2; }));
  // Without this the later check that the alternate screen was left would also pass for a program
  // that had never entered it.
  ASSERT_TRUE(S().AltScreen());

  GetParam().act(S());
  // The exit is awaited before the terminal is looked at, because the restoring output is sent on
  // the way out. Shape 2 was set above, so shape 1 afterwards can only come from a reset.
  EXPECT_EQ(S().WaitForExit(), GetParam().exitCode);
  EXPECT_FALSE(S().AltScreen()) << "alternate screen left";
  EXPECT_TRUE(S().Cursor().visible) << "cursor shown";
  EXPECT_EQ(S().Cursor().shape, 1) << "cursor shape reset to the terminal's block";
}

// SIGTERM and SIGHUP end in 128 plus the signal number, 128 + 15 = 143 and 128 + 1 = 129; Ctrl-C
// as a key and SIGINT as a signal share 255, and a normal quit gives 0.
INSTANTIATE_TEST_SUITE_P(
    Ways, WayOutTest,
    ::testing::Values(WayOut{"CtrlC", [](Session& s) { s.Press(Key::CtrlC); }, 255},
                      WayOut{"Sigint", [](Session& s) { s.Signal(SIGINT); }, 255},
                      WayOut{"Sigterm", [](Session& s) { s.Signal(SIGTERM); }, 143},
                      WayOut{"Sighup", [](Session& s) { s.Signal(SIGHUP); }, 129},
                      WayOut{"QuitKey", [](Session& s) { s.Type("q"); }, 0}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(NotATerminalTest, OneLineOnStandardErrorAndExitCodeOne) {
  // The order of the redirections matters: 2>&1 first points standard error at the pipe, then
  // standard output alone goes to /dev/null. The other way round both would be discarded and
  // nothing could be read.
  const std::string command = "'" + demo::Program + "' </dev/null 2>&1 >/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Must precede the newline check: for an empty string, find gives npos and size() - 1 wraps
  // round to the same value, so that comparison would pass.
  ASSERT_FALSE(output.empty());
  // The first newline being the last character means exactly one line, properly ended: for "abc\n"
  // both sides are 3.
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "no terminal control: " << output;
}

// ---- Terminal size --------------------------------------------------------

TEST_F(DemoTest, EightyByTwentyFourShowsTheTopTwentyFourRows) {
  ASSERT_NO_FATAL_FAILURE(Start(Term("xterm-256color", 80, 24)));
  // Row 24 still shows the frame's side, 0xBA, and its text: the bottom border belongs to row 25
  // and is cut off, not moved up.
  EXPECT_EQ(S().Text(24, 1, 9), "\xBA Row 24 ") << Screen(S());
  EXPECT_EQ(S().Text(24, 80, 80), "\xBA");
  EXPECT_EQ(S().At(1, 1).ch, 0xC9);
  EXPECT_EQ(S().Text(1, 80), "\xBB");
}

// The lines of the screen that hold something.
std::vector<std::string> NonBlankLines(const Session& s) {
  std::vector<std::string> lines;
  const std::string dump = s.Dump();
  std::size_t start = 0;
  while (start < dump.size()) {
    const std::size_t end = dump.find('\n', start);
    std::string line = dump.substr(start, end - start);
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Exactly one non-blank line is required, so remains of the demo's screen around the notice make
// this false. That line must name both the size needed and the size found.
bool ShowsNotice(const Session& s, const std::string& found) {
  const std::vector<std::string> lines = NonBlankLines(s);
  return lines.size() == 1 && lines[0].find("80 x 24") != std::string::npos &&
         lines[0].find(found) != std::string::npos;
}

TEST_F(DemoTest, SmallTerminalShowsANoticeUntilItIsLargeEnough) {
  // Start is not used here because it waits for the first screen, which a 70 x 20 terminal does
  // not show.
  session_ = std::make_unique<Session>(std::vector<std::string>{demo::Program},
                                       Term("xterm-256color", 70, 20));
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsNotice(s, "70 x 20"); }))
      << Screen(S());

  S().Resize(80, 25);
  ASSERT_TRUE(S().WaitFor(ShowsFirstScreen)) << Screen(S());
  EXPECT_EQ(S().At(5 + 1, 3).codepoint, U'\u263A');
}

TEST_F(DemoTest, ShrinkingWhileRunningShowsTheNoticeAndDropsKeys) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // One column short is enough to bring up the notice, even with all 25 rows there.
  S().Resize(79, 25);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsNotice(s, "79 x 25"); }))
      << Screen(S());

  // Typed while too small: read and dropped, so nothing is typed blind.
  S().Type("x");
  S().Resize(72, 12);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsNotice(s, "72 x 12"); }))
      << Screen(S());
  // The key must have been read while the terminal is still too small. If it were still waiting
  // when the terminal grows, the program could take it as an ordinary key and the test would prove
  // nothing.
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return s.UnreadInput() == 0; }));

  S().Resize(80, 24);
  // ShowsFirstScreen includes "Keys read: 0", so this already demands that the dropped key was not
  // counted.
  ASSERT_TRUE(S().WaitFor(ShowsFirstScreen)) << Screen(S());
  EXPECT_EQ(demo::LastKey(S()), "") << Screen(S());

  S().Type("y");
  // 121 is the code of 'y'; a count of 1 shows again that 'x' never became a key.
  EXPECT_TRUE(WaitForKey(1, "121")) << Screen(S());
}

// ---- Split input ----------------------------------------------------------

struct SplitCase {
  const char* name;
  const char* first;
  const char* second;
  // The key's bytes in decimal as the demo prints them; an extended key is a 0 followed by its
  // scan code.
  const char* shown;
  friend std::ostream& operator<<(std::ostream& out, const SplitCase& c) { return out << c.name; }
};

class SplitInputTest : public DemoTest, public ::testing::WithParamInterface<SplitCase> {};

// The program reads the first part before the second is written; a long
// escape delay keeps the wait between the two writes from ending the sequence.
TEST_P(SplitInputTest, SequenceSplitAcrossTwoWritesDecodesWhole) {
  Options options;
  options.environment = {"ESCDELAY=5000"};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  S().SendBytes(GetParam().first);
  // Makes the split real: without this wait both parts could be lying in the input together and be
  // read in one go.
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return s.UnreadInput() == 0; }));
  S().SendBytes(GetParam().second);
  // The count of 1 matters as much as the bytes: a sequence broken at the split would come out as
  // several keys.
  EXPECT_TRUE(WaitForKey(1, GetParam().shown)) << Screen(S());
}

// The cuts fall at different depths: after a parameter digit, right after the introducer, and
// inside a two-byte UTF-8 character. C3 A9 is U+00E9, which is byte 130 in code page 437.
INSTANTIATE_TEST_SUITE_P(Sequences, SplitInputTest,
                         ::testing::Values(SplitCase{"CsiF5", "\x1b[1", "5~", "0 63"},
                                           SplitCase{"CsiUp", "\x1b[", "A", "0 72"},
                                           SplitCase{"Ss3F1", "\x1bO", "P", "0 59"},
                                           SplitCase{"Utf8", "\xc3", "\xa9", "130"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
