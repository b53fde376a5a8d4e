// One print job through the CUPS print server, by libcups: the destination
// found as lp finds it, or a queue named by the caller, the form chosen by the
// queue (the print image as it is for a raw queue, a PDF of it for every
// other), the job sent and then followed until the printer has taken it or
// refused it. Also the server's queues as a list, each with the form that
// a job for it would take.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/print/pdf_drawing.h"

// How a job ended: Printed, NotReady (no server, no destination, no font:
// nothing was sent), Refused (the server or the printer refused, aborted or
// cancelled the job), Queued (left waiting for a stopped printer or behind
// other jobs), Stopped (given up before the printer had it: cancelled, or
// never sent), LeftToPrinter (given up while the printer was taking it).
enum class JobOutcome { Printed, NotReady, Refused, Queued, Stopped, LeftToPrinter };

struct JobResult {
  JobOutcome outcome = JobOutcome::Printed;
  std::string detail;  // the server's or printer's own words, for a failure
};

// The form a job is sent in.
enum class JobFormat { ByQueue, Raw, Pdf };

// The form asked for by the setting REBILL_PRINT_FORMAT ("raw", "pdf", or
// unset or empty for by queue); false for any other value.
bool FormatFromSetting(const char* setting, JobFormat& format);

// What the caller asks of a job beyond the destination's own settings.
struct JobSettings {
  std::string title;  // job-name, document-name and the PDF's title; empty: "rebill"
  int copies = 0;     // 0: as the destination's settings say
  // Looked at throughout; once it holds, the job is given up (Stopped or LeftToPrinter).
  const volatile std::sig_atomic_t* stop = nullptr;
};

// Prints the print image held in image (read from its start) on the queue
// (empty: the default destination), in the form asked for, with the
// destination's settings as lp takes them (the user's and the system's
// lpoptions) and the caller's on top, a PDF drawn on the media they name,
// and follows the job for as long as it makes progress, or followSeconds
// without any. A queue the server does not know is NotReady, its name in
// the detail.
JobResult PrintImage(std::FILE* image, const std::string& queue, JobFormat format,
                     const JobSettings& settings, double followSeconds);

// The size of the paper named (a PWG, PPD or legacy name such as
// "iso_a4_210x297mm", "A4", "letter"); false for a name not known.
bool PaperByName(const std::string& name, PageSize& page);

// A queue of the print server as the list shows it.
struct QueueListing {
  enum State { Idle, Processing, Stopped };
  std::string name;
  State state = Idle;
  bool accepting = true;   // takes new jobs (not rejecting them)
  bool raw = false;        // gets the print image as it is (else a PDF of it)
  bool isDefault = false;  // the destination that a job naming no queue goes to
};

// Every queue (printer or class) of the print server, by name; NotReady with
// the server's words when the server cannot be reached or will not answer.
JobResult ListQueues(std::vector<QueueListing>& queues);
