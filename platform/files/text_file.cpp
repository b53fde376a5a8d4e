// Text files with DOS semantics on POSIX files: the open file's state, its
// errors left pending (io_result.h), reading by lines, writing through a
// 64 KB buffer, and the guarantees a save needs.
//
// Reading: a line ends at the file's line end, decided once for each opening
// from its first bytes (LineEndOf): a CR (an LF right after it belongs to
// the line end; a lone LF is data), or an LF alone in a file that has an LF
// with no CR before its first one (a CR is data there); NUL is data; the
// first character 26 is the file's end. The reader holds a much larger
// buffer than DOS's 128 bytes (256 KB, page-aligned, which the kernel fills
// fastest), so that a billing file of gigabytes takes few system calls; each
// line is found with one scan for its line end or 26. A reader may also
// read blocks at any offset (ReadBlockAt), each read first making sure the
// file is still the one opened and no shorter than before, and checking
// afterwards that the bytes it read again are those it read before
// (content_watch.h).
//
// Writing: disk output collects in 64 KB and is written when they are full
// and on closing, a text of 64 KB or more straight from the caller's bytes;
// output to a character device named by a path under /dev/ (such as
// /dev/full) goes out at every write. The printer is not a text file: its
// jobs are printer_output.h's. Any other name must be a regular file, and is opened without
// following a symbolic link: a link (symbolic, or a second hard link), a
// FIFO or a device there fails with 5,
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
// just before it and the bytes the end-of-file cut removes; it is written in
// two steps, each synced, together with its folder, and removed (the folder
// synced again) only after the file itself is synced. A journal found under
// the lock therefore belongs to a save that never ended (a kill, a crash, a
// power loss), and the file is put back by it, byte for byte, before
// anything else is done: at the next save, and whenever the program opens
// the billing file (RollBackUnfinishedWrite). It is acted on by what it says
// of the file's contents, not by where the file lies, so it still applies
// after the folder is copied, restored or moved to another device; one with
// its first step alone is dropped (its save never began); any other that
// does not check out (damaged, cut short, its numbers out of range, not
// fitting the file) is refused (100, nothing cut, the journal kept for the
// operator to look at).
//
// Errors are DOS numbers mapped from errno; IoCheck turns a pending one into
// a thrown ProgramExit with "Runtime error N: reason on NAME (system message)".
#include "platform/files/text_file.h"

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

#include "platform/files/content_watch.h"
#include "platform/runtime/dos_errors.h"
#include "platform/files/dos_names.h"
#include "platform/files/file_primitives.h"
#include "platform/files/line_stops.h"
#include "platform/runtime/posix_io.h"
#include "platform/files/save_journal.h"
#include "platform/files/save_output.h"
#include "platform/runtime/runtime.h"

struct TextFileState {
  // Closed, or open one of two ways: reading a file, or writing a disk file
  // or a device (the save).
  enum Mode { Closed, Input, Output };

  std::string name;  // as bound
  Mode mode = Closed;
  // Set when a failed write has already closed the file; CloseText then has nothing to do.
  bool abandoned = false;
  // Set when OpenAppend found no file of this name: the caller creates it next.
  bool appendMissed = false;
  LockMode lockMode = LockWait;
  // The first failure since the file was bound or opened: every operation on
  // it gives it back, doing nothing, until it is bound or opened again.
  IoResult pending;

  // Input.
  std::string path;  // the POSIX path opened
  int fd = -1;
  struct FreeBuffer {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, FreeBuffer> in;
  std::size_t inPos = 0;
  std::size_t inLength = 0;
  // The byte that ends the file's lines, once decided for this opening.
  std::uint8_t lineEnd = CarriageReturn;
  bool lineEndKnown = false;
  // What ReadBlockAt has read of the file, to notice bytes read before that
  // have changed when they are read again.
  ContentWatch watch;
  // The greatest length the file has been seen with since it was opened: a
  // file of bills only grows, and one found shorter than this was cut short,
  // ahead of the reader too (its last bill would end part way).
  std::uint64_t longestSeen = 0;
  // Held by ReadBlockAt while it works on what the reads share (the pending
  // failure, the lengths seen, the watch), so that reads ahead on several
  // threads at once take those in turn; its system calls, copy and hashing
  // run without it.
  std::mutex blockReads;

