// Printing through a real CUPS scheduler, end to end. Each test starts a
// private cupsd that needs no service manager, no network port of its own
// and no change under /etc: its server root, spool, cache, state, log and temporary
// folders lie in a scratch folder, it listens on a Unix socket there
// (CUPS_SERVER points at it), and it runs in the foreground as a child of the
// test, stopped again by its process id. The program runs without
// REBILL_PRINTER: each job goes to the CUPS default destination.
//
// Every queue delivers each job as one file (one "document") into a folder
// of its own, so that a test sees exactly what reached the printer:
// - a raw queue (`-m raw`, the default destination unless a test chooses
//   another) through a small backend of ours, tests/cups/capture_backend;
// - a driverless (IPP Everywhere, `-m everywhere`) queue in front of a
//   simulated printer: ippeveprinter on a loopback port, started for the
//   test (a printer that refused a job stays busy for a long time), taking
//   PDF and PWG raster or PWG raster alone. Its print command,
//   tests/cups/keep_document, keeps each document it receives. ippeveprinter
//   needs a D-Bus system bus even with DNS-SD off, so the test starts a
//   private dbus-daemon for it as well.
// Where CI=true, a scheduler, bus or printer that cannot run here fails the
// test; elsewhere it skips it, saying why.
#include "tests/cups/cups_fixture.h"

namespace app {
namespace {

// The forms a printer receives a job in.
enum class Form { Raw, Pdf, Raster };

struct Delivery {
  const char* name;
  Printer printer;      // the default destination's
  const char* format;   // REBILL_PRINT_FORMAT, when not empty
  Form form;            // what the printer receives
};

void PrintTo(const Delivery& delivery, std::ostream* out) { *out << delivery.name; }

class DeliveryTest : public CupsPrintTest, public ::testing::WithParamInterface<Delivery> {
 protected:
  void SetUp() override {
    CupsPrintTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(UseDefault(GetParam().printer));
  }
};

TEST_P(DeliveryTest, TwoBillsReachTheDefaultDestinationInTheFormItTakes) {
  const Delivery& delivery = GetParam();
  std::vector<std::string> environment;
  if (*delivery.format != '\0')
    environment.push_back(std::string("REBILL_PRINT_FORMAT=") + delivery.format);
  ASSERT_NO_FATAL_FAILURE(StartWithSpooler(environment));
  ASSERT_NO_FATAL_FAILURE(Command("p", Key::Enter, "FIRST BILL"));
  // The printer done with the first job, the second is not queued behind it.
  ASSERT_NO_FATAL_FAILURE(WaitForIdleQueue(default_));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgDn, {"SECOND BILL"}));
  ASSERT_NO_FATAL_FAILURE(Command("p", Key::Enter, "SECOND BILL"));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
  EXPECT_FALSE(Exists("PRINTER.OUT"));

