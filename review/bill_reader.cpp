// The page buffer and the bill reader. Positions are byte offsets into the
// billing file and 1-based line numbers of it (buffer line k is file line k).
//
// The reader keeps no bill text. The current bill is known by where its
// first line and line BillEnd start; the bill after it begins just after
// line BillEnd. Everything else is read from the file when needed, by one
// walker that goes forward through the lines a block at a time:
// - ReadNextBill begins the bill at line BillEnd (or the file's first line)
//   and walks its first block; its end, the next marker line, is walked to
//   only when something needs it (BillEnd, the next bill, a line past those
//   walked), so that a bill's first page costs the same whatever its length;
//   a bill that ran to the file's end is walked on from its last line once
//   the file has grown (FollowGrowth), before anything looks past it, so
//   that the bills are those of a fresh read;
// - ReadPreviousBill reads the file backwards, a block at a time, from the
//   current bill's first line to the last marker line before it (a NUL in
//   column 1 or 2 of a line), and counts the CRs it passes, which gives
//   that line's number: nothing is walked forward;
// - the page buffer's lines come through a cache of 32 lines, filled by a
//   walk from where the last fill ended or from the nearest of a bounded set
//   of line offsets of the current bill (every stride-th line, the stride
//   doubling whenever the set is full), or for lines near the bill's end
//   from line BillEnd counted back through the block's marks; lines the
//   block holds and its marks show are taken from it without a walk;
// - FindText and FindBillOnward search each block, not its lines: a mask of
//   the places where a text's first and last characters stand at their
//   distance and of the NULs (which a text may span, and which mark bills),
//   with the CRs counted for the line numbers; a line's start is worked out
//   only at such a place, and only those lines are compared in full. The
//   bill found is then walked to its end. FindText searches from the next
//   bill to the file's end, then from the first bill through the current
//   one; backwards, the bills before the current one, then those after it,
//   keeping the last bill found in each, and the current one last;
// - ReadLastBill counts the CRs from the current bill to the file's end (or
//   its first 26) with a few threads, and finds the last marker line back
//   from the file's last line as ReadPreviousBill does; CountBills walks the
//   whole file counting marker lines, passing lines without a NUL by their
//   masks.
//
// The long reads look for Ctrl-C before every block, and the stoppable ones
// (going back, finding) report their progress there; a stopped one changes
// nothing, as the new bill is only set once it is known whole.
//
// A walk works on whole lines of a block: a line that a block cuts is read
// again at the start of the next block, and a line longer than a block is
// followed through the blocks after it; a bill's line that a block cuts is
// read again together with the bill's start (when that is at most a quarter
// block before it), so that the bill's first page
// comes from the same block. The block last read stays for the next walk,
// with its masks. Line ends are found through a bit mask (one bit per byte,
// built 16 or, with AVX2, 32 bytes at a time, only as far as the walks go,
// and once per block); a mask of the NULs lets
// the walk for the next marker line pass every line without one at once.
//
// The line rules are those of ReadLine: a CR ends a line, an LF right after
// it belongs to the line end, the first 26 ends the file.
#include "review/bill_reader.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/line_stops.h"
#include "platform/runtime.h"

BillReader Reader;

namespace {

constexpr std::size_t BlockSize = 256 * 1024;
// Room after a block for the 16-byte loads that run past its last byte; a
// whole page, as the buffer is allocated in pages.
constexpr std::size_t BlockSlack = 4096;
constexpr std::size_t BlockWords = BlockSize / 64;
// What ReadLine keeps of a line.
constexpr std::size_t HeadLength = 255;
constexpr std::int64_t CacheLines = 32;
// Lines kept in the cache before the one asked for, for scrolling up.
constexpr std::int64_t CacheLead = 8;
constexpr std::size_t MaxLineOffsets = 4096;
constexpr std::int64_t FirstStride = 64;

constexpr std::uint8_t LineFeed = 10;

using BufferLineBytes = std::array<std::uint8_t, PageColumns>;

constexpr std::uint8_t Fold(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c; }
constexpr bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A text to find, its letters folded to lower case.
struct Pattern {
  std::string folded;
  // For the masks: a byte b stands for text character c when (b | orBits) == target.
  std::uint8_t firstOr, firstTarget, lastOr, lastTarget;

  explicit Pattern(std::string_view text) {
    for (char c : text) folded += static_cast<char>(Fold(static_cast<std::uint8_t>(c)));
    auto first = static_cast<std::uint8_t>(folded.front());
    auto last = static_cast<std::uint8_t>(folded.back());
    firstOr = IsLetter(first) ? 0x20 : 0;
    firstTarget = first;
    lastOr = IsLetter(last) ? 0x20 : 0;
    lastTarget = last;
  }
};

// True when the non-NUL characters of the first `length` bytes of a line hold the text.
bool ColumnsHoldText(const std::uint8_t* head, std::size_t length, const Pattern& pattern) {
  char columns[PageColumns];
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length && i < PageColumns; ++i) {
    if (head[i] != 0) columns[kept++] = static_cast<char>(Fold(head[i]));
  }
  return std::string_view(columns, kept).find(pattern.folded) != std::string_view::npos;
}

// True when the first `length` bytes of a line (up to its line end, at most
// 80) hold one of the texts.
bool ColumnsHoldAny(const std::uint8_t* head, std::size_t length, const std::vector<Pattern>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const Pattern& pattern) { return ColumnsHoldText(head, length, pattern); });
}

// The texts that some line can hold, as patterns: one of 1 to 80
// characters with no NUL (the comparison leaves NULs out), CR or 26 (which
// no line holds).
std::vector<Pattern> SearchPatterns(const std::vector<std::string>& texts) {
  std::vector<Pattern> patterns;
  for (const std::string& text : texts) {
    if (text.empty() || text.size() > static_cast<std::size_t>(PageColumns)) continue;
    if (text.find_first_of(std::string_view("\0\r\x1a", 3)) != std::string::npos) continue;
    patterns.emplace_back(text);
  }
  return patterns;
}

// Patterns a marking pass takes at once.
constexpr std::size_t PatternsAtOnce = 8;

// The set bits of a word (the processor's own count needs a newer target than the build's).
inline int BitCount(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// What MarkTextPlaces found in its words: whether any place is marked, and
// (with first) how many CRs there are.
struct PlaceTally {
  bool any = false;
  std::int64_t crs = 0;
};

// The places of a search in words [0, words) of at (64-byte aligned, with
// 80 bytes readable after them), a bit per byte: in cand, each NUL and each
// place where one of Count patterns' first character and its last one stand
// at their distance (the letters a to z either case), ORed into what cand
// holds unless first; in cr, with first, the CRs, and in counts how many
// there are in each word. Count is fixed, so that
// the patterns' bytes stay in registers.
template <std::size_t Count>
PlaceTally MarkTextPlacesOf(const std::uint8_t* at, std::size_t words, const Pattern* patterns, bool first,
                            std::uint64_t* cand, std::uint64_t* cr, std::uint8_t* counts) {
  PlaceTally tally;
#if defined(__SSE2__)
  __m128i firstOr[Count], firstTarget[Count], lastOr[Count], lastTarget[Count];
  std::size_t lastAt[Count];
  for (std::size_t k = 0; k < Count; ++k) {
    firstOr[k] = _mm_set1_epi8(static_cast<char>(patterns[k].firstOr));
    firstTarget[k] = _mm_set1_epi8(static_cast<char>(patterns[k].firstTarget));
    lastOr[k] = _mm_set1_epi8(static_cast<char>(patterns[k].lastOr));
    lastTarget[k] = _mm_set1_epi8(static_cast<char>(patterns[k].lastTarget));
    lastAt[k] = patterns[k].folded.size() - 1;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i crs = _mm_set1_epi8(static_cast<char>(CarriageReturn));
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint8_t* word = at + 64 * w;
    std::uint64_t candWord = first ? 0 : cand[w], crWord = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(word + 16 * i));
      __m128i hits = first ? _mm_cmpeq_epi8(x, zero) : zero;
      for (std::size_t k = 0; k < Count; ++k) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + 16 * i + lastAt[k]));
        hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(x, firstOr[k]), firstTarget[k]),
                                                _mm_cmpeq_epi8(_mm_or_si128(y, lastOr[k]), lastTarget[k])));
      }
      candWord |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * i);
      if (first) {
        crWord |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, crs))))
                  << (16 * i);
      }
    }
    cand[w] = candWord;
    tally.any |= candWord != 0;
    if (first) {
      cr[w] = crWord;
      counts[w] = static_cast<std::uint8_t>(BitCount(crWord));
      tally.crs += counts[w];
    }
  }
