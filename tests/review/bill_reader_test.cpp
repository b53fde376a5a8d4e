// The bill reader: how a billing file divides into bills (the marker rule and
// the last-line rule), what each buffer line holds (PadLine), which lines the
// page buffer still answers for, and files far beyond 400 and 65,535 lines.
#include "review/bill_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/runtime.h"
#include "platform/text_file.h"
#include "review/review.h"
#include "tests/platform/file_test_support.h"

using file_test::ScratchFolder;
using file_test::WriteFile;

namespace {

using namespace std::string_literals;

using Range = std::pair<std::int64_t, std::int64_t>;  // BillFirst, BillEnd

// Buffer line k, columns 1 to 80, as a string.
std::string BufferLine(std::int64_t line) {
  std::string text;
  for (int column = 1; column <= PageColumns; ++column) text += static_cast<char>(PageBuffer(column, line));
  return text;
}

std::string Padded(const std::string& line) {
  std::string text = line.substr(0, 80);
  text.resize(80, ' ');
  return text;
}

class BillReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureExitsForTesting(true);
    TakeIoResult();
    ResetPageBuffer();
    EscPressed = false;
  }
  void TearDown() override {
    CloseText(BillingFile);
    TakeIoResult();
    ResetPageBuffer();
  }

  // Opens bytes as the billing file, as the main flow does before the first bill.
  void Open(const std::string& bytes) {
    std::string path = folder / "TEST.BLL";
    WriteFile(path, bytes);
    BindName(BillingFile, path);
    OpenRead(BillingFile);
    ASSERT_EQ(TakeIoResult(), 0);
    NextLine = 1;
    AtFirstLine = true;
  }

  // Reads the next bill as the bill loop does; false at the file's end.
  static bool NextBill() {
    bool atEnd = AtEnd(BillingFile);
    IoCheck();
    if (atEnd || EscPressed) return false;
    ReadingBill = true;
    ReadNextBill();
    EXPECT_FALSE(ReadingBill);
    return true;
  }

  // Every bill's range; each is checked against the buffer while it is current.
  std::vector<Range> AllBills(const std::vector<std::string>& fileLines) {
    std::vector<Range> bills;
    while (NextBill() && bills.size() <= fileLines.size()) {
      bills.emplace_back(BillFirst, BillEnd);
      for (std::int64_t k = BillFirst; k < BillEnd; ++k) {
        EXPECT_EQ(BufferLine(k), Padded(fileLines[static_cast<std::size_t>(k - 1)])) << "line " << k;
      }
    }
    return bills;
  }

  ScratchFolder folder;
};

struct ReaderCase {
  const char* what;
  std::vector<std::string> lines;  // written with CR LF after each
  std::vector<Range> bills;
};

class ReaderCases : public BillReaderTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderCases, DividesIntoBills) {
  std::string bytes;
  for (const std::string& line : GetParam().lines) bytes += line + "\r\n";
  Open(bytes);
  EXPECT_EQ(AllBills(GetParam().lines), GetParam().bills);
}

std::vector<std::string> Bills20And30AndAThird() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) lines.push_back("first bill line " + std::to_string(i));
  for (int i = 1; i <= 30; ++i) lines.push_back((i == 1 ? "\0"s : ""s) + "second bill line " + std::to_string(i));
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
        ReaderCase{"two_markers_in_a_row", {"A", "\0M1"s, "\0M2"s, "B", "last"}, {{1, 2}, {2, 3}, {3, 5}}},
        ReaderCase{"marker_as_last_line", {"A", "B", "\0M"s}, {{1, 3}}},
        ReaderCase{"one_line_file", {"only"}, {{1, 1}}},
        ReaderCase{"empty_file", {}, {}},
        ReaderCase{"bills_of_20_and_30_then_a_third", Bills20And30AndAThird(), {{1, 21}, {21, 51}, {51, 53}}}),
    [](const auto& info) { return std::string(info.param.what); });

struct PadCase {
  std::size_t length;
  std::size_t padded;
};

