// The billing-file listing: runs the command interpreter's "DIR *.BLL" into
// a temporary file, shows the base names it lists twelve to a screen (four
// columns by three rows) in its own window (slot 3) over the file-name
// prompt, and deletes the file again. The temporary file is RBF.DTY made
// unique for the run (RBFxxxxx.DTY), created afresh, so that two programs
// listing one folder never share it, and in the user's temporary folder
// where the billing folder takes no new files. Positions are relative to the
// listing window's interior (screen columns 17..64, rows 13..22); everything
// here is written on its magenta background.
#include <cstdint>
#include <string>

#include "input/input.h"
#include "platform/terminal/console.h"
#include "platform/files/command_interpreter.h"
#include "platform/files/text_file.h"
#include "select/select.h"
#include "windows/windows.h"

namespace {

constexpr WindowSettings ListingWindow{.X1 = 17, .Y1 = 13, .X2 = 64, .Y2 = 22,
                                       .Text = {Colour::LightBlue, Colour::Magenta},
                                       .FrameStyle = FrameSingle,
                                       .Frame = {Colour::LightBlue, Colour::LightGrey},
                                       .Title = " BILLING FILES ",
                                       .TitleAlign = AlignCentre,
                                       .TitleColours = {Colour::Yellow, Colour::LightGrey},
                                       .Footer = "",
                                       .FooterAlign = AlignCentre,
                                       .FooterColours = {Colour::Magenta, Colour::Magenta}};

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
  ShortString<255> line;
  for (;;) {
    bool atEnd = AtEnd(ListingFile);
    IoCheck(IoResultOf(ListingFile));
    if (atEnd || EscPressed) return;
    IoCheck(ReadLine(ListingFile, line));
    // Headings and totals are empty or start with a blank.
    if (line.empty() || line[0] == ' ') continue;
    line.truncate(BaseNameLength);
    PlaceCursor(NameCol, NameRow);
    ConsoleWrite(line);

    NameCol = static_cast<std::uint8_t>(NameCol + NameColStep);
    if (NameCol <= LastNameCol) continue;
    NameCol = FirstNameCol;
    NameRow = static_cast<std::uint8_t>(NameRow + 1);
    if (NameRow != RowAfterNames) continue;

    // The screen is full: wait before showing more.
    PlaceCursor(3, PromptRow);
    NameRow = PromptRow;
    SetTextColour(14);
    ConsoleWrite("ENTER For Next Screen ...");
    line.clear();
    EditField(line, 28, NameRow, 1, 14, 5, MakeKeySet(KeyEnter, KeyEsc));
    if (LastKey == KeyEsc) EscPressed = true;
    SetTextColour(11);
    ClearConsoleWindow();
    NameCol = FirstNameCol;
    NameRow = FirstNameRow;
  }
}

}  // namespace

void ListBillingFiles() {
  DefineWindow(WindowTable[ListingSlot], ListingWindow);
  std::uint8_t status = 0;
  OpenWindow(ListingSlot, status);
  EscPressed = false;
  SetTextColour(11);

  ShortString<255> listingName("RBF.DTY");
  bool opened = false;
  if (!CreateUniqueFile(listingName).Failed()) {
    SwapInterruptVectors();
    RunChild("\\COMMAND.COM", "/C DIR *.BLL > " + std::string(listingName.view()));
    SwapInterruptVectors();
    BindName(ListingFile, listingName);
    opened = !OpenRead(ListingFile).Failed();
    if (!opened) {
      // Made but not readable: the file goes all the same, whether or not
      // its deletion succeeds (bound afresh, its failed open forgotten).
      BindName(ListingFile, listingName);
      static_cast<void>(EraseText(ListingFile));
    }
  }

  NameCol = FirstNameCol;
  NameRow = FirstNameRow;
  if (opened) {
    ShowNames();
    IoCheck(CloseText(ListingFile));
    IoCheck(EraseText(ListingFile));
    SetTextColour(14);
  } else {
    SetTextColour(15);
    PlaceCursor(19, 3);
    ConsoleWrite("NO FILES");
    SetTextColour(14);
  }

  // Esc at a next-screen prompt closes the listing at once.
  if (!EscPressed) {
    PlaceCursor(5, PromptRow);
    ConsoleWrite("ENTER to CONTINUE ...");
    ShortString<255> reply;
    EditField(reply, 25, PromptRow, 1, 11, 5, MakeKeySet(KeyEnter, KeyEsc));
  }
  CloseWindow();
  EscPressed = false;
}
