// The printer device LPT1 (PrinterOutput): jobs to a file and to a command,
// and the errors a printer that cannot be reached or refuses a job gives,
// with the refusal's own words in the report, named LPT1; a command that
// writes far more on stderr than the report quotes; the list of queues
// without the print helper. Jobs through the print server and its list are
// tested against a real one (tests/cups).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "platform/files/printer.h"
#include "platform/files/printer_output.h"
#include "platform/runtime/runtime.h"
#include "platform/files/print_destinations.h"
#include "tests/platform/file_test_support.h"

using file_test::Exists;
using file_test::ReadFile;
using file_test::RunInChild;
using file_test::ScopedEnv;
using file_test::ScratchFolder;
using file_test::WriteFile;

namespace {

// A bill's lines as the print command sends them: form feed, code page 437 frame characters.
const std::string FirstLine = "\x0c" "\xda\xc4\xc4\xbf INVOICE" + std::string(66, ' ');
const std::string SecondLine = std::string(79, '=');

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureExitsForTesting(true);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
  }

  // One print job of the given lines; the first error number met (0 for none).
  static int PrintJob(const std::vector<std::string>& lines) {
    PrinterOutput lpt1;
    static_cast<void>(lpt1.Start());
    for (const std::string& line : lines) static_cast<void>(lpt1.Write(line + "\r\n"));
    return lpt1.Finish().number;
  }

  ScratchFolder folder;
};

TEST_F(PrinterTest, FileGetsEachJobAppended) {
  std::string out = folder / "printer.out";
  ScopedEnv printer("REBILL_PRINTER", out);
  ASSERT_EQ(PrintJob({FirstLine, SecondLine}), 0);
  ASSERT_EQ(PrintJob({SecondLine}), 0);
  EXPECT_EQ(ReadFile(out), FirstLine + "\r\n" + SecondLine + "\r\n" + SecondLine + "\r\n");
}

TEST_F(PrinterTest, WritesGoOutAtOnce) {
  std::string out = folder / "printer.out";
  ScopedEnv printer("REBILL_PRINTER", out);
  PrinterOutput lpt1;
  ASSERT_EQ(lpt1.Start().number, 0);
  ASSERT_EQ(lpt1.Write("x").number, 0);
  EXPECT_EQ(ReadFile(out), "x");
  EXPECT_EQ(lpt1.Finish().number, 0);
}

TEST_F(PrinterTest, PathThatCannotBeOpenedIsNotReady) {
  ScopedEnv printer("REBILL_PRINTER", folder / "no-such-folder/printer");
  EXPECT_EQ(PrintJob({"x"}), 152);
  ScopedEnv device("REBILL_PRINTER", "/dev/no-such-printer");
  EXPECT_EQ(PrintJob({"x"}), 152);
  EXPECT_FALSE(Exists("/dev/no-such-printer"));
}

TEST_F(PrinterTest, FailedWriteIsWriteFault) {
  ScopedEnv printer("REBILL_PRINTER", "/dev/full");
  EXPECT_EQ(PrintJob({"x"}), 160);
}

TEST_F(PrinterTest, CommandGetsTheJobOnItsInput) {
  std::string out = folder / "piped.out";
  ScopedEnv printer("REBILL_PRINTER", "| cat >> '" + out + "'");
  ASSERT_EQ(PrintJob({FirstLine, SecondLine}), 0);
  EXPECT_EQ(ReadFile(out), FirstLine + "\r\n" + SecondLine + "\r\n");
}

TEST_F(PrinterTest, JobWithNothingToPrintRunsNothing) {
  std::string marker = folder / "ran";
  ScopedEnv printer("REBILL_PRINTER", "|touch '" + marker + "'; cat > /dev/null");
  EXPECT_EQ(PrintJob({}), 0);
  EXPECT_FALSE(Exists(marker));
}

TEST_F(PrinterTest, CommandThatRefusesTheJobIsWriteFault) {
  ScopedEnv printer("REBILL_PRINTER", "|cat > /dev/null; echo 'printer jammed' >&2; exit 3");
  file_test::ChildResult child = RunInChild([] {
    PrinterOutput lpt1;
    IoCheck(lpt1.Start());
    IoCheck(lpt1.Write("a line\r\n"));
    IoCheck(lpt1.Finish());
  });
  EXPECT_EQ(child.exitCode, 160);
  EXPECT_EQ(child.err, "Runtime error 160: device write fault on LPT1 (printer jammed)\n");
}

TEST_F(PrinterTest, CommandThatStopsReadingIsWriteFault) {
  // The command ends without reading: the job's writes meet a closed pipe.
  ScopedEnv printer("REBILL_PRINTER", "|echo 'offline' >&2; exit 1");
  std::vector<std::string> lines(2000, SecondLine);
  EXPECT_EQ(PrintJob(lines), 160);
}

