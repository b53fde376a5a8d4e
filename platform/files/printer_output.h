// The printer "LPT1" as the program writes to it: one print job from Start
// to Finish, sent to the destination its caller names or to where the
// printer setting REBILL_PRINTER says (the print server through the print
// helper, a command, or a device or file path). Every call gives back its
// outcome (io_result.h), a failure named "LPT1": 152 when the printer cannot
// be reached, 160 when a write fails or the job is refused, with what the
// helper or the command said; after a failure every call gives it back.
#pragma once

#include <memory>
#include <string_view>

#include "platform/runtime/io_result.h"
#include "platform/files/print_destination.h"

struct PrintJob;

class PrinterOutput {
 public:
  PrinterOutput();
  // A job started and not finished is dropped: its child is killed before
  // it can print a part.
  ~PrinterOutput();
  PrinterOutput(const PrinterOutput&) = delete;
  PrinterOutput& operator=(const PrinterOutput&) = delete;
  // Makes a job ready for destination (a path is opened, the helper found);
  // nothing is run until the first byte. A watch given is looked at while
  // the job waits, and gives it up (printer.h: PrintStopped, PrintLeftToPrinter).
  IoResult Start(const PrintDestination& destination = {}, const PrintJobInfo& info = {},
                 PrintWaitWatch watch = {});
  // Sends bytes to the printer at once, starting its child at the first byte.
  IoResult Write(std::string_view bytes);
  // Ends the job: the child's input is closed and the child waited for.
  IoResult Finish();

 private:
  // Keeps a failure, named as the printer; true when result failed.
  bool Failed(IoResult result);

  bool started_ = false;
  IoResult failure_;
  std::unique_ptr<PrintJob> job_;
};
