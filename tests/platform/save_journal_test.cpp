// The save's journal on its own: what a journal's text is read as (whole,
// never begun, or refused with its reason), and the roll-back it drives on a
// real file, which acts only when the journal fits the file beside it.
#include "platform/files/save_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/platform/file_test_support.h"

using file_test::Exists;
using file_test::ReadFile;
using file_test::ScratchFolder;
using file_test::WriteFile;

namespace {

using namespace std::string_literals;

// One journal text and how ReadJournal must take it. The reason is compared only for a Refused
// row; Whole and NeverBegan rows leave it empty.
struct ParseCase {
  const char* label;
  std::string text;
  JournalState state;
  std::string why;  // a part of the reason given for a refusal
};

// Seals any body, malformed ones included. A row built with it therefore gets past the damage
// check, and its refusal has to come from the header or the fields; a row left unsealed is refused
// as damaged.
std::string Sealed(const std::string& body) { return SealedJournal(body); }

const std::string V2 = "REBILL JOURNAL 2\n";

// 60 dots and "ab\r\n" make exactly 64 bytes, the most a journal keeps before its length. The line
// break inside shows that these bytes have to be taken by count, not read up to the end of a line.
const std::string Before64 = std::string(60, '.') + "ab\r\n";

// Builds the rows from one journal of length 300, so the written text and the hand-made ones can
// be checked against the same values. ChangedByteIsRefused swaps the first 27 bytes, 17 of header
// line and 10 of "length 301", and so relies on JournalText beginning with those two fields. The
// rows for 65 bytes before and a tail of 129 really hold that many bytes, which leaves the range
// as the reason to refuse them. The length of twenty nines is past what 64 bits hold.
std::vector<ParseCase> ParseCases() {
  Journal whole{.length = 300, .before = Before64, .tail = "\x1a\x1a"};
  const std::string written = JournalText(whole);
  return {
      {"WrittenIsWhole", written, JournalState::Whole, ""},
      {"FirstStepAloneNeverBegan", JournalFirstStep(whole), JournalState::NeverBegan, ""},
      {"FormatOneIsWhole", Sealed("REBILL JOURNAL 1\nfile 2049 77\nlength 300\ntail 2\n\x1a\x1a"),
       JournalState::Whole, ""},
      {"FormatTwoIsWhole",
       Sealed(V2 + "length 300\nbefore 64\n" + Before64 + "tail 2\n\x1a\x1a"),
       JournalState::Whole, ""},
      {"EmptyIsRefused", "", JournalState::Refused, "it is empty"},
      {"WithoutItsLastByteIsRefused", written.substr(0, written.size() - 1),
       JournalState::Refused, "damaged or cut short"},
      {"ChangedByteIsRefused", "REBILL JOURNAL 3\nlength 301" + written.substr(27),
       JournalState::Refused, "damaged or cut short"},
      {"FormatTwoCutShortIsRefused", V2 + "length 300\nbefore 64\n" + Before64,
       JournalState::Refused, "damaged or cut short"},
      {"OtherProgramsFile", Sealed("hello\n"), JournalState::Refused,
       "not a journal of this program"},
      {"LaterFormat", Sealed("REBILL JOURNAL 4\nlength 1\n"), JournalState::Refused,
       "(REBILL JOURNAL 4)"},
      {"NegativeLength", Sealed(V2 + "length -5\nbefore 0\ntail 0\n"), JournalState::Refused,
       "length -5 is negative"},
      {"LengthNotANumber", Sealed(V2 + "length 12x\nbefore 0\ntail 0\n"), JournalState::Refused,
       "is not a number"},
      {"LengthOutOfRange", Sealed(V2 + "length 99999999999999999999\nbefore 0\ntail 0\n"),
       JournalState::Refused, "out of range"},
      {"TooManyBytesBefore",
       Sealed(V2 + "length 100\nbefore 65\n" + std::string(65, 'x') + "tail 0\n"),
       JournalState::Refused, "before 65 is out of range"},
      // Fewer than min(length, 64) bytes before: nothing would tell the file.
      {"NothingBeforeALength", Sealed(V2 + "length 100\nbefore 0\ntail 0\n"),
       JournalState::Refused, "keeps 0 bytes before its length 100, not 64"},
      {"FewerBeforeThanAShortLength", Sealed(V2 + "length 10\nbefore 9\n123456789tail 0\n"),
       JournalState::Refused, "keeps 9 bytes before its length 10, not 10"},
      {"TailLongerThanARecord",
       Sealed(V2 + "length 0\nbefore 0\ntail 129\n" + std::string(129, 'x')), JournalState::Refused,
       "tail 129 is out of range"},
      {"TailLongerThanTheJournal", Sealed(V2 + "length 0\nbefore 0\ntail 9\nabc"),
       JournalState::Refused, "longer than the journal"},
      {"MoreBeforeThanTheLength", Sealed(V2 + "length 2\nbefore 3\nabctail 0\n"),
       JournalState::Refused, "more bytes before its length than the length"},
      {"MissingField", Sealed(V2 + "length 2\ntail 0\n"), JournalState::Refused,
       "\"before\" line is missing"},
      {"TrailingBytes", Sealed(V2 + "length 0\nbefore 0\ntail 0\nmore"), JournalState::Refused,
       "more than its fields"},
  };
}

class JournalParseTest : public ::testing::TestWithParam<ParseCase> {};

// A refusal is matched by a part of its reason, so the wording around it may change. A row
// expected to be Whole must use length 300 and a tail of two 0x1a bytes, since these are checked
// for each such row; the bytes before are not compared, because format 1 has none.
TEST_P(JournalParseTest, ReadsAsItSays) {
  const ParseCase& c = GetParam();
  Journal j;
  std::string why;
  EXPECT_EQ(ReadJournal(c.text, j, why), c.state);
  if (c.state == JournalState::Refused) {
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  if (c.state == JournalState::Whole) {
    EXPECT_EQ(j.length, 300u);
    EXPECT_EQ(j.tail, "\x1a\x1a");
  }
}

// The labels become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Texts, JournalParseTest, ::testing::ValuesIn(ParseCases()),
                         [](const auto& tested) { return std::string(tested.param.label); });

// No single damage passes: whatever bit of a journal is flipped, and
// wherever it is cut, it is refused; only the first step whole, without the
// second, reads as a save that never began.
TEST(JournalDamageTest, EveryBitFlipAndEveryCutIsRefused) {
  const Journal whole{.length = 300, .before = Before64, .tail = "\x1a\x1a"};
  const std::string written = JournalText(whole);
  // Where the first step ends within the written text: the one cut that leaves a valid journal.
  // This holds only while JournalText begins with the very bytes of JournalFirstStep.
  const std::size_t firstStep = JournalFirstStep(whole).size();
  Journal j;
  std::string why;
  for (std::size_t at = 0; at < written.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = written;
      // Turns over one bit and leaves the rest: bit 0 of 'R' (0x52) gives 'S' (0x53). Flips past
      // firstStep matter too: a spoilt second step must be refused, not taken for a save that
      // never began.
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      EXPECT_EQ(ReadJournal(flipped, j, why), JournalState::Refused)
          << "byte " << at << " bit " << bit;
    }
  }
  // Starts at the empty text and stops one byte short of the whole, which would read as Whole.
  for (std::size_t size = 0; size < written.size(); ++size) {
    const JournalState expected =
        size == firstStep ? JournalState::NeverBegan : JournalState::Refused;
    EXPECT_EQ(ReadJournal(written.substr(0, size), j, why), expected) << "cut at " << size;
  }
}

