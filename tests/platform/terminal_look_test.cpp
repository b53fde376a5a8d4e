// The terminal layer's pure mappings: PC colours to ANSI colours and to the
// 256-colour palette, the attributes as the monochrome adapter shows them,
// and the notice for a terminal smaller than 80 x 24.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_looks.h"

namespace {

TEST(MonochromeLook, AttributesAsTheMonochromeAdapterShowsThem) {
  struct Case {
    std::uint8_t attr;
    bool invisible, reverse, underline, bold, blink;
  };
  const Case cases[] = {
      {0x00, true, false, false, false, false},  {0x08, true, false, false, false, false},
      {0x80, true, false, false, false, true},   {0x88, true, false, false, false, true},
      {0x07, false, false, false, false, false}, {0x0F, false, false, false, true, false},
      {0x70, false, true, false, false, false},  {0x01, false, false, true, false, false},
      {0x09, false, false, true, true, false},   {0x87, false, false, false, false, true},
      {0x1E, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    const MonochromeLook m = MonochromeLookOf(c.attr);
    EXPECT_EQ(m.invisible, c.invisible) << std::hex << int(c.attr);
    EXPECT_EQ(m.reverse, c.reverse) << std::hex << int(c.attr);
    EXPECT_EQ(m.underline, c.underline) << std::hex << int(c.attr);
    EXPECT_EQ(m.bold, c.bold) << std::hex << int(c.attr);
    EXPECT_EQ(m.blink, c.blink) << std::hex << int(c.attr);
  }
}

TEST(TerminalColours, PcColoursOnTheTerminal) {
  // Blue and red swap places between the PC's numbering and ANSI's.
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int n = 0; n < 16; ++n) EXPECT_EQ(AnsiFromPcColour(n), ansi[n]) << n;
  // On a 256-colour terminal: the fixed cube and grey ramp, never 0..15.
  const int palette[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
  for (int n = 0; n < 16; ++n) EXPECT_EQ(PaletteEntryForPcColour(n), palette[n]) << n;
}

TEST(TerminalNotice, NamesBothSizes) {
  EXPECT_EQ(TooSmallNotice(70, 20),
            "rebill needs a terminal of at least 80 x 24 (this one is 70 x 20)");
  EXPECT_EQ(TooSmallNotice(79, 30),
            "rebill needs a terminal of at least 80 x 24 (this one is 79 x 30)");
  EXPECT_EQ(TooSmallNotice(40, 10),
            "rebill needs 80 x 24, not 40 x 10");  // the long one would be cut
}

}  // namespace
