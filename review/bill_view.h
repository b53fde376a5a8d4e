// The bill view and its commands: the current bill shown 17 lines at a time
// in the main window, the command prompt below it, printing on "LPT1" and
// saving by appending to the save file.
#pragma once

#include <cstdint>
#include <string>

#include "bills/bill_file.h"
#include "bills/folder_find.h"
#include "platform/runtime/short_string.h"

// The characters of a bill line that reach the screen: the printable ones
// and those of 128 to 255 (frames, accented letters); control characters
// and 127 have no place on a row. Bitwise, so that a look at a whole line
// runs 16 bytes at a time.
inline bool ViewHides(std::uint8_t c) { return (c < 32) | (c == 127); }
inline bool ViewShows(std::uint8_t c) { return !ViewHides(c); }

// The view's starting values for a run: no command typed (CommandText
// empty), nothing printed or saved yet (PrintedOnce and SavedOnce false),
// no line on top yet (TopLine 0).
void StartBillView();

// The help line under the view, made from the keys of the bill prompt:
// "P = Print, S = Save,  ", the down arrow, " = Scroll Down, ", the up arrow,
// " = Scroll Up,  ", "ENTER = Next Bill" (72 characters).
std::string BillHelpLine();
// Shows the current bill of bills and runs its command loop until the
// operator moves on to the next bill or presses Esc (then EscPressed is true).
void RunBillCommands(BillFile& bills);
// Draws the 17 view rows in 11 on 6, each whole: row r shows buffer line
// TopLine + r - 1 as it is printed (its characters 32..126 and 128..255,
// from the view's shift on, over window columns 1 to 77), blank past the
// bill; a found text highlighted, and the main window's frame around them.
void ShowBillPage(BillFile& bills);
// Shows the current bill as a bill is first shown, with buffer line `line` on
// the first row, moved back as far as Down could have gone and never before BillFirst.
void ShowBillFrom(BillFile& bills, std::int64_t line);
// Reads one command into CommandText (empty or one character, "s"/"p" made
// capitals); LastKey holds the ending key.
void PromptCommand();
// The "P" command: the current bill of bills to LPT1, one print job on the
// queue chosen with F4 (else the default), said on the frame until the next key.
void PrintBill(BillFile& bills);
// The "S" command: the current bill appended to the save file of bills, then
// the "Record Saved" box. False when the operator gave the save up (the save
// file stayed in use): nothing was written, and the bill stays.
bool SaveBill(BillFile& bills);
// Makes the bill hit (picked from the folder's list) current: its file
// named in bills and read afresh (a save cut short undone first), the bill
// of its number current, and shown from its line holding the text when
// RunBillCommands shows it next. False when the file no longer opens or
// holds no bill: a box says so, and bills is as it was.
bool OpenPickedBill(BillFile& bills, const FolderHit& hit);
