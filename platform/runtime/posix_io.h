// Small POSIX helpers shared by the terminal, the text files, the printer
// and the print helper. Internal to platform/.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Whether WriteAll waits while a non-blocking fd takes no more, or stops with EAGAIN.
enum class WhenFull { Stop, Wait };
// Writes all of size bytes to fd at offset (moving on), or at the file's
// position when offset is negative; a write cut short by a signal is taken
// up again. Returns 0, WriteInterrupted when a signal that ends the program
// came while waiting, or the errno that stopped it (EIO when nothing more
// was taken).
int WriteAll(int fd, const char* bytes, std::size_t size, off_t offset = -1,
             WhenFull full = WhenFull::Stop);
inline constexpr int WriteInterrupted = -1;
// Opens path as open(2) does, taking the open up again when a signal cut it short.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0);
// Makes fd's reads and writes wait again (clears O_NONBLOCK).
void ClearNonBlocking(int fd);
// The system's message for errno value err.
std::string SystemMessage(int err);
// The folder part of a POSIX path: "." for a bare name, "/" for "/name".
std::string FolderOf(const std::string& path);
