// Text files with DOS semantics on POSIX files: the open file's state, the
// pending error number with its report, reading by lines, writing through a
// 128-byte buffer, and the guarantees a save needs.
//
// Reading: a line ends at a CR (an LF right after it belongs to the line end);
// a lone LF and NUL are data; the first character 26 is the file's end. The
// reader holds a much larger buffer than DOS's 128 bytes (256 KB, page-aligned,
// which the kernel fills fastest), so that a billing file of gigabytes takes
// few system calls; each line is found with one scan for CR or 26. A reader
// that splits lines itself (the bill reader) may look at the buffered bytes
// directly and take what it has used (PeekBufferedInput, TakeBufferedInput).
//
// Writing: disk output collects in 128 bytes and is written when they are
// full and on closing; output to a device (the printer, or a character
// device such as /dev/full) goes out at every write. A file written to disk is
// locked (flock, so two programs saving into one file never mix their lines)
// and signals are deferred from its opening until CloseText, which returns
// only once the data is on disk. A write that fails part way first puts the
// file back as it was before the save (its old length, the cut-off 26 tail
// restored; a file this save created is removed), and only then leaves its
// error pending, so a half bill is never left behind. A save file is made by
// OpenWrite once OpenAppend found none; should another program have made and
// filled it in between, that OpenWrite appends rather than empty it.
//
// Errors are DOS numbers mapped from errno; IoCheck turns a pending one into
// "Runtime error N: reason on NAME (system message)".
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dos_names.h"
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
  std::unique_ptr<SignalDeferral> deferral;

  // Input.
  struct FreeBuffer {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, FreeBuffer> in;
  std::size_t inPos = 0;
  std::size_t inLength = 0;
};

