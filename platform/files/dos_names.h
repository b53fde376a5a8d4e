// File names as DOS treats them, on a POSIX file system: a name matches in
// any casing, a backslash separates folders, and a path under /dev/ names a
// device.
// UpperAscii also makes the typed base name of a billing file capitals; the
// rest is internal to platform/.
#pragma once

#include <string>
#include <string_view>

// The name with every letter a to z made a capital (ASCII only).
std::string UpperAscii(std::string_view text);
// True when a and b are equal but for the casing of ASCII letters.
bool EqualNoCase(std::string_view a, std::string_view b);
// The POSIX path that a DOS name opens: the name itself (backslashes made
// slashes) when an entry of exactly that name exists or nothing else fits,
// otherwise the one entry of its folder whose name equals the last component
// in another casing. With two or more such entries the name is kept as given.
std::string ResolveDosName(std::string_view name);
// True for a path under /dev/: it names a device on purpose, where any other
// name written to must be a regular file.
bool IsDevicePath(std::string_view path);
