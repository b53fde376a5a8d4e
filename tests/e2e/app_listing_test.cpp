// The billing-file listing, end to end: Enter on an empty name lists the
// .BLL files of the folder twelve to a screen, waits between screens, ends
// with its closing prompt, and leaves no RBF.DTY behind; Esc between screens
// closes it at once; a folder that takes no new files is listed through
// $TMPDIR, else /tmp; a listing file that cannot be made shows "NO FILES".
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

const std::string OneBill = Lines({Marker("   ONLY LINE"), std::string{Nul} + "END"});

std::string Name(int i) { return "B" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

class ListingTest : public AppTest {
 protected:
  // Billing files B01.BLL .. B<count>.BLL in the folder the program runs
  // in, written in reverse order (the listing shows them in name order), and
  // a file of another type.
  void MakeFiles(int count) {
    const fs::path folder = RunDir();
    for (int i = count; i >= 1; --i)
      std::ofstream(folder / (Name(i) + ".BLL"), std::ios::binary) << OneBill;
    std::ofstream(folder / "NOTES.TXT", std::ios::binary) << "not a billing file\r\n";
  }

  // Opens the listing from the name prompt.
  void OpenListing() {
    ASSERT_NO_FATAL_FAILURE(Start());
    S().Press(Key::Enter);
  }

  static std::string Blank(int n) { return Repeat(' ', n); }

  // The name shown at place i (0..11) of a screen, or blanks.
  static std::string NameAt(const Session& s, int i) {
    return s.Text(ListingNameRow + i / 4, ListingNameColumns[i % 4], ListingNameColumns[i % 4] + 7);
  }

  static bool ShowsNextScreenPrompt(const Session& s) {
    return s.Text(ListingPromptRow, 19, 44) == "ENTER For Next Screen ..." + std::string(1, Fill);
  }

  static bool ShowsClosingPrompt(const Session& s) {
    return s.Text(ListingPromptRow, 21, 41) == "ENTER to CONTINUE .." + std::string(1, Fill);
  }

  // Screen one of thirteen names: twelve and the next-screen prompt.
  static void ExpectFirstTwelveNames(Session& s) {
    ASSERT_TRUE(s.WaitFor([](const Session& t) {
      if (!ShowsNextScreenPrompt(t)) return false;
      for (int i = 0; i < 12; ++i) {
        if (NameAt(t, i) != Name(i + 1) + "     ") return false;
      }
      return true;
    })) << Screen(s);
  }

  // Screen one of thirteen names, then after Enter screen two: the thirteenth
  // name and the closing prompt.
  static void ExpectThirteenNames(Session& s) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstTwelveNames(s));
    s.Press(Key::Enter);
    ASSERT_TRUE(s.WaitFor([](const Session& t) {
      return ShowsClosingPrompt(t) &&
             NameAt(t, 0) == "B13     ";
    })) << Screen(s);
  }

  // The closing prompt, its field on the prompt's last dot, alone in the window.
  static bool ShowsClosingPromptAlone(const Session& s) {
    return s.Text(ListingPromptRow, 17, 64) ==
               Blank(4) + "ENTER to CONTINUE .." + Fill + Blank(23) &&
           s.Text(ListingNameRow, 17, 64) == Blank(48) &&
           s.Text(ListingNameRow + 1, 17, 64) == Blank(48) &&
           s.Text(ListingNameRow + 2, 17, 64) == Blank(48);
  }
};

