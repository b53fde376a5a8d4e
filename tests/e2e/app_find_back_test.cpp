// Back one bill (PgUp) and find a text (F3), end to end: PgUp walking back
// to the first bill and staying there; the Find box in slot 5 finding later
// and earlier bills, letters in either case, texts with full stops, the
// first of two lines, nothing beyond column 80, "Text NOT FOUND" leaving the
// bill as it was, Esc and an empty text changing nothing; "S" and "P" on
// bills reached either way; the long steps (a search, the read of the bill
// found to its end, going back over gigabytes, the first read of a long
// bill) that Esc stops with the bill as it was and Ctrl-C ends; a bill of ten
// million lines under a memory limit; and a billing file that grows, is
// changed, cut short or replaced while it is open.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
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
  std::vector<std::string> lines{
      Marker("   ACCOUNT 10001  SMITH HARDWARE"), "   A02 meter 100", "   A03 due 12.00",
      Marker("   ACCOUNT 10002  jones bakery"),   "   B02 meter 200", "   B03 due 30.00",
      Marker("   ACCOUNT 10003  WATERWORKS")};
  for (int k = 2; k <= 40; ++k) lines.push_back(CLine(k));
  lines.push_back(Marker("   ACCOUNT 10004  DELTA"));
  lines.push_back("   D02" + Repeat('.', 74) + "HIDDEN");
  lines.push_back(Trailer);
  return lines;
}

const std::vector<std::string> BillA = {"ACCOUNT 10001  SMITH HARDWARE", "A02 meter 100",
                                        "A03 due 12.00"};
const std::vector<std::string> BillB = {"ACCOUNT 10002  jones bakery", "B02 meter 200",
                                        "B03 due 30.00"};
const std::vector<std::string> BillD = {"ACCOUNT 10004  DELTA", "D02....."};

// Bill B as saved: the run's first saved line without its form feed, or with it.
std::string SavedB(bool firstOfRun) {
  return Out((firstOfRun ? "" : std::string(1, FormFeed)) + "   ACCOUNT 10002  jones bakery") +
         Out("   B02 meter 200") + Out("   B03 due 30.00");
}

class FindBackTest : public AppTest {
 protected:
  // Writes head, then a hole of holeBytes (NULs that take no room), then tail,
  // into name; false where the file system keeps no hole as a hole (a probe
  // with 1 MB of it tells), as the long steps need files of gigabytes.
  bool WriteSparse(const std::string& name, const std::string& head, off_t holeBytes,
                   const std::string& tail) {
    std::FILE* probe = std::fopen(Path("PROBE").c_str(), "wb");
    if (probe == nullptr || fseeko(probe, off_t{1} << 20, SEEK_SET) != 0 ||
        std::fputc('x', probe) == EOF || std::fclose(probe) != 0) {
      return false;
    }
    struct stat st {};
    if (stat(Path("PROBE").c_str(), &st) != 0 || st.st_blocks * 512 >= (off_t{1} << 20))
      return false;
    std::FILE* out = std::fopen(Path(name).c_str(), "wb");
    if (out == nullptr) return false;
    std::fwrite(head.data(), 1, head.size(), out);
    const bool placed = fseeko(out, static_cast<off_t>(head.size()) + holeBytes, SEEK_SET) == 0;
    std::fwrite(tail.data(), 1, tail.size(), out);
    return std::fclose(out) == 0 && placed;
  }

  // Puts a byte ('x', neither a line end nor a 26) every `every` bytes of the
  // hole of a file WriteSparse made, from offset from to to: the hole's
  // NULs are then data a count has to read, not a hole it can pass.
  bool SpreadData(const std::string& name, off_t from, off_t to, off_t every) {
    std::FILE* out = std::fopen(Path(name).c_str(), "r+b");
    if (out == nullptr) return false;
    bool placed = true;
    for (off_t at = from; at < to && placed; at += every)
      placed = fseeko(out, at, SEEK_SET) == 0 && std::fputc('x', out) != EOF;
    return std::fclose(out) == 0 && placed;
  }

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
             s.Text(15, 18, 29) == "ESC to CLOSE";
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
  bool WaitForBillAlone(const std::vector<std::string>& rows,
                        std::chrono::milliseconds deadline = 10s) {
    return S().WaitFor(
        [&](const Session& s) {
          return ShowsBill(s, rows) &&
                 s.Text(FindLabelRow, FindLabelColumn, FindLabelColumn + 10) != "FIND TEXT: ";
        },
        deadline);
  }
};

