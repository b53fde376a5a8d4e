// Input and output failures, end to end: a printer that fails ends the run
// with the one-line run-time error report on stderr and its number as exit
// code; a disk that fills while a bill is saved ends it with error 101 and
// leaves the save file exactly as it was.
#include <string>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

const std::string TwoBills = Lines({Marker("   FIRST BILL"), "   LINE 2", "   LINE 3", Marker("   SECOND BILL"),
                                    "   LINE 2", std::string{Nul} + "   END OF RUN"});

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
    ::testing::Values(PrinterCase{"CommandFails", "|exit 3", "status 3"},
                      PrinterCase{"CommandComplains", "|cat >/dev/null; echo printer out of paper >&2; exit 1",
                                  "printer out of paper"}),
    [](const ::testing::TestParamInfo<PrinterCase>& info) { return std::string(info.param.label); });

TEST_F(FailureTest, DiskFullDuringSaveLeavesTheSaveFileAsItWas) {
  // 300 bytes already saved; the bill needs 3 x 81 more, the limit allows 100.
  std::string earlier;
  for (int i = 0; i < 3; ++i) earlier += Out("   EARLIER BILL LINE " + std::to_string(i)) + "\x7f\x7f\x7f";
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
