// The program's arguments, end to end: -h/--help and -V/--version answer on
// stdout and exit 0 without touching the terminal; an unknown option is
// named as getopt names it and followed by the usage line, a second operand
// is the usage line alone, and a folder that cannot be entered or a path
// whose last part is no billing file name is one line on stderr (all exit 2,
// before the terminal is taken). One NAME is the file-name prompt's first answer, taken
// exactly as if it had been typed there and ended with Enter; "--" ends the
// options; DIR/NAME opens NAME in DIR and DIR alone starts at the prompt in
// DIR, the run then working there as if started there.
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

const std::string OneBill =
    Lines({Marker("   ABC FIRST LINE"), "   ABC SECOND LINE", std::string{Nul} + "END"});
// OneBill as a save writes it, the first save of the run.
const std::string OneBillSaved = Out("   ABC FIRST LINE") + Out("   ABC SECOND LINE");
const std::string UsageLine =
    "rebill: usage: rebill [NAME | DIR | DIR/NAME]  (also: rebill --help, rebill --version)\n";
const std::string HelpStart = "usage: rebill [NAME | DIR | DIR/NAME]\n";
const std::string NameRule =
    "not a billing file name (a base name of 1 to 8 characters, "
    "no blank, full stop or backslash, .BLL or nothing after it)\n";

// argument with "{dir}" in it replaced by the scratch folder's absolute path.
std::string WithScratch(std::string argument, const fs::path& scratch) {
  const std::string mark = "{dir}";
  if (const std::size_t at = argument.find(mark); at != std::string::npos) {
    argument.replace(at, mark.size(), scratch.string());
  }
  return argument;
}

// Runs the program without a terminal, in the scratch folder, with arguments
// and the shell redirections given, after wrapper (e.g. AsOrdinaryUser());
// its raw wait status.
int RunWithoutTerminal(const fs::path& folder, const std::vector<std::string>& arguments,
                       const std::string& redirections, const std::string& wrapper = "") {
  std::string command =
      "cd " + ShellWord(folder.string()) + " && exec " + wrapper + " " + ShellWord(Program);
  for (const std::string& a : arguments) command += " " + ShellWord(WithScratch(a, folder));
  command += " " + redirections;
  return std::system(command.c_str());
}

struct Answer {
  const char* label;
  std::vector<std::string> arguments;
  int exitCode;
  std::string stdoutStart;  // what stdout begins with
  std::string stderrText;   // all of stderr
};

// The scratch folder of every answer: a folder of billing files, a file,
// and a folder that no one but root may enter.
class AnswerTest : public AppTest, public ::testing::WithParamInterface<Answer> {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fs::create_directories(Path("bills"));
    WriteFile("bills/JAN24.BLL", OneBill);
    WriteFile("notes.txt", "not a folder\n");
    fs::create_directories(Path("locked"));
    fs::permissions(Path("locked"), fs::perms::none);
  }
  void TearDown() override {
    fs::permissions(Path("locked"), fs::perms::owner_all);
    AppTest::TearDown();
  }
};

// Run without a terminal (stdin from /dev/null) and as an operator without
// root's privileges: these answers never need the terminal, so none of them
// may be the terminal's "not a terminal" end (exit 1).
TEST_P(AnswerTest, AnswersOnItsOwnStreamsWithItsExitCode) {
  const int status = RunWithoutTerminal(dir_, GetParam().arguments,
                                        "</dev/null >stdout.txt 2>stderr.txt", AsOrdinaryUser());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().exitCode);
  const std::string out = ReadFile("stdout.txt");
  EXPECT_EQ(out.substr(0, GetParam().stdoutStart.size()), GetParam().stdoutStart) << out;
  if (GetParam().stdoutStart.empty()) {
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(ReadFile("stderr.txt"), WithScratch(GetParam().stderrText, dir_));
}

const std::string Version = "rebill " REBILL_VERSION "\n";

