// The Find box over every billing file of the folder and its list of
// results, end to end: Tab turning the box from this file to the folder and
// back; the list filled in file order with each result's file, bill number,
// first line and line holding the text (one row cell by cell); Enter opening
// that file at that bill, shown as a found bill is, and saved into that
// file's own save file; F5 bringing the list back with the last pick marked;
// Esc from the list leaving the bill shown before; F3 at the file-name
// prompt, with a file that cannot be read and one that holds no bill named in
// the list and the rest searched; Esc during the search of a big folder
// keeping the results so far.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// The Find box's interior starts at screen (17, 9): its label, its scope row.
constexpr int FindLabelColumn = 19, FindLabelRow = 10, FindScopeRow = 12;
// The list's interior: screen columns 3..77, rows 3..23; a result's two rows
// from row 5 on, its columns: the mark, the file, the number, the lines.
constexpr int ListLeft = 3, ListRight = 77;
constexpr int StatusRow = 3, FirstResultRow = 5, KeysRow = 23;
constexpr int MarkColumn = 3, FileColumn = 4, NumberColumn = 16, LineColumn = 23;

const std::string Trailer = std::string{Nul} + "   END OF RUN";
const std::string Smith = "   ACCOUNT 1001  SMITH HARDWARE";
const std::string Jones = "   ACCOUNT 1002  JONES BAKERY";

class FolderFindTest : public AppTest {
 protected:
  // Three months of bills; "meter 1" stands in Smith's bill of each, "jones" in Jones's.
  void SetUp() override {
    AppTest::SetUp();
    WriteFile("JAN.BLL", Lines({Marker(Smith), "   J02 meter 100", "   J03 due 12.00",
                                Marker(Jones), "   J05 meter 200", Trailer}));
    WriteFile("FEB.BLL", Lines({Marker("   ACCOUNT 1003  WATERWORKS"), "   F02 nothing",
                                Marker(Smith), "   F04 meter 110", "   F05 paid", Marker(Jones),
                                "   F07 meter 210", Trailer}));
    WriteFile("MAR.BLL", Lines({Marker(Jones), "   M02 meter 220", Marker(Smith),
                                "   M04 due 14.00", "   M05 meter 120", Trailer}));
  }

  // The Find box over a bill or the prompt, its scope row saying scope.
  bool WaitForFindBox(const std::string& scope) {
    return S().WaitFor([&](const Session& s) {
      return s.Text(FindLabelRow, FindLabelColumn, FindLabelColumn + 10) == "FIND TEXT: " &&
             e2e::Trimmed(s.Text(FindScopeRow, FindLabelColumn, FindLabelColumn + 44)) == scope;
    });
  }

  // The list once its search is over, its first row saying status.
  bool WaitForList(const std::string& status) {
    return S().WaitFor(
        [&](const Session& s) {
          return e2e::Trimmed(s.Text(StatusRow, ListLeft, ListRight)) == " " + status &&
                 e2e::Trimmed(s.Text(KeysRow, ListLeft, ListRight)).find("ENTER to OPEN") !=
                     std::string::npos;
        },
        60s);
  }

  // Result k's (from 0) two rows, without their trailing blanks.
  std::string ResultRow(int k) const {
    return e2e::Trimmed(S().Text(FirstResultRow + 2 * k, ListLeft, ListRight));
  }
  std::string TextRow(int k) const {
    return e2e::Trimmed(S().Text(FirstResultRow + 2 * k + 1, ListLeft, ListRight));
  }

  // A result's first row as the list writes it: mark, file, number, first line.
  static std::string Result(char mark, const std::string& file, const std::string& number,
                            const std::string& firstLine) {
    std::string row(1, mark);
    row += file + Repeat(' ', 12 - static_cast<int>(file.size()));
    row += Repeat(' ', 6 - static_cast<int>(number.size())) + number + " " + firstLine;
    return e2e::Trimmed(row);
  }
  static std::string UnderIt(const std::string& line) { return Repeat(' ', 20) + line; }

