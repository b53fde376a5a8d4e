// The bill view and its commands. The current bill (buffer lines BillFirst to
// BillEnd - 1 of the reader's page buffer) is shown 17 lines at a time in the
// main window, and the command prompt below it scrolls the bill, prints it on
// "LPT1", saves it by appending it to the save file, moves on to the next bill
// or back to the one before, to the first or the last bill or to a bill by
// its number (F2), finds a text (the Find box, forwards or backwards),
// shifts the view right and left, chooses the printer (F4), shows the help
// box, or leaves. The main window's frame tells the file, the bill, the lines
// on view and which side a row's text runs on out of view; those are drawn
// in absolute screen positions (the frame's rows 1 and 25, columns 1 and 79).
// Other console positions here are relative to the console window: the main
// window's interior while a bill is shown, the "Record Saved" box's
// interior while that box is open (or the "in use" box's, in the same
// place, while another program holds the save file), the help box's
// (screen columns 11..69, rows 2..23) or the F2 box's (columns 17..63, rows
// 9..13) while open (the F4 box is printer_box.cpp's). Printer and save file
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
#include "review/printer_box.h"
#include "review/results_list.h"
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

// The view: 17 rows from window row 3, each over the main window's whole
// interior width, window columns 1 to 77 (screen columns 2 to 78).
constexpr std::int64_t ViewRows = 17;
constexpr std::uint8_t ViewFirstRow = 3;
constexpr std::size_t RowWidth = 77;
// The view's rows on the screen, and the main window's frame around them.
constexpr std::uint8_t ScreenFirstRow = 4;
constexpr std::uint8_t FrameLeft = 1, FrameRight = 79, FrameTop = 1, FrameBottom = 25;
// Right and Left shift the view by this many columns, as far as the text needs.
constexpr int ShiftStep = 8;
// How far the view is shifted right: the line's shown character in the
// first column of a row.
int Shift = 0;
// A found text shown highlighted until the next key: its line and its shown
// characters [FoundFrom, FoundTo); FoundLine 0 for none.
std::int64_t FoundLine = 0;
int FoundFrom = 0, FoundTo = 0;
// The message on the frame after a print (empty: none), gone at the next key.
std::string PrintedMessage;
// The line holding the text in a bill just picked from the folder's list,
// shown first when the bill is shown (0: none).
std::int64_t PickedLine = 0;

// Where the operator is: the current bill's number counted from the file's
// first (0 while not known) and how many bills the file has (0 while not
// known), and the bill (its offset) for which a count was last tried.
std::int64_t BillNumber = 0;
std::int64_t BillTotal = 0;
std::uint64_t CountTriedAt = ~std::uint64_t{0};
// True once a count for the frame ran out of time: the file is too long to
// be counted between keys, and no key waits for another try.
bool CountGivenUp = false;
// True until the run's first bill is shown.
bool FirstBillNext = true;
// The frame tells a bill's length when its end lies within this many lines.
constexpr std::int64_t EndLookAhead = 4096;
// A count made for the frame gives up after this long, so that no key waits
// for it; a file longer than FrameCountBytes is not counted for the frame at
// all (it could not be in that time), so that its first screen never waits.
constexpr std::chrono::milliseconds FrameCountBudget{10};
constexpr std::uint64_t FrameCountBytes = 64ull << 20;

// The command field on the main window's last row, after "Command: ".
constexpr std::uint8_t CommandColumn = 14;
constexpr std::uint8_t CommandRow = 23;

// While the save file is held elsewhere, it is tried this often; the box
// saying so appears once the wait has lasted InUseNotice.
constexpr std::chrono::milliseconds RetryEvery{50};
constexpr std::chrono::milliseconds InUseNotice{500};

// The "Record Saved" box and the "in use" box: the message box without a footer.
void DefineMessageBox() { DefineWindow(WindowTable[MessageSlot], MessageBox("")); }

void ShowFrom(BillFile& bills, std::int64_t line, int shift);


// Puts into shown what line (PageColumns characters) shows, from its first
// column on; the number put. A line with nothing to leave out (the usual
// case) goes as one block, any other character by character.
int ShownCharacters(const std::uint8_t* line, char* shown) {
  std::uint8_t hidden = 0;  // bytewise, so that the look at the whole line runs 16 bytes at a time
  for (int column = 0; column < PageColumns; ++column)
    hidden |= static_cast<std::uint8_t>(ViewHides(line[column]));
  if (hidden == 0) {
    std::memcpy(shown, line, PageColumns);
    return PageColumns;
  }
  int put = 0;
  for (int column = 0; column < PageColumns; ++column)
    if (ViewShows(line[column])) shown[put++] = static_cast<char>(line[column]);
  return put;
}

