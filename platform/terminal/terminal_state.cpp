// The state the pieces of the terminal layer share (terminal_state.h),
// defined here, beneath every piece that reads or writes it: the session
// (terminal.cpp), the terminal's strings, looks and glyphs, and the screen
// update.
#include "platform/terminal/terminal_state.h"

TerminalState Terminal;
Tables Table;
ShownState Shown;
