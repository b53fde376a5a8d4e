// The sinks that written bills go to. They work on bytes of the print image
// (code page 437, CR LF line ends, form feeds) as the writer hands them over,
// a block at a time: the printer, the save file and the PDF drawing through
// the platform's print job, text file and PDF file, standard output through
// the C library's stream, and the UTF-8 text of --show, made a block at a
// time with one look at 16 bytes for the run of plain characters (32 to 126)
// that makes up most of a bill.
#include "bills/bill_sinks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/runtime/cp437.h"
#include "platform/runtime/dos_errors.h"

namespace {

constexpr std::size_t StandardOutputBlock = 64 * 1024;

// A byte of the print image as shown text: its UTF-8 bytes (up to 3) and their count.
struct Glyph {
  char bytes[4] = {};
  std::uint8_t length = 0;
};

struct GlyphTable {
  Glyph glyphs[256];

  GlyphTable() {
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      std::string utf8;
      if (byte == '\r') {
        // Line ends are LF alone.
      } else if (byte == '\n' || byte == '\f' || (byte >= 32 && byte < 127)) {
        utf8.push_back(static_cast<char>(byte));
      } else {
        AppendUtf8(utf8, UnicodeFromCp437(byte));
      }
      std::memcpy(glyphs[b].bytes, utf8.data(), utf8.size());
      glyphs[b].length = static_cast<std::uint8_t>(utf8.size());
    }
  }
};

const GlyphTable& Glyphs() {
  static const GlyphTable table;
  return table;
}

#if defined(__SSE2__)
// Which of 16 bytes need their glyph: those below 32 (control characters)
// or above 126. Signed, the bytes above 127 are below 32 as well.
unsigned SpecialBytes(__m128i x) {
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8(127)))));
}
#endif

// Puts the shown text of bytes at in at out, up to and including the first
// LF (or the end), 16 bytes stored at a time and the output moved on past the
// plain ones among them; the bytes of in used. out has room for three times
// as many and 16 more.
std::size_t PutUpToLineFeed(const std::uint8_t* in, std::size_t size, char*& out) {
  const Glyph* glyphs = Glyphs().glyphs;
  std::size_t i = 0;
#if defined(__SSE2__)
  while (i + 16 <= size) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
    const unsigned special = SpecialBytes(x);
    if (special == 0) {
      out += 16;
      i += 16;
      continue;
    }
    const auto plain = static_cast<std::size_t>(__builtin_ctz(special));
    out += plain;
    i += plain;
    const Glyph& g = glyphs[in[i]];
    std::memcpy(out, g.bytes, 4);
    out += g.length;
    if (in[i++] == '\n') return i;
  }
#endif
  while (i < size) {
    const Glyph& g = glyphs[in[i]];
    std::memcpy(out, g.bytes, 4);
    out += g.length;
    if (in[i++] == '\n') return i;
  }
  return i;
}

// Puts the shown text of size bytes at in at out, which has room for three
// times size and 16 bytes more; the bytes put. A line of the print image
// whose 79 characters are all plain (32 to 126), the usual one, goes as a
// whole: its characters and LF in five stores; any other up to its LF as
// PutUpToLineFeed puts it.
std::size_t PutShownText(const std::uint8_t* in, std::size_t size, char* out) {
  char* const start = out;
  std::size_t i = 0;
#if defined(__SSE2__)
  constexpr std::size_t Line = OutputLineBytes;
  while (i + Line <= size) {
    const std::uint8_t* p = in + i;
    __m128i x[5];
    for (int k = 0; k < 5; ++k)
      x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // Plain up to its 79th character, the 80th (its CR) the only other one.
    const unsigned head =
        SpecialBytes(x[0]) | SpecialBytes(x[1]) | SpecialBytes(x[2]) | SpecialBytes(x[3]);
    if (head == 0 && SpecialBytes(x[4]) == 0x8000u && p[OutputWidth] == '\r' &&
        p[OutputWidth + 1] == '\n') {
      for (int k = 0; k < 5; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), x[k]);
      out[OutputWidth] = '\n';
      out += OutputWidth + 1;
      i += Line;
      continue;
    }
    i += PutUpToLineFeed(p, size - i, out);
  }
