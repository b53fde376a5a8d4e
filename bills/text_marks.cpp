// The texts a search looks for, and the kernels that mark a block's bytes.
// Everything here works on bytes in memory, in positions within a block and
// its 64-byte words (bit i of word w for byte 64 * w + i); nothing reads the
// file. A text's letters are folded to lower case once (a 256-byte table,
// code page 437's letters in both cases), and a byte stands for a text
// character c when (byte | orBits) == target: orBits is the one bit in which
// c's two cases differ (0x20 for a to z), or none for a byte without a pair.
// A letter whose cases differ in more bits (ä and Ä, 0x84 and 0x8E) takes a
// second compare with its other byte, which the kernels make only for texts
// that begin or end in such a letter.
#include "bills/text_marks.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "bills/bill_reader.h"
#include "bills/bit_count.h"
#include "platform/files/line_stops.h"

namespace {

// The letters code page 437 has in both cases beyond a to z, as (small, capital).
constexpr std::uint8_t CasePairs[][2] = {
    {0x84, 0x8E},  // ä Ä
    {0x94, 0x99},  // ö Ö
    {0x81, 0x9A},  // ü Ü
    {0x82, 0x90},  // é É
    {0x86, 0x8F},  // å Å
    {0x91, 0x92},  // æ Æ
    {0xA4, 0xA5},  // ñ Ñ
    {0x87, 0x80},  // ç Ç
    {0xE5, 0xE4},  // σ Σ
    {0xED, 0xE8},  // φ Φ
};

// Each byte's folded form: a capital's small letter, every other byte itself.
struct FoldTable {
  std::array<std::uint8_t, 256> folded{};
  std::array<std::uint8_t, 256> other{};  // a letter's other case, every other byte itself
  constexpr FoldTable() {
    for (int c = 0; c < 256; ++c) folded[c] = other[c] = static_cast<std::uint8_t>(c);
    for (int c = 'A'; c <= 'Z'; ++c) {
      folded[c] = static_cast<std::uint8_t>(c + 32);
      other[c] = static_cast<std::uint8_t>(c + 32);
      other[c + 32] = static_cast<std::uint8_t>(c);
    }
    for (const auto& pair : CasePairs) {
      folded[pair[1]] = pair[0];
      other[pair[0]] = pair[1];
      other[pair[1]] = pair[0];
    }
  }
};
constexpr FoldTable Folds;

constexpr std::uint8_t Fold(std::uint8_t c) { return Folds.folded[c]; }

// How the kernels test a byte for text character c (folded): (byte | orBits)
// == target, and with pairs byte == other as well.
struct EndTest {
  std::uint8_t orBits, target, other;
  bool pairs;
};

constexpr EndTest EndTestOf(std::uint8_t c) {
  const std::uint8_t other = Folds.other[c];
  const auto differ = static_cast<std::uint8_t>(c ^ other);
  // No letter, or cases that differ in one bit (a to z, ñ, σ): one compare.
  if ((differ & (differ - 1)) == 0)
    return {differ, static_cast<std::uint8_t>(c | differ), static_cast<std::uint8_t>(c | differ),
            false};
  return {0, c, other, true};
}

// The places of a search in words [0, words) of at (64-byte aligned, with
// 80 bytes readable after them), a bit per byte: in cand, each NUL (with
// First) and each place where one of Count patterns' first character and its
// last one stand at their distance (the letters a to z either case), ORed
// into what cand holds unless First; with First, in cr the line ends (bytes
// lineEnd), in counts how many there are in each word, in nul the NULs, in
// follow the line end's followers, and whether a 26 stands among them.
// Count and First are fixed, so that the patterns' bytes stay in registers
// and the loop has no branch.
template <std::size_t Count, bool First, bool Pairs>
PlaceTally MarkTextPlacesOf(const std::uint8_t* at, std::size_t words, const Pattern* patterns,
                            std::uint64_t* cand, std::uint64_t* cr, std::uint8_t* counts,
                            std::uint64_t* nul, std::uint64_t* follow, std::uint8_t lineEnd) {
  PlaceTally tally;
  std::uint64_t places = 0;
#if defined(__SSE2__)
  __m128i firstOr[Count], firstTarget[Count], lastOr[Count], lastTarget[Count];
  __m128i firstOther[Count], lastOther[Count];
  std::size_t lastAt[Count];
  for (std::size_t k = 0; k < Count; ++k) {
    firstOr[k] = _mm_set1_epi8(static_cast<char>(patterns[k].firstOr));
    firstTarget[k] = _mm_set1_epi8(static_cast<char>(patterns[k].firstTarget));
    lastOr[k] = _mm_set1_epi8(static_cast<char>(patterns[k].lastOr));
    lastTarget[k] = _mm_set1_epi8(static_cast<char>(patterns[k].lastTarget));
    firstOther[k] = _mm_set1_epi8(static_cast<char>(patterns[k].firstOther));
    lastOther[k] = _mm_set1_epi8(static_cast<char>(patterns[k].lastOther));
    lastAt[k] = patterns[k].folded.size() - 1;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i crs = _mm_set1_epi8(static_cast<char>(lineEnd));
  const __m128i ends = _mm_set1_epi8(static_cast<char>(EndOfFile));
  const int follower = LineEndFollower(lineEnd);
  const __m128i follows = _mm_set1_epi8(static_cast<char>(follower < 0 ? 0 : follower));
  const std::uint64_t followMask = follower < 0 ? 0 : ~std::uint64_t{0};
  __m128i endSeen = zero;
  auto bits = [](__m128i hits, int lane) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)))
           << (16 * lane);
  };
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint8_t* word = at + 64 * w;
    __m128i x[4], hits[4];
    for (int i = 0; i < 4; ++i) {
      x[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(word + 16 * i));
      hits[i] = First ? _mm_cmpeq_epi8(x[i], zero) : zero;
    }
    if constexpr (First) {
      nul[w] = bits(hits[0], 0) | bits(hits[1], 1) | bits(hits[2], 2) | bits(hits[3], 3);
      if (w < 64) tally.nulWords |= std::uint64_t{nul[w] != 0} << w;
      follow[w] = followMask &
                  (bits(_mm_cmpeq_epi8(x[0], follows), 0) | bits(_mm_cmpeq_epi8(x[1], follows), 1) |
                   bits(_mm_cmpeq_epi8(x[2], follows), 2) | bits(_mm_cmpeq_epi8(x[3], follows), 3));
    }
    for (std::size_t k = 0; k < Count; ++k) {
      for (int i = 0; i < 4; ++i) {
        const __m128i y =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + 16 * i + lastAt[k]));
        __m128i firstHere = _mm_cmpeq_epi8(_mm_or_si128(x[i], firstOr[k]), firstTarget[k]);
        __m128i lastHere = _mm_cmpeq_epi8(_mm_or_si128(y, lastOr[k]), lastTarget[k]);
        if constexpr (Pairs) {
          firstHere = _mm_or_si128(firstHere, _mm_cmpeq_epi8(x[i], firstOther[k]));
          lastHere = _mm_or_si128(lastHere, _mm_cmpeq_epi8(y, lastOther[k]));
        }
        hits[i] = _mm_or_si128(hits[i], _mm_and_si128(firstHere, lastHere));
      }
    }
    std::uint64_t candWord =
        bits(hits[0], 0) | bits(hits[1], 1) | bits(hits[2], 2) | bits(hits[3], 3);
    if constexpr (!First) candWord |= cand[w];
    cand[w] = candWord;
    places |= candWord;
    if (w < 64) tally.placeWords |= std::uint64_t{candWord != 0} << w;
    if constexpr (First) {
      const std::uint64_t crWord =
          bits(_mm_cmpeq_epi8(x[0], crs), 0) | bits(_mm_cmpeq_epi8(x[1], crs), 1) |
          bits(_mm_cmpeq_epi8(x[2], crs), 2) | bits(_mm_cmpeq_epi8(x[3], crs), 3);
      cr[w] = crWord;
      counts[w] = static_cast<std::uint8_t>(BitCount(crWord));
      tally.crs += counts[w];
      endSeen = _mm_or_si128(
          endSeen,
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x[0], ends), _mm_cmpeq_epi8(x[1], ends)),
                       _mm_or_si128(_mm_cmpeq_epi8(x[2], ends), _mm_cmpeq_epi8(x[3], ends))));
    }
  }
  if constexpr (First) tally.endOfFile = _mm_movemask_epi8(endSeen) != 0;
