// The operator's screen, end to end: every column of a line on view (Right
// and Left, the marks on the frame beside the rows, a text found beyond the
// window brought into view and highlighted), the main window's frame telling
// the file, the bill and the lines on view after every move, and F2 going to
// a bill by its number.
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

constexpr char LeftMark = 17, RightMark = 16, Side = static_cast<char>(179);

// 80 characters: the column numbers' last digits, "ABCDEFGH" at columns 1 to 8
// and "zq" at columns 78 and 79 (column 80 blank).
std::string WideLine() {
  std::string line = "ABCDEFGH";
  for (int column = 9; column <= 77; ++column) line += static_cast<char>('0' + column % 10);
  return line + "zq ";
}

// Three bills: W with a line of every column and a short one, then two short bills.
std::string ThreeBills() {
  return Lines({Marker("WIDE BILL"), WideLine(), "ABCDEFGH first", Marker("SECOND BILL"),
                "   2.2", Marker("THIRD BILL"), "   3.2", "   3.3", std::string{Nul} + "END"});
}

class OperatorScreenTest : public AppTest {
 protected:
  void OpenThree() {
    WriteFile("WIDE.BLL", ThreeBills());
    ASSERT_NO_FATAL_FAILURE(Start());
    S().Type("wide");
    S().Press(Key::Enter);
    ASSERT_TRUE(S().WaitFor([](const Session& s) {
      return s.Text(4, 2, 10) == "WIDE BILL" && s.Text(6, 2, 15) == "ABCDEFGH first";
    })) << Screen(S());
  }

  // The view's rows 2 and 3 (screen rows 5 and 6) with the frame beside them.
  static std::string WideRow(const Session& s) { return s.Text(5, 1, 79); }
  static std::string ShortRow(const Session& s) { return s.Text(6, 1, 79); }
};

// What the wide line's row shows with the view shifted by shift columns,
// with the frame's marks on either side.
std::string ShiftedRow(int shift) {
  std::string shown = WideLine().substr(static_cast<std::size_t>(shift));
  shown.resize(77, ' ');
  const bool left = shift > 0, right = shift + 77 < 79;
  return (left ? LeftMark : Side) + shown + (right ? RightMark : Side);
}

struct ShiftStep {
  const char* name;
  Key key;
  int shift;
};

TEST_F(OperatorScreenTest, RightAndLeftShowEveryColumnWithMarksOnTheFrame) {
  ASSERT_NO_FATAL_FAILURE(OpenThree());
  // From column 1: nothing of a line is dropped; the frame marks text out of view.
  EXPECT_EQ(WideRow(S()), ShiftedRow(0));
  EXPECT_EQ(ShortRow(S()), Side + std::string("ABCDEFGH first") + Repeat(' ', 63) + Side);
  const ShiftStep steps[] = {
      {"Right: as far as the widest row needs", Key::Right, 2},
      {"Right at the limit", Key::Right, 2},
      {"Left", Key::Left, 0},
      {"Left at the first column", Key::Left, 0},
  };
  for (const ShiftStep& step : steps) {
    S().Press(step.key);
    const std::string row = ShiftedRow(step.shift);
    ASSERT_TRUE(S().WaitFor([&](const Session& s) { return WideRow(s) == row; }))
        << step.name << Screen(S());
    // The short row has nothing out of view on the right; on the left only when shifted.
    EXPECT_EQ(S().At(1, 6).ch, step.shift > 0 ? LeftMark : static_cast<unsigned char>(Side))
        << step.name;
    EXPECT_EQ(S().At(79, 6).ch, static_cast<unsigned char>(Side)) << step.name;
    EXPECT_TRUE(RowColours(S(), 5, 2, 78, 11, 6)) << step.name;
  }
  // The shift is the bill's own: the next bill shows from column 1.
  S().Press(Key::Right);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return WideRow(s) == ShiftedRow(2); }));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"", "2.2"})) << Screen(S());
  EXPECT_EQ(S().Text(4, 1, 13), Side + std::string("SECOND BILL "));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

