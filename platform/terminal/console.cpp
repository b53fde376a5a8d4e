// The text console: a current window on the 80 x 25 screen, a cursor and an
// attribute, writing into screen memory (video.h), and the keyboard.
//
// Coordinates: the window is kept in absolute screen positions (column
// 1..80, row 1..25); the cursor is kept relative to the window's top-left
// cell (1, 1), as every console call takes and returns it. All of the grid
// logic works on screen memory alone, so it needs no terminal; the terminal
// sees the grid only when ShowScreenOnTerminal runs, before each key wait.
//
// Keys come from the terminal (or from the test seam's bytes) through one
// KeyDecoder; a key without a character gives 0 now and its scan code at
// the next call. Keys decoded ahead (by KeyReady, or kept by TakeTypedKeys
// while long work runs) wait in a queue, in the order they were typed.
// Every read of the terminal is a look that takes in all the bytes waiting,
// and a key is decided only as of a look: an Esc whose escape delay has
// passed is the Esc key only when a look after the delay found nothing more,
// so a sequence whose rest was typed in time but read late stays one key.
#include "platform/terminal/console.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "platform/terminal/key_decoder.h"
#include "platform/runtime/runtime.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/video.h"

namespace {

void ShowConsoleOnTerminal();
void NoticeBreakWhileWriting();
bool ConsoleInTestMode();

constexpr std::uint8_t BellByte = 7;
constexpr std::uint8_t BackspaceByte = 8;
constexpr std::uint8_t LineFeedByte = 10;
constexpr std::uint8_t CarriageReturnByte = 13;
constexpr std::uint8_t BreakByte = 3;  // Ctrl-C, standing for Ctrl-Break
constexpr std::uint8_t EscByte = 27;

struct ConsoleState {
  // The window, absolute and inclusive.
  int left = 1, top = 1, right = ScreenColumns, bottom = ScreenRows;
  // The cursor, relative to the window.
  int column = 1, row = 1;
  std::uint8_t attribute = 7;

  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

ConsoleState Console;

// Keyboard state: the decoder, the keys decoded ahead and a scan code still
// to be delivered, and the test seam's input.
struct KeyboardState {
  std::optional<KeyDecoder> decoder;
  std::deque<DecodedKey> readyKeys;
  std::optional<std::uint8_t> pendingScanCode;
  bool testInput = false;
  // When the keyboard was last looked at, by a key wait or during writes.
  std::chrono::steady_clock::time_point lastLook{};
};

// Writes look for a typed Ctrl-C at most this often: a burst of writes then
// costs no system call at all while nothing is typed, and a Ctrl-C typed
// during a long run of writes still takes effect within this time.
constexpr std::chrono::milliseconds BreakLookInterval{10};

KeyboardState Keyboard;

// The cells from (absoluteColumn, absoluteRow) on, count of them in that row, for writing.
std::uint8_t* CellsAt(int absoluteColumn, int absoluteRow, int count) {
  return VideoCellsToWrite((absoluteRow - 1) * ScreenColumns + (absoluteColumn - 1), count);
}

void BlankRow(int absoluteRow) {
  std::uint8_t* cell = CellsAt(Console.left, absoluteRow, Console.Width());
  for (int c = 0; c < Console.Width(); ++c) {
    cell[2 * c] = ' ';
    cell[2 * c + 1] = Console.attribute;
  }
}

// Moves the window's rows up by one; the new bottom row is blank in the
// current attribute. Cells outside the window stay as they are.
void ScrollWindowUp() {
  const auto bytes = static_cast<std::size_t>(2 * Console.Width());
  for (int r = Console.top; r < Console.bottom; ++r) {
    const std::uint8_t* below = VideoMemoryToRead() + 2 * (r * ScreenColumns + (Console.left - 1));
    std::memcpy(CellsAt(Console.left, r, Console.Width()), below, bytes);
  }
  BlankRow(Console.bottom);
}

inline void LineFeed() {
  if (Console.row < Console.Height()) {
    ++Console.row;
  } else {
    ScrollWindowUp();
  }
}

// The bytes the console acts on rather than shows.
bool IsControlByte(std::uint8_t ch) {
  return ch == BellByte || ch == BackspaceByte || ch == LineFeedByte || ch == CarriageReturnByte;
}

#if defined(__SSE2__)
// The control bytes among the 16 bytes from text on, one bit each. Every
// control byte is below 14: bytes that are not come through one compare.
unsigned ControlBits(const std::uint8_t* text) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(CarriageReturnByte)), bytes);
  if (_mm_movemask_epi8(low) == 0) return 0;
  const __m128i hits = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(BellByte)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(BackspaceByte))),
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(LineFeedByte)),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8(CarriageReturnByte))));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// How many of the n bytes from text on come before the first control byte.
std::size_t PlainRun(const std::uint8_t* text, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) {
      const unsigned bits = ControlBits(text + i);
      if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(bits));
    }
    // The last bytes as the 16 that end there.
    const unsigned bits = ControlBits(text + n - 16) >> (i + 16 - n);
    return bits != 0 ? i + static_cast<std::size_t>(__builtin_ctz(bits)) : n;
  }
