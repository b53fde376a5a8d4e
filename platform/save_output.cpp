// The save: a text file's output to a disk file or a device, with its lock,
// journal, roll-back and syncs. Works on the descriptor and path of the file
// written; the text file above it only says which name it reports.
#include "platform/save_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos_errors.h"
#include "platform/dos_names.h"
#include "platform/io_result.h"
#include "platform/line_stops.h"
#include "platform/posix_io.h"
#include "platform/save_journal.h"

using namespace DosError;

namespace {

// Removes the file this opening created when its name still leads to it and
// it is empty: nobody else wrote to it (another program saving waits for
// the lock held here, and on getting it finds the name gone and starts
// over), so the folder is left as this opening found it. A file with
// anything in it stays.
void RemoveIfMadeAndEmpty(const DiskOutput& d) {
  if (!d.created) return;
  struct stat held, named;
  if (fstat(d.fd, &held) != 0 || held.st_size != 0) return;
  if (lstat(d.path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) return;
  unlink(d.path.c_str());
}

// Puts a disk file being written back as it was before this opening (cut to
// the length found under the lock, never shorter); Release follows.
void RollBack(const DiskOutput& d) {
  PutBack(d.fd, d.keepLength, d.cutTail);
  fsync(d.fd);
  RemoveIfMadeAndEmpty(d);
  if (d.journalled) unlink(JournalPath(d.path).c_str());
  SyncFolder(d.path);
}

// Closes the descriptor and forgets the opening (the lock goes with the descriptor).
void Release(DiskOutput& d) {
  if (d.fd >= 0) close(d.fd);
  d.fd = -1;
  d.device = false;
  d.created = false;
  d.journalled = false;
  d.outLength = 0;
  d.cutTail.clear();
  d.deferral.reset();  // last, once the file is closed
}

// Closes the output and leaves number pending for name.
void ReleaseFailing(DiskOutput& d, std::string_view name, int number, std::string detail) {
  Release(d);
  LeaveIoError(number, name, std::move(detail));
}

// A write failed: undo the save, close, and leave the error pending.
void FailOutput(DiskOutput& d, std::string_view name, int err) {
  if (!d.device) RollBack(d);
  ReleaseFailing(d, name, err == EBADF ? FileNotOpen : DiskWriteError, SystemMessage(err));
}

bool FlushOutput(DiskOutput& d, std::string_view name) {
  if (d.outLength == 0) return true;
  int err = WriteAll(d.fd, d.out, d.outLength);
  d.outLength = 0;
  if (err != 0) {
    FailOutput(d, name, err);
    return false;
  }
  return true;
}

enum class Taken { Yes, No, Replaced };

// After a successful open for output of fd at d.path: a disk file is locked,
// made sure to be the one still under that name, its save guarded against
// signals, and a journal a save left behind is played back; a device is
// written at every write. Replaced: the file gave way to another under its
// name before the lock was had (open it again).
Taken TakeOutputFile(DiskOutput& d, std::string_view name, int fd, LockMode mode) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    LeaveIoError(AccessDenied, name, SystemMessage(err));
    return Taken::No;
  }
  bool regular = S_ISREG(st.st_mode);
  if (!regular && !(S_ISCHR(st.st_mode) && IsDevicePath(d.path))) {
    close(fd);
    LeaveIoError(AccessDenied, name, "not a regular file");
    return Taken::No;
  }
  ClearNonBlocking(fd);
  if (regular) {
    if (!LockExclusive(fd, mode)) {
      close(fd);
      LeaveIoError(SharingViolation, name);  // the reason already says it
      return Taken::No;
    }
    // A save that was waiting for the lock while another removed the file
    // (its failed creation) must not write into that nameless file.
    struct stat now;
    if (lstat(d.path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      close(fd);
      return Taken::Replaced;
    }
  }
  d.fd = fd;
  d.device = !regular;
  d.outLength = 0;
  d.cutTail.clear();
  d.keepLength = 0;
  d.journalled = false;
  if (regular) {
    d.deferral = std::make_unique<SignalDeferral>();
    RollBackResult undone = RollBackByJournal(fd, d.path);
    if (undone.err != 0 || !undone.refused.empty()) {
      RemoveIfMadeAndEmpty(d);
      const std::string path = d.path;
      if (!undone.refused.empty()) {
        ReleaseFailing(d, name, DiskReadError, RefusedJournal(path, undone.refused));
      } else {
        ReleaseFailing(d, name, DiskWriteError, "rolling back an unfinished save: " + SystemMessage(undone.err));
      }
      return Taken::No;
    }
  }
  return Taken::Yes;
}

// Journals the opening (the length to go back to and the cut-off tail), so
// that a crash from here on can be undone.
bool JournalOpening(DiskOutput& d, std::string_view name) {
  if (int err = WriteJournal(d.fd, d.path, d.keepLength, d.cutTail); err != 0) {
    RemoveIfMadeAndEmpty(d);
    const std::string journal = JournalPath(d.path);
    ReleaseFailing(d, name, OutputErrorNumber(err, journal), "journal: " + SystemMessage(err));
    return false;
  }
  d.journalled = true;
  return true;
}

}  // namespace