#else
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t candWord = first ? 0 : cand[w], crWord = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint8_t* place = at + 64 * w + i;
      bool hit = first && *place == 0;
      for (std::size_t k = 0; k < Count && !hit; ++k) {
        const Pattern& pattern = patterns[k];
        hit = (*place | pattern.firstOr) == pattern.firstTarget &&
              (place[pattern.folded.size() - 1] | pattern.lastOr) == pattern.lastTarget;
      }
      if (hit) candWord |= std::uint64_t{1} << i;
      if (first && *place == CarriageReturn) crWord |= std::uint64_t{1} << i;
    }
    cand[w] = candWord;
    tally.any |= candWord != 0;
    if (first) {
      cr[w] = crWord;
      counts[w] = static_cast<std::uint8_t>(BitCount(crWord));
      tally.crs += counts[w];
    }
  }
#endif
  return tally;
}

#if defined(REBILL_WIDE_LINE_STOPS)
// MarkTextPlacesOf 32 bytes at a time, on processors that have AVX2.
template <std::size_t Count>
__attribute__((target("avx2,popcnt"))) PlaceTally MarkTextPlacesWideOf(const std::uint8_t* at, std::size_t words,
                                                                        const Pattern* patterns, bool first,
                                                                        std::uint64_t* cand, std::uint64_t* cr, std::uint8_t* counts) {
  PlaceTally tally;
  __m256i firstOr[Count], firstTarget[Count], lastOr[Count], lastTarget[Count];
  std::size_t lastAt[Count];
  for (std::size_t k = 0; k < Count; ++k) {
    firstOr[k] = _mm256_set1_epi8(static_cast<char>(patterns[k].firstOr));
    firstTarget[k] = _mm256_set1_epi8(static_cast<char>(patterns[k].firstTarget));
    lastOr[k] = _mm256_set1_epi8(static_cast<char>(patterns[k].lastOr));
    lastTarget[k] = _mm256_set1_epi8(static_cast<char>(patterns[k].lastTarget));
    lastAt[k] = patterns[k].folded.size() - 1;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i crs = _mm256_set1_epi8(static_cast<char>(CarriageReturn));
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint8_t* word = at + 64 * w;
    std::uint64_t candWord = first ? 0 : cand[w], crWord = 0;
    for (int i = 0; i < 2; ++i) {
      const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(word + 32 * i));
      __m256i hits = first ? _mm256_cmpeq_epi8(x, zero) : zero;
      for (std::size_t k = 0; k < Count; ++k) {
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word + 32 * i + lastAt[k]));
        hits = _mm256_or_si256(
            hits, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(x, firstOr[k]), firstTarget[k]),
                                   _mm256_cmpeq_epi8(_mm256_or_si256(y, lastOr[k]), lastTarget[k])));
      }
      candWord |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hits))) << (32 * i);
      if (first) {
        crWord |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, crs))))
                  << (32 * i);
      }
    }
    cand[w] = candWord;
    tally.any |= candWord != 0;
    if (first) {
      cr[w] = crWord;
      counts[w] = static_cast<std::uint8_t>(__builtin_popcountll(crWord));
      tally.crs += counts[w];
    }
  }
  return tally;
}
#endif

bool HasWideMarks();

// MarkTextPlacesOf for 1 to PatternsAtOnce patterns (0: the NULs and CRs alone).
PlaceTally MarkTextPlaces(const std::uint8_t* at, std::size_t words, const Pattern* patterns, std::size_t count,
                          bool first, std::uint64_t* cand, std::uint64_t* cr, std::uint8_t* counts) {
  using Mark = PlaceTally (*)(const std::uint8_t*, std::size_t, const Pattern*, bool, std::uint64_t*, std::uint64_t*,
                              std::uint8_t*);
  static const Mark narrow[] = {MarkTextPlacesOf<0>, MarkTextPlacesOf<1>, MarkTextPlacesOf<2>,
                                MarkTextPlacesOf<3>, MarkTextPlacesOf<4>, MarkTextPlacesOf<5>,
                                MarkTextPlacesOf<6>, MarkTextPlacesOf<7>, MarkTextPlacesOf<8>};
  static_assert(std::size(narrow) == PatternsAtOnce + 1);
#if defined(REBILL_WIDE_LINE_STOPS)
  static const Mark wide[] = {MarkTextPlacesWideOf<0>, MarkTextPlacesWideOf<1>, MarkTextPlacesWideOf<2>,
                              MarkTextPlacesWideOf<3>, MarkTextPlacesWideOf<4>, MarkTextPlacesWideOf<5>,
                              MarkTextPlacesWideOf<6>, MarkTextPlacesWideOf<7>, MarkTextPlacesWideOf<8>};
  if (HasWideMarks()) return wide[count](at, words, patterns, first, cand, cr, counts);
#endif
  return narrow[count](at, words, patterns, first, cand, cr, counts);
}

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
WalkLine BlockLine(const std::uint8_t* b, std::uint64_t base, std::int64_t line, std::size_t start, std::size_t stop,
                   std::size_t next) {
  WalkLine l;
  l.line = line;
  l.offset = base + start;
  l.next = base + next;
  l.length = stop - start;
  l.head = b + start;
  l.marker = b[start] == 0 || (start + 1 < stop && b[start + 1] == 0);
  return l;
}

// Columns 1 to 80 of a line of length bytes at from, spaces past its end.
// Reads 80 bytes from whatever the length (the buffers have room after it).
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


#if defined(REBILL_WIDE_LINE_STOPS)
// The stop bits (CR or 26) and NUL bits of words from to to of b, 32 bytes
// at a time, on processors that have AVX2 (the build targets older ones).
__attribute__((target("avx2"))) void MarkStopsWide(const std::uint8_t* b, std::size_t from, std::size_t to,
                                                   std::uint64_t* stops, std::uint64_t* nul) {
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t w = from; w < to; ++w) {
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(b + 64 * w));
    const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(b + 64 * w + 32));
    stops[w] = LineStopBitsWide(x) | static_cast<std::uint64_t>(LineStopBitsWide(y)) << 32;
    const auto nulLow = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, zero)));
    const auto nulHigh = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(y, zero)));
    nul[w] = nulLow | static_cast<std::uint64_t>(nulHigh) << 32;
  }
}

bool HasWideMarks() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// How many bits are set in bit positions from to to - 1, and the last of them.
struct BitTally {
  std::int64_t count = 0;
  std::size_t last = 0;  // valid when count is not 0
};

