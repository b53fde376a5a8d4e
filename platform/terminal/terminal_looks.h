// The looks of the attributes on this terminal (terminal_looks.cpp), for the
// pieces of the terminal layer alone; both need the terminal's strings read
// (ReadStrings).
#pragma once

#include "platform/terminal/terminal_state.h"

// The colour depth: from the terminal's colours, when it can set both colours of a cell; none where
// NO_COLOR asks.
ColourDepth ChooseColourDepth();

// Works out, for Terminal.colours, the look strings and the look and look class of every attribute
// into Table.
void PrepareLooks();
