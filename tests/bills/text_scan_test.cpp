// The search for texts, block by block, against a plain line-by-line search
// of the same random billing files: from random bills, with one text or up
// to a dozen at once (more than one marking pass takes), texts taken from
// the lines in another case and across NULs, texts found nowhere, and a file
// that a 26 ends before its last bytes. The bill found, the bills passed and
// the line found must be those of the plain search; F3's search round the
// file must find the same bill as --find's from the next bill on, or from the
// first; and a read ahead that fails is reported by the next read.
#include "bills/text_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bills/bill_reader.h"
#include "bills/line_walker.h"
#include "platform/runtime/runtime.h"
#include "tests/bills/bill_reader_fixture.h"

namespace {

using namespace std::string_literals;
using reader_test::BillReaderTest;
using reader_test::Bytes;
using reader_test::ForwardLine;
using reader_test::NulInColumn1Or2;
using reader_test::RandomBillingFile;
using reader_test::ReadForward;

// Code page 437's letters beyond z in both cases, (small, capital).
constexpr unsigned char Pairs[][2] = {{0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90},
                                      {0x86, 0x8F}, {0x91, 0x92}, {0xA4, 0xA5}, {0x87, 0x80},
                                      {0xE5, 0xE4}, {0xED, 0xE8}};

char Folded(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  for (const auto& pair : Pairs) {
    if (static_cast<unsigned char>(c) == pair[1]) return static_cast<char>(pair[0]);
  }
  return c;
}

// A small letter's capital, every other byte itself.
char Capital(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  for (const auto& pair : Pairs) {
    if (static_cast<unsigned char>(c) == pair[0]) return static_cast<char>(pair[1]);
  }
  return c;
}

// A random billing file with letters of code page 437 beyond z: some of the
// small and capital letters that "ACCOUNT" does not use stand for them.
std::string RandomBillingFileOfCp437(std::mt19937& random, std::size_t size, unsigned markerEvery) {
  std::string bytes = RandomBillingFile(random, size, markerEvery);
  const std::string smalls = "qjkvyfgdwe";
  for (char& c : bytes) {
    std::size_t at = smalls.find(Folded(c));
    if (at == std::string::npos) continue;
    const auto& pair = Pairs[at];
    c = static_cast<char>(c >= 'a' ? pair[0] : pair[1]);
  }
  return bytes;
}

// A line's columns 1 to 80 as the search compares them: NULs left out, letters folded.
std::string ComparedColumns(const std::string& bytes, const ForwardLine& line) {
  std::string columns;
  for (std::uint64_t at = line.start; at < line.end && at < line.start + 80; ++at) {
    if (bytes[at] != '\0') columns += Folded(bytes[at]);
  }
  return columns;
}

// The bills of a file as the plain search sees them: each a range of line
// indices (0-based), the file's last line in none.
struct PlainFile {
  std::vector<ForwardLine> lines;
  std::vector<std::string> columns;
  std::vector<std::size_t> firsts;  // each bill's first line
  std::size_t BillEnd(std::size_t bill) const {
    return bill + 1 < firsts.size() ? firsts[bill + 1] : lines.size() - 1;
  }
};

PlainFile ReadPlainly(const std::string& bytes) {
  PlainFile file;
  file.lines = ReadForward(bytes);
  for (std::size_t k = 0; k < file.lines.size(); ++k) {
    file.columns.push_back(ComparedColumns(bytes, file.lines[k]));
    if (k == 0 || (k + 1 < file.lines.size() && NulInColumn1Or2(bytes, file.lines[k])))
      file.firsts.push_back(k);
  }
  return file;
}

// The first line at or after bill `from` that holds one of texts: its bill
// and line; bill -1 when none does.
std::pair<long, long> FindPlainly(const PlainFile& file, std::size_t from,
                                  const std::vector<std::string>& texts) {
  for (std::size_t bill = from; bill < file.firsts.size(); ++bill) {
    for (std::size_t k = file.firsts[bill]; k < file.BillEnd(bill); ++k) {
      for (const std::string& text : texts) {
        std::string folded;
        for (char c : text) folded += Folded(c);
        if (file.columns[k].find(folded) != std::string::npos)
          return {static_cast<long>(bill), static_cast<long>(k)};
      }
    }
  }
  return {-1, -1};
}

// A text some line holds, from a random line's compared columns, its letters
// in a random case; now and then one that begins in column 1 of a marker
// line whose NUL stands in column 2 (the text's place comes before the
// NUL's); or one that no line holds.
std::string RandomText(const PlainFile& file, const std::string& bytes, std::mt19937& random) {
  if (random() % 5 == 0) return random() % 2 == 0 ? "nowhere at all" : "Q\nQ";
  const bool fromColumn1 = random() % 4 == 0;
  for (;;) {
    const std::size_t k = random() % file.columns.size();
    const std::string& columns = file.columns[k];
    if (columns.empty()) continue;
    const ForwardLine& line = file.lines[k];
    if (fromColumn1 &&
        !(line.start + 1 < line.end && bytes[line.start] != '\0' && bytes[line.start + 1] == '\0'))
      continue;
    const std::size_t start = fromColumn1 ? 0 : random() % columns.size();
    const std::size_t length = 1 + random() % std::min<std::size_t>(12, columns.size() - start);
    std::string text = columns.substr(start, length);
    for (char& c : text) {
      if (random() % 2 == 0) c = Capital(c);
    }
    return text;
  }
}

struct ScanCase {
  const char* what;
  std::size_t size;
  unsigned markerEvery;
  bool endsEarly;   // a 26 ends the file before its last bytes
  bool lf = false;  // every CR, and the LF after one, made one LF: a file of LF line ends
};

// bytes with LF line ends: a CR and the LF after it, and a CR alone, made one LF.
std::string WithLfLineEnds(const std::string& bytes) {
  std::string lf;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') continue;
    lf += bytes[at] == '\r' ? '\n' : bytes[at];
  }
  return lf;
}