TEST_F(ListingTest, TwelveNamesFillOneScreenThenTheClosingPromptStandsAlone) {
  MakeFiles(12);
  ASSERT_NO_FATAL_FAILURE(OpenListing());
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsNextScreenPrompt(s); }))
      << Screen(S());

  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(NameAt(S(), i), Name(i + 1) + "     ") << "place " << i << Screen(S());
    EXPECT_TRUE(RowColours(S(), ListingNameRow + i / 4, ListingNameColumns[i % 4],
                           ListingNameColumns[i % 4] + 7, 11, 5));
  }
  EXPECT_TRUE(RowColours(S(), ListingPromptRow, 19, 43, 14, 5));
  EXPECT_TRUE(RowColours(S(), ListingPromptRow, 44, 44, 14, 5));
  // The window: single frame on rows 12 and 23, columns 16 and 65; the title
  // on row 12 in columns 33 to 47; no footer; a magenta interior.
  EXPECT_EQ(S().At(16, 12).ch, 218);
  EXPECT_EQ(S().At(65, 23).ch, 217);
  EXPECT_EQ(S().Text(12, 33, 47), " BILLING FILES ");
  EXPECT_TRUE(RowColours(S(), 12, 33, 47, 14, 7));
  EXPECT_TRUE(RowColours(S(), 12, 17, 32, 9, 7));
  EXPECT_EQ(S().Text(23, 17, 64), Repeat(static_cast<char>(196), 48));
  EXPECT_TRUE(RowColours(S(), 13, 17, 64, 9, 5));
  // The prompt window lies beneath.
  EXPECT_EQ(S().Text(PromptLabelRow, PromptLabelColumn, PromptLabelColumn + 18),
            "BILLING FILE NAME: ");

  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsClosingPromptAlone(s); }))
      << Screen(S());
  EXPECT_TRUE(RowColours(S(), ListingPromptRow, 21, 40, 14, 5));
  EXPECT_TRUE(RowColours(S(), ListingPromptRow, 41, 41, 11, 5));
  EXPECT_EQ(S().Cursor().column, 41);

  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  EXPECT_FALSE(Exists("RBF.DTY"));
}

TEST_F(ListingTest, ThirteenthNameStandsAloneOnTheSecondScreen) {
  MakeFiles(13);
  ASSERT_NO_FATAL_FAILURE(OpenListing());
  ASSERT_NO_FATAL_FAILURE(ExpectThirteenNames(S()));
  for (int i = 1; i < 12; ++i) EXPECT_EQ(NameAt(S(), i), Blank(8)) << "place " << i;
  EXPECT_EQ(S().Text(ListingPromptRow, 17, 20), Blank(4));

  S().Press(Key::Esc);  // Esc closes at the closing prompt as Enter does
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  EXPECT_FALSE(Exists("RBF.DTY"));
}

TEST_F(ListingTest, EscBetweenScreensClosesTheListingAndLeavesThePromptInForce) {
  MakeFiles(13);
  ASSERT_NO_FATAL_FAILURE(OpenListing());
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsNextScreenPrompt(s); }))
      << Screen(S());
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  EXPECT_EQ(S().Output().find("ENTER to CONTINUE"), std::string::npos);
  EXPECT_FALSE(Exists("RBF.DTY"));

  // Esc in the listing does not end the program: the next name opens.
  S().Type("b13");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ONLY LINE"})) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
}

TEST_F(ListingTest, FolderWithoutBillingFilesGivesAnEmptyListing) {
  WriteFile("NOTES.TXT", "not a billing file\r\n");
  ASSERT_NO_FATAL_FAILURE(OpenListing());
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(12, 33, 47) == " BILLING FILES " && ShowsClosingPromptAlone(s);
  })) << Screen(S());
  EXPECT_EQ(S().Output().find("NO FILES"), std::string::npos);
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  EXPECT_FALSE(Exists("RBF.DTY"));
}

TEST_F(ListingTest, ListingFileThatCannotBeMadeShowsNoFiles) {
  // The program's folder is removed while it runs: no listing file can be
  // made in it, and there is nothing to list.
  workDir_ = dir_ / "GONE";
  fs::create_directory(workDir_);
  ASSERT_NO_FATAL_FAILURE(Start("", {"REBILL_PRINTER=" + Path("PRINTER.OUT").string()}));
  fs::remove_all(workDir_);
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(ListingNameRow, 35, 42) == "NO FILES" &&
           ShowsClosingPrompt(s);
  })) << Screen(S());
  EXPECT_TRUE(RowColours(S(), ListingNameRow, 35, 42, 15, 5));
  EXPECT_TRUE(RowColours(S(), ListingPromptRow, 21, 40, 14, 5));
  EXPECT_EQ(NameAt(S(), 0), Blank(8));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
  EXPECT_FALSE(S().AltScreen());
}

// The listing files in `folder` that list `listed`: their heading names it as DIR does.
std::vector<std::string> ListingsOf(const fs::path& folder, const fs::path& listed) {
  std::string path = listed.string();
  for (char& c : path) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string heading = " Directory of C:" + path;
  std::vector<std::string> found;
  for (const std::string& name : ListingFilesIn(folder)) {
    std::ifstream in(folder / name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(heading + "\r\n") != std::string::npos) found.push_back(name);
  }
  return found;
}

