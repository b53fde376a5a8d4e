// The list of the bills (--list): every bill after the current one that
// ends at a marker line, in one pass through the file. Positions are file
// offsets and 1-based line numbers.
//
// ListBillsOnward runs the text search's scan (ScanForTexts) for the marker
// lines alone: each one ends the bill before it, which is listed then, with
// its first line's columns taken as its own marker line went by. The bill
// that runs to the file's end is left to AtEnd and ReadNextBill.
#include <algorithm>
#include <cstring>

#include "bills/bill_reader.h"
#include "bills/line_walker.h"
#include "bills/text_scan.h"

std::int64_t BillReader::ListBillsOnward(const ListedBill& list) {
  if (StopAsked() || AtEnd()) return 0;
  // The bill AtEnd found: where ReadNextBill would begin it.
  const LinePosition start = AtFirstLine ? LinePosition{} : end_;
  Blocks& blocks = *blocks_;
  // Its first line's columns, from the block when it holds them.
  BufferLineBytes columns;
  {
    std::uint8_t bytes[PageColumns + 16];
    const std::uint8_t* head = bytes;
    std::size_t size = PageColumns;
    if (start.offset >= blocks.blockOffset &&
        start.offset + PageColumns <= blocks.blockOffset + blocks.blockLength) {
      head = blocks.bytes.get() + (start.offset - blocks.blockOffset);
    } else {
      size = CheckedRead(BillingFile, start.offset, bytes, PageColumns, blocks.known);
      std::memset(bytes + size, 0, sizeof bytes - size);
    }
    CopyColumns(columns.data(), head, LineLength(head, size, blocks.lineEnd));
  }
  // Each marker line the scan meets ends the bill before it, which is then
  // whole; the last bill, which runs to the file's end, is never listed here.
  LinePosition first = start, last{0, 0};
  std::int64_t listed = 0;
  const MarkerSeen ended = [&](LinePosition marker, const std::uint8_t* head, std::size_t room) {
    if (!list(columns.data(), marker.line - first.line, first.offset)) return false;
    ++listed;
    last = first;
    first = marker;
    CopyColumns(columns.data(), head,
                LineLength(head, std::min<std::size_t>(room, PageColumns), blocks.lineEnd));
    return true;
  };
  ScanForTexts(BillingFile, blocks, start, ~std::uint64_t{0}, {}, {}, ended);
  if (listed == 0) return 0;
  // The last bill listed ends at the marker line after it, whose own end the
  // next bill's lines begin after.
  std::uint64_t after = 0;
  LineWalker walker(BillingFile, blocks, first);
  if (!walker.Walk([&](const WalkLine& l) {
        after = l.next;
        return false;
      })) {
    after = walker.FileEnd();
  }
  AtFirstLine = false;
  SetBill(last, first, after, false);
  return listed;
}
