// Printing and saving a bill, end to end: the exact bytes that reach the
// printer (a file named by REBILL_PRINTER) and the save file NAME.DBL, one
// 79-character CR LF line per bill line; form feeds left out only on the
// first line of the run sent to each; an existing save file appended to
// after its end-of-file mark; the "Record Saved" box; and which command keeps
// the bill on the screen and which goes on to the next.
#include <string>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

using namespace std::chrono_literals;

const std::string FF(1, FormFeed);

// Bill 1: a marker line with a second form feed inside it, control and
// accented characters, an empty line, a line of exactly 80 characters, one of
// 100, a form feed starting a later line, a NUL inside a line. Bill 2: two lines.
const std::string Digits80 =
    Repeat('0', 10) + "1234567890123456789012345678901234567890123456789012345678901234567890";
const std::string Long100 = "   " + Repeat('L', 90) + "TAILTAILTA";
const std::string PrintFile = Lines({
    std::string{FormFeed, Nul} + "   FIRST" + FF + " BILL",
    "   Caf\x82 \xB3 x\x01y",
    "",
    Digits80,
    Long100,
    FF + "   PAGE TWO",
    std::string("   A") + Nul + "B",
    Marker("   SECOND BILL"),
    "   B02",
    std::string{Nul} + "   END OF RUN",
});

// Bill 1 as written, the first time in the run (form feeds of its first
// line left out) and any later time.
std::string BillOne(bool firstOfRun) {
  return Out(firstOfRun ? "   FIRST BILL" : FF + "   FIRST" + FF + " BILL") +
         Out("   Caf\x82 \xB3 x\x01y") + Out("") + Out(Digits80.substr(0, 79)) +
         Out(Long100.substr(0, 79)) + Out(FF + "   PAGE TWO") + Out("   AB");
}
std::string BillTwo(bool firstOfRun) {
  return Out(firstOfRun ? "   SECOND BILL" : FF + "   SECOND BILL") + Out("   B02");
}

class PrintSaveTest : public AppTest {
 protected:
  void OpenFile() {
    WriteFile("PS.BLL", PrintFile);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenBills("ps", {"FIRST BILL", "Caf\x82 \xB3 xy"}));
  }
};

TEST_F(PrintSaveTest, PrintSendsExactLinesAndDropsFormFeedsOnlyOnTheRunsFirstLine) {
  ASSERT_NO_FATAL_FAILURE(OpenFile());
  // "p" with Enter prints and keeps the bill.
  ASSERT_NO_FATAL_FAILURE(Command("p", Key::Enter, "FIRST BILL"));
  EXPECT_EQ(Printed(), BillOne(true));
  // "P" with PgDn prints the same bill again, now with its form feeds, and goes on.
  ASSERT_NO_FATAL_FAILURE(Command("P", Key::PgDn, "SECOND BILL"));
  EXPECT_EQ(Printed(), BillOne(true) + BillOne(false));
  // "p" with Down scrolls (the bill is short: no move), prints, and stays.
  ASSERT_NO_FATAL_FAILURE(Command("p", Key::Down, "SECOND BILL"));
  EXPECT_EQ(Printed(), BillOne(true) + BillOne(false) + BillTwo(false));
  EXPECT_FALSE(Exists("PS.DBL"));

  // Another letter with Enter does nothing and goes on: the file is at its end.
  ASSERT_NO_FATAL_FAILURE(Command("x"));
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
  EXPECT_EQ(Printed(), BillOne(true) + BillOne(false) + BillTwo(false));
}

TEST_F(PrintSaveTest, SaveAppendsAfterTheEndMarkWithItsOwnFormFeedRule) {
  WriteFile("PS.DBL", "OLD BILL LINE\r\n\x1a\x1a junk after the mark");
  ASSERT_NO_FATAL_FAILURE(OpenFile());
  // The printer's first line does not count for the save file.
  ASSERT_NO_FATAL_FAILURE(Command("p", Key::Enter, "FIRST BILL"));

  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  EXPECT_EQ(ReadFile("PS.DBL"), "OLD BILL LINE\r\n" + BillOne(true));
  // Box: single frame on rows 11 and 17, columns 16 and 35, black on light grey.
  EXPECT_EQ(S().At(16, 11).ch, 218);
  EXPECT_TRUE(RowColours(S(), 11, 16, 35, 0, 7));
  EXPECT_EQ(S().Text(11, 17, 34), Repeat(static_cast<char>(196), 18));
  EXPECT_TRUE(RowColours(S(), BoxFirstRow, 18, 31, 14, 0));
  EXPECT_TRUE(RowColours(S(), BoxAnswerRow, 18, 31, 12, 0));
  EXPECT_TRUE(RowColours(S(), BoxAnswerRow, 32, 32, 11, 0));
  EXPECT_TRUE(RowColours(S(), 12, 17, 34, 13, 0));
  EXPECT_EQ(S().Cursor().column, 32);
  EXPECT_EQ(S().Cursor().row, BoxAnswerRow);

  // Only Enter closes the box: Esc does nothing, a letter only fills the field.
  S().Press(Key::Esc);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return s.UnreadInput() == 0; }));
  EXPECT_FALSE(S().WaitFor([](const Session& s) { return s.At(16, 11).ch != 218; }, 300ms))
      << Screen(S());
  S().Type("q");
  ASSERT_TRUE(S().WaitForText(32, BoxAnswerRow, "q")) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"SECOND BILL", "B02"})) << Screen(S());

  // "S" with PgDn saves the last bill, form feed kept; then the run ends.
  ASSERT_NO_FATAL_FAILURE(Command("S", Key::PgDn));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
  EXPECT_EQ(ReadFile("PS.DBL"), "OLD BILL LINE\r\n" + BillOne(true) + BillTwo(false));
  EXPECT_EQ(Printed(), BillOne(true));
}

TEST_F(PrintSaveTest, SaveWithUpScrollsSavesAndGoesOn) {
  ASSERT_NO_FATAL_FAILURE(OpenFile());
  ASSERT_NO_FATAL_FAILURE(Command("s", Key::Up));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  // Up (no move) drew the bill again before the save, as it is printed.
  EXPECT_EQ(S().Text(BillFirstRow + 1, 5, 12), "Caf\x82 \xB3 x");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"SECOND BILL"})) << Screen(S());
  EXPECT_EQ(ReadFile("PS.DBL"), BillOne(true));
  EXPECT_FALSE(Exists("PRINTER.OUT"));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
}

}  // namespace
}  // namespace app
