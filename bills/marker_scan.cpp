// The back-scan for marker lines, by which PgUp and End find a bill's start
// without walking forward: the file is read backwards a block at a time from
// an offset, and each block is searched from its end for the last line whose
// column 1 or 2 is NUL, the line ends passed on the way counting the lines
// back. Positions are file offsets; within a block, offsets from its start
// and its 64-byte words, whose NULs, line ends and LFs are marked a bit per
// byte (in a file of LF line ends the last two are one).
#include "bills/marker_scan.h"

#include <algorithm>
#include <cstring>

#include "bills/bill_reader.h"
#include "bills/bit_count.h"
#include "bills/line_walker.h"
#include "platform/files/line_stops.h"
#include "platform/runtime/runtime.h"

namespace {

// The masks of one 64-byte word of a block: its NULs, line ends (cr) and LFs.
struct WordMasks {
  std::uint64_t nul = 0, cr = 0, lf = 0;
};

WordMasks MasksOfWord(const std::uint8_t* at, std::uint8_t lineEnd) {
  WordMasks m;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi8(static_cast<char>(lineEnd));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(LineFeed));
  for (int i = 0; i < 4; ++i) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
    const int shift = 16 * i;
    m.nul |= static_cast<std::uint64_t>(
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero))))
             << shift;
    m.cr |=
        static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, cr))))
        << shift;
    m.lf |=
        static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf))))
        << shift;
  }
#else
  for (int i = 0; i < 64; ++i) {
    if (at[i] == 0) m.nul |= std::uint64_t{1} << i;
    if (at[i] == lineEnd) m.cr |= std::uint64_t{1} << i;
    if (at[i] == LineFeed) m.lf |= std::uint64_t{1} << i;
  }
#endif
  return m;
}

// Bits from..to - 1 of a word (from < to <= 64).
std::uint64_t BitRange(std::size_t from, std::size_t to) {
  const std::uint64_t upTo = to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  return upTo & (~std::uint64_t{0} << from);
}

}  // namespace

MarkerInBlock FindMarkerInBlock(const std::uint8_t* b, std::uint64_t from, std::size_t bottom,
                                std::size_t size, std::uint64_t low, std::uint8_t lineEnd) {
  // Only a NUL right after a line end (or one after it) can stand in column
  // 1 or 2, so the words with no NUL, and the NULs with no line end or LF in the
  // two bytes before them (a run of NULs inside a line), are passed by their
  // masks; the few NULs left are tested one by one, from the last.
  MarkerInBlock marker;
  const int follower = LineEndFollower(lineEnd);
  auto byte = [&](std::uint64_t at) { return b[at - from]; };
  auto startsLine = [&](std::uint64_t at) {
    return at == 0 || byte(at - 1) == lineEnd ||
           (at >= 2 && byte(at - 1) == follower && byte(at - 2) == lineEnd);
  };
  std::size_t w = (size - 1) >> 6;
  WordMasks word = MasksOfWord(b + 64 * w, lineEnd);
  for (;;) {
    const WordMasks below = w > 0 ? MasksOfWord(b + 64 * (w - 1), lineEnd) : WordMasks{};
    const std::size_t base = 64 * w;
    const std::uint64_t inBlock =
        BitRange(std::max(base, bottom) - base, std::min(base + 64, size) - base);
    const std::uint64_t crs = word.cr & inBlock;
    std::uint64_t near = word.nul & inBlock;
    if (near != 0) {
      // A line end or LF one or two bytes before.
      const std::uint64_t before = (word.cr << 1) | (below.cr >> 63) | (word.lf << 1) |
                                   (below.lf >> 63) | (word.cr << 2) | (below.cr >> 62) |
                                   (word.lf << 2) | (below.lf >> 62);
      std::uint64_t candidates = near & before;
      if (from == 0 && w == 0) candidates |= near & 3;  // the file's first line
      while (candidates != 0) {
        const std::size_t bit = 63 - static_cast<std::size_t>(__builtin_clzll(candidates));
        const std::uint64_t at = from + base + bit;
        std::uint64_t lineStart = at + 1;  // none
        if (startsLine(at)) {
          lineStart = at;
        } else if (byte(at - 1) != lineEnd && startsLine(at - 1)) {
          lineStart = at - 1;
        }
        if (lineStart <= at && lineStart >= low) {
          marker.start = lineStart;
          // Its line's line ends stand at or after the NUL.
          marker.lineEnds += BitCount(crs & (~std::uint64_t{0} << bit));
          marker.found = true;
          return marker;
        }
        candidates &= ~(std::uint64_t{1} << bit);
      }
    }
    marker.lineEnds += BitCount(crs);
    if (base <= bottom) break;
    --w;
    word = below;
  }
  return marker;
}

BillReader::MarkerBack BillReader::FindMarkerBack(
    std::uint64_t high, std::uint64_t low, const std::function<bool(int percent)>& progress) {
  Blocks& blocks = *blocks_;
  std::uint8_t* b = blocks.bytes.get();
  // The last line before high whose column 1 or 2 is NUL, found block by
  // block backwards (FindMarkerInBlock). The line ends passed count the
  // lines from there to high.
  MarkerBack marker;
  const std::uint64_t top = high;
  while (!marker.found && high > low) {
    LookForWayOut();
    if (progress && !progress(static_cast<int>((top - high) * 100 / (top - low)))) {
      marker.stopped = true;
      return marker;
    }
    // Three bytes before the block's lowest position tell whether a line starts there.
    const std::uint64_t span = high - low;
    const std::uint64_t bottomAt = span > BlockSize - 64 ? high - (BlockSize - 64) : low;
    const std::uint64_t from = bottomAt >= 3 ? bottomAt - 3 : 0;
    const std::size_t size = static_cast<std::size_t>(high - from);
    blocks.blockLength = 0;  // the buffer no longer holds a block for the walks
    blocks.markedFrom = blocks.markedTo = 0;
    if (CheckedRead(BillingFile, from, b, size, blocks.known) != size)
      IoCheck(FailRead(BillingFile, "the file was cut short while open"));
    ClearPastBlock(b, size);
    // The file read forward ended at its first 26: one here now is a change.
    if (std::memchr(b + (bottomAt - from), EndOfFile, static_cast<std::size_t>(high - bottomAt)) !=
        nullptr) {
      IoCheck(FailRead(BillingFile, "the file changed while open"));
    }
    const MarkerInBlock inBlock =
        FindMarkerInBlock(b, from, static_cast<std::size_t>(bottomAt - from), size, low,
                          blocks.lineEnd);
    marker.lineEnds += inBlock.lineEnds;
    if (inBlock.found) {
      marker.found = true;
      marker.start = inBlock.start;
    }
    high = bottomAt;
  }
  return marker;
}
