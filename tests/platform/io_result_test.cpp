// The run-time error report's words for every DOS error number the file and
// device operations leave, and for a number outside that list.
#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/dos_errors.h"
#include "platform/runtime/io_result.h"

namespace {

// Checks failure reports by table: each row pairs an error number with the exact line expected,
// and one parameterized test body runs once per row. The row's number also forms the test's name,
// so a number may stand in the table only once.
struct ReportCase {
  int number;
  const char* report;  // of a failure without a name or a detail
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ReportCase's namespace;
// without it a failing row would be shown as raw bytes, pointer included.
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.number; }

class IoReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(IoReportTest, NamesTheNumberAndItsReason) {
  // IoReport gives a std::string, so this compares the text itself, not pointers.
  EXPECT_EQ(IoReport(IoFailure(GetParam().number, "")), GetParam().report);
}

// The last row's bare 102 gets the general wording, yet keeps its number.
INSTANTIATE_TEST_SUITE_P(
    DosErrors, IoReportTest,
    ::testing::Values(
        ReportCase{DosError::FileNotFound, "Runtime error 2: file not found"},
        ReportCase{DosError::PathNotFound, "Runtime error 3: path not found"},
        ReportCase{DosError::TooManyOpenFiles, "Runtime error 4: too many open files"},
        ReportCase{DosError::AccessDenied, "Runtime error 5: file access denied"},
        ReportCase{DosError::SharingViolation,
                   "Runtime error 32: sharing violation (in use by another program)"},
        ReportCase{DosError::DiskReadError, "Runtime error 100: disk read error"},
        ReportCase{DosError::DiskWriteError, "Runtime error 101: disk write error"},
        ReportCase{DosError::FileNotOpen, "Runtime error 103: file not open"},
        ReportCase{DosError::FileNotOpenForInput, "Runtime error 104: file not open for input"},
        ReportCase{DosError::FileNotOpenForOutput, "Runtime error 105: file not open for output"},
        ReportCase{DosError::DeviceNotReady, "Runtime error 152: device not ready"},
        ReportCase{DosError::OutOfPaper, "Runtime error 159: printer out of paper"},
        ReportCase{DosError::DeviceWriteFault, "Runtime error 160: device write fault"},
        ReportCase{DosError::HardwareFailure, "Runtime error 162: hardware failure"},
        ReportCase{102, "Runtime error 102: input/output error"}),
    [](const ::testing::TestParamInfo<ReportCase>& tested) {
      // GoogleTest requires unique names of letters, digits and underscores: 32 gives Number32.
      return "Number" + std::to_string(tested.param.number);
    });

}  // namespace
