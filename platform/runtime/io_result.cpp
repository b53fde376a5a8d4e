// The outcome of a file or device operation and its report line: IoCheck
// turns a failure into the ProgramExit that ends the run with "Runtime error
// N: reason on NAME (system message)".
#include "platform/runtime/io_result.h"

#include <utility>

#include "platform/runtime/runtime.h"

namespace {

// The reason for each number that the file and device operations leave.
const char* Reason(int number) {
  switch (number) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "file access denied";
    case 32: return "sharing violation (in use by another program)";
    case 100: return "disk read error";
    case 101: return "disk write error";
    case 103: return "file not open";
    case 104: return "file not open for input";
    case 105: return "file not open for output";
    case 152: return "device not ready";
    case 159: return "printer out of paper";
    case 160: return "device write fault";
    case 162: return "hardware failure";
    default: return "input/output error";
  }
}

// Control characters would break the one-line report.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return line;
}

}  // namespace

IoResult IoFailure(int number, std::string_view name, std::string detail) {
  return IoResult{number, std::string(name), std::move(detail)};
}

std::string IoReport(const IoResult& result) {
  std::string report =
      "Runtime error " + std::to_string(result.number) + ": " + Reason(result.number);
  if (!result.name.empty()) report += " on " + OneLine(result.name);
  if (!result.detail.empty()) report += " (" + OneLine(result.detail) + ")";
  return report;
}

void IoCheck(const IoResult& result) {
  if (result.Failed()) throw ProgramExit{result.number, IoReport(result)};
}
