// The reader's blocks and the walker through the billing file's lines.
// Positions are file offsets and 1-based line numbers; within the block,
// offsets from its start and the 64-byte words of its masks.
//
// A walk works on whole lines of a block: a line that a block cuts is read
// again at the start of the next block, and a line longer than a block is
// followed through the blocks after it; a bill's line that a block cuts is
// read again together with the bill's start (when that is at most a quarter
// block before it), so that the bill's first page comes from the same
// block. The block last read stays for the next walk, with its masks. Line
// ends are found through a bit mask (one bit per byte, built 16 or, with
// AVX2, 32 bytes at a time, only as far as the walks go, and once per
// block); a mask of the NULs lets the walk for the next marker line pass
// every line without one at once, and a walk of every line passes the lines
// before the one it is asked for by counting their line ends.
//
// The line rules are those of ReadLine: the file's line end (the blocks'
// lineEnd) ends a line: a CR, an LF right after it belonging to the line
// end, or in a file of LF line ends an LF alone; the first 26 ends the file.
#include "bills/line_walker.h"

#include <algorithm>

#include "bills/bit_count.h"
#include "bills/text_marks.h"
#include "platform/files/line_stops.h"
#include "platform/runtime/runtime.h"

namespace {

// How many bits are set in bit positions from to to - 1, and the last of them.
struct BitTally {
  std::int64_t count = 0;
  std::size_t last = 0;  // valid when count is not 0
};

template <typename Count>
[[gnu::always_inline]] inline BitTally TallyBitsWith(const std::uint64_t* bits, std::size_t from,
                                                     std::size_t to, Count count) {
  BitTally tally;
  if (from >= to) return tally;
  const std::size_t firstWord = from >> 6;
  const std::size_t lastWord = (to - 1) >> 6;
  const std::uint64_t firstMask = ~std::uint64_t{0} << (from & 63);
  const std::uint64_t lastMask = ~std::uint64_t{0} >> (63 - ((to - 1) & 63));
  auto word = [&](std::size_t w) {
    std::uint64_t x = bits[w];
    if (w == firstWord) x &= firstMask;
    if (w == lastWord) x &= lastMask;
    return x;
  };
  std::int64_t total = count(word(firstWord));
  if (lastWord > firstWord) {
    for (std::size_t w = firstWord + 1; w < lastWord; ++w) total += count(bits[w]);
    total += count(word(lastWord));
  }
  tally.count = total;
  if (total != 0) {
    std::size_t w = lastWord;
    while (word(w) == 0) --w;
    tally.last = (w << 6) + 63 - static_cast<std::size_t>(__builtin_clzll(word(w)));
  }
  return tally;
}

#if defined(REBILL_WIDE_LINE_STOPS)
__attribute__((target("popcnt"))) BitTally TallyBitsFast(const std::uint64_t* bits,
                                                         std::size_t from, std::size_t to) {
  return TallyBitsWith(bits, from, to, [](std::uint64_t x) { return __builtin_popcountll(x); });
}
#endif

BitTally TallyBits(const std::uint64_t* bits, std::size_t from, std::size_t to) {
#if defined(REBILL_WIDE_LINE_STOPS)
  static const bool fast = __builtin_cpu_supports("popcnt");
  if (fast) return TallyBitsFast(bits, from, to);
#endif
  return TallyBitsWith(bits, from, to, BitCount);
}

}  // namespace

std::size_t CheckedRead(TextFile& file, std::uint64_t offset, std::uint8_t* to, std::size_t size,
                        std::uint64_t known) {
  std::size_t n = 0;
  IoCheck(ReadBlockAt(file, offset, to, size, known, n));
  return n;
}

std::uint64_t CheckedLength(TextFile& file) {
  std::uint64_t length = 0;
  IoCheck(InputLength(file, length));
  return length;
}

void ClearPastBlock(std::uint8_t* buffer, std::size_t n) {
  std::memset(buffer + n, 0, std::min<std::size_t>(BlockReach, BlockSize + BlockSlack - n));
}