TEST_F(OperatorScreenTest, AFindBeyondTheWindowIsShiftedIntoViewAndHighlightedUntilTheNextKey) {
  ASSERT_NO_FATAL_FAILURE(OpenThree());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"", "2.2"})) << Screen(S());
  S().Press(Key::F3);
  ASSERT_TRUE(S().WaitForText(19, 10, "FIND TEXT: ")) << Screen(S());
  // The box says its direction on its top edge and what Esc does on its foot.
  EXPECT_EQ(S().Text(8, 34, 46), " FIND TEXT \x1A ");
  EXPECT_EQ(S().Text(15, 18, 29), "ESC to CLOSE");
  S().Type("ZQ");
  S().Press(Key::Enter);
  // Columns 78 and 79: the view shifts by two, and the text shows black on light grey.
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return WideRow(s) == ShiftedRow(2); }))
      << Screen(S());
  EXPECT_EQ(S().Text(5, 77, 78), "zq");
  EXPECT_TRUE(RowColours(S(), 5, 77, 78, 0, 7));
  EXPECT_TRUE(RowColours(S(), 5, 2, 76, 11, 6));
  // The next key takes the highlight away.
  S().Press(Key::Up);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return RowColours(s, 5, 2, 78, 11, 6); }))
      << Screen(S());
  EXPECT_EQ(WideRow(S()), ShiftedRow(2));
  // Backwards, the box says so.
  S().Press(Key::Left);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return WideRow(s) == ShiftedRow(0); }));
  S().SendBytes("\x1b[1;2R");
  ASSERT_TRUE(S().WaitForText(19, 10, "FIND TEXT: ")) << Screen(S());
  EXPECT_EQ(S().Text(8, 29, 51), " FIND TEXT BACKWARDS \x1B ");
  S().Press(Key::Esc);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return s.Text(10, 19, 29) != "FIND TEXT: "; }));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

// The frame's texts: the file on the top left, where one is on the top
// right, F1 and Esc at the foot's middle, the lines on view on its right.
struct FrameStep {
  const char* name;
  std::function<void(Session&)> keys;
  std::string bill;   // the top right, e.g. " Bill 2 of 3 "
  std::string lines;  // the bottom right, e.g. " lines 1-2 of 2 "
};

bool ShowsFrame(const Session& s, const FrameStep& step) {
  const int billAt = 79 - static_cast<int>(step.bill.size());
  const int linesAt = 79 - static_cast<int>(step.lines.size());
  return s.Text(1, 2, 11) == " WIDE.BLL " && s.Text(1, billAt, 78) == step.bill &&
         s.At(billAt - 1, 1).ch == 196 && s.Text(25, 28, 52) == " F1 = HELP   ESC to EXIT " &&
         s.Text(25, linesAt, 78) == step.lines && s.At(linesAt - 1, 25).ch == 196 &&
         s.At(15, 24).ch == static_cast<unsigned char>(Fill);
}

