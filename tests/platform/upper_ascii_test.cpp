// UpperAscii: only the letters a to z change; the characters around them in
// the code table and those above 127 (accented letters among them) stay.
#include <gtest/gtest.h>

#include <string>

#include "platform/files/dos_names.h"

namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(UpperAsciiTest, OnlyLettersAToZBecomeCapitals) {
  const Case cases[] = {
      {"", ""},
      {"abc", "ABC"},
      {"a b c", "A B C"},
      {"azAZ", "AZAZ"},
      {"`{@[", "`{@["},        // the neighbours of a..z and A..Z
      {"2024-x_1", "2024-X_1"},
      {"\x84\x81\xa4\x82z", "\x84\x81\xa4\x82Z"},  // code page 437 accented letters stay
      {"\xe1\xff\x80", "\xe1\xff\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpperAscii(c.in), c.out) << "for \"" << c.in << "\"";
  }
}

TEST(UpperAsciiTest, KeepsTheLengthOfAFullString) {
  std::string full(255, 'q');
  EXPECT_EQ(UpperAscii(full), std::string(255, 'Q'));
}

}  // namespace
