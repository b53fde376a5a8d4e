// The main program flow: the start-up steps of every module in their fixed
// order, the main window with its help line and command label, the file-name
// prompt (or, F3 there, the Find box over the folder's billing files and the
// bill picked from its list), the bill loop (read the next bill, show it and run its commands)
// and the orderly shutdown that puts the screen back as it was found.
// Positions are relative to the console window, which is the main window's
// interior (screen columns 2..78, rows 2..24) once it is open.
#include <cstdint>
#include <optional>
#include <string>

#include "bills/bill_file.h"
#include "input/input.h"
#include "platform/terminal/console.h"
#include "review/bill_view.h"
#include "review/find_box.h"
#include "review/main_flow.h"
#include "select/select.h"
#include "windows/windows.h"

namespace {

// The screen and cursor position as found at start-up.
ScreenImage StartScreen;

constexpr WindowSettings MainWindow{.X1 = 2, .Y1 = 2, .X2 = 78, .Y2 = 24,
                                    .Text = {Colour::LightCyan, Colour::Brown},
                                    .FrameStyle = FrameSingle,
                                    .Frame = {Colour::LightCyan, Colour::Brown},
                                    .Title = "   VORT REBILLING UTILITY   ",
                                    .TitleAlign = AlignCentre,
                                    .TitleColours = {Colour::Yellow, Colour::Brown},
                                    .Footer = " ESC to EXIT ",
                                    .FooterAlign = AlignCentre,
                                    .FooterColours = {Colour::White, Colour::Brown}};

void OpenMainWindow() {
  DefineWindow(WindowTable[MainSlot], MainWindow);
  std::uint8_t status = 0;
  OpenWindow(MainSlot, status);

  SetTextColour(14);
  SetBackColour(6);
  // The help line: one write of 72 characters, made from the prompt's keys.
  PlaceCursor(4, 22);
  ConsoleWrite(BillHelpLine());

  SetTextColour(10);
  SetBackColour(6);
  PlaceCursor(4, 23);
  ConsoleWrite("Command: ");
}

// Steps from the opened billing file to the end of its last bill; picked:
// the file is read already, its current bill picked from the folder's list
// and shown first.
void RunBillLoop(BillFile& bills, bool picked) {
  BillReader& reader = bills.Reader();
  if (!picked) {
    // The prompt's own opening of the file is closed; the reader opens it
    // afresh so that reading starts at its first line.
    IoCheck(CloseText(reader.BillingFile));
    bills.Start();
  }
  // An Esc that ended the bill's commands reads no further bill.
  reader.StopWhen([] { return EscPressed; });
  EscPressed = false;
  if (!picked) StartBillView();

  for (;;) {
    if (picked) {
      picked = false;
      RunBillCommands(bills);
      reader.ReadingBill = true;
      continue;
    }
    // An Esc ends the run at once: the end test would first walk the rest
    // of the bill, which can be millions of lines.
    if (EscPressed) return;
    // A failed open above stays pending; the end test ends the run with the
    // run-time error report.
    bool atEnd = reader.AtEnd();
    IoCheck(IoResultOf(reader.BillingFile));
    if (atEnd || EscPressed) return;
    reader.ReadNextBill();
    RunBillCommands(bills);
    reader.ReadingBill = true;
  }
}

}  // namespace

int RunRebill() {
  InitConsole();
  InitScreen();
  InitFieldInput();
  InitWindows();
  // No standing printer channel is opened: behind "LPT1" stands a print
  // spooler, and an idle open would hand it an empty job on every run.

  HideCursor();
  SaveScreen(StartScreen);
  OpenMainWindow();

  // The billing file of the run: named by the prompt, read by the view.
  BillFile bills;
  // F3 at the prompt: the Find box over the folder's billing files, and the
  // bill picked from its list opened; Esc there asks for the name again.
  StartBillView();
  bool picked = false;
  for (;;) {
    PromptFileName(bills);
    if (EscPressed || !FolderFindAsked()) break;
    const std::optional<FolderHit> hit = FindInFolder();
    if (hit && OpenPickedBill(bills, *hit)) {
      picked = true;
      break;
    }
  }
  if (!EscPressed) RunBillLoop(bills, picked);

  CloseWindow();
  ShowNormalCursor();
  RestoreScreen(StartScreen);
  return 0;
}
