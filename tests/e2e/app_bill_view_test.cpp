// The bill view, end to end: 17 rows of the bill from screen row 4, column 4;
// Down scrolling that stops at the bill's end, Up that stops at its first
// line and shows characters 128..255; rows that are written over but never
// cleared, from one bill to the next too; Enter and PgDn going on to the next
// bill; and the end of the file ending the run without a message.
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

const std::string Trailer = std::string{Nul} + "   END OF RUN";

// "   <id> <text>": a bill line as printed, with its three-column margin.
std::string BillLine(const std::string& id, const std::string& text = "line") { return "   " + id + " " + text; }

class BillViewTest : public AppTest {
 protected:
  // Screen row of view row r (1..17).
  static int Row(int r) { return BillFirstRow + r - 1; }
};

// View rows 1..17 as "A<first>" .. "A<first + 16>".
std::vector<std::string> BillARows(int first) {
  std::vector<std::string> rows;
  for (int k = first; k < first + 17; ++k) rows.push_back("A" + std::string(k < 10 ? "0" : "") + std::to_string(k));
  return rows;
}

TEST_F(BillViewTest, SeventeenRowsScrollDownToTheBillsEndAndUpToItsStart) {
  // Bill A of 20 lines, with an accented letter on line 5 and 80 printable
  // characters on line 17; then bill B.
  std::vector<std::string> lines{Marker(BillLine("A01", "HEAD OF BILL A"))};
  for (int k = 2; k <= 20; ++k) {
    std::string id = "A" + std::string(k < 10 ? "0" : "") + std::to_string(k);
    if (k == 5) {
      lines.push_back(BillLine(id, "Caf\x82"));
    } else if (k == 17) {
      lines.push_back("   " + id + Repeat('=', 74));
    } else {
      lines.push_back(BillLine(id));
    }
  }
  lines.push_back(Marker(BillLine("B01", "HEAD OF BILL B")));
  lines.push_back(BillLine("B02"));
  lines.push_back(Trailer);
  WriteFile("VIEW.BLL", Lines(lines));

  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("view", BillARows(1)));
  EXPECT_EQ(S().Text(Row(1), 4, 21), "A01 HEAD OF BILL A");
  EXPECT_TRUE(RowColours(S(), Row(1), 4, 21, 11, 6));
  // The first page goes through the narrow filter: the accented letter is left out.
  EXPECT_EQ(S().Text(Row(5), 4, 12), "A05 Caf  ");
  // A full row of 77 characters puts its last two on the next row's first columns.
  EXPECT_EQ(S().Text(Row(17), 4, 78), "A17" + Repeat('=', 72));
  EXPECT_EQ(S().Text(Row(18), 2, 4), "== ");
  EXPECT_EQ(S().Text(Row(18), 5, 78), Repeat(' ', 74));

  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, BillARows(2)));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, BillARows(3)));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, BillARows(4)));
  EXPECT_EQ(S().Text(Row(17), 4, 6), "A20");
  // The last row shows the bill's last line: Down goes no further.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, BillARows(4)));
  EXPECT_EQ(S().Output().find("B01 HEAD"), std::string::npos);

  // Up redraws through the wide filter: the accented letter appears.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Up, BillARows(3)));
  EXPECT_EQ(S().Text(Row(3), 4, 11), "A05 Caf\x82");
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Up, BillARows(2)));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Up, BillARows(1)));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Up, BillARows(1)));
  EXPECT_EQ(S().Text(Row(5), 4, 11), "A05 Caf\x82");

  // Enter goes on to the next bill; at the file's end the run is over.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"B01 HEAD OF BILL B", "B02 line"}));
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(Stderr(), "");
}