#endif
  while (i < size) i += PutUpToLineFeed(in + i, size - i, out);
  return static_cast<std::size_t>(out - start);
}

// Prints the bill, of either form, as one job on the printer.
template <typename Lines>
IoResult PrintAsOneJob(const Lines& bill, bool& once, const PrintDestination& destination) {
  PrintSink printer(destination);
  if (IoResult opened = printer.Open(); opened.Failed()) return opened;
  if (IoResult written = WriteBill(printer, bill, once); written.Failed()) return written;
  return printer.Finish();
}

}  // namespace

IoResult StringSink::Write(std::string_view written) {
  bytes.append(written);
  return {};
}

IoResult StringSink::Finish() { return {}; }

PrintSink::PrintSink(PrintDestination destination) : destination_(std::move(destination)) {}

IoResult PrintSink::Open() { return printer_.Start(destination_); }

IoResult PrintSink::Write(std::string_view bytes) { return printer_.Write(bytes); }

IoResult PrintSink::Finish() { return printer_.Finish(); }

IoResult PrintBillLines(const LineSource& bill, bool& once, const PrintDestination& destination) {
  return PrintAsOneJob(bill, once, destination);
}

IoResult PrintBillLines(const LineWalk& bill, bool& once, const PrintDestination& destination) {
  return PrintAsOneJob(bill, once, destination);
}

SaveSink::SaveSink(std::string_view name, LockMode mode) {
  BindName(file_, name);
  SetLockMode(file_, mode);
}

IoResult SaveSink::Open() {
  IoResult opened = OpenAppend(file_);
  if (opened.number == DosError::FileNotFound) opened = OpenWrite(file_);
  return opened;
}

IoResult SaveSink::Write(std::string_view bytes) { return WriteText(file_, bytes); }

IoResult SaveSink::Finish() { return CloseText(file_); }

PdfSink::PdfSink(std::string path) : pdf_(std::move(path)) {}

IoResult PdfSink::Write(std::string_view bytes) { return pdf_.Write(bytes); }

IoResult PdfSink::Finish() { return pdf_.Finish(); }

StandardOutputSink::StandardOutputSink() { pending_.reserve(StandardOutputBlock); }

StandardOutputSink::~StandardOutputSink() {
  // However the run ends, what was written goes out; a failure now has no one to tell.
  static_cast<void>(Drain());
}

IoResult StandardOutputSink::Write(std::string_view bytes) {
  if (failure_.Failed()) return failure_;
  if (pending_.empty() && bytes.size() >= StandardOutputBlock) {
    // A block's worth or more with nothing collected goes out as it is.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      error_ = errno;
      failure_ = IoFailure(DosError::DiskWriteError, "standard output", std::strerror(error_));
    }
    return failure_;
  }
  pending_.append(bytes);
  if (pending_.size() >= StandardOutputBlock) return Drain();
  return {};
}

IoResult StandardOutputSink::Finish() {
  if (IoResult drained = Drain(); drained.Failed()) return drained;
  if (std::fflush(stdout) != 0) {
    error_ = errno;
    failure_ = IoFailure(DosError::DiskWriteError, "standard output", std::strerror(error_));
  }
  return failure_;
}

IoResult StandardOutputSink::Drain() {
  if (!failure_.Failed() && !pending_.empty() &&
      std::fwrite(pending_.data(), 1, pending_.size(), stdout) != pending_.size()) {
    error_ = errno;
    failure_ = IoFailure(DosError::DiskWriteError, "standard output", std::strerror(error_));
  }
  pending_.clear();
  return failure_;
}

ShownTextSink::ShownTextSink(BillSink& next) : next_(next) {}

IoResult ShownTextSink::Write(std::string_view bytes) {
  // Room for three bytes a glyph, and for the last 16-byte store's reach.
  const std::size_t room = 3 * bytes.size() + 16;
  if (room_ < room) {
    text_ = std::make_unique_for_overwrite<char[]>(room);
    room_ = room;
  }
  const std::size_t put =
      PutShownText(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), text_.get());
  return next_.Write(std::string_view(text_.get(), put));
}

IoResult ShownTextSink::Finish() { return next_.Finish(); }
