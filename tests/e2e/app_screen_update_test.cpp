// The screen update against the grid, end to end: a long bill is scrolled
// down to its end and back up to its start, with rows of every kind (short
// rows after long ones, rows cut at the window's edge, frame and accented
// characters, control characters left out, rows too short to show anything). After every step the
// screen the terminal shows, built up from the program's changes, must equal cell for cell
// (character, colours, bold, underline, reverse) the screen a full repaint of the same grid gives:
// the program repaints everything after the terminal has been too small for a moment.
#include <cstddef>
#include <iterator>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"
#include "tests/harness/term_info.h"

namespace app {
namespace {

constexpr int BillLines = 45;
constexpr int ViewRows = 17;

std::string Id(int k) { return "L" + std::string(k < 10 ? "0" : "") + std::to_string(k); }

// Buffer line k (1-based) of the bill; its leading text in the view is Id(k),
// except for the lines too short to show anything.
std::string BillText(int k) {
  const char box = static_cast<char>(196), accent = static_cast<char>(130);
  switch (k % 6) {
    case 0: return "   " + Id(k) + " short";
    case 1: return "   " + Id(k) + " " + Repeat('-', 60);
    case 2: return "   " + Id(k) + " Caf" + accent + " " + Repeat(box, 20) + " total";
    case 3: return "  x";  // nothing left once its margin is dropped: a blank row
    case 4: return "   " + Id(k) + " tab\there\x7f deleted \x01\x02";
    default:
      return "   " + Id(k) + Repeat('=', 74);  // 80 printable characters: cut at the window's edge
  }
}

bool ShowsText(int k) { return k % 6 != 3; }

// The view's leading texts with line top in its first row ("" where a row shows no known text).
std::vector<std::string> ViewFrom(int top) {
  std::vector<std::string> rows;
  for (int k = top; k < top + ViewRows; ++k) rows.push_back(ShowsText(k) ? Id(k) : "");
  return rows;
}

// A terminal: its TERM and size.
struct Terminal {
  const char* name;
  const char* term;
  int columns, rows;
};

void PrintTo(const Terminal& terminal, std::ostream* out) {
  *out << terminal.term << " " << terminal.columns << " x " << terminal.rows;
}

class ScreenUpdateTest : public AppTest, public ::testing::WithParamInterface<Terminal> {
 protected:
  void LaunchOn(const Terminal& terminal) {
    Launch("", {}, {}, e2e::Term(terminal.term, terminal.columns, terminal.rows));
  }

  // The screen as shown now must be the screen a full repaint gives.
  void ExpectSameAsRepainted(const std::string& step, int top) {
    const ScreenCopy shown = Copy(S());
    S().Resize(79, GetParam().rows);
    ASSERT_TRUE(S().WaitForText(1, 1, "rebill needs")) << step << Screen(S());
    S().Resize(GetParam().columns, GetParam().rows);
    ASSERT_TRUE(S().WaitFor([&](const Session& s) {
      return s.Text(1, 1, 12) != "rebill needs" && ShowsBill(s, ViewFrom(top));
    })) << step
        << Screen(S());
    const ScreenCopy repainted = Copy(S());
    EXPECT_EQ(Differences(shown, repainted), "") << step << Screen(S());
  }

  void Step(Key key, const std::string& name, int top) {
    S().Press(key);
    ASSERT_TRUE(WaitForBill(ViewFrom(top))) << name << Screen(S());
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsRepainted(name, top));
  }
};

TEST_P(ScreenUpdateTest, ScrollingALongBillDownAndUpKeepsTheScreenEqualToTheGrid) {
  std::vector<std::string> lines{Marker("   " + Id(1) + " HEAD OF THE LONG BILL")};
  for (int k = 2; k <= BillLines; ++k) lines.push_back(BillText(k));
  lines.push_back(Marker("   NEXT BILL"));
  lines.push_back("   NEXT LINE");
  lines.push_back(std::string{Nul} + "   END OF RUN");
  WriteFile("LONG.BLL", Lines(lines));

  LaunchOn(GetParam());
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenBills("long", ViewFrom(1)));
  ASSERT_NO_FATAL_FAILURE(ExpectSameAsRepainted("first page", 1));

  const int last =
      BillLines - ViewRows + 1;  // the top line when the bill's last line is in the last row
  for (int top = 2; top <= last; ++top)
    ASSERT_NO_FATAL_FAILURE(Step(Key::Down, "Down to " + Id(top), top));
  ASSERT_NO_FATAL_FAILURE(Step(Key::Down, "Down at the end", last));
  for (int top = last - 1; top >= 1; --top)
    ASSERT_NO_FATAL_FAILURE(Step(Key::Up, "Up to " + Id(top), top));
  ASSERT_NO_FATAL_FAILURE(Step(Key::Up, "Up at the start", 1));
  ASSERT_NO_FATAL_FAILURE(Step(Key::Down, "Down after going up", 2));

