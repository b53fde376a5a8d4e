// Reads a TERM's terminfo entry for the screen harness (see term_info.h). The
// entry is loaded into a terminal record of its own and freed again, so the
// test process's own terminfo state, if any, is left as it was.
#include "tests/harness/term_info.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace harness {

TermInfo ReadTermInfo(const std::string& term, const std::vector<const char*>& keyCapabilities) {
  TermInfo info;
  info.keys.resize(keyCapabilities.size());
  int error = 0;
  TERMINAL* previous = cur_term;
  if (setupterm(term.c_str(), STDERR_FILENO, &error) != OK) {
    set_curterm(previous);
    return info;
  }
  auto text = [](const char* name) -> std::string {
    const char* s = tigetstr(name);
    return s == nullptr || s == reinterpret_cast<const char*>(-1) ? std::string() : std::string(s);
  };
  const int colours = tigetnum("colors");
  info.colours = colours > 0 ? colours : 0;
  if (std::string kbs = text("kbs"); !kbs.empty()) info.backspace = kbs;
  for (std::size_t i = 0; i < keyCapabilities.size(); ++i) info.keys[i] = text(keyCapabilities[i]);
  del_curterm(cur_term);
  set_curterm(previous);
  return info;
}

}  // namespace harness