template <typename Count>
[[gnu::always_inline]] inline BitTally TallyBitsWith(const std::uint64_t* bits, std::size_t from, std::size_t to,
                                                   Count count) {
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
__attribute__((target("popcnt"))) BitTally TallyBitsFast(const std::uint64_t* bits, std::size_t from, std::size_t to) {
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

// The reader's working memory, the same whatever the file or bill.
struct BillReader::Blocks {
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> bytes{static_cast<std::uint8_t*>(std::aligned_alloc(4096, BlockSize + BlockSlack))};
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

  Blocks() { std::memset(bytes.get(), 0, BlockSize + BlockSlack); }
};

namespace {

// Reads up to size bytes of the billing file from offset on (ReadBlockAt);
// the count read. A failure, or one pending on the file, ends the run.
std::size_t CheckedRead(TextFile& file, std::uint64_t offset, std::uint8_t* to, std::size_t size,
                        std::uint64_t known) {
  std::size_t n = 0;
  IoCheck(ReadBlockAt(file, offset, to, size, known, n));
  return n;
}

// The billing file's length now; a failure ends the run.
std::uint64_t CheckedLength(TextFile& file) {
  std::uint64_t length = 0;
  IoCheck(InputLength(file, length));
  return length;
}

// Reads the block from offset on into the buffer, its masks not made yet.
void LoadBlock(TextFile& file, BillReader::Blocks& blocks, std::uint64_t offset) {
  blocks.blockLength = 0;
  const std::size_t n = CheckedRead(file, offset, blocks.bytes.get(), BlockSize, blocks.known);
  blocks.known = std::max(blocks.known, offset + n);
  blocks.blockOffset = offset;
  blocks.blockLength = n;
  blocks.markedFrom = blocks.markedTo = 0;
  const void* mark = std::memchr(blocks.bytes.get(), EndOfFile, n);
  blocks.blockEndMark = mark ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - blocks.bytes.get()) : n;
}

// True when no line starts at offset: the file ends there or a 26 stands there.
bool NoLineAt(TextFile& file, const BillReader::Blocks& blocks, std::uint64_t offset) {
  std::uint8_t next = 0;
  const std::size_t n = CheckedRead(file, offset, &next, 1, blocks.known);
  return n == 0 || next == EndOfFile;
}

// How a search for texts through the file ended.
struct TextScan {
  enum class End { Found, Limit, FileEnd, Stopped };
  End end = End::FileEnd;
  LinePosition hit;          // Found: the line that holds a text
  LinePosition bill;         // Found: the last marker line at or before it (or the line searched from)
  std::int64_t markers = 0;  // the marker lines after the line searched from, up to the hit
};

// A line's first columns lie in the block with the place looked at when it
// starts at most this far before it; a block is only searched up to this
// far before its end (but the file's last), so that a text's last
// character and a line's first 80 columns are always in the block.
constexpr std::size_t ScanGuard = 128;

// Searches forward from line from (the first line of a bill) up to the line
// at offset limit or the file's end for a line whose columns 1 to 80 hold
// one of patterns, noting the marker lines passed. Nothing is walked line by
// line: the block is searched for the places where a text may stand (its
// first and last characters at their distance) and for NULs (which may
// stand inside a text, or mark a bill), and only around those is a line's
// start worked out, from the CRs, which are counted for the line numbers.
// beforeBlock, when given, is called before every block with the offset
// reached and stops the search when it returns false.
TextScan ScanForTexts(TextFile& file, BillReader::Blocks& blocks, LinePosition from, std::uint64_t limit,
                      const std::vector<Pattern>& patterns, const std::function<bool(std::uint64_t)>& beforeBlock) {
  TextScan scan;
  scan.bill = from;
  std::uint64_t pos = from.offset;      // where the search goes on
  std::int64_t line = from.line;        // the number of the line holding pos
  std::uint64_t lineStart = from.offset;  // where that line starts
  std::uint64_t compared = ~std::uint64_t{0};  // the start of the line compared last
  std::uint64_t marked = ~std::uint64_t{0};    // the start of the marker line noted last
  std::uint64_t cand[64], cr[64];
  std::uint8_t counts[64];
  bool fresh = false;  // the block was read by this search
  for (;;) {
    LookForBreakKey();
    if (beforeBlock && !beforeBlock(pos)) {
      scan.end = TextScan::End::Stopped;
      return scan;
    }
    if (pos >= limit) {
      scan.end = TextScan::End::Limit;
      return scan;
    }
    // The block holds the start of pos's line when that is near, so that its
    // first columns can be compared; a block that ended short (the file's
    // end, then) is read again, as the file may have grown.
    const std::uint64_t want = pos - lineStart <= ScanGuard ? lineStart : pos;
    const bool held = want >= blocks.blockOffset && blocks.blockLength == BlockSize &&
                      pos + ScanGuard < blocks.blockOffset + blocks.blockLength;
    if (fresh || !held) LoadBlock(file, blocks, want);
    fresh = true;
    const std::uint8_t* b = blocks.bytes.get();
    const std::uint64_t base = blocks.blockOffset;
    const std::size_t n = blocks.blockLength;
    if (pos - base >= n) return scan;  // the file ends at pos
    const std::size_t dataEnd = blocks.blockEndMark;
    const bool lastBlock = n < BlockSize || dataEnd < n;
    std::size_t scanEnd = lastBlock ? dataEnd : n - ScanGuard;
    bool atLimit = false;
    if (limit - base < scanEnd) {
      scanEnd = static_cast<std::size_t>(limit - base);
      atLimit = true;
    }
    // A CR ends the line; an LF right after it belongs to the line end.
    auto lineAfter = [&](std::size_t crAt) {
      std::size_t next = crAt + 1;
      if (next < dataEnd && b[next] == LineFeed) ++next;
      return base + next;
    };
    for (std::size_t i = static_cast<std::size_t>(pos - base); i < scanEnd;) {
      const std::size_t w0 = i >> 6;
      const std::size_t w1 = std::min((scanEnd + 63) >> 6, w0 + 64);
      PlaceTally tally;
      for (std::size_t k = 0; k < patterns.size() || k == 0; k += PatternsAtOnce) {
        const std::size_t count = std::min(PatternsAtOnce, patterns.size() - k);
        const PlaceTally part =
            MarkTextPlaces(b + 64 * w0, w1 - w0, patterns.data() + k, count, k == 0, cand, cr, counts);
        tally.any |= part.any;
        if (k == 0) tally.crs = part.crs;
      }
      // Most stretches hold no place to look at, and lie whole between i and
      // scanEnd: their CRs are counted at once, the last one gives the line start.
      if (!tally.any && (i & 63) == 0 && 64 * w1 <= scanEnd) {
        line += tally.crs;
        for (std::size_t w = w1; w-- > w0;) {
          if (cr[w - w0] != 0) {
            lineStart = lineAfter(64 * w + 63 - static_cast<std::size_t>(__builtin_clzll(cr[w - w0])));
            break;
          }
        }
        i = 64 * w1;
        continue;
      }
      // Otherwise the words without a place pass by their CR counts, and the
      // line start is worked out from the last CR only where a place needs it.
      std::size_t crWord = w1;  // the last word passed that holds a CR (w1: none)
      auto passWords = [&](std::size_t first, std::size_t last) {
        for (std::size_t w = first; w < last; ++w) {
          line += counts[w - w0];
          if (cr[w - w0] != 0) crWord = w;
        }
      };
      auto settleLineStart = [&] {
        if (crWord == w1) return;
        lineStart = lineAfter(64 * crWord + 63 - static_cast<std::size_t>(__builtin_clzll(cr[crWord - w0])));
        crWord = w1;
      };
      std::size_t next = w0;  // the first word not passed yet
      for (std::size_t w = w0; w < w1; ++w) {
        std::uint64_t valid = ~std::uint64_t{0};
        if (w == (i >> 6)) valid &= ~std::uint64_t{0} << (i & 63);
        if (scanEnd < 64 * (w + 1)) valid &= (std::uint64_t{1} << (scanEnd - 64 * w)) - 1;
        std::uint64_t places = cand[w - w0] & valid;
        if (places == 0 && valid == ~std::uint64_t{0}) continue;
        passWords(next, w);
        next = w + 1;
        settleLineStart();
        std::uint64_t ends = cr[w - w0] & valid;
        while (places != 0) {
          const int bit = __builtin_ctzll(places);
          places &= places - 1;
          const std::uint64_t before = ends & ((std::uint64_t{1} << bit) - 1);
          if (before != 0) {
            line += BitCount(before);
            lineStart = lineAfter(64 * w + 63 - static_cast<std::size_t>(__builtin_clzll(before)));
            ends &= ~before;
          }
          const std::uint64_t at = base + 64 * w + static_cast<std::size_t>(bit);
          if (at < lineStart || at - lineStart >= static_cast<std::uint64_t>(PageColumns)) continue;
          const std::size_t start = static_cast<std::size_t>(lineStart - base);
          if (b[at - base] == 0 && at - lineStart <= 1 && lineStart != marked) {
            // A marker line: a bill starts here (the line searched from starts one itself).
            marked = lineStart;
            if (lineStart != from.offset) {
              ++scan.markers;
              scan.bill = {lineStart, line};
            }
          }
          if (lineStart == compared) continue;
          compared = lineStart;
          std::size_t length = 0;
          const std::size_t most = std::min<std::size_t>(PageColumns, dataEnd - start);
          while (length < most && b[start + length] != CarriageReturn) ++length;
          if (ColumnsHoldAny(b + start, length, patterns)) {
            scan.end = TextScan::End::Found;
            scan.hit = {lineStart, line};
            return scan;
          }
        }
        if (ends != 0) {
          line += BitCount(ends);
          lineStart = lineAfter(64 * w + 63 - static_cast<std::size_t>(__builtin_clzll(ends)));
        }
      }
      passWords(next, w1);
      settleLineStart();
      i = 64 * w1;
    }
    pos = base + scanEnd;
    if (atLimit) {
      scan.end = TextScan::End::Limit;
      return scan;
    }
    if (lastBlock) return scan;
  }
}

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

  LineWalker(TextFile& file, BillReader::Blocks& blocks, LinePosition from, Lines lines = Lines::Every)
      : file_(file), blocks_(blocks), offset_(from.offset), line_(from.line),
        skipping_(lines != Lines::Every), lastLine_{from.offset, from.line - 1} {}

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
  template <typename Visit>
  bool Walk(Visit&& visit) {
    std::uint8_t* b = blocks_.bytes.get();
    bool fresh = false;  // read by this walk
    for (;;) {
      LookForBreakKey();
      if (beforeBlock && !beforeBlock(offset_)) {
        stoppedBeforeBlock_ = true;
        return true;
      }
      std::size_t start = 0;
      if (!fresh && offset_ >= blocks_.blockOffset && offset_ < blocks_.blockOffset + blocks_.blockLength) {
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
        // that an LF after them is in the block), and never the line that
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
            blocks_.blockLength = 0;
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
            blocks_.blockLength = 0;
            break;
          }
          // A line as long as the block: its LF, if any, is the next byte.
          std::uint8_t after = 0;
          if (Read(base + next, &after, 1) == 1 && after == LineFeed) ++next;
        } else if (next < n && b[next] == LineFeed) {
          ++next;
        }
        if (!Hand(visit, BlockLine(b, base, line_, start, stop, next))) return true;
        ++line_;
        start = next;
      }
    }
  }

  std::uint64_t FileEnd() const { return fileEnd_; }
  bool StoppedBeforeBlock() const { return stoppedBeforeBlock_; }
  // The last line handed over or passed (line number one before the first when none).
  LinePosition LastLine() const { return lastLine_; }

 private:
  std::size_t Read(std::uint64_t offset, std::uint8_t* to, std::size_t size) {
    std::size_t n = CheckedRead(file_, offset, to, size, blocks_.known);
    blocks_.known = std::max(blocks_.known, offset + n);
    return n;
  }

  void Load(std::uint64_t offset) { LoadBlock(file_, blocks_, offset); }

  // The stop bits (CR or 26) and NUL bits of the block's words up to and
  // including word `through`.
  void Mark(std::size_t through) {
    const std::size_t to = std::min(through + 64, BlockWords);  // a little ahead, 4 KB at a time
    std::size_t& stopsTo = blocks_.markedTo;
    if (stopsTo < to) {
#if defined(REBILL_WIDE_LINE_STOPS)
      if (HasWideMarks()) {
        MarkStopsWide(blocks_.bytes.get(), stopsTo, to, blocks_.stopBits.data(), blocks_.nulBits.data());
      } else {
        MarkWords(stopsTo, to);
      }
#else
      MarkWords(stopsTo, to);
#endif
      stopsTo = to;
    }
    marked_ = to;
  }

  // Hands a line over, keeping it as the last one.
  template <typename Visit>
  bool Hand(Visit& visit, const WalkLine& l) {
    lastLine_ = {l.offset, l.line};
    return visit(l);
  }

  void MarkWords(std::size_t from, std::size_t to) {
    const std::uint8_t* b = blocks_.bytes.get();
    std::uint64_t* stops = blocks_.stopBits.data();
    std::uint64_t* nul = blocks_.nulBits.data();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t w = from; w < to; ++w) {
      const std::uint8_t* at = b + 64 * w;
      std::uint64_t stopWord = 0, nulWord = 0;
      for (int i = 0; i < 4; ++i) {
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
        stopWord |= static_cast<std::uint64_t>(LineStopBits(x)) << (16 * i);
        nulWord |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero))))
                   << (16 * i);
      }
      stops[w] = stopWord;
      nul[w] = nulWord;
    }
