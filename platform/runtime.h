// Ways out of the program. Every way out leaves the user's terminal usable:
// its modes restored, the cursor shown in the user's own shape, the alternate
// screen left. The emulated screen is restored only by the program itself
// before an orderly end.
#pragma once

#include <string_view>

// Shows the grid one last time, gives the terminal back and exits with code.
[[noreturn]] void EndProgram(int code);

// Gives the terminal back, prints reportLine (one line) on stderr and exits with code.
[[noreturn]] void EndProgramWithReport(int code, std::string_view reportLine);

// Test seam: while on, the two calls above throw ProgramExit instead of exiting,
// and the terminal is not touched.
struct ProgramExit {
  int code;
};
void CaptureExitsForTesting(bool on);

// Defers Ctrl-C, SIGINT, SIGTERM and SIGHUP: while at least one guard lives,
// such a signal is only noted; it takes effect when the last guard ends, or at
// the next key read or console write after that.
class SignalDeferral {
 public:
  SignalDeferral();
  ~SignalDeferral();
  SignalDeferral(const SignalDeferral&) = delete;
  SignalDeferral& operator=(const SignalDeferral&) = delete;
};

// Ends the program if a signal noted earlier is waiting (255 for SIGINT,
// 128 + the number for SIGTERM and SIGHUP); does nothing inside a SignalDeferral.
void HandlePendingSignals();