#else
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t candWord = First ? 0 : cand[w], crWord = 0, nulWord = 0, followWord = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint8_t* place = at + 64 * w + i;
      bool hit = First && *place == 0;
      for (std::size_t k = 0; k < Count && !hit; ++k) {
        const Pattern& pattern = patterns[k];
        const std::uint8_t last = place[pattern.folded.size() - 1];
        hit =
            ((*place | pattern.firstOr) == pattern.firstTarget ||
             (Pairs && *place == pattern.firstOther)) &&
            ((last | pattern.lastOr) == pattern.lastTarget || (Pairs && last == pattern.lastOther));
      }
      if (hit) candWord |= std::uint64_t{1} << i;
      if (First && *place == lineEnd) crWord |= std::uint64_t{1} << i;
      if (First && *place == EndOfFile) tally.endOfFile = true;
      if (First && *place == 0) nulWord |= std::uint64_t{1} << i;
      if (First && *place == LineEndFollower(lineEnd)) followWord |= std::uint64_t{1} << i;
    }
    cand[w] = candWord;
    places |= candWord;
    if (w < 64) tally.placeWords |= std::uint64_t{candWord != 0} << w;
    if constexpr (First) {
      nul[w] = nulWord;
      if (w < 64) tally.nulWords |= std::uint64_t{nulWord != 0} << w;
      follow[w] = followWord;
      cr[w] = crWord;
      counts[w] = static_cast<std::uint8_t>(BitCount(crWord));
      tally.crs += counts[w];
    }
  }
