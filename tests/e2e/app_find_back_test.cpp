// Back one bill (PgUp) and find a text (F3), end to end: PgUp walking back
// to the first bill and staying there; the Find box in slot 5 finding later
// and earlier bills, letters in either case, the first of two lines, nothing
// beyond column 80, "Text NOT FOUND" leaving the bill as it was, Esc and an
// empty text changing nothing; "S" and "P" on bills reached either way; Esc
// stopping a long search; a bill of ten million lines under a memory limit;
// and a billing file that grows, is cut short or replaced while it is open.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// The Find box: interior screen columns 17..63, rows 9..14.
constexpr int FindLabelColumn = 19, FindLabelRow = 10;
constexpr int FindFieldColumn = 30, FindFieldLength = 30;
constexpr int FindProgressRow = 13;

const std::string Trailer = std::string{Nul} + "   END OF RUN";

// Bill C's lines: 40 in all, "C01".."C40"; the text "late fee" on C11 and C31.
std::string CLine(int k) {
  std::string id = "C" + std::string(k < 10 ? "0" : "") + std::to_string(k);
  if (k == 11) return "   " + id + " Late Fee charged";
  if (k == 31) return "   " + id + " late fee again";
  return "   " + id + " line";
}

// Four bills, each with its own account number; bill D hides a word beyond column 80.
std::vector<std::string> FourBills() {
  std::vector<std::string> lines{Marker("   ACCOUNT 10001  SMITH HARDWARE"), "   A02 meter 100", "   A03 due 12.00",
                                 Marker("   ACCOUNT 10002  jones bakery"), "   B02 meter 200", "   B03 due 30.00",
                                 Marker("   ACCOUNT 10003  WATERWORKS")};
  for (int k = 2; k <= 40; ++k) lines.push_back(CLine(k));
  lines.push_back(Marker("   ACCOUNT 10004  DELTA"));
  lines.push_back("   D02" + Repeat('.', 74) + "HIDDEN");
  lines.push_back(Trailer);
  return lines;
}

const std::vector<std::string> BillA = {"ACCOUNT 10001  SMITH HARDWARE", "A02 meter 100", "A03 due 12.00"};
const std::vector<std::string> BillB = {"ACCOUNT 10002  jones bakery", "B02 meter 200", "B03 due 30.00"};
const std::vector<std::string> BillD = {"ACCOUNT 10004  DELTA", "D02....."};

// Bill B as saved: the run's first saved line without its form feed, or with it.
std::string SavedB(bool firstOfRun) {
  return Out((firstOfRun ? "" : std::string(1, FormFeed)) + "   ACCOUNT 10002  jones bakery") + Out("   B02 meter 200") +
         Out("   B03 due 30.00");
}

class FindBackTest : public AppTest {
 protected:
  void OpenFourBills() {
    WriteFile("FOUR.BLL", Lines(FourBills()));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenBills("four", BillA));
  }

  // The Find box, its field showing `field` and fill characters after it.
  bool WaitForFindBox(const std::string& field) {
    return S().WaitFor([&](const Session& s) {
      return s.Text(FindLabelRow, FindLabelColumn, FindLabelColumn + 10) == "FIND TEXT: " &&
             s.Text(FindLabelRow, FindFieldColumn, FindFieldColumn + FindFieldLength - 1) ==
                 field + Repeat(Fill, FindFieldLength - static_cast<int>(field.size())) &&
             s.Text(11, FindLabelColumn, FindLabelColumn + 14) == "ENTER to SEARCH" &&
             s.Text(15, 18, 28) == "ESC to EXIT";
    });
  }

  // F3 (after an optional command letter), then text typed over the field's old text and Enter.
  void Find(const std::string& oldText, const std::string& text) {
    S().Press(Key::F3);
    ASSERT_TRUE(WaitForFindBox(oldText)) << Screen(S());
    for (std::size_t i = 0; i < oldText.size(); ++i) S().Press(Key::Delete);
    S().Type(text);
    ASSERT_TRUE(WaitForFindBox(text)) << Screen(S());
    S().Press(Key::Enter);
  }

  // The bill view with no Find box over it.
  bool WaitForBillAlone(const std::vector<std::string>& rows, std::chrono::milliseconds deadline = 10s) {
    return S().WaitFor(
        [&](const Session& s) {
          return ShowsBill(s, rows) && s.Text(FindLabelRow, FindLabelColumn, FindLabelColumn + 10) != "FIND TEXT: ";
        },
        deadline);
  }
};