TEST_F(FindBackTest, PgUpWalksBackToTheFirstBillAndStaysThere) {
  ASSERT_NO_FATAL_FAILURE(OpenFourBills());
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillB));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgDn, {"ACCOUNT 10003  WATERWORKS", "C02 line"}));
  // Back to B, shown as a bill is first shown: its rows, and nothing of C's below them.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, {BillB[0], BillB[1], BillB[2]}));
  EXPECT_TRUE(RowColours(S(), BillFirstRow, 4, 30, 11, 6));
  for (int row = BillFirstRow + 3; row < BillFirstRow + 17; ++row)
    EXPECT_EQ(S().Text(row, 2, 78), Repeat(' ', 77));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, BillA));
  // On the first bill PgUp leaves the bill where it is; the prompt comes back.
  ASSERT_NO_FATAL_FAILURE(Command("x", Key::PgUp));
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.At(CommandFieldColumn, CommandRow).ch == 176;
  })) << Screen(S());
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
  EXPECT_EQ(ReadFile("FOUR.DBL"), Out("   ACCOUNT 10001  SMITH HARDWARE") +
                                      Out("   A02 meter 100") + Out("   A03 due 12.00"));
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

// Texts with full stops: the Find field takes them as typed.
struct StopCase {
  const char* label;
  const char* text;
  std::vector<std::string> bill;  // the bill found, from its first row
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.label; }

class FullStopTest : public FindBackTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(FullStopTest, TheFindFieldTakesTheFullStop) {
  // A text without its full stops stands in another bill, which the search must not stop at.
  WriteFile("DOTS.BLL", Lines({Marker("   ACCOUNT 20001  FIRST"), "   A02 meter 100",
                               Marker("   ACCOUNT 20002  DECOY"),
                               "   B02 AMOUNT 19982  DATE 28012024  REF v12-b",
                               Marker("   ACCOUNT 20003  RIGHT"), "   C02 AMOUNT 199.82",
                               "   C03 DATE 28.01.2024", "   C04 REF v.1.2-b", Trailer}));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("dots", {"ACCOUNT 20001  FIRST"}));
  // Find waits for the field to show the text exactly as typed.
  ASSERT_NO_FATAL_FAILURE(Find("", GetParam().text));
  ASSERT_TRUE(WaitForBillAlone(GetParam().bill)) << Screen(S());
  EXPECT_NE(S().Text(BoxFirstRow, BoxTextColumn, BoxTextColumn + 13), "Text NOT FOUND");
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_FALSE(S().AltScreen());
  EXPECT_EQ(Stderr(), "");
}

const std::vector<std::string> BillRight = {"ACCOUNT 20003  RIGHT", "C02 AMOUNT 199.82",
                                            "C03 DATE 28.01.2024"};

INSTANTIATE_TEST_SUITE_P(Texts, FullStopTest,
                         ::testing::Values(StopCase{"Amount", "199.82", BillRight},
                                           StopCase{"Date", "28.01.2024", BillRight},
                                           StopCase{"LeadingAndInner", ".1.2-", BillRight},
                                           StopCase{"WithoutTheStopsTheDecoy",
                                                    "28012024",
                                                    {"ACCOUNT 20002  DECOY", "B02 AMOUNT 19982"}}),
                         [](const ::testing::TestParamInfo<StopCase>& tested) {
                           return std::string(tested.param.label);
                         });

