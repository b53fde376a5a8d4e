// The save: a text file's output to a disk file or a device, with its lock,
// journal, roll-back and syncs. Works on the descriptor and path of the file
// written; the text file above it only says which name it reports.
#include "platform/files/save_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/runtime/dos_errors.h"
#include "platform/files/dos_names.h"
#include "platform/files/line_stops.h"
#include "platform/runtime/posix_io.h"
#include "platform/files/save_journal.h"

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
  if (lstat(d.path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino)
    return;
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

// Closes the output and gives back number on name.
IoResult ReleaseFailing(DiskOutput& d, std::string_view name, int number, std::string detail) {
  Release(d);
  return IoFailure(number, name, std::move(detail));
}

// A write failed: undo the save, close, and give back the failure.
IoResult FailOutput(DiskOutput& d, std::string_view name, int err) {
  if (!d.device) RollBack(d);
  return ReleaseFailing(d, name, err == EBADF ? FileNotOpen : DiskWriteError, SystemMessage(err));
}

IoResult FlushOutput(DiskOutput& d, std::string_view name) {
  if (d.outLength == 0) return {};
  int err = WriteAll(d.fd, d.out.get(), d.outLength);
  d.outLength = 0;
  if (err != 0) return FailOutput(d, name, err);
  return {};
}

// Yes: taken; Replaced: gave way to another file (open it again); No: failed, with failure.
enum class Taken { Yes, No, Replaced };

// After a successful open for output of fd at d.path: a disk file is locked,
// made sure to be the one still under that name, its save guarded against
// signals, and a journal a save left behind is played back; a device is
// written at every write. Replaced: the file gave way to another under its
// name before the lock was had (open it again).
Taken TakeOutputFile(DiskOutput& d, std::string_view name, int fd, LockMode mode,
                     IoResult& failure) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    failure = IoFailure(AccessDenied, name, SystemMessage(err));
    return Taken::No;
  }
  bool regular = S_ISREG(st.st_mode);
  if (!regular && !(S_ISCHR(st.st_mode) && IsDevicePath(d.path))) {
    close(fd);
    failure = IoFailure(AccessDenied, name, "not a regular file");
    return Taken::No;
  }
  // A second name for the file is a link as a symbolic one is: the save
  // would write into a file that lives elsewhere too.
  if (regular && st.st_nlink > 1) {
    close(fd);
    failure = IoFailure(AccessDenied, name, "a file with more than one hard link");
    return Taken::No;
  }
  ClearNonBlocking(fd);
  if (regular) {
    if (!LockExclusive(fd, mode)) {
      close(fd);
      failure = IoFailure(SharingViolation, name);  // the reason already says it
      return Taken::No;
    }
    // A save that was waiting for the lock while another removed the file
    // (its failed creation) must not write into that nameless file.
    struct stat now;
    if (lstat(d.path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      close(fd);
      return Taken::Replaced;
    }
    if (now.st_nlink > 1) {  // linked while the lock was waited for
      close(fd);
      failure = IoFailure(AccessDenied, name, "a file with more than one hard link");
      return Taken::No;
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
        failure = ReleaseFailing(d, name, DiskReadError, RefusedJournal(path, undone.refused));
      } else {
        failure = ReleaseFailing(d, name, DiskWriteError,
                                 "rolling back an unfinished save: " + SystemMessage(undone.err));
      }
      return Taken::No;
    }
  }
  return Taken::Yes;
}

// Journals the opening (the length to go back to and the cut-off tail), so
// that a crash from here on can be undone.
IoResult JournalOpening(DiskOutput& d, std::string_view name) {
  if (int err = WriteJournal(d.fd, d.path, d.keepLength, d.cutTail); err != 0) {
    RemoveIfMadeAndEmpty(d);
    const std::string journal = JournalPath(d.path);
    return ReleaseFailing(d, name, OutputErrorNumber(err, journal),
                          "journal: " + SystemMessage(err));
  }
  d.journalled = true;
  return {};
}

}  // namespace

