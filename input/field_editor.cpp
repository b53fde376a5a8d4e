// The one-line field editor and the cursor shapes that show its mode.
//
// A field is Length cells on one row of the console's current window, from
// the window-relative cell (Column, Row) on. While a field is edited its text
// is always exactly Length characters: the free positions hold
// FieldFillChar, and they are cut off again on return. CursorPos counts the
// field's positions from 1. The field is drawn in full before every key
// read; the hardware cursor is visible only during that read, in the shape
// of the current mode, and hidden again as soon as the key has arrived.
#include "input/input.h"
#include "platform/terminal/console.h"
#include "platform/terminal/video.h"

bool InsertMode = true;
KeyCode LastKey = KeyNone;

namespace {

// Position (1-based) of the first fill character, 0 when there is none.
std::uint8_t FirstFillPosition(const ShortString<255>& text) {
  const std::size_t at = text.find(FieldFillChar);
  return at == ShortString<255>::npos ? 0 : static_cast<std::uint8_t>(at + 1);
}

// Carries out the editing action of one key. The text is Length characters
// long and CursorPos lies within 1..Length on entry and on exit.
void ApplyKey(ShortString<255>& text, std::uint8_t& cursorPos, std::uint8_t length, KeyCode key,
              std::uint8_t ch, KeySet typedKeys) {
  // Only a field of length 0 has no cell under the cursor.
  const bool onCell = cursorPos <= text.size();
  if (InKeySet(typedKeys, key)) {
    if (!onCell) return;
    if (InsertMode) {
      text.insert(cursorPos - 1u, static_cast<char>(ch));
      text.truncate(length);
    } else {
      text[cursorPos - 1u] = static_cast<char>(ch);
    }
    if (cursorPos < length) ++cursorPos;
    return;
  }
  switch (key) {
    case KeyInsert:
      InsertMode = !InsertMode;
      return;
    case KeyHome:
      cursorPos = 1;
      return;
    case KeyEnd: {
      const std::uint8_t fill = FirstFillPosition(text);
      if (fill > 0) {
        cursorPos = fill;
      } else if (length > 0) {
        cursorPos = length;
      }
      return;
    }
    case KeyDelete:
      if (!onCell) return;
      text.erase(cursorPos - 1u, 1);
      text.push_back(FieldFillChar);
      return;
    case KeyLeft:
      if (cursorPos > 1) --cursorPos;
      return;
    case KeyRight: {
      const std::uint8_t fill = FirstFillPosition(text);
      const std::uint8_t limit = fill > 0 ? fill : length;
      if (cursorPos < limit) ++cursorPos;
      return;
    }
    case KeyCtrlL:
      // The field stays as it is; the terminal is sent the whole screen again.
      RedrawScreen();
      return;
    case KeyBackspace:
      if (cursorPos <= 1) return;
      --cursorPos;
      text.erase(cursorPos - 1u, 1);
      text.push_back(FieldFillChar);
      return;
    default:
      return;
  }
}

}  // namespace

void EditField(ShortString<255>& text, std::uint8_t column, std::uint8_t row, std::uint8_t length,
               std::uint8_t fg, std::uint8_t bg, KeySet endKeys, KeySet typedKeys) {
  if (text.size() >= length) {
    text.truncate(length);
  } else {
    text.resize(length, FieldFillChar);
  }
  std::uint8_t cursorPos = 1;
  for (;;) {
    PlaceCursor(column, row);
    SetTextColour(fg);
    SetBackColour(bg);
    ConsoleWrite(text.view());
    PlaceCursor(static_cast<std::uint8_t>(column + cursorPos - 1), row);
    if (InsertMode) {
      ShowInsertCursor();
    } else {
      ShowOverwriteCursor();
    }
    std::uint8_t ch = 0;
    bool extended = false;
    ReadKeyCode(ch, extended, LastKey);
    HideFieldCursor();
    ApplyKey(text, cursorPos, length, LastKey, ch, typedKeys);
    if (InKeySet(endKeys, LastKey)) break;
  }
  const std::size_t fill = text.find(FieldFillChar);
  if (fill != ShortString<255>::npos) text.truncate(fill);
}

void InitFieldInput() {
  InsertMode = true;
  LastKey = KeyNone;
  NoteVideoAdapter();
}

void ShowInsertCursor() { SetUnderlineCursor(ColourAdapter); }

void ShowOverwriteCursor() { SetBlockCursor(ColourAdapter); }

void HideFieldCursor() { SetHiddenCursor(); }
