// The terminal's and the console's parts in the ways out, as they register
// them with the runtime: every way out gives the terminal back (a crash or a
// signal through the async-signal-safe hook), only an orderly end shows the
// screen first, and the report line comes after the terminal is given back.
// Each case ends a real child process, whose stdout records the hooks called.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/runtime/runtime.h"
#include "tests/platform/file_test_support.h"

namespace {

void Say(const char* text) {
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, text, std::char_traits<char>::length(text));
}
// Like the terminal's, giving back twice does nothing the second time (the
// exit handlers give back once more).
bool GivenBack = false;
void GiveBack() {
  if (GivenBack) return;
  GivenBack = true;
  Say("give-back;");
}
void GiveBackFromSignal() noexcept { Say("give-back-from-signal;"); }
void ShowLastScreen() { Say("show;"); }

enum class WayOut { Orderly, WithReport, WithoutShowing, Signal };

struct WayOutCase {
  const char* label;
  WayOut way;
  int exitCode;
  const char* hooks;   // what the hooks wrote, in order
  const char* report;  // what reached stderr
};

class WayOutTest : public ::testing::TestWithParam<WayOutCase> {};

TEST_P(WayOutTest, CallsTheRegisteredHooks) {
  const WayOutCase& c = GetParam();
  file_test::ChildResult r = file_test::RunInChild([&] {
    RegisterGiveBack(GiveBack, GiveBackFromSignal);
    RegisterConsoleHooks(ShowLastScreen, nullptr, nullptr);
    InstallSignalHandlers();
    switch (c.way) {
      case WayOut::Orderly: EndProgram(3);
      case WayOut::WithReport: EndProgramWithReport(5, "Runtime error 5");
      case WayOut::WithoutShowing: EndWithoutShowing(4);
      case WayOut::Signal: raise(SIGTERM); break;
    }
  });
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.out, c.hooks);
  EXPECT_EQ(r.err, c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WayOutTest,
    ::testing::Values(WayOutCase{"Orderly", WayOut::Orderly, 3, "show;give-back;", ""},
                      WayOutCase{"WithReport", WayOut::WithReport, 5, "give-back;",
                                 "Runtime error 5\n"},
                      WayOutCase{"WithoutShowing", WayOut::WithoutShowing, 4, "give-back;", ""},
                      WayOutCase{"Sigterm", WayOut::Signal, 143, "give-back-from-signal;", ""}),
    [](const ::testing::TestParamInfo<WayOutCase>& tested) {
      return std::string(tested.param.label);
    });

// Marks the stack unwound: its destructor runs only when a way out throws.
struct UnwoundMark {
  ~UnwoundMark() { Say("unwound;"); }
};

TEST_P(WayOutTest, WhileThreadsRunUnwindsFirstThenEndsTheSame) {
  // While threads of the program's own run, a way out unwinds the stack (their
  // owners stop and join them there), and the top ends the run as it would
  // have; a signal's handler still ends the process at once.
  const WayOutCase& c = GetParam();
  file_test::ChildResult r = file_test::RunInChild([&] {
    RegisterGiveBack(GiveBack, GiveBackFromSignal);
    RegisterConsoleHooks(ShowLastScreen, nullptr, nullptr);
    InstallSignalHandlers();
    const UnwindOnExit threads;
    const UnwoundMark mark;
    switch (c.way) {
      case WayOut::Orderly: EndProgram(3);
      case WayOut::WithReport: EndProgramWithReport(5, "Runtime error 5");
      case WayOut::WithoutShowing: EndWithoutShowing(4);
      case WayOut::Signal: raise(SIGTERM); break;
    }
  });
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.out, std::string(c.way == WayOut::Signal ? "" : "unwound;") + c.hooks);
  EXPECT_EQ(r.err, c.report);
}

TEST(WayOutTest, ASignalHeldBackWhileThreadsRunEndsAtOnceWhenLetGo) {
  // The end of a deferral cannot unwind: the signal noted meanwhile ends the
  // process there, as its handler would have.
  file_test::ChildResult r = file_test::RunInChild([] {
    RegisterGiveBack(GiveBack, GiveBackFromSignal);
    RegisterConsoleHooks(ShowLastScreen, nullptr, nullptr);
    InstallSignalHandlers();
    const UnwindOnExit threads;
    const UnwoundMark mark;
    {
      const SignalDeferral save;
      raise(SIGTERM);
      Say("held;");
    }
    Say("after;");
  });
  EXPECT_EQ(r.exitCode, 143);
  EXPECT_EQ(r.out, "held;give-back;");
}

TEST(WayOutTest, WithoutHooksNothingIsCalled) {
  // A program that never took the terminal (nothing registered) still ends.
  file_test::ChildResult r = file_test::RunInChild([] {
    RegisterGiveBack(nullptr, nullptr);
    RegisterConsoleHooks(nullptr, nullptr, nullptr);
    EndProgram(6);
  });
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_EQ(r.out, "");
}

}  // namespace
