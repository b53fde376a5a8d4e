// The search of the billing file for the lines that hold a text, for Find
// and --find, and for the marker lines alone, for --list. Positions are
// file offsets and 1-based line numbers, and within the block read, offsets
// from its start and its 64-byte words.
//
// Nothing is walked line by line: each block is marked for the places where
// a text may stand (its first and last characters at their distance) and
// for the NULs (which a text may span, and which mark bills), with the line
// ends (the blocks' lineEnd) counted for the line numbers (text_marks.h).
// The marker lines are told from the marks themselves, a 64-byte word at a
// time: the bytes after the line ends (and after the LF that follows a CR,
// which belongs to the line end) start lines, and a NUL in the first or
// second column of one makes a marker line; they are counted, so that the
// search knows which bill the line found lies in, and their NULs are no
// places to look at. Only the words that hold a place are looked at: a
// line's start and number are worked out at each place, from the words'
// line ends, and a text is checked where it stands, a line compared in full
// only at a NUL that a text may span (--list, told of each marker line,
// looks at every NUL's line in file order instead). Each byte is looked at
// once after its read: the same pass finds the file's first 26, which ends
// the search, so the block's end mark is only settled for the walks once the
// search leaves the block. While a block is searched, the two after it are
// read on a thread of their own (line_walker.h, read_ahead.h): the search
// works on the bytes while the next ones are copied and their pages hashed
// for the content watch.
#include "bills/text_scan.h"

#include <algorithm>
#include <array>

#include "bills/bit_count.h"
#include "bills/line_walker.h"
#include "platform/files/line_stops.h"
#include "platform/runtime/runtime.h"

namespace {

// A line's first columns lie in the block with the place looked at when it
// starts at most this far before it; a block is only searched up to this
// far before its end (but the file's last), so that a text's last
// character and a line's first 80 columns are always in the block.
constexpr std::size_t ScanGuard = 128;
// How far a search goes in a block it did not read itself before it reads
// the next ones ahead.
constexpr std::size_t AheadAfter = 64 * 1024;

}  // namespace