// True when shown characters [from, to) hold anything but blanks.
bool HasText(const char* shown, int from, int to) {
  for (int k = std::max(from, 0); k < to; ++k)
    if (shown[k] != ' ') return true;
  return false;
}

// One past the last character of shown (count characters) that is not a blank.
int TextEnd(const char* shown, int count) {
  while (count > 0 && shown[count - 1] == ' ') --count;
  return count;
}

// Where text is found in the count shown characters, as the reader matches
// it (letters in either case, as FoldCase folds them): [from, to), or false.
bool FindInShown(const char* shown, int count, std::string_view text, int& from, int& to) {
  const std::size_t at = FindFolded(std::string_view(shown, static_cast<std::size_t>(count)), text);
  if (at == std::string_view::npos) return false;
  from = static_cast<int>(at);
  to = static_cast<int>(at + text.size());
  return true;
}

// A text on the main window's top or bottom frame, within the frame's
// columns [from, to] (redrawn as frame first), aligned left or right, in the
// frame's own look, which is the view's: a step that changes it sets no other look.
void FrameText(std::uint8_t row, std::uint8_t from, std::uint8_t to, std::string text,
               bool right) {
  const std::size_t room = static_cast<std::size_t>(to - from + 1);
  DrawHorizontalLine(from, row, static_cast<std::uint8_t>(room), 196, Colour::LightCyan,
                     Colour::Brown);
  if (text.empty()) return;
  if (text.size() > room - 2) text.resize(room - 2);
  text = " " + text + " ";
  const std::uint8_t column =
      right ? static_cast<std::uint8_t>(to + 1 - text.size()) : from;
  WriteAt(column, row, text, Colour::LightCyan, Colour::Brown);
}

// Tries to learn the current bill's number and the file's count of bills
// when either is not known yet, once for each bill and within
// FrameCountBudget: on a long file the frame shows what it knows meanwhile.
void LearnBillCount(BillReader& reader) {
  if ((BillNumber != 0 && BillTotal != 0) || CountGivenUp || CountTriedAt == reader.BillOffset())
    return;
  CountTriedAt = reader.BillOffset();
  std::uint64_t length = 0;
  if (InputLength(reader.BillingFile, length).Failed() || length > FrameCountBytes) {
    CountGivenUp = true;
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  std::int64_t number = 0, total = 0;
  if (reader.CountBills(number, total, [start](int) {
        return std::chrono::steady_clock::now() - start < FrameCountBudget;
      })) {
    BillNumber = number;
    BillTotal = total;
  } else {
    CountGivenUp = true;
  }
}

// The frame's words on where the operator is: "Bill N of M", "Bill N"
// while the count is not known, nothing while N is not.
std::string BillPlaceText(BillReader& reader) {
  LearnBillCount(reader);
  if (BillNumber == 0) return "";
  if (BillTotal < BillNumber) BillTotal = 0;  // the file grew: counted again when asked
  std::string text = "Bill " + std::to_string(BillNumber);
  if (BillTotal != 0) text += " of " + std::to_string(BillTotal);
  return text;
}

// The main window's frame around the bill: the billing file's name on the
// top left, where the operator is on the top right, F1 and Esc in the
// middle of the bottom (the message after a print in their place, from the
// bottom left), the lines on view on the bottom right.
void DrawViewFrame(BillFile& bills) {
  BillReader& reader = bills.Reader();
  FrameText(FrameTop, 2, 25, std::string(bills.BillingName().view()), false);
  FrameText(FrameTop, 54, 78, BillPlaceText(reader), true);
  // The bill's length, looked for as far as EndLookAhead lines: a longer
  // bill's page does not wait for a walk to its end, and shows its length
  // once the end is known.
  const std::int64_t billFirst = reader.BillFirst();
  std::int64_t lastShown = TopLine + ViewRows - 1;
  std::string lines;
  if (!reader.BillEndKnown()) static_cast<void>(reader.InBill(billFirst + EndLookAhead));
  if (reader.BillEndKnown()) {
    const std::int64_t billEnd = reader.BillEnd();
    lastShown = std::min(lastShown, billEnd - 1);
    lines = " of " + std::to_string(billEnd - billFirst);
  }
  // The message after a print stands in for the F1 and Esc words until the next key.
  if (PrintedMessage.empty()) {
    FrameText(FrameBottom, 2, 27, "", false);
    WriteAt(28, FrameBottom, " F1 = HELP   ESC to EXIT ", Colour::White, Colour::Brown);
  } else {
    FrameText(FrameBottom, 2, 52, PrintedMessage, false);
  }
  FrameText(FrameBottom, 53, 78,
            "lines " + std::to_string(TopLine - billFirst + 1) + "-" +
                std::to_string(lastShown - billFirst + 1) + lines,
            true);
}

// The widest of the view's rows: one past the last character that is not a blank.
int WidestRow(BillReader& reader) {
  int widest = 0;
  char shown[PageColumns];
  for (std::int64_t row = 0; row < ViewRows; ++row)
    if (reader.InBill(TopLine + row))
      widest = std::max(widest, TextEnd(shown, ShownCharacters(reader.BufferLine(TopLine + row), shown)));
  return widest;
}

// Right and Left: the view shifted by ShiftStep columns, never further right
// than the widest row on view needs nor left of the lines' first column.
bool ShiftRight(BillFile& bills) {
  const int most = std::max(WidestRow(bills.Reader()) - static_cast<int>(RowWidth), 0);
  if (Shift < most) Shift = std::min(Shift + ShiftStep, most);
  ShowBillPage(bills);
  return true;
}
bool ShiftLeft(BillFile& bills) {
  Shift = std::max(Shift - ShiftStep, 0);
  ShowBillPage(bills);
  return true;
}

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
    return false;
  }
  if (moved) ShowBillFrom(bills, reader.BillFirst());
  return moved;
}

