// The POSIX primitives under the text files and the save: the DOS number of a
// failed open, the flags of an open for output, the file lock, syncing a
// folder and putting a file back to a length. Internal to the files layer.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files/lock_mode.h"

// DOS's record: the size of the output buffer of a disk file, and of the
// file's end in which a character 26 is looked for before appending.
inline constexpr std::size_t DosBlock = 128;

// Every open for output: no controlling terminal, closed on exec, never
// blocking (a FIFO without a reader), never through a symbolic link.
inline constexpr int OutputFlags = O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;

// The DOS number for a failed open, create, delete or truncate of path (errno err).
int OpenErrorNumber(int err, const std::string& path);
// The DOS number for a failed open for output: a symbolic link or a FIFO
// without a reader outside /dev/ is access denied, the rest as OpenErrorNumber.
int OutputErrorNumber(int err, const std::string& path);
// Takes the file's exclusive lock; false only when mode is LockTry and
// another program holds it. A file system without locks leaves it unlocked.
bool LockExclusive(int fd, LockMode mode);
// Syncs the folder of path, so that a file just made is on disk under its name; 0 or the errno.
int SyncFolder(const std::string& path);
// Cuts the file on fd back to length and writes tail after it; 0 or the errno.
int PutBack(int fd, off_t length, std::string_view tail);
