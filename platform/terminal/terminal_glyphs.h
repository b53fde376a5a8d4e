// The glyphs of the character bytes on this terminal (terminal_glyphs.cpp),
// for the pieces of the terminal layer alone.
#pragma once

// Works out the bytes that show every character byte, and which are in the line-drawing set, into
// Table.
void PrepareGlyphs();
