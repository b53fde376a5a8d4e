// The file-name prompt: asks in its own window (slot 2) for the billing
// file's base name, builds NAME.BLL and NAME.DBL from it and opens the
// billing file; a file that does not open is reported in a message box
// (slot 4), and an empty name lists the billing files instead. Positions are
// relative to the console window: the prompt's interior (screen columns
// 24..56, rows 9..14) or the message box's (screen columns 17..34, rows 12..16).
#include <cstdint>

#include "input/input.h"
#include "platform/console.h"
#include "platform/text_file.h"
#include "review/bill_reader.h"
#include "review/review.h"
#include "select/select.h"
#include "windows/windows.h"

ShortString<255> BillingFileName;
ShortString<255> SaveFileName;

namespace {

constexpr std::uint8_t PromptSlot = 2;
constexpr std::uint8_t MessageSlot = 4;

// True when the billing file's open succeeded.
bool FileOpened = false;
// The answer field of the "File NOT FOUND" box.
ShortString<255> NotFoundReply;

// Asks for the name once; leaves it upper-cased without blanks, or empty.
void EnterName() {
  EscPressed = false;
  PlaceCursor(3, 2);
  SetTextColour(15);
  SetBackColour(1);
  ConsoleWriteChecked("BILLING FILE NAME: ");
  PlaceCursor(3, 3);
  SetTextColour(13);
  ConsoleWriteChecked("ENTER for DIRECTORY");
  EditField(BillingFileName, 22, 2, 8, 14, 1, MakeKeySet(KeyEnter, KeyEsc, KeyPeriod));
  if (LastKey == KeyEsc) EscPressed = true;
  if (BillingFileName.empty() && LastKey == KeyEnter) {
    ListBillingFiles();
  } else if (!EscPressed) {
    BillingFileName = UpperCase(BillingFileName);
    ShortString<255> squeezed;
    for (char c : BillingFileName.view()) {
      if (c != ' ') squeezed.push_back(c);
    }
    BillingFileName = squeezed;
  }
}

// The "File NOT FOUND" box; Esc at its field gives up the prompt.
void ReportNotFound() {
  DefineWindow(WindowTable[MessageSlot], 17, 12, 34, 16, 13, 0, FrameSingle, 0, 7, "", AlignCentre, 13, 7,
               "ESC to EXIT", AlignCentre, 0, 7);
  std::uint8_t status = 0;
  OpenWindow(MessageSlot, status);
  PlaceCursor(2, 2);
  SetTextColour(12);
  SetBackColour(0);
  ConsoleWriteChecked("File NOT FOUND");
  PlaceCursor(2, 4);
  ConsoleWriteChecked("Press ENTER ");
  NotFoundReply.clear();
  EditField(NotFoundReply, 15, 4, 1, 11, 0, MakeKeySet(KeyEnter, KeyEsc));
  CloseWindow();
  if (LastKey == KeyEsc) EscPressed = true;
}

}  // namespace

ShortString<255> UpperCase(std::string_view text) {
  ShortString<255> result;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    result.push_back(c);
  }
  return result;
}

void PromptFileName() {
  BillingFileName.clear();
  DefineWindow(WindowTable[PromptSlot], 24, 9, 56, 14, 12, 1, FrameDouble, 7, 1, "", AlignCentre, 1, 1,
               "ESC to EXIT", AlignLeft, 14, 1);
  std::uint8_t status = 0;
  OpenWindow(PromptSlot, status);

  for (;;) {
    // The name field always starts empty: after a listing, a blank name
    // or a file that did not open, the name is asked for again.
    do {
      EnterName();
    } while (BillingFileName.empty() && !EscPressed);
    if (EscPressed) break;

    SaveFileName = BillingFileName;
    SaveFileName.append(".DBL");
    BillingFileName.append(".BLL");
    BindName(BillingFile, BillingFileName);
    OpenRead(BillingFile);
    FileOpened = TakeIoResult() == 0;
    if (FileOpened) break;

    ReportNotFound();
    BillingFileName.clear();
    if (EscPressed) break;
  }
  CloseWindow();
}
