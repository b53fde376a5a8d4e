// Billing files whose lines end in LF alone, end to end: on the screen an LF
// file shows, scrolls, finds, prints and saves its bills (a CR inside a
// line is one of its characters: left out on the screen, kept in the
// printed and saved line); from the command line every option gives the
// same results on an LF file as on its CR LF twin (--list's offsets are
// each file's own), and the printed, saved and drawn bills are the same bytes.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

// The lines joined, each ended by lineEnd.
std::string Joined(const std::vector<std::string>& lines, const std::string& lineEnd) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + lineEnd;
  return bytes;
}

const std::string Trailer = std::string{Nul} + "END OF RUN";

class LineEndsTest : public AppTest {
 protected:
  // Runs the program in folder with stdin from /dev/null, stdout to
  // folder/stdout.txt and stderr to folder/stderr.txt, the printer going to
  // folder/PRINTER.OUT; its exit code.
  int Run(const std::string& folder, const std::vector<std::string>& arguments) {
    std::string command = "cd " + ShellWord(Path(folder).string()) +
                          " && REBILL_PRINTER=PRINTER.OUT exec " + ShellWord(Program);
    for (const std::string& a : arguments) command += " " + ShellWord(a);
    command += " </dev/null >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What a command wrote on stdout.
  static std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char chunk[4096];
      std::size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
      ::pclose(pipe);
    }
    return out;
  }
};

TEST_F(LineEndsTest, AnLfFileShowsScrollsFindsPrintsAndSavesItsBills) {
  WriteFile("LFRUN.BLL", Joined({Marker("   ACCOUNT 24-250785-2 Caf\x82"), "   Line two",
                                 "   Line three", Marker("   SECOND bill"), "   CR\rINSIDE",
                                 "   B03", Marker("   THIRD"), "   24-250785-2", Trailer},
                                "\n"));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(
      OpenBills("lfrun", {"ACCOUNT 24-250785-2 Caf\x82", "Line two", "Line three"}));
  // One line a row, and nothing past the bill's last.
  for (int row = BillFirstRow + 3; row < BillFirstRow + 17; ++row)
    EXPECT_EQ(e2e::Trimmed(S().Text(row, 2, 78)), "") << "row " << row << Screen(S());
  // The CR inside a line is one of its characters, left out as the view
  // leaves out every control character.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgDn, {"SECOND bill", "CRINSIDE", "B03"}));
  EXPECT_EQ(e2e::Trimmed(S().Text(BillFirstRow + 3, 2, 78)), "") << Screen(S());
  const std::string Second = Out("   SECOND bill") + Out("   CR\rINSIDE") + Out("   B03");
  ASSERT_NO_FATAL_FAILURE(Command("P", Key::Enter, "SECOND bill"));
  EXPECT_EQ(Printed(), Second);
  ASSERT_NO_FATAL_FAILURE(Command("S"));
  ASSERT_TRUE(WaitForRecordSaved()) << Screen(S());
  EXPECT_EQ(ReadFile("LFRUN.DBL"), Second);
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"THIRD", "24-250785-2", ""})) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, {"SECOND bill", "CRINSIDE"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, {"ACCOUNT 24-250785-2 Caf\x82"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::End, {"THIRD", "24-250785-2"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Home, {"ACCOUNT 24-250785-2 Caf\x82"}));
  // F3: the next bill holding the text.
  S().SendBytes("\x1bOR");
  ASSERT_TRUE(S().WaitForText(19, 10, "FIND TEXT: ")) << Screen(S());
  for (int i = 0; i < 30; ++i) S().Press(Key::Delete);
  S().Type("b03");
  ASSERT_TRUE(S().WaitForText(30, 10, "b03")) << Screen(S());
  S().Press(Key::Enter);
  ASSERT_TRUE(WaitForBill({"SECOND bill", "CRINSIDE", "B03"})) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"THIRD"}));
  // The last bill dismissed ends the run.
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(Stderr(), "");
}

// Three bills and the trailer, as lines; the same lines make both twins.
const std::vector<std::string> TwinLines{
    Marker("   ACCOUNT 24-250785-2 Caf\x82"),
    "   Line two",
    Marker("   SECOND\tbill"),
    std::string("   ab") + Nul + "c DEF",
    std::string{FormFeed} + "   PAGE TWO",
    "",
    Marker("   THIRD"),
    "   24-250785-2",
    Trailer};

// --list's lines without their offset column (the fourth), and the offsets.
void SplitList(const std::string& list, std::string& rest, std::vector<std::string>& offsets) {
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find('\n', at);
    const std::string line = list.substr(at, end - at);
    const std::size_t tab = line.rfind('\t');
    rest += line.substr(0, tab) + "\n";
    offsets.push_back(line.substr(tab + 1));
    at = end + 1;
  }
}