TextScan ScanForTexts(TextFile& file, BillReader::Blocks& blocks, LinePosition from,
                      std::uint64_t limit, const std::vector<Pattern>& patterns,
                      const std::function<bool(std::uint64_t)>& beforeBlock,
                      const MarkerSeen& onMarker) {
  TextScan scan;
  scan.bill = from;
  std::uint64_t pos = from.offset;             // where the search goes on
  std::int64_t line = from.line;               // the number of the line holding pos
  std::uint64_t lineStart = from.offset;       // where that line starts
  std::uint64_t compared = ~std::uint64_t{0};  // the start of the line compared last
  std::uint64_t marked = ~std::uint64_t{0};    // the start of the marker line noted last
  // The folded first characters of the texts.
  std::array<bool, 256> startsAText{};
  for (const Pattern& pattern : patterns)
    startsAText[static_cast<std::uint8_t>(pattern.folded.front())] = true;
  // The bytes that may begin a text, either case.
  std::array<bool, 256> beginsAText{};
  for (int c = 0; c < 256; ++c)
    beginsAText[c] = startsAText[FoldCase(static_cast<std::uint8_t>(c))];
  std::uint64_t cand[64], cr[64], nul[64], follow[64];
  std::uint8_t counts[64];
  // Without onMarker the marker lines are told from the marks alone: in each
  // word, the NULs in column 1 or 2 of a line (after the line end, and its
  // follower; a column-2 one after anything but a line end or NUL), a bit
  // each, markers the marker lines' bits (one per line, in its column 1 or 2)
  // and second those in column 2. Such a NUL is no place to look at then but
  // where a text may span it from column 1.
  const bool markerBits = !onMarker;
  std::uint64_t markers[64], second[64];
  const std::uint8_t lineEnd = blocks.lineEnd;
  const int follower = LineEndFollower(lineEnd);
  bool fresh = false;  // the block was read by this search
  // The block's first 26 is only looked for as far as the search goes, by
  // the marking; whatever leaves the block behind settles it for the walks.
  const std::uint8_t* b = blocks.bytes.get();
  std::size_t unmarkedFrom = 0;  // no 26 stands in the block before this position
  bool endMarkOpen = false;      // the block's blockEndMark is not set yet
  auto settleEndMark = [&] {
    if (endMarkOpen) blocks.blockEndMark = FirstEndMark(blocks, unmarkedFrom);
    endMarkOpen = false;
  };
  // The block after a whole one is read while that one is searched; one the
  // search leaves without taking is dropped, whichever way it leaves (its
  // failure then stays pending on the file, for its next read to report).
  struct Drop {
    BillReader::Blocks& blocks;
    ~Drop() { DropBlockAhead(blocks); }
  } drop{blocks};
  auto leave = [&](TextScan::End end) {
    settleEndMark();
    scan.end = end;
    return scan;
  };
  for (;;) {
    LookForWayOut();
    if (beforeBlock && !beforeBlock(pos)) return leave(TextScan::End::Stopped);
    if (pos >= limit) return leave(TextScan::End::Limit);
    // The block holds the start of pos's line when that is near, so that its
    // first columns can be compared; a block that ended short (the file's
    // end, then) is read again, as the file may have grown.
    const std::uint64_t want = pos - lineStart <= ScanGuard ? lineStart : pos;
    const bool held = want >= blocks.blockOffset && blocks.blockLength == BlockSize &&
                      pos + ScanGuard < blocks.blockOffset + blocks.blockLength;
    // A block this search reads goes on with the read-ahead at once; in one
    // it found already read (the bill found before ends in it, most often)
    // the search starts reading ahead only once it has gone a stretch
    // without a hit, so that a run of hits close together reads nothing it
    // drops (each search leaves dropping the blocks read ahead).
    std::size_t aheadFrom = 0;
    if (fresh || !held) {
      settleEndMark();
      // From a page boundary, so that the content watch sees whole pages only
      // (it reads a page a read covers in part again).
      const std::uint64_t at = want & ~(PageBytes - 1);
      if (!TakeBlockAhead(blocks, at)) ReadBlock(file, blocks, at);
      b = blocks.bytes.get();
      // Nothing before pos holds a 26: the search came that far.
      unmarkedFrom = static_cast<std::size_t>(pos - blocks.blockOffset);
      endMarkOpen = true;
    } else {
      aheadFrom = static_cast<std::size_t>(pos - blocks.blockOffset) + AheadAfter;
    }
    fresh = true;
    const std::uint64_t base = blocks.blockOffset;
    const std::size_t n = blocks.blockLength;
    if (pos - base >= n) return leave(TextScan::End::FileEnd);  // the file ends at pos
    // Up to where the block is searched: its first 26 once the marking
    // meets one (it ends the file, and the search), else its end, or a
    // little before it when more may follow; and no further than limit.
    std::size_t dataEnd = endMarkOpen ? n : blocks.blockEndMark;
    bool lastBlock = n < BlockSize || dataEnd < n;
    std::size_t blockEnd = lastBlock ? dataEnd : n - ScanGuard;
    const std::size_t limitEnd = limit - base < n ? static_cast<std::size_t>(limit - base) : n;
    std::size_t scanEnd = std::min(blockEnd, limitEnd);
    bool aheadAsked = false;
    auto readAhead = [&] {
      aheadAsked = true;
      if (!lastBlock && limitEnd > blockEnd) {
        // The next block starts in the page that holds pos's line start then.
        ReadBlocksAhead(file, blocks, (base + blockEnd - ScanGuard) & ~(PageBytes - 1), limit);
      }
    };
    if (aheadFrom == 0) readAhead();
    // The line end ends the line; an LF right after a CR belongs to it.
    auto lineAfter = [&](std::size_t crAt) {
      std::size_t next = crAt + 1;
      if (next < dataEnd && b[next] == follower) ++next;
      return base + next;
    };
    for (std::size_t i = static_cast<std::size_t>(pos - base); i < scanEnd;) {
      if (!aheadAsked && i >= aheadFrom) readAhead();
      const std::size_t w0 = i >> 6;
      std::size_t w1 = std::min((scanEnd + 63) >> 6, w0 + 64);
      PlaceTally tally;
      for (std::size_t k = 0; k < patterns.size() || k == 0; k += PatternsAtOnce) {
        const std::size_t count = std::min(PatternsAtOnce, patterns.size() - k);
        const PlaceTally part = MarkTextPlaces(b + 64 * w0, w1 - w0, patterns.data() + k, count,
                                               k == 0, cand, cr, counts, nul, follow, lineEnd);
        tally.any |= part.any;
        tally.placeWords |= part.placeWords;
        if (k == 0) {
          tally.crs = part.crs;
          tally.endOfFile = part.endOfFile;
          tally.nulWords = part.nulWords;
        }
      }
      const std::size_t wordsMarked = w1;  // their line ends are tally.crs
      if (endMarkOpen) {
        // The words marked are free of 26s up to where they end, or the block
        // does; a 26 among them ends the file there (one in the bytes after
        // the block, left from an earlier read, does not count).
        const std::size_t markedEnd = std::min<std::size_t>(64 * w1, n);
        if (tally.endOfFile) {
          const std::size_t mark = FirstEndMark(blocks, unmarkedFrom);
          if (mark < markedEnd) {
            blocks.blockEndMark = dataEnd = mark;
            endMarkOpen = false;
            lastBlock = true;
            blockEnd = mark;
            scanEnd = std::min(blockEnd, limitEnd);
            w1 = std::min(w1, (scanEnd + 63) >> 6);
          }
        }
        unmarkedFrom = std::max(unmarkedFrom, markedEnd);
      }
      // The words that hold a NUL give the marker lines (markers), within
      // [i, scanEnd) and but the line searched from; their NULs leave cand
      // then, and a word left without a place leaves placeWords.
      const std::size_t i0 = i;
      const std::int64_t line0 = line;
      const std::uint64_t lineStart0 = lineStart;
      const std::size_t end = std::min<std::size_t>(64 * w1, scanEnd);  // the words' end
      std::int64_t markersSeen = 0;  // marker lines among the words
      std::size_t lastMarker = n;    // where the last one starts (n: none)
      // A line starts at p: after a line end (past its follower), or at the
      // line start the search knows of (whose line end may lie before the block).
      auto startsLine = [&](std::size_t p) {
        if (base + p == lineStart0) return true;
        if (p >= 1 && b[p - 1] == lineEnd && b[p] != follower) return true;
        return p >= 2 && b[p - 1] == follower && b[p - 2] == lineEnd;
      };
      std::uint64_t placeWords = tally.placeWords;  // bit w - w0 for word w
      std::uint64_t markerWords = 0;                // the words that hold a marker line's bit
      if (w1 - w0 < 64) {
        placeWords &= (std::uint64_t{1} << (w1 - w0)) - 1;
        tally.nulWords &= (std::uint64_t{1} << (w1 - w0)) - 1;
      }
      for (std::uint64_t words = markerBits ? tally.nulWords : 0; words != 0; words &= words - 1) {
        const std::size_t w = w0 + static_cast<std::size_t>(__builtin_ctzll(words));
        const std::uint64_t nuls = nul[w - w0];
        const std::size_t p0 = 64 * w;
        const std::uint64_t ends = cr[w - w0], follows = follow[w - w0];
        // Line starts: after each line end, or after its follower.
        const std::uint64_t after = (ends << 1) | (p0 >= 1 && b[p0 - 1] == lineEnd);
        std::uint64_t starts = (after & ~follows) | ((after & follows) << 1) |
                               (p0 >= 2 && b[p0 - 1] == follower && b[p0 - 2] == lineEnd);
        if (lineStart0 >= base + p0 && lineStart0 < base + p0 + 64)
          starts |= std::uint64_t{1} << (lineStart0 - base - p0);
        const std::uint64_t firstColumns = starts & ~ends & ~nuls;
        std::uint64_t first = starts & nuls;
        std::uint64_t col2 = ((firstColumns << 1) | (p0 >= 1 && b[p0 - 1] != lineEnd &&
                                                     b[p0 - 1] != 0 && startsLine(p0 - 1))) &
                             nuls;
        // A column-2 NUL stays a place where column 1 may begin a text.
        std::uint64_t kept = 0;
        for (std::uint64_t c = col2; c != 0; c &= c - 1) {
          const std::size_t p = p0 + static_cast<std::size_t>(__builtin_ctzll(c));
          if (beginsAText[b[p - 1]]) kept |= c & (~c + 1);
        }
        cand[w - w0] &= ~((first | col2) & ~kept);
        std::uint64_t valid = ~std::uint64_t{0};
        if (p0 < i0) valid &= ~std::uint64_t{0} << (i0 - p0);
        if (end < p0 + 64) valid &= end > p0 ? (std::uint64_t{1} << (end - p0)) - 1 : 0;
        first &= valid;
        col2 &= valid;
        if (from.offset >= base + p0 && from.offset < base + p0 + 64)
          first &= ~(std::uint64_t{1} << (from.offset - base - p0));
        if (from.offset + 1 >= base + p0 && from.offset + 1 < base + p0 + 64)
          col2 &= ~(std::uint64_t{1} << (from.offset + 1 - base - p0));
        markers[w - w0] = first | col2;
        second[w - w0] = col2;
        if (cand[w - w0] == 0) placeWords &= ~(std::uint64_t{1} << (w - w0));
        if ((first | col2) != 0) {
          markerWords |= std::uint64_t{1} << (w - w0);
          markersSeen += BitCount(first | col2);
          const int top = 63 - __builtin_clzll(first | col2);
          lastMarker = p0 + static_cast<std::size_t>(top) - ((col2 >> top) & 1);
        }
      }
      // The line ends in word w0 before i0 are counted in line0 already.
      const std::int64_t endsBefore =
          w1 > w0 ? BitCount(cr[0] & ((std::uint64_t{1} << (i0 - 64 * w0)) - 1)) : 0;
      // The number of the line that holds p (i0 - 1 to end): from the words'
      // line ends before it, or from all of them, less those after it,
      // whichever is nearer.
      auto lineAt = [&](std::size_t p) {
        if (p <= i0) return line0;
        const std::size_t w = p >> 6;
        std::int64_t at = line0 - endsBefore;
        if (w >= wordsMarked) return at + tally.crs;
        const std::uint64_t below = cr[w - w0] & ((std::uint64_t{1} << (p & 63)) - 1);
        if (w - w0 < (wordsMarked - w0) / 2) {
          for (std::size_t k = w0; k < w; ++k) at += counts[k - w0];
          return at + BitCount(below);
        }
        at += tally.crs;
        for (std::size_t k = w + 1; k < wordsMarked; ++k) at -= counts[k - w0];
        return at - counts[w - w0] + BitCount(below);
      };
      // The start of the line that holds p (i0 to end): after the last line
      // end from i0 on before it, looked for as far as a line's 80 columns
      // matter (a line start further back stands for all of them).
      auto lineStartAt = [&](std::size_t p) -> std::uint64_t {
        const std::size_t lowest = std::max(i0, p > 2 * 64 ? p - 2 * 64 : 0);
        for (std::size_t w = p >> 6;; --w) {
          std::uint64_t ends =
              w == (p >> 6) ? cr[w - w0] & ((std::uint64_t{1} << (p & 63)) - 1) : cr[w - w0];
          if (64 * w < lowest) ends &= ~std::uint64_t{0} << (lowest - 64 * w);
          if (ends != 0)
            return lineAfter(64 * w + 63 - static_cast<std::size_t>(__builtin_clzll(ends)));
          if (64 * w <= lowest) break;
        }
        return lowest == i0 ? lineStart0 : base + lowest - PageColumns;
      };
      // The words' marker lines noted, all of them or (upTo) those that start at or before
      // upTo.
      auto noteMarkers = [&](std::size_t upTo) {
        if (upTo != n) {
          markersSeen = 0;
          lastMarker = n;
          for (std::uint64_t words = markerWords; words != 0; words &= words - 1) {
            const std::size_t w = w0 + static_cast<std::size_t>(__builtin_ctzll(words));
            if (64 * w > upTo + 1) break;
            std::uint64_t m = markers[w - w0];
            if (upTo + 1 < 64 * w + 63) m &= (std::uint64_t{2} << (upTo + 1 - 64 * w)) - 1;
            if (m == 0) continue;
            markersSeen += BitCount(m);
            const int top = 63 - __builtin_clzll(m);
            lastMarker = 64 * w + static_cast<std::size_t>(top) - ((second[w - w0] >> top) & 1);
          }
        }
        if (lastMarker == n) return;
        scan.markers += markersSeen;
        scan.bill = {base + lastMarker, lineAt(lastMarker)};
      };
      // True when a text stands whole at here, within room bytes (not across
      // a line end).
      auto standsAt = [&](std::size_t here, std::size_t room) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& pattern) {
          const std::size_t length = pattern.folded.size();
          if (length > room) return false;
          std::size_t k = 0;
          while (k < length && !IsLineStop(b[here + k], lineEnd) &&
                 FoldCase(b[here + k]) == static_cast<std::uint8_t>(pattern.folded[k]))
            ++k;
          return k == length;
        });
      };
      // Only the words with a place are looked at, the line and its start
      // worked out at each place.
      for (std::uint64_t words = placeWords; words != 0; words &= words - 1) {
        const std::size_t w = w0 + static_cast<std::size_t>(__builtin_ctzll(words));
        std::uint64_t valid = ~std::uint64_t{0};
        if (64 * w < i0) valid &= ~std::uint64_t{0} << (i0 - 64 * w);
        if (end < 64 * (w + 1))
          valid &= end > 64 * w ? (std::uint64_t{1} << (end - 64 * w)) - 1 : 0;
        for (std::uint64_t places = cand[w - w0] & valid; places != 0; places &= places - 1) {
          const std::size_t here = 64 * w + static_cast<std::size_t>(__builtin_ctzll(places));
          const std::uint64_t at = base + here;
          // Where no text stands (most places), nothing else matters but the
          // marker lines, which markerBits has counted already: the line and
          // its start are only worked out where one does (a place at a NUL
          // is left to the full comparison below).
          if (markerBits && b[here] != 0 && !standsAt(here, dataEnd - here)) continue;
          lineStart = lineStartAt(here);
          if (at < lineStart || at - lineStart >= static_cast<std::uint64_t>(PageColumns)) continue;
          line = lineAt(here);
          const std::size_t start = static_cast<std::size_t>(lineStart - base);
          // A NUL in its first or second column makes the line a marker line.
          // Any place in the line tells, not only that NUL: a text found in
          // the first column comes before it.
          const bool markerLine =
              !markerBits && (b[start] == 0 || (start + 1 < n && !IsLineStop(b[start], lineEnd) &&
                                                b[start + 1] == 0));
          if (markerLine && lineStart != marked) {
            // A marker line: a bill starts here (the line searched from starts one itself).
            marked = lineStart;
            if (lineStart != from.offset) {
              ++scan.markers;
              scan.bill = {lineStart, line};
              if (onMarker && !onMarker(scan.bill, b + start, n - start))
                return leave(TextScan::End::Stopped);
            }
          }
          if (patterns.empty() || lineStart == compared) continue;
          // The line's own NUL, in its first or second column, needs no
          // comparison of its own: a text the line holds without it left
          // out has its place (the text's first character), and one that
          // spans a NUL further on, that NUL's, both still to come; only a
          // text from column 1 on across the NUL in column 2 has none.
          if (b[here] == 0 && at - lineStart <= 1 &&
              !(at - lineStart == 1 && beginsAText[b[start]]))
            continue;
          bool holds = false;
          if (b[here] != 0) {
            // A text's first and last characters: the line holds it when it
            // stands here whole, within the line's first 80 columns (one
            // that spans a NUL has that NUL's place).
            const std::size_t room = std::min<std::size_t>(
                PageColumns - static_cast<std::size_t>(at - lineStart), dataEnd - here);
            holds = standsAt(here, room);
          } else {
            compared = lineStart;
            // Its columns end at its line end or the file's (a 26 the marking
            // has not reached yet included).
            std::size_t length = 0;
            const std::size_t most = std::min<std::size_t>(PageColumns, n - start);
            while (length < most && !IsLineStop(b[start + length], lineEnd)) ++length;
            holds = ColumnsHoldAny(b + start, length, patterns);
          }
          if (holds) {
            scan.hit = {lineStart, line};
            // The marker lines up to this one, itself among them (its NUL may
            // lie past the words marked).
            if (markerBits) {
              noteMarkers(start);
              const bool own = b[start] == 0 || (start + 1 < n && !IsLineStop(b[start], lineEnd) &&
                                                 b[start + 1] == 0);
              if (own && lineStart != from.offset && scan.bill.offset != lineStart) {
                ++scan.markers;
                scan.bill = {lineStart, line};
              }
            }
            return leave(TextScan::End::Found);
          }
        }
      }
      if (markerBits) noteMarkers(n);
      // On past the words: their line ends counted, the last one gives the line start.
      if (end <= i0) break;  // a 26 at i ends the file there
      line = lineAt(end);
      for (std::size_t w = (end - 1) >> 6;; --w) {
        std::uint64_t ends = cr[w - w0];
        if (64 * w < i0) ends &= ~std::uint64_t{0} << (i0 - 64 * w);
        if (end < 64 * (w + 1)) ends &= (std::uint64_t{1} << (end - 64 * w)) - 1;
        if (ends != 0) {
          lineStart = lineAfter(64 * w + 63 - static_cast<std::size_t>(__builtin_clzll(ends)));
          break;
        }
        if (64 * w <= i0) {
          lineStart = lineStart0;
          break;
        }
      }
      i = 64 * w1;
    }
    pos = base + scanEnd;
    if (limitEnd < blockEnd) return leave(TextScan::End::Limit);
    if (lastBlock) return leave(TextScan::End::FileEnd);
  }
}