TEST_F(FindBackTest, PgUpWalksBackToTheFirstBillAndStaysThere) {
  ASSERT_NO_FATAL_FAILURE(OpenFourBills());
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillB));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgDn, {"ACCOUNT 10003  WATERWORKS", "C02 line"}));
  // Back to B, shown as a bill is first shown: its rows over C's, then the
  // lines after it, which have been read.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, {BillB[0], BillB[1], BillB[2], "ACCOUNT 10003", "C02 line",
                                                   "C03 line"}));
  EXPECT_TRUE(RowColours(S(), BillFirstRow, 4, 30, 11, 6));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, BillA));
  // On the first bill PgUp leaves the bill where it is; the prompt comes back.
  ASSERT_NO_FATAL_FAILURE(Command("x", Key::PgUp));
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return s.At(CommandFieldColumn, CommandRow).ch == 176; }))
      << Screen(S());
  ASSERT_TRUE(WaitForBill(BillA)) << Screen(S());
  // Enter goes on to the bill after the one reached backwards.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillB));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(Stderr(), "");
}

TEST_F(FindBackTest, CommandsActBeforePgUpOnTheBillShown) {
  ASSERT_NO_FATAL_FAILURE(OpenFourBills());
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillB));
  // "p" with PgUp prints bill B, then shows bill A.
  ASSERT_NO_FATAL_FAILURE(TypeCommand("p"));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, BillA));
  EXPECT_EQ(Printed(), SavedB(true));
  // "s" with PgUp on the first bill saves it, shows "Record Saved", and stays.
  ASSERT_NO_FATAL_FAILURE(Command("s", Key::PgUp));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill(BillA)) << Screen(S());
  EXPECT_EQ(ReadFile("FOUR.DBL"), Out("   ACCOUNT 10001  SMITH HARDWARE") + Out("   A02 meter 100") +
                                      Out("   A03 due 12.00"));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
}

TEST_F(FindBackTest, FindsLaterAndEarlierBillsInEitherCase) {
  ASSERT_NO_FATAL_FAILURE(OpenFourBills());
  // A later bill, the text typed in capitals.
  ASSERT_NO_FATAL_FAILURE(Find("", "JONES BAKERY"));
  ASSERT_TRUE(WaitForBillAlone(BillB)) << Screen(S());
  // The field starts with the last text; from bill B on, "smith" is only
  // found round the file's end, in bill A.
  ASSERT_NO_FATAL_FAILURE(Find("JONES BAKERY", "smith"));
  ASSERT_TRUE(WaitForBillAlone(BillA)) << Screen(S());
  // Enter goes on from the bill found.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillB));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(Stderr(), "");
}

TEST_F(FindBackTest, TheFirstOfTwoLinesIsOnTheView) {
  ASSERT_NO_FATAL_FAILURE(OpenFourBills());
  // "late fee" stands on C11 and C31 (bill C is file lines 7 to 46): C11 is
  // the view's first row.
  ASSERT_NO_FATAL_FAILURE(Find("", "late fee"));
  ASSERT_TRUE(WaitForBillAlone({"C11 Late Fee charged", "C12 line", "", "", "", "", "", "", "", "", "", "", "", "",
                                "", "", "C27 line"}))
      << Screen(S());
  // Scrolling works from there: Up shows C10 above it.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Up, {"C10 line", "C11 Late Fee charged"}));
  // From bill C, "again" on C31 is in the current bill only: not found.
  ASSERT_NO_FATAL_FAILURE(Find("late fee", "again"));
  ASSERT_TRUE(WaitForNotFound("Text NOT FOUND")) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBillAlone({"C10 line", "C11 Late Fee charged"})) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
}

TEST_F(FindBackTest, AMatchNearABillsEndMovesTheViewBackToItsLastPage) {
  std::vector<std::string> lines = FourBills();
  lines[7 + 35] = "   C37 unique words";  // file line 43, the bill's 37th line
  WriteFile("FOUR.BLL", Lines(lines));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("four", BillA));
  ASSERT_NO_FATAL_FAILURE(Find("", "unique words"));
  // The last page: rows C24..C40, as far as Down could have gone.
  ASSERT_TRUE(WaitForBillAlone({"C24 line", "", "", "", "", "", "", "", "", "", "", "", "", "C37 unique words", "",
                                "", "C40 line"}))
      << Screen(S());
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, {"C24 line"}));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
}

