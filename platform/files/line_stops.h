// The bytes that stop a line of a text file, and the scans for them: the
// file's line end (a CR, or for a file whose lines end in LF alone, an LF)
// ends a line, the first character 26 ends the file. The line end is
// decided once for each open file (LineEndOf, text_file.h) and handed to
// every scan. The text-file layer's line reading and the bill reader's block
// masks both scan with these; they are inline, so that each scan compiles
// into its caller's own loop, the line end's vector made once outside it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// LineStopBitsWide exists: 32 bytes at a time, for callers built for AVX2.
#define REBILL_WIDE_LINE_STOPS 1
#endif

inline constexpr std::uint8_t CarriageReturn = 13;
inline constexpr std::uint8_t LineFeed = 10;
inline constexpr std::uint8_t EndOfFile = 26;

// The byte right after a line end that still belongs to it: the LF after a
// CR; after an LF none (-1, which no byte equals).
inline constexpr int LineEndFollower(std::uint8_t lineEnd) {
  return lineEnd == CarriageReturn ? LineFeed : -1;
}

// True for the line end or a 26.
inline bool IsLineStop(std::uint8_t c, std::uint8_t lineEnd) {
  return c == lineEnd || c == EndOfFile;
}

#if defined(__SSE2__)
// One bit per byte of bytes (bit i for byte i) that is the line end or a 26.
inline unsigned LineStopBits(__m128i bytes, std::uint8_t lineEnd) {
  const __m128i hits =
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(lineEnd))),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(EndOfFile))));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

#if defined(REBILL_WIDE_LINE_STOPS)
// One bit per byte of bytes (bit i for byte i) that is the line end or a 26.
__attribute__((target("avx2"))) inline std::uint32_t LineStopBitsWide(__m256i bytes,
                                                                      std::uint8_t lineEnd) {
  const __m256i hits =
      _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(lineEnd))),
                      _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(EndOfFile))));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}
#endif

// The offset of the first line end or 26 from at on. The caller guarantees
// one ahead (a line end placed after the bytes read will do) and 15
// readable bytes after it, so the scan needs no bound of its own.
inline std::size_t FindLineStop(const std::uint8_t* at, std::uint8_t lineEnd) {
#if defined(__SSE2__)
  for (std::size_t i = 0;; i += 16) {
    const unsigned hits =
        LineStopBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i)), lineEnd);
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(hits));
  }
#else
  std::size_t i = 0;
  while (!IsLineStop(at[i], lineEnd)) ++i;
  return i;
#endif
}
