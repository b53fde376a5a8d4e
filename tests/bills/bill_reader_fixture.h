// The bill reader's tests' fixture: a billing file of given bytes opened in a
// scratch folder as the main flow opens it, the bill loop's step, and the
// buffer lines as strings to compare with the file's lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bills/bill_reader.h"
#include "platform/runtime/runtime.h"
#include "platform/files/text_file.h"
#include "tests/platform/file_test_support.h"

namespace reader_test {

using Range = std::pair<std::int64_t, std::int64_t>;  // BillFirst, BillEnd

// Buffer line k of reader, columns 1 to 80, as a string.
inline std::string BufferLine(BillReader& reader, std::int64_t line) {
  std::string text;
  for (int column = 1; column <= PageColumns; ++column)
    text += static_cast<char>(reader.PageBuffer(column, line));
  return text;
}

inline std::string Padded(const std::string& line) {
  std::string text = line.substr(0, 80);
  text.resize(80, ' ');
  return text;
}

// The lines as a billing file, each ended by CR LF.
inline std::string Bytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

class BillReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureExitsForTesting(true);
  }
  void TearDown() override { static_cast<void>(CloseText(reader.BillingFile)); }

  std::string FilePath() const { return folder / "TEST.BLL"; }

  // Opens bytes as the billing file, as the main flow does before the first bill.
  void Open(const std::string& bytes) {
    file_test::WriteFile(FilePath(), bytes);
    reader.Start(FilePath());
    ASSERT_EQ(IoResultOf(reader.BillingFile).number, 0);
  }

  // Reads the next bill as the bill loop does; false at the file's end.
  bool NextBill() {
    bool atEnd = reader.AtEnd();
    IoCheck(IoResultOf(reader.BillingFile));
    if (atEnd) return false;
    reader.ReadingBill = true;
    reader.ReadNextBill();
    EXPECT_FALSE(reader.ReadingBill);
    return true;
  }

  Range Current() { return {reader.BillFirst(), reader.BillEnd()}; }

  // The current bill's lines checked against the file's.
  void CheckLines(const std::vector<std::string>& fileLines) {
    for (std::int64_t k = reader.BillFirst(); k < reader.BillEnd(); ++k) {
      ASSERT_EQ(BufferLine(reader, k), Padded(fileLines[static_cast<std::size_t>(k - 1)]))
          << "line " << k;
    }
  }

  // Every bill's range; each is checked against the buffer while it is current.
  std::vector<Range> AllBills(const std::vector<std::string>& fileLines) {
    std::vector<Range> bills;
    while (NextBill() && bills.size() <= fileLines.size()) {
      bills.push_back(Current());
      CheckLines(fileLines);
    }
    return bills;
  }

  file_test::ScratchFolder folder;
  BillReader reader;
};

// The line end of bytes by the rule: LF when the first CR or LF (before the
// first 26) is an LF, else CR.
inline char RuleLineEnd(const std::string& bytes) {
  const std::size_t first = bytes.find_first_of(std::string("\r\n\x1a", 3));
  return first != std::string::npos && bytes[first] == '\n' ? '\n' : '\r';
}

// The lines of bytes as ReadLine divides them (lineEnd ends a line, an LF
// right after a CR belongs to the line end, the first 26 ends the file):
// where each starts and where its line end stands.
struct ForwardLine {
  std::uint64_t start, end;
};

inline std::vector<ForwardLine> ReadForward(const std::string& bytes, char lineEnd) {
  const std::size_t fileEnd = std::min(bytes.find('\x1a'), bytes.size());
  std::vector<ForwardLine> lines;
  std::size_t at = 0;
  while (at < fileEnd) {
    const std::size_t end = std::min(bytes.find(lineEnd, at), fileEnd);
    lines.push_back({at, end});
    at = end + 1;
    if (lineEnd == '\r' && at < fileEnd && bytes[at] == '\n') ++at;
  }
  return lines;
}

// The lines of bytes with the line end the rule gives them.
inline std::vector<ForwardLine> ReadForward(const std::string& bytes) {
  return ReadForward(bytes, RuleLineEnd(bytes));
}

// True when the line's column 1 or 2, standing in [from, to), is NUL.
inline bool NulInColumn1Or2(const std::string& bytes, const ForwardLine& line,
                            std::uint64_t from = 0, std::uint64_t to = ~std::uint64_t{0}) {
  for (std::uint64_t at = line.start; at < line.end && at < line.start + 2; ++at) {
    if (bytes[at] == '\0' && at >= from && at < to) return true;
  }
  return false;
}

// A random billing file of about size bytes: lines ended by CR or CR LF, a
// marker line (NUL in column 1 or 2) about once in markerEvery lines, NULs
// and LFs within other lines (but the first, so that CR stays the line
// end), now and then a run of NULs or a line longer than a block, so that
// the search back crosses blocks at every kind of byte.
inline std::string RandomBillingFile(std::mt19937& random, std::size_t size, unsigned markerEvery) {
  std::string bytes;
  while (bytes.size() < size) {
    std::string line;
    const unsigned kind = static_cast<unsigned>(random() % markerEvery);
    if (kind == 0) line = std::string(1, '\0') + "ACCOUNT";
    if (kind == 1) line = std::string("x") + '\0' + "ACCOUNT";
    const unsigned extra = static_cast<unsigned>(random() % 2000);
    if (extra == 0) line += std::string(300'000, 'L');
    if (extra == 1) line += std::string(70'000, '\0');
    for (std::size_t n = random() % 90; n > 0; --n) {
      const unsigned c = static_cast<unsigned>(random() % 40);
      line += c == 0   ? '\0'
              : c == 1 ? (bytes.empty() ? 'n' : '\n')
                       : static_cast<char>((c < 30 ? 'a' : 'A') + c % 26);
    }
    bytes += line;
    bytes += random() % 2 == 0 ? "\r\n" : "\r";
  }
  return bytes;
}

}  // namespace reader_test