#endif
  tally.any = places != 0;
  return tally;
}

#if defined(REBILL_WIDE_LINE_STOPS)
// MarkTextPlacesOf 32 bytes at a time, on processors that have AVX2.
template <std::size_t Count, bool First, bool Pairs>
__attribute__((target("avx2,popcnt"))) PlaceTally MarkTextPlacesWideOf(
    const std::uint8_t* at, std::size_t words, const Pattern* patterns, std::uint64_t* cand,
    std::uint64_t* cr, std::uint8_t* counts, std::uint64_t* nul, std::uint64_t* follow,
    std::uint8_t lineEnd) {
  PlaceTally tally;
  std::uint64_t places = 0;
  __m256i firstOr[Count], firstTarget[Count], lastOr[Count], lastTarget[Count];
  __m256i firstOther[Count], lastOther[Count];
  std::size_t lastAt[Count];
  for (std::size_t k = 0; k < Count; ++k) {
    firstOr[k] = _mm256_set1_epi8(static_cast<char>(patterns[k].firstOr));
    firstTarget[k] = _mm256_set1_epi8(static_cast<char>(patterns[k].firstTarget));
    lastOr[k] = _mm256_set1_epi8(static_cast<char>(patterns[k].lastOr));
    lastTarget[k] = _mm256_set1_epi8(static_cast<char>(patterns[k].lastTarget));
    firstOther[k] = _mm256_set1_epi8(static_cast<char>(patterns[k].firstOther));
    lastOther[k] = _mm256_set1_epi8(static_cast<char>(patterns[k].lastOther));
    lastAt[k] = patterns[k].folded.size() - 1;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i crs = _mm256_set1_epi8(static_cast<char>(lineEnd));
  const __m256i ends = _mm256_set1_epi8(static_cast<char>(EndOfFile));
  const int follower = LineEndFollower(lineEnd);
  const __m256i follows = _mm256_set1_epi8(static_cast<char>(follower < 0 ? 0 : follower));
  const std::uint64_t followMask = follower < 0 ? 0 : ~std::uint64_t{0};
  __m256i endSeen = zero;
  auto bits = [](__m256i low, __m256i high) __attribute__((target("avx2"))) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
  };
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint8_t* word = at + 64 * w;
    const __m256i x0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(word));
    const __m256i x1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(word + 32));
    __m256i hits0 = First ? _mm256_cmpeq_epi8(x0, zero) : zero;
    __m256i hits1 = First ? _mm256_cmpeq_epi8(x1, zero) : zero;
    if constexpr (First) {
      nul[w] = bits(hits0, hits1);
      if (w < 64) tally.nulWords |= std::uint64_t{nul[w] != 0} << w;
      follow[w] = followMask & bits(_mm256_cmpeq_epi8(x0, follows), _mm256_cmpeq_epi8(x1, follows));
    }
    for (std::size_t k = 0; k < Count; ++k) {
      const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word + lastAt[k]));
      const __m256i y1 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word + 32 + lastAt[k]));
      __m256i first0 = _mm256_cmpeq_epi8(_mm256_or_si256(x0, firstOr[k]), firstTarget[k]);
      __m256i last0 = _mm256_cmpeq_epi8(_mm256_or_si256(y0, lastOr[k]), lastTarget[k]);
      __m256i first1 = _mm256_cmpeq_epi8(_mm256_or_si256(x1, firstOr[k]), firstTarget[k]);
      __m256i last1 = _mm256_cmpeq_epi8(_mm256_or_si256(y1, lastOr[k]), lastTarget[k]);
      if constexpr (Pairs) {
        first0 = _mm256_or_si256(first0, _mm256_cmpeq_epi8(x0, firstOther[k]));
        last0 = _mm256_or_si256(last0, _mm256_cmpeq_epi8(y0, lastOther[k]));
        first1 = _mm256_or_si256(first1, _mm256_cmpeq_epi8(x1, firstOther[k]));
        last1 = _mm256_or_si256(last1, _mm256_cmpeq_epi8(y1, lastOther[k]));
      }
      hits0 = _mm256_or_si256(hits0, _mm256_and_si256(first0, last0));
      hits1 = _mm256_or_si256(hits1, _mm256_and_si256(first1, last1));
    }
    std::uint64_t candWord = bits(hits0, hits1);
    if constexpr (!First) candWord |= cand[w];
    cand[w] = candWord;
    places |= candWord;
    if (w < 64) tally.placeWords |= std::uint64_t{candWord != 0} << w;
    if constexpr (First) {
      const std::uint64_t crWord = bits(_mm256_cmpeq_epi8(x0, crs), _mm256_cmpeq_epi8(x1, crs));
      cr[w] = crWord;
      counts[w] = static_cast<std::uint8_t>(__builtin_popcountll(crWord));
      tally.crs += counts[w];
      endSeen = _mm256_or_si256(
          endSeen, _mm256_or_si256(_mm256_cmpeq_epi8(x0, ends), _mm256_cmpeq_epi8(x1, ends)));
    }
  }
  if constexpr (First) tally.endOfFile = !_mm256_testz_si256(endSeen, endSeen);
  tally.any = places != 0;
  return tally;
}
// MarkTextPlacesOf 64 bytes at a time, on processors that have AVX-512BW:
// each comparison gives the word's bits at once.
template <std::size_t Count, bool First, bool Pairs>
__attribute__((target("avx512f,avx512bw,popcnt"))) PlaceTally MarkTextPlacesWidestOf(
    const std::uint8_t* at, std::size_t words, const Pattern* patterns, std::uint64_t* cand,
    std::uint64_t* cr, std::uint8_t* counts, std::uint64_t* nul, std::uint64_t* follow,
    std::uint8_t lineEnd) {
  PlaceTally tally;
  std::uint64_t places = 0;
  __m512i firstOr[Count], firstTarget[Count], lastOr[Count], lastTarget[Count];
  __m512i firstOther[Count], lastOther[Count];
  std::size_t lastAt[Count];
  for (std::size_t k = 0; k < Count; ++k) {
    firstOr[k] = _mm512_set1_epi8(static_cast<char>(patterns[k].firstOr));
    firstTarget[k] = _mm512_set1_epi8(static_cast<char>(patterns[k].firstTarget));
    lastOr[k] = _mm512_set1_epi8(static_cast<char>(patterns[k].lastOr));
    lastTarget[k] = _mm512_set1_epi8(static_cast<char>(patterns[k].lastTarget));
    firstOther[k] = _mm512_set1_epi8(static_cast<char>(patterns[k].firstOther));
    lastOther[k] = _mm512_set1_epi8(static_cast<char>(patterns[k].lastOther));
    lastAt[k] = patterns[k].folded.size() - 1;
  }
  const __m512i zero = _mm512_setzero_si512();
  const __m512i crs = _mm512_set1_epi8(static_cast<char>(lineEnd));
  const __m512i ends = _mm512_set1_epi8(static_cast<char>(EndOfFile));
  const int follower = LineEndFollower(lineEnd);
  const __m512i follows = _mm512_set1_epi8(static_cast<char>(follower < 0 ? 0 : follower));
  const std::uint64_t followMask = follower < 0 ? 0 : ~std::uint64_t{0};
  std::uint64_t endSeen = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint8_t* word = at + 64 * w;
    const __m512i x = _mm512_load_si512(word);
    std::uint64_t candWord = First ? _mm512_cmpeq_epi8_mask(x, zero) : 0;
    if constexpr (First) {
      nul[w] = candWord;
      if (w < 64) tally.nulWords |= std::uint64_t{candWord != 0} << w;
      follow[w] = followMask & _mm512_cmpeq_epi8_mask(x, follows);
    }
    for (std::size_t k = 0; k < Count; ++k) {
      const __m512i y = _mm512_loadu_si512(word + lastAt[k]);
      std::uint64_t firstHere =
          _mm512_cmpeq_epi8_mask(_mm512_or_si512(x, firstOr[k]), firstTarget[k]);
      std::uint64_t lastHere = _mm512_cmpeq_epi8_mask(_mm512_or_si512(y, lastOr[k]), lastTarget[k]);
      if constexpr (Pairs) {
        firstHere |= _mm512_cmpeq_epi8_mask(x, firstOther[k]);
        lastHere |= _mm512_cmpeq_epi8_mask(y, lastOther[k]);
      }
      candWord |= firstHere & lastHere;
    }
    if constexpr (!First) candWord |= cand[w];
    cand[w] = candWord;
    places |= candWord;
    if (w < 64) tally.placeWords |= std::uint64_t{candWord != 0} << w;
    if constexpr (First) {
      const std::uint64_t crWord = _mm512_cmpeq_epi8_mask(x, crs);
      cr[w] = crWord;
      counts[w] = static_cast<std::uint8_t>(__builtin_popcountll(crWord));
      tally.crs += counts[w];
      endSeen |= _mm512_cmpeq_epi8_mask(x, ends);
    }
  }
  if constexpr (First) tally.endOfFile = endSeen != 0;
  tally.any = places != 0;
  return tally;
}
#endif

