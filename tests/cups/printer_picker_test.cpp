// F4, the printer picker, through the private CUPS scheduler (cups_fixture.h)
// with two printers: the raw queue rebilltest, the default destination, and
// a driverless printer taking PDF, stopped. The list shows both with their
// state and kind, the default marked and highlighted; the queue chosen is
// the one P prints on for the rest of the run, named in the help box, and a
// message on the frame names it after P until the next key.
#include "tests/cups/cups_fixture.h"

namespace app {
namespace {

// The F4 box's rows on the screen: the list from row 7, column 7.
constexpr int ListRow = 7, ListColumn = 7;

class PrinterPickerTest : public TwoPrinterTest {
 protected:

  // F4, and the list of the two queues, the one at `highlighted` (0 or 1) in black on grey.
  void OpenPicker(int highlighted, const std::string& driverlessState) {
    S().Press(Key::F4);
    // Name, state and kind in columns of 24 and 24 characters.
    const auto row = [](std::string name, std::string state, const std::string& kind) {
      name.resize(24, ' ');
      state.resize(24, ' ');
      return name + state + kind;
    };
    const std::string first = row("  driverless", driverlessState, "driverless");
    const std::string second = row("* rebilltest", "ready", "raw");
    ASSERT_TRUE(S().WaitFor([&](const Session& s) {
      return s.Text(5, 7, 24) == "CHOOSE THE PRINTER" &&
             e2e::Trimmed(s.Text(ListRow, ListColumn, ListColumn + 66)) == first &&
             e2e::Trimmed(s.Text(ListRow + 1, ListColumn, ListColumn + 66)) == second &&
             s.Text(18, 7, 34) == "\x18 \x19 to MOVE, ENTER to CHOOSE" &&
             s.Text(20, 7, 18) == "ESC to CLOSE";
    })) << Screen(S()) << Logs();
    EXPECT_TRUE(RowColours(S(), ListRow + highlighted, ListColumn, ListColumn + 66, 0, 7));
    EXPECT_TRUE(RowColours(S(), ListRow + 1 - highlighted, ListColumn, ListColumn + 66, 14, 1));
  }

  // P and Enter; the bill stays.
  void Print() {
    ASSERT_NO_FATAL_FAILURE(Command("p", Key::Enter, "FIRST BILL"));
  }
};

TEST_F(PrinterPickerTest, TheQueueChosenIsTheOneEveryPrintGoesTo) {
  ASSERT_NO_FATAL_FAILURE(Tool("cupsdisable " + Driverless));
  ASSERT_NO_FATAL_FAILURE(StartWithSpooler());
  ASSERT_NO_FATAL_FAILURE(OpenPicker(1, "stopped"));
  // Up to the driverless printer, Enter chooses it.
  S().Press(Key::Up);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return RowColours(s, ListRow, 7, 73, 0, 7); }))
      << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"FIRST BILL"})) << Screen(S());
  // The help box names it.
  S().Press(Key::F1);
  ASSERT_TRUE(S().WaitForText(13, 4, "Printer: driverless")) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"FIRST BILL"})) << Screen(S());
  // P prints there (the stopped printer keeps the job in its queue, which a
  // box says until Enter), and the frame says so until the next key.
  ASSERT_NO_FATAL_FAILURE(Command("p"));
  ASSERT_TRUE(WaitForPrintOutcome("Job QUEUED, not printed yet",
                                  "left queued: the printer is stopped"))
      << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitForText(2, 25, " Printed on driverless, waiting ")) << Screen(S());
  std::string jobs;
  ASSERT_NO_FATAL_FAILURE(Tool("lpstat -W all -o " + Driverless, &jobs));
  EXPECT_EQ(std::count(jobs.begin(), jobs.end(), '\n'), 1) << jobs;
  ASSERT_NO_FATAL_FAILURE(Tool("lpstat -W all -o " + Queue, &jobs));
  EXPECT_EQ(jobs, "");
  // The picker opens on the queue chosen.
  ASSERT_NO_FATAL_FAILURE(OpenPicker(0, "stopped"));
  S().Press(Key::Esc);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return ShowsBill(s, {"FIRST BILL"}) && s.At(5, 4).ch != 201 && s.At(3, 25).ch == 196;
  })) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
}

TEST_F(PrinterPickerTest, EscChangesNothingAndPPrintsOnTheDefault) {
  ASSERT_NO_FATAL_FAILURE(StartWithSpooler());
  ASSERT_NO_FATAL_FAILURE(OpenPicker(1, "ready"));
  S().Press(Key::Up);
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForBill({"FIRST BILL"})) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(Print());
  ASSERT_TRUE(S().WaitForText(2, 25, " Printed on default ")) << Screen(S());
  const std::vector<std::string> documents = WaitForDocuments(Queue, 1);
  ASSERT_EQ(documents.size(), 1u) << Logs();
  EXPECT_EQ(ReadFile(documents[0]), FirstJob.image);
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
}

TEST_F(PrinterPickerTest, ThePrinterCommandInUseIsSaidInsteadOfTheList) {
  ASSERT_NO_FATAL_FAILURE(StartWithSpooler({"REBILL_PRINTER=" + Path("PRINTER.OUT").string()}));
  S().Press(Key::F4);
  ASSERT_TRUE(S().WaitForText(7, 7, "The printer command is in use: REBILL_PRINTER is set to"))
      << Screen(S());
  EXPECT_EQ(S().Text(8, 7, 26), Path("PRINTER.OUT").string().substr(0, 20));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"FIRST BILL"})) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
}

}  // namespace
}  // namespace app
