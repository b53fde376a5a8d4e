// The bill view and its commands. The current bill (buffer lines BillFirst to
// BillEnd - 1 of the reader's page buffer) is shown 17 lines at a time in the
// main window, and the command prompt below it scrolls the bill, prints it on
// "LPT1", saves it by appending it to the save file, moves on to the next bill
// or back to the one before, to the first or the last bill, finds a text
// (the Find box, forwards or backwards), shows the help box, or leaves.
// Console positions here are relative to the console window: the main
// window's interior while a bill is shown, the "Record Saved" box's
// interior while that box is open (or the "in use" box's, in the same
// place, while another program holds the save file), the help box's
// (screen columns 11..69, rows 4..21) while it is open. Printer and save file
// get the bill through the bill writer (bills/bill_writer.h), in its line
// format: 79 characters and CR LF per buffer line.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bills/bill_sinks.h"
#include "dialogs/dialogs.h"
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

// The view: 17 rows from window row 3, each from window column 3.
constexpr std::int64_t ViewRows = 17;
constexpr std::uint8_t ViewColumn = 3;
constexpr std::uint8_t ViewFirstRow = 3;
// A row is cut at window column 77, the main window's last.
constexpr std::size_t RowWidth = 77;

// The command field on the main window's last row, after "Command: ".
constexpr std::uint8_t CommandColumn = 14;
constexpr std::uint8_t CommandRow = 23;

// While the save file is held elsewhere, it is tried this often; the box
// saying so appears once the wait has lasted InUseNotice.
constexpr std::chrono::milliseconds RetryEvery{50};
constexpr std::chrono::milliseconds InUseNotice{500};

// The "Record Saved" box and the "in use" box: the message box without a footer.
void DefineMessageBox() { DefineWindow(WindowTable[MessageSlot], MessageBox("")); }

// Opens the save file for appending, creating it when missing. False when
// another program holds it: nothing is open then. Any other failure ends the
// run with the run-time error report.
bool OpenSaveFile(SaveSink& save) {
  const IoResult opened = save.Open();
  if (opened.number == DosError::SharingViolation) return false;
  IoCheck(opened);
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
  ConsoleWrite(OutLine);
  PlaceCursor(2, 2);
  ConsoleWrite("  is in use by");
  PlaceCursor(2, 3);
  ConsoleWrite("  another program");
  PlaceCursor(2, 4);
  SetTextColour(12);
  ConsoleWrite("  ESC to give up");
}

