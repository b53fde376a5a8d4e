// Naming the print server's queue, and the list of its queues, through the
// private CUPS scheduler (cups_fixture.h) with two printers: the raw queue
// rebilltest, the default destination, and a driverless printer taking PDF.
// The print jobs are started from within the test, as the printer device
// starts them for its caller, with the print helper beside the test program;
// each queue's jobs are counted by the server (lpstat, every job whatever its
// state), so a job that went astray shows at once.
#include <sys/wait.h>

#include "platform/files/print_destinations.h"
#include "platform/files/printer.h"
#include "tests/cups/cups_fixture.h"

namespace app {
namespace {

class DestinationTest : public TwoPrinterTest {
 protected:
  void SetUp() override {
    TwoPrinterTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The helper reads the user's lpoptions as lp does: the test's own, empty.
    const char* home = std::getenv("HOME");
    if (home != nullptr) home_before_ = home;
    setenv("HOME", home_.c_str(), 1);
  }

  void TearDown() override {
    if (home_before_.empty()) {
      unsetenv("HOME");
    } else {
      setenv("HOME", home_before_.c_str(), 1);
    }
    for (const char* name : {"REBILL_PRINTER", "LPDEST"}) unsetenv(name);
    TwoPrinterTest::TearDown();
  }

  // One print job of the first bill for the queue named (empty: the default).
  static IoResult PrintFirstBill(const std::string& queue) {
    PrintJob job;
    IoResult result = StartPrintJob(job, PrintDestination{queue});
    if (!result.Failed()) result = WritePrintJob(job, FirstJob.image);
    if (!result.Failed()) result = FinishPrintJob(job);
    CancelPrintJob(job);
    return result;
  }

  // The jobs the server holds or has held for the queue (every queue's when empty).
  int Jobs(const std::string& queue) {
    std::string listed;
    Tool("lpstat -W all -o " + queue, &listed);
    return static_cast<int>(std::count(listed.begin(), listed.end(), '\n'));
  }

  // The jobs of each queue: the default raw queue's, then the driverless one's.
  std::vector<int> JobsPerQueue() { return {Jobs(Queue), Jobs(Driverless)}; }

