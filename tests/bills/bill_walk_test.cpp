// The walk through a bill's lines that the writer takes (CurrentBillLines,
// VisitBillLines) against the page buffer's lines (BufferLine): the same
// output, bill after bill, over files of every kind of line, whichever of
// the two reads the bill first; a file changed, cut short, replaced or
// removed under the walk ends the run with the read-failure report, one
// that only grew does not.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bills/bill_file.h"
#include "bills/bill_reader.h"
#include "bills/bill_sinks.h"
#include "bills/bill_writer.h"
#include "platform/runtime/runtime.h"
#include "tests/bills/bill_reader_fixture.h"
#include "tests/platform/file_test_support.h"

namespace {

using namespace std::string_literals;
using reader_test::BillReaderTest;
using reader_test::Bytes;

// The first output line (81 bytes each) where two outputs differ, or -1.
long FirstDifferentLine(const std::string& a, const std::string& b) {
  if (a == b) return -1;
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return static_cast<long>(at / OutputLineBytes);
}

class WalkAgainstBufferLines : public BillReaderTest {
 protected:
  // Writes every bill of bytes through the walk and through the buffer
  // lines, each with its own once flag, in turns which goes first; each
  // bill's output must be the same both ways. The bills written.
  int ExpectTheSameOutput(const std::string& bytes) {
    Open(bytes);
    bool walkedOnce = false, bufferedOnce = false;
    int bill = 0;
    while (NextBill()) {
      ++bill;
      StringSink walked, buffered;
      auto byWalk = [&] {
        EXPECT_EQ(WriteBill(walked, CurrentBillLines(reader), walkedOnce).number, 0);
      };
      auto byBufferLines = [&] {
        const LineSource lines{reader.BillFirst(), reader.BillEnd(),
                               [this](std::int64_t line) { return reader.BufferLine(line); }};
        EXPECT_EQ(WriteBill(buffered, lines, bufferedOnce).number, 0);
      };
      if (bill % 2 == 1) {
        byWalk();
        byBufferLines();
      } else {
        byBufferLines();
        byWalk();
      }
      EXPECT_EQ(walked.bytes.size(), buffered.bytes.size()) << "bill " << bill;
      EXPECT_EQ(FirstDifferentLine(walked.bytes, buffered.bytes), -1) << "bill " << bill;
      EXPECT_EQ(walkedOnce, bufferedOnce) << "bill " << bill;
      if (HasFailure()) break;
    }
    return bill;
  }
};

struct WalkCase {
  const char* what;
  std::string bytes;
  int bills;
};

class WalkCases : public WalkAgainstBufferLines, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WalkCases, WritesWhatTheBufferLinesWrite) {
  EXPECT_EQ(ExpectTheSameOutput(GetParam().bytes), GetParam().bills);
}

// Lines of about 60 bytes, to fill count bytes, in bills of lines lines,
// each opened by a marker line; then the file's last line.
std::string BillsOfLines(std::size_t count, int lines) {
  std::string bytes;
  for (int line = 0; bytes.size() < count; ++line) {
    bytes += (line % lines == 0 ? "\0"s : " "s) + "line " + std::to_string(line) +
             std::string(static_cast<std::size_t>(line % 55), '.') + "\r\n";
  }
  return bytes + "last\r\n";
}

// The bills of bytes made by BillsOfLines: one per marker line.
int MarkerLines(const std::string& bytes) {
  int markers = bytes.empty() || bytes[0] != '\0' ? 0 : 1;
  for (std::size_t at = bytes.find("\n\0"s); at != std::string::npos;
       at = bytes.find("\n\0"s, at + 1))
    ++markers;
  return markers;
}

const std::string Long300 = std::string(200, 'a') + "\0\x0c"s + std::string(98, 'b');

