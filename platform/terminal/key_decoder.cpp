// The key decoder: terminal bytes, with the time each arrived, in; PC keys
// out. Works on its own byte queue only; no terminal, no clock of its own.
//
// A key's bytes are its first byte and each one after it that arrived within
// the escape delay of the one before ("the window"), counting a byte that may
// have come in time (read late, after a look within the delay) as in time.
// An escape sequence is looked up in the table (longest
// match); a run that is a proper prefix of a table entry, or an unfinished
// CSI sequence, waits while the window is open. When the window closes, Esc
// alone is the Esc key, Esc and one character an Alt key, and any other
// unfinished sequence is consumed as one unknown key. A terminal's report of
// a DEC private mode is no key: it goes to the settings' modeReport; nor is
// its report of its attributes, which goes to attributesReport.
//
// The table is a tree by byte from Esc on: the longest entry the window
// begins with, and whether a longer one could still follow, come from one
// walk along the window's bytes.
#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/runtime/cp437.h"

namespace {

constexpr char Esc = '\x1b';

// The named special keys and their codes plain, shifted, with Ctrl and with Alt.
struct SpecialKey {
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr SpecialKey FunctionKey(int n) {  // n = 1..12
  if (n <= 10) {
    return {static_cast<std::uint8_t>(scan::F1 + n - 1),
            static_cast<std::uint8_t>(scan::ShiftF1 + n - 1),
            static_cast<std::uint8_t>(scan::CtrlF1 + n - 1),
            static_cast<std::uint8_t>(scan::AltF1 + n - 1)};
  }
  if (n == 11) return {scan::F11, scan::ShiftF11, scan::CtrlF11, scan::AltF11};
  return {scan::F12, scan::ShiftF12, scan::CtrlF12, scan::AltF12};
}

// The PC keyboard has no codes of its own for shifted cursor keys.
constexpr SpecialKey KeyUp{scan::Up, scan::Unknown, scan::CtrlUp, scan::AltUp};
constexpr SpecialKey KeyDown{scan::Down, scan::Unknown, scan::CtrlDown, scan::AltDown};
constexpr SpecialKey KeyRight{scan::Right, scan::Unknown, scan::CtrlRight, scan::AltRight};
constexpr SpecialKey KeyLeft{scan::Left, scan::Unknown, scan::CtrlLeft, scan::AltLeft};
constexpr SpecialKey KeyHome{scan::Home, scan::Unknown, scan::CtrlHome, scan::AltHome};
constexpr SpecialKey KeyEnd{scan::End, scan::Unknown, scan::CtrlEnd, scan::AltEnd};
constexpr SpecialKey KeyInsert{scan::Insert, scan::Unknown, scan::CtrlInsert, scan::AltInsert};
constexpr SpecialKey KeyDelete{scan::Delete, scan::Unknown, scan::CtrlDelete, scan::AltDelete};
constexpr SpecialKey KeyPgUp{scan::PgUp, scan::Unknown, scan::CtrlPgUp, scan::AltPgUp};
constexpr SpecialKey KeyPgDn{scan::PgDn, scan::Unknown, scan::CtrlPgDn, scan::AltPgDn};

// The code for a key with an xterm modifier parameter (1 + shift 1, alt 2,
// ctrl 4, meta 8); Ctrl outranks Alt, Alt (or Meta) outranks Shift.
std::uint8_t WithModifier(const SpecialKey& key, int modifier) {
  const int bits = modifier - 1;
  if (bits <= 0) return key.plain;
  if (bits & 4) return key.ctrl;
  if (bits & (2 | 8)) return key.alt;
  return key.shift;
}

// The Alt variant of a plain special-key code (Esc before a sequence).
std::uint8_t AltVariant(std::uint8_t plain) {
  static constexpr SpecialKey Keys[] = {KeyUp,     KeyDown,   KeyRight, KeyLeft, KeyHome,
                                        KeyEnd,    KeyInsert, KeyDelete, KeyPgUp, KeyPgDn};
  for (const SpecialKey& k : Keys) {
    if (k.plain == plain) return k.alt;
  }
  for (int n = 1; n <= 12; ++n) {
    if (FunctionKey(n).plain == plain) return FunctionKey(n).alt;
  }
  return scan::Unknown;
}

// PC scan codes of Alt with a character of the US layout; 0 for none.
std::uint8_t AltScanCode(std::uint8_t ch) {
  static constexpr char Rows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t RowStart[] = {16, 30, 44};
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<std::uint8_t>(ch - 'A' + 'a');
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; Rows[r][i] != 0; ++i) {
      if (Rows[r][i] == ch) return static_cast<std::uint8_t>(RowStart[r] + i);
    }
  }
  static constexpr std::string_view DigitRow = "1234567890-=";
  static constexpr std::string_view ShiftedDigitRow = "!@#$%^&*()_+";
  if (auto p = DigitRow.find(static_cast<char>(ch)); p != std::string_view::npos) {
    return static_cast<std::uint8_t>(120 + p);
  }
  if (auto p = ShiftedDigitRow.find(static_cast<char>(ch)); p != std::string_view::npos) {
    return static_cast<std::uint8_t>(120 + p);
  }
  switch (ch) {
    case '[': case '{': return 26;
    case ']': case '}': return 27;
    case ';': case ':': return 39;
    case '\'': case '"': return 40;
    case '`': case '~': return 41;
    case '\\': case '|': return 43;
    case ',': case '<': return 51;
    case '.': case '>': return 52;
    case '/': case '?': return 53;
    case ' ': return scan::AltSpace;
    case '\t': return scan::AltTab;
    case '\r': return scan::AltEnter;
    case 8: case 127: return scan::AltBackspace;
    default: return 0;
  }
}

