// The ways out of the program and the signals that lead to them.
//
// Ctrl-C (as a key, see console.cpp) and SIGINT stand for Ctrl-Break and end
// the program with exit code 255; SIGTERM and SIGHUP end it with 128 + the
// signal number. Their handlers only note the signal and write a byte to a
// self-pipe, which wakes the key wait; the program ends from ordinary code in
// HandlePendingSignals, called at every key wait and console write, unless a
// SignalDeferral is alive. A Ctrl-C the console finds typed during a write is
// noted the same way (NoteBreakKey). SIGWINCH is noted the same way for the terminal.
// A crash signal cannot wait: its handler gives the terminal back with bytes
// prepared in advance and dies of the same signal.
#include "platform/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/terminal.h"

namespace {

constexpr int BreakExitCode = 255;

volatile sig_atomic_t PendingSignalExit = 0;  // the exit code a noted signal asks for
volatile sig_atomic_t ResizeNoted = 0;
int WakePipe[2] = {-1, -1};
int DeferralDepth = 0;
bool Capturing = false;
bool HandlersInstalled = false;
std::terminate_handler PreviousTerminate = nullptr;

// Room for the crash handler to run on when the stack itself overflowed.
alignas(16) char CrashStack[64 * 1024];

void NoteSignal(int signalNumber) {
  const int savedErrno = errno;
  if (signalNumber == SIGWINCH) {
    ResizeNoted = 1;
  } else if (PendingSignalExit == 0) {
    PendingSignalExit = signalNumber == SIGINT ? BreakExitCode : 128 + signalNumber;
  }
  if (WakePipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(WakePipe[1], &byte, 1);
  }
  errno = savedErrno;
}

void CrashSignal(int signalNumber) {
  GiveBackTerminalFromSignal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void GiveBackAtTerminate() {
  GiveBackTerminal();
  if (PreviousTerminate) PreviousTerminate();
  std::abort();
}

void GiveBackAtExit() { GiveBackTerminal(); }

void Catch(int signalNumber, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signalNumber, &action, nullptr);
}

[[noreturn]] void Leave(int code) {
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace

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
  // SA_RESTART keeps file reads and writes elsewhere free of EINTR; the key
  // wait wakes through the pipe regardless.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) Catch(s, NoteSignal, SA_RESTART);
  // A failed write must come back as an error number, not kill the program.
  Catch(SIGPIPE, SIG_IGN, 0);
  Catch(SIGXFSZ, SIG_IGN, 0);

  stack_t crashStack{};
  crashStack.ss_sp = CrashStack;
  crashStack.ss_size = sizeof CrashStack;
  sigaltstack(&crashStack, nullptr);
  for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) Catch(s, CrashSignal, SA_ONSTACK | SA_NODEFER);

  PreviousTerminate = std::set_terminate(GiveBackAtTerminate);
  std::atexit(GiveBackAtExit);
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

void NoteBreakKey() {
  if (PendingSignalExit == 0) PendingSignalExit = BreakExitCode;
}

bool ExitsCaptured() { return Capturing; }

void CaptureExitsForTesting(bool on) { Capturing = on; }

void EndWithoutShowing(int code) {
  if (Capturing) throw ProgramExit{code};
  GiveBackTerminal();
  Leave(code);
}

void EndProgram(int code) {
  if (Capturing) throw ProgramExit{code};
  ShowConsoleOnTerminal();
  GiveBackTerminal();
  Leave(code);
}

void EndProgramWithReport(int code, std::string_view reportLine) {
  if (Capturing) throw ProgramExit{code};
  GiveBackTerminal();
  std::string line(reportLine);
  line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  Leave(code);
}

SignalDeferral::SignalDeferral() { ++DeferralDepth; }

SignalDeferral::~SignalDeferral() {
  --DeferralDepth;
  // A test's captured exit is a thrown ProgramExit, which must not leave a
  // destructor: the noted signal then waits for the next key read or write.
  if (DeferralDepth == 0 && !Capturing) HandlePendingSignals();
}

void HandlePendingSignals() {
  if (DeferralDepth > 0 || PendingSignalExit == 0) return;
  const int code = PendingSignalExit;
  PendingSignalExit = 0;
  EndWithoutShowing(code);
}
