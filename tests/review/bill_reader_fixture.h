// The bill reader's tests' fixture: a billing file of given bytes opened in a
// scratch folder as the main flow opens it, the bill loop's step, and the
// buffer lines as strings to compare with the file's lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime.h"
#include "platform/text_file.h"
#include "review/bill_reader.h"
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
    EscPressed = false;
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
    if (atEnd || EscPressed) return false;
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

}  // namespace reader_test