class ScanAgainstPlainSearch : public reader_test::BillReaderTest,
                               public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanAgainstPlainSearch, FindsTheBillsALineByLineSearchFinds) {
  std::mt19937 random(static_cast<unsigned>(GetParam().size + GetParam().markerEvery));
  std::string bytes = RandomBillingFileOfCp437(random, GetParam().size, GetParam().markerEvery);
  if (GetParam().lf) bytes = WithLfLineEnds(bytes);
  // Texts that stand only after the file's end, in its last line and in the
  // lines after it: never found.
  std::vector<std::string> beyond;
  if (GetParam().endsEarly) {
    // The 26 in the middle of a line, with a text after it that no line holds.
    const std::size_t at = bytes.find("ACCOUNT", bytes.size() / 2);
    ASSERT_NE(at, std::string::npos);
    bytes.insert(at + 3, std::string("\x1a"
                                     "Zq!Zq!\r\n   Xy7Xy7\r\n\0  NEXT\r\n",
                                     30));
    beyond = {"Zq!Zq!", "q!zQ", "Xy7Xy7", "xY7", "zzz after"};
    bytes += "zzz after the end";
  }
  const PlainFile plain = ReadPlainly(bytes);
  ASSERT_GT(plain.firsts.size(), 2u);
  for (const std::string& text : beyond) ASSERT_EQ(FindPlainly(plain, 0, {text}).first, -1);

  for (int query = 0; query < 40; ++query) {
    std::vector<std::string> texts(1 + (query % 3 == 0 ? random() % 12 : 0));
    for (std::string& text : texts) text = RandomText(plain, bytes, random);
    if (!beyond.empty() && query % 4 == 0) texts[0] = beyond[random() % beyond.size()];
    const std::size_t start = random() % plain.firsts.size();
    const bool fromCurrent = random() % 2 == 0;
    SCOPED_TRACE("query " + std::to_string(query) + " from bill " + std::to_string(start) +
                 (fromCurrent ? " on" : " after") + ", first text \"" + texts[0] + "\"");

    // --find's search: from the bill or the one after it to the file's end.
    Open(bytes);
    for (std::size_t b = 0; b <= start; ++b) ASSERT_TRUE(NextBill());
    const auto [bill, line] = FindPlainly(plain, start + (fromCurrent ? 0 : 1), texts);
    std::int64_t passed = 0;
    ASSERT_EQ(reader.FindBillOnward(texts, fromCurrent, passed), bill >= 0);
    if (bill >= 0) {
      const std::size_t found = static_cast<std::size_t>(bill);
      EXPECT_EQ(passed, static_cast<std::int64_t>(found - start));
      EXPECT_EQ(Current(), reader_test::Range(plain.firsts[found] + 1, plain.BillEnd(found) + 1));
      EXPECT_EQ(reader.BillOffset(), plain.lines[plain.firsts[found]].start);
    }

    // F3's search for the first text: the next bill holding it, round the file.
    if (texts.size() == 1) {
      Open(bytes);
      for (std::size_t b = 0; b <= start; ++b) ASSERT_TRUE(NextBill());
      auto [next, nextLine] = FindPlainly(plain, start + 1, texts);
      if (next < 0) std::tie(next, nextLine) = FindPlainly(plain, 0, texts);
      std::int64_t foundLine = 0;
      ASSERT_EQ(reader.FindText(texts[0], foundLine),
                next >= 0 ? FindOutcome::Found : FindOutcome::NotFound);
      if (next >= 0) {
        const std::size_t found = static_cast<std::size_t>(next);
        EXPECT_EQ(Current(), reader_test::Range(plain.firsts[found] + 1, plain.BillEnd(found) + 1));
        EXPECT_EQ(foundLine, nextLine + 1);
      }
    }
  }
}

