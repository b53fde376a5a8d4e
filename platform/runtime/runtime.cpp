// The ways out of the program and the signals that lead to them.
//
// Ctrl-C (as a key, see console.cpp) and SIGINT stand for Ctrl-Break and end
// the program with exit code 255; SIGTERM and SIGHUP end it with 128 + the
// signal number. Every other signal whose default action ends a program
// (SIGQUIT, SIGUSR1, SIGALRM, the real-time signals ...) gives the terminal
// back and then ends the program by that default action.
//
// Such a signal takes effect in its handler, at once, wherever the program
// is: the handler gives the terminal back with bytes prepared in advance,
// deletes this run's temporary file and ends the process (_exit, or the
// signal's default action). Two kinds of work must not be cut off that way:
// a save (SignalDeferral: the signal waits until the bill is on disk) and a
// print job (SignalWatch: the printer's waits return at once, and the child is
// ended before the program). There the handler only notes the signal and
// writes a byte to a self-pipe, which wakes every wait; the program then ends
// from ordinary code in HandlePendingSignals. A Ctrl-C the console finds typed
// during a write is noted the same way (NoteBreakKey). SIGWINCH is noted for
// the terminal. A crash signal cannot wait: its handler ends the printer's
// child, gives the terminal back and dies of the same signal.
//
// The ways out from ordinary code (EndProgram, EndWithoutShowing,
// EndProgramWithReport, a noted signal at HandlePendingSignals) end the
// process where they are called, unless threads of the program's own run
// (UnwindOnExit): those threads read the billing file into what the caller's
// stack and the program's objects hold, so exiting under them would leave
// them reading freed memory. Then the way out throws its ProgramExit, each
// owner of threads stops and joins them as the stack unwinds, and main ends
// the run with EndRun, as the way out would have. A handler that ends the
// process with _exit needs none of this: nothing of the program runs after it.
//
// A stop (SIGTSTP, SIGTTIN, SIGTTOU) gives the terminal back before the
// program stops, as a shell expects of a job it suspends, and notes the
// continuation for the terminal, which takes the terminal again and repaints
// it at its next update; SIGCONT alone (after SIGSTOP) is noted the same way.
// A stop that arrives while the terminal's output is being written waits for
// the end of that write, so that the terminal is never given back in the
// middle of an escape sequence.
#include "platform/runtime/runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>


namespace {

// What the terminal and the console layer registered for the ways out.
TerminalHooks Hooks;

constexpr int BreakExitCode = 255;

volatile sig_atomic_t PendingSignal = 0;  // the first signal noted that ends the program
volatile sig_atomic_t ResizeNoted = 0;
volatile sig_atomic_t ResumeNoted = 0;
volatile sig_atomic_t OutputUnderway = 0;  // the terminal's output is being written
volatile sig_atomic_t StopHeld = 0;        // a stop signal that came during that write
volatile sig_atomic_t DeferralDepth = 0;
volatile sig_atomic_t WatchDepth = 0;
volatile sig_atomic_t Capturing = 0;
volatile sig_atomic_t ChildGroup = 0;  // a child's process group to kill on the way out
// This run's temporary file, deleted on every way out; read by the handlers.
char TemporaryPath[4096];
volatile sig_atomic_t TemporaryNamed = 0;
int WakePipe[2] = {-1, -1};
bool HandlersInstalled = false;
std::terminate_handler PreviousTerminate = nullptr;

// Room for the crash handler to run on when the stack itself overflowed.
alignas(16) char CrashStack[64 * 1024];

// Signals a fault raises in the program itself: no way to go on.
constexpr int CrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};
// The other signals whose default action ends a program, besides SIGINT,
// SIGTERM and SIGHUP (SIGPIPE and SIGXFSZ are ignored: a failed write comes
// back as an error number). The real-time signals are added in a loop.
constexpr int OtherEndingSignals[] = {SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                                      SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGSTKFLT
                                      SIGSTKFLT,
#endif
#ifdef SIGPWR
                                      SIGPWR,
#endif
                                      SIGIO};

// The signals that stop the program until SIGCONT.
constexpr int StopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool EndsWithExitCode(int signalNumber) {
  return signalNumber == SIGINT || signalNumber == SIGTERM || signalNumber == SIGHUP;
}

int ExitCodeFor(int signalNumber) {
  return signalNumber == SIGINT ? BreakExitCode : 128 + signalNumber;
}

// What every way out does first; async-signal-safe.
void EndChildAndTemporary() {
  const pid_t group = ChildGroup;
  if (group > 0) {
    kill(-group, SIGKILL);
    kill(group, SIGKILL);
  }
  if (TemporaryNamed) {
    TemporaryNamed = 0;
    unlink(TemporaryPath);
  }
}