// Waits until the save file is opened; false when the operator gave up with
// Esc in the "in use" box (nothing open, the box closed again).
bool WaitForSaveFile(SaveSink& save) {
  const auto start = std::chrono::steady_clock::now();
  bool boxShown = false;
  while (!OpenSaveFile(save)) {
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

// Moves to another bill by move, a read that may pass a long stretch of the
// file: its progress shows under title, and Esc stops it with the bill as it
// was; a bill moved to is shown as a bill is first shown.
template <class Move>
void MoveByLongRead(const char* title, Move move) {
  const BillReader::Place here = Reader.CurrentPlace();
  LongStep step(title);
  const bool moved = move([&step](int percent) { return step(percent); });
  if (step.Finish()) {
    Reader.ReturnTo(here);
    return;
  }
  if (moved) ShowBillFrom(Reader.BillFirst());
}

// PgUp: the bill before (on the first bill nothing moves).
void GoBack() {
  MoveByLongRead("GOING BACK", [](auto progress) { return Reader.ReadPreviousBill(progress); });
}

// Home: the file's first bill, shown as a bill is first shown (on the first
// bill nothing moves).
void GoFirst() {
  if (Reader.ReadFirstBill()) ShowBillFrom(Reader.BillFirst());
}

// End: the file's last bill (on the last bill nothing moves).
void GoLast() {
  MoveByLongRead("GOING TO LAST BILL", [](auto progress) { return Reader.ReadLastBill(progress); });
}

// The help box: in the free window slot, in the Find box's style, its
// interior on screen columns 11..69, rows 4..21.
constexpr std::uint8_t HelpSlot = 5;
constexpr std::size_t HelpWidth = 55;  // text from interior column 3 to 57

// One row of the help box at window row `row`, from column 3, cut to fit.
void HelpRow(std::uint8_t row, std::uint8_t colour, std::string_view text) {
  PlaceCursor(3, row);
  SetTextColour(colour);
  SetBackColour(1);
  ConsoleWrite(text.substr(0, HelpWidth));
}

// F1: every key of the bill prompt and where the operator is, until any key.
// Counting the bills of a long file shows its progress; Esc stops it, and
// the bill stays as it was without the box.
void ShowHelp() {
  std::int64_t number = 0, total = 0;
  {
    // The count changes nothing of the reader's bill: stopped, nothing is put back.
    LongStep step("COUNTING BILLS");
    const bool counted =
        Reader.CountBills(number, total, [&step](int percent) { return step(percent); });
    if (step.Finish() || !counted) return;
  }
  DefineWindow(WindowTable[HelpSlot], AskingBox(11, 3, 69, 21));
  std::uint8_t status = 0;
  OpenWindow(HelpSlot, status);
  std::string file = "File: ";
  file += BillingFileName.view();
  HelpRow(1, 15, file);
  const std::int64_t billFirst = Reader.BillFirst(), billEnd = Reader.BillEnd();
  const std::int64_t lastShown = std::min(Reader.TopLine + ViewRows - 1, billEnd - 1);
  const std::string where = "Bill " + std::to_string(number) + " of " + std::to_string(total) +
                            ", lines " + std::to_string(Reader.TopLine - billFirst + 1) + "-" +
                            std::to_string(lastShown - billFirst + 1) + " of " +
                            std::to_string(billEnd - billFirst);
  HelpRow(2, 15, where);
  const std::string down(1, static_cast<char>(25)), up(1, static_cast<char>(24));
  const std::string keys[] = {
      "P         print the bill",
      "S         save the bill, then the next bill",
      down + "         scroll down a line",
      up + "         scroll up a line",
      "ENTER     the next bill (after P: the same)",
      "PgDn      the next bill",
      "PgUp      the bill before",
      "Home      the first bill",
      "End       the last bill",
      "F3        find a text, onwards",
      "Shift-F3  find a text, backwards",
      "F1        this help",
      "Ctrl-L    redraw the screen",
      "ESC       leave the program",
  };
  std::uint8_t row = 4;
  for (const std::string& key : keys) HelpRow(row++, 14, key);
  HelpRow(19, 13, "Any key to close");
  std::uint8_t ch = 0;
  bool extended = false;
  KeyCode code = KeyNone;
  ReadKeyCode(ch, extended, code);
  CloseWindow();
}

// The characters of a bill line that reach the screen: the printable ones
// and those of 128 to 255 (frames, accented letters); control characters
// and 127 have no place on a row.
bool ViewHides(std::uint8_t c) { return (c < 32) | (c == 127); }
bool ViewShows(std::uint8_t c) { return !ViewHides(c); }

// The first three shown characters of a line are the printed bill's margin.
constexpr int MarginCharacters = 3;

// Puts into row (room characters) what line (PageColumns characters) shows,
// from its fourth shown character on, as far as there is room; the number
// put. A line with nothing to leave out (the usual case) goes as one block,
// any other block by block between the characters left out.
std::size_t ShownPart(const std::uint8_t* line, char* row, std::size_t room) {
  std::uint8_t hidden = 0;  // bytewise, so that the look at the whole line runs 16 bytes at a time
  for (int column = 0; column < PageColumns; ++column)
    hidden |= static_cast<std::uint8_t>(ViewHides(line[column]));
  if (hidden == 0) {
    const std::size_t n = std::min<std::size_t>(PageColumns - MarginCharacters, room);
    std::memcpy(row, line + MarginCharacters, n);
    return n;
  }
  std::size_t put = 0;
  int skip = MarginCharacters;
  for (int column = 0; column < PageColumns && put < room;) {
    int end = column;
    while (end < PageColumns && ViewShows(line[end])) ++end;
    const int dropped = std::min(skip, end - column);
    skip -= dropped;
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(end - column - dropped), room - put);
    std::memcpy(row + put, line + column + dropped, n);
    put += n;
    column = end + 1;  // past the character left out
  }
  return put;
}

}  // namespace

void StartBillView() {
  CommandText.clear();
  PrintedOnce = false;
  SavedOnce = false;
}

void ShowBillPage() {
  SetTextColour(11);
  SetBackColour(6);
  // Every row is written whole, from window column 1 to RowWidth, so that
  // nothing of an earlier bill, scroll position or neighbouring row stays.
  // A row spans the main window's width: written one after another from the
  // first row, each wraps onto the next, so the rows go in one write.
  std::array<char, ViewRows * RowWidth> rows;
  rows.fill(' ');
  for (std::int64_t row = 0; row < ViewRows; ++row) {
    const std::int64_t k = Reader.TopLine + row;
    // Rows below the bill's last line stay blank: the next bill's first line
    // is not part of this bill.
    if (Reader.InBill(k)) {
      ShownPart(Reader.BufferLine(k), rows.data() + row * RowWidth + ViewColumn - 1,
                RowWidth - (ViewColumn - 1));
    }
  }
  PlaceCursor(1, ViewFirstRow);
  ConsoleWrite(std::string_view(rows.data(), rows.size()));
}

