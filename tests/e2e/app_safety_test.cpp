// Nothing lost, nobody stuck, end to end: a save file held by another
// program (the "in use" box, Esc, signals), links and special files where the
// save file should be, signals while a print job waits, a save killed at
// many points (only whole bills afterwards), its journal carried with a copy
// of the folder, journals of earlier releases and hand-made ones out of
// range, every signal that ends the program and those it ignores, signals
// while a long bill is read, and stops under a job-control shell. Each case
// checks the bytes of the files involved, the exit code, and that the
// terminal was left usable: alternate screen off, cursor shown, line mode
// back.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/app_fixture.h"

extern char** environ;

namespace app {
namespace {

using namespace std::chrono_literals;

const std::string TwoBills =
    Lines({Marker("   FIRST BILL"), "   LINE 2", "   LINE 3", Marker("   SECOND BILL"), "   LINE 2",
           std::string{Nul} + "   END OF RUN"});
// The first bill as the run's first save writes it (its form feed left out).
const std::string FirstBillSaved = Out("   FIRST BILL") + Out("   LINE 2") + Out("   LINE 3");
// What the save file held before: a bill and an end-of-file mark with junk after it.
const std::string EarlierBill = Out("   EARLIER BILL");
const std::string Earlier = EarlierBill + "\x1a\x1a junk after the mark";

// A billing file whose first bill has `lines` lines.
std::string LongBill(int lines) {
  std::string bytes = Line(Marker("   LONG BILL"));
  for (int i = 1; i < lines; ++i) bytes += Line("   LINE " + std::to_string(i));
  bytes += Line(Marker("   NEXT BILL"));
  bytes += Line(std::string{Nul} + "   END");
  return bytes;
}

std::string LongBillSaved(int lines) {
  std::string bytes = Out("   LONG BILL");
  for (int i = 1; i < lines; ++i) bytes += Out("   LINE " + std::to_string(i));
  return bytes;
}

class SafetyTest : public AppTest {
 protected:
  void ExpectTerminalUsable() {
    EXPECT_FALSE(S().AltScreen()) << "alternate screen left";
    EXPECT_TRUE(S().Cursor().visible) << "cursor shown";
    EXPECT_TRUE(S().LineMode()) << "line mode back";
  }

  // The box saying that NAME.DBL is in use, over the bill, complete.
  static bool ShowsInUseBox(const Session& s, const std::string& saveName) {
    return s.Text(12, 18, 19 + static_cast<int>(saveName.size())) == "  " + saveName &&
           s.Text(13, 18, 31) == "  is in use by" && s.Text(14, 18, 34) == "  another program" &&
           s.Text(15, 18, 33) == "  ESC to give up" && s.At(16, 11).ch == 218 &&
           s.At(35, 17).ch == 217;
  }

  // The first bill saved after the earlier one; Enter goes on, Esc ends the run.
  void ExpectSavedThenEnd() {
    ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
    EXPECT_EQ(ReadFile("LOCK.DBL"), EarlierBill + FirstBillSaved);
    S().Press(Key::Enter);
    ASSERT_TRUE(WaitForBill({"SECOND BILL"})) << Screen(S());
    S().Press(Key::Esc);
    EXPECT_EQ(S().WaitForExit(), 0);
    ExpectTerminalUsable();
  }
};

// ---- a save file held by another program --------------------------------------

// Holds a shared flock on a file, as any user who can read it may.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_SH);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct LockCase {
  const char* label;
  void (*act)(Session&);
  int exitCode;  // -1: the program goes on, the bill on the screen
};

class SaveFileInUseTest : public SafetyTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(SaveFileInUseTest, TheBoxTellsAndNothingIsWritten) {
  WriteFile("LOCK.BLL", TwoBills);
  WriteFile("LOCK.DBL", Earlier);
  HeldLock lock(Path("LOCK.DBL"));
  ASSERT_TRUE(lock.Held());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("lock", {"FIRST BILL", "LINE 2"}));
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsInUseBox(s, "LOCK.DBL"); }))
      << Screen(S());
  // In the place and colours of "Record Saved": name and text in yellow, the key in light red.
  EXPECT_TRUE(RowColours(S(), 11, 16, 35, 0, 7));
  EXPECT_TRUE(RowColours(S(), 12, 18, 27, 14, 0));
  EXPECT_TRUE(RowColours(S(), 14, 18, 34, 14, 0));
  EXPECT_TRUE(RowColours(S(), 15, 18, 33, 12, 0));
  EXPECT_EQ(ReadFile("LOCK.DBL"), Earlier);

  GetParam().act(S());
  if (GetParam().exitCode >= 0) {
    EXPECT_EQ(S().WaitForExit(), GetParam().exitCode) << Screen(S()) << Stderr();
    EXPECT_EQ(ReadFile("LOCK.DBL"), Earlier);
    EXPECT_FALSE(Exists("LOCK.DBL.journal"));
    ExpectTerminalUsable();
    return;
  }
  // Given up: the same bill with its prompt, nothing written.
  ASSERT_TRUE(WaitForBill({"FIRST BILL", "LINE 2"})) << Screen(S());
  EXPECT_EQ(ReadFile("LOCK.DBL"), Earlier);
  // Once the other program lets go, the save goes through.
  lock.Release();
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_NO_FATAL_FAILURE(ExpectSavedThenEnd());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SaveFileInUseTest,
    ::testing::Values(LockCase{"EscGivesUp", [](Session& s) { s.Press(Key::Esc); }, -1},
                      LockCase{"Sigterm", [](Session& s) { s.Signal(SIGTERM); }, 143},
                      LockCase{"Sighup", [](Session& s) { s.Signal(SIGHUP); }, 129},
                      LockCase{"Sigint", [](Session& s) { s.Signal(SIGINT); }, 255},
                      LockCase{"CtrlC", [](Session& s) { s.Press(Key::CtrlC); }, 255}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST_F(SafetyTest, SaveGoesThroughOnceTheOtherProgramLetsGo) {
  WriteFile("LOCK.BLL", TwoBills);
  WriteFile("LOCK.DBL", Earlier);
  HeldLock lock(Path("LOCK.DBL"));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("lock", {"FIRST BILL"}));
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsInUseBox(s, "LOCK.DBL"); }))
      << Screen(S());
  S().Type("x");  // other keys leave the box waiting
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return s.UnreadInput() == 0; }));
  EXPECT_TRUE(ShowsInUseBox(S(), "LOCK.DBL"));
  lock.Release();
  ASSERT_NO_FATAL_FAILURE(ExpectSavedThenEnd());
}

