// Billing file selection: the file-name prompt, which builds the billing and
// save file names and opens the billing file it is handed, the listing of
// the billing files of the current directory, and the message box (window
// slot 4) that the prompt and the bill view share. Nothing here knows the
// bill reader or the bill view: they use this, never the other way round.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/short_string.h"
#include "platform/text_file.h"
#include "windows/windows.h"

// After a successful prompt: the base name followed by ".BLL".
extern ShortString<255> BillingFileName;
// After a successful prompt: the base name followed by ".DBL".
extern ShortString<255> SaveFileName;

// Makes the next PromptFileName take name as its first answer, exactly as if
// it had been typed into the empty name field and ended with Enter (a full
// stop in it ends the field there, as a typed one does).
void GiveFirstFileName(std::string_view name);
// Asks for the billing file's base name until billingFile, bound to
// BillingFileName, opens for reading (it is left open) or Esc is pressed
// (then EscPressed is true); the main window is the console window again on return.
void PromptFileName(TextFile& billingFile);
// Lists the billing files of the current directory, twelve to a screen;
// returns with EscPressed false and its temporary listing file deleted.
void ListBillingFiles();

// The look of the boxes that ask for a text (the file-name prompt, the Find
// box): 12 on blue in a double grey frame, "ESC to EXIT" on its left foot,
// for the interior (x1, y1)-(x2, y2).
WindowSettings AskingBox(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);

// The window slot of the small message boxes ("... NOT FOUND", "Record Saved").
inline constexpr std::uint8_t MessageSlot = 4;
// The message box's settings (screen columns 17..34, rows 12..16, 13 on
// black in a single frame) with the given footer.
WindowSettings MessageBox(std::string_view footer);
// The "... NOT FOUND" message box with text, until Enter or Esc (LastKey
// tells which); the screen beneath comes back.
void ShowNotFoundBox(std::string_view text);
