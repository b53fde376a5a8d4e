// rebill --print through the private CUPS scheduler (cups_fixture.h): the
// bills a command line prints reach the default destination as the jobs P
// sends for them, one job per bill, raw or as a PDF of the same pages.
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

INSTANTIATE_TEST_SUITE_P(Cups, ScriptPrintTest,
                         ::testing::Values(ScriptDelivery{"RawQueue", Printer::Raw, false},
                                           ScriptDelivery{"PdfPrinter", Printer::Pdf, true}),
                         [](const ::testing::TestParamInfo<ScriptDelivery>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace app