  // Output: the piece of the way the file is open, only while it is.
  std::unique_ptr<DiskOutput> disk;
};

namespace {

constexpr std::size_t ReadBufferSize = 256 * 1024;
// Room after the bytes read for a line-end sentinel, the scanner's last 16-byte
// load and the fixed-size copies of 255 (ReadLine's); a whole page, as the buffer is
// allocated in pages.
constexpr std::size_t ReadBufferSlack = 4096;
// How far past the bytes read those loads and copies may reach.
constexpr std::size_t ReadBufferReach = 512;
static_assert(ReadBufferReach < ReadBufferSlack);

using namespace DosError;

// Keeps a failure as the file's pending one, named as the file is (the first
// failure stays).
void Note(TextFileState& s, IoResult result) {
  if (!result.Failed() || s.pending.Failed()) return;
  if (result.name.empty()) result.name = s.name;
  s.pending = std::move(result);
}
void Note(TextFileState& s, int number, std::string detail = {}) {
  Note(s, IoFailure(number, s.name, std::move(detail)));
}

bool FillInput(TextFileState& s) {
  if (!s.in) {
    // Made at the first line read, not at the open: a file opened to be
    // looked at in blocks, or only to see that it is there, never needs it.
    // Page-aligned: the kernel copies into an aligned buffer several times
    // faster. Its pages are not cleared beforehand, so that those no read
    // fills are never touched.
    s.in.reset(
        static_cast<unsigned char*>(std::aligned_alloc(4096, ReadBufferSize + ReadBufferSlack)));
    if (!s.in) {
      Note(s, DiskReadError, SystemMessage(ENOMEM));
      return false;
    }
  }
  for (;;) {
    ssize_t n = read(s.fd, s.in.get(), ReadBufferSize);
    if (n > 0) {
      s.inPos = 0;
      s.inLength = static_cast<std::size_t>(n);
      // The sentinel that stops FindLineStop, and after it zeros as far as
      // the scanner's loads and the fixed-size copies reach.
      s.in.get()[s.inLength] = s.lineEnd;
      std::memset(s.in.get() + s.inLength + 1, 0, ReadBufferReach);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    Note(s, DiskReadError, SystemMessage(errno));
    return false;
  }
}

// Takes the length of the file open for input seen at a look; false, with
// the read failure left pending, when it is shorter than it was seen before.
bool SeeLength(TextFileState& s, std::uint64_t length) {
  if (length < s.longestSeen) {
    Note(s, DiskReadError, "the file was cut short while open");
    return false;
  }
  s.longestSeen = length;
  return true;
}

// Forgets an opening for input: the descriptor closed.
void CloseInput(TextFileState& s) {
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  s.mode = TextFileState::Closed;
}

// After a call on the save's output: once it has closed (at its end, or
// failing), the file is closed; failed says a write or close failed, after
// which CloseText has nothing more to do.
void FollowDiskOutput(TextFileState& s, bool failed) {
  if (s.disk->Open()) return;
  s.disk.reset();
  s.mode = TextFileState::Closed;
  if (failed) s.abandoned = true;
}

// Ends an opening: input closed, output written out and synced.
void CloseOpenFile(TextFileState& s) {
  switch (s.mode) {
    case TextFileState::Closed:
      return;
    case TextFileState::Input:
      CloseInput(s);
      return;
    case TextFileState::Output: {
      IoResult result = CloseDiskOutput(*s.disk, s.name);
      FollowDiskOutput(s, result.Failed());
      Note(s, std::move(result));
      return;
    }
  }
}

// Pascal's Reset, Rewrite and Append close a file that is still open first.
bool CloseBeforeOpening(TextFileState& s) {
  s.abandoned = false;
  CloseOpenFile(s);
  return !s.pending.Failed();
}

// Opens the save's output at path; true when it is open, ready to be made
// ready for writing (nothing more to do for a device).
bool StartDiskOutput(TextFileState& s, const std::string& path, int flags, bool create) {
  auto disk = std::make_unique<DiskOutput>();
  IoResult opened = OpenDiskOutput(*disk, s.name, path, flags, create, s.lockMode);
  if (opened.Failed()) {
    Note(s, std::move(opened));
    return false;
  }
  s.disk = std::move(disk);
  s.mode = TextFileState::Output;
  return true;
}

bool CheckInput(TextFileState& s) {
  if (s.mode == TextFileState::Input) return true;
  Note(s, s.mode == TextFileState::Closed ? FileNotOpen : FileNotOpenForInput);
  return false;
}

}  // namespace

TextFile::TextFile() : state(std::make_unique<TextFileState>()) {}

TextFile::~TextFile() {
  TextFileState& s = *state;
  // An opening never closed (the program is ending): a save is undone.
  switch (s.mode) {
    case TextFileState::Closed:
      return;
    case TextFileState::Input:
      CloseInput(s);
      return;
    case TextFileState::Output:
      AbandonDiskOutput(*s.disk);
      return;
  }
}

void BindName(TextFile& file, std::string_view name) {
  file.state->name = std::string(name);
  file.state->appendMissed = false;
  file.state->pending = {};
}

namespace {

void OpenForReading(TextFileState& s) {
  if (!CloseBeforeOpening(s)) return;
  std::string path = ResolveDosName(s.name);
  // A folder, FIFO or device is no billing file; nothing here may block.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    Note(s, FileNotFound, "not a regular file");
    return;
  }
  int fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    Note(s, OpenErrorNumber(err, path), SystemMessage(err));
    return;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Note(s, FileNotFound, "not a regular file");
    return;
  }
  ClearNonBlocking(fd);
  s.path = path;
  s.fd = fd;
  s.mode = TextFileState::Input;
  s.inPos = 0;
  s.inLength = 0;
  s.lineEnd = CarriageReturn;
  s.lineEndKnown = false;
  s.watch.Reset();
  s.longestSeen = static_cast<std::uint64_t>(st.st_size);
}

void OpenForWriting(TextFileState& s) {
  bool appendMissed = s.appendMissed;
  s.appendMissed = false;
  if (!CloseBeforeOpening(s)) return;
  std::string path = ResolveDosName(s.name);
  // A disk file is read as well as written: its journal keeps some of its bytes.
  const int flags = (IsDevicePath(path) ? O_WRONLY : O_RDWR) | OutputFlags;
  // Made or opened, and locked, before anything is decided about where to write.
  if (!StartDiskOutput(s, path, flags, true) || s.disk->device) return;
  // Made by this opening, or by another program since the caller found no
  // file to append to: another program may have saved into it before the
  // lock was had here, so it is written after its end, never emptied. A
  // file that was there already is emptied, and only now, under the lock,
  // so that a save in progress elsewhere is not cut.
  IoResult ready = s.disk->created || appendMissed ? AppendAfterEnd(*s.disk, s.name)
                                                   : EmptyForWriting(*s.disk, s.name);
  FollowDiskOutput(s, false);
  Note(s, std::move(ready));
}

void OpenForAppending(TextFileState& s) {
  s.appendMissed = false;
  if (!CloseBeforeOpening(s)) return;
  if (StartDiskOutput(s, ResolveDosName(s.name), O_RDWR | OutputFlags, false) && !s.disk->device) {
    IoResult ready = AppendAfterEnd(*s.disk, s.name);
    FollowDiskOutput(s, false);
    Note(s, std::move(ready));
  }
  s.appendMissed = s.pending.number == FileNotFound;
}

// The opens start afresh: a failure of the file's earlier opening is forgotten.
IoResult Opened(TextFileState& s, void (*open)(TextFileState&)) {
  s.pending = {};
  open(s);
  return s.pending;
}

}  // namespace

