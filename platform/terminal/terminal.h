// The terminal behind the console (terminal.cpp, the session, driving
// terminfo_strings.cpp, terminal_looks.cpp, terminal_glyphs.cpp and
// screen_update.cpp beneath it). The console uses it; the terminal uses the
// runtime (signal handlers, registering its give-back) and screen memory,
// never the console. Only the terminal layer includes this header.
//
// What the terminal shows:
// - Screen memory (VideoMemory(), 80 x 25) at the terminal's top-left: all 25
//   rows on a terminal of 25 rows or more, the top 24 on one of 24 rows. Every
//   byte shows as its code page 437 glyph (UnicodeFromCp437; byte 0 as a
//   blank) in a UTF-8 locale; elsewhere the frame, block and arrow characters
//   use the terminal's line-drawing set and any other non-ASCII byte shows
//   as "?".
// - A terminal smaller than 80 x 24 shows only the line TooSmallNotice,
//   "rebill needs a terminal of at least 80 x 24 (this one is C x R)"
//   ("rebill needs 80 x 24, not C x R" where that does not fit), until it is
//   made large enough; the keys typed meanwhile are dropped, all but Ctrl-C.
// - Colours: PC colour n is the terminal colour nearest the PC's own RGB
//   (PcColourRgb, terminal_looks.h) among palette entries 16..255 on a 256-colour terminal,
//   ANSI colour AnsiFromPcColour(n) with 16 colours, and AnsiFromPcColour(n & 7)
//   plus bold for n >= 8 with 8. A terminal without colours is the
//   monochrome adapter: BiosVideoMode() is 7 and MonochromeLookOf gives each
//   attribute's look. Attribute bit 7 shows as blink. NO_COLOR set and not
//   empty makes every terminal the monochrome adapter: no colour is sent.
// - The locale: the environment's; where that cannot be set, or is not UTF-8
//   although its name asks for UTF-8, C.UTF-8 is tried before falling back.
// - The hardware cursor stands at the console cursor's absolute screen
//   position, hidden, an underline or a full block after the last
//   BiosSetCursorType (DECSCUSR 3 or 1 through terminfo Ss or literally for
//   xterm*, tmux*, screen*, rxvt-unicode*; "\033[?2c" / "\033[?8c" on the
//   Linux console). Once the shape has been changed, every way out sends
//   "\033[0 q" (Linux console: "\033[?0c") so the user's own shape returns.
// - The screen reaches the terminal only through ShowScreenOnTerminal, which
//   the console calls before each key wait and EndProgram calls at the end.
//   Each call looks at the rows written since (screen memory's row marks)
//   and sends only what differs from what the terminal shows, in one write:
//   where that costs fewer bytes, rows that moved up or down move first with
//   the terminal's own scrolling in a scroll region (on xterm and its kin
//   within left and right margins as well, once the terminal has reported
//   DECLRMM set), then the cells that still differ follow. The terminal then
//   shows exactly screen memory. Every way out resets DECLRMM (and with it
//   the margins) and the scroll region.
//
// Keys: the terminal is in raw mode with no keypad translation; the
// bytes are decoded by KeyDecoder (key_decoder.h) set up with the TERM's
// terminfo key strings, kbs as the Backspace byte, UTF-8 input in a UTF-8
// locale, and the escape delay from ESCDELAY (25 ms by default). Ctrl-C
// (byte 3) at a key read ends the program with EndProgram(255); typed while
// the program writes, it is found at the next ConsoleWrite and ends the
// program there like SIGINT, unless a SignalDeferral holds it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/key_decoder.h"

// ---- the session (terminal.cpp) --------------------------------------------

// True between TakeOverTerminal and GiveBackTerminal.
bool TerminalActive();

// Takes the terminal: locale, terminfo, alternate screen, raw keys, signal
// handlers (through InstallSignalHandlers); works out once the colours and
// escape strings of every attribute and the glyph of every character byte. Prints one line on
// stderr and exits 1 when standard input or output is not a terminal, or when TERM is unset,
// unknown or names a terminal that cannot place its cursor.
void TakeOverTerminal();

// Brings the terminal up to date with screen memory, the cursor at absolute
// (column, row) (1-based) in the shape BiosGetCursorType gives, and a bell
// if one was rung since the last update. Handles a pending resize first.
// Does nothing while the terminal is not active.
void ShowScreenOnTerminal(int column, int row);

// Forgets what the terminal shows, for a terminal another program wrote on:
// the raw modes are set again, and the next ShowScreenOnTerminal clears it
// and sends the whole screen, the scroll region and the cursor anew.
void RedrawWholeTerminal();

// Marks a bell for the next ShowScreenOnTerminal.
void RingTerminalBell();

// True when the terminal has room for the screen (at least 80 x 24).
bool TerminalLargeEnough();


// The key decoder's settings for this terminal, and its terminfo key strings.
KeyDecoderSettings TerminalKeySettings();
void AddTerminalKeySequences(KeyDecoder& decoder);

// Waits until key bytes arrive, a signal is noted, or timeoutMs passes (-1:
// no limit). Appends the bytes read to bytes (those waiting are read also
// when a signal woke the wait); true when some were read.
// Ends the program as a hang-up (exit 129) when the terminal is gone.
bool WaitForTerminalBytes(std::string& bytes, int timeoutMs);

// Gives the terminal back: modes restored, cursor shown in the user's shape,
// alternate screen left. Safe to call more than once.
void GiveBackTerminal();

// The same for a crash: only write() of bytes prepared in advance and
// tcsetattr() with the modes saved at start. Async-signal-safe.
void GiveBackTerminalFromSignal() noexcept;

// True when a locale name's codeset (after "." and before any "@"; a name
// without "." is a codeset alone) is UTF-8, in any spelling.
bool LocaleNameIsUtf8(std::string_view name);

// The one-line notice for a terminal of columns x rows, smaller than the screen needs.
std::string TooSmallNotice(int columns, int rows);