void ReadBlock(TextFile& file, BillReader::Blocks& blocks, std::uint64_t offset) {
  blocks.blockLength = 0;
  const std::size_t n = CheckedRead(file, offset, blocks.bytes.get(), BlockSize, blocks.known);
  ClearPastBlock(blocks.bytes.get(), n);
  blocks.known = std::max(blocks.known, offset + n);
  blocks.blockOffset = offset;
  blocks.blockLength = n;
  blocks.markedFrom = blocks.markedTo = 0;
}

std::size_t FirstEndMark(const BillReader::Blocks& blocks, std::size_t from) {
  const std::uint8_t* b = blocks.bytes.get();
  const void* mark = std::memchr(b + from, EndOfFile, blocks.blockLength - from);
  return mark ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - b)
              : blocks.blockLength;
}

void ReadBlocksAhead(TextFile& file, BillReader::Blocks& blocks, std::uint64_t next,
                     std::uint64_t limit) {
  if (!blocks.ahead) {
    blocks.ahead = std::make_unique<ReadAhead>();
    for (auto& buffer : blocks.aheadBytes) buffer = BillReader::Blocks::NewBuffer();
  }
  ReadAhead& ahead = *blocks.ahead;
  while (ahead.Running() < ReadAhead::Depth) {
    const std::uint64_t offset =
        ahead.Running() == 0 ? next : ahead.LastOffset() + BlockSize - PageBytes;
    if (offset >= limit) return;
    // A buffer no read running uses.
    std::uint8_t* free = nullptr;
    for (auto& buffer : blocks.aheadBytes) {
      if (!ahead.Uses(buffer.get())) free = buffer.get();
    }
    ahead.Start(file, offset, free, BlockSize, blocks.known);
  }
}

bool TakeBlockAhead(BillReader::Blocks& blocks, std::uint64_t offset) {
  if (!blocks.ahead || blocks.ahead->Running() == 0) return false;
  if (blocks.ahead->Offset() != offset) {
    DropBlockAhead(blocks);
    return false;
  }
  blocks.blockLength = 0;
  std::uint8_t* const read = blocks.ahead->Buffer();
  std::size_t n = 0;
  IoCheck(blocks.ahead->Finish(n));
  ClearPastBlock(read, n);
  for (auto& buffer : blocks.aheadBytes) {
    if (buffer.get() == read) std::swap(blocks.bytes, buffer);
  }
  if (n > 0) blocks.known = std::max(blocks.known, offset + n);
  blocks.blockOffset = offset;
  blocks.blockLength = n;
  blocks.markedFrom = blocks.markedTo = 0;
  return true;
}

void DropBlockAhead(BillReader::Blocks& blocks) noexcept {
  if (!blocks.ahead) return;
  while (blocks.ahead->Running() > 0) {
    const std::uint64_t offset = blocks.ahead->Offset();
    try {
      std::size_t n = 0;
      // A read past the file's end (read ahead, it may be) shows nothing of it.
      if (!blocks.ahead->Finish(n).Failed() && n > 0)
        blocks.known = std::max(blocks.known, offset + n);
    } catch (...) {
      // Not read, as if never asked for.
    }
  }
}

void LoadBlock(TextFile& file, BillReader::Blocks& blocks, std::uint64_t offset) {
  ReadBlock(file, blocks, offset);
  blocks.blockEndMark = FirstEndMark(blocks, 0);
}

bool NoLineAt(TextFile& file, const BillReader::Blocks& blocks, std::uint64_t offset) {
  std::uint8_t next = 0;
  const std::size_t n = CheckedRead(file, offset, &next, 1, blocks.known);
  return n == 0 || next == EndOfFile;
}

WalkLine BlockLine(const std::uint8_t* b, std::uint64_t base, std::int64_t line, std::size_t start,
                   std::size_t stop, std::size_t next) {
  WalkLine l;
  l.line = line;
  l.offset = base + start;
  l.next = base + next;
  l.length = stop - start;
  l.head = b + start;
  l.marker = b[start] == 0 || (start + 1 < stop && b[start + 1] == 0);
  return l;
}

std::size_t LineLength(const std::uint8_t* head, std::size_t most, std::uint8_t lineEnd) {
#if defined(__SSE2__)
  for (std::size_t i = 0; i < most; i += 16) {
    const unsigned stops =
        LineStopBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(head + i)), lineEnd);
    if (stops != 0) return std::min(most, i + static_cast<std::size_t>(__builtin_ctz(stops)));
  }
  return most;