// A signal handler's way out before the process ends: the child and the
// temporary file go, the terminal comes back; async-signal-safe.
void GiveBackFromSignal() {
  EndChildAndTemporary();
  if (Hooks.giveBackFromSignal) Hooks.giveBackFromSignal();
}

// The same from ordinary code (the exit and terminate handlers included).
void GiveBackEverything() {
  EndChildAndTemporary();
  if (Hooks.giveBack) Hooks.giveBack();
}

// Raises the signal with its default action, unblocked; returns, with the
// signal mask as before, only where that action lets the process go on (a
// stop, once continued). Async-signal-safe.
void RaiseByDefault(int signalNumber) {
  signal(signalNumber, SIG_DFL);
  sigset_t only, before;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, &before);
  raise(signalNumber);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Ends the process by the signal's default action; async-signal-safe.
[[noreturn]] void DieOf(int signalNumber) {
  RaiseByDefault(signalNumber);
  _exit(128 + signalNumber);  // not reached for a signal whose default ends the program
}

bool EndsAtOnce() { return DeferralDepth == 0 && WatchDepth == 0 && !Capturing; }

// Wakes every wait through the self-pipe; async-signal-safe.
void Wake() {
  if (WakePipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(WakePipe[1], &byte, 1);
  }
}

void NoteSignal(int signalNumber) {
  const int savedErrno = errno;
  if (signalNumber == SIGWINCH) {
    ResizeNoted = 1;
  } else {
    if (PendingSignal == 0) PendingSignal = signalNumber;
    if (EndsAtOnce()) {
      const int first = PendingSignal;
      GiveBackFromSignal();
      if (EndsWithExitCode(first)) _exit(ExitCodeFor(first));
      DieOf(first);
    }
  }
  Wake();
  errno = savedErrno;
}

// A stop signal: the terminal goes back to the shell, the process stops by
// the signal's default action, and once continued the handler is put back
// and the continuation noted.
void StopSignal(int signalNumber) {
  const int savedErrno = errno;
  if (OutputUnderway) {
    StopHeld = signalNumber;
    errno = savedErrno;
    return;
  }
  if (Hooks.giveBackFromSignal) Hooks.giveBackFromSignal();
  struct sigaction own {};
  sigaction(signalNumber, nullptr, &own);
  RaiseByDefault(signalNumber);  // the process stops here until SIGCONT
  sigaction(signalNumber, &own, nullptr);
  ResumeNoted = 1;
  Wake();
  errno = savedErrno;
}

void ContinueSignal(int) {
  const int savedErrno = errno;
  ResumeNoted = 1;
  Wake();
  errno = savedErrno;
}

void CrashSignal(int signalNumber) {
  GiveBackFromSignal();
  DieOf(signalNumber);
}

void GiveBackAtTerminate() {
  GiveBackEverything();
  if (PreviousTerminate) PreviousTerminate();
  std::abort();
}

void Catch(int signalNumber, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signalNumber, &action, nullptr);
}

[[noreturn]] void Leave(int code) {
  EndChildAndTemporary();
  std::fflush(nullptr);
  std::exit(code);
}

// The ways out themselves, from ordinary code: they end the process.
[[noreturn]] void LeaveShowing(int code) {
  if (Hooks.showLastScreen) Hooks.showLastScreen();
  if (Hooks.giveBack) Hooks.giveBack();
  Leave(code);
}

[[noreturn]] void LeaveQuietly(int code) {
  if (Hooks.giveBack) Hooks.giveBack();
  Leave(code);
}

// Ends the process as the signal asks, from ordinary code.
[[noreturn]] void LeaveForSignal(int signalNumber) {
  if (EndsWithExitCode(signalNumber)) LeaveQuietly(ExitCodeFor(signalNumber));
  GiveBackEverything();
  std::fflush(nullptr);
  DieOf(signalNumber);
}

[[noreturn]] void LeaveWithReport(int code, std::string_view reportLine) {
  if (PendingSignal != 0) {
    const int signalNumber = PendingSignal;
    PendingSignal = 0;
    LeaveForSignal(signalNumber);
  }
  if (Hooks.giveBack) Hooks.giveBack();
  std::string line(reportLine);
  line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  Leave(code);
}

// True when the program was started with SIGPIPE ignored (noted before it
// ignores SIGPIPE itself): a closed pipe then ends the run with its report.
bool PipeIgnoredAtStart = false;

