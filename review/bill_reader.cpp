// The page buffer and the bill reader. Buffer line k (1-based, 64-bit) holds
// columns 1 to 80 of line k of the billing file, whatever its length; the
// file is read once, bill by bill, and a line whose first or second character
// is NUL (after the file's first line) starts the next bill.
//
// The buffer keeps only what the bill view, the printer and the save file
// can still reach: the lines from the current bill's first line on. They live
// in a ring of 80-byte lines, slot k modulo its size, grown (doubled) only
// when a bill is longer than any before, so memory follows the largest bill
// and not the file, and nothing is allocated per line. A line not read yet,
// or no longer kept, reads as NUL.
//
// Speed: the lines that lie whole in the billing file's read buffer are taken
// from it directly, without ReadLine and PadLine for each: the line ends of
// 64 bytes at a time are found as one bit mask of CR and 26 positions, and a
// line goes into its ring slot as one fixed 80-byte copy from the buffer
// (whose slack allows it) with spaces blended in past the line's end. Only
// the last line taken is also put into LineText, as nobody can see the ones
// before it. A line that reaches past the buffer, and everything at the edges
// (the first line, the file's end, errors), goes through ReadLine as before.
#include "review/bill_reader.h"

#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "review/review.h"

PageBufferRec PageBuffer;
TextFile BillingFile;
ShortString<255> LineText;
std::int64_t NextLine = 1;
std::int64_t BillFirst = 0;
std::int64_t BillEnd = 0;
std::int64_t TopLine = 0;
bool AtFirstLine = true;
bool ReadingBill = true;

namespace {

using BufferLine = std::array<std::uint8_t, PageColumns>;

constexpr std::size_t FirstRingSize = 512;  // lines; a power of two

// The kept lines first .. first + count - 1, line k in slot k & (size - 1).
struct LineRing {
  std::vector<BufferLine> slots;
  std::int64_t first = 1;
  std::int64_t count = 0;

  std::size_t Slot(std::int64_t line) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(line) & (slots.size() - 1));
  }
  bool Holds(std::int64_t line) const { return line >= first && line - first < count; }

  void Grow() {
    std::vector<BufferLine> larger(slots.empty() ? FirstRingSize : slots.size() * 2);
    for (std::int64_t line = first; line < first + count; ++line) {
      larger[static_cast<std::size_t>(static_cast<std::uint64_t>(line) & (larger.size() - 1))] = slots[Slot(line)];
    }
    slots.swap(larger);
  }

  // The slot for line. A line right after the kept ones extends them; a
  // line elsewhere starts them afresh.
  std::uint8_t* SlotFor(std::int64_t line) {
    if (line < first || line > first + count) {
      first = line;
      count = 0;
    }
    if (line == first + count) {
      if (static_cast<std::size_t>(count) == slots.size()) Grow();
      ++count;
    }
    return slots[Slot(line)].data();
  }

  // How many lines from line on SlotFor can hand out one after another
  // without growing the ring: 0 unless line is right after the kept ones.
  std::size_t RoomFrom(std::int64_t line) const {
    return line == first + count ? slots.size() - static_cast<std::size_t>(count) : 0;
  }

  // Forgets every line before line.
  void DropBefore(std::int64_t line) {
    if (line <= first) return;
    if (line - first >= count) {
      count = 0;
    } else {
      count -= line - first;
    }
    first = line;
  }

  void Clear() {
    std::vector<BufferLine>().swap(slots);
    first = 1;
    count = 0;
  }
};

LineRing Ring;

// A marker line: character 1 or 2 of the lengthened line is NUL.
bool IsMarkerLine(const std::uint8_t* columns) { return columns[0] == 0 || columns[1] == 0; }

// The positions of the CR and 26 bytes among the 64 from at: bit i for at[i].
std::uint64_t LineStopMask(const unsigned char* at) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(13);
  const __m128i eof = _mm_set1_epi8(26);
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, eof));
    mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * i);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    if (at[i] == 13 || at[i] == 26) mask |= std::uint64_t{1} << i;
  }
  return mask;
#endif
}

// The line stops (CR or 26) of a run of buffered bytes, one after another.
// Every line ends at exactly one stop (an LF after a CR is none), so the next
// line's stop is simply the next set bit.
class LineStops {
 public:
  explicit LineStops(const unsigned char* bytes) : bytes_(bytes), mask_(LineStopMask(bytes)) {}

  // The offset of the next stop; the buffer's CR after its bytes ends the search.
  std::size_t Next() {
    while (mask_ == 0) {
      base_ += 64;
      mask_ = LineStopMask(bytes_ + base_);
    }
    std::size_t stop = base_ + static_cast<std::size_t>(__builtin_ctzll(mask_));
    mask_ &= mask_ - 1;
    return stop;
  }

 private:
  const unsigned char* bytes_;
  std::size_t base_ = 0;
  std::uint64_t mask_;
};