#endif
  while (i < n && !IsControlByte(text[i])) ++i;
  return i;
}

// Puts n characters from text into the cells from cell on, in the console's attribute.
void PutRun(const std::uint8_t* text, std::size_t n, std::uint8_t* cell) {
  const std::uint8_t attribute = Console.attribute;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
    // The last block ends at the run's end, overlapping the one before it.
    for (std::size_t from = 0;; from = std::min(from + 16, n - 16)) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * from), _mm_unpacklo_epi8(bytes, attributes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * from + 16), _mm_unpackhi_epi8(bytes, attributes));
      if (from == n - 16) return;
    }
  }
#endif
  for (; i < n; ++i) {
    cell[2 * i] = text[i];
    cell[2 * i + 1] = attribute;
  }
}

void PutByte(std::uint8_t ch) {
  switch (ch) {
    case BellByte:
      RingTerminalBell();
      return;
    case BackspaceByte:
      if (Console.column > 1) --Console.column;
      return;
    case LineFeedByte:
      LineFeed();
      return;
    case CarriageReturnByte:
      Console.column = 1;
      return;
    default:
      break;
  }
  std::uint8_t* cell = CellsAt(Console.left + Console.column - 1, Console.top + Console.row - 1, 1);
  cell[0] = ch;
  cell[1] = Console.attribute;
  if (Console.column < Console.Width()) {
    ++Console.column;
  } else {
    Console.column = 1;
    LineFeed();
  }
}

KeyDecoder& Decoder() {
  if (!Keyboard.decoder) {
    if (TerminalActive() && !Keyboard.testInput) {
      Keyboard.decoder.emplace(TerminalKeySettings());
      AddTerminalKeySequences(*Keyboard.decoder);
    } else {
      Keyboard.decoder.emplace();
    }
  }
  return *Keyboard.decoder;
}

// Forgets every key typed or decoded so far, and the decoder with them.
void ForgetKeys() {
  Keyboard.decoder.reset();
  Keyboard.readyKeys.clear();
  Keyboard.pendingScanCode.reset();
}

// Hands a decoded key to the caller: its first byte now, a scan code later.
// Ctrl-C ends the program as Ctrl-Break does.
std::uint8_t Deliver(const DecodedKey& key) {
  if (key.count == 1 && key.bytes[0] == BreakByte) EndProgram(255);
  if (key.count == 2) Keyboard.pendingScanCode = key.bytes[1];
  return key.bytes[0];
}

// Takes in every byte typed so far, without waiting; bytes, when given, gets
// them as well. Afterwards every byte that came before the look's time (the
// clock before the reads) is in the decoder: a key the decoder waits on is
// decided against that time only, never against a time at which bytes could
// still wait unread. Each byte goes in with when it was read and the look
// before, after which it came.
KeyDecoder::TimePoint LookAtKeyboard(std::string* bytes = nullptr) {
  KeyDecoder& decoder = Decoder();
  const KeyDecoder::TimePoint looked = KeyDecoder::Clock::now();
  std::string read;
  while (WaitForTerminalBytes(read, 0)) {
  }
  if (!read.empty()) decoder.Feed(read, KeyDecoder::Clock::now(), Keyboard.lastLook);
  Keyboard.lastLook = looked;
  if (bytes != nullptr) *bytes = std::move(read);
  return looked;
}

// Decodes the next key from the terminal into key, showing the screen before
// each wait; false when none came within timeoutMs (-1: no limit).
bool DecodeTerminalKey(int timeoutMs, DecodedKey& key) {
  KeyDecoder& decoder = Decoder();
  const auto end = KeyDecoder::Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  std::string bytes;
  for (;;) {
    HandlePendingSignals();
    // The terminal is looked at first, so that a wait of 0 ms still sees the
    // bytes already typed, and so that a sequence begun is judged with all
    // of its bytes that are there.
    const KeyDecoder::TimePoint looked = LookAtKeyboard();
    KeyDecoder::Result r = decoder.Next(looked);
    if (r.status == KeyDecoder::Status::Key) {
      // While the terminal is too small nothing is typed blind: keys are
      // dropped, all but Ctrl-C.
      if (!TerminalLargeEnough() && !(r.key.count == 1 && r.key.bytes[0] == BreakByte)) continue;
      key = r.key;
      return true;
    }
    if (timeoutMs >= 0 && looked >= end) return false;
    // No whole key yet: the operator is about to wait, so show the screen.
    ShowConsoleOnTerminal();
    auto until = end;
    bool limited = timeoutMs >= 0;
    if (r.status == KeyDecoder::Status::Incomplete && (!limited || r.deadline < until)) {
      until = r.deadline;
      limited = true;
    }
    int waitMs = -1;
    if (limited) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - KeyDecoder::Clock::now()).count();
      waitMs = left < 0 ? 0 : static_cast<int>(left);
    }
    bytes.clear();
    if (WaitForTerminalBytes(bytes, waitMs))
      decoder.Feed(bytes, KeyDecoder::Clock::now(), Keyboard.lastLook);
  }
}