INSTANTIATE_TEST_SUITE_P(
    Files, WalkCases,
    ::testing::Values(
        WalkCase{"marker_lines",
                 Bytes({"\0A1"s, "a", "x\0B1"s, "\f\0C1"s, "\0\0"s, "\0"s, "y", "last"}), 5},
        WalkCase{"nuls_and_form_feeds_in_columns",
                 Bytes({"\f\0 FIRST\f LINE"s, "ab\0c\0"s, "\f PAGE", "last"}), 1},
        WalkCase{"lines_about_80_and_255",
                 Bytes({"\0"s + std::string(78, 'x'), std::string(79, 'y'), std::string(80, 'z'),
                        std::string(81, 'w') + "\0"s, std::string(254, 'v'), std::string(255, 'u'),
                        std::string(256, 't'), Long300, std::string(79, 'q') + "\0r"s, "last"}),
                 1},
        WalkCase{"every_line_end", "\0A\r\nb\rc\nd\r\r\n\r\ne\n\n\rf\r\0B\rg\r\nlast\r"s, 2},
        WalkCase{"no_line_end_at_the_end", "\0A\r\nb\r\n\0B\r\nc\r\nlast"s, 2},
        WalkCase{"an_end_mark_ends_the_file",
                 "\0A\r\nb\r\n\0B\r\nc\r\nd\x1a"
                 "e\r\n\0C\r\nlast\r\n"s,
                 2},
        WalkCase{"an_end_mark_right_after_a_line_end", "\0A\r\nb\r\nc\r\n\x1a\0B\r\n"s, 1},
        WalkCase{"runs_of_empty_lines",
                 "\0A\r\n"s + std::string(5000, '\r') + "\0B\r\n"s + "x\r\n" +
                     std::string(700, '\r') + std::string(700, '\n') + "\r\nlast\r\n",
                 2},
        WalkCase{"short_bills_across_blocks", BillsOfLines(600'000, 7),
                 MarkerLines(BillsOfLines(600'000, 7))},
        WalkCase{"bills_longer_than_a_quarter_block", BillsOfLines(900'000, 3000),
                 MarkerLines(BillsOfLines(900'000, 3000))},
        // The first block's last byte a CR, its LF the next block's first.
        WalkCase{"a_line_end_split_by_a_block",
                 "\0A\r\n"s + std::string(262'143 - 4, 'x') + "\r\n" + BillsOfLines(300'000, 5000),
                 1 + MarkerLines(BillsOfLines(300'000, 5000))},
        WalkCase{"a_line_longer_than_a_block",
                 "\0A\r\nb\r\n"s + std::string(300'000, 'L') + "\r\nc\r\n\0B\r\n"s +
                     std::string(600'000, 'M') + "\rlast\r\n",
                 2}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(WalkAgainstBufferLines, RandomFilesWriteWhatTheBufferLinesWrite) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string bytes =
        reader_test::RandomBillingFile(random, seed % 2 == 0 ? 700'000 : 40'000, 30 + seed * 10);
    EXPECT_GT(ExpectTheSameOutput(bytes), 0);
    if (HasFailure()) break;
  }
}

// Three bills of about 420 KB each (more than a block), then the file's last line.
std::vector<std::string> ThreeLongBills() {
  std::vector<std::string> lines;
  for (const char* name : {"FIRST", "SECOND", "THIRD"}) {
    lines.push_back("\0  ACCOUNT "s + name);
    for (int i = 1; i < 7000; ++i)
      lines.push_back("   " + std::string(name) + " line " + std::to_string(i) +
                      std::string(40, '.'));
  }
  lines.push_back("the file's last line");
  return lines;
}

struct ChangeUnderWalk {
  const char* what;
  // Changes the file at path, whose second bill starts at second and is size bytes long.
  void (*change)(const std::string& path, std::size_t second, std::size_t size);
  int exitCode;  // 0: the bill is written whole
};

class WalkedFileChanged : public BillReaderTest,
                          public ::testing::WithParamInterface<ChangeUnderWalk> {};

TEST_P(WalkedFileChanged, EndsWithAReadFailureNeverAWrongBill) {
  const std::vector<std::string> lines = ThreeLongBills();
  const std::string bytes = Bytes(lines);
  Open(bytes);
  ASSERT_TRUE(NextBill());
  ASSERT_TRUE(NextBill());
  // SECOND read to its end (the THIRD's first line): the block holds its last lines.
  ASSERT_EQ(Current(), reader_test::Range(7001, 14001));
  const std::size_t second = bytes.find("\0  ACCOUNT SECOND"s);
  const std::size_t third = bytes.find("\0  ACCOUNT THIRD"s);
  GetParam().change(FilePath(), second, third - second);
  StringSink walked;
  bool once = true;
  try {
    ASSERT_EQ(WriteBill(walked, CurrentBillLines(reader), once).number, 0);
    EXPECT_EQ(GetParam().exitCode, 0) << "the change went unnoticed";
    EXPECT_EQ(walked.bytes.size(), 7000 * OutputLineBytes);
    EXPECT_EQ(walked.bytes.substr(0, OutputLineBytes),
              "  ACCOUNT SECOND" + std::string(79 - 16, ' ') + "\r\n");
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, GetParam().exitCode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WalkedFileChanged,
    ::testing::Values(
        ChangeUnderWalk{"a_byte_of_the_bill_changed",
                        [](const std::string& path, std::size_t second, std::size_t size) {
                          std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
                          out.seekp(static_cast<std::streamoff>(second + size / 2));
                          out.put('#');
                        },
                        100},
        ChangeUnderWalk{"cut_short_in_the_bill",
                        [](const std::string& path, std::size_t second, std::size_t size) {
                          std::filesystem::resize_file(path, second + size / 2);
                        },
                        100},
        ChangeUnderWalk{"replaced",
                        [](const std::string& path, std::size_t, std::size_t) {
                          file_test::WriteFile(path + ".new", file_test::ReadFile(path));
                          std::rename((path + ".new").c_str(), path.c_str());
                        },
                        100},
        ChangeUnderWalk{
            "removed",
            [](const std::string& path, std::size_t, std::size_t) { std::remove(path.c_str()); },
            100},
        ChangeUnderWalk{"appended_to",
                        [](const std::string& path, std::size_t, std::size_t) {
                          std::ofstream out(path, std::ios::binary | std::ios::app);
                          out << Bytes({"\0  ACCOUNT FOURTH"s, "end"});
                        },
                        0}),
    [](const auto& tested) { return std::string(tested.param.what); });

}  // namespace
