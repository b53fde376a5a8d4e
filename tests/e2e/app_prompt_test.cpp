// The file-name prompt, end to end: what the operator types becomes the
// billing file's name in capitals without blanks, the full stop ends the
// field, a file that does not open gives the "File NOT FOUND" box and then an
// empty field again (or the end, with Esc), and an empty name lists the
// billing files.
#include <string>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

// One bill of two lines, then the trailer line.
const std::string OneBill =
    Lines({Marker("   ABC FIRST LINE"), "   ABC SECOND LINE", std::string{Nul} + "END"});

struct TypedName {
  const char* label;
  const char* typed;
  bool endWithEnter;  // otherwise the typed text ends with the full stop
};

class NameTest : public AppTest, public ::testing::WithParamInterface<TypedName> {};

// The name reaches both files: the billing file opened and the save file
// written take the same upper-case base name.
TEST_P(NameTest, TypedNameOpensTheUpperCaseBillingFile) {
  WriteFile("ABC.BLL", OneBill);
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type(GetParam().typed);
  if (GetParam().endWithEnter) S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ABC FIRST LINE", "ABC SECOND LINE"})) << Screen(S()) << Stderr();

  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(S().WaitForText(20, BoxFirstRow, "Record Saved")) << Screen(S());
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
  EXPECT_EQ(ReadFile("ABC.DBL"), Out("   ABC FIRST LINE") + Out("   ABC SECOND LINE"));
  EXPECT_FALSE(Exists("abc.DBL"));
  EXPECT_FALSE(Exists("a b c.DBL"));
}

INSTANTIATE_TEST_SUITE_P(Names, NameTest,
                         ::testing::Values(TypedName{"LowerCase", "abc", true},
                                           TypedName{"BlanksBetween", "a b c", true},
                                           TypedName{"RunOfBlanks", "  ab   c", true},
                                           TypedName{"FullStopEnds", "aBc.", false}),
                         [](const ::testing::TestParamInfo<TypedName>& tested) {
                           return std::string(tested.param.label);
                         });

using PromptTest = AppTest;

TEST_F(PromptTest, MissingFileShowsTheBoxThenAnEmptyFieldAgain) {
  WriteFile("ABC.BLL", OneBill);
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type("nope");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNotFound()) << Screen(S());

  EXPECT_TRUE(RowColours(S(), BoxFirstRow, 18, 31, 12, 0));
  EXPECT_TRUE(RowColours(S(), BoxAnswerRow, 18, 29, 12, 0));
  EXPECT_EQ(S().At(30, BoxAnswerRow).ch, ' ');  // between the text and the field
  EXPECT_TRUE(RowColours(S(), BoxAnswerRow, 31, 31, 11, 0));
  // Single frame on rows 11 and 17, columns 16 and 35, black on light grey.
  EXPECT_EQ(S().At(16, 11).ch, 218);
  EXPECT_EQ(S().At(35, 17).ch, 217);
  EXPECT_TRUE(RowColours(S(), 11, 16, 35, 0, 7));
  EXPECT_TRUE(RowColours(S(), 17, 20, 30, 0, 7));
  EXPECT_TRUE(RowColours(S(), 12, 17, 34, 13, 0));  // the blank interior
  // The prompt stays beneath, with the name as typed.
  EXPECT_EQ(S().Text(PromptLabelRow, NameFieldColumn, NameFieldColumn + 7),
            "nope" + Repeat(Fill, 4));

  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  EXPECT_EQ(S().Cursor().column, NameFieldColumn);

  // The prompt works as before: the next name opens.
  S().Type("abc");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ABC FIRST LINE"})) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
}

TEST_F(PromptTest, EscAtTheNotFoundBoxEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type("x");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNotFound()) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_FALSE(S().AltScreen());
  EXPECT_EQ(Stderr(), "");
}

TEST_F(PromptTest, BlankNameAsksAgainWithoutListingOrMessage) {
  WriteFile("ABC.BLL", OneBill);
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type("   ");
  ASSERT_TRUE(S().WaitForText(NameFieldColumn, PromptLabelRow, "   " + Repeat(Fill, 5)));
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
  // An empty field ended with the full stop asks again too.
  S().Type(".");
  S().Type("abc");
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"ABC FIRST LINE"})) << Screen(S());
  // Neither ever reached the listing, which would have made and removed RBF.DTY.
  EXPECT_EQ(S().Output().find("BILLING FILES"), std::string::npos);
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0);
}

TEST_F(PromptTest, EmptyNameWithEnterShowsTheListing) {
  WriteFile("ABC.BLL", OneBill);
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Press(Key::Enter);
  ASSERT_TRUE(S().WaitFor([](const Session& s) {
    return s.Text(12, 33, 47) == " BILLING FILES " && s.Text(ListingNameRow, 19, 26) == "ABC     ";
  })) << Screen(S());
  S().Press(Key::Enter);  // past the closing prompt
  ASSERT_TRUE(WaitForNamePrompt()) << Screen(S());
}

}  // namespace
}  // namespace app
