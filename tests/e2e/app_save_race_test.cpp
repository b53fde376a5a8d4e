// Two programs making one save file at once, end to end: the first is held
// between making NAME.DBL and locking it (a preloaded library, lock_gate/,
// stops it right before its flock, and for a kill also before its fsync)
// while the second saves a whole bill into the new file. However the first
// save then ends (saved, failed part way, killed part way), both bills are
// whole and every bill that showed "Record Saved" is in the file. Each case
// checks the file's bytes, the exit codes, and that the terminal was given
// back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

using namespace std::chrono_literals;

const std::string TwoBills =
    Lines({Marker("   FIRST BILL"), "   LINE 2", "   LINE 3", Marker("   SECOND BILL"), "   LINE 2",
           std::string{Nul} + "   END OF RUN"});
// Each bill as the first save of its program's run writes it (its form feed left out).
const std::string FirstBillSaved = Out("   FIRST BILL") + Out("   LINE 2") + Out("   LINE 3");
const std::string SecondBillSaved = Out("   SECOND BILL") + Out("   LINE 2");

// The test's end of one gate: the FIFO that the held program opens for reading.
class Gate {
 public:
  explicit Gate(fs::path fifo) : fifo_(std::move(fifo)) { ::mkfifo(fifo_.c_str(), 0600); }
  ~Gate() { Release(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Waits until a program stands at the gate: a writer's open that does not
  // wait succeeds only while a reader has the FIFO open. The program then
  // waits until Release.
  bool WaitForArrival(std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0) return true;
      std::this_thread::sleep_for(5ms);  // between looks, not the check itself
    }
    return false;
  }

  // Lets the program at the gate go on.
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path fifo_;
  int fd_ = -1;
};

enum class FirstSave { Saves, FailsPartWay, KilledPartWay };

struct RaceCase {
  const char* label;
  FirstSave first;
};

class SaveRaceTest : public AppTest, public ::testing::WithParamInterface<RaceCase> {
 protected:
  void ExpectTerminalUsable(const Session& s) {
    EXPECT_FALSE(s.AltScreen()) << "alternate screen left";
    EXPECT_TRUE(s.Cursor().visible) << "cursor shown";
    EXPECT_TRUE(s.LineMode()) << "line mode back";
  }

  // The gates' FIFOs, one for each call held at.
  std::string GatePrefix() const { return Path("gate").string(); }

  // The environment of a program held at `at` ("flock", "flock fsync") on RACE.DBL.
  std::vector<std::string> HeldAt(const std::string& at) const {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"REBILL_PRINTER=" + Path("PRINTER.OUT").string(),
            std::string("LD_PRELOAD=") + REBILL_LOCK_GATE, "LOCK_GATE_FILE=RACE.DBL",
            "LOCK_GATE_AT=" + at, "LOCK_GATE_FIFO=" + GatePrefix(),
            // A sanitizer build wants its runtime loaded first; the gate comes before it.
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0"};
  }

  // A second program in the same folder saves the second bill and ends.
  void SaveTheSecondBillMeanwhile() {
    Options options;
    options.workingDirectory = dir_.string();
    options.environment = {"REBILL_PRINTER=" + Path("PRINTER.OUT").string()};
    auto other = std::make_unique<Session>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" 2>other-stderr.txt", Program},
        options);
    // The fixture's steps act on the second program until this returns.
    struct Swapped {
      std::unique_ptr<Session>& a;
      std::unique_ptr<Session>& b;
      ~Swapped() { std::swap(a, b); }
    } swapped{session_, other};
    std::swap(session_, other);
    ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << ReadFile("other-stderr.txt");
    ASSERT_NO_FATAL_FAILURE(OpenBills("race", {"FIRST BILL"}));
    ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"SECOND BILL"}));
    ASSERT_NO_FATAL_FAILURE(Command("s"));
    ASSERT_TRUE(WaitForRecordSaved()) << Screen(S()) << ReadFile("other-stderr.txt");
    EXPECT_EQ(ReadFile("RACE.DBL"), SecondBillSaved);
    S().Press(Key::Enter);  // the last bill saved: the run ends
    EXPECT_EQ(S().WaitForExit(), 0) << ReadFile("other-stderr.txt");
    ExpectTerminalUsable(S());
  }
};