IoResult OpenRead(TextFile& file) { return Opened(*file.state, OpenForReading); }

IoResult OpenWrite(TextFile& file) { return Opened(*file.state, OpenForWriting); }

IoResult OpenAppend(TextFile& file) { return Opened(*file.state, OpenForAppending); }

std::uint8_t LineEndOf(TextFile& file) {
  TextFileState& s = *file.state;
  if (s.lineEndKnown || s.pending.Failed() || !CheckInput(s)) return s.lineEnd;
  // The first CR or LF decides; read as the reader's blocks are, so that
  // the bytes that decided are watched for a change like any read. The
  // first page (the content watch's unit) almost always holds it; past it,
  // 256 KB at a time.
  constexpr std::size_t FirstStep = 4096, Step = 256 * 1024;
  unsigned char page[FirstStep];
  std::unique_ptr<unsigned char[]> more;
  std::uint8_t lineEnd = CarriageReturn;
  for (std::uint64_t offset = 0;;) {
    const std::size_t size = offset == 0 ? FirstStep : Step;
    if (offset != 0 && !more) more.reset(new unsigned char[Step]);
    unsigned char* bytes = offset == 0 ? page : more.get();
    std::size_t count = 0;
    if (ReadBlockAt(file, offset, bytes, size, 0, count).Failed()) return s.lineEnd;
    const std::size_t i = static_cast<std::size_t>(
        std::find_if(bytes, bytes + count,
                     [](unsigned char c) {
                       return c == CarriageReturn || c == LineFeed || c == EndOfFile;
                     }) -
        bytes);
    if (i < count) {
      if (bytes[i] == LineFeed) lineEnd = LineFeed;
      break;
    }
    if (count < size) break;
    offset += size;
  }
  s.lineEnd = lineEnd;
  s.lineEndKnown = true;
  // A buffer already read holds the sentinel of the byte decided.
  if (s.in) s.in.get()[s.inLength] = lineEnd;
  return lineEnd;
}

