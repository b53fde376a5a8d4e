// The program as a command, end to end without a terminal: --list, --find,
// --find-from, --bill, --show, --print (and the usage of --printer) and
// --save on generated billing files; each run's stdout, stderr and exit
// code; printing and saving give the same bytes as P and S on the screen;
// memory stays flat on a file of 1 GB.
#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

extern char** environ;

namespace app {
namespace {

const std::string FF(1, FormFeed);

// Three bills: code page 437 letters, a tab, a NUL inside a word, a form
// feed starting a later line; the file's last line belongs to no bill.
const std::string Bill1 = Lines({Marker("   ACCOUNT 24-250785-2 Caf\x82"), "   Line two"});
const std::string Bill2 =
    Lines({Marker("   SECOND\tbill"), std::string("   ab") + Nul + "c DEF", FF + "   PAGE TWO"});
const std::string Bill3 = Lines({Marker("   THIRD"), "   24-250785-2"});
const std::string BillingFile = Bill1 + Bill2 + Bill3 + Lines({std::string{Nul} + "END OF RUN"});

const std::string Offset2 = std::to_string(Bill1.size());
const std::string Offset3 = std::to_string(Bill1.size() + Bill2.size());
const std::string List1 = "1\t   ACCOUNT 24-250785-2 Caf\xC3\xA9\t2\t0\n";
const std::string List2 = "2\t   SECONDbill\t3\t" + Offset2 + "\n";
const std::string List3 = "3\t   THIRD\t2\t" + Offset3 + "\n";

const std::string NameRule =
    "not a billing file name (a base name of 1 to 8 characters, "
    "no blank, full stop or backslash, .BLL or nothing after it)\n";

// A shown line: text (of glyphs characters on the page) filled to 79, then LF.
std::string Shown(const std::string& text, std::size_t glyphs) {
  return text + std::string(79 - glyphs, ' ') + "\n";
}

class ScriptTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    WriteFile("MAR24.BLL", BillingFile);
  }
  // Runs the program in the scratch folder (or below it, in folder) with
  // stdin from /dev/null, stdout to stdout.txt and stderr to stderr.txt,
  // after the environment settings given; its exit code.
  int Run(const std::vector<std::string>& arguments, const std::string& settings = "",
          const std::string& folder = "") {
    std::string command = "cd " + ShellWord((dir_ / folder).string()) + " && " + settings +
                          " exec " + ShellWord(Program);
    for (const std::string& a : arguments) command += " " + ShellWord(a);
    command += " </dev/null >" + ShellWord(Path("stdout.txt").string()) + " 2>" +
               ShellWord(Path("stderr.txt").string());
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stdout() const { return ReadFile("stdout.txt"); }
};

struct ScriptRun {
  const char* label;
  std::vector<std::string> arguments;
  int exitCode;
  std::string stdoutText;
  std::string stderrText;
};

class ScriptRunTest : public ScriptTest, public ::testing::WithParamInterface<ScriptRun> {};

TEST_P(ScriptRunTest, WritesItsResultsAndExitCode) {
  fs::create_directories(Path("sub"));
  WriteFile("sub/APR24.BLL", Bill3 + Lines({std::string{Nul}}));
  EXPECT_EQ(Run(GetParam().arguments), GetParam().exitCode) << Stderr();
  EXPECT_EQ(Stdout(), GetParam().stdoutText);
  EXPECT_EQ(Stderr(), GetParam().stderrText);
  // Nothing is left behind but what the test made.
  EXPECT_FALSE(Exists("MAR24.DBL"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ScriptRunTest,
    ::testing::Values(
        ScriptRun{"List", {"--list", "MAR24"}, 0, List1 + List2 + List3, ""},
        ScriptRun{
            "ListByAnyCasingAndExtension", {"--list", "mar24.bll"}, 0, List1 + List2 + List3, ""},
        ScriptRun{"ListInAFolder", {"--list", "sub/apr24"}, 0, "1\t   THIRD\t2\t0\n", ""},
        ScriptRun{"ListChosenBills",
                  {"--list", "--bill", "3", "--bill", "1-2", "MAR24"},
                  0,
                  List1 + List2 + List3,
                  ""},
        ScriptRun{"ListOneRange", {"--bill", "2-3", "--list", "MAR24"}, 0, List2 + List3, ""},
        ScriptRun{"ListFoundBills", {"--list", "--find", "third", "MAR24"}, 0, List3, ""},
        ScriptRun{"Find", {"--find", "24-250785-2", "MAR24"}, 0, "1\n3\n", ""},
        ScriptRun{"FindFoldsLettersAndSkipsNuls", {"--find", "ABC def", "MAR24"}, 0, "2\n", ""},
        ScriptRun{"FindInALaterPage", {"--find", "page two", "MAR24"}, 0, "2\n", ""},
        ScriptRun{"FindCp437Letter", {"--find", "caf\xC3\xA9", "MAR24"}, 0, "1\n", ""},
        ScriptRun{"FindCp437Capital", {"--find", "CAF\xC3\x89", "MAR24"}, 0, "1\n", ""},
        ScriptRun{"FindLeavesEndBlanksOut", {"--find", "caf\xC3\xA9   ", "MAR24"}, 0, "1\n", ""},
        ScriptRun{"FindBlanksAlone",
                  {"--find", "  ", "MAR24"},
                  2,
                  "",
                  "rebill: --find: the text is empty (blanks at its end do not count)\n"},
        ScriptRun{"FindNothingGiven",
                  {"--find", "", "MAR24"},
                  2,
                  "",
                  "rebill: --find: the text is empty (blanks at its end do not count)\n"},
        ScriptRun{"FindSeveralListsABillOnce",
                  {"--find", "third", "--find", "24-250785-2", "MAR24"},
                  0,
                  "1\n3\n",
                  ""},
        ScriptRun{"FindWithinChosenBills",
                  {"--find", "24-250785-2", "--bill", "2-3", "MAR24"},
                  0,
                  "3\n",
                  ""},
        ScriptRun{"FindNothing", {"--find", "NOWHERE", "MAR24"}, 1, "", ""},
        ScriptRun{"FindNotInTheLastLine", {"--find", "END OF RUN", "MAR24"}, 1, "", ""},
        ScriptRun{"FindAcrossLinesNever", {"--find", "Caf\xC3\xA9   Line", "MAR24"}, 1, "", ""},
        ScriptRun{"FindLongerThanAPage", {"--find", std::string(81, 'x'), "MAR24"}, 1, "", ""},
        ScriptRun{"BillPastTheLast", {"--bill", "4-9", "--list", "MAR24"}, 1, "", ""},
        ScriptRun{"TextOutsideCodePage437",
                  {"--find", "\xE2\x82\xAC", "MAR24"},
                  2,
                  "",
                  "rebill: '\xE2\x82\xAC': not a text that a bill can hold (code page 437)\n"},
        ScriptRun{"BillNotANumber",
                  {"--bill", "x", "--list", "MAR24"},
                  2,
                  "",
                  "rebill: --bill 'x': not a bill number N or range N-M (1 <= N <= M)\n"},
        ScriptRun{"BillZero",
                  {"--bill", "0", "--list", "MAR24"},
                  2,
                  "",
                  "rebill: --bill '0': not a bill number N or range N-M (1 <= N <= M)\n"},
        ScriptRun{"BillRangeBackwards",
                  {"--bill", "3-2", "--list", "MAR24"},
                  2,
                  "",
                  "rebill: --bill '3-2': not a bill number N or range N-M (1 <= N <= M)\n"},
        ScriptRun{"BillWithoutAction",
                  {"--bill", "2", "MAR24"},
                  2,
                  "",
                  "rebill: --bill needs an action: --list, --show, --print, --save or --pdf\n"},
        // A queue is only for --print's jobs, and names one.
        ScriptRun{"PrinterWithPrint",
                  {"--print", "--printer", "office", "--bill", "4", "MAR24"},
                  1,
                  "",
                  ""},
        ScriptRun{"PrinterWithoutPrint",
                  {"--printer", "office", "--list", "MAR24"},
                  2,
                  "",
                  "rebill: --printer needs --print\n"},
        ScriptRun{"PrinterOnTheScreen",
                  {"--printer", "office", "MAR24"},
                  2,
                  "",
                  "rebill: --printer needs --print\n"},
        ScriptRun{"PrinterWithAnEmptyQueue",
                  {"--print", "--printer", "", "MAR24"},
                  2,
                  "",
                  "rebill: --printer needs a queue name\n"},
        // Copies are for --print's jobs, the paper for --pdf's pages.
        ScriptRun{"CopiesWithPrint",
                  {"--print", "--copies", "2", "--bill", "4", "MAR24"},
                  1,
                  "",
                  ""},
        ScriptRun{"CopiesWithoutPrint",
                  {"--copies", "2", "--list", "MAR24"},
                  2,
                  "",
                  "rebill: --copies needs --print\n"},
        ScriptRun{"CopiesZero",
                  {"--print", "--copies", "0", "MAR24"},
                  2,
                  "",
                  "rebill: --copies '0': not a number of copies (1 to 9999)\n"},
        ScriptRun{"CopiesNotANumber",
                  {"--print", "--copies", "2x", "MAR24"},
                  2,
                  "",
                  "rebill: --copies '2x': not a number of copies (1 to 9999)\n"},
        ScriptRun{"PaperWithoutPdf",
                  {"--paper", "a4", "--list", "MAR24"},
                  2,
                  "",
                  "rebill: --paper needs --pdf\n"},
        ScriptRun{"PaperNotKnown",
                  {"--paper", "a5", "--pdf", "x.pdf", "MAR24"},
                  2,
                  "",
                  "rebill: --paper 'a5': not a4 or letter\n"},
        ScriptRun{"NoName",
                  {"--list"},
                  2,
                  "",
                  "rebill: a billing file NAME (or DIR/NAME) is needed with --list, --find, --bill "
                  "and the actions\n"},
        // A folder stands for its billing files, each line named by its file.
        ScriptRun{"AFolderForAName", {"--list", "sub"}, 0, "sub/APR24.BLL\t1\t   THIRD\t2\t0\n", ""},
        ScriptRun{"NoBaseName", {"--list", "MARCH2024"}, 2, "", "rebill: 'MARCH2024': " + NameRule},
        ScriptRun{"MissingFile",
                  {"--find", "x", "APR99"},
                  3,
                  "",
                  "rebill: Runtime error 2: file not found on APR99.BLL (No such file or "
                  "directory)\n"},
        ScriptRun{"FindFromMissingFile",
                  {"--find-from", "nowhere.txt", "MAR24"},
                  2,
                  "",
                  "rebill: cannot read 'nowhere.txt': No such file or directory\n"}),
    [](const ::testing::TestParamInfo<ScriptRun>& tested) {
      return std::string(tested.param.label);
    });

TEST_F(ScriptTest, FindFromReadsOneTextALine) {
  // CR LF or LF line ends, empty lines skipped, no line end at the end.
  WriteFile("accounts.txt", "third\r\n\n24-250785-2\nNOWHERE");
  EXPECT_EQ(Run({"--find-from", "accounts.txt", "MAR24"}), 0) << Stderr();
  EXPECT_EQ(Stdout(), "1\n3\n");
  // Added to the texts of --find.
  WriteFile("accounts.txt", "NOWHERE\n");
  EXPECT_EQ(Run({"--find", "abc", "--find-from", "accounts.txt", "MAR24"}), 0) << Stderr();
  EXPECT_EQ(Stdout(), "2\n");
  // A file of no text finds nothing.
  WriteFile("accounts.txt", "\n");
  EXPECT_EQ(Run({"--find-from", "accounts.txt", "MAR24"}), 1) << Stderr();
  EXPECT_EQ(Stdout(), "");
}

TEST_F(ScriptTest, ShowWritesThePrintImageInUtf8) {
  EXPECT_EQ(Run({"--bill", "1-2", "--show", "MAR24"}), 0) << Stderr();
  // The first bill without its first line's form feed, the next with it:
  // a form feed between bills. Code page 437 as UTF-8, LF line ends.
  // A form feed is one of a line's 79 characters.
  EXPECT_EQ(Stdout(), Shown("   ACCOUNT 24-250785-2 Caf\xC3\xA9", 27) + Shown("   Line two", 11) +
                          Shown("\f   SECOND\xE2\x97\x8B" "bill", 15) + Shown("   abc DEF", 10) +
                          Shown("\f   PAGE TWO", 12));
  // The found bills only; nothing is left in the folder.
  EXPECT_EQ(Run({"--find", "THIRD", "--show", "MAR24"}), 0) << Stderr();
  EXPECT_EQ(Stdout(), Shown("   THIRD", 8) + Shown("   24-250785-2", 14));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(ScriptTest, PrintAndSaveGiveTheBytesOfPAndS) {
  const std::string OldSave = "OLD BILL\r\n\x1a";
  WriteFile("MAR24.DBL", OldSave);
  // On the screen: bill 1 printed and saved, bill 2 passed, bill 3 printed and saved.
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("mar24", {"ACCOUNT 24-250785-2"}));
  ASSERT_NO_FATAL_FAILURE(Command("p", Key::Enter, "ACCOUNT 24-250785-2"));
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"SECOND"})) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"THIRD"})) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(Command("p", Key::Enter, "THIRD"));
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
  const std::string printed = Printed();
  const std::string saved = ReadFile("MAR24.DBL");

  // The same bills from the command line, in a folder of their own.
  fs::create_directories(Path("cli"));
  WriteFile("cli/MAR24.BLL", BillingFile);
  WriteFile("cli/MAR24.DBL", OldSave);
  EXPECT_EQ(Run({"--bill", "1", "--bill", "3", "--print", "--save", "cli/mar24"},
                "REBILL_PRINTER=" + ShellWord(Path("cli/PRINTER.OUT").string())),
            0)
      << Stderr();
  EXPECT_EQ(Stdout(), "");
  EXPECT_EQ(ReadFile("cli/PRINTER.OUT"), printed);
  EXPECT_EQ(ReadFile("cli/MAR24.DBL"), saved);

  // One print job per bill: a command printer runs once for each.
  EXPECT_EQ(Run({"--find", "24-250785-2", "--print", "MAR24"},
                "REBILL_PRINTER='|{ cat; echo JOB; } >>" + Path("JOBS.OUT").string() + "'"),
            0)
      << Stderr();
  EXPECT_EQ(ReadFile("JOBS.OUT"), printed.substr(0, printed.size() / 2) + "JOB\n" +
                                      printed.substr(printed.size() / 2) + "JOB\n");
}

