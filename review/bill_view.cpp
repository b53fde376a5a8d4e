// The bill view and its commands. The current bill (buffer lines BillFirst to
// BillEnd - 1 of the page buffer) is shown 17 lines at a time in the main
// window, and the command prompt below it scrolls the bill, prints it on
// "LPT1", saves it by appending it to the save file, moves on to the next bill
// or leaves. Console positions here are relative to the console window: the
// main window's interior while a bill is shown, the "Record Saved" box's
// interior while that box is open. Printer and save file get the same line
// format: 79 characters and CR LF per buffer line.
#include <cstdint>

#include "input/input.h"
#include "platform/console.h"
#include "review/review.h"
#include "select/select.h"
#include "windows/windows.h"

ShortString<255> CommandText;
ShortString<255> OutLine;
bool PrintedOnce = false;
bool SavedOnce = false;
TextFile PrinterFile;
TextFile SaveFile;

namespace {

// The view: 17 rows from window row 3, each from window column 3.
constexpr std::int64_t ViewRows = 17;
constexpr std::uint8_t ViewColumn = 3;
constexpr std::uint8_t ViewFirstRow = 3;

// The command field on the main window's last row, after "Command: ".
constexpr std::uint8_t CommandColumn = 14;
constexpr std::uint8_t CommandRow = 23;

// Output lines are cut or filled to this many characters before CR LF.
constexpr std::size_t OutputWidth = 79;

constexpr char FormFeed = 12;

// The "Record Saved" box: window slot 4.
constexpr std::uint8_t MessageSlot = 4;

// DOS "file not found": the save file does not exist yet.
constexpr int FileNotFound = 2;

bool FilterKeeps(ViewFilter filter, std::uint8_t c) {
  if (c >= 32 && c <= 126) return true;
  return filter == WideFilter && c >= 128;
}

}  // namespace

void ShowBillPage(ViewFilter filter) {
  for (std::int64_t k = TopLine; k <= TopLine + ViewRows - 1; ++k) {
    PlaceCursor(ViewColumn, static_cast<std::uint8_t>(k - TopLine + ViewFirstRow));
    OutLine.clear();
    for (int column = 1; column <= PageColumns; ++column) {
      std::uint8_t c = PageBuffer(column, k);
      if (FilterKeeps(filter, c)) OutLine.push_back(static_cast<char>(c));
    }
    // The row starts at the line's fourth kept character. The row is not
    // cleared: a shorter text leaves the rest of the earlier one standing.
    OutLine.erase(0, 3);
    ConsoleWriteChecked(OutLine);
  }
}

void PromptCommand() {
  EscPressed = false;
  CommandText.clear();
  EditField(CommandText, CommandColumn, CommandRow, 1, 11, 6,
            MakeKeySet(KeyEnter, KeyUp, KeyDown, KeyPgDn, KeyEsc));
  if (LastKey == KeyEsc) EscPressed = true;
  if (CommandText == "s") CommandText = "S";
  if (CommandText == "p") CommandText = "P";
}

void WriteBillLines(TextFile& file, bool& once) {
  for (std::int64_t k = BillFirst; k <= BillEnd - 1; ++k) {
    OutLine.clear();
    for (int column = 1; column <= PageColumns; ++column) {
      char c = static_cast<char>(PageBuffer(column, k));
      if (c == 0) continue;
      // The run's very first line to this destination goes without form
      // feeds, so the first bill does not begin with an empty page.
      if (c == FormFeed && !once) continue;
      OutLine.push_back(c);
    }
    OutLine.resize(OutputWidth, ' ');
    WriteText(file, OutLine);
    IoCheck();
    WriteLineEnd(file);
    IoCheck();
    once = true;
  }
}

void PrintBill() {
  BindName(PrinterFile, "LPT1");
  OpenWrite(PrinterFile);
  IoCheck();
  WriteBillLines(PrinterFile, PrintedOnce);
  CloseText(PrinterFile);
  IoCheck();
}

void SaveBill() {
  BindName(SaveFile, SaveFileName);
  OpenAppend(SaveFile);
  int result = TakeIoResult();
  if (result == FileNotFound) {
    OpenWrite(SaveFile);
    IoCheck();
  } else if (result != 0) {
    // Any other failure ends the run with the run-time error report. The
    // number was taken to tell "missing" from the rest, so the open is tried
    // once more, leaving its failure pending for IoCheck to report.
    OpenAppend(SaveFile);
    IoCheck();
  }
  WriteBillLines(SaveFile, SavedOnce);
  CloseText(SaveFile);
  IoCheck();

  DefineWindow(WindowTable[MessageSlot], 17, 12, 34, 16, 13, 0, FrameSingle, 0, 7, "", AlignCentre, 13, 7, "",
               AlignCentre, 7, 7);
  std::uint8_t status = 0;
  OpenWindow(MessageSlot, status);
  PlaceCursor(2, 2);
  SetTextColour(14);
  SetBackColour(0);
  ConsoleWriteChecked("  Record Saved");
  PlaceCursor(2, 4);
  SetTextColour(12);
  ConsoleWriteChecked("  Press ENTER ");
  // Only Enter closes the box; what is typed into the field is not used.
  OutLine.clear();
  EditField(OutLine, 16, 4, 1, 11, 0, MakeKeySet(KeyEnter));
  CloseWindow();
}

void RunBillCommands() {
  SetTextColour(11);
  SetBackColour(6);
  TopLine = BillFirst;
  ShowBillPage(NarrowFilter);
  for (;;) {
    PromptCommand();
    if (!EscPressed) {
      SetTextColour(11);
      SetBackColour(6);
      // Scroll, print and save act independently, in this order: the key
      // that ended the field scrolls, the text typed into it commands.
      if (LastKey == KeyDown) {
        TopLine = TopLine + 1;
        if (TopLine + ViewRows - 1 >= BillEnd) TopLine = TopLine - 1;
        ShowBillPage(NarrowFilter);
      }
      if (LastKey == KeyUp) {
        TopLine = TopLine - 1;
        if (TopLine < BillFirst) TopLine = BillFirst;
        ShowBillPage(WideFilter);
      }
      if (CommandText == "P") PrintBill();
      if (CommandText == "S") SaveBill();
    }
    bool nextBill = (LastKey == KeyEnter && !(CommandText == "P")) || LastKey == KeyPgDn || CommandText == "S";
    if (nextBill || EscPressed) return;
  }
}
