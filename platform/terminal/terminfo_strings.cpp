// The terminal's strings from terminfo: reading them once the terminal type
// is set up, without their padding, filling in the parameterised ones, and
// the cursor-shape and margin set-up that the TERM's name decides beyond
// what terminfo tells. The strings land in Terminal (terminal_state.h);
// rows and columns filled into them are the terminal's, 0-based, as
// terminfo counts them.
#include "platform/terminal/terminfo_strings.h"

#include <curses.h>

#include <string_view>

#include "platform/terminal/terminal_state.h"

namespace {

// A terminfo string without its padding specifications ("$<5>"), for writing
// with plain write().
std::string WithoutPadding(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      std::size_t close = s.find('>', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool Flag(const char* name) { return tigetflag(name) > 0; }

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// A terminfo string, or "" when the terminal has none.
std::string Capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

std::string Plain(const char* name) { return WithoutPadding(Capability(name)); }

// A parameterised string filled in, without padding.
std::string Param(const std::string& capability, int a, int b) {
  if (capability.empty()) return {};
  const char* s = tiparm(capability.c_str(), a, b);
  return s == nullptr ? std::string{} : WithoutPadding(s);
}

void SetUpCursorShapes(std::string_view term) {
  if (StartsWith(term, "linux")) {
    Terminal.shapeControl = ShapeControl::LinuxConsole;
    Terminal.setShapeUnderline = "\033[?2c";
    Terminal.setShapeBlock = "\033[?8c";
    Terminal.resetShape = "\033[?0c";
    return;
  }
  const std::string ss = Capability("Ss");
  if (!ss.empty()) {
    Terminal.shapeControl = ShapeControl::Decscusr;
    Terminal.setShapeBlock = WithoutPadding(tiparm(ss.c_str(), 1));      // blinking block
    Terminal.setShapeUnderline = WithoutPadding(tiparm(ss.c_str(), 3));  // blinking underline
  } else if (StartsWith(term, "xterm") || StartsWith(term, "tmux") || StartsWith(term, "screen") ||
             StartsWith(term, "rxvt-unicode")) {
    Terminal.shapeControl = ShapeControl::Decscusr;
    Terminal.setShapeBlock = "\033[1 q";
    Terminal.setShapeUnderline = "\033[3 q";
  } else {
    Terminal.shapeControl = ShapeControl::None;
    return;
  }
  // Shape 0 is the user's own; terminfo's Se often names a fixed shape instead.
  Terminal.resetShape = "\033[0 q";
}

// Left and right margins are asked for on the terminals of xterm's kind
// that may have them (and that take the request and the question without
// showing anything where they do not), when they can scroll a region at
// all; they are used only once the terminal has reported the mode set
// (NoteModeReport), as others of that kind answer that they do not know it.
void SetUpMargins(std::string_view term) {
  Terminal.marginsAsked =
      !Terminal.s.csr.empty() &&
      (StartsWith(term, "xterm") || StartsWith(term, "mlterm") || StartsWith(term, "wezterm"));
  Terminal.marginsQueried = false;
  Terminal.marginsAnswered = false;
  Terminal.marginsUsable = false;
}

// The full scroll region for the terminal's current size ("" without csr).
std::string FullRegion() { return Param(Terminal.s.csr, 0, Terminal.lines - 1); }

void ReadStrings() {
  Strings& s = Terminal.s;
  s.cup = Capability("cup");  // parameterised strings keep their padding until filled in
  s.cuf = Capability("cuf");
  s.cuf1 = Plain("cuf1");
  s.cub = Capability("cub");
  s.cub1 = Plain("cub1");
  s.cud1 = Plain("cud1");
  s.csr = Capability("csr");
  s.ind = Plain("ind");
  s.indn = Capability("indn");
  s.ri = Plain("ri");
  s.rin = Capability("rin");
  s.clear = Plain("clear");
  s.sgr0 = Plain("sgr0");
  s.op = Plain("op");
  s.bold = Plain("bold");
  s.blink = Plain("blink");
  s.rev = Plain("rev");
  s.smul = Plain("smul");
  s.setaf = Capability("setaf");
  s.setab = Capability("setab");
  s.setf = Capability("setf");
  s.setb = Capability("setb");
  s.civis = Plain("civis");
  s.cnorm = Plain("cnorm");
  s.bel = Plain("bel");
  s.smacs = Plain("smacs");
  s.rmacs = Plain("rmacs");
  s.smam = Plain("smam");
  s.rmam = Plain("rmam");
  s.smcup = Plain("smcup");
  s.rmcup = Plain("rmcup");
  s.rep = Capability("rep");
  s.autoMargin = Flag("am");
  s.eatNewlineGlitch = Flag("xenl");
  s.backColourErase = Flag("bce");
}
