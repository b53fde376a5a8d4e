// The save's journal: its text (format 3, formats 1 and 2 of earlier
// releases read as well), reading it back with every field checked, writing
// it in two synced steps with its folder synced, and the roll-back it
// drives. Works on paths and descriptors of the file saved into.
#include "platform/files/save_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/files/file_primitives.h"
#include "platform/runtime/posix_io.h"

namespace {

// A journal's first line names its format: this release writes format 3 and
// rolls back by formats 1 and 2 (written by earlier releases, in one step
// each) as well.
constexpr std::string_view JournalStem = "REBILL JOURNAL ";
constexpr std::string_view JournalMagic1 = "REBILL JOURNAL 1\n";
constexpr std::string_view JournalMagic2 = "REBILL JOURNAL 2\n";
constexpr std::string_view JournalMagic3 = "REBILL JOURNAL 3\n";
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
  std::snprintf(line, sizeof line, "\nend %016llx\n",
                static_cast<unsigned long long>(Checksum(text)));
  return line;
}
// "\nend ", 16 hex digits, "\n".
constexpr std::size_t EndLineSize = 22;

// Reads a journal's fields in their order; the first thing found wrong is
// kept as the reason, and every read after it fails.
class JournalFields {
 public:
  explicit JournalFields(std::string_view text) : text_(text) {}

