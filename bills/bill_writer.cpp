// The writer of the output line format. It works in a bill's lines, as a
// source gives them by buffer line (first to end - 1, columns 1 to 80) or as
// a walk through the file hands them over, in runs (a line's bytes: its
// columns are the first 80, blanks past its end), and puts each line into
// its block as 79 characters and CR LF through the format kernels
// (line_format.h), a run's lines up to the block's end at once.
// The block holds WriterBlock bytes and one line more, so that it goes to
// the sink in writes of at least WriterBlock bytes, the last of a bill's
// excepted.
#include "bills/bill_writer.h"

#include <algorithm>

#include "bills/line_format.h"

namespace {

// A source's line: its columns 1 to 80.
constexpr std::uint64_t SourceColumns = 80;
// Room for one more line past a full block, and for the fixed-size copies' reach.
constexpr std::size_t BlockRoom = WriterBlock + OutputLineBytes + 16;

// Writes one bill of either form to sink through a writer of its own.
template <typename Lines>
IoResult WriteAll(BillSink& sink, const Lines& bill, bool& once) {
  BillWriter writer(sink);
  if (IoResult added = writer.Add(bill, once); added.Failed()) return added;
  return writer.Flush();
}

}  // namespace

BillWriter::BillWriter(BillSink& sink) : sink_(sink), block_(new char[BlockRoom]) {}

BillWriter::~BillWriter() = default;

IoResult BillWriter::Add(const LineSource& bill, bool& once) {
  for (std::int64_t k = bill.first; k < bill.end; ++k) {
    // The run's very first line to this destination goes without form
    // feeds, so that the first bill does not begin with an empty page.
    PutOutputLine(block_.get() + used_, bill.columns(k), SourceColumns, !once);
    once = true;
    used_ += OutputLineBytes;
    if (used_ >= WriterBlock) {
      if (IoResult written = Flush(); written.Failed()) return written;
    }
  }
  return {};
}

IoResult BillWriter::Add(const LineWalk& bill, bool& once) {
  IoResult failure;
  char* const block = block_.get();
  bill.walk([&](const LineRun& run) {
    std::size_t i = 0;
    if (!once && run.count != 0) {
      // The run's very first line to this destination goes without form feeds.
      PutOutputLine(block + used_, run.bytes + run.starts[0], run.ends[0] - run.starts[0], true);
      once = true;
      used_ += OutputLineBytes;
      i = 1;
      if (used_ >= WriterBlock && (failure = Flush()).Failed()) return false;
    }
    while (i < run.count) {
      // The lines that go in before the block is full, without a look at its size.
      const std::size_t room = (WriterBlock - used_ + OutputLineBytes - 1) / OutputLineBytes;
      const std::size_t last = std::min(run.count, i + room);
      used_ = static_cast<std::size_t>(PutOutputLines(block + used_, run, i, last) - block);
      i = last;
      if (used_ >= WriterBlock && (failure = Flush()).Failed()) return false;
    }
    return true;
  });
  return failure;
}

IoResult BillWriter::Flush() {
  if (used_ == 0) return {};
  const std::size_t size = used_;
  used_ = 0;
  return sink_.Write(std::string_view(block_.get(), size));
}

IoResult WriteBill(BillSink& sink, const LineSource& bill, bool& once) {
  return WriteAll(sink, bill, once);
}

IoResult WriteBill(BillSink& sink, const LineWalk& bill, bool& once) {
  return WriteAll(sink, bill, once);
}
