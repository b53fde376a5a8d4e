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
#include "review/bill_reader.h"

#include <array>
#include <cstring>
#include <vector>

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