struct TemporaryFolderCase {
  const char* label;
  // Makes what TMPDIR names under scratch (reachable by every user); "" for TMPDIR empty.
  std::string (*plant)(const fs::path& scratch);
  bool usesIt;  // the listing goes there; else into /tmp
};

class TemporaryFolderTest : public ListingTest,
                            public ::testing::WithParamInterface<TemporaryFolderCase> {};

// A folder that takes no new files is listed through $TMPDIR, and through
// /tmp when $TMPDIR is unset, missing, not a folder, or takes none either.
TEST_P(TemporaryFolderTest, ReadOnlyFolderIsListedThroughTheTemporaryFolder) {
  // The scratch lies under the system's temporary folder, which every user
  // can reach: the build folder's parents may be closed to the ordinary user.
  std::string pattern = (fs::temp_directory_path() / "rebill-listing.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path scratch = pattern;
  fs::permissions(scratch, fs::perms(0777));
  const std::string tmpdir = GetParam().plant(scratch);
  const fs::path expected = GetParam().usesIt ? fs::path(tmpdir) : fs::path("/tmp");

  MakeFiles(13);
  fs::permissions(dir_, fs::perms(0555));
  ASSERT_NO_FATAL_FAILURE(Start(
      AsOrdinaryUser(), {"REBILL_PRINTER=" + Path("PRINTER.OUT").string(), "TMPDIR=" + tmpdir}));
  S().Press(Key::Enter);
  ASSERT_NO_FATAL_FAILURE(ExpectFirstTwelveNames(S()));
  EXPECT_EQ(ListingsOf(expected, dir_).size(), 1u) << "the listing is made in " << expected;
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& t) { return NameAt(t, 0) == "B13     "; }))
      << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  EXPECT_TRUE(ListingsOf(expected, dir_).empty());
  EXPECT_TRUE(ListingFilesIn(dir_).empty());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
  EXPECT_FALSE(S().AltScreen());
  fs::permissions(dir_, fs::perms(0755));
  fs::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(
    Tmpdirs, TemporaryFolderTest,
    ::testing::Values(
        TemporaryFolderCase{"Writable", [](const fs::path& s) { return s.string(); }, true},
        TemporaryFolderCase{"Unset", [](const fs::path&) { return std::string(); }, false},
        TemporaryFolderCase{"Missing", [](const fs::path& s) { return (s / "NO-SUCH").string(); },
                            false},
        TemporaryFolderCase{"NotAFolder",
                            [](const fs::path& s) {
                              std::ofstream(s / "A-FILE") << "x";
                              return (s / "A-FILE").string();
                            },
                            false},
        TemporaryFolderCase{"TakesNoNewFiles",
                            [](const fs::path& s) {
                              fs::create_directory(s / "NOROOM");
                              fs::permissions(s / "NOROOM", fs::perms(0555));
                              return (s / "NOROOM").string();
                            },
                            false}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST_F(ListingTest, TwoProgramsListingOneFolderBothShowEveryName) {
  MakeFiles(13);
  ASSERT_NO_FATAL_FAILURE(Start());
  Options options;
  options.workingDirectory = dir_.string();
  options.environment = {"REBILL_PRINTER=" + Path("PRINTER.OUT").string()};
  Session other({"/bin/sh", "-c", "exec \"$0\" 2>other-stderr.txt", Program}, options);
  ASSERT_TRUE(other.WaitFor(ShowsNamePrompt)) << Screen(other);

  // Both list the folder at once; the first ends its listing before the second.
  S().Press(Key::Enter);
  other.Press(Key::Enter);
  ASSERT_NO_FATAL_FAILURE(ExpectThirteenNames(S()));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(ExpectThirteenNames(other));
  other.Press(Key::Enter);
  ASSERT_TRUE(other.WaitFor(ShowsNamePrompt)) << Screen(other);
  EXPECT_TRUE(other.Running()) << ReadFile("other-stderr.txt");
  EXPECT_TRUE(ListingFilesIn(dir_).empty());
  other.Press(Key::Esc);
  EXPECT_EQ(other.WaitForExit(), 0) << ReadFile("other-stderr.txt");
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
}

struct FolderNameCase {
  const char* label;
  const char* folder;
};

class ListingFolderNameTest : public ListingTest,
                              public ::testing::WithParamInterface<FolderNameCase> {};

// The heading "Directory of C:\..." names the folder; a CR in the name would
// start a line that does not begin with a blank (a bogus name), a 26 would
// end the listing before its first name.
TEST_P(ListingFolderNameTest, ControlCharactersOfThePathStayOutOfTheListing) {
  workDir_ = dir_ / GetParam().folder;
  fs::create_directory(workDir_);
  MakeFiles(3);
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor(ShowsClosingPrompt)) << Screen(S());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NameAt(S(), i), Name(i + 1) + "     ") << Screen(S());
  EXPECT_EQ(NameAt(S(), 3), Blank(8)) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  EXPECT_TRUE(ListingFilesIn(workDir_).empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, ListingFolderNameTest,
                         ::testing::Values(FolderNameCase{"CarriageReturn", "BILLS\rXYZ"},
                                           FolderNameCase{"EndOfFile", "BILLS\x1aXYZ"},
                                           FolderNameCase{"LineFeedAndTab", "BILLS\n\tXYZ"},
                                           FolderNameCase{"Escape", "BILLS\x1b[2J"}),
                         [](const auto& tested) { return std::string(tested.param.label); });

// Picking from the listing: the keys pressed over thirteen names, and the
// file opened (by its index, 1..13) or 0 for the prompt back with nothing opened.
struct PickCase {
  const char* label;
  std::vector<Key> keys;
  int opened;
};

class ListingPickTest : public ListingTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(ListingPickTest, ArrowsHighlightANameAndEnterOpensIt) {
  MakeFiles(13);
  ASSERT_NO_FATAL_FAILURE(OpenListing());
  ASSERT_NO_FATAL_FAILURE(ExpectFirstTwelveNames(S()));
  for (Key key : GetParam().keys) S().Press(key);
  if (GetParam().opened == 0) {
    ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
    S().Press(Key::Esc);
    EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
    return;
  }
  // Opened as if its name had been typed: the frame names it.
  const std::string frame = " " + Name(GetParam().opened) + ".BLL ";
  ASSERT_TRUE(S().WaitFor([&](const Session& s) {
    return ShowsBill(s, {"ONLY LINE"}) && s.Text(1, 2, 1 + static_cast<int>(frame.size())) == frame;
  })) << Screen(S());
  EXPECT_TRUE(ListingFilesIn(RunDir()).empty());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ListingPickTest,
    ::testing::Values(PickCase{"DownHighlightsTheFirst", {Key::Down, Key::Enter}, 1},
                      PickCase{"DownTwice", {Key::Down, Key::Down, Key::Enter}, 2},
                      PickCase{"UpStopsAtTheFirst", {Key::Down, Key::Up, Key::Up, Key::Enter}, 1},
                      PickCase{"PgDnToTheNextScreen", {Key::PgDn, Key::Enter}, 13},
                      PickCase{"PgDnThenPgUp", {Key::PgDn, Key::Down, Key::PgUp, Key::Enter}, 1},
                      PickCase{"EscAfterAnArrowPicksNothing", {Key::Down, Key::Esc}, 0}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST_F(ListingTest, TheHighlightFollowsTheArrowsOnTheScreen) {
  MakeFiles(13);
  ASSERT_NO_FATAL_FAILURE(OpenListing());
  ASSERT_NO_FATAL_FAILURE(ExpectFirstTwelveNames(S()));
  S().Press(Key::Down);
  S().Press(Key::Down);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return RowColours(s, ListingNameRow, ListingNameColumns[1], ListingNameColumns[1] + 2, 0, 7);
  })) << Screen(S());
  EXPECT_TRUE(RowColours(S(), ListingNameRow, ListingNameColumns[0], ListingNameColumns[0] + 7, 11, 5));
  EXPECT_EQ(NameAt(S(), 1), Name(2) + "     ");
  // Down past the screen's last name shows the next screen, the name highlighted there.
  for (int i = 0; i < 11; ++i) S().Press(Key::Down);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return NameAt(s, 0) == Name(13) + "     " && ShowsClosingPrompt(s) &&
           RowColours(s, ListingNameRow, ListingNameColumns[0], ListingNameColumns[0] + 2, 0, 7);
  })) << Screen(S());
  S().Press(Key::Esc);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
}

}  // namespace
}  // namespace app
