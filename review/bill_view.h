// The bill view and its commands: the current bill shown 17 lines at a time
// in the main window, the command prompt below it, printing on "LPT1" and
// saving by appending to the save file.
#pragma once

#include <cstdint>

#include "bills/bill_writer.h"
#include "platform/short_string.h"

// The view's starting values for a run: no command typed (CommandText
// empty), nothing printed or saved yet (PrintedOnce and SavedOnce false).
void StartBillView();

// Shows the current bill and runs its command loop until the operator moves
// on to the next bill or presses Esc (then EscPressed is true).
void RunBillCommands();
// Draws the 17 view rows in 11 on 6, each whole: row r shows buffer line
// TopLine + r - 1 as it is printed (its characters 32..126 and 128..255 but
// the first three, from window column 3, cut at column 77), blank past the bill.
void ShowBillPage();
// Shows the current bill as a bill is first shown, with buffer line `line` on
// the first row, moved back as far as Down could have gone and never before BillFirst.
void ShowBillFrom(std::int64_t line);
// Reads one command into CommandText (empty or one character, "s"/"p" made
// capitals); LastKey holds the ending key.
void PromptCommand();
// The "P" command: the bill to LPT1, one print job.
void PrintBill();
// The "S" command: the bill appended to the save file, then the "Record Saved" box.
// False when the operator gave the save up (the save file stayed in use):
// nothing was written, and the bill stays.
bool SaveBill();
// The current bill's lines, BillFirst to BillEnd - 1 of the reader, for the bill writer.
LineSource CurrentBillLines();