TEST_F(FindBackTest, TheFirstOfTwoLinesIsOnTheView) {
  ASSERT_NO_FATAL_FAILURE(OpenFourBills());
  // "late fee" stands on C11 and C31 (bill C is file lines 7 to 46): C11 is
  // the view's first row.
  ASSERT_NO_FATAL_FAILURE(Find("", "late fee"));
  ASSERT_TRUE(WaitForBillAlone({"C11 Late Fee charged", "C12 line", "", "", "", "", "", "", "", "",
                                "", "", "", "", "", "", "C27 line"}))
      << Screen(S());
  // Scrolling works from there: Up shows C10 above it.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Up, {"C10 line", "C11 Late Fee charged"}));
  // From bill C, "again" on C31, below the view, is in the current bill
  // only: found there last, the view as far down as Down could have gone.
  ASSERT_NO_FATAL_FAILURE(Find("late fee", "again"));
  ASSERT_TRUE(WaitForBillAlone({"C24 line", "", "", "", "", "", "", "C31 late fee again", "", "",
                                "", "", "", "", "", "", "C40 line"}))
      << Screen(S());
  EXPECT_EQ(S().Output().find("NOT FOUND"), std::string::npos);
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
  ASSERT_TRUE(WaitForBillAlone({"C24 line", "", "", "", "", "", "", "", "", "", "", "", "",
                                "C37 unique words", "", "", "C40 line"}))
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

// The long steps: a bill A, a bill B with a line that runs on through a
// hole of gigabytes (NULs), and a bill C after it.
enum class Step { Find, Back, Next };

struct LongStepCase {
  const char* label;
  off_t hole;          // bytes of NULs in bill B's third line
  bool textInB;        // "zebra" in bill B's second line, before the hole
  bool textInC;        // "zebra" in bill C, after it
  bool fromC;          // the step starts on bill C (else on bill A)
  Step step;           // F3 "zebra", PgUp, or Enter (the first read of bill B)
  const char* escDelay;  // ESCDELAY, or nullptr
  Key key;             // pressed while the step runs: Esc or Ctrl-C
};

void PrintTo(const LongStepCase& c, std::ostream* out) { *out << c.label; }

class LongStepTest : public FindBackTest, public ::testing::WithParamInterface<LongStepCase> {};

const std::vector<std::string> BillC = {"ACCOUNT 10003  AFTER", "C02 "};

// The program has given the terminal back: the alternate screen left, the
// line discipline as the shell had it.
bool GivenBack(const Session& s) { return !s.AltScreen() && s.LineMode(); }

TEST_P(LongStepTest, EscStopsTheStepWithTheBillAsItWasAndCtrlCEndsTheRun) {
  const LongStepCase& c = GetParam();
  const std::string head =
      Lines({Marker("   ACCOUNT 10001  SMITH HARDWARE"), "   A02 meter 100",
             Marker("   QWERTYUIOP LONG BILL"), c.textInB ? "   B02 zebra" : "   B02 meter 200"}) +
      "   B03 ";
  const std::string tail =
      "\r\n" + Lines({Marker("   ACCOUNT 10003  AFTER"),
                      c.textInC ? "   C02 zebra" : "   C02 meter 300", Trailer});
  if (!WriteSparse("HUGE.BLL", head, c.hole, tail))
    GTEST_SKIP() << "the file system keeps no sparse files";
  std::vector<std::string> environment{"REBILL_PRINTER=" + Path("PRINTER.OUT").string()};
  if (c.escDelay != nullptr) environment.push_back(std::string("ESCDELAY=") + c.escDelay);
  Launch("", environment);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(OpenBills("huge", {BillA[0], BillA[1]}));
  std::vector<std::string> rows{BillA[0], BillA[1]};
  if (c.fromC) {
    S().Press(Key::Enter);
    ASSERT_TRUE(WaitForBillAlone({"QWERTYUIOP LONG BILL"}, 120s)) << Screen(S()) << Stderr();
    ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillC));
    rows = BillC;
  }
  // The step, and the sign that it runs: its progress, or the key taken in.
  switch (c.step) {
    case Step::Find:
      ASSERT_NO_FATAL_FAILURE(Find("", "zebra"));
      ASSERT_TRUE(S().WaitFor([](const Session& s) {
        return s.Text(FindProgressRow, FindLabelColumn, FindLabelColumn + 13) == "SEARCHING ... " &&
               s.Text(FindProgressRow, FindLabelColumn + 17, FindLabelColumn + 30) ==
                   "%  ESC to STOP";
      })) << Screen(S());
      break;
    case Step::Back:
      S().Press(Key::PgUp);
      // Its own box in the Find box's style: double grey frame, 15 on blue.
      ASSERT_TRUE(S().WaitFor([](const Session& s) {
        return s.Text(11, 19, 33) == "GOING BACK ... " && s.Text(11, 37, 50) == "%  ESC to STOP" &&
               s.At(16, 9).ch == 201 && s.At(64, 13).ch == 188;
      })) << Screen(S());
      EXPECT_TRUE(RowColours(S(), 11, 19, 50, 15, 1));
      EXPECT_EQ(S().Text(13, 18, 28), "ESC to STOP");
      break;
    case Step::Next:
      S().Press(Key::Enter);
      ASSERT_TRUE(S().WaitFor([](const Session& s) { return s.UnreadInput() == 0; }))
          << Screen(S());
      break;
  }
  const std::size_t shownBefore = S().Output().size();
  S().Press(c.key);
  if (c.key == Key::CtrlC) {
    EXPECT_EQ(S().WaitForExit(), 255) << Screen(S());
    EXPECT_TRUE(GivenBack(S()));
    // Ended within the step: what it ends in never showed (bill B, or "Text NOT FOUND").
    const std::string after = S().Output().substr(shownBefore);
    EXPECT_EQ(after.find(c.step == Step::Find ? "NOT FOUND" : "QWERTYUIOP"), std::string::npos);
    return;
  }
  // The bill as it was, its prompt waiting, no box over it.
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return ShowsBill(s, rows) &&
           s.Text(FindLabelRow, FindLabelColumn, FindLabelColumn + 10) != "FIND TEXT: " &&
           s.At(16, 9).ch != 201;
  })) << Screen(S())
      << Stderr();
  EXPECT_NE(S().Text(BoxFirstRow, BoxTextColumn, BoxTextColumn + 13), "Text NOT FOUND");
  // The Esc was the step's: the program still runs and takes a command.
  ASSERT_NO_FATAL_FAILURE(TypeCommand("x"));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_TRUE(GivenBack(S()));
  EXPECT_EQ(Stderr(), "");
}

