// The printer "LPT1" for the program: a print job of printer.h from Start to
// Finish, its failures named as the printer and kept, so that a job that
// failed once does nothing more. The bytes go to the job as they are given,
// in the caller's blocks.
#include "platform/files/printer_output.h"

#include "platform/runtime/dos_errors.h"
#include "platform/files/printer.h"

namespace {

constexpr std::string_view PrinterName = "LPT1";

}  // namespace

PrinterOutput::PrinterOutput() : job_(std::make_unique<PrintJob>()) {}

PrinterOutput::~PrinterOutput() { CancelPrintJob(*job_); }

IoResult PrinterOutput::Start(const PrintDestination& destination, const PrintJobInfo& info,
                              PrintWaitWatch watch) {
  if (failure_.Failed()) return failure_;
  started_ = !Failed(StartPrintJob(*job_, destination, info));
  if (started_) job_->keepWaiting = std::move(watch);
  return failure_;
}

IoResult PrinterOutput::Write(std::string_view bytes) {
  if (failure_.Failed()) return failure_;
  if (!started_) return failure_ = IoFailure(DosError::FileNotOpen, PrinterName);
  if (Failed(WritePrintJob(*job_, bytes))) started_ = false;
  return failure_;
}

IoResult PrinterOutput::Finish() {
  if (failure_.Failed()) return failure_;
  if (!started_) return failure_ = IoFailure(DosError::FileNotOpen, PrinterName);
  started_ = false;
  Failed(FinishPrintJob(*job_));
  return failure_;
}

bool PrinterOutput::Failed(IoResult result) {
  if (!result.Failed()) return false;
  failure_ = std::move(result);
  failure_.name = std::string(PrinterName);
  return true;
}
