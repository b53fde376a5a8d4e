// The billing-file listing: runs the command interpreter's "DIR *.BLL" into
// a temporary file, shows the base names it lists twelve to a screen (four
// columns by three rows) in its own window (slot 3) over the file-name
// prompt, and deletes the file again. The temporary file is RBF.DTY made
// unique for the run (RBFxxxxx.DTY), created afresh, so that two programs
// listing one folder never share it, and in the user's temporary folder
// where the billing folder takes no new files. The arrows move a highlight
// over the names, and Enter on it picks that name. Positions are relative to the
// listing window's interior (screen columns 17..64, rows 13..22); everything
// here is written on its magenta background.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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
constexpr std::uint8_t FirstNameRow = 3;
constexpr std::uint8_t PromptRow = 7;
// A directory line gives a file's base name in its first 8 characters.
constexpr std::size_t BaseNameLength = 8;

constexpr std::size_t NamesPerScreen = 12;
constexpr std::size_t NamesPerRow = 4;

TextFile ListingFile;

// The base names the listing file gives, in its order.
std::vector<std::string> ReadNames() {
  std::vector<std::string> names;
  ShortString<255> line;
  for (;;) {
    bool atEnd = AtEnd(ListingFile);
    IoCheck(IoResultOf(ListingFile));
    if (atEnd) return names;
    IoCheck(ReadLine(ListingFile, line));
    // Headings and totals are empty or start with a blank.
    if (line.empty() || line[0] == ' ') continue;
    line.truncate(BaseNameLength);
    names.emplace_back(line.view());
  }
}

// Shows screen `screen` of names, the name at `highlighted` (none when
// negative) in black on light grey; the window is cleared first when fresh.
void ShowScreen(const std::vector<std::string>& names, std::size_t screen, long highlighted,
                bool fresh) {
  SetTextColour(11);
  if (fresh) ClearConsoleWindow();
  for (std::size_t k = screen * NamesPerScreen;
       k < names.size() && k < (screen + 1) * NamesPerScreen; ++k) {
    const std::size_t place = k % NamesPerScreen;
    PlaceCursor(static_cast<std::uint8_t>(FirstNameCol + place % NamesPerRow * NameColStep),
                static_cast<std::uint8_t>(FirstNameRow + place / NamesPerRow));
    if (static_cast<long>(k) == highlighted) {
      SetTextColour(Colour::Black);
      SetBackColour(Colour::LightGrey);
    }
    ConsoleWrite(names[k]);
    SetTextColour(11);
    SetBackColour(Colour::Magenta);
  }
}

// The names a screen at a time: Enter shows the next screen, and after the
// last one (a full screen is followed by one more) closes the listing, as
// Esc does at once. Up and Down move a highlight over the names (PgUp and
// PgDn a screen's worth), the screen following it; once a name is
// highlighted, Enter picks it. The name picked, or empty.
std::string ShowNames(const std::vector<std::string>& names) {
  const std::size_t screens = names.size() / NamesPerScreen + 1;
  const long last = static_cast<long>(names.size()) - 1;
  const long page = static_cast<long>(NamesPerScreen);
  std::size_t screen = 0, shown = 0;
  long at = -1;
  for (;;) {
    // The first screen goes on the window as it was opened.
    ShowScreen(names, screen, at, screen != shown);
    shown = screen;
    SetTextColour(14);
    const bool lastScreen = screen + 1 == screens;
    ShortString<255> reply;
    const KeySet keys = MakeKeySet(KeyEnter, KeyEsc, KeyUp, KeyDown, KeyPgUp, KeyPgDn);
    if (lastScreen) {
      PlaceCursor(5, PromptRow);
      ConsoleWrite("ENTER to CONTINUE ...");
      EditField(reply, 25, PromptRow, 1, 11, 5, keys);
    } else {
      PlaceCursor(3, PromptRow);
      ConsoleWrite("ENTER For Next Screen ...");
      EditField(reply, 28, PromptRow, 1, 14, 5, keys);
    }
    const long first = static_cast<long>(screen * NamesPerScreen);
    switch (LastKey) {
      case KeyEsc:
        return "";
      case KeyEnter:
        if (at >= 0) return names[static_cast<std::size_t>(at)];
        if (lastScreen) return "";
        ++screen;
        continue;
      case KeyDown:
        at = at < 0 ? first : at + 1;
        break;
      case KeyUp:
        at = at < 0 ? first : at - 1;
        break;
      case KeyPgDn:
        at = (at < 0 ? first : at) + page;
        break;
      case KeyPgUp:
        at = (at < 0 ? first : at) - page;
        break;
      default:
        break;
    }
    if (last < 0) {
      at = -1;
      continue;
    }
    at = std::clamp(at, 0L, last);
    screen = static_cast<std::size_t>(at) / NamesPerScreen;
  }
}

}  // namespace

std::string ListBillingFiles() {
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

  std::string picked;
  if (opened) {
    // The listing file stays until the listing closes, as the names it gave are shown.
    picked = ShowNames(ReadNames());
    IoCheck(CloseText(ListingFile));
    IoCheck(EraseText(ListingFile));
  } else {
    SetTextColour(15);
    PlaceCursor(19, 3);
    ConsoleWrite("NO FILES");
    SetTextColour(14);
    PlaceCursor(5, PromptRow);
    ConsoleWrite("ENTER to CONTINUE ...");
    ShortString<255> reply;
    EditField(reply, 25, PromptRow, 1, 11, 5, MakeKeySet(KeyEnter, KeyEsc));
  }
  CloseWindow();
  EscPressed = false;
  return picked;
}