// ---- links and special files where the save file should be ----------------------

struct KindCase {
  const char* label;
  // Puts something that is not a plain file at KIND.DBL; returns the file
  // it leads to ("" for none), whose bytes must stay as they are.
  std::string (*plant)(const fs::path& folder);
};

std::string VictimBytes() {
  std::string bytes = Repeat('v', 4000);
  bytes[3996] = 26;  // an end-of-file cut would lose the last 4 bytes
  return bytes;
}

class SaveFileKindTest : public SafetyTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SaveFileKindTest, EndsWithRuntimeError5AndWritesNothingAnywhere) {
  WriteFile("KIND.BLL", TwoBills);
  fs::create_directory(Path("ELSEWHERE"));
  const std::string target = GetParam().plant(dir_);
  const std::string before = target.empty() ? "" : ReadFile(target);
  const auto kind = fs::symlink_status(Path("KIND.DBL")).type();

  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("kind", {"FIRST BILL"}));
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  EXPECT_EQ(S().WaitForExit(), 5) << Screen(S());
  EXPECT_EQ(Stderr().rfind("Runtime error 5: ", 0), 0u) << Stderr();
  if (!target.empty()) {
    EXPECT_EQ(ReadFile(target), before);
  }
  EXPECT_EQ(fs::symlink_status(Path("KIND.DBL")).type(), kind);
  EXPECT_FALSE(Exists("ELSEWHERE/NEW.TXT"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("KIND.DBL.journal"))));
  ExpectTerminalUsable();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SaveFileKindTest,
    ::testing::Values(KindCase{"LinkToAFileElsewhere",
                               [](const fs::path& d) {
                                 std::ofstream(d / "ELSEWHERE/VICTIM.TXT", std::ios::binary)
                                     << VictimBytes();
                                 fs::create_symlink("ELSEWHERE/VICTIM.TXT", d / "KIND.DBL");
                                 return std::string("ELSEWHERE/VICTIM.TXT");
                               }},
                      KindCase{"LinkToDevNull",
                               [](const fs::path& d) {
                                 fs::create_symlink("/dev/null", d / "KIND.DBL");
                                 return std::string();
                               }},
                      KindCase{"DanglingLink",
                               [](const fs::path& d) {
                                 fs::create_symlink("ELSEWHERE/NEW.TXT", d / "KIND.DBL");
                                 return std::string();
                               }},
                      KindCase{"Fifo",
                               [](const fs::path& d) {
                                 ::mkfifo((d / "KIND.DBL").c_str(), 0644);
                                 return std::string();
                               }},
                      // A second name for a file elsewhere, as a symbolic link is.
                      KindCase{"HardLinkToAFileElsewhere",
                               [](const fs::path& d) {
                                 std::ofstream(d / "ELSEWHERE/VICTIM.TXT", std::ios::binary)
                                     << VictimBytes();
                                 fs::create_hard_link(d / "ELSEWHERE/VICTIM.TXT", d / "KIND.DBL");
                                 return std::string("ELSEWHERE/VICTIM.TXT");
                               }}),
    [](const auto& tested) { return std::string(tested.param.label); });