INSTANTIATE_TEST_SUITE_P(
    Options, AnswerTest,
    ::testing::Values(
        Answer{"Help", {"--help"}, 0, HelpStart, ""}, Answer{"ShortHelp", {"-h"}, 0, HelpStart, ""},
        Answer{"HelpAbbreviated", {"--he"}, 0, HelpStart, ""},
        Answer{"Version", {"--version"}, 0, Version, ""},
        Answer{"ShortVersion", {"-V"}, 0, Version, ""},
        Answer{"HelpBeforeAName", {"--help", "JAN24"}, 0, HelpStart, ""},
        Answer{"HelpAfterAName", {"JAN24", "-h"}, 0, HelpStart, ""},
        Answer{"UnknownOption",
               {"--bogus"},
               2,
               "",
               "rebill: unrecognized option '--bogus'\n" + UsageLine},
        Answer{"UnknownShortOption", {"-x"}, 2, "", "rebill: invalid option -- 'x'\n" + UsageLine},
        Answer{"OptionLookingLikeHelp",
               {"--helpme"},
               2,
               "",
               "rebill: unrecognized option '--helpme'\n" + UsageLine},
        Answer{"HelpWithAValue",
               {"--help=yes"},
               2,
               "",
               "rebill: option '--help' doesn't allow an argument\n" + UsageLine},
        Answer{"UnknownOptionBeforeHelp",
               {"-x", "--help"},
               2,
               "",
               "rebill: invalid option -- 'x'\n" + UsageLine},
        Answer{"TwoNames", {"JAN24", "FEB24"}, 2, "", "rebill: extra operand 'FEB24'\n" + UsageLine},
        Answer{"TwoNamesAfterTheDashes",
               {"--", "JAN24", "-x"},
               2,
               "",
               "rebill: extra operand '-x'\n" + UsageLine},
        Answer{"HelpAfterTheDashesIsAName",
               {"--", "--help", "JAN24"},
               2,
               "",
               "rebill: extra operand 'JAN24'\n" + UsageLine},
        // What the user typed comes back with its control bytes escaped.
        Answer{"ExtraOperandEscaped",
               {"JAN24", "b\x1b]0;PWN\x07"},
               2,
               "",
               "rebill: extra operand 'b\\e]0;PWN\\a'\n" + UsageLine},
        Answer{"UnknownOptionEscaped",
               {"--x\x1b[2J"},
               2,
               "",
               "rebill: unrecognized option '--x\\e[2J'\n" + UsageLine},
        Answer{"BillEscaped",
               {"--bill", "1\x01", "--list", "JAN24"},
               2,
               "",
               "rebill: --bill '1\\x01': not a bill number N or range N-M (1 <= N <= M)\n"},
        Answer{"FindFromEscaped",
               {"--find-from", "no\x1b" "file\x7f", "JAN24"},
               2,
               "",
               "rebill: cannot read 'no\\efile\\x7f': No such file or directory\n"}),
    [](const ::testing::TestParamInfo<Answer>& tested) { return std::string(tested.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Paths, AnswerTest,
    ::testing::Values(
        Answer{"MissingFolderEscaped",
               {"nodir\x1b]0;PWN\x07/X"},
               2,
               "",
               "rebill: cannot enter the folder 'nodir\\e]0;PWN\\a': No such file or directory\n"},
        Answer{"NameEscaped", {"bills/a\tb\n"}, 2, "", "rebill: 'bills/a\\tb\\n': " + NameRule},
        Answer{"MissingFolder",
               {"nowhere/jan24"},
               2,
               "",
               "rebill: cannot enter the folder 'nowhere': No such file or directory\n"},
        Answer{"MissingFolderAlone",
               {"nowhere/"},
               2,
               "",
               "rebill: cannot enter the folder 'nowhere/': No such file or directory\n"},
        // Under the root folder, which the ordinary user may pass through
        // wherever the tree was checked out (a scratch folder's parents may
        // be closed to it).
        Answer{"MissingAbsoluteFolder",
               {"/rebill-test-no-such-folder/jan24"},
               2,
               "",
               "rebill: cannot enter the folder '/rebill-test-no-such-folder': No such file or "
               "directory\n"},
        Answer{"FileForAFolder",
               {"notes.txt/jan24"},
               2,
               "",
               "rebill: cannot enter the folder 'notes.txt': Not a directory\n"},
        Answer{"LockedFolder",
               {"locked/jan24"},
               2,
               "",
               "rebill: cannot enter the folder 'locked': Permission denied\n"},
        Answer{"LockedFolderAlone",
               {"locked"},
               2,
               "",
               "rebill: cannot enter the folder 'locked': Permission denied\n"},
        Answer{"NameTooLong", {"bills/abcdefghi"}, 2, "", "rebill: 'bills/abcdefghi': " + NameRule},
        Answer{"NameTooLongBeforeItsExtension",
               {"bills/abcdefghi.bll"},
               2,
               "",
               "rebill: 'bills/abcdefghi.bll': " + NameRule},
        Answer{
            "OtherExtension", {"bills/jan24.dbl"}, 2, "", "rebill: 'bills/jan24.dbl': " + NameRule},
        Answer{"BlankInTheName", {"bills/jan 24"}, 2, "", "rebill: 'bills/jan 24': " + NameRule},
        Answer{
            "BackslashInTheName", {"bills/jan\\24"}, 2, "", "rebill: 'bills/jan\\24': " + NameRule},
        Answer{"ExtensionAlone", {"bills/.BLL"}, 2, "", "rebill: 'bills/.BLL': " + NameRule},
        Answer{"NameWrongInAMissingFolder",
               {"nowhere/abcdefghi"},
               2,
               "",
               "rebill: 'nowhere/abcdefghi': " + NameRule}),
    [](const ::testing::TestParamInfo<Answer>& tested) { return std::string(tested.param.label); });

TEST_F(AppTest, VersionNamesTheCopyrightAndTheLicence) {
  ASSERT_EQ(RunWithoutTerminal(dir_, {"--version"}, ">stdout.txt 2>&1"), 0);
  EXPECT_EQ(ReadFile("stdout.txt"),
            "rebill " REBILL_VERSION "\n"
            "Copyright (c) 2026 The rebill developers\n"
            "License: MIT (Expat) <https://spdx.org/licenses/MIT.html>\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

// In a terminal too, a path that does not lead anywhere ends the program
// before it writes a single byte to the screen.
TEST_F(AppTest, PathErrorLeavesTheScreenUntouched) {
  Launch("", {}, {"nowhere/jan24"});
  EXPECT_EQ(S().WaitForExit(), 2);
  EXPECT_EQ(S().Output(), "");
  EXPECT_EQ(Stderr(), "rebill: cannot enter the folder 'nowhere': No such file or directory\n");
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
                                           GivenName{"LongerThanTheField", "abcdefghij",
                                                     "ABCDEFGJ.BLL"},
                                           GivenName{"LoneDash", "-", "-.BLL"}),
                         [](const ::testing::TestParamInfo<GivenName>& tested) {
                           return std::string(tested.param.label);
                         });

struct GivenPath {
  const char* label;
  std::vector<std::string> arguments;
  const char* runIn;     // the folder the program is started in, under the scratch folder
  const char* fileName;  // the billing file it must open, under the scratch folder
};

class GivenPathTest : public AppTest, public ::testing::WithParamInterface<GivenPath> {};

// The bill opens, and its save goes into the billing file's folder, not
// the one the program was started in.
TEST_P(GivenPathTest, PathOpensTheBillingFileThereAndSavesThere) {
  const fs::path billingFile = Path(GetParam().fileName);
  fs::create_directories(billingFile.parent_path());
  WriteFile(GetParam().fileName, OneBill);
  workDir_ = Path(GetParam().runIn);
  fs::create_directories(workDir_);
  std::vector<std::string> arguments;
  for (const std::string& a : GetParam().arguments) arguments.push_back(WithScratch(a, dir_));
  Launch("", {}, arguments);
  ASSERT_TRUE(WaitForBill({"ABC FIRST LINE", "ABC SECOND LINE"})) << Screen(S()) << Stderr();
  ASSERT_NO_FATAL_FAILURE(Command("s", Key::Enter));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
  std::string saveName = billingFile.stem().string();
  for (char& c : saveName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const fs::path saveFile = billingFile.parent_path() / (saveName + ".DBL");
  EXPECT_EQ(ReadFile(fs::relative(saveFile, dir_).string()), OneBillSaved);
  if (fs::canonical(workDir_) != fs::canonical(saveFile.parent_path())) {
    EXPECT_FALSE(fs::exists(workDir_ / saveFile.filename())) << "saved where the program started";
  }
  EXPECT_EQ(ReadFile("stderr.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, GivenPathTest,
    ::testing::Values(
        GivenPath{"FolderAndName", {"bills/abc"}, ".", "bills/ABC.BLL"},
        GivenPath{"FolderAndNameWithExtension", {"bills/abc.bll"}, ".", "bills/ABC.BLL"},
        GivenPath{"FileInLowerCase", {"bills/ABC.BLL"}, ".", "bills/abc.bll"},
        GivenPath{"DotSlash", {"./abc"}, ".", "ABC.BLL"},
        GivenPath{"ParentFolder", {"../run/abc"}, "elsewhere", "run/ABC.BLL"},
        GivenPath{"AbsolutePath", {"{dir}/deep/er/abc"}, "elsewhere", "deep/er/ABC.BLL"},
        GivenPath{"NameAfterTheDashes", {"--", "bills/abc"}, ".", "bills/ABC.BLL"},
        GivenPath{"DashNameAfterTheDashes", {"--", "-abc"}, ".", "-ABC.BLL"}),
    [](const ::testing::TestParamInfo<GivenPath>& tested) {
      return std::string(tested.param.label);
    });

struct GivenFolder {
  const char* label;
  std::vector<std::string> arguments;
};

class GivenFolderTest : public AppTest, public ::testing::WithParamInterface<GivenFolder> {};

// A folder alone starts at the prompt in it: the listing is the folder's,
// and a name typed there opens the folder's billing file.
TEST_P(GivenFolderTest, FolderStartsAtThePromptThere) {
  WriteFile("TOP.BLL", OneBill);
  fs::create_directories(Path("bills"));
  WriteFile("bills/ABC.BLL", OneBill);
  std::vector<std::string> arguments;
  for (const std::string& a : GetParam().arguments) arguments.push_back(WithScratch(a, dir_));
  Launch("", {}, arguments);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(12, 33, 47) == " BILLING FILES " &&
           s.Text(ListingNameRow, 19, 26) == "ABC     " &&
           s.Text(ListingNameRow, 30, 37) == "        ";
  })) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(OpenBills("abc", {"ABC FIRST LINE"}));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
  EXPECT_EQ(Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Folders, GivenFolderTest,
                         ::testing::Values(GivenFolder{"Plain", {"bills"}},
                                           GivenFolder{"EndingInASlash", {"bills/"}},
                                           GivenFolder{"DotSlash", {"./bills"}},
                                           GivenFolder{"Absolute", {"{dir}/bills"}},
                                           GivenFolder{"AfterTheDashes", {"--", "bills"}}),
                         [](const ::testing::TestParamInfo<GivenFolder>& tested) {
                           return std::string(tested.param.label);
                         });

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
  EXPECT_EQ(S().Text(PromptLabelRow, NameFieldColumn, NameFieldColumn + 7),
            "no pe" + Repeat(Fill, 3));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  S().Type("abc");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ABC FIRST LINE"})) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
  EXPECT_EQ(Stderr(), "");
}

// A path's name that does not open shows the box as typing it there does;
// the prompt after it then works in the path's folder.
TEST_F(GivenNameFlowTest, MissingNameInAFolderShowsTheBoxThenAsksThere) {
  WriteFile("ABC.BLL", Lines({Marker("   TOP FIRST LINE"), std::string{Nul} + "END"}));
  fs::create_directories(Path("bills"));
  WriteFile("bills/ABC.BLL", OneBill);
  Launch("", {}, {"bills/nope"});
  ASSERT_TRUE(WaitForNotFound()) << Screen(S()) << Stderr();
  EXPECT_EQ(S().Text(PromptLabelRow, NameFieldColumn, NameFieldColumn + 7),
            "nope" + Repeat(Fill, 4));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(OpenBills("abc", {"ABC FIRST LINE"}));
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

// "--" alone ends the options and gives no name: the prompt asks, with no
// listing and no box.
TEST_F(GivenNameFlowTest, DashesAloneAskForTheName) {
  WriteFile("ABC.BLL", OneBill);
  Launch("", {}, {"--"});
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
  EXPECT_EQ(S().Output().find("BILLING FILES"), std::string::npos);
  EXPECT_EQ(S().Output().find("NOT FOUND"), std::string::npos);
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
  EXPECT_EQ(Stderr(), "");
}

}  // namespace
}  // namespace app
