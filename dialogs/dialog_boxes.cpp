// The dialog boxes that the file-name prompt and the bill view share: the
// look of the boxes that ask for a text, and the small message box with its
// "... NOT FOUND" use. Positions are relative to the console window: the
// message box's interior (screen columns 17..34, rows 12..16) while it is
// open, the window beneath once it is closed.
#include "dialogs/dialogs.h"

#include "input/input.h"
#include "platform/terminal/console.h"

namespace {

// The answer field of the message boxes.
ShortString<255> NotFoundReply;

// The message box with text on its second row and more (when not empty) on
// its third, asking for Enter on its fourth, footer on its foot.
void ShowMessage(std::string_view text, std::string_view more, std::string_view footer) {
  DefineWindow(WindowTable[MessageSlot], MessageBox(footer));
  std::uint8_t status = 0;
  OpenWindow(MessageSlot, status);
  PlaceCursor(2, 2);
  SetTextColour(12);
  SetBackColour(0);
  ConsoleWrite(text);
  if (!more.empty()) {
    PlaceCursor(2, 3);
    ConsoleWrite(more);
  }
  PlaceCursor(2, 4);
  ConsoleWrite("Press ENTER ");
  NotFoundReply.clear();
  EditField(NotFoundReply, 15, 4, 1, 11, 0, MakeKeySet(KeyEnter, KeyEsc));
  CloseWindow();
}

}  // namespace

WindowSettings AskingBox(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                         std::string_view footer) {
  return {.X1 = x1, .Y1 = y1, .X2 = x2, .Y2 = y2,
          .Text = {Colour::LightRed, Colour::Blue},
          .FrameStyle = FrameDouble,
          .Frame = {Colour::LightGrey, Colour::Blue},
          .Title = "",
          .TitleAlign = AlignCentre,
          .TitleColours = {Colour::Blue, Colour::Blue},
          .Footer = footer,
          .FooterAlign = AlignLeft,
          .FooterColours = {Colour::Yellow, Colour::Blue}};
}

WindowSettings MessageBox(std::string_view footer) {
  return {.X1 = 17, .Y1 = 12, .X2 = 34, .Y2 = 16,
          .Text = {Colour::LightMagenta, Colour::Black},
          .FrameStyle = FrameSingle,
          .Frame = {Colour::Black, Colour::LightGrey},
          .Title = "",
          .TitleAlign = AlignCentre,
          .TitleColours = {Colour::LightMagenta, Colour::LightGrey},
          .Footer = footer,
          .FooterAlign = AlignCentre,
          .FooterColours = {Colour::Black, Colour::LightGrey}};
}

void ShowNotFoundBox(std::string_view text, std::string_view footer) {
  ShowMessage(text, {}, footer);
}

void ShowNoBillBox(std::string_view fileName, std::string_view footer) {
  ShowMessage("NO BILL in", fileName, footer);
}
