// Bill review: the main program flow, and the bill view with its commands
// (scroll, print, save, next bill, leave).
#pragma once

#include "platform/short_string.h"
#include "platform/text_file.h"
#include "review/bill_reader.h"
#include "screen/screen.h"

// True once the operator pressed Esc to leave.
extern bool EscPressed;
// The screen and cursor position as found at start-up.
extern ScreenImage StartScreen;
// The command typed at the bill prompt: empty or one character, "s"/"p" made capitals.
extern ShortString<255> CommandText;
// One view row's text, an output line, or the "Record Saved" answer field.
extern ShortString<255> OutLine;
// False until the first line of the run has gone to the printer / the save file.
extern bool PrintedOnce;
extern bool SavedOnce;
extern TextFile PrinterFile;
extern TextFile SaveFile;

// Which characters of a buffer line reach the screen.
enum ViewFilter { NarrowFilter, WideFilter };

// Shows the current bill and runs its command loop until the operator moves
// on to the next bill or presses Esc (then EscPressed is true).
void RunBillCommands();
// Writes buffer lines TopLine to TopLine + 16 into the view rows through filter.
void ShowBillPage(ViewFilter filter);
// Reads one command into CommandText; LastKey holds the ending key.
void PromptCommand();
// The "P" command: the bill to LPT1.
void PrintBill();
// The "S" command: the bill appended to the save file, then the "Record Saved" box.
void SaveBill();
// Writes the current bill to file as 79-character CR LF lines, using and setting once.
void WriteBillLines(TextFile& file, bool& once);
// The whole program: start-up, file-name prompt, bill loop, shutdown; returns the exit code.
int RunRebill();
