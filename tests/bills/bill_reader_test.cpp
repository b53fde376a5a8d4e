// The bill reader: how a billing file divides into bills (the marker rule and
// the last-line rule), what each buffer line holds (PadLine), which lines the
// page buffer still answers for, files far beyond 400 and 65,535 lines, going
// back a bill, finding a text, and a file that grows, shrinks or is replaced
// while it is open.
#include "bills/bill_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/files/text_file.h"
#include "tests/bills/bill_reader_fixture.h"
#include "tests/platform/file_test_support.h"

using file_test::ScratchFolder;
using file_test::WriteFile;

namespace {

using namespace std::string_literals;
using reader_test::BillReaderTest;
using reader_test::BufferLine;
using reader_test::Bytes;
using reader_test::Padded;
using reader_test::Range;

struct ReaderCase {
  const char* what;
  std::vector<std::string> lines;  // written with CR LF after each
  std::vector<Range> bills;
};

class ReaderCases : public BillReaderTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderCases, DividesIntoBills) {
  Open(Bytes(GetParam().lines));
  EXPECT_EQ(AllBills(GetParam().lines), GetParam().bills);
}

std::vector<std::string> Bills20And30AndAThird() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) lines.push_back("first bill line " + std::to_string(i));
  for (int i = 1; i <= 30; ++i)
    lines.push_back((i == 1 ? "\0"s : ""s) + "second bill line " + std::to_string(i));
  lines.push_back("\0third bill"s);
  lines.push_back("third bill, more");
  lines.push_back("the file's last line");
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Marker, ReaderCases,
    ::testing::Values(
        ReaderCase{"one_bill", {"A", "B", "C", "last"}, {{1, 4}}},
        ReaderCase{"empty_line_never_marks", {"A", "", "B", "last"}, {{1, 4}}},
        ReaderCase{"nul_first_marks", {"A", "B", "\0X"s, "C", "last"}, {{1, 3}, {3, 5}}},
        ReaderCase{"nul_second_marks", {"A", "B", "X\0Y"s, "C", "last"}, {{1, 3}, {3, 5}}},
        ReaderCase{"nul_third_does_not", {"A", "XY\0"s, "last"}, {{1, 3}}},
        ReaderCase{"one_nul_character_marks", {"A", "\0"s, "B", "last"}, {{1, 2}, {2, 4}}},
        ReaderCase{"marker_as_first_line", {"\0A"s, "B", "last"}, {{1, 3}}},
        ReaderCase{
            "two_markers_in_a_row", {"A", "\0M1"s, "\0M2"s, "B", "last"}, {{1, 2}, {2, 3}, {3, 5}}},
        ReaderCase{"marker_as_last_line", {"A", "B", "\0M"s}, {{1, 3}}},
        ReaderCase{"one_line_file", {"only"}, {{1, 1}}}, ReaderCase{"empty_file", {}, {}},
        ReaderCase{"bills_of_20_and_30_then_a_third",
                   Bills20And30AndAThird(),
                   {{1, 21}, {21, 51}, {51, 53}}}),
    [](const auto& tested) { return std::string(tested.param.what); });

struct PadCase {
  std::size_t length;
  std::size_t padded;
};

class PadLineCases : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadLineCases, LengthensShortLinesTo86) {
  std::string text(GetParam().length, 'x');
  BillReader reader;
  reader.LineText = text;
  reader.PadLine();
  std::string expected = text + std::string(GetParam().padded - text.size(), ' ');
  EXPECT_EQ(reader.LineText.view(), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, PadLineCases,
                         ::testing::Values(PadCase{0, 86}, PadCase{1, 86}, PadCase{79, 86},
                                           PadCase{80, 80}, PadCase{100, 100}, PadCase{255, 255}),
                         [](const auto& tested) {
                           return "length_" + std::to_string(tested.param.length);
                         });

TEST_F(BillReaderTest, BufferLinesHoldColumns1To80) {
  std::vector<std::string> lines = {
      "",    std::string(79, 'a'), std::string(80, 'b'), std::string(100, 'c'), "\x0c\xc9\xcd\xbb",
      "last"};
  Open(Bytes(lines));
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(BufferLine(reader, 1), std::string(80, ' '));
  EXPECT_EQ(BufferLine(reader, 2), std::string(79, 'a') + " ");
  EXPECT_EQ(BufferLine(reader, 3), std::string(80, 'b'));
  EXPECT_EQ(BufferLine(reader, 4), std::string(80, 'c'));
  EXPECT_EQ(BufferLine(reader, 5), Padded("\x0c\xc9\xcd\xbb"));
  EXPECT_EQ(reader.PageBuffer(0, 1), 0);
  EXPECT_EQ(reader.PageBuffer(81, 1), 0);
}

TEST_F(BillReaderTest, LineEndsAndTheEndOfFileAsDos) {
  // In a file whose first line ends in a CR, a lone LF is data; CR alone
  // ends a line; the first 26 ends the file.
  Open("Z\r\nA\nB\r\nC\rD\r\nE\r\n\x1a" "F\r\nG\r\n");
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(reader.BillFirst(), 1);
  EXPECT_EQ(reader.BillEnd(), 5);  // lines Z, A\nB, C, D; E is the last line
  EXPECT_EQ(BufferLine(reader, 1), Padded("Z"));
  EXPECT_EQ(BufferLine(reader, 2), Padded("A\nB"));
  EXPECT_EQ(BufferLine(reader, 3), Padded("C"));
  EXPECT_EQ(BufferLine(reader, 4), Padded("D"));
  EXPECT_EQ(BufferLine(reader, 5), Padded("E"));
  EXPECT_EQ(reader.NextLine(), 6);
  EXPECT_FALSE(NextBill());
}

TEST_F(BillReaderTest, FileEndingIn26WithoutLineEnd) {
  Open("A\r\nB\x1a");
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), Range(1, 2));
  EXPECT_FALSE(NextBill());
}

