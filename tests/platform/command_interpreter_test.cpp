// The built-in "DIR *.BLL > RBF.DTY": the listing's layout as DOS writes it,
// which files it shows (those the operator can open by typing their base
// name) and in what form and order, and the safety of its output file.
// The billing files of a named folder, for the searches over a folder, follow
// the same rule as the listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/files/command_interpreter.h"
#include "platform/files/folder_files.h"
#include "platform/files/text_file.h"
#include "tests/platform/file_test_support.h"

using file_test::Exists;
using file_test::ReadFile;
using file_test::ScratchFolder;
using file_test::WriteFile;

namespace {

// Exercises the listing command against real files. The fixture makes a scratch folder the current
// directory, because the command and the tests use relative names; a test creates files there,
// calls RunDir, and reads RBF.DTY back as lines, entry lines or names. TearDown leaves the folder
// before the folder member's destructor deletes it.
class DirListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureExitsForTesting(true);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previous_.c_str()), 0);
  }

  static void RunDir() { RunChild("\\COMMAND.COM", "/C DIR *.BLL > RBF.DTY"); }

  // The listing's lines as the program reads them back.
  static std::vector<std::string> ListingLines() { return file_test::ReadTextLines("RBF.DTY"); }

  // The lines that carry a name: not empty and not beginning with a blank.
  static std::vector<std::string> EntryLines() {
    std::vector<std::string> entries;
    for (const std::string& line : ListingLines()) {
      if (!line.empty() && line[0] != ' ') entries.push_back(line);
    }
    return entries;
  }

  // The cut at 8 characters keeps the blank padding, so expected names are padded too: "ABC" is
  // compared as "ABC     ".
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const std::string& line : EntryLines()) names.push_back(line.substr(0, 8));
    return names;
  }

  static void SetTime(const std::string& path, int year, int month, int day, int hour, int minute) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    // -1 lets mktime work out daylight saving for that date, so the local hour stays the one
    // given.
    when.tm_isdst = -1;
    timeval times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
    utimes(path.c_str(), times);
  }

  ScratchFolder folder;
  std::string previous_;
};

// The files are created in the order abc, XYZ, Q but expected by name. The times cover both halves
// of the 12-hour clock: 13:05 becomes 1:05p and 0:30 becomes 12:30a.
TEST_F(DirListingTest, EntryLinesAreLaidOutAsDosDoes) {
  WriteFile("abc.bll", std::string(12345, 'x'));
  SetTime("abc.bll", 2026, 12, 22, 13, 5);
  WriteFile("XYZ.Bll", "");
  // Extending the empty file gives it a seven-digit size without writing that much data.
  ASSERT_EQ(truncate("XYZ.Bll", 1234567), 0);
  SetTime("XYZ.Bll", 2024, 1, 2, 0, 30);
  WriteFile("Q.BLL", "");
  SetTime("Q.BLL", 1999, 7, 4, 11, 59);
  RunDir();
  EXPECT_EQ(EntryLines(), (std::vector<std::string>{
                              "ABC      BLL     12345 12-22-26  1:05p",
                              "Q        BLL         0 07-04-99 11:59a",
                              "XYZ      BLL   1234567 01-02-24 12:30a",
                          }));
  std::string raw = ReadFile("RBF.DTY");
  EXPECT_NE(raw.find("ABC      BLL     12345 12-22-26  1:05p\r\n"), std::string::npos);
  // Looks at the first line feed only. With no line ending at all, npos + 1 wraps to 0 and the
  // check still fails.
  EXPECT_EQ(raw.find('\n'), raw.find("\r\n") + 1);  // lines end with CR LF
}

TEST_F(DirListingTest, HeadingsAndTotalsBeginWithABlank) {
  WriteFile("one.bll", "12");
  WriteFile("two.bll", "345");
  RunDir();
  std::vector<std::string> lines = ListingLines();
  // Stops the test here if the listing is too short for the indexing below.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], " Volume in drive C has no label");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"( Directory of C:\\.*)"))) << lines[2];
  bool totals = false;
  for (const std::string& line : lines) {
    // The two files hold 2 and 3 bytes, hence 5; the pattern also demands at least one leading
    // blank.
    if (std::regex_match(line, std::regex(R"( +2 file\(s\) +5 bytes)"))) totals = true;
  }
  EXPECT_TRUE(totals);
  EXPECT_EQ(Names(), (std::vector<std::string>{"ONE     ", "TWO     "}));
}

