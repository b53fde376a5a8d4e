// The program's arguments, end to end: --help and --version answer on stdout
// and exit 0 without touching the terminal; a wrong argument is a usage error
// (one line on stderr, exit 2); one NAME is the file-name prompt's first
// answer, taken exactly as if it had been typed there and ended with Enter.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

const std::string OneBill = Lines({Marker("   ABC FIRST LINE"), "   ABC SECOND LINE", std::string{Nul} + "END"});
const std::string UsageLine = "usage: rebill [NAME]  (also: rebill --help, rebill --version)\n";

struct Answer {
  const char* label;
  std::vector<std::string> arguments;
  int exitCode;
  std::string stdoutStart;  // what stdout begins with
  std::string stderrText;   // all of stderr
};

// Runs the program without a terminal, in the scratch folder, with arguments
// and the shell redirections given; its raw wait status.
int RunWithoutTerminal(const fs::path& folder, const std::vector<std::string>& arguments,
                       const std::string& redirections) {
  std::string command = "cd " + ShellWord(folder.string()) + " && exec " + ShellWord(Program);
  for (const std::string& a : arguments) command += " " + ShellWord(a);
  command += " " + redirections;
  return std::system(command.c_str());
}

class AnswerTest : public AppTest, public ::testing::WithParamInterface<Answer> {};

// Run without a terminal (stdin from /dev/null): these answers never need one.
TEST_P(AnswerTest, AnswersOnItsOwnStreamsWithItsExitCode) {
  const int status = RunWithoutTerminal(dir_, GetParam().arguments, "</dev/null >stdout.txt 2>stderr.txt");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().exitCode);
  const std::string out = ReadFile("stdout.txt");
  EXPECT_EQ(out.substr(0, GetParam().stdoutStart.size()), GetParam().stdoutStart) << out;
  if (GetParam().stdoutStart.empty()) {
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(ReadFile("stderr.txt"), GetParam().stderrText);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, AnswerTest,
    ::testing::Values(Answer{"Help", {"--help"}, 0, "usage: rebill [NAME]\n", ""},
                      Answer{"Version", {"--version"}, 0, "rebill " REBILL_VERSION "\n", ""},
                      Answer{"UnknownOption", {"-x"}, 2, "", UsageLine},
                      Answer{"OptionLookingLikeHelp", {"--helpme"}, 2, "", UsageLine},
                      Answer{"LoneDash", {"-"}, 2, "", UsageLine},
                      Answer{"HelpWithAName", {"--help", "JAN24"}, 2, "", UsageLine},
                      Answer{"TwoNames", {"JAN24", "FEB24"}, 2, "", UsageLine}),
    [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.label); });

TEST_F(AppTest, VersionIsExactlyOneLine) {
  ASSERT_EQ(RunWithoutTerminal(dir_, {"--version"}, ">stdout.txt 2>&1"), 0);
  EXPECT_EQ(ReadFile("stdout.txt"), "rebill " REBILL_VERSION "\n");
}

struct GivenName {
  const char* label;
  const char* argument;
  const char* fileName;  // the billing file it must open
};

class GivenNameTest : public AppTest, public ::testing::WithParamInterface<GivenName> {};

// The argument goes through the name field's own rules: capitals, blanks
// removed, the full stop ending the name, and a full field's last cell
// taking every further character.
TEST_P(GivenNameTest, NameArgumentOpensTheBillingFileStraightAway) {
  WriteFile(GetParam().fileName, OneBill);
  Launch("", {}, {GetParam().argument});
  ASSERT_TRUE(WaitForBill({"ABC FIRST LINE", "ABC SECOND LINE"})) << Screen(S()) << Stderr();
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
}

INSTANTIATE_TEST_SUITE_P(Names, GivenNameTest,
                         ::testing::Values(GivenName{"AsStored", "ABC", "ABC.BLL"},
                                           GivenName{"LowerCase", "abc", "ABC.BLL"},
                                           GivenName{"Blanks", " a b c ", "ABC.BLL"},
                                           GivenName{"WithExtension", "abc.bll", "ABC.BLL"},
                                           GivenName{"LongerThanTheField", "abcdefghij", "ABCDEFGJ.BLL"}),
                         [](const ::testing::TestParamInfo<GivenName>& info) { return std::string(info.param.label); });

using GivenNameFlowTest = AppTest;

// A name that does not open shows the very screen that typing it shows: the
// box over the prompt with the name in its field; after the box the prompt
// asks as usual.
TEST_F(GivenNameFlowTest, MissingNameShowsTheSameBoxAsTypingIt) {
  WriteFile("ABC.BLL", OneBill);
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type("no pe");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNotFound()) << Screen(S());
  const std::string typed = S().Dump();
  S().Press(Key::Esc);
  ASSERT_EQ(S().WaitForExit(), 0);

  Launch("", {}, {"no pe"});
  ASSERT_TRUE(WaitForNotFound()) << Screen(S());
  EXPECT_EQ(S().Dump(), typed);
  EXPECT_EQ(S().Text(PromptLabelRow, NameFieldColumn, NameFieldColumn + 7), "no pe" + Repeat(Fill, 3));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  S().Type("abc");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ABC FIRST LINE"})) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
  EXPECT_EQ(Stderr(), "");
}

// A full stop first is a full stop on an empty field: the name is asked for
// again, with no listing and no box.
TEST_F(GivenNameFlowTest, FullStopFirstAsksForTheNameAgain) {
  WriteFile("ABC.BLL", OneBill);
  Launch("", {}, {".BLL"});
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  S().Type("abc");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ABC FIRST LINE"})) << Screen(S());
  EXPECT_EQ(S().Output().find("BILLING FILES"), std::string::npos);
  EXPECT_EQ(S().Output().find("NOT FOUND"), std::string::npos);
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
}

// An empty argument is Enter on an empty field: the listing, then the prompt.
TEST_F(GivenNameFlowTest, EmptyNameListsTheBillingFiles) {
  WriteFile("ABC.BLL", OneBill);
  Launch("", {}, {""});
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(12, 33, 47) == " BILLING FILES " && s.Text(ListingNameRow, 19, 26) == "ABC     ";
  })) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
}

}  // namespace
}  // namespace app
