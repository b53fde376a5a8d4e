// Key decoding: one key from the console becomes a key code.
//
// The console hands over an ordinary key as its code page 437 character and a
// key without a character as a 0 followed by its PC scan code. Each kind has
// its own table of 256 codes, indexed by the character or by the scan code;
// every entry not named below is KeyNone. The tables are built at compile
// time, so decoding a key is one read of the console and one look-up.
#include <array>

#include "input/input.h"
#include "platform/terminal/console.h"
#include "platform/terminal/scan_codes.h"

namespace {

using KeyTable = std::array<KeyCode, 256>;

// Ordinary keys by character: the editing control characters, Ctrl-L
// (redraw), space, the full stop, digits, and every other printable or high
// character.
constexpr KeyTable MakeOrdinaryTable() {
  KeyTable table{};
  for (int ch = 33; ch <= 255; ++ch) table[ch] = KeyChar;
  for (int ch = '0'; ch <= '9'; ++ch) table[ch] = KeyDigit;
  table[8] = KeyBackspace;
  table[9] = KeyTab;
  table[12] = KeyCtrlL;
  table[13] = KeyEnter;
  table[27] = KeyEsc;
  table[' '] = KeySpace;
  table['.'] = KeyPeriod;
  return table;
}

// Extended keys by scan code: the function keys F1..F10 and the cursor and
// editing block, and Shift-F3 (find backwards). Other shifted, Ctrl and Alt
// variants are not listed.
constexpr KeyTable MakeExtendedTable() {
  KeyTable table{};
  for (int i = 0; i < 10; ++i) table[scan::F1 + i] = static_cast<KeyCode>(KeyF1 + i);
  table[scan::Home] = KeyHome;
  table[scan::Up] = KeyUp;
  table[scan::PgUp] = KeyPgUp;
  table[scan::Left] = KeyLeft;
  table[scan::Right] = KeyRight;
  table[scan::End] = KeyEnd;
  table[scan::Down] = KeyDown;
  table[scan::PgDn] = KeyPgDn;
  table[scan::Insert] = KeyInsert;
  table[scan::Delete] = KeyDelete;
  table[scan::ShiftF1 + 2] = KeyShiftF3;
  return table;
}

constexpr KeyTable OrdinaryKeys = MakeOrdinaryTable();
constexpr KeyTable ExtendedKeys = MakeExtendedTable();

}  // namespace

void ReadKeyCode(std::uint8_t& ch, bool& extended, KeyCode& code) {
  std::uint8_t byte = ReadKeyByte();
  extended = false;
  if (byte == 0) {
    extended = true;
    byte = ReadKeyByte();
  }
  ch = byte;
  code = extended ? ExtendedKeys[byte] : OrdinaryKeys[byte];
}

bool EscTyped(int timeoutMs) {
  for (int wait = timeoutMs; KeyReady(wait); wait = 0) {
    std::uint8_t ch = 0;
    bool extended = false;
    KeyCode code = KeyNone;
    ReadKeyCode(ch, extended, code);
    if (code == KeyEsc) return true;
  }
  return false;
}