  // The frame's top: the file on the left, where the operator is on the right.
  bool WaitForFrame(const std::string& file, const std::string& bill) {
    return S().WaitFor([&](const Session& s) {
      return s.Text(1, 2, 1 + static_cast<int>(file.size()) + 2) == " " + file + " " &&
             e2e::Trimmed(s.Text(1, 54, 78)).find(bill) != std::string::npos;
    });
  }

  // F3 from the view, Tab to the folder, text and Enter: the list of its results.
  void FindInFolder(const std::string& text) {
    S().Press(Key::F3);
    ASSERT_TRUE(WaitForFindBox("IN: THIS FILE          TAB for ALL FILES")) << Screen(S());
    S().Press(Key::Tab);
    ASSERT_TRUE(WaitForFindBox("IN: ALL BILLING FILES  TAB for THIS FILE")) << Screen(S());
    S().Type(text);
    S().Press(Key::Enter);
  }
};

TEST_F(FolderFindTest, TheListShowsEachResultAndEnterOpensItsFileAtItsBill) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("jan", {Smith.substr(3)}));
  // Tab turns the box to the folder and back again.
  S().Press(Key::F3);
  ASSERT_TRUE(WaitForFindBox("IN: THIS FILE          TAB for ALL FILES")) << Screen(S());
  S().Press(Key::Tab);
  ASSERT_TRUE(WaitForFindBox("IN: ALL BILLING FILES  TAB for THIS FILE")) << Screen(S());
  S().Press(Key::Tab);
  ASSERT_TRUE(WaitForFindBox("IN: THIS FILE          TAB for ALL FILES")) << Screen(S());
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForBill({Smith.substr(3)})) << Screen(S());

  ASSERT_NO_FATAL_FAILURE(FindInFolder("meter 1"));
  ASSERT_TRUE(WaitForList("3 billing files searched;  3 found")) << Screen(S());
  EXPECT_EQ(S().Text(2, 19, 60), " FOUND in the BILLING FILES of the FOLDER ");
  // In name order: FEB, JAN, MAR; the bar on the first.
  EXPECT_EQ(ResultRow(0), Result(' ', "FEB.BLL", "2", Smith.substr(3)));
  EXPECT_EQ(TextRow(0), UnderIt("F04 meter 110"));
  EXPECT_EQ(ResultRow(1), Result(' ', "JAN.BLL", "1", Smith.substr(3)));
  EXPECT_EQ(TextRow(1), UnderIt("J02 meter 100"));
  EXPECT_EQ(ResultRow(2), Result(' ', "MAR.BLL", "2", Smith.substr(3)));
  EXPECT_EQ(TextRow(2), UnderIt("M05 meter 120"));
  EXPECT_EQ(ResultRow(3), "");
  // One row cell by cell: the bar black on light grey over both rows, the others 11 and 14 on blue.
  EXPECT_EQ(S().Text(FirstResultRow, FileColumn, FileColumn + 11), "FEB.BLL     ");
  EXPECT_EQ(S().Text(FirstResultRow, NumberColumn, NumberColumn + 6), "     2 ");
  EXPECT_EQ(S().Text(FirstResultRow, LineColumn, LineColumn + 27), "ACCOUNT 1001  SMITH HARDWARE");
  EXPECT_TRUE(RowColours(S(), FirstResultRow, ListLeft, ListRight, 0, 7));
  EXPECT_TRUE(RowColours(S(), FirstResultRow + 1, ListLeft, ListRight, 0, 7));
  EXPECT_TRUE(RowColours(S(), FirstResultRow + 2, ListLeft, ListRight, 11, 1));
  EXPECT_TRUE(RowColours(S(), FirstResultRow + 3, ListLeft, ListRight, 14, 1));

  // Down twice and Enter: MAR's second bill, the line found highlighted.
  S().Press(Key::Down);
  S().Press(Key::Down);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return RowColours(s, FirstResultRow + 4, ListLeft, ListRight, 0, 7);
  })) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({Smith.substr(3), "M04 due 14.00", "M05 meter 120"})) << Screen(S());
  ASSERT_TRUE(WaitForFrame("MAR.BLL", "Bill 2")) << Screen(S());
  EXPECT_EQ(S().Text(BillFirstRow + 2, BillColumn + 4, BillColumn + 10), "meter 1");
  EXPECT_TRUE(RowColours(S(), BillFirstRow + 2, BillColumn + 4, BillColumn + 10, 0, 7));

  // F5: the list again, the pick marked and the bar on it; Up moves the bar, Esc keeps the bill.
  S().Press(Key::F5);
  ASSERT_TRUE(WaitForList("3 billing files searched;  3 found")) << Screen(S());
  EXPECT_EQ(ResultRow(2), Result('\x10', "MAR.BLL", "2", Smith.substr(3)));
  EXPECT_TRUE(RowColours(S(), FirstResultRow + 4, ListLeft, ListRight, 0, 7));
  S().Press(Key::Up);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return RowColours(s, FirstResultRow + 2, ListLeft, ListRight, 0, 7);
  })) << Screen(S());
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForBill({Smith.substr(3), "M04 due 14.00"})) << Screen(S());
  ASSERT_TRUE(WaitForFrame("MAR.BLL", "Bill 2")) << Screen(S());

  // F5, the bar on the last pick again, Up and Enter on JAN's: that bill;
  // "S" saves it into JAN.DBL and goes on to JAN's next bill.
  S().Press(Key::F5);
  ASSERT_TRUE(WaitForList("3 billing files searched;  3 found")) << Screen(S());
  EXPECT_TRUE(RowColours(S(), FirstResultRow + 4, ListLeft, ListRight, 0, 7));
  S().Press(Key::Up);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return RowColours(s, FirstResultRow + 2, ListLeft, ListRight, 0, 7);
  })) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({Smith.substr(3), "J02 meter 100"})) << Screen(S());
  ASSERT_TRUE(WaitForFrame("JAN.BLL", "Bill 1")) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(Command("S"));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({Jones.substr(3)})) << Screen(S());
  EXPECT_EQ(ReadFile("JAN.DBL"), Out(Smith) + Out("   J02 meter 100") + Out("   J03 due 12.00"));
  EXPECT_FALSE(Exists("MAR.DBL"));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

