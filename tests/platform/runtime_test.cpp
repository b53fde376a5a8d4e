// The signals that end the program: outside a SignalDeferral or a
// SignalWatch they take effect in the handler itself, wherever the program
// is (a long computation that never looks for them included), with the exit
// code or the default action of each; a watch makes them wake a wait
// instead, so that the holder can put its work in order first.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/runtime/runtime.h"

namespace {

struct Ended {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
};

// Runs body in a child that has the program's handlers; once it has written
// "r" on its pipe, the child gets signalNumber. Returns how the child ended.
template <class Body>
Ended SignalChild(int signalNumber, Body&& body) {
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    CaptureExitsForTesting(false);
    InstallSignalHandlers();
    body(ready[1]);
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  EXPECT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, signalNumber);
  int status = 0;
  waitpid(child, &status, 0);
  Ended ended;
  if (WIFEXITED(status)) ended.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

void SayReady(int fd) {
  if (write(fd, "r", 1) != 1) _exit(97);
}

struct SignalCase {
  const char* label;
  int number;
  int exitCode;  // -1: ended by the signal itself
};

class ImmediateSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ImmediateSignalTest, EndsABusyProgramThatNeverLooksForIt) {
  Ended ended = SignalChild(GetParam().number, [](int ready) {
    SayReady(ready);
    volatile unsigned long spin = 0;
    for (;;) spin = spin + 1;  // never calls HandlePendingSignals
  });
  EXPECT_EQ(ended.exitCode, GetParam().exitCode);
  EXPECT_EQ(ended.signal, GetParam().exitCode < 0 ? GetParam().number : 0);
}

TEST_P(ImmediateSignalTest, WithinADeferralWaitsForItsEnd) {
  Ended ended = SignalChild(GetParam().number, [](int ready) {
    {
      SignalDeferral hold;
      SayReady(ready);
      // The signal arrives while the deferral holds it; the work goes on.
      struct timespec pause = {0, 200'000'000};
      while (nanosleep(&pause, &pause) != 0) {
      }
      if (write(STDOUT_FILENO, "", 0) < 0) _exit(96);
    }
    _exit(90);  // not reached: the deferral's end takes the signal
  });
  EXPECT_EQ(ended.exitCode, GetParam().exitCode);
  EXPECT_EQ(ended.signal, GetParam().exitCode < 0 ? GetParam().number : 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ImmediateSignalTest,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM, 128 + SIGTERM},
                                           SignalCase{"Sighup", SIGHUP, 128 + SIGHUP},
                                           SignalCase{"Sigint", SIGINT, 255},
                                           SignalCase{"Sigusr1", SIGUSR1, -1},
                                           SignalCase{"Sigalrm", SIGALRM, -1},
                                           SignalCase{"Sigrtmin", 34, -1}),
                         [](const auto& tested) { return std::string(tested.param.label); });

TEST(SignalWatchTest, WakesTheWaitAndEndsTheProgramWhenTheHolderSays) {
  Ended ended = SignalChild(SIGTERM, [](int ready) {
    SignalWatch watch;
    SayReady(ready);
    if (WaitForDescriptor(-1, POLLIN, 10'000) != WaitResult::Signalled) _exit(91);
    if (!SignalEndPending()) _exit(92);
    HandlePendingSignals();
    _exit(93);
  });
  EXPECT_EQ(ended.exitCode, 128 + SIGTERM);
}

TEST(SignalWatchTest, AWaitWithoutSignalTimesOut) {
  EXPECT_EQ(WaitForDescriptor(-1, POLLIN, 10), WaitResult::TimedOut);
}

}  // namespace
