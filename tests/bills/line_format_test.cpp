// The format kernels, each as this processor runs it: the output line of a
// line's bytes (its columns the first 80, blanks past its end, NULs and the
// form feeds to drop left out, 79 characters and CR LF), nothing taken from
// the bytes past a line's end; and the narrow and the widest kernel giving
// the same output lines and the same shown text for random lines and
// print images.
#include "bills/line_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bills/bill_writer.h"

namespace {

using namespace std::string_literals;

// Lines one after another in one buffer, each followed by bytes that are
// not its own (as the next line's in a block), to hand over as a run.
class Lines {
 public:
  explicit Lines(const std::vector<std::string>& lines, const std::string& after = "\x01\xff\0X"s) {
    for (const std::string& line : lines) {
      starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
      bytes_ += line;
      ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
      for (int i = 0; i < 30; ++i) bytes_ += after;
    }
    bytes_ += std::string(128, '\0');  // room for the loads past the last line
  }
  LineRun Run() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), starts_.data(), ends_.data(),
            starts_.size()};
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> starts_, ends_;
};

// The output lines of lines, by kernel.
std::string OutputLines(const Lines& lines, FormatKernel kernel) {
  const LineRun run = lines.Run();
  std::string out(run.count * OutputLineBytes + 16, '?');
  char* end = PutOutputLines(out.data(), run, 0, run.count, kernel);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

// An output line: text cut or filled to 79 characters, then CR LF.
std::string Out(std::string text) {
  text.resize(79, ' ');
  return text + "\r\n";
}

struct LineCase {
  const char* label;
  std::string line;
  std::string written;
};

const std::string Digits =
    "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345";

const LineCase LineCases[] = {
    {"Empty", "", Out("")},
    {"Short", "abc", Out("abc")},
    {"SixtyFourAndOnePast", Digits.substr(0, 65), Out(Digits.substr(0, 65))},
    {"SeventyNine", Digits.substr(0, 79), Out(Digits.substr(0, 79))},
    {"EightyCutTo79", Digits.substr(0, 80), Out(Digits.substr(0, 79))},
    {"LongerThan80", Digits + Digits, Out(Digits.substr(0, 79))},
    {"NulInColumn1", "\0abc"s, Out("abc")},
    {"NulInColumn64And65", Digits.substr(0, 63) + "\0\0"s + "xy", Out(Digits.substr(0, 63) + "xy")},
    {"NulInColumn80LetsNothingIn", Digits.substr(0, 79) + "\0Z"s, Out(Digits.substr(0, 79))},
    {"NulBeforeColumn80TakesColumn80In", "\0"s + Digits.substr(0, 80), Out(Digits.substr(0, 79))},
    {"NulPastColumn80NotLookedAt", Digits.substr(0, 80) + "\0"s, Out(Digits.substr(0, 79))},
    {"FormFeedsKept", "\f PAGE\f", Out("\f PAGE\f")},
    {"ControlAndHighBytesPass", "\x01\x1b\t\x7f\x82\xb3\xda\n",
     Out("\x01\x1b\t\x7f\x82\xb3\xda\n")},
};

class LineKernelTest : public ::testing::TestWithParam<std::tuple<FormatKernel, LineCase>> {};

TEST_P(LineKernelTest, PutsTheOutputLine) {
  const auto& [kernel, c] = GetParam();
  if (!RunsFormatKernel(kernel)) GTEST_SKIP() << "this processor runs the narrow kernel only";
  // The line alone, and among others, with bytes not its own after it.
  EXPECT_EQ(OutputLines(Lines({c.line}), kernel), c.written);
  EXPECT_EQ(OutputLines(Lines({"x", c.line, "y"}, std::string(100, 'N')), kernel),
            Out("x") + c.written + Out("y"));
}

INSTANTIATE_TEST_SUITE_P(Kernels, LineKernelTest,
                         ::testing::Combine(::testing::Values(FormatKernel::Narrow,
                                                              FormatKernel::Widest),
                                            ::testing::ValuesIn(LineCases)),
                         [](const auto& tested) {
                           return std::string(std::get<0>(tested.param) == FormatKernel::Narrow
                                                  ? "Narrow_"
                                                  : "Widest_") +
                                  std::get<1>(tested.param).label;
                         });

TEST(LineKernelTest, TheFirstLineDropsItsFormFeedsAndNothingElse) {
  std::string out(OutputLineBytes + 16, '?');
  const std::string line = "\f\0 FIRST\f BILL"s + std::string(80, 'x');
  PutOutputLine(out.data(), reinterpret_cast<const std::uint8_t*>(line.data()), 14, true);
  EXPECT_EQ(out.substr(0, OutputLineBytes), Out(" FIRST BILL"));
  PutOutputLine(out.data(), reinterpret_cast<const std::uint8_t*>(line.data()), 14, false);
  EXPECT_EQ(out.substr(0, OutputLineBytes), Out("\f FIRST\f BILL"));
}

// A random byte, mostly a plain character.
char RandomByte(std::mt19937& random) {
  const unsigned kind = static_cast<unsigned>(random() % 16);
  if (kind == 0) return '\0';
  if (kind == 1) return '\f';
  if (kind == 2) return static_cast<char>(random() % 256);
  return static_cast<char>(' ' + random() % 95);
}

TEST(FormatKernelsTest, NarrowAndWidestGiveTheSameOutputLines) {
  if (!RunsFormatKernel(FormatKernel::Widest)) GTEST_SKIP() << "no widest kernel here";
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> lines;
    for (int k = 0; k < 50; ++k) {
      std::string line;
      const std::size_t length = random() % 4 == 0 ? random() % 300 : random() % 90;
      // Most lines plain, so that both kernels take their fast way too.
      const bool plain = random() % 3 != 0;
      for (std::size_t i = 0; i < length; ++i)
        line += plain ? static_cast<char>(' ' + random() % 95) : RandomByte(random);
      lines.push_back(line);
    }
    const Lines run(lines);
    ASSERT_EQ(OutputLines(run, FormatKernel::Widest), OutputLines(run, FormatKernel::Narrow))
        << "round " << round;
  }
}

// The shown text of image, by kernel.
std::string ShownText(const std::string& image, FormatKernel kernel) {
  std::string out(3 * image.size() + 16, '?');
  out.resize(PutShownText(reinterpret_cast<const std::uint8_t*>(image.data()), image.size(),
                          out.data(), false, kernel));
  return out;
}

TEST(FormatKernelsTest, NarrowAndWidestGiveTheSameShownText) {
  if (!RunsFormatKernel(FormatKernel::Widest)) GTEST_SKIP() << "no widest kernel here";
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    // Output lines, most of them plain, some with a glyph or a line end of
    // another kind, and now and then bytes out of line.
    std::string image;
    for (int k = 0; k < 60; ++k) {
      std::string line(OutputWidth, ' ');
      for (char& c : line) c = static_cast<char>(' ' + random() % 95);
      if (random() % 3 == 0) line[random() % OutputWidth] = RandomByte(random);
      if (random() % 8 == 0) line.resize(random() % OutputWidth);
      image += line + (random() % 10 == 0 ? "\r" : "\r\n");
    }
    ASSERT_EQ(ShownText(image, FormatKernel::Widest), ShownText(image, FormatKernel::Narrow))
        << "round " << round;
  }
}

}  // namespace
