// Text files with DOS semantics on POSIX files: the open file's state, the
// pending error number with its report, reading by lines, writing through a
// 128-byte buffer, and the guarantees a save needs.
//
// Reading: a line ends at a CR (an LF right after it belongs to the line end);
// a lone LF and NUL are data; the first character 26 is the file's end. The
// reader holds a much larger buffer than DOS's 128 bytes (256 KB, page-aligned,
// which the kernel fills fastest), so that a billing file of gigabytes takes
// few system calls; each line is found with one scan for CR or 26. A reader
// may also read blocks at any offset (ReadBlockAt), each read first
// making sure the file is still the one opened and no shorter than before.
//
// Writing: disk output collects in 128 bytes and is written when they are
// full and on closing; output to a device (the printer, or a character
// device named by a path under /dev/, such as /dev/full) goes out at every
// write. Any other name must be a regular file, and is opened without
// following a symbolic link: a link, a FIFO or a device there fails with 5,
// before anything is written anywhere.
//
// A file written to disk is locked (flock, so two programs saving into one
// file never mix their lines); the lock is waited for, or, with LockTry,
// not waited for (32, sharing violation, while another program holds it).
// Signals are deferred from the lock until CloseText, which returns only once
// the data is on disk. A write that fails part way first puts the file back
// as it was before the save (its old length, the cut-off 26 tail restored; a
// file this save created is removed), and only then leaves its error
// pending, so a half bill is never left behind. A save file is made by
// OpenWrite once OpenAppend found none; should another program have made and
// filled it in between, that OpenWrite appends rather than empty it.
//
// Crashes: before the first byte of the file changes, its journal,
// "<file>.journal" beside it, records the length to go back to and the bytes
// the end-of-file cut removes; it is synced together with its folder, and
// removed (the folder synced again) only after the file itself is synced. A
// journal found under the lock therefore belongs to a save that never ended
// (a kill, a crash, a power loss), and the file is put back by it, byte for
// byte, before anything else is done: at the next save, and whenever the
// program opens the billing file (RollBackUnfinishedWrite).
//
// Errors are DOS numbers mapped from errno; IoCheck turns a pending one into
// a thrown DosFailure with "Runtime error N: reason on NAME (system message)".
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/dos_errors.h"
#include "platform/dos_names.h"
#include "platform/line_stops.h"
#include "platform/posix_io.h"
#include "platform/printer.h"
#include "platform/runtime.h"

struct TextFileState {
  enum Mode { Closed, Input, Output };

  std::string name;  // as bound
  std::string path;  // the POSIX path opened
  Mode mode = Closed;
  int fd = -1;
  // Set when a failed write has already closed the file; CloseText then has nothing to do.
  bool abandoned = false;
  // Set when OpenAppend found no file of this name: the caller creates it next.
  bool appendMissed = false;

  // Output.
  bool printer = false;  // a print job on LPT1
  bool device = false;   // not a regular file: written at every write, nothing to undo
  PrintJob job;
  char out[128];
  std::size_t outLength = 0;
  bool created = false;    // this opening created the file
  off_t keepLength = 0;    // the length to cut back to when the save fails
  std::string cutTail;     // the bytes from a cut-off 26 on, put back when the save fails
  bool journalled = false; // the journal of this opening is on disk
  LockMode lockMode = LockWait;
  std::unique_ptr<SignalDeferral> deferral;