TEST_F(FolderFindTest, FromThePromptAFileThatCannotBeReadIsNamedAndTheRestSearched) {
  WriteFile("LOCKED.BLL", Lines({Marker(Jones), "   L02 jones", Trailer}));
  ASSERT_EQ(::chmod(Path("LOCKED.BLL").c_str(), 0), 0);
  WriteFile("ONE.BLL", Lines({"jones alone"}));
  ASSERT_NO_FATAL_FAILURE(Start(AsOrdinaryUser()));
  S().Press(Key::F3);
  // No file is open: the folder is the only choice, and Tab changes nothing.
  ASSERT_TRUE(WaitForFindBox("IN: ALL BILLING FILES of the FOLDER")) << Screen(S());
  S().Press(Key::Tab);
  S().Type("Jones");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForList("5 billing files searched;  3 found")) << Screen(S());
  EXPECT_EQ(ResultRow(0), Result(' ', "FEB.BLL", "3", Jones.substr(3)));
  EXPECT_EQ(TextRow(0), UnderIt(Jones.substr(3)));
  EXPECT_EQ(ResultRow(1), Result(' ', "JAN.BLL", "2", Jones.substr(3)));
  EXPECT_EQ(ResultRow(2), Result(' ', "LOCKED.BLL", "", "cannot be read"));
  EXPECT_EQ(TextRow(2), "");
  EXPECT_EQ(ResultRow(3), Result(' ', "MAR.BLL", "1", Jones.substr(3)));
  EXPECT_EQ(ResultRow(4), Result(' ', "ONE.BLL", "", "holds no bill"));
  // Esc: the prompt again; F3 there again, and End, Enter on a file that
  // holds no bill does nothing, Up and Enter opens MAR at its first bill.
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  S().Press(Key::F3);
  ASSERT_TRUE(WaitForFindBox("IN: ALL BILLING FILES of the FOLDER")) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForList("5 billing files searched;  3 found")) << Screen(S());
  S().Press(Key::End);
  S().Press(Key::Enter);
  S().Press(Key::Up);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return RowColours(s, FirstResultRow + 6, ListLeft, ListRight, 0, 7);
  })) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({Jones.substr(3), "M02 meter 220"})) << Screen(S());
  ASSERT_TRUE(WaitForFrame("MAR.BLL", "Bill 1")) << Screen(S());
  // The file's bills go on from there.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {Smith.substr(3)}));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