// ---- signals while a print job waits --------------------------------------------

struct PrintCase {
  const char* label;
  int billLines;  // a long bill fills the pipe to the printer, which reads nothing
  void (*act)(Session&, pid_t child);
  int exitCode;
};

class PrintSignalTest : public SafetyTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintSignalTest, EndsAtOnceWithItsOwnCodeAndTheChildFirst) {
  WriteFile("PRN.BLL", LongBill(GetParam().billLines));
  ASSERT_NO_FATAL_FAILURE(
      Start("", {"REBILL_PRINTER=|echo $$ >" + Path("child.pid").string() + "; exec sleep 20"}));
  ASSERT_NO_FATAL_FAILURE(OpenBills("prn", {"LONG BILL", "LINE 1"}));
  ASSERT_NO_FATAL_FAILURE(Command("p"));
  // The printer command has started and stands still.
  pid_t child = 0;
  ASSERT_TRUE(S().WaitFor([&](const Session&) {
    std::string text = ReadFile("child.pid");
    if (text.empty() || text.back() != '\n') return false;
    child = static_cast<pid_t>(std::stol(text));
    return true;
  })) << Screen(S());
  ASSERT_GT(child, 0);
  ASSERT_EQ(::kill(child, 0), 0);

  GetParam().act(S(), child);
  EXPECT_EQ(S().WaitForExit(5s), GetParam().exitCode) << Screen(S()) << Stderr();
  // The child was ended (and reaped) before the program ended.
  errno = 0;
  EXPECT_EQ(::kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(Stderr(), "");
  ExpectTerminalUsable();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PrintSignalTest,
    ::testing::Values(
        PrintCase{"WaitingForTheChildSigterm", 3, [](Session& s, pid_t) { s.Signal(SIGTERM); },
                  143},
        PrintCase{"WaitingForTheChildSighup", 3, [](Session& s, pid_t) { s.Signal(SIGHUP); }, 129},
        PrintCase{"WaitingForTheChildCtrlC", 3, [](Session& s, pid_t) { s.Press(Key::CtrlC); },
                  255},
        PrintCase{"PipeFullSigterm", 20000, [](Session& s, pid_t) { s.Signal(SIGTERM); }, 143},
        PrintCase{"PipeFullSigint", 20000, [](Session& s, pid_t) { s.Signal(SIGINT); }, 255},
        PrintCase{"PipeFullCtrlC", 20000, [](Session& s, pid_t) { s.Press(Key::CtrlC); }, 255},
        // The same signal kills the printer too: its broken pipe is
        // no write fault of the program's; the signal's code wins.
        PrintCase{"SignalThatKillsThePrinterToo", 20000,
                  [](Session& s, pid_t child) {
                    s.Signal(SIGTERM);
                    ::kill(child, SIGTERM);
                  },
                  143}),
    [](const auto& tested) { return std::string(tested.param.label); });

// ---- a printer that never finishes, given up -------------------------------------

// A printer command that stands still, with the job in the pipe or the pipe
// full: after half a second the PRINTING box shows, Esc gives the job up,
// the command is ended, the operator told, and the run goes on. On the
// command line Ctrl-C (SIGINT) does the same and ends the run.
class PrintGivenUpTest : public SafetyTest, public ::testing::WithParamInterface<int> {
 protected:
  std::string SlowCommand() const {
    return "|echo $$ >" + Path("child.pid").string() + "; exec sleep 1000";
  }
  std::string SlowPrinter() const { return "REBILL_PRINTER=" + SlowCommand(); }
  // The printer command, once it has started.
  pid_t Child() {
    pid_t child = 0;
    EXPECT_TRUE(S().WaitFor([&](const Session&) {
      const std::string text = ReadFile("child.pid");
      if (text.empty() || text.back() != '\n') return false;
      child = static_cast<pid_t>(std::stol(text));
      return true;
    })) << Screen(S());
    return child;
  }
};

TEST_P(PrintGivenUpTest, EscAtThePrintingBoxStopsThePrintAndTheRunGoesOn) {
  WriteFile("PRN.BLL", LongBill(GetParam()));
  ASSERT_NO_FATAL_FAILURE(Start("", {SlowPrinter()}));
  ASSERT_NO_FATAL_FAILURE(OpenBills("prn", {"LONG BILL", "LINE 1"}));
  ASSERT_NO_FATAL_FAILURE(Command("p"));
  const pid_t child = Child();
  ASSERT_GT(child, 0);
  const std::string box = "PRINTING on LPT1 ...  ESC to STOP";
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return s.Text(11, 19, 18 + static_cast<int>(box.size())) == box;
  })) << Screen(S());
  // Typed at the box: dropped, never reaching the prompt.
  S().Type("S");
  S().Press(Key::Esc);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(12, 18, 30) == "Print STOPPED" &&
           s.Text(13, 18, 40) == "printer command stopped" &&
           s.Text(15, 18, 31) == std::string("Press ENTER  ") + Fill;
  })) << Screen(S()) << Stderr();
  errno = 0;
  EXPECT_EQ(::kill(child, 0), -1) << "the printer command is left running";
  EXPECT_EQ(errno, ESRCH);
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"LONG BILL", "LINE 1"}));
  EXPECT_FALSE(Exists("PRN.DBL"));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(5s), 0) << Screen(S()) << Stderr();
  EXPECT_EQ(Stderr(), "");
  ExpectTerminalUsable();
}

