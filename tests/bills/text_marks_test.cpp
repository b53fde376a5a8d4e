// The marking kernels against a plain byte-by-byte marking of the same
// random blocks, for every kernel this processor runs: the places where a
// text may stand (its first and last characters at their distance, letters
// either case, every other byte exactly) with the NULs, the line ends (CR
// or LF, as the file's lines end) and their counts per word and whether a
// 26 stands among them, a second pass ORed into the first, and the stop and
// NUL masks of a range of words. Which letters pair up is worked out here
// from the glyphs' Unicode characters, and every byte is tried as a text's
// end character on every kernel; and the columns' comparison, with the
// blanks at a text's end left out.
#include "bills/text_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bills/bill_reader.h"
#include "platform/files/line_stops.h"
#include "platform/runtime/cp437.h"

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

// A byte's small letter, from its glyph: the capitals A to Z, \u00C0 to
// \u00DE (but the multiplication sign) and the Greek ones lie 32 below their
// small letters in Unicode; a capital whose small letter code page 437 also
// has folds to it, every other byte stays.
std::uint8_t Fold(std::uint8_t c) {
  const char32_t u = UnicodeFromCp437(c);
  const bool capital = (u >= U'A' && u <= U'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7) ||
                       (u >= 0x391 && u <= 0x3A9);
  std::uint8_t small = 0;
  return capital && Cp437FromUnicode(u + 32, small) ? small : c;
}

// Bytes a block is made of: the texts' own letters in both cases (code page
// 437's beyond z among them), their neighbours 32 apart that are no letters
// ('@' and '`', '[' and '{'), bytes a bit or two from a pair letter (\x85,
// \x8c, \x9b), NUL, CR, 26, LF and high bytes, so that places, near misses
// and stops are dense.
const std::string Alphabet =
    std::string("aAbBzZ@`[{ 0\r\n\x1a\xc1\xe1\x84\x8e\x94\x99\xa4\xa5\x87\x80\x85\x8c\x9b", 28) +
    std::string(1, '\0');

void FillRandomly(std::uint8_t* b, std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> pick(0, Alphabet.size() - 1);
  for (std::size_t i = 0; i < BufferBytes; ++i)
    b[i] = static_cast<std::uint8_t>(Alphabet[pick(random)]);
}

std::string RandomText(std::mt19937& random) {
  // Mostly short texts, so that both ends often meet; now and then up to 80.
  std::uniform_int_distribution<std::size_t> shortLength(1, 4), anyLength(1, 80);
  const std::size_t length = random() % 4 == 0 ? anyLength(random) : shortLength(random);
  const std::string letters = "abzABZ@`[{ 0\xc1\xe1\x84\x8e\x94\x99\xa4\xa5\x87\x80\x85";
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
  std::vector<std::uint64_t> cand, cr, nul, follow;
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
    std::uint64_t cand = 0, cr = 0, nul = 0, follow = 0;
    for (std::size_t bit = 0; bit < 64; ++bit) {
      const std::size_t i = 64 * w + bit;
      if (b[i] == 0) nul |= std::uint64_t{1} << bit;
      if (lineEnd == CarriageReturn && b[i] == LineFeed) follow |= std::uint64_t{1} << bit;
      bool hit = b[i] == 0;
      for (const std::string& text : first) hit = hit || standsAt(text, i);
      for (const std::string& text : second) hit = hit || standsAt(text, i);
      if (hit) cand |= std::uint64_t{1} << bit;
      if (b[i] == lineEnd) cr |= std::uint64_t{1} << bit;
      if (b[i] == EndOfFile) marks.endOfFile = true;
    }
    marks.cand.push_back(cand);
    marks.cr.push_back(cr);
    marks.nul.push_back(nul);
    marks.follow.push_back(follow);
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

// Of the first 64 of words marks, a bit for each that is not 0.
std::uint64_t WordsNotZero(const std::vector<std::uint64_t>& marks, std::size_t words) {
  std::uint64_t bits = 0;
  for (std::size_t w = 0; w < words && w < 64; ++w)
    if (marks[w] != 0) bits |= std::uint64_t{1} << w;
  return bits;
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

    std::vector<std::uint64_t> cand(MostWords, 0x5a5a5a5a5a5a5a5aULL), cr(MostWords),
        nul(MostWords), follow(MostWords);
    std::vector<std::uint8_t> counts(MostWords);
    const PlaceTally tally =
        MarkTextPlaces(b, words, firstPatterns.data(), firstPatterns.size(), true, cand.data(),
                       cr.data(), counts.data(), nul.data(), follow.data(), lineEnd, kernel);
    const PlainMarks once = MarkPlainly(b, words, first, {}, lineEnd);
    for (std::size_t w = 0; w < words; ++w) {
      ASSERT_EQ(cand[w], once.cand[w]) << "word " << w;
      ASSERT_EQ(cr[w], once.cr[w]) << "word " << w;
      ASSERT_EQ(counts[w], once.counts[w]) << "word " << w;
      ASSERT_EQ(nul[w], once.nul[w]) << "word " << w;
      ASSERT_EQ(follow[w], once.follow[w]) << "word " << w;
    }
    EXPECT_EQ(tally.crs, once.crs);
    EXPECT_EQ(tally.endOfFile, once.endOfFile);
    EXPECT_EQ(tally.any, AnyPlace(once.cand));
    EXPECT_EQ(tally.placeWords, WordsNotZero(once.cand, words));
    EXPECT_EQ(tally.nulWords, WordsNotZero(once.nul, words));

    const std::vector<std::uint64_t> crBefore = cr;
    const PlaceTally more =
        MarkTextPlaces(b, words, secondPatterns.data(), secondPatterns.size(), false, cand.data(),
                       cr.data(), counts.data(), nul.data(), follow.data(), lineEnd, kernel);
    const PlainMarks both = MarkPlainly(b, words, first, second, lineEnd);
    for (std::size_t w = 0; w < words; ++w)
      ASSERT_EQ(cand[w], both.cand[w]) << "word " << w << ", second pass";
    EXPECT_EQ(cr, crBefore) << "a second pass leaves the line ends";
    EXPECT_EQ(more.any, AnyPlace(both.cand));
    EXPECT_EQ(more.placeWords, WordsNotZero(both.cand, words));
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

// The letters that fold together are those of the glyphs, and nothing else:
// a to z and the ten pairs above 127.
TEST(CaseFolding, PairsTheLettersCodePage437HasInBothCases) {
  int pairs = 0;
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<std::uint8_t>(c);
    ASSERT_EQ(FoldCase(byte), Fold(byte)) << "byte " << c;
    if (Fold(byte) != byte) ++pairs;
  }
  EXPECT_EQ(pairs, 26 + 10);
}

// Each byte as a text of one character and as a two-character text's first
// and last character, on a block that holds each byte value once: a place
// wherever the bytes fold to the text's, on every kernel (the pair letters
// whose cases differ in more than one bit take the kernels' second compare).
TEST(MarkKernels, EveryByteAsATextsEndMarksTheBytesThatFoldToIt) {
  const Bytes block = AlignedBytes();
  std::uint8_t* b = block.get();
  for (std::size_t i = 0; i < BufferBytes; ++i) b[i] = static_cast<std::uint8_t>(i % 256);
  constexpr std::size_t Words = 4;
  for (MarkKernel kernel : Kernels()) {
    for (int c = 1; c < 256 && !HasFatalFailure(); ++c) {
      const auto byte = static_cast<char>(c);
      // b[i + 1] is b[i] + 1: "c" then "c + 1", and "c - 1" then "c".
      const std::vector<std::string> texts{std::string(1, byte),
                                           std::string{byte, static_cast<char>(c + 1)},
                                           std::string{static_cast<char>(c - 1), byte}};
      for (const std::string& text : texts) {
        SCOPED_TRACE(std::string(NameOf(kernel)) + " byte " + std::to_string(c) + " of a text of " +
                     std::to_string(text.size()));
        const Pattern pattern(text);
        std::vector<std::uint64_t> cand(Words), cr(Words), nul(Words), follow(Words);
        std::vector<std::uint8_t> counts(Words);
        for (const std::uint8_t lineEnd : {std::uint8_t{13}, std::uint8_t{10}}) {
          MarkTextPlaces(b, Words, &pattern, 1, true, cand.data(), cr.data(), counts.data(),
                         nul.data(), follow.data(), lineEnd, kernel);
          const PlainMarks plain = MarkPlainly(b, Words, {text}, {}, lineEnd);
          for (std::size_t w = 0; w < Words; ++w)
            ASSERT_EQ(cand[w], plain.cand[w]) << "word " << w << " line end " << int{lineEnd};
        }
      }
    }
  }
}

struct ColumnsCase {
  const char* what;
  std::string line, text;
  bool held;
};

class ColumnsHold : public ::testing::TestWithParam<ColumnsCase> {};

// A line's 80 columns (the line filled with blanks) hold the text as the
// search compares them.
TEST_P(ColumnsHold, AsTheSearchMatches) {
  std::string columns = GetParam().line;
  columns.resize(PageColumns, ' ');
  EXPECT_EQ(ColumnsHoldText(reinterpret_cast<const std::uint8_t*>(columns.data()), GetParam().text),
            GetParam().held);
  // The search's patterns leave the same blanks out.
  const std::vector<Pattern> patterns = SearchPatterns({GetParam().text});
  if (GetParam().held) {
    ASSERT_EQ(patterns.size(), 1u);
    EXPECT_TRUE(ColumnsHoldText(reinterpret_cast<const std::uint8_t*>(columns.data()),
                                GetParam().line.size(), patterns[0]));
  }
}

std::vector<ColumnsCase> ColumnsCases() {
  std::vector<ColumnsCase> cases{
      {"EndBlanksLeftOut", "   ACCOUNT XY", "XY   ", true},
      {"EndBlanksOfALongTextLeftOut", "   XY", "XY" + std::string(90, ' '), true},
      {"LeadingBlanksCount", "XY", " XY", false},
      {"InnerBlanksCount", "   X Y", "X  Y", false},
      {"BlanksAlone", "   XY", "   ", false},
      {"Empty", "   XY", "", false},
      {"AToZ", "   Sorensen", "SORENSEN", true},
      {"NoPairThirtyTwoApart", "   \x85", "\xa5", false},  // à and Ñ
      {"HighBytesThirtyTwoApart", "   \xc1", "\xe1", false},
      {"NulsLeftOut", std::string("   S\0\x94r", 7), "s\x99R", true},
  };
  // Each pair both ways, as the text's first, middle and last character.
  const std::pair<std::uint8_t, std::uint8_t> pairs[] = {
      {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90}, {0x86, 0x8F},
      {0x91, 0x92}, {0xA4, 0xA5}, {0x87, 0x80}, {0xE5, 0xE4}, {0xED, 0xE8}};
  for (const auto& [small, capital] : pairs) {
    const std::string s(1, static_cast<char>(small)), c(1, static_cast<char>(capital));
    for (const auto& [line, text] : {std::pair{s, c}, std::pair{c, s}}) {
      cases.push_back({"", "   a" + line + "b", text, true});
      cases.push_back({"", "   a" + line + "b", "A" + text + "B", true});
      cases.push_back({"", "   " + line + "b", text + "B", true});
      cases.push_back({"", "   a" + line, "A" + text, true});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rule, ColumnsHold, ::testing::ValuesIn(ColumnsCases()),
                         [](const auto& tested) {
                           return std::string(tested.param.what).empty()
                                      ? "Pair" + std::to_string(tested.index)
                                      : std::string(tested.param.what);
                         });

}  // namespace
