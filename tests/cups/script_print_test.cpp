// rebill --print through the private CUPS scheduler (cups_fixture.h): the
// bills a command line prints reach the default destination as the jobs P
// sends for them, one job per bill, raw or as a PDF of the same pages; each
// job named after its bill, with the user's lpoptions for its destination
// and the copies asked for on top of them.
#include "tests/cups/cups_fixture.h"

namespace app {
namespace {

struct ScriptDelivery {
  const char* name;
  Printer printer;  // the default destination's
  bool pdf;         // the printer receives PDF (else the raw image)
};

class ScriptPrintTest : public CupsPrintTest,
                        public ::testing::WithParamInterface<ScriptDelivery> {};

TEST_P(ScriptPrintTest, EachChosenBillIsAJobAsPPrintsIt) {
  ASSERT_NO_FATAL_FAILURE(UseDefault(GetParam().printer));
  if (IsSkipped()) return;
  WriteFile("TWO.BLL", Bills);
  const std::string command = "cd " + ShellWord(dir_.string()) +
                              " && CUPS_SERVER=" + ShellWord(socket_) +
                              " HOME=" + ShellWord(home_) + " " + ShellWord(Program) +
                              " --bill 1-2 --print two </dev/null >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
  EXPECT_EQ(ReadFile("stdout.txt"), "");

  const std::vector<Job> jobs{FirstJob, SecondJob};
  const std::vector<std::string> documents = WaitForDocuments(default_, jobs.size());
  ASSERT_EQ(documents.size(), jobs.size()) << Logs();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE("job " + std::to_string(i + 1) + ": " + documents[i]);
    if (GetParam().pdf) {
      CheckPdf(documents[i], jobs[i]);
    } else {
      EXPECT_EQ(ReadFile(documents[i]), jobs[i].image);
    }
  }
}

// A bill of 30 form pages on a printer that takes PWG raster alone: the run
// follows the job while the printer takes it, page after page, and ends well
// once the printer has it all, with every page printed.
class LongJobTest : public CupsPrintTest {};

TEST_F(LongJobTest, ThirtyPageBillOnARasterPrinterIsFollowedToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(UseDefault(Printer::Raster));
  if (IsSkipped()) return;
  std::vector<std::string> lines{Marker("   LONG BILL")};
  for (int page = 1; page <= 30; ++page) {
    lines.push_back((page == 1 ? std::string() : FF) + "   PAGE " + std::to_string(page));
    for (int line = 0; line < 20; ++line) lines.push_back("   line " + std::to_string(line));
  }
  lines.push_back(std::string{Nul} + "END");
  WriteFile("LONG.BLL", Lines(lines));
  const std::string command = "cd " + ShellWord(dir_.string()) +
                              " && CUPS_SERVER=" + ShellWord(socket_) +
                              " HOME=" + ShellWord(home_) + " " + ShellWord(Program) +
                              " --bill 1 --print long </dev/null >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
  const std::vector<std::string> documents = WaitForDocuments(default_, 1);
  ASSERT_EQ(documents.size(), 1u) << Logs();
  EXPECT_EQ(PwgRasterPages(ReadFile(documents[0])), 30);
}

INSTANTIATE_TEST_SUITE_P(Cups, ScriptPrintTest,
                         ::testing::Values(ScriptDelivery{"RawQueue", Printer::Raw, false},
                                           ScriptDelivery{"PdfPrinter", Printer::Pdf, true}),
                         [](const ::testing::TestParamInfo<ScriptDelivery>& tested) {
                           return std::string(tested.param.name);
                         });

// With the print server stopped the words say so, and where it was looked
// for, rather than that no destination exists; nothing is printed.
class ScriptServerTest : public CupsPrintTest {};

TEST_F(ScriptServerTest, NoPrintServerRunningIsSaidAsSuch) {
  WriteFile("TWO.BLL", Bills);
  Stop(daemons_.front());
  for (const std::string& printer : {std::string(), std::string(" --printer ") + Queue}) {
    SCOPED_TRACE(printer);
    const std::string command = "cd " + ShellWord(dir_.string()) +
                                " && CUPS_SERVER=" + ShellWord(socket_) +
                                " HOME=" + ShellWord(home_) + " " + ShellWord(Program) +
                                " --bill 1 --print" + printer +
                                " two </dev/null >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5) << Stderr();  // a print that failed
    EXPECT_NE(Stderr().find("rebill: Runtime error 152: device not ready on LPT1 (no print server running (looked for at " + socket_ + ")"),
              std::string::npos)
        << Stderr();
  }
}

// A bill's job as the raw queue's backend gets it (its PDF when the form is
// forced), with the settings of the user's lpoptions for the queue and the
// command line's copies.
struct JobSetting {
  const char* name;
  const char* lpoptions;                // the queue's line in ~/.cups/lpoptions, after its name
  std::vector<std::string> arguments;   // before --print
  const char* format;                   // REBILL_PRINT_FORMAT
  const char* copies;                   // the job's copies
  const char* option;                   // among the job's options, when not empty
  const char* pageSize;                 // of the PDF, as pdfinfo gives it, when a PDF
};

void PrintTo(const JobSetting& setting, std::ostream* out) { *out << setting.name; }

class JobSettingTest : public CupsPrintTest, public ::testing::WithParamInterface<JobSetting> {};

TEST_P(JobSettingTest, JobGoesWithTheDestinationsSettingsAndTheBillsName) {
  const JobSetting& setting = GetParam();
  fs::create_directories(fs::path(home_) / ".cups");
  std::ofstream(fs::path(home_) / ".cups" / "lpoptions")
      << "Dest " << Queue << " " << setting.lpoptions << "\n";
  WriteFile("TWO.BLL", Bills);
  std::string command = "cd " + ShellWord(dir_.string()) + " && CUPS_SERVER=" +
                        ShellWord(socket_) + " HOME=" + ShellWord(home_) +
                        " REBILL_PRINT_FORMAT=" + setting.format + " " + ShellWord(Program);
  for (const std::string& a : setting.arguments) command += " " + ShellWord(a);
  command += " --bill 1 --print two </dev/null >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");