  // Input.
  struct FreeBuffer {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, FreeBuffer> in;
  std::size_t inPos = 0;
  std::size_t inLength = 0;
  // What ReadBlockAt last saw of the file: its modification time, its length
  // and its last bytes, to tell an append from a rewrite.
  bool watched = false;
  struct timespec seenTime {};
  off_t seenLength = 0;
  std::string seenTail;
};

namespace {

constexpr std::size_t ReadBufferSize = 256 * 1024;
// Room after the bytes read for a CR sentinel, the scanner's last 16-byte
// load and the fixed-size copies of 255 (ReadLine's); a whole page, as the buffer is
// allocated in pages.
constexpr std::size_t ReadBufferSlack = 4096;
constexpr std::size_t DosBlock = 128;

using namespace DosError;

int PendingError = 0;
std::string PendingName;
std::string PendingDetail;

void SetError(int number, std::string_view name, std::string detail = {}) {
  if (PendingError != 0) return;
  PendingError = number;
  PendingName = name;
  PendingDetail = std::move(detail);
}

const char* Reason(int number) {
  switch (number) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "file access denied";
    case 32: return "sharing violation (in use by another program)";
    case 100: return "disk read error";
    case 101: return "disk write error";
    case 102: return "file not assigned";
    case 103: return "file not open";
    case 104: return "file not open for input";
    case 105: return "file not open for output";
    case 150: return "disk is write-protected";
    case 152: return "device not ready";
    case 159: return "printer out of paper";
    case 160: return "device write fault";
    case 161: return "device read fault";
    case 162: return "hardware failure";
    default: return "input/output error";
  }
}

// Control characters would break the one-line report.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return line;
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS number for a failed open, create, delete or truncate of path.
int OpenErrorNumber(int err, const std::string& path) {
  switch (err) {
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

// The DOS number for a failed open for output: a symbolic link where the
// file should be is not followed, and is refused as access denied, as is a
// FIFO without a reader outside /dev/.
int OutputErrorNumber(int err, const std::string& path) {
  if (err == ELOOP || err == EMLINK || (err == ENXIO && !IsDevicePath(path))) return AccessDenied;
  return OpenErrorNumber(err, path);
}

constexpr int OutputFlags = O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;

// Takes the file's lock; false only when it is not waited for and another
// program holds it. A file system without locks leaves the file unlocked.
bool LockExclusive(int fd, LockMode mode) {
  if (mode == LockTry) return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return true;
}

// Syncs the folder of path, so that a file just created is on disk under its name.
int SyncFolder(const std::string& path) {
  int dir = OpenRetrying(FolderOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int err = fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
  close(dir);
  return err;
}

// ---- the journal ----

std::string JournalPath(const std::string& path) { return path + ".journal"; }

constexpr const char* JournalMagic = "REBILL JOURNAL 1\n";
constexpr std::size_t JournalMaxSize = 4096;

// FNV-1a, 64 bits: enough to tell a journal written to its end from one cut short.
std::uint64_t Checksum(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// The journal's last line, which closes the text before it with its checksum.
std::string EndLine(std::string_view text) {
  char line[40];
  std::snprintf(line, sizeof line, "\nend %016llx\n", static_cast<unsigned long long>(Checksum(text)));
  return line;
}

struct Journal {
  dev_t device = 0;
  ino_t inode = 0;
  off_t length = 0;   // the length to cut the file back to
  std::string tail;   // the bytes to put back after it
};

std::string JournalText(const Journal& j) {
  std::string text = JournalMagic;
  text += "file " + std::to_string(static_cast<unsigned long long>(j.device)) + " " +
          std::to_string(static_cast<unsigned long long>(j.inode)) + "\n";
  text += "length " + std::to_string(static_cast<long long>(j.length)) + "\n";
  text += "tail " + std::to_string(j.tail.size()) + "\n";
  text += j.tail;
  return text + EndLine(text);
}

// Reads "<word> <number>...\n" at pos.
bool ParseField(std::string_view text, std::size_t& pos, std::string_view word, unsigned long long* values,
                int count) {
  if (text.substr(pos, word.size()) != word) return false;
  pos += word.size();
  for (int i = 0; i < count; ++i) {
    if (pos >= text.size() || text[pos] != ' ') return false;
    ++pos;
    std::size_t start = pos;
    unsigned long long v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') v = v * 10 + static_cast<unsigned>(text[pos++] - '0');
    if (pos == start) return false;
    values[i] = v;
  }
  if (pos >= text.size() || text[pos] != '\n') return false;
  ++pos;
  return true;
}

// A journal written to its end; false for one cut short (its save never began).
bool ParseJournal(std::string_view text, Journal& j) {
  std::string_view magic = JournalMagic;
  if (text.substr(0, magic.size()) != magic) return false;
  std::size_t pos = magic.size();
  unsigned long long file[2], length[1], tail[1];
  if (!ParseField(text, pos, "file", file, 2) || !ParseField(text, pos, "length", length, 1) ||
      !ParseField(text, pos, "tail", tail, 1) || tail[0] > text.size() - pos) {
    return false;
  }
  j.device = static_cast<dev_t>(file[0]);
  j.inode = static_cast<ino_t>(file[1]);
  j.length = static_cast<off_t>(length[0]);
  j.tail.assign(text.substr(pos, tail[0]));
  pos += tail[0];
  return text.substr(pos) == EndLine(text.substr(0, pos));
}

// Removes the journal of path and syncs the folder; 0 or the errno.
int RemoveJournal(const std::string& path) {
  if (unlink(JournalPath(path).c_str()) != 0 && errno != ENOENT) return errno;
  return SyncFolder(path);
}

// Cuts the file on fd back to length and puts tail back after it, as it was
// before a save; 0 or the errno.
int PutBack(int fd, off_t length, std::string_view tail) {
  if (ftruncate(fd, length) != 0) return errno;
  return WriteAll(fd, tail.data(), tail.size(), length);
}

// Puts the file open on fd (locked, at path) back by a journal left behind;
// 0 or the errno of a failed repair. A journal cut short, or one for another
// file, is only removed; one written by a user who could not write the file
// is left alone.
int RollBackByJournal(int fd, const std::string& path) {
  const std::string journalPath = JournalPath(path);
  int jfd = OpenRetrying(journalPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (jfd < 0) return 0;  // none (or not a file: a new journal replaces it)
  struct stat js, fs;
  std::string text;
  bool trusted = false;
  if (fstat(jfd, &js) == 0 && S_ISREG(js.st_mode) && fstat(fd, &fs) == 0) {
    trusted = js.st_uid == geteuid() || js.st_uid == fs.st_uid || (fs.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    char buffer[JournalMaxSize + 1];
    ssize_t n;
    while (text.size() <= JournalMaxSize &&
           ((n = read(jfd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(jfd);
  if (!trusted) return 0;
  Journal j;
  if (!ParseJournal(text, j) || j.device != fs.st_dev || j.inode != fs.st_ino || fs.st_size < j.length) {
    // Cut short: the save it was written for never touched the file. Or it
    // belongs to a file no longer under this name, or to one since cut shorter.
    return RemoveJournal(path);
  }
  if (int err = PutBack(fd, j.length, j.tail); err != 0) return err;
  if (fsync(fd) != 0 && errno != EINVAL) return errno;
  return RemoveJournal(path);
}

// Writes the journal of the opening about to change its file, and syncs it
// with its folder; 0 or the errno.
int WriteJournal(TextFileState& s) {
  struct stat st;
  if (fstat(s.fd, &st) != 0) return errno;
  Journal j{st.st_dev, st.st_ino, s.keepLength, s.cutTail};
  const std::string text = JournalText(j);
  const std::string journalPath = JournalPath(s.path);
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = OpenRetrying(journalPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    // Under the lock, whatever stands under the journal's name is stale.
    if (fd < 0 && errno == EEXIST && attempt == 0) unlink(journalPath.c_str());
  }
  if (fd < 0) return errno;
  // Whoever may write the file may have to roll it back.
  fchmod(fd, st.st_mode & 0666);
  int err = WriteAll(fd, text.data(), text.size());
  if (err == 0 && fsync(fd) != 0 && errno != EINVAL) err = errno;
  close(fd);
  if (err == 0) err = SyncFolder(s.path);
  if (err != 0) {
    unlink(journalPath.c_str());
    return err;
  }
  s.journalled = true;
  return 0;
}

// Puts a disk file being written back as it was before this opening; Release
// follows, and forgets the opening.
void RollBack(TextFileState& s) {
  if (s.created) {
    unlink(s.path.c_str());
  } else {
    PutBack(s.fd, s.keepLength, s.cutTail);
    fsync(s.fd);
  }
  if (s.journalled) unlink(JournalPath(s.path).c_str());
  SyncFolder(s.path);
}

// Closes the descriptor and forgets the opening (the lock goes with the descriptor).
void Release(TextFileState& s) {
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  s.mode = TextFileState::Closed;
  s.printer = false;
  s.device = false;
  s.created = false;
  s.journalled = false;
  s.outLength = 0;
  s.cutTail.clear();
  s.deferral.reset();  // last, once the file is closed
}

// A write to a disk file failed: undo the save, close, and leave the error pending.
void FailOutput(TextFileState& s, int err) {
  if (!s.device) RollBack(s);
  Release(s);
  s.abandoned = true;
  SetError(err == EBADF ? FileNotOpen : DiskWriteError, s.name, SystemMessage(err));
}

bool FlushOutput(TextFileState& s) {
  if (s.outLength == 0) return true;
  int err = WriteAll(s.fd, s.out, s.outLength);
  s.outLength = 0;
  if (err != 0) {
    FailOutput(s, err);
    return false;
  }
  return true;
}

// Ends an opening: output written out and synced, the print job finished.
void CloseOpenFile(TextFileState& s) {
  if (s.mode == TextFileState::Input) {
    Release(s);
    return;
  }
  if (s.printer) {
    PrintResult result = FinishPrintJob(s.job);
    Release(s);
    if (result.number != 0) SetError(result.number, s.name, result.detail);
    return;
  }
  if (!FlushOutput(s)) return;
  if (!s.device) {
    if (fsync(s.fd) != 0 && errno != EINVAL) {
      FailOutput(s, errno);
      return;
    }
    int err = s.created ? SyncFolder(s.path) : 0;
    // The bill is on disk: only now may its journal go.
    if (err == 0 && s.journalled) err = RemoveJournal(s.path);
    if (err != 0) {
      FailOutput(s, err);
      return;
    }
  }
  Release(s);
}

// Pascal's Reset, Rewrite and Append close a file that is still open first.
bool CloseBeforeOpening(TextFileState& s) {
  s.abandoned = false;
  if (s.mode != TextFileState::Closed) CloseOpenFile(s);
  return PendingError == 0;
}

bool StartPrinter(TextFileState& s) {
  if (!IsPrinterDeviceName(s.name)) return false;
  PrintResult result = StartPrintJob(s.job);
  if (result.number != 0) {
    SetError(result.number, s.name, result.detail);
    return true;
  }
  s.mode = TextFileState::Output;
  s.printer = true;
  return true;
}

enum class Taken { Yes, No, Replaced };

// After a successful open for output of fd at s.path: a disk file is locked,
// made sure to be the one still under that name, its save guarded against
// signals, and a journal a save left behind is played back; a device is
// written at every write. Replaced: the file gave way to another under its
// name before the lock was had (open it again).
Taken TakeOutputFile(TextFileState& s, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    SetError(AccessDenied, s.name, SystemMessage(err));
    return Taken::No;
  }
  bool regular = S_ISREG(st.st_mode);
  if (!regular && !(S_ISCHR(st.st_mode) && IsDevicePath(s.path))) {
    close(fd);
    SetError(AccessDenied, s.name, "not a regular file");
    return Taken::No;
  }
  ClearNonBlocking(fd);
  if (regular) {
    if (!LockExclusive(fd, s.lockMode)) {
      close(fd);
      SetError(SharingViolation, s.name);  // the reason already says it
      return Taken::No;
    }
    // A save that was waiting for the lock while another removed the file
    // (its failed creation) must not write into that nameless file.
    struct stat now;
    if (lstat(s.path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      close(fd);
      return Taken::Replaced;
    }
  }
  s.fd = fd;
  s.mode = TextFileState::Output;
  s.device = !regular;
  s.outLength = 0;
  s.cutTail.clear();
  s.keepLength = 0;
  s.journalled = false;
  if (regular) {
    s.deferral = std::make_unique<SignalDeferral>();
    if (int err = RollBackByJournal(fd, s.path); err != 0) {
      Release(s);
      SetError(DiskWriteError, s.name, "rolling back an unfinished save: " + SystemMessage(err));
      return Taken::No;
    }
  }
  return Taken::Yes;
}

// Opens the existing file at path for output with flags (O_NOFOLLOW among
// them) and takes it, as often as it gives way to another; false with the
// error pending.
bool OpenOutput(TextFileState& s, const std::string& path, int flags) {
  for (int attempt = 0;; ++attempt) {
    int fd = OpenRetrying(path, flags);
    if (fd < 0) {
      int err = errno;
      SetError(OutputErrorNumber(err, path), s.name, SystemMessage(err));
      return false;
    }
    s.path = path;
    Taken taken = TakeOutputFile(s, fd);
    if (taken == Taken::Yes) return true;
    if (taken == Taken::No) return false;
    if (attempt == 100) {
      SetError(SharingViolation, s.name, "replaced by another program again and again");
      return false;
    }
  }
}

// Journals the opening (the length to go back to and the cut-off tail), so
// that a crash from here on can be undone; false with the error pending.
bool JournalOpening(TextFileState& s) {
  if (int err = WriteJournal(s); err != 0) {
    if (s.created) unlink(s.path.c_str());
    Release(s);
    SetError(OutputErrorNumber(err, JournalPath(s.path)), s.name, "journal: " + SystemMessage(err));
    return false;
  }
  return true;
}

// Opens the disk file at path for writing after its end; the lock taken,
// the journal written, the first 26 within its last 128 bytes cut off with
// all after it.
void AppendToDisk(TextFileState& s, const std::string& path) {
  if (!OpenOutput(s, path, O_RDWR | OutputFlags) || s.device) return;
  int fd = s.fd;

  struct stat st;
  off_t length = fstat(fd, &st) == 0 ? st.st_size : 0;
  off_t tailStart = length > static_cast<off_t>(DosBlock) ? length - static_cast<off_t>(DosBlock) : 0;
  char tail[DosBlock];
  ssize_t got = length > 0 ? pread(fd, tail, static_cast<std::size_t>(length - tailStart), tailStart) : 0;
  s.keepLength = length;
  off_t cut = -1;
  if (got > 0) {
    if (const void* eof = std::memchr(tail, EndOfFile, static_cast<std::size_t>(got))) {
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(eof) - tail);
      cut = tailStart + static_cast<off_t>(at);
      s.cutTail.assign(tail + at, static_cast<std::size_t>(got) - at);
      s.keepLength = cut;
    }
  }
  if (!JournalOpening(s)) return;
  if (cut >= 0 && ftruncate(fd, cut) != 0) {
    int err = errno;
    RollBack(s);
    Release(s);
    SetError(OpenErrorNumber(err, path), s.name, SystemMessage(err));
    return;
  }
  if (lseek(fd, s.keepLength, SEEK_SET) < 0) {
    int err = errno;
    RollBack(s);
    Release(s);
    SetError(DiskReadError, s.name, SystemMessage(err));
  }
}

bool FillInput(TextFileState& s) {
  for (;;) {
    ssize_t n = read(s.fd, s.in.get(), ReadBufferSize);
    if (n > 0) {
      s.inPos = 0;
      s.inLength = static_cast<std::size_t>(n);
      s.in.get()[s.inLength] = CarriageReturn;  // the sentinel that stops FindLineStop
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    SetError(DiskReadError, s.name, SystemMessage(errno));
    return false;
  }
}

bool CheckInput(TextFileState& s) {
  if (s.mode == TextFileState::Input) return true;
  SetError(s.mode == TextFileState::Closed ? FileNotOpen : FileNotOpenForInput, s.name);
  return false;
}

}  // namespace

TextFile::TextFile() : state(std::make_unique<TextFileState>()) {}

TextFile::~TextFile() {
  TextFileState& s = *state;
  if (s.mode == TextFileState::Closed) return;
  // An opening never closed (the program is ending): a save is undone, a print job cancelled.
  if (s.printer) {
    CancelPrintJob(s.job);
  } else if (s.mode == TextFileState::Output && !s.device) {
    RollBack(s);
  }
  Release(s);
}

void BindName(TextFile& file, std::string_view name) {
  file.state->name = std::string(name);
  file.state->appendMissed = false;
}

void OpenRead(TextFile& file) {
  TextFileState& s = *file.state;
  if (PendingError != 0 || !CloseBeforeOpening(s)) return;
  std::string path = ResolveDosName(s.name);
  // A folder, FIFO or device is no billing file; nothing here may block.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    SetError(FileNotFound, s.name, "not a regular file");
    return;
  }
  int fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    SetError(OpenErrorNumber(err, path), s.name, SystemMessage(err));
    return;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetError(FileNotFound, s.name, "not a regular file");
    return;
  }
  ClearNonBlocking(fd);
  if (!s.in) {
    // Page-aligned: the kernel copies into an aligned buffer several times faster.
    s.in.reset(static_cast<unsigned char*>(std::aligned_alloc(4096, ReadBufferSize + ReadBufferSlack)));
    if (!s.in) {
      close(fd);
      SetError(DiskReadError, s.name, SystemMessage(ENOMEM));
      return;
    }
    std::memset(s.in.get(), 0, ReadBufferSize + ReadBufferSlack);
  }
  s.path = path;
  s.fd = fd;
  s.mode = TextFileState::Input;
  s.inPos = 0;
  s.inLength = 0;
  s.watched = false;
}

void OpenWrite(TextFile& file) {
  TextFileState& s = *file.state;
  bool appendMissed = s.appendMissed;
  s.appendMissed = false;
  if (PendingError != 0 || !CloseBeforeOpening(s)) return;
  if (StartPrinter(s)) return;
  std::string path = ResolveDosName(s.name);
  constexpr int flags = O_WRONLY | OutputFlags;
  int fd = OpenRetrying(path, flags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    s.path = path;
    Taken taken = TakeOutputFile(s, fd);
    if (taken == Taken::Replaced) SetError(SharingViolation, s.name, "replaced by another program");
    if (taken != Taken::Yes) {
      // Made by this opening and not taken: gone again, unless another program now holds it.
      if (PendingError != SharingViolation) unlink(path.c_str());
      return;
    }
    s.created = true;
  } else if (errno != EEXIST) {
    int err = errno;
    SetError(OutputErrorNumber(err, path), s.name, SystemMessage(err));
    return;
  } else if (appendMissed) {
    // The caller found no file to append to and creates one, but another
    // program has saved into it since: append after its bill, never empty it.
    AppendToDisk(s, path);
    return;
  } else if (!OpenOutput(s, path, flags)) {
    return;
  }
  if (s.device) return;
  if (!JournalOpening(s)) return;
  // Emptied only now, under the lock, so that a save in progress elsewhere is not cut.
  if (!s.created && ftruncate(s.fd, 0) != 0) {
    int err = errno;
    RemoveJournal(s.path);
    Release(s);
    SetError(OpenErrorNumber(err, path), s.name, SystemMessage(err));
  }
}

void OpenAppend(TextFile& file) {
  TextFileState& s = *file.state;
  s.appendMissed = false;
  if (PendingError != 0 || !CloseBeforeOpening(s)) return;
  if (StartPrinter(s)) return;
  AppendToDisk(s, ResolveDosName(s.name));
  s.appendMissed = PendingError == FileNotFound;
}

void ReadLine(TextFile& file, ShortString<255>& text) {
  TextFileState& s = *file.state;
  if (PendingError != 0 || !CheckInput(s)) return;
  text.clear();
  for (;;) {
    if (s.inPos == s.inLength && !FillInput(s)) return;
    const unsigned char* at = s.in.get() + s.inPos;
    std::size_t available = s.inLength - s.inPos;
    std::size_t stop = FindLineStop(at);
    if (text.empty()) {
      // A whole string's worth copied at a fixed size (the buffer's slack
      // holds the bytes past its end), then cut: no variable-length copy.
      text.append({reinterpret_cast<const char*>(at), ShortString<255>::capacity()});
      text.truncate(stop);
    } else {
      text.append({reinterpret_cast<const char*>(at), stop});  // keeps the first 255
    }
    s.inPos += stop;
    if (stop == available) continue;  // the sentinel: the line goes on in the next buffer full
    if (at[stop] == EndOfFile) return;       // the file ends here; the 26 stays unread, so AtEnd stays true
    ++s.inPos;
    if (s.inPos == s.inLength && !FillInput(s)) return;
    if (s.in.get()[s.inPos] == 10) ++s.inPos;
    return;
  }
}

bool AtEnd(TextFile& file) {
  TextFileState& s = *file.state;
  if (PendingError != 0 || !CheckInput(s)) return false;
  if (s.inPos == s.inLength && !FillInput(s)) return PendingError == 0;
  return s.in.get()[s.inPos] == EndOfFile;
}

// The last bytes of a file of the given length, as a positioned read gives them.
std::string TailOf(int fd, off_t length) {
  constexpr off_t TailBytes = 64;
  std::string tail(static_cast<std::size_t>(std::min(length, TailBytes)), '\0');
  ssize_t n = pread(fd, tail.data(), tail.size(), length - static_cast<off_t>(tail.size()));
  tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return tail;
}

// False (error 100 pending) when the file open for input was changed other
// than by appending since the last look: modified, and no longer than before
// or with other bytes where it ended.
bool OnlyAppendedTo(TextFileState& s, const struct stat& now) {
  const bool modified = !s.watched || now.st_mtim.tv_sec != s.seenTime.tv_sec || now.st_mtim.tv_nsec != s.seenTime.tv_nsec;
  if (!modified) return true;
  if (s.watched && (now.st_size <= s.seenLength || TailOf(s.fd, s.seenLength) != s.seenTail)) {
    SetError(DiskReadError, s.name, "the file was changed while open");
    return false;
  }
  s.watched = true;
  s.seenTime = now.st_mtim;
  s.seenLength = now.st_size;
  s.seenTail = TailOf(s.fd, now.st_size);
  return true;
}

std::size_t ReadBlockAt(TextFile& file, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                        std::uint64_t minLength) {
  TextFileState& s = *file.state;
  if (PendingError != 0 || !CheckInput(s)) return 0;
  // The file read must still be the one under its name, and no shorter than
  // what was read of it before: a reader must never mix two files' bytes.
  struct stat opened, named;
  if (fstat(s.fd, &opened) != 0) {
    SetError(DiskReadError, s.name, SystemMessage(errno));
    return 0;
  }
  if (stat(s.path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    SetError(DiskReadError, s.name, "the file was replaced or removed while open");
    return 0;
  }
  if (static_cast<std::uint64_t>(opened.st_size) < minLength) {
    SetError(DiskReadError, s.name, "the file was cut short while open");
    return 0;
  }
  if (!OnlyAppendedTo(s, opened)) return 0;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pread(s.fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(DiskReadError, s.name, SystemMessage(errno));
      return 0;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::uint64_t InputLength(TextFile& file) {
  TextFileState& s = *file.state;
  if (PendingError != 0 || !CheckInput(s)) return 0;
  struct stat st;
  if (fstat(s.fd, &st) != 0) {
    SetError(DiskReadError, s.name, SystemMessage(errno));
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

void FailRead(TextFile& file, std::string_view detail) { SetError(DiskReadError, file.state->name, std::string(detail)); }

void WriteText(TextFile& file, std::string_view text) {
  TextFileState& s = *file.state;
  if (PendingError != 0) return;
  if (s.mode != TextFileState::Output) {
    SetError(s.mode == TextFileState::Closed ? FileNotOpen : FileNotOpenForOutput, s.name);
    return;
  }
  if (s.printer) {
    PrintResult result = WritePrintJob(s.job, text);
    if (result.number != 0) {
      Release(s);
      s.abandoned = true;
      SetError(result.number, s.name, result.detail);
    }
    return;
  }
  if (s.device) {
    int err = WriteAll(s.fd, text.data(), text.size());
    if (err != 0) FailOutput(s, err);
    return;
  }
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), DosBlock - s.outLength);
    std::memcpy(s.out + s.outLength, text.data(), n);
    s.outLength += n;
    text.remove_prefix(n);
    if (s.outLength == DosBlock && !FlushOutput(s)) return;
  }
}

void WriteLineEnd(TextFile& file) { WriteText(file, "\r\n"); }

void CloseText(TextFile& file) {
  TextFileState& s = *file.state;
  if (PendingError != 0) return;
  if (s.mode == TextFileState::Closed) {
    if (!s.abandoned) SetError(FileNotOpen, s.name);
    s.abandoned = false;
    return;
  }
  CloseOpenFile(s);
}

void EraseText(TextFile& file) {
  TextFileState& s = *file.state;
  if (PendingError != 0) return;
  if (s.mode != TextFileState::Closed) {
    SetError(AccessDenied, s.name, "file is open");
    return;
  }
  std::string path = ResolveDosName(s.name);
  if (unlink(path.c_str()) != 0) {
    int err = errno;
    SetError(OpenErrorNumber(err, path), s.name, SystemMessage(err));
    return;
  }
  ForgetFileOnExit(path);
}

int PendingIoResult() { return PendingError; }

void SetLockMode(TextFile& file, LockMode mode) { file.state->lockMode = mode; }

void RollBackUnfinishedWrite(TextFile& file) {
  std::string path = ResolveDosName(file.state->name);
  struct stat st;
  if (lstat(JournalPath(path).c_str(), &st) != 0) return;
  int fd = OpenRetrying(path, O_RDWR | OutputFlags);
  if (fd < 0) return;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    SignalDeferral whole;  // the repair is not cut off half way
    RollBackByJournal(fd, path);
  }
  close(fd);
}

void CreateUniqueFile(ShortString<255>& name) {
  if (PendingError != 0) return;
  std::string given(name.view());
  std::size_t dot = given.rfind('.');
  std::string stem = given.substr(0, dot == std::string::npos ? given.size() : dot);
  std::string extension = dot == std::string::npos ? "" : given.substr(dot);
  std::string folder;  // "" is the current folder
  for (int attempt = 0;; ++attempt) {
    unsigned char random[5];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
    }
    std::string leaf = stem;
    for (unsigned char r : random) leaf += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[r % 36];
    leaf += extension;
    std::string path = folder.empty() ? leaf : folder + "/" + leaf;
    int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      RemoveFileOnExit(path);
      name = path;
      return;
    }
    int err = errno;
    if (err == EEXIST && attempt < 100) continue;
    bool noRoom = err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT;
    if (folder.empty() && noRoom) {
      // The folder takes no new files: the user's temporary folder does.
      const char* tmp = std::getenv("TMPDIR");
      folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
      if (folder.size() + leaf.size() + 1 > ShortString<255>::capacity()) folder = "/tmp";
      attempt = 0;
      continue;
    }
    SetError(OpenErrorNumber(err, path), given, SystemMessage(err));
    return;
  }
}

int TakeIoResult() {
  int number = PendingError;
  PendingError = 0;
  PendingName.clear();
  PendingDetail.clear();
  return number;
}

void IoCheck() {
  if (PendingError == 0) return;
  std::string report = "Runtime error " + std::to_string(PendingError) + ": " + Reason(PendingError);
  if (!PendingName.empty()) report += " on " + OneLine(PendingName);
  if (!PendingDetail.empty()) report += " (" + OneLine(PendingDetail) + ")";
  int number = TakeIoResult();
  throw DosFailure{{number}, std::move(report)};
}
