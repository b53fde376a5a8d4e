// Ways out of the program. Every way out leaves the user's terminal usable:
// its modes restored, the cursor shown in the user's own shape, the alternate
// screen left. The emulated screen is restored only by the program itself
// before an orderly end.
//
// Signals: SIGINT (and Ctrl-C) ends the program with exit code 255, SIGTERM
// and SIGHUP with 128 + the signal number; every other signal whose default
// action ends a program ends it by that default action, so that its exit
// status stays the signal's. Each of them takes effect at once, wherever the
// program is, unless a SignalDeferral or a SignalWatch holds it back.
// A stop (SIGTSTP, SIGTTIN, SIGTTOU) gives the terminal back while the
// program is stopped; the terminal takes it again once it is continued.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Shows the grid one last time, gives the terminal back and exits with code.
[[noreturn]] void EndProgram(int code);

// Gives the terminal back, prints reportLine (one line) on stderr and exits
// with code. A signal noted meanwhile wins: the program ends as that signal
// asks, without the report (the failure may well be the signal's doing).
[[noreturn]] void EndProgramWithReport(int code, std::string_view reportLine);

// The end of the run on its way to the top of the program: code is the exit
// code, report (when not empty) the one line for stderr, such as a file or
// device failure's "Runtime error N: reason on NAME (system message)", and
// ending how the top ends the run: with that report (EndProgramWithReport),
// with one last look at the screen (EndProgram: an orderly end, Ctrl-C), or
// with neither (EndWithoutShowing: a signal, the terminal gone). IoCheck
// throws it, so do the calls above and below while an UnwindOnExit lives,
// and the top ends the run with EndRun.
// Test seam: while on, the calls above throw it instead of exiting (with
// their report line), the terminal is not touched, and signals never end the
// program at once.
// ClosedPipe: standard output is a pipe that its reader closed; the run
// ends as a program that leaves SIGPIPE alone would, by that signal, unless
// the program was started with SIGPIPE ignored: then with the report and code.
struct ProgramExit {
  enum class Ending { Report, LastScreen, Quiet, ClosedPipe };
  int code;
  std::string report;
  Ending ending = Ending::Report;
};
void CaptureExitsForTesting(bool on);

// Ends the run as exit says, at the top of the program (main), where no
// owner of threads is left on the stack; never throws but while captured.
[[noreturn]] void EndRun(const ProgramExit& exit);

// Held while threads of the program's own run (a count on several threads,
// reads ahead): while one lives, the ways out of this header end no process
// where they are called, from inside the threads' work, but throw the
// ProgramExit that ends the run as they would, so that each owner stops and
// joins its threads as the stack unwinds before EndRun ends the process. A
// signal's handler still ends the process at once (_exit: nothing of the
// program runs after it), and so does the end of a SignalDeferral, which
// cannot throw, when a signal was noted meanwhile.
class UnwindOnExit {
 public:
  UnwindOnExit();
  ~UnwindOnExit();
  UnwindOnExit(const UnwindOnExit&) = delete;
  UnwindOnExit& operator=(const UnwindOnExit&) = delete;
};

// Defers the signals that end the program: while at least one guard lives,
// such a signal is only noted; it takes effect when the last guard ends, or
// at the next key read or console write after that.
class SignalDeferral {
 public:
  SignalDeferral();
  ~SignalDeferral();
  SignalDeferral(const SignalDeferral&) = delete;
  SignalDeferral& operator=(const SignalDeferral&) = delete;
};

// Ends the program if a signal noted earlier is waiting (255 for SIGINT,
// 128 + the number for SIGTERM and SIGHUP, the default action of any other);
// does nothing inside a SignalDeferral.
void HandlePendingSignals();
// For long work between key reads (reading a billing file), called often:
// ends the program when a signal noted earlier is waiting or, while the
// console has the terminal, when Ctrl-C was typed there (255); other keys
// typed stay for the next key read. Without a terminal only the signals count.
void LookForWayOut();