TEST_F(BillReaderTest, A26EndsTheFileWithinALineLongerThanABlock) {
  // The 26 stands blocks after the line's start, before the next CR.
  const std::string longLine(600'000, 'L');
  Open("A\r\n\0B\r\n"s + longLine + "\x1a\r\nafter\r\n");
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), Range(1, 2));
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), Range(2, 3));  // the long line is the file's last
  EXPECT_EQ(BufferLine(reader, 3), std::string(80, 'L'));
  EXPECT_EQ(reader.NextLine(), 4);
  EXPECT_FALSE(NextBill());
}

TEST_F(BillReaderTest, LinesNotReadYetAndLinesDroppedReadAsNul) {
  std::vector<std::string> lines = Bills20And30AndAThird();
  Open(Bytes(lines));
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(BufferLine(reader, 21), Padded(lines[20]));  // the marker that ended the bill
  EXPECT_EQ(BufferLine(reader, 22), std::string(80, '\0'));
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(BufferLine(reader, 20), std::string(80, '\0'));  // the first bill is done with
  EXPECT_EQ(BufferLine(reader, 21), Padded(lines[20]));
  EXPECT_EQ(BufferLine(reader, 51), Padded(lines[50]));
  EXPECT_EQ(BufferLine(reader, 52), std::string(80, '\0'));
}

// The stop the screen gives the reader (Esc typed): while it is asked for,
// neither the next bill nor the list of the bills is read, and nothing
// changes; afterwards the bills are read as ever.
TEST_F(BillReaderTest, AStopAskedForReadsNothing) {
  Open(Bytes({"A", "B", std::string{'\0'} + "C", "last"}));
  bool stop = true;
  reader.StopWhen([&stop] { return stop; });
  reader.ReadingBill = true;
  reader.ReadNextBill();
  EXPECT_EQ(reader.NextLine(), 1);
  EXPECT_FALSE(reader.ReadingBill);
  int listed = 0;
  const BillReader::ListedBill count = [&listed](const std::uint8_t*, std::int64_t, std::uint64_t) {
    ++listed;
    return true;
  };
  EXPECT_EQ(reader.ListBillsOnward(count), 0);
  EXPECT_EQ(listed, 0);
  stop = false;
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), Range(1, 3));
}

TEST_F(BillReaderTest, ReadingAClosedFileEndsTheProgram) {
  BindName(reader.BillingFile, folder / "NEVER.BLL");
  reader.ReadingBill = true;
  try {
    reader.ReadNextBill();
    FAIL() << "ReadNextBill returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 103);
  }
}