// The stop bits (line end or 26) and NUL bits of words from to to of b, 16
// bytes at a time (byte by byte where the build has no SSE2).
void MarkStopsNarrow(const std::uint8_t* b, std::size_t from, std::size_t to, std::uint64_t* stops,
                     std::uint64_t* nul, std::uint8_t lineEnd) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t w = from; w < to; ++w) {
    const std::uint8_t* at = b + 64 * w;
    std::uint64_t stopWord = 0, nulWord = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
      stopWord |= static_cast<std::uint64_t>(LineStopBits(x, lineEnd)) << (16 * i);
      nulWord |= static_cast<std::uint64_t>(
                     static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero))))
                 << (16 * i);
    }
    stops[w] = stopWord;
    nul[w] = nulWord;
  }
#else
  for (std::size_t w = from; w < to; ++w) {
    std::uint64_t stopWord = 0, nulWord = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint8_t c = b[64 * w + i];
      if (IsLineStop(c, lineEnd)) stopWord |= std::uint64_t{1} << i;
      if (c == 0) nulWord |= std::uint64_t{1} << i;
    }
    stops[w] = stopWord;
    nul[w] = nulWord;
  }
#endif
}

#if defined(REBILL_WIDE_LINE_STOPS)
// The stop bits (line end or 26) and NUL bits of words from to to of b, 32
// bytes at a time, on processors that have AVX2 (the build targets older ones).
__attribute__((target("avx2"))) void MarkStopsWide(const std::uint8_t* b, std::size_t from,
                                                   std::size_t to, std::uint64_t* stops,
                                                   std::uint64_t* nul, std::uint8_t lineEnd) {
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t w = from; w < to; ++w) {
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(b + 64 * w));
    const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(b + 64 * w + 32));
    stops[w] = LineStopBitsWide(x, lineEnd) |
               static_cast<std::uint64_t>(LineStopBitsWide(y, lineEnd)) << 32;
    const auto nulLow =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, zero)));
    const auto nulHigh =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(y, zero)));
    nul[w] = nulLow | static_cast<std::uint64_t>(nulHigh) << 32;
  }
}
#endif

