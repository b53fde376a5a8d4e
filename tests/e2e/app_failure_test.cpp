// Input and output failures, end to end: a printer that fails ends the run
// with the one-line run-time error report on stderr and its number as exit
// code, quoting the first of what the printer command said however much it
// said; a printer command that writes far more on stderr than that prints
// all the same, and the program keeps no more of it than it quotes; a disk
// that fills while a bill is saved ends it with error 101 and leaves the
// save file exactly as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

using namespace std::chrono_literals;

const std::string TwoBills =
    Lines({Marker("   FIRST BILL"), "   LINE 2", "   LINE 3", Marker("   SECOND BILL"), "   LINE 2",
           std::string{Nul} + "   END OF RUN"});

class FailureTest : public AppTest {
 protected:
  // Opens the billing file and gives the first bill the command letter with Enter.
  void RunCommand(const std::string& letter) {
    ASSERT_NO_FATAL_FAILURE(OpenBills("fail", {"FIRST BILL", "LINE 2"}));
    ASSERT_NO_FATAL_FAILURE(Command(letter));
  }

  // The run ended with the report of error `number` as the only line on stderr.
  void ExpectReport(int code, int number, const std::string& mention = "") {
    EXPECT_EQ(code, number) << Screen(S());
    std::string report = Stderr();
    EXPECT_EQ(report.rfind("Runtime error " + std::to_string(number) + ": ", 0), 0u) << report;
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.find('\n'), report.size() - 1) << report;
    if (!mention.empty()) {
      EXPECT_NE(report.find(mention), std::string::npos) << report;
    }
    EXPECT_FALSE(S().AltScreen());
  }
};

struct PrinterCase {
  const char* label;
  const char* setting;
  const char* mention;  // what the report passes on from the printer
};

class PrinterFailureTest : public FailureTest, public ::testing::WithParamInterface<PrinterCase> {};

TEST_P(PrinterFailureTest, EndsWithTheRunTimeErrorReport) {
  WriteFile("FAIL.BLL", TwoBills);
  ASSERT_NO_FATAL_FAILURE(Start("", {std::string("REBILL_PRINTER=") + GetParam().setting}));
  ASSERT_NO_FATAL_FAILURE(RunCommand("p"));
  int code = S().WaitForExit();
  ASSERT_NO_FATAL_FAILURE(ExpectReport(code, 160, GetParam().mention));
}

INSTANTIATE_TEST_SUITE_P(
    Printers, PrinterFailureTest,
    ::testing::Values(
        PrinterCase{"CommandFails", "|exit 3", "status 3"},
        PrinterCase{"CommandComplains", "|cat >/dev/null; echo printer out of paper >&2; exit 1",
                    "printer out of paper"},
        // 50 MB more after the first words: those are quoted.
        PrinterCase{"CommandComplainsAtLength",
                    "|echo tray 2 jammed >&2; yes retrying | head -c 50000000 >&2; exit 4",
                    "(tray 2 jammed; retrying; retrying"}),
    [](const ::testing::TestParamInfo<PrinterCase>& tested) {
      return std::string(tested.param.label);
    });

TEST_F(FailureTest, PrinterCommandWritingMuchOnStderrPrintsAndIsKeptSmall) {
  WriteFile("FAIL.BLL", TwoBills);
  ::mkfifo(Path("go.fifo").c_str(), 0600);
  // The command takes the job, writes 100 MB on stderr, and then waits to be let go.
  ASSERT_NO_FATAL_FAILURE(
      Start("", {"REBILL_PRINTER=|echo $PPID > rebill.pid; cat > PRINTER.OUT; "
                 "yes 'job queued' | head -c 100000000 >&2; : > noisy.done; cat go.fifo"}));
  ASSERT_NO_FATAL_FAILURE(RunCommand("p"));
  ASSERT_TRUE(S().WaitFor([&](const Session&) { return Exists("noisy.done"); }, 30s))
      << Screen(S()) << Stderr();

  // Nothing the program holds open has grown with what was written. Files
  // it only inherited from whoever runs the tests (a test runner's log, say,
  // which grows as it likes) are not its own: the test holds them too.
  std::set<std::pair<dev_t, ino_t>> inherited;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    struct stat st;
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      inherited.insert({st.st_dev, st.st_ino});
  }
  const std::string pid = ReadFile("rebill.pid");
  ASSERT_FALSE(pid.empty());
  const fs::path fds = "/proc/" + pid.substr(0, pid.find('\n')) + "/fd";
  int looked = 0;
  for (const auto& entry : fs::directory_iterator(fds)) {
    struct stat st;
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (inherited.count({st.st_dev, st.st_ino}) != 0) continue;
    ++looked;
    EXPECT_LT(st.st_size, 1 << 20) << fs::read_symlink(entry.path());
  }
  EXPECT_GT(looked, 0) << "the billing file at least is open";

  // Let go, the command ends well: the bill was printed, and the run goes on.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int go = -1;
  while (go < 0 && std::chrono::steady_clock::now() < deadline) {
    go = ::open(Path("go.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (go < 0) std::this_thread::sleep_for(5ms);  // between looks, not the check itself
  }
  ASSERT_GE(go, 0) << "the command never waited";
  ::close(go);
  ASSERT_TRUE(WaitForBill({"FIRST BILL", "LINE 2"})) << Screen(S()) << Stderr();
  EXPECT_EQ(Printed(), Out("   FIRST BILL") + Out("   LINE 2") + Out("   LINE 3"));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
  EXPECT_FALSE(S().AltScreen());
  EXPECT_TRUE(S().Cursor().visible);
  EXPECT_TRUE(S().LineMode());
}

TEST_F(FailureTest, DiskFullDuringSaveLeavesTheSaveFileAsItWas) {
  // 300 bytes already saved; the bill needs 3 x 81 more, the limit allows 100.
  std::string earlier;
  for (int i = 0; i < 3; ++i)
    earlier += Out("   EARLIER BILL LINE " + std::to_string(i)) + "\x7f\x7f\x7f";
  ASSERT_EQ(earlier.size(), 252u);
  earlier += Repeat('#', 46) + "\r\n";
  WriteFile("FAIL.BLL", TwoBills);
  WriteFile("FAIL.DBL", earlier);

  ASSERT_NO_FATAL_FAILURE(Start("prlimit --fsize=400 --"));
  ASSERT_NO_FATAL_FAILURE(RunCommand("s"));
  int code = S().WaitForExit();
  ASSERT_NO_FATAL_FAILURE(ExpectReport(code, 101, "FAIL.DBL"));
  EXPECT_EQ(ReadFile("FAIL.DBL"), earlier);
}

TEST_F(FailureTest, SaveFileThatCannotBeAppendedToEndsTheRun) {
  // A folder under the save file's name exists but cannot be opened as a file.
  WriteFile("FAIL.BLL", TwoBills);
  fs::create_directory(Path("FAIL.DBL"));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(RunCommand("s"));
  int code = S().WaitForExit();
  ASSERT_NO_FATAL_FAILURE(ExpectReport(code, 5, "FAIL.DBL"));  // access denied, not "missing"
  EXPECT_TRUE(fs::is_directory(Path("FAIL.DBL")));
}

}  // namespace
}  // namespace app