// PgUp: the bill before (on the first bill nothing moves).
bool GoBack(BillFile& bills) {
  if (MoveByLongRead(bills, "GOING BACK", [](BillReader& reader, auto progress) {
        return reader.ReadPreviousBill(progress);
      }) &&
      BillNumber > 1) {
    --BillNumber;
    DrawViewFrame(bills);
  }
  return true;
}

// Home: the file's first bill, shown as a bill is first shown (on the first
// bill nothing moves).
bool GoFirst(BillFile& bills) {
  if (bills.Reader().ReadFirstBill()) {
    BillNumber = 1;
    ShowBillFrom(bills, bills.Reader().BillFirst());
  }
  return true;
}

// End: the file's last bill (on the last bill nothing moves).
bool GoLast(BillFile& bills) {
  if (MoveByLongRead(bills, "GOING TO LAST BILL", [](BillReader& reader, auto progress) {
        return reader.ReadLastBill(progress);
      })) {
    BillNumber = BillTotal;
    DrawViewFrame(bills);
  }
  return true;
}

// The help box: in the bill view's box slot, in the Find box's style, its
// interior on screen columns 11..69, rows 2..23.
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

// Shows the current bill from line, a line that holds text (the text
// searched for last, or that of the folder's list for a bill picked from
// it): the text is highlighted and brought into view, shifted as far as it needs.
void ShowFoundLine(BillFile& bills, std::int64_t line, std::string_view text) {
  BillReader& reader = bills.Reader();
  char shown[PageColumns];
  const int count = ShownCharacters(reader.BufferLine(line), shown);
  int shift = 0;
  FoundLine = 0;
  if (FindInShown(shown, count, text, FoundFrom, FoundTo)) {
    FoundLine = line;
    shift = std::max(FoundTo - static_cast<int>(RowWidth), 0);
  }
  ShowFrom(bills, line, shift);
}

// A result picked from the folder's list: its file made the current one and
// the bill shown as a bill found is, from the line that holds the text.
// A file that no longer opens is said so, and the bill stays as it was.
void ShowPicked(BillFile& bills, const std::optional<FolderHit>& picked) {
  if (!picked || !OpenPickedBill(bills, *picked)) return;
  ShowFoundLine(bills, PickedLine, FolderResultsText());
  PickedLine = 0;
}

