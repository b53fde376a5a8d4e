// The environment's say on a real terminal, end to end with the console demo
// program: NO_COLOR turns a colour terminal into the monochrome adapter with
// no colour escape sent, and a UTF-8 locale that is named but not installed
// still gets the code page 437 glyphs (through C.UTF-8).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace {

using demo::DemoTest;
using demo::Screen;
using harness::Cell;
using harness::Options;

// Every SGR parameter list the program sent that sets a colour (30..49 except
// the underline-colour extension, 90..107), for failure messages.
std::vector<std::string> ColourEscapes(const std::string& output) {
  std::vector<std::string> found;
  static const std::regex Sgr("\x1b\\[([0-9;:]*)m");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), Sgr);
       it != std::sregex_iterator(); ++it) {
    const std::string parameters = (*it)[1];
    std::size_t start = 0;
    while (start <= parameters.size()) {
      const std::size_t end = std::min(parameters.find_first_of(";:", start), parameters.size());
      const int n = std::atoi(parameters.substr(start, end - start).c_str());
      if ((n >= 30 && n <= 49) || (n >= 90 && n <= 107)) {
        found.push_back(parameters);
        break;
      }
      start = end + 1;
    }
  }
  return found;
}

struct ColourCase {
  const char* label;
  const char* noColour;  // nullptr: unset
  bool monochrome;
};

class NoColourTest : public DemoTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(NoColourTest, NoColourMakesTheMonochromeAdapter) {
  Options options;  // xterm-256color
  if (GetParam().noColour != nullptr)
    options.environment.push_back(std::string("NO_COLOR=") + GetParam().noColour);
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (!GetParam().monochrome) {
    EXPECT_EQ(S().Text(16, 3, 31), "Video mode: 3  colour adapter") << Screen(S());
    EXPECT_EQ(S().At(1, 1).fg, 15);
    EXPECT_FALSE(ColourEscapes(S().Output()).empty());
    return;
  }
  EXPECT_EQ(S().Text(16, 3, 35), "Video mode: 7  monochrome adapter") << Screen(S());
  // The monochrome adapter's attribute rules: 70h reverse, 01h underline, 0Fh bold.
  const Cell reverse = S().At(demo::AttributeColumn + 1, demo::AttributeRow);
  const Cell underline = S().At(demo::AttributeColumn + 2, demo::AttributeRow);
  const Cell bold = S().At(demo::AttributeColumn + 3, demo::AttributeRow);
  EXPECT_TRUE(reverse.reverse);
  EXPECT_TRUE(underline.underline);
  EXPECT_TRUE(bold.bold);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const Cell cell = S().At(column, row);
      ASSERT_TRUE(cell.fg == -1 && cell.bg == -1) << "colour at " << column << "," << row;
    }
  }
  const std::vector<std::string> escapes = ColourEscapes(S().Output());
  EXPECT_TRUE(escapes.empty()) << "first colour escape: " << escapes.front();
}

INSTANTIATE_TEST_SUITE_P(Values, NoColourTest,
                         ::testing::Values(ColourCase{"Unset", nullptr, false},
                                           ColourCase{"Empty", "", false},
                                           ColourCase{"One", "1", true},
                                           ColourCase{"Word", "yes", true}),
                         [](const ::testing::TestParamInfo<ColourCase>& tested) {
                           return std::string(tested.param.label);
                         });

struct LocaleCase {
  const char* label;
  const char* locale;  // LANG and LC_ALL
  bool glyphs;         // code page 437 glyphs, or stand-ins
};

class LocaleTest : public DemoTest, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(LocaleTest, Utf8LocaleNamedButMissingStillShowsTheGlyphs) {
  Options options;
  options.locale = GetParam().locale;
  // Without UTF-8 the frame is the terminal's single-line set, so the demo's
  // first screen is known by its key count and its last text row (the rows
  // arrive top to bottom). A spare terminal row keeps the rows in place even
  // if the bottom frame's last cell wraps.
  options.rows = 26;
  session_ = std::make_unique<harness::Session>(std::vector<std::string>{demo::Program}, options);
  ASSERT_TRUE(S().WaitFor([](const harness::Session& s) {
    return s.Text(21, 3, 14) == "Keys read: 0" && s.Text(24, 3, 8) == "Row 24";
  })) << Screen(S());
  const Cell smiley = S().At(demo::GlyphColumn + 1, demo::GlyphRow);  // byte 1
  const Cell accented = S().At(demo::GlyphColumn + 2, demo::GlyphRow + 4);  // byte 130
  if (GetParam().glyphs) {
    EXPECT_EQ(smiley.codepoint, U'\u263A') << Screen(S());
    EXPECT_EQ(accented.codepoint, U'\u00E9');
    EXPECT_EQ(S().At(1, 1).codepoint, U'\u2554');
  } else {
    EXPECT_EQ(smiley.codepoint, U'?') << Screen(S());
    EXPECT_EQ(accented.codepoint, U'e');
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTest,
                         ::testing::Values(LocaleCase{"Installed", "C.UTF-8", true},
                                           LocaleCase{"NamedButMissing", "xx_XX.UTF-8", true},
                                           LocaleCase{"MissingWithModifier", "xx_XX.utf8@euro",
                                                      true},
                                           LocaleCase{"Plain", "C", false},
                                           LocaleCase{"MissingNotUtf8", "xx_XX.ISO-8859-1", false}),
                         [](const ::testing::TestParamInfo<LocaleCase>& tested) {
                           return std::string(tested.param.label);
                         });

}  // namespace
