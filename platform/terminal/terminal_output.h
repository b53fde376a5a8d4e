// How the pieces of the terminal layer write to the terminal
// (terminal_output.cpp), and no one else: the bytes go out whole, and a
// cursor shape sent is remembered for every way out, a crash as well.
#pragma once

#include <string_view>

// Writes bytes to the terminal; what it does not take is dropped, and a stop signal waits for the
// end of the write.
void WriteOut(std::string_view bytes);

// Notes that the cursor's shape was changed, so that every way out, a crash as well, gives the
// user's shape back.
void NoteCursorShapeSent();
// Forgets a shape sent before: the terminal shows the user's shape again.
void ForgetCursorShapeSent();
// True when a shape was sent since ForgetCursorShapeSent. Async-signal-safe.
bool CursorShapeSent() noexcept;
