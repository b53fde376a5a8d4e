// Named keys as each terminal family sends them, end to end: the harness
// presses them in the chosen TERM's own sequences and the demo program shows
// the bytes the console decoded (0 and the PC scan code for a key without a
// character).
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness_demo.h"

namespace {

using demo::DemoTest;
using demo::Screen;
using harness::Key;

struct KeyCase {
  Key key;
  const char* shown;
};

const KeyCase Keys[] = {
    {Key::Up, "0 72"},     {Key::Down, "0 80"},   {Key::Left, "0 75"},   {Key::Right, "0 77"},
    {Key::Home, "0 71"},   {Key::End, "0 79"},    {Key::PgUp, "0 73"},   {Key::PgDn, "0 81"},
    {Key::Insert, "0 82"}, {Key::Delete, "0 83"}, {Key::F1, "0 59"},     {Key::F2, "0 60"},
    {Key::F4, "0 62"},     {Key::F5, "0 63"},     {Key::F9, "0 67"},     {Key::F10, "0 68"},
    {Key::Enter, "13"},    {Key::Tab, "9"},       {Key::Backspace, "8"}, {Key::CtrlBackspace, "127"},
};

class KeyTest : public DemoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KeyTest, NamedKeysDecodeToTheirPcCodes) {
  harness::Options options;
  options.term = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(options));
  int count = 0;
  for (const KeyCase& k : Keys) {
    SCOPED_TRACE(k.shown);
    S().Press(k.key);
    ASSERT_TRUE(WaitForKey(++count, k.shown)) << "shown: " << demo::LastKey(S()) << Screen(S());
  }
}

INSTANTIATE_TEST_SUITE_P(Terms, KeyTest, ::testing::Values("xterm-256color", "xterm", "screen", "linux", "rxvt"),
                         demo::TermTestName);

}  // namespace
