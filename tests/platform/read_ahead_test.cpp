// Reading ahead on threads of its own gives what ReadBlockAt gives on the
// caller's: the bytes and their count, reads in turn at any offset, two at
// once finished in the order started, reads kept running at once, the end of the file, and the failure
// of a file cut short, pending on the file afterwards as ReadBlockAt leaves
// it; a reader dropped with a read running waits for it. Asking the system
// to read a file in ahead of its reader fails only as an open would.
#include "platform/files/read_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/files/text_file.h"
#include "tests/platform/file_test_support.h"

namespace {

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureExitsForTesting(true);
    for (int i = 0; bytes.size() < 700'000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    file_test::WriteFile(path, bytes);
    BindName(file, path);
    ASSERT_FALSE(OpenRead(file).Failed());
  }
  void TearDown() override { static_cast<void>(CloseText(file)); }

  file_test::ScratchFolder folder;
  std::string path = folder / "AHEAD.BLL";
  std::string bytes;
  TextFile file;
};

TEST_F(ReadAheadTest, ReadsInTurnGiveTheFilesBytesAndCounts) {
  ReadAhead ahead;
  std::vector<unsigned char> buffer(256 * 1024);
  // Offsets in turn, one in a page's middle, one running past the file's end, one at it.
  for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{258'048}, std::uint64_t{5'000},
                                     bytes.size() - 1000, std::uint64_t{bytes.size()}}) {
    EXPECT_FALSE(ahead.Running());
    ahead.Start(file, offset, buffer.data(), buffer.size(), 0);
    EXPECT_TRUE(ahead.Running());
    EXPECT_EQ(ahead.Offset(), offset);
    std::size_t count = 0;
    const IoResult result = ahead.Finish(count);
    ASSERT_FALSE(result.Failed()) << IoReport(result);
    EXPECT_FALSE(ahead.Running());
    const std::size_t expected = std::min<std::size_t>(buffer.size(), bytes.size() - offset);
    ASSERT_EQ(count, expected) << "at " << offset;
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(count)),
              bytes.substr(offset, count))
        << "at " << offset;
  }
  std::size_t count = 1;
  EXPECT_FALSE(ahead.Finish(count).Failed()) << "no read running";
  EXPECT_EQ(count, 0u);
}

TEST_F(ReadAheadTest, TwoReadsRunAtOnceAndFinishInTheOrderStarted) {
  ReadAhead ahead;
  std::vector<unsigned char> first(256 * 1024), second(256 * 1024), third(256 * 1024);
  ahead.Start(file, 0, first.data(), first.size(), 0);
  ahead.Start(file, 300'000, second.data(), second.size(), 0);
  EXPECT_EQ(ahead.Running(), 2u);
  EXPECT_EQ(ahead.Offset(), 0u);
  EXPECT_EQ(ahead.LastOffset(), 300'000u);
  EXPECT_EQ(ahead.Buffer(), first.data());
  EXPECT_EQ(ahead.LastBuffer(), second.data());
  std::size_t count = 0;
  ASSERT_FALSE(ahead.Finish(count).Failed());
  EXPECT_EQ(count, first.size());
  EXPECT_EQ(std::string(first.begin(), first.begin() + 50), bytes.substr(0, 50));
  // A third while the second may still run: the two in turn again.
  ahead.Start(file, 600'000, third.data(), third.size(), 0);
  EXPECT_EQ(ahead.Offset(), 300'000u);
  ASSERT_FALSE(ahead.Finish(count).Failed());
  EXPECT_EQ(std::string(second.begin(), second.begin() + 50), bytes.substr(300'000, 50));
  ASSERT_FALSE(ahead.Finish(count).Failed());
  EXPECT_EQ(count, bytes.size() - 600'000);
  EXPECT_EQ(std::string(third.begin(), third.begin() + static_cast<long>(count)),
            bytes.substr(600'000));
  EXPECT_EQ(ahead.Running(), 0u);
}

// Reads kept running Depth at once, on threads of their own, over and over
// at offsets in turn: each buffer gets its own read's bytes and count, in
// the order the reads were started.
TEST_F(ReadAheadTest, ReadsRunningAtOnceEachGiveTheirOwnBytes) {
  ReadAhead ahead;
  std::vector<std::vector<unsigned char>> buffers(ReadAhead::Depth,
                                                  std::vector<unsigned char>(64 * 1024));
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t k = 0; k < 400; ++k) offsets.push_back(k * 48'611 % (bytes.size() + 1));
  std::size_t next = 0;
  for (std::size_t done = 0; done < offsets.size(); ++done) {
    while (next < offsets.size() && ahead.Running() < ReadAhead::Depth) {
      ahead.Start(file, offsets[next], buffers[next % ReadAhead::Depth].data(),
                  buffers[next % ReadAhead::Depth].size(), 0);
      ++next;
    }
    ASSERT_EQ(ahead.Offset(), offsets[done]);
    const std::vector<unsigned char>& buffer = buffers[done % ReadAhead::Depth];
    std::size_t count = 0;
    const IoResult result = ahead.Finish(count);
    ASSERT_FALSE(result.Failed()) << IoReport(result);
    const std::size_t expected =
        std::min<std::size_t>(buffer.size(), bytes.size() - offsets[done]);
    ASSERT_EQ(count, expected) << "read " << done;
    ASSERT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(count)),
              bytes.substr(offsets[done], count))
        << "read " << done;
  }
}

TEST_F(ReadAheadTest, AFileCutShortFailsTheReadAndStaysPendingOnTheFile) {
  ReadAhead ahead;
  std::vector<unsigned char> buffer(4096);
  std::filesystem::resize_file(path, 1000);
  // The caller has seen 5,000 bytes of it.
  ahead.Start(file, 0, buffer.data(), buffer.size(), 5000);
  std::size_t count = 0;
  const IoResult result = ahead.Finish(count);
  EXPECT_EQ(result.number, 100);
  EXPECT_NE(result.detail.find("cut short"), std::string::npos) << result.detail;
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(IoResultOf(file).number, 100);
}

TEST_F(ReadAheadTest, DroppedWithAReadRunningWaitsForIt) {
  std::vector<unsigned char> buffer(256 * 1024);
  {
    ReadAhead ahead;
    ahead.Start(file, 0, buffer.data(), buffer.size(), 0);
  }
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 100), bytes.substr(0, 100));
}

TEST_F(ReadAheadTest, StartingToReadAFileAheadFailsOnlyAsItsOpenWould) {
  const IoResult asked = StartReadingAhead(path, 4 << 20);
  EXPECT_FALSE(asked.Failed()) << IoReport(asked);
  // A folder that is there, a file that is not: DOS's "file not found".
  EXPECT_EQ(StartReadingAhead(folder / "NOWHERE.BLL", 4 << 20).number, 2);
  // A name in capitals finds its file in another casing, as the opens do.
  file_test::WriteFile(folder / "lower.bll", bytes);
  const IoResult other = StartReadingAhead(folder / "LOWER.BLL", 4 << 20);
  EXPECT_FALSE(other.Failed()) << IoReport(other);
  std::size_t count = 0;
  std::vector<unsigned char> buffer(1000);
  ASSERT_FALSE(ReadBlockAt(file, 0, buffer.data(), buffer.size(), 0, count).Failed());
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes.substr(0, 1000));
}

}  // namespace
