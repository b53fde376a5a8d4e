// Text files: reading by lines as DOS does, the pending error and its report,
// errors from real failures, appending after a character 26, and a save that
// is locked, guarded against signals and undone when it fails part way.
#include "platform/runtime/dos_errors.h"
#include "platform/files/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/files/save_output.h"
#include "platform/terminal/terminal.h"
#include "tests/platform/file_test_support.h"

using file_test::Exists;
using file_test::ReadFile;
using file_test::RunInChild;
using file_test::ScratchFolder;
using file_test::WriteFile;

namespace {

using namespace std::string_literals;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureExitsForTesting(true);
    signal(SIGXFSZ, SIG_IGN);
  }

  // Every line of the file as ReadLine gives it, until AtEnd.
  std::vector<std::string> ReadLines(const std::string& bytes) {
    std::string path = folder / "LINES.TXT";
    WriteFile(path, bytes);
    // A file of n bytes has at most n + 1 lines.
    return file_test::ReadTextLines(path, bytes.size() + 1);
  }

  // The error number of an open of name.
  int OpenResult(IoResult (*open)(TextFile&), const std::string& name) {
    TextFile file;
    BindName(file, name);
    int result = open(file).number;
    if (result == 0) static_cast<void>(CloseText(file));
    return result;
  }

  // Writes text to name by OpenAppend (or OpenWrite when create), then closes.
  void Save(const std::string& name, const std::string& text, bool create = false) {
    TextFile file;
    BindName(file, name);
    ASSERT_EQ((create ? OpenWrite(file) : OpenAppend(file)).number, 0);
    ASSERT_EQ(WriteText(file, text).number, 0);
    ASSERT_EQ(CloseText(file).number, 0);
  }

  ScratchFolder folder;
};

struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

