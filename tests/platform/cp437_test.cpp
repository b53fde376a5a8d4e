// The code page 437 table: literal glyphs where a mistake shows on screen,
// and the two directions agreeing for every byte.
#include <gtest/gtest.h>

#include <set>

#include "platform/runtime/cp437.h"

namespace {

TEST(Cp437, ControlBytesShowAsThePcPictures) {
  const char32_t expected[32] = {
      U'\0',     U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
      U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
      U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
      U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
  for (int b = 1; b < 32; ++b)
    EXPECT_EQ(UnicodeFromCp437(static_cast<std::uint8_t>(b)), expected[b]) << b;
  EXPECT_EQ(UnicodeFromCp437(127), U'\u2302');  // the house, not DEL
}

TEST(Cp437, LiteralGlyphs) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {' ', U' '},       {'A', U'A'},       {'~', U'~'},       {0x80, U'\u00C7'}, {0x81, U'\u00FC'},
      {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xC4, U'\u2500'},
      {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDA, U'\u250C'}, {0xD9, U'\u2518'}, {0xDB, U'\u2588'},
      {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xF9, U'\u2219'}, {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeFromCp437(c.byte), c.glyph) << int(c.byte);
}

TEST(Cp437, EveryByteHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t glyph = UnicodeFromCp437(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(seen.insert(glyph).second) << "glyph of " << b << " is not unique";
    std::uint8_t back = 0xAA;
    ASSERT_TRUE(Cp437FromUnicode(glyph, back)) << b;
    EXPECT_EQ(back, b);
  }
}

TEST(Cp437, CharactersWithoutAPcForm) {
  std::uint8_t ch = 0x42;
  for (char32_t c :
       {U'\u0001', U'\u001B', U'\u007F', U'\u20AC', U'\u4E2D', U'\U0001F600', U'\u0080'}) {
    EXPECT_FALSE(Cp437FromUnicode(c, ch)) << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(ch, 0x42);  // untouched on failure
}

TEST(Cp437, LookAlikesTypedForPcCharacters) {
  std::uint8_t ch = 0;
  ASSERT_TRUE(Cp437FromUnicode(U'\u03B2', ch));  // beta
  EXPECT_EQ(ch, 0xE1);
  ASSERT_TRUE(Cp437FromUnicode(U'\u03BC', ch));  // mu
  EXPECT_EQ(ch, 0xE6);
}

TEST(Cp437, UnfinishedUtf8TailIsWhatAwaitsItsLastBytes) {
  struct Case {
    const char* bytes;
    std::size_t tail;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"a\xC3", 1},              // é's first byte of 2
      {"a\xC3\xA9", 0},          // é whole
      {"\xE2", 1},               // ─'s first byte of 3
      {"\xE2\x94", 2},           // its first two
      {"\xE2\x94\x80", 0},       // whole
      {"\xF0\x9F\x98", 3},       // three bytes of a 4-byte character
      {"\xF0\x9F\x98\x80", 0},   // whole
      {"\x80\x80\x80\x80", 0},   // stray continuation bytes hold nothing back
  };
  for (const Case& c : cases) EXPECT_EQ(UnfinishedUtf8Tail(c.bytes), c.tail) << c.bytes;
}

}  // namespace