  const std::vector<Job> jobs{FirstJob, SecondJob};
  const std::vector<std::string> documents = WaitForDocuments(default_, jobs.size());
  ASSERT_EQ(documents.size(), jobs.size()) << Logs();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE("job " + std::to_string(i + 1) + ": " + documents[i]);
    const std::string bytes = ReadFile(documents[i]);
    switch (delivery.form) {
      case Form::Raw:
        EXPECT_EQ(bytes, jobs[i].image);
        // Named after its bill: the file, the bill's number and its first words.
        EXPECT_EQ(DeliveredWith(documents[i]).title,
                  i == 0 ? "TWO.BLL bill 1: FIRST BILL" : "TWO.BLL bill 2: SECOND BILL");
        break;
      case Form::Pdf:
        CheckPdf(documents[i], jobs[i]);
        break;
      case Form::Raster:
        EXPECT_EQ(bytes.rfind("RaS2", 0), 0u) << "not PWG raster:\n" << bytes.substr(0, 200);
        EXPECT_EQ(PwgRasterPages(bytes), static_cast<int>(jobs[i].pages.size()));
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cups, DeliveryTest,
    ::testing::Values(Delivery{"RawQueue", Printer::Raw, "", Form::Raw},
                      Delivery{"PdfPrinter", Printer::Pdf, "", Form::Pdf},
                      Delivery{"RasterPrinter", Printer::Raster, "", Form::Raster},
                      Delivery{"RawQueueGivenPdf", Printer::Raw, "pdf", Form::Pdf}),
    [](const ::testing::TestParamInfo<Delivery>& tested) {
      return std::string(tested.param.name);
    });

struct Refusal {
  const char* name;
  Printer printer;      // the default destination's
  const char* format;   // REBILL_PRINT_FORMAT, when not empty
  bool rejecting;       // the queue takes no jobs (cupsreject)
  const char* words;    // what the report quotes, when not empty
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusalTest : public CupsPrintTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  void SetUp() override {
    CupsPrintTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(UseDefault(GetParam().printer));
    if (IsSkipped()) return;
    if (GetParam().rejecting) {
      ASSERT_NO_FATAL_FAILURE(Tool("cupsreject " + default_));
    }
  }
};

TEST_P(RefusalTest, RefusedJobEndsTheRunWithADeviceWriteFault) {
  const Refusal& refusal = GetParam();
  std::vector<std::string> environment;
  if (*refusal.format != '\0')
    environment.push_back(std::string("REBILL_PRINT_FORMAT=") + refusal.format);
  ASSERT_NO_FATAL_FAILURE(StartWithSpooler(environment));
  ASSERT_NO_FATAL_FAILURE(Command("p"));
  EXPECT_EQ(S().WaitForExit(30s), 160) << Screen(S()) << Logs();
  const std::string report = Stderr();
  EXPECT_EQ(report.rfind("Runtime error 160", 0), 0u) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  if (*refusal.words != '\0') {
    EXPECT_NE(report.find(refusal.words), std::string::npos) << report;
  }
  EXPECT_TRUE(Documents(default_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cups, RefusalTest,
    ::testing::Values(Refusal{"QueueNotAccepting", Printer::Raw, "", true,
                              "\"rebilltest\" is not accepting jobs"},
                      Refusal{"RawBytesForAPdfPrinter", Printer::Pdf, "raw", false, ""}),
    [](const ::testing::TestParamInfo<Refusal>& tested) { return std::string(tested.param.name); });

TEST_F(CupsPrintTest, LpdestChoosesTheQueueOverTheServerDefault) {
  const std::string other = "rebillother";
  ASSERT_NO_FATAL_FAILURE(AddQueue(other, Printer::Raw));
  ASSERT_NO_FATAL_FAILURE(StartWithSpooler({"LPDEST=" + other}));
  ASSERT_NO_FATAL_FAILURE(Command("p", Key::Enter, "FIRST BILL"));
  const std::vector<std::string> documents = WaitForDocuments(other, 1);
  ASSERT_EQ(documents.size(), 1u) << Logs();
  EXPECT_EQ(ReadFile(documents[0]), FirstJob.image);
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
  EXPECT_TRUE(Documents(Queue).empty());
}

// A stopped printer holds its jobs: printing is not held up, the operator
// is told that the job waits in the queue, and the job prints, whole, once
// the printer is started again, the program long gone.
TEST_F(CupsPrintTest, JobForAStoppedPrinterWaitsInItsQueue) {
  ASSERT_NO_FATAL_FAILURE(Tool("cupsdisable " + Queue));
  ASSERT_NO_FATAL_FAILURE(StartWithSpooler());
  ASSERT_NO_FATAL_FAILURE(Command("p"));
  ASSERT_TRUE(WaitForPrintOutcome("Job QUEUED, not printed yet",
                                  "left queued: the printer is stopped"))
      << Screen(S());
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"FIRST BILL"}));
  std::string queued;
  ASSERT_NO_FATAL_FAILURE(Tool("lpstat -o " + Queue, &queued));
  EXPECT_NE(queued.find(Queue + "-"), std::string::npos) << queued;
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
  EXPECT_TRUE(Documents(Queue).empty());

  ASSERT_NO_FATAL_FAILURE(Tool("cupsenable " + Queue));
  const std::vector<std::string> documents = WaitForDocuments(Queue, 1);
  ASSERT_EQ(documents.size(), 1u) << Logs();
  EXPECT_EQ(ReadFile(documents[0]), FirstJob.image);
}

}  // namespace
}  // namespace app
