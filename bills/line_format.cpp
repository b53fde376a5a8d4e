// The kernels of the output line format and of its shown text. The output
// line works on a line's bytes (its columns 1 to 80 the first of them,
// blanks past its end) and puts 79 characters and CR LF: a line that holds
// no character to leave out (no NUL, no form feed to drop), the usual case,
// is loaded with its blanks and stored at a fixed size, without a look at
// each byte; any other is put together character by character. The shown
// text works on the print image's bytes, a line of 81 (79 characters and
// CR LF) at a time: one of plain characters (32 to 126), the usual one, is
// stored as loaded with LF for its line end; any other goes glyph by glyph
// up to its LF. The widest kernels load a line in one 64-byte and one
// 16-byte part (AVX-512BW, masked to the line's length), the narrow ones in
// five of 16.
#include "bills/line_format.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The widest kernels exist: 64 bytes at a time, for a processor with AVX-512BW.
#define REBILL_WIDEST_FORMAT 1
#endif

#include "bills/bill_writer.h"
#include "platform/runtime/cp437.h"

namespace {

constexpr std::size_t Columns = 80;
constexpr std::uint8_t FormFeed = 12;

// The output line of a line's first kept (up to 80) bytes, put together
// character by character: its non-NUL characters (form feeds too, unless
// dropped), cut at 79; blanks fill the rest.
void PutLineByCharacters(char* out, const std::uint8_t* bytes, std::size_t kept,
                         bool dropFormFeeds) {
  std::size_t put = 0;
  for (std::size_t i = 0; i < kept && put < OutputWidth; ++i) {
    const std::uint8_t c = bytes[i];
    if (c == 0 || (dropFormFeeds && c == FormFeed)) continue;
    out[put++] = static_cast<char>(c);
  }
  std::memset(out + put, ' ', OutputWidth - put);
  out[OutputWidth] = '\r';
  out[OutputWidth + 1] = '\n';
}

// The output line, 16 bytes at a time. The columns past the line's end
// become blanks as they are loaded; a line with nothing to leave out is
// then stored as loaded: its first 79 columns, the 80th overwritten by the
// line end.
template <bool DropFormFeeds>
inline void PutLineNarrow(char* out, const std::uint8_t* bytes, std::uint64_t length) {
  const std::size_t kept = length < Columns ? static_cast<std::size_t>(length) : Columns;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i spaces = _mm_set1_epi8(' ');
  const __m128i limit = _mm_set1_epi8(static_cast<char>(kept));
  __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i x[Columns / 16];
  __m128i found = zero;
  for (std::size_t k = 0; k < Columns / 16; ++k) {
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
    for (std::size_t k = 0; k < Columns / 16; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), x[k]);
    out[OutputWidth] = '\r';
    out[OutputWidth + 1] = '\n';
    return;
  }
#endif
  PutLineByCharacters(out, bytes, kept, DropFormFeeds);
}

#if defined(REBILL_WIDEST_FORMAT)
// The output lines, a line in two masked loads: its bytes, blanks past its
// end, and none read past it.
__attribute__((target("avx512f,avx512bw,avx512vl,bmi2"))) char* PutLinesWidest(char* out,
                                                                               const LineRun& run,
                                                                               std::size_t from,
                                                                               std::size_t to) {
  const __m512i spaces = _mm512_set1_epi8(' ');
  const __m128i spacesTail = _mm_set1_epi8(' ');
  for (std::size_t i = from; i < to; ++i, out += OutputLineBytes) {
    const std::uint8_t* bytes = run.bytes + run.starts[i];
    const std::uint32_t length = run.ends[i] - run.starts[i];
    const std::uint32_t kept = length < Columns ? length : static_cast<std::uint32_t>(Columns);
    const __mmask64 headMask = _bzhi_u64(~std::uint64_t{0}, kept);
    const auto tailMask = static_cast<__mmask16>(_bzhi_u32(0xffff, kept > 64 ? kept - 64 : 0));
    const __m512i head = _mm512_mask_loadu_epi8(spaces, headMask, bytes);
    const __m128i tail = _mm_mask_loadu_epi8(spacesTail, tailMask, bytes + 64);
    if ((_mm512_testn_epi8_mask(head, head) | _mm_testn_epi8_mask(tail, tail)) != 0) [[unlikely]] {
      PutLineByCharacters(out, bytes, kept, false);
      continue;
    }
    _mm512_storeu_si512(out, head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64), tail);
    out[OutputWidth] = '\r';
    out[OutputWidth + 1] = '\n';
  }
  return out;
}
#endif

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

// An LF inside a line, not after a CR: its code page 437 glyph, U+25D9.
constexpr Glyph BareLineFeed{{'\xE2', '\x97', '\x99'}, 3};

#if defined(__SSE2__)
// Which of 16 bytes need their glyph: those below 32 (control characters)
// or above 126. Signed, the bytes above 127 are below 32 as well.
unsigned SpecialBytes(__m128i x) {
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8(127)))));
}
#endif

// Puts the glyph of byte in[i] at out and moves out past it; true when the
// byte is an LF that ends a line (right after a CR: in[i - 1], or before in
// when crBefore). An LF inside a line shows as its glyph. out has room for 4.
inline bool PutGlyph(const std::uint8_t* in, std::size_t i, const Glyph* glyphs, char*& out,
                     bool crBefore) {
  const bool lineEnd = in[i] == '\n' && (i == 0 ? crBefore : in[i - 1] == '\r');
  const Glyph& g = in[i] == '\n' && !lineEnd ? BareLineFeed : glyphs[in[i]];
  std::memcpy(out, g.bytes, 4);
  out += g.length;
  return lineEnd;
}

