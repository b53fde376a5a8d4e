// The screen update (screen_update.cpp), for the pieces of the terminal
// layer alone: it sends screen memory to the terminal as Shown
// (terminal_state.h) says the terminal needs it. Rows and columns are the
// terminal's, 0-based, unless said otherwise.
#pragma once

#include <string>
#include <string_view>

// Gets the update ready for a terminal just taken over: its costs from the terminal's strings,
// every row to be checked.
void PrepareScreenUpdate();

// Brings a terminal large enough up to date with screen memory, the cursor at absolute (column,
// row), 1-based.
void SendScreenUpdate(int column, int row);

// Clears the terminal and shows only notice (as much as fits on its top row), with the cursor hidden.
void ShowTooSmallNotice(std::string_view notice);

// The cursor address of terminal cell (row, column).
const std::string& CursorTo(int row, int column);
