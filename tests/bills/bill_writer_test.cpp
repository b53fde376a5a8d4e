// The bill writer against its sinks: the output line format (NULs left out,
// a form feed left out only on the run's first line to a destination, cut or
// filled to 79 characters, CR LF) reaching a string, the printer and the save
// file as the same bytes; blocks of at least WriterBlock bytes; the once
// flag left false by an empty bill; a sink's failure stopping the writer.
#include "bills/bill_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bills/bill_sinks.h"
#include "tests/platform/file_test_support.h"

using file_test::ReadFile;
using file_test::ScopedEnv;
using file_test::ScratchFolder;

namespace {

using namespace std::string_literals;

// A bill's lines as the reader gives them: columns 1 to 80, blanks past a
// line's end.
class Lines {
 public:
  explicit Lines(const std::vector<std::string>& texts, std::int64_t first = 7) : first_(first) {
    for (const std::string& text : texts) {
      std::string columns = text.substr(0, 80);
      columns.resize(80, ' ');
      lines_.push_back(columns);
    }
  }
  LineSource Source() const {
    return {first_, first_ + static_cast<std::int64_t>(lines_.size()), [this](std::int64_t line) {
              return reinterpret_cast<const std::uint8_t*>(lines_.at(line - first_).data());
            }};
  }

 private:
  std::int64_t first_;
  std::vector<std::string> lines_;
};

// An output line: text cut or filled to 79 characters, then CR LF.
std::string Out(std::string text) {
  text.resize(79, ' ');
  return text + "\r\n";
}

const std::string Digits80 =
    "1234567890123456789012345678901234567890"
    "1234567890123456789012345678901234567890";

struct FormatCase {
  const char* label;
  std::vector<std::string> lines;
  bool onceBefore;
  std::string written;
  bool onceAfter;
};

const FormatCase FormatCases[] = {
    {"FormFeedsOfTheRunsFirstLineLeftOut",
     {"\f\0   FIRST\f BILL"s, "\f   PAGE TWO"},
     false,
     Out("   FIRST BILL") + Out("\f   PAGE TWO"),
     true},
    {"FormFeedsKeptOnceALineWentOut",
     {"\f\0   FIRST\f BILL"s, "\f   PAGE TWO"},
     true,
     Out("\f   FIRST\f BILL") + Out("\f   PAGE TWO"),
     true},
    {"NulsLeftOut", {"\0\0A\0B\0C"s, "x\0"s}, true, Out("ABC") + Out("x"), true},
    {"EightyPrintableCutTo79", {Digits80}, false, Digits80.substr(0, 79) + "\r\n", true},
    {"NulsLeftOutBeforeTheCut",
     {"\0"s + Digits80.substr(0, 79)},
     true,
     Digits80.substr(0, 79) + "\r\n",
     true},
    {"ShortLinesFilled",
     {"", "x", std::string(10, '\0')},
     true,
     Out("") + Out("x") + Out(""),
     true},
    {"ControlAndHighCharactersPass",
     {"\x01\x1b\t\x7f\x82\xb3\xda\n"},
     false,
     Out("\x01\x1b\t\x7f\x82\xb3\xda\n"),
     true},
    {"EmptyBillWritesNothingAndLeavesOnceFalse", {}, false, "", false},
};

// Where the writer's bytes go, and how they are read back.
enum class SinkKind { String, Printer, SaveFile };

class WriterFormatTest : public ::testing::TestWithParam<std::tuple<SinkKind, FormatCase>> {
 protected:
  void SetUp() override {
    CaptureExitsForTesting(true);
    signal(SIGPIPE, SIG_IGN);
  }
  ScratchFolder folder;
};

TEST_P(WriterFormatTest, WritesTheOutputLinesOfTheBill) {
  const auto& [kind, c] = GetParam();
  const Lines lines(c.lines);
  bool once = c.onceBefore;
  std::string written;
  if (kind == SinkKind::String) {
    StringSink sink;
    ASSERT_EQ(WriteBill(sink, lines.Source(), once).number, 0);
    ASSERT_EQ(sink.Finish().number, 0);
    written = sink.bytes;
  } else if (kind == SinkKind::Printer) {
    ScopedEnv printer("REBILL_PRINTER", folder / "PRINTER.OUT");
    ASSERT_EQ(PrintBillLines(lines.Source(), once).number, 0);
    written = ReadFile(folder / "PRINTER.OUT");
  } else {
    SaveSink save(folder / "BILLS.DBL", LockWait);
    ASSERT_EQ(save.Open().number, 0);
    ASSERT_EQ(WriteBill(save, lines.Source(), once).number, 0);
    ASSERT_EQ(save.Finish().number, 0);
    written = ReadFile(folder / "BILLS.DBL");
  }
  EXPECT_EQ(written, c.written);
  EXPECT_EQ(once, c.onceAfter);
}

std::string FormatTestName(
    const ::testing::TestParamInfo<std::tuple<SinkKind, FormatCase>>& tested) {
  static const char* const sinkNames[] = {"String", "Printer", "SaveFile"};
  return std::string(sinkNames[static_cast<int>(std::get<0>(tested.param))]) + "_" +
         std::get<1>(tested.param).label;
}

INSTANTIATE_TEST_SUITE_P(Sinks, WriterFormatTest,
                         ::testing::Combine(::testing::Values(SinkKind::String, SinkKind::Printer,
                                                              SinkKind::SaveFile),
                                            ::testing::ValuesIn(FormatCases)),
                         FormatTestName);

// Records the size of every write it takes, and can fail from a given write on.
class RecordingSink : public BillSink {
 public:
  IoResult Write(std::string_view bytes) override {
    sizes.push_back(bytes.size());
    if (sizes.size() >= failFrom) return IoFailure(160, "LPT1", "jammed");
    kept.append(bytes);
    return {};
  }
  IoResult Finish() override { return {}; }
  std::vector<std::size_t> sizes;
  std::size_t failFrom = ~std::size_t{0};
  std::string kept;
};

TEST(BillWriterTest, WritesBlocksOfAtLeastWriterBlockBytes) {
  // Two bills of 5,000 lines, collected together: the form feed rule applies
  // to the very first line alone.
  const Lines bill(std::vector<std::string>(5000, "\f line"));
  RecordingSink sink;
  BillWriter writer(sink);
  bool once = false;
  ASSERT_EQ(writer.Add(bill.Source(), once).number, 0);
  ASSERT_EQ(writer.Add(bill.Source(), once).number, 0);
  ASSERT_EQ(writer.Flush().number, 0);
  ASSERT_EQ(writer.Flush().number, 0);  // nothing left: no write
  ASSERT_GE(sink.sizes.size(), 2u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < sink.sizes.size(); ++i) {
    if (i + 1 < sink.sizes.size()) {
      EXPECT_GE(sink.sizes[i], WriterBlock) << i;
    }
    EXPECT_EQ(sink.sizes[i] % OutputLineBytes, 0u) << i;  // whole lines
    total += sink.sizes[i];
  }
  EXPECT_EQ(total, 10000 * OutputLineBytes);
  EXPECT_EQ(sink.kept.substr(0, 2 * OutputLineBytes), Out(" line") + Out("\f line"));
}

TEST(BillWriterTest, StopsAtTheSinksFirstFailure) {
  const Lines bill(std::vector<std::string>(10000, "line"));
  RecordingSink sink;
  sink.failFrom = 2;
  bool once = false;
  const IoResult written = WriteBill(sink, bill.Source(), once);
  EXPECT_EQ(written.number, 160);
  EXPECT_EQ(written.detail, "jammed");
  EXPECT_EQ(sink.sizes.size(), 2u);
}

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureExitsForTesting(true);
    signal(SIGPIPE, SIG_IGN);
  }
  ScratchFolder folder;
};

