// Text windows: six slots of framed, titled windows that open over the
// screen and close again, putting back everything that lay beneath, and a
// stack of the open ones. Interiors, frames, titles and footers are in
// absolute screen positions; an open window's interior is the console window.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/runtime/short_string.h"
#include "screen/screen.h"

inline constexpr std::uint8_t FrameSingle = 0;
inline constexpr std::uint8_t FrameDouble = 1;
inline constexpr std::uint8_t AlignLeft = 0;
inline constexpr std::uint8_t AlignCentre = 1;
inline constexpr std::uint8_t AlignRight = 2;

// One window: interior, colours, frame, title, footer, the screen saved when
// it was opened, and whether the slot may be opened.
struct WindowRec {
  std::uint8_t X1, Y1, X2, Y2;
  std::uint8_t TextFg, TextBg;
  std::uint8_t FrameStyle;
  std::uint8_t FrameFg, FrameBg;
  ShortString<80> Title;
  std::uint8_t TitleAlign, TitleFg, TitleBg;
  ShortString<80> Footer;
  std::uint8_t FooterAlign, FooterFg, FooterBg;
  ScreenImage Saved;
  bool Available;
};

// The slots by use: each window of the program has its slot, defined anew
// before every opening. The bill view's boxes that ask or tell something of
// the bill (the Find box, a long step's progress, the help box) share the last
// slot: none of them is open while another is.
inline constexpr std::uint8_t MainSlot = 1;     // the main window
inline constexpr std::uint8_t PromptSlot = 2;   // the file-name prompt
inline constexpr std::uint8_t ListingSlot = 3;  // the listing of the billing files
inline constexpr std::uint8_t MessageSlot = 4;  // the small message boxes
inline constexpr std::uint8_t BoxSlot = 5;      // the bill view's boxes
inline constexpr std::uint8_t ResultsSlot = 6;  // the list of the bills found in the folder's files

// The six slots, numbered 1 to 6 (entry 0 is unused); zeroed, so not available, until defined.
extern WindowRec WindowTable[7];
// Slot numbers of the open windows, entries 1..WindowDepth; the top is entry WindowDepth.
extern std::int16_t WindowStack[6];
extern std::int16_t WindowDepth;
// The console settings with no window open: text colour, background, left, top, right, bottom.
struct BaseWindowRec {
  std::uint8_t TextFg, TextBg, X1, Y1, X2, Y2;
};
extern BaseWindowRec BaseWindow;

// A foreground on a background colour (Colour:: numbers).
struct ColourPair {
  std::uint8_t Fg = 0;
  std::uint8_t Bg = 0;
};

// What DefineWindow puts into a record, written with designated initialisers;
// a setting left out is 0 (black, single frame, left-aligned, no text).
struct WindowSettings {
  std::uint8_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  ColourPair Text;
  std::uint8_t FrameStyle = FrameSingle;
  ColourPair Frame;
  std::string_view Title;
  std::uint8_t TitleAlign = AlignLeft;
  ColourPair TitleColours;
  std::string_view Footer;
  std::uint8_t FooterAlign = AlignLeft;
  ColourPair FooterColours;
};

// Fills w with the given settings (texts cut to 80) and makes it available;
// refused (w unchanged) while w's slot is open.
void DefineWindow(WindowRec& w, const WindowSettings& settings);
// Saves the screen, draws the window and makes its cleared interior the
// console window; status 0, or 1 (nothing done) when the slot is not
// available or the stack is full.
void OpenWindow(std::uint8_t slot, std::uint8_t& status);
// Draws slot's frame, title and footer and makes its interior the cleared console window.
void DrawWindow(std::uint8_t slot);
// Closes the top window: the window beneath (or the base settings) becomes
// the console window, and the saved screen and cursor come back; nothing when none is open.
void CloseWindow();
// Start-up step: no window open, base window the whole screen in 14 on 0.
void InitWindows();
// Every slot zeroed (none available) and the stack of open windows emptied,
// as when the program starts; for a run that starts afresh, as a test does.
void ClearWindowTable();
