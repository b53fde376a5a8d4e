// Left and right margins (DECLRMM and DECSLRM) end to end: where the terminal
// has them, Down moves the view's rows inside them, so that the frame and
// the column beside it are never sent again and the view's colours stay;
// where it answers that it has none, or is of another kind (GNU screen, the
// Linux console), no margin is ever set. Either way the screen shown equals
// what a full repaint shows. Every way out, and a stop, turns the mode off
// again (the margins go back to the full width with it) together with the
// scroll region, and a continued run turns it on again.
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

constexpr int BillLines = 40;
constexpr int ViewRows = 17;
constexpr char Frame = static_cast<char>(179);

const std::string MarginsOn = "\x1b[?69h", MarginsOff = "\x1b[?69l";
const std::regex SetMargins("\x1b\\[[0-9]+;[0-9]+s");
const std::regex FullRegion("\x1b\\[1;25r");

std::string Id(int k) { return "LINE 000" + std::string(k < 10 ? "0" : "") + std::to_string(k); }

// A bill whose lines differ, line to line, in a digit or two: moved, each
// row is what the row below showed; in place, it differs from it in its last
// digits only.
std::string LongBill() {
  std::vector<std::string> lines{Marker("   " + Id(1))};
  for (int k = 2; k <= BillLines; ++k) lines.push_back("   " + Id(k));
  lines.push_back(std::string{Nul} + "   END OF RUN");
  return Lines(lines);
}

std::vector<std::string> ViewFrom(int top) {
  std::vector<std::string> rows;
  for (int k = top; k < top + ViewRows; ++k) rows.push_back(Id(k));
  return rows;
}

bool Contains(const std::string& bytes, const std::regex& pattern) {
  return std::regex_search(bytes, pattern);
}

// The frame's sides and the column beside them, on every row of the view.
bool FrameIntact(const Session& s) {
  for (int row = BillFirstRow; row < BillFirstRow + ViewRows; ++row) {
    if (s.At(1, row).ch != static_cast<std::uint8_t>(Frame) ||
        s.At(79, row).ch != static_cast<std::uint8_t>(Frame) || s.At(80, row).ch != ' ')
      return false;
  }
  return true;
}

struct Terminal {
  const char* name;
  const char* term;
  bool answersMargins;  // the harness's terminal reports DECLRMM as it is
  bool asked;           // the program turns DECLRMM on and asks
  bool used;            // and sets margins
};

void PrintTo(const Terminal& t, std::ostream* out) { *out << t.name; }

class MarginsTest : public AppTest, public ::testing::WithParamInterface<Terminal> {
 protected:
  // The screen as shown now must be the screen a full repaint gives (the
  // program repaints everything after the terminal has been too small).
  void ExpectSameAsRepainted(int top) {
    app::ExpectSameAsRepainted(
        S(), [&](const Session& s) { return ShowsBill(s, ViewFrom(top)); }, Id(top));
  }
};

TEST_P(MarginsTest, DownMovesTheViewInsideMarginsOnlyWhereTheTerminalHasThem) {
  WriteFile("LONG.BLL", LongBill());
  Options options = e2e::Term(GetParam().term);
  options.leftRightMargins = GetParam().answersMargins;
  Launch("", {}, {}, options);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenBills("long", ViewFrom(1)));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, ViewFrom(2)));
  for (int top = 3; top <= 12; ++top) {
    const std::size_t before = S().Output().size();
    ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, ViewFrom(top)));
    const std::string step = S().Output().substr(before);
    ASSERT_TRUE(FrameIntact(S())) << Id(top) << Screen(S());
    if (!GetParam().used) continue;
    // Inside the margins: the frame and column 80 are not sent, the view's look is not set again.
    EXPECT_EQ(step.find("\xe2\x94\x82"), std::string::npos) << Id(top) << ": the frame sent again";
    EXPECT_FALSE(Contains(step, std::regex("\x1b\\[[0-9;]*m"))) << Id(top) << ": a colour change";
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSameAsRepainted(12));
  for (int top = 11; top >= 9; --top) ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Up, ViewFrom(top)));
  ASSERT_NO_FATAL_FAILURE(ExpectSameAsRepainted(9));
  const std::string& all = S().Output();
  EXPECT_EQ(all.find(MarginsOn) != std::string::npos, GetParam().asked);
  EXPECT_EQ(Contains(all, SetMargins), GetParam().used);
  if (!GetParam().asked) {
    EXPECT_EQ(all.find("\x1b[?69"), std::string::npos) << "nothing of the mode at all";
  }
  EXPECT_EQ(S().At(80, BillFirstRow).bg, 0) << "column 80 in its own colours";
  EXPECT_EQ(S().At(2, BillFirstRow).bg, 6) << "the view in its colours";
}

