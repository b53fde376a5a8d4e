// The DOS error numbers that file and device operations leave pending, by
// name, with what each means here: the one list of them. A failure carries
// its number up to the top of the program as a ProgramExit (runtime.h) with
// the run-time error report, which words each number's reason (io_result.h).
#pragma once

namespace DosError {
// The file is not in its folder (or its name is a loop of links).
inline constexpr int FileNotFound = 2;
// A folder on the way to the file is missing or not a folder, or the name is too long.
inline constexpr int PathNotFound = 3;
// The program or the system has no descriptor left.
inline constexpr int TooManyOpenFiles = 4;
// Refused: no permission, a read-only file system, a link or a FIFO where a
// file is written, a file already open, or not a regular file.
inline constexpr int AccessDenied = 5;
// The file is in use by another program (it holds the file's lock).
inline constexpr int SharingViolation = 32;
// A read failed, or the file changed under the reader (replaced, removed,
// cut short, its bytes changed); also a save's journal refused.
inline constexpr int DiskReadError = 100;
// A write failed, or the disk is full.
inline constexpr int DiskWriteError = 101;
// The file is not open.
inline constexpr int FileNotOpen = 103;
// The file is open, but not for input.
inline constexpr int FileNotOpenForInput = 104;
// The file is open, but not for output.
inline constexpr int FileNotOpenForOutput = 105;
// The printer or device cannot be reached (no print helper, print server or
// device, a printer command that cannot run): nothing was sent.
inline constexpr int DeviceNotReady = 152;
// The printer is out of paper.
inline constexpr int OutOfPaper = 159;
// The printer or device failed while taking the output: a write refused, a
// print job refused or ended.
inline constexpr int DeviceWriteFault = 160;
// The device failed.
inline constexpr int HardwareFailure = 162;
}  // namespace DosError