// What a command line prints on stdout (poppler's tools read the PDFs back).
std::string CommandOutput(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    ::pclose(pipe);
  }
  return text;
}

TEST_F(ScriptTest, PdfDrawsTheChosenBillsIntoOneFileAPagePerFormFeed) {
  struct Case {
    std::vector<std::string> selection;
    int pages;
    std::vector<std::string> texts;  // on the pages, in order
  };
  const Case cases[] = {
      {{"--find", "24-250785-2"},
       2,
       {"ACCOUNT 24-250785-2 Caf\xC3\xA9", "Line two", "THIRD", "24-250785-2"}},
      {{"--bill", "2"}, 2, {"SECOND", "abc DEF", "PAGE TWO"}},
      {{"--bill", "1-3"}, 4, {"ACCOUNT", "SECOND", "PAGE TWO", "THIRD"}},
  };
  fs::create_directories(Path("out"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection[1]);
    WriteFile("out/bills.pdf", "an older file");
    std::vector<std::string> arguments = c.selection;
    // A relative FILE is taken from where the program was started, before DIR/NAME moves it.
    arguments.insert(arguments.end(), {"--pdf", "out/bills.pdf", "sub/mar24"});
    fs::create_directories(Path("sub"));
    WriteFile("sub/MAR24.BLL", BillingFile);
    ASSERT_EQ(Run(arguments), 0) << Stderr();
    EXPECT_EQ(Stdout(), "");
    const std::string pdf = Path("out/bills.pdf").string();
    EXPECT_EQ(ReadFile("out/bills.pdf").substr(0, 5), "%PDF-");
    const std::string info = CommandOutput("pdfinfo " + ShellWord(pdf));
    const std::size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), c.pages) << info;
    const std::string text = CommandOutput("pdftotext -layout " + ShellWord(pdf) + " -");
    std::size_t at = 0;
    for (const std::string& t : c.texts) {
      at = text.find(t, at);
      EXPECT_NE(at, std::string::npos) << t << " in\n" << text;
      if (at == std::string::npos) break;
    }
    // Nothing of the drawing is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 1);
  }
  // No bill chosen: no file made, exit 1.
  EXPECT_EQ(Run({"--find", "NOWHERE", "--pdf", "none.pdf", "MAR24"}), 1) << Stderr();
  EXPECT_FALSE(Exists("none.pdf"));
  // A folder that is not there: the printer's report, on the file, and a print's status.
  EXPECT_EQ(Run({"--bill", "1", "--pdf", Path("nowhere/x.pdf").string(), "MAR24"}), 5);
  EXPECT_EQ(Stderr().rfind("rebill: Runtime error 160: device write fault on " +
                               Path("nowhere/x.pdf").string(),
                           0),
            0u)
      << Stderr();
}

