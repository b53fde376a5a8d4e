// What a script sees of a run without the screen: its exit status for each
// way it ends (0 chosen, 1 none, 2 usage, 3 the billing file unreadable, 4 a
// save or standard output failed, 5 a print or the PDF file failed), every
// line of stderr starting with "rebill:", a closed pipe on stdout ending the
// run as it ends grep's, and a billing file without a bill (one line alone)
// refused by every option and on the screen with nothing made.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

const std::string Bills = Lines({Marker("   ABC FIRST LINE"), "   ABC SECOND LINE",
                                 Marker("   DEF FIRST LINE"), std::string{Nul} + "END OF RUN"});
// The only line of a file without a bill: a billing run's last line.
const std::string NoBill = Line("END OF RUN");

class ExitTest : public AppTest {
 protected:
  // Runs `shell` (a command line in which $REBILL is the program) with sh in
  // the scratch folder, stdin from /dev/null; its raw wait status.
  int Shell(const std::string& shell, const std::string& interpreter = "sh") {
    const std::string command = "cd " + ShellWord(dir_.string()) +
                                " && REBILL=" + ShellWord(Program) + " exec " + interpreter +
                                " -c " + ShellWord(shell) + " </dev/null";
    return std::system(command.c_str());
  }
  // The program with arguments (shell words already), stdout to stdout.txt
  // unless redirected, stderr to stderr.txt, after wrapper; its exit status.
  int Run(const std::string& arguments, const std::string& settings = "",
          const std::string& wrapper = "") {
    const std::string redirect = arguments.find('>') == std::string::npos ? " >stdout.txt" : "";
    const int status = Shell(settings + " exec " + wrapper + " \"$REBILL\" " + arguments +
                             redirect + " 2>stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Every line of text starts with "rebill: ".
::testing::AssertionResult EachLineIsTheProgramsOwn(const std::string& text) {
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, 8, "rebill: ") != 0)
      return ::testing::AssertionFailure() << "a line without \"rebill: \": " << text;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return ::testing::AssertionSuccess();
}

struct StatusCase {
  const char* label;
  std::string arguments;  // shell words
  std::string settings;   // environment settings before the program
  int status;
  std::string stderrStart;  // what stderr begins with ("" for nothing at all)
  // Run as whoever runs the tests rather than as an ordinary user: the print
  // helper beside the program is the run's, and an ordinary user may not
  // reach it where the build lies in a folder of the tester's alone.
  bool asTester = false;
};

class ExitStatusTest : public ExitTest, public ::testing::WithParamInterface<StatusCase> {
 protected:
  void SetUp() override {
    ExitTest::SetUp();
    WriteFile("MAR24.BLL", Bills);
    WriteFile("BAD.BLL", Bills);
    fs::create_directories(Path("BAD.DBL"));  // no save file can be made
    WriteFile("LOCKED.BLL", Bills);
    fs::permissions(Path("LOCKED.BLL"), fs::perms::none);
  }
};

TEST_P(ExitStatusTest, EndsWithTheStatusOfWhatHappened) {
  // As an ordinary user, whom a file's permissions bind.
  EXPECT_EQ(Run(GetParam().arguments, GetParam().settings,
                GetParam().asTester ? std::string() : AsOrdinaryUser()),
            GetParam().status)
      << Stderr();
  const std::string err = Stderr();
  if (GetParam().stderrStart.empty()) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err.rfind(GetParam().stderrStart, 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n') << err;
  }
  EXPECT_TRUE(EachLineIsTheProgramsOwn(err));
  for (const char c : err)
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << "a control byte: " << err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExitStatusTest,
    ::testing::Values(
        StatusCase{"Found", "--find DEF MAR24", "", 0, ""},
        StatusCase{"Listed", "--list MAR24", "", 0, ""},
        StatusCase{"NothingFound", "--find NOWHERE MAR24", "", 1, ""},
        StatusCase{"NothingChosen", "--bill 7 --show MAR24", "", 1, ""},
        StatusCase{"Usage", "--list --bogus MAR24", "", 2, "rebill: unrecognized option"},
        StatusCase{"UsageOfTwoNames", "MAR24 APR24", "", 2, "rebill: extra operand 'APR24'"},
        StatusCase{"MissingFile", "--list APR99", "", 3, "rebill: Runtime error 2: file not found"},
        StatusCase{"MissingFileToSave", "--save APR99", "", 3, "rebill: Runtime error 2: "},
        StatusCase{"UnreadableFile", "--show locked", "", 3, "rebill: Runtime error 5: "},
        StatusCase{"SaveFailed", "--bill 1 --save bad", "", 4, "rebill: Runtime error 5: "},
        StatusCase{"StandardOutputFull", "--list MAR24 >/dev/full", "", 4,
                   "rebill: standard output: No space left on device"},
        StatusCase{"HelpToAFullDisk", "--help >/dev/full", "", 4,
                   "rebill: standard output: No space left on device"},
        StatusCase{"VersionToAFullDisk", "--version >/dev/full", "", 4,
                   "rebill: standard output: No space left on device"},
        StatusCase{"PrintRefused", "--bill 1 --print MAR24", "REBILL_PRINTER='|exit 3'", 5,
                   "rebill: Runtime error 160: "},
        StatusCase{"PrinterUnreachable", "--bill 1 --print MAR24",
                   "REBILL_PRINTER=/nonexistent/PRINTER.OUT", 5, "rebill: Runtime error 152: "},
        StatusCase{"PdfFailed", "--bill 1 --pdf /nonexistent/x.pdf MAR24", "", 5,
                   "rebill: Runtime error 160: ", true},
        // The printer's words come back without their control bytes.
        StatusCase{"PrinterWordsEscaped", "--bill 1 --print MAR24",
                   "REBILL_PRINTER='|printf \"jam\\033]0;X\\a\" >&2; exit 3'", 5,
                   "rebill: Runtime error 160: device write fault on LPT1 (jam"}),
    [](const ::testing::TestParamInfo<StatusCase>& tested) {
      return std::string(tested.param.label);
    });

// A reader that stops reading after the first line (head -1) ends the run as
// it ends grep's in the same pipeline: by SIGPIPE, silently; and where the
// shell ignores SIGPIPE, as grep does with one line on stderr and a failure.
struct PipeCase {
  const char* label;
  std::string arguments;
  bool pipeIgnored;
};

class ClosedPipeTest : public ExitTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(ClosedPipeTest, EndsAsGrepEndsBeforeHeadOne) {
  // Far more output than a pipe holds, whatever is asked for.
  std::string bills;
  for (int bill = 0; bill < 20000; ++bill)
    bills += Lines({Marker("   ACCOUNT " + std::to_string(bill)), "   SECOND LINE"});
  WriteFile("BIG.BLL", bills + Line(std::string{Nul}));
  WriteFile("big.txt", bills);
  const std::string ignore = GetParam().pipeIgnored ? "trap '' PIPE; " : "";
  // Each pipeline's statuses: the first command's, then the pipeline's under pipefail.
  const int grep = Shell(ignore +
                             "set -o pipefail; grep -a ACCOUNT big.txt 2>grep.err | head -1 "
                             ">/dev/null; echo ${PIPESTATUS[0]} $? >grep.status",
                         "bash");
  const int ours = Shell(ignore + "set -o pipefail; \"$REBILL\" " + GetParam().arguments +
                             " BIG 2>stderr.txt | head -1 >/dev/null; echo ${PIPESTATUS[0]} $? "
                             ">rebill.status",
                         "bash");
  ASSERT_TRUE(WIFEXITED(grep) && WIFEXITED(ours));
  if (!GetParam().pipeIgnored) {
    EXPECT_EQ(ReadFile("grep.status"), "141 141\n");
    EXPECT_EQ(ReadFile("rebill.status"), ReadFile("grep.status"));
    EXPECT_EQ(ReadFile("grep.err"), "");
    EXPECT_EQ(Stderr(), "");
  } else {
    EXPECT_EQ(ReadFile("grep.status"), "2 2\n");
    EXPECT_EQ(ReadFile("grep.err"), "grep: write error: Broken pipe\n");
    EXPECT_EQ(ReadFile("rebill.status"), "4 4\n");
    EXPECT_EQ(Stderr(), "rebill: standard output: Broken pipe\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ClosedPipeTest,
    ::testing::Values(PipeCase{"List", "--list", false}, PipeCase{"Show", "--show", false},
                      PipeCase{"Find", "--find ACCOUNT", false},
                      PipeCase{"ListWithSigpipeIgnored", "--list", true},
                      PipeCase{"ShowWithSigpipeIgnored", "--show", true},
                      // Several files: the folder's BIG, then BIG.
                      PipeCase{"SeveralFiles", "--find ACCOUNT .", false},
                      PipeCase{"SeveralFilesWithSigpipeIgnored", "--list .", true}),
    [](const ::testing::TestParamInfo<PipeCase>& tested) {
      return std::string(tested.param.label);
    });

// A file of one line alone holds no bill, and neither does an empty file:
// every option says so and ends with 1, and nothing is written, printed,
// saved or drawn.
class NoBillOptionTest : public ExitTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoBillOptionTest, SaysSoAndMakesNothing) {
  for (const std::string& contents : {NoBill, std::string()}) {
    SCOPED_TRACE(contents.empty() ? "empty file" : "one line");
    WriteFile("ONE.BLL", contents);
    EXPECT_EQ(Run(std::string(GetParam()) + " one",
                  "REBILL_PRINTER=" + ShellWord(Path("PRINTER.OUT").string())),
              1);
    EXPECT_EQ(Stderr(), "rebill: no bill in ONE.BLL\n");
    EXPECT_EQ(ReadFile("stdout.txt"), "");
    for (const char* made : {"ONE.DBL", "PRINTER.OUT", "none.pdf"})
      EXPECT_FALSE(Exists(made)) << made;
  }
}

INSTANTIATE_TEST_SUITE_P(Options, NoBillOptionTest,
                         ::testing::Values("--list", "--show", "--save", "--print",
                                           "--pdf none.pdf", "--find END", "--bill 1 --list",
                                           "--bill 1 --show --save --print --pdf none.pdf"),
                         [](const ::testing::TestParamInfo<const char*>& tested) {
                           std::string name;
                           for (const char* c = tested.param; *c != 0; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// On the screen the file without a bill is named in the message box, and
// the prompt asks again, whether the name was typed or given as the argument.
class NoBillScreenTest : public AppTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool WaitForNoBillBox() {
    return S().WaitFor([](const Session& s) {
      return s.Text(BoxFirstRow, BoxTextColumn, BoxTextColumn + 9) == "NO BILL in" &&
             s.Text(BoxFirstRow + 1, BoxTextColumn, BoxTextColumn + 6) == "ONE.BLL" &&
             s.Text(BoxAnswerRow, BoxTextColumn, BoxTextColumn + 13) ==
                 std::string("Press ENTER  ") + Fill &&
             s.Text(17, 20, 30) == "ESC to EXIT";
    });
  }
};

TEST_P(NoBillScreenTest, NamesTheFileAndAsksAgain) {
  WriteFile("ONE.BLL", NoBill);
  WriteFile("ABC.BLL", Bills);
  if (GetParam()) {
    Launch("", {}, {"one"});
  } else {
    ASSERT_NO_FATAL_FAILURE(Start());
    S().Type("one");
    S().Press(Key::Enter);
  }
  ASSERT_TRUE(WaitForNoBillBox()) << Screen(S());
  // The message box's look: its text 12 on black in the single frame.
  EXPECT_TRUE(RowColours(S(), BoxFirstRow, 18, 27, 12, 0));
  EXPECT_TRUE(RowColours(S(), BoxFirstRow + 1, 18, 24, 12, 0));
  EXPECT_EQ(S().At(16, 11).ch, 218);
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  S().Type("abc");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ABC FIRST LINE"})) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
  EXPECT_EQ(Stderr(), "");
  EXPECT_FALSE(Exists("ONE.DBL"));
  EXPECT_FALSE(Exists("PRINTER.OUT"));
}

TEST_F(AppTest, EscAtTheNoBillBoxEndsTheRun) {
  WriteFile("ONE.BLL", NoBill);
  Launch("", {}, {"one"});
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(BoxFirstRow, BoxTextColumn, BoxTextColumn + 9) == "NO BILL in";
  })) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_FALSE(S().AltScreen());
  EXPECT_FALSE(Exists("PRINTER.OUT"));
}

INSTANTIATE_TEST_SUITE_P(Names, NoBillScreenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& tested) {
                           return std::string(tested.param ? "GivenAsArgument" : "Typed");
                         });

}  // namespace
}  // namespace app
