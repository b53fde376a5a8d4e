// What a line down costs, end to end: on every terminal of the harness and
// over bills whose lines are alike but for their digits, all different, or
// blank, each Down sends no more bytes than the same Down sends on the same
// terminal without its own scrolling (the terminal's entry with the scroll
// region taken out, through TERMINFO), where every changed cell goes alone:
// whichever way the update takes, it is the cheaper of the two, and where
// the lines move whole, the way with the terminal's own scrolling.
#include <sys/wait.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

constexpr int ViewRows = 17;
constexpr int BillLines = 60;
constexpr int Downs = 30;

enum class Contents { DigitsDiffer, AllDifferent, Blank };

// Bill line k (1-based) of each kind, as printed; its leading text in the
// view from the fourth character on.
std::string BillText(Contents contents, int k) {
  std::string number = std::to_string(100000 + k).substr(1);
  switch (contents) {
    case Contents::DigitsDiffer:
      return "   ACCOUNT 0" + number + "  VORT UTILITIES  KWH 000" + number + ".5  DUE 00" + number;
    case Contents::AllDifferent: {
      std::string text = "   " + number + " ";
      for (int c = 0; c < 60; ++c) text += static_cast<char>('a' + (k * 7 + c * (k % 5 + 1)) % 26);
      return text;
    }
    case Contents::Blank:
      return k == 1 ? "   HEAD" : "";
  }
  return "";
}

struct ScrollCase {
  const char* term;
  Contents contents;
};

void PrintTo(const ScrollCase& c, std::ostream* out) {
  *out << c.term << " " << static_cast<int>(c.contents);
}

class ScrollBytesTest : public AppTest, public ::testing::WithParamInterface<ScrollCase> {
 protected:
  // The terminal's entry without the scroll region, compiled under its own
  // name into the scratch folder; false where tic is not at hand.
  bool MakeEntryWithoutScrolling(const std::string& term) {
    const std::string source = Path("entry.src").string();
    const std::string command = "infocmp -x " + ShellWord(term) + " | sed -e 's/\\bcsr=[^,]*, *//' > " +
                                ShellWord(source) + " && tic -x -o " +
                                ShellWord(Path("terminfo").string()) + " " + ShellWord(source) +
                                " 2>/dev/null";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The first rows of the view with line top first (their leading text).
  std::vector<std::string> ViewFrom(int top) const {
    std::vector<std::string> rows;
    for (int k = top; k < top + 3; ++k) {
      const std::string text = BillText(GetParam().contents, k);
      rows.push_back(text.size() > 3 ? text.substr(3, 20) : "");
    }
    return rows;
  }

  // The bytes of each of the Downs from the bill's first page, on the
  // terminal given by environment (empty: the TERM as it is).
  std::vector<std::size_t> DownBytes(std::vector<std::string> environment) {
    environment.push_back("REBILL_PRINTER=" + Path("PRINTER.OUT").string());
    Launch("", environment, {}, e2e::Term(GetParam().term));
    EXPECT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
    OpenBills("bills", ViewFrom(1));
    std::vector<std::size_t> steps;
    for (int top = 2; top <= Downs + 1; ++top) {
      const std::size_t before = S().Output().size();
      S().Press(Key::Down);
      EXPECT_TRUE(WaitForBill(ViewFrom(top))) << "Down to line " << top << Screen(S());
      steps.push_back(S().Output().size() - before);
    }
    S().Press(Key::Esc);
    EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
    return steps;
  }
};

TEST_P(ScrollBytesTest, EachDownSendsNoMoreThanTheCellsAlone) {
  std::vector<std::string> lines;
  for (int k = 1; k <= BillLines; ++k) {
    const std::string text = BillText(GetParam().contents, k);
    lines.push_back(k == 1 ? Marker(text) : text);
  }
  lines.push_back(std::string{Nul} + "   END OF RUN");
  WriteFile("BILLS.BLL", Lines(lines));
  if (!MakeEntryWithoutScrolling(GetParam().term)) GTEST_SKIP() << "no tic for the terminal's entry";

  const std::vector<std::size_t> scrolled = DownBytes({});
  ASSERT_FALSE(HasFailure());
  const std::vector<std::size_t> alone = DownBytes({"TERMINFO=" + Path("terminfo").string()});
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(scrolled.size(), alone.size());
  // Lines that move up by one, whole, cost less moved than sent cell by
  // cell, even where they differ from the line before in a few digits;
  // blank lines move nothing.
  const bool moving = GetParam().contents != Contents::Blank;
  for (std::size_t k = 0; k < scrolled.size(); ++k) {
    EXPECT_LE(scrolled[k], alone[k]) << "Down " << k + 1;
    if (moving) {
      EXPECT_LT(scrolled[k], alone[k]) << "Down " << k + 1 << ": the scroll pays";
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<ScrollCase>& info) {
  std::string name = info.param.term;
  for (char& c : name)
    if (c == '-') c = '_';
  const char* kinds[] = {"DigitsDiffer", "AllDifferent", "Blank"};
  return name + "_" + kinds[static_cast<int>(info.param.contents)];
}

std::vector<ScrollCase> EveryTermAndContents() {
  std::vector<ScrollCase> cases;
  for (const char* term :
       {"xterm-256color", "xterm-16color", "xterm", "xterm-mono", "linux", "screen-256color",
        "tmux-256color"})
    for (Contents contents : {Contents::DigitsDiffer, Contents::AllDifferent, Contents::Blank})
      cases.push_back({term, contents});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Terms, ScrollBytesTest, ::testing::ValuesIn(EveryTermAndContents()),
                         CaseName);

}  // namespace
}  // namespace app