struct SequenceSpec {
  std::string bytes;
  DecodedKey key;
};

// The sequences common terminals send for the special keys.
std::vector<SequenceSpec> BuiltInSequences() {
  std::vector<SequenceSpec> out;
  auto add = [&](std::string bytes, std::uint8_t code) {
    out.push_back({std::move(bytes), DecodedKey::Scan(code)});
  };
  const std::string csi = "\x1b[", ss3 = "\x1bO";

  // Cursor keys, Home and End by final letter: xterm normal mode (CSI) and
  // application mode (SS3), and xterm's modified form CSI 1 ; m X.
  const std::pair<char, SpecialKey> letterKeys[] = {{'A', KeyUp},   {'B', KeyDown}, {'C', KeyRight},
                                                    {'D', KeyLeft}, {'H', KeyHome}, {'F', KeyEnd}};
  for (const auto& [letter, key] : letterKeys) {
    add(csi + letter, key.plain);
    add(ss3 + letter, key.plain);
    for (int m = 2; m <= 16; ++m)
      add(csi + "1;" + std::to_string(m) + letter, WithModifier(key, m));
  }
  // F1..F4: SS3 P..S, and CSI 1 ; m P..S with modifiers.
  for (int n = 1; n <= 4; ++n) {
    const char letter = static_cast<char>('P' + n - 1);
    add(ss3 + letter, FunctionKey(n).plain);
    for (int m = 2; m <= 16; ++m)
      add(csi + "1;" + std::to_string(m) + letter, WithModifier(FunctionKey(n), m));
  }
  // VT220 CSI n ~ (xterm, rxvt, the Linux console, tmux, screen), with the
  // modifier parameter, and rxvt's ^ (Ctrl), $ (Shift) and @ (Ctrl-Shift).
  const std::pair<int, SpecialKey> tildeKeys[] = {
      {1, KeyHome},         {2, KeyInsert},        {3, KeyDelete},        {4, KeyEnd},
      {5, KeyPgUp},         {6, KeyPgDn},          {7, KeyHome},          {8, KeyEnd},
      {11, FunctionKey(1)}, {12, FunctionKey(2)},  {13, FunctionKey(3)},  {14, FunctionKey(4)},
      {15, FunctionKey(5)}, {17, FunctionKey(6)},  {18, FunctionKey(7)},  {19, FunctionKey(8)},
      {20, FunctionKey(9)}, {21, FunctionKey(10)}, {23, FunctionKey(11)}, {24, FunctionKey(12)}};
  for (const auto& [number, key] : tildeKeys) {
    const std::string n = std::to_string(number);
    add(csi + n + "~", key.plain);
    for (int m = 2; m <= 16; ++m)
      add(csi + n + ";" + std::to_string(m) + "~", WithModifier(key, m));
    add(csi + n + "^", key.ctrl);
    add(csi + n + "$", key.shift);
    add(csi + n + "@", key.ctrl);
  }
  // Shift-F3..F10 as the Linux console and rxvt send them (VT220 F13..F20).
  const int shiftedF[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i)
    add(csi + std::to_string(shiftedF[i]) + "~", FunctionKey(3 + i).shift);
  // The Linux console's F1..F5.
  for (int n = 1; n <= 5; ++n)
    add(csi + "[" + static_cast<char>('A' + n - 1), FunctionKey(n).plain);
  // rxvt: shifted cursor keys CSI a..d, Ctrl with them SS3 a..d.
  const std::pair<char, SpecialKey> rxvtArrows[] = {
      {'a', KeyUp}, {'b', KeyDown}, {'c', KeyRight}, {'d', KeyLeft}};
  for (const auto& [letter, key] : rxvtArrows) {
    add(csi + letter, key.shift);
    add(ss3 + letter, key.ctrl);
  }
  add(csi + "Z", scan::ShiftTab);  // back tab
  out.push_back({ss3 + "M", DecodedKey::Char('\r')});  // keypad Enter in application mode
  return out;
}

