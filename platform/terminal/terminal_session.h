// What the session (terminal.cpp) offers the other pieces of the terminal
// layer, and no one else.
#pragma once

#include <string_view>

// Writes bytes to the terminal; what it does not take is dropped, and a stop signal waits for the
// end of the write.
void WriteOut(std::string_view bytes);

// Notes that the cursor's shape was changed, so that every way out, a crash as well, gives the
// user's shape back.
void NoteCursorShapeSent();
