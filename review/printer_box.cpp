// The F4 box and the printer it chooses: the print server's queues listed
// with their state and kind, the default marked, one of them highlighted and
// chosen with Enter for the rest of the run; while REBILL_PRINTER is set, the
// box says that its printer command is in use instead. Positions are
// relative to the console window, the box's interior (screen columns 6..74,
// rows 5..19) while it is open.
#include "review/printer_box.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "input/input.h"
#include "platform/files/print_destinations.h"
#include "platform/terminal/console.h"
#include "windows/windows.h"

namespace {

// The printer P prints on: the print server's default destination until F4 chose a queue.
PrintDestination Chosen;

// True while REBILL_PRINTER names where printed bills go, whatever the queue.
bool PrinterCommandInUse() {
  const char* setting = std::getenv("REBILL_PRINTER");
  return setting != nullptr && *setting != 0;
}

// One queue of the F4 list: its name, state, kind, and the default marked.
std::string DestinationRow(const PrintDestinationInfo& info) {
  std::string row = info.isDefault ? "* " : "  ";
  row += info.name;
  row.resize(24, ' ');
  row += info.state == PrintDestinationInfo::Stopped      ? "stopped"
         : info.state == PrintDestinationInfo::Processing ? "printing"
                                                          : "ready";
  if (!info.accepting) row += ", rejecting jobs";
  row.resize(48, ' ');
  row += info.raw ? "raw" : "driverless";
  return row;
}

// Rows of the F4 box at once, and where its list starts.
constexpr std::size_t PrinterRows = 10;
constexpr std::uint8_t PrinterFirstRow = 3;

}  // namespace

const PrintDestination& ChosenPrinter() { return Chosen; }

// The printer P prints on, as the help box and the frame name it.
std::string PrinterName() {
  if (PrinterCommandInUse())
    return "the printer command (REBILL_PRINTER)";
  return Chosen.IsDefault() ? std::string("the default destination") : Chosen.queue;
}

std::string PrintedWhere() {
  if (PrinterCommandInUse()) return "Printed";
  std::string where = "Printed on " + (Chosen.IsDefault() ? std::string("default") : Chosen.queue);
  // The job waits there when its printer is stopped (a busy printer may be
  // busy with this very job, so that says nothing).
  std::vector<PrintDestinationInfo> list;
  if (!ListPrintDestinations(list).Failed())
    for (const PrintDestinationInfo& info : list)
      if ((Chosen.IsDefault() ? info.isDefault : info.name == Chosen.queue) &&
          info.state == PrintDestinationInfo::Stopped)
        where += ", waiting";
  return where;
}

// F4: the print server's queues, the one P uses highlighted; Up and Down
// move the highlight, Enter chooses that queue for the rest of the run, Esc
// closes with nothing changed. While REBILL_PRINTER is set, the box says that
// its printer command is in use instead, until a key.
void ChoosePrinterBox() {
  DefineWindow(WindowTable[BoxSlot], AskingBox(6, 5, 74, 19, "ESC to CLOSE"));
  std::uint8_t status = 0;
  OpenWindow(BoxSlot, status);
  const auto line = [](std::uint8_t row, std::uint8_t fg, std::uint8_t bg, std::string text) {
    text.resize(67, ' ');
    PlaceCursor(2, row);
    SetTextColour(fg);
    SetBackColour(bg);
    ConsoleWrite(text);
  };
  line(1, 15, 1, "CHOOSE THE PRINTER");
  std::uint8_t ch = 0;
  bool extended = false;
  KeyCode code = KeyNone;
  if (PrinterCommandInUse()) {
    line(3, 14, 1, "The printer command is in use: REBILL_PRINTER is set to");
    line(4, 14, 1, std::getenv("REBILL_PRINTER"));
    line(6, 13, 1, "Any key to close");
    ReadKeyCode(ch, extended, code);
    CloseWindow();
    return;
  }
  std::vector<PrintDestinationInfo> list;
  const IoResult listed = ListPrintDestinations(list);
  if (listed.Failed() || list.empty()) {
    line(3, 14, 1, listed.Failed() ? "No print server answers" : "The print server has no queues");
    if (listed.Failed()) line(4, 14, 1, listed.detail);
    line(6, 13, 1, "Any key to close");
    ReadKeyCode(ch, extended, code);
    CloseWindow();
    return;
  }
  std::size_t at = 0;
  for (std::size_t k = 0; k < list.size(); ++k)
    if (Chosen.IsDefault() ? list[k].isDefault : list[k].name == Chosen.queue) at = k;
  line(2, 13, 1, "  QUEUE                 STATE                   KIND");
  line(PrinterFirstRow + PrinterRows + 1, 13, 1, "\x18 \x19 to MOVE, ENTER to CHOOSE");
  for (;;) {
    const std::size_t first = at / PrinterRows * PrinterRows;
    for (std::size_t r = 0; r < PrinterRows; ++r) {
      const std::size_t k = first + r;
      const auto row = static_cast<std::uint8_t>(PrinterFirstRow + r);
      if (k >= list.size())
        line(row, 14, 1, "");
      else if (k == at)
        line(row, Colour::Black, Colour::LightGrey, DestinationRow(list[k]));
      else
        line(row, 14, 1, DestinationRow(list[k]));
    }
    ReadKeyCode(ch, extended, code);
    if (code == KeyEsc) break;
    if (code == KeyEnter) {
      Chosen.queue = list[at].name;
      break;
    }
    if (code == KeyDown && at + 1 < list.size()) ++at;
    if (code == KeyUp && at > 0) --at;
    if (code == KeyCtrlL) RedrawScreen();
  }
  CloseWindow();
}

