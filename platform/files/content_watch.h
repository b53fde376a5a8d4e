// What a reader has seen of a file open for input, so that a change of bytes
// it has read is noticed when it reads them again, however the file's length
// moved meanwhile. Internal to platform/ (the text files' positioned reads).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The hashes of the whole pages a read holds, made apart from any watch (on
// the reading thread, with no lock held): the first page wholly in the read
// and the count of them, up to Most.
struct PageHashes {
  static constexpr std::size_t Most = 128;
  std::uint64_t first = 0;
  std::size_t count = 0;
  std::uint64_t hash[Most];
};

class ContentWatch {
 public:
  // Hashes the whole pages of the read of size bytes at offset (as many as
  // PageHashes holds) into hashes, as Check would.
  static void HashPages(std::uint64_t offset, const unsigned char* bytes, std::size_t size,
                        PageHashes& hashes);
  // What a check found.
  enum Outcome {
    Unchanged = 0,
    Changed = -1,   // bytes read before are not what they were
    CutShort = -2,  // the file no longer holds bytes read before
  };

  // Forgets everything seen: a file just opened.
  void Reset();
  // Takes the file's status at a look, before and after every read. A new
  // length, inode, modification or change time, or a modification so recent
  // that a later one may have kept its time stamp, makes the pages seen
  // before due for a check again.
  void Look(const struct stat& status);
  // The read of size bytes at offset (into bytes) of the file on fd, whose
  // length is length: every page seen before in the 256 KB stretches the
  // read touches is checked again when due, and the pages it touches are
  // noted as seen. Unchanged, Changed, CutShort, or the errno of a failed
  // read of the check's own.
  // hashes, when given, is what HashPages made of this read, so that the
  // pages are not hashed again here.
  int Check(int fd, std::uint64_t length, std::uint64_t offset, const unsigned char* bytes,
            std::size_t size, const PageHashes* hashes = nullptr);
  // The end of the bytes seen so far: a file shorter than this was cut short.
  std::uint64_t SeenEnd() const { return seenEnd_; }

 private:
  // 64 pages of a stretch: a hash of each page seen, summed, and which they are.
  struct Stretch {
    std::uint64_t sum = 0;
    std::uint64_t pages = 0;
    std::uint32_t checkedAt = 0;  // the look count when last checked
  };
  // The file's last page while it is not whole: a hash of its bytes then.
  struct Tail {
    bool seen = false;
    std::uint64_t page = 0;
    std::size_t length = 0;
    std::uint64_t hash = 0;
    std::uint32_t checkedAt = 0;
  };

  int CheckTail(int fd, std::uint64_t length);
  int CheckStretch(int fd, std::uint64_t index, std::uint64_t offset, const unsigned char* bytes,
                   std::size_t size);
  int PageBytes(int fd, std::uint64_t page, std::size_t length, std::uint64_t offset,
                const unsigned char* bytes, std::size_t size, const unsigned char*& content);
  void NotePage(std::uint64_t page, const unsigned char* content);
  void NoteHash(std::uint64_t page, std::uint64_t hash);
  // Reads length bytes at start into scratch_ and compares them with what
  // the caller's read (size bytes at offset) holds of them.
  int ReadAgain(int fd, std::uint64_t start, std::size_t length, std::uint64_t offset,
                const unsigned char* bytes, std::size_t size);

  std::vector<Stretch> stretches_;
  Tail tail_;
  std::uint64_t seenEnd_ = 0;
  std::uint32_t looks_ = 0;  // raised whenever the file may have changed
  bool looked_ = false;
  bool recent_ = false;
  struct stat last_ {};
  // Made at first use and never cleared: a read fills what is compared.
  std::unique_ptr<unsigned char[]> scratch_;
};