// A kernel's marking functions, [pairs][first][count].
using Mark = PlaceTally (*)(const std::uint8_t*, std::size_t, const Pattern*, std::uint64_t*,
                            std::uint64_t*, std::uint8_t*, std::uint64_t*, std::uint64_t*,
                            std::uint8_t);
using MarkTable = std::array<std::array<std::array<Mark, PatternsAtOnce + 1>, 2>, 2>;

// The table of the functions pick gives, pick.template operator()<Count, First, Pairs>().
template <typename Pick, std::size_t... Count>
MarkTable MarkTableOf(Pick pick, std::index_sequence<Count...>) {
  return {{{{{pick.template operator()<Count, false, false>()...},
             {pick.template operator()<Count, true, false>()...}}},
           {{{pick.template operator()<Count, false, true>()...},
             {pick.template operator()<Count, true, true>()...}}}}};
}

template <typename Pick>
MarkTable MarkTableOf(Pick pick) {
  return MarkTableOf(pick, std::make_index_sequence<PatternsAtOnce + 1>());
}

}  // namespace

std::uint8_t FoldCase(std::uint8_t c) { return Fold(c); }

std::string_view WithoutEndBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::size_t FindFolded(std::string_view within, std::string_view text) {
  for (std::size_t k = 0; k + text.size() <= within.size(); ++k) {
    std::size_t j = 0;
    while (j < text.size() && Fold(static_cast<std::uint8_t>(within[k + j])) ==
                                  Fold(static_cast<std::uint8_t>(text[j])))
      ++j;
    if (j == text.size()) return k;
  }
  return std::string_view::npos;
}