TEST_F(FindBackTest, NotFoundEscAndAnEmptyTextLeaveTheBill) {
  ASSERT_NO_FATAL_FAILURE(OpenFourBills());
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillB));
  // Beyond column 80 nothing is found.
  ASSERT_NO_FATAL_FAILURE(Find("", "HIDDEN"));
  ASSERT_TRUE(WaitForNotFound("Text NOT FOUND")) << Screen(S());
  // The box: single frame, black on light grey, like the prompt's.
  EXPECT_EQ(S().At(16, 11).ch, 218);
  EXPECT_TRUE(RowColours(S(), 11, 16, 35, 0, 7));
  EXPECT_TRUE(RowColours(S(), BoxFirstRow, 18, 31, 12, 0));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBillAlone(BillB)) << Screen(S());

  // Esc in the Find box: nothing happens, the field keeps the last text searched.
  S().Press(Key::F3);
  ASSERT_TRUE(WaitForFindBox("HIDDEN")) << Screen(S());
  EXPECT_TRUE(RowColours(S(), FindLabelRow, FindLabelColumn, FindLabelColumn + 10, 15, 1));
  EXPECT_TRUE(RowColours(S(), FindLabelRow, FindFieldColumn, FindFieldColumn + 29, 14, 1));
  EXPECT_EQ(S().At(16, 8).ch, 201);
  EXPECT_EQ(S().At(64, 15).ch, 188);
  S().Type("XYZ");
  ASSERT_TRUE(S().WaitForText(FindFieldColumn, FindLabelRow, "XYZHIDDEN")) << Screen(S());
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForBillAlone(BillB)) << Screen(S());
  // An empty text (blanks only) closes the box too.
  S().Press(Key::F3);
  ASSERT_TRUE(WaitForFindBox("HIDDEN")) << Screen(S());
  for (int i = 0; i < 6; ++i) S().Press(Key::Delete);
  S().Type("   ");
  ASSERT_TRUE(WaitForFindBox("   ")) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBillAlone(BillB)) << Screen(S());
  // Still bill B: Enter goes on to bill C.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"ACCOUNT 10003  WATERWORKS"}));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
  EXPECT_EQ(Stderr(), "");
}

TEST_F(FindBackTest, SaveOnBillsReachedByFindAndByPgUpSavesThatBill) {
  ASSERT_NO_FATAL_FAILURE(OpenFourBills());
  ASSERT_NO_FATAL_FAILURE(Find("", "meter 200"));
  ASSERT_TRUE(WaitForBillAlone(BillB)) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ACCOUNT 10003  WATERWORKS"})) << Screen(S());
  EXPECT_EQ(ReadFile("FOUR.DBL"), SavedB(true));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, BillB));
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ACCOUNT 10003  WATERWORKS"})) << Screen(S());
  EXPECT_EQ(ReadFile("FOUR.DBL"), SavedB(true) + SavedB(false));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
}

TEST_F(FindBackTest, EscStopsALongSearch) {
  // Bill A, then bill B with a line that runs on through a sparse stretch
  // of 64 GB (NULs): a search for a text that is nowhere takes seconds.
  const std::string head =
      Lines({Marker("   ACCOUNT 10001  SMITH HARDWARE"), "   A02 meter 100", Marker("   ACCOUNT 10002  SPARSE")}) +
      "   B02 ";
  {
    // Only where the file system keeps a hole as a hole (a probe with 1 MB of it).
    std::FILE* probe = std::fopen(Path("PROBE").c_str(), "wb");
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(fseeko(probe, off_t{1} << 20, SEEK_SET), 0);
    std::fputc('x', probe);
    ASSERT_EQ(std::fclose(probe), 0);
    struct stat st {};
    ASSERT_EQ(stat(Path("PROBE").c_str(), &st), 0);
    if (st.st_blocks * 512 >= (off_t{1} << 20)) GTEST_SKIP() << "the file system keeps no sparse files";
    std::FILE* out = std::fopen(Path("HUGE.BLL").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(head.data(), 1, head.size(), out);
    ASSERT_EQ(fseeko(out, off_t{64} << 30, SEEK_SET), 0);
    const std::string tail = "\r\n" + Lines({"   tail", Trailer});
    std::fwrite(tail.data(), 1, tail.size(), out);
    ASSERT_EQ(std::fclose(out), 0);
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("huge", {BillA[0], BillA[1]}));
  ASSERT_NO_FATAL_FAILURE(Find("", "zebra"));
  // After a quarter of a second the box shows how far the search is.
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(FindProgressRow, FindLabelColumn, FindLabelColumn + 13) == "SEARCHING ... " &&
           s.Text(FindProgressRow, FindLabelColumn + 17, FindLabelColumn + 30) == "%  ESC to STOP";
  })) << Screen(S());
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForBillAlone({BillA[0], BillA[1]}, 5s)) << Screen(S());
  EXPECT_NE(S().Text(BoxFirstRow, BoxTextColumn, BoxTextColumn + 13), "Text NOT FOUND");
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
  EXPECT_EQ(Stderr(), "");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

