// Keyboard and field input: key codes decoded from the console's key bytes,
// the one-line field editor through which every name, command and
// acknowledgement is typed, with the cursor shape showing insert or overwrite,
// and the watch for Esc while long work runs.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/runtime/short_string.h"

using KeyCode = std::uint8_t;
inline constexpr KeyCode KeyNone = 0;
inline constexpr KeyCode KeyF1 = 1;
inline constexpr KeyCode KeyF2 = 2;
inline constexpr KeyCode KeyF3 = 3;
inline constexpr KeyCode KeyF4 = 4;
inline constexpr KeyCode KeyF5 = 5;
inline constexpr KeyCode KeyF6 = 6;
inline constexpr KeyCode KeyF7 = 7;
inline constexpr KeyCode KeyF8 = 8;
inline constexpr KeyCode KeyF9 = 9;
inline constexpr KeyCode KeyF10 = 10;
inline constexpr KeyCode KeyEnter = 11;
inline constexpr KeyCode KeyTab = 12;
inline constexpr KeyCode KeyBackspace = 13;
inline constexpr KeyCode KeyUp = 14;
inline constexpr KeyCode KeyDown = 15;
inline constexpr KeyCode KeyRight = 16;
inline constexpr KeyCode KeyLeft = 17;
inline constexpr KeyCode KeyDelete = 18;
inline constexpr KeyCode KeyInsert = 19;
inline constexpr KeyCode KeyHome = 20;
inline constexpr KeyCode KeyEnd = 21;
inline constexpr KeyCode KeyChar = 22;
inline constexpr KeyCode KeyDigit = 23;
inline constexpr KeyCode KeySpace = 24;
inline constexpr KeyCode KeyPgUp = 25;
inline constexpr KeyCode KeyPgDn = 26;
inline constexpr KeyCode KeyEsc = 27;
inline constexpr KeyCode KeyPeriod = 28;
inline constexpr KeyCode KeyShiftF3 = 29;
inline constexpr KeyCode KeyCtrlL = 30;  // redraw the screen

// A set of key codes 0..31, one bit each; codes of 32 or more belong to no set.
using KeySet = std::uint32_t;
// The set holding exactly the given codes.
template <typename... Codes>
constexpr KeySet MakeKeySet(Codes... codes) {
  return ((codes < 32 ? (KeySet{1} << codes) : KeySet{0}) | ... | KeySet{0});
}
// True when code is a member of set.
constexpr bool InKeySet(KeySet set, KeyCode code) { return code < 32 && ((set >> code) & 1u) != 0; }

// Waits for one key and returns its character (or scan code), whether it was
// an extended key, and its code (KeyNone for a key in neither table).
void ReadKeyCode(std::uint8_t& ch, bool& extended, KeyCode& code);
// Waits up to timeoutMs (0: not at all) for a key, then reads the keys
// typed so far until one is Esc; true when Esc was read. The other keys are
// dropped: for long work and waits that only Esc can stop.
bool EscTyped(int timeoutMs);

// Long work that the operator may stop with Esc (finding a text, going back a
// bill). While it runs the keyboard is looked at every 20 ms, and at once when
// an Esc typed is due to be decided (the escape delay after it); Ctrl-C ends
// the program there with 255. Keys other than Esc are kept for after the work
// until DropOtherKeys. Every Esc typed while the watch lives is its own: none
// reaches the next field.
class EscWatch {
 public:
  EscWatch();
  // Looks at the keyboard when due; true once an Esc was typed. Call it often.
  bool Pressed();
  // Drops the keys other than Esc from now on, and those kept so far: the
  // work now shows a box of its own, and keys typed at it are for that box.
  void DropOtherKeys();
  // The work is over: takes in what was typed, waiting for a key still being
  // decided (at most the escape delay); true when an Esc was typed at any time.
  // Called before the work's result is drawn: from then on no key is
  // dropped, a later look keeps every key for the prompt.
  bool Finish();

 private:
  void Look();

  std::chrono::steady_clock::time_point nextLook_;
  std::chrono::steady_clock::time_point decideAt_{};
  bool keep_ = true;
  bool pressed_ = false;
  bool undecided_ = false;
};

// True: typed characters are inserted; false: they overwrite. Ins toggles it.
extern bool InsertMode;
// The key that ended the last EditField, always one of that call's end keys.
extern KeyCode LastKey;
// True once the operator pressed Esc to leave: set by the prompts whose field
// ended with Esc, read by the main flow, the command loop and the bill reader.
extern bool EscPressed;
// Marks the free positions of a field (light shade).
inline constexpr char FieldFillChar = static_cast<char>(176);

// The keys that type their character into a field: every printable or high
// character but the full stop, which is a key of its own (it may end a field).
inline constexpr KeySet TypingKeys = MakeKeySet(KeyChar, KeyDigit, KeySpace);
// The same with the full stop, for a field that takes any text (the Find box).
inline constexpr KeySet TextKeys = MakeKeySet(KeyChar, KeyDigit, KeySpace, KeyPeriod);

// Edits text in a field of length cells at window-relative (column, row) in
// fg on bg until one of endKeys is pressed; the keys in typedKeys type their
// character; Ctrl-L has the whole screen sent again, the field unchanged. On return the text holds
// the result without fill characters, LastKey the end key, the console colours are fg on bg and the
// cursor is hidden.
void EditField(ShortString<255>& text, std::uint8_t column, std::uint8_t row, std::uint8_t length,
               std::uint8_t fg, std::uint8_t bg, KeySet endKeys, KeySet typedKeys = TypingKeys);
// Start-up step: insert mode on, no last key, cursor shapes for the video mode.
void InitFieldInput();
// Underline cursor (insert mode).
void ShowInsertCursor();
// Full block cursor (overwrite mode).
void ShowOverwriteCursor();
// No cursor.
void HideFieldCursor();
