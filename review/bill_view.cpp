// The bill view and its commands. The current bill (buffer lines BillFirst to
// BillEnd - 1 of the reader's page buffer) is shown 17 lines at a time in the
// main window, and the command prompt below it scrolls the bill, prints it on
// "LPT1", saves it by appending it to the save file, moves on to the next bill
// or back to the one before, finds a text (the Find box), or leaves. Console positions here are relative to the console window: the
// main window's interior while a bill is shown, the "Record Saved" box's
// interior while that box is open (or the "in use" box's, in the same
// place, while another program holds the save file). Printer and save file
// get the same line format: 79 characters and CR LF per buffer line.
#include <chrono>
#include <cstdint>
#include <thread>

#include "input/input.h"
#include "platform/console.h"
#include "platform/dos_errors.h"
#include "review/bill_reader.h"
#include "review/bill_view.h"
#include "review/find_box.h"
#include "review/long_step.h"
#include "select/select.h"
#include "windows/windows.h"

namespace {

// The command typed at the bill prompt.
ShortString<255> CommandText;
// False until the first line of the run has gone to the printer / the save file.
bool PrintedOnce = false;
bool SavedOnce = false;
TextFile PrinterFile;
TextFile SaveFile;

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

// While the save file is held elsewhere, it is tried this often; the box
// saying so appears once the wait has lasted InUseNotice.
constexpr std::chrono::milliseconds RetryEvery{50};
constexpr std::chrono::milliseconds InUseNotice{500};

// The "Record Saved" box and the "in use" box: the message box without a footer.
void DefineMessageBox() { DefineWindow(WindowTable[MessageSlot], MessageBox("")); }

// Opens the save file for appending, creating it when missing. False when
// another program holds it: nothing is open then. Any other failure ends the
// run with the run-time error report.
bool OpenSaveFile() {
  OpenAppend(SaveFile);
  if (PendingIoResult() == DosError::FileNotFound) {
    TakeIoResult();
    OpenWrite(SaveFile);
  }
  if (PendingIoResult() == DosError::SharingViolation) {
    TakeIoResult();
    return false;
  }
  IoCheck();
  return true;
}

// The box telling that the save file is in use, in the place and colours of
// "Record Saved".
void ShowInUseBox() {
  DefineMessageBox();
  std::uint8_t status = 0;
  OpenWindow(MessageSlot, status);
  SetTextColour(14);
  SetBackColour(0);
  PlaceCursor(2, 1);
  ShortString<255> OutLine("  ");
  OutLine.append(SaveFileName.view());
  ConsoleWriteChecked(OutLine);
  PlaceCursor(2, 2);
  ConsoleWriteChecked("  is in use by");
  PlaceCursor(2, 3);
  ConsoleWriteChecked("  another program");
  PlaceCursor(2, 4);
  SetTextColour(12);
  ConsoleWriteChecked("  ESC to give up");
}

// Waits until the save file is opened; false when the operator gave up with
// Esc in the "in use" box (nothing open, the box closed again).
bool WaitForSaveFile() {
  const auto start = std::chrono::steady_clock::now();
  bool boxShown = false;
  while (!OpenSaveFile()) {
    if (!boxShown && std::chrono::steady_clock::now() - start >= InUseNotice) {
      ShowInUseBox();
      boxShown = true;
    }
    if (!boxShown) {
      std::this_thread::sleep_for(RetryEvery);
      continue;
    }
    if (EscTyped(static_cast<int>(RetryEvery.count()))) {
      CloseWindow();
      return false;
    }
  }
  if (boxShown) CloseWindow();
  return true;
}

// PgUp: the bill before, shown as a bill is first shown (on the first bill
// nothing moves). Going back over a long stretch of the file shows its
// progress; Esc stops it, and the bill stays as it was.
void GoBack() {
  const BillReader::Place here = Reader.CurrentPlace();
  LongStep step("GOING BACK");
  const bool moved = Reader.ReadPreviousBill([&step](int percent) { return step(percent); });
  if (step.Finish()) {
    Reader.ReturnTo(here);
    return;
  }
  if (moved) ShowBillFrom(Reader.BillFirst);
}

bool FilterKeeps(ViewFilter filter, std::uint8_t c) {
  if (c >= 32 && c <= 126) return true;
  return filter == WideFilter && c >= 128;
}

}  // namespace

void StartBillView() {
  CommandText.clear();
  PrintedOnce = false;
  SavedOnce = false;
}