// F3 and Shift-F3: the Find box, onwards or backwards; a bill found is shown
// from its first line holding the text. Turned to the folder, the result
// picked from its list is shown the same way.
bool FindAndShow(BillFile& bills, bool backwards) {
  BillReader& reader = bills.Reader();
  const std::uint64_t was = reader.BillOffset();
  const FindResult found = FindBill(bills, backwards);
  if (found.picked) {
    ShowPicked(bills, found.picked);
    return true;
  }
  if (!found.line) return true;
  if (reader.BillOffset() != was) {
    BillNumber = 0;
    CountTriedAt = ~std::uint64_t{0};
  }
  ShowFoundLine(bills, *found.line, LastFindText());
  return true;
}
// F5: the list of the last search of the folder again, the last pick marked.
bool ResultsAgain(BillFile& bills) {
  ShowPicked(bills, ShowResultsAgain());
  return true;
}
bool FindOnwards(BillFile& bills) { return FindAndShow(bills, false); }
bool FindBackwards(BillFile& bills) { return FindAndShow(bills, true); }

bool ShowHelp(BillFile& bills);
bool GoToNumber(BillFile& bills);
bool ShiftRight(BillFile& bills);
bool ShiftLeft(BillFile& bills);
bool ChoosePrinter(BillFile&) {
  ChoosePrinterBox();
  return true;
}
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
    {KeyF5, 0, "F5", "the list of bills found in the folder", "", KeyTurn::After,
     ResultsAgain, AfterKey::Stays},
    {KeyRight, 0, "\x1A", "shift the view right", "", KeyTurn::Before, ShiftRight,
     AfterKey::Stays},
    {KeyLeft, 0, "\x1B", "shift the view left", "", KeyTurn::Before, ShiftLeft, AfterKey::Stays},
    {KeyF2, 0, "F2", "go to bill number ...", "", KeyTurn::After, GoToNumber, AfterKey::Stays},
    {KeyF4, 0, "F4", "choose the printer", "", KeyTurn::After, ChoosePrinter, AfterKey::Stays},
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

// F2: a box asking for a bill's number (digits only); Enter goes there, Esc
// or an empty field closes it with nothing moved, and a number that is no
// bill's says how many there are and asks again. The count of the bills is
// made first, with its progress (Esc stops it, nothing moved).
bool GoToNumber(BillFile& bills) {
  BillReader& reader = bills.Reader();
  DefineWindow(WindowTable[BoxSlot], AskingBox(17, 9, 63, 13, "ESC to CLOSE"));
  std::uint8_t status = 0;
  OpenWindow(BoxSlot, status);
  PlaceCursor(3, 2);
  SetTextColour(15);
  SetBackColour(1);
  ConsoleWrite("GO TO BILL: ");
  PlaceCursor(3, 3);
  SetTextColour(13);
  ConsoleWrite("ENTER to GO");
  std::int64_t wanted = 0;
  for (;;) {
    ShortString<255> digits;
    EditField(digits, 15, 2, 9, 14, 1, MakeKeySet(KeyEnter, KeyEsc), MakeKeySet(KeyDigit));
    if (LastKey == KeyEsc || digits.empty()) {
      CloseWindow();
      return true;
    }
    wanted = std::stoll(std::string(digits.view()));
    if (BillNumber == 0 || BillTotal == 0) {
      std::int64_t number = 0, total = 0;
      LongStep step("COUNTING BILLS", 4);
      const bool counted =
          reader.CountBills(number, total, [&step](int percent) { return step(percent); });
      if (step.Finish() || !counted) {
        CloseWindow();
        return true;
      }
      BillNumber = number;
      BillTotal = total;
    }
    if (wanted >= 1 && wanted <= BillTotal) break;
    PlaceCursor(3, 4);
    SetTextColour(15);
    SetBackColour(1);
    std::string told = "The file has " + std::to_string(BillTotal) + " bills";
    told.resize(42, ' ');
    ConsoleWrite(told);
  }
  CloseWindow();
  if (wanted == BillNumber) return true;
  // Onwards from the current bill, or from the first when the bill lies before it.
  std::int64_t skip = wanted - BillNumber;
  if (wanted < BillNumber) {
    reader.ReadFirstBill();
    skip = wanted - 1;
  }
  std::int64_t passed = 0;
  if (skip > 0)
    passed = reader.ListBillsOnward([&passed, skip](const std::uint8_t*, std::int64_t, std::uint64_t) {
      return passed++ < skip;
    });
  // The bill that runs to the file's end is never listed: it is read as the next one.
  for (std::int64_t left = skip - passed; left > 0 && !reader.AtEnd(); --left) {
    reader.ReadingBill = true;
    reader.ReadNextBill();
  }
  BillNumber = wanted;
  ShowBillFrom(bills, reader.BillFirst());
  return true;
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
  DefineWindow(WindowTable[BoxSlot], AskingBox(11, 2, 69, 23, "ANY KEY to CLOSE"));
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
  HelpRow(3, 15, "Printer: " + PrinterName());
  // Every key of the prompt, in the table's order: its name in a column of
  // HelpNameWidth, then what it does.
  // The keys end on the box's last row at the lowest.
  std::uint8_t row = static_cast<std::uint8_t>(std::min<std::size_t>(5, 23 - std::size(BillKeys)));
  for (const BillKey& key : BillKeys) {
    std::string text(key.name);
    text.resize(HelpNameWidth, ' ');
    text += key.help;
    HelpRow(row++, 14, text);
  }
  std::uint8_t ch = 0;
  bool extended = false;
  KeyCode code = KeyNone;
  ReadKeyCode(ch, extended, code);
  CloseWindow();
  return true;
}

}  // namespace