Pattern::Pattern(std::string_view text) {
  for (char c : text) folded += static_cast<char>(Fold(static_cast<std::uint8_t>(c)));
  const EndTest first = EndTestOf(static_cast<std::uint8_t>(folded.front()));
  const EndTest last = EndTestOf(static_cast<std::uint8_t>(folded.back()));
  firstOr = first.orBits;
  firstTarget = first.target;
  firstOther = first.other;
  lastOr = last.orBits;
  lastTarget = last.target;
  lastOther = last.other;
  pairs = first.pairs || last.pairs;
}

bool ColumnsHoldText(const std::uint8_t* head, std::size_t length, const Pattern& pattern) {
  char columns[PageColumns];
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length && i < PageColumns; ++i) {
    if (head[i] != 0) columns[kept++] = static_cast<char>(Fold(head[i]));
  }
  return std::string_view(columns, kept).find(pattern.folded) != std::string_view::npos;
}

bool ColumnsHoldAny(const std::uint8_t* head, std::size_t length,
                    const std::vector<Pattern>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& pattern) {
    return ColumnsHoldText(head, length, pattern);
  });
}

std::vector<Pattern> SearchPatterns(const std::vector<std::string>& texts) {
  std::vector<Pattern> patterns;
  for (const std::string& whole : texts) {
    const std::string_view text = WithoutEndBlanks(whole);
    if (text.empty() || text.size() > static_cast<std::size_t>(PageColumns)) continue;
    if (text.find_first_of(std::string_view("\0\r\x1a", 3)) != std::string_view::npos) continue;
    patterns.emplace_back(text);
  }
  return patterns;
}