#else
    for (std::size_t w = from; w < to; ++w) {
      std::uint64_t stopWord = 0, nulWord = 0;
      for (std::size_t i = 0; i < 64; ++i) {
        const std::uint8_t c = b[64 * w + i];
        if (IsLineStop(c)) stopWord |= std::uint64_t{1} << i;
        if (c == 0) nulWord |= std::uint64_t{1} << i;
      }
      stops[w] = stopWord;
      nul[w] = nulWord;
    }
#endif
  }

  // The first CR or 26 at or after from, or n when there is none before n.
  std::size_t NextStop(std::size_t from, std::size_t n) {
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
  std::size_t SkipQuietLines(const std::uint8_t* b, std::uint64_t base, std::size_t start, std::size_t n) {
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
        lastStart = before + 1 + (b[before + 1] == LineFeed ? 1 : 0);
        break;
      }
      if (v == (start >> 6)) break;
      ends = stops[--v];
    }
    lastLine_ = {base + lastStart, line_ + passed - 1};
    line_ += passed;
    std::size_t next = lastStop + 1;
    if (b[next] == LineFeed) ++next;
    return next;
  }

  enum class LongLine { Stopped, FileEnded, Passed };

  // A line that starts the block and does not end in it: its head is kept,
  // its end looked for in the blocks that follow. Passed: offset_ and line_
  // are those of the next line.
  template <typename Visit>
  LongLine WalkLongLine(std::uint8_t* b, Visit& visit) {
    std::memcpy(blocks_.head.data(), b, HeadLength);
    WalkLine l;
    l.line = line_;
    l.offset = offset_;
    l.head = blocks_.head.data();
    l.marker = b[0] == 0 || b[1] == 0;
    std::uint64_t at = offset_ + BlockSize;
    for (;;) {
      LookForBreakKey();
      if (beforeBlock && !beforeBlock(at)) {
        stoppedBeforeBlock_ = true;
        return LongLine::Stopped;
      }
      Load(at);
      const std::size_t n = blocks_.blockLength;
      const void* cr = std::memchr(b, CarriageReturn, n);
      const std::size_t crAt = cr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - b) : n;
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
          if (b[crAt + 1] == LineFeed) ++next;
        } else {
          std::uint8_t after = 0;
          if (Read(next, &after, 1) == 1 && after == LineFeed) ++next;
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

  TextFile& file_;
  BillReader::Blocks& blocks_;
  std::uint64_t offset_;  // where the next block is to start
  std::int64_t line_;     // of the next line handed over
  std::size_t marked_ = 0;      // words of the block marked so far, all masks
  std::size_t skipLimit_ = 0;  // SkipQuietLines passes line ends before this position
  bool skipping_;
  LinePosition lastLine_;
  std::uint64_t fileEnd_ = 0;
  bool stoppedBeforeBlock_ = false;
};

// The start of line target, found by counting back the line ends before end
// (the start of a later line) down to no further than low, through the stop
// bits of the block: false when the block or its marks do not hold them all.
bool LineStartBefore(const BillReader::Blocks& blocks, std::uint64_t low, LinePosition end, std::int64_t target,
                     LinePosition& found) {
  const std::uint64_t base = blocks.blockOffset;
  if (target >= end.line || end.offset <= base || end.offset > base + blocks.blockLength ||
      end.offset > base + 64 * blocks.markedTo) {
    return false;
  }
  low = std::max(low, base + 64 * blocks.markedFrom);
  if (end.offset <= low) return false;
  const std::uint8_t* b = blocks.bytes.get();
  const std::uint64_t* stops = blocks.stopBits.data();
  const std::size_t lowAt = static_cast<std::size_t>(low - base);
  const std::size_t endAt = static_cast<std::size_t>(end.offset - base);
  // The line end before line target's start is the (end.line - target + 1)th one back.
  std::int64_t wanted = end.line - target + 1;
  std::size_t w = (endAt - 1) >> 6;
  std::uint64_t word = stops[w] & (~std::uint64_t{0} >> (63 - ((endAt - 1) & 63)));
  for (;;) {
    if (w == lowAt >> 6) word &= ~std::uint64_t{0} << (lowAt & 63);
    const int count = BitCount(word);
    if (count < wanted) {
      wanted -= count;
    } else {
      for (; wanted > 1; --wanted) word &= ~(std::uint64_t{1} << (63 - __builtin_clzll(word)));
      std::size_t next = (w << 6) + 64 - static_cast<std::size_t>(__builtin_clzll(word));
      if (next < endAt && b[next] == LineFeed) ++next;
      found = {base + next, target};
      return true;
    }
    if (w == lowAt >> 6) return false;
    word = stops[--w];
  }
}