IoResult OpenDiskOutput(DiskOutput& d, std::string_view name, const std::string& path, int flags,
                        bool create, LockMode mode) {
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
      return IoFailure(OutputErrorNumber(err, path), name, SystemMessage(err));
    }
    d.path = path;
    IoResult failure;
    Taken taken = TakeOutputFile(d, name, fd, mode, failure);
    if (taken == Taken::Yes) return {};
    if (taken == Taken::No) return failure;
    if (attempt == 100)
      return IoFailure(SharingViolation, name, "replaced by another program again and again");
  }
}

IoResult AppendAfterEnd(DiskOutput& d, std::string_view name) {
  int fd = d.fd;
  struct stat st;
  if (fstat(fd, &st) != 0) return ReleaseFailing(d, name, DiskReadError, SystemMessage(errno));
  const off_t length = st.st_size;
  off_t tailStart =
      length > static_cast<off_t>(DosBlock) ? length - static_cast<off_t>(DosBlock) : 0;
  char tail[DosBlock];
  ssize_t got = 0;
  if (length > 0) {
    while ((got = pread(fd, tail, static_cast<std::size_t>(length - tailStart), tailStart)) < 0 &&
           errno == EINTR) {
    }
  }
  if (got < 0) return ReleaseFailing(d, name, DiskReadError, SystemMessage(errno));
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
  if (IoResult journalled = JournalOpening(d, name); journalled.Failed()) return journalled;
  if (cut >= 0 && ftruncate(fd, cut) != 0) {
    int err = errno;
    RollBack(d);
    const std::string path = d.path;
    return ReleaseFailing(d, name, OpenErrorNumber(err, path), SystemMessage(err));
  }
  if (lseek(fd, d.keepLength, SEEK_SET) < 0) {
    int err = errno;
    RollBack(d);
    return ReleaseFailing(d, name, DiskReadError, SystemMessage(err));
  }
  return {};
}

IoResult EmptyForWriting(DiskOutput& d, std::string_view name) {
  if (IoResult journalled = JournalOpening(d, name); journalled.Failed()) return journalled;
  if (ftruncate(d.fd, 0) != 0) {
    int err = errno;
    RemoveJournal(d.path);
    const std::string path = d.path;
    return ReleaseFailing(d, name, OpenErrorNumber(err, path), SystemMessage(err));
  }
  return {};
}

IoResult WriteDiskOutput(DiskOutput& d, std::string_view name, std::string_view text) {
  if (d.device) {
    int err = WriteAll(d.fd, text.data(), text.size());
    if (err != 0) return FailOutput(d, name, err);
    return {};
  }
  while (!text.empty()) {
    // A block's worth or more with nothing collected: written as it is, in
    // one write, without a copy.
    if (d.outLength == 0 && text.size() >= DiskBlock) {
      if (int err = WriteAll(d.fd, text.data(), text.size()); err != 0)
        return FailOutput(d, name, err);
      return {};
    }
    if (!d.out) d.out.reset(new char[DiskBlock]);
    std::size_t n = std::min(text.size(), DiskBlock - d.outLength);
    std::memcpy(d.out.get() + d.outLength, text.data(), n);
    d.outLength += n;
    text.remove_prefix(n);
    if (d.outLength == DiskBlock) {
      if (IoResult flushed = FlushOutput(d, name); flushed.Failed()) return flushed;
    }
  }
  return {};
}

IoResult CloseDiskOutput(DiskOutput& d, std::string_view name) {
  if (IoResult flushed = FlushOutput(d, name); flushed.Failed()) return flushed;
  if (!d.device) {
    if (fsync(d.fd) != 0 && errno != EINVAL) return FailOutput(d, name, errno);
    int err = d.created ? SyncFolder(d.path) : 0;
    // The bill is on disk: only now may its journal go.
    if (err == 0 && d.journalled) err = RemoveJournal(d.path);
    if (err != 0) return FailOutput(d, name, err);
  }
  Release(d);
  return {};
}

void AbandonDiskOutput(DiskOutput& d) {
  if (!d.device) RollBack(d);
  Release(d);
}
