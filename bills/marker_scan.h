// The back-scan for marker lines (a NUL in column 1 or 2) in a stretch of the
// billing file read into memory; BillReader's FindMarkerBack runs it block by
// block backwards. Positions are file offsets.
#pragma once

#include <cstddef>
#include <cstdint>

// What the back-scan found in one stretch.
struct MarkerInBlock {
  bool found = false;
  std::uint64_t start = 0;  // found: where the marker line starts
  // The line ends from that line's start (none found: from bottom) to the stretch's end.
  std::int64_t lineEnds = 0;
};

// The last marker line that starts at or after file offset low, its NUL at
// position bottom of b or after: b holds size bytes of the file from offset
// from on (16-byte aligned, readable to the end of the 64-byte word that
// holds its last byte), bottom < size, and the bytes before bottom (three,
// or as many as the file has) only tell whether a line starts there; lines
// end at lineEnd (a CR, an LF right after it belonging to the line end, or an LF).
MarkerInBlock FindMarkerInBlock(const std::uint8_t* b, std::uint64_t from, std::size_t bottom,
                                std::size_t size, std::uint64_t low, std::uint8_t lineEnd);