void ShowBillFrom(std::int64_t line) {
  SetTextColour(11);
  SetBackColour(6);
  // A bill that goes on for a page below line needs no end: the page shows
  // from line. Otherwise it ends within a page of it, where it is soon found.
  if (line >= Reader.BillFirst() && Reader.InBill(line + ViewRows - 1)) {
    Reader.TopLine = line;
  } else {
    const std::int64_t billFirst = Reader.BillFirst(), billEnd = Reader.BillEnd();
    const std::int64_t lowest = billEnd - ViewRows > billFirst ? billEnd - ViewRows : billFirst;
    Reader.TopLine = line < lowest ? line : lowest;
  }
  ShowBillPage();
}

void PromptCommand() {
  EscPressed = false;
  CommandText.clear();
  // PgUp (the bill before), Home and End (the first and the last bill), F3
  // and Shift-F3 (find forwards and backwards) and F1 (help) end the field as well.
  EditField(CommandText, CommandColumn, CommandRow, 1, 11, 6,
            MakeKeySet(KeyEnter, KeyUp, KeyDown, KeyPgDn, KeyEsc, KeyPgUp, KeyF3, KeyShiftF3,
                       KeyHome, KeyEnd, KeyF1));
  if (LastKey == KeyEsc) EscPressed = true;
  if (CommandText == "s") CommandText = "S";
  if (CommandText == "p") CommandText = "P";
}

LineSource CurrentBillLines() {
  return {Reader.BillFirst(), Reader.BillEnd(),
          [](std::int64_t line) { return Reader.BufferLine(line); }};
}

void PrintBill() { IoCheck(PrintBillLines(CurrentBillLines(), PrintedOnce)); }

bool SaveBill() {
  // Another program holding the save file must not leave the operator
  // waiting without a word, nor without a way out.
  SaveSink save(SaveFileName.view(), LockTry);
  if (!WaitForSaveFile(save)) {
    // Given up: nothing written. The box's Esc is the last key and the
    // command is dropped, so the bill stays with its prompt back.
    CommandText.clear();
    LastKey = KeyEsc;
    return false;
  }
  IoCheck(WriteBill(save, CurrentBillLines(), SavedOnce));
  IoCheck(save.Finish());

  DefineMessageBox();
  std::uint8_t status = 0;
  OpenWindow(MessageSlot, status);
  PlaceCursor(2, 2);
  SetTextColour(14);
  SetBackColour(0);
  ConsoleWrite("  Record Saved");
  PlaceCursor(2, 4);
  SetTextColour(12);
  ConsoleWrite("  Press ENTER ");
  // Only Enter closes the box; what is typed into the field is not used.
  ShortString<255> reply;
  EditField(reply, 16, 4, 1, 11, 0, MakeKeySet(KeyEnter));
  CloseWindow();
  return true;
}

void RunBillCommands() {
  ShowBillFrom(Reader.BillFirst());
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
        // Only a line of the bill below the page lets it move (the bill's end is not needed).
        if (!Reader.InBill(Reader.TopLine + ViewRows - 1)) Reader.TopLine = Reader.TopLine - 1;
        ShowBillPage();
      }
      if (endKey == KeyUp) {
        Reader.TopLine = Reader.TopLine - 1;
        if (Reader.TopLine < Reader.BillFirst()) Reader.TopLine = Reader.BillFirst();
        ShowBillPage();
      }
      if (CommandText == "P") PrintBill();
      // A save given up leaves the bill as it is, whatever key ended the field.
      if (CommandText == "S" && !SaveBill()) continue;
      // After the command: back one bill, the first or the last bill, shown
      // as a bill is first shown (where there is no such bill nothing
      // moves), or the Find box.
      if (endKey == KeyPgUp) GoBack();
      if (endKey == KeyHome) GoFirst();
      if (endKey == KeyEnd) GoLast();
      if (endKey == KeyF3 || endKey == KeyShiftF3) {
        if (const std::optional<std::int64_t> line = FindBill(endKey == KeyShiftF3))
          ShowBillFrom(*line);
      }
      if (endKey == KeyF1) ShowHelp();
    }
    // "S" goes on to the next bill unless the field ended with a key that
    // chooses the bill itself, or with F1, after which the bill stays.
    const bool moves = endKey == KeyPgUp || endKey == KeyF3 || endKey == KeyShiftF3 ||
                       endKey == KeyHome || endKey == KeyEnd || endKey == KeyF1;
    bool nextBill = (endKey == KeyEnter && !(CommandText == "P")) || endKey == KeyPgDn ||
                    (CommandText == "S" && !moves);
    if (nextBill || EscPressed) return;
  }
}