  // The steps went through the terminal's own scrolling (a scroll region
  // narrower than the screen), not only through rewritten cells.
  if (std::string(GetParam().term) == "xterm-256color") {
    EXPECT_TRUE(std::regex_search(S().Output(), std::regex("\x1b\\[([2-9]|1[0-9]);[0-9]+r")));
  }
  // Runs of one glyph (the rows of dashes, frame lines and equals signs)
  // went as the glyph and a repeat where the terminal's entry has one, and
  // never where it has none.
  const bool repeats =
      !harness::ReadTermInfo(GetParam().term, {"rep"}).keys.at(0).empty();
  EXPECT_EQ(std::regex_search(S().Output(), std::regex("\x1b\\[[0-9]+b")), repeats);
}

// A terminal without left and right margins, for the look changes of a Down.
struct Unmargined {
  const char* name;
  const char* term;
  bool answersMargins;  // the harness's terminal reports DECLRMM as it is
};

void PrintTo(const Unmargined& terminal, std::ostream* out) { *out << terminal.name; }

class LookChangesTest : public AppTest, public ::testing::WithParamInterface<Unmargined> {
 protected:
  // The screen as shown now must be the screen a full repaint gives.
  void ExpectSameAsRepainted(int top) {
    app::ExpectSameAsRepainted(S(), [&](const Session& s) { return ShowsBill(s, ViewFrom(top)); });
  }
};

// Without margins the row a scroll brings in is written whole but for what
// the erase left right: on GNU screen and tmux (no background-colour erase)
// it comes blank in the terminal's own colours, the view's look for most of
// it, the screen's for column 80; on xterm's kind in the look of the erase.
// Each Down changes the look once, beginning with the look the terminal has
// already: the cells of that look go first, the frame's lines on view among
// them, then the others.
TEST_P(LookChangesTest, EachDownChangesTheLookOnce) {
  std::vector<std::string> lines{Marker("   " + Id(1) + " HEAD OF THE LONG BILL")};
  for (int k = 2; k <= BillLines; ++k) lines.push_back(BillText(k));
  lines.push_back(std::string{Nul} + "   END OF RUN");
  WriteFile("LONG.BLL", Lines(lines));
  harness::Options options = e2e::Term(GetParam().term);
  options.leftRightMargins = GetParam().answersMargins;
  Launch("", {}, {}, options);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenBills("long", ViewFrom(1)));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, ViewFrom(2)));
  const std::regex look("\x1b\\[[0-9;]*m");
  for (int top = 3; top <= 20; ++top) {
    const std::size_t before = S().Output().size();
    ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, ViewFrom(top)));
    // The whole step: the scrolled row and the frame's lines on view.
    const std::string step = S().Output().substr(before);
    EXPECT_NE(S().Text(25, 53, 78).find("lines " + std::to_string(top) + "-"), std::string::npos)
        << Id(top) << ": the lines on view told" << Screen(S());
    ASSERT_TRUE(std::regex_search(step, std::regex("\n|\x1b\\[1S")))
        << Id(top) << ": the view scrolled";
    const auto changes =
        std::distance(std::sregex_iterator(step.begin(), step.end(), look), std::sregex_iterator());
    EXPECT_EQ(changes, 1) << Id(top) << ": look changes in a step of " << step.size() << " bytes";
  }
  EXPECT_EQ(S().At(80, BillFirstRow + ViewRows - 1).bg, 0) << "column 80 in its own colours";
  EXPECT_EQ(S().At(2, BillFirstRow + ViewRows - 1).bg, 6) << "the view in its colours";
  ASSERT_NO_FATAL_FAILURE(ExpectSameAsRepainted(20));
}

INSTANTIATE_TEST_SUITE_P(Terms, LookChangesTest,
                         ::testing::Values(Unmargined{"screen_256color", "screen-256color", true},
                                           Unmargined{"tmux_256color", "tmux-256color", true},
                                           Unmargined{"xterm_256color_unanswered",
                                                      "xterm-256color", false}),
                         [](const ::testing::TestParamInfo<Unmargined>& tested) {
                           return std::string(tested.param.name);
                         });

// 256, 16 and 8 colours, monochrome, the Linux console, GNU screen (no
// background-colour erase, no left and right margins), and a terminal
// larger than the screen, whose cells beyond it must stay blank.
INSTANTIATE_TEST_SUITE_P(Terms, ScreenUpdateTest,
                         ::testing::Values(Terminal{"xterm_256color", "xterm-256color", 80, 25},
                                           Terminal{"xterm_16color", "xterm-16color", 80, 25},
                                           Terminal{"xterm", "xterm", 80, 25},
                                           Terminal{"xterm_mono", "xterm-mono", 80, 25},
                                           Terminal{"linux", "linux", 80, 25},
                                           Terminal{"screen_256color", "screen-256color", 80, 25},
                                           Terminal{"xterm_256color_100x30", "xterm-256color", 100,
                                                    30}),
                         [](const ::testing::TestParamInfo<Terminal>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace app
