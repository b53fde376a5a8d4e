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
// making sure the file is still the one opened and no shorter than before,
// and checking afterwards that the bytes it read again are those it read
// before (content_watch.h).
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
// The lock is taken before anything is decided about where to write: a save
// file is made (or found) first, locked, and only then is its length read,
// so that a save always goes after whatever another program saved into it
// meanwhile, a file just made included. Signals are deferred from the lock
// until CloseText, which returns only once the data is on disk. A write that
// fails part way first puts the file back as it was under the lock (that
// length, the cut-off 26 tail restored; a file this save made is removed
// again only when it is still empty), and only then leaves its error
// pending, so a half bill is never left behind and no byte another program
// wrote is ever cut.
//
// Crashes: before the first byte of the file changes, its journal,
// "<file>.journal" beside it, records the length to go back to, the bytes
// just before it and the bytes the end-of-file cut removes; it is synced
// together with its folder, and removed (the folder synced again) only after
// the file itself is synced. A journal found under the lock therefore
// belongs to a save that never ended (a kill, a crash, a power loss), and
// the file is put back by it, byte for byte, before anything else is done:
// at the next save, and whenever the program opens the billing file
// (RollBackUnfinishedWrite). It is acted on by what it says of the file's
// contents, not by where the file lies, so it still applies after the
// folder is copied, restored or moved to another device; one whose numbers
// are out of range or that does not fit the file is refused (100, nothing
// cut, the journal kept for the operator to look at).
//
// Errors are DOS numbers mapped from errno; IoCheck turns a pending one into
// a thrown DosFailure with "Runtime error N: reason on NAME (system message)".
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos_errors.h"
#include "platform/content_watch.h"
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
  // What ReadBlockAt has read of the file, to notice bytes read before that
  // have changed when they are read again.
  ContentWatch watch;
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

// A journal's first line names its format: this release writes format 2 and
// rolls back by format 1 (written by earlier releases) as well.
constexpr std::string_view JournalStem = "REBILL JOURNAL ";
constexpr std::string_view JournalMagic1 = "REBILL JOURNAL 1\n";
constexpr std::string_view JournalMagic2 = "REBILL JOURNAL 2\n";
constexpr std::size_t JournalMaxSize = 4096;
// How many of the bytes just before the length to go back to a journal keeps:
// they tell that the file beside it is the one it was written for (a copy, a
// restore or another device keeps them; another file does not).
constexpr std::size_t JournalBeforeBytes = 64;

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
// "\nend ", 16 hex digits, "\n".
constexpr std::size_t EndLineSize = 22;

// What a journal says: the length to cut the file back to, the bytes to put
// back after it (the cut-off end-of-file tail), and (format 2) the bytes
// that stood just before that length, by which the file is recognised.
struct Journal {
  std::uint64_t length = 0;
  std::string before;
  std::string tail;
};

// Format 2: "length L", "before K" and K bytes, "tail M" and M bytes, each
// number in decimal on its own line, closed by the checksum line.
std::string JournalText(const Journal& j) {
  std::string text(JournalMagic2);
  text += "length " + std::to_string(j.length) + "\n";
  text += "before " + std::to_string(j.before.size()) + "\n" + j.before;
  text += "tail " + std::to_string(j.tail.size()) + "\n" + j.tail;
  return text + EndLine(text);
}

// Reads a journal's fields in their order; the first thing found wrong is
// kept as the reason, and every read after it fails.
class JournalFields {
 public:
  explicit JournalFields(std::string_view text) : text_(text) {}

  // "<word>", count numbers each after a blank, and a line end; every number
  // decimal digits of a value from 0 to limit.
  bool Numbers(std::string_view word, std::uint64_t* values, int count, std::uint64_t limit) {
    if (!ok_) return false;
    if (text_.substr(pos_, word.size()) != word) return Fail("its \"" + std::string(word) + "\" line is missing");
    pos_ += word.size();
    for (int i = 0; i < count; ++i) {
      if (pos_ >= text_.size() || text_[pos_] != ' ') return Fail(Unreadable(word));
      ++pos_;
      std::size_t end = pos_;
      while (end < text_.size() && text_[end] != ' ' && text_[end] != '\n') ++end;
      std::string_view token = text_.substr(pos_, end - pos_);
      pos_ = end;
      if (!Decimal(token, limit, values[i], word)) return false;
    }
    if (pos_ >= text_.size() || text_[pos_] != '\n') return Fail(Unreadable(word));
    ++pos_;
    return true;
  }