TEST_F(FolderFindTest, TheListKeepsTenThousandResultsAndSaysSoWhenFull) {
  std::vector<std::string> lines;
  for (int k = 1; k <= 10'001; ++k)
    lines.push_back(Marker("   ACCOUNT " + std::to_string(k) + " ZEBRA"));
  lines.push_back(Trailer);
  WriteFile("AAA.BLL", Lines(lines));
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Press(Key::F3);
  ASSERT_TRUE(WaitForFindBox("IN: ALL BILLING FILES of the FOLDER")) << Screen(S());
  S().Type("zebra");
  S().Press(Key::Enter);
  ASSERT_TRUE(
      WaitForList("The list is FULL: the first 10000 found, the search stopped at file 1 of 4"))
      << Screen(S());
  // End: the last result kept is bill 10000; Enter opens it.
  S().Press(Key::End);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return RowColours(s, FirstResultRow + 16, ListLeft, ListRight, 0, 7);
  })) << Screen(S());
  EXPECT_EQ(ResultRow(8), Result(' ', "AAA.BLL", "10000", "ACCOUNT 10000 ZEBRA"));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ACCOUNT 10000 ZEBRA"})) << Screen(S());
  ASSERT_TRUE(WaitForFrame("AAA.BLL", "Bill 10000")) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

// Writes head, a hole of holeBytes, then tail into path; false where the
// file system keeps no hole as a hole.
bool WriteSparse(const fs::path& path, const std::string& head, off_t holeBytes,
                 const std::string& tail) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::fwrite(head.data(), 1, head.size(), out);
  const bool placed = fseeko(out, static_cast<off_t>(head.size()) + holeBytes, SEEK_SET) == 0;
  std::fwrite(tail.data(), 1, tail.size(), out);
  if (std::fclose(out) != 0 || !placed) return false;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_blocks * 512 < holeBytes / 2;
}

TEST_F(FolderFindTest, EscDuringTheSearchOfABigFolderKeepsTheResultsSoFar) {
  constexpr off_t GB = off_t{1} << 30;
  // Each big file's first bill is short; its second runs through the hole.
  const std::string head = Lines(
      {Marker("   ACCOUNT 2001  ZEBRA"), "   B02", Marker("   ACCOUNT 2011  HOLE"), "   B04 "});
  const std::string tail = "\r\n" + Lines({Marker("   ACCOUNT 2002  ZEBRA"), Trailer});
  for (const char* name : {"BIG1.BLL", "BIG2.BLL", "BIG3.BLL"})
    if (!WriteSparse(Path(name), head, 64 * GB, tail))
      GTEST_SKIP() << "the file system keeps no sparse files";
  WriteFile("AAA.BLL", Lines({Marker("   ACCOUNT 2000  ZEBRA"), Trailer}));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("jan", {Smith.substr(3)}));
  ASSERT_NO_FATAL_FAILURE(FindInFolder("zebra"));
  // Searching, with AAA's and the first big file's first bill found.
  ASSERT_TRUE(S().WaitFor(
      [](const Session& s) {
        return s.Text(StatusRow, ListLeft + 1, ListLeft + 14) == "SEARCHING ... " &&
               e2e::Trimmed(s.Text(KeysRow, ListLeft, ListRight)) == " ESC to STOP" &&
               s.Text(FirstResultRow + 2, FileColumn, FileColumn + 7) == "BIG1.BLL";
      },
      60s))
      << Screen(S());
  S().Press(Key::Esc);
  ASSERT_TRUE(S().WaitFor(
      [](const Session& s) {
        return s.Text(StatusRow, ListLeft + 1, ListLeft + 7) == "STOPPED" &&
               e2e::Trimmed(s.Text(KeysRow, ListLeft, ListRight)).find("ENTER to OPEN") !=
                   std::string::npos;
      },
      60s))
      << Screen(S());
  EXPECT_EQ(ResultRow(0), Result(' ', "AAA.BLL", "1", "ACCOUNT 2000  ZEBRA"));
  EXPECT_EQ(ResultRow(1), Result(' ', "BIG1.BLL", "1", "ACCOUNT 2001  ZEBRA"));
  // Not past the first big file's hole.
  EXPECT_EQ(S().Text(FirstResultRow + 4, FileColumn, FileColumn + 7), Repeat(' ', 8));
  // Esc again: the bill shown before the list.
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForBill({Smith.substr(3)})) << Screen(S());
  ASSERT_TRUE(WaitForFrame("JAN.BLL", "Bill 1")) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