#else
  std::size_t length = 0;
  while (length < most && !IsLineStop(head[length], lineEnd)) ++length;
  return length;
#endif
}

void CopyColumns(std::uint8_t* columns, const std::uint8_t* from, std::uint64_t length) {
  const std::size_t kept = length < PageColumns ? static_cast<std::size_t>(length) : PageColumns;
#if defined(__SSE2__)
  const __m128i spaces = _mm_set1_epi8(' ');
  const __m128i limit = _mm_set1_epi8(static_cast<char>(kept));
  __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int i = 0; i < PageColumns / 16; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
    const __m128i inLine = _mm_cmplt_epi8(index, limit);
    bytes = _mm_or_si128(_mm_and_si128(inLine, bytes), _mm_andnot_si128(inLine, spaces));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + 16 * i), bytes);
    index = _mm_add_epi8(index, _mm_set1_epi8(16));
  }
#else
  std::memcpy(columns, from, kept);
  std::memset(columns + kept, ' ', PageColumns - kept);
#endif
}

bool LineWalker::Walk(LineVisit visit) {
  std::uint8_t* b = blocks_.bytes.get();
  const int follower = LineEndFollower(blocks_.lineEnd);
  bool fresh = false;  // read by this walk
  // The next line runs past the block's end: the next round reads from its
  // start. The block stays as it is for the walks after this one, should
  // this one stop before reading.
  bool readAgain = false;
  for (;;) {
    LookForWayOut();
    if (beforeBlock && !beforeBlock(offset_)) {
      stoppedBeforeBlock_ = true;
      return true;
    }
    std::size_t start = 0;
    if (!fresh && !readAgain && offset_ >= blocks_.blockOffset &&
        offset_ < blocks_.blockOffset + blocks_.blockLength) {
      start = static_cast<std::size_t>(offset_ - blocks_.blockOffset);
    } else {
      // A line cut by the block's end is read again with what comes before
      // it from keepFrom on, once, so that the block holds that too.
      std::uint64_t from = offset_;
      if (keepFrom < offset_ && offset_ - keepFrom <= BlockSize / 4) {
        from = keepFrom;
        keepFrom = ~std::uint64_t{0};
      }
      Load(from);
      fresh = true;
      readAgain = false;
      if (blocks_.blockLength <= offset_ - from) {
        fileEnd_ = offset_;
        return false;
      }
      start = static_cast<std::size_t>(offset_ - from);
    }
    // Positions from here on are within the block.
    const std::uint64_t base = blocks_.blockOffset;
    const std::size_t n = blocks_.blockLength;
    const bool lastBlock = fresh && n < BlockSize;
    {
      const std::size_t w = start >> 6;
      if (w < blocks_.markedFrom || w > blocks_.markedTo) blocks_.markedFrom = blocks_.markedTo = w;
      marked_ = blocks_.markedTo;
    }
    skipLimit_ = 0;
    {
      // Lines are passed only while their line ends lie before n - 1 (so
      // that an LF after a CR is in the block), and never the line that
      // ends at a 26 or at the file's end, which is the file's last.
      const std::size_t dataEnd = blocks_.blockEndMark;
      skipLimit_ = dataEnd < n || lastBlock ? (dataEnd >= 2 ? dataEnd - 2 : 0) : n - 1;
    }
    for (;;) {
      if (skipping_ || passUntil > line_) start = SkipQuietLines(b, base, start, n);
      const std::size_t stop = NextStop(start, n);
      if (stop < n && b[stop] == EndOfFile) {
        // The first 26 ends the file (and the line before it).
        if (start < stop && !Hand(visit, BlockLine(b, base, line_, start, stop, stop))) return true;
        fileEnd_ = base + stop;
        return false;
      }
      if (stop == n) {
        if (lastBlock) {
          // The file's last line, ended by the file's end.
          if (start < n && !Hand(visit, BlockLine(b, base, line_, start, n, n))) return true;
          fileEnd_ = base + n;
          return false;
        }
        if (start > 0 || !fresh) {
          // The line goes on past the block: read again from its start.
          offset_ = base + start;
          fresh = false;
          readAgain = true;
          break;
        }
        const LongLine outcome = WalkLongLine(b, visit);
        if (outcome == LongLine::Stopped) return true;
        if (outcome == LongLine::FileEnded) return false;
        fresh = false;
        break;  // on from the next line, which offset_ now points at
      }
      std::size_t next = stop + 1;
      if (next == n && !lastBlock) {
        if (start > 0 || !fresh) {
          offset_ = base + start;
          fresh = false;
          readAgain = true;
          break;
        }
        // A line as long as the block: the LF after its CR, if any, is the next byte.
        std::uint8_t after = 0;
        if (follower >= 0 && Read(base + next, &after, 1) == 1 && after == follower) ++next;
      } else if (next < n && b[next] == follower) {
        ++next;
      }
      if (!Hand(visit, BlockLine(b, base, line_, start, stop, next))) return true;
      ++line_;
      start = next;
    }
  }
}