// --list's pass: every bill the bill loop meets that ends at a marker line,
// with what the loop's accessors give for it, the bill loop going on from
// the last one listed as if it had read them all (to the file's end when
// its last line is a marker line); and from a bill, and stopped part way,
// the same.
TEST_P(ScanAgainstPlainSearch, ListsTheBillsTheBillLoopMeets) {
  std::mt19937 random(static_cast<unsigned>(GetParam().size * 7 + GetParam().markerEvery));
  std::string bytes = RandomBillingFile(random, GetParam().size, GetParam().markerEvery);
  // A 26 ends the file before a marker line, or a marker line is the file's
  // last: then every bill ends at a marker line.
  const bool lastIsMarker = !GetParam().endsEarly;
  if (GetParam().endsEarly) bytes.insert(bytes.size() * 3 / 4, "\x1a\0  AFTER THE END\r\n"s);
  if (lastIsMarker) bytes += "\0  THE LAST LINE\r\n"s;
  if (GetParam().lf) bytes = WithLfLineEnds(bytes);
  struct Listed {
    std::string columns;
    std::int64_t lines;
    std::uint64_t offset;
    reader_test::Range range;
    bool operator==(const Listed&) const = default;
  };
  // The bill loop's view of every bill: columns, line count, offset, range.
  Open(bytes);
  std::vector<Listed> loop;
  std::vector<std::string> lineTexts;  // LineText with each bill
  while (NextBill()) {
    const reader_test::Range range = Current();
    lineTexts.emplace_back(reader.LineText.view());
    const std::uint8_t* columns = reader.FirstLineColumns();
    loop.push_back({std::string(columns, columns + PageColumns), range.second - range.first,
                    reader.BillOffset(), range});
  }
  ASSERT_GT(loop.size(), 2u);
  for (const std::size_t from : {std::size_t{0}, loop.size() / 3}) {
    for (const std::size_t stopAt : {loop.size(), loop.size() / 2 + 1}) {
      SCOPED_TRACE("from bill " + std::to_string(from) + ", stopped at " + std::to_string(stopAt));
      Open(bytes);
      for (std::size_t b = 0; b < from; ++b) ASSERT_TRUE(NextBill());
      std::vector<Listed> listed;
      const std::int64_t count = reader.ListBillsOnward(
          [&](const std::uint8_t* columns, std::int64_t lines, std::uint64_t offset) {
            if (from + listed.size() >= stopAt) return false;
            listed.push_back({std::string(columns, columns + PageColumns), lines, offset, {}});
            return true;
          });
      EXPECT_EQ(count, static_cast<std::int64_t>(listed.size()));
      // All but a last bill that runs to the file's end, up to the stop.
      const std::size_t expected = std::min(stopAt, loop.size() - (lastIsMarker ? 0 : 1)) - from;
      ASSERT_EQ(listed.size(), expected);
      for (std::size_t k = 0; k < listed.size(); ++k) {
        Listed want = loop[from + k];
        want.range = {};
        ASSERT_EQ(listed[k], want) << "bill " << from + k;
      }
      // The last one listed is current; the loop goes on with the next.
      if (!listed.empty()) {
        EXPECT_EQ(Current(), loop[from + listed.size() - 1].range);
        EXPECT_EQ(std::string(reader.LineText.view()), lineTexts[from + listed.size() - 1]);
        EXPECT_EQ(reader.NextLine(), loop[from + listed.size() - 1].range.second + 1);
      }
      for (std::size_t b = from + listed.size(); b < loop.size(); ++b) {
        ASSERT_TRUE(NextBill()) << "bill " << b;
        EXPECT_EQ(Current(), loop[b].range) << "bill " << b;
      }
      EXPECT_FALSE(NextBill());
    }
  }
}