TEST_P(PrintGivenUpTest, InterruptOfPrintOnTheCommandLineEndsTheCommandFirst) {
  WriteFile("PRN.BLL", LongBill(GetParam()));
  const std::string command = "cd " + ShellWord(dir_.string()) + " && " +
                              "REBILL_PRINTER=" + ShellWord(SlowCommand()) + " exec " +
                              ShellWord(Program) +
                              " --print --bill 1 prn </dev/null >stdout.txt 2>stderr.txt";
  pid_t run = -1;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  ASSERT_EQ(posix_spawn(&run, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  pid_t child = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (std::string text; text.empty() || text.back() != '\n'; text = ReadFile("child.pid")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the printer command never started";
    std::this_thread::sleep_for(5ms);  // between looks, not the check itself
  }
  child = static_cast<pid_t>(std::stol(ReadFile("child.pid")));
  ASSERT_EQ(::kill(run, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255) << Stderr();
  errno = 0;
  EXPECT_EQ(::kill(child, 0), -1) << "the printer command is left running";
  EXPECT_EQ(errno, ESRCH);
}

INSTANTIATE_TEST_SUITE_P(PrinterStandsStill, PrintGivenUpTest,
                         ::testing::Values(3, 20000),  // the job in the pipe, the pipe full
                         [](const auto& tested) {
                           return tested.param == 3 ? std::string("JobInThePipe")
                                                    : std::string("PipeFull");
                         });

// ---- a save killed part way -----------------------------------------------------

class CrashSafetyTest : public SafetyTest {
 protected:
  static constexpr int BillLines = 60000;

  std::uintmax_t SaveFileSize() const {
    std::error_code error;
    auto size = fs::file_size(Path("CRASH.DBL"), error);
    return error ? 0 : size;
  }

  // Starts the program and opens the billing file (which rolls an unfinished save back).
  void OpenAgain() {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenBills("crash", {"LONG BILL", "LINE 1"}));
  }
};

TEST_F(CrashSafetyTest, SigkillAtAnyPointOfASaveLeavesOnlyWholeBills) {
  WriteFile("CRASH.BLL", LongBill(BillLines));
  const std::string whole = EarlierBill + LongBillSaved(BillLines);
  const std::uintmax_t start = Earlier.size();
  const std::uintmax_t end = whole.size();

  // Kill points: by how far the save has come (the journal only, then every
  // tenth of the bill), and by time after the command (around the last sync).
  struct KillPoint {
    std::uintmax_t bytes;  // kill once the file has grown past this, 0: by time
    std::chrono::milliseconds delay;
  };
  std::vector<KillPoint> points{{1, 0ms}};
  for (int tenth = 1; tenth <= 9; ++tenth)
    points.push_back({EarlierBill.size() + (end - EarlierBill.size()) * tenth / 10, 0ms});
  for (int ms : {0, 2, 5, 10, 20, 40, 80, 160, 320})
    points.push_back({0, std::chrono::milliseconds(ms)});

  int cutShort = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE("kill at " + std::to_string(point.bytes) + " bytes, " +
                 std::to_string(point.delay.count()) + " ms");
    WriteFile("CRASH.DBL", Earlier);
    ASSERT_NO_FATAL_FAILURE(OpenAgain());
    ASSERT_NO_FATAL_FAILURE(Command("s"));
    if (point.bytes == 1) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!Exists("CRASH.DBL.journal") && std::chrono::steady_clock::now() < deadline) {
      }
    } else if (point.bytes > 0) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (SaveFileSize() < point.bytes && SaveFileSize() != end &&
             std::chrono::steady_clock::now() < deadline) {
      }
    } else {
      std::this_thread::sleep_for(point.delay);  // the kill point, not a wait for the program
    }
    S().Signal(SIGKILL);
    EXPECT_EQ(S().WaitForExit(), 128 + SIGKILL);
    const std::string left = ReadFile("CRASH.DBL");
    if (left != Earlier && left != whole) ++cutShort;
    session_.reset();

    // The next start puts the file back, or keeps the whole bill.
    ASSERT_NO_FATAL_FAILURE(OpenAgain());
    const std::string after = ReadFile("CRASH.DBL");
    EXPECT_TRUE(after == Earlier || after == whole)
        << "size " << after.size() << " of " << Earlier.size() << " or " << end;
    EXPECT_FALSE(Exists("CRASH.DBL.journal"));
    S().Press(Key::Esc);
    EXPECT_EQ(S().WaitForExit(), 0);
    session_.reset();
  }
  EXPECT_GT(cutShort, 0) << "no kill fell inside a save";
  EXPECT_LT(start, end);
}