void ShowBillPage(ViewFilter filter) {
  for (std::int64_t k = Reader.TopLine; k <= Reader.TopLine + ViewRows - 1; ++k) {
    PlaceCursor(ViewColumn, static_cast<std::uint8_t>(k - Reader.TopLine + ViewFirstRow));
    ShortString<255> OutLine;
    const std::uint8_t* columns = Reader.BufferLine(k);
    for (int column = 1; column <= PageColumns; ++column) {
      std::uint8_t c = columns[column - 1];
      if (FilterKeeps(filter, c)) OutLine.push_back(static_cast<char>(c));
    }
    // The row starts at the line's fourth kept character. The row is not
    // cleared: a shorter text leaves the rest of the earlier one standing.
    OutLine.erase(0, 3);
    ConsoleWriteChecked(OutLine);
  }
}

void ShowBillFrom(std::int64_t line) {
  SetTextColour(11);
  SetBackColour(6);
  const std::int64_t lowest = Reader.BillEnd - ViewRows > Reader.BillFirst ? Reader.BillEnd - ViewRows : Reader.BillFirst;
  Reader.TopLine = line < lowest ? line : lowest;
  ShowBillPage(NarrowFilter);
}

void PromptCommand() {
  EscPressed = false;
  CommandText.clear();
  // PgUp (the bill before) and F3 (find) end the field as well.
  EditField(CommandText, CommandColumn, CommandRow, 1, 11, 6,
            MakeKeySet(KeyEnter, KeyUp, KeyDown, KeyPgDn, KeyEsc, KeyPgUp, KeyF3));
  if (LastKey == KeyEsc) EscPressed = true;
  if (CommandText == "s") CommandText = "S";
  if (CommandText == "p") CommandText = "P";
}

void WriteBillLines(TextFile& file, bool& once) {
  for (std::int64_t k = Reader.BillFirst; k <= Reader.BillEnd - 1; ++k) {
    ShortString<255> OutLine;
    const std::uint8_t* columns = Reader.BufferLine(k);
    for (int column = 1; column <= PageColumns; ++column) {
      char c = static_cast<char>(columns[column - 1]);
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

bool SaveBill() {
  BindName(SaveFile, SaveFileName);
  // Another program holding the save file must not leave the operator
  // waiting without a word, nor without a way out.
  SetLockMode(SaveFile, LockTry);
  if (!WaitForSaveFile()) {
    // Given up: nothing written. The box's Esc is the last key and the
    // command is dropped, so the bill stays with its prompt back.
    CommandText.clear();
    LastKey = KeyEsc;
    return false;
  }
  WriteBillLines(SaveFile, SavedOnce);
  CloseText(SaveFile);
  IoCheck();

  DefineMessageBox();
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
  ShortString<255> reply;
  EditField(reply, 16, 4, 1, 11, 0, MakeKeySet(KeyEnter));
  CloseWindow();
  return true;
}

void RunBillCommands() {
  ShowBillFrom(Reader.BillFirst);
  for (;;) {
    PromptCommand();
    // The key that ended the command field; the boxes below have fields of their own.
    const KeyCode endKey = LastKey;
    if (!EscPressed) {
      // A bill that ran to the file's end takes in what was appended since,
      // before it is scrolled, printed or saved, or the view moves past it.
      Reader.FollowGrowth();
      SetTextColour(11);
      SetBackColour(6);
      // Scroll, print and save act independently, in this order: the key
      // that ended the field scrolls, the text typed into it commands.
      if (endKey == KeyDown) {
        Reader.TopLine = Reader.TopLine + 1;
        if (Reader.TopLine + ViewRows - 1 >= Reader.BillEnd) Reader.TopLine = Reader.TopLine - 1;
        ShowBillPage(NarrowFilter);
      }
      if (endKey == KeyUp) {
        Reader.TopLine = Reader.TopLine - 1;
        if (Reader.TopLine < Reader.BillFirst) Reader.TopLine = Reader.BillFirst;
        ShowBillPage(WideFilter);
      }
      if (CommandText == "P") PrintBill();
      // A save given up leaves the bill as it is, whatever key ended the field.
      if (CommandText == "S" && !SaveBill()) continue;
      // After the command: back one bill, shown as a bill is first shown (on
      // the first bill nothing moves), or the Find box.
      if (endKey == KeyPgUp) GoBack();
      if (endKey == KeyF3) FindBill();
    }
    // "S" goes on to the next bill unless the field ended with PgUp or F3,
    // which choose the bill themselves.
    const bool moves = endKey == KeyPgUp || endKey == KeyF3;
    bool nextBill = (endKey == KeyEnter && !(CommandText == "P")) || endKey == KeyPgDn ||
                    (CommandText == "S" && !moves);
    if (nextBill || EscPressed) return;
  }
}