TEST_F(DirListingTest, ListsOnlyNamesTheOperatorCanType) {
  for (const char* name : {"abc.bll", "XYZ.Bll", "TOO LONG.BLL", "toolongname.bll", "a.b.bll",
                           "x.bll.txt", "notes.txt", "mixed.BLL", "MIXED.bll", "dup.bll", "DUP.BLL",
                           "12345678.bll", "#1.bll", ".bll"}) {
    WriteFile(name, "x");
  }
  // These names would fit, so only the kind of entry can keep them out: a directory, a pipe and,
  // below, a link with no target. A link to a regular file is listed.
  mkdir("D.BLL", 0755);
  mkfifo("F.BLL", 0644);
  ASSERT_EQ(symlink("abc.bll", "LINKED.BLL"), 0);
  ASSERT_EQ(symlink("missing.bll", "BROKEN.BLL"), 0);
  RunDir();
  // mixed: two casings and no exact match, so typing MIXED opens neither;
  // dup: DUP.BLL is the exact match, listed once.
  EXPECT_EQ(Names(), (std::vector<std::string>{"#1      ", "12345678", "ABC     ", "DUP     ",
                                               "LINKED  ", "XYZ     "}));
}

TEST_F(DirListingTest, NoFilesGivesHeadingsOnly) {
  WriteFile("other.txt", "x");
  RunDir();
  EXPECT_TRUE(EntryLines().empty());
  EXPECT_FALSE(ListingLines().empty());
}

TEST_F(DirListingTest, PlantedLinkIsNotFollowed) {
  WriteFile("victim.txt", "precious");
  WriteFile("abc.bll", "x");
  ASSERT_EQ(symlink("victim.txt", "RBF.DTY"), 0);
  RunDir();
  EXPECT_EQ(ReadFile("victim.txt"), "precious");
  struct stat st;
  // lstat examines the entry itself; stat would follow a surviving link and report victim.txt as a
  // regular file.
  ASSERT_EQ(lstat("RBF.DTY", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Names(), (std::vector<std::string>{"ABC     "}));
}

TEST_F(DirListingTest, EarlierListingIsReplaced) {
  // The old content is shaped like an entry line, so Names would show it if the new listing were
  // appended.
  WriteFile("RBF.DTY", "STALE    BLL\r\n");
  WriteFile("abc.bll", "x");
  RunDir();
  EXPECT_EQ(Names(), (std::vector<std::string>{"ABC     "}));
}

TEST_F(DirListingTest, OtherCommandsRunNothing) {
  WriteFile("abc.bll", "x");
  RunChild("\\COMMAND.COM", "/C DEL *.BLL");
  RunChild("\\OTHER.EXE", "/C DIR *.BLL > RBF.DTY");
  RunChild("\\COMMAND.COM", "/C DIR *.BLL");
  RunChild("\\COMMAND.COM", "/C DIR ..\\*.BLL > RBF.DTY");
  // One check covers all four commands above, which differ from the accepted one in verb, program,
  // missing redirection and folder in the pattern.
  EXPECT_FALSE(Exists("RBF.DTY"));
  EXPECT_TRUE(Exists("abc.bll"));
  // Letter case, outer blanks, blanks around the > and the output name may all vary.
  RunChild("\\command.com", "  /c dir *.bll>out.txt ");
  EXPECT_TRUE(Exists("out.txt"));
}

}  // namespace

// The folder's billing files by the listing's rule, named for opening from
// elsewhere; a folder that is not there fails and names it.
TEST(BillingFilesInTest, FollowsTheListingsRuleInAnotherFolder) {
  ScratchFolder folder;
  const std::string dir = folder.path() + "/year";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (const char* name : {"jan.bll", "FEB.BLL", "mixed.BLL", "MIXED.bll", "notes.txt", "x.bll.txt",
                           "toolongname.bll"}) {
    WriteFile(dir + "/" + name, "x");
  }
  ASSERT_EQ(mkdir((dir + "/D.BLL").c_str(), 0755), 0);
  std::vector<std::string> bases;
  ASSERT_FALSE(BillingFilesIn(dir, bases).Failed());
  EXPECT_EQ(bases, (std::vector<std::string>{dir + "/FEB", dir + "/JAN"}));
  // A folder named with its slash gets no second one.
  ASSERT_FALSE(BillingFilesIn(dir + "/", bases).Failed());
  EXPECT_EQ(bases, (std::vector<std::string>{dir + "/FEB", dir + "/JAN"}));

  const IoResult missing = BillingFilesIn(dir + "/none", bases);
  EXPECT_TRUE(missing.Failed());
  EXPECT_EQ(missing.name, dir + "/none");
  EXPECT_TRUE(bases.empty());
}
