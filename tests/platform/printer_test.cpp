// The printer device LPT1: jobs to a file, to a command, and to the spooler
// through a stand-in `lp` first on PATH; and the errors a printer that cannot
// be reached or refuses a job gives, with the refusal's own words in the report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "platform/runtime.h"
#include "platform/text_file.h"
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
    TakeIoResult();
  }
  void TearDown() override { TakeIoResult(); }

  // One print job of the given lines; the first error number met (0 for none).
  static int PrintJob(const std::vector<std::string>& lines, const char* device = "LPT1") {
    TextFile printer;
    BindName(printer, device);
    OpenWrite(printer);
    for (const std::string& line : lines) {
      WriteText(printer, line);
      WriteLineEnd(printer);
    }
    CloseText(printer);
    return TakeIoResult();
  }

  // Puts a stand-in lp into a folder of its own, first on PATH. It records its
  // arguments, its input and the signals it found ignored; with LP_FAIL set it
  // refuses the job as CUPS does for an unknown printer.
  std::string InstallStandInLp() {
    std::string bin = folder / "bin";
    mkdir(bin.c_str(), 0755);
    WriteFile(bin + "/lp",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" > \"$LP_RECORD.args\"\n"
              "grep SigIgn /proc/$$/status > \"$LP_RECORD.ignored\"\n"
              "cat > \"$LP_RECORD.input\"\n"
              "echo 'request id is fake-1 (1 file(s))'\n"
              "if [ -n \"$LP_FAIL\" ]; then\n"
              "  echo 'lp: Error - The printer or class does not exist.' >&2\n"
              "  exit 1\n"
              "fi\n");
    chmod((bin + "/lp").c_str(), 0755);
    return bin + ":/usr/bin:/bin";
  }

  ScratchFolder folder;
};

TEST_F(PrinterTest, FileGetsEachJobAppended) {
  std::string out = folder / "printer.out";
  ScopedEnv printer("REBILL_PRINTER", out);
  ASSERT_EQ(PrintJob({FirstLine, SecondLine}), 0);
  ASSERT_EQ(PrintJob({SecondLine}, "lpt1"), 0);
  EXPECT_EQ(ReadFile(out), FirstLine + "\r\n" + SecondLine + "\r\n" + SecondLine + "\r\n");
}

TEST_F(PrinterTest, WritesGoOutAtOnce) {
  std::string out = folder / "printer.out";
  ScopedEnv printer("REBILL_PRINTER", out);
  TextFile file;
  BindName(file, "LPT1");
  OpenWrite(file);
  WriteText(file, "x");
  EXPECT_EQ(ReadFile(out), "x");
  CloseText(file);
  EXPECT_EQ(TakeIoResult(), 0);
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
    TextFile file;
    BindName(file, "LPT1");
    OpenWrite(file);
    IoCheck();
    WriteText(file, "a line\r\n");
    IoCheck();
    CloseText(file);
    IoCheck();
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

TEST_F(PrinterTest, CommandThatCannotRunIsNotReady) {
  ScopedEnv printer("REBILL_PRINTER", "|no-such-printer-command-here");
  EXPECT_EQ(PrintJob({"x"}), 152);
}

TEST_F(PrinterTest, SpoolerGetsTheRawJob) {
  ScopedEnv path("PATH", InstallStandInLp());
  ScopedEnv record("LP_RECORD", folder / "job");
  unsetenv("REBILL_PRINTER");
  file_test::ChildResult child = RunInChild([] {
    TextFile file;
    BindName(file, "LPT1");
    OpenWrite(file);
    WriteText(file, FirstLine);
    WriteLineEnd(file);
    CloseText(file);
    IoCheck();
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.out, "");  // the spooler's own messages never reach the terminal
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(ReadFile(folder / "job.args"), "-s\n-o\nraw\n-\n");
  EXPECT_EQ(ReadFile(folder / "job.input"), FirstLine + "\r\n");
  // The test ignores SIGPIPE and SIGXFSZ; the spooler must not inherit that.
  // (Only the ordinary signals 1 to 31 count: the C library's own may be ignored.)
  std::string ignored = ReadFile(folder / "job.ignored");
  ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7fffffffULL, 0u) << ignored;
}

TEST_F(PrinterTest, SpoolerRefusalIsReportedInItsOwnWords) {
  ScopedEnv path("PATH", InstallStandInLp());
  ScopedEnv record("LP_RECORD", folder / "job");
  ScopedEnv fail("LP_FAIL", "1");
  unsetenv("REBILL_PRINTER");
  file_test::ChildResult child = RunInChild([] {
    TextFile file;
    BindName(file, "LPT1");
    OpenWrite(file);
    WriteText(file, "x\r\n");
    CloseText(file);
    IoCheck();
  });
  EXPECT_EQ(child.exitCode, 160);
  EXPECT_EQ(child.err,
            "Runtime error 160: device write fault on LPT1 (lp: Error - The printer or class does not exist.)\n");
}

TEST_F(PrinterTest, SpoolerMissingIsNotReady) {
  std::string empty = folder / "empty";
  mkdir(empty.c_str(), 0755);
  ScopedEnv path("PATH", empty);
  unsetenv("REBILL_PRINTER");
  EXPECT_EQ(PrintJob({"x"}), 152);
}

}  // namespace
