// The kernels of the output line format and of the text shown for it: a
// bill's line put as 79 characters and CR LF (bill_writer.h), and a print
// image turned into UTF-8 for a person (ShownTextSink). Each runs 16 bytes
// at a time (SSE2, or byte by byte where the build has none) or, on a
// processor with AVX-512BW, a line's 80 columns in two loads; both give the
// same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bills/line_bytes.h"

enum class FormatKernel { Narrow, Widest };
// The fastest kernel this processor runs.
FormatKernel BestFormatKernel();
// True when this build and processor run kernel.
bool RunsFormatKernel(FormatKernel kernel);

// Puts the output line of a line of length bytes at bytes (line_bytes.h:
// its columns the first 80, blanks past its end) at out: its non-NUL
// characters, form feeds left out too with dropFormFeeds, cut or filled
// with blanks to 79, then CR LF. out has room for 16 bytes past the line.
void PutOutputLine(char* out, const std::uint8_t* bytes, std::uint64_t length, bool dropFormFeeds);
// Puts the output lines of run's lines from to to - 1, form feeds kept, one
// after another from out (room for 16 bytes past the last); the end of the last.
char* PutOutputLines(char* out, const LineRun& run, std::size_t from, std::size_t to,
                     FormatKernel kernel = BestFormatKernel());
// Puts the shown text of size bytes of a print image at in at out: every
// byte as its code page 437 glyph in UTF-8, but CR left out, and form feed
// and an LF that ends a line (right after a CR; crBefore: the byte before in
// was one) kept; an LF inside a line shows as its glyph. out has room for
// three times size and 16 bytes more; the bytes put.
std::size_t PutShownText(const std::uint8_t* in, std::size_t size, char* out, bool crBefore,
                         FormatKernel kernel = BestFormatKernel());
