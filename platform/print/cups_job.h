// One print job through the CUPS print server, by libcups: the destination
// found as lp finds it, the form chosen by the queue (the print image as it
// is for a raw queue, a PDF of it for every other), the job sent and then
// followed until the printer has taken it or refused it.
#pragma once

#include <cstdio>
#include <string>

// How a job ended: Printed (or left queued for a busy or stopped printer),
// NotReady (no server, no destination, no font: nothing was sent), Refused
// (the server or the printer refused, aborted or cancelled the job).
enum class JobOutcome { Printed, NotReady, Refused };

struct JobResult {
  JobOutcome outcome = JobOutcome::Printed;
  std::string detail;  // the server's or printer's own words, for a failure
};

// The form a job is sent in.
enum class JobFormat { ByQueue, Raw, Pdf };

// The form asked for by the setting REBILL_PRINT_FORMAT ("raw", "pdf", or
// unset or empty for by queue); false for any other value.
bool FormatFromSetting(const char* setting, JobFormat& format);

// Prints the print image held in image (read from its start) on the default
// destination, in the form asked for, and follows the job for at most
// followSeconds.
JobResult PrintImage(std::FILE* image, JobFormat format, double followSeconds);