// A file of 12 bytes that a save cut at 8 (its 26 tail "\x1a\x1a" kept in
// the journal) and wrote 5 bytes after: what the roll-back makes of it.
class JournalRollBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = folder / "SAVE.DBL";
    // The two literals join to 13 bytes: 8 that the save left alone and 5 that it wrote after
    // them.
    WriteFile(path, "bill one" "HALF!");
    // Opened for reading and writing, because the roll-back compares, cuts and writes the file
    // through this descriptor.
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { close(fd); }

  // Puts a journal beside the file, in place of one that is there already; the format 1 test
  // relies on that for its second journal.
  void Journalled(const std::string& text) { WriteFile(JournalPath(path), text); }

  ScratchFolder folder;
  std::string path;
  // Stays -1 if the open fails; TearDown runs even then, and close(-1) just returns an error.
  int fd = -1;
};

// The file goes from 13 bytes to 8 by the cut, then to 10 with the tail. Success shows as both no
// error number and an empty refusal, as the two are reported apart.
TEST_F(JournalRollBackTest, PutsTheFileBackAndRemovesTheJournal) {
  Journalled(JournalText({.length = 8, .before = "bill one", .tail = "\x1a\x1a"}));
  const RollBackResult result = RollBackByJournal(fd, path);
  EXPECT_EQ(result.err, 0);
  EXPECT_EQ(result.refused, "");
  EXPECT_EQ(ReadFile(path), "bill one\x1a\x1a");
  EXPECT_FALSE(Exists(JournalPath(path)));
}

TEST_F(JournalRollBackTest, WritesAJournalThatRollsBack) {
  // The journal a save writes before changing the file: length 8, and the
  // bytes before it, which the file has.
  ASSERT_EQ(WriteJournal(fd, path, 8, "\x1a"), 0);
  // The journal is written under the ".new" name and then renamed, so none may be left under that
  // name once WriteJournal has returned.
  EXPECT_FALSE(Exists(JournalPath(path) + ".new"));
  EXPECT_EQ(RollBackByJournal(fd, path).refused, "");
  EXPECT_EQ(ReadFile(path), "bill one\x1a");
  EXPECT_FALSE(Exists(JournalPath(path)));
}