IoResult ReadLine(TextFile& file, ShortString<255>& text) {
  TextFileState& s = *file.state;
  if (s.pending.Failed() || !CheckInput(s)) return s.pending;
  const std::uint8_t lineEnd = LineEndOf(file);
  if (s.pending.Failed()) return s.pending;
  text.clear();
  for (;;) {
    if (s.inPos == s.inLength && !FillInput(s)) return s.pending;
    const unsigned char* at = s.in.get() + s.inPos;
    std::size_t available = s.inLength - s.inPos;
    std::size_t stop = FindLineStop(at, lineEnd);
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
    if (at[stop] == EndOfFile)
      return {};  // the file ends here; the 26 stays unread, so AtEnd stays true
    ++s.inPos;
    if (s.inPos == s.inLength && !FillInput(s)) return s.pending;
    if (s.in.get()[s.inPos] == LineEndFollower(lineEnd)) ++s.inPos;
    return {};
  }
}

bool AtEnd(TextFile& file) {
  TextFileState& s = *file.state;
  if (s.pending.Failed() || !CheckInput(s)) return false;
  if (s.inPos == s.inLength && !FillInput(s)) return !s.pending.Failed();
  return s.in.get()[s.inPos] == EndOfFile;
}

IoResult ReadBlockAt(TextFile& file, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                     std::uint64_t minLength, std::size_t& count) {
  TextFileState& s = *file.state;
  count = 0;
  // The lock covers what the reads share (the failure, the lengths seen, the
  // watch); the system calls, the copy and the hashing run without it, each
  // thread's beside the others'. The descriptor and the path stay as they
  // are while block reads run.
  std::unique_lock<std::mutex> hold(s.blockReads);
  if (s.pending.Failed() || !CheckInput(s)) return s.pending;
  const int fd = s.fd;
  hold.unlock();
  // The file read must still be the one under its name, and no shorter than
  // what was read of it before: a reader must never mix two files' bytes.
  struct stat opened, named;
  const int openedFailed = fstat(fd, &opened) != 0 ? errno : 0;
  const bool replaced = openedFailed == 0 && (stat(s.path.c_str(), &named) != 0 ||
                                              named.st_dev != opened.st_dev ||
                                              named.st_ino != opened.st_ino);
  hold.lock();
  if (s.pending.Failed()) return s.pending;
  if (openedFailed != 0) {
    Note(s, DiskReadError, SystemMessage(openedFailed));
    return s.pending;
  }
  if (replaced) {
    Note(s, DiskReadError, "the file was replaced or removed while open");
    return s.pending;
  }
  const auto length = static_cast<std::uint64_t>(opened.st_size);
  if (length < minLength || length < s.watch.SeenEnd()) {
    Note(s, DiskReadError, "the file was cut short while open");
    return s.pending;
  }
  if (!SeeLength(s, length)) return s.pending;
  s.watch.Look(opened);
  hold.unlock();
  std::size_t done = 0;
  int failed = 0;
  while (done < size) {
    ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Looked at again after the read, so that a change made during it is
  // checked for at once: the bytes read before that this read touches must
  // be as they were. The pages read are hashed for the watch meanwhile.
  PageHashes hashes;
  if (failed == 0) ContentWatch::HashPages(offset, buffer, done, hashes);
  const int afterFailed = failed == 0 && fstat(fd, &opened) != 0 ? errno : 0;
  hold.lock();
  if (s.pending.Failed()) return s.pending;
  if (failed != 0 || afterFailed != 0) {
    Note(s, DiskReadError, SystemMessage(failed != 0 ? failed : afterFailed));
    return s.pending;
  }
  // Cut during the read: what it found as the file's end is not the end.
  if (!SeeLength(s, static_cast<std::uint64_t>(opened.st_size))) return s.pending;
  s.watch.Look(opened);
  const int outcome =
      s.watch.Check(fd, static_cast<std::uint64_t>(opened.st_size), offset, buffer, done, &hashes);
  if (outcome == ContentWatch::Unchanged) {
    count = done;
    return {};
  }
  if (outcome == ContentWatch::Changed) {
    Note(s, DiskReadError, "the file was changed while open");
  } else if (outcome == ContentWatch::CutShort) {
    Note(s, DiskReadError, "the file was cut short while open");
  } else {
    Note(s, DiskReadError, SystemMessage(outcome));
  }
  return s.pending;
}

namespace {

// The line ends (bytes lineEnd) among size bytes at p.
std::uint64_t CountLineEndBytes(const unsigned char* p, std::size_t size, std::uint8_t lineEnd) {
  std::uint64_t total = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each byte lane counts up to 255 line ends before the lanes are summed.
  const __m128i cr = _mm_set1_epi8(static_cast<char>(lineEnd));
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= size) {
    __m128i lanes = zero;
    const std::size_t stop = std::min(size, i + 255 * 16);
    for (; i + 16 <= stop; i += 16) {
      lanes = _mm_sub_epi8(
          lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), cr));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < size; ++i) total += p[i] == lineEnd ? 1 : 0;
  return total;
}

}  // namespace