// Ctrl-C typed while the program writes rather than waits must not sit
// unread until the next key wait: the bytes waiting are taken into the
// decoder now, and a Ctrl-C among them is noted like SIGINT, so that a
// SignalDeferral holds it back as well. The clock read is no system call;
// the keyboard is looked at only once BreakLookInterval has passed.
void NoticeBreakWhileWriting() {
  if (Keyboard.testInput || !TerminalActive()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - Keyboard.lastLook < BreakLookInterval) return;
  std::string bytes;
  LookAtKeyboard(&bytes);
  if (bytes.find(static_cast<char>(BreakByte)) != std::string::npos) NoteBreakKey();
}

// True while a test seam replaces the terminal (test input or captured exits).
bool ConsoleInTestMode() { return Keyboard.testInput || ExitsCaptured(); }

// Shows the screen with the console's cursor (also EndProgram's last look).
void ShowConsoleOnTerminal() {
  if (ConsoleInTestMode()) return;
  ShowScreenOnTerminal(Console.left + Console.column - 1, Console.top + Console.row - 1);
}

// The keyboard a wait watches for Ctrl-C: standard input while the terminal is the console's.
int KeyboardToWatch() { return TerminalActive() && !ConsoleInTestMode() ? STDIN_FILENO : -1; }

}  // namespace

void InitConsole() {
  Console = ConsoleState{};
  RegisterBreakLook(LookForBreakKey);
  if (ConsoleInTestMode()) return;
  RegisterConsoleHooks(ShowConsoleOnTerminal, KeyboardToWatch, NoticeBreakWhileWriting);
  TakeOverTerminal();
  ForgetKeys();
  ShowConsoleOnTerminal();
}

void SetConsoleWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  if (x1 > x2 || y1 > y2 || x1 == 0 || y1 == 0 || x2 > ScreenColumns || y2 > ScreenRows) return;
  Console.left = x1;
  Console.top = y1;
  Console.right = x2;
  Console.bottom = y2;
  Console.column = 1;
  Console.row = 1;
}

void PlaceCursor(std::uint8_t column, std::uint8_t row) {
  if (column < 1 || row < 1 || column > Console.Width() || row > Console.Height()) return;
  Console.column = column;
  Console.row = row;
}

std::uint8_t CursorColumn() { return static_cast<std::uint8_t>(Console.column); }

std::uint8_t CursorRow() { return static_cast<std::uint8_t>(Console.row); }

void SetTextColour(std::uint8_t colour) {
  Console.attribute = static_cast<std::uint8_t>((Console.attribute & 0x70) | (colour & 0x0F));
}

void SetBackColour(std::uint8_t colour) {
  Console.attribute = static_cast<std::uint8_t>((Console.attribute & 0x8F) | ((colour & 0x07) << 4));
}

std::uint8_t ConsoleAttribute() { return Console.attribute; }

void ClearConsoleWindow() {
  for (int r = Console.top; r <= Console.bottom; ++r) BlankRow(r);
  Console.column = 1;
  Console.row = 1;
}

