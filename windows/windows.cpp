// The window table, the stack of open windows and the drawing of a window.
//
// A window is kept in absolute screen positions: its record holds the
// interior (X1, Y1)-(X2, Y2), and frame, title and footer lie one cell outside
// it. Title and footer positions are worked out in signed 16-bit arithmetic
// from the record's 8-bit fields and handed to WriteAt as 8-bit values, so a
// position that falls off the screen wraps to a value WriteAt refuses. Once a
// window is open its interior is the console window, and everything else the
// console does counts from the interior's top-left cell.
//
// Opening saves the whole screen and the console cursor into the record;
// closing puts them back, so nothing beneath a window is ever redrawn.
#include "windows/windows.h"

#include "platform/terminal/console.h"

WindowRec WindowTable[7]{};
std::int16_t WindowStack[6]{};
std::int16_t WindowDepth = 0;
BaseWindowRec BaseWindow{};

namespace {

constexpr std::int16_t StackSize = 5;
constexpr std::uint8_t SlotCount = 6;

// True while w is the record of a window on the stack.
bool IsOpen(const WindowRec& w) {
  for (std::int16_t i = 1; i <= WindowDepth; ++i) {
    if (&WindowTable[WindowStack[i]] == &w) return true;
  }
  return false;
}

// The first column of a text of the given length, by alignment code, for
// the interior from column x1 to x2.
std::int16_t AlignedColumn(std::uint8_t align, std::int16_t x1, std::int16_t x2,
                           std::int16_t length) {
  switch (align) {
    case AlignCentre:
      return static_cast<std::int16_t>(x1 + (x2 - x1) / 2 - length / 2);
    case AlignRight:
      return static_cast<std::int16_t>(x2 - 1 - length);
    default:
      return static_cast<std::int16_t>(x1 + 1);
  }
}

// Shortens text in the record to fit above or below the interior, then writes
// it on the given row (as computed; off-screen rows draw nothing).
void DrawCaption(const WindowRec& w, ShortString<80>& text, std::uint8_t align, std::int16_t row,
                 std::uint8_t fg, std::uint8_t bg) {
  const std::int16_t x1 = w.X1;
  const std::int16_t x2 = w.X2;
  const std::int16_t room = static_cast<std::int16_t>(x2 - x1);
  if (static_cast<std::int16_t>(text.size()) > room)
    text.truncate(room > 0 ? static_cast<std::size_t>(room) : 0);
  if (text.empty()) return;
  const std::int16_t column = AlignedColumn(align, x1, x2, static_cast<std::int16_t>(text.size()));
  WriteAt(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row), text.view(), fg, bg);
}

}  // namespace

void DefineWindow(WindowRec& w, const WindowSettings& settings) {
  // Redefining an open window would lose the screen its closing must restore.
  if (IsOpen(w)) return;
  // The texts are taken before the record is emptied: they may be its own.
  const ShortString<80> cutTitle(settings.Title);
  const ShortString<80> cutFooter(settings.Footer);
  w = WindowRec{};
  w.X1 = settings.X1;
  w.Y1 = settings.Y1;
  w.X2 = settings.X2;
  w.Y2 = settings.Y2;
  w.TextFg = settings.Text.Fg;
  w.TextBg = settings.Text.Bg;
  w.FrameStyle = settings.FrameStyle;
  w.FrameFg = settings.Frame.Fg;
  w.FrameBg = settings.Frame.Bg;
  w.Title = cutTitle;
  w.TitleAlign = settings.TitleAlign;
  w.TitleFg = settings.TitleColours.Fg;
  w.TitleBg = settings.TitleColours.Bg;
  w.Footer = cutFooter;
  w.FooterAlign = settings.FooterAlign;
  w.FooterFg = settings.FooterColours.Fg;
  w.FooterBg = settings.FooterColours.Bg;
  w.Available = true;
}

void OpenWindow(std::uint8_t slot, std::uint8_t& status) {
  if (slot < 1 || slot > SlotCount || !WindowTable[slot].Available || WindowDepth >= StackSize) {
    status = 1;
    return;
  }
  WindowRec& w = WindowTable[slot];
  w.Available = false;
  ++WindowDepth;
  WindowStack[WindowDepth] = slot;
  SaveScreen(w.Saved);
  DrawWindow(slot);
  status = 0;
}

void DrawWindow(std::uint8_t slot) {
  if (slot < 1 || slot > SlotCount) return;
  WindowRec& w = WindowTable[slot];
  const auto left = static_cast<std::uint8_t>(w.X1 - 1);
  const auto top = static_cast<std::uint8_t>(w.Y1 - 1);
  const auto right = static_cast<std::uint8_t>(w.X2 + 1);
  const auto bottom = static_cast<std::uint8_t>(w.Y2 + 1);
  if (w.FrameStyle == FrameSingle) {
    DrawSingleFrame(left, top, right, bottom, w.FrameFg, w.FrameBg);
  } else if (w.FrameStyle == FrameDouble) {
    DrawDoubleFrame(left, top, right, bottom, w.FrameFg, w.FrameBg);
  }
  DrawCaption(w, w.Title, w.TitleAlign, static_cast<std::int16_t>(w.Y1 - 1), w.TitleFg, w.TitleBg);
  DrawCaption(w, w.Footer, w.FooterAlign, static_cast<std::int16_t>(w.Y2 + 1), w.FooterFg,
              w.FooterBg);
  SetConsoleWindow(w.X1, w.Y1, w.X2, w.Y2);
  SetTextColour(w.TextFg);
  SetBackColour(w.TextBg);
  ClearConsoleWindow();
}

void CloseWindow() {
  if (WindowDepth <= 0) return;
  --WindowDepth;
  if (WindowDepth > 0) {
    const WindowRec& under = WindowTable[WindowStack[WindowDepth]];
    SetConsoleWindow(under.X1, under.Y1, under.X2, under.Y2);
    SetTextColour(under.TextFg);
    SetBackColour(under.TextBg);
  } else {
    SetConsoleWindow(BaseWindow.X1, BaseWindow.Y1, BaseWindow.X2, BaseWindow.Y2);
    SetTextColour(BaseWindow.TextFg);
    SetBackColour(BaseWindow.TextBg);
  }
  RestoreScreen(WindowTable[WindowStack[WindowDepth + 1]].Saved);
}

void ClearWindowTable() {
  for (WindowRec& w : WindowTable) w = WindowRec{};
  for (std::int16_t& entry : WindowStack) entry = 0;
  WindowDepth = 0;
}

void InitWindows() {
  WindowDepth = 0;
  BaseWindow = BaseWindowRec{14, 0, 1, 1, 80, 25};
  SetTextColour(BaseWindow.TextFg);
  SetBackColour(BaseWindow.TextBg);
}