class ReadLineCases : public TextFileTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineCases, GivesTheLines) { EXPECT_EQ(ReadLines(GetParam().bytes), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Dos, ReadLineCases,
    ::testing::Values(
        LineCase{"cr_lf", "AB\r\nCD\r\n", {"AB", "CD"}},
        LineCase{"cr_alone", "AB\rCD", {"AB", "CD"}},
        LineCase{"lf_alone_is_data", "AB\r\nC\nD\r\nE\n", {"AB", "C\nD", "E\n"}},
        // No CR before the first LF: the file's lines end in LF alone, and a CR is data.
        LineCase{"lf_line_ends", "AB\nCD\n", {"AB", "CD"}},
        LineCase{"lf_file_cr_is_data", "AB\nC\rD\nE\r\n\nF", {"AB", "C\rD", "E\r", "", "F"}},
        LineCase{"cr_before_the_first_lf", "A\rB\nC\n", {"A", "B\nC\n"}},
        LineCase{"26_before_any_line_end", "AB\x1a\nC\n", {"AB"}},
        LineCase{"lf_long_line_keeps_255", std::string(300, 'x') + "\nY\n",
                 {std::string(255, 'x'), "Y"}},
        LineCase{"lf_only_right_after_cr", "AB\r\r\nC\r\n\n", {"AB", "", "C", "\n"}},
        LineCase{"nul_is_data", "A\0B\r\n\0\r\n"s, {"A\0B"s, "\0"s}},
        LineCase{"no_line_end_at_the_end", "AB\r\nCD", {"AB", "CD"}},
        LineCase{"empty_file", "", {}}, LineCase{"empty_lines", "\r\n\r\n", {"", ""}},
        LineCase{"26_ends_the_file",
                 "AB\r\nC\x1a"
                 "D\r\nEF\r\n",
                 {"AB", "C"}},
        LineCase{"26_after_a_line_end", "AB\r\n\x1a\r\nCD", {"AB"}},
        LineCase{"26_first",
                 "\x1a"
                 "AB\r\n",
                 {}},
        LineCase{"form_feed_and_high_bytes", "\x0c\xc4\xb3\r\n", {"\x0c\xc4\xb3"}},
        LineCase{
            "long_line_keeps_255", std::string(300, 'x') + "\r\nY", {std::string(255, 'x'), "Y"}},
        LineCase{"line_of_255", std::string(255, 'z') + "\r\n", {std::string(255, 'z')}},
        LineCase{"long_line_ended_by_26", std::string(260, 'x') + "\x1a", {std::string(255, 'x')}}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(TextFileTest, LinesAcrossManyBufferFulls) {
  // Lines of every length from 0 to 299 (and one of 600,000) over several megabytes,
  // so that line ends, CR LF pairs and skipped tails fall on every kind of boundary.
  std::string bytes;
  std::vector<std::string> expected;
  unsigned seed = 12345;
  for (int i = 0; bytes.size() < 3'000'000; ++i) {
    seed = seed * 1103515245 + 12345;
    std::size_t length = i == 500 ? 600'000 : (seed >> 16) % 300;
    std::string line(length, static_cast<char>('A' + i % 26));
    // An LF not after a CR is data (but on the first line, where it would
    // make LF the file's line end).
    if (length > 1) line[1] = static_cast<char>(i > 0 && i % 7 == 0 ? '\n' : '#');
    bytes += line + (i % 3 == 0 ? "\r" : "\r\n");
    expected.push_back(line.substr(0, 255));
  }
  std::vector<std::string> lines = ReadLines(bytes);
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

TEST_F(TextFileTest, APendingErrorStopsEveryOperationOnItsFileAlone) {
  TextFile missing;
  BindName(missing, folder / "MISSING.BLL");
  EXPECT_EQ(OpenRead(missing).number, 2);
  // Every later operation on that file gives the same failure back, doing nothing.
  EXPECT_FALSE(AtEnd(missing));
  EXPECT_EQ(IoResultOf(missing).number, 2);
  ShortString<255> text("unchanged");
  EXPECT_EQ(ReadLine(missing, text).number, 2);
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(CloseText(missing).number, 2);

  // Another file goes on as if nothing had failed.
  std::string path = folder / "THERE.TXT";
  WriteFile(path, "line\r\n");
  TextFile there;
  BindName(there, path);
  EXPECT_EQ(ReadLine(there, text).number, 103);  // never opened
  EXPECT_EQ(OpenRead(there).number, 0);  // an open starts afresh
  EXPECT_FALSE(AtEnd(there));
  EXPECT_EQ(ReadLine(there, text).number, 0);
  EXPECT_EQ(text, "line");

  // Bound again, the failed file is a new file.
  BindName(missing, path);
  EXPECT_EQ(OpenRead(missing).number, 0);
}

TEST_F(TextFileTest, OpenFailuresGiveDosNumbers) {
  mkdir((folder / "D.BLL").c_str(), 0755);
  mkfifo((folder / "F.BLL").c_str(), 0644);
  EXPECT_EQ(OpenResult(OpenRead, folder / "NONE.BLL"), 2);
  EXPECT_EQ(OpenResult(OpenRead, folder / "NODIR/NONE.BLL"), 3);
  EXPECT_EQ(OpenResult(OpenRead, folder / "D.BLL"), 2);  // a folder
  EXPECT_EQ(OpenResult(OpenRead, folder / "F.BLL"), 2);  // a FIFO: must not block
  EXPECT_EQ(OpenResult(OpenRead, "/dev/null"), 2);        // a device
  EXPECT_EQ(OpenResult(OpenAppend, folder / "NONE.DBL"), 2);
  EXPECT_EQ(OpenResult(OpenAppend, folder / "NODIR/NONE.DBL"), 3);
  EXPECT_EQ(OpenResult(OpenWrite, folder / "NODIR/NEW.DBL"), 3);
  EXPECT_EQ(OpenResult(OpenAppend, folder / "D.BLL"), 5);
}

TEST_F(TextFileTest, NamesMatchInAnyCasing) {
  WriteFile(folder / "abc.bll", "lower\r\n");
  WriteFile(folder / "Two.bll", "one\r\n");
  WriteFile(folder / "two.BLL", "other\r\n");
  WriteFile(folder / "EXACT.BLL", "capitals\r\n");
  WriteFile(folder / "exact.bll", "lower\r\n");

  auto firstLine = [&](const std::string& name) {
    TextFile file;
    BindName(file, folder / name);
    static_cast<void>(OpenRead(file));
    ShortString<255> text;
    static_cast<void>(ReadLine(file, text));
    return CloseText(file).number == 0 ? std::string(text.view()) : "error";
  };
  EXPECT_EQ(firstLine("ABC.BLL"), "lower");      // the one other casing
  EXPECT_EQ(firstLine("TWO.BLL"), "error");      // two candidates: none is taken
  EXPECT_EQ(firstLine("EXACT.BLL"), "capitals");  // an exact match wins
}

TEST_F(TextFileTest, OpenWriteCreatesUnderTheNameAsGiven) {
  Save(folder / "NEW.DBL", "x\r\n", true);
  EXPECT_EQ(ReadFile(folder / "NEW.DBL"), "x\r\n");
  EXPECT_FALSE(Exists(folder / "new.dbl"));

  WriteFile(folder / "old.dbl", "previous");
  Save(folder / "OLD.DBL", "y", true);  // empties the file found in another casing
  EXPECT_EQ(ReadFile(folder / "old.dbl"), "y");
  EXPECT_FALSE(Exists(folder / "OLD.DBL"));
}

TEST_F(TextFileTest, SaveFileMadeMeanwhileIsAppendedToNotEmptied) {
  // The save: OpenAppend finds no file, so OpenWrite creates one; another
  // program's save comes in between.
  std::string path = folder / "RACE.DBL";
  TextFile file;
  BindName(file, path);
  ASSERT_EQ(OpenAppend(file).number, 2);
  WriteFile(path, "other bill\r\n\x1a");
  ASSERT_EQ(OpenWrite(file).number, 0);
  ASSERT_EQ(WriteText(file, "my bill\r\n").number, 0);
  ASSERT_EQ(CloseText(file).number, 0);
  EXPECT_EQ(ReadFile(path), "other bill\r\nmy bill\r\n");

  // Without the missed append first, OpenWrite empties the file as always.
  BindName(file, path);
  ASSERT_EQ(OpenWrite(file).number, 0);
  EXPECT_EQ(CloseText(file).number, 0);
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(TextFileTest, DiskOutputIsWrittenInBlocksOf64K) {
  std::string path = folder / "BLOCKS.DBL";
  TextFile file;
  BindName(file, path);
  ASSERT_EQ(OpenWrite(file).number, 0);
  // Small texts collect until a block is full.
  ASSERT_EQ(WriteText(file, std::string(100, 'a')).number, 0);
  EXPECT_EQ(ReadFile(path).size(), 0u);
  const std::string bs(DiskBlock - 100 + 28, 'b');
  ASSERT_EQ(WriteText(file, bs).number, 0);
  EXPECT_EQ(ReadFile(path), std::string(100, 'a') + bs.substr(0, DiskBlock - 100));
  ASSERT_EQ(WriteLineEnd(file).number, 0);
  EXPECT_EQ(CloseText(file).number, 0);
  EXPECT_EQ(ReadFile(path), std::string(100, 'a') + bs + "\r\n");

  // A block or more with nothing collected goes out at once, whole.
  ASSERT_EQ(OpenWrite(file).number, 0);
  const std::string cs(DiskBlock + 5, 'c');
  ASSERT_EQ(WriteText(file, cs).number, 0);
  EXPECT_EQ(ReadFile(path), cs);
  ASSERT_EQ(WriteText(file, "d").number, 0);
  EXPECT_EQ(ReadFile(path), cs);
  EXPECT_EQ(CloseText(file).number, 0);
  EXPECT_EQ(ReadFile(path), cs + "d");
}

TEST_F(TextFileTest, OpeningAgainClosesFirst) {
  std::string path = folder / "AGAIN.DBL";
  TextFile file;
  BindName(file, path);
  ASSERT_EQ(OpenWrite(file).number, 0);
  ASSERT_EQ(WriteText(file, "kept").number, 0);
  ASSERT_EQ(OpenRead(file).number, 0);  // the output is written out before the file is read
  ShortString<255> text;
  ASSERT_EQ(ReadLine(file, text).number, 0);
  EXPECT_EQ(text, "kept");
  ASSERT_EQ(OpenRead(file).number, 0);  // and reading starts over
  ASSERT_EQ(ReadLine(file, text).number, 0);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(CloseText(file).number, 0);
  EXPECT_EQ(CloseText(file).number, 103);
}

TEST_F(TextFileTest, EraseTextDeletesTheBoundFile) {
  WriteFile(folder / "rbf.dty", "x");
  TextFile file;
  BindName(file, folder / "RBF.DTY");
  EXPECT_EQ(EraseText(file).number, 0);
  EXPECT_FALSE(Exists(folder / "rbf.dty"));
  EXPECT_EQ(EraseText(file).number, 2);
}

struct AppendCase {
  const char* what;
  std::string before;
  std::string after;  // once "XY" has been appended
};

class AppendCases : public TextFileTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendCases, CutsTheFirst26OfTheLast128Bytes) {
  std::string path = folder / "SAVE.DBL";
  WriteFile(path, GetParam().before);
  Save(path, "XY");
  EXPECT_EQ(ReadFile(path), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Dos, AppendCases,
    ::testing::Values(AppendCase{"plain", "AB\r\n", "AB\r\nXY"},
                      AppendCase{"empty", "", "XY"},
                      AppendCase{"26_at_the_end", "AB\r\n\x1a", "AB\r\nXY"},
                      AppendCase{"26_and_what_follows", "AB\x1a" "CD\x1a" "EF", "ABXY"},
                      AppendCase{"26_within_the_last_128", "\x1a" + std::string(127, 'a'), "XY"},
                      AppendCase{"26_before_the_last_128", "\x1a" + std::string(128, 'a'),
                                 "\x1a" + std::string(128, 'a') + "XY"}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(TextFileTest, ReportNamesTheNumberTheFileAndTheSystemMessage) {
  file_test::ChildResult child = RunInChild([] {
    TextFile file;
    BindName(file, "/dev/full");
    IoCheck(OpenWrite(file));
    static_cast<void>(WriteText(file, "a line"));
    static_cast<void>(WriteLineEnd(file));
    IoCheck(CloseText(file));
  });
  EXPECT_EQ(child.exitCode, 101);
  EXPECT_EQ(child.err,
            "Runtime error 101: disk write error on /dev/full (No space left on device)\n");
}

TEST_F(TextFileTest, IoCheckEndsTheProgramWithTheNumber) {
  TextFile file;
  BindName(file, folder / "NONE.BLL");
  const IoResult opened = OpenRead(file);
  try {
    IoCheck(opened);
    FAIL() << "IoCheck returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 2);
  }
  IoCheck(IoResult{});  // nothing failed: returns
}

TEST_F(TextFileTest, ReadOnlyFolderDeniesAccess) {
  std::string locked = folder / "LOCKED";
  mkdir(locked.c_str(), 0555);
  chmod(locked.c_str(), 0555);
  WriteFile(folder / "RO.DBL", "x");
  chmod((folder / "RO.DBL").c_str(), 0444);
  file_test::ChildResult child = RunInChild([&] {
    // Permission checks do not apply to root: the child gives its privileges up.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    TextFile file;
    BindName(file, locked + "/NEW.DBL");
    int create = OpenWrite(file).number;
    BindName(file, folder / "RO.DBL");
    int append = OpenAppend(file).number;
    _exit(create == 5 && append == 5 ? 0 : 10 + create);
  });
  if (child.exitCode == 99) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(child.exitCode, 0);
}

// A save whose writes hit the file size limit part way, in a child so that the
// test process itself is not limited. Returns the child's exit status.
int SaveUnderSizeLimit(const std::string& path, rlim_t limit, bool create) {
  file_test::ChildResult child = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit cap{limit, limit};
    setrlimit(RLIMIT_FSIZE, &cap);
    TextFile file;
    BindName(file, path);
    if ((create ? OpenWrite(file) : OpenAppend(file)).Failed()) _exit(90);
    for (int line = 0; line < 40; ++line) {
      static_cast<void>(WriteText(file, std::string(79, static_cast<char>('a' + line % 26))));
      static_cast<void>(WriteLineEnd(file));
    }
    IoCheck(CloseText(file));
  });
  return child.exitCode;
}

TEST_F(TextFileTest, FailedAppendRollsTheFileBackByteForByte) {
  std::string path = folder / "FULL.DBL";
  std::string before = "an earlier bill\r\n" + std::string(700, 'e') + "\r\n\x1a\x1a";
  WriteFile(path, before);
  EXPECT_EQ(SaveUnderSizeLimit(path, before.size() + 1000, false), 101);
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(TextFileTest, FailedCreateLeavesNoFile) {
  std::string path = folder / "NEWFULL.DBL";
  EXPECT_EQ(SaveUnderSizeLimit(path, 1000, true), 101);
  EXPECT_FALSE(Exists(path));
}

TEST_F(TextFileTest, SaveWithinTheLimitIsWhole) {
  std::string path = folder / "ROOM.DBL";
  WriteFile(path, "start\r\n");
  EXPECT_EQ(SaveUnderSizeLimit(path, 1'000'000, false), 0);
  EXPECT_EQ(ReadFile(path).size(), 7u + 40u * 81u);
}

TEST_F(TextFileTest, DeviceFullIsDiskWriteError) {
  TextFile file;
  BindName(file, "/dev/full");
  ASSERT_EQ(OpenAppend(file).number, 0);
  EXPECT_EQ(WriteText(file, "x").number, 101);
  // The failed file is already closed: the close has nothing to do, and
  // gives back the failure that closed it.
  EXPECT_EQ(CloseText(file).number, 101);
  BindName(file, "/dev/full");
  EXPECT_EQ(CloseText(file).number, 0);
}

// True once the kernel shows process pid waiting for a flock.
bool WaitsForLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, kind, mode, access, owner;
    fields >> number >> arrow >> kind >> mode >> access >> owner;
    if (arrow == "->" && kind == "FLOCK" && owner == std::to_string(pid)) return true;
  }
  return false;
}

TEST_F(TextFileTest, SecondSaveWaitsForTheFirst) {
  std::string path = folder / "SHARED.DBL";
  WriteFile(path, "");
  // The other process starts before this one opens the file, so that it
  // shares none of its descriptors (a shared one would share the lock too).
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t other = fork();
  if (other == 0) {
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(98);
    TextFile theirs;
    BindName(theirs, path);
    static_cast<void>(OpenAppend(theirs));
    static_cast<void>(WriteText(theirs, "second\r\n"));
    _exit(CloseText(theirs).number);
  }
  close(go[0]);
  TextFile mine;
  BindName(mine, path);
  ASSERT_EQ(OpenAppend(mine).number, 0);
  ASSERT_EQ(WriteText(mine, "first:").number, 0);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!WaitsForLock(other) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(WaitsForLock(other)) << "the other save did not wait for the lock";
  ASSERT_EQ(WriteText(mine, std::string(300, 'm') + "\r\n").number, 0);
  ASSERT_EQ(CloseText(mine).number, 0);
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(path), "first:" + std::string(300, 'm') + "\r\nsecond\r\n");
}

TEST_F(TextFileTest, SignalDuringSaveWaitsForTheClose) {
  std::string path = folder / "SIGNAL.DBL";
  WriteFile(path, "");
  file_test::ChildResult child = RunInChild([&] {
    InstallSignalHandlers();
    TextFile file;
    BindName(file, path);
    IoCheck(OpenAppend(file));
    raise(SIGTERM);
    for (int line = 0; line < 10; ++line) {
      IoCheck(WriteText(file, std::string(79, 'x')));
      IoCheck(WriteLineEnd(file));
    }
    std::printf("written\n");
    std::fflush(stdout);
    IoCheck(CloseText(file));
    std::printf("after close\n");
  });
  EXPECT_EQ(child.exitCode, 128 + SIGTERM);
  EXPECT_EQ(child.out, "written\n");
  EXPECT_EQ(ReadFile(path).size(), 10u * 81u);
}

// The threads of the program's own alive now (this one among them).
std::size_t ThreadsAlive() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The count over a sparse file: its holes are passed unread, and the line
// ends and the first 26 are those a plain reading of every byte finds,
// whether they lie before a hole, after one, or the file ends in one.
struct SparseCountCase {
  const char* label;
  // Pieces of data at offsets (in MB), the rest of the file a hole up to its size.
  std::vector<std::pair<int, std::string>> pieces;
  int megabytes;
};

class SparseCountTest : public TextFileTest, public ::testing::WithParamInterface<SparseCountCase> {};

TEST_P(SparseCountTest, CountsAsAPlainReadingDoes) {
  const SparseCountCase& c = GetParam();
  const std::string path = folder / "SPARSE.BLL";
  WriteFile(path, "");
  const off_t size = static_cast<off_t>(c.megabytes) << 20;
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  for (const auto& [at, bytes] : c.pieces) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at) << 20),
              static_cast<ssize_t>(bytes.size()));
  }
  // The plain reading: every byte, up to the first 26.
  LineEndCount expected{static_cast<std::uint64_t>(size), 0};
  std::vector<char> block(1 << 20);
  for (off_t at = 0; at < size; at += static_cast<off_t>(block.size())) {
    ASSERT_EQ(::pread(fd, block.data(), block.size(), at), static_cast<ssize_t>(block.size()));
    const auto stop = std::find(block.begin(), block.end(), '\x1a');
    expected.lineEnds += static_cast<std::uint64_t>(std::count(block.begin(), stop, '\r'));
    if (stop != block.end()) {
      expected.end = static_cast<std::uint64_t>(at + (stop - block.begin()));
      break;
    }
  }
  ::close(fd);
  TextFile file;
  BindName(file, path);
  IoCheck(OpenRead(file));
  for (const std::uint64_t from : {std::uint64_t{0}, std::uint64_t{3}}) {
    LineEndCount count;
    ASSERT_TRUE(CountLineEnds(file, from, count, {}));
    ASSERT_FALSE(IoResultOf(file).Failed());
    EXPECT_EQ(count.end, expected.end) << "from " << from;
    // The piece at offset 0 starts with three bytes that are no line end.
    EXPECT_EQ(count.lineEnds, expected.lineEnds) << "from " << from;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holes, SparseCountTest,
    ::testing::Values(
        SparseCountCase{"lines_around_holes", {{0, "abc\r\n\r"}, {20, "x\ry\r"}, {47, "\r\r\r"}}, 48},
        SparseCountCase{"end_mark_after_a_hole", {{0, "abc\r"}, {30, "\r\x1a\r\r"}, {50, "\r"}}, 64},
        SparseCountCase{"end_mark_before_a_hole", {{0, "abc\r\x1a"}, {40, "\r\r"}}, 48},
        SparseCountCase{"ends_in_a_hole", {{0, "abc\r\r"}, {9, "\r"}}, 40}),
    [](const ::testing::TestParamInfo<SparseCountCase>& tested) {
      return std::string(tested.param.label);
    });