void StartBillView() {
  CommandText.clear();
  TopLine = 0;
  Shift = 0;
  FoundLine = 0;
  PrintedMessage.clear();
  BillNumber = 0;
  BillTotal = 0;
  CountTriedAt = ~std::uint64_t{0};
  FirstBillNext = true;
  CountGivenUp = false;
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
  std::array<bool, ViewRows> hiddenLeft{}, hiddenRight{};
  char shown[PageColumns];
  for (std::int64_t row = 0; row < ViewRows; ++row) {
    const std::int64_t k = TopLine + row;
    // Rows below the bill's last line stay blank: the next bill's first line
    // is not part of this bill.
    if (!reader.InBill(k)) continue;
    const int count = ShownCharacters(reader.BufferLine(k), shown);
    const int from = std::min(Shift, count);
    const int to = std::min(from + static_cast<int>(RowWidth), count);
    std::memcpy(rows.data() + row * static_cast<std::int64_t>(RowWidth), shown + from,
                static_cast<std::size_t>(to - from));
    const auto r = static_cast<std::size_t>(row);
    hiddenLeft[r] = HasText(shown, 0, from);
    hiddenRight[r] = HasText(shown, to, count);
  }
  PlaceCursor(1, ViewFirstRow);
  ConsoleWrite(std::string_view(rows.data(), rows.size()));
  // A found text in view shows highlighted.
  if (FoundLine >= TopLine && FoundLine < TopLine + ViewRows) {
    const int from = std::max(FoundFrom, Shift);
    const int to = std::min(FoundTo, Shift + static_cast<int>(RowWidth));
    if (from < to) {
      const std::size_t at =
          static_cast<std::size_t>(FoundLine - TopLine) * RowWidth + static_cast<std::size_t>(from - Shift);
      PlaceCursor(static_cast<std::uint8_t>(from - Shift + 1),
                  static_cast<std::uint8_t>(ViewFirstRow + FoundLine - TopLine));
      SetTextColour(Colour::Black);
      SetBackColour(Colour::LightGrey);
      ConsoleWrite(std::string_view(rows.data() + at, static_cast<std::size_t>(to - from)));
      SetTextColour(11);
      SetBackColour(6);
    }
  }
  // The frame beside each row says on which side a row's text runs on out of view.
  for (std::size_t r = 0; r < ViewRows; ++r) {
    const auto screenRow = static_cast<std::uint8_t>(ScreenFirstRow + r);
    WriteAt(FrameLeft, screenRow, hiddenLeft[r] ? "\x11" : "\xB3", Colour::LightCyan,
            Colour::Brown);
    WriteAt(FrameRight, screenRow, hiddenRight[r] ? "\x10" : "\xB3", Colour::LightCyan,
            Colour::Brown);
  }
  DrawViewFrame(bills);
}

