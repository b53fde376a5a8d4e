// PromptFileName on its own: the keys typed (or the first answer given in
// advance) against the billing files of a scratch folder, and what the prompt
// leaves behind: the two names on the billing file it is handed, EscPressed,
// and that file open at its first line. The select library is linked here
// without the bill view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "bills/bill_file.h"
#include "input/input.h"
#include "platform/terminal/console.h"
#include "platform/runtime/runtime.h"
#include "platform/files/text_file.h"
#include "select/select.h"
#include "tests/platform/file_test_support.h"
#include "windows/windows.h"

namespace {

struct PromptCase {
  const char* what;
  const char* firstName;  // given in advance, or nullptr
  std::string keys;
  bool escPressed;
  const char* billingName;
  const char* saveName;
};

class PromptFileNameTest : public ::testing::TestWithParam<PromptCase> {
 protected:
  void SetUp() override {
    CaptureExitsForTesting(true);
    file_test::WriteFile(folder.path() + "/ABC.BLL", "first line\r\nsecond\r\n");
    file_test::WriteFile(folder.path() + "/AB.BLL", "ab line\r\nend\r\n");
    // One line alone, the line that ends every billing file: no bill.
    file_test::WriteFile(folder.path() + "/ONE.BLL", "END OF RUN\r\n");
    ASSERT_EQ(getcwd(home, sizeof home), home);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    UseTerminalInputForTesting("");
    InitConsole();
    InitFieldInput();
    ClearWindowTable();
    InitWindows();
  }
  void TearDown() override {
    static_cast<void>(CloseText(bills.Reader().BillingFile));
    StopTerminalInputForTesting();
    CaptureExitsForTesting(false);
    [[maybe_unused]] int back = chdir(home);
  }

  file_test::ScratchFolder folder;
  char home[4096] = {};
  BillFile bills;
};

TEST_P(PromptFileNameTest, LeavesTheNamesEscAndTheOpenFile) {
  const PromptCase& c = GetParam();
  if (c.firstName != nullptr) GiveFirstFileName(c.firstName);
  UseTerminalInputForTesting(c.keys);
  EscPressed = !c.escPressed;
  PromptFileName(bills);
  EXPECT_EQ(EscPressed, c.escPressed);
  EXPECT_EQ(std::string(bills.BillingName().view()), c.billingName);
  if (c.escPressed) return;
  EXPECT_EQ(std::string(bills.SaveName().view()), c.saveName);
  EXPECT_EQ(WindowDepth, 0) << "the prompt closes its own windows";
  ShortString<255> line;
  EXPECT_EQ(ReadLine(bills.Reader().BillingFile, line).number, 0);
  EXPECT_EQ(std::string(line.view()),
            c.billingName == std::string("AB.BLL") ? "ab line" : "first line");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PromptFileNameTest,
    ::testing::Values(PromptCase{"typed", nullptr, "abc\r", false, "ABC.BLL", "ABC.DBL"},
                      PromptCase{"blanks squeezed, a full stop ends the name", nullptr, "a b.",
                                 false, "AB.BLL", "AB.DBL"},
                      PromptCase{"given in advance", "abc", "", false, "ABC.BLL", "ABC.DBL"},
                      PromptCase{"not found, Enter, asked again", nullptr, "zz\r\rabc\r", false,
                                 "ABC.BLL", "ABC.DBL"},
                      PromptCase{"Esc at the name", nullptr, "\x1b", true, "", ""},
                      PromptCase{"not found, Esc in the box", nullptr, "zz\r\x1b", true, "", ""},
                      PromptCase{"no bill, Enter, asked again", nullptr, "one\r\rabc\r", false,
                                 "ABC.BLL", "ABC.DBL"},
                      PromptCase{"no bill given in advance, asked again", "one", "\rabc\r", false,
                                 "ABC.BLL", "ABC.DBL"},
                      PromptCase{"no bill, Esc in the box", nullptr, "one\r\x1b", true, "", ""}),
    [](const ::testing::TestParamInfo<PromptCase>& tested) {
      std::string name;
      for (const char* c = tested.param.what; *c != 0; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)))
          name += *c;
        else if (!name.empty() && name.back() != '_')
          name += '_';
      }
      return name;
    });

}  // namespace