// A way out taken from the count's look (Ctrl-C at a long step's watch)
// does not end the process under the counting threads, which read the file
// into the count's own memory: it unwinds, and the count stops and joins
// them before it goes on up; the top then ends the run with its code.
TEST_F(TextFileTest, AWayOutFromTheCountsLookUnwindsPastItsJoinedThreads) {
  const std::string path = folder / "HOLE.BLL";
  WriteFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
  {
    // A byte of data in every read the count makes: a hole it would pass
    // at once, and the count must take long enough to be looked at.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (off_t at = 0; at < (off_t{1} << 30); at += 256 << 10)
      ASSERT_EQ(::pwrite(fd, "x", 1, at), 1);
    ::close(fd);
  }
  file_test::ChildResult child = RunInChild([&] {
    TextFile file;
    BindName(file, path);
    IoCheck(OpenRead(file));
    const std::size_t before = ThreadsAlive();
    LineEndCount count;
    try {
      static_cast<void>(CountLineEnds(file, 0, count, [](int) -> bool { EndProgram(255); }));
    } catch (const ProgramExit&) {
      std::printf("unwound with %zu threads more\n", ThreadsAlive() - before);
      std::fflush(stdout);
      throw;
    }
  });
  EXPECT_EQ(child.exitCode, 255);
  EXPECT_EQ(child.out, "unwound with 0 threads more\n");
}