// Hands visit the lines from at on, as a walk of every line would, for as
// long as the block read last holds them and its marks show their line ends
// (a CR with the byte after it in the block), without reading anything; at
// moves on past each line handed. True when visit returned false.
template <typename Visit>
bool VisitMarkedLines(const BillReader::Blocks& blocks, LinePosition& at, Visit&& visit) {
  const std::uint64_t base = blocks.blockOffset;
  const std::size_t n = blocks.blockLength;
  if (at.offset < base || at.offset >= base + n) return false;
  const std::uint8_t* b = blocks.bytes.get();
  const std::uint64_t* stops = blocks.stopBits.data();
  std::size_t start = static_cast<std::size_t>(at.offset - base);
  if ((start >> 6) < blocks.markedFrom) return false;
  const std::size_t words = std::min(blocks.markedTo, (n + 63) / 64);
  for (;;) {
    std::size_t w = start >> 6;
    if (w >= words) return false;
    std::uint64_t word = stops[w] & (~std::uint64_t{0} << (start & 63));
    while (word == 0) {
      if (++w >= words) return false;
      word = stops[w];
    }
    const std::size_t stop = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(word));
    if (stop + 1 >= n || b[stop] != CarriageReturn) return false;
    const std::size_t next = stop + 1 + (b[stop + 1] == LineFeed ? 1 : 0);
    const bool more = visit(BlockLine(b, base, at.line, start, stop, next));
    at = {base + next, at.line + 1};
    if (!more) return true;
    start = next;
  }
}

}  // namespace

BillReader::BillReader() = default;
BillReader::~BillReader() = default;

void BillReader::Start(std::string_view name) {
  // OpenRead closes a file still open first. Its failure stays pending on
  // the file: the first read, or the caller's look at IoResultOf, meets it.
  BindName(BillingFile, name);
  static_cast<void>(OpenRead(BillingFile));
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  blocks_->known = 0;
  blocks_->blockLength = 0;
  blocks_->markedFrom = blocks_->markedTo = 0;
  TopLine = 0;
  AtFirstLine = true;
  ReadingBill = true;
  first_ = {};
  known_ = {};
  end_ = {};
  endKnown_ = false;
  after_ = 0;
  toFileEnd_ = false;
  nextLine_ = 1;
  ResetLines();
}

bool BillReader::AtEnd() {
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  EnsureEnd();
  // A bill that ran to the file's end goes on into what was appended since.
  FollowGrowth();
  const Blocks& blocks = *blocks_;
  // A byte after the bill in the block read last answers at once.
  if (after_ >= blocks.blockOffset && after_ < blocks.blockOffset + blocks.blockLength) {
    return blocks.bytes.get()[after_ - blocks.blockOffset] == EndOfFile;
  }
  return NoLineAt(BillingFile, blocks, after_);
}

bool BillReader::FollowGrowth() {
  if (!toFileEnd_ || AtFirstLine || !blocks_) return false;
  // after_ is where the file ended (a 26 there ends it for good).
  if (NoLineAt(BillingFile, *blocks_, after_)) return false;
  // Read on from the bill's last line, which may have grown itself (its
  // first two characters too, which make a marker line), to the next marker
  // line or the file's new end, as a fresh read of the file would.
  const bool fromFirst = end_.offset == first_.offset;
  const Ending ending = FindBillEnd(end_, fromFirst ? first_.line : -1, false);
  const bool moved = ending.last.line != end_.line;
  // The lines before line BillEnd are as they were; the cached ones may end
  // with the former last line, which may have grown.
  blocks_->cacheFirst = 0;
  blocks_->cacheCount = 0;
  blocks_->cacheNext = {0, 0};
  SetEnd(ending.last, ending.after, ending.toFileEnd);
  return moved;
}

void BillReader::ReadNextBill() {
  if (!ReadingBill || EscPressed) {
    ReadingBill = false;
    return;
  }
  FollowGrowth();
  EnsureEnd();
  const LinePosition first = AtFirstLine ? LinePosition{} : end_;
  AtFirstLine = false;
  BeginBill(first);
  ReadingBill = false;
}

std::int64_t BillReader::BillEnd() {
  EnsureEnd();
  return end_.line;
}

std::int64_t BillReader::NextLine() {
  EnsureEnd();
  return nextLine_;
}

bool BillReader::InBill(std::int64_t line) {
  if (AtFirstLine || line < first_.line) return false;
  if (!endKnown_ && line >= known_.line) ReadBillOn(line);
  return line < (endKnown_ ? end_.line : known_.line);
}

void BillReader::EnsureEnd() {
  if (!endKnown_ && !AtFirstLine) ReadBillOn(std::numeric_limits<std::int64_t>::max());
}

void BillReader::ReadBillOn(std::int64_t line) {
  // The walk goes on from the last line known, which may be the file's last
  // (then no bill's); it stops before a block once the line before the one
  // it reached, the last it passed, lies past line.
  bool stopped = false;
  std::function<bool(std::uint64_t)> beforeBlock;
  LinePosition passed = known_;
  const bool bounded = line != std::numeric_limits<std::int64_t>::max();
  const Ending ending = FindBillEnd(
      known_, first_.line, known_.offset == first_.offset,
      bounded ? std::function<bool(std::uint64_t)>([&](std::uint64_t) { return passed.line <= line; })
              : std::function<bool(std::uint64_t)>(),
      &stopped, &passed);
  if (stopped) {
    known_ = passed;
    return;
  }
  SetEnd(ending.last, ending.after, ending.toFileEnd);
}

namespace {

// The masks of one 64-byte word of a block: its NULs, CRs and LFs.
struct WordMasks {
  std::uint64_t nul = 0, cr = 0, lf = 0;
};

WordMasks MasksOfWord(const std::uint8_t* at) {
  WordMasks m;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi8(static_cast<char>(CarriageReturn));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(LineFeed));
  for (int i = 0; i < 4; ++i) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
    const int shift = 16 * i;
    m.nul |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)))) << shift;
    m.cr |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, cr)))) << shift;
    m.lf |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)))) << shift;
  }