// How many UnwindOnExit guards live: the ways out throw meanwhile.
std::atomic<int> UnwindDepth{0};

bool Unwinding() { return UnwindDepth.load() > 0; }

// Ends the program as the noted signal asks.
[[noreturn]] void EndForSignal(int signalNumber) {
  if (EndsWithExitCode(signalNumber)) EndWithoutShowing(ExitCodeFor(signalNumber));
  if (Capturing) throw ProgramExit{128 + signalNumber, {}, ProgramExit::Ending::Quiet};
  LeaveForSignal(signalNumber);
}

// The noted signal's end where nothing may be thrown (a guard's end) while
// threads of the program's own run: as the signal's handler ends the
// process, at once, with nothing of the program running after it.
[[noreturn]] void EndAtOnceForSignal(int signalNumber) {
  GiveBackEverything();
  std::fflush(nullptr);
  if (EndsWithExitCode(signalNumber)) _exit(ExitCodeFor(signalNumber));
  DieOf(signalNumber);
}

}  // namespace

void RegisterGiveBack(void (*giveBack)(), void (*giveBackFromSignal)() noexcept) {
  Hooks.giveBack = giveBack;
  Hooks.giveBackFromSignal = giveBackFromSignal;
}

void RegisterConsoleHooks(void (*showLastScreen)(), int (*keyboardToWatch)(),
                          void (*noticeKeys)()) {
  Hooks.showLastScreen = showLastScreen;
  Hooks.keyboardToWatch = keyboardToWatch;
  Hooks.noticeKeys = noticeKeys;
}

void RegisterBreakLook(void (*lookForBreak)()) { Hooks.lookForBreak = lookForBreak; }

void LookForWayOut() {
  if (Hooks.lookForBreak) {
    Hooks.lookForBreak();
  } else {
    HandlePendingSignals();
  }
}

