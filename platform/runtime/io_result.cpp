// The outcome of a file or device operation and its report line: IoCheck
// turns a failure into the ProgramExit that ends the run with "Runtime error
// N: reason on NAME (system message)".
#include "platform/runtime/io_result.h"

#include <utility>

#include "platform/runtime/dos_errors.h"
#include "platform/runtime/message_text.h"
#include "platform/runtime/runtime.h"

namespace {

// The report's reason for each number that the file and device operations leave (dos_errors.h).
const char* Reason(int number) {
  using namespace DosError;
  switch (number) {
    case FileNotFound: return "file not found";
    case PathNotFound: return "path not found";
    case TooManyOpenFiles: return "too many open files";
    case AccessDenied: return "file access denied";
    case SharingViolation: return "sharing violation (in use by another program)";
    case DiskReadError: return "disk read error";
    case DiskWriteError: return "disk write error";
    case FileNotOpen: return "file not open";
    case FileNotOpenForInput: return "file not open for input";
    case FileNotOpenForOutput: return "file not open for output";
    case DeviceNotReady: return "device not ready";
    case OutOfPaper: return "printer out of paper";
    case DeviceWriteFault: return "device write fault";
    case HardwareFailure: return "hardware failure";
    default: return "input/output error";
  }
}

}  // namespace

IoResult IoFailure(int number, std::string_view name, std::string detail) {
  return IoResult{number, std::string(name), std::move(detail)};
}

std::string IoReport(const IoResult& result) {
  std::string report =
      "Runtime error " + std::to_string(result.number) + ": " + Reason(result.number);
  if (!result.name.empty()) report += " on " + EscapedText(result.name);
  if (!result.detail.empty()) report += " (" + EscapedText(result.detail) + ")";
  return report;
}

void IoCheck(const IoResult& result) {
  if (result.Failed()) throw ProgramExit{result.number, IoReport(result)};
}