TEST_F(BillReaderTest, ManyLinesPast16Bits) {
  // 70,000 lines in bills of 1 to 999 lines, and one bill of 3,000 lines
  // (longer than any before it) that the buffer must grow for.
  std::vector<std::string> lines;
  for (int bill = 0; lines.size() < 70'000; ++bill) {
    int length = bill == 40 ? 3000 : 1 + (bill * 7919) % 999;
    for (int i = 0; i < length; ++i) {
      std::string line =
          (i == 0 ? "\0"s : "x"s) + "bill " + std::to_string(bill) + " line " + std::to_string(i);
      lines.push_back(line + std::string(static_cast<std::size_t>(bill % 90), '.'));
    }
  }
  lines.push_back("the file's last line");
  // Each bill runs from its marker to the line before the next; the last line belongs to none.
  std::vector<Range> expected;
  std::vector<std::int64_t> firsts;
  for (std::size_t i = 0; i < lines.size() - 1; ++i) {
    if (i == 0 || lines[i][0] == '\0') firsts.push_back(static_cast<std::int64_t>(i) + 1);
  }
  for (std::size_t b = 0; b < firsts.size(); ++b) {
    std::int64_t end =
        b + 1 < firsts.size() ? firsts[b + 1] : static_cast<std::int64_t>(lines.size());
    expected.emplace_back(firsts[b], end);
  }
  Open(Bytes(lines));
  std::vector<Range> bills = AllBills(lines);
  EXPECT_EQ(bills, expected);
  ASSERT_FALSE(bills.empty());
  EXPECT_GT(bills.back().first, 65'535);
  EXPECT_EQ(reader.NextLine(), static_cast<std::int64_t>(lines.size()) + 1);
  EXPECT_EQ(BufferLine(reader, bills.back().first - 1), std::string(80, '\0'));
  EXPECT_EQ(BufferLine(reader, static_cast<std::int64_t>(lines.size())), Padded(lines.back()));
}


// Bills of 1 line and of more than 65,535 lines, and shorter ones between.
std::vector<std::string> MixedBills(std::vector<Range>& bills) {
  const int lengths[] = {1, 1, 3, 70'000, 1, 2, 1, 66'000, 5, 1, 1};
  std::vector<std::string> lines;
  for (int bill = 0; bill < static_cast<int>(std::size(lengths)); ++bill) {
    std::int64_t first = static_cast<std::int64_t>(lines.size()) + 1;
    for (int i = 0; i < lengths[bill]; ++i) {
      lines.push_back((i == 0 ? "\0"s : "x"s) + "ACCOUNT " + std::to_string(1000 + bill) +
                      " line " + std::to_string(i));
    }
    bills.emplace_back(first, static_cast<std::int64_t>(lines.size()) + 1);
  }
  lines.push_back("the file's last line");
  return lines;
}

TEST_F(BillReaderTest, BackABillNearTheStartTheMiddleAndTheEnd) {
  std::vector<Range> expected;
  std::vector<std::string> lines = MixedBills(expected);
  Open(Bytes(lines));
  ASSERT_TRUE(NextBill());
  // On the first bill there is nothing before it.
  EXPECT_FALSE(reader.ReadPreviousBill());
  EXPECT_EQ(Current(), expected[0]);
  // Near the start: forward three bills, back two.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(NextBill());
  ASSERT_EQ(Current(), expected[3]);
  ASSERT_TRUE(reader.ReadPreviousBill());
  EXPECT_EQ(Current(), expected[2]);
  ASSERT_TRUE(reader.ReadPreviousBill());
  EXPECT_EQ(Current(), expected[1]);
  ASSERT_NO_FATAL_FAILURE(CheckLines(lines));
  // The middle: the bill after the long one, and back onto the long one.
  for (int i = 2; i <= 4; ++i) ASSERT_TRUE(NextBill());
  ASSERT_EQ(Current(), expected[4]);
  ASSERT_TRUE(reader.ReadPreviousBill());
  EXPECT_EQ(Current(), expected[3]);
  EXPECT_EQ(BufferLine(reader, expected[3].first),
            Padded(lines[static_cast<std::size_t>(expected[3].first - 1)]));
  EXPECT_EQ(BufferLine(reader, expected[3].second - 1),
            Padded(lines[static_cast<std::size_t>(expected[3].second - 2)]));
  EXPECT_EQ(BufferLine(reader, 40'000), Padded(lines[39'999]));
  // Forward again to the end, then back through every bill to the first.
  while (NextBill()) {
  }
  EXPECT_EQ(Current(), expected.back());
  for (std::size_t b = expected.size() - 1; b > 0; --b) {
    ASSERT_TRUE(reader.ReadPreviousBill()) << "bill " << b;
    ASSERT_EQ(Current(), expected[b - 1]);
    EXPECT_EQ(BufferLine(reader, reader.BillFirst()),
              Padded(lines[static_cast<std::size_t>(reader.BillFirst() - 1)]));
  }
  EXPECT_FALSE(reader.ReadPreviousBill());
  // Lines read once are read still: the next bill's first lines after a short bill.
  EXPECT_EQ(BufferLine(reader, 2), Padded(lines[1]));
  EXPECT_EQ(reader.NextLine(), static_cast<std::int64_t>(lines.size()) + 1);
  // Going on from a bill reached backwards: the bill after it.
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), expected[1]);
}

TEST_F(BillReaderTest, BackOverLineEndsOfEveryKind) {
  // CR alone, CR LF, an LF that is data, a marker with NUL in column 2 after
  // an LF, an empty line before a marker, a line longer than a block.
  const std::string longLine(600'000, 'L');
  const std::string bytes = "first\r\n"s + "\0A\r"s + "x\r"s + "B1\n\r\n"s + "\0C\r\n"s + longLine +
                            "\r\n" + "\n\0E\r"s + "\r" + "\0F\r\n"s + "last\r\n";
  // Line 1 first; 2 \0A (bill 2); 3 x; 4 B1\n; 5 \0C (bill 3); 6 the long line;
  // 7 \n\0E (bill 4, NUL in column 2); 8 empty; 9 \0F (bill 5); 10 last.
  Open(bytes);
  std::vector<Range> forward;
  while (NextBill()) forward.push_back(Current());
  ASSERT_EQ(forward, (std::vector<Range>{{1, 2}, {2, 5}, {5, 7}, {7, 9}, {9, 10}}));
  EXPECT_EQ(BufferLine(reader, 9), Padded("\0F"s));
  for (std::size_t b = forward.size() - 1; b > 0; --b) {
    ASSERT_TRUE(reader.ReadPreviousBill());
    ASSERT_EQ(Current(), forward[b - 1]);
  }
  ASSERT_TRUE(NextBill());
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), Range(5, 7));
  EXPECT_EQ(BufferLine(reader, 6), std::string(80, 'L'));
  EXPECT_EQ(BufferLine(reader, 4), std::string(80, '\0'));  // before the bill
}

struct FindCase {
  const char* what;
  int fromBill;       // 0-based bill to search from
  std::string text;
  int foundBill;      // -1: not found
  std::int64_t line;  // the line found
  bool backwards = false;
};

class FindCases : public BillReaderTest, public ::testing::WithParamInterface<FindCase> {};

// Bills 0..3 from lines 1, 4, 7, 10; line 12 is the file's last.
const std::vector<std::string> FindLines = {
    "\0  ACCOUNT 1001"s, "   Alpha Mills  total 12.00", "   twice twice",
    "\0  ACCOUNT 1002"s, "   Beta Stores", std::string(78, ' ') + "FAR OUT",
    "\0  ACCOUNT 1003"s, "   Gam\0ma Works"s, "   twice here and twice",
    "\0  ACCOUNT 1004"s, "   Delta", "   ONLY IN THE LAST LINE"};