constexpr off_t GB = off_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    Steps, LongStepTest,
    ::testing::Values(
        // A search for a text that is nowhere.
        LongStepCase{"SearchForNothing", 64 * GB, false, false, false, Step::Find, nullptr,
                     Key::Esc},
        // A search that would find bill C after the hole.
        LongStepCase{"SearchBeforeItFinds", 64 * GB, false, true, false, Step::Find, nullptr,
                     Key::Esc},
        // The text found at once in bill B: the search goes on to the bill's end.
        LongStepCase{"SearchReadingTheBillFoundToItsEnd", 64 * GB, true, false, false, Step::Find,
                     nullptr, Key::Esc},
        // The search finds bill C before the Esc is told from the start of a
        // key's sequence: the step waits for it, and it stops the step all the same.
        LongStepCase{"SearchEndingBeforeTheEscIsDecided", 4 * GB, false, true, false, Step::Find,
                     "3000", Key::Esc},
        // Back from bill C over the hole.
        LongStepCase{"GoingBackOverNuls", 8 * GB, false, false, true, Step::Back, nullptr,
                     Key::Esc},
        LongStepCase{"CtrlCInASearch", 64 * GB, false, false, false, Step::Find, nullptr,
                     Key::CtrlC},
        LongStepCase{"CtrlCGoingBack", 8 * GB, false, false, true, Step::Back, nullptr, Key::CtrlC},
        LongStepCase{"CtrlCInTheFirstReadOfALongBill", 64 * GB, false, false, false, Step::Next,
                     nullptr, Key::CtrlC}),
    [](const ::testing::TestParamInfo<LongStepCase>& tested) {
      return std::string(tested.param.label);
    });
// A key pressed the moment a long step's result is on screen: the step drops
// the keys typed at its progress, and none from its result on.
enum class Effect { Bill, FindBox, Typed };

struct AfterResultCase {
  const char* label;
  Key key;
  const char* typed;  // typed instead of the key, when not null
  Effect effect;
  std::vector<std::string> bill;  // for Effect::Bill: the view's first rows then
};

void PrintTo(const AfterResultCase& c, std::ostream* out) { *out << c.label; }

class KeyAfterTheResultTest : public FindBackTest,
                              public ::testing::WithParamInterface<AfterResultCase> {};

