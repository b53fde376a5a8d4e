// The watch over the keyboard during long work: through the test seam, the
// keys typed during the work (all at once, as if typed together) are taken
// in at its end. Esc is the work's own and never reaches a later field; the
// other keys reach it in their order while they are kept, and not once the
// work shows a box of its own; Ctrl-C ends the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input.h"
#include "platform/terminal/console.h"
#include "platform/runtime/runtime.h"

namespace {

struct WatchCase {
  const char* name;
  std::string typed;  // during the work, as xterm sends the keys
  bool dropOthers;    // the work showed a box of its own
  bool pressed;       // Esc was typed
  std::vector<KeyCode> after;  // the keys a field reads afterwards
};

void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class EscWatchTest : public ::testing::TestWithParam<WatchCase> {
 protected:
  void SetUp() override { CaptureExitsForTesting(true); }
  void TearDown() override {
    StopTerminalInputForTesting();
    CaptureExitsForTesting(false);
  }
};

TEST_P(EscWatchTest, EscIsTheWorksAndOtherKeysWaitUnlessDropped) {
  UseTerminalInputForTesting(GetParam().typed);
  EscWatch watch;
  if (GetParam().dropOthers) watch.DropOtherKeys();
  EXPECT_EQ(watch.Finish(), GetParam().pressed);
  std::vector<KeyCode> after;
  try {
    for (;;) {
      std::uint8_t ch = 0;
      bool extended = false;
      KeyCode code = KeyNone;
      ReadKeyCode(ch, extended, code);
      after.push_back(code);
    }
  } catch (const InputExhausted&) {
  }
  EXPECT_EQ(after, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EscWatchTest,
    ::testing::Values(
        WatchCase{"NothingTyped", "", false, false, {}},
        WatchCase{"KeysKeptInTheirOrder", "a\x1b[B\r", false, false, {KeyChar, KeyDown, KeyEnter}},
        WatchCase{"EscsTakenOut", "a\x1b[6~\x1b\x1b", false, true, {KeyChar, KeyPgDn}},
        WatchCase{"KeysDroppedOnceTheBoxShows", "a\x1b[B\r", true, false, {}},
        WatchCase{"EscAtTheBox", "\r\x1b", true, true, {}}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(EscWatchTest, CtrlCEndsTheProgram) {
  UseTerminalInputForTesting("a\x03");
  EscWatch watch;
  try {
    watch.Finish();
    FAIL() << "the watch returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 255);
  }
}

}  // namespace
