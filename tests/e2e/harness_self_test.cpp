// The screen harness itself, against small shell scripts with known output:
// colours read back as PC colour numbers whatever form the program chose,
// keys sent as the chosen TERM's terminal sends them, the terminal's replies
// delivered to the program, and exit codes. The other end-to-end tests rely
// on exactly these readings.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>

#include "tests/e2e/app_fixture.h"

namespace {

using e2e::Term;
using harness::Key;
using harness::Options;
using harness::Session;

std::vector<std::string> Shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

struct ColourCase {
  const char* name;
  const char* term;
  const char* sgr;  // the SGR parameters the program sends before an "X" at (1, 1)
  int fg, bg;
  friend std::ostream& operator<<(std::ostream& out, const ColourCase& c) { return out << c.name; }
};

class ColourReadingTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourReadingTest, CellColourIsThePcColourShown) {
  const ColourCase& c = GetParam();
  Session s(Shell(std::string("printf '\\033[") + c.sgr + "mX\\033[0mE'; sleep 5"), Term(c.term));
  ASSERT_TRUE(s.WaitForText(1, 1, "XE")) << s.Dump();
  EXPECT_EQ(s.At(1, 1).fg, c.fg);
  EXPECT_EQ(s.At(1, 1).bg, c.bg);
  EXPECT_EQ(s.At(2, 1).fg, -1) << "the terminal's default";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ColourReadingTest,
    ::testing::Values(ColourCase{"AnsiRedIsPc4", "xterm-256color", "31", 4, -1},
                      ColourCase{"AnsiBlueIsPc1", "xterm-256color", "44", -1, 1},
                      ColourCase{"AnsiYellowIsBrown", "xterm-256color", "33;46", 6, 3},
                      ColourCase{"BrightAnsi", "xterm-256color", "91;104", 12, 9},
                      ColourCase{"CubeBrown", "xterm-256color", "38;5;130", 6, -1},
                      ColourCase{"GreyRampDarkGrey", "xterm-256color", "38;5;240", 8, -1},
                      ColourCase{"CubeLightCyanOnBlue", "xterm-256color", "38;5;87;48;5;19", 11, 1},
                      ColourCase{"TrueColour", "xterm-256color", "38;2;170;85;0", 6, -1},
                      ColourCase{"BoldBlackOnEightColoursIsDarkGrey", "xterm", "1;30", 8, -1},
                      ColourCase{"BoldCyanOnEightColoursIsLightCyan", "linux", "1;36;41", 11, 4},
                      ColourCase{"BoldStaysBoldWithSixteenColours", "xterm-16color", "1;30", 0,
                                 -1}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A script that takes the terminal raw, says READY and shows the first n
// bytes it reads in hexadecimal.
std::string EchoBytes(int n, const std::string& before = "") {
  return "stty raw -echo; printf '" + before + "READY'; dd bs=1 count=" + std::to_string(n) +
         " 2>/dev/null | od -An -tx1; sleep 5";
}

struct KeyCase {
  const char* name;
  const char* term;
  const char* mode;  // sent by the program first
  Key key;
  int length;
  const char* hex;
  friend std::ostream& operator<<(std::ostream& out, const KeyCase& c) { return out << c.name; }
};

class KeySendingTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeySendingTest, KeyArrivesAsTheTermsSequence) {
  const KeyCase& k = GetParam();
  Session s(Shell(EchoBytes(k.length, k.mode)), Term(k.term));
  ASSERT_TRUE(s.WaitForText(1, 1, "READY")) << s.Dump();
  s.Press(k.key);
  EXPECT_TRUE(s.WaitForText(6, 1, k.hex)) << s.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeySendingTest,
    ::testing::Values(KeyCase{"XtermUp", "xterm-256color", "", Key::Up, 3, " 1b 5b 41"},
                      KeyCase{"XtermUpInCursorKeyMode", "xterm-256color", "\\033[?1h", Key::Up, 3,
                              " 1b 4f 41"},
                      KeyCase{"XtermF1", "xterm", "", Key::F1, 3, " 1b 4f 50"},
                      KeyCase{"XtermDelete", "xterm", "", Key::Delete, 4, " 1b 5b 33 7e"},
                      KeyCase{"LinuxF1", "linux", "", Key::F1, 4, " 1b 5b 5b 41"},
                      KeyCase{"LinuxHome", "linux", "", Key::Home, 4, " 1b 5b 31 7e"},
                      KeyCase{"RxvtHome", "rxvt", "", Key::Home, 4, " 1b 5b 37 7e"},
                      KeyCase{"Vt100Backspace", "vt100", "", Key::Backspace, 1, " 08"},
                      KeyCase{"Vt100CtrlBackspace", "vt100", "", Key::CtrlBackspace, 1, " 7f"},
                      KeyCase{"XtermBackspace", "xterm", "", Key::Backspace, 1, " 7f"},
                      KeyCase{"XtermCtrlBackspace", "xterm", "", Key::CtrlBackspace, 1, " 08"},
                      KeyCase{"CtrlC", "xterm", "", Key::CtrlC, 1, " 03"},
                      KeyCase{"Enter", "xterm", "", Key::Enter, 1, " 0d"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(HarnessTest, TerminalRepliesReachTheProgram) {
  // A device-attributes request: the emulated terminal answers on the input side.
  Session s(Shell(EchoBytes(7, "\\033[c")));
  ASSERT_TRUE(s.WaitForText(6, 1, " 1b 5b 3f 31")) << s.Dump();
}

TEST(HarnessTest, ExitCodesAndSignals) {
  EXPECT_EQ(Session(Shell("exit 3")).WaitForExit(), 3);
  EXPECT_EQ(Session(Shell("kill -TERM $$")).WaitForExit(), 128 + SIGTERM);
  Session running(Shell("sleep 30"));
  EXPECT_TRUE(running.Running());
  running.Signal(SIGKILL);
  EXPECT_EQ(running.WaitForExit(), 128 + SIGKILL);
  EXPECT_FALSE(running.Running());
}

TEST(HarnessTest, EnvironmentSizeAndDirectoryOfTheChild) {
  Options options = Term("vt100");
  options.columns = 100;
  options.rows = 30;
  options.workingDirectory = "/";
  options.environment = {"REBILL_PROBE=yes"};
  Session s(Shell("echo \"$TERM $LC_ALL ${COLUMNS-none} $REBILL_PROBE $(pwd) $(stty size)\""),
            options);
  EXPECT_EQ(s.WaitForExit(), 0);
  EXPECT_EQ(s.Dump().substr(0, s.Dump().find('\n')), "vt100 C.UTF-8 none yes / 30 100");
}

TEST(HarnessTest, ResizeReachesTheProgram) {
  Session s(Shell("trap 'stty size' WINCH; echo READY; while :; do sleep 0.05; done"));
  ASSERT_TRUE(s.WaitForText(1, 1, "READY"));
  s.Resize(90, 30);
  EXPECT_EQ(s.Columns(), 90);
  EXPECT_EQ(s.Rows(), 30);
  EXPECT_TRUE(s.WaitForText(1, 2, "30 90")) << s.Dump();
}

// A character whose UTF-8 bytes come in two writes, far enough apart that
// the harness reads the first alone, after other text (where libvterm loses
// the bytes it has seen): it still shows as one character.
TEST(HarnessTest, CharacterSplitBetweenTwoReadsShowsWhole) {
  struct Case {
    const char* first;   // printf's octal escapes before the pause
    const char* second;  // and after it
    char cp437;          // the character shown
  };
  const Case cases[] = {
      {"\\303", "\\251", static_cast<char>(0x82)},      // é: 2 bytes, cut after 1
      {"\\342", "\\224\\200", static_cast<char>(0xC4)},  // ─: 3 bytes, cut after 1
      {"\\342\\224", "\\200", static_cast<char>(0xC4)},  // ─: 3 bytes, cut after 2
  };
  for (const Case& c : cases) {
    Session s(Shell(std::string("printf 'ab") + c.first + "'; sleep 0.3; printf '" + c.second +
                    "E'; sleep 5"));
    EXPECT_TRUE(s.WaitForText(1, 1, std::string{'a', 'b', c.cp437, 'E'})) << c.first << s.Dump();
  }
}

TEST(HarnessTest, CursorAndAlternateScreenFromTheProgramsRequests) {
  Session s(Shell("printf '\\033[?1049h\\033[4 q\\033[3;7HA'; sleep 5"));
  ASSERT_TRUE(s.WaitForText(7, 3, "A"));
  EXPECT_TRUE(s.AltScreen());
  EXPECT_EQ(s.Cursor().shape, 2);
  EXPECT_EQ(s.Cursor().column, 8);
  EXPECT_EQ(s.Cursor().row, 3);
}

}  // namespace
