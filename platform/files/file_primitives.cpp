// The POSIX primitives under the text files and the save. Everything here
// works on paths and descriptors; nothing knows a text file's state.
#include "platform/files/file_primitives.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/dos_errors.h"
#include "platform/files/dos_names.h"
#include "platform/runtime/posix_io.h"

using namespace DosError;

namespace {

bool FolderExists(const std::string& path) {
  struct stat st;
  return stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int OpenErrorNumber(int err, const std::string& path) {
  switch (err) {
    // ENOENT alone does not tell a missing file from a missing folder, so the folder is looked up
    // afterwards to choose between the two DOS numbers.
    case ENOENT: return FolderExists(path) ? FileNotFound : PathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return PathNotFound;
    case ELOOP: return FileNotFound;
    case EMFILE:
    case ENFILE: return TooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DiskWriteError;
    case ENXIO:
    case ENODEV: return DeviceNotReady;
    default: return AccessDenied;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EBUSY ...
  }
}

int OutputErrorNumber(int err, const std::string& path) {
  // ELOOP is what O_NOFOLLOW gives for a link, so it must be caught here, before OpenErrorNumber
  // turns it into FileNotFound. ENXIO under /dev/ passes on and becomes DeviceNotReady.
  if (err == ELOOP || err == EMLINK || (err == ENXIO && !IsDevicePath(path))) return AccessDenied;
  return OpenErrorNumber(err, path);
}

bool LockExclusive(int fd, LockMode mode) {
  if (mode == LockTry) return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
  // Only an interrupted wait is repeated; any other error ends the loop and still returns true.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return true;
}

int SyncFolder(const std::string& path) {
  int dir = OpenRetrying(FolderOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  // EINVAL means the folder cannot be synced at all and counts as success. The errno is kept
  // before close can overwrite it.
  int err = fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
  close(dir);
  return err;
}

int PutBack(int fd, off_t length, std::string_view tail) {
  // Cutting comes first so no old bytes remain past the tail: length 100 with a 28-byte tail ends
  // at 128.
  if (ftruncate(fd, length) != 0) return errno;
  return WriteAll(fd, tail.data(), tail.size(), length);
}
