// The print server's queues through the print helper: rebill-print
// --destinations is run as a printer child is (no shell, signals at their
// defaults, its stderr kept for the report; printer.h), and its lines, one
// per queue with tab-separated fields (print/helper_status.h), are read back
// into PrintDestinationInfo. A line that is not of that form is the helper's
// failure, not a queue.
#include "platform/files/print_destinations.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#include "platform/runtime/dos_errors.h"
#include "platform/print/helper_status.h"
#include "platform/files/printer.h"

namespace {

// The fields of one line, split at each separator.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t end = line.find(PrintHelperListSeparator);
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end + 1);
  }
}

// Reads one line of the list; false when it is not of the list's form.
bool ParseLine(std::string_view line, PrintDestinationInfo& info) {
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.size() != 5 || fields[0].empty()) return false;
  info.name = fields[0];
  bool known = false;
  for (std::size_t state = 0; state < std::size(PrintHelperStateWords); ++state) {
    if (fields[1] == PrintHelperStateWords[state]) {
      info.state = static_cast<PrintDestinationInfo::State>(state);
      known = true;
    }
  }
  if (!known) return false;
  if (fields[2] != PrintHelperAccepting && fields[2] != PrintHelperRejecting) return false;
  info.accepting = fields[2] == PrintHelperAccepting;
  if (fields[3] != PrintHelperRaw && fields[3] != PrintHelperDriverless) return false;
  info.raw = fields[3] == PrintHelperRaw;
  if (!fields[4].empty() && fields[4] != PrintHelperDefault) return false;
  info.isDefault = !fields[4].empty();
  return true;
}

}  // namespace

IoResult ListPrintDestinations(std::vector<PrintDestinationInfo>& list) {
  list.clear();
  std::string output;
  IoResult result = RunPrintHelper({"--destinations"}, output);
  result.name = "LPT1";
  if (result.Failed()) return result;
  std::string_view rest = output;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    PrintDestinationInfo info;
    if (!ParseLine(line, info)) {
      list.clear();
      return IoFailure(DosError::DeviceWriteFault, "LPT1",
                       "print helper: not a destination: " + std::string(line.substr(0, 200)));
    }
    list.push_back(std::move(info));
  }
  return {};
}