TEST_P(KeyAfterTheResultTest, IsActedOn) {
  const AfterResultCase& c = GetParam();
  // Bills A, B (a line running through a hole of gigabytes), C (found by
  // its first line, longer than the view) and D, the last.
  const std::string head =
      Lines({Marker("   ACCOUNT 10001  SMITH HARDWARE"), "   A02 meter 100",
             Marker("   QWERTYUIOP LONG BILL"), "   B02 meter 200"}) +
      "   B03 ";
  std::vector<std::string> tailLines{"", Marker("   ACCOUNT 10003  ZEBRA")};
  for (int k = 2; k <= 30; ++k) tailLines.push_back("   C" + std::to_string(k + 100).substr(1) + " line");
  for (const std::string& line : {Marker("   ACCOUNT 10004  DELTA"), std::string("   D02"), Trailer})
    tailLines.push_back(line);
  if (!WriteSparse("HUGE.BLL", head, 2 * (off_t{1} << 30), Lines(tailLines)))
    GTEST_SKIP() << "the file system keeps no sparse files";
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("huge", {BillA[0], BillA[1]}));
  ASSERT_NO_FATAL_FAILURE(Find("", "zebra"));
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(FindProgressRow, FindLabelColumn, FindLabelColumn + 13) == "SEARCHING ... ";
  })) << Screen(S());
  ASSERT_TRUE(WaitForBillAlone({"ACCOUNT 10003  ZEBRA", "C02 line"}, 120s)) << Screen(S());
  if (c.typed != nullptr) {
    S().Type(c.typed);
  } else {
    S().Press(c.key);
  }
  switch (c.effect) {
    case Effect::Bill:
      ASSERT_TRUE(WaitForBillAlone(c.bill, 120s)) << Screen(S()) << Stderr();
      break;
    case Effect::FindBox:
      ASSERT_TRUE(WaitForFindBox("zebra")) << Screen(S());
      S().Press(Key::Esc);
      ASSERT_TRUE(WaitForBillAlone({"ACCOUNT 10003  ZEBRA"})) << Screen(S());
      break;
    case Effect::Typed:
      ASSERT_TRUE(S().WaitForText(CommandFieldColumn, CommandRow, "P")) << Screen(S());
      break;
  }
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyAfterTheResultTest,
    ::testing::Values(
        // Back over the hole to bill B (a long step of its own).
        AfterResultCase{"PgUp", Key::PgUp, nullptr, Effect::Bill,
                        {"QWERTYUIOP LONG BILL", "B02 meter 200"}},
        AfterResultCase{"Down", Key::Down, nullptr, Effect::Bill, {"C02 line", "C03 line"}},
        AfterResultCase{"End", Key::End, nullptr, Effect::Bill, {"ACCOUNT 10004  DELTA", "D02"}},
        AfterResultCase{"F3", Key::F3, nullptr, Effect::FindBox, {}},
        AfterResultCase{"P", Key::Enter, "P", Effect::Typed, {}}),
    [](const ::testing::TestParamInfo<AfterResultCase>& tested) {
      return std::string(tested.param.label);
    });

// A key whose bytes come one at a time, each within ESCDELAY of the one
// before but the whole key taking longer than that: the key, wherever keys
// are read, never Esc (which would close the box, stop the step or end the
// run) nor Alt with its second byte and the rest typed as characters.
constexpr int SlowEscDelayMs = 250;
constexpr auto BytePause = 150ms;  // between two bytes of a key: part of the input

enum class Where { Prompt, Field, Step };

struct SlowKeyCase {
  const char* label;
  Where where;
  const char* bytes;
};

void PrintTo(const SlowKeyCase& c, std::ostream* out) { *out << c.label; }

class SlowKeyTest : public FindBackTest, public ::testing::WithParamInterface<SlowKeyCase> {
 protected:
  void StartOn(const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(Start("", {"REBILL_PRINTER=" + Path("PRINTER.OUT").string(),
                                       "ESCDELAY=" + std::to_string(SlowEscDelayMs)}));
    ASSERT_NO_FATAL_FAILURE(OpenBills(name, {BillA[0], BillA[1]}));
  }

  void SendSlowly(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(BytePause);
      S().SendBytes(bytes.substr(i, 1));
    }
  }
};

