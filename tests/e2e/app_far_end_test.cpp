// Moves and ways out that must not pass the whole file on the way: End on a
// sparse 64 GB file shows its last bill, and Esc on a bill of 10,000,000
// lines ends the run without reading the rest of it. The bounds are those
// of a loaded machine, far above what either takes; speed itself is the
// bench's.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

using namespace std::chrono_literals;

const std::string Trailer = std::string{Nul} + "   END OF RUN";

std::string BillLine(const std::string& id, const std::string& text = "line") {
  return "   " + id + " " + text;
}

class FarEndTest : public AppTest {
 protected:
  // Writes bytes at offset of file name, which is made (or lengthened) so.
  void WriteAt(const std::string& name, std::uint64_t offset, const std::string& bytes) {
    const int fd = ::open(Path(name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
};

TEST_F(FarEndTest, EndOnASparse64GbFileShowsItsLastBill) {
  // Two bills at the start, a hole of NULs (one line of 64 GB, the second
  // bill's), and two more bills and the file's last line at the very end.
  constexpr std::uint64_t Size = std::uint64_t{64} << 30;
  const std::string head = Lines({Marker(BillLine("A01", "HEAD")), BillLine("A02"),
                                  Marker(BillLine("B01", "HEAD"))});
  const std::string tail = Line("") + Lines({Marker(BillLine("Y01", "HEAD")), BillLine("Y02"),
                                             Marker(BillLine("Z01", "HEAD")), BillLine("Z02"),
                                             BillLine("Z03"), Trailer});
  ASSERT_NO_FATAL_FAILURE(WriteAt("HUGE.BLL", 0, head));
  ASSERT_NO_FATAL_FAILURE(WriteAt("HUGE.BLL", Size - tail.size(), tail));

  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("huge", {"A01 HEAD", "A02 line"}));
  S().Press(Key::End);
  ASSERT_TRUE(S().WaitFor(
      [](const Session& s) { return ShowsBill(s, {"Z01 HEAD", "Z02 line", "Z03 line", " "}); },
      60s))
      << Screen(S()) << Stderr();
  // Home from there is the first bill again, and PgUp from the last the one before.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Home, {"A01 HEAD", "A02 line", " "}));
  S().Press(Key::End);
  ASSERT_TRUE(S().WaitFor(
      [](const Session& s) { return ShowsBill(s, {"Z01 HEAD", "Z02 line", "Z03 line", " "}); },
      60s))
      << Screen(S()) << Stderr();
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, {"Y01 HEAD", "Y02 line", " "}));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
  EXPECT_EQ(Stderr(), "");
}

TEST_F(FarEndTest, EscOnABillOf10MillionLinesLeavesWithoutReadingItsRest) {
  // One bill of 10,000,000 lines, then the file's last line.
  constexpr int BillLines = 10'000'000;
  std::string bytes = Line(Marker(BillLine("L00000001", "HEAD")));
  bytes.reserve(static_cast<std::size_t>(BillLines) * 14 + 64);
  for (int k = 2; k <= BillLines; ++k) {
    std::string number = std::to_string(k);
    bytes += "   L" + std::string(8 - number.size(), '0') + number + "\r\n";
  }
  bytes += Line(Trailer);
  WriteFile("LONG.BLL", bytes);

  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("long", {"L00000001 HEAD", "L00000002"}));
  // Cut short behind the first page: a run that read on through the bill
  // before leaving would meet the cut and end with the read-failure report.
  ASSERT_EQ(::truncate(Path("LONG.BLL").c_str(), 4096), 0);
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(20s), 0) << Screen(S()) << Stderr();
  EXPECT_EQ(Stderr(), "");
}

}  // namespace
}  // namespace app
