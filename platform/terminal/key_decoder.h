// Turning the bytes a terminal sends into the keys of a PC keyboard, as the
// console delivers them: an ordinary key as its code page 437 character, a key
// without a character as 0 followed by the PC scan code.
//
// The decoder is pure: bytes go in with the time they arrived, keys come out.
// Escape sequences are looked up in a table of the sequences common terminals
// send (xterm normal and application modes, VT220 "CSI n ~", rxvt, the Linux
// console, tmux and screen), to which the TERM's own key strings are added;
// the table is a tree by byte, so a look-up follows the bytes once.
// A byte run that may still grow into a longer sequence gives Incomplete with
// the time until which the decoder waits for the rest; a byte that arrives
// within the escape delay of the byte before it belongs to the same key,
// whichever read it came in, so a sequence whose bytes come one by one stays
// one key however long it takes as a whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal/scan_codes.h"

// One key as the console delivers it: count 1 for a character (bytes[0]),
// count 2 for 0 and then the scan code (bytes[1]).
struct DecodedKey {
  std::uint8_t count = 0;
  std::uint8_t bytes[2] = {0, 0};

  static constexpr DecodedKey Char(std::uint8_t ch) { return {1, {ch, 0}}; }
  static constexpr DecodedKey Scan(std::uint8_t scan) { return {2, {0, scan}}; }
  friend bool operator==(const DecodedKey&, const DecodedKey&) = default;
};

struct KeyDecoderSettings {
  // How long the decoder waits for the rest of a sequence after its first
  // byte, and so how long a lone Esc takes to come through.
  std::chrono::milliseconds escapeDelay{10};
  // The byte the terminal's Backspace key sends (terminfo kbs): it gives 8,
  // the other of 8 and 127 gives 127 (the PC's Ctrl-Backspace).
  std::uint8_t backspaceByte = 127;
  // True: bytes 128..255 are UTF-8. False: they are ISO 8859-1 characters.
  bool utf8Input = true;
  // Called with the mode and its state for each report of a DEC private
  // mode the terminal sends in answer to a request (CSI ? mode ; state $ y),
  // which is no key; nullptr: such reports are dropped.
  void (*modeReport)(int mode, int state) = nullptr;
  // Called for each report of the terminal's attributes (CSI ? ... c, the
  // answer to a primary device attributes request), which is no key either;
  // nullptr: such reports are dropped.
  void (*attributesReport)() = nullptr;
};

class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  enum class Status {
    Key,         // key holds the next key
    Incomplete,  // the bytes so far may still become a longer key: feed more
                 // before deadline, or call Next again at or after it
    Empty,       // nothing left to decode
  };
  struct Result {
    Status status = Status::Empty;
    DecodedKey key{};
    TimePoint deadline{};
  };

  explicit KeyDecoder(KeyDecoderSettings settings = {});

  // Adds (or replaces) an escape sequence for key, e.g. a terminfo key string.
  // Only sequences that start with Esc and have at least two bytes are taken.
  bool AddSequence(std::string_view bytes, DecodedKey key);

  // Hands over bytes that arrived at time arrival.
  void Feed(std::string_view bytes, TimePoint arrival);
  // Hands over bytes that were read at time arrival and came at some time
  // after since (the look at the terminal before, which found every byte
  // typed until then): they belong to the key before them when since lies
  // within the escape delay of its last byte, as they may have come in time.
  void Feed(std::string_view bytes, TimePoint arrival, TimePoint since);
  // True when byte is among the bytes handed over and not yet decoded.
  bool Holds(std::uint8_t byte) const;

  // The next key, judged at time now: every byte typed before now must have
  // been handed over, so that a key waiting for more is decided only once
  // its escape delay has passed with nothing more to come.
  Result Next(TimePoint now);
  // The same when no more input will come: whatever is waiting is complete
  // (a lone trailing Esc is an Esc key); gives Key or Empty.
  Result NextAtEnd();

 private:
  // One node of the sequence tree: the bytes from the root to it, with the
  // key when they are a whole sequence, and the nodes one byte longer.
  struct Node {
    bool whole = false;
    DecodedKey key{};
    std::vector<std::pair<char, std::uint32_t>> next;
  };
  // The longest sequence that bytes begins with, by its length (0: none).
  struct Match {
    std::size_t length = 0;
    DecodedKey key{};
    bool longer = false;  // some sequence is longer than bytes and begins with it
  };
  void Insert(std::string_view bytes, DecodedKey key, bool replace);
  Match LookUp(std::string_view bytes) const;
  Result Decode(TimePoint now, bool atEnd);
  Result DecodeEscape(std::size_t inWindow, bool windowOpen, bool& dropped);
  Result DecodeUtf8(std::size_t inWindow, bool windowOpen, bool& dropped);
  void Consume(std::size_t n);

  // When a byte came: at the latest when it was read, at the earliest just
  // after the look before (the same time when it is known exactly).
  struct Arrival {
    TimePoint latest, earliest;
  };

  KeyDecoderSettings settings_;
  std::vector<Node> tree_;  // tree_[0] is the root, the empty sequence
  std::deque<char> bytes_;
  std::deque<Arrival> arrivals_;
};

// The escape delay the user asked for: ESCDELAY in milliseconds when it is a
// number (as for curses programs), otherwise 25 ms.
std::chrono::milliseconds EscapeDelayFromEnvironment(const char* escdelay);
