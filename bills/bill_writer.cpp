// The writer of the output line format. It works in a bill's lines, as a
// source gives them by buffer line (first to end - 1, columns 1 to 80) or as
// a walk through the file hands them over (a line's bytes and their count:
// its columns are the first 80, blanks past its end), and puts each line
// into its block as 79 characters and CR LF: a line that holds no character
// to leave out (no NUL, no form feed to drop), the usual case, is loaded
// with its blanks and stored at a fixed size, without a look at each byte;
// any other is put together character by character.
// The block holds WriterBlock bytes and one line more, so that it goes to
// the sink in writes of at least WriterBlock bytes, the last of a bill's
// excepted.
#include "bills/bill_writer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int Columns = 80;
constexpr std::uint8_t FormFeed = 12;
// Room for one more line past a full block, and for the fixed-size copies' reach.
constexpr std::size_t BlockRoom = WriterBlock + OutputLineBytes + 16;

// Puts the output line of a line of length bytes at bytes (its columns 1
// to 80 the first min(length, 80), blanks past them; 80 bytes are read
// whatever the length) at out: OutputLineBytes bytes, with room for 16 more
// behind them. Form feeds are left out as well with DropFormFeeds.
template <bool DropFormFeeds>
inline void PutLine(char* out, const std::uint8_t* bytes, std::uint64_t length) {
  const std::size_t kept = length < Columns ? static_cast<std::size_t>(length) : Columns;
#if defined(__SSE2__)
  // The columns past the line's end become blanks as they are loaded; a
  // line with nothing to leave out, the usual one, is then stored as
  // loaded: its first 79 columns, the 80th overwritten by the line end.
  const __m128i zero = _mm_setzero_si128();
  const __m128i spaces = _mm_set1_epi8(' ');
  const __m128i limit = _mm_set1_epi8(static_cast<char>(kept));
  __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i x[Columns / 16];
  __m128i found = zero;
  for (int k = 0; k < Columns / 16; ++k) {
    const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    const __m128i inLine = _mm_cmplt_epi8(index, limit);
    x[k] = _mm_or_si128(_mm_and_si128(inLine, loaded), _mm_andnot_si128(inLine, spaces));
    found = _mm_or_si128(found, _mm_cmpeq_epi8(x[k], zero));
    if constexpr (DropFormFeeds) {
      found = _mm_or_si128(found, _mm_cmpeq_epi8(x[k], _mm_set1_epi8(static_cast<char>(FormFeed))));
    }
    index = _mm_add_epi8(index, _mm_set1_epi8(16));
  }
  if (_mm_movemask_epi8(found) == 0) [[likely]] {
    for (int k = 0; k < Columns / 16; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), x[k]);
    out[OutputWidth] = '\r';
    out[OutputWidth + 1] = '\n';
    return;
  }
#endif
  // The line's non-NUL characters (form feeds too, unless dropped), cut at
  // 79; the blanks after them fill the rest.
  std::size_t put = 0;
  for (std::size_t i = 0; i < kept && put < OutputWidth; ++i) {
    const std::uint8_t c = bytes[i];
    if (c == 0 || (DropFormFeeds && c == FormFeed)) continue;
    out[put++] = static_cast<char>(c);
  }
  std::memset(out + put, ' ', OutputWidth - put);
  out[OutputWidth] = '\r';
  out[OutputWidth + 1] = '\n';
}

// The output line of a bill's line, its form feeds left out when dropFormFeeds.
inline void PutLine(char* out, const std::uint8_t* bytes, std::uint64_t length,
                    bool dropFormFeeds) {
  if (dropFormFeeds) {
    PutLine<true>(out, bytes, length);
  } else {
    PutLine<false>(out, bytes, length);
  }
}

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
    PutLine(block_.get() + used_, bill.columns(k), Columns, !once);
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
      PutLine<true>(block + used_, run.bytes + run.starts[0], run.ends[0] - run.starts[0]);
      once = true;
      used_ += OutputLineBytes;
      i = 1;
      if (used_ >= WriterBlock && (failure = Flush()).Failed()) return false;
    }
    while (i < run.count) {
      // The lines that go in before the block is full, without a look at its size.
      const std::size_t room = (WriterBlock - used_ + OutputLineBytes - 1) / OutputLineBytes;
      const std::size_t last = std::min(run.count, i + room);
      char* out = block + used_;
      for (; i < last; ++i, out += OutputLineBytes)
        PutLine<false>(out, run.bytes + run.starts[i], run.ends[i] - run.starts[i]);
      used_ = static_cast<std::size_t>(out - block);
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
