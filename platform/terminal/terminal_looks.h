// The looks of the attributes on this terminal (terminal_looks.cpp), for the
// pieces of the terminal layer alone: the colour depth and the looks, which
// need the terminal's strings read (ReadStrings), and the pure colour and
// monochrome mappings behind them.
#pragma once

#include <cstdint>

#include "platform/terminal/terminal_state.h"

// The colour depth: from the terminal's colours, when it can set both colours of a cell; none where
// NO_COLOR asks.
ColourDepth ChooseColourDepth();

// Works out, for Terminal.colours, the look strings and the look and look class of every attribute
// into Table.
void PrepareLooks();

// The colour and monochrome mappings (terminal.h says where each is used).
struct Rgb {
  int r, g, b;
};
// The RGB colour the PC shows for colour number n (0..15).
Rgb PcColourRgb(int n);
// The ANSI colour number (0..15) standing for PC colour n (0..15).
int AnsiFromPcColour(int n);
// The entry of a 256-colour palette (16..255: colour cube and grey ramp) nearest PC colour n.
int PaletteEntryForPcColour(int n);

struct MonochromeLook {
  bool invisible = false;
  bool reverse = false;
  bool underline = false;
  bool bold = false;
  bool blink = false;
};
// How the monochrome adapter shows attribute attr.
MonochromeLook MonochromeLookOf(std::uint8_t attr);

// True when NO_COLOR's value (nullptr when unset) asks for no colours: set and not empty.
bool ColoursRefused(const char* noColourValue);
