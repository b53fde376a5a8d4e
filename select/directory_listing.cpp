// The billing-file listing: runs the command interpreter's "DIR *.BLL" into
// the temporary file RBF.DTY, shows the base names it lists twelve to a
// screen (four columns by three rows) in its own window (slot 3) over the
// file-name prompt, and deletes the file again. Positions are relative to the
// listing window's interior (screen columns 17..64, rows 13..22); everything
// here is written on its magenta background.
#include <cstdint>

#include "input/input.h"
#include "platform/console.h"
#include "platform/text_file.h"
#include "review/bill_reader.h"
#include "review/review.h"
#include "select/select.h"
#include "windows/windows.h"

namespace {

constexpr std::uint8_t ListingSlot = 3;

// Name positions: columns 3, 14, 25, 36 of rows 3, 4, 5.
constexpr std::uint8_t FirstNameCol = 3;
constexpr std::uint8_t NameColStep = 11;
constexpr std::uint8_t LastNameCol = 38;
constexpr std::uint8_t FirstNameRow = 3;
constexpr std::uint8_t RowAfterNames = 6;
constexpr std::uint8_t PromptRow = 7;
// A directory line gives a file's base name in its first 8 characters.
constexpr std::size_t BaseNameLength = 8;

TextFile ListingFile;
std::uint8_t NameCol = FirstNameCol;
std::uint8_t NameRow = FirstNameRow;

// The names of the open listing file, a screen at a time.
void ShowNames() {
  for (;;) {
    bool atEnd = AtEnd(ListingFile);
    IoCheck();
    if (atEnd || EscPressed) return;
    ReadLine(ListingFile, LineText);
    IoCheck();
    // Headings and totals are empty or start with a blank.
    if (LineText.empty() || LineText[0] == ' ') continue;
    LineText.truncate(BaseNameLength);
    PlaceCursor(NameCol, NameRow);
    ConsoleWriteChecked(LineText);

    NameCol = static_cast<std::uint8_t>(NameCol + NameColStep);
    if (NameCol <= LastNameCol) continue;
    NameCol = FirstNameCol;
    NameRow = static_cast<std::uint8_t>(NameRow + 1);
    if (NameRow != RowAfterNames) continue;

    // The screen is full: wait before showing more.
    PlaceCursor(3, PromptRow);
    NameRow = PromptRow;
    SetTextColour(14);
    ConsoleWriteChecked("ENTER For Next Screen ...");
    LineText.clear();
    EditField(LineText, 28, NameRow, 1, 14, 5, MakeKeySet(KeyEnter, KeyEsc));
    if (LastKey == KeyEsc) EscPressed = true;
    SetTextColour(11);
    ClearConsoleWindow();
    NameCol = FirstNameCol;
    NameRow = FirstNameRow;
  }
}

}  // namespace

void ListBillingFiles() {
  DefineWindow(WindowTable[ListingSlot], 17, 13, 64, 22, 9, 5, FrameSingle, 9, 7, " BILLING FILES ", AlignCentre,
               14, 7, "", AlignCentre, 5, 5);
  std::uint8_t status = 0;
  OpenWindow(ListingSlot, status);
  EscPressed = false;
  SetTextColour(11);

  SwapInterruptVectors();
  RunChild("\\COMMAND.COM", "/C DIR *.BLL > RBF.DTY");
  SwapInterruptVectors();

  LineText = "RBF.DTY";
  BindName(ListingFile, LineText);
  NameCol = FirstNameCol;
  NameRow = FirstNameRow;
  OpenRead(ListingFile);
  if (TakeIoResult() == 0) {
    ShowNames();
    CloseText(ListingFile);
    IoCheck();
    EraseText(ListingFile);
    IoCheck();
    SetTextColour(14);
  } else {
    // Not opened: nothing to close or delete.
    SetTextColour(15);
    PlaceCursor(19, 3);
    ConsoleWriteChecked("NO FILES");
    SetTextColour(14);
  }

  // Esc at a next-screen prompt closes the listing at once.
  if (!EscPressed) {
    PlaceCursor(5, PromptRow);
    ConsoleWriteChecked("ENTER to CONTINUE ...");
    LineText.clear();
    EditField(LineText, 25, PromptRow, 1, 11, 5, MakeKeySet(KeyEnter, KeyEsc));
  }
  CloseWindow();
  EscPressed = false;
}