TEST_P(FindCases, FindsTheNextBillHoldingTheText) {
  Open(Bytes(FindLines));
  for (int b = 0; b <= GetParam().fromBill; ++b) ASSERT_TRUE(NextBill());
  const Range before = Current();
  std::int64_t line = -1;
  FindOutcome outcome = reader.FindText(GetParam().text, line, {}, GetParam().backwards);
  if (GetParam().foundBill < 0) {
    EXPECT_EQ(outcome, FindOutcome::NotFound);
    EXPECT_EQ(Current(), before);
    return;
  }
  ASSERT_EQ(outcome, FindOutcome::Found);
  const std::int64_t firsts[] = {1, 4, 7, 10};
  const std::int64_t ends[] = {4, 7, 10, 12};
  EXPECT_EQ(Current(), Range(firsts[GetParam().foundBill], ends[GetParam().foundBill]));
  EXPECT_EQ(line, GetParam().line);
  ASSERT_NO_FATAL_FAILURE(CheckLines(FindLines));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FindCases,
    ::testing::Values(FindCase{"later_bill", 0, "beta", 1, 5},
                      FindCase{"wraps_to_an_earlier_bill", 2, "alpha", 0, 2},
                      FindCase{"mixed_case", 0, "aCcOuNt 1003", 2, 7},
                      FindCase{"first_line_of_two", 1, "twice", 2, 9},
                      FindCase{"blanks_count", 3, "Mills  total", 0, 2},
                      FindCase{"blanks_must_match", 3, "Mills total", -1, 0},
                      FindCase{"leading_blanks", 3, "  Alpha", 0, 2},
                      FindCase{"across_a_nul", 0, "gamma", 2, 8},
                      FindCase{"ends_in_column_80", 3, "FA", 1, 6},
                      FindCase{"beyond_column_80", 0, "FAR", -1, 0},
                      FindCase{"the_current_bill_last", 1, "Beta", 1, 5},
                      FindCase{"the_current_bill_last_from_its_first_line", 2, "here and", 2, 9},
                      FindCase{"backwards_the_nearest_earlier_bill", 3, "twice", 2, 9, true},
                      FindCase{"backwards_round_to_the_last_bill", 0, "account", 3, 10, true},
                      FindCase{"backwards_the_current_bill_last", 1, "Beta", 1, 5, true},
                      FindCase{"backwards_file_last_line_is_in_no_bill", 0, "ONLY IN", -1, 0, true},
                      FindCase{"backwards_not_anywhere", 2, "zebra", -1, 0, true},
                      FindCase{"file_last_line_is_in_no_bill", 0, "ONLY IN", -1, 0},
                      FindCase{"not_anywhere", 0, "zebra", -1, 0},
                      FindCase{"letters_only_fold", 0, "ACCOUNT 1002", 1, 4},
                      FindCase{"other_characters_exact", 0, "12,00", -1, 0}),
    [](const auto& tested) { return std::string(tested.param.what); });

// Files for the first and the last bill and the count: the bills a walk
// with the bill loop finds are the reference.
struct EdgeCase {
  const char* what;
  std::vector<std::string> lines;
};

class FirstLastCount : public BillReaderTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(FirstLastCount, TheFirstAndLastBillAndTheCountAreThoseOfTheBillLoop) {
  Open(Bytes(GetParam().lines));
  const std::vector<Range> bills = AllBills(GetParam().lines);
  ASSERT_FALSE(bills.empty());
  for (std::size_t from = 0; from < bills.size(); ++from) {
    Open(Bytes(GetParam().lines));
    for (std::size_t b = 0; b <= from; ++b) ASSERT_TRUE(NextBill());
    std::int64_t number = 0, total = 0;
    ASSERT_TRUE(reader.CountBills(number, total));
    EXPECT_EQ(number, static_cast<std::int64_t>(from + 1)) << "from bill " << from;
    EXPECT_EQ(total, static_cast<std::int64_t>(bills.size()));
    EXPECT_EQ(reader.ReadLastBill(), from + 1 < bills.size()) << "from bill " << from;
    EXPECT_EQ(Current(), bills.back());
    ASSERT_NO_FATAL_FAILURE(CheckLines(GetParam().lines));
    // The bill loop goes on from there to the file's end.
    EXPECT_FALSE(NextBill());
    EXPECT_EQ(reader.ReadFirstBill(), bills.size() > 1);
    EXPECT_EQ(Current(), bills.front());
    EXPECT_EQ(reader.ReadFirstBill(), false);
    if (bills.size() > 1) {
      ASSERT_TRUE(NextBill());
      EXPECT_EQ(Current(), bills[1]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FirstLastCount,
    ::testing::Values(
        EdgeCase{"marker_last_line", {"\0  A1"s, "   a2", "\0  B1"s, "   b2", "   b3", "\0  END"s}},
        EdgeCase{"plain_last_line", {"\0  A1"s, "\0  B1"s, "   b2", "   END"}},
        EdgeCase{"first_line_without_a_nul", {"   A1", "   a2", "\0  B1"s, "\0  C1"s, "   END"}},
        EdgeCase{"a_single_bill", {"\0  A1"s, "   a2", "\0  END"s}},
        EdgeCase{"nul_in_column_2", {" \0 A1"s, " \0 B1"s, "   b2", "\0  END"s}}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(BillReaderTest, FindStoppedByItsProgressLeavesTheBill) {
  Open(Bytes(FindLines));
  ASSERT_TRUE(NextBill());
  std::int64_t line = 0;
  int calls = 0;
  EXPECT_EQ(reader.FindText("Delta", line,
                            [&](int percent) {
                              EXPECT_GE(percent, 0);
                              EXPECT_LE(percent, 100);
                              return ++calls < 1;
                            }),
            FindOutcome::Stopped);
  EXPECT_EQ(Current(), Range(1, 4));
  EXPECT_EQ(calls, 1);
}

TEST_F(BillReaderTest, AFileAppendedToWhileOpenGoesOn) {
  Open(Bytes({"\0A1"s, "A2", "\0B1"s, "B2"}));
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), Range(1, 3));
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::app);
    out << Bytes({"\0C1"s, "C2", "last"});
  }
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), Range(3, 5));
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), Range(5, 7));
  EXPECT_EQ(BufferLine(reader, 6), Padded("C2"));
  EXPECT_FALSE(NextBill());
}