  const std::vector<std::string> documents = WaitForDocuments(Queue, 1);
  ASSERT_EQ(documents.size(), 1u) << Logs();
  const std::string title = "TWO.BLL bill 1: FIRST BILL";
  const Delivered job = DeliveredWith(documents[0]);
  EXPECT_EQ(job.title, title);
  EXPECT_EQ(job.copies, setting.copies);
  if (*setting.option != '\0') {
    EXPECT_NE((" " + job.options + " ").find(std::string(" ") + setting.option + " "),
              std::string::npos)
        << job.options;
  }
  if (*setting.pageSize != '\0') {
    std::string info;
    ASSERT_NO_FATAL_FAILURE(Tool("pdfinfo " + ShellWord(documents[0]), &info));
    EXPECT_NE(info.find("Title:           " + title + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find(std::string("Page size:       ") + setting.pageSize + " pts"),
              std::string::npos)
        << info;
    CheckPdf(documents[0], FirstJob);
  } else {
    EXPECT_EQ(ReadFile(documents[0]), FirstJob.image);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cups, JobSettingTest,
    ::testing::Values(
        JobSetting{"CopiesOfLpoptions", "copies=2", {}, "", "2", "", ""},
        JobSetting{"CopiesOfTheCommandLine", "copies=2", {"--copies", "3"}, "", "3", "", ""},
        JobSetting{"SidesOfLpoptions", "sides=two-sided-long-edge", {}, "", "1",
                   "sides=two-sided-long-edge", ""},
        JobSetting{"MediaOfLpoptionsA4", "media=iso_a4_210x297mm", {}, "pdf", "1", "",
                   "595.276 x 841.89"},
        JobSetting{"MediaOfLpoptionsLegal", "media=na_legal_8.5x14in", {}, "pdf", "1", "",
                   "612 x 1008"}),
    [](const ::testing::TestParamInfo<JobSetting>& tested) {
      return std::string(tested.param.name);
    });

}  // namespace
}  // namespace app
