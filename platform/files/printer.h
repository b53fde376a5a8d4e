// The printer device "LPT1": one print job per Start ... Finish of a
// PrinterOutput (printer_output.h), or of the PDF file. Where a job goes is chosen by the setting
// REBILL_PRINTER when the job starts:
//   unset or empty   the queue of the print server that the caller names
//                    (print_destination.h), else the server's default
//                    destination, through the print helper rebill-print
//                    (platform/print), run directly;
//   "|command"       a command line run by /bin/sh -c, the job on its input;
//   anything else    a device or file path (a regular file gets the job
//                    appended; a path under /dev/ is never created).
// A child is started at the job's first byte, so a job with nothing to print
// runs nothing. Its output never reaches the terminal; what it writes on
// stderr explains a failure: the first PrintErrorsKept bytes are kept for
// the report, and the rest is read and dropped, so that a child may write
// any amount there without being held up and without the program's memory
// growing. Internal to platform/.
//
// Signals: while a job can wait (for the child, or for a device or pipe to
// take more bytes), SIGINT, SIGTERM, SIGHUP and Ctrl-C end the program at
// once with their own exit codes; the child (its whole process group) is
// ended and reaped first, so that no part of the job is printed: the print
// helper is asked to give its job up (SIGTERM: it cancels a queued job) and
// killed when it has not ended within a few seconds, any other child killed.
//
// A job whose caller gave a PrintWaitWatch is given up when the watch says
// so: WritePrintJob or FinishPrintJob then give PrintStopped (nothing
// printed) or PrintLeftToPrinter, the child ended as for a signal. The
// helper's job left queued for a stopped or busy printer is PrintLeftQueued,
// its words in the detail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/io_result.h"
#include "platform/files/print_destination.h"
#include "platform/print/helper_status.h"
#include "platform/runtime/runtime.h"

// How much of what a child writes on stderr is kept (the report quotes no more).
inline constexpr std::size_t PrintErrorsKept = 2048;

struct PrintJob {
  enum Kind { None, Spooler, Command, Path };
  Kind kind = None;
  std::string command;  // the shell command line for Command, the helper's path for Spooler
  std::vector<std::string> arguments;  // the helper's arguments after its name (Spooler)
  int output = -1;      // the device or file, or the child's input once started
  pid_t child = -1;     // the spooler or command, once started
  int errors = -1;      // the read end of the child's stderr, until every writer has closed it
  std::string errorText;        // the first PrintErrorsKept bytes read from it
  bool errorsDropped = false;   // more than that was written
  int capture = -1;     // a memory file for the child's stdout, when kept (else /dev/null)
  // Held while the job can wait: signals then wake the wait instead of
  // ending the program before the child.
  std::unique_ptr<SignalWatch> watch;
  // The caller's look while the job waits (none: it waits as long as it takes).
  PrintWaitWatch keepWaiting;
};

// Every printer operation returns its outcome (io_result.h): 0, or the error
// number and what the system or the child said about it, without a name
// (the caller's text file or PDF file names it).

// Makes the job ready for writing to destination: finds the print helper (to
// be given the queue, if one is named, and the job's name and copies) or
// opens the path (REBILL_PRINTER overrides destination). A printer that
// cannot be reached gives 152; so does a queue that the print server does
// not know, once the job is finished.
IoResult StartPrintJob(PrintJob& job, const PrintDestination& destination = {},
                       const PrintJobInfo& info = {});
// Makes the job ready to run the print helper with arguments (such as
// "--pdf", FILE) instead of a print job of the setting's; 152 when the
// helper is not installed. The job then goes on as any other.
IoResult StartHelperJob(PrintJob& job, std::vector<std::string> arguments);
// Sends bytes to the printer at once. A failed write gives 160 (152 when the
// device has gone away); the job is then over. A watch that gives up: as
// FinishPrintJob.
IoResult WritePrintJob(PrintJob& job, std::string_view bytes);
// Ends the job: the child's input is closed and the child waited for. A child
// that ends with a non-zero status refused the job: 160, with its stderr text
// (a command that cannot be run at all, status 126 or 127 of the shell, or a
// helper that reached no printer: 152). PrintStopped or PrintLeftToPrinter
// when the job's watch gave it up, PrintLeftQueued when the helper left it queued.
IoResult FinishPrintJob(PrintJob& job);
// Drops an unfinished job: the child is killed before it can print a part.
void CancelPrintJob(PrintJob& job);
// Runs the print helper with arguments (such as "--destinations") and
// nothing on its stdin, waited for as a job's child is (signals, stderr, its
// status judged as FinishPrintJob judges it), and gives what it wrote on
// stdout in output; 152 when the helper is not installed.
IoResult RunPrintHelper(std::vector<std::string> arguments, std::string& output);