// Puts the shown text of bytes at in at out, up to and including the first
// LF (or the end), 16 bytes stored at a time and the output moved on past the
// plain ones among them; the bytes of in used. out has room for three times
// as many and 16 more. Only an LF right after a CR ends a line; any other is
// a character of the line, shown as its glyph. crBefore: the byte before in
// was a CR.
std::size_t PutUpToLineFeed(const std::uint8_t* in, std::size_t size, char*& out, bool crBefore) {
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
    if (PutGlyph(in, i++, glyphs, out, crBefore)) return i;
  }
#endif
  while (i < size) {
    if (PutGlyph(in, i++, glyphs, out, crBefore)) return i;
  }
  return i;
}

// Puts the shown text of size bytes at in at out, as PutShownText does, 16
// bytes at a time. A line of the print image
// whose 79 characters are all plain (32 to 126), the usual one, goes as a
// whole: its characters and LF in five stores; any other up to its LF as
// PutUpToLineFeed puts it.
std::size_t PutShownTextNarrow(const std::uint8_t* in, std::size_t size, char* out,
                               bool crBefore) {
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
    i += PutUpToLineFeed(p, size - i, out, i == 0 ? crBefore : in[i - 1] == '\r');
  }
#endif
  while (i < size)
    i += PutUpToLineFeed(in + i, size - i, out, i == 0 ? crBefore : in[i - 1] == '\r');
  return static_cast<std::size_t>(out - start);
}

#if defined(REBILL_WIDEST_FORMAT)
// The shown text, a line of the print image in two loads.
__attribute__((target("avx512f,avx512bw,avx512vl"))) std::size_t PutShownTextWidest(
    const std::uint8_t* in, std::size_t size, char* out, bool crBefore) {
  char* const start = out;
  std::size_t i = 0;
  const __m512i space = _mm512_set1_epi8(' '), del = _mm512_set1_epi8(127);
  const __m128i spaceTail = _mm_set1_epi8(' '), delTail = _mm_set1_epi8(127);
  while (i + OutputLineBytes <= size) {
    const std::uint8_t* p = in + i;
    const __m512i head = _mm512_loadu_si512(p);
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64));
    // Signed, the bytes above 127 are below 32 as well.
    const __mmask64 headSpecial =
        _mm512_cmplt_epi8_mask(head, space) | _mm512_cmpeq_epi8_mask(head, del);
    const __mmask16 tailSpecial =
        _mm_cmplt_epi8_mask(tail, spaceTail) | _mm_cmpeq_epi8_mask(tail, delTail);
    // Plain up to its 79th character, the 80th (its CR) the only other one.
    if (headSpecial == 0 && tailSpecial == 0x8000u && p[OutputWidth] == '\r' &&
        p[OutputWidth + 1] == '\n') {
      _mm512_storeu_si512(out, head);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64), tail);
      out[OutputWidth] = '\n';
      out += OutputWidth + 1;
      i += OutputLineBytes;
      continue;
    }
    i += PutUpToLineFeed(p, size - i, out, i == 0 ? crBefore : in[i - 1] == '\r');
  }
  while (i < size)
    i += PutUpToLineFeed(in + i, size - i, out, i == 0 ? crBefore : in[i - 1] == '\r');
  return static_cast<std::size_t>(out - start);
}
#endif

}  // namespace

FormatKernel BestFormatKernel() {
  static const FormatKernel best =
      RunsFormatKernel(FormatKernel::Widest) ? FormatKernel::Widest : FormatKernel::Narrow;
  return best;
}

bool RunsFormatKernel(FormatKernel kernel) {
  if (kernel == FormatKernel::Narrow) return true;
#if defined(REBILL_WIDEST_FORMAT)
  static const bool widest = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
  return widest;
#else
  return false;
#endif
}

void PutOutputLine(char* out, const std::uint8_t* bytes, std::uint64_t length, bool dropFormFeeds) {
  if (dropFormFeeds) {
    PutLineNarrow<true>(out, bytes, length);
  } else {
    PutLineNarrow<false>(out, bytes, length);
  }
}

char* PutOutputLines(char* out, const LineRun& run, std::size_t from, std::size_t to,
                     FormatKernel kernel) {
#if defined(REBILL_WIDEST_FORMAT)
  if (kernel == FormatKernel::Widest) return PutLinesWidest(out, run, from, to);
#endif
  static_cast<void>(kernel);
  for (std::size_t i = from; i < to; ++i, out += OutputLineBytes)
    PutLineNarrow<false>(out, run.bytes + run.starts[i], run.ends[i] - run.starts[i]);
  return out;
}

std::size_t PutShownText(const std::uint8_t* in, std::size_t size, char* out, bool crBefore,
                         FormatKernel kernel) {
#if defined(REBILL_WIDEST_FORMAT)
  if (kernel == FormatKernel::Widest) return PutShownTextWidest(in, size, out, crBefore);
#endif
  static_cast<void>(kernel);
  return PutShownTextNarrow(in, size, out, crBefore);
}
