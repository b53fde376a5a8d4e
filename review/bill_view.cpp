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
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bills/bill_file.h"
#include "bills/bill_sinks.h"
#include "dialogs/dialogs.h"
#include "input/input.h"
#include "platform/terminal/console.h"
#include "platform/runtime/dos_errors.h"
#include "review/bill_view.h"
#include "review/find_box.h"
#include "review/long_step.h"
#include "windows/windows.h"

namespace {

// The command typed at the bill prompt.
ShortString<255> CommandText;
// The buffer line shown in the view's first row.
std::int64_t TopLine = 0;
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

// The box telling that the save file (named saveName) is in use, in the
// place and colours of "Record Saved".
void ShowInUseBox(std::string_view saveName) {
  DefineMessageBox();
  std::uint8_t status = 0;
  OpenWindow(MessageSlot, status);
  SetTextColour(14);
  SetBackColour(0);
  PlaceCursor(2, 1);
  ShortString<255> OutLine("  ");
  OutLine.append(saveName);
  ConsoleWrite(OutLine);
  PlaceCursor(2, 2);
  ConsoleWrite("  is in use by");
  PlaceCursor(2, 3);
  ConsoleWrite("  another program");
  PlaceCursor(2, 4);
  SetTextColour(12);
  ConsoleWrite("  ESC to give up");
}

// Waits until the save file (named saveName) is opened; false when the
// operator gave up with Esc in the "in use" box (nothing open, the box closed again).
bool WaitForSaveFile(SaveSink& save, std::string_view saveName) {
  const auto start = std::chrono::steady_clock::now();
  bool boxShown = false;
  while (!OpenSaveFile(save)) {
    if (!boxShown && std::chrono::steady_clock::now() - start >= InUseNotice) {
      ShowInUseBox(saveName);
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
bool MoveByLongRead(BillFile& bills, const char* title, Move move) {
  BillReader& reader = bills.Reader();
  const BillReader::Place here = reader.CurrentPlace();
  LongStep step(title);
  const bool moved = move(reader, [&step](int percent) { return step(percent); });
  if (step.Finish()) {
    reader.ReturnTo(here);
    return true;
  }
  if (moved) ShowBillFrom(bills, reader.BillFirst());
  return true;
}

// PgUp: the bill before (on the first bill nothing moves).
bool GoBack(BillFile& bills) {
  return MoveByLongRead(bills, "GOING BACK", [](BillReader& reader, auto progress) {
    return reader.ReadPreviousBill(progress);
  });
}

// Home: the file's first bill, shown as a bill is first shown (on the first
// bill nothing moves).
bool GoFirst(BillFile& bills) {
  if (bills.Reader().ReadFirstBill()) ShowBillFrom(bills, bills.Reader().BillFirst());
  return true;
}

// End: the file's last bill (on the last bill nothing moves).
bool GoLast(BillFile& bills) {
  return MoveByLongRead(bills, "GOING TO LAST BILL", [](BillReader& reader, auto progress) {
    return reader.ReadLastBill(progress);
  });
}

// The help box: in the bill view's box slot, in the Find box's style, its
// interior on screen columns 11..69, rows 4..21.
constexpr std::size_t HelpWidth = 55;  // text from interior column 3 to 57

// The scroll keys: a line down (only a line of the bill below the page lets
// it move; the bill's end is not needed) or up (never above the bill's
// first line); the rows are drawn again either way.
bool ScrollDown(BillFile& bills) {
  TopLine = TopLine + 1;
  if (!bills.Reader().InBill(TopLine + ViewRows - 1)) TopLine = TopLine - 1;
  ShowBillPage(bills);
  return true;
}
bool ScrollUp(BillFile& bills) {
  TopLine = TopLine - 1;
  if (TopLine < bills.Reader().BillFirst()) TopLine = bills.Reader().BillFirst();
  ShowBillPage(bills);
  return true;
}

// F3 and Shift-F3: the Find box, onwards or backwards; a bill found is shown
// from its first line holding the text.
bool FindAndShow(BillFile& bills, bool backwards) {
  if (const std::optional<std::int64_t> line = FindBill(bills, backwards))
    ShowBillFrom(bills, *line);
  return true;
}
bool FindOnwards(BillFile& bills) { return FindAndShow(bills, false); }
bool FindBackwards(BillFile& bills) { return FindAndShow(bills, true); }

bool ShowHelp(BillFile& bills);
bool PrintCommand(BillFile& bills) {
  PrintBill(bills);
  return true;
}

// When a key of the prompt acts: a typed command acts in its own turn, a key
// that ends the field before it (the scroll keys) or after it (the keys that
// choose another bill or open a box); the field editor itself acts on Ctrl-L;
// the rest only decide what follows.
enum class KeyTurn { Command, Before, After, Editor, None };

// What follows once the keys have acted: the bill stays (also after "S": the
// key chose the bill, or showed the help box); the next bill only after "S"
// (the scroll keys); the next bill, except after "P" (Enter); the next bill
// in any case (PgDn); the program ends (Esc).
enum class AfterKey { Stays, NextAfterSave, NextUnlessPrinted, Next, Leaves };

// One key of the bill prompt: everything the prompt, the help box and the
// help line know of it.
struct BillKey {
  KeyCode code;                // the key that ends the command field (KeyNone: a typed command)
  char command;                // the typed command, or 0
  std::string_view name;       // as the help box names it
  std::string_view help;       // what the help box says it does
  std::string_view linePiece;  // its part of the help line under the view, or empty
  KeyTurn turn;
  bool (*act)(BillFile&);      // what it does in its turn; false: given up, the bill stays
  AfterKey after;
};

// The keys of the bill prompt, in the order of the help box and the help
// line. Characters 25 and 24 are the down and up arrows of code page 437.
constexpr BillKey BillKeys[] = {
    {KeyNone, 'P', "P", "print the bill", "P = Print, ", KeyTurn::Command, PrintCommand,
     AfterKey::Stays},
    {KeyNone, 'S', "S", "save the bill, then the next bill", "S = Save,  ", KeyTurn::Command,
     SaveBill, AfterKey::Stays},
    {KeyDown, 0, "\x19", "scroll down a line", "\x19 = Scroll Down, ", KeyTurn::Before, ScrollDown,
     AfterKey::NextAfterSave},
    {KeyUp, 0, "\x18", "scroll up a line", "\x18 = Scroll Up,  ", KeyTurn::Before, ScrollUp,
     AfterKey::NextAfterSave},
    {KeyEnter, 0, "ENTER", "the next bill (after P: the same)", "ENTER = Next Bill", KeyTurn::None,
     nullptr, AfterKey::NextUnlessPrinted},
    {KeyPgDn, 0, "PgDn", "the next bill", "", KeyTurn::None, nullptr, AfterKey::Next},
    {KeyPgUp, 0, "PgUp", "the bill before", "", KeyTurn::After, GoBack, AfterKey::Stays},
    {KeyHome, 0, "Home", "the first bill", "", KeyTurn::After, GoFirst, AfterKey::Stays},
    {KeyEnd, 0, "End", "the last bill", "", KeyTurn::After, GoLast, AfterKey::Stays},
    {KeyF3, 0, "F3", "find a text, onwards", "", KeyTurn::After, FindOnwards, AfterKey::Stays},
    {KeyShiftF3, 0, "Shift-F3", "find a text, backwards", "", KeyTurn::After, FindBackwards,
     AfterKey::Stays},
    {KeyF1, 0, "F1", "this help", "", KeyTurn::After, ShowHelp, AfterKey::Stays},
    {KeyCtrlL, 0, "Ctrl-L", "redraw the screen", "", KeyTurn::Editor, nullptr, AfterKey::Stays},
    {KeyEsc, 0, "ESC", "leave the program", "", KeyTurn::None, nullptr, AfterKey::Leaves},
};

// The help box's column of key names.
constexpr std::size_t HelpNameWidth = 10;

// The keys that end the command field: every key of the table but the
// typed commands and those the field editor acts on itself.
constexpr KeySet CommandEndKeys() {
  KeySet keys = 0;
  for (const BillKey& key : BillKeys)
    if (key.turn != KeyTurn::Command && key.turn != KeyTurn::Editor) keys |= MakeKeySet(key.code);
  return keys;
}

// The table's entry for the key that ended the command field.
const BillKey& EndingKey(KeyCode code) {
  for (const BillKey& key : BillKeys)
    if (key.code == code && key.turn != KeyTurn::Command) return key;
  return BillKeys[std::size(BillKeys) - 1];  // not reached: the field ends only on the table's keys
}

// The typed command's entry, or nullptr for no command (or a character that is none).
const BillKey* TypedCommand() {
  for (const BillKey& key : BillKeys)
    if (key.turn == KeyTurn::Command && CommandText.size() == 1 && CommandText[0] == key.command)
      return &key;
  return nullptr;
}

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
bool ShowHelp(BillFile& bills) {
  BillReader& reader = bills.Reader();
  std::int64_t number = 0, total = 0;
  {
    // The count changes nothing of the reader's bill: stopped, nothing is put back.
    LongStep step("COUNTING BILLS");
    const bool counted =
        reader.CountBills(number, total, [&step](int percent) { return step(percent); });
    if (step.Finish() || !counted) return true;
  }
  DefineWindow(WindowTable[BoxSlot], AskingBox(11, 3, 69, 21));
  std::uint8_t status = 0;
  OpenWindow(BoxSlot, status);
  std::string file = "File: ";
  file += bills.BillingName().view();
  HelpRow(1, 15, file);
  const std::int64_t billFirst = reader.BillFirst(), billEnd = reader.BillEnd();
  const std::int64_t lastShown = std::min(TopLine + ViewRows - 1, billEnd - 1);
  const std::string where = "Bill " + std::to_string(number) + " of " + std::to_string(total) +
                            ", lines " + std::to_string(TopLine - billFirst + 1) + "-" +
                            std::to_string(lastShown - billFirst + 1) + " of " +
                            std::to_string(billEnd - billFirst);
  HelpRow(2, 15, where);
  // Every key of the prompt, in the table's order: its name in a column of
  // HelpNameWidth, then what it does.
  std::uint8_t row = 4;
  for (const BillKey& key : BillKeys) {
    std::string text(key.name);
    text.resize(HelpNameWidth, ' ');
    text += key.help;
    HelpRow(row++, 14, text);
  }
  HelpRow(19, 13, "Any key to close");
  std::uint8_t ch = 0;
  bool extended = false;
  KeyCode code = KeyNone;
  ReadKeyCode(ch, extended, code);
  CloseWindow();
  return true;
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
  TopLine = 0;
  PrintedOnce = false;
  SavedOnce = false;
}

void ShowBillPage(BillFile& bills) {
  BillReader& reader = bills.Reader();
  SetTextColour(11);
  SetBackColour(6);
  // Every row is written whole, from window column 1 to RowWidth, so that
  // nothing of an earlier bill, scroll position or neighbouring row stays.
  // A row spans the main window's width: written one after another from the
  // first row, each wraps onto the next, so the rows go in one write.
  std::array<char, ViewRows * RowWidth> rows;
  rows.fill(' ');
  for (std::int64_t row = 0; row < ViewRows; ++row) {
    const std::int64_t k = TopLine + row;
    // Rows below the bill's last line stay blank: the next bill's first line
    // is not part of this bill.
    if (reader.InBill(k)) {
      ShownPart(reader.BufferLine(k), rows.data() + row * RowWidth + ViewColumn - 1,
                RowWidth - (ViewColumn - 1));
    }
  }
  PlaceCursor(1, ViewFirstRow);
  ConsoleWrite(std::string_view(rows.data(), rows.size()));
}

void ShowBillFrom(BillFile& bills, std::int64_t line) {
  BillReader& reader = bills.Reader();
  SetTextColour(11);
  SetBackColour(6);
  // A bill that goes on for a page below line needs no end: the page shows
  // from line. Otherwise it ends within a page of it, where it is soon found.
  if (line >= reader.BillFirst() && reader.InBill(line + ViewRows - 1)) {
    TopLine = line;
  } else {
    const std::int64_t billFirst = reader.BillFirst(), billEnd = reader.BillEnd();
    const std::int64_t lowest = billEnd - ViewRows > billFirst ? billEnd - ViewRows : billFirst;
    TopLine = line < lowest ? line : lowest;
  }
  ShowBillPage(bills);
}

void PromptCommand() {
  EscPressed = false;
  CommandText.clear();
  EditField(CommandText, CommandColumn, CommandRow, 1, 11, 6, CommandEndKeys());
  if (LastKey == KeyEsc) EscPressed = true;
  if (CommandText == "s") CommandText = "S";
  if (CommandText == "p") CommandText = "P";
}

namespace {

// A print that waits this long shows where it goes, and that Esc stops it.
constexpr std::chrono::milliseconds PrintNotice{500};

// The wait for the printer, as the print job looks at it: once it has lasted
// PrintNotice a box in BoxSlot says "PRINTING on QUEUE ...  ESC to STOP",
// and from then on Esc gives the job up and every other key typed is
// dropped (none reaches the prompt). Keys typed before the box shows are
// kept for the prompt, as a long step keeps them.
class PrintWait {
 public:
  explicit PrintWait(std::string queue)
      : queue_(std::move(queue)), started_(std::chrono::steady_clock::now()) {}
  PrintWait(const PrintWait&) = delete;
  PrintWait& operator=(const PrintWait&) = delete;

  // False once Esc was typed at the box: the job is given up.
  bool operator()() {
    if (!watch_ && std::chrono::steady_clock::now() - started_ >= PrintNotice) {
      DefineWindow(WindowTable[BoxSlot], AskingBox(17, 10, 63, 12));
      std::uint8_t status = 0;
      OpenWindow(BoxSlot, status);
      const std::string text = "PRINTING on " + queue_.substr(0, 18) + " ...  ESC to STOP";
      PlaceCursor(3, 2);
      SetTextColour(15);
      SetBackColour(1);
      ConsoleWrite(text);
      watch_.emplace();
      watch_->DropOtherKeys();
    }
    return !watch_ || !watch_->Pressed();
  }
  // The print is over: the box closes.
  void Finish() {
    if (!watch_) return;
    static_cast<void>(watch_->Finish());
    CloseWindow();
    watch_.reset();
  }

 private:
  std::string queue_;
  std::chrono::steady_clock::time_point started_;
  std::optional<EscWatch> watch_;  // from the box's opening on
};

// Where the screen's jobs go, as the box names it: the destination lp would
// take from the environment, else the printer's own name.
std::string PrintQueueName() {
  const char* printer = std::getenv("REBILL_PRINTER");
  if (printer != nullptr && *printer != '\0') return "LPT1";
  for (const char* name : {"LPDEST", "PRINTER"}) {
    const char* queue = std::getenv(name);
    if (queue != nullptr && *queue != '\0') return queue;
  }
  return "LPT1";
}

// What became of a print that did not simply print, in the message box's
// style made wide enough for it, until Enter or Esc.
void ShowPrintOutcome(std::string_view first, std::string_view second) {
  WindowSettings box = MessageBox("ESC to EXIT");
  box.X2 = 63;
  DefineWindow(WindowTable[MessageSlot], box);
  std::uint8_t status = 0;
  OpenWindow(MessageSlot, status);
  SetTextColour(12);
  SetBackColour(0);
  PlaceCursor(2, 1);
  ConsoleWrite(first.substr(0, 44));
  PlaceCursor(2, 2);
  ConsoleWrite(second.substr(0, 44));
  PlaceCursor(2, 4);
  ConsoleWrite("Press ENTER ");
  ShortString<255> reply;
  EditField(reply, 15, 4, 1, 11, 0, MakeKeySet(KeyEnter, KeyEsc));
  CloseWindow();
}

}  // namespace

void PrintBill(BillFile& bills) {
  BillReader& reader = bills.Reader();
  // The job is named after the bill: its number (counted, Esc leaving it out) and first words.
  std::int64_t number = 0, total = 0;
  {
    LongStep step("COUNTING BILLS");
    const bool counted =
        reader.CountBills(number, total, [&step](int percent) { return step(percent); });
    if (step.Finish() || !counted) number = 0;
  }
  PrintJobInfo job{PrintJobTitle(bills.BillingName().view(), number, reader.FirstLineColumns())};
  PrintWait wait(PrintQueueName());
  const IoResult printed =
      PrintBillLines(CurrentBillLines(reader), PrintedOnce, {}, job, [&wait] { return wait(); });
  wait.Finish();
  switch (printed.number) {
    case PrintStopped:
      ShowPrintOutcome("Print STOPPED", printed.detail);
      break;
    case PrintLeftToPrinter:
      ShowPrintOutcome("Print STOPPED waiting", "job left to the printer");
      break;
    case PrintLeftQueued:
      ShowPrintOutcome("Job QUEUED, not printed yet", printed.detail);
      break;
    default:
      IoCheck(printed);
  }
}

bool SaveBill(BillFile& bills) {
  // Another program holding the save file must not leave the operator
  // waiting without a word, nor without a way out.
  SaveSink save(bills.SaveName().view(), LockTry);
  if (!WaitForSaveFile(save, bills.SaveName().view())) {
    // Given up: nothing written. The box's Esc is the last key and the
    // command is dropped, so the bill stays with its prompt back.
    CommandText.clear();
    LastKey = KeyEsc;
    return false;
  }
  IoCheck(WriteBill(save, CurrentBillLines(bills.Reader()), SavedOnce));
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

std::string BillHelpLine() {
  std::string line;
  for (const BillKey& key : BillKeys) line += key.linePiece;
  return line;
}

void RunBillCommands(BillFile& bills) {
  BillReader& reader = bills.Reader();
  ShowBillFrom(bills, reader.BillFirst());
  for (;;) {
    PromptCommand();
    // The key that ended the command field; the boxes below have fields of their own.
    const BillKey& key = EndingKey(LastKey);
    const BillKey* command = TypedCommand();
    if (!EscPressed) {
      // A bill that ran to the file's end takes in what was appended since,
      // before it is scrolled, printed or saved, or the view moves past it.
      reader.FollowGrowth();
      SetTextColour(11);
      SetBackColour(6);
      // The key that ended the field and the command typed into it act
      // independently, in this order: the key's scroll, the command (print
      // or save), the key's move to another bill or its box. A save given up
      // leaves the bill as it is, whatever key ended the field.
      if (key.turn == KeyTurn::Before) key.act(bills);
      if (command != nullptr && !command->act(bills)) continue;
      if (key.turn == KeyTurn::After) key.act(bills);
    }
    bool nextBill = false;
    switch (key.after) {
      case AfterKey::Stays:
      case AfterKey::Leaves:
        break;
      case AfterKey::NextAfterSave:
        nextBill = CommandText == "S";
        break;
      case AfterKey::NextUnlessPrinted:
        nextBill = !(CommandText == "P");
        break;
      case AfterKey::Next:
        nextBill = true;
        break;
    }
    if (nextBill || EscPressed) return;
  }
}