bool CountLineEnds(TextFile& file, std::uint64_t from, LineEndCount& count,
                   const std::function<bool(int percent)>& look) {
  TextFileState& s = *file.state;
  if (s.pending.Failed() || !CheckInput(s)) return true;
  const std::uint8_t lineEnd = LineEndOf(file);
  if (s.pending.Failed()) return true;
  struct stat st;
  if (fstat(s.fd, &st) != 0) {
    Note(s, DiskReadError, SystemMessage(errno));
    return true;
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (!SeeLength(s, length)) return true;
  if (from >= length) {
    count = {from, 0};
    return true;
  }
  // The holes of a sparse file are found through a descriptor of its own,
  // so that looking for them moves no offset the line reading uses; only
  // when it is the very file open (same device and inode).
  int holes = open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (holes >= 0) {
    struct stat same;
    if (fstat(holes, &same) != 0 || same.st_dev != st.st_dev || same.st_ino != st.st_ino) {
      close(holes);
      holes = -1;
    }
  }
  struct HoleFd {
    int fd;
    ~HoleFd() {
      if (fd >= 0) close(fd);
    }
  } holeFd{holes};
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
  // Where the data after the furthest hole found begins: the stretches
  // before it hold nothing to count.
  std::atomic<std::uint64_t> dataFrom{0};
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
      for (std::uint64_t at = std::max(start, std::min(end, dataFrom.load()));
           at < end && !stop.load();) {
        if (holeFd.fd >= 0) {
          // In a hole, on to the data after it (none: the file holds no more).
          const off_t data = lseek(holeFd.fd, static_cast<off_t>(at), SEEK_DATA);
          const std::uint64_t found = data >= 0                 ? static_cast<std::uint64_t>(data)
                                      : errno == ENXIO ? length
                                                       : at;
          if (found > at) {
            std::uint64_t seen = dataFrom.load();
            while (seen < found && !dataFrom.compare_exchange_weak(seen, found)) {
            }
            // The stretches wholly in the hole are not taken at all.
            const std::uint64_t skipTo = (found - from) / Stretch;
            std::uint64_t taken = next.load();
            while (taken < skipTo && !next.compare_exchange_weak(taken, skipTo)) {
            }
            if (taken < skipTo) done.fetch_add(skipTo - taken);
            at = std::min(end, found);
            continue;
          }
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(ReadSize, end - at));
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
        const std::size_t counted =
            mark ? static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - buffer.get())
                 : size;
        result.lineEnds += CountLineEndBytes(buffer.get(), counted, lineEnd);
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
  // While the threads count, a way out of the program unwinds to here
  // (look may throw it), where they are stopped and joined before it goes on.
  const UnwindOnExit unwinding;
  std::vector<std::thread> pool;
  auto joinAll = [&] {
    for (std::thread& thread : pool) thread.join();
  };
  try {
    // Made in here, so that those made before one that cannot be are stopped and joined.
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    std::unique_lock<std::mutex> hold(lock);
    while (running > 0) {
      finished.wait_for(hold, std::chrono::milliseconds(20));
      if (running == 0) break;
      hold.unlock();
      const int percent =
          static_cast<int>(std::min<std::uint64_t>(100, done.load() * 100 / stretches));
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
    Note(s, DiskReadError, SystemMessage(failure.load()));
    return true;
  }
  // Cut while counted: the count stopped short of the file's end.
  if (fstat(s.fd, &st) != 0) {
    Note(s, DiskReadError, SystemMessage(errno));
    return true;
  }
  if (!SeeLength(s, static_cast<std::uint64_t>(st.st_size))) return true;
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

IoResult InputLength(TextFile& file, std::uint64_t& length) {
  TextFileState& s = *file.state;
  length = 0;
  if (s.pending.Failed() || !CheckInput(s)) return s.pending;
  struct stat st;
  if (fstat(s.fd, &st) != 0) {
    Note(s, DiskReadError, SystemMessage(errno));
    return s.pending;
  }
  // Only asked, not read: a file found shorter here fails at its next read.
  length = static_cast<std::uint64_t>(st.st_size);
  s.longestSeen = std::max(s.longestSeen, length);
  return {};
}

IoResult FailRead(TextFile& file, std::string_view detail) {
  Note(*file.state, DiskReadError, std::string(detail));
  return file.state->pending;
}

const IoResult& IoResultOf(const TextFile& file) { return file.state->pending; }

IoResult WriteText(TextFile& file, std::string_view text) {
  TextFileState& s = *file.state;
  if (s.pending.Failed()) return s.pending;
  if (s.mode != TextFileState::Output) {
    Note(s, s.mode == TextFileState::Closed ? FileNotOpen : FileNotOpenForOutput);
    return s.pending;
  }
  IoResult written = WriteDiskOutput(*s.disk, s.name, text);
  FollowDiskOutput(s, true);
  Note(s, std::move(written));
  return s.pending;
}

IoResult WriteLineEnd(TextFile& file) { return WriteText(file, "\r\n"); }

IoResult CloseText(TextFile& file) {
  TextFileState& s = *file.state;
  if (s.pending.Failed()) return s.pending;
  if (s.mode == TextFileState::Closed) {
    if (!s.abandoned) Note(s, FileNotOpen);
    s.abandoned = false;
    return s.pending;
  }
  CloseOpenFile(s);
  return s.pending;
}

IoResult EraseText(TextFile& file) {
  TextFileState& s = *file.state;
  if (s.pending.Failed()) return s.pending;
  if (s.mode != TextFileState::Closed) {
    Note(s, AccessDenied, "file is open");
    return s.pending;
  }
  std::string path = ResolveDosName(s.name);
  if (unlink(path.c_str()) != 0) {
    int err = errno;
    Note(s, OpenErrorNumber(err, path), SystemMessage(err));
    return s.pending;
  }
  ForgetFileOnExit(path);
  return {};
}

void SetLockMode(TextFile& file, LockMode mode) { file.state->lockMode = mode; }

void RollBackUnfinishedWrite(TextFile& file) {
  std::string path = ResolveDosName(file.state->name);
  struct stat st;
  // A journal, or the first step of one never renamed into place.
  if (lstat(JournalPath(path).c_str(), &st) != 0 &&
      lstat((JournalPath(path) + ".new").c_str(), &st) != 0)
    return;
  int fd = OpenRetrying(path, O_RDWR | OutputFlags);
  if (fd < 0) return;
  // As a save would not write through a link, neither does its repair.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      flock(fd, LOCK_EX | LOCK_NB) == 0) {
    SignalDeferral whole;  // the repair is not cut off half way
    RollBackByJournal(fd, path);
  }
  close(fd);
}