TEST_P(SlowKeyTest, IsTheKey) {
  const SlowKeyCase& c = GetParam();
  const std::string key = c.bytes;
  switch (c.where) {
    case Where::Prompt:
      WriteFile("FOUR.BLL", Lines(FourBills()));
      ASSERT_NO_FATAL_FAILURE(StartOn("four"));
      ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillB));
      SendSlowly(key);
      if (key == "\x1b[5~") {
        ASSERT_TRUE(WaitForBillAlone(BillA)) << Screen(S());
      } else if (key == "\x1b[F") {
        ASSERT_TRUE(WaitForBillAlone(BillD)) << Screen(S());
      } else {
        ASSERT_TRUE(WaitForFindBox("")) << Screen(S());
        S().Press(Key::Esc);
        ASSERT_TRUE(WaitForBillAlone(BillB)) << Screen(S());
      }
      break;
    case Where::Field:
      // The Find box's field with "water", the cursor before its "er".
      WriteFile("FOUR.BLL", Lines(FourBills()));
      ASSERT_NO_FATAL_FAILURE(StartOn("four"));
      S().Press(Key::F3);
      ASSERT_TRUE(WaitForFindBox("")) << Screen(S());
      S().Type("water");
      S().Press(Key::Left);
      S().Press(Key::Left);
      ASSERT_TRUE(WaitForFindBox("water")) << Screen(S());
      SendSlowly(key);
      if (key == "\x1bOR") {
        // F3 searches as Enter does.
        ASSERT_TRUE(WaitForBillAlone({"ACCOUNT 10003  WATERWORKS"})) << Screen(S());
        break;
      }
      // PgUp does nothing in a field; End puts the cursor after the text.
      S().Type("X");
      ASSERT_TRUE(WaitForFindBox(key == "\x1b[F" ? "waterX" : "watXer")) << Screen(S());
      S().Press(Key::Esc);
      ASSERT_TRUE(WaitForBillAlone(BillA)) << Screen(S());
      break;
    case Where::Step: {
      // Typed at a search's progress: dropped whole, and the search goes on to bill C.
      const std::string head =
          Lines({Marker("   ACCOUNT 10001  SMITH HARDWARE"), "   A02 meter 100",
                 Marker("   QWERTYUIOP LONG BILL"), "   B02 meter 200"}) +
          "   B03 ";
      const std::string tail =
          "\r\n" + Lines({Marker("   ACCOUNT 10003  AFTER"), "   C02 zebra", Trailer});
      if (!WriteSparse("HUGE.BLL", head, 4 * (off_t{1} << 30), tail))
        GTEST_SKIP() << "the file system keeps no sparse files";
      ASSERT_NO_FATAL_FAILURE(StartOn("huge"));
      ASSERT_NO_FATAL_FAILURE(Find("", "zebra"));
      const auto searching = [](const Session& s) {
        return s.Text(FindProgressRow, FindLabelColumn, FindLabelColumn + 13) == "SEARCHING ... ";
      };
      ASSERT_TRUE(S().WaitFor(searching)) << Screen(S());
      SendSlowly(key);
      ASSERT_TRUE(searching(S())) << "the search ended before the key had come" << Screen(S());
      // The search's end: bill C found (stopped, bill A would stay).
      ASSERT_TRUE(S().WaitFor(
          [](const Session& s) {
            return ShowsBill(s, {}) &&
                   s.Text(FindLabelRow, FindLabelColumn, FindLabelColumn + 10) != "FIND TEXT: ";
          },
          120s))
          << Screen(S());
      ASSERT_TRUE(WaitForBillAlone({"ACCOUNT 10003  AFTER", "C02 zebra"})) << Screen(S());
      break;
    }
  }
  // The run goes on: a command typed, then Esc leaves.
  ASSERT_NO_FATAL_FAILURE(TypeCommand("x"));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SlowKeyTest,
    ::testing::Values(SlowKeyCase{"PgUpAtThePrompt", Where::Prompt, "\x1b[5~"},
                      SlowKeyCase{"EndAtThePrompt", Where::Prompt, "\x1b[F"},
                      SlowKeyCase{"F3AtThePrompt", Where::Prompt, "\x1bOR"},
                      SlowKeyCase{"PgUpInAField", Where::Field, "\x1b[5~"},
                      SlowKeyCase{"EndInAField", Where::Field, "\x1b[F"},
                      SlowKeyCase{"F3InAField", Where::Field, "\x1bOR"},
                      SlowKeyCase{"PgUpDuringAStep", Where::Step, "\x1b[5~"},
                      SlowKeyCase{"EndDuringAStep", Where::Step, "\x1b[F"},
                      SlowKeyCase{"F3DuringAStep", Where::Step, "\x1bOR"}),
    [](const ::testing::TestParamInfo<SlowKeyCase>& tested) {
      return std::string(tested.param.label);
    });