bool OpenDiskOutput(DiskOutput& d, std::string_view name, const std::string& path, int flags, bool create,
                    LockMode mode) {
  for (int attempt = 0;; ++attempt) {
    d.created = false;
    int fd = create ? OpenRetrying(path, flags | O_CREAT | O_EXCL, 0666) : -1;
    if (fd >= 0) {
      d.created = true;
    } else if (!create || errno == EEXIST) {
      fd = OpenRetrying(path, flags);
      // Removed between the two opens (another program's first save failed): made again.
      if (fd < 0 && create && errno == ENOENT && attempt < 100) continue;
    }
    if (fd < 0) {
      int err = errno;
      LeaveIoError(OutputErrorNumber(err, path), name, SystemMessage(err));
      return false;
    }
    d.path = path;
    Taken taken = TakeOutputFile(d, name, fd, mode);
    if (taken == Taken::Yes) return true;
    if (taken == Taken::No) return false;
    if (attempt == 100) {
      LeaveIoError(SharingViolation, name, "replaced by another program again and again");
      return false;
    }
  }
}

void AppendAfterEnd(DiskOutput& d, std::string_view name) {
  int fd = d.fd;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ReleaseFailing(d, name, DiskReadError, SystemMessage(errno));
    return;
  }
  const off_t length = st.st_size;
  off_t tailStart = length > static_cast<off_t>(DosBlock) ? length - static_cast<off_t>(DosBlock) : 0;
  char tail[DosBlock];
  ssize_t got = 0;
  if (length > 0) {
    while ((got = pread(fd, tail, static_cast<std::size_t>(length - tailStart), tailStart)) < 0 && errno == EINTR) {
    }
  }
  if (got < 0) {
    ReleaseFailing(d, name, DiskReadError, SystemMessage(errno));
    return;
  }
  d.keepLength = length;
  off_t cut = -1;
  if (got > 0) {
    if (const void* eof = std::memchr(tail, EndOfFile, static_cast<std::size_t>(got))) {
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(eof) - tail);
      cut = tailStart + static_cast<off_t>(at);
      d.cutTail.assign(tail + at, static_cast<std::size_t>(got) - at);
      d.keepLength = cut;
    }
  }
  if (!JournalOpening(d, name)) return;
  if (cut >= 0 && ftruncate(fd, cut) != 0) {
    int err = errno;
    RollBack(d);
    const std::string path = d.path;
    ReleaseFailing(d, name, OpenErrorNumber(err, path), SystemMessage(err));
    return;
  }
  if (lseek(fd, d.keepLength, SEEK_SET) < 0) {
    int err = errno;
    RollBack(d);
    ReleaseFailing(d, name, DiskReadError, SystemMessage(err));
  }
}

void EmptyForWriting(DiskOutput& d, std::string_view name) {
  if (!JournalOpening(d, name)) return;
  if (ftruncate(d.fd, 0) != 0) {
    int err = errno;
    RemoveJournal(d.path);
    const std::string path = d.path;
    ReleaseFailing(d, name, OpenErrorNumber(err, path), SystemMessage(err));
  }
}

void WriteDiskOutput(DiskOutput& d, std::string_view name, std::string_view text) {
  if (d.device) {
    int err = WriteAll(d.fd, text.data(), text.size());
    if (err != 0) FailOutput(d, name, err);
    return;
  }
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), DosBlock - d.outLength);
    std::memcpy(d.out + d.outLength, text.data(), n);
    d.outLength += n;
    text.remove_prefix(n);
    if (d.outLength == DosBlock && !FlushOutput(d, name)) return;
  }
}

void CloseDiskOutput(DiskOutput& d, std::string_view name) {
  if (!FlushOutput(d, name)) return;
  if (!d.device) {
    if (fsync(d.fd) != 0 && errno != EINVAL) {
      FailOutput(d, name, errno);
      return;
    }
    int err = d.created ? SyncFolder(d.path) : 0;
    // The bill is on disk: only now may its journal go.
    if (err == 0 && d.journalled) err = RemoveJournal(d.path);
    if (err != 0) {
      FailOutput(d, name, err);
      return;
    }
  }
  Release(d);
}

void AbandonDiskOutput(DiskOutput& d) {
  if (!d.device) RollBack(d);
  Release(d);
}