TEST_F(BillViewTest, RowsAreWrittenOverNeverCleared) {
  // Bill A: 8 lines, line 2 ending in frame characters that only the wide
  // filter keeps. Bill B: 3 lines, its second short once filtered. Bill C: 2 lines.
  std::vector<std::string> lines{Marker(BillLine("A01", "HEAD"))};
  lines.push_back("   A02 Total" + Repeat(static_cast<char>(196), 60));
  for (int k = 3; k <= 8; ++k) lines.push_back(BillLine("A0" + std::to_string(k)));
  lines.push_back(Marker(BillLine("B01", "HEAD")));
  lines.push_back("   B02" + Repeat(static_cast<char>(219), 60));
  lines.push_back(BillLine("B03"));
  lines.push_back(Marker(BillLine("C01", "HEAD")));
  lines.push_back(BillLine("C02"));
  lines.push_back(Trailer);
  WriteFile("ROWS.BLL", Lines(lines));

  ASSERT_NO_FATAL_FAILURE(Start());
  // Bill A's page shows the next bill's first line (already read) and
  // nothing for the lines not read yet.
  ASSERT_NO_FATAL_FAILURE(OpenBills("rows", {"A01 HEAD", "A02 Total ", "A03 line", "", "", "", "", "A08 line",
                                             "B01 HEAD"}));
  for (int r = 10; r <= 17; ++r) EXPECT_EQ(S().Text(Row(r), 2, 78), Repeat(' ', 77)) << "row " << r;
  EXPECT_EQ(S().Text(Row(2), 4, 78), "A02 Total" + Repeat(' ', 66));

  // Up (no move) draws the frame characters; Down (no move) draws the
  // shorter narrow text over them and leaves the rest standing.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Up, {"A01 HEAD", "A02 Total" + Repeat(static_cast<char>(196), 60)}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, {"A01 HEAD", "A02 Total" + Repeat(' ', 8) + Repeat(static_cast<char>(196), 52)}));

  // Bill B's page: its rows over bill A's, and for the lines not read yet
  // bill A's rows as they were.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"B01 HEAD", "B02" + Repeat(' ', 14) + Repeat(static_cast<char>(196), 52),
                                                    "B03 line", "C01 HEAD", "A05 line", "A06 line", "A07 line",
                                                    "A08 line", "B01 HEAD"}));
  EXPECT_EQ(S().Text(Row(2), 4, 8), "B02  ");

  // PgDn goes on to bill C, the last; Enter there ends the run without a message.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgDn, {"C01 HEAD", "C02 line", "END OF RUN", "C01 HEAD", "A05 line"}));
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(Stderr(), "");
  EXPECT_FALSE(S().AltScreen());
}

TEST_F(BillViewTest, BillFarIntoALongFileShowsLikeTheFirst) {
  // Bill A of 420 lines, then bill B: bill B starts at line 421.
  std::vector<std::string> lines{Marker(BillLine("A001", "HEAD"))};
  for (int k = 2; k <= 420; ++k) lines.push_back(BillLine("A" + std::to_string(1000 + k).substr(1)));
  lines.push_back(Marker(BillLine("B01", "HEAD")));
  lines.push_back(BillLine("B02"));
  lines.push_back(BillLine("B03"));
  lines.push_back(Trailer);
  WriteFile("LONG.BLL", Lines(lines));

  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("long", {"A001 HEAD", "A002 line", "", "", "", "", "", "", "", "", "", "", "",
                                             "", "", "", "A017 line"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, {"A002 line", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                                   "", "", "A018 line"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgDn, {"B01 HEAD", "B02 line", "B03 line", "END OF RUN"}));
  // Lines past the file's end add nothing: bill A's rows stay beneath.
  EXPECT_EQ(S().Text(Row(5), 4, 12), "A006 line");
  EXPECT_EQ(S().Text(Row(17), 4, 12), "A018 line");
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(S().WaitForText(20, BoxFirstRow, "Record Saved")) << Screen(S());
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
  EXPECT_EQ(ReadFile("LONG.DBL"), Out(BillLine("B01", "HEAD")) + Out(BillLine("B02")) + Out(BillLine("B03")));
}

struct EmptyCase {
  const char* label;
  std::string bytes;
};

class EmptyFileTest : public AppTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyFileTest, EndsRightAfterThePromptWithoutABill) {
  WriteFile("EMPTY.BLL", GetParam().bytes);
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type("empty");
  ASSERT_TRUE(S().WaitForText(NameFieldColumn, PromptLabelRow, "empty"));
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(S().Output().find("NOT FOUND"), std::string::npos);
  EXPECT_EQ(Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, EmptyFileTest,
                         ::testing::Values(EmptyCase{"Empty", ""}, EmptyCase{"EndMarkFirst", "\x1a   A01 line\r\n"}),
                         [](const ::testing::TestParamInfo<EmptyCase>& info) { return std::string(info.param.label); });

TEST_F(BillViewTest, EscAtTheCommandPromptEndsWithoutCarryingOutTheCommand) {
  WriteFile("ESC.BLL", Lines({Marker(BillLine("A01", "HEAD")), BillLine("A02"), Trailer}));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("esc", {"A01 HEAD", "A02 line"}));
  ASSERT_NO_FATAL_FAILURE(Command("s", Key::Esc));
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_FALSE(Exists("ESC.DBL"));
  EXPECT_FALSE(S().AltScreen());
}

}  // namespace
}  // namespace app
