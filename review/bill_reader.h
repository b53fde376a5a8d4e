// The page buffer and the bill reader. The billing file is read once, line by
// line, into the page buffer; a line whose first or second character is NUL
// (after the first line of the file) starts a new bill, and the file's last
// line never belongs to a bill. Buffer line k holds line k of the file
// (1-based, 64-bit); only the lines from the current bill's first line on are
// kept, so memory is bounded by the largest bill, not by the file.
#pragma once

#include <cstdint>

#include "platform/short_string.h"
#include "platform/text_file.h"

inline constexpr int PageColumns = 80;

// Element (column, line) of the page buffer: columns 1..80 of buffer line
// `line`. Lines not read yet, and lines no longer kept, read as NUL.
struct PageBufferRec {
  std::uint8_t operator()(int column, std::int64_t line) const;
};
extern PageBufferRec PageBuffer;

// The billing file; bound by the file-name prompt, read only by ReadNextBill.
extern TextFile BillingFile;
// The line just read, after PadLine (scratch for the directory listing before any bill).
extern ShortString<255> LineText;
// The buffer line that receives the next line read.
extern std::int64_t NextLine;
// The current bill is buffer lines BillFirst to BillEnd - 1.
extern std::int64_t BillFirst;
extern std::int64_t BillEnd;
// The buffer line shown in the bill view's first row.
extern std::int64_t TopLine;
// True until the file's first line has been read.
extern bool AtFirstLine;
// True while the current bill is still being read.
extern bool ReadingBill;

// Lengthens a LineText shorter than 80 characters to 86 with spaces.
void PadLine();
// Reads the next bill into the page buffer and sets BillFirst and BillEnd;
// each read and end test is followed by IoCheck.
void ReadNextBill();
// Empties the page buffer (for a new run of the reader, e.g. in tests).
void ResetPageBuffer();
