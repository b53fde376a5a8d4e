// The texts a search looks for, and the kernels that mark a block's bytes a
// bit per byte, 64 bytes to a word: where lines stop (the file's line end,
// a CR or an LF, handed to them, or 26), where the NULs stand, and where a
// text may stand (its first and last characters at their distance). Every
// letter code page 437 has in both cases (a to z, and ä ö ü é å æ ñ ç σ φ
// with their capitals) matches either case, every other byte only itself;
// blanks at a text's end do not count. The kernels run 16 bytes at a time, or 32 on a processor
// with AVX2; both give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A text to find, its letters folded to lower case.
struct Pattern {
  std::string folded;
  // For the masks: a byte b stands for text character c when (b | orBits) == target,
  // or, with pairs, b == other (a letter whose cases differ in more than one bit).
  std::uint8_t firstOr, firstTarget, lastOr, lastTarget;
  std::uint8_t firstOther, lastOther;
  bool pairs;

  // The pattern of a text of at least one character.
  explicit Pattern(std::string_view text);
};

// True when the non-NUL characters of the first `length` bytes of a line (no more than 80 count)
// hold the text.
bool ColumnsHoldText(const std::uint8_t* head, std::size_t length, const Pattern& pattern);
// True when the first `length` bytes of a line (up to its line end, at most 80) hold one of the
// texts.
bool ColumnsHoldAny(const std::uint8_t* head, std::size_t length,
                    const std::vector<Pattern>& patterns);
// The texts that some line can hold, as patterns, each without its end
// blanks: those of 1 to 80 characters with no NUL (the comparison leaves
// NULs out), CR or 26 (which no line holds; a text with a CR is not looked
// for in a file of LF line ends either).
std::vector<Pattern> SearchPatterns(const std::vector<std::string>& texts);

// Patterns a marking pass takes at once.
inline constexpr std::size_t PatternsAtOnce = 8;

// The marking kernels: 16 bytes at a time (SSE2, or byte by byte where the
// build has none), 32 bytes at a time (AVX2), or 64 (AVX-512BW; the stop
// marks take 32 at a time then).
enum class MarkKernel { Narrow, Wide, Widest };
// The fastest kernel this processor runs.
MarkKernel BestMarkKernel();
// True when this build and processor run kernel.
bool RunsMarkKernel(MarkKernel kernel);

// What MarkTextPlaces found in its words: whether any place is marked, and
// (with first) how many line ends (crs) there are and whether a 26 stands
// among them; of the first 64 words, a bit each, those that hold a place
// (placeWords) and (with first) those that hold a NUL (nulWords).
struct PlaceTally {
  bool any = false;
  std::int64_t crs = 0;
  bool endOfFile = false;
  std::uint64_t placeWords = 0;
  std::uint64_t nulWords = 0;
};

// Marks words [0, words) of at (64-byte aligned, with 80 bytes readable after
// them), a bit per byte, for 0 to PatternsAtOnce patterns: in cand, each NUL
// and each place where a pattern's first character and its last one stand at
// their distance, ORed into what cand holds unless first; with first, in cr
// the line ends (bytes lineEnd), in counts how many there are in each word,
// in nul the NULs, in follow the bytes that may follow a line end as part of
// it (the LF of a CR file; none in an LF file), and in the tally whether a
// 26 stands among the words.
PlaceTally MarkTextPlaces(const std::uint8_t* at, std::size_t words, const Pattern* patterns,
                          std::size_t count, bool first, std::uint64_t* cand, std::uint64_t* cr,
                          std::uint8_t* counts, std::uint64_t* nul, std::uint64_t* follow,
                          std::uint8_t lineEnd, MarkKernel kernel = BestMarkKernel());
// Marks words [from, to) of b (64-byte aligned): in stops the line ends
// (bytes lineEnd) and 26s, in nul the NULs.
void MarkStops(const std::uint8_t* b, std::size_t from, std::size_t to, std::uint64_t* stops,
               std::uint64_t* nul, std::uint8_t lineEnd, MarkKernel kernel = BestMarkKernel());
