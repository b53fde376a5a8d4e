// Keys and fields end to end: the harness types into the key probe program on
// a pseudo-terminal exactly as a terminal of the chosen TERM would (its own
// terminfo key strings), and the probe shows what ReadKeyCode made of each
// key (the console's PC bytes and the key code), or what a field made of the
// typing, with the cursor shape the terminal was told to show. This is the
// one path through every layer for the key mapping; which byte sequence
// gives which PC code is decided and tested in the key decoder, which PC
// key has which code in the input layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "input/input.h"
#include "tests/e2e/app_fixture.h"

namespace {

using e2e::Screen;
using e2e::Trimmed;
using harness::Key;
using harness::Session;

// Cursor shapes as the harness reports them.
constexpr int ShapeBlock = 1, ShapeUnderline = 2;

// ---- Keys -------------------------------------------------------------------

// The key line the probe shows on row 5 from column 3.
std::string KeyLine(int ch, bool extended, KeyCode code, int count) {
  return "ch=" + std::to_string(ch) + " ext=" + (extended ? "1" : "0") +
         " code=" + std::to_string(code) + " n=" + std::to_string(count);
}

std::string ShownKey(const Session& s) { return Trimmed(s.Text(5, 3, 42)); }

// A key typed either as a named key or as raw bytes (UTF-8 text, control bytes).
struct KeyCase {
  const char* name;
  std::variant<Key, const char*> typed;
  int ch;
  bool extended;
  KeyCode code;
};

const KeyCase Keys[] = {
    // Every key of the table.
    {"F1", Key::F1, 59, true, KeyF1},
    {"F2", Key::F2, 60, true, KeyF2},
    {"F3", Key::F3, 61, true, KeyF3},
    {"F4", Key::F4, 62, true, KeyF4},
    {"F5", Key::F5, 63, true, KeyF5},
    {"F6", Key::F6, 64, true, KeyF6},
    {"F7", Key::F7, 65, true, KeyF7},
    {"F8", Key::F8, 66, true, KeyF8},
    {"F9", Key::F9, 67, true, KeyF9},
    {"F10", Key::F10, 68, true, KeyF10},
    {"Enter", Key::Enter, 13, false, KeyEnter},
    {"Tab", Key::Tab, 9, false, KeyTab},
    {"Backspace", Key::Backspace, 8, false, KeyBackspace},
    {"Up", Key::Up, 72, true, KeyUp},
    {"Down", Key::Down, 80, true, KeyDown},
    {"Right", Key::Right, 77, true, KeyRight},
    {"Left", Key::Left, 75, true, KeyLeft},
    {"Delete", Key::Delete, 83, true, KeyDelete},
    {"Insert", Key::Insert, 82, true, KeyInsert},
    {"Home", Key::Home, 71, true, KeyHome},
    {"End", Key::End, 79, true, KeyEnd},
    {"PgUp", Key::PgUp, 73, true, KeyPgUp},
    {"PgDn", Key::PgDn, 81, true, KeyPgDn},
    {"Esc", Key::Esc, 27, false, KeyEsc},
    // Characters.
    {"Digit", "7", 55, false, KeyDigit},
    {"Space", " ", 32, false, KeySpace},
    {"Period", ".", 46, false, KeyPeriod},
    {"Minus", "-", 45, false, KeyChar},
    {"Slash", "/", 47, false, KeyChar},
    {"Letter", "q", 113, false, KeyChar},
    {"CtrlBackspace", Key::CtrlBackspace, 127, false, KeyChar},
    {"CCedilla", "Ç", 128, false, KeyChar},
    {"EAcute", "é", 130, false, KeyChar},
    {"LightShade", "░", 176, false, KeyChar},
    {"BoxCorner", "┌", 218, false, KeyChar},
    {"NoBreakSpace", "\u00a0", 255, false, KeyChar},
    // Keys without a code.
    {"CtrlA", "\x01", 1, false, KeyNone},
    {"CtrlZ", "\x1a", 26, false, KeyNone},
    {"CtrlEnter", "\n", 10, false, KeyNone},
    {"AltX", "\x1bx", 45, true, KeyNone},
    {"AltQ", "\x1bq", 16, true, KeyNone},
    {"F11", Key::F11, 133, true, KeyNone},
};

class KeyProbeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void Start(const std::vector<std::string>& argv) {
    session_ = std::make_unique<Session>(argv, e2e::Term(GetParam()));
  }
  Session& S() { return *session_; }
  std::unique_ptr<Session> session_;
};

