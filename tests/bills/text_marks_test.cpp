// The marking kernels against a plain byte-by-byte marking of the same
// random blocks, for every kernel this processor runs: the places where a
// text may stand (its first and last characters at their distance, letters
// either case, every other byte exactly) with the NULs, the line ends (CR
// or LF, as the file's lines end) and their counts per word and whether a
// 26 stands among them, a second pass ORed into the first, and the stop and
// NUL masks of a range of words.
#include "bills/text_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/files/line_stops.h"

namespace {

constexpr std::size_t MostWords = 64;
// The kernels load up to 80 bytes past the last word.
constexpr std::size_t BufferBytes = 64 * MostWords + 128;

struct FreeBytes {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<std::uint8_t, FreeBytes>;

Bytes AlignedBytes() {
  return Bytes(static_cast<std::uint8_t*>(std::aligned_alloc(64, BufferBytes)));
}

std::uint8_t Fold(std::uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c;
}

// Bytes a block is made of: the texts' own letters in both cases, their
// neighbours 32 apart that are no letters ('@' and '`', '[' and '{'), NUL,
// CR, 26, LF and high bytes, so that places, near misses and stops are dense.
const std::string Alphabet = std::string("aAbBzZ@`[{ 0\r\n\x1a\xc1\xe1", 17) + std::string(1, '\0');

void FillRandomly(std::uint8_t* b, std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> pick(0, Alphabet.size() - 1);
  for (std::size_t i = 0; i < BufferBytes; ++i)
    b[i] = static_cast<std::uint8_t>(Alphabet[pick(random)]);
}

std::string RandomText(std::mt19937& random) {
  // Mostly short texts, so that both ends often meet; now and then up to 80.
  std::uniform_int_distribution<std::size_t> shortLength(1, 4), anyLength(1, 80);
  const std::size_t length = random() % 4 == 0 ? anyLength(random) : shortLength(random);
  const std::string letters = "abzABZ@`[{ 0\xc1\xe1";
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += letters[pick(random)];
  return text;
}

std::vector<MarkKernel> Kernels() {
  std::vector<MarkKernel> kernels;
  for (MarkKernel kernel : {MarkKernel::Narrow, MarkKernel::Wide, MarkKernel::Widest}) {
    if (RunsMarkKernel(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

const char* NameOf(MarkKernel kernel) {
  return kernel == MarkKernel::Widest ? "widest" : kernel == MarkKernel::Wide ? "wide" : "narrow";
}

// The marks of words [0, words) byte by byte, as MarkTextPlaces documents them.
struct PlainMarks {
  std::vector<std::uint64_t> cand, cr;
  std::vector<int> counts;
  std::int64_t crs = 0;
  bool endOfFile = false;
};

PlainMarks MarkPlainly(const std::uint8_t* b, std::size_t words,
                       const std::vector<std::string>& first,
                       const std::vector<std::string>& second, std::uint8_t lineEnd) {
  auto standsAt = [&](const std::string& text, std::size_t i) {
    return Fold(b[i]) == Fold(static_cast<std::uint8_t>(text.front())) &&
           Fold(b[i + text.size() - 1]) == Fold(static_cast<std::uint8_t>(text.back()));
  };
  PlainMarks marks;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t cand = 0, cr = 0;
    for (std::size_t bit = 0; bit < 64; ++bit) {
      const std::size_t i = 64 * w + bit;
      bool hit = b[i] == 0;
      for (const std::string& text : first) hit = hit || standsAt(text, i);
      for (const std::string& text : second) hit = hit || standsAt(text, i);
      if (hit) cand |= std::uint64_t{1} << bit;
      if (b[i] == lineEnd) cr |= std::uint64_t{1} << bit;
      if (b[i] == EndOfFile) marks.endOfFile = true;
    }
    marks.cand.push_back(cand);
    marks.cr.push_back(cr);
    marks.counts.push_back(__builtin_popcountll(cr));
    marks.crs += __builtin_popcountll(cr);
  }
  return marks;
}

std::vector<Pattern> PatternsOf(const std::vector<std::string>& texts) {
  std::vector<Pattern> patterns;
  for (const std::string& text : texts) patterns.emplace_back(text);
  return patterns;
}

// Runs check(kernel, block, random) on rounds random blocks for every kernel
// this processor runs, each kernel on the same blocks; stops at a failure.
template <typename Check>
void OnRandomBlocks(unsigned seed, int rounds, Check check) {
  const Bytes block = AlignedBytes();
  for (MarkKernel kernel : Kernels()) {
    std::mt19937 random(seed);
    for (int round = 0; round < rounds && !::testing::Test::HasFatalFailure(); ++round) {
      FillRandomly(block.get(), random);
      SCOPED_TRACE(std::string(NameOf(kernel)) + " round " + std::to_string(round));
      check(kernel, block.get(), random);
    }
  }
}

bool AnyPlace(const std::vector<std::uint64_t>& cand) {
  return std::any_of(cand.begin(), cand.end(), [](std::uint64_t x) { return x != 0; });
}

TEST(MarkKernels, TextPlacesAndLineEndsAreThoseOfAPlainMarking) {
  OnRandomBlocks(20240117, 400, [](MarkKernel kernel, const std::uint8_t* b, std::mt19937& random) {
    const std::size_t words = 1 + random() % MostWords;
    const std::uint8_t lineEnd = random() % 2 == 0 ? CarriageReturn : LineFeed;
    // A first pass of 0 to 8 texts, and a second of up to 8 more ORed into it.
    std::vector<std::string> first, second;
    for (std::size_t k = random() % (PatternsAtOnce + 1); k > 0; --k)
      first.push_back(RandomText(random));
    for (std::size_t k = random() % (PatternsAtOnce + 1); k > 0; --k)
      second.push_back(RandomText(random));
    const std::vector<Pattern> firstPatterns = PatternsOf(first),
                               secondPatterns = PatternsOf(second);

    std::vector<std::uint64_t> cand(MostWords, 0x5a5a5a5a5a5a5a5aULL), cr(MostWords);
    std::vector<std::uint8_t> counts(MostWords);
    const PlaceTally tally = MarkTextPlaces(b, words, firstPatterns.data(), firstPatterns.size(),
                                            true, cand.data(), cr.data(), counts.data(), lineEnd,
                                            kernel);
    const PlainMarks once = MarkPlainly(b, words, first, {}, lineEnd);
    for (std::size_t w = 0; w < words; ++w) {
      ASSERT_EQ(cand[w], once.cand[w]) << "word " << w;
      ASSERT_EQ(cr[w], once.cr[w]) << "word " << w;
      ASSERT_EQ(counts[w], once.counts[w]) << "word " << w;
    }
    EXPECT_EQ(tally.crs, once.crs);
    EXPECT_EQ(tally.endOfFile, once.endOfFile);
    EXPECT_EQ(tally.any, AnyPlace(once.cand));

    const std::vector<std::uint64_t> crBefore = cr;
    const PlaceTally more = MarkTextPlaces(b, words, secondPatterns.data(), secondPatterns.size(),
                                           false, cand.data(), cr.data(), counts.data(), lineEnd,
                                           kernel);
    const PlainMarks both = MarkPlainly(b, words, first, second, lineEnd);
    for (std::size_t w = 0; w < words; ++w)
      ASSERT_EQ(cand[w], both.cand[w]) << "word " << w << ", second pass";
    EXPECT_EQ(cr, crBefore) << "a second pass leaves the line ends";
    EXPECT_EQ(more.any, AnyPlace(both.cand));
  });
}

TEST(MarkKernels, StopsAndNulsOfARangeOfWordsAreThoseOfAPlainMarking) {
  OnRandomBlocks(7, 200, [](MarkKernel kernel, const std::uint8_t* b, std::mt19937& random) {
    const std::size_t from = random() % MostWords;
    const std::size_t to = from + random() % (MostWords - from + 1);
    const std::uint8_t lineEnd = random() % 2 == 0 ? CarriageReturn : LineFeed;
    constexpr std::uint64_t Untouched = 0x0123456789abcdefULL;
    std::vector<std::uint64_t> stops(MostWords, Untouched), nul(MostWords, Untouched);
    MarkStops(b, from, to, stops.data(), nul.data(), lineEnd, kernel);
    for (std::size_t w = 0; w < MostWords; ++w) {
      std::uint64_t plainStops = Untouched, plainNul = Untouched;
      if (w >= from && w < to) {
        plainStops = plainNul = 0;
        for (std::size_t bit = 0; bit < 64; ++bit) {
          const std::uint8_t c = b[64 * w + bit];
          if (c == lineEnd || c == EndOfFile) plainStops |= std::uint64_t{1} << bit;
          if (c == 0) plainNul |= std::uint64_t{1} << bit;
        }
      }
      ASSERT_EQ(stops[w], plainStops) << "word " << w << " of " << from << " to " << to;
      ASSERT_EQ(nul[w], plainNul) << "word " << w << " of " << from << " to " << to;
    }
  });
}

}  // namespace
