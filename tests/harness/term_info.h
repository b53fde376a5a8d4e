// What the screen harness needs to know of a TERM from its terminfo entry:
// its colour count and the byte strings its keys send. Kept apart from the
// harness itself because <term.h> defines macros (columns, lines, ...) that
// clash with ordinary names.
#pragma once

#include <string>
#include <vector>

namespace harness {

struct TermInfo {
  int colours = 0;                // 0 for a TERM without colour
  std::string backspace = "\x7f";  // kbs
  // The string of each capability asked for, in order; empty where the TERM has none.
  std::vector<std::string> keys;
};

// Reads colors, kbs and the given string capabilities (e.g. "kcuu1") of term.
TermInfo ReadTermInfo(const std::string& term, const std::vector<const char*>& keyCapabilities);

}  // namespace harness