class PadLineCases : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadLineCases, LengthensShortLinesTo86) {
  std::string text(GetParam().length, 'x');
  LineText = text;
  PadLine();
  std::string expected = text + std::string(GetParam().padded - text.size(), ' ');
  EXPECT_EQ(LineText.view(), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, PadLineCases,
                         ::testing::Values(PadCase{0, 86}, PadCase{1, 86}, PadCase{79, 86}, PadCase{80, 80},
                                           PadCase{100, 100}, PadCase{255, 255}),
                         [](const auto& info) { return "length_" + std::to_string(info.param.length); });

TEST_F(BillReaderTest, BufferLinesHoldColumns1To80) {
  std::vector<std::string> lines = {"", std::string(79, 'a'), std::string(80, 'b'), std::string(100, 'c'),
                                    "\x0c\xc9\xcd\xbb", "last"};
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  Open(bytes);
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(BufferLine(1), std::string(80, ' '));
  EXPECT_EQ(BufferLine(2), std::string(79, 'a') + " ");
  EXPECT_EQ(BufferLine(3), std::string(80, 'b'));
  EXPECT_EQ(BufferLine(4), std::string(80, 'c'));
  EXPECT_EQ(BufferLine(5), Padded("\x0c\xc9\xcd\xbb"));
  EXPECT_EQ(PageBuffer(0, 1), 0);
  EXPECT_EQ(PageBuffer(81, 1), 0);
}

TEST_F(BillReaderTest, LineEndsAndTheEndOfFileAsDos) {
  // A lone LF is data; CR alone ends a line; the first 26 ends the file.
  Open("A\nB\r\nC\rD\r\nE\r\n\x1a" "F\r\nG\r\n");
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(BillFirst, 1);
  EXPECT_EQ(BillEnd, 4);  // lines A\nB, C, D; E is the last line
  EXPECT_EQ(BufferLine(1), Padded("A\nB"));
  EXPECT_EQ(BufferLine(2), Padded("C"));
  EXPECT_EQ(BufferLine(3), Padded("D"));
  EXPECT_EQ(BufferLine(4), Padded("E"));
  EXPECT_EQ(NextLine, 5);
  EXPECT_FALSE(NextBill());
}

TEST_F(BillReaderTest, FileEndingIn26WithoutLineEnd) {
  Open("A\r\nB\x1a");
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(std::make_pair(BillFirst, BillEnd), Range(1, 2));
  EXPECT_FALSE(NextBill());
}

TEST_F(BillReaderTest, LinesNotReadYetAndLinesDroppedReadAsNul) {
  std::vector<std::string> lines = Bills20And30AndAThird();
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  Open(bytes);
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(BufferLine(21), Padded(lines[20]));  // the marker that ended the bill
  EXPECT_EQ(BufferLine(22), std::string(80, '\0'));
  ASSERT_TRUE(NextBill());
  EXPECT_EQ(BufferLine(20), std::string(80, '\0'));  // the first bill is done with
  EXPECT_EQ(BufferLine(21), Padded(lines[20]));
  EXPECT_EQ(BufferLine(51), Padded(lines[50]));
  EXPECT_EQ(BufferLine(52), std::string(80, '\0'));
}

TEST_F(BillReaderTest, EscStopsTheReading) {
  Open("A\r\nB\r\nlast\r\n");
  EscPressed = true;
  ReadingBill = true;
  ReadNextBill();
  EXPECT_EQ(NextLine, 1);
  EXPECT_FALSE(ReadingBill);
  EscPressed = false;
}

TEST_F(BillReaderTest, ReadingAClosedFileEndsTheProgram) {
  BindName(BillingFile, folder / "NEVER.BLL");
  NextLine = 1;
  AtFirstLine = true;
  ReadingBill = true;
  try {
    ReadNextBill();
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
      std::string line = (i == 0 ? "\0"s : "x"s) + "bill " + std::to_string(bill) + " line " + std::to_string(i);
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
    std::int64_t end = b + 1 < firsts.size() ? firsts[b + 1] : static_cast<std::int64_t>(lines.size());
    expected.emplace_back(firsts[b], end);
  }
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  Open(bytes);
  std::vector<Range> bills = AllBills(lines);
  EXPECT_EQ(bills, expected);
  ASSERT_FALSE(bills.empty());
  EXPECT_GT(bills.back().first, 65'535);
  EXPECT_EQ(NextLine, static_cast<std::int64_t>(lines.size()) + 1);
  EXPECT_EQ(BufferLine(bills.back().first - 1), std::string(80, '\0'));
  EXPECT_EQ(BufferLine(static_cast<std::int64_t>(lines.size())), Padded(lines.back()));
}

}  // namespace