// A failure met while a signal waits behind a deferral goes up as an error;
// the guard it unwinds past leaves the signal to the top, where it wins over
// the report.
TEST_F(TextFileTest, SignalWinsOverTheFailureItWaitedBehind) {
  file_test::ChildResult child = RunInChild([] {
    InstallSignalHandlers();
    TextFile file;
    BindName(file, "/dev/full");
    IoCheck(OpenWrite(file));
    SignalDeferral held;
    raise(SIGTERM);
    IoCheck(WriteText(file, "a line"));
    std::printf("went on\n");
  });
  EXPECT_EQ(child.exitCode, 128 + SIGTERM);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(child.err, "");
}

// ---- crashes, locks held elsewhere, links ----

struct CrashCase {
  const char* what;
  std::string before;  // the file before the save; "none" for no file
  bool create;         // the save makes the file with OpenWrite
};

class CrashRollBackTest : public TextFileTest, public ::testing::WithParamInterface<CrashCase> {};

// A save that dies part way (no close, no destructor: as SIGKILL leaves it)
// is undone byte for byte the next time the file is rolled back.
TEST_P(CrashRollBackTest, JournalPutsTheFileBack) {
  std::string path = folder / "CRASH.DBL";
  if (GetParam().before != "none") WriteFile(path, GetParam().before);
  file_test::ChildResult child = RunInChild([&] {
    TextFile* file = new TextFile;  // never destroyed
    BindName(*file, path);
    if ((GetParam().create ? OpenWrite(*file) : OpenAppend(*file)).Failed()) _exit(90);
    // More than a block: some of it reaches the file.
    for (std::size_t line = 0; line <= DiskBlock / 81; ++line) {
      if (WriteText(*file, std::string(79, 'n') + "\r\n").Failed()) _exit(91);
    }
    _exit(0);
  });
  ASSERT_EQ(child.exitCode, 0);
  ASSERT_TRUE(Exists(path + ".journal"));
  ASSERT_NE(ReadFile(path), GetParam().before);
  TextFile file;
  BindName(file, path);
  RollBackUnfinishedWrite(file);
  EXPECT_EQ(IoResultOf(file).number, 0);
  EXPECT_EQ(ReadFile(path), GetParam().before == "none" ? "" : GetParam().before);
  EXPECT_FALSE(Exists(path + ".journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Saves, CrashRollBackTest,
    ::testing::Values(CrashCase{"append", "an earlier bill\r\n", false},
                      CrashCase{"append_after_a_26", "an earlier bill\r\n\x1a junk", false},
                      CrashCase{"create", "none", true}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(TextFileTest, JournalCutShortIsKeptAndTheFileLeftAlone) {
  std::string path = folder / "SHORT.DBL";
  WriteFile(path, "a whole bill\r\n");
  WriteFile(path + ".journal", "REBILL JOURNAL 1\nfile 1 2\nlen");
  TextFile file;
  BindName(file, path);
  RollBackUnfinishedWrite(file);
  EXPECT_EQ(ReadFile(path), "a whole bill\r\n");
  EXPECT_EQ(ReadFile(path + ".journal"), "REBILL JOURNAL 1\nfile 1 2\nlen");
  EXPECT_EQ(IoResultOf(file).number, 0);
}

// A file of 100,000 bytes, its first page read, then cut to 50,000: ahead of
// what was read, but shorter than it was seen. Every read after that fails,
// wherever it reads; only asking the length does not.
struct ShrinkCase {
  const char* label;
  // The read after the cut; its outcome's number.
  int (*read)(TextFile& file);
};

class ShrinkAheadTest : public TextFileTest, public ::testing::WithParamInterface<ShrinkCase> {};

TEST_P(ShrinkAheadTest, EveryReadAfterTheCutFails) {
  const std::string path = folder / "CUT.BLL";
  WriteFile(path, std::string(100'000, 'x'));
  TextFile file;
  BindName(file, path);
  ASSERT_EQ(OpenRead(file).number, 0);
  unsigned char page[4096];
  std::size_t count = 0;
  ASSERT_EQ(ReadBlockAt(file, 0, page, sizeof page, 0, count).number, 0);
  std::filesystem::resize_file(path, 50'000);
  std::uint64_t length = 0;
  ASSERT_EQ(InputLength(file, length).number, 0);
  EXPECT_EQ(length, 50'000u);
  EXPECT_EQ(GetParam().read(file), DosError::DiskReadError);
  EXPECT_EQ(IoResultOf(file).detail, "the file was cut short while open");
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ShrinkAheadTest,
    ::testing::Values(
        ShrinkCase{"BlockBeforeTheCut",
                   [](TextFile& file) {
                     unsigned char bytes[4096];
                     std::size_t count = 0;
                     return ReadBlockAt(file, 4096, bytes, sizeof bytes, 0, count).number;
                   }},
        ShrinkCase{"BlockAcrossTheCut",
                   [](TextFile& file) {
                     unsigned char bytes[4096];
                     std::size_t count = 0;
                     return ReadBlockAt(file, 48'000, bytes, sizeof bytes, 0, count).number;
                   }},
        ShrinkCase{"LineEndCount",
                   [](TextFile& file) {
                     LineEndCount count;
                     CountLineEnds(file, 0, count, {});
                     return IoResultOf(file).number;
                   }}),
    [](const auto& tested) { return std::string(tested.param.label); });

// A save killed before its journal took its name left only the first step
// under a name of its own: removed, the file left alone.
TEST_F(TextFileTest, AJournalThatNeverTookItsNameIsRemoved) {
  std::string path = folder / "NEW.DBL";
  WriteFile(path, "a whole bill\r\n");
  WriteFile(path + ".journal.new", "REBILL JOURNAL 3\nlen");
  TextFile file;
  BindName(file, path);
  RollBackUnfinishedWrite(file);
  EXPECT_EQ(ReadFile(path), "a whole bill\r\n");
  EXPECT_FALSE(Exists(path + ".journal.new"));
}

TEST_F(TextFileTest, RollBackWaitsNotForAFileInUse) {
  std::string path = folder / "BUSY.DBL";
  file_test::ChildResult child = RunInChild([&] {
    TextFile* file = new TextFile;
    BindName(*file, path);
    if (OpenWrite(*file).Failed() || WriteText(*file, std::string(100, 'x')).Failed() ||
        WriteText(*file, std::string(DiskBlock, 'x')).Failed())
      _exit(90);
    _exit(0);
  });
  ASSERT_EQ(child.exitCode, 0);
  int holder = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  TextFile file;
  BindName(file, path);
  RollBackUnfinishedWrite(file);  // returns at once, changing nothing
  EXPECT_EQ(ReadFile(path).size(), DiskBlock);
  close(holder);
  // The next save, which gets the lock, rolls back first.
  ASSERT_EQ(OpenAppend(file).number, 0);
  ASSERT_EQ(WriteText(file, "y\r\n").number, 0);
  ASSERT_EQ(CloseText(file).number, 0);
  EXPECT_EQ(ReadFile(path), "y\r\n");
  EXPECT_FALSE(Exists(path + ".journal"));
}

TEST_F(TextFileTest, LockTryGives32WhileAnotherProgramHoldsTheFile) {
  std::string path = folder / "HELD.DBL";
  WriteFile(path, "held\r\n");
  int holder = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  TextFile file;
  BindName(file, path);
  SetLockMode(file, LockTry);
  EXPECT_EQ(OpenAppend(file).number, 32);
  const IoResult written = OpenWrite(file);
  try {
    IoCheck(written);
    ADD_FAILURE() << "no error pending";
  } catch (const ProgramExit& failure) {
    EXPECT_EQ(failure.code, 32);
    EXPECT_EQ(failure.report,
              "Runtime error 32: sharing violation (in use by another program) on " + path);
  }
  EXPECT_EQ(ReadFile(path), "held\r\n");
  close(holder);
  EXPECT_EQ(OpenAppend(file).number, 0);
  EXPECT_EQ(CloseText(file).number, 0);
}

TEST_F(TextFileTest, OutputNeverGoesThroughALinkNorIntoASpecialFile) {
  std::string victim = folder / "VICTIM.TXT";
  WriteFile(victim, "precious\x1a tail");
  ASSERT_EQ(symlink(victim.c_str(), (folder / "LINK.DBL").c_str()), 0);
  mkfifo((folder / "FIFO.DBL").c_str(), 0644);
  for (const char* name : {"LINK.DBL", "FIFO.DBL"}) {
    EXPECT_EQ(OpenResult(OpenAppend, folder / name), 5) << name;
    EXPECT_EQ(OpenResult(OpenWrite, folder / name), 5) << name;
  }
  EXPECT_EQ(ReadFile(victim), "precious\x1a tail");
  EXPECT_FALSE(Exists(folder / "LINK.DBL.journal"));
}

}  // namespace