bool ColumnsHoldText(const std::uint8_t* columns, std::string_view text) {
  text = WithoutEndBlanks(text);
  if (text.empty() || text.size() > static_cast<std::size_t>(PageColumns)) return false;
  return ColumnsHoldText(columns, PageColumns, Pattern(text));
}

MarkKernel BestMarkKernel() {
  static const MarkKernel best = RunsMarkKernel(MarkKernel::Widest) ? MarkKernel::Widest
                                 : RunsMarkKernel(MarkKernel::Wide) ? MarkKernel::Wide
                                                                    : MarkKernel::Narrow;
  return best;
}

bool RunsMarkKernel(MarkKernel kernel) {
  if (kernel == MarkKernel::Narrow) return true;
#if defined(REBILL_WIDE_LINE_STOPS)
  static const bool wide = __builtin_cpu_supports("avx2");
  static const bool widest =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return kernel == MarkKernel::Wide ? wide : widest;
#else
  return false;
#endif
}

// MarkTextPlacesOf for 1 to PatternsAtOnce patterns (0: the NULs and line ends alone).
PlaceTally MarkTextPlaces(const std::uint8_t* at, std::size_t words, const Pattern* patterns,
                          std::size_t count, bool first, std::uint64_t* cand, std::uint64_t* cr,
                          std::uint8_t* counts, std::uint64_t* nul, std::uint64_t* follow,
                          std::uint8_t lineEnd, MarkKernel kernel) {
  static const MarkTable narrow =
      MarkTableOf([]<std::size_t Count, bool First, bool Pairs>() -> Mark {
        return &MarkTextPlacesOf<Count, First, Pairs>;
      });
  // The second compare only for texts that end in a letter whose cases
  // differ in more than one bit.
  const bool pairs =
      std::any_of(patterns, patterns + count, [](const Pattern& pattern) { return pattern.pairs; });
#if defined(REBILL_WIDE_LINE_STOPS)
  static const MarkTable wide =
      MarkTableOf([]<std::size_t Count, bool First, bool Pairs>() -> Mark {
        return &MarkTextPlacesWideOf<Count, First, Pairs>;
      });
  static const MarkTable widest =
      MarkTableOf([]<std::size_t Count, bool First, bool Pairs>() -> Mark {
        return &MarkTextPlacesWidestOf<Count, First, Pairs>;
      });
  if (kernel == MarkKernel::Widest)
    return widest[pairs][first][count](at, words, patterns, cand, cr, counts, nul, follow, lineEnd);
  if (kernel == MarkKernel::Wide)
    return wide[pairs][first][count](at, words, patterns, cand, cr, counts, nul, follow, lineEnd);
#endif
  return narrow[pairs][first][count](at, words, patterns, cand, cr, counts, nul, follow, lineEnd);
}

void MarkStops(const std::uint8_t* b, std::size_t from, std::size_t to, std::uint64_t* stops,
               std::uint64_t* nul, std::uint8_t lineEnd, MarkKernel kernel) {
#if defined(REBILL_WIDE_LINE_STOPS)
  if (kernel != MarkKernel::Narrow) {
    MarkStopsWide(b, from, to, stops, nul, lineEnd);
    return;
  }
#endif
  MarkStopsNarrow(b, from, to, stops, nul, lineEnd);
}