bool IsCsiParameter(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool IsCsiIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool IsCsiFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// The length of the CSI sequence at the start of s ("\x1b[" ...), 0 while it
// is unfinished; a byte that cannot be part of one ends it there.
std::size_t CsiLength(std::string_view s, bool& malformed) {
  malformed = false;
  std::size_t i = 2;
  while (i < s.size() && IsCsiParameter(static_cast<unsigned char>(s[i]))) ++i;
  while (i < s.size() && IsCsiIntermediate(static_cast<unsigned char>(s[i]))) ++i;
  if (i >= s.size()) return 0;
  if (IsCsiFinal(static_cast<unsigned char>(s[i]))) return i + 1;
  malformed = true;  // e.g. a control byte: the sequence stops before it
  return i;
}

// A number of one to five digits at the start of s, taken off it; false when none.
bool TakeNumber(std::string_view& s, int& number) {
  std::size_t n = 0;
  number = 0;
  while (n < s.size() && n < 5 && s[n] >= '0' && s[n] <= '9') number = number * 10 + (s[n++] - '0');
  s.remove_prefix(n);
  return n > 0;
}

// True when csi, a whole CSI sequence, is a terminal's report of a DEC
// private mode (CSI ? mode ; state $ y); mode and state are its numbers.
bool ModeReport(std::string_view csi, int& mode, int& state) {
  if (csi.substr(0, 3) != "\x1b[?" || csi.substr(csi.size() - 2) != "$y") return false;
  std::string_view inner = csi.substr(3, csi.size() - 5);
  if (!TakeNumber(inner, mode) || inner.empty() || inner.front() != ';') return false;
  inner.remove_prefix(1);
  return TakeNumber(inner, state) && inner.empty();
}

// True when csi, a whole CSI sequence, is a terminal's report of its
// attributes: CSI ? then numbers separated by ';', then c.
bool AttributesReport(std::string_view csi) {
  if (csi.size() < 5 || csi.substr(0, 3) != "\x1b[?" || csi.back() != 'c') return false;
  std::string_view inner = csi.substr(3, csi.size() - 4);
  for (;;) {
    int number = 0;
    if (!TakeNumber(inner, number)) return false;
    if (inner.empty()) return true;
    if (inner.front() != ';') return false;
    inner.remove_prefix(1);
  }
}

}  // namespace

KeyDecoder::KeyDecoder(KeyDecoderSettings settings) : settings_(settings), tree_(1) {
  // Of two built-in entries for the same bytes, the first one listed counts.
  for (const SequenceSpec& entry : BuiltInSequences()) Insert(entry.bytes, entry.key, false);
}

void KeyDecoder::Insert(std::string_view bytes, DecodedKey key, bool replace) {
  std::uint32_t node = 0;
  for (char c : bytes) {
    auto& next = tree_[node].next;
    auto found =
        std::find_if(next.begin(), next.end(), [c](const auto& edge) { return edge.first == c; });
    if (found != next.end()) {
      node = found->second;
      continue;
    }
    const auto added = static_cast<std::uint32_t>(tree_.size());
    tree_[node].next.emplace_back(c, added);
    tree_.emplace_back();
    node = added;
  }
  if (tree_[node].whole && !replace) return;
  tree_[node].whole = true;
  tree_[node].key = key;
}

KeyDecoder::Match KeyDecoder::LookUp(std::string_view bytes) const {
  Match match;
  std::uint32_t node = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto& next = tree_[node].next;
    const char c = bytes[i];
    auto found =
        std::find_if(next.begin(), next.end(), [c](const auto& edge) { return edge.first == c; });
    if (found == next.end()) return match;  // no sequence goes on with these bytes
    node = found->second;
    if (tree_[node].whole) {
      match.length = i + 1;
      match.key = tree_[node].key;
    }
  }
  match.longer = !tree_[node].next.empty();
  return match;
}

