// The Find box: F3 (Shift-F3) at the command prompt asks for a text in
// window slot 5 (any printable characters, the full stop among them) and
// shows the next (the nearest earlier) bill that holds it, round through the
// file to the current bill last, and gives back its first line holding it
// for the view to show; a search that takes a while shows how far it has got, and Esc stops
// it, the bill staying as it was. The box's top edge names its direction,
// its foot what Esc does there, its fourth row where it searches: Tab turns
// it from this file to every billing file of the folder and back, and a
// search of the folder fills the list of results (results_list.h) instead.
// From the file-name prompt the box searches the folder alone. The text
// searched for last is kept for the view, which highlights it in the line found.
// Positions are relative to the console window: the Find box's interior
// (screen columns 17..63, rows 9..14), the "Text NOT FOUND" box's (screen
// columns 17..34, rows 12..16), or the main window's once they are closed.
#include <cstdint>
#include <optional>
#include <string>

#include "bills/bill_file.h"
#include "dialogs/dialogs.h"
#include "input/input.h"
#include "platform/terminal/console.h"
#include "review/find_box.h"
#include "review/long_step.h"
#include "review/results_list.h"
#include "windows/windows.h"

namespace {

// The text last searched for, which the Find box's field starts with.
ShortString<255> FindTextField;

constexpr std::uint8_t FieldColumn = 14;
constexpr std::uint8_t FieldRow = 2;
constexpr std::uint8_t FieldLength = 30;
constexpr std::uint8_t ProgressRow = 5;

// The box says its direction on its top edge.
void OpenFindBox(bool backwards) {
  WindowSettings box = AskingBox(17, 9, 63, 14, "ESC to CLOSE");
  box.Title = backwards ? " FIND TEXT BACKWARDS \x1B " : " FIND TEXT \x1A ";
  box.TitleColours = {Colour::White, Colour::Blue};
  DefineWindow(WindowTable[BoxSlot], box);
  std::uint8_t status = 0;
  OpenWindow(BoxSlot, status);
  PlaceCursor(3, 2);
  SetTextColour(15);
  SetBackColour(1);
  ConsoleWrite("FIND TEXT: ");
  PlaceCursor(3, 3);
  SetTextColour(13);
  ConsoleWrite("ENTER to SEARCH");
}

// The box's fourth row: where it searches, and what Tab turns it to.
constexpr std::uint8_t ScopeRow = 4;
void ShowScope(bool folder, bool folderOnly) {
  PlaceCursor(3, ScopeRow);
  SetTextColour(11);
  SetBackColour(1);
  std::string text = folderOnly ? "IN: ALL BILLING FILES of the FOLDER"
                     : folder   ? "IN: ALL BILLING FILES  TAB for THIS FILE"
                                : "IN: THIS FILE          TAB for ALL FILES";
  text.resize(45, ' ');
  ConsoleWrite(text);
}

// Asks for the text in the open box; the field starts with the text last
// searched for. folder says where to search, Tab turning it unless
// folderOnly; false for Esc or an empty text. F3 and Shift-F3 search as
// Enter does, in their own direction: the key that opened the box, pressed
// again, repeats the last search.
bool AskText(ShortString<255>& text, bool& backwards, bool& folder, bool folderOnly) {
  text = FindTextField;
  const KeySet ends = MakeKeySet(KeyEnter, KeyEsc, KeyF3, KeyShiftF3) |
                      (folderOnly ? KeySet{0} : MakeKeySet(KeyTab));
  for (;;) {
    ShowScope(folder, folderOnly);
    // A text to find may hold any character: the full stop is typed, as in "199.82".
    EditField(text, FieldColumn, FieldRow, FieldLength, 14, 1, ends, TextKeys);
    if (LastKey != KeyTab) break;
    folder = !folder;
  }
  if (LastKey == KeyF3) backwards = false;
  if (LastKey == KeyShiftF3) backwards = true;
  // Blanks typed at the end are not part of the text.
  while (!text.empty() && text[text.size() - 1] == ' ') text.truncate(text.size() - 1);
  if (LastKey == KeyEsc || text.empty()) return false;
  FindTextField = text;
  return true;
}

}  // namespace

std::string_view LastFindText() { return FindTextField.view(); }

FindResult FindBill(BillFile& bills, bool backwards) {
  OpenFindBox(backwards);
  ShortString<255> text;
  bool folder = false;
  if (!AskText(text, backwards, folder, false)) {
    CloseWindow();
    return {};
  }
  if (folder) {
    CloseWindow();
    return {std::nullopt, SearchFolder(text.view())};
  }
  std::int64_t line = 0;
  BillReader& reader = bills.Reader();
  const BillReader::Place here = reader.CurrentPlace();
  LongStep step("SEARCHING", ProgressRow);
  FindOutcome outcome = reader.FindText(
      text, line, [&step](int percent) { return step(percent); }, backwards);
  // An Esc typed during the search stops it, even one that the search's end
  // came before: the bill stays as it was.
  if (step.Finish()) {
    reader.ReturnTo(here);
    outcome = FindOutcome::Stopped;
  }
  CloseWindow();
  if (outcome == FindOutcome::Found) return {line, std::nullopt};
  // Enter (or Esc) closes it; the bill stays.
  if (outcome == FindOutcome::NotFound) ShowNotFoundBox("Text NOT FOUND", "ESC to CLOSE");
  return {};
}

std::optional<FolderHit> FindInFolder() {
  OpenFindBox(false);
  ShortString<255> text;
  bool backwards = false, folder = true;
  const bool asked = AskText(text, backwards, folder, true);
  CloseWindow();
  if (!asked) return std::nullopt;
  return SearchFolder(text.view());
}