struct TwinRun {
  const char* label;
  std::vector<std::string> arguments;
  const char* made;  // a file the run makes, to compare too ("" for none)
};

class LfTwinRunTest : public LineEndsTest, public ::testing::WithParamInterface<TwinRun> {
 protected:
  void SetUp() override {
    LineEndsTest::SetUp();
    fs::create_directories(Path("crlf"));
    fs::create_directories(Path("lf"));
    WriteFile("crlf/MAR24.BLL", Joined(TwinLines, "\r\n"));
    WriteFile("lf/MAR24.BLL", Joined(TwinLines, "\n"));
  }
};

TEST_P(LfTwinRunTest, GivesWhatTheCrLfTwinGives) {
  const TwinRun& run = GetParam();
  const int crLfStatus = Run("crlf", run.arguments);
  const int lfStatus = Run("lf", run.arguments);
  EXPECT_EQ(crLfStatus, 0) << ReadFile("crlf/stderr.txt");
  EXPECT_EQ(lfStatus, crLfStatus) << ReadFile("lf/stderr.txt");
  EXPECT_EQ(ReadFile("lf/stderr.txt"), ReadFile("crlf/stderr.txt"));
  const std::string crLfOut = ReadFile("crlf/stdout.txt"), lfOut = ReadFile("lf/stdout.txt");
  if (run.arguments[0] == std::string("--list")) {
    // The same lines but for each file's own offsets.
    std::string crLfRest, lfRest;
    std::vector<std::string> crLfOffsets, lfOffsets;
    SplitList(crLfOut, crLfRest, crLfOffsets);
    SplitList(lfOut, lfRest, lfOffsets);
    EXPECT_EQ(lfRest, crLfRest);
    // Bill N's offset in the LF file: where its first line starts there.
    const std::size_t starts[] = {
        0, Joined({TwinLines.begin(), TwinLines.begin() + 2}, "\n").size(),
        Joined({TwinLines.begin(), TwinLines.begin() + 6}, "\n").size()};
    ASSERT_EQ(lfOffsets.size(), crLfOffsets.size());
    ASSERT_FALSE(lfOffsets.empty());
    for (std::size_t k = 0, at = 0; k < lfOffsets.size(); ++k, at = lfRest.find('\n', at) + 1) {
      const int bill = std::atoi(lfRest.c_str() + at);
      ASSERT_TRUE(bill >= 1 && bill <= 3) << lfRest;
      EXPECT_EQ(lfOffsets[k], std::to_string(starts[bill - 1])) << "bill " << bill;
    }
  } else {
    EXPECT_EQ(lfOut, crLfOut);
  }
  // Each run gives something to compare.
  EXPECT_TRUE(!crLfOut.empty() || Exists(std::string("crlf/") + run.made)) << run.label;
  if (run.made == std::string("bills.pdf")) {
    // The same pages with the same text.
    const std::string crLfText = CommandOutput("pdftotext -layout " +
                                               ShellWord(Path("crlf/bills.pdf").string()) + " -");
    EXPECT_NE(crLfText.find("24-250785-2"), std::string::npos) << crLfText;
    EXPECT_EQ(CommandOutput("pdftotext -layout " + ShellWord(Path("lf/bills.pdf").string()) +
                            " -"),
              crLfText);
  } else if (*run.made != '\0') {
    EXPECT_EQ(ReadFile(std::string("lf/") + run.made), ReadFile(std::string("crlf/") + run.made));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LfTwinRunTest,
    ::testing::Values(TwinRun{"List", {"--list", "MAR24"}, ""},
                      TwinRun{"ListFound", {"--list", "--find", "page two", "MAR24"}, ""},
                      TwinRun{"Find", {"--find", "24-250785-2", "MAR24"}, ""},
                      TwinRun{"FindAcrossNuls", {"--find", "abc def", "MAR24"}, ""},
                      TwinRun{"Show", {"--show", "MAR24"}, ""},
                      TwinRun{"ShowOneBill", {"--bill", "2", "--show", "MAR24"}, ""},
                      TwinRun{"Save", {"--save", "MAR24"}, "MAR24.DBL"},
                      TwinRun{"SaveFound", {"--find", "third", "--save", "MAR24"}, "MAR24.DBL"},
                      TwinRun{"Print", {"--bill", "1-2", "--print", "MAR24"}, "PRINTER.OUT"},
                      TwinRun{"Pdf", {"--pdf", "bills.pdf", "MAR24"}, "bills.pdf"}),
    [](const ::testing::TestParamInfo<TwinRun>& tested) {
      return std::string(tested.param.label);
    });

}  // namespace
}  // namespace app
