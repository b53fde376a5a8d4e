// Unfinished saves and changing files, end to end through the command-line
// runs: a journal damaged in any part or cut at any line is refused and
// kept (only the first of its two steps alone is dropped), format 1 acts on
// the file it names alone, every run that opens the billing file rolls an
// unfinished save back first, a billing file cut short ahead of the reader
// ends every run with a read failure and no bill cut by it goes anywhere,
// and a save file with a second hard link is refused. Each case checks the
// exit code, the report and the bytes of the files involved.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

extern char** environ;

namespace app {
namespace {

const std::string TwoBills =
    Lines({Marker("   FIRST BILL"), "   LINE 2", "   LINE 3", Marker("   SECOND BILL"), "   LINE 2",
           std::string{Nul} + "   END OF RUN"});
// The first bill as a run's first save writes it.
const std::string FirstBillSaved = Out("   FIRST BILL") + Out("   LINE 2") + Out("   LINE 3");
// The save file before the killed save, and what that save left: the
// earlier bill, its end-of-file mark and junk (cut off by the save), part of a bill.
const std::string EarlierBill = Out("   EARLIER BILL");
const std::string CutTail = "\x1a\x1a junk after the mark";
const std::string Earlier = EarlierBill + CutTail;
const std::string LeftByTheKill = EarlierBill + Out("   HALF A BILL").substr(0, 40);

// The journal the killed save wrote: its first step, then both.
const std::string FirstStep =
    ClosedJournal("REBILL JOURNAL 3\nlength " + std::to_string(EarlierBill.size()) +
                  "\nbefore 64\n" + EarlierBill.substr(EarlierBill.size() - 64) + "tail " +
                  std::to_string(CutTail.size()) + "\n" + CutTail);
const std::string WholeJournal = FirstStep + "begun\n";

class UnfinishedSaveTest : public AppTest {
 protected:
  // Runs the program in the scratch folder with stdin from /dev/null,
  // stdout to stdout.txt and stderr to stderr.txt, after the environment
  // settings given; its exit code.
  int Run(const std::vector<std::string>& arguments, const std::string& settings = "") {
    std::string command =
        "cd " + ShellWord(dir_.string()) + " && " + settings + " exec " + ShellWord(Program);
    for (const std::string& a : arguments) command += " " + ShellWord(a);
    command += " </dev/null >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Writes the billing file JNL.BLL, the save file JNL.DBL as the killed
  // save left it and its journal.
  void LeaveUnfinishedSave(const std::string& saveFile, const std::string& journal) {
    WriteFile("JNL.BLL", TwoBills);
    WriteFile("JNL.DBL", saveFile);
    WriteFile("JNL.DBL.journal", journal);
  }

  void ExpectRefused(int exitCode, const std::string& saveFile, const std::string& journal) {
    // A save that meets a refused journal has failed: the status of a failed save.
    EXPECT_EQ(exitCode, 4) << Stderr();
    EXPECT_NE(Stderr().find("rebill: Runtime error 100: disk read error on JNL.DBL (journal "
                            "JNL.DBL.journal refused: "),
              std::string::npos)
        << Stderr();
    EXPECT_EQ(ReadFile("JNL.DBL"), saveFile);
    EXPECT_EQ(ReadFile("JNL.DBL.journal"), journal);
  }
};

// ---- journals damaged or cut short ----------------------------------------------

enum class Outcome { RolledBack, Refused, Dropped };

struct DamageCase {
  std::string label;
  std::string journal;
  Outcome outcome;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }

// The journal with one bit flipped at byte at.
DamageCase Flipped(const std::string& label, std::size_t at) {
  std::string journal = WholeJournal;
  journal[at] = static_cast<char>(journal[at] ^ 1);
  return {label, journal, Outcome::Refused};
}

std::vector<DamageCase> DamageCases() {
  const std::string& j = WholeJournal;
  std::vector<DamageCase> cases = {
      {"Whole", j, Outcome::RolledBack},
      {"FirstStepAlone", FirstStep, Outcome::Dropped},
      Flipped("FlipInTheFormat", j.find("3\n")),
      Flipped("FlipInTheLength", j.find("length ") + 7),
      Flipped("FlipInTheBytesBefore", j.find("before 64\n") + 10 + 20),
      Flipped("FlipInTheTail", j.find("junk")),
      Flipped("FlipInTheChecksum", j.find("\nend ") + 5 + 7),
      Flipped("FlipInTheSecondStep", j.find("begun") + 2),
  };
  // Cut after each of its lines (the bytes kept before the length and the
  // tail hold line ends of their own).
  int line = 0;
  for (std::size_t at = WholeJournal.find('\n'); at + 1 < WholeJournal.size();
       at = WholeJournal.find('\n', at + 1)) {
    const std::size_t size = at + 1;
    cases.push_back({"CutAfterLine" + std::to_string(++line), WholeJournal.substr(0, size),
                     size == FirstStep.size() ? Outcome::Dropped : Outcome::Refused});
  }
  return cases;
}

class JournalDamageTest : public UnfinishedSaveTest,
                          public ::testing::WithParamInterface<DamageCase> {};

TEST_P(JournalDamageTest, OnlyAJournalThatChecksOutIsActedOn) {
  const DamageCase& c = GetParam();
  // A save that never began left the file as it was.
  const std::string before = c.outcome == Outcome::Dropped ? Earlier : LeftByTheKill;
  LeaveUnfinishedSave(before, c.journal);
  const int exitCode = Run({"--save", "--bill", "1", "JNL"});
  if (c.outcome == Outcome::Refused) {
    ASSERT_NO_FATAL_FAILURE(ExpectRefused(exitCode, before, c.journal));
    return;
  }
  EXPECT_EQ(exitCode, 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
  // Rolled back (or left as it was), then the bill saved after its end-of-file mark's cut.
  EXPECT_EQ(ReadFile("JNL.DBL"), EarlierBill + FirstBillSaved);
  EXPECT_FALSE(Exists("JNL.DBL.journal"));
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalDamageTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& tested) { return tested.param.label; });

// Format 1 names the file by device and inode: a copy, or another file,
// has other numbers, and nothing else in the journal tells the file.
TEST_F(UnfinishedSaveTest, FormatOneActsOnTheFileItNamesAlone) {
  LeaveUnfinishedSave(LeftByTheKill, "");
  struct stat st;
  ASSERT_EQ(::stat(Path("JNL.DBL").c_str(), &st), 0);
  const auto formatOne = [&](std::uint64_t inode) {
    return ClosedJournal("REBILL JOURNAL 1\nfile " + std::to_string(st.st_dev) + " " +
                         std::to_string(inode) + "\nlength " + std::to_string(EarlierBill.size()) +
                         "\ntail 0\n");
  };
  const std::string other = formatOne(st.st_ino + 1);
  WriteFile("JNL.DBL.journal", other);
  ASSERT_NO_FATAL_FAILURE(
      ExpectRefused(Run({"--save", "--bill", "1", "JNL"}), LeftByTheKill, other));
  EXPECT_NE(Stderr().find("not the file's"), std::string::npos) << Stderr();

  WriteFile("JNL.DBL.journal", formatOne(st.st_ino));
  EXPECT_EQ(Run({"--save", "--bill", "1", "JNL"}), 0) << Stderr();
  EXPECT_EQ(ReadFile("JNL.DBL"), EarlierBill + FirstBillSaved);
  EXPECT_FALSE(Exists("JNL.DBL.journal"));
}

// ---- every run rolls back -------------------------------------------------------

struct RunCase {
  const char* label;
  std::vector<std::string> arguments;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.label; }

class RollBackByEveryRunTest : public UnfinishedSaveTest,
                               public ::testing::WithParamInterface<RunCase> {
 protected:
  int RunCase() {
    return Run(GetParam().arguments, "REBILL_PRINTER=" + ShellWord(Path("PRINTER.OUT").string()));
  }
};

TEST_P(RollBackByEveryRunTest, PutsTheSaveFileBackBeforeAnythingElse) {
  LeaveUnfinishedSave(LeftByTheKill, WholeJournal);
  EXPECT_EQ(RunCase(), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
  EXPECT_EQ(ReadFile("JNL.DBL"), Earlier);
  EXPECT_FALSE(Exists("JNL.DBL.journal"));
}

TEST_P(RollBackByEveryRunTest, LeavesAJournalThatDoesNotCheckOutAsItIs) {
  const std::string damaged = WholeJournal.substr(0, WholeJournal.size() - 1);
  LeaveUnfinishedSave(LeftByTheKill, damaged);
  EXPECT_EQ(RunCase(), 0) << Stderr();
  EXPECT_EQ(ReadFile("JNL.DBL"), LeftByTheKill);
  EXPECT_EQ(ReadFile("JNL.DBL.journal"), damaged);
}

INSTANTIATE_TEST_SUITE_P(Runs, RollBackByEveryRunTest,
                         ::testing::Values(RunCase{"List", {"--list", "JNL"}},
                                           RunCase{"Show", {"--show", "JNL"}},
                                           RunCase{"Find", {"--find", "SECOND", "JNL"}},
                                           RunCase{"Pdf", {"--pdf", "JNL.PDF", "JNL"}},
                                           RunCase{"Print", {"--print", "--bill", "1", "JNL"}}),
                         [](const auto& tested) { return std::string(tested.param.label); });

// ---- a billing file cut short ahead of the reader ---------------------------------

struct ShrinkCase {
  const char* label;
  std::vector<std::string> arguments;  // BIG the billing file
  int billLines;                       // many bills fill the list, long ones the shown text
};

void PrintTo(const ShrinkCase& c, std::ostream* out) { *out << c.label; }

// Bills of the same size, named ACCOUNT 000000 on, to 16 MB.
constexpr std::uint64_t BigSize = 16u << 20;

std::string BigBill(int number, int lines) {
  char name[32];
  std::snprintf(name, sizeof name, "   ACCOUNT %06d", number);
  std::string bytes = Line(Marker(name));
  for (int k = 1; k < lines; ++k)
    bytes += Line("   LINE " + std::to_string(k % 10) + Repeat('.', 66));
  return bytes;
}

class ShrinkAheadTest : public UnfinishedSaveTest,
                        public ::testing::WithParamInterface<ShrinkCase> {
 protected:
  // Starts the program on arguments with its stdout a pipe of one page,
  // stderr to stderr.txt; the pipe's reading end in out.
  pid_t Spawn(const std::vector<std::string>& arguments, int& out) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    fcntl(ends[0], F_SETPIPE_SZ, 4096);
    std::string command = "cd " + ShellWord(dir_.string()) +
                          " && REBILL_PRINTER=" + ShellWord(Path("PRINTER.OUT").string()) +
                          " exec " + ShellWord(Program);
    for (const std::string& a : arguments) command += " " + ShellWord(a);
    command += " </dev/null 2>stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), command.data(),
                            nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    out = ends[0];
    return child;
  }
};

TEST_P(ShrinkAheadTest, EndsTheRunAndNoBillCutByItGoesAnywhere) {
  const ShrinkCase& c = GetParam();
  const std::uint64_t billSize = BigBill(0, c.billLines).size();
  {
    std::ofstream big(Path("BIG.BLL"), std::ios::binary);
    for (int n = 0; static_cast<std::uint64_t>(n) * billSize < BigSize; ++n)
      big << BigBill(n, c.billLines);
    big << Line(std::string{Nul} + "END OF RUN");
  }
  // Cut in the middle of a bill half way through the file: far ahead of
  // what the run can have read while its first output waits in the pipe.
  const int cutBill = static_cast<int>((BigSize / 2) / billSize);
  const std::uint64_t cut = static_cast<std::uint64_t>(cutBill) * billSize + billSize / 2 + 3;
  char cutName[32];
  std::snprintf(cutName, sizeof cutName, "ACCOUNT %06d", cutBill);

  int out = -1;
  const pid_t child = Spawn(c.arguments, out);
  ASSERT_GT(child, 0);
  // The run's first result: it has opened the file and read its start.
  pollfd ready{out, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 30000), 1) << "no output from the run";
  fs::resize_file(Path("BIG.BLL"), cut);
  std::string written;
  char buffer[65536];
  for (ssize_t n; (n = read(out, buffer, sizeof buffer)) != 0;) {
    if (n > 0) written.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(out);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The billing file could not be read as a whole: the status of a failed read.
  EXPECT_EQ(WEXITSTATUS(status), 3) << Stderr();
  EXPECT_NE(Stderr().find("rebill: Runtime error 100: disk read error on BIG.BLL (the file was cut short "
                          "while open)"),
            std::string::npos)
      << Stderr();
  EXPECT_EQ(written.find(cutName), std::string::npos) << "the cut bill was listed or shown";
  EXPECT_EQ(written.find("\n" + std::to_string(cutBill + 1) + "\n"), std::string::npos)
      << "the cut bill was found";
  EXPECT_EQ(ReadFile("BIG.DBL").find(cutName), std::string::npos) << "the cut bill was saved";
  EXPECT_EQ(ReadFile("PRINTER.OUT").find(cutName), std::string::npos) << "the cut bill was printed";
}

INSTANTIATE_TEST_SUITE_P(Runs, ShrinkAheadTest,
                         ::testing::Values(ShrinkCase{"List", {"--list", "BIG"}, 2},
                                           ShrinkCase{"Find", {"--find", "ACCOUNT", "BIG"}, 2},
                                           ShrinkCase{"Show", {"--show", "BIG"}, 300},
                                           ShrinkCase{"Save", {"--show", "--save", "BIG"}, 300},
                                           ShrinkCase{"Print", {"--show", "--print", "BIG"}, 300},
                                           ShrinkCase{
                                               "Pdf", {"--show", "--pdf", "BIG.PDF", "BIG"}, 300}),
                         [](const auto& tested) { return std::string(tested.param.label); });

// ---- a second hard link ---------------------------------------------------------

TEST_F(UnfinishedSaveTest, ASaveFileWithASecondHardLinkIsRefusedAsALinkIs) {
  WriteFile("JNL.BLL", TwoBills);
  WriteFile("OTHER.TXT", Earlier);
  fs::create_hard_link(Path("OTHER.TXT"), Path("JNL.DBL"));
  EXPECT_EQ(Run({"--save", "--bill", "1", "JNL"}), 4) << Stderr();  // the save failed
  EXPECT_NE(Stderr().find("rebill: Runtime error 5: "), std::string::npos) << Stderr();
  EXPECT_EQ(ReadFile("OTHER.TXT"), Earlier);
  EXPECT_FALSE(Exists("JNL.DBL.journal"));
}

}  // namespace
}  // namespace app
