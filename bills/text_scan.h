// The search of the billing file for lines that hold a text, a block at a
// time, with the marker lines passed on the way counted. Positions are file
// offsets and 1-based line numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "bills/bill_reader.h"
#include "bills/text_marks.h"
#include "platform/files/text_file.h"

// How a search for texts through the file ended.
struct TextScan {
  enum class End { Found, Limit, FileEnd, Stopped };
  End end = End::FileEnd;
  LinePosition hit;   // Found: the line that holds a text
  LinePosition bill;  // Found: the last marker line at or before it (or the line searched from)
  std::int64_t markers = 0;  // the marker lines after the line searched from, up to the hit
};

// Told of each marker line the search passes (after the line searched
// from), in file order: where it starts, and its bytes in the block from
// there on (room of them, at least 128 but at the file's end; the buffer
// has room for 80 after them). False stops the search.
using MarkerSeen =
    std::function<bool(LinePosition marker, const std::uint8_t* head, std::size_t room)>;

// Searches forward from line from (the first line of a bill) up to the line
// at offset limit or the file's end for a line whose columns 1 to 80 hold
// one of patterns (none: only the marker lines are looked for), noting the
// marker lines passed and telling onMarker of each, when given; beforeBlock,
// when given, is called before every block with the offset reached; either
// stops the search when it returns false.
TextScan ScanForTexts(TextFile& file, BillReader::Blocks& blocks, LinePosition from,
                      std::uint64_t limit, const std::vector<Pattern>& patterns,
                      const std::function<bool(std::uint64_t)>& beforeBlock,
                      const MarkerSeen& onMarker = {});