TEST_F(CrashSafetyTest, JournalCarriedWithACopyOfTheFolderRollsTheCopyBack) {
  WriteFile("CRASH.BLL", LongBill(BillLines));
  const std::string whole = EarlierBill + LongBillSaved(BillLines);
  // A save killed part way: part of the bill in the file, the journal beside it.
  bool partWay = false;
  for (int attempt = 0; attempt < 5 && !partWay; ++attempt) {
    WriteFile("CRASH.DBL", Earlier);
    ASSERT_NO_FATAL_FAILURE(OpenAgain());
    ASSERT_NO_FATAL_FAILURE(Command("s"));
    const std::uintmax_t third = EarlierBill.size() + (whole.size() - EarlierBill.size()) / 3;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (SaveFileSize() < third && SaveFileSize() != whole.size() &&
           std::chrono::steady_clock::now() < deadline) {
    }
    S().Signal(SIGKILL);
    EXPECT_EQ(S().WaitForExit(), 128 + SIGKILL);
    session_.reset();
    const std::string left = ReadFile("CRASH.DBL");
    partWay = Exists("CRASH.DBL.journal") && left != Earlier && left != whole;
  }
  ASSERT_TRUE(partWay) << "no kill fell inside the save";
  const std::string leftBehind = ReadFile("CRASH.DBL");

  // The copy keeps the contents, under other inode numbers.
  const fs::path copy = dir_.string() + ".copy";
  fs::remove_all(copy);
  ASSERT_EQ(
      std::system(("cp -a " + ShellWord(dir_.string()) + " " + ShellWord(copy.string())).c_str()),
      0);
  struct stat original, copied;
  ASSERT_EQ(::stat(Path("CRASH.DBL").c_str(), &original), 0);
  ASSERT_EQ(::stat((copy / "CRASH.DBL").c_str(), &copied), 0);
  EXPECT_NE(original.st_ino, copied.st_ino);

  // Opening the billing file in the copy rolls the copy's save file back.
  workDir_ = copy;
  ASSERT_NO_FATAL_FAILURE(OpenAgain());
  EXPECT_EQ(ReadFile(copy / "CRASH.DBL"), Earlier);
  EXPECT_FALSE(fs::exists(copy / "CRASH.DBL.journal"));
  EXPECT_EQ(ReadFile("CRASH.DBL"), leftBehind);  // the original is another file
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
  ExpectTerminalUsable();
  session_.reset();
  if (!HasFailure()) fs::remove_all(copy);
}

// ---- journals left behind, of every kind -------------------------------------------

// What a save left in the file before it was killed: the earlier bill and part of another.
const std::string HalfBill = Out("   HALF A BILL").substr(0, 40);
const std::string LeftByTheKill = EarlierBill + HalfBill;
const std::string EarlierLength = std::to_string(EarlierBill.size());
// The bytes of the file just before that length, as format 2 keeps them.
const std::string BeforeEarlierLength = EarlierBill.substr(EarlierBill.size() - 64);
const std::string JunkAfterTheMark = Earlier.substr(EarlierBill.size());

enum class JournalOutcome {
  RolledBack,  // the file put back at the billing file's opening, the journal gone
  Refused,     // the save ends with error 100, nothing cut, the journal kept
  Dropped,     // cut short: removed, the file left as it is
};

struct JournalCase {
  const char* label;
  std::string journal;
  JournalOutcome outcome;
  std::string rolledBackTo;  // RolledBack: the file's bytes after it
  std::string mention;       // Refused: what the report says is wrong
  // Format 1 naming the save file: journal is the body, its "@FILE@" the
  // file's device and inode numbers, closed when the file is there.
  bool namesTheFile = false;
};

class JournalLeftBehindTest : public SafetyTest,
                              public ::testing::WithParamInterface<JournalCase> {};