  // "<word>", count numbers each after a blank, and a line end; every number
  // decimal digits of a value from 0 to limit.
  bool Numbers(std::string_view word, std::uint64_t* values, int count, std::uint64_t limit) {
    if (!ok_) return false;
    if (text_.substr(pos_, word.size()) != word)
      return Fail("its \"" + std::string(word) + "\" line is missing");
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
    if (size > text_.size() - pos_)
      return Fail("its " + std::string(word) + " of " + std::to_string(size) +
                  " bytes is longer than the journal");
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
  static std::string Unreadable(std::string_view word) {
    return "its \"" + std::string(word) + "\" line cannot be read";
  }

  // A decimal number no greater than limit; a negative one, one too large
  // for the file system, or anything else, is a reason to refuse.
  bool Decimal(std::string_view token, std::uint64_t limit, std::uint64_t& value,
               std::string_view word) {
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
      if (value > (limit - digit) / 10)
        return Fail("its " + std::string(word) + " " + shown + " is out of range");
      value = value * 10 + digit;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool ok_ = true;
  std::string why_;
};

}  // namespace

std::string JournalPath(const std::string& path) { return path + ".journal"; }

std::string SealedJournal(std::string_view body) { return std::string(body) + EndLine(body); }

std::string JournalFirstStep(const Journal& j) {
  std::string text(JournalMagic3);
  text += "length " + std::to_string(j.length) + "\n";
  text += "before " + std::to_string(j.before.size()) + "\n" + j.before;
  text += "tail " + std::to_string(j.tail.size()) + "\n" + j.tail;
  return SealedJournal(text);
}

std::string JournalText(const Journal& j) {
  return JournalFirstStep(j) + std::string(JournalBegunLine);
}

JournalState ReadJournal(std::string_view text, Journal& j, std::string& why) {
  // Format 3 keeps its second step apart: without it, and with the first
  // whole, the save never began.
  const bool third = text.substr(0, JournalMagic3.size()) == JournalMagic3;
  bool begun = true;
  std::string_view sealed = text;
  if (third) {
    begun = text.size() >= JournalBegunLine.size() &&
            text.substr(text.size() - JournalBegunLine.size()) == JournalBegunLine;
    if (begun) sealed.remove_suffix(JournalBegunLine.size());
  }
  const std::string_view body =
      sealed.substr(0, sealed.size() - std::min(sealed.size(), EndLineSize));
  if (sealed.size() < EndLineSize || sealed.substr(body.size()) != EndLine(body)) {
    why = text.empty() ? "it is empty"
                       : "it is damaged or cut short (its last line does not close it)";
    return JournalState::Refused;
  }

  JournalFields fields(body);
  const std::uint64_t maxLength = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::uint64_t length = 0, before = 0, tail = 0;
  j.namesFile = false;
  if (third || body.substr(0, JournalMagic2.size()) == JournalMagic2) {
    fields = JournalFields(body.substr(JournalMagic2.size()));
    fields.Numbers("length", &length, 1, maxLength);
    fields.Numbers("before", &before, 1, JournalBeforeBytes);
    fields.Bytes(before, j.before, "before");
  } else if (body.substr(0, JournalMagic1.size()) == JournalMagic1) {
    // Format 1 names the file by its device and inode numbers: it is acted
    // on only where they are the file's (RollBackByJournal).
    fields = JournalFields(body.substr(JournalMagic1.size()));
    std::uint64_t file[2] = {0, 0};
    fields.Numbers("file", file, 2, std::numeric_limits<std::uint64_t>::max());
    fields.Numbers("length", &length, 1, maxLength);
    j.namesFile = true;
    j.device = file[0];
    j.inode = file[1];
  } else if (body.substr(0, JournalStem.size()) == JournalStem) {
    const std::string_view first = body.substr(0, std::min(body.find('\n'), std::size_t{40}));
    fields.Fail("it is of a format this release does not know (" + std::string(first) + ")");
  } else {
    fields.Fail("it is not a journal of this program");
  }
  fields.Numbers("tail", &tail, 1, DosBlock);
  fields.Bytes(tail, j.tail, "tail");
  if (fields.Finished() && before > length)
    fields.Fail("it keeps more bytes before its length than the length");
  // Every save keeps min(length, 64) bytes before its length: fewer would
  // let the journal cut a file it was never written for.
  if (fields.Finished() && !j.namesFile &&
      before < std::min<std::uint64_t>(length, JournalBeforeBytes))
    fields.Fail("it keeps " + std::to_string(before) + " bytes before its length " +
                std::to_string(length) + ", not " +
                std::to_string(std::min<std::uint64_t>(length, JournalBeforeBytes)));
  if (!fields.Finished()) {
    why = fields.Why();
    return JournalState::Refused;
  }
  j.length = length;
  return begun ? JournalState::Whole : JournalState::NeverBegan;
}

int RemoveJournal(const std::string& path) {
  if (unlink(JournalPath(path).c_str()) != 0 && errno != ENOENT) return errno;
  return SyncFolder(path);
}

RollBackResult RollBackByJournal(int fd, const std::string& path) {
  const std::string journalPath = JournalPath(path);
  // A first step never renamed into place: its save never began (and under
  // the lock nobody is writing it).
  unlink((journalPath + ".new").c_str());
  int jfd = OpenRetrying(journalPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (jfd < 0) return {};  // none (or not a file: a new journal replaces it)
  struct stat js, fs;
  std::string text;
  bool trusted = false;
  if (fstat(jfd, &js) == 0 && S_ISREG(js.st_mode) && fstat(fd, &fs) == 0) {
    trusted =
        js.st_uid == geteuid() || js.st_uid == fs.st_uid || (fs.st_mode & (S_IWGRP | S_IWOTH)) != 0;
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
    case JournalState::NeverBegan:
      // The save it was written for never touched the file.
      return {RemoveJournal(path), {}};
    case JournalState::Refused:
      return {0, why};
    case JournalState::Whole:
      break;
  }
  if (j.namesFile && (j.device != static_cast<std::uint64_t>(fs.st_dev) ||
                      j.inode != static_cast<std::uint64_t>(fs.st_ino))) {
    return {0, "it names device " + std::to_string(j.device) + ", inode " +
                   std::to_string(j.inode) + ", not the file's (device " +
                   std::to_string(fs.st_dev) + ", inode " + std::to_string(fs.st_ino) + ")"};
  }
  const std::uint64_t size = static_cast<std::uint64_t>(fs.st_size);
  if (j.length > size) {
    return {0, "its length " + std::to_string(j.length) + " is beyond the file's " +
                   std::to_string(size) + " bytes"};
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
      return {0, "the bytes before its length " + std::to_string(j.length) +
                     " are not those of the file it was written for"};
    }
  }
  if (int err = PutBack(fd, length, j.tail); err != 0) return {err, {}};
  if (fsync(fd) != 0 && errno != EINVAL) return {errno, {}};
  return {RemoveJournal(path), {}};
}

std::string RefusedJournal(const std::string& path, const std::string& why) {
  return "journal " + JournalPath(path) + " refused: " + why +
         "; nothing was rolled back: check the file, then delete the journal";
}

int WriteJournal(int fileFd, const std::string& path, off_t keepLength,
                 const std::string& cutTail) {
  struct stat st;
  if (fstat(fileFd, &st) != 0) return errno;
  Journal j;
  j.length = static_cast<std::uint64_t>(keepLength);
  j.tail = cutTail;
  j.before.resize(static_cast<std::size_t>(std::min<off_t>(keepLength, JournalBeforeBytes)));
  if (!j.before.empty()) {
    ssize_t n;
    const off_t from = keepLength - static_cast<off_t>(j.before.size());
    while ((n = pread(fileFd, j.before.data(), j.before.size(), from)) < 0 && errno == EINTR) {
    }
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) != j.before.size()) return EIO;
  }
  const std::string first = JournalFirstStep(j);
  const std::string journalPath = JournalPath(path);
  // The first step is written under a name of its own and renamed into
  // place once on disk, so that a journal under its name always holds it
  // whole, whenever the program is killed.
  const std::string firstPath = journalPath + ".new";
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = OpenRetrying(firstPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      0600);
    // Under the lock, whatever stands under that name is stale.
    if (fd < 0 && errno == EEXIST && attempt == 0) unlink(firstPath.c_str());
  }
  if (fd < 0) return errno;
  // Whoever may write the file may have to roll it back.
  fchmod(fd, st.st_mode & 0666);
  // The first step on disk before the second is written: a journal with the
  // first alone then belongs to a save that never began.
  int err = WriteAll(fd, first.data(), first.size());
  if (err == 0 && fsync(fd) != 0 && errno != EINVAL) err = errno;
  bool named = false;
  if (err == 0) {
    named = rename(firstPath.c_str(), journalPath.c_str()) == 0;
    if (!named) err = errno;
  }
  if (err == 0) err = WriteAll(fd, JournalBegunLine.data(), JournalBegunLine.size());
  if (err == 0 && fsync(fd) != 0 && errno != EINVAL) err = errno;
  close(fd);
  if (err == 0) err = SyncFolder(path);
  if (err != 0) {
    unlink((named ? journalPath : firstPath).c_str());
    return err;
  }
  return 0;
}
