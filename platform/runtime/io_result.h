// The outcome of a file or device operation, which the caller cannot drop:
// 0 when it was done, else the DOS number of its failure with what the
// run-time error report names, the file's name and the system's words.
// IoCheck turns a failure into the end of the run with that report; the
// opens that may fail look at the number themselves.
#pragma once

#include <string>
#include <string_view>

struct [[nodiscard]] IoResult {
  int number = 0;      // 0: done; else the DOS error number
  std::string name;    // the file or device, as the report names it
  std::string detail;  // the system's or the device's words, if any

  bool Failed() const { return number != 0; }
};

// A failure: number on name, with detail for the report.
IoResult IoFailure(int number, std::string_view name, std::string detail = {});
// The run-time error report line of a failure:
// "Runtime error N: reason on NAME (system message)".
std::string IoReport(const IoResult& result);
// A failure ends the run with its report and its number as exit code (it
// throws ProgramExit); a result of 0 does nothing.
void IoCheck(const IoResult& result);