TEST_F(SinkTest, PrinterThatCannotBeReachedWritesNothingAndLeavesOnceFalse) {
  ScopedEnv printer("REBILL_PRINTER", folder / "no-such-folder/printer");
  const Lines bill({"a line"});
  bool once = false;
  const IoResult printed = PrintBillLines(bill.Source(), once);
  EXPECT_EQ(printed.number, 152);
  EXPECT_EQ(printed.name, "LPT1");
  EXPECT_FALSE(once);
}

TEST_F(SinkTest, PrinterWriteFailureIsAWriteFaultOnLpt1) {
  ScopedEnv printer("REBILL_PRINTER", "/dev/full");
  const Lines bill({"a line"});
  bool once = false;
  const IoResult printed = PrintBillLines(bill.Source(), once);
  EXPECT_EQ(printed.number, 160);
  EXPECT_EQ(printed.name, "LPT1");
}

TEST_F(SinkTest, SaveAppendsAfterTheEndMarkAndTriesAgainWhileTheFileIsHeld) {
  const std::string path = folder / "HELD.DBL";
  file_test::WriteFile(path, "OLD BILL\r\n\x1a");
  const int holder = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  SaveSink save(path, LockTry);
  EXPECT_EQ(save.Open().number, 32);
  EXPECT_EQ(ReadFile(path), "OLD BILL\r\n\x1a");
  close(holder);
  ASSERT_EQ(save.Open().number, 0);
  const Lines bill({"\f\0NEW"s});
  bool once = false;
  ASSERT_EQ(WriteBill(save, bill.Source(), once).number, 0);
  ASSERT_EQ(save.Finish().number, 0);
  EXPECT_EQ(ReadFile(path), "OLD BILL\r\n" + Out("NEW"));
  EXPECT_FALSE(file_test::Exists(path + ".journal"));
}

TEST_F(SinkTest, SaveNotFinishedIsUndone) {
  const std::string path = folder / "GONE.DBL";
  file_test::WriteFile(path, "OLD BILL\r\n");
  {
    SaveSink save(path, LockWait);
    ASSERT_EQ(save.Open().number, 0);
    ASSERT_EQ(save.Write(std::string(3 * WriterBlock, 'x')).number, 0);
    ASSERT_NE(ReadFile(path), "OLD BILL\r\n");
  }
  EXPECT_EQ(ReadFile(path), "OLD BILL\r\n");
  EXPECT_FALSE(file_test::Exists(path + ".journal"));
}

