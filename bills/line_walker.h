// The reader's blocks and the walk through the billing file's lines: the
// block last read with the masks made of it (kept from one walk to the next),
// the line cache's memory, and the walker that goes forward through the
// lines a block at a time, as ReadLine divides them (the file's line end
// ends a line: a CR, an LF right after it belonging to the line end, or in a
// file of LF line ends an LF; the first 26 ends the file).
// Positions are file offsets and 1-based line numbers; within a block,
// offsets from its start and 64-byte words of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "bills/bill_reader.h"
#include "platform/files/line_stops.h"
#include "platform/files/read_ahead.h"
#include "platform/files/text_file.h"

inline constexpr std::size_t BlockSize = 256 * 1024;
// Room after a block for the 16-byte loads that run past its last byte; a
// whole page, as the buffer is allocated in pages.
inline constexpr std::size_t BlockSlack = 4096;
// How far past a block's last byte those loads, and the marking of its last
// word, may reach.
inline constexpr std::size_t BlockReach = 512;
static_assert(BlockReach <= BlockSlack);
inline constexpr std::size_t BlockWords = BlockSize / 64;
// What ReadLine keeps of a line.
inline constexpr std::size_t HeadLength = 255;
// Lines the line cache holds.
inline constexpr std::int64_t CacheLines = 32;
// Lines between the line offsets the reader keeps of a bill, at first.
inline constexpr std::int64_t FirstStride = 64;

// The page, the unit in which the content watch sees a file.
inline constexpr std::uint64_t PageBytes = 4096;

using BufferLineBytes = std::array<std::uint8_t, PageColumns>;

// The reader's working memory, the same whatever the file or bill.
struct BillReader::Blocks {
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<std::uint8_t, Free>;
  // A block buffer, page-aligned, with its slack cleared. The rest is not:
  // every read clears what lies past its bytes (ClearPastBlock), so that
  // pages no read fills are never touched.
  static Buffer NewBuffer() {
    Buffer buffer(static_cast<std::uint8_t*>(std::aligned_alloc(4096, BlockSize + BlockSlack)));
    std::memset(buffer.get() + BlockSize, 0, BlockSlack);
    return buffer;
  }
  Buffer bytes = NewBuffer();
  // The byte that ends the billing file's lines (LineEndOf), taken at Start;
  // every mask and scan of the blocks goes by it.
  std::uint8_t lineEnd = CarriageReturn;
  // The block last read: file bytes blockOffset .. blockOffset + blockLength - 1.
  std::uint64_t blockOffset = 0;
  std::size_t blockLength = 0;
  std::size_t blockEndMark = 0;  // where its first 26 stands, or blockLength
  // The words of the block whose stop and NUL bits are known: every walk
  // through the block uses and extends them, so that its bytes are marked once.
  std::size_t markedFrom = 0;
  std::size_t markedTo = 0;
  std::vector<std::uint64_t> stopBits = std::vector<std::uint64_t>(BlockWords + 1);
  std::vector<std::uint64_t> nulBits = std::vector<std::uint64_t>(BlockWords + 1);
  std::array<std::uint8_t, HeadLength> head{};  // of a line longer than a block
  std::uint64_t known = 0;                      // bytes of the file known to be there

  // The line cache: lines cacheFirst .. cacheFirst + cacheCount - 1.
  std::vector<BufferLineBytes> cache = std::vector<BufferLineBytes>(CacheLines);
  std::int64_t cacheFirst = 0;
  std::int64_t cacheCount = 0;
  LinePosition cacheNext{0, 0};  // the line after the cached ones (line 0: none known)
  // Where line BillFirst + i * stride starts, for i from 0.
  std::vector<std::uint64_t> lineOffsets;
  std::int64_t stride = FirstStride;

  BufferLineBytes nulLine{};
  BufferLineBytes firstLine{};  // FirstLineColumns's

  // The blocks read ahead, while the search works on the one before them:
  // their buffers, and the reads on a thread of their own (made on first use).
  std::array<Buffer, ReadAhead::Depth> aheadBytes;
  std::unique_ptr<ReadAhead> ahead;

};

// Clears the bytes after the n a read left in a block buffer, as far as the
// loads that run past a block's last byte reach.
void ClearPastBlock(std::uint8_t* buffer, std::size_t n);
// Reads up to size bytes of the billing file from offset on (ReadBlockAt);
// the count read. A failure, or one pending on the file, ends the run.
std::size_t CheckedRead(TextFile& file, std::uint64_t offset, std::uint8_t* to, std::size_t size,
                        std::uint64_t known);
// The billing file's length now; a failure ends the run.
std::uint64_t CheckedLength(TextFile& file);
// Reads the block from offset on into the buffer, its masks not made yet.
void LoadBlock(TextFile& file, BillReader::Blocks& blocks, std::uint64_t offset);
// Reads the block as LoadBlock does, leaving its blockEndMark for the caller to set.
void ReadBlock(TextFile& file, BillReader::Blocks& blocks, std::uint64_t offset);
// Keeps reading ahead, on a thread of their own, the blocks from offset next
// on (each one a page short of a block after the one before), as many at a
// time as ReadAhead takes, none from limit on; until the reads are taken or
// dropped, the file is not to be read otherwise.
void ReadBlocksAhead(TextFile& file, BillReader::Blocks& blocks, std::uint64_t next,
                     std::uint64_t limit);