#else
  for (int i = 0; i < 64; ++i) {
    if (at[i] == 0) m.nul |= std::uint64_t{1} << i;
    if (at[i] == CarriageReturn) m.cr |= std::uint64_t{1} << i;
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

BillReader::MarkerBack BillReader::FindMarkerBack(std::uint64_t high, std::uint64_t low,
                                                  const std::function<bool(int percent)>& progress) {
  Blocks& blocks = *blocks_;
  std::uint8_t* b = blocks.bytes.get();
  // The last line before high whose column 1 or 2 is NUL, found block by
  // block backwards. Only a NUL right after a line end (or one after it) can
  // stand there, so the words with no NUL, and the NULs with no CR or LF in
  // the three bytes before them (a run of NULs inside a line), are passed by
  // their masks; the few NULs left are tested one by one. The CRs passed
  // count the lines from there to high.
  MarkerBack marker;
  const std::uint64_t top = high;
  while (!marker.found && high > low) {
    LookForBreakKey();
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
    if (CheckedRead(BillingFile, from, b, size, blocks.known) != size) IoCheck(FailRead(BillingFile, "the file was cut short while open"));
    // The file read forward ended at its first 26: one here now is a change.
    if (std::memchr(b + (bottomAt - from), EndOfFile, static_cast<std::size_t>(high - bottomAt)) != nullptr) {
      IoCheck(FailRead(BillingFile, "the file changed while open"));
    }
    auto byte = [&](std::uint64_t at) { return b[at - from]; };
    auto startsLine = [&](std::uint64_t at) {
      return at == 0 || byte(at - 1) == CarriageReturn ||
             (at >= 2 && byte(at - 1) == LineFeed && byte(at - 2) == CarriageReturn);
    };
    const std::size_t bottom = static_cast<std::size_t>(bottomAt - from);
    std::size_t w = (size - 1) >> 6;
    WordMasks word = MasksOfWord(b + 64 * w);
    for (;;) {
      const WordMasks below = w > 0 ? MasksOfWord(b + 64 * (w - 1)) : WordMasks{};
      const std::size_t base = 64 * w;
      const std::uint64_t inBlock = BitRange(std::max(base, bottom) - base, std::min(base + 64, size) - base);
      const std::uint64_t crs = word.cr & inBlock;
      std::uint64_t near = word.nul & inBlock;
      if (near != 0) {
        // A CR or LF one or two bytes before.
        const std::uint64_t before = (word.cr << 1) | (below.cr >> 63) | (word.lf << 1) | (below.lf >> 63) |
                                     (word.cr << 2) | (below.cr >> 62) | (word.lf << 2) | (below.lf >> 62);
        std::uint64_t candidates = near & before;
        if (from == 0 && w == 0) candidates |= near & 3;  // the file's first line
        while (candidates != 0) {
          const std::size_t bit = 63 - static_cast<std::size_t>(__builtin_clzll(candidates));
          const std::uint64_t at = from + base + bit;
          std::uint64_t lineStart = at + 1;  // none
          if (startsLine(at)) {
            lineStart = at;
          } else if (byte(at - 1) != CarriageReturn && startsLine(at - 1)) {
            lineStart = at - 1;
          }
          if (lineStart <= at && lineStart >= low) {
            marker.start = lineStart;
            // Its line's CRs stand at or after the NUL.
            marker.lineEnds += BitCount(crs & (~std::uint64_t{0} << bit));
            marker.found = true;
            break;
          }
          candidates &= ~(std::uint64_t{1} << bit);
        }
        if (marker.found) break;
      }
      marker.lineEnds += BitCount(crs);
      if (base <= bottom) break;
      --w;
      word = below;
    }
    high = bottomAt;
  }
  return marker;
}

bool BillReader::ReadPreviousBill(const std::function<bool(int percent)>& progress) {
  if (first_.offset == 0 || !blocks_) return false;
  Blocks& blocks = *blocks_;
  const LinePosition current = first_;
  // No marker line before it: the file's first line starts the first bill whatever it holds.
  const MarkerBack marker = FindMarkerBack(current.offset, 0, progress);
  if (marker.stopped) return false;
  const std::uint64_t start = marker.found ? marker.start : 0;
  const std::int64_t lineEnds = marker.lineEnds;
  // Its line number, from the lines counted; the first line starts the first
  // bill whatever it holds.
  const std::int64_t firstLine = current.line - lineEnds;
  if (firstLine < 1 || (start == 0 && firstLine != 1)) {
    IoCheck(FailRead(BillingFile, "the file changed while open"));
  }
  // The bill runs up to the current one; the lines after it begin after its
  // first line (read on to its end, which a line of gigabytes takes long to reach).
  std::uint64_t after = 0;
  LineWalker walker(BillingFile, blocks, current);
  const int reached = static_cast<int>((current.offset - start) * 100 / current.offset);
  if (progress) walker.beforeBlock = [&](std::uint64_t) { return progress(reached); };
  const bool ended = walker.Walk([&](const WalkLine& l) {
    after = l.next;
    return false;
  });
  if (walker.StoppedBeforeBlock()) return false;
  if (!ended) after = walker.FileEnd();
  SetBill({start, firstLine}, current, after, false);
  return true;
}

FindOutcome BillReader::FindText(std::string_view text, std::int64_t& foundLine,
                                 const std::function<bool(int percent)>& progress, bool backwards) {
  foundLine = 0;
  // Nothing longer than the 80 columns can stand in them.
  if (text.empty() || text.size() > static_cast<std::size_t>(PageColumns)) return FindOutcome::NotFound;
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  // The bills after the current one begin where a fresh read puts them.
  FollowGrowth();
  const std::vector<Pattern> patterns = SearchPatterns({std::string(text)});
  if (patterns.empty()) return FindOutcome::NotFound;
  Blocks& blocks = *blocks_;
  EnsureEnd();
  const std::uint64_t length = CheckedLength(BillingFile);
  // Forwards: from the next bill to the file's end, then from the first bill
  // through the current one. Backwards: from the first bill up to the
  // current one, then from the next bill to the file's end, then the current
  // one. Either way the whole file, the current bill last.
  const std::uint64_t ahead = length > end_.offset ? length - end_.offset : 0;
  const std::uint64_t total = ahead + end_.offset;
  std::uint64_t done = 0;  // bytes of the earlier parts
  std::uint64_t partStart = backwards ? 0 : end_.offset;
  auto report = [&](std::uint64_t offset) {
    if (!progress) return true;
    std::uint64_t searched = done + (offset > partStart ? offset - partStart : 0);
    int percent = total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(100, searched * 100 / total));
    return progress(percent);
  };

  // The bill found, the line in it, and where the bill ends.
  struct Match {
    LinePosition bill;
    std::int64_t line = 0;
    LinePosition near;  // a line a block or two before it
    LinePosition end;
    std::uint64_t after = 0;
    bool toFileEnd = false;
  };
  // One part: its first line starts a bill; stops at limit (an offset) or the
  // file's end. Once the text is found, the bill's end is walked to.
  auto searchPart = [&](LinePosition from, std::uint64_t limit, Match& match) {
    const TextScan scan = ScanForTexts(BillingFile, blocks, from, limit, patterns, report);
    if (scan.end == TextScan::End::Stopped) return FindOutcome::Stopped;
    if (scan.end != TextScan::End::Found) return FindOutcome::NotFound;
    const BillEnding ending = EndOfBillFound(scan.hit, report);
    if (ending.stopped) return FindOutcome::Stopped;
    if (!ending.found) return FindOutcome::NotFound;
    match.bill = scan.bill;
    match.line = scan.hit.line;
    match.near = scan.hit;
    match.end = ending.last;
    match.after = ending.after;
    match.toFileEnd = ending.toFileEnd;
    return FindOutcome::Found;
  };

  // The last bill of a part that holds the text: each bill found, the
  // search goes on from the bill after it.
  auto searchPartToLast = [&](LinePosition from, std::uint64_t limit, Match& found) {
    FindOutcome result = FindOutcome::NotFound;
    for (;;) {
      Match next;
      const FindOutcome outcome = searchPart(from, limit, next);
      if (outcome == FindOutcome::Stopped) return outcome;
      if (outcome == FindOutcome::NotFound) return result;
      found = next;
      result = FindOutcome::Found;
      if (next.toFileEnd || next.end.offset >= limit || next.end.offset <= from.offset) return result;
      from = next.end;
    }
  };

  Match match;
  FindOutcome outcome = FindOutcome::NotFound;
  if (!backwards) {
    outcome = searchPart(end_, ~std::uint64_t{0}, match);
    if (outcome == FindOutcome::NotFound) {
      done = ahead;
      partStart = 0;
      match = Match{};
      outcome = searchPart(LinePosition{}, end_.offset, match);
    }
  } else {
    if (first_.offset > 0) outcome = searchPartToLast(LinePosition{}, first_.offset, match);
    if (outcome == FindOutcome::NotFound) {
      done = first_.offset;
      partStart = end_.offset;
      match = Match{};
      outcome = searchPartToLast(end_, ~std::uint64_t{0}, match);
    }
    if (outcome == FindOutcome::NotFound) {
      done = first_.offset + ahead;
      partStart = first_.offset;
      match = Match{};
      outcome = searchPart(first_, end_.offset, match);
    }
  }
  if (outcome != FindOutcome::Found) return outcome;
  SetBill(match.bill, match.end, match.after, match.toFileEnd);
  // The view starts near the line found: its lines are walked from there.
  hint_ = match.near;
  foundLine = match.line;
  return FindOutcome::Found;
}