  // The next size bytes, whatever they are.
  bool Bytes(std::uint64_t size, std::string& bytes, std::string_view word) {
    if (!ok_) return false;
    if (size > text_.size() - pos_) return Fail("its " + std::string(word) + " of " + std::to_string(size) + " bytes is longer than the journal");
    bytes.assign(text_.substr(pos_, static_cast<std::size_t>(size)));
    pos_ += static_cast<std::size_t>(size);
    return true;
  }

  bool Finished() {
    if (ok_ && pos_ != text_.size()) Fail("it holds more than its fields");
    return ok_;
  }

  bool Fail(std::string why) {
    if (ok_) why_ = std::move(why);
    ok_ = false;
    return false;
  }

  const std::string& Why() const { return why_; }

 private:
  static std::string Unreadable(std::string_view word) { return "its \"" + std::string(word) + "\" line cannot be read"; }

  // A decimal number no greater than limit; a negative one, one too large
  // for the file system, or anything else, is a reason to refuse.
  bool Decimal(std::string_view token, std::uint64_t limit, std::uint64_t& value, std::string_view word) {
    const std::string shown(token.substr(0, 40));
    const bool negative = !token.empty() && token.front() == '-';
    std::string_view digits = negative ? token.substr(1) : token;
    bool allDigits = !digits.empty();
    for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
    if (!allDigits) return Fail("its " + std::string(word) + " " + shown + " is not a number");
    if (negative) return Fail("its " + std::string(word) + " " + shown + " is negative");
    value = 0;
    for (char c : digits) {
      const unsigned digit = static_cast<unsigned>(c - '0');
      if (value > (limit - digit) / 10) return Fail("its " + std::string(word) + " " + shown + " is out of range");
      value = value * 10 + digit;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool ok_ = true;
  std::string why_;
};

enum class JournalState { CutShort, Refused, Whole };

// Reads a journal's text. CutShort: not closed by its checksum (its save never
// began). Refused: closed, but not a journal this program can act on; why
// says what is wrong. Whole: j holds what it says.
JournalState ReadJournal(std::string_view text, Journal& j, std::string& why) {
  if (text.size() < EndLineSize) return JournalState::CutShort;
  const std::string_view body = text.substr(0, text.size() - EndLineSize);
  if (text.substr(body.size()) != EndLine(body)) return JournalState::CutShort;

  JournalFields fields(body);
  const std::uint64_t maxLength = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::uint64_t length = 0, before = 0, tail = 0;
  if (body.substr(0, JournalMagic2.size()) == JournalMagic2) {
    fields = JournalFields(body.substr(JournalMagic2.size()));
    fields.Numbers("length", &length, 1, maxLength);
    fields.Numbers("before", &before, 1, JournalBeforeBytes);
    fields.Bytes(before, j.before, "before");
  } else if (body.substr(0, JournalMagic1.size()) == JournalMagic1) {
    // The device and inode numbers of format 1 are read past, not compared:
    // a copy, a restore or another device changes them, not the contents.
    fields = JournalFields(body.substr(JournalMagic1.size()));
    std::uint64_t file[2];
    fields.Numbers("file", file, 2, std::numeric_limits<std::uint64_t>::max());
    fields.Numbers("length", &length, 1, maxLength);
  } else if (body.substr(0, JournalStem.size()) == JournalStem) {
    const std::string_view first = body.substr(0, std::min(body.find('\n'), std::size_t{40}));
    fields.Fail("it is of a format this release does not know (" + std::string(first) + ")");
  } else {
    fields.Fail("it is not a journal of this program");
  }
  fields.Numbers("tail", &tail, 1, DosBlock);
  fields.Bytes(tail, j.tail, "tail");
  if (fields.Finished() && before > length) fields.Fail("it keeps more bytes before its length than the length");
  if (!fields.Finished()) {
    why = fields.Why();
    return JournalState::Refused;
  }
  j.length = length;
  return JournalState::Whole;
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

// The outcome of looking for a journal left behind: err is the errno of a
// failed repair, refused (when not empty) why a journal there cannot be acted
// on, in which case nothing was changed and the journal stays.
struct RollBackResult {
  int err = 0;
  std::string refused;
};

// Puts the file open on fd (locked, at path) back by a journal left behind.
// The journal is acted on by what it says about the file's contents (the
// length to go back to, the bytes before it), wherever the folder has been
// copied, restored or moved to. A journal cut short is only removed; one
// written by a user who could not write the file is left alone; one whose
// numbers are out of range, or that does not fit the file beside it, is
// refused.
RollBackResult RollBackByJournal(int fd, const std::string& path) {
  const std::string journalPath = JournalPath(path);
  int jfd = OpenRetrying(journalPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (jfd < 0) return {};  // none (or not a file: a new journal replaces it)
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
  if (!trusted) return {};
  if (text.size() > JournalMaxSize) return {0, "it is larger than any journal this program writes"};
  Journal j;
  std::string why;
  switch (ReadJournal(text, j, why)) {
    case JournalState::CutShort:
      // The save it was written for never touched the file.
      return {RemoveJournal(path), {}};
    case JournalState::Refused:
      return {0, why};
    case JournalState::Whole:
      break;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(fs.st_size);
  if (j.length > size) {
    return {0, "its length " + std::to_string(j.length) + " is beyond the file's " + std::to_string(size) + " bytes"};
  }
  const off_t length = static_cast<off_t>(j.length);
  if (!j.before.empty()) {
    std::string found(j.before.size(), '\0');
    const off_t from = length - static_cast<off_t>(found.size());
    ssize_t n;
    while ((n = pread(fd, found.data(), found.size(), from)) < 0 && errno == EINTR) {
    }
    if (n < 0) return {errno, {}};
    if (static_cast<std::size_t>(n) != found.size() || found != j.before) {
      return {0, "the bytes before its length " + std::to_string(j.length) + " are not those of the file it was written for"};
    }
  }
  if (int err = PutBack(fd, length, j.tail); err != 0) return {err, {}};
  if (fsync(fd) != 0 && errno != EINVAL) return {errno, {}};
  return {RemoveJournal(path), {}};
}

// The detail of the report for a journal refused.
std::string RefusedJournal(const std::string& path, const std::string& why) {
  return "journal " + JournalPath(path) + " refused: " + why +
         "; nothing was rolled back: check the file, then delete the journal";
}

// Writes the journal of the opening about to change its file, and syncs it
// with its folder; 0 or the errno.
int WriteJournal(TextFileState& s) {
  struct stat st;
  if (fstat(s.fd, &st) != 0) return errno;
  Journal j;
  j.length = static_cast<std::uint64_t>(s.keepLength);
  j.tail = s.cutTail;
  j.before.resize(static_cast<std::size_t>(std::min<off_t>(s.keepLength, JournalBeforeBytes)));
  if (!j.before.empty()) {
    ssize_t n;
    while ((n = pread(s.fd, j.before.data(), j.before.size(), s.keepLength - static_cast<off_t>(j.before.size()))) < 0 &&
           errno == EINTR) {
    }
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) != j.before.size()) return EIO;
  }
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

// Removes the file this opening created when its name still leads to it and
// it is empty: nobody else wrote to it (another program saving waits for
// the lock held here, and on getting it finds the name gone and starts
// over), so the folder is left as this opening found it. A file with
// anything in it stays.
void RemoveIfMadeAndEmpty(TextFileState& s) {
  if (!s.created) return;
  struct stat held, named;
  if (fstat(s.fd, &held) != 0 || held.st_size != 0) return;
  if (lstat(s.path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) return;
  unlink(s.path.c_str());
}

// Puts a disk file being written back as it was before this opening (cut to
// the length found under the lock, never shorter); Release follows, and
// forgets the opening.
void RollBack(TextFileState& s) {
  PutBack(s.fd, s.keepLength, s.cutTail);
  fsync(s.fd);
  RemoveIfMadeAndEmpty(s);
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
    RollBackResult undone = RollBackByJournal(fd, s.path);
    if (undone.err != 0 || !undone.refused.empty()) {
      RemoveIfMadeAndEmpty(s);
      const std::string path = s.path;
      Release(s);
      if (!undone.refused.empty()) {
        SetError(DiskReadError, s.name, RefusedJournal(path, undone.refused));
      } else {
        SetError(DiskWriteError, s.name, "rolling back an unfinished save: " + SystemMessage(undone.err));
      }
      return Taken::No;
    }
  }
  return Taken::Yes;
}

// Opens the file at path for output with flags (O_NOFOLLOW among them) and
// takes it, as often as it gives way to another; with create, a missing file
// is made, and s.created tells whether this opening made it. False with the
// error pending.
bool OpenOutput(TextFileState& s, const std::string& path, int flags, bool create) {
  for (int attempt = 0;; ++attempt) {
    s.created = false;
    int fd = create ? OpenRetrying(path, flags | O_CREAT | O_EXCL, 0666) : -1;
    if (fd >= 0) {
      s.created = true;
    } else if (!create || errno == EEXIST) {
      fd = OpenRetrying(path, flags);
      // Removed between the two opens (another program's first save failed): made again.
      if (fd < 0 && create && errno == ENOENT && attempt < 100) continue;
    }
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
    RemoveIfMadeAndEmpty(s);
    const std::string path = s.path;
    Release(s);
    SetError(OutputErrorNumber(err, JournalPath(path)), s.name, "journal: " + SystemMessage(err));
    return false;
  }
  return true;
}

// Makes the disk file just taken for output (locked, rolled back) ready to
// be written after its end: its length is read only now, under the lock, so
// that whatever another program saved into it before is kept; the journal
// is written, then the first 26 within its last 128 bytes cut off with all
// after it.
void AppendAfterEnd(TextFileState& s) {
  int fd = s.fd;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    Release(s);
    SetError(DiskReadError, s.name, SystemMessage(err));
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
    int err = errno;
    Release(s);
    SetError(DiskReadError, s.name, SystemMessage(err));
    return;
  }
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
    const std::string path = s.path;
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
  s.watch.Reset();
}

void OpenWrite(TextFile& file) {
  TextFileState& s = *file.state;
  bool appendMissed = s.appendMissed;
  s.appendMissed = false;
  if (PendingError != 0 || !CloseBeforeOpening(s)) return;
  if (StartPrinter(s)) return;
  std::string path = ResolveDosName(s.name);
  // A disk file is read as well as written: its journal keeps some of its bytes.
  const int flags = (IsDevicePath(path) ? O_WRONLY : O_RDWR) | OutputFlags;
  // Made or opened, and locked, before anything is decided about where to write.
  if (!OpenOutput(s, path, flags, true) || s.device) return;
  if (s.created || appendMissed) {
    // Made by this opening, or by another program since the caller found no
    // file to append to: another program may have saved into it before the
    // lock was had here, so it is written after its end, never emptied.
    AppendAfterEnd(s);
    return;
  }
  // A file that was there already is emptied, and only now, under the lock,
  // so that a save in progress elsewhere is not cut.
  if (!JournalOpening(s)) return;
  if (ftruncate(s.fd, 0) != 0) {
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
  if (OpenOutput(s, ResolveDosName(s.name), O_RDWR | OutputFlags, false) && !s.device) AppendAfterEnd(s);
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
  const auto length = static_cast<std::uint64_t>(opened.st_size);
  if (length < minLength || length < s.watch.SeenEnd()) {
    SetError(DiskReadError, s.name, "the file was cut short while open");
    return 0;
  }
  s.watch.Look(opened);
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
  // Looked at again after the read, so that a change made during it is
  // checked for at once: the bytes read before that this read touches must
  // be as they were.
  if (fstat(s.fd, &opened) != 0) {
    SetError(DiskReadError, s.name, SystemMessage(errno));
    return 0;
  }
  s.watch.Look(opened);
  const int outcome =
      s.watch.Check(s.fd, static_cast<std::uint64_t>(opened.st_size), offset, buffer, done);
  if (outcome == ContentWatch::Unchanged) return done;
  if (outcome == ContentWatch::Changed) {
    SetError(DiskReadError, s.name, "the file was changed while open");
  } else if (outcome == ContentWatch::CutShort) {
    SetError(DiskReadError, s.name, "the file was cut short while open");
  } else {
    SetError(DiskReadError, s.name, SystemMessage(outcome));
  }
  return 0;
}

namespace {

// The CRs among size bytes at p.
std::uint64_t CountCrs(const unsigned char* p, std::size_t size) {
  std::uint64_t total = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each byte lane counts up to 255 CRs before the lanes are summed.
  const __m128i cr = _mm_set1_epi8(static_cast<char>(CarriageReturn));
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= size) {
    __m128i lanes = zero;
    const std::size_t stop = std::min(size, i + 255 * 16);
    for (; i + 16 <= stop; i += 16) {
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), cr));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < size; ++i) total += p[i] == CarriageReturn ? 1 : 0;
  return total;
}

}  // namespace

bool CountLineEnds(TextFile& file, std::uint64_t from, LineEndCount& count, const std::function<bool(int percent)>& look) {
  TextFileState& s = *file.state;
  if (PendingError != 0 || !CheckInput(s)) return true;
  struct stat st;
  if (fstat(s.fd, &st) != 0) {
    SetError(DiskReadError, s.name, SystemMessage(errno));
    return true;
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (from >= length) {
    count = {from, 0};
    return true;
  }
  // The stretches, taken in turn by the threads; a stretch after one that
  // holds a 26 is not needed.
  constexpr std::uint64_t Stretch = 8 << 20;
  constexpr std::size_t ReadSize = 256 * 1024;
  const std::uint64_t stretches = (length - from + Stretch - 1) / Stretch;
  struct Result {
    std::uint64_t lineEnds = 0;
    std::uint64_t mark = ~std::uint64_t{0};  // the offset of its first 26
  };
  std::vector<Result> results(static_cast<std::size_t>(stretches));
  std::atomic<std::uint64_t> next{0}, firstMark{stretches}, done{0};
  std::atomic<bool> stop{false};
  std::atomic<int> failure{0};
  std::mutex lock;
  std::condition_variable finished;
  const unsigned threads = static_cast<unsigned>(
      std::min<std::uint64_t>(stretches, std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
  unsigned running = threads;
  auto work = [&] {
    // Signals stay with the program's own thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[ReadSize]);
    for (;;) {
      const std::uint64_t k = next.fetch_add(1);
      if (k >= stretches || k > firstMark.load() || stop.load()) break;
      const std::uint64_t start = from + k * Stretch;
      const std::uint64_t end = std::min(length, start + Stretch);
      Result result;
      for (std::uint64_t at = start; at < end && !stop.load();) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(ReadSize, end - at));
        const ssize_t n = pread(s.fd, buffer.get(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // Cut short meanwhile: the file ends here.
          if (n < 0) failure.store(errno);
          result.mark = at;
          break;
        }
        const auto size = static_cast<std::size_t>(n);
        const void* mark = std::memchr(buffer.get(), EndOfFile, size);
        const std::size_t counted = mark ? static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - buffer.get()) : size;
        result.lineEnds += CountCrs(buffer.get(), counted);
        if (mark != nullptr) {
          result.mark = at + counted;
          break;
        }
        at += size;
      }
      results[static_cast<std::size_t>(k)] = result;
      if (result.mark != ~std::uint64_t{0}) {
        std::uint64_t seen = firstMark.load();
        while (k < seen && !firstMark.compare_exchange_weak(seen, k)) {
        }
      }
      done.fetch_add(1);
    }
    std::lock_guard<std::mutex> hold(lock);
    --running;
    finished.notify_all();
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  auto joinAll = [&] {
    for (std::thread& thread : pool) thread.join();
  };
  try {
    std::unique_lock<std::mutex> hold(lock);
    while (running > 0) {
      finished.wait_for(hold, std::chrono::milliseconds(20));
      if (running == 0) break;
      hold.unlock();
      const int percent = static_cast<int>(std::min<std::uint64_t>(100, done.load() * 100 / stretches));
      const bool goOn = !look || look(percent);
      hold.lock();
      if (!goOn) {
        stop.store(true);
        hold.unlock();
        joinAll();
        return false;
      }
    }
  } catch (...) {
    stop.store(true);
    joinAll();
    throw;
  }
  joinAll();
  if (failure.load() != 0) {
    SetError(DiskReadError, s.name, SystemMessage(failure.load()));
    return true;
  }
  LineEndCount total{length, 0};
  for (const Result& result : results) {
    total.lineEnds += result.lineEnds;
    if (result.mark != ~std::uint64_t{0}) {
      total.end = result.mark;
      break;
    }
  }
  count = total;
  return true;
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

void LeaveIoError(int number, std::string_view name, std::string detail) { SetError(number, name, std::move(detail)); }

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
    if (!folder.empty() && folder != "/tmp") {
      // $TMPDIR missing, not a folder, or taking no new files either: /tmp.
      folder = "/tmp";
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
