// Where a print job goes, as its caller names it: the print server's default
// destination, or a queue of the print server chosen by name. The printer
// setting REBILL_PRINTER, when set, overrides both (printer.h).
#pragma once

#include <string>

struct PrintDestination {
  std::string queue;  // the print server's queue; empty: its default destination

  bool IsDefault() const { return queue.empty(); }
};
