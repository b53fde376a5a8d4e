// The F4 box, a command of the bill view: which of the print server's queues
// P prints on for the rest of the run.
#pragma once

#include <string>

#include "platform/files/print_destination.h"

// Where P prints: the queue chosen in the F4 box, else the default destination.
const PrintDestination& ChosenPrinter();
// The printer P prints on as the help box names it: the queue, "the default
// destination", or the printer command while REBILL_PRINTER is set.
std::string PrinterName();
// What the frame says after a print: "Printed on QUEUE" (or "default"),
// ", waiting" after it when that printer is stopped; "Printed" alone while
// REBILL_PRINTER is set.
std::string PrintedWhere();
// The F4 box: the print server's queues, the one P uses highlighted; Up and
// Down move the highlight, Enter chooses that queue, Esc closes with nothing
// changed; while REBILL_PRINTER is set, a word that it is in use, until a key.
void ChoosePrinterBox();
