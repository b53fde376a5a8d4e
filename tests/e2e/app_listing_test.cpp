// The billing-file listing, end to end: Enter on an empty name lists the
// .BLL files of the folder twelve to a screen, waits between screens, ends
// with its closing prompt, and leaves no RBF.DTY behind; Esc between screens
// closes it at once; a listing that cannot be read shows "NO FILES".
#include <string>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

const std::string OneBill = Lines({Marker("   ONLY LINE"), std::string{Nul} + "END"});

std::string Name(int i) { return "B" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

class ListingTest : public AppTest {
 protected:
  // Billing files B01.BLL .. B<count>.BLL, written in reverse order (the
  // listing shows them in name order), and a file of another type.
  void MakeFiles(int count) {
    for (int i = count; i >= 1; --i) WriteFile(Name(i) + ".BLL", OneBill);
    WriteFile("NOTES.TXT", "not a billing file\r\n");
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

  // The closing prompt, its field on the prompt's last dot, alone in the window.
  static bool ShowsClosingPromptAlone(const Session& s) {
    return s.Text(ListingPromptRow, 17, 64) == Blank(4) + "ENTER to CONTINUE .." + Fill + Blank(23) &&
           s.Text(ListingNameRow, 17, 64) == Blank(48) && s.Text(ListingNameRow + 1, 17, 64) == Blank(48) &&
           s.Text(ListingNameRow + 2, 17, 64) == Blank(48);
  }
};

TEST_F(ListingTest, TwelveNamesFillOneScreenThenTheClosingPromptStandsAlone) {
  MakeFiles(12);
  ASSERT_NO_FATAL_FAILURE(OpenListing());
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsNextScreenPrompt(s); })) << Screen(S());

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
  EXPECT_EQ(S().Text(PromptLabelRow, PromptLabelColumn, PromptLabelColumn + 18), "BILLING FILE NAME: ");

  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsClosingPromptAlone(s); })) << Screen(S());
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
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsNextScreenPrompt(s); })) << Screen(S());
  EXPECT_EQ(NameAt(S(), 11), "B12     ");
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(ListingPromptRow, 21, 41) == "ENTER to CONTINUE .." + std::string(1, Fill) && NameAt(s, 0) == "B13     ";
  })) << Screen(S());
  for (int i = 1; i < 12; ++i) EXPECT_EQ(NameAt(S(), i), Blank(8)) << "place " << i;
  EXPECT_EQ(S().Text(ListingPromptRow, 17, 20), Blank(4));

  S().Press(Key::Esc);  // Esc closes at the closing prompt as Enter does
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  EXPECT_FALSE(Exists("RBF.DTY"));
}

TEST_F(ListingTest, EscBetweenScreensClosesTheListingAndLeavesThePromptInForce) {
  MakeFiles(13);
  ASSERT_NO_FATAL_FAILURE(OpenListing());
  ASSERT_TRUE(S().WaitFor([](const Session& s) { return ShowsNextScreenPrompt(s); })) << Screen(S());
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

TEST_F(ListingTest, ListingFileThatDoesNotOpenShowsNoFiles) {
  MakeFiles(3);
  // A folder in the listing file's place: it can be neither written nor read.
  fs::create_directory(Path("RBF.DTY"));
  ASSERT_NO_FATAL_FAILURE(OpenListing());
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(ListingNameRow, 35, 42) == "NO FILES" &&
           s.Text(ListingPromptRow, 21, 41) == "ENTER to CONTINUE .." + std::string(1, Fill);
  })) << Screen(S());
  EXPECT_TRUE(RowColours(S(), ListingNameRow, 35, 42, 15, 5));
  EXPECT_TRUE(RowColours(S(), ListingPromptRow, 21, 40, 14, 5));
  EXPECT_EQ(NameAt(S(), 0), Blank(8));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  EXPECT_TRUE(fs::is_directory(Path("RBF.DTY")));
}

}  // namespace
}  // namespace app
