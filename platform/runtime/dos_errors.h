// The DOS error numbers that file and device operations leave pending, by
// name. A failure carries its number up to the top of the program as a
// ProgramExit (runtime.h) with the run-time error report.
#pragma once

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

