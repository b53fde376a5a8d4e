// Billing files whose lines end in LF alone: the reader on each file turned
// from CR LF into LF line ends gives the same bills, line counts, lines,
// list, count, last bill, way back and finds as on the CR LF original,
// whatever the blocks cut; and the rule that decides a file's line end,
// on the files at its edges (CR files with stray LFs, an LF before any CR,
// empty, no LF at all, a 26 first).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bills/bill_reader.h"
#include "bills/line_walker.h"
#include "platform/files/text_file.h"
#include "tests/bills/bill_reader_fixture.h"

namespace {

using reader_test::BillReaderTest;
using reader_test::BufferLine;
using reader_test::Padded;
using reader_test::Range;

// What the reader makes of a file, offsets left out (the two files' differ).
struct Outcome {
  std::vector<Range> bills;
  std::vector<std::string> lines;  // every bill's lines as the writer's walk hands them
  std::vector<std::string> view;   // the first lines on view of each bill, as the page buffer has them
  std::vector<std::pair<std::int64_t, std::string>> listed;  // --list: line count, first line
  std::vector<Range> back;                                   // PgUp from the last bill
  Range last;                                                // End from the first
  std::int64_t total = 0;                                    // F1's count
  std::vector<std::string> finds;  // each text's bill and line, forwards and backwards
  bool operator==(const Outcome&) const = default;
};

class LineEndTest : public BillReaderTest {
 protected:
  Outcome Read(const std::string& bytes, const std::vector<std::string>& texts) {
    Outcome outcome;
    Open(bytes);
    while (NextBill()) {
      outcome.bills.push_back(Current());
      for (std::int64_t k = reader.BillFirst(); k < reader.BillFirst() + 3; ++k)
        outcome.view.push_back(BufferLine(reader, k));
      static_cast<void>(reader.VisitBillLines([&](const LineRun& run) {
        for (std::size_t i = 0; i < run.count; ++i) {
          outcome.lines.emplace_back(reinterpret_cast<const char*>(run.bytes) + run.starts[i],
                                     std::min<std::size_t>(run.ends[i] - run.starts[i], 80));
        }
        return true;
      }));
    }
    for (std::size_t b = outcome.bills.size(); b-- > 1 && reader.ReadPreviousBill();)
      outcome.back.push_back(Current());
    std::int64_t number = 0;
    EXPECT_TRUE(reader.CountBills(number, outcome.total));
    static_cast<void>(reader.ReadLastBill());
    outcome.last = Current();
    for (const std::string& text : texts) {
      for (bool backwards : {false, true}) {
        static_cast<void>(reader.ReadFirstBill());
        std::int64_t line = 0;
        const FindOutcome found = reader.FindText(text, line, {}, backwards);
        outcome.finds.push_back(text + (backwards ? " back: " : ": ") +
                                (found == FindOutcome::Found
                                     ? std::to_string(reader.BillFirst()) + " line " +
                                           std::to_string(line)
                                     : "not found"));
      }
    }
    // --list from a fresh start, as a run without the screen lists.
    Open(bytes);
    reader.ListBillsOnward([&](const std::uint8_t* columns, std::int64_t lines, std::uint64_t) {
      outcome.listed.emplace_back(lines, std::string(reinterpret_cast<const char*>(columns), 80));
      return true;
    });
    return outcome;
  }
};

// A billing file as lines: a bill about every markerEvery lines (a NUL in
// column 1 or 2), lines of 0 to 200 characters with NULs, form feeds and
// CP437 bytes in them, and with longLine a line longer than a block; the
// texts looked for stand in some of them.
std::vector<std::string> RandomLines(unsigned seed, std::size_t size, unsigned markerEvery,
                                     bool longLine) {
  std::mt19937 random(seed);
  std::vector<std::string> lines{"   FIRST LINE OF THE RUN"};
  std::size_t total = 0;
  while (total < size) {
    std::string line;
    const unsigned kind = static_cast<unsigned>(random() % markerEvery);
    if (kind == 0) line = std::string(1, '\0') + "ACCOUNT " + std::to_string(random() % 1000);
    if (kind == 1) line = std::string("x") + '\0' + "ACCOUNT";
    if (longLine && lines.size() == 900) line += std::string(300'000, 'L') + "NEEDLE";
    for (std::size_t n = random() % 200; n > 0; --n) {
      const unsigned c = static_cast<unsigned>(random() % 60);
      line += c == 0 ? '\0' : c == 1 ? '\f' : c == 2 ? '\xb3' : static_cast<char>('a' + c % 26);
    }
    if (random() % 97 == 0) line += " 24-250785-2";
    total += line.size() + 2;
    lines.push_back(line);
  }
  lines.push_back(std::string(1, '\0') + "END OF RUN");
  return lines;
}

std::string Joined(const std::vector<std::string>& lines, const std::string& lineEnd,
                   bool lastEnded) {
  std::string bytes;
  for (std::size_t k = 0; k < lines.size(); ++k)
    bytes += lines[k] + (k + 1 < lines.size() || lastEnded ? lineEnd : "");
  return bytes;
}

struct TwinCase {
  const char* label;
  unsigned seed;
  std::size_t size;
  unsigned markerEvery;
  bool longLine;
  bool lastEnded;
};

class LfTwinTest : public LineEndTest, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(LfTwinTest, ReadsAsItsCrLfTwin) {
  const TwinCase& c = GetParam();
  const std::vector<std::string> lines = RandomLines(c.seed, c.size, c.markerEvery, c.longLine);
  const std::vector<std::string> texts{"24-250785-2", "ACCOUNT 7", "NEEDLE", "no such text"};
  const Outcome crLf = Read(Joined(lines, "\r\n", c.lastEnded), texts);
  ASSERT_EQ(LineEndOf(reader.BillingFile), CarriageReturn);
  const Outcome lf = Read(Joined(lines, "\n", c.lastEnded), texts);
  ASSERT_EQ(LineEndOf(reader.BillingFile), LineFeed);
  ASSERT_GT(crLf.bills.size(), 1u);
  EXPECT_EQ(lf.bills, crLf.bills);
  EXPECT_EQ(lf.lines, crLf.lines);
  EXPECT_EQ(lf.view, crLf.view);
  EXPECT_EQ(lf.listed, crLf.listed);
  EXPECT_EQ(lf.back, crLf.back);
  EXPECT_EQ(lf.last, crLf.last);
  EXPECT_EQ(lf.total, crLf.total);
  EXPECT_EQ(lf.finds, crLf.finds);
  // And both are the lines themselves.
  EXPECT_EQ(crLf.lines.size() + 1, lines.size());
  for (std::size_t k = 0; k < crLf.lines.size() && k + 1 < lines.size(); ++k)
    ASSERT_EQ(crLf.lines[k], lines[k].substr(0, 80)) << "line " << k + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LfTwinTest,
    ::testing::Values(TwinCase{"SmallBills", 1, 20'000, 12, false, true},
                      // More than two blocks of 256 KB: lines and bills cut by every block end.
                      TwinCase{"BeyondTwoBlocks", 2, 700'000, 40, false, true},
                      TwinCase{"LongBillsAndALineLongerThanABlock", 3, 900'000, 3000, true, true},
                      TwinCase{"LastLineWithoutLineEnd", 4, 300'000, 25, false, false}),
    [](const auto& tested) { return std::string(tested.param.label); });

// Files at the edges of the rule: its line end and its lines.
struct RuleCase {
  const char* label;
  std::string bytes;
  std::uint8_t lineEnd;
  std::vector<std::string> lines;  // the file's lines, the last one (no bill's) included
};

class LineEndRuleTest : public LineEndTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(LineEndRuleTest, DecidesTheLineEndAndTheLines) {
  const RuleCase& c = GetParam();
  Open(c.bytes);
  EXPECT_EQ(LineEndOf(reader.BillingFile), c.lineEnd);
  std::vector<std::string> lines;
  while (NextBill()) {
    for (std::int64_t k = reader.BillFirst(); k < reader.BillEnd(); ++k)
      lines.push_back(BufferLine(reader, k));
    if (reader.AtEnd()) lines.push_back(Padded(std::string(reader.LineText.view()).substr(0, 80)));
  }
  std::vector<std::string> expected;
  for (const std::string& line : c.lines) expected.push_back(Padded(line));
  EXPECT_EQ(lines, expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Files, LineEndRuleTest,
    ::testing::Values(
        // A CR before the first LF: CR line ends, exactly as before; a lone LF is data.
        RuleCase{"CrFileWithStrayLfs", "A\r\nB\nC\r\n\0D\r\nE\nF\r\nG\r\n"s, CarriageReturn,
                 {"A", "B\nC", "\0D"s, "E\nF", "G"}},
        RuleCase{"CrAloneBeforeTheFirstLf", "A\rB\nC\r\0D\rE"s, CarriageReturn,
                 {"A", "B\nC", "\0D"s, "E"}},
        // An LF with no CR before it: LF line ends, and a CR is a character of its line.
        RuleCase{"CrAfterTheFirstLf", "AB\nC\r\n\0D\nE\rF\nG\n"s, LineFeed,
                 {"AB", "C\r", "\0D"s, "E\rF", "G"}},
        RuleCase{"LfFirstByte", "\n\0A\nB"s, LineFeed, {"", "\0A"s, "B"}},
        // The first line end past the first page, and past a block.
        RuleCase{"LfAfterAFirstLineOfTwoPages", std::string(8000, 'x') + "\n\0B\r\nC"s, LineFeed,
                 {std::string(80, 'x'), "\0B\r"s, "C"}},
        RuleCase{"CrAfterAFirstLineLongerThanABlock",
                 std::string(300'000, 'x') + "\r\0B\nC\r\n"s, CarriageReturn,
                 {std::string(80, 'x'), "\0B\nC"s}},
        RuleCase{"EmptyFile", "", CarriageReturn, {}},
        RuleCase{"NoLfAtAll", "A\r\0B\rC"s, CarriageReturn, {"A", "\0B"s, "C"}},
        RuleCase{"NoLineEndAtAll", "ONE LINE", CarriageReturn, {"ONE LINE"}},
        // The first 26 ends the file: an LF after it decides nothing.
        RuleCase{"EndOfFileBeforeAnyLineEnd", "AB\x1a\nC\nD\n", CarriageReturn, {"AB"}},
        RuleCase{"LfFileEndedBy26", "A\n\0B\nC\n\x1a" "D\n"s, LineFeed, {"A", "\0B"s, "C"}}),
    [](const auto& tested) { return std::string(tested.param.label); });

}  // namespace