// Every bill of the file at path as a reader of its own divides it.
std::vector<Range> FreshBills(const std::string& path) {
  BillReader fresh;
  fresh.Start(path);
  IoCheck(IoResultOf(fresh.BillingFile));
  std::vector<Range> bills;
  while (!fresh.AtEnd()) {
    fresh.ReadingBill = true;
    fresh.ReadNextBill();
    bills.emplace_back(fresh.BillFirst(), fresh.BillEnd());
  }
  IoCheck(CloseText(fresh.BillingFile));
  return bills;
}

struct GrowthCase {
  const char* what;
  std::string before;    // the file as first read
  std::string appended;  // what comes after while it is open
  int billsRead;         // bills read before it grows (the last of them current)
};

class GrowthCases : public BillReaderTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(GrowthCases, AGrownFileDividesAsAFreshReadOfIt) {
  Open(GetParam().before);
  for (int i = 0; i < GetParam().billsRead; ++i) ASSERT_TRUE(NextBill());
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::app);
    out << GetParam().appended;
  }
  const std::vector<Range> fresh = FreshBills(FilePath());
  ASSERT_GE(fresh.size(), static_cast<std::size_t>(GetParam().billsRead));
  // The current bill first takes in what it now runs to, then the bills after it follow.
  reader.FollowGrowth();
  IoCheck(IoResultOf(reader.BillingFile));
  std::vector<Range> seen{Current()};
  while (NextBill()) seen.push_back(Current());
  EXPECT_EQ(seen, std::vector<Range>(fresh.begin() + GetParam().billsRead - 1, fresh.end()));
  // Back to the first bill through the same bills.
  std::vector<Range> back{Current()};
  while (reader.ReadPreviousBill()) back.insert(back.begin(), Current());
  EXPECT_EQ(back, fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Appends, GrowthCases,
    ::testing::Values(
        // The former last line belongs to the bill before it, as in the file read afresh.
        GrowthCase{"last_line_joins_the_last_bill", Bytes({"\0A1"s, "A2", "last"}),
                   Bytes({"A3", "\0B1"s, "B2", "end"}), 1},
        GrowthCase{"last_line_completed", "\0A1\r\nA2\r\nA3 part"s,
                   Bytes({"ial", "\0B1"s, "B2", "end"}), 1},
        GrowthCase{"line_end_split_between_cr_and_lf", "\0A1\r\nA2\r\nA3\r"s,
                   "\n" + Bytes({"\0B1"s, "end"}), 1},
        // "X" and a NUL after it: a marker line once its second character came.
        GrowthCase{"last_line_becomes_a_marker", "\0A1\r\nA2\r\nX"s, "\0 B1\r\n B2\r\nend\r\n"s, 1},
        GrowthCase{"one_line_file", "only"s, Bytes({"", "second", "\0B1"s, "end"}), 1},
        GrowthCase{"no_marker_comes", Bytes({"\0A1"s, "A2", "last"}), Bytes({"A4", "A5", "end"}),
                   1},
        GrowthCase{"last_line_a_marker", Bytes({"\0A1"s, "A2", "\0T"s}),
                   Bytes({"T2", "\0B1"s, "end"}), 1},
        GrowthCase{"not_on_the_last_bill", Bytes({"\0A1"s, "A2", "\0B1"s, "B2", "last"}),
                   Bytes({"\0C1"s, "end"}), 1},
        // Bytes after a 26 are not part of the file: nothing grows.
        GrowthCase{"after_the_end_mark", Bytes({"\0A1"s, "A2", "last"}) + "\x1a",
                   Bytes({"\0B1"s, "end"}), 1}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(BillReaderTest, AFileGrowingWhileItsLastBillIsSavedSavesTheBillAsItIsThen) {
  // The file's last line is in no bill while it is the last; once lines
  // follow it, it is in the bill that a fresh read puts it in.
  Open(Bytes({"\0A1"s, "A2", "total"}));
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), Range(1, 3));
  EXPECT_FALSE(reader.FollowGrowth());
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::app);
    out << Bytes({"end"});
  }
  EXPECT_TRUE(reader.FollowGrowth());
  EXPECT_EQ(Current(), Range(1, 4));
  EXPECT_EQ(BufferLine(reader, 3), Padded("total"));
  EXPECT_EQ(reader.LineText.view().substr(0, 3), "end");
  EXPECT_FALSE(NextBill());
}

struct ChangeCase {
  const char* what;
  void (*change)(const std::string& path);
};