TEST_P(SaveRaceTest, BothBillsStayWholeAndEverySavedBillIsKept) {
  WriteFile("RACE.BLL", TwoBills);
  Gate beforeLock(GatePrefix() + ".flock");
  Gate beforeSync(GatePrefix() + ".fsync");
  const FirstSave first = GetParam().first;
  // The file size limit lets the first save's bill go only part way after the second's.
  const std::string wrapper =
      first == FirstSave::FailsPartWay
          ? "prlimit --fsize=" + std::to_string(SecondBillSaved.size() + 100) + " --"
          : "";
  ASSERT_NO_FATAL_FAILURE(
      Start(wrapper, HeldAt(first == FirstSave::KilledPartWay ? "flock fsync" : "flock")));
  ASSERT_NO_FATAL_FAILURE(OpenBills("race", {"FIRST BILL"}));
  ASSERT_NO_FATAL_FAILURE(Command("s"));

  // The first save has made RACE.DBL and not yet locked it.
  ASSERT_TRUE(beforeLock.WaitForArrival()) << Screen(S()) << Stderr();
  EXPECT_EQ(ReadFile("RACE.DBL"), "");
  EXPECT_TRUE(Exists("RACE.DBL"));
  EXPECT_FALSE(Exists("RACE.DBL.journal"));

  ASSERT_NO_FATAL_FAILURE(SaveTheSecondBillMeanwhile());
  beforeLock.Release();

  switch (first) {
    case FirstSave::Saves:
      ASSERT_TRUE(WaitForRecordSaved()) << Screen(S()) << Stderr();
      EXPECT_EQ(ReadFile("RACE.DBL"), SecondBillSaved + FirstBillSaved);
      S().Press(Key::Enter);
      ASSERT_TRUE(WaitForBill({"SECOND BILL"})) << Screen(S());
      S().Press(Key::Esc);
      EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
      break;
    case FirstSave::FailsPartWay:
      EXPECT_EQ(S().WaitForExit(), 101) << Screen(S());
      EXPECT_EQ(Stderr().rfind("Runtime error 101: disk write error on RACE.DBL", 0), 0u)
          << Stderr();
      break;
    case FirstSave::KilledPartWay:
      // Held again before its sync: its bill is written after the other, not yet on disk.
      ASSERT_TRUE(beforeSync.WaitForArrival()) << Screen(S()) << Stderr();
      EXPECT_EQ(ReadFile("RACE.DBL"), SecondBillSaved + FirstBillSaved);
      EXPECT_TRUE(Exists("RACE.DBL.journal"));
      S().Signal(SIGKILL);
      EXPECT_EQ(S().WaitForExit(), 128 + SIGKILL);
      beforeSync.Release();
      session_.reset();
      // The next program to open the billing file rolls the killed save back.
      ASSERT_NO_FATAL_FAILURE(Start());
      ASSERT_NO_FATAL_FAILURE(OpenBills("race", {"FIRST BILL"}));
      S().Press(Key::Esc);
      EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
      break;
  }
  const std::string expected =
      first == FirstSave::Saves ? SecondBillSaved + FirstBillSaved : SecondBillSaved;
  EXPECT_EQ(ReadFile("RACE.DBL"), expected);
  EXPECT_FALSE(Exists("RACE.DBL.journal"));
  ExpectTerminalUsable(S());
}

INSTANTIATE_TEST_SUITE_P(FirstSaves, SaveRaceTest,
                         ::testing::Values(RaceCase{"Saves", FirstSave::Saves},
                                           RaceCase{"FailsPartWay", FirstSave::FailsPartWay},
                                           RaceCase{"KilledPartWay", FirstSave::KilledPartWay}),
                         [](const auto& tested) { return std::string(tested.param.label); });

}  // namespace
}  // namespace app
