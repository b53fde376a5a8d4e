// The program as a command over several billing files and folders, end to
// end without a terminal: the results of a run over several files are those
// of one run per file, in operand order (a folder's files in name order),
// each line named by its file; --show, --print and --pdf gather the bills of
// every file in file then bill order; --save saves into each file's own save
// file; a file or folder that cannot be read is reported and the others are
// still run, the run's status then a read's; a signal during a later file
// ends the run as during the first.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

extern char** environ;

namespace app {
namespace {

const std::string EndLine = Line(std::string{Nul} + "END OF RUN");

class SeveralFilesTest : public AppTest {
 protected:
  // Runs the program in the scratch folder (or below it, in folder) with
  // stdin from /dev/null, stdout to stdout.txt and stderr to stderr.txt,
  // after the environment settings and wrapper given; its exit code.
  int Run(const std::vector<std::string>& arguments, const std::string& settings = "",
          const std::string& folder = "", const std::string& wrapper = "") {
    std::string command = "cd " + ShellWord((dir_ / folder).string()) + " && " + settings +
                          " exec " + wrapper + " " + ShellWord(Program);
    for (const std::string& a : arguments) command += " " + ShellWord(a);
    command += " </dev/null >" + ShellWord(Path("stdout.txt").string()) + " 2>" +
               ShellWord(Path("stderr.txt").string());
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stdout() const { return ReadFile("stdout.txt"); }
};

// text with prefix before each of its lines.
std::string EachLineAfter(const std::string& prefix, const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    out += prefix + text.substr(at, next - at);
    at = next;
  }
  return out;
}

// ---- several files against one run per file -------------------------------------

// A seeded folder "year" of 1 to 5 billing files of 0 to 5 short bills each
// (named in random casing on disk), beside a file and a folder that are no
// billing files; the base names of its billing files in name order.
std::vector<std::string> WriteRandomYear(std::mt19937& random, const fs::path& year) {
  const std::vector<std::string> words{"ALPHA", "BETA", "GAMMA", "DELTA", "S\x94RENSEN"};
  std::vector<std::string> months{"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG"};
  std::shuffle(months.begin(), months.end(), random);
  months.resize(std::uniform_int_distribution<std::size_t>(1, 5)(random));
  auto pick = [&](int from, int to) {
    return std::uniform_int_distribution<int>(from, to)(random);
  };
  fs::create_directories(year / "old");
  std::ofstream(year / "old" / "DEC.BLL", std::ios::binary)
      << Lines({Marker("   ALPHA")}) + EndLine;
  std::ofstream(year / "notes.txt", std::ios::binary) << Lines({Marker("   ALPHA")}) + EndLine;
  for (const std::string& month : months) {
    std::string bytes;
    const int bills = pick(0, 5);
    for (int b = 0; b < bills; ++b) {
      bytes += Line(Marker("   " + words[pick(0, 4)] + " " + month + std::to_string(b)));
      for (int k = pick(0, 3); k > 0; --k) bytes += Line("   " + words[pick(0, 4)] + " line");
    }
    std::string onDisk = month + ".BLL";
    if (pick(0, 1) == 1)
      std::transform(onDisk.begin(), onDisk.end(), onDisk.begin(),
                     [](char c) { return static_cast<char>(std::tolower(c)); });
    std::ofstream(year / onDisk, std::ios::binary) << bytes + EndLine;
  }
  std::sort(months.begin(), months.end());
  return months;
}

class AgainstOneRunPerFileTest : public SeveralFilesTest,
                                 public ::testing::WithParamInterface<unsigned> {};

TEST_P(AgainstOneRunPerFileTest, GivesEachFilesResultsNamedInOperandOrder) {
  std::mt19937 random(GetParam());
  const std::vector<std::string> months = WriteRandomYear(random, Path("year"));
  const std::vector<std::string> texts{"alpha", "Beta", "s\xC3\xB6rensen", "line", "NOWHERE"};
  const std::string text = texts[std::uniform_int_distribution<std::size_t>(0, 4)(random)];
  const std::vector<std::vector<std::string>> selections{{"--find", text},
                                                         {"--list"},
                                                         {"--list", "--find", text},
                                                         {"--find", text, "--bill", "2-3"},
                                                         {"--list", "--bill", "2"}};
  // The files as the folder gives them, and as names given one by one in
  // another order (one of them twice), in any casing, with .bll or without.
  std::vector<std::string> given = months;
  std::shuffle(given.begin(), given.end(), random);
  given.push_back(given.front());
  for (const std::vector<std::string>& selection : selections) {
    for (const bool byFolder : {true, false}) {
      SCOPED_TRACE(::testing::Message() << selection[0] << " " << selection.back()
                                        << (byFolder ? " year/" : " by name"));
      const std::vector<std::string>& order = byFolder ? months : given;
      std::string expectedOut, expectedErr;
      bool anyChosen = false;
      for (const std::string& month : order) {
        std::vector<std::string> one = selection;
        one.push_back("year/" + (month == order.front() ? month : month + ".bll"));
        const int code = Run(one);
        ASSERT_TRUE(code == 0 || code == 1) << Stderr();
        anyChosen = anyChosen || code == 0;
        const std::string file = "year/" + month + ".BLL";
        expectedOut += EachLineAfter(file + "\t", Stdout());
        if (!Stderr().empty()) {
          EXPECT_EQ(Stderr(), "rebill: no bill in " + month + ".BLL\n");
          expectedErr += "rebill: no bill in " + file + "\n";
        }
      }
      std::vector<std::string> several = selection;
      if (byFolder) {
        several.push_back("year/");
      } else {
        for (const std::string& month : given) several.push_back("year/" + month);
      }
      EXPECT_EQ(Run(several), anyChosen ? 0 : 1) << Stderr();
      EXPECT_EQ(Stdout(), expectedOut);
      EXPECT_EQ(Stderr(), expectedErr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, AgainstOneRunPerFileTest, ::testing::Range(1u, 9u));

// ---- operands, reports and statuses --------------------------------------------

const std::string JanLines =
    Lines({Marker("   JAN ONE SMITH"), "   line", Marker("   JAN TWO JONES")});
const std::string FebLines = Lines({Marker("   FEB ONE JONES"), "   line"});
const std::string MarLines =
    Lines({Marker("   MAR ONE SMITH"), Marker("   MAR TWO SMITH"), "   x"});
const std::string JanBills = JanLines + EndLine;
const std::string FebBills = FebLines + EndLine;
const std::string MarBills = MarLines + EndLine;

struct OperandCase {
  const char* label;
  std::vector<std::string> arguments;
  int exitCode;
  std::string stdoutText;
  std::string stderrText;
  bool asOrdinaryUser = false;  // permissions bind the run
};

void PrintTo(const OperandCase& c, std::ostream* out) { *out << c.label; }

class OperandTest : public SeveralFilesTest, public ::testing::WithParamInterface<OperandCase> {
 protected:
  void SetUp() override {
    SeveralFilesTest::SetUp();
    for (const char* folder : {"year", "empty", "locked", "a\x1b[2Jb"})
      fs::create_directories(Path(folder));
    WriteFile("year/JAN.BLL", JanBills);
    WriteFile("year/FEB.BLL", FebBills);
    WriteFile("year/MAR.BLL", MarBills);
    WriteFile("year/NONE.BLL", EndLine);
    WriteFile("a\x1b[2Jb/APR.BLL", FebBills);
    WriteFile("empty/notes.txt", "no billing file\n");
    WriteFile("LOCKED.BLL", JanBills);
    fs::permissions(Path("LOCKED.BLL"), fs::perms::none);
    fs::permissions(Path("locked"), fs::perms::none);
  }
  void TearDown() override {
    fs::permissions(Path("locked"), fs::perms::owner_all);
    SeveralFilesTest::TearDown();
  }
};

TEST_P(OperandTest, RunsEachFileInTurnAndEndsWithTheStatusOfWhatHappened) {
  const OperandCase& c = GetParam();
  EXPECT_EQ(Run(c.arguments, "", "", c.asOrdinaryUser ? AsOrdinaryUser() : ""), c.exitCode)
      << Stderr();
  EXPECT_EQ(Stdout(), c.stdoutText);
  EXPECT_EQ(Stderr(), c.stderrText);
  EXPECT_FALSE(Exists("year/JAN.DBL"));
}

const std::string Missing =
    "rebill: Runtime error 2: file not found on year/APR.BLL (No such file or directory)\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, OperandTest,
    ::testing::Values(
        OperandCase{"TwoFiles",
                    {"--find", "smith", "year/mar", "year/JAN.BLL"},
                    0,
                    "year/MAR.BLL\t1\nyear/MAR.BLL\t2\nyear/JAN.BLL\t1\n",
                    ""},
        OperandCase{"AFolderInNameOrderWithAFileWithoutABill",
                    {"--find", "one", "year"},
                    0,
                    "year/FEB.BLL\t1\nyear/JAN.BLL\t1\nyear/JAN.BLL\t2\nyear/MAR.BLL\t1\n",
                    "rebill: no bill in year/NONE.BLL\n"},
        // --bill numbers the bills of each file from 1.
        OperandCase{"BillRangesWithinEachFile",
                    {"--list", "--bill", "2", "year/jan", "year/mar"},
                    0,
                    "year/JAN.BLL\t2\t   JAN TWO JONES\t1\t" +
                        std::to_string(Lines({Marker("   JAN ONE SMITH"), "   line"}).size()) +
                        "\nyear/MAR.BLL\t2\t   MAR TWO SMITH\t2\t" +
                        std::to_string(Line(Marker("   MAR ONE SMITH")).size()) + "\n",
                    ""},
        OperandCase{"NothingFound",
                    {"--find", "NOWHERE", "year/", "year/jan"},
                    1,
                    "",
                    "rebill: no bill in year/NONE.BLL\n"},
        OperandCase{"AFolderWithoutABillingFile",
                    {"--find", "one", "empty"},
                    1,
                    "",
                    "rebill: no billing file in empty\n"},
        OperandCase{"AFolderWithoutABillingFileBesideOthers",
                    {"--find", "one", "empty/", "year/feb"},
                    0,
                    "year/FEB.BLL\t1\n",
                    "rebill: no billing file in empty\n"},
        // A file or folder that cannot be read is reported; the rest is done.
        OperandCase{"AMissingFileAmongThree",
                    {"--find", "jones", "year/jan", "year/apr", "year/feb"},
                    3,
                    "year/JAN.BLL\t2\nyear/FEB.BLL\t1\n",
                    Missing},
        OperandCase{"AMissingFileAndNothingFound",
                    {"--find", "NOWHERE", "year/jan", "year/apr"},
                    3,
                    "",
                    Missing},
        OperandCase{"AnUnreadableFileAmongThree",
                    {"--find", "smith", "year/mar", "LOCKED", "year/jan"},
                    3,
                    "year/MAR.BLL\t1\nyear/MAR.BLL\t2\nyear/JAN.BLL\t1\n",
                    "rebill: Runtime error 5: file access denied on LOCKED.BLL (Permission "
                    "denied)\n",
                    true},
        OperandCase{"AFolderThatCannotBeListed",
                    {"--find", "jones", "locked", "year/feb"},
                    3,
                    "year/FEB.BLL\t1\n",
                    "rebill: Runtime error 5: file access denied on locked (Permission denied)\n",
                    true},
        OperandCase{"AFolderThatIsNotThere",
                    {"--find", "jones", "year/feb", "nowhere/"},
                    3,
                    "year/FEB.BLL\t1\n",
                    "rebill: Runtime error 3: path not found on nowhere (No such file or "
                    "directory)\n"},
        // The file's name comes back with its control bytes escaped.
        OperandCase{
            "AFileNameEscaped", {"--find", "jones", "a\x1b[2Jb"}, 0, "a\\e[2Jb/APR.BLL\t1\n", ""},
        // The names are checked before any file is run.
        OperandCase{"NoBaseNameAmongThem",
                    {"--find", "one", "year/jan", "year/JANUARY24"},
                    2,
                    "",
                    "rebill: 'year/JANUARY24': not a billing file name (a base name of 1 to 8 "
                    "characters, no blank, full stop or backslash, .BLL or nothing after "
                    "it)\n"},
        // A name longer than a billing file's name can be would open another file.
        OperandCase{"APathTooLong",
                    {"--find", "one", "year/feb", std::string(250, 'd') + "/JAN"},
                    2,
                    "",
                    "rebill: '" + std::string(250, 'd') +
                        "/JAN': too long a path for a billing file (255 bytes at most)\n"},
        // The screen still takes one operand.
        OperandCase{"TwoNamesForTheScreen",
                    {"year/jan", "year/feb"},
                    2,
                    "",
                    "rebill: extra operand 'year/feb'\nrebill: usage: rebill [NAME | DIR | "
                    "DIR/NAME]  (also: rebill --help, rebill --version)\n"}),
    [](const ::testing::TestParamInfo<OperandCase>& tested) {
      return std::string(tested.param.label);
    });

// A line about a file comes after the results of the files before it, on one stream too.
TEST_F(SeveralFilesTest, ReportsComeInFileOrderAmongTheResults) {
  fs::create_directories(Path("year"));
  WriteFile("year/JAN.BLL", JanBills);
  WriteFile("year/FEB.BLL", FebBills);
  WriteFile("year/NONE.BLL", EndLine);
  const std::string command = "cd " + ShellWord(dir_.string()) + " && " + ShellWord(Program) +
                              " --find jones year/jan year/apr year/none year/feb "
                              "</dev/null >both.txt 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 3);
  EXPECT_EQ(ReadFile("both.txt"),
            "year/JAN.BLL\t2\n" + Missing + "rebill: no bill in year/NONE.BLL\nyear/FEB.BLL\t1\n");
}

// ---- gathering: --show, --print, --pdf; --save per file -------------------------

// The bills of the three files in name order in one file: a run over the
// three gathers their bills as a run over this one file does.
const std::string AllBills = FebLines + JanLines + MarLines + EndLine;

class GatherTest : public SeveralFilesTest {
 protected:
  void SetUp() override {
    SeveralFilesTest::SetUp();
    for (const char* folder : {"year", "one"}) fs::create_directories(Path(folder));
    WriteFile("year/JAN.BLL", JanBills);
    WriteFile("year/FEB.BLL", FebBills);
    WriteFile("year/MAR.BLL", MarBills);
    WriteFile("one/ALL.BLL", AllBills);
  }
};

// --show and --print of the three files give the bytes of the one file:
// form feeds between bills, the first bill of the run without its own; each
// bill is one print job, across the files as within one.
TEST_F(GatherTest, ShowAndPrintGoInFileThenBillOrderAsFromOneFile) {
  const std::vector<std::vector<std::string>> selections{
      {"--find", "smith"}, {"--find", "jones"}, {"--bill", "1-9"}};
  for (const std::vector<std::string>& selection : selections) {
    SCOPED_TRACE(selection[1]);
    std::vector<std::string> show = selection;
    show.push_back("--show");
    std::vector<std::string> several = show;
    several.push_back("year");
    show.push_back("one/all");  // the folder's files in name order
    ASSERT_EQ(Run(show), 0) << Stderr();
    const std::string shown = Stdout();
    ASSERT_EQ(Run(several), 0) << Stderr();
    EXPECT_EQ(Stdout(), shown);

    const std::string jobs =
        "REBILL_PRINTER='|{ cat; echo JOB; } >>" + Path("JOBS.OUT").string() + "'";
    std::vector<std::string> print = selection;
    print.push_back("--print");
    several = print;
    several.insert(several.end(), {"year/feb", "year/JAN.BLL", "year/Mar"});
    print.push_back("one/ALL.BLL");
    fs::remove(Path("JOBS.OUT"));
    ASSERT_EQ(Run(print, jobs), 0) << Stderr();
    const std::string printed = ReadFile("JOBS.OUT");
    fs::remove(Path("JOBS.OUT"));
    ASSERT_EQ(Run(several, jobs), 0) << Stderr();
    EXPECT_EQ(ReadFile("JOBS.OUT"), printed);
    EXPECT_NE(printed.find("JOB\n"), std::string::npos);
  }
}

// What a command line prints on stdout (poppler's tools read the PDF back).
std::string CommandOutput(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    ::pclose(pipe);
  }
  return text;
}

TEST_F(GatherTest, PdfGathersTheChosenBillsOfThreeFilesIntoOneFile) {
  ASSERT_EQ(Run({"--find", "smith", "--find", "feb", "--pdf", "year.pdf", "year/mar", "year/jan",
                 "year/feb"}),
            0)
      << Stderr();
  EXPECT_EQ(Stdout(), "");
  const std::string pdf = ShellWord(Path("year.pdf").string());
  const std::string info = CommandOutput("pdfinfo " + pdf);
  const std::size_t pages = info.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info;
  EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 4) << info;
  const std::string text = CommandOutput("pdftotext -layout " + pdf + " -");
  std::size_t at = 0;
  for (const char* bill : {"MAR ONE SMITH", "MAR TWO SMITH", "JAN ONE SMITH", "FEB ONE JONES"}) {
    at = text.find(bill, at);
    ASSERT_NE(at, std::string::npos) << bill << " in order in\n" << text;
  }
  EXPECT_EQ(text.find("JAN TWO JONES"), std::string::npos) << text;
}

// A run's first save into each file goes without its first form feed, as S's
// first save after opening a file; each file's unfinished save is undone
// before the file is read, as in a run over that file alone.
TEST_F(GatherTest, SaveSavesEachBillIntoItsOwnFilesSaveFile) {
  const std::string earlierBill = Out("   EARLIER BILL");
  const std::string cutTail = "\x1a\x1a junk after the mark";
  const std::string journal =
      ClosedJournal("REBILL JOURNAL 3\nlength " + std::to_string(earlierBill.size()) +
                    "\nbefore 64\n" + earlierBill.substr(earlierBill.size() - 64) + "tail " +
                    std::to_string(cutTail.size()) + "\n" + cutTail) +
      "begun\n";
  const std::string leftByAKill = earlierBill + Out("   HALF A BILL").substr(0, 40);
  for (const char* folder : {"year", "one"}) {
    WriteFile(std::string(folder) + "/FEB.DBL", leftByAKill);
    WriteFile(std::string(folder) + "/FEB.DBL.journal", journal);
  }
  WriteFile("one/FEB.BLL", FebBills);
  ASSERT_EQ(Run({"--find", "one", "--find", "two", "--save", "one/feb"}), 0) << Stderr();
  ASSERT_FALSE(Exists("one/FEB.DBL.journal"));

  ASSERT_EQ(Run({"--find", "one", "--find", "two", "--save", "year"}), 0) << Stderr();
  EXPECT_EQ(Stdout(), "");
  EXPECT_EQ(Stderr(), "");
  EXPECT_EQ(ReadFile("year/FEB.DBL"), ReadFile("one/FEB.DBL"));
  EXPECT_EQ(ReadFile("year/FEB.DBL").substr(0, earlierBill.size()), earlierBill);
  EXPECT_NE(ReadFile("year/FEB.DBL").find(Out("   FEB ONE JONES") + Out("   line")),
            std::string::npos);
  EXPECT_FALSE(Exists("year/FEB.DBL.journal"));
  EXPECT_EQ(ReadFile("year/JAN.DBL"),
            Out("   JAN ONE SMITH") + Out("   line") + Out("\f   JAN TWO JONES"));
  EXPECT_EQ(ReadFile("year/MAR.DBL"),
            Out("   MAR ONE SMITH") + Out("\f   MAR TWO SMITH") + Out("   x"));
  EXPECT_FALSE(Exists("ALL.DBL"));
}

// ---- memory ---------------------------------------------------------------------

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
  const int spawned = posix_spawn(&child, Program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, 0};
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// One reader at a time: a folder of hundreds of files takes no more memory
// than one file does.
TEST_F(SeveralFilesTest, MemoryStaysFlatOverManyFiles) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "memory is measured without AddressSanitizer";
#endif
  fs::create_directories(Path("many"));
  for (int i = 0; i < 400; ++i) {
    std::string bills;
    for (int b = 0; b < 20; ++b)
      bills += Lines({Marker("   ACCOUNT " + std::to_string(b) + " HERE"), "   line", "   line"});
    WriteFile("many/F" + std::to_string(i) + ".BLL", bills + EndLine);
  }
  constexpr long LimitKb = 16 * 1024;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--find", "here", "many"},
        std::vector<std::string>{"--list", "many"},
        std::vector<std::string>{"--find", "account 7", "--show", "many"}}) {
    SCOPED_TRACE(arguments[0]);
    const auto [code, kb] = RunMeasured(dir_, arguments);
    EXPECT_EQ(code, 0);
    EXPECT_LT(kb, LimitKb);
  }
}

