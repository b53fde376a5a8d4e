// The field editor driven by real terminal bytes through the test seam. Each
// case starts a field at window-relative (5, 3) of a console window at
// (11, 6)-(70, 15), types its keys and looks at the outcome: either EditField
// returned (an end key), or the keys ran out while it waited for another one,
// which shows the state at that wait: the working text with its fill
// characters, the cursor's position in the field and the cursor's shape.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "input/input.h"
#include "platform/terminal/console.h"
#include "platform/runtime/runtime.h"
#include "platform/terminal/video.h"

namespace {

// Screen coordinates start at 1, so a window-relative position converts by adding the window's
// corner and subtracting 1: the field's first cell is at screen column 11 + 5 - 1 = 15 and row 6 +
// 3 - 1 = 8.
constexpr std::uint8_t WindowLeft = 11, WindowTop = 6;
constexpr std::uint8_t FieldColumn = 5, FieldRow = 3;
constexpr std::uint8_t FieldFg = 15, FieldBg = 1;
// Foreground in the low four bits, background above them: 15 + 16 * 1 = 31. It has to differ from
// the 7 that ResetField spreads over the grid, or the colour test could not tell field cells from
// their neighbours.
constexpr std::uint8_t FieldAttribute = FieldFg + 16 * FieldBg;
// Above 127, so it is negative wherever plain char is signed; comparisons with text bytes must go
// through unsigned char.
constexpr unsigned char Fill = 176;

// Key bytes as an xterm sends them.
namespace keys {
// Esc is also the first byte of the longer sequences below, and "\x1b" directly before a letter
// reads as another key. The table therefore puts a lone Esc last in its input.
constexpr std::string_view Enter = "\r", Esc = "\x1b", Backspace = "\x7f";
constexpr std::string_view Up = "\x1b[A", Left = "\x1b[D", Right = "\x1b[C", Home = "\x1b[H",
                           End = "\x1b[F";
constexpr std::string_view Insert = "\x1b[2~", Delete = "\x1b[3~", F11 = "\x1b[23~",
                           PgDn = "\x1b[6~";
}  // namespace keys

// Joins the pieces into one owned string, so a case can mix literal text with named keys and keep
// the bytes after the temporary list is gone.
std::string Keys(std::initializer_list<std::string_view> parts) {
  std::string bytes;
  for (std::string_view p : parts) bytes += p;
  return bytes;
}

// Text with '_' standing for the fill character.
std::string WithFill(std::string_view shown) {
  // Each '_' is replaced, so a case cannot put a real underscore into its initial text.
  std::string text(shown);
  for (char& c : text)
    if (c == '_') c = static_cast<char>(Fill);
  return text;
}

// The inverse of WithFill, applied to results so that expectations stay readable. A real
// underscore in the output would look the same as a fill character.
std::string Shown(std::string_view text) {
  std::string shown(text);
  // Without the cast a signed char holding 176 would compare as -80 and never match Fill.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) == Fill) c = '_';
  return shown;
}

// With NameEnds, Esc and the full stop finish the field; with EnterOnly the same keys must leave
// it waiting. The table uses the pair to separate what a key does from whether it ends the field.
const KeySet NameEnds = MakeKeySet(KeyEnter, KeyEsc, KeyPeriod);
const KeySet EnterOnly = MakeKeySet(KeyEnter);

// What Edit saw once EditField stopped, either way. The text and the screen are kept separately
// because they may rightly differ: after an end key the fill is cut from the text but still stands
// on the grid.
struct Outcome {
  bool returned = false;  // false: the keys ran out during a wait
  std::string text;       // '_' for fill characters
  KeyCode lastKey = KeyNone;
  int cursorPos = 0;  // the cursor's position in the field at the last key read
  int cursorRow = 0;
  std::string screen;  // the field as the grid shows it, '_' for fill characters
  bool insertMode = true;
  std::uint8_t cursorStart = 0, cursorEnd = 0;
};

// Clears the grid, makes the test's console window current and resets the
// module as at start-up.
void ResetField() {
  // Each cell takes two bytes, the character and then its attribute. Attribute 7 is the same grey
  // on black that is set as the console colours below.
  std::uint8_t* memory = VideoMemory();
  for (int n = 0; n < ScreenCellCount; ++n) {
    memory[2 * n] = ' ';
    memory[2 * n + 1] = 7;
  }
  SetConsoleWindow(WindowLeft, WindowTop, 70, 15);
  SetTextColour(7);
  SetBackColour(0);
  // Puts back insert mode and clears LastKey. Both outlive a field, so without this a case would
  // inherit them from the one before; CursorStartsOnPosition1 expects KeyNone because it reads no
  // key.
  InitFieldInput();
  // Starts with the shape the tests know as hidden, so a visible shape seen later was set by the
  // field itself.
  BiosSetCursorType(32, 32);
}

// Reads consecutive cells of one screen row, with no wrapping at the window's edge. The result is
// the field only while it fits its row, from column 15 to 70, which is 56 positions.
std::string FieldOnScreen(int length) {
  std::string cells;
  const std::uint8_t* memory = VideoMemory();
  const int row = WindowTop + FieldRow - 1;
  for (int i = 0; i < length; ++i) {
    const int column = WindowLeft + FieldColumn - 1 + i;
    cells += static_cast<char>(memory[2 * ((row - 1) * ScreenColumns + column - 1)]);
  }
  return Shown(cells);
}

// Runs one field to its end or to the end of its input. The text is passed by reference, so after
// InputExhausted it still holds the working text with its fill. InsertMode is left as the field
// left it, which the tests with several fields rely on.
Outcome Edit(ShortString<255>& text, int length, std::string_view bytes, KeySet endKeys,
             KeySet typedKeys = TypingKeys) {
  Outcome o;
  UseTerminalInputForTesting(bytes);
  try {
    EditField(text, FieldColumn, FieldRow, static_cast<std::uint8_t>(length), FieldFg, FieldBg,
              endKeys, typedKeys);
    // Reached only when an end key made EditField return; running out of keys jumps to the empty
    // handler, which is an expected outcome and not a failure.
    o.returned = true;
  } catch (const InputExhausted&) {
  }
  StopTerminalInputForTesting();
  o.text = Shown(text.view());
  o.lastKey = LastKey;
  // CursorColumn is window-relative like FieldColumn, so a cursor in column 8 is at position 8 - 5
  // + 1 = 4.
  o.cursorPos = CursorColumn() - FieldColumn + 1;
  o.cursorRow = CursorRow();
  o.screen = FieldOnScreen(length);
  o.insertMode = InsertMode;
  BiosGetCursorType(o.cursorStart, o.cursorEnd);
  return o;
}

// ---- One table of edits ---------------------------------------------------

struct EditCase {
  const char* name;
  const char* initial;  // '_' for a fill character
  int length;
  bool insert;
  // Input in UTF-8, as a terminal sends it, while the expected text is in code page 437: typed
  // "é═" comes back as the bytes 82 and CD hex.
  std::string bytes;
  KeySet endKeys;
  bool returns;
  const char* text;    // on return: the result; otherwise the working text
  KeyCode lastKey;
  int cursorPos;       // at the last key read
  const char* screen;  // the field on the grid
  // Last and defaulted, so that only the fields taking any text need to name TextKeys, with which
  // the full stop is typed instead of ignored.
  KeySet typed = TypingKeys;  // the keys that type their character
};

// GoogleTest finds this by argument type and prints the case's name in messages instead of a dump
// of the struct's bytes.
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class EditFieldTest : public ::testing::TestWithParam<EditCase> {
 protected:
  void SetUp() override { ResetField(); }
};

TEST_P(EditFieldTest, EditsAsTheKeysSay) {
  const EditCase& c = GetParam();
  // Must follow SetUp, whose InitFieldInput switches insert mode on and would undo an overwrite
  // case.
  InsertMode = c.insert;
  // The text may be longer than the field: ten letters in a field of 8 come back as the first
  // eight.
  ShortString<255> text(WithFill(c.initial));
  const Outcome o = Edit(text, c.length, c.bytes, c.endKeys, c.typed);
  EXPECT_EQ(o.returned, c.returns);
  EXPECT_EQ(o.text, c.text);
  EXPECT_EQ(o.lastKey, c.lastKey);
  EXPECT_EQ(o.cursorPos, c.cursorPos);
  // Editing must never move the cursor off the field's row, whichever keys were typed.
  EXPECT_EQ(o.cursorRow, FieldRow);
  EXPECT_EQ(o.screen, c.screen);
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores.
std::string EditName(const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; }

using namespace keys;

// Positions count from 1. In InsertOnAFullField two Rights lead to position 3, X pushes C to G
// along, H drops off and the cursor goes to 4. On the last position there is nowhere to go, so X
// and then Y each replace the last character. In EndOnAnInitialFillCharacter the first fill
// character counts as the end of the text: End stops at 3 and the result is "AB", though the grid
// still shows "CD". In EndKeyActsButIsNotShown the result gains the "c", but the grid and cursor
// stay as they were at the last wait.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditFieldTest,
    ::testing::Values(
        // Fitting the text to the field, and cutting the fill off on return.
        EditCase{"EmptyTextEndsAtOnce", "", 8, true, Keys({Enter}), NameEnds, true, "", KeyEnter, 1,
                 "________"},
        EditCase{"LongTextIsCutFirst", "ABCDEFGHIJ", 8, true, Keys({Enter}), NameEnds, true,
                 "ABCDEFGH", KeyEnter, 1, "ABCDEFGH"},
        EditCase{"ShortTextIsFilledAndCutOnReturn", "AB", 8, true, Keys({Enter}), NameEnds, true,
                 "AB", KeyEnter, 1, "AB______"},
        EditCase{"CursorStartsOnPosition1", "ABCDE", 8, true, "", NameEnds, false, "ABCDE___",
                 KeyNone, 1, "ABCDE___"},
        // Typing into a full field.
        EditCase{"InsertOnAFullField", "ABCDEFGH", 8, true, Keys({Right, Right, "X"}), EnterOnly,
                 false, "ABXCDEFG", KeyChar, 4, "ABXCDEFG"},
        EditCase{"OverwriteOnAFullField", "ABCDEFGH", 8, false, Keys({Right, Right, "X"}),
                 EnterOnly, false, "ABXDEFGH", KeyChar, 4, "ABXDEFGH"},
        EditCase{"TypingOnTheLastPositionStaysThere", "ABCDEFGH", 8, true, Keys({End, "X", "Y"}),
                 EnterOnly, false, "ABCDEFGY", KeyChar, 8, "ABCDEFGY"},
        EditCase{"TypedTextRunsFromPosition1", "", 8, true, Keys({"a1 b", Enter}), NameEnds, true,
                 "a1 b", KeyEnter, 5, "a1 b____"},
        // Deleting.
        EditCase{"DeleteOnPosition3", "ABCDE", 8, true, Keys({Right, Right, Delete}), EnterOnly,
                 false, "ABDE____", KeyDelete, 3, "ABDE____"},
        EditCase{"BackspaceOnPosition3", "ABCDE", 8, true, Keys({Right, Right, Backspace}),
                 EnterOnly, false, "ACDE____", KeyBackspace, 2, "ACDE____"},
        EditCase{"BackspaceOnPosition1DoesNothing", "ABC", 8, true, Keys({Backspace}), EnterOnly,
                 false, "ABC_____", KeyBackspace, 1, "ABC_____"},
        EditCase{"DeleteOnTheLastPosition", "ABCDEFGH", 8, true, Keys({End, Delete}), EnterOnly,
                 false, "ABCDEFG_", KeyDelete, 8, "ABCDEFG_"},
        // Moving.
        EditCase{"EndStopsAtTheFirstFill", "AB", 8, true, Keys({End}), EnterOnly, false, "AB______",
                 KeyEnd, 3, "AB______"},
        EditCase{"RightStopsAtTheFirstFill", "AB", 8, true, Keys({Right, Right, Right, Right}),
                 EnterOnly, false, "AB______", KeyRight, 3, "AB______"},
        EditCase{"EndOnAFullFieldGoesToLength", "ABCDEFGH", 8, true, Keys({End}), EnterOnly, false,
                 "ABCDEFGH", KeyEnd, 8, "ABCDEFGH"},
        EditCase{"RightStopsAtLengthOnAFullField", "ABCDEFGH", 8, true, Keys({End, Right}),
                 EnterOnly, false, "ABCDEFGH", KeyRight, 8, "ABCDEFGH"},
        EditCase{"LeftStopsAtPosition1", "ABC", 8, true, Keys({Right, Left, Left}), EnterOnly,
                 false, "ABC_____", KeyLeft, 1, "ABC_____"},
        EditCase{"HomeThenInsert", "ABC", 8, true, Keys({End, Home, "X"}), EnterOnly, false,
                 "XABC____", KeyChar, 2, "XABC____"},
        EditCase{"EndOnAnInitialFillCharacter", "AB_CD", 8, true, Keys({End, Enter}), EnterOnly,
                 true, "AB", KeyEnter, 3, "AB_CD___"},
        // A field of length 1.
        EditCase{"Length1InsertReplaces", "", 1, true, Keys({"p", "s"}), EnterOnly, false, "s",
                 KeyChar, 1, "s"},
        EditCase{"Length1OverwriteReplaces", "", 1, false, Keys({"p", "s", Enter}), EnterOnly, true,
                 "s", KeyEnter, 1, "s"},
        EditCase{"Length1BackspaceDoesNothing", "s", 1, true, Keys({Backspace, Enter}), EnterOnly,
                 true, "s", KeyEnter, 1, "s"},
        EditCase{"Length1DeleteEmpties", "s", 1, true, Keys({Delete, Enter}), EnterOnly, true, "",
                 KeyEnter, 1, "_"},
        // What is kept and what is cut on return.
        EditCase{"TrailingSpacesAreKept", "", 8, true, Keys({"ab  ", Enter}), NameEnds, true,
                 "ab  ", KeyEnter, 5, "ab  ____"},
        EditCase{"TypedFillCharacterCutsTheResult", "", 8, true, Keys({"ab░cd", Enter}), NameEnds,
                 true, "ab", KeyEnter, 6, "ab_cd___"},
        EditCase{"HighCharactersAreTyped", "", 8, true, Keys({"é═", Enter}), NameEnds, true,
                 "\x82\xcd", KeyEnter, 3, "\x82\xcd______"},
        // Keys that do nothing and do not end the field.
        EditCase{"EscIsIgnoredUnlessAnEndKey", "ab", 8, true, Keys({End, Esc}), EnterOnly, false,
                 "ab______", KeyEsc, 3, "ab______"},
        EditCase{"CtrlLettersAreIgnored", "", 8, true, Keys({"a", "\x01\x02\x0e\x1a", "b", Enter}),
                 EnterOnly, true, "ab", KeyEnter, 3, "ab______"},
        EditCase{"CtrlLRedrawsAndKeepsTheField", "", 8, true,
                 Keys({"ab", "\x0c", Left, "c", Enter}), EnterOnly, true, "acb", KeyEnter, 3,
                 "acb_____"},
        EditCase{"ExtendedKeysWithoutACodeAreIgnored", "", 8, true,
                 Keys({"a", F11, "\x1bx", "b", Enter}), EnterOnly, true, "ab", KeyEnter, 3,
                 "ab______"},
        EditCase{"KeysOfOtherCallersAreIgnored", "ab", 8, true, Keys({Up, PgDn, "\t", Enter}),
                 EnterOnly, true, "ab", KeyEnter, 1, "ab______"},
        // End keys.
        EditCase{"PeriodEndsTheNameField", "", 8, true, Keys({"ab", "."}), NameEnds, true, "ab",
                 KeyPeriod, 3, "ab______"},
        EditCase{"EscEndsTheNameField", "", 8, true, Keys({"ab", Esc}), NameEnds, true, "ab",
                 KeyEsc, 3, "ab______"},
        EditCase{"PeriodIsNotTypedEvenWhenNotAnEndKey", "", 8, true, Keys({"a.b", Enter}),
                 EnterOnly, true, "ab", KeyEnter, 3, "ab______"},
        // A field for any text (the Find box) takes the full stop as a character.
        EditCase{"TextFieldTypesThePeriod", "", 12, true, Keys({"199.82", Enter}),
                 MakeKeySet(KeyEnter, KeyEsc), true, "199.82", KeyEnter, 7, "199.82______",
                 TextKeys},
        EditCase{"TextFieldPeriodOverwrites", "28/01/2024", 12, false,
                 Keys({Right, Right, ".", Right, Right, ".", Enter}), MakeKeySet(KeyEnter, KeyEsc),
                 true, "28.01.2024", KeyEnter, 7, "28.01.2024__", TextKeys},
        EditCase{"TextFieldPeriodAtTheStartAndEnd", "", 12, true, Keys({".5.", Enter}),
                 MakeKeySet(KeyEnter, KeyEsc), true, ".5.", KeyEnter, 4, ".5._________", TextKeys},
        // The end key's own action is done, but the field is not drawn again.
        EditCase{"EndKeyActsButIsNotShown", "ab", 8, true, Keys({End, "c"}), MakeKeySet(KeyChar),
                 true, "abc", KeyChar, 3, "ab______"},
        EditCase{"UpEndsTheCommandField", "", 1, true, Keys({"p", Up}),
                 MakeKeySet(KeyEnter, KeyUp, KeyDown, KeyPgDn, KeyEsc), true, "p", KeyUp, 1, "p"}),
    EditName);

// ---- Colours, cursor shapes and the mode across fields --------------------

class FieldStateTest : public ::testing::Test {
 protected:
  // Resets once per test, not per field: several Edit calls within one test share the mode and the
  // grid.
  void SetUp() override { ResetField(); }
};

TEST_F(FieldStateTest, FieldIsDrawnInItsColoursAndLeavesThemSet) {
  ShortString<255> text("AB");
  // C is inserted at position 1, so the four cells hold "CAB" and one fill character, and the
  // attribute check covers both typed and filled cells.
  Edit(text, 4, Keys({"C", keys::Enter}), EnterOnly);
  const std::uint8_t* memory = VideoMemory();
  const int row = WindowTop + FieldRow - 1;
  // Goes one cell beyond the field on each side, columns 14 to 19 for a field in 15 to 18, to
  // catch colour spilling over its edges.
  for (int i = -1; i <= 4; ++i) {
    const int column = WindowLeft + FieldColumn - 1 + i;
    const std::uint8_t attribute = memory[2 * ((row - 1) * ScreenColumns + column - 1) + 1];
    EXPECT_EQ(attribute, (i >= 0 && i < 4) ? FieldAttribute : 7) << "cell " << i;
  }
  // The console keeps the field's colours after the return, so whoever writes next must set its
  // own.
  EXPECT_EQ(ConsoleAttribute(), FieldAttribute);
}

TEST_F(FieldStateTest, CursorShowsTheModeOnlyWhileWaiting) {
  ShortString<255> text;
  // The input runs out after "a", so the shape is the one set for the next wait.
  Outcome o = Edit(text, 8, "a", EnterOnly);
  EXPECT_FALSE(o.returned);
  EXPECT_EQ(o.cursorStart, 6) << "underline while waiting in insert mode";
  EXPECT_EQ(o.cursorEnd, 7);

  // Ins flips the mode from insert to overwrite before the keys run out; the flip stays in force
  // for the call after it.
  o = Edit(text, 8, keys::Insert, EnterOnly);
  EXPECT_EQ(o.cursorStart, 0) << "block while waiting in overwrite mode";
  EXPECT_EQ(o.cursorEnd, 7);

  o = Edit(text, 8, keys::Enter, EnterOnly);
  EXPECT_TRUE(o.returned);
  EXPECT_EQ(o.cursorStart, 32) << "hidden after the end key";
  EXPECT_EQ(o.cursorEnd, 32);
}

// The mode belongs to the module and not to a field. In the second field X replaces A, giving
// "XBC"; in the third, Ins flips the mode back and X goes in before A, giving "XABC".
TEST_F(FieldStateTest, InsToggledInOneFieldCarriesOverToTheNext) {
  ShortString<255> first;
  Outcome o = Edit(first, 8, Keys({keys::Insert, keys::Enter}), EnterOnly);
  ASSERT_TRUE(o.returned);
  EXPECT_FALSE(o.insertMode);

  ShortString<255> second("ABC");
  o = Edit(second, 8, "X", EnterOnly);
  EXPECT_EQ(o.text, "XBC_____") << "the next field overwrites";
  EXPECT_EQ(o.cursorStart, 0);
  EXPECT_EQ(o.cursorEnd, 7);

  ShortString<255> third("ABC");
  o = Edit(third, 8, Keys({keys::Insert, "X", keys::Enter}), EnterOnly);
  EXPECT_EQ(o.text, "XABC");
  EXPECT_TRUE(o.insertMode);
}

TEST_F(FieldStateTest, InitFieldInputStartsInInsertModeWithNoLastKey) {
  // SetUp has already run InitFieldInput, so both values are first set wrong; otherwise the checks
  // would hold even if the second call did nothing.
  InsertMode = false;
  LastKey = KeyEsc;
  InitFieldInput();
  EXPECT_TRUE(InsertMode);
  EXPECT_EQ(LastKey, KeyNone);
}

struct ShapeCase {
  const char* name;
  // The function under test; start and end are the first and last scan lines it should leave set.
  void (*show)();
  std::uint8_t start, end;
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

class CursorShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CursorShapeTest, SetsTheColourAdaptersScanLines) {
  InitFieldInput();  // the test terminal is a colour one
  // No case expects 99, so a function that leaves the shape alone fails.
  BiosSetCursorType(99, 99);
  GetParam().show();
  std::uint8_t start = 0, end = 0;
  BiosGetCursorType(start, end);
  EXPECT_EQ(start, GetParam().start);
  EXPECT_EQ(end, GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CursorShapeTest,
                         ::testing::Values(ShapeCase{"Insert", ShowInsertCursor, 6, 7},
                                           ShapeCase{"Overwrite", ShowOverwriteCursor, 0, 7},
                                           ShapeCase{"Hidden", HideFieldCursor, 32, 32}),
                         [](const ::testing::TestParamInfo<ShapeCase>& tested) {
                           return std::string(tested.param.name);
                         });

TEST_F(FieldStateTest, CtrlCInAFieldEndsTheProgram) {
  // Makes the program's exit arrive as a ProgramExit exception; it has to be on before Ctrl-C is
  // read, or the exit would not be caught here.
  CaptureExitsForTesting(true);
  ShortString<255> text;
  UseTerminalInputForTesting("ab\x03");
  // No exit leaves -1, which cannot be mistaken for the expected 255. EditField is called directly
  // because Edit catches only InputExhausted.
  int exitCode = -1;
  try {
    EditField(text, FieldColumn, FieldRow, 8, FieldFg, FieldBg, EnterOnly);
  } catch (const ProgramExit& e) {
    exitCode = e.code;
  }
  StopTerminalInputForTesting();
  CaptureExitsForTesting(false);
  EXPECT_EQ(exitCode, 255);
  // The letters typed before Ctrl-C were drawn, and ending the program leaves them on the grid.
  EXPECT_EQ(FieldOnScreen(8), "ab______");
}

// The widest field runs over several rows; only its text is looked at.
TEST_F(FieldStateTest, AFieldOf255CharactersEditsWithoutLosingItsLength) {
  // 255 is the most that both the string and the one-byte length can hold, so a slip of one would
  // overflow.
  ShortString<255> text(std::string(255, 'x'));
  const Outcome o =
      Edit(text, 255, Keys({"A", keys::End, "B", keys::Home, keys::Delete, "C"}), EnterOnly);
  // A goes in first and pushes out the last x; B replaces the last position; Delete removes A and
  // leaves one fill character at the end; C pushes that out again. What remains is C, 253 x's and
  // B, 255 in all.
  EXPECT_EQ(o.text.size(), 255u);
  EXPECT_EQ(o.text.substr(0, 3), "Cxx");
  EXPECT_EQ(o.text.substr(250), "xxxxB");
}

}  // namespace