void ConsoleWrite(std::string_view text) {
  NoticeBreakWhileWriting();
  HandlePendingSignals();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // A run of ordinary characters up to the window's last column goes
    // straight into screen memory, and the line wraps after it, as PutByte
    // would put them one by one; the control bytes go through PutByte.
    if (IsControlByte(bytes[i])) {
      PutByte(bytes[i++]);
      continue;
    }
    // The stretch up to the next control byte, row by row. Where it ends
    // above the window's bottom, its rows are marked written at once.
    const std::size_t end = i + PlainRun(bytes + i, size - i);
    const int width = Console.Width();
    const auto before = static_cast<std::size_t>(Console.column - 1);
    const int lastRow = Console.row + static_cast<int>((before + (end - i) - 1) / static_cast<std::size_t>(width));
    std::uint8_t* origin = nullptr;  // screen memory's first cell, once the rows are marked
    if (lastRow <= Console.Height()) {
      const int first = (Console.top + Console.row - 2) * ScreenColumns + Console.left + Console.column - 2;
      const int last = (Console.top + lastRow - 2) * ScreenColumns + Console.right - 1;
      origin = VideoCellsToWrite(first, last - first + 1) - 2 * first;
    }
    while (i < end) {
      const std::size_t run = std::min(end - i, static_cast<std::size_t>(width - Console.column + 1));
      const int cell = (Console.top + Console.row - 2) * ScreenColumns + Console.left + Console.column - 2;
      PutRun(bytes + i, run, origin != nullptr ? origin + 2 * cell : CellsAt(Console.left + Console.column - 1,
                                                                           Console.top + Console.row - 1,
                                                                           static_cast<int>(run)));
      i += run;
      Console.column += static_cast<int>(run);
      if (Console.column > width) {
        Console.column = 1;
        LineFeed();
      }
    }
  }
}

void ConsoleWrite(char c) {
  NoticeBreakWhileWriting();
  HandlePendingSignals();
  PutByte(static_cast<std::uint8_t>(c));
}

bool KeyReady(int timeoutMs) {
  HandlePendingSignals();
  if (Keyboard.pendingScanCode || !Keyboard.readyKeys.empty()) return true;
  DecodedKey key{};
  if (Keyboard.testInput) {
    KeyDecoder::Result r = Decoder().NextAtEnd();
    if (r.status != KeyDecoder::Status::Key) return false;
    key = r.key;
  } else if (!TerminalActive() || !DecodeTerminalKey(timeoutMs, key)) {
    return false;
  }
  Keyboard.readyKeys.push_back(key);
  return true;
}

TypedKeys TakeTypedKeys(bool keep) {
  HandlePendingSignals();
  if (!keep) Keyboard.readyKeys.clear();
  TypedKeys typed;
  auto take = [&](const DecodedKey& key) {
    if (key.count == 1 && key.bytes[0] == BreakByte) EndProgram(255);
    if (key.count == 1 && key.bytes[0] == EscByte) {
      ++typed.escs;
    } else if (keep) {
      Keyboard.readyKeys.push_back(key);
    }
  };
  if (Keyboard.testInput) {
    for (KeyDecoder::Result r = Decoder().NextAtEnd(); r.status == KeyDecoder::Status::Key; r = Decoder().NextAtEnd()) {
      take(r.key);
    }
    return typed;
  }
  if (!TerminalActive()) return typed;
  KeyDecoder& decoder = Decoder();
  // The operator looks at the screen meanwhile: it is shown as at a key wait.
  ShowConsoleOnTerminal();
  const KeyDecoder::TimePoint looked = LookAtKeyboard();
  HandlePendingSignals();
  for (;;) {
    const KeyDecoder::Result r = decoder.Next(looked);
    if (r.status == KeyDecoder::Status::Incomplete) {
      typed.undecided = true;
      typed.decideAt = r.deadline;
    }
    if (r.status != KeyDecoder::Status::Key) break;
    // While the terminal is too small nothing is typed blind, as at a key wait.
    if (!TerminalLargeEnough() && !(r.key.count == 1 && r.key.bytes[0] == BreakByte)) continue;
    take(r.key);
  }
  return typed;
}

void LookForBreakKey() {
  NoticeBreakWhileWriting();
  // A Ctrl-C typed together with the key that began the work is already in.
  if (Keyboard.decoder && Keyboard.decoder->Holds(BreakByte)) NoteBreakKey();
  for (const DecodedKey& key : Keyboard.readyKeys) {
    if (key.count == 1 && key.bytes[0] == BreakByte) NoteBreakKey();
  }
  HandlePendingSignals();
}

void RedrawScreen() { RedrawWholeTerminal(); }

std::uint8_t ReadKeyByte() {
  HandlePendingSignals();
  if (Keyboard.pendingScanCode) {
    std::uint8_t scanCode = *Keyboard.pendingScanCode;
    Keyboard.pendingScanCode.reset();
    return scanCode;
  }
  // Without a time limit only the test seam's end or a missing terminal
  // leaves no key.
  if (!KeyReady(-1)) throw InputExhausted{};
  const DecodedKey key = Keyboard.readyKeys.front();
  Keyboard.readyKeys.pop_front();
  return Deliver(key);
}

void UseTerminalInputForTesting(std::string_view bytes) {
  Keyboard.testInput = true;
  ForgetKeys();
  // All the bytes arrive together, as if the terminal had sent them in one piece.
  Decoder().Feed(bytes, KeyDecoder::TimePoint{});
}

void StopTerminalInputForTesting() {
  Keyboard.testInput = false;
  ForgetKeys();
}