TEST_P(JournalLeftBehindTest, IsActedOnByWhatItSaysOfTheFile) {
  JournalCase c = GetParam();
  // A journal whose save never began belongs to a save that never touched the file.
  const std::string before = c.outcome == JournalOutcome::Dropped ? EarlierBill : LeftByTheKill;
  WriteFile("JNL.BLL", TwoBills);
  WriteFile("JNL.DBL", before);
  if (c.namesTheFile) {
    struct stat st;
    ASSERT_EQ(::stat(Path("JNL.DBL").c_str(), &st), 0);
    c.journal = ClosedJournal(c.journal.replace(
        c.journal.find("@FILE@"), 6, std::to_string(st.st_dev) + " " + std::to_string(st.st_ino)));
  }
  WriteFile("JNL.DBL.journal", c.journal);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("jnl", {"FIRST BILL", "LINE 2"}));

  if (c.outcome == JournalOutcome::Refused) {
    EXPECT_EQ(ReadFile("JNL.DBL"), before);
    ASSERT_NO_FATAL_FAILURE(Command("s"));
    EXPECT_EQ(S().WaitForExit(), 100) << Screen(S());
    const std::string report = Stderr();
    EXPECT_EQ(
        report.rfind(
            "Runtime error 100: disk read error on JNL.DBL (journal JNL.DBL.journal refused: ", 0),
        0u)
        << report;
    EXPECT_NE(report.find(c.mention), std::string::npos) << report;
    EXPECT_NE(report.find("nothing was rolled back"), std::string::npos) << report;
    EXPECT_EQ(report.find('\n'), report.size() - 1) << report;
    EXPECT_EQ(ReadFile("JNL.DBL"), before);
    EXPECT_EQ(ReadFile("JNL.DBL.journal"), c.journal);
    ExpectTerminalUsable();
    return;
  }
  const std::string kept = c.outcome == JournalOutcome::RolledBack ? c.rolledBackTo : before;
  EXPECT_EQ(ReadFile("JNL.DBL"), kept);
  EXPECT_FALSE(Exists("JNL.DBL.journal"));
  // And the next save goes after it (an end-of-file mark and what follows cut).
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S()) << Stderr();
  EXPECT_EQ(ReadFile("JNL.DBL"), kept.substr(0, kept.find('\x1a')) + FirstBillSaved);
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"SECOND BILL"})) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
  ExpectTerminalUsable();
}

INSTANTIATE_TEST_SUITE_P(
    Journals, JournalLeftBehindTest,
    ::testing::Values(
        // Written by an earlier release, on another device or before a copy:
        // its device and inode numbers are not the file's, and nothing else
        // in it tells the file.
        JournalCase{"FormatOneFromAnotherDevice",
                    ClosedJournal("REBILL JOURNAL 1\nfile 4242 171717\nlength " + EarlierLength +
                                  "\ntail 0\n"),
                    JournalOutcome::Refused, "",
                    "it names device 4242, inode 171717, not the file's"},
        JournalCase{"FormatOneWithTheCutTail",
                    "REBILL JOURNAL 1\nfile @FILE@\nlength " + EarlierLength + "\ntail " +
                        std::to_string(JunkAfterTheMark.size()) + "\n" + JunkAfterTheMark,
                    JournalOutcome::RolledBack, Earlier, "", true},
        JournalCase{"FormatTwo",
                    ClosedJournal("REBILL JOURNAL 2\nlength " + EarlierLength + "\nbefore 64\n" +
                                  BeforeEarlierLength + "tail 0\n"),
                    JournalOutcome::RolledBack, EarlierBill, ""},
        JournalCase{"FormatThree",
                    ClosedJournal("REBILL JOURNAL 3\nlength " + EarlierLength + "\nbefore 64\n" +
                                  BeforeEarlierLength + "tail 0\n") +
                        "begun\n",
                    JournalOutcome::RolledBack, EarlierBill, ""},
        // Its first step alone: the save never began.
        JournalCase{"FormatThreeFirstStepAlone",
                    ClosedJournal("REBILL JOURNAL 3\nlength " + EarlierLength + "\nbefore 64\n" +
                                  BeforeEarlierLength + "tail 0\n"),
                    JournalOutcome::Dropped, "", ""},
        JournalCase{
            "CutShort",
            "REBILL JOURNAL 2\nlength " + EarlierLength + "\nbefore 64\n" + BeforeEarlierLength,
            JournalOutcome::Refused, "", "it is damaged or cut short"},
        JournalCase{"Empty", "", JournalOutcome::Refused, "", "it is empty"},
        JournalCase{"FormatTwoBeforeZero",
                    ClosedJournal("REBILL JOURNAL 2\nlength " + EarlierLength +
                                  "\nbefore 0\ntail 0\n"),
                    JournalOutcome::Refused, "",
                    "it keeps 0 bytes before its length " + EarlierLength + ", not 64"},
        JournalCase{"FormatTwoOfAnotherFile",
                    ClosedJournal("REBILL JOURNAL 2\nlength " + EarlierLength + "\nbefore 64\n" +
                                  Repeat('x', 64) + "tail 0\n"),
                    JournalOutcome::Refused, "", "are not those of the file it was written for"},
        JournalCase{"NegativeLength",
                    ClosedJournal("REBILL JOURNAL 2\nlength -5\nbefore 0\ntail 0\n"),
                    JournalOutcome::Refused, "", "its length -5 is negative"},
        JournalCase{
            "LengthOfTwoToThe64Plus5",
            ClosedJournal("REBILL JOURNAL 1\nfile 1 2\nlength 18446744073709551621\ntail 0\n"),
            JournalOutcome::Refused, "", "its length 18446744073709551621 is out of range"},
        JournalCase{
            "LengthOfTwoToThe63",
            ClosedJournal("REBILL JOURNAL 2\nlength 9223372036854775808\nbefore 0\ntail 0\n"),
            JournalOutcome::Refused, "", "its length 9223372036854775808 is out of range"},
        JournalCase{
            "LengthBeyondTheFile",
            ClosedJournal("REBILL JOURNAL 2\nlength " + std::to_string(LeftByTheKill.size() + 1) +
                          "\nbefore 64\n" + Repeat('x', 64) + "tail 0\n"),
            JournalOutcome::Refused, "",
            "its length " + std::to_string(LeftByTheKill.size() + 1) + " is beyond the file's " +
                std::to_string(LeftByTheKill.size()) + " bytes"},
        JournalCase{"TailLongerThanTheJournal",
                    ClosedJournal("REBILL JOURNAL 2\nlength " + EarlierLength +
                                  "\nbefore 0\ntail 100\nabc"),
                    JournalOutcome::Refused, "",
                    "its tail of 100 bytes is longer than the journal"},
        JournalCase{
            "TailOutOfRange",
            ClosedJournal("REBILL JOURNAL 2\nlength " + EarlierLength + "\nbefore 0\ntail 4000\n"),
            JournalOutcome::Refused, "", "its tail 4000 is out of range"},
        JournalCase{"FormatOfALaterRelease", ClosedJournal("REBILL JOURNAL 4\nlength 0\n"),
                    JournalOutcome::Refused, "",
                    "a format this release does not know (REBILL JOURNAL 4)"}),
    [](const auto& tested) { return std::string(tested.param.label); });

