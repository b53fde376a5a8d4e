// The back-scan for marker lines against a forward read of the same bytes:
// one stretch in memory (FindMarkerInBlock) on random bytes dense with NULs
// and line ends of every kind, and going back bill by bill (PgUp) through
// random billing files of several blocks, whose bills, line numbers and
// offsets must be those the bill loop met going forward.
#include "bills/marker_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bills/bill_reader.h"
#include "platform/runtime/runtime.h"
#include "tests/bills/bill_reader_fixture.h"

namespace {

using reader_test::ForwardLine;
using reader_test::NulInColumn1Or2;
using reader_test::RandomBillingFile;
using reader_test::ReadForward;

std::int64_t LineEndsIn(const std::string& bytes, std::uint64_t from, std::uint64_t to,
                        char lineEnd) {
  std::int64_t ends = 0;
  for (std::uint64_t i = from; i < to; ++i) ends += bytes[i] == lineEnd;
  return ends;
}

struct FreeBytes {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

TEST(MarkerInBlock, FindsTheLastMarkerLineAndItsLineEndsAsAForwardReadDoes) {
  std::mt19937 random(1989);
  const std::string alphabet = std::string("\0\0\r\r\n\nxx \xff", 10);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::unique_ptr<std::uint8_t, FreeBytes> buffer(
      static_cast<std::uint8_t*>(std::aligned_alloc(64, 1024)));
  for (int round = 0; round < 20'000; ++round) {
    std::string file(1 + random() % 700, 'x');
    for (char& c : file) c = alphabet[pick(random)];
    // CR line ends (an LF after one belonging to it) and LF ones, in turn.
    const char lineEnd = round % 2 == 0 ? '\r' : '\n';
    const std::vector<ForwardLine> lines = ReadForward(file, lineEnd);
    // A stretch [bottomAt, high) with up to three bytes before it, low at or before it, as
    // FindMarkerBack reads.
    const std::uint64_t high = 1 + random() % file.size();
    const std::uint64_t bottomAt = random() % high;
    const std::uint64_t low = random() % (bottomAt + 1);
    const std::uint64_t from = bottomAt >= 3 ? bottomAt - 3 : 0;
    const std::size_t size = static_cast<std::size_t>(high - from);
    // What lies past the stretch in its last word must not count.
    for (std::size_t i = 0; i < 1024; ++i)
      buffer.get()[i] = static_cast<std::uint8_t>(alphabet[pick(random)]);
    std::memcpy(buffer.get(), file.data() + from, size);

    MarkerInBlock expected;
    expected.lineEnds = LineEndsIn(file, bottomAt, high, lineEnd);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->start >= low && NulInColumn1Or2(file, *line, bottomAt, high)) {
        expected = {true, line->start,
                    LineEndsIn(file, std::max(line->start, bottomAt), high, lineEnd)};
        break;
      }
    }
    const MarkerInBlock found =
        FindMarkerInBlock(buffer.get(), from, static_cast<std::size_t>(bottomAt - from), size, low,
                          static_cast<std::uint8_t>(lineEnd));
    SCOPED_TRACE("round " + std::to_string(round) + ": stretch " + std::to_string(bottomAt) +
                 " to " + std::to_string(high) + ", low " + std::to_string(low));
    ASSERT_EQ(found.found, expected.found);
    ASSERT_EQ(found.start, expected.found ? expected.start : 0);
    ASSERT_EQ(found.lineEnds, expected.lineEnds);
  }
}

struct BackCase {
  const char* what;
  std::size_t size;
  unsigned markerEvery;
};

class BackThroughRandomFiles : public reader_test::BillReaderTest,
                               public ::testing::WithParamInterface<BackCase> {};

TEST_P(BackThroughRandomFiles, EveryBillBackIsTheOneTheBillLoopMet) {
  std::mt19937 random(static_cast<unsigned>(GetParam().size + GetParam().markerEvery));
  const std::string bytes = RandomBillingFile(random, GetParam().size, GetParam().markerEvery);
  Open(bytes);

  // The bills as the bill loop meets them: first line, its offset, BillEnd.
  struct Bill {
    std::int64_t first;
    std::uint64_t offset;
    std::int64_t end;
    bool operator==(const Bill&) const = default;
  };
  std::vector<Bill> forward;
  while (NextBill()) forward.push_back({reader.BillFirst(), reader.BillOffset(), reader.BillEnd()});
  // The forward read of the bytes agrees: every marker line but the file's
  // first and last starts a bill, which ends where the next starts or at
  // the file's last line.
  const std::vector<ForwardLine> lines = ReadForward(bytes);
  std::vector<std::int64_t> firsts{1};
  for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
    if (NulInColumn1Or2(bytes, lines[k])) firsts.push_back(static_cast<std::int64_t>(k) + 1);
  }
  ASSERT_EQ(forward.size(), firsts.size());
  for (std::size_t b = 0; b < forward.size(); ++b) {
    ASSERT_EQ(forward[b].first, firsts[b]) << "bill " << b;
    ASSERT_EQ(forward[b].offset, lines[static_cast<std::size_t>(firsts[b] - 1)].start)
        << "bill " << b;
    ASSERT_EQ(forward[b].end,
              b + 1 < firsts.size() ? firsts[b + 1] : static_cast<std::int64_t>(lines.size()))
        << "bill " << b;
  }
  ASSERT_GT(forward.size(), 2u);

  for (std::size_t b = forward.size() - 1; b > 0; --b) {
    ASSERT_TRUE(reader.ReadPreviousBill()) << "from bill " << b;
    const Bill back{reader.BillFirst(), reader.BillOffset(), reader.BillEnd()};
    ASSERT_EQ(back, forward[b - 1]) << "from bill " << b << " at line " << forward[b].first;
  }
  EXPECT_FALSE(reader.ReadPreviousBill());
  EXPECT_EQ(IoResultOf(reader.BillingFile).number, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, BackThroughRandomFiles,
                         ::testing::Values(BackCase{"short_bills_over_two_blocks", 400'000, 4},
                                           BackCase{"bills_of_a_few_hundred_lines", 1'200'000, 300},
                                           BackCase{"bills_longer_than_a_block", 2'000'000,
                                                    20'000}),
                         [](const auto& tested) { return std::string(tested.param.what); });

}  // namespace
