// The input/output result: the DOS error number a failed file or device
// operation leaves pending, with the name and the system's words for the
// report, until the caller takes it (TakeIoResult) or checks it (IoCheck).
// While a number is pending a further failure keeps the first one.
#pragma once

#include <string>
#include <string_view>

// Leaves error number pending for name, with detail for the report, unless a
// number is pending already.
void LeaveIoError(int number, std::string_view name, std::string detail = {});
// The pending error number (0 for none), after which none is pending.
int TakeIoResult();
// The pending error number (0 for none), left pending.
int PendingIoResult();
// With an error pending, takes it and throws ProgramExit with N and the
// run-time error report ("Runtime error N: reason on NAME (system message)").
void IoCheck();
