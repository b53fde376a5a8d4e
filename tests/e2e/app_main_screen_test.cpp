// The program's main screen and its ways in and out, end to end: the main
// window's frame, title, footer, help line and command label with their
// colours, the file-name prompt over it, the screen column outside the
// window, Esc at the prompt ending the run with the terminal given back, and
// arguments refused.
#include <string>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

class MainScreenTest : public AppTest {};

TEST_F(MainScreenTest, MainWindowFrameTitleFooterAndLabels) {
  ASSERT_NO_FATAL_FAILURE(Start());

  // Single frame on rows 1 and 25, columns 1 and 79, in 11 on 6.
  EXPECT_EQ(S().At(1, 1).ch, 218);
  EXPECT_EQ(S().At(79, 1).ch, 191);
  EXPECT_EQ(S().At(1, 25).ch, 192);
  EXPECT_EQ(S().At(79, 25).ch, 217);
  EXPECT_EQ(S().At(2, 1).ch, 196);
  EXPECT_EQ(S().At(1, 12).ch, 179);
  EXPECT_EQ(S().At(79, 12).ch, 179);
  EXPECT_TRUE(RowColours(S(), 12, 1, 1, 11, 6));
  EXPECT_TRUE(RowColours(S(), 1, 2, 25, 11, 6));

  EXPECT_EQ(S().Text(1, 26, 53), "   VORT REBILLING UTILITY   ");
  EXPECT_TRUE(RowColours(S(), 1, 26, 53, 14, 6)) << Screen(S());
  EXPECT_EQ(S().At(54, 1).ch, 196);

  EXPECT_EQ(S().Text(25, 34, 46), " ESC to EXIT ");
  EXPECT_TRUE(RowColours(S(), 25, 34, 46, 15, 6));
  EXPECT_EQ(S().At(33, 25).ch, 196);
  EXPECT_EQ(S().At(47, 25).ch, 196);

  const std::string help = std::string("P = Print, S = Save,  ") + DownArrow + " = Scroll Down, " +
                           UpArrow + " = Scroll Up,  ENTER = Next Bill";
  ASSERT_EQ(help.size(), 72u);
  EXPECT_EQ(S().Text(23, 5, 76), help);
  EXPECT_EQ(S().At(27, 23).ch, 25);
  EXPECT_EQ(S().At(44, 23).ch, 24);
  EXPECT_TRUE(RowColours(S(), 23, 5, 76, 14, 6));

  EXPECT_EQ(S().Text(24, 5, 13), "Command: ");
  EXPECT_TRUE(RowColours(S(), 24, 5, 13, 10, 6));
  // The interior is brown; the command field is not shown before a bill.
  EXPECT_TRUE(RowColours(S(), 3, 2, 78, 11, 6));
  EXPECT_EQ(S().At(CommandFieldColumn, CommandRow).ch, ' ');

  // Column 80 lies outside the window and keeps the start-up screen.
  for (int row = 1; row <= 25; ++row) {
    Cell cell = S().At(80, row);
    EXPECT_EQ(cell.ch, ' ') << "row " << row;
    EXPECT_NE(cell.bg, 6) << "row " << row;
    EXPECT_EQ(cell.bg, S().At(80, 1).bg) << "row " << row;
  }
}

TEST_F(MainScreenTest, FileNamePromptOverTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(Start());

  // Double frame on rows 8 and 15, columns 23 and 57, in 7 on 1; no title.
  EXPECT_EQ(S().At(23, 8).ch, 201);
  EXPECT_EQ(S().At(57, 8).ch, 187);
  EXPECT_EQ(S().At(23, 15).ch, 200);
  EXPECT_EQ(S().At(57, 15).ch, 188);
  EXPECT_EQ(S().Text(8, 24, 56), Repeat(static_cast<char>(205), 33));
  EXPECT_TRUE(RowColours(S(), 8, 23, 57, 7, 1));

  EXPECT_EQ(S().Text(15, 25, 35), "ESC to EXIT");
  EXPECT_TRUE(RowColours(S(), 15, 25, 35, 14, 1));
  EXPECT_EQ(S().At(24, 15).ch, 205);

  EXPECT_TRUE(RowColours(S(), PromptLabelRow, 26, 44, 15, 1));
  EXPECT_EQ(S().Text(11, 26, 44), "ENTER for DIRECTORY");
  EXPECT_TRUE(RowColours(S(), 11, 26, 44, 13, 1));
  EXPECT_TRUE(RowColours(S(), PromptLabelRow, NameFieldColumn, NameFieldColumn + 7, 14, 1));
  EXPECT_TRUE(RowColours(S(), 9, 24, 56, 12, 1));  // the blank interior

  // The cursor waits on the field's first position.
  harness::CursorState cursor = S().Cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.column, NameFieldColumn);
  EXPECT_EQ(cursor.row, PromptLabelRow);
}

TEST_F(MainScreenTest, EscAtTheNamePromptEndsWithTheTerminalGivenBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(S().AltScreen());
  S().Type("abc");
  ASSERT_TRUE(S().WaitForText(NameFieldColumn, PromptLabelRow, "abc"));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_FALSE(S().AltScreen());
  EXPECT_TRUE(S().Cursor().visible);
  EXPECT_EQ(S().Dump().find("VORT"), std::string::npos) << Screen(S());
  EXPECT_EQ(Stderr(), "");
}

TEST_F(MainScreenTest, CtrlCEndsTheRunWithCode255) {
  WriteFile("ABC.BLL",
            Lines({Marker("   FIRST LINE"), "   SECOND LINE", std::string{Nul} + "END"}));
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type("abc");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"FIRST LINE"})) << Screen(S());
  S().Press(Key::CtrlC);
  EXPECT_EQ(S().WaitForExit(), 255);
  EXPECT_FALSE(S().AltScreen());
  EXPECT_FALSE(Exists("ABC.DBL"));
}

// One name is the prompt's first answer (app_arguments_test.cpp); two are
// too many: the extra one named, then the usage line.
TEST_F(MainScreenTest, ArgumentsAreRefusedWithTheExtraOneNamedAndTheUsage) {
  Launch("", {}, {"JAN24", "FEB24"});
  EXPECT_EQ(S().WaitForExit(), 2);
  std::string err = Stderr();
  EXPECT_EQ(err.rfind("rebill: extra operand 'FEB24'\nrebill: usage", 0), 0u) << err;
  EXPECT_EQ(err.find('\n', err.find('\n') + 1), err.size() - 1) << err;
}

}  // namespace
}  // namespace app
