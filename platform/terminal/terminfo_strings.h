// The terminal's terminfo strings (terminfo_strings.cpp), for the pieces of
// the terminal layer alone. All but Capability and Plain need the terminal
// type set up (setupterm) first; the strings read land in Terminal.s.
#pragma once

#include <string>
#include <string_view>

// The terminfo string named, as terminfo holds it, or "" when the terminal has none.
std::string Capability(const char* name);

// The terminfo string named without its padding ("$<5>"), for writing with plain write().
std::string Plain(const char* name);

// A parameterised string filled in with a and b, without padding; "" for an empty capability.
std::string Param(const std::string& capability, int a, int b = 0);

// Reads every string and flag the terminal uses into Terminal.s.
void ReadStrings();

// Sets up the cursor-shape strings for the terminal type term (Terminal.shapeControl and its
// strings).
void SetUpCursorShapes(std::string_view term);

// Decides whether left and right margins are asked for on the terminal type term, none usable yet.
void SetUpMargins(std::string_view term);

// The full scroll region for the terminal's current size ("" without csr).
std::string FullRegion();