// ---- every signal that ends the program ------------------------------------------

struct EndingSignalCase {
  const char* label;
  int number;
};

class EndingSignalTest : public SafetyTest,
                         public ::testing::WithParamInterface<EndingSignalCase> {};

TEST_P(EndingSignalTest, TerminalIsGivenBackAndTheSignalEndsTheProgram) {
  WriteFile("SIG.BLL", TwoBills);
  ASSERT_NO_FATAL_FAILURE(Start("prlimit --core=0 --"));
  ASSERT_NO_FATAL_FAILURE(OpenBills("sig", {"FIRST BILL"}));
  S().Signal(GetParam().number);
  EXPECT_EQ(S().WaitForExit(), 128 + GetParam().number) << Screen(S());
  EXPECT_EQ(S().EndingSignal(), GetParam().number) << "ended by the signal's default action";
  ExpectTerminalUsable();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignalTest,
    ::testing::Values(EndingSignalCase{"Sigquit", SIGQUIT}, EndingSignalCase{"Sigusr1", SIGUSR1},
                      EndingSignalCase{"Sigusr2", SIGUSR2}, EndingSignalCase{"Sigalrm", SIGALRM},
                      EndingSignalCase{"Sigvtalrm", SIGVTALRM},
                      EndingSignalCase{"Sigprof", SIGPROF}, EndingSignalCase{"Sigxcpu", SIGXCPU},
                      EndingSignalCase{"Sigsys", SIGSYS}, EndingSignalCase{"Sigtrap", SIGTRAP},
                      EndingSignalCase{"Sigstkflt", SIGSTKFLT}, EndingSignalCase{"Sigpwr", SIGPWR},
                      EndingSignalCase{"Sigio", SIGIO}, EndingSignalCase{"Sigrtmin", 34},
                      EndingSignalCase{"Sigrtmax", 64}, EndingSignalCase{"Sigsegv", SIGSEGV},
                      EndingSignalCase{"Sigabrt", SIGABRT}),
    [](const auto& tested) { return std::string(tested.param.label); });

// SIGPIPE and SIGXFSZ from outside are ignored (so that a closed printer pipe
// or the file size limit fail a write instead of killing a save).
class IgnoredSignalTest : public SafetyTest,
                          public ::testing::WithParamInterface<EndingSignalCase> {};

