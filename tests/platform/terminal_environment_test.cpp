// The environment's say in how the terminal is used: NO_COLOR's value and
// the locale names that ask for UTF-8.
#include <gtest/gtest.h>

#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_looks.h"

namespace {

TEST(NoColour, OnlyASetNonEmptyValueRefusesColours) {
  EXPECT_FALSE(ColoursRefused(nullptr));
  EXPECT_FALSE(ColoursRefused(""));
  EXPECT_TRUE(ColoursRefused("1"));
  EXPECT_TRUE(ColoursRefused("0"));  // any value counts, even one that reads as "no"
}

TEST(LocaleName, Utf8CodesetInItsUsualSpellings) {
  struct Case {
    const char* name;
    bool utf8;
  };
  const Case cases[] = {
      {"en_US.UTF-8", true},
      {"C.UTF-8", true},
      {"C.utf8", true},
      {"de_DE.utf-8@euro", true},
      {"xx_XX.Utf8", true},
      {"UTF-8", true},
      {"C", false},
      {"POSIX", false},
      {"en_US", false},
      {"de_DE@euro", false},
      {"en_US.ISO-8859-1", false},
      {"ja_JP.eucJP", false},
      {"en_US.UTF-16", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LocaleNameIsUtf8(c.name), c.utf8) << c.name;
}

}  // namespace