TEST_F(OperatorScreenTest, TheFrameTellsTheFileTheBillAndTheLinesAfterEveryMove) {
  // Bill 2 of 40 lines for the scroll, the others of 2.
  std::vector<std::string> lines;
  for (int b = 1; b <= 4; ++b) {
    lines.push_back(Marker("BILL " + std::to_string(b)));
    for (int k = 2; k <= (b == 2 ? 40 : 2); ++k) lines.push_back("   line " + std::to_string(k));
  }
  lines.push_back(std::string{Nul} + "END");
  WriteFile("WIDE.BLL", Lines(lines));
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto press = [](Key key) { return [key](Session& s) { s.Press(key); }; };
  const std::vector<FrameStep> steps{
      {"open", [](Session& s) { s.Type("wide"); s.Press(Key::Enter); }, " Bill 1 of 4 ",
       " lines 1-2 of 2 "},
      {"Enter", press(Key::Enter), " Bill 2 of 4 ", " lines 1-17 of 40 "},
      {"Down", press(Key::Down), " Bill 2 of 4 ", " lines 2-18 of 40 "},
      {"End", press(Key::End), " Bill 4 of 4 ", " lines 1-2 of 2 "},
      {"PgUp", press(Key::PgUp), " Bill 3 of 4 ", " lines 1-2 of 2 "},
      {"Home", press(Key::Home), " Bill 1 of 4 ", " lines 1-2 of 2 "},
      {"F3 to bill 2", [](Session& s) {
         s.Press(Key::F3);
         ASSERT_TRUE(s.WaitForText(19, 10, "FIND TEXT: "));
         s.Type("line 30");
         s.Press(Key::Enter);
       }, " Bill 2 of 4 ", " lines 24-40 of 40 "},
      {"PgDn", press(Key::PgDn), " Bill 3 of 4 ", " lines 1-2 of 2 "},
  };
  for (const FrameStep& step : steps) {
    ASSERT_NO_FATAL_FAILURE(step.keys(S())) << step.name;
    ASSERT_TRUE(S().WaitFor([&](const Session& s) { return ShowsFrame(s, step); }))
        << step.name << Screen(S());
    EXPECT_TRUE(RowColours(S(), 25, 53, 78, 11, 6)) << step.name;
  }
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

// F2 with what is typed into its field, and what follows.
struct GoToCase {
  const char* name;
  std::string typed;
  bool tellsCount;        // the box stays and says how many bills there are
  std::string firstRow;   // the bill shown once the box is closed
};

class GoToBillTest : public OperatorScreenTest, public ::testing::WithParamInterface<GoToCase> {};

TEST_P(GoToBillTest, GoesToTheBillOrTellsHowManyThereAre) {
  std::vector<std::string> lines;
  for (int b = 1; b <= 300; ++b) {
    lines.push_back(Marker("   BILL " + std::to_string(b)));
    lines.push_back("   of bill " + std::to_string(b));
  }
  lines.push_back(std::string{Nul} + "END");
  WriteFile("MANY.BLL", Lines(lines));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("many", {"BILL 1"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgDn, {"BILL 2"}));
  S().Press(Key::F2);
  ASSERT_TRUE(S().WaitForText(19, 10, "GO TO BILL: ")) << Screen(S());
  EXPECT_EQ(S().Text(14, 18, 29), "ESC to CLOSE");
  // Only digits go into the field.
  S().Type("x" + GetParam().typed + ".");
  if (!GetParam().typed.empty()) {
    ASSERT_TRUE(S().WaitForText(31, 10, GetParam().typed)) << Screen(S());
  }
  S().Press(Key::Enter);
  if (GetParam().tellsCount) {
    ASSERT_TRUE(S().WaitForText(19, 12, "The file has 300 bills")) << Screen(S());
    EXPECT_EQ(S().Text(10, 19, 30), "GO TO BILL: ");
    // Esc closes it with nothing moved.
    S().Press(Key::Esc);
  }
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return ShowsBill(s, {GetParam().firstRow}) && s.Text(10, 19, 30) != "GO TO BILL: ";
  })) << Screen(S());
  // The bill found is any bill: Enter goes on from it.
  const int number = std::stoi(GetParam().firstRow.substr(5));
  if (number < 300) {
    ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"BILL " + std::to_string(number + 1)}));
  }
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, GoToBillTest,
    ::testing::Values(GoToCase{"Later", "250", false, "BILL 250"},
                      GoToCase{"Earlier", "1", false, "BILL 1"},
                      GoToCase{"TheLastBill", "300", false, "BILL 300"},
                      GoToCase{"TheCurrent", "2", false, "BILL 2"},
                      GoToCase{"Empty", "", false, "BILL 2"},
                      GoToCase{"PastTheLast", "301", true, "BILL 2"},
                      GoToCase{"Nought", "0", true, "BILL 2"}),
    [](const ::testing::TestParamInfo<GoToCase>& param) { return std::string(param.param.name); });