TEST_P(IgnoredSignalTest, TheProgramGoesOn) {
  WriteFile("SIG.BLL", TwoBills);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("sig", {"FIRST BILL"}));
  S().Signal(GetParam().number);
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"SECOND BILL"}));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  ExpectTerminalUsable();
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalTest,
                         ::testing::Values(EndingSignalCase{"Sigpipe", SIGPIPE},
                                           EndingSignalCase{"Sigxfsz", SIGXFSZ}),
                         [](const auto& tested) { return std::string(tested.param.label); });

// A signal and the exit code it gives (128 + the number when it ends the
// program by its default action).
struct SignalCodeCase {
  const char* label;
  int number;
  int exitCode;
};

class SignalDuringListingTest : public SafetyTest,
                                public ::testing::WithParamInterface<SignalCodeCase> {};

TEST_P(SignalDuringListingTest, TheListingFileGoesWithTheProgram) {
  for (int i = 1; i <= 13; ++i) WriteFile("L" + std::to_string(i) + ".BLL", TwoBills);
  ASSERT_NO_FATAL_FAILURE(Start("prlimit --core=0 --"));
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitForText(19, ListingPromptRow, "ENTER For Next Screen ...")) << Screen(S());
  S().Signal(GetParam().number);
  EXPECT_EQ(S().WaitForExit(), GetParam().exitCode);
  EXPECT_TRUE(ListingFilesIn(dir_).empty());
  ExpectTerminalUsable();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringListingTest,
                         ::testing::Values(SignalCodeCase{"Sigterm", SIGTERM, 143},
                                           SignalCodeCase{"Sigusr1", SIGUSR1, 128 + SIGUSR1},
                                           SignalCodeCase{"Sigsegv", SIGSEGV, 128 + SIGSEGV}),
                         [](const auto& tested) { return std::string(tested.param.label); });

// ---- signals while a long bill is read ----------------------------------------

class SignalDuringReadTest : public SafetyTest,
                             public ::testing::WithParamInterface<SignalCodeCase> {};

TEST_P(SignalDuringReadTest, EndsTheRunWithoutWaitingForTheRead) {
  // One bill of two million empty lines.
  std::string bytes = Line(Marker("   HUGE BILL"));
  bytes.reserve(bytes.size() + 4'000'000 + 64);
  for (int i = 0; i < 2'000'000; ++i) bytes += "\r\n";
  WriteFile("HUGE.BLL", bytes);
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type("huge");
  ASSERT_TRUE(S().WaitForText(NameFieldColumn, PromptLabelRow, "huge")) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return s.UnreadInput() == 0; }));
  S().Signal(GetParam().number);
  EXPECT_EQ(S().WaitForExit(), GetParam().exitCode) << Screen(S());
  ExpectTerminalUsable();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringReadTest,
                         ::testing::Values(SignalCodeCase{"Sigterm", SIGTERM, 143},
                                           SignalCodeCase{"Sighup", SIGHUP, 129},
                                           SignalCodeCase{"Sigint", SIGINT, 255}),
                         [](const auto& tested) { return std::string(tested.param.label); });

// ---- stops under a job-control shell ----------------------------------------------

const std::string JobShell = REBILL_TEST_BINARY_DIR "/programs/job_shell_program";

struct StopCase {
  const char* label;
  int number;
  bool givenBack;  // the program can give the terminal back (SIGSTOP cannot be caught)
};

class StopTest : public SafetyTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, TheTerminalIsTheShellsWhileStoppedAndTheBillsAfter) {
  WriteFile("JOB.BLL", TwoBills);
  Launch(JobShell, {"REBILL_PRINTER=" + Path("PRINTER.OUT").string(),
                    "JOB_STOP_SIGNAL=" + std::to_string(GetParam().number)});
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenBills("job", {"FIRST BILL", "LINE 2", "LINE 3"}));

  S().Signal(SIGUSR2);  // the shell stops the job
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Output().find("[job stopped]") != std::string::npos;
  })) << Screen(S());
  if (GetParam().givenBack) ExpectTerminalUsable();

  S().Signal(SIGUSR1);  // fg
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.AltScreen() && ShowsBill(s, {"FIRST BILL", "LINE 2", "LINE 3"}) &&
           s.At(1, 1).ch == 218 && s.At(1, 25).ch == 192 &&
           s.Text(25, 28, 52) == " F1 = HELP   ESC to EXIT ";
  })) << Screen(S());
  // Keys arrive one by one again, Enter as Enter: the raw modes are back.
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"SECOND BILL"})) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
  ExpectTerminalUsable();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest,
                         ::testing::Values(StopCase{"Sigtstp", SIGTSTP, true},
                                           StopCase{"Sigttin", SIGTTIN, true},
                                           StopCase{"Sigttou", SIGTTOU, true},
                                           StopCase{"Sigstop", SIGSTOP, false}),
                         [](const auto& tested) { return std::string(tested.param.label); });

}  // namespace
}  // namespace app