INSTANTIATE_TEST_SUITE_P(
    Terms, MarginsTest,
    ::testing::Values(Terminal{"xterm_256color", "xterm-256color", true, true, true},
                      Terminal{"xterm_16color", "xterm-16color", true, true, true},
                      Terminal{"xterm_without_margins", "xterm-256color", false, true, false},
                      Terminal{"screen_256color", "screen-256color", true, false, false},
                      Terminal{"linux", "linux", true, false, false}),
    [](const ::testing::TestParamInfo<Terminal>& tested) {
      return std::string(tested.param.name);
    });

// ---- ways out ------------------------------------------------------------------

struct WayOut {
  const char* name;
  void (*act)(Session&);
  int exitCode;
};

void PrintTo(const WayOut& w, std::ostream* out) { *out << w.name; }

class MarginsWayOutTest : public AppTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(MarginsWayOutTest, TheModeGoesOffWithTheFullRegion) {
  WriteFile("LONG.BLL", LongBill());
  Launch("", {}, {}, e2e::Term("xterm-256color"));
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenBills("long", ViewFrom(1)));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, ViewFrom(2)));
  ASSERT_TRUE(Contains(S().Output(), SetMargins)) << "margins set";
  const std::size_t scrolled = S().Output().size();

  GetParam().act(S());
  EXPECT_EQ(S().WaitForExit(), GetParam().exitCode) << Screen(S());
  const std::string after = S().Output().substr(scrolled);
  EXPECT_NE(after.find(MarginsOff), std::string::npos);
  EXPECT_TRUE(Contains(after, FullRegion));
  EXPECT_EQ(after.find(MarginsOn), std::string::npos);
  EXPECT_FALSE(S().AltScreen());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MarginsWayOutTest,
    ::testing::Values(WayOut{"Esc", [](Session& s) { s.Press(Key::Esc); }, 0},
                      WayOut{"CtrlC", [](Session& s) { s.Press(Key::CtrlC); }, 255},
                      WayOut{"Sigterm", [](Session& s) { s.Signal(SIGTERM); }, 143},
                      WayOut{"Sigsegv", [](Session& s) { s.Signal(SIGSEGV); }, 128 + SIGSEGV}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A stop gives the terminal to the shell with the mode off; the job's
// continuation takes it back with the mode on, and Down uses the margins again.
TEST_F(AppTest, AStopTurnsTheMarginsOffAndTheContinuationOnAgain) {
  WriteFile("LONG.BLL", LongBill());
  const std::string jobShell = REBILL_TEST_BINARY_DIR "/programs/job_shell_program";
  Launch(jobShell, {"REBILL_PRINTER=" + Path("PRINTER.OUT").string()}, {},
         e2e::Term("xterm-256color"));
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenBills("long", ViewFrom(1)));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, ViewFrom(2)));
  const std::size_t scrolled = S().Output().size();

  S().Signal(SIGUSR2);  // the shell stops the job
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Output().find("[job stopped]") != std::string::npos;
  })) << Screen(S());
  const std::size_t stopped = S().Output().find("[job stopped]", scrolled);
  const std::string givenBack = S().Output().substr(scrolled, stopped - scrolled);
  EXPECT_NE(givenBack.find(MarginsOff), std::string::npos);
  EXPECT_TRUE(Contains(givenBack, FullRegion));

  S().Signal(SIGUSR1);  // fg
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.AltScreen() && ShowsBill(s, ViewFrom(2)) && FrameIntact(s);
  })) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, ViewFrom(3)));
  const std::string resumed = S().Output().substr(stopped);
  EXPECT_NE(resumed.find(MarginsOn), std::string::npos);
  EXPECT_TRUE(Contains(resumed, SetMargins));
  EXPECT_TRUE(FrameIntact(S())) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
}

}  // namespace
}  // namespace app
