// Where a print job goes, as its caller names it: the print server's default
// destination, or a queue of the print server chosen by name. The printer
// setting REBILL_PRINTER, when set, overrides both (printer.h). And what the
// job is, for the print server: its name and the copies asked for.
#pragma once

#include <functional>
#include <string>

struct PrintDestination {
  std::string queue;  // the print server's queue; empty: its default destination

  bool IsDefault() const { return queue.empty(); }
};

// A print job as the print server lists it. The destination's own settings
// (lpoptions) go with every job; what is given here comes on top of them.
struct PrintJobInfo {
  std::string title;  // the job's name (UTF-8), also the PDF's title; empty: "rebill"
  int copies = 0;     // copies of the job; 0: as the destination's settings say
};

// Looked at while a job waits for its printer (to take more of it, or to
// finish with it), every PrintWaitLookMs or sooner; false gives the job up.
using PrintWaitWatch = std::function<bool()>;
inline constexpr int PrintWaitLookMs = 50;

// The outcomes of a job that are no device failure (its IoResult's number;
// never for IoCheck): given up with nothing printed (cancelled, never queued,
// the printer command ended), given up while the printer was taking it (left
// to it), and left queued for a stopped printer or behind other jobs.
inline constexpr int PrintStopped = -1;
inline constexpr int PrintLeftToPrinter = -2;
inline constexpr int PrintLeftQueued = -3;
