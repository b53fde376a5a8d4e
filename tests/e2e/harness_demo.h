// Shared by the end-to-end tests that run the console demo program on the
// screen harness: where the demo draws what (see the program's own header
// comment) and a fixture that starts it and waits for its first screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/screen_harness.h"

namespace demo {

using harness::Options;
using harness::Session;

inline const std::string Program = REBILL_TEST_BINARY_DIR "/programs/console_demo_program";

// Positions on the demo's screen (column, row).
inline constexpr int GlyphColumn = 5, GlyphRow = 3;  // byte b at (5 + b % 32, 3 + b / 32)
inline constexpr int ForegroundColumn = 40, ForegroundRow = 4;
inline constexpr int BackgroundColumn = 40, BackgroundRow = 7;
inline constexpr int AttributeColumn = 40, AttributeRow = 10;
inline constexpr int KeyColumn = 14, KeyRow = 20, CountRow = 21;

// The whole first screen has arrived: the title, the key count and, last of
// all, the frame's bottom-right corner (its right side on a 24-row terminal).
inline bool ShowsFirstScreen(const Session& s) {
  const int lastRow = s.Rows() < 25 ? s.Rows() : 25;
  return s.Text(1, 33, 46) == " CONSOLE DEMO " && s.Text(CountRow, 3, 14) == "Keys read: 0" &&
         s.Text(24, 3, 8) == "Row 24" && s.At(80, lastRow).ch == (lastRow == 25 ? 0xBC : 0xBA);
}

// The last key's bytes as the demo shows them, e.g. "0 45".
inline std::string LastKey(const Session& s) {
  std::string text = s.Text(KeyRow, KeyColumn, KeyColumn + 19);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

inline int KeysRead(const Session& s) {
  const std::string text = s.Text(CountRow, KeyColumn, KeyColumn + 5);
  return std::atoi(text.c_str());
}

// A test name for a TERM parameter ("xterm-256color" -> "xterm_256color").
inline std::string TermTestName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// The screen as text, for failure messages.
inline std::string Screen(const Session& s) { return "\n" + s.Dump(); }

class DemoTest : public ::testing::Test {
 protected:
  // Starts the demo and waits for its first screen; use with ASSERT_NO_FATAL_FAILURE.
  void Start(Options options = {}) {
    session_ = std::make_unique<Session>(std::vector<std::string>{Program}, std::move(options));
    ASSERT_TRUE(session_->WaitFor(ShowsFirstScreen)) << Screen(*session_);
  }

  // Waits until the demo has read `count` keys in all and shows `bytes` for the last.
  bool WaitForKey(int count, const std::string& bytes) {
    return session_->WaitFor(
        [&](const Session& s) { return KeysRead(s) == count && LastKey(s) == bytes; });
  }

  Session& S() { return *session_; }

  std::unique_ptr<Session> session_;
};

}  // namespace demo