bool KeyDecoder::AddSequence(std::string_view bytes, DecodedKey key) {
  if (bytes.size() < 2 || bytes[0] != Esc) return false;
  Insert(bytes, key, true);
  return true;
}

void KeyDecoder::Feed(std::string_view bytes, TimePoint arrival) { Feed(bytes, arrival, arrival); }

void KeyDecoder::Feed(std::string_view bytes, TimePoint arrival, TimePoint since) {
  for (char c : bytes) {
    bytes_.push_back(c);
    arrivals_.push_back({arrival, std::min(since, arrival)});
  }
}

bool KeyDecoder::Holds(std::uint8_t byte) const {
  return std::find(bytes_.begin(), bytes_.end(), static_cast<char>(byte)) != bytes_.end();
}

void KeyDecoder::Consume(std::size_t n) {
  n = std::min(n, bytes_.size());
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(n));
}

KeyDecoder::Result KeyDecoder::Next(TimePoint now) { return Decode(now, false); }

KeyDecoder::Result KeyDecoder::NextAtEnd() { return Decode(TimePoint::max(), true); }

KeyDecoder::Result KeyDecoder::Decode(TimePoint now, bool atEnd) {
  for (;;) {
    if (bytes_.empty()) return {};
    // The window: the first byte and each one after it that may have come
    // within the escape delay of the one before; it closes the escape delay
    // after the last of them.
    TimePoint closes = arrivals_.front().latest + settings_.escapeDelay;
    std::size_t inWindow = 1;
    if (atEnd) {
      inWindow = bytes_.size();
    } else {
      for (; inWindow < bytes_.size() && arrivals_[inWindow].earliest <= closes; ++inWindow)
        closes = std::max(closes, arrivals_[inWindow].latest + settings_.escapeDelay);
    }
    // More bytes may still join only while the window is open and nothing
    // later has come in already.
    const bool windowOpen = !atEnd && now < closes && inWindow == bytes_.size();

    const auto byte = static_cast<std::uint8_t>(bytes_.front());
    Result r;
    if (byte == static_cast<std::uint8_t>(Esc)) {
      bool dropped = false;
      r = DecodeEscape(inWindow, windowOpen, dropped);
      if (dropped) continue;  // a report from the terminal, not a key
    } else if (byte >= 0x80) {
      bool dropped = false;
      r = DecodeUtf8(inWindow, windowOpen, dropped);
      if (dropped) continue;  // no code page 437 form, or not a character
    } else {
      Consume(1);
      r.status = Status::Key;
      if (byte == 0) {
        r.key = DecodedKey::Scan(scan::CtrlAt);  // a lone 0 would announce a scan code
      } else if (byte == 8 || byte == 127) {
        r.key = DecodedKey::Char(byte == settings_.backspaceByte ? 8 : 127);
      } else {
        r.key = DecodedKey::Char(byte);
      }
    }
    if (r.status == Status::Incomplete) r.deadline = closes;
    return r;
  }
}

