// Billing file selection: the file-name prompt, which builds the billing and
// save file names and opens the billing file it is handed, the listing of
// the billing files of the current directory. Nothing here knows the bill
// reader or the bill view: they use this, never the other way round.
#pragma once

#include <string_view>

#include "platform/runtime/short_string.h"
#include "platform/files/text_file.h"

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