std::size_t LineWalker::Read(std::uint64_t offset, std::uint8_t* to, std::size_t size) {
  std::size_t n = CheckedRead(file_, offset, to, size, blocks_.known);
  blocks_.known = std::max(blocks_.known, offset + n);
  return n;
}

void LineWalker::Load(std::uint64_t offset) { LoadBlock(file_, blocks_, offset); }

// The stop bits (line end or 26) and NUL bits of the block's words up to and
// including word `through`.
void LineWalker::Mark(std::size_t through) {
  const std::size_t to = std::min(through + 64, BlockWords);  // a little ahead, 4 KB at a time
  std::size_t& stopsTo = blocks_.markedTo;
  if (stopsTo < to) {
    MarkStops(blocks_.bytes.get(), stopsTo, to, blocks_.stopBits.data(), blocks_.nulBits.data(),
              blocks_.lineEnd);
    stopsTo = to;
  }
  marked_ = to;
}

// Hands a line over, keeping it as the last one.
bool LineWalker::Hand(const LineVisit& visit, const WalkLine& l) {
  lastLine_ = {l.offset, l.line};
  return visit(l);
}

// The first line end or 26 at or after from, or n when there is none before n.
std::size_t LineWalker::NextStop(std::size_t from, std::size_t n) {
  const std::size_t words = (n + 63) / 64;
  std::size_t w = from >> 6;
  if (w >= words) return n;
  if (w >= marked_) Mark(w);
  std::uint64_t word = blocks_.stopBits[w] & (~std::uint64_t{0} << (from & 63));
  while (word == 0) {
    if (++w >= words) return n;
    if (w >= marked_) Mark(w);
    word = blocks_.stopBits[w];
  }
  const std::size_t at = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(word));
  return at < n ? at : n;
}

