// The PC scan codes of the keys without a character: what the console hands
// over after a 0 byte (ReadKeyByte), named once for the key decoder that
// makes them and the key decoding above the console that reads them.
#pragma once

#include <cstdint>

namespace scan {
inline constexpr std::uint8_t F1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t F11 = 133, F12 = 134;
inline constexpr std::uint8_t ShiftF1 = 84, CtrlF1 = 94, AltF1 = 104;  // each +0..9 for F1..F10
inline constexpr std::uint8_t ShiftF11 = 135, ShiftF12 = 136, CtrlF11 = 137, CtrlF12 = 138;
inline constexpr std::uint8_t AltF11 = 139, AltF12 = 140;
inline constexpr std::uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79;
inline constexpr std::uint8_t Down = 80, PgDn = 81, Insert = 82, Delete = 83;
inline constexpr std::uint8_t CtrlLeft = 115, CtrlRight = 116, CtrlEnd = 117, CtrlPgDn = 118;
inline constexpr std::uint8_t CtrlHome = 119, CtrlPgUp = 132, CtrlUp = 141, CtrlDown = 145;
inline constexpr std::uint8_t CtrlInsert = 146, CtrlDelete = 147;
inline constexpr std::uint8_t AltHome = 151, AltUp = 152, AltPgUp = 153, AltLeft = 155;
inline constexpr std::uint8_t AltRight = 157, AltEnd = 159, AltDown = 160, AltPgDn = 161;
inline constexpr std::uint8_t AltInsert = 162, AltDelete = 163;
inline constexpr std::uint8_t AltEsc = 1, AltBackspace = 14, ShiftTab = 15, AltEnter = 28;
inline constexpr std::uint8_t AltSpace = 57, AltTab = 165, CtrlAt = 3;
// A special key the PC keyboard has no code for (a shifted cursor key, an
// unknown escape sequence, Alt with a character outside the US layout).
inline constexpr std::uint8_t Unknown = 255;
}  // namespace scan