// A file cut short while it is searched cannot be read to its end: it is
// named in its place after the bills found in it before, and the files after
// it are searched; the program goes on.
TEST_F(FolderFindTest, AFileCutShortDuringTheSearchIsNamedAndTheRestSearched) {
  constexpr off_t GB = off_t{1} << 30;
  const std::string head = Lines(
      {Marker("   ACCOUNT 2001  ZEBRA"), "   B02", Marker("   ACCOUNT 2011  HOLE"), "   B04 "});
  const std::string tail = "\r\n" + Lines({Marker("   ACCOUNT 2002  ZEBRA"), Trailer});
  if (!WriteSparse(Path("BIG1.BLL"), head, 64 * GB, tail))
    GTEST_SKIP() << "the file system keeps no sparse files";
  WriteFile("AAA.BLL", Lines({Marker("   ACCOUNT 2000  ZEBRA"), Trailer}));
  WriteFile("ZZZ.BLL", Lines({Marker("   ACCOUNT 2009  ZEBRA"), Trailer}));
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Press(Key::F3);
  ASSERT_TRUE(WaitForFindBox("IN: ALL BILLING FILES of the FOLDER")) << Screen(S());
  S().Type("zebra");
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor(
      [](const Session& s) {
        return s.Text(StatusRow, ListLeft + 1, ListLeft + 14) == "SEARCHING ... " &&
               s.Text(FirstResultRow + 2, FileColumn, FileColumn + 7) == "BIG1.BLL";
      },
      60s))
      << Screen(S());
  ASSERT_EQ(::truncate(Path("BIG1.BLL").c_str(), static_cast<off_t>(head.size())), 0);
  ASSERT_TRUE(WaitForList("6 billing files searched;  3 found")) << Screen(S());
  EXPECT_EQ(ResultRow(0), Result(' ', "AAA.BLL", "1", "ACCOUNT 2000  ZEBRA"));
  EXPECT_EQ(ResultRow(1), Result(' ', "BIG1.BLL", "1", "ACCOUNT 2001  ZEBRA"));
  EXPECT_EQ(ResultRow(2), Result(' ', "BIG1.BLL", "", "cannot be read"));
  EXPECT_EQ(ResultRow(3), Result(' ', "ZZZ.BLL", "1", "ACCOUNT 2009  ZEBRA"));
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

// A bill number wider than its column takes the blanks after the file's
// name, one kept, so that name and number never run together.
TEST_F(FolderFindTest, ABillNumberOfSevenDigitsStaysApartFromTheFilesName) {
  std::string many;
  for (int k = 0; k < 1'000'000; ++k) many += Marker("   A") + "\r\n";
  many += Lines({Marker("   ACCOUNT 3001  ZEBRA"), Trailer});
  WriteFile("ABCDEFGH.BLL", many);
  WriteFile("MANY.BLL", many);
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Press(Key::F3);
  ASSERT_TRUE(WaitForFindBox("IN: ALL BILLING FILES of the FOLDER")) << Screen(S());
  S().Type("zebra");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForList("5 billing files searched;  2 found")) << Screen(S());
  EXPECT_EQ(ResultRow(0), " ABCDEFGH.BLL 1000001 ACCOUNT 3001  ZEBRA");
  EXPECT_EQ(ResultRow(1), " MANY.BLL   1000001 ACCOUNT 3001  ZEBRA");
  EXPECT_EQ(ResultRow(2), "");
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