BillReader::BillEnding BillReader::EndOfBillFound(LinePosition hit,
                                                  const std::function<bool(std::uint64_t)>& beforeBlock) {
  // The bill runs on to the line before the next marker line; the file's
  // last line belongs to no bill, and a text there is not found.
  BillEnding ending;
  const Ending walked = FindBillEnd(hit, hit.line, false, beforeBlock, &ending.stopped);
  if (ending.stopped) return ending;
  ending.found = !(walked.toFileEnd && walked.last.offset == hit.offset);
  ending.last = walked.last;
  ending.after = walked.after;
  ending.toFileEnd = walked.toFileEnd;
  return ending;
}

bool BillReader::FindBillOnward(const std::vector<std::string>& texts, bool fromCurrent, std::int64_t& passed) {
  if (AtFirstLine || !blocks_) return false;
  const std::vector<Pattern> patterns = SearchPatterns(texts);
  if (patterns.empty()) return false;
  FollowGrowth();
  EnsureEnd();
  // From the next bill: its first line is line BillEnd.
  const LinePosition from = fromCurrent ? first_ : end_;
  const TextScan scan = ScanForTexts(BillingFile, *blocks_, from, ~std::uint64_t{0}, patterns, {});
  if (scan.end != TextScan::End::Found) return false;
  const BillEnding ending = EndOfBillFound(scan.hit, {});
  if (!ending.found) return false;
  SetBill(scan.bill, ending.last, ending.after, ending.toFileEnd);
  hint_ = scan.hit;
  passed = scan.markers + (fromCurrent ? 0 : 1);
  return true;
}

bool ColumnsHoldText(const std::uint8_t* columns, std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(PageColumns)) return false;
  return ColumnsHoldText(columns, PageColumns, Pattern(text));
}

bool BillReader::ReadFirstBill() {
  if (AtFirstLine || first_.offset == 0) return false;
  BeginBill(LinePosition{});
  return true;
}

bool BillReader::ReadLastBill(const std::function<bool(int percent)>& progress) {
  if (AtFirstLine || !blocks_) return false;
  // A bill that ran to the file's end is read on first, as a fresh read would.
  FollowGrowth();
  if (endKnown_ && toFileEnd_) return false;
  // Where the file ends (its first 26 after the current bill's start, which
  // nothing before can hold, or its length) and how many lines lie between:
  // a count, not a walk. The last bill is then found back from there.
  LineEndCount count;
  const bool counted = CountLineEnds(BillingFile, first_.offset, count, [&](int percent) {
    LookForBreakKey();
    return !progress || progress(percent);
  });
  IoCheck(IoResultOf(BillingFile));
  if (!counted) return false;
  Blocks& blocks = *blocks_;
  blocks.known = std::max(blocks.known, count.end);
  // The file's last line, which belongs to no bill: after the last line end
  // before its last byte (a CR there, with an LF after it, ends that line).
  std::uint64_t lastStart = first_.offset;
  std::int64_t lastEnds = static_cast<std::int64_t>(count.lineEnds);
  {
    std::uint64_t high = count.end;
    std::uint8_t tail[2] = {0, 0};
    const std::uint64_t tailFrom = high >= 2 ? high - 2 : 0;
    const std::size_t got = CheckedRead(BillingFile, tailFrom, tail, static_cast<std::size_t>(high - tailFrom), blocks.known);
    if (got > 0 && tail[got - 1] == LineFeed && got == 2 && tail[0] == CarriageReturn) high -= 1;
    if (high > first_.offset) {
      std::uint8_t last = 0;
      CheckedRead(BillingFile, high - 1, &last, 1, blocks.known);
      // The line's own CR is the one line end after its start.
      if (last == CarriageReturn) {
        --high;
        --lastEnds;
      }
    }
    // Back to the CR before: the line starts after it (and an LF after it).
    std::uint8_t* b = blocks.bytes.get();
    blocks.blockLength = 0;
    blocks.markedFrom = blocks.markedTo = 0;
    while (high > first_.offset) {
      LookForBreakKey();
      const std::uint64_t from = high - first_.offset > BlockSize ? high - BlockSize : first_.offset;
      const std::size_t size = static_cast<std::size_t>(high - from);
      if (CheckedRead(BillingFile, from, b, size, blocks.known) != size) IoCheck(FailRead(BillingFile, "the file was cut short while open"));
      const void* cr = memrchr(b, CarriageReturn, size);
      if (cr != nullptr) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - b);
        lastStart = from + at + 1;
        if (at + 1 < size && b[at + 1] == LineFeed) ++lastStart;
        break;
      }
      high = from;
    }
  }
  if (lastStart <= first_.offset) return false;
  const LinePosition lastLine{lastStart, first_.line + lastEnds};
  // The last marker line after the current bill's first line and before the last line.
  const MarkerBack marker = FindMarkerBack(lastStart, first_.offset + 1, {});
  if (!marker.found) return false;
  SetBill({marker.start, lastLine.line - marker.lineEnds}, lastLine, count.end, true);
  return true;
}

bool BillReader::CountBills(std::int64_t& number, std::int64_t& total,
                            const std::function<bool(int percent)>& progress) {
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  FollowGrowth();
  const std::uint64_t length = CheckedLength(BillingFile);
  // A bill starts at the file's first line and at every marker line after
  // it, but for the file's last line.
  std::int64_t starts = 0, upToCurrent = 0;
  std::uint64_t lastStart = 0;
  LineWalker walker(BillingFile, *blocks_, LinePosition{}, LineWalker::Lines::WithNul);
  if (progress) {
    walker.beforeBlock = [&](std::uint64_t offset) {
      return progress(length == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(100, offset * 100 / length)));
    };
  }
  walker.Walk([&](const WalkLine& l) {
    if (l.marker && l.line != 1) {
      ++starts;
      if (l.offset <= first_.offset) ++upToCurrent;
      lastStart = l.offset;
    }
    return true;
  });
  if (walker.StoppedBeforeBlock()) return false;
  // The first line, which the walk hands over only when it holds a NUL.
  if (walker.LastLine().line >= 1) {
    ++starts;
    ++upToCurrent;
  }
  if (starts > 0 && lastStart == walker.LastLine().offset) {
    --starts;
    if (lastStart <= first_.offset) --upToCurrent;
  }
  number = upToCurrent;
  total = starts;
  return true;
}

void BillReader::BeginBill(LinePosition first) {
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  // The bill runs from its first line to the line before the next marker
  // line; at the file's end, to the line before the file's last. Its first
  // block is read at once, which most often holds the end as well.
  first_ = first;
  known_ = first;
  endKnown_ = false;
  toFileEnd_ = false;
  ResetLines();
  ReadBillOn(first.line);
}

BillReader::Ending BillReader::FindBillEnd(LinePosition from, std::int64_t skip, bool keep,
                                           const std::function<bool(std::uint64_t)>& beforeBlock, bool* stoppedBefore,
                                           LinePosition* passed) {
  Ending ending;
  LineWalker walker(BillingFile, *blocks_, from, LineWalker::Lines::WithNul);
  if (keep) walker.keepFrom = from.offset;
  if (beforeBlock) {
    walker.beforeBlock = [&](std::uint64_t offset) {
      if (passed != nullptr) *passed = walker.LastLine().line >= from.line ? walker.LastLine() : from;
      return beforeBlock(offset);
    };
  }
  const bool stopped = walker.Walk([&](const WalkLine& l) {
    if (l.line == skip || !l.marker) return true;
    ending.last = {l.offset, l.line};
    ending.after = l.next;
    return false;
  });
  if (stoppedBefore != nullptr) *stoppedBefore = walker.StoppedBeforeBlock();
  if (walker.StoppedBeforeBlock()) return ending;
  ending.toFileEnd = !stopped;
  if (!stopped) {
    ending.last = walker.LastLine();
    ending.after = walker.FileEnd();
    if (ending.last.line < from.line) {
      IoCheck(FailRead(BillingFile, "the file was cut short while open"));
    }
  }
  return ending;
}

void BillReader::SetBill(LinePosition first, LinePosition end, std::uint64_t after, bool toFileEnd) {
  first_ = first;
  known_ = first;
  ResetLines();
  SetEnd(end, after, toFileEnd);
}

