// Key codes: ReadKeyCode turns the console's PC key bytes (a character, or 0
// and a scan code) into the character, the extended flag and the key code.
// The test seam hands the console the bytes a terminal sends for each key;
// one sequence per PC key is enough here, since which sequences of which
// terminal family give that PC key is the key decoder's (key_decoder_test).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "input/input.h"
#include "platform/terminal/console.h"

namespace {

// What ReadKeyCode gives for one key.
struct ReadKey {
  int ch;
  bool extended;
  KeyCode code;
  friend bool operator==(const ReadKey&, const ReadKey&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ReadKey& k) {
    return out << "ch=" << k.ch << " ext=" << k.extended << " code=" << int(k.code);
  }
};

// Reads one key into outputs that start out stale (the flag as given, the
// code 99), so that an output left unwritten shows.
ReadKey ReadOne(bool staleExtended = false) {
  std::uint8_t ch = 0;
  bool extended = staleExtended;
  KeyCode code = 99;
  ReadKeyCode(ch, extended, code);
  return {ch, extended, code};
}

struct KeyCase {
  const char* name;
  std::string_view bytes;  // as the terminal sends them (UTF-8 for characters)
  int ch;
  bool extended;
  KeyCode code;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class ReadKeyCodeTest : public ::testing::TestWithParam<KeyCase> {
 protected:
  void TearDown() override { StopTerminalInputForTesting(); }
};

TEST_P(ReadKeyCodeTest, DecodesOneKey) {
  const KeyCase& c = GetParam();
  UseTerminalInputForTesting(c.bytes);
  EXPECT_EQ(ReadOne(!c.extended), (ReadKey{c.ch, c.extended, c.code}));
  // Exactly one key was read: nothing of it is left over.
  EXPECT_THROW(ReadOne(), InputExhausted);
}

std::string CaseName(const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Ordinary, ReadKeyCodeTest,
    ::testing::Values(
        KeyCase{"Enter", "\r", 13, false, KeyEnter}, KeyCase{"Esc", "\x1b", 27, false, KeyEsc},
        KeyCase{"Tab", "\t", 9, false, KeyTab},
        // The terminal's Backspace key sends 127 (kbs); Ctrl-Backspace sends 8.
        KeyCase{"Backspace", "\x7f", 8, false, KeyBackspace},
        KeyCase{"CtrlBackspace", "\b", 127, false, KeyChar},
        KeyCase{"Space", " ", 32, false, KeySpace}, KeyCase{"Period", ".", 46, false, KeyPeriod},
        KeyCase{"Minus", "-", 45, false, KeyChar}, KeyCase{"Slash", "/", 47, false, KeyChar},
        KeyCase{"Exclamation", "!", 33, false, KeyChar}, KeyCase{"Colon", ":", 58, false, KeyChar},
        KeyCase{"Zero", "0", 48, false, KeyDigit}, KeyCase{"Nine", "9", 57, false, KeyDigit},
        KeyCase{"LetterA", "a", 97, false, KeyChar}, KeyCase{"LetterZ", "Z", 90, false, KeyChar},
        KeyCase{"Tilde", "~", 126, false, KeyChar},
        // High characters arrive as UTF-8 and become code page 437.
        KeyCase{"EAcute", "é", 130, false, KeyChar}, KeyCase{"CCedilla", "Ç", 128, false, KeyChar},
        KeyCase{"LightShade", "░", 176, false, KeyChar},
        KeyCase{"DoubleLine", "═", 205, false, KeyChar},
        KeyCase{"NoBreakSpace", "\u00a0", 255, false, KeyChar},
        KeyCase{"CtrlL", "\x0c", 12, false, KeyCtrlL},
        // Control characters other than 8, 9, 12, 13 and 27 have no code.
        KeyCase{"CtrlEnter", "\n", 10, false, KeyNone}, KeyCase{"CtrlA", "\x01", 1, false, KeyNone},
        KeyCase{"CtrlZ", "\x1a", 26, false, KeyNone},
        KeyCase{"CtrlBackslash", "\x1c", 28, false, KeyNone},
        KeyCase{"CtrlUnderscore", "\x1f", 31, false, KeyNone}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Extended, ReadKeyCodeTest,
    ::testing::Values(
        // One sequence for each key of the table.
        KeyCase{"Up", "\x1b[A", 72, true, KeyUp}, KeyCase{"Down", "\x1b[B", 80, true, KeyDown},
        KeyCase{"Right", "\x1b[C", 77, true, KeyRight},
        KeyCase{"Left", "\x1bOD", 75, true, KeyLeft}, KeyCase{"Home", "\x1b[H", 71, true, KeyHome},
        KeyCase{"End", "\x1b[F", 79, true, KeyEnd}, KeyCase{"PgUp", "\x1b[5~", 73, true, KeyPgUp},
        KeyCase{"PgDn", "\x1b[6~", 81, true, KeyPgDn},
        KeyCase{"Insert", "\x1b[2~", 82, true, KeyInsert},
        KeyCase{"Delete", "\x1b[3~", 83, true, KeyDelete}, KeyCase{"F1", "\x1bOP", 59, true, KeyF1},
        KeyCase{"F2", "\x1bOQ", 60, true, KeyF2}, KeyCase{"F3", "\x1bOR", 61, true, KeyF3},
        KeyCase{"F4", "\x1bOS", 62, true, KeyF4}, KeyCase{"F5", "\x1b[15~", 63, true, KeyF5},
        KeyCase{"F6", "\x1b[17~", 64, true, KeyF6}, KeyCase{"F7", "\x1b[18~", 65, true, KeyF7},
        KeyCase{"F8", "\x1b[19~", 66, true, KeyF8}, KeyCase{"F9", "\x1b[20~", 67, true, KeyF9},
        KeyCase{"F10", "\x1b[21~", 68, true, KeyF10},
        // Extended keys outside the table have no code, whatever their scan code.
        KeyCase{"AltX", "\x1bx", 45, true, KeyNone}, KeyCase{"AltP", "\x1bp", 25, true, KeyNone},
        KeyCase{"F11", "\x1b[23~", 133, true, KeyNone},
        KeyCase{"ShiftF1", "\x1b[1;2P", 84, true, KeyNone},
        KeyCase{"CtrlF10", "\x1b[21;5~", 103, true, KeyNone},
        KeyCase{"CtrlUp", "\x1b[1;5A", 141, true, KeyNone},
        KeyCase{"CtrlLeft", "\x1b[1;5D", 115, true, KeyNone},
        KeyCase{"ShiftTab", "\x1b[Z", 15, true, KeyNone},
        KeyCase{"UnknownSequence", "\x1b[99~", 255, true, KeyNone},
        // Ctrl-Space sends 0, which the console hands on as the PC's Ctrl-@.
        KeyCase{"CtrlSpace", std::string_view("\0", 1), 3, true, KeyNone}),
    CaseName);

TEST(ReadKeyCodeSequence, TheZeroBeforeAScanCodeIsNotAKeyOfItsOwn) {
  UseTerminalInputForTesting("\x1b[Aa\x1b[3~.");
  EXPECT_EQ(ReadOne(), (ReadKey{72, true, KeyUp}));
  EXPECT_EQ(ReadOne(), (ReadKey{'a', false, KeyChar}));
  EXPECT_EQ(ReadOne(), (ReadKey{83, true, KeyDelete}));
  EXPECT_EQ(ReadOne(), (ReadKey{'.', false, KeyPeriod}));
  StopTerminalInputForTesting();
}

TEST(KeySetTest, HoldsExactlyItsCodesAndNothingFrom32On) {
  const KeySet set = MakeKeySet(KeyEnter, KeyEsc, KeyPeriod, KeyNone);
  for (int code = 0; code < 256; ++code) {
    const bool member = code == KeyEnter || code == KeyEsc || code == KeyPeriod || code == KeyNone;
    EXPECT_EQ(InKeySet(set, static_cast<KeyCode>(code)), member) << "code " << code;
  }
  EXPECT_FALSE(InKeySet(~KeySet{0}, 32));
  EXPECT_TRUE(InKeySet(~KeySet{0}, 31));
  EXPECT_EQ(MakeKeySet(KeyF1, 40), MakeKeySet(KeyF1));
}

}  // namespace