// The search reads the block after the one it searches while it searches
// it; a file cut short meanwhile fails that read, and a search that finds
// its text before then still finds it, the next read ending the run.
TEST_F(BillReaderTest, AFileCutShortAheadOfTheTextFoundFailsTheNextRead) {
  std::vector<std::string> lines{"\0  ACCOUNT 1"s, "   first bill", "\0  ACCOUNT 2"s,
                                 "   HERE IT IS"};
  while (lines.size() < 30'000) lines.push_back("\0  ACCOUNT "s + std::to_string(lines.size()));
  Open(Bytes(lines));
  ASSERT_TRUE(NextBill());  // its walk reads the file's first block
  std::filesystem::resize_file(FilePath(), 100'000);
  std::int64_t found = 0;
  ASSERT_EQ(reader.FindText("here it is", found), FindOutcome::Found);
  EXPECT_EQ(found, 4);
  EXPECT_EQ(Current(), reader_test::Range(3, 5));
  try {
    std::int64_t number = 0, total = 0;
    reader.CountBills(number, total);
    ADD_FAILURE() << "the file cut short went unnoticed";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 100);
  }
}

// A text of code page 437 letters in a line that crosses a block's end, or
// the end of the part of a block that the search takes before reading the
// next: found in either case, its end blanks left out, by F3's search and by
// --find's.
struct AcrossCase {
  const char* what;
  std::string line, text;
  std::size_t crossing;  // the file offset the text's third character stands at
};

class TextAcrossABlockEnd : public BillReaderTest,
                            public ::testing::WithParamInterface<AcrossCase> {};

TEST_P(TextAcrossABlockEnd, IsFoundInEitherCase) {
  std::string bytes;
  std::int64_t lines = 0, bills = 0, marker = 0;
  const std::size_t lineStart = GetParam().crossing - 5;
  while (bytes.size() + 200 < lineStart) {
    if (lines % 10 == 0) marker = lines + 1;
    const std::string line = lines % 10 == 0 ? "\0  ACCOUNT "s + std::to_string(++bills)
                                             : "   a filler line " + std::to_string(lines);
    bytes += line + "\r\n";
    ++lines;
  }
  bytes += std::string(lineStart - bytes.size() - 2, 'z') + "\r\n";
  bytes += GetParam().line + "\r\n";
  const std::int64_t foundAt = lines + 2;  // 1-based
  for (int k = 0; k < 20; ++k) bytes += "\0  ACCOUNT LATER\r\n"s;
  ASSERT_EQ(bytes.find(GetParam().line), lineStart);

  Open(bytes);
  ASSERT_TRUE(NextBill());
  std::int64_t found = 0;
  ASSERT_EQ(reader.FindText(GetParam().text, found), FindOutcome::Found);
  EXPECT_EQ(found, foundAt);
  Open(bytes);
  ASSERT_TRUE(NextBill());
  std::int64_t passed = 0;
  ASSERT_TRUE(reader.FindBillOnward({GetParam().text}, false, passed));
  EXPECT_EQ(passed, bills - 1);
  EXPECT_EQ(reader.BillFirst(), marker);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextAcrossABlockEnd,
    ::testing::Values(AcrossCase{"SmallForCapital", "   S\x99RENSEN", "s\x94rensen", BlockSize},
                      AcrossCase{"PairsFirstAndLast", "   \x8e\x84" "BLE \x9a", "\x84\x8e" "ble \x81",
                                 BlockSize - 128},
                      AcrossCase{"EndBlanksLeftOut", "   NI\xa5O", "ni\xa4o   ", 2 * BlockSize - 100},
                      AcrossCase{"CapitalForSmall", "   \x87\x91\x82", "\x80\x92\x90", 3 * BlockSize}),
    [](const auto& tested) { return std::string(tested.param.what); });

INSTANTIATE_TEST_SUITE_P(Files, ScanAgainstPlainSearch,
                         ::testing::Values(ScanCase{"short_bills", 600'000, 4, false},
                                           ScanCase{"short_bills_of_lf_line_ends", 600'000, 4,
                                                    false, true},
                                           ScanCase{"bills_of_a_dozen_lines", 900'000, 12, false},
                                           ScanCase{"bills_of_a_dozen_lines_of_lf_line_ends",
                                                    900'000, 12, false, true},
                                           ScanCase{"bills_of_a_few_hundred_lines", 1'500'000, 300,
                                                    false},
                                           ScanCase{"a_26_before_the_end", 1'000'000, 60, true}),
                         [](const auto& tested) { return std::string(tested.param.what); });

}  // namespace