void InstallSignalHandlers() {
  if (HandlersInstalled) return;
  HandlersInstalled = true;
  if (pipe(WakePipe) == 0) {
    for (int fd : WakePipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  } else {
    WakePipe[0] = WakePipe[1] = -1;
  }
  // SA_RESTART keeps file reads and writes elsewhere free of EINTR; the waits
  // wake through the pipe regardless. Every other ending signal is blocked
  // while a handler runs, so that two of them never give the terminal back at once.
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (int s : OtherEndingSignals) sigaddset(&action.sa_mask, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaction(s, &action, nullptr);
  // The others stay ignored where the program was started with them ignored.
  auto catchUnlessIgnored = [&action](int s) {
    struct sigaction found {};
    if (sigaction(s, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) return;
    sigaction(s, &action, nullptr);
  };
  for (int s : OtherEndingSignals) catchUnlessIgnored(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) catchUnlessIgnored(s);
  // The stops too (a shell without job control starts its jobs with them
  // ignored), with the ending signals held back while the handler runs.
  action.sa_handler = StopSignal;
  for (int s : StopSignals) catchUnlessIgnored(s);
  action.sa_handler = ContinueSignal;
  sigaction(SIGCONT, &action, nullptr);
  // A failed write must come back as an error number, not kill the program.
  struct sigaction pipeAtStart {};
  PipeIgnoredAtStart = sigaction(SIGPIPE, nullptr, &pipeAtStart) == 0 &&
                       pipeAtStart.sa_handler == SIG_IGN;
  Catch(SIGPIPE, SIG_IGN, 0);
  Catch(SIGXFSZ, SIG_IGN, 0);

  stack_t crashStack{};
  crashStack.ss_sp = CrashStack;
  crashStack.ss_size = sizeof CrashStack;
  sigaltstack(&crashStack, nullptr);
  for (int s : CrashSignals) Catch(s, CrashSignal, SA_ONSTACK | SA_NODEFER);

  PreviousTerminate = std::set_terminate(GiveBackAtTerminate);
  std::atexit(GiveBackEverything);
}

int SignalWakeDescriptor() { return WakePipe[0]; }

void DrainSignalWake() {
  if (WakePipe[0] < 0) return;
  char buffer[64];
  while (read(WakePipe[0], buffer, sizeof buffer) > 0) {
  }
}

bool TakeResizeNotice() {
  if (!ResizeNoted) return false;
  ResizeNoted = 0;
  return true;
}

bool TakeResumeNotice() {
  if (!ResumeNoted) return false;
  ResumeNoted = 0;
  return true;
}

void BeginTerminalOutput() { OutputUnderway = 1; }

void EndTerminalOutput() {
  OutputUnderway = 0;
  const int held = StopHeld;
  if (held == 0) return;
  StopHeld = 0;
  raise(held);
}

void NoteBreakKey() {
  if (PendingSignal == 0) PendingSignal = SIGINT;
}

bool ExitsCaptured() { return Capturing != 0; }

void CaptureExitsForTesting(bool on) { Capturing = on ? 1 : 0; }

void EndWithoutShowing(int code) {
  if (Capturing || Unwinding()) throw ProgramExit{code, {}, ProgramExit::Ending::Quiet};
  LeaveQuietly(code);
}

void EndProgram(int code) {
  if (Capturing || Unwinding()) throw ProgramExit{code, {}, ProgramExit::Ending::LastScreen};
  LeaveShowing(code);
}

void EndProgramWithReport(int code, std::string_view reportLine) {
  if (PendingSignal != 0) {
    const int signalNumber = PendingSignal;
    PendingSignal = 0;
    EndForSignal(signalNumber);
  }
  if (Capturing || Unwinding()) throw ProgramExit{code, std::string(reportLine)};
  LeaveWithReport(code, reportLine);
}

void EndRun(const ProgramExit& exit) {
  if (Capturing) throw exit;
  switch (exit.ending) {
    case ProgramExit::Ending::LastScreen:
      LeaveShowing(exit.code);
    case ProgramExit::Ending::Quiet:
      LeaveQuietly(exit.code);
    case ProgramExit::Ending::ClosedPipe:
      if (!PipeIgnoredAtStart) LeaveForSignal(SIGPIPE);
      break;
    case ProgramExit::Ending::Report:
      break;
  }
  LeaveWithReport(exit.code, exit.report);
}

UnwindOnExit::UnwindOnExit() { UnwindDepth.fetch_add(1); }

UnwindOnExit::~UnwindOnExit() { UnwindDepth.fetch_sub(1); }

SignalDeferral::SignalDeferral() { DeferralDepth = DeferralDepth + 1; }

SignalDeferral::~SignalDeferral() {
  DeferralDepth = DeferralDepth - 1;
  // A test's captured exit is a thrown ProgramExit, which must not leave a
  // destructor: the noted signal then waits for the next key read or write.
  // Nor does a guard end the program while an error unwinds past it: the
  // noted signal then wins at the top, where the error would be reported.
  // While threads of the program's own run, the signal cannot end the run
  // by unwinding from here: it ends the process as its handler would.
  if (DeferralDepth == 0 && !Capturing && std::uncaught_exceptions() == 0) {
    if (PendingSignal != 0 && Unwinding()) EndAtOnceForSignal(PendingSignal);
    HandlePendingSignals();
  }
}

void HandlePendingSignals() {
  if (DeferralDepth > 0 || PendingSignal == 0) return;
  const int signalNumber = PendingSignal;
  PendingSignal = 0;
  EndForSignal(signalNumber);
}

SignalWatch::SignalWatch() { WatchDepth = WatchDepth + 1; }

SignalWatch::~SignalWatch() { WatchDepth = WatchDepth - 1; }

bool SignalEndPending() { return PendingSignal != 0 && DeferralDepth == 0; }

WaitResult WaitForDescriptor(int fd, short events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (SignalEndPending()) return WaitResult::Signalled;
    int left = -1;
    if (timeoutMs >= 0) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      left = ms < 0 ? 0 : static_cast<int>(ms);
    }
    // The keyboard is watched for Ctrl-C, which the console takes in.
    const int keys = Hooks.keyboardToWatch ? Hooks.keyboardToWatch() : -1;
    struct pollfd fds[3] = {
        {fd, events, 0}, {SignalWakeDescriptor(), POLLIN, 0}, {keys, POLLIN, 0}};
    const int ready = poll(fds, 3, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Ready;  // let the caller's own call report the trouble
    }
    if (ready == 0) return WaitResult::TimedOut;
    if (fds[1].revents & POLLIN) DrainSignalWake();
    if (fds[2].revents != 0 && Hooks.noticeKeys) Hooks.noticeKeys();
    if (fd >= 0 && fds[0].revents != 0)
      return SignalEndPending() ? WaitResult::Signalled : WaitResult::Ready;
  }
}

void EndChildGroupOnExit(pid_t group) { ChildGroup = group > 0 ? group : 0; }

void RemoveFileOnExit(const std::string& path) {
  TemporaryNamed = 0;
  if (path.size() >= sizeof TemporaryPath) return;
  std::memcpy(TemporaryPath, path.c_str(), path.size() + 1);
  TemporaryNamed = 1;
}

void ForgetFileOnExit(const std::string& path) {
  if (TemporaryNamed && path == TemporaryPath) TemporaryNamed = 0;
}
