// Billing file selection: the file-name prompt, which builds the billing and
// save file names and opens the billing file, and the listing of the
// billing files of the current directory.
#pragma once

#include <string_view>

#include "platform/short_string.h"

// After a successful prompt: the base name followed by ".BLL".
extern ShortString<255> BillingFileName;
// After a successful prompt: the base name followed by ".DBL".
extern ShortString<255> SaveFileName;

// Asks for the billing file's base name until a file opens or Esc is
// pressed (then EscPressed is true); the main window is the console window again on return.
void PromptFileName();
// The text with every letter a to z made a capital; every other character unchanged.
ShortString<255> UpperCase(std::string_view text);
// Lists the billing files of the current directory, twelve to a screen;
// returns with EscPressed false and RBF.DTY deleted when it could be opened.
void ListBillingFiles();
