// Billing file selection: the file-name prompt, which names the billing
// file it is handed (NAME.BLL and NAME.DBL) and opens it, the listing of
// the billing files of the current directory. Nothing here knows the bill
// view: it uses this, never the other way round.
#pragma once

#include <string>
#include <string_view>

#include "bills/bill_file.h"

// Makes the next PromptFileName take name as its first answer, exactly as if
// it had been typed into the empty name field and ended with Enter (a full
// stop in it ends the field there, as a typed one does).
void GiveFirstFileName(std::string_view name);
// Asks for the billing file's base name until bills, named after it, opens
// its billing file for reading (left open, a save cut short rolled back)
// and that file is not one line alone, which holds no bill (a box says so), or
// Esc is pressed (then EscPressed is true and bills has no names), or F3 is
// (FolderFindAsked); the main
// window is the console window again on return.
void PromptFileName(BillFile& bills);
// True when the last PromptFileName ended with F3 at the name field, which
// asks for a text to find in every billing file of the folder: EscPressed is
// false, bills has no names and no file open.
bool FolderFindAsked();
// Lists the billing files of the current directory, twelve to a screen, and
// gives back the base name picked from it with the arrows and Enter (empty
// for none); returns with EscPressed false and its temporary listing file deleted.
std::string ListBillingFiles();