// --pdf draws on the system's paper as libpaper finds it (PAPERSIZE, then
// the paper file), --paper overriding it; Letter when nothing names one.
TEST_F(ScriptTest, PdfPagesAreOfTheSystemsPaperOrThePaperAskedFor) {
  WriteFile("papersize", "# the system's paper\na4\n");
  WriteFile("letterpaper", "letter\n");
  const std::string a4File = "PAPERCONF=" + ShellWord(Path("papersize").string());
  const std::string none = "PAPERCONF=" + ShellWord(Path("nowhere").string());
  const struct {
    const char* what;
    std::string settings;
    std::vector<std::string> paper;
    const char* size;  // as pdfinfo gives it
  } cases[] = {
      {"PAPERSIZE", "PAPERSIZE=a4 " + none, {}, "595.276 x 841.89"},
      {"the paper file", "PAPERSIZE= " + a4File, {}, "595.276 x 841.89"},
      {"PAPERSIZE before the file",
       "PAPERSIZE=letter " + a4File, {}, "612 x 792"},
      {"--paper over both", "PAPERSIZE=a4 " + a4File, {"--paper", "letter"}, "612 x 792"},
      {"--paper a4", "PAPERSIZE=letter " + none, {"--paper", "a4"}, "595.276 x 841.89"},
      {"nothing named", "PAPERSIZE= " + none, {}, "612 x 792"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments{"--bill", "1", "--pdf", "bill.pdf"};
    arguments.insert(arguments.end(), c.paper.begin(), c.paper.end());
    arguments.push_back("MAR24");
    ASSERT_EQ(Run(arguments, c.settings), 0) << Stderr();
    const std::string info = CommandOutput("pdfinfo " + ShellWord(Path("bill.pdf").string()));
    EXPECT_NE(info.find(std::string("Page size:       ") + c.size + " pts"), std::string::npos)
        << info;
  }
}

// A print helper that is there but cannot be run is named as such, not as
// missing: the program is run from a folder of its own, the helper beside it
// without its run bits.
TEST_F(ScriptTest, PrintHelperThatCannotBeRunIsNamed) {
  fs::create_directories(Path("bin"));
  const fs::path program = Path("bin/rebill"), helper = Path("bin/rebill-print");
  fs::copy_file(Program, program);
  fs::copy_file(fs::path(Program).parent_path() / "rebill-print", helper);
  fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  const std::string command = "cd " + ShellWord(dir_.string()) + " && REBILL_PRINTER= " +
                              ShellWord(program.string()) + " --print --bill 1 MAR24 </dev/null >" +
                              ShellWord(Path("stdout.txt").string()) + " 2>" +
                              ShellWord(Path("stderr.txt").string());
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);  // a print that failed
  EXPECT_NE(Stderr().find(helper.string() + ": print helper cannot be run (Permission denied)"),
            std::string::npos)
      << Stderr();
}

