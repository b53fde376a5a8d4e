// The search of several billing files against a model: each random file cut
// into its lines and bills as the reader reads them, every line tried with
// ColumnsHoldText, and the results compared in order (file, bill number, the
// line holding the text, the bill's first line and that line); a missing file
// and one of a single line are named in order and the rest searched; a
// search stopped between blocks has handed on only results in order.
#include "bills/folder_find.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bills/bill_reader.h"
#include "tests/bills/bill_reader_fixture.h"
#include "tests/platform/file_test_support.h"

namespace {

using reader_test::ForwardLine;

// A result as a comparable row.
struct Row {
  FolderHit::Kind kind;
  std::string base;
  std::int64_t bill, line;
  std::string firstLine, textLine;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.base << " kind " << static_cast<int>(row.kind) << " bill " << row.bill
             << " line " << row.line;
}

// Columns 1 to 80 of a line as the reader shows them: its first 80 bytes, blanks after.
std::string LineColumns(const std::string& bytes, const ForwardLine& line) {
  std::string text = bytes.substr(line.start, std::min<std::uint64_t>(line.end - line.start, 80));
  text.resize(80, ' ');
  return text;
}

// The results F3's rule gives for one file: each bill (from line 1, a new
// one at every later marker line, the file's last line in none) with its
// first line holding text.
std::vector<Row> ModelFile(const std::string& base, const std::string& bytes,
                           const std::string& text) {
  const std::vector<ForwardLine> lines = reader_test::ReadForward(bytes);
  std::vector<Row> rows;
  if (lines.size() <= 1) {
    if (lines.size() == 1) rows.push_back({FolderHit::Kind::NoBill, base, 0, 0, "", ""});
    return rows;
  }
  std::int64_t bill = 0;
  std::string firstLine;
  bool billHit = false;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    if (k == 0 || reader_test::NulInColumn1Or2(bytes, lines[k])) {
      ++bill;
      firstLine = LineColumns(bytes, lines[k]);
      billHit = false;
    }
    const std::string columns = LineColumns(bytes, lines[k]);
    if (!billHit && ColumnsHoldText(reinterpret_cast<const std::uint8_t*>(columns.data()), text)) {
      billHit = true;
      rows.push_back({FolderHit::Kind::Bill, base, bill, static_cast<std::int64_t>(k + 1),
                      firstLine, columns});
    }
  }
  return rows;
}

Row RowOf(const FolderHit& hit) {
  return {hit.kind, hit.base, hit.bill, hit.line, hit.firstLine, hit.textLine};
}

class FolderFindTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { CaptureExitsForTesting(true); }
  file_test::ScratchFolder folder;
};

TEST_P(FolderFindTest, FindsWhatOneSearchPerFileFindsInOrder) {
  std::mt19937 random(GetParam());
  std::vector<std::string> bases;
  std::vector<Row> want;
  // Texts that random lines hold now and then, in either case, and the markers' word.
  const std::vector<std::string> texts{"ACC", "qz", "aB", "kk"};
  const std::string text = texts[GetParam() % texts.size()];
  const int files = 3 + static_cast<int>(random() % 4);
  for (int f = 0; f < files; ++f) {
    const std::string base = folder / ("F" + std::to_string(f));
    bases.push_back(base);
    const unsigned kind = static_cast<unsigned>(random() % 8);
    if (kind == 0) {
      // Missing: named, and the rest searched.
      want.push_back({FolderHit::Kind::CannotRead, base, 0, 0, "", ""});
      continue;
    }
    const std::string bytes = kind == 1
                                  ? std::string("only line\r\n")
                                  : reader_test::RandomBillingFile(
                                        random, 20'000 + random() % 400'000, 5 + random() % 60);
    file_test::WriteFile(base + ".BLL", bytes);
    for (const Row& row : ModelFile(base, bytes, text)) want.push_back(row);
  }
  std::vector<Row> got;
  std::size_t calls = 0;
  FolderProgress last;
  EXPECT_TRUE(FindInFiles(
      bases, text, [&got](const FolderHit& hit) { got.push_back(RowOf(hit)); },
      [&](const FolderProgress& progress) {
        EXPECT_GE(progress.bytesDone, last.bytesDone);
        EXPECT_LE(progress.bytesDone, progress.bytes);
        last = progress;
        ++calls;
        return true;
      }));
  EXPECT_EQ(got, want);
  EXPECT_EQ(last.filesDone, bases.size());
  EXPECT_EQ(last.bytesDone, last.bytes);

  // Stopped half-way: what was handed on is the first of the results.
  std::vector<Row> stoppedAt;
  std::size_t left = calls / 2;
  EXPECT_FALSE(FindInFiles(
      bases, text, [&stoppedAt](const FolderHit& hit) { stoppedAt.push_back(RowOf(hit)); },
      [&left](const FolderProgress&) { return left-- > 0; }));
  ASSERT_LE(stoppedAt.size(), want.size());
  EXPECT_EQ(
      stoppedAt,
      std::vector<Row>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(stoppedAt.size())));
}

INSTANTIATE_TEST_SUITE_P(RandomFolders, FolderFindTest, ::testing::Range(1u, 13u));

}  // namespace