struct ShownCase {
  const char* label;
  std::vector<std::string> writes;  // the print image, in the writes the sink takes
  std::string shown;                // the UTF-8 text
};

class ShownTextTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTextTest, GivesEachByteItsGlyphWithoutCr) {
  StringSink text;
  ShownTextSink shown(text);
  for (const std::string& bytes : GetParam().writes) ASSERT_EQ(shown.Write(bytes).number, 0);
  ASSERT_EQ(shown.Finish().number, 0);
  EXPECT_EQ(text.bytes, GetParam().shown);
}

const std::string Plain79 = std::string(40, 'a') + std::string(39, 'b');

INSTANTIATE_TEST_SUITE_P(
    Images, ShownTextTest,
    ::testing::Values(
        ShownCase{
            "PlainLines", {Plain79 + "\r\n" + Plain79 + "\r\n"}, Plain79 + "\n" + Plain79 + "\n"},
        ShownCase{"FormFeedAndLineFeedKept",
                  {"\f" + Plain79.substr(1) + "\r\n" + "ab" + std::string(77, ' ') + "\r\n"},
                  "\f" + Plain79.substr(1) + "\n" + "ab" + std::string(77, ' ') + "\n"},
        // An LF inside a line is no line end: its glyph, so that one line
        // stays one line, also at a line's start and right after a write's end.
        ShownCase{"BareLineFeedIsItsGlyph",
                  {"a\nb" + std::string(76, ' ') + "\r\n" + "\nc" + std::string(77, ' ') + "\r",
                   "\n\n" + std::string(79, 'd') + "\r\n"},
                  "a\xe2\x97\x99" "b" + std::string(76, ' ') + "\n" + "\xe2\x97\x99" "c" +
                      std::string(77, ' ') + "\n" + "\xe2\x97\x99" + std::string(79, 'd') + "\n"},
        ShownCase{"Cp437Glyphs",
                  {"Caf\x82 \xb3\xc4\xda \x01\x7f\x1b\r\n"},
                  "Caf\xc3\xa9 \xe2\x94\x82\xe2\x94\x80\xe2\x94\x8c \xe2\x98\xba\xe2\x8c\x82"
                  "\xe2\x86\x90\n"},
        ShownCase{"GlyphNearALinesEnd",
                  {Plain79.substr(0, 78) + "\xb3\r\n" + Plain79 + "\r\n"},
                  Plain79.substr(0, 78) + "\xe2\x94\x82\n" + Plain79 + "\n"},
        ShownCase{"LineSplitBetweenWrites",
                  {Plain79.substr(0, 50), Plain79.substr(50) + "\r", "\n\xda"},
                  Plain79 + "\n\xe2\x94\x8c"},
        ShownCase{"CrWithoutLineFeed",
                  {Plain79 + "\rx" + Plain79 + "\r\n"},
                  Plain79 + "x" + Plain79 + "\n"},
        ShownCase{"NoLineEndsAtAll", {std::string(200, 'z')}, std::string(200, 'z')}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST(StandardOutputTest, WritesWhatCollectedOnFinishAndAtItsEnd) {
  file_test::ChildResult child = file_test::RunInChild([] {
    StandardOutputSink out;
    IoCheck(out.Write("first\n"));
    IoCheck(out.Finish());
    IoCheck(out.Write(std::string(3 * WriterBlock, 'y')));
    IoCheck(out.Write("last\n"));
    // Not finished: its end writes it out.
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.out, "first\n" + std::string(3 * WriterBlock, 'y') + "last\n");
  EXPECT_EQ(child.err, "");
}

// A print job's name: the file, the bill's number and the words of its
// first line in UTF-8, control characters and blank runs made one blank,
// cut on a whole character to IPP's 255 bytes.
TEST(PrintJobTitleTest, NamesTheBillByFileNumberAndFirstWords) {
  const auto columns = [](std::string text) {
    text.resize(80, ' ');
    return text;
  };
  const struct {
    const char* what;
    std::string first;
    std::int64_t number;
    std::string title;
  } cases[] = {
      {"words", columns("\f   ACCOUNT   24-250785-2\tCaf\x82"), 3,
       "JAN24.BLL bill 3: ACCOUNT 24-250785-2 Caf\xC3\xA9"},
      {"a blank line", columns(""), 12, "JAN24.BLL bill 12"},
      {"no number", columns("   TOTAL"), 0, "JAN24.BLL: TOTAL"},
      // 80 frame characters of 3 bytes each: cut before the one that would pass 255.
      {"too long", std::string(80, '\xCD'), 1,
       [] {
         std::string t = "JAN24.BLL bill 1: ";
         while (t.size() + 3 <= 255) t += "\xE2\x95\x90";
         return t;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintJobTitle("JAN24.BLL", c.number,
                            reinterpret_cast<const std::uint8_t*>(c.first.data())),
              c.title)
        << c.what;
  }
}

}  // namespace