KeyDecoder::Result KeyDecoder::DecodeEscape(std::size_t inWindow, bool windowOpen, bool& dropped) {
  std::string window(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(inWindow));
  Result key{Status::Key, {}, {}};
  Result incomplete{Status::Incomplete, {}, {}};

  if (window.size() == 1) {
    if (windowOpen) return incomplete;
    Consume(1);
    key.key = DecodedKey::Char(27);
    return key;
  }

  const Match match = LookUp(window);
  if (match.longer && windowOpen) return incomplete;
  if (match.length > 0) {
    Consume(match.length);
    key.key = match.key;
    return key;
  }

  const auto second = static_cast<unsigned char>(window[1]);
  if (second == '[' && window.size() > 2) {
    bool malformed = false;
    std::size_t n = CsiLength(window, malformed);
    if (n == 0 && windowOpen) return incomplete;
    int mode = 0, state = 0;
    if (n > 2 && !malformed && ModeReport(std::string_view(window).substr(0, n), mode, state)) {
      if (settings_.modeReport != nullptr) settings_.modeReport(mode, state);
      Consume(n);
      dropped = true;
      return key;
    }
    if (n > 2 && !malformed && AttributesReport(std::string_view(window).substr(0, n))) {
      if (settings_.attributesReport != nullptr) settings_.attributesReport();
      Consume(n);
      dropped = true;
      return key;
    }
    if (n != 2) {
      // An unknown sequence, finished or cut short, goes as one key.
      Consume(n == 0 ? window.size() : n);
      key.key = DecodedKey::Scan(scan::Unknown);
      return key;
    }
    // Esc [ and then a control byte: Alt-[, the control byte a key of its own.
  } else if (second == 'O' && window.size() > 2) {
    const auto third = static_cast<unsigned char>(window[2]);
    if (third >= 0x20 && third < 0x7F) {
      Consume(3);
      key.key = DecodedKey::Scan(scan::Unknown);
      return key;
    }
    // Esc O and then a control byte: Alt-O, the control byte a key of its own.
  }
  if (second == static_cast<unsigned char>(Esc)) {
    // Esc before a whole special-key sequence is Alt with that key; two Escs
    // otherwise are two Esc keys.
    const Match inner = LookUp(std::string_view(window).substr(1));
    if ((inner.longer || window.size() == 2) && windowOpen) return incomplete;
    if (inner.length > 0 && inner.key.count == 2) {
      Consume(1 + inner.length);
      key.key = DecodedKey::Scan(AltVariant(inner.key.bytes[1]));
      return key;
    }
    Consume(1);
    key.key = DecodedKey::Char(27);
    return key;
  }
  if (second >= 0x80) {
    // Alt with a non-ASCII character: one key, no PC code.
    std::size_t length = second >= 0xF0 ? 4 : second >= 0xE0 ? 3 : second >= 0xC0 ? 2 : 1;
    if (!settings_.utf8Input) length = 1;
    if (window.size() < 1 + length && windowOpen) return incomplete;
    Consume(std::min(1 + length, window.size()));
    key.key = DecodedKey::Scan(scan::Unknown);
    return key;
  }
  // Esc and one character: Alt with it. Esc before Ctrl-C or another control
  // character is an Esc of its own, so that Ctrl-C still breaks.
  std::uint8_t ch = second;
  if (ch == 8 || ch == 127) ch = (ch == settings_.backspaceByte) ? 8 : 127;
  const std::uint8_t code = AltScanCode(ch);
  if (ch < 0x20 && code == 0) {
    Consume(1);
    key.key = DecodedKey::Char(27);
    return key;
  }
  Consume(2);
  key.key = DecodedKey::Scan(code != 0 ? code : scan::Unknown);
  return key;
}

KeyDecoder::Result KeyDecoder::DecodeUtf8(std::size_t inWindow, bool windowOpen, bool& dropped) {
  const auto lead = static_cast<std::uint8_t>(bytes_.front());
  Result key{Status::Key, {}, {}};
  char32_t codepoint = lead;
  std::size_t length = 1;
  if (settings_.utf8Input) {
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, codepoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, codepoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, codepoint = lead & 0x07;
    } else {
      Consume(1);  // a stray continuation byte or an invalid lead
      dropped = true;
      return key;
    }
    for (std::size_t i = 1; i < length; ++i) {
      if (i >= inWindow) {
        if (windowOpen) return {Status::Incomplete, {}, {}};
        Consume(1);  // cut short
        dropped = true;
        return key;
      }
      const auto c = static_cast<std::uint8_t>(bytes_[i]);
      if ((c & 0xC0) != 0x80) {
        Consume(1);
        dropped = true;
        return key;
      }
      codepoint = (codepoint << 6) | (c & 0x3F);
    }
    const bool overlong =
        (length == 3 && codepoint < 0x800) || (length == 4 && codepoint < 0x10000);
    if (overlong || codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
      Consume(length);
      dropped = true;
      return key;
    }
  }
  Consume(length);
  std::uint8_t ch = 0;
  // Characters below U+0080 only come as single bytes; a code page 437
  // character of 0..31 (a picture such as the smiley) is typed as itself.
  if (!Cp437FromUnicode(codepoint, ch) || ch == 0) {
    dropped = true;
    return key;
  }
  key.key = DecodedKey::Char(ch);
  return key;
}

std::chrono::milliseconds EscapeDelayFromEnvironment(const char* escdelay) {
  constexpr std::chrono::milliseconds Default{10};
  if (escdelay == nullptr || *escdelay == '\0') return Default;
  char* end = nullptr;
  const long value = std::strtol(escdelay, &end, 10);
  if (*end != '\0' || value < 0 || value > 60000) return Default;
  return std::chrono::milliseconds(value);
}