  std::string home_before_;
};

struct Route {
  const char* name;
  const char* queue;    // the destination's queue (empty: the default)
  bool printerSetting;  // REBILL_PRINTER names a file
  const char* lands;    // the queue the job reaches (empty: the file)
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class RouteTest : public DestinationTest, public ::testing::WithParamInterface<Route> {};

TEST_P(RouteTest, JobGoesWhereItsDestinationSays) {
  const Route& route = GetParam();
  const std::string file = Path("PRINTER.OUT").string();
  if (route.printerSetting) setenv("REBILL_PRINTER", file.c_str(), 1);
  const IoResult result = PrintFirstBill(route.queue);
  ASSERT_EQ(result.number, 0) << result.detail << Logs();

  const std::string lands = route.lands;
  ASSERT_EQ(JobsPerQueue(), (std::vector<int>{lands == Queue ? 1 : 0, lands == Driverless ? 1 : 0}))
      << Logs();
  if (lands.empty()) {
    EXPECT_EQ(Printed(), FirstJob.image);
    return;
  }
  EXPECT_FALSE(Exists("PRINTER.OUT"));
  const std::vector<std::string> documents = WaitForDocuments(lands, 1);
  ASSERT_EQ(documents.size(), 1u) << Logs();
  // Each in the form its own queue takes: the image for the raw queue, a PDF for the other.
  if (lands == Queue) {
    EXPECT_EQ(ReadFile(documents[0]), FirstJob.image);
  } else {
    CheckPdf(documents[0], FirstJob);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cups, RouteTest,
    ::testing::Values(Route{"NoQueueGoesToTheDefault", "", false, "rebilltest"},
                      Route{"NamedQueueRatherThanTheDefault", "driverless", false, "driverless"},
                      Route{"PrinterSettingOverridesANamedQueue", "driverless", true, ""}),
    [](const ::testing::TestParamInfo<Route>& tested) { return std::string(tested.param.name); });

// rebill --print --printer QUEUE: every bill a job on that queue, none on the default.
TEST_F(DestinationTest, CommandLinePrintsOnTheQueueItNames) {
  WriteFile("TWO.BLL", Bills);
  const std::string command = "cd " + ShellWord(dir_.string()) +
                              " && CUPS_SERVER=" + ShellWord(socket_) +
                              " HOME=" + ShellWord(home_) + " " + ShellWord(Program) +
                              " --bill 1-2 --print --printer " + Driverless +
                              " two </dev/null >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << Stderr();
  const std::vector<std::string> documents = WaitForDocuments(Driverless, 2);
  ASSERT_EQ(documents.size(), 2u) << Logs();
  CheckPdf(documents[0], FirstJob);
  CheckPdf(documents[1], SecondJob);
  EXPECT_EQ(JobsPerQueue(), (std::vector<int>{0, 2})) << Logs();
}

TEST_F(DestinationTest, QueueTheServerDoesNotKnowIsNotReadyAndSendsNothing) {
  const IoResult result = PrintFirstBill("nosuchqueue");
  EXPECT_EQ(result.number, 152) << result.detail;
  EXPECT_NE(result.detail.find("\"nosuchqueue\""), std::string::npos) << result.detail;
  EXPECT_EQ(Jobs(""), 0);
}

// A job given up while the helper has it: at the watch's first look, while
// a job larger than the pipe is still being handed over (never queued), or
// once the server lists the job (cancelled while it waits for the printer,
// else left to the printer, which then prints it); the helper ends either way.
class GivenUpTest : public DestinationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GivenUpTest, JobIsCancelledOrLeftToThePrinterAndTheHelperEnds) {
  const bool onceListed = GetParam();
  PrintJob job;
  IoResult result = StartPrintJob(job, PrintDestination{Driverless});
  ASSERT_EQ(result.number, 0) << result.detail;
  pid_t helper = -1;
  job.keepWaiting = [&] {
    helper = job.child;
    if (!onceListed) return false;
    std::string listed;
    Tool("lpstat -o " + Driverless, &listed);
    return listed.empty();
  };
  std::string image = FirstJob.image;
  if (!onceListed) {
    while (image.size() < 3 * 1024 * 1024) image += FirstJob.image;
  }
  result = WritePrintJob(job, image);
  if (!result.Failed()) result = FinishPrintJob(job);
  CancelPrintJob(job);
  ASSERT_GT(helper, 0);
  errno = 0;
  EXPECT_EQ(::kill(helper, 0), -1) << "the print helper is left running";
  EXPECT_EQ(errno, ESRCH);
  ASSERT_NO_FATAL_FAILURE(WaitForIdleQueue(Driverless));
  if (!onceListed) {
    EXPECT_EQ(result.number, PrintStopped) << result.detail;
    EXPECT_EQ(result.detail, "job never queued");
    EXPECT_EQ(Jobs(""), 0);
  }
  switch (result.number) {
    case PrintStopped:
      EXPECT_TRUE(result.detail == "job cancelled" || result.detail == "job never queued")
          << result.detail;
      EXPECT_TRUE(Documents(Driverless).empty()) << Logs();
      break;
    case PrintLeftToPrinter:
    case 0:  // the printer had it all before the watch saw the job
      EXPECT_EQ(WaitForDocuments(Driverless, 1).size(), 1u) << Logs();
      break;
    default:
      ADD_FAILURE() << result.number << ": " << result.detail;
  }
}

INSTANTIATE_TEST_SUITE_P(Cups, GivenUpTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& tested) {
                           return std::string(tested.param ? "OnceListed" : "AtFirstLook");
                         });

struct Listing {
  const char* name;
  std::vector<std::string> commands;  // run against the server first
  const char* lpdest;                 // LPDEST, when not empty
  std::string lines;                  // what rebill-print --destinations writes
};

void PrintTo(const Listing& listing, std::ostream* out) { *out << listing.name; }

class ListingTest : public DestinationTest, public ::testing::WithParamInterface<Listing> {};

// A destination as the helper writes it.
std::string Line(const PrintDestinationInfo& info) {
  static const char* const states[] = {"idle", "processing", "stopped"};
  return info.name + "\t" + states[info.state] + "\t" +
         (info.accepting ? "accepting" : "rejecting") + "\t" + (info.raw ? "raw" : "driverless") +
         "\t" + (info.isDefault ? "default" : "") + "\n";
}

TEST_P(ListingTest, ListShowsEachQueueWithItsStateKindAndTheDefault) {
  const Listing& listing = GetParam();
  for (const std::string& command : listing.commands) ASSERT_NO_FATAL_FAILURE(Tool(command));
  std::string environment;
  if (*listing.lpdest != '\0') {
    setenv("LPDEST", listing.lpdest, 1);
    environment = std::string("LPDEST=") + listing.lpdest + " ";
  }
  std::string written;
  const std::string helper = (fs::path(Program).parent_path() / "rebill-print").string();
  ASSERT_NO_FATAL_FAILURE(Tool(environment + ShellWord(helper) + " --destinations", &written));
  EXPECT_EQ(written, listing.lines);

  std::vector<PrintDestinationInfo> list;
  const IoResult result = ListPrintDestinations(list);
  ASSERT_EQ(result.number, 0) << result.detail;
  std::string read;
  for (const PrintDestinationInfo& info : list) read += Line(info);
  EXPECT_EQ(read, listing.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cups, ListingTest,
    ::testing::Values(Listing{"BothReady",
                              {},
                              "",
                              "driverless\tidle\taccepting\tdriverless\t\n"
                              "rebilltest\tidle\taccepting\traw\tdefault\n"},
                      Listing{"OneStoppedOneRejecting",
                              {"cupsdisable driverless", "cupsreject rebilltest"},
                              "",
                              "driverless\tstopped\taccepting\tdriverless\t\n"
                              "rebilltest\tidle\trejecting\traw\tdefault\n"},
                      Listing{"DefaultOfTheServer",
                              {"lpadmin -d driverless"},
                              "",
                              "driverless\tidle\taccepting\tdriverless\tdefault\n"
                              "rebilltest\tidle\taccepting\traw\t\n"},
                      Listing{"DefaultOfTheUser",
                              {},
                              "driverless",
                              "driverless\tidle\taccepting\tdriverless\tdefault\n"
                              "rebilltest\tidle\taccepting\traw\t\n"}),
    [](const ::testing::TestParamInfo<Listing>& tested) { return std::string(tested.param.name); });

TEST_F(DestinationTest, NoPrintServerGivesNoListButNotReady) {
  setenv("CUPS_SERVER", (cups_ + "/no-server.sock").c_str(), 1);
  std::vector<PrintDestinationInfo> list{PrintDestinationInfo{"stale"}};
  const IoResult result = ListPrintDestinations(list);
  EXPECT_EQ(result.number, 152);
  EXPECT_EQ(
      IoReport(result).rfind("Runtime error 152: device not ready on LPT1 (no print server: ", 0),
      0u)
      << IoReport(result);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace app
