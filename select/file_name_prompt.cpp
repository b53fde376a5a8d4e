// The file-name prompt: asks in its own window (slot 2) for the billing
// file's base name, names the billing file it is handed after it (NAME.BLL
// and NAME.DBL) and opens it (the first answer may be given in advance, as the program's
// argument); a file that does not open, or holds no bill, is reported in a
// message box (slot 4, dialogs/), an empty name lists the billing files instead,
// and F3 gives the prompt up for the Find box over the folder's billing files. Positions are
// relative to the console window: the prompt's interior (screen columns
// 24..56, rows 9..14) or the message box's (screen columns 17..34, rows 12..16).
#include <cstdint>
#include <string>
#include <string_view>

#include "bills/bill_file.h"
#include "dialogs/dialogs.h"
#include "input/input.h"
#include "platform/terminal/console.h"
#include "platform/files/dos_names.h"
#include "select/select.h"
#include "windows/windows.h"

namespace {

// The name field's text: the base name as typed, then upper-cased without blanks.
ShortString<255> NameField;
// True when the billing file's open succeeded.
bool FileOpened = false;
// True when F3 ended the name field: the Find box over the folder is asked for.
bool FolderFind = false;
// The first answer given in advance, while it is still to be used.
bool FirstNameGiven = false;
std::string FirstName;

// The name field's text after name is typed into the empty field of length
// cells in insert mode, and the key that ends the field: a full stop ends it
// there (the rest is not typed), otherwise Enter after the last character.
// Control characters change nothing, and once the field is full each further
// character takes its last cell (the cursor stays on it).
ShortString<255> TypedIntoField(std::string_view name, std::size_t length, KeyCode& endKey) {
  ShortString<255> text;
  endKey = KeyEnter;
  for (char c : name) {
    if (c == '.') {
      endKey = KeyPeriod;
      break;
    }
    if (static_cast<unsigned char>(c) < 32) continue;
    if (text.size() == length) text.truncate(length - 1);
    text.push_back(c);
  }
  return text;
}

// Fills the name field as EditField leaves it: the typed text drawn over the
// fill characters, LastKey the key that ended it.
void TakeFirstName() {
  FirstNameGiven = false;
  NameField = TypedIntoField(FirstName, 8, LastKey);
  ShortString<255> shown = NameField;
  shown.resize(8, FieldFillChar);
  PlaceCursor(22, 2);
  SetTextColour(14);
  SetBackColour(1);
  ConsoleWrite(shown.view());
}

// Asks for the name once; leaves it upper-cased without blanks, or empty.
void EnterName() {
  EscPressed = false;
  PlaceCursor(3, 2);
  SetTextColour(15);
  SetBackColour(1);
  ConsoleWrite("BILLING FILE NAME: ");
  PlaceCursor(3, 3);
  SetTextColour(13);
  ConsoleWrite("ENTER for DIRECTORY");
  if (FirstNameGiven) {
    TakeFirstName();
  } else {
    EditField(NameField, 22, 2, 8, 14, 1, MakeKeySet(KeyEnter, KeyEsc, KeyPeriod, KeyF3));
  }
  // F3 asks for a text to find in every billing file of the folder instead of a name.
  if (LastKey == KeyF3) {
    FolderFind = true;
    return;
  }
  if (LastKey == KeyEsc) EscPressed = true;
  if (NameField.empty() && LastKey == KeyEnter) {
    // A name picked from the listing is taken as if it had been typed.
    const std::string picked = ListBillingFiles();
    if (picked.empty()) return;
    NameField = picked;
  }
  if (!EscPressed) {
    ShortString<255> squeezed;
    for (char c : UpperAscii(NameField.view())) {
      if (c != ' ') squeezed.push_back(c);
    }
    NameField = squeezed;
  }
}

// The "File NOT FOUND" box; Esc at its field gives up the prompt.
void ReportNotFound() {
  ShowNotFoundBox("File NOT FOUND", "ESC to EXIT");
  if (LastKey == KeyEsc) EscPressed = true;
}

}  // namespace

void GiveFirstFileName(std::string_view name) {
  FirstName = name;
  FirstNameGiven = true;
}

bool FolderFindAsked() { return FolderFind; }

void PromptFileName(BillFile& bills) {
  FolderFind = false;
  NameField.clear();
  bills.ClearNames();
  DefineWindow(WindowTable[PromptSlot], AskingBox(24, 9, 56, 14));
  std::uint8_t status = 0;
  OpenWindow(PromptSlot, status);

  for (;;) {
    // The name field always starts empty: after a listing, a blank name
    // or a file that did not open, the name is asked for again.
    do {
      EnterName();
    } while (NameField.empty() && !EscPressed && !FolderFind);
    if (EscPressed) break;
    if (FolderFind) {
      NameField.clear();
      break;
    }

    bills.SetBaseName(NameField);
    FileOpened = !bills.OpenBillingFile().Failed();
    if (FileOpened) {
      // A save into NAME.DBL that a crash cut short is undone before anything else.
      bills.RollBackUnfinishedSave();
      // A file of one line holds no bill: said so, and the name asked again.
      // The test reads on; the file is left open at its first line again.
      if (!HoldsNoBill(bills)) {
        IoCheck(bills.OpenBillingFile());
        break;
      }
      IoCheck(CloseText(bills.Reader().BillingFile));
      FileOpened = false;
      ShowNoBillBox(bills.BillingName().view());
      if (LastKey == KeyEsc) EscPressed = true;
    } else {
      ReportNotFound();
    }
    NameField.clear();
    bills.ClearNames();
    if (EscPressed) break;
  }
  CloseWindow();
}