// Ways out while End counts the lines of gigabytes on several threads (a
// file whose 64 GB hold a byte of data every megabyte, so that the count
// reads them where it would pass a hole): the
// threads are stopped and joined before the program leaves, so the exit
// status and the terminal given back are those of the way out, every time
// (the address sanitizer's build reports any read into freed memory).
struct CountWayOutCase {
  const char* label;
  int signal;  // sent to the program; 0: Ctrl-C typed
  int exitCode;
  int runs;
};

void PrintTo(const CountWayOutCase& c, std::ostream* out) { *out << c.label; }

class CountWayOutTest : public FindBackTest,
                        public ::testing::WithParamInterface<CountWayOutCase> {};

TEST_P(CountWayOutTest, EndsTheRunWhileTheLinesAreCounted) {
  const CountWayOutCase& c = GetParam();
  const std::string head =
      Lines({Marker("   ACCOUNT 10001  SMITH HARDWARE"), "   A02 meter 100",
             Marker("   QWERTYUIOP LONG BILL"), "   B02 meter 200"}) +
      "   B03 ";
  const std::string tail = "\r\n" + Lines({Marker("   ACCOUNT 10003  AFTER"), "   C02", Trailer});
  constexpr off_t Hole = 64 * (off_t{1} << 30);
  if (!WriteSparse("HUGE.BLL", head, Hole, tail))
    GTEST_SKIP() << "the file system keeps no sparse files";
  ASSERT_TRUE(SpreadData("HUGE.BLL", static_cast<off_t>(head.size()) + (off_t{1} << 20),
                         static_cast<off_t>(head.size()) + Hole, off_t{1} << 20));
  for (int run = 1; run <= c.runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenBills("huge", {BillA[0], BillA[1]}));
    S().Press(Key::End);
    // The count runs: its progress shows in a box of its own.
    ASSERT_TRUE(S().WaitFor([](const Session& s) {
      return s.Text(11, 19, 40) == "GOING TO LAST BILL ..." && s.Text(11, 45, 58) == "%  ESC to STOP";
    })) << Screen(S());
    if (c.signal == 0) {
      S().Press(Key::CtrlC);
    } else {
      S().Signal(c.signal);
    }
    ASSERT_EQ(S().WaitForExit(), c.exitCode) << Screen(S()) << Stderr();
    EXPECT_EQ(S().EndingSignal(), 0);
    EXPECT_TRUE(GivenBack(S()));
    ASSERT_EQ(Stderr(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, CountWayOutTest,
    ::testing::Values(CountWayOutCase{"CtrlC", 0, 255, 20}, CountWayOutCase{"Sigint", SIGINT, 255, 5},
                      CountWayOutCase{"Sigterm", SIGTERM, 143, 5},
                      CountWayOutCase{"Sighup", SIGHUP, 129, 5}),
    [](const ::testing::TestParamInfo<CountWayOutCase>& tested) {
      return std::string(tested.param.label);
    });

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
  ASSERT_TRUE(WaitForBillAlone({"ACCOUNT 20002  AFTER", "E02", Repeat(' ', 20)}))
      << Screen(S()) << Stderr();
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, {"HEAD OF A LONG BILL", Repeat(' ', 20)}));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
}

// Appends bytes to the file at path.
void Append(const std::string& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "ab");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  ASSERT_EQ(std::fclose(out), 0);
}

// The four bills with another last line, and what comes after it while bill D is shown.
struct GrowthCase {
  const char* label;
  std::string lastLine;  // the file's bytes after bill D's lines
  std::string appended;
  std::vector<std::string> next;    // the bill Enter shows then
  std::vector<std::string> billD;   // bill D once back on it
  std::string savedD;               // bill D saved from there
};

void PrintTo(const GrowthCase& c, std::ostream* out) { *out << c.label; }

class GrowingFileTest : public FindBackTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(GrowingFileTest, AFileGrowingWhileItsLastBillIsShownIsReadAsOneFile) {
  std::vector<std::string> lines = FourBills();
  lines.pop_back();  // the trailer, which each case replaces
  WriteFile("FOUR.BLL", Lines(lines) + GetParam().lastLine);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("four", BillA));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillB));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"ACCOUNT 10003  WATERWORKS"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillD));
  ASSERT_NO_FATAL_FAILURE(Append(Path("FOUR.BLL").string(), GetParam().appended));
  // The bills a fresh read of the grown file has after bill D.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, GetParam().next));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, GetParam().billD));
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill(GetParam().next)) << Screen(S());
  EXPECT_EQ(ReadFile("FOUR.DBL"), GetParam().savedD);
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_FALSE(S().AltScreen());
  EXPECT_EQ(Stderr(), "");
}

