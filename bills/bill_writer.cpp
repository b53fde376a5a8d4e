// The writer of the output line format. It works in buffer lines (the
// source's first to end - 1) and their columns 1 to 80, and puts each line
// into its block as 79 characters and CR LF: a line that holds no character
// to leave out (no NUL, no form feed to drop), the usual case, is copied
// whole at a fixed size; any other is put together character by character.
// The block holds WriterBlock bytes and one line more, so that it goes to
// the sink in writes of at least WriterBlock bytes, the last of a bill's
// excepted.
#include "bills/bill_writer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int Columns = 80;
constexpr std::uint8_t FormFeed = 12;
// Room for one more line past a full block, and for the fixed-size copies' reach.
constexpr std::size_t BlockRoom = WriterBlock + OutputLineBytes + 16;

// Puts the output line of columns at out: OutputLineBytes bytes, with room
// for 16 more behind them.
void PutLine(char* out, const std::uint8_t* columns, bool dropFormFeeds) {
#if defined(__SSE2__)
  // All 80 kept, the usual line: the first 79 of them, stored as loaded, the
  // 80th then overwritten by the line end.
  const __m128i zero = _mm_setzero_si128();
  const __m128i formFeed = _mm_set1_epi8(dropFormFeeds ? static_cast<char>(FormFeed) : 0);
  __m128i x[Columns / 16];
  __m128i found = zero;
  for (int k = 0; k < Columns / 16; ++k) {
    x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 16 * k));
    found = _mm_or_si128(found,
                         _mm_or_si128(_mm_cmpeq_epi8(x[k], zero), _mm_cmpeq_epi8(x[k], formFeed)));
  }
  if (_mm_movemask_epi8(found) == 0) {
    for (int k = 0; k < Columns / 16; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), x[k]);
    out[OutputWidth] = '\r';
    out[OutputWidth + 1] = '\n';
    return;
  }
#endif
  std::size_t put = 0;
  for (int i = 0; i < Columns && put < OutputWidth; ++i) {
    const std::uint8_t c = columns[i];
    if (c == 0 || (dropFormFeeds && c == FormFeed)) continue;
    out[put++] = static_cast<char>(c);
  }
  std::memset(out + put, ' ', OutputWidth - put);
  out[OutputWidth] = '\r';
  out[OutputWidth + 1] = '\n';
}

}  // namespace

BillWriter::BillWriter(BillSink& sink) : sink_(sink), block_(new char[BlockRoom]) {}

BillWriter::~BillWriter() = default;

IoResult BillWriter::Add(const LineSource& bill, bool& once) {
  for (std::int64_t k = bill.first; k < bill.end; ++k) {
    // The run's very first line to this destination goes without form
    // feeds, so that the first bill does not begin with an empty page.
    PutLine(block_.get() + used_, bill.columns(k), !once);
    once = true;
    used_ += OutputLineBytes;
    if (used_ >= WriterBlock) {
      if (IoResult written = Flush(); written.Failed()) return written;
    }
  }
  return {};
}

IoResult BillWriter::Flush() {
  if (used_ == 0) return {};
  const std::size_t size = used_;
  used_ = 0;
  return sink_.Write(std::string_view(block_.get(), size));
}

IoResult WriteBill(BillSink& sink, const LineSource& bill, bool& once) {
  BillWriter writer(sink);
  if (IoResult added = writer.Add(bill, once); added.Failed()) return added;
  return writer.Flush();
}