struct NoisyCase {
  const char* label;
  const char* command;  // the printer command; JOB stands for the file the job goes to
  int number;           // the job's result
  const char* quoted;   // how the report's detail begins ("" for no report)
};

class NoisyPrinterTest : public PrinterTest, public ::testing::WithParamInterface<NoisyCase> {};

// 30 MB on stderr, before, after or instead of taking the job: the command is
// never held up by it, and no more of it is kept than the report quotes.
TEST_P(NoisyPrinterTest, StderrIsKeptOnlyAsFarAsTheReportQuotes) {
  std::string job;
  for (int line = 0; line < 3000; ++line) job += SecondLine + "\r\n";  // more than a pipe holds
  std::string command = GetParam().command;
  const std::string out = folder / "job.out";
  if (std::size_t at = command.find("JOB"); at != std::string::npos)
    command.replace(at, 3, "'" + out + "'");
  ScopedEnv printer("REBILL_PRINTER", "|" + command);

  ::PrintJob printJob;
  ASSERT_EQ(StartPrintJob(printJob).number, 0);
  IoResult written = WritePrintJob(printJob, job);
  IoResult result = written.number != 0 ? written : FinishPrintJob(printJob);
  EXPECT_EQ(result.number, GetParam().number) << result.detail;
  EXPECT_EQ(result.detail.rfind(GetParam().quoted, 0), 0u) << result.detail.substr(0, 200);
  EXPECT_EQ(printJob.errorText.size(), PrintErrorsKept);
  if (GetParam().number == 0) {
    EXPECT_EQ(ReadFile(out), job);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NoisyPrinterTest,
    ::testing::Values(NoisyCase{"NoiseBeforeTakingTheJob",
                                "yes 'warming up' | head -c 30000000 >&2; cat > JOB", 0, ""},
                      NoisyCase{"NoiseAfterTakingTheJob",
                                "cat > JOB; yes 'job queued' | head -c 30000000 >&2", 0, ""},
                      NoisyCase{"NoiseThenRefusal",
                                "echo 'tray 2 jammed' >&2; yes 'retrying' | head -c 30000000 >&2; "
                                "cat > /dev/null; exit 4",
                                160, "tray 2 jammed; retrying; retrying"},
                      NoisyCase{"NoiseWithoutReading",
                                "echo 'offline' >&2; yes 'offline' | head -c 30000000 >&2; exit 1",
                                160, "offline; offline"}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST_F(PrinterTest, CommandThatCannotRunIsNotReady) {
  ScopedEnv printer("REBILL_PRINTER", "|no-such-printer-command-here");
  EXPECT_EQ(PrintJob({"x"}), 152);
}

TEST_F(PrinterTest, ChildGetsDefaultSignalsAndNoTerminalOutput) {
  // The test ignores SIGPIPE and SIGXFSZ; a printer's child must not inherit that.
  // (Only the ordinary signals 1 to 31 count: the C library's own may be ignored.)
  const std::string record = folder / "job";
  ScopedEnv printer("REBILL_PRINTER",
                    "|grep SigIgn /proc/$$/status > '" + record + ".ignored'; cat > '" + record +
                        ".input'; echo 'request id is fake-1'; echo 'queued' >&2");
  file_test::ChildResult child = RunInChild([] {
    PrinterOutput lpt1;
    static_cast<void>(lpt1.Start());
    static_cast<void>(lpt1.Write(FirstLine + "\r\n"));
    IoCheck(lpt1.Finish());
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.out, "");  // the child's own messages never reach the terminal
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(ReadFile(record + ".input"), FirstLine + "\r\n");
  std::string ignored = ReadFile(record + ".ignored");
  ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7fffffffULL, 0u) << ignored;
}

TEST_F(PrinterTest, PrintHelperMissingIsNotReady) {
  // The test program has no print helper beside it.
  unsetenv("REBILL_PRINTER");
  file_test::ChildResult child = RunInChild([] {
    PrinterOutput lpt1;
    IoCheck(lpt1.Start());
  });
  EXPECT_EQ(child.exitCode, 152);
  EXPECT_NE(child.err.find("rebill-print"), std::string::npos) << child.err;
}

TEST_F(PrinterTest, DestinationListWithoutThePrintHelperIsNotReady) {
  // The test program has no print helper beside it.
  std::vector<PrintDestinationInfo> list{PrintDestinationInfo{"stale"}};
  const IoResult result = ListPrintDestinations(list);
  EXPECT_EQ(result.number, 152);
  EXPECT_EQ(
      IoReport(result).rfind("Runtime error 152: device not ready on LPT1 (rebill-print: ", 0), 0u)
      << IoReport(result);
  EXPECT_TRUE(list.empty());
}

}  // namespace