TEST_P(KeyProbeTest, EveryKeyGivesItsCode) {
  Start({probe::Program});
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return ShownKey(s) == KeyLine(0, false, KeyNone, 0);
  })) << Screen(S());
  int count = 0;
  for (const KeyCase& k : Keys) {
    SCOPED_TRACE(k.name);
    if (const Key* key = std::get_if<Key>(&k.typed)) {
      S().Press(*key);
    } else {
      S().Type(std::get<const char*>(k.typed));
    }
    const std::string expected = KeyLine(k.ch, k.extended, k.code, ++count);
    ASSERT_TRUE(S().WaitFor([&](const Session& s) { return ShownKey(s) == expected; }))
        << "expected " << expected << ", shown " << ShownKey(S()) << Screen(S());
  }
}

// The terminal families whose key strings differ: xterm's SS3 function keys,
// screen's and the Linux console's VT220 Home and End, the Linux console's
// own F1..F5, rxvt's Home, End and F1..F4.
INSTANTIATE_TEST_SUITE_P(Terms, KeyProbeTest,
                         ::testing::Values("xterm-256color", "xterm", "screen", "linux", "rxvt"),
                         e2e::TermTestName);

// ---- Fields and cursor shapes ---------------------------------------------

constexpr int FieldColumn = 10, FieldRow = 8;

std::string ResultLine(const Session& s) { return Trimmed(s.Text(10, 3, 62)); }

// The field shows `shown` and waits with a visible cursor of that shape on
// the given column of the field's row.
bool FieldWaits(const Session& s, const std::string& shown, int column, int shape) {
  const harness::CursorState c = s.Cursor();
  return s.Text(FieldRow, FieldColumn, FieldColumn + 7) == shown && c.visible && c.shape == shape &&
         c.column == column && c.row == FieldRow;
}

class FieldProbeTest : public KeyProbeTest {};

TEST_P(FieldProbeTest, InsChangesTheCursorShapeAndTheModeCarriesOver) {
  Start({probe::Program, "fields"});
  const std::string empty(8, '\xb0');
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return FieldWaits(s, empty, FieldColumn, ShapeUnderline);
  })) << "an insert-mode field shows an underline cursor on its first cell"
      << Screen(S());

  S().Press(Key::Insert);
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return FieldWaits(s, empty, FieldColumn, ShapeBlock);
  })) << "Ins makes it a block"
      << Screen(S());

  S().Type("ab");
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return FieldWaits(s, "ab" + std::string(6, '\xb0'), FieldColumn + 2, ShapeBlock);
  })) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return ResultLine(s) == "result=[ab] last=11 insert=0 n=1";
  })) << Screen(S());
  // The next field starts in overwrite mode, with the block.
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return FieldWaits(s, empty, FieldColumn, ShapeBlock);
  })) << Screen(S());

  S().Press(Key::Insert);
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return FieldWaits(s, empty, FieldColumn, ShapeUnderline);
  })) << "Ins again gives the underline back"
      << Screen(S());

  // Outside a field the cursor is hidden (where the TERM can hide it at all:
  // xterm-mono has no civis).
  const bool canHide = std::string_view(GetParam()) != "xterm-mono";
  S().Type("x");
  S().Press(Key::Esc);
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return ResultLine(s) == "result=[x] last=27 insert=1 n=2" && s.Text(12, 3, 8) == "paused" &&
           !(canHide && s.Cursor().visible);
  })) << Screen(S());
}

TEST_P(FieldProbeTest, TypedNameEndsWithTheFullStop) {
  Start({probe::Program, "fields"});
  const std::string empty(8, '\xb0');
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return s.Text(FieldRow, FieldColumn, FieldColumn + 7) == empty;
  })) << Screen(S());
  S().Type("bills");
  S().Press(Key::Home);
  S().Press(Key::Delete);
  S().Press(Key::End);
  S().Type("x.");
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return ResultLine(s) == "result=[illsx] last=28 insert=1 n=1";
  })) << Screen(S());
}

INSTANTIATE_TEST_SUITE_P(Terms, FieldProbeTest, ::testing::Values("xterm-256color", "xterm-mono"),
                         e2e::TermTestName);

}  // namespace