// Ctrl-L in the list, as in every field and the printer's list: what
// another program wrote over it is drawn over again, and the list stays.
TEST_F(FolderFindTest, CtrlLInTheListRedrawsWhatAnotherProgramWroteOver) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("jan", {Smith.substr(3)}));
  ASSERT_NO_FATAL_FAILURE(FindInFolder("meter 1"));
  ASSERT_TRUE(WaitForList("3 billing files searched;  3 found")) << Screen(S());
  S().WriteAside("\x1b[7;9Hwall message");
  ASSERT_TRUE(S().WaitForText(9, 7, "wall message")) << Screen(S());
  S().SendBytes("\x0c");
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return e2e::Trimmed(s.Text(FirstResultRow + 2, ListLeft, ListRight)) ==
           Result(' ', "JAN.BLL", "1", Smith.substr(3));
  })) << Screen(S());
  S().Press(Key::Down);
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForFrame("JAN.BLL", "Bill 1")) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

// A search of this file for another text between two picks: the bill
// picked from the list brought back with F5 has the list's text highlighted.
TEST_F(FolderFindTest, APickAfterASearchOfThisFileHighlightsTheListsText) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("jan", {Smith.substr(3)}));
  ASSERT_NO_FATAL_FAILURE(FindInFolder("meter 1"));
  ASSERT_TRUE(WaitForList("3 billing files searched;  3 found")) << Screen(S());
  S().Press(Key::Down);
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({Smith.substr(3), "J02 meter 100"})) << Screen(S());
  ASSERT_TRUE(WaitForFrame("JAN.BLL", "Bill 1")) << Screen(S());
  // F3 in this file for "J02": the same bill, J02 highlighted.
  S().Press(Key::F3);
  ASSERT_TRUE(WaitForFindBox("IN: THIS FILE          TAB for ALL FILES")) << Screen(S());
  for (int k = 0; k < 10; ++k) S().Press(Key::Delete);
  S().Type("J02");
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return RowColours(s, BillFirstRow + 1, BillColumn, BillColumn + 2, 0, 7);
  })) << Screen(S());
  S().Press(Key::F5);
  ASSERT_TRUE(WaitForList("3 billing files searched;  3 found")) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return RowColours(s, BillFirstRow + 1, BillColumn + 4, BillColumn + 10, 0, 7);
  })) << Screen(S());
  EXPECT_EQ(S().Text(BillFirstRow + 1, BillColumn + 4, BillColumn + 10), "meter 1");
  EXPECT_FALSE(RowColours(S(), BillFirstRow + 1, BillColumn, BillColumn + 2, 0, 7));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

// A result whose file was removed, or rewritten without a bill, after the
// search: Enter on it says so in a box, and the bill shown before stays.
struct GoneCase {
  const char* name;
  bool removed;               // else rewritten as one line
  const char *box, *boxMore;  // the box's two rows
};
class PickedFileGoneTest : public FolderFindTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(PickedFileGoneTest, SaysSoAndTheBillShownBeforeStays) {
  const GoneCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("jan", {Smith.substr(3)}));
  ASSERT_NO_FATAL_FAILURE(FindInFolder("meter 1"));
  ASSERT_TRUE(WaitForList("3 billing files searched;  3 found")) << Screen(S());
  ASSERT_EQ(ResultRow(0), Result(' ', "FEB.BLL", "2", Smith.substr(3)));
  if (c.removed)
    fs::remove(Path("FEB.BLL"));
  else
    WriteFile("FEB.BLL", Lines({"one line alone"}));
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return e2e::Trimmed(s.Text(BoxFirstRow, BoxTextColumn, BoxTextColumn + 13)) == c.box &&
           e2e::Trimmed(s.Text(BoxFirstRow + 1, BoxTextColumn, BoxTextColumn + 13)) == c.boxMore &&
           s.Text(17, 19, 30) == "ESC to CLOSE";
  })) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({Smith.substr(3), "J02 meter 100"})) << Screen(S());
  ASSERT_TRUE(WaitForFrame("JAN.BLL", "Bill 1")) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

INSTANTIATE_TEST_SUITE_P(Picks, PickedFileGoneTest,
                         ::testing::Values(GoneCase{"Removed", true, "File NOT FOUND", ""},
                                           GoneCase{"WithoutABill", false, "NO BILL in",
                                                    "FEB.BLL"}),
                         [](const ::testing::TestParamInfo<GoneCase>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace app