// Columns 1 to 80 of a line of length bytes at from, spaces past its end;
// true for a marker line. Reads 80 bytes from whatever the length.
bool CopyPadded(std::uint8_t* columns, const unsigned char* from, std::size_t length) {
  std::size_t kept = length < PageColumns ? length : PageColumns;
#if defined(__SSE2__)
  const __m128i spaces = _mm_set1_epi8(' ');
  const __m128i limit = _mm_set1_epi8(static_cast<char>(kept));
  __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  bool marker = false;
  for (int i = 0; i < PageColumns / 16; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
    __m128i inLine = _mm_cmplt_epi8(index, limit);
    bytes = _mm_or_si128(_mm_and_si128(inLine, bytes), _mm_andnot_si128(inLine, spaces));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + 16 * i), bytes);
    // Tested on the register rather than on the bytes just stored.
    if (i == 0) marker = (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) & 3) != 0;
    index = _mm_add_epi8(index, _mm_set1_epi8(16));
  }
  return marker;
#else
  std::memcpy(columns, from, kept);
  std::memset(columns + kept, ' ', PageColumns - kept);
  return IsMarkerLine(columns);
#endif
}

// LineText as ReadLine and PadLine leave it for a line lying whole in the
// read buffer: 255 bytes copied from its start, cut to its length, lengthened.
void SetLineText(const unsigned char* from, std::size_t length) {
  LineText.clear();
  LineText.append({reinterpret_cast<const char*>(from), ShortString<255>::capacity()});
  LineText.truncate(length);
  PadLine();
}

// Stores the lines that lie whole in the billing file's read buffer, each
// with its line end, as the reading loop would, until a marker line has been
// stored or a line (or its line end) reaches past the buffer or the next byte
// is 26. Reads nothing from the file and so cannot fail. Only for lines after
// the file's first, with EscPressed false.
void StoreBufferedLines() {
  BufferedInput input = PeekBufferedInput(BillingFile);
  const unsigned char* bytes = input.data;
  const std::size_t size = input.size;
  if (size == 0) return;
  LineStops stops(bytes);
  std::size_t start = 0;  // of the next line
  std::size_t lastStart = 0;
  std::size_t lastLength = 0;
  bool stored = false;
  // The ring as SlotFor would hand it out, kept in locals for the loop.
  std::int64_t line = NextLine;
  std::size_t room = Ring.RoomFrom(line);
  BufferLine* slots = Ring.slots.data();
  std::size_t wrap = Ring.slots.size() - 1;
  std::int64_t added = 0;
  while (start < size && bytes[start] != 26) {  // what AtEnd would find, without reading
    std::size_t stop = stops.Next();
    // A line that the buffer's CR sentinel ends, or whose CR may have an LF
    // in the next buffer full, is left to ReadLine.
    if (stop + 1 >= size) break;
    std::uint8_t* columns;
    if (room != 0) {
      columns = slots[static_cast<std::size_t>(line) & wrap].data();
      --room;
      ++added;
    } else {
      Ring.count += added;
      added = 0;
      columns = Ring.SlotFor(line);  // grows the ring, or starts it afresh
      room = Ring.RoomFrom(line + 1);
      slots = Ring.slots.data();
      wrap = Ring.slots.size() - 1;
    }
    std::size_t length = stop - start;
    bool marker = CopyPadded(columns, bytes + start, length);
    lastStart = start;
    lastLength = length;
    stored = true;
    // A CR and an LF right after it are consumed; a 26 stays unread.
    std::size_t cr = bytes[stop] == 13;
    start = stop + cr + (cr & static_cast<std::size_t>(bytes[stop + 1] == 10));
    if (marker) {
      ReadingBill = false;
      BillEnd = line;
      ++line;
      break;
    }
    ++line;
  }
  Ring.count += added;
  NextLine = line;
  TakeBufferedInput(BillingFile, start);
  if (stored) SetLineText(bytes + lastStart, lastLength);
}

}  // namespace

std::uint8_t PageBufferRec::operator()(int column, std::int64_t line) const {
  if (column < 1 || column > PageColumns || !Ring.Holds(line)) return 0;
  return Ring.slots[Ring.Slot(line)][static_cast<std::size_t>(column - 1)];
}

void PadLine() {
  // For a length L below 80, one space for every count from L to 85: 86 in all.
  static constexpr char Spaces[] =
      "                                                                                      ";
  static_assert(sizeof Spaces - 1 == 86);
  std::size_t length = LineText.size();
  if (length < 80) {
    // 86 spaces appended at a fixed size (there is room: length + 86 < 255), then cut to 86.
    LineText.append({Spaces, 86});
    LineText.truncate(86);
  }
}

void ReadNextBill() {
  BillFirst = NextLine - 1;
  // The previous bill is done with; from here on only this bill can be shown or written.
  Ring.DropBefore(BillFirst);
  while (ReadingBill) {
    if (!AtFirstLine && !EscPressed) {
      StoreBufferedLines();
      if (!ReadingBill) break;
    }
    bool atEnd = AtEnd(BillingFile);
    IoCheck();
    if (atEnd || EscPressed) break;
    LineText.clear();
    ReadLine(BillingFile, LineText);
    IoCheck();
    PadLine();
    std::uint8_t* columns = Ring.SlotFor(NextLine);
    std::memcpy(columns, LineText.view().data(), PageColumns);
    if (!AtFirstLine && IsMarkerLine(columns)) {
      ReadingBill = false;
      BillEnd = NextLine;
    }
    if (AtFirstLine) {
      AtFirstLine = false;
      ++BillFirst;
    }
    ++NextLine;
  }
  bool atEnd = AtEnd(BillingFile);
  IoCheck();
  if (atEnd) BillEnd = NextLine - 1;  // the file's last line never belongs to a bill
  ReadingBill = false;
}

void ResetPageBuffer() { Ring.Clear(); }