const std::string SavedDHead = Out("   ACCOUNT 10004  DELTA") + Out("   D02" + Repeat('.', 74));
const std::string Echo = Lines({Marker("   ACCOUNT 10005  ECHO"), "   F02", Trailer});

INSTANTIATE_TEST_SUITE_P(
    Grows, GrowingFileTest,
    ::testing::Values(
        // A last line that starts a bill (the trailer) does so still.
        GrowthCase{"AfterAMarkerLine",
                   Line(Trailer),
                   Echo,
                   {"END OF RUN", Repeat(' ', 20)},
                   BillD,
                   SavedDHead},
        // A plain last line, in no bill while it was the last, is in bill D now.
        GrowthCase{
            "AfterAPlainLine",
            Line("   D03 TOTAL 12.00"),
            Line("   D04 PAID") + Echo,
            {"ACCOUNT 10005  ECHO", "F02", Repeat(' ', 20)},
            {"ACCOUNT 10004  DELTA", "D02.....", "D03 TOTAL 12.00", "D04 PAID", Repeat(' ', 20)},
            SavedDHead + Out("   D03 TOTAL 12.00") + Out("   D04 PAID")},
        // The last line was being written: its rest comes with the append.
        GrowthCase{"InTheMiddleOfALine",
                   "   D03 TOT",
                   "AL 12.00\r\n" + Echo,
                   {"ACCOUNT 10005  ECHO", "F02", Repeat(' ', 20)},
                   {"ACCOUNT 10004  DELTA", "D02.....", "D03 TOTAL 12.00", Repeat(' ', 20)},
                   SavedDHead + Out("   D03 TOTAL 12.00")}),
    [](const ::testing::TestParamInfo<GrowthCase>& tested) {
      return std::string(tested.param.label);
    });

struct FailureCase {
  const char* label;
  void (*change)(const std::string& path);
  const char* detail;  // in the report
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class ChangedFileTest : public FindBackTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ChangedFileTest, AChangeOfWhatWasReadEndsTheRunWithAReadFailure) {
  WriteFile("FOUR.BLL", Lines(FourBills()));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("four", BillA));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillB));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"ACCOUNT 10003  WATERWORKS"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, BillD));
  GetParam().change(Path("FOUR.BLL").string());
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 100) << Screen(S());
  EXPECT_EQ(Stderr(), std::string("Runtime error 100: disk read error on FOUR.BLL (") +
                          GetParam().detail + ")\n");
  EXPECT_FALSE(S().AltScreen());
  EXPECT_TRUE(S().LineMode());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileTest,
    ::testing::Values(
        FailureCase{"CutShort",
                    [](const std::string& path) { std::filesystem::resize_file(path, 200); },
                    "the file was cut short while open"},
        FailureCase{"Replaced",
                    [](const std::string& path) {
                      std::FILE* out = std::fopen((path + ".new").c_str(), "wb");
                      const std::string other = Lines(FourBills()) + Lines(FourBills());
                      std::fwrite(other.data(), 1, other.size(), out);
                      std::fclose(out);
                      std::rename((path + ".new").c_str(), path.c_str());
                    },
                    "the file was replaced or removed while open"},
        // The same bills, bill A's name spelt otherwise, and a bill appended.
        FailureCase{"ChangedInPlaceAndAppended",
                    [](const std::string& path) {
                      std::FILE* out = std::fopen(path.c_str(), "r+b");
                      std::fseek(out, 22, SEEK_SET);  // "SMITH" becomes "SMYTH"
                      std::fputc('Y', out);
                      std::fclose(out);
                      Append(path, Lines({Marker("   ACCOUNT 10005  ECHO"), "   F02", Trailer}));
                    },
                    "the file was changed while open"}),
    [](const ::testing::TestParamInfo<FailureCase>& tested) {
      return std::string(tested.param.label);
    });

}  // namespace
}  // namespace app
