// The Find box: F3 at the command prompt asks for a text in window slot 5
// and shows the next bill that holds it, with that line on the view; a
// search that takes a while shows how far it has got, and Esc stops it.
// Positions are relative to the console window: the Find box's interior
// (screen columns 17..63, rows 9..14), the "Text NOT FOUND" box's (screen
// columns 17..34, rows 12..16), or the main window's once they are closed.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "input/input.h"
#include "platform/console.h"
#include "review/bill_reader.h"
#include "review/bill_view.h"
#include "review/find_box.h"
#include "select/select.h"
#include "windows/windows.h"

namespace {

// The text last searched for, which the Find box's field starts with.
ShortString<255> FindTextField;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint8_t FindSlot = 5;

constexpr std::uint8_t FieldColumn = 14;
constexpr std::uint8_t FieldRow = 2;
constexpr std::uint8_t FieldLength = 30;
constexpr std::uint8_t ProgressRow = 5;

// A search shows its progress once it has run this long, and then this often.
constexpr auto QuietTime = 250ms;
constexpr auto ProgressInterval = 200ms;

void OpenFindBox() {
  DefineWindow(WindowTable[FindSlot], AskingBox(17, 9, 63, 14));
  std::uint8_t status = 0;
  OpenWindow(FindSlot, status);
  PlaceCursor(3, 2);
  SetTextColour(15);
  SetBackColour(1);
  ConsoleWriteChecked("FIND TEXT: ");
  PlaceCursor(3, 3);
  SetTextColour(13);
  ConsoleWriteChecked("ENTER to SEARCH");
}

// The search's progress, and Esc to stop it: false once Esc was pressed.
class SearchProgress {
 public:
  bool operator()(int percent) {
    const Clock::time_point now = Clock::now();
    if (now - started_ < QuietTime || now - shown_ < ProgressInterval) return true;
    shown_ = now;
    char text[40];
    std::snprintf(text, sizeof text, "SEARCHING ... %3d%%  ESC to STOP", percent);
    PlaceCursor(3, ProgressRow);
    SetTextColour(15);
    SetBackColour(1);
    ConsoleWriteChecked(text);
    // Keys typed meanwhile are read and dropped, all but Esc, which stops.
    return !EscTyped(0);
  }

 private:
  Clock::time_point started_ = Clock::now();
  Clock::time_point shown_ = started_ - ProgressInterval;
};

}  // namespace

void FindBill() {
  OpenFindBox();
  ShortString<255> text = FindTextField;
  EditField(text, FieldColumn, FieldRow, FieldLength, 14, 1, MakeKeySet(KeyEnter, KeyEsc));
  // Blanks typed at the end are not part of the text.
  while (!text.empty() && text[text.size() - 1] == ' ') text.truncate(text.size() - 1);
  if (LastKey == KeyEsc || text.empty()) {
    CloseWindow();
    return;
  }
  FindTextField = text;
  std::int64_t line = 0;
  FindOutcome outcome = Reader.FindText(text, line, SearchProgress());
  CloseWindow();
  if (outcome == FindOutcome::Found) {
    ShowBillFrom(line);
  } else if (outcome == FindOutcome::NotFound) {
    // Enter (or Esc) closes it; the bill stays.
    ShowNotFoundBox("Text NOT FOUND");
  }
}