TEST_F(FindBackTest, ABillOfTenMillionEmptyLinesUnderAMemoryLimit) {
  // One bill of 10,000,000 empty lines after its head, then a bill with a name.
  std::string bytes = Line(Marker("   HEAD OF A LONG BILL"));
  bytes += std::string(10'000'000, '\r');
  bytes += Lines({Marker("   ACCOUNT 20002  AFTER"), "   E02", Trailer});
  WriteFile("EMPTY.BLL", bytes);
  // 256 MB of address space; holding the lines would take gigabytes. The
  // address sanitizer reserves terabytes of shadow, so its build runs the
  // same steps without the limit.
  ASSERT_NO_FATAL_FAILURE(Start(UnderAddressSanitizer ? "" : "prlimit --as=268435456 --"));
  ASSERT_NO_FATAL_FAILURE(OpenBills("empty", {"HEAD OF A LONG BILL"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, {Repeat(' ', 20)}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Up, {"HEAD OF A LONG BILL"}));
  ASSERT_NO_FATAL_FAILURE(Find("", "after"));
  ASSERT_TRUE(WaitForBillAlone({"ACCOUNT 20002  AFTER", "E02", "END OF RUN"})) << Screen(S()) << Stderr();
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, {"HEAD OF A LONG BILL", Repeat(' ', 20)}));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
}

struct ChangeCase {
  const char* label;
  bool grows;  // true: the next bill appears; false: the run ends with error 100
  void (*change)(const std::string& path);
};

class ChangedFileTest : public FindBackTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedFileTest, WhileOpenTheFileGrowsOrTheRunEndsWithAReadFailure) {
  WriteFile("FOUR.BLL", Lines(FourBills()));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("four", BillA));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillB));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"ACCOUNT 10003  WATERWORKS"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillD));
  GetParam().change(Path("FOUR.BLL").string());
  S().Press(Key::Enter);
  if (GetParam().grows) {
    ASSERT_TRUE(WaitForBill({"END OF RUN", "ACCOUNT 10005  ECHO"})) << Screen(S()) << Stderr();
    ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"ACCOUNT 10005  ECHO", "F02"}));
    S().Press(Key::Enter);
    EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
    EXPECT_EQ(Stderr(), "");
  } else {
    EXPECT_EQ(S().WaitForExit(), 100) << Screen(S());
    EXPECT_EQ(Stderr().rfind("Runtime error 100: disk read error on FOUR.BLL", 0), 0u) << Stderr();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileTest,
    ::testing::Values(ChangeCase{"Appended", true,
                                 [](const std::string& path) {
                                   std::FILE* out = std::fopen(path.c_str(), "ab");
                                   const std::string more = Lines({Marker("   ACCOUNT 10005  ECHO"), "   F02", Trailer});
                                   std::fwrite(more.data(), 1, more.size(), out);
                                   std::fclose(out);
                                 }},
                      ChangeCase{"CutShort", false, [](const std::string& path) { truncate(path.c_str(), 200); }},
                      ChangeCase{"Replaced", false,
                                 [](const std::string& path) {
                                   std::FILE* out = std::fopen((path + ".new").c_str(), "wb");
                                   const std::string other = Lines(FourBills()) + Lines(FourBills());
                                   std::fwrite(other.data(), 1, other.size(), out);
                                   std::fclose(out);
                                   std::rename((path + ".new").c_str(), path.c_str());
                                 }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace app