class ChangedFileCases : public BillReaderTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedFileCases, EndsWithAReadFailureNeverAWrongBill) {
  std::vector<std::string> lines;
  for (int bill = 0; bill < 40; ++bill) {
    for (int i = 0; i < 30; ++i)
      lines.push_back((i == 0 ? "\0"s : " "s) + "bill " + std::to_string(bill));
  }
  lines.push_back("last");
  Open(Bytes(lines));
  ASSERT_TRUE(NextBill());
  ASSERT_TRUE(NextBill());
  GetParam().change(FilePath());
  try {
    // The next step that reads: the view's lines, the next bill, the one before.
    BufferLine(reader, 60);
    NextBill();
    reader.ReadPreviousBill();
    FAIL() << "the reader went on";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileCases,
    ::testing::Values(
        ChangeCase{"cut_short",
                   [](const std::string& path) { std::filesystem::resize_file(path, 100); }},
        ChangeCase{"replaced",
                   [](const std::string& path) {
                     WriteFile(path + ".new", std::string(100'000, 'x'));
                     std::rename((path + ".new").c_str(), path.c_str());
                   }},
        ChangeCase{"removed", [](const std::string& path) { std::remove(path.c_str()); }},
        ChangeCase{"rewritten_in_place",
                   [](const std::string& path) {
                     // Same length, the current bill's lines moved:
                     // its end is not where it was.
                     std::string bytes = file_test::ReadFile(path);
                     bytes.replace(300, 40, std::string(40, '\r'));
                     {
                       std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
                       out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                     }
                     // As a rewrite some time later would leave it (the clock's
                     // tick may be coarser than this test).
                     struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
                     utimensat(AT_FDCWD, path.c_str(), later, 0);
                   }}),
    [](const auto& tested) { return std::string(tested.param.what); });

// Three bills of about 420 KB each (each more than a 256 KB stretch), then the last line.
std::vector<std::string> ThreeLongBills() {
  const char* names[] = {"FIRST", "SECOND", "THIRD"};
  std::vector<std::string> lines;
  for (const char* name : names) {
    lines.push_back("\0  ACCOUNT "s + name);
    for (int i = 1; i < 7000; ++i)
      lines.push_back("   " + std::string(name) + " line " + std::to_string(i) +
                      std::string(40, '.'));
  }
  lines.push_back("the file's last line");
  return lines;
}

// Where a byte is changed (bill 0 to 2, a middle line's text, the bills' lines unmoved) and
// whether the file is appended to as well; then which read comes next.
enum class NextRead { Back, MiddleOfTheBill, FindAgain };

struct RegionCase {
  const char* what;
  int changedBill;  // -1: nothing changed
  bool appended;
  NextRead next;
  int exitCode;  // 0: the read goes on
};

class ChangedRegionCases : public BillReaderTest,
                           public ::testing::WithParamInterface<RegionCase> {};

TEST_P(ChangedRegionCases, BytesReadBeforeAreCheckedWhenReadAgain) {
  const std::vector<std::string> lines = ThreeLongBills();
  Open(Bytes(lines));
  ASSERT_TRUE(NextBill());
  std::int64_t found = 0;
  if (GetParam().next == NextRead::FindAgain) {
    // The search reads bills 2 and 3 on its way.
    ASSERT_EQ(reader.FindText("THIRD line 6000", found), FindOutcome::Found);
  } else {
    ASSERT_TRUE(NextBill());
  }
  const Range before = Current();
  if (GetParam().changedBill >= 0) {
    // A letter in the bill's middle line: the same lines, another text.
    const std::size_t line = static_cast<std::size_t>(GetParam().changedBill * 7000 + 3500);
    std::size_t at = 0;
    for (std::size_t k = 0; k < line; ++k) at += lines[k].size() + 2;
    std::fstream out(FilePath(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at + 4));
    out.put('#');
  }
  if (GetParam().appended) {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::app);
    out << Bytes({"\0  ACCOUNT FOURTH"s, "end"});
  }
  try {
    switch (GetParam().next) {
      case NextRead::Back:
        ASSERT_TRUE(reader.ReadPreviousBill());
        EXPECT_EQ(BufferLine(reader, 3501), Padded(lines[3500]));
        break;
      case NextRead::MiddleOfTheBill:
        EXPECT_EQ(BufferLine(reader, before.first + 3500),
                  Padded(lines[static_cast<std::size_t>(before.first + 3499)]));
        break;
      case NextRead::FindAgain:
        ASSERT_EQ(reader.FindText("SECOND line 3499", found), FindOutcome::Found);
        EXPECT_EQ(found, 7000 + 3500);
        break;
    }
    EXPECT_EQ(GetParam().exitCode, 0) << "the change went unnoticed";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, GetParam().exitCode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedRegionCases,
    ::testing::Values(
        RegionCase{"appended_only_back", -1, true, NextRead::Back, 0},
        RegionCase{"appended_only_find", -1, true, NextRead::FindAgain, 0},
        RegionCase{"earlier_bill_changed_and_appended", 0, true, NextRead::Back, 100},
        RegionCase{"earlier_bill_changed_in_place", 0, false, NextRead::Back, 100},
        RegionCase{"current_bill_changed_and_appended", 1, true, NextRead::MiddleOfTheBill, 100},
        RegionCase{"searched_bill_changed_and_appended", 1, true, NextRead::FindAgain, 100}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(BillReaderTest, BackOverRunsOfNul) {
  // NULs everywhere but in columns 1 and 2 of a line: runs longer than a
  // block inside a line, right after a line end in column 3, at the end of
  // a line, and lines of one NUL after a letter (column 2: markers).
  const std::string run(700'000, '\0');
  const std::string bytes = "\0A first\r\n"s + "ab" + run + "\r\n" + "cd\0\0\0\r\n"s + "e" + run +
                            "\r\n" + "x\0\r\n"s + "f\r\n" + "gh\0"s + run + "\r\n" + "\0C\r\n"s +
                            run.substr(0, 10) + "\r\n" + "last\r\n";
  // Lines: 1 \0A; 2 ab..; 3 cd..; 4 e.. (NUL in column 2: bill 2); 5 x\0 (bill 3); 6 f;
  // 7 gh..; 8 \0C (bill 4); 9 NULs only (bill 5); 10 last.
  Open(bytes);
  std::vector<Range> forward;
  while (NextBill()) forward.push_back(Current());
  ASSERT_EQ(forward, (std::vector<Range>{{1, 4}, {4, 5}, {5, 8}, {8, 9}, {9, 10}}));
  std::vector<Range> back{Current()};
  while (reader.ReadPreviousBill()) back.insert(back.begin(), Current());
  EXPECT_EQ(back, forward);
  EXPECT_EQ(BufferLine(reader, 2), Padded("ab" + std::string(78, '\0')));
}

TEST_F(BillReaderTest, StoppedStepsAndAPlaceReturnedToLeaveTheBill) {
  const std::vector<std::string> lines = ThreeLongBills();
  Open(Bytes(lines));
  ASSERT_TRUE(NextBill());
  ASSERT_TRUE(NextBill());
  ASSERT_TRUE(NextBill());
  const Range third = Current();
  // Going back stopped at its second block: nothing changed.
  int calls = 0;
  EXPECT_FALSE(reader.ReadPreviousBill([&](int percent) {
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    return ++calls < 2;
  }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Current(), third);
  // A text found at the start of a long bill: stopped while the bill's end is
  // looked for, nothing changed either.
  std::int64_t found = 0;
  calls = 0;
  EXPECT_EQ(reader.FindText("FIRST line 2", found, [&](int) { return ++calls < 3; }),
            FindOutcome::Stopped);
  EXPECT_EQ(Current(), third);
  // Found, then put back as it was.
  const BillReader::Place place = reader.CurrentPlace();
  ASSERT_EQ(reader.FindText("SECOND line 6999", found), FindOutcome::Found);
  EXPECT_EQ(Current(), Range(7001, 14001));
  EXPECT_EQ(BufferLine(reader, found), Padded(lines[static_cast<std::size_t>(found - 1)]));
  reader.ReturnTo(place);
  EXPECT_EQ(Current(), third);
  EXPECT_EQ(BufferLine(reader, third.first),
            Padded(lines[static_cast<std::size_t>(third.first - 1)]));
  EXPECT_EQ(reader.LineText.view().substr(0, 20), "the file's last line");
  EXPECT_FALSE(NextBill());
}

TEST_F(BillReaderTest, ABillOfTenMillionEmptyLinesIsReadByOffsets) {
  Open(std::string(10'000'000, '\r'));
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(Current(), Range(1, 10'000'000));
  EXPECT_EQ(BufferLine(reader, 1), std::string(80, ' '));
  EXPECT_EQ(BufferLine(reader, 9'999'999), std::string(80, ' '));
  EXPECT_EQ(BufferLine(reader, 5'000'000), std::string(80, ' '));
  EXPECT_EQ(BufferLine(reader, 10'000'001), std::string(80, '\0'));
  EXPECT_FALSE(NextBill());
}

// A text looked for in a file of its own: where the search must find it
// (the bill's first line and the line), or not at all. The search runs from
// the file's first bill, so a text in the first bill is found last.
struct PlaceCase {
  const char* what;
  std::string bytes;
  std::string text;
  std::int64_t bill;  // the found bill's first line; 0: not found
  std::int64_t line;
};

class FindPlaceCases : public BillReaderTest, public ::testing::WithParamInterface<PlaceCase> {};

// A filler bill of about 300 KB, so that what follows it lies past a block's end.
std::string FillerBill() {
  std::string bytes = "\0  FILLER\r\n"s;
  for (int i = 0; i < 6000; ++i)
    bytes += "   filler line " + std::to_string(i) + std::string(30, '.') + "\r\n";
  return bytes;
}

TEST_P(FindPlaceCases, FindsTheLineAsTheColumnsHoldIt) {
  Open(GetParam().bytes);
  ASSERT_TRUE(NextBill());
  std::int64_t line = 0;
  const FindOutcome outcome = reader.FindText(GetParam().text, line);
  if (GetParam().bill == 0) {
    EXPECT_EQ(outcome, FindOutcome::NotFound);
    return;
  }
  ASSERT_EQ(outcome, FindOutcome::Found);
  EXPECT_EQ(reader.BillFirst(), GetParam().bill);
  EXPECT_EQ(line, GetParam().line);
  // The line found reads as the file's line.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> all;
    std::string current;
    for (std::size_t i = 0; i < GetParam().bytes.size(); ++i) {
      const char c = GetParam().bytes[i];
      if (c == '\r') {
        all.push_back(current);
        current.clear();
        if (i + 1 < GetParam().bytes.size() && GetParam().bytes[i + 1] == '\n') ++i;
      } else {
        current += c;
      }
    }
    all.push_back(current);
    return all;
  }();
  EXPECT_EQ(BufferLine(reader, line), Padded(lines[static_cast<std::size_t>(line - 1)]));
}

INSTANTIATE_TEST_SUITE_P(
    Places, FindPlaceCases,
    ::testing::Values(
        PlaceCase{"across_nuls", "\0A\r\n\0B\r\n  Ze\0\0bra\0 x\r\nlast\r\n"s, "zebra x", 2, 3},
        PlaceCase{"nuls_push_it_past_column_80",
                  "\0A\r\n\0B\r\n"s + std::string(75, ' ') + "\0\0\0\0ZEBRA\r\nlast\r\n"s, "zebra",
                  0, 0},
        PlaceCase{"after_nuls_up_to_column_80",
                  "\0A\r\n\0B\r\n  "s + std::string(73, '\0') + "ZEBRA\r\nlast\r\n"s, "zebra", 2,
                  3},
        PlaceCase{"ends_in_column_80",
                  "\0A\r\n\0B\r\n"s + std::string(75, '-') + "zebra\r\nlast\r\n", "ZEBRA", 2, 3},
        PlaceCase{"crosses_column_80",
                  "\0A\r\n\0B\r\n"s + std::string(76, '-') + "zebra\r\nlast\r\n", "ZEBRA", 0, 0},
        PlaceCase{"other_case_only", "\0A\r\n\0B\r\n   AcCoUnT 42\r\nlast\r\n"s, "aCcOuNt 42", 2,
                  3},
        PlaceCase{"other_case_not_for_other_characters", "\0A\r\n\0B\r\n   [x]\r\nlast\r\n"s, "{X}",
                  0, 0},
        PlaceCase{"across_a_block_boundary",
                  FillerBill() + "\0B\r\n"s + "   zebra works\r\nlast\r\n", "ZEBRA WORKS", 6002,
                  6003},
        PlaceCase{"the_last_line_without_a_line_end", "\0A\r\n\0B\r\n   x\r\n   zebra"s, "zebra", 0,
                  0},
        PlaceCase{"the_line_before_the_last", "\0A\r\n\0B\r\n   zebra\r\n   last"s, "zebra", 2, 3},
        PlaceCase{"after_a_26", "\0A\r\n\0B\r\n   x\r\n\x1a   zebra\r\n  more\r\n"s, "zebra", 0, 0},
        PlaceCase{"marker_line_itself", "\0A\r\n\0ZEBRA\r\n x\r\nlast\r\n"s, "zebra", 2, 2},
        PlaceCase{"a_lone_lf_is_data", "\0A\r\n\0B\r\n ze\nbra\r\nlast\r\n"s, "ze\nbra", 2, 3}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(BillReaderTest, SeveralTextsFindTheFirstBillHoldingAnyAndCountTheBillsPassed) {
  Open(Bytes({"\0  A"s, "   nothing", "\0  B"s, "   second text", "\0  C"s, "   FIRST TEXT",
              "\0  D"s, "last"}));
  ASSERT_TRUE(NextBill());
  const std::vector<std::string> texts = {"first text", "Second Text"};
  std::int64_t passed = -1;
  ASSERT_TRUE(reader.FindBillOnward(texts, true, passed));
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(Current(), Range(3, 5));
  ASSERT_TRUE(reader.FindBillOnward(texts, false, passed));
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(Current(), Range(5, 7));
  EXPECT_FALSE(reader.FindBillOnward(texts, false, passed));
  EXPECT_EQ(Current(), Range(5, 7));
}

// Files whose last bill is found back from the end: the last bill and its
// lines are those of the bill loop, wherever the current bill is.
class LastBillCases : public BillReaderTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(LastBillCases, TheLastBillFoundBackIsTheBillLoops) {
  std::string bytes;
  for (const std::string& line : GetParam().lines) bytes += line;
  Open(bytes);
  std::vector<Range> bills;
  while (NextBill()) bills.push_back(Current());
  ASSERT_FALSE(bills.empty());
  for (std::size_t from = 0; from < bills.size(); ++from) {
    Open(bytes);
    for (std::size_t b = 0; b <= from; ++b) ASSERT_TRUE(NextBill());
    EXPECT_EQ(reader.ReadLastBill(), from + 1 < bills.size()) << "from bill " << from;
    EXPECT_EQ(Current(), bills.back()) << "from bill " << from;
    EXPECT_EQ(reader.LineText.view().substr(0, 4), "last");
    EXPECT_FALSE(NextBill());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LastBillCases,
    ::testing::Values(
        EdgeCase{"no_final_line_end", {"\0A\r\n"s, " a\r\n", "\0B\r\n"s, " b\r\n", "last"}},
        EdgeCase{"final_cr_lf", {"\0A\r\n"s, "\0B\r\n"s, " b\r\n", "last\r\n"}},
        EdgeCase{"final_cr_alone", {"\0A\r\n"s, "\0B\r\n"s, " b\r\n", "last\r"}},
        EdgeCase{"trailing_blank_lines", {"\0A\r\n"s, "\0B\r\n"s, "\r\n", "\r\n", "last\r\n"}},
        EdgeCase{"last_line_a_marker", {"\0A\r\n"s, "\0B\r\n"s, " b\r\n", "last\0\r\n"s}},
        EdgeCase{"a_26_before_more_bills",
                 {"\0A\r\n"s, "\0B\r\n"s, "last\r\n", "\x1a\0C\r\n"s, " c\r\n"}},
        EdgeCase{"a_26_ends_the_last_line",
                 {"\0A\r\n"s, "\0B\r\n"s, " b\r\n", "last\x1a\0C\r\nx\r\n"s}},
        EdgeCase{"marker_with_nul_in_column_2", {"\0A\r\n"s, " \0B\r\n"s, " b\r\n", "last\r\n"}},
        EdgeCase{"a_long_last_bill", {"\0A\r\n"s, "\0B\r\n"s, FillerBill(), " b\r\n", "last\r\n"}}),
    [](const auto& tested) { return std::string(tested.param.what); });
}  // namespace
