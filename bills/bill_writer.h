// The bill writer: a bill's lines in the output line format that the
// printer, the save file, --show and the PDF drawing all get, written once
// here. Per buffer line: the non-NUL characters of columns 1 to 80 in column
// order (a form feed left out as well while the once flag is false, on the
// run's first line to that destination), cut or filled with blanks to
// exactly 79 characters, then CR LF; once := true after each line. Lines
// collect in a block of 256 KB, which goes to a sink in one write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "bills/line_bytes.h"
#include "platform/runtime/io_result.h"

// The characters of an output line before its CR LF, and the whole line.
inline constexpr std::size_t OutputWidth = 79;
inline constexpr std::size_t OutputLineBytes = OutputWidth + 2;
// What a writer collects before it hands it to its sink: four times the
// 64 KB that every write should at least be, since a save of hundreds of
// megabytes takes a quarter less time in blocks of this size.
inline constexpr std::size_t WriterBlock = 256 * 1024;

// A bill's lines, however they are held: buffer lines first to end - 1, and
// for each its columns 1 to 80 (80 bytes, valid until the next call).
struct LineSource {
  std::int64_t first = 1;
  std::int64_t end = 1;
  std::function<const std::uint8_t*(std::int64_t line)> columns;
};

// A bill's lines as one walk through them gives them (line_bytes.h): walk
// hands them, in order, a run at a time, to its visitor until the visitor
// returns false.
struct LineWalk {
  std::function<void(LineRunVisit visit)> walk;
};

// Where written bytes go: the printer, the save file, standard output, the
// PDF drawing, a string.
class BillSink {
 public:
  virtual ~BillSink() = default;
  // Takes the next bytes.
  virtual IoResult Write(std::string_view bytes) = 0;
  // Ends the output: what is pending goes out, and the destination is
  // closed (the print job finished, the save synced, the PDF file whole).
  virtual IoResult Finish() = 0;
};

// Collects the lines of bills for one sink and writes them to it a block at a time.
class BillWriter {
 public:
  explicit BillWriter(BillSink& sink);
  ~BillWriter();
  BillWriter(const BillWriter&) = delete;
  BillWriter& operator=(const BillWriter&) = delete;
  // Adds the bill's lines, using and setting once; each time a block has
  // collected it goes to the sink. The first failure of the sink.
  IoResult Add(const LineSource& bill, bool& once);
  // Adds the lines the bill's walk hands over, as Add does those of a LineSource.
  IoResult Add(const LineWalk& bill, bool& once);
  // Writes what has collected to the sink in one write (nothing when nothing has).
  IoResult Flush();

 private:
  BillSink& sink_;
  std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;
};

// Writes one bill to sink (Add, then Flush), using and setting once; the sink is not finished.
IoResult WriteBill(BillSink& sink, const LineSource& bill, bool& once);
// Writes the lines of the bill's walk to sink as WriteBill writes those of a LineSource.
IoResult WriteBill(BillSink& sink, const LineWalk& bill, bool& once);