// A print format that names no form ends a run that may print at its
// start, the screen never taken; a run that prints nothing goes on.
TEST_F(ScriptTest, WrongPrintFormatEndsARunThatMayPrintAtItsStart) {
  const std::string wrong = "REBILL_PRINTER= REBILL_PRINT_FORMAT=ps";
  const std::string report = "rebill: REBILL_PRINT_FORMAT='ps': not raw or pdf\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--print", "--bill", "1", "MAR24"},
        std::vector<std::string>{"MAR24"}}) {
    EXPECT_EQ(Run(arguments, wrong), 2) << Stderr();
    EXPECT_EQ(Stdout(), "");
    EXPECT_EQ(Stderr(), report);
  }
  EXPECT_EQ(Run({"--list", "--bill", "1", "MAR24"}, wrong), 0) << Stderr();
  EXPECT_EQ(Stdout(), List1);
  // The form matters only for the print server's jobs.
  EXPECT_EQ(Run({"--print", "--bill", "1", "MAR24"},
                "REBILL_PRINTER=PRINTER.OUT REBILL_PRINT_FORMAT=ps"),
            0)
      << Stderr();
}

// Showing, drawing and printing write each bill straight from the billing
// file to where it goes: no file is made on the way, in the billing folder
// or in the temporary folder, not even for a moment (inotify sees every file
// made there during the run), so that a run killed half way leaves no
// customer's bill behind.
struct NoFileRun {
  const char* label;
  std::vector<std::string> arguments;  // before bills/mar24
  const char* result;                  // the file the run's result goes to
};