namespace {

// Shows the current bill from line, shifted by shift columns.
void ShowFrom(BillFile& bills, std::int64_t line, int shift) {
  BillReader& reader = bills.Reader();
  Shift = shift;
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

}  // namespace

void ShowBillFrom(BillFile& bills, std::int64_t line) { ShowFrom(bills, line, 0); }

bool OpenPickedBill(BillFile& bills, const FolderHit& hit) {
  // The file is tried first, so that one gone since the search, or left
  // without a bill, leaves the bill as it was.
  {
    BillFile probe;
    probe.SetBaseName(hit.base);
    if (probe.OpenBillingFile().Failed()) {
      ShowNotFoundBox("File NOT FOUND", "ESC to CLOSE");
      return false;
    }
    IoCheck(CloseText(probe.Reader().BillingFile));
    if (HoldsNoBill(probe)) {
      ShowNoBillBox(probe.BillingName().view(), "ESC to CLOSE");
      return false;
    }
  }
  BillReader& reader = bills.Reader();
  bills.SetBaseName(hit.base);
  // As when a file is opened from the prompt: a save cut short is undone first.
  bills.RollBackUnfinishedSave();
  bills.Start();
  // The first bill, then on to the one picked by its number; the bill that
  // runs to the file's end is never listed: it is read as the next one.
  std::int64_t number = 0;
  const auto next = [&reader, &number] {
    const bool atEnd = reader.AtEnd();
    IoCheck(IoResultOf(reader.BillingFile));
    if (atEnd) return false;
    reader.ReadingBill = true;
    reader.ReadNextBill();
    ++number;
    return true;
  };
  if (next() && hit.bill > 1) {
    const std::int64_t skip = hit.bill - 1;
    std::int64_t passed = 0;
    passed = reader.ListBillsOnward([&passed, skip](const std::uint8_t*, std::int64_t,
                                                    std::uint64_t) { return passed++ < skip; });
    number += passed;
    while (number < hit.bill && next()) {
    }
  }
  // The view starts over on the file: its count, its shift, no highlight.
  BillNumber = number;
  BillTotal = 0;
  CountTriedAt = ~std::uint64_t{0};
  CountGivenUp = false;
  FirstBillNext = false;
  Shift = 0;
  FoundLine = 0;
  PrintedMessage.clear();
  // A file changed since the search may no longer hold the line in that bill.
  PickedLine = reader.InBill(hit.line) ? hit.line : reader.BillFirst();
  return true;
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
  WindowSettings box = MessageBox("ESC to CLOSE");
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
  // The job is named after the bill: its number (as the frame knows it, else
  // counted, Esc leaving it out) and its first words.
  LearnBillCount(reader);
  std::int64_t number = BillNumber;
  if (number == 0) {
    std::int64_t total = 0;
    LongStep step("COUNTING BILLS");
    const bool counted =
        reader.CountBills(number, total, [&step](int percent) { return step(percent); });
    if (step.Finish() || !counted) number = 0;
  }
  PrintJobInfo job{PrintJobTitle(bills.BillingName().view(), number, reader.FirstLineColumns())};
  const PrintDestination& printer = ChosenPrinter();
  PrintWait wait(printer.IsDefault() ? PrintQueueName() : printer.queue);
  const IoResult printed = PrintBillLines(CurrentBillLines(reader), PrintedOnce, printer, job,
                                          [&wait] { return wait(); });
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
      // Said on the frame as well, until the next key.
      PrintedMessage = PrintedWhere();
      DrawViewFrame(bills);
      break;
    default:
      IoCheck(printed);
      // Said on the frame until the next key.
      PrintedMessage = PrintedWhere();
      DrawViewFrame(bills);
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
  // The bill after the one shown before, the first at the run's start; a
  // bill picked from the folder's list as a found one is shown.
  if (PickedLine != 0) {
    ShowFoundLine(bills, PickedLine, FolderResultsText());
    PickedLine = 0;
  } else {
    if (FirstBillNext) {
      BillNumber = 1;
      FirstBillNext = false;
    } else if (BillNumber != 0) {
      ++BillNumber;
    }
    ShowBillFrom(bills, reader.BillFirst());
  }
  for (;;) {
    PromptCommand();
    // The key that ended the command field; the boxes below have fields of their own.
    const BillKey& key = EndingKey(LastKey);
    const BillKey* command = TypedCommand();
    if (!EscPressed) {
      // A bill that ran to the file's end takes in what was appended since,
      // before it is scrolled, printed or saved, or the view moves past it.
      reader.FollowGrowth();
      // The highlight of a found text and the message after a print last until the next key.
      if (FoundLine != 0 || !PrintedMessage.empty()) {
        FoundLine = 0;
        PrintedMessage.clear();
        ShowBillPage(bills);
      }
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