// When the oldest block read ahead starts at offset, makes it the block, as
// ReadBlock(file, blocks, offset) would have read it (true); otherwise drops
// them all (false). A failure of the read ends the run, as that of ReadBlock does.
bool TakeBlockAhead(BillReader::Blocks& blocks, std::uint64_t offset);
// Waits for the blocks read ahead and drops them; a failure of a read stays
// pending on the file, for its next read to report.
void DropBlockAhead(BillReader::Blocks& blocks) noexcept;
// Where the block's first 26 at or after position from stands, or its length.
std::size_t FirstEndMark(const BillReader::Blocks& blocks, std::size_t from);
// True when no line starts at offset: the file ends there or a 26 stands there.
bool NoLineAt(TextFile& file, const BillReader::Blocks& blocks, std::uint64_t offset);

// One line as the walker hands it over.
struct WalkLine {
  std::int64_t line;
  std::uint64_t offset;      // where it starts
  std::uint64_t next;        // where the next line starts (or the file ends)
  std::uint64_t length;      // its bytes before the line end
  const std::uint8_t* head;  // its first min(length, 255) bytes
  bool marker;               // character 1 or 2 is NUL
};

// Line `line`, from start to stop (its line end) of the block at b (file
// offset base), the next line from next.
WalkLine BlockLine(const std::uint8_t* b, std::uint64_t base, std::int64_t line, std::size_t start,
                   std::size_t stop, std::size_t next);

// The bytes of the line at head before its first line end (lineEnd) or 26,
// looked for among its first `most` bytes (most when there is none); reads
// in 16-byte steps, up to 15 bytes past those (the buffers have room after them).
std::size_t LineLength(const std::uint8_t* head, std::size_t most, std::uint8_t lineEnd);
// Columns 1 to 80 of a line of length bytes at from, spaces past its end;
// reads 80 bytes from whatever the length (the buffers have room after it).
void CopyColumns(std::uint8_t* columns, const std::uint8_t* from, std::uint64_t length);

// What a walk hands each line to: a callable, by reference (neither copied
// nor kept past the walk), that returns false to stop the walk.
class LineVisit {
 public:
  template <typename Visit,
            typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Visit>, LineVisit>>>
  LineVisit(Visit&& visit)  // taken from a lambda where a walk is asked for
      : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(visit)))),
        call_([](void* callable, const WalkLine& l) -> bool {
          return (*static_cast<std::remove_reference_t<Visit>*>(callable))(l);
        }) {}
  // Hands l to the callable.
  bool operator()(const WalkLine& l) const { return call_(callable_, l); }

 private:
  void* callable_;
  bool (*call_)(void*, const WalkLine&);
};

// Walks the lines of the billing file forward from the start of a line. The
// block last read stays in the buffer, and a walk that starts within it
// begins there; but the file's end is only ever taken from a read of this
// walk, so that a file that has grown is read on.
class LineWalker {
 public:
  // Which lines a walk hands over: every one, or only those with a NUL (the
  // marker lines among them). Lines not handed over are counted all the
  // same, and the file's last line is always handed over.
  enum class Lines { Every, WithNul };

  // A walk from line from, through blocks, reading file.
  LineWalker(TextFile& file, BillReader::Blocks& blocks, LinePosition from,
             Lines lines = Lines::Every)
      : file_(file),
        blocks_(blocks),
        offset_(from.offset),
        line_(from.line),
        skipping_(lines != Lines::Every),
        lastLine_{from.offset, from.line - 1} {}

  // Called before every block with the offset reached; false stops the walk.
  std::function<bool(std::uint64_t)> beforeBlock;
  // A walk of every line passes the lines before this one at once (the
  // visitor may move it on).
  std::int64_t passUntil = 0;
  // Where the walk would have the block start when it reads a line again
  // that the block's end cut (if not too far back): the bill's first line.
  std::uint64_t keepFrom = ~std::uint64_t{0};

  // Hands each line to visit until it returns false (then true), or until
  // the file ends (then false; FileEnd says where).
  bool Walk(LineVisit visit);

  // Where the file ended, once a walk returned false.
  std::uint64_t FileEnd() const { return fileEnd_; }
  // True when beforeBlock stopped the walk.
  bool StoppedBeforeBlock() const { return stoppedBeforeBlock_; }
  // The last line handed over or passed (line number one before the first when none).
  LinePosition LastLine() const { return lastLine_; }

 private:
  enum class LongLine { Stopped, FileEnded, Passed };

  std::size_t Read(std::uint64_t offset, std::uint8_t* to, std::size_t size);
  void Load(std::uint64_t offset);
  void Mark(std::size_t through);
  bool Hand(const LineVisit& visit, const WalkLine& l);
  std::size_t NextStop(std::size_t from, std::size_t n);
  std::size_t SkipQuietLines(const std::uint8_t* b, std::uint64_t base, std::size_t start,
                             std::size_t n);
  LongLine WalkLongLine(std::uint8_t* b, const LineVisit& visit);

  TextFile& file_;
  BillReader::Blocks& blocks_;
  std::uint64_t offset_;       // where the next block is to start
  std::int64_t line_;          // of the next line handed over
  std::size_t marked_ = 0;     // words of the block marked so far, all masks
  std::size_t skipLimit_ = 0;  // SkipQuietLines passes line ends before this position
  bool skipping_;
  LinePosition lastLine_;
  std::uint64_t fileEnd_ = 0;
  bool stoppedBeforeBlock_ = false;
};
