// The print server's queues, for the operator to choose where a bill is
// printed: the list that the print helper (rebill-print --destinations)
// gives, each queue with its state, whether it takes jobs, the form a job for
// it takes and whether it is the default destination. What REBILL_PRINTER
// says does not change the list.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime/io_result.h"

struct PrintDestinationInfo {
  std::string name;  // the queue, as PrintDestination::queue names it
  enum State { Idle, Processing, Stopped } state = Idle;
  bool accepting = true;   // takes new jobs (else the server rejects them)
  bool raw = false;        // gets the print image as it is; else a PDF of it (driverless)
  bool isDefault = false;  // where a job that names no queue goes
};

// Fills list with the print server's queues, in the order of their names.
// 152 (device not ready, on LPT1) when the helper is missing or no print
// server answers, with the helper's words; 160 when the helper fails otherwise.
IoResult ListPrintDestinations(std::vector<PrintDestinationInfo>& list);