namespace {

constexpr std::size_t ReadBufferSize = 256 * 1024;
// Room after the bytes read for a CR sentinel, the scanner's last 16-byte
// load and the fixed-size copies of 255 (ReadLine's, and at most as far the
// bill reader's reads through PeekBufferedInput); a whole page, as the buffer is
// allocated in pages.
constexpr std::size_t ReadBufferSlack = 4096;
constexpr std::size_t DosBlock = 128;

enum ErrorNumber {
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  DiskReadError = 100,
  DiskWriteError = 101,
  FileNotOpen = 103,
  FileNotOpenForInput = 104,
  FileNotOpenForOutput = 105,
  DeviceNotReady = 152,
};

int PendingError = 0;
std::string PendingName;
std::string PendingDetail;

void SetError(int number, std::string_view name, std::string detail = {}) {
  if (PendingError != 0) return;
  PendingError = number;
  PendingName = name;
  PendingDetail = std::move(detail);
}

std::string SystemMessage(int err) { return std::strerror(err); }

const char* Reason(int number) {
  switch (number) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "file access denied";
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

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void ClearNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

// Writes all of bytes at the file's position; 0 or the errno that stopped it.
int WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void LockExclusive(int fd) {
  // A failure (no lock support on the file system) leaves the file unlocked.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Syncs the folder of path, so that a file just created is on disk under its name.
int SyncFolder(const std::string& path) {
  int dir = OpenRetrying(FolderOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int err = fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
  close(dir);
  return err;
}

// Puts a disk file being written back as it was before this opening.
void RollBack(TextFileState& s) {
  if (s.created) {
    unlink(s.path.c_str());
    SyncFolder(s.path);
    return;
  }
  if (ftruncate(s.fd, s.keepLength) == 0 && !s.cutTail.empty()) {
    ssize_t put = pwrite(s.fd, s.cutTail.data(), s.cutTail.size(), s.keepLength);
    (void)put;
  }
  fsync(s.fd);
}

// Closes the descriptor and forgets the opening (the lock goes with the descriptor).
void Release(TextFileState& s) {
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  s.mode = TextFileState::Closed;
  s.printer = false;
  s.device = false;
  s.created = false;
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
    if (s.created) {
      int err = SyncFolder(s.path);
      if (err != 0) {
        FailOutput(s, err);
        return;
      }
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

// After a successful open for output of fd: a disk file is locked and its
// save guarded against signals; a device is written at every write.
bool TakeOutputFile(TextFileState& s, int fd, bool forAppend) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    SetError(AccessDenied, s.name, SystemMessage(err));
    return false;
  }
  bool regular = S_ISREG(st.st_mode);
  if (!regular && !S_ISCHR(st.st_mode) && !(S_ISFIFO(st.st_mode) && !forAppend)) {
    close(fd);
    SetError(AccessDenied, s.name, "not a file");
    return false;
  }
  ClearNonBlocking(fd);
  s.fd = fd;
  s.mode = TextFileState::Output;
  s.device = !regular;
  s.outLength = 0;
  s.cutTail.clear();
  s.keepLength = 0;
  if (regular) {
    LockExclusive(fd);
    s.deferral = std::make_unique<SignalDeferral>();
  }
  return true;
}

// Opens the disk file at path for writing after its end; the lock taken,
// the first 26 within its last 128 bytes cut off with all after it.
void AppendToDisk(TextFileState& s, const std::string& path) {
  int fd = OpenRetrying(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    SetError(OpenErrorNumber(err, path), s.name, SystemMessage(err));
    return;
  }
  s.path = path;
  if (!TakeOutputFile(s, fd, true) || s.device) return;

  struct stat st;
  off_t length = fstat(fd, &st) == 0 ? st.st_size : 0;
  off_t tailStart = length > static_cast<off_t>(DosBlock) ? length - static_cast<off_t>(DosBlock) : 0;
  char tail[DosBlock];
  ssize_t got = length > 0 ? pread(fd, tail, static_cast<std::size_t>(length - tailStart), tailStart) : 0;
  s.keepLength = length;
  if (got > 0) {
    if (const void* eof = std::memchr(tail, 26, static_cast<std::size_t>(got))) {
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(eof) - tail);
      off_t cut = tailStart + static_cast<off_t>(at);
      if (ftruncate(fd, cut) != 0) {
        int err = errno;
        Release(s);
        SetError(OpenErrorNumber(err, path), s.name, SystemMessage(err));
        return;
      }
      s.cutTail.assign(tail + at, static_cast<std::size_t>(got) - at);
      s.keepLength = cut;
    }
  }
  if (lseek(fd, s.keepLength, SEEK_SET) < 0) {
    int err = errno;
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
      s.in.get()[s.inLength] = 13;  // the sentinel that stops FindLineStop
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    SetError(DiskReadError, s.name, SystemMessage(errno));
    return false;
  }
}

// The offset of the first CR or 26 from at on. The buffer holds a CR just
// after its last byte read, so the scan needs no bound of its own.
std::size_t FindLineStop(const unsigned char* at) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(13);
  const __m128i eof = _mm_set1_epi8(26);
  for (std::size_t i = 0;; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
    int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, eof)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#else
  std::size_t i = 0;
  while (at[i] != 13 && at[i] != 26) ++i;
  return i;
#endif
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
}

void OpenWrite(TextFile& file) {
  TextFileState& s = *file.state;
  bool appendMissed = s.appendMissed;
  s.appendMissed = false;
  if (PendingError != 0 || !CloseBeforeOpening(s)) return;
  if (StartPrinter(s)) return;
  std::string path = ResolveDosName(s.name);
  constexpr int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  int fd = OpenRetrying(path, flags | O_CREAT | O_EXCL, 0666);
  bool created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    if (appendMissed) {
      // The caller found no file to append to and creates one, but another
      // program has saved into it since: append after its bill, never empty it.
      AppendToDisk(s, path);
      return;
    }
    fd = OpenRetrying(path, flags);
  }
  if (fd < 0) {
    int err = errno;
    SetError(OpenErrorNumber(err, path), s.name, SystemMessage(err));
    return;
  }
  s.path = path;
  if (!TakeOutputFile(s, fd, false)) {
    if (created) unlink(path.c_str());
    return;
  }
  s.created = created && !s.device;
  // Emptied only now, under the lock, so that a save in progress elsewhere is not cut.
  if (!s.device && !created && ftruncate(fd, 0) != 0) {
    int err = errno;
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
    if (at[stop] == 26) return;       // the file ends here; the 26 stays unread, so AtEnd stays true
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
  return s.in.get()[s.inPos] == 26;
}

BufferedInput PeekBufferedInput(TextFile& file) {
  TextFileState& s = *file.state;
  if (PendingError != 0 || s.mode != TextFileState::Input) return {nullptr, 0};
  return {s.in.get() + s.inPos, s.inLength - s.inPos};
}

void TakeBufferedInput(TextFile& file, std::size_t count) {
  TextFileState& s = *file.state;
  if (s.mode != TextFileState::Input) return;
  s.inPos += std::min(count, s.inLength - s.inPos);
}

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
  EndProgramWithReport(number, report);
}