// ---- a signal during a later file -----------------------------------------------

// SIGINT while the second file's bill waits on the printer ends the run
// with 255 at once, the printer's child ended first, as during the first.
TEST_F(GatherTest, SigintDuringTheSecondFileEndsTheRunAndItsChild) {
  // The first file's job goes through; the second's printer stands still.
  const std::string done = Path("first.done").string();
  Launch("",
         {"REBILL_PRINTER=|if [ -e " + done + " ]; then echo $$ >" + Path("child.pid").string() +
          "; exec sleep 20; fi; cat >/dev/null; touch " + done},
         {"--bill", "1", "--print", "year/jan", "year/feb"});
  pid_t child = 0;
  ASSERT_TRUE(S().WaitFor([&](const Session&) {
    const std::string text = ReadFile("child.pid");
    if (text.empty() || text.back() != '\n') return false;
    child = static_cast<pid_t>(std::stol(text));
    return true;
  })) << Stderr();
  ASSERT_GT(child, 0);
  ASSERT_EQ(::kill(child, 0), 0);
  S().Signal(SIGINT);
  EXPECT_EQ(S().WaitForExit(), 255) << Stderr();
  errno = 0;
  EXPECT_EQ(::kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(Stderr(), "");
}

}  // namespace
}  // namespace app