void BillReader::SetEnd(LinePosition end, std::uint64_t after, bool toFileEnd) {
  endKnown_ = true;
  end_ = end;
  known_ = end;
  after_ = after;
  toFileEnd_ = toFileEnd;
  nextLine_ = std::max(nextLine_, end.line + 1);
  ReadLineText(end_);
}

BillReader::Place BillReader::CurrentPlace() const {
  Place place;
  place.first = first_;
  place.known = known_;
  place.end = end_;
  place.endKnown = endKnown_;
  place.after = after_;
  place.toFileEnd = toFileEnd_;
  place.nextLine = nextLine_;
  place.topLine = TopLine;
  place.atFirstLine = AtFirstLine;
  place.lineText = LineText;
  return place;
}

void BillReader::ReturnTo(const Place& place) {
  first_ = place.first;
  known_ = place.known;
  end_ = place.end;
  endKnown_ = place.endKnown;
  after_ = place.after;
  toFileEnd_ = place.toFileEnd;
  nextLine_ = place.nextLine;
  TopLine = place.topLine;
  AtFirstLine = place.atFirstLine;
  LineText = place.lineText;
  ResetLines();
}

void BillReader::ReadLineText(LinePosition line) {
  // Up to 255 bytes of the line, from the block in the buffer when it holds them.
  Blocks& blocks = *blocks_;
  const std::uint8_t* head = nullptr;
  std::size_t size = 0;
  std::uint8_t bytes[HeadLength];
  if (line.offset >= blocks.blockOffset && line.offset + HeadLength <= blocks.blockOffset + blocks.blockLength) {
    head = blocks.bytes.get() + (line.offset - blocks.blockOffset);
    size = HeadLength;
  } else {
    size = CheckedRead(BillingFile, line.offset, bytes, HeadLength, blocks.known);
    head = bytes;
  }
  std::size_t length = 0;
  while (length < size && !IsLineStop(head[length])) ++length;
  LineText.clear();
  LineText.append({reinterpret_cast<const char*>(head), length});
  PadLine();
}

void BillReader::ResetLines() {
  if (!blocks_) return;
  blocks_->cacheFirst = 0;
  blocks_->cacheCount = 0;
  blocks_->cacheNext = {0, 0};
  blocks_->lineOffsets.assign(1, first_.offset);
  blocks_->stride = FirstStride;
  hint_ = {0, 0};
}

void BillReader::FillLines(std::int64_t line) {
  Blocks& blocks = *blocks_;
  const std::int64_t billFirst = first_.line;
  // Line BillEnd, when known: its offset is checked on the way.
  const std::int64_t billEnd = endKnown_ ? end_.line : std::numeric_limits<std::int64_t>::max();
  // Lines up to the furthest read, or while the end is not known, those known to be in the bill.
  const std::int64_t readable = endKnown_ ? nextLine_ - 1 : known_.line - 1;
  const std::int64_t from = std::max(billFirst, line - CacheLead);
  const std::int64_t last = std::min(readable, from + CacheLines - 1);
  std::size_t known = std::min(static_cast<std::size_t>((from - billFirst) / blocks.stride), blocks.lineOffsets.size() - 1);
  LinePosition start{blocks.lineOffsets[known], billFirst + static_cast<std::int64_t>(known) * blocks.stride};
  // Reading on (printing, scrolling down) goes on from the lines cached last,
  // the view of a line found from a line near it.
  if (blocks.cacheNext.line > start.line && blocks.cacheNext.line <= from) start = blocks.cacheNext;
  if (hint_.line > start.line && hint_.line <= from) start = hint_;
  // Lines nearer the bill's end than where a walk could start are found back
  // from line BillEnd when the block read last holds the lines between.
  LinePosition back;
  if (endKnown_ && from - start.line > billEnd - from && LineStartBefore(blocks, start.offset, end_, from, back)) {
    start = back;
  }
  blocks.cacheFirst = from;
  blocks.cacheCount = 0;
  blocks.cacheNext = {0, 0};
  // The line whose offset is kept next.
  auto nextKept = [&] { return billFirst + static_cast<std::int64_t>(blocks.lineOffsets.size()) * blocks.stride; };
  std::int64_t kept = nextKept();
  // The lines before the first one wanted are passed at once, all but those
  // whose offset is kept next and line BillEnd, whose offset is checked.
  auto mustSee = [&](std::int64_t after) {
    std::int64_t seen = from;
    if (kept >= after) seen = std::min(seen, kept);
    if (billEnd >= after) seen = std::min(seen, billEnd);
    return seen;
  };
  auto visit = [&](const WalkLine& l) {
    // Every stride-th line's offset, as far as the walks have gone.
    if (l.line == kept) {
      if (blocks.lineOffsets.size() == MaxLineOffsets) {
        for (std::size_t i = 0; i < MaxLineOffsets / 2; ++i) blocks.lineOffsets[i] = blocks.lineOffsets[2 * i];
        blocks.lineOffsets.resize(MaxLineOffsets / 2);
        blocks.stride *= 2;
      }
      blocks.lineOffsets.push_back(l.offset);
      kept = nextKept();
    }
    if (l.line == billEnd && l.offset != end_.offset) return false;
    if (l.line >= from) {
      CopyColumns(blocks.cache[static_cast<std::size_t>(l.line - from)].data(), l.head, l.length);
      ++blocks.cacheCount;
      blocks.cacheNext = {l.next, l.line + 1};
    }
    return l.line < last;
  };
  // Lines a few before the first one wanted on are taken straight from the
  // block while it shows them; a walk goes on from where that ends.
  bool reached = from - start.line <= CacheLead && VisitMarkedLines(blocks, start, visit);
  if (!reached) {
    LineWalker walker(BillingFile, blocks, start);
    walker.passUntil = mustSee(start.line);
    reached = walker.Walk([&](const WalkLine& l) {
      const bool more = visit(l);
      walker.passUntil = mustSee(l.line + 1);
      return more;
    });
  }
  if (!reached || blocks.cacheFirst + blocks.cacheCount - 1 != last) {
    blocks.cacheCount = 0;
    blocks.cacheNext = {0, 0};
    IoCheck(FailRead(BillingFile, "the file changed while open"));
  }
}

const std::uint8_t* BillReader::BufferLine(std::int64_t line) {
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  Blocks& blocks = *blocks_;
  if (line < 1 || AtFirstLine || line < first_.line) return blocks.nulLine.data();
  // A line not known to be in the bill may lie past the lines read so far.
  if ((endKnown_ || line >= known_.line) && line >= NextLine()) return blocks.nulLine.data();
  if (line < blocks.cacheFirst || line >= blocks.cacheFirst + blocks.cacheCount) FillLines(line);
  return blocks.cache[static_cast<std::size_t>(line - blocks.cacheFirst)].data();
}

const std::uint8_t* BillReader::FirstLineColumns() {
  if (!blocks_ || AtFirstLine) return BufferLine(first_.line);
  Blocks& blocks = *blocks_;
  // The line's first 80 bytes and the byte after them lie in the block, or
  // its line end does: then no walk is needed.
  const std::uint64_t base = blocks.blockOffset;
  if (first_.offset < base || first_.offset >= base + blocks.blockLength) return BufferLine(first_.line);
  const std::uint8_t* head = blocks.bytes.get() + (first_.offset - base);
  const std::size_t room = static_cast<std::size_t>(base + blocks.blockLength - first_.offset);
  std::size_t length = 0;
  while (length < room && length < PageColumns && !IsLineStop(head[length])) ++length;
  if (length == room && room <= PageColumns) return BufferLine(first_.line);
  CopyColumns(blocks.firstLine.data(), head, length);
  return blocks.firstLine.data();
}

std::uint8_t BillReader::PageBuffer(int column, std::int64_t line) {
  if (column < 1 || column > PageColumns) return 0;
  return BufferLine(line)[column - 1];
}

void BillReader::PadLine() {
  // For a length L below 80, one space for every count from L to 85: 86 in all.
  static constexpr char Spaces[] =
      "                                                                                      ";
  static_assert(sizeof Spaces - 1 == 86);
  if (LineText.size() < 80) {
    LineText.append({Spaces, 86});
    LineText.truncate(86);
  }
}