// The journal's length of 3 fits the file and its "bil", so acting on it would leave "bil"; the 13
// bytes still there prove that it was not acted on.
TEST_F(JournalRollBackTest, FirstStepAloneIsOnlyRemoved) {
  Journalled(JournalFirstStep({.length = 3, .before = "bil", .tail = ""}));
  EXPECT_EQ(RollBackByJournal(fd, path).refused, "");
  EXPECT_EQ(ReadFile(path), "bill oneHALF!");
  EXPECT_FALSE(Exists(JournalPath(path)));
}

// Killed while its first step was written under its own name: the journal
// never took its name, the save never began.
TEST_F(JournalRollBackTest, AFirstStepNeverRenamedIsRemoved) {
  // Ten bytes are less than the header line, so this text would be refused under the journal's own
  // name. Under ".new" it is removed without a refusal.
  const std::string text = JournalFirstStep({.length = 3, .before = "bil", .tail = ""});
  WriteFile(JournalPath(path) + ".new", text.substr(0, 10));
  EXPECT_EQ(RollBackByJournal(fd, path).refused, "");
  EXPECT_EQ(ReadFile(path), "bill oneHALF!");
  EXPECT_FALSE(Exists(JournalPath(path) + ".new"));
}

// The refused journal must stay byte for byte, as it is the only record of how to put the file
// back.
TEST_F(JournalRollBackTest, CutShortIsRefusedAndKept) {
  const std::string text = JournalText({.length = 3, .before = "bil", .tail = ""});
  Journalled(text.substr(0, text.size() - 4));
  EXPECT_NE(RollBackByJournal(fd, path).refused.find("damaged or cut short"), std::string::npos);
  EXPECT_EQ(ReadFile(path), "bill oneHALF!");
  EXPECT_EQ(ReadFile(JournalPath(path)), text.substr(0, text.size() - 4));
}

// Format 1 names the file by device and inode: it acts on that file alone.
TEST_F(JournalRollBackTest, FormatOneActsOnlyOnTheFileItNames) {
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  // The inode is one too high while the device is right, so a check of the device alone would not
  // pass this test.
  const std::string other = "REBILL JOURNAL 1\nfile " + std::to_string(st.st_dev) + " " +
                            std::to_string(st.st_ino + 1) + "\nlength 8\ntail 0\n";
  Journalled(SealedJournal(other));
  EXPECT_NE(RollBackByJournal(fd, path).refused.find("not the file's"), std::string::npos);
  EXPECT_EQ(ReadFile(path), "bill oneHALF!");
  EXPECT_TRUE(Exists(JournalPath(path)));

  // The same journal with the file's own inode. The refusal before it left the file at 13 bytes,
  // so this one still has the 5 bytes after length 8 to cut.
  Journalled(SealedJournal("REBILL JOURNAL 1\nfile " + std::to_string(st.st_dev) + " " +
                           std::to_string(st.st_ino) + "\nlength 8\ntail 0\n"));
  EXPECT_EQ(RollBackByJournal(fd, path).refused, "");
  EXPECT_EQ(ReadFile(path), "bill one");
  EXPECT_FALSE(Exists(JournalPath(path)));
}

// A journal that is sound in itself but does not fit the fixture's file, with a part of the reason
// expected.
struct MisfitCase {
  const char* label;
  Journal journal;
  std::string why;
};

// Takes its parameter through WithParamInterface, since the fixture is already a Test and
// TestWithParam would bring in that base a second time.
class JournalMisfitTest : public JournalRollBackTest,
                          public ::testing::WithParamInterface<MisfitCase> {};

TEST_P(JournalMisfitTest, IsRefusedAndChangesNothing) {
  Journalled(JournalText(GetParam().journal));
  const RollBackResult result = RollBackByJournal(fd, path);
  // A refusal is not a system error: err stays 0 and only the reason is set, so a caller has to
  // look at both.
  EXPECT_EQ(result.err, 0);
  EXPECT_NE(result.refused.find(GetParam().why), std::string::npos) << result.refused;
  EXPECT_EQ(ReadFile(path), "bill oneHALF!");
  EXPECT_TRUE(Exists(JournalPath(path)));
  EXPECT_NE(RefusedJournal(path, result.refused).find("delete the journal"), std::string::npos);
}

// Each journal keeps min(length, 64) bytes before its length, 14 and 8 here, so it reads as whole
// and only the comparison with the file can refuse it. The first asks for 14 bytes of a file of
// 13; the second has the right length, but "bill two" stands where the file has "bill one".
INSTANTIATE_TEST_SUITE_P(Journals, JournalMisfitTest,
                         ::testing::Values(MisfitCase{"BeyondTheFile",
                                                      {.length = 14,
                                                       .before = "bill oneHALF!x",
                                                       .tail = ""},
                                                      "beyond the file's 13 bytes"},
                                           MisfitCase{
                                               "AnotherFilesBytes",
                                               {.length = 8, .before = "bill two", .tail = ""},
                                               "not those of the file it was written for"}),
                         [](const auto& tested) { return std::string(tested.param.label); });

}  // namespace