// ---- used within platform/ ---------------------------------------------------

// The terminal's and the console's part in the ways out. The runtime knows
// neither layer: they register these when they take the terminal over, and
// a hook not registered does nothing (no terminal was taken).
struct TerminalHooks {
  void (*giveBack)() = nullptr;                      // restore the terminal's modes
  void (*giveBackFromSignal)() noexcept = nullptr;   // the same, async-signal-safe
  void (*showLastScreen)() = nullptr;                // EndProgram's last look at the screen
  int (*keyboardToWatch)() = nullptr;                // the fd a wait watches for Ctrl-C, or -1
  void (*noticeKeys)() = nullptr;                    // takes in keys typed during a wait
  void (*lookForBreak)() = nullptr;                  // looks for Ctrl-C typed during long work
};
// Registers the terminal's give-back, for the ordinary ways out and for a crash.
void RegisterGiveBack(void (*giveBack)(), void (*giveBackFromSignal)() noexcept);
// Registers the console's last look at the screen and its Ctrl-C watch during waits.
void RegisterConsoleHooks(void (*showLastScreen)(), int (*keyboardToWatch)(), void (*noticeKeys)());
// Registers the console's look for Ctrl-C during long work (LookForWayOut).
void RegisterBreakLook(void (*lookForBreak)());

// While a watch lives, a signal that ends the program is only noted, as in a
// SignalDeferral; the holder waits through WaitForDescriptor, which returns
// as soon as such a signal is noted, puts its work in order (ends its child)
// and then calls HandlePendingSignals.
class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
};

// True when a noted signal waits to end the program and no SignalDeferral holds it.
bool SignalEndPending();

enum class WaitResult { Ready, TimedOut, Signalled };
// Waits until fd (ignored when negative) has one of events, timeoutMs passes
// (-1: no limit), or a signal that ends the program is noted; Ctrl-C typed
// meanwhile counts as such a signal.
WaitResult WaitForDescriptor(int fd, short events, int timeoutMs);

// Names the process group of a child that must not outlive the program: every
// way out, signals and crashes included, kills it first. 0 forgets it.
void EndChildGroupOnExit(pid_t group);

// Names a file of this run's own (the listing's temporary file) that every way
// out, signals and crashes included, deletes.
void RemoveFileOnExit(const std::string& path);
// Forgets that file again once it is deleted (path as given to RemoveFileOnExit).
void ForgetFileOnExit(const std::string& path);

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and every other signal
// whose default action ends a program (end at once, or note and wake while
// a SignalDeferral or SignalWatch holds them), SIGWINCH (note and wake), the
// stops (give the terminal back, stop, note the continuation and wake), the
// crash signals (give the terminal back, die), ignores SIGPIPE and SIGXFSZ,
// and hooks std::terminate. Called before the terminal's modes change, so
// that every way out can restore them.
void InstallSignalHandlers();
// The read end of the self-pipe a noted signal writes to; -1 before install.
int SignalWakeDescriptor();
// Empties the self-pipe.
void DrainSignalWake();
// Notes Ctrl-C found among the keys typed during a console write, as SIGINT
// is noted: it takes effect at HandlePendingSignals (exit code 255).
void NoteBreakKey();
// True (once) when the terminal's size changed since the last call.
bool TakeResizeNotice();
// True (once) when the program was continued after a stop (or got SIGCONT)
// since the last call: the terminal must be taken again and repainted.
bool TakeResumeNotice();
// Bracket one write of the terminal's output: a stop signal arriving between
// them takes effect at EndTerminalOutput, after the whole write.
void BeginTerminalOutput();
void EndTerminalOutput();
// True while CaptureExitsForTesting is on.
bool ExitsCaptured();
// Ends the program without showing the screen again: gives the terminal
// back and exits (or throws ProgramExit while exits are captured).
[[noreturn]] void EndWithoutShowing(int code);