// Passes the lines from start on that nothing marks (no NUL, when only
// those with one are handed over), or that passUntil lets pass, up to
// skipLimit_, counting them by their line ends; returns the start of the
// first line not passed.
std::size_t LineWalker::SkipQuietLines(const std::uint8_t* b, std::uint64_t base, std::size_t start,
                                       std::size_t n) {
  const std::size_t limit = skipLimit_;
  if (start >= limit) return start;
  const std::size_t words = (limit + 63) / 64;
  const std::uint64_t* nul = blocks_.nulBits.data();
  const std::uint64_t* stops = blocks_.stopBits.data();
  const std::size_t firstWord = start >> 6;
  const std::uint64_t fromStart = ~std::uint64_t{0} << (start & 63);
  // The first marked place at or after start, or limit.
  std::size_t place = limit;
  if (skipping_) {
    for (std::size_t w = firstWord; w < words; ++w) {
      if (w >= marked_) Mark(w);
      std::uint64_t marks = nul[w];
      if (w == firstWord) marks &= fromStart;
      if (marks != 0) {
        place = std::min(place, (w << 6) + static_cast<std::size_t>(__builtin_ctzll(marks)));
        break;
      }
    }
  }
  // The line ends from start to place: all of them, or while passing by
  // count no more than passUntil allows.
  std::size_t lastStop = n;  // the last line end passed
  std::int64_t passed = 0;
  if (skipping_) {
    // All of them (the words up to place's are marked by now).
    const BitTally ends = TallyBits(stops, start, place);
    passed = ends.count;
    if (passed != 0) lastStop = ends.last;
  } else {
    const std::size_t placeWord = place >> 6;
    for (std::size_t w = firstWord; w <= placeWord && w < words; ++w) {
      if (w >= marked_) Mark(w);
      std::uint64_t ends = stops[w];
      if (w == firstWord) ends &= fromStart;
      if (w == placeWord) ends &= (place & 63) == 0 ? 0 : ~std::uint64_t{0} >> (64 - (place & 63));
      if (ends == 0) continue;
      // In the word where the count passUntil allows runs out, only its lowest line ends pass.
      const std::int64_t room = passUntil - line_ - passed;
      const bool done = BitCount(ends) >= room;
      if (done) {
        std::uint64_t kept = 0;
        for (std::int64_t i = 0; i < room; ++i) {
          kept |= ends & (~ends + 1);
          ends &= ends - 1;
        }
        ends = kept;
      }
      if (ends != 0) {
        passed += BitCount(ends);
        lastStop = (w << 6) + 63 - static_cast<std::size_t>(__builtin_clzll(ends));
      }
      if (done) break;
    }
  }
  if (lastStop == n) return start;
  // The last line passed starts after the line end before its own, or at start.
  std::size_t lastStart = start;
  std::size_t v = lastStop >> 6;
  std::uint64_t ends = stops[v] & ((std::uint64_t{1} << (lastStop & 63)) - 1);
  for (;;) {
    if (v == (start >> 6)) ends &= ~std::uint64_t{0} << (start & 63);
    if (ends != 0) {
      const std::size_t before = (v << 6) + 63 - static_cast<std::size_t>(__builtin_clzll(ends));
      lastStart = before + 1 + (b[before + 1] == LineEndFollower(blocks_.lineEnd) ? 1 : 0);
      break;
    }
    if (v == (start >> 6)) break;
    ends = stops[--v];
  }
  lastLine_ = {base + lastStart, line_ + passed - 1};
  line_ += passed;
  std::size_t next = lastStop + 1;
  if (b[next] == LineEndFollower(blocks_.lineEnd)) ++next;
  return next;
}

// A line that starts the block and does not end in it: its head is kept,
// its end looked for in the blocks that follow. Passed: offset_ and line_
// are those of the next line.
LineWalker::LongLine LineWalker::WalkLongLine(std::uint8_t* b, const LineVisit& visit) {
  std::memcpy(blocks_.head.data(), b, HeadLength);
  WalkLine l;
  l.line = line_;
  l.offset = offset_;
  l.head = blocks_.head.data();
  l.marker = b[0] == 0 || b[1] == 0;
  std::uint64_t at = offset_ + BlockSize;
  const std::uint8_t lineEnd = blocks_.lineEnd;
  const int follower = LineEndFollower(lineEnd);
  for (;;) {
    LookForWayOut();
    if (beforeBlock && !beforeBlock(at)) {
      stoppedBeforeBlock_ = true;
      return LongLine::Stopped;
    }
    Load(at);
    const std::size_t n = blocks_.blockLength;
    const void* cr = std::memchr(b, lineEnd, n);
    const std::size_t crAt =
        cr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - b) : n;
    const std::size_t markAt = blocks_.blockEndMark;  // Load found the block's first 26
    if (markAt < crAt || (crAt == n && n < BlockSize)) {
      // The file ends within this line.
      const std::size_t stop = std::min(markAt, n);
      l.length = at + stop - l.offset;
      l.next = at + stop;
      if (!Hand(visit, l)) return LongLine::Stopped;
      fileEnd_ = at + stop;
      return LongLine::FileEnded;
    }
    if (crAt < n) {
      l.length = at + crAt - l.offset;
      std::uint64_t next = at + crAt + 1;
      if (crAt + 1 < n) {
        if (b[crAt + 1] == follower) ++next;
      } else if (follower >= 0) {
        std::uint8_t after = 0;
        if (Read(next, &after, 1) == 1 && after == follower) ++next;
      }
      l.next = next;
      if (!Hand(visit, l)) return LongLine::Stopped;
      ++line_;
      offset_ = next;
      return LongLine::Passed;
    }
    at += n;
  }
}