class NoFileOnTheWayTest : public ScriptTest, public ::testing::WithParamInterface<NoFileRun> {};

TEST_P(NoFileOnTheWayTest, MakesNoFileInTheBillingOrTemporaryFolder) {
  for (const char* folder : {"bills", "tmp", "out"}) fs::create_directories(Path(folder));
  WriteFile("bills/MAR24.BLL", BillingFile);
  const int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(events, 0);
  for (const char* folder : {"bills", "tmp"})
    ASSERT_GE(inotify_add_watch(events, Path(folder).c_str(), IN_CREATE | IN_MOVED_TO), 0);
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.push_back("bills/mar24");
  EXPECT_EQ(Run(arguments, "TMPDIR=" + ShellWord(Path("tmp").string()) +
                               " REBILL_PRINTER=" + ShellWord(Path("out/PRINTER.OUT").string())),
            0)
      << Stderr();
  std::vector<std::string> made;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(events, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      made.emplace_back(event->len > 0 ? event->name : "?");
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(events);
  EXPECT_EQ(made, std::vector<std::string>{});
  EXPECT_NE(ReadFile(GetParam().result), "");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoFileOnTheWayTest,
    ::testing::Values(
        NoFileRun{"Show", {"--bill", "1-3", "--show"}, "stdout.txt"},
        NoFileRun{"Pdf", {"--find", "24-250785-2", "--pdf", "out/bills.pdf"}, "out/bills.pdf"},
        NoFileRun{"Print", {"--bill", "2", "--print"}, "out/PRINTER.OUT"},
        NoFileRun{"ShowAndPdf", {"--show", "--pdf", "out/bills.pdf"}, "out/bills.pdf"}),
    [](const ::testing::TestParamInfo<NoFileRun>& tested) {
      return std::string(tested.param.label);
    });

TEST_F(ScriptTest, PrinterFailureIsTheScreensReport) {
  EXPECT_EQ(
      Run({"--bill", "1", "--print", "MAR24"}, "REBILL_PRINTER='|echo paper jam >&2; exit 3'"),
      5);
  EXPECT_NE(Stderr().find("rebill: Runtime error 160"), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("paper jam"), std::string::npos) << Stderr();
}

// A billing file of at least 1 GB, of bills of 20 lines; one bill near its
// end holds a text found nowhere else.
void WriteLargeFile(const fs::path& path) {
  std::string chunk;
  for (int bill = 0; chunk.size() < (1u << 20); ++bill) {
    chunk += Line(Marker("   ACCOUNT " + std::to_string(bill)));
    for (int k = 1; k < 20; ++k) chunk += Line("   " + std::string(70, static_cast<char>('a' + k)));
  }
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 1024; ++i) out << chunk;
  out << Lines({Marker("   ONLY HERE"), "   x", std::string{Nul}});
}

