// The DOS error numbers that file and device operations leave pending, by
// name, and the one error that carries such a number up to the top of the
// program, where it becomes the run-time error report.
#pragma once

#include <string>

#include "platform/runtime.h"

namespace DosError {
inline constexpr int FileNotFound = 2;
inline constexpr int PathNotFound = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
// The file is in use by another program.
inline constexpr int SharingViolation = 32;
inline constexpr int DiskReadError = 100;
inline constexpr int DiskWriteError = 101;
inline constexpr int FileNotOpen = 103;
inline constexpr int FileNotOpenForInput = 104;
inline constexpr int FileNotOpenForOutput = 105;
inline constexpr int DeviceNotReady = 152;
inline constexpr int OutOfPaper = 159;
inline constexpr int DeviceWriteFault = 160;
inline constexpr int HardwareFailure = 162;
}  // namespace DosError

// A file or device failure on its way to the top of the program: code is its
// DOS number (and the exit code), report the whole run-time error report line
// ("Runtime error N: reason on NAME (system message)"). The top catches it and
// ends with EndProgramWithReport(code, report). It is a ProgramExit, so that
// a test which captures exits sees it as the program ending with code.
struct DosFailure : ProgramExit {
  std::string report;
};