// F2 to a later bill, then to an earlier one that is not the first, then End
// and Home: the frame's number follows every move.
TEST_F(OperatorScreenTest, GoingToEarlierAndLaterBillsKeepsTheNumberRight) {
  std::vector<std::string> lines;
  for (int b = 1; b <= 300; ++b) {
    lines.push_back(Marker("   BILL " + std::to_string(b)));
    for (int k = 2; k <= b % 5 + 1; ++k) lines.push_back("   of bill " + std::to_string(b));
  }
  lines.push_back(std::string{Nul} + "END");
  WriteFile("MANY.BLL", Lines(lines));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("many", {"BILL 1"}));
  const auto goTo = [this](const std::string& number) {
    S().Press(Key::F2);
    ASSERT_TRUE(S().WaitForText(19, 10, "GO TO BILL: ")) << Screen(S());
    S().Type(number);
    ASSERT_TRUE(S().WaitForText(31, 10, number)) << Screen(S());
    S().Press(Key::Enter);
  };
  struct Step {
    std::function<void()> keys;
    std::string firstRow, frame;
  };
  const Step steps[] = {
      {[&] { goTo("250"); }, "BILL 250", " Bill 250 of 300 "},
      {[&] { goTo("99"); }, "BILL 99", " Bill 99 of 300 "},
      {[this] { S().Press(Key::PgDn); }, "BILL 100", " Bill 100 of 300 "},
      {[this] { S().Press(Key::PgUp); }, "BILL 99", " Bill 99 of 300 "},
      {[this] { S().Press(Key::End); }, "BILL 300", " Bill 300 of 300 "},
      {[&] { goTo("5"); }, "BILL 5", " Bill 5 of 300 "},
  };
  for (const Step& step : steps) {
    ASSERT_NO_FATAL_FAILURE(step.keys());
    ASSERT_TRUE(S().WaitFor([&](const Session& s) {
      return ShowsBill(s, {step.firstRow + " "}) &&
             s.Text(1, 79 - static_cast<int>(step.frame.size()), 78) == step.frame;
    })) << step.firstRow << Screen(S());
  }
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

// Column 80, outside every window, keeps one look whatever the screen did:
// at the start, after a Down that scrolls the view, after Ctrl-L.
class ColumnEightyTest : public AppTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Every cell of column 80 blank on black.
  static bool Black(const Session& s) {
    for (int row = 1; row <= 25; ++row) {
      const Cell cell = s.At(80, row);
      if (cell.ch != ' ' || cell.bg != 0) return false;
    }
    return true;
  }
};

TEST_P(ColumnEightyTest, StaysBlackAfterEveryStep) {
  std::vector<std::string> lines{Marker("   LONG BILL")};
  for (int k = 2; k <= 40; ++k) lines.push_back("   line " + std::to_string(k));
  lines.push_back(std::string{Nul} + "END");
  WriteFile("LONG.BLL", Lines(lines));
  Launch("", {}, {}, e2e::Term(GetParam()));
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
  EXPECT_TRUE(Black(S())) << "at the prompt";
  ASSERT_NO_FATAL_FAILURE(OpenBills("long", {"LONG BILL"}));
  EXPECT_TRUE(Black(S())) << "on the first bill";
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, {"line 2"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, {"line 3"}));
  EXPECT_TRUE(Black(S())) << "after Down";
  S().SendBytes("\x0c");
  S().Press(Key::Down);
  ASSERT_TRUE(WaitForBill({"line 4"})) << Screen(S());
  EXPECT_TRUE(Black(S())) << "after Ctrl-L";
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

INSTANTIATE_TEST_SUITE_P(Terms, ColumnEightyTest,
                         ::testing::Values("xterm-256color", "screen-256color", "linux"),
                         e2e::TermTestName);

}  // namespace
}  // namespace app