// Runs the program on arguments in folder with stdout to /dev/null; its exit
// code and its largest resident set, in KB.
std::pair<int, long> RunMeasured(const fs::path& folder, std::vector<std::string> arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  arguments.insert(arguments.begin(), Program);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, Program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    return {-1, 0};
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

TEST_F(ScriptTest, MemoryStaysFlatOnAGigabyteFile) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine (256 MB) and adds its
  // shadow, so the program's own footprint is measured in the plain build.
  GTEST_SKIP() << "memory is measured without AddressSanitizer";
#endif
  WriteLargeFile(Path("BIG.BLL"));
  constexpr long LimitKb = 16 * 1024;
  const auto [listCode, listKb] = RunMeasured(dir_, {"--list", "BIG"});
  EXPECT_EQ(listCode, 0);
  EXPECT_LT(listKb, LimitKb);
  const auto [findCode, findKb] =
      RunMeasured(dir_, {"--find", "only here", "--find", "nowhere", "BIG"});
  EXPECT_EQ(findCode, 0);
  EXPECT_LT(findKb, LimitKb);
  const auto [showCode, showKb] = RunMeasured(dir_, {"--find", "only here", "--show", "BIG"});
  EXPECT_EQ(showCode, 0);
  EXPECT_LT(showKb, LimitKb);
}

}  // namespace
}  // namespace app
