// Arbitrary bytes as a billing file: read line by line with ReadLine, then
// bill by bill with ReadNextBill (looking at the page buffer as the bill view
// does), then appended to with OpenAppend. Each result is checked against a
// plain model of the file's lines written here from the rules (CR ends a
// line, an LF right after it belongs to the line end, the first 26 ends the
// file, 255 characters kept); a mismatch traps. No error may occur on the way.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/text_file.h"
#include "review/bill_reader.h"
#include "review/review.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// A scratch file of this process; in memory where /dev/shm exists, so that
// the save's sync costs nothing.
const std::string& ScratchPath() {
  static const std::string path = [] {
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return folder + "/reader_fuzz_" + std::to_string(getpid()) + ".bll";
  }();
  return path;
}

void WriteScratch(const std::uint8_t* data, std::size_t size) {
  int fd = open(ScratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0);
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    Check(n > 0);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  close(fd);
}

std::string ReadScratch() {
  std::string bytes;
  int fd = open(ScratchPath().c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0);
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

// The file's lines by the rules, each cut to 255 characters.
std::vector<std::string> ModelLines(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string line;
  bool pending = false;
  for (std::size_t i = 0; i < size && data[i] != 26; ++i) {
    if (data[i] == 13) {
      lines.push_back(line);
      line.clear();
      pending = false;
      if (i + 1 < size && data[i + 1] == 10) ++i;
      continue;
    }
    if (line.size() < 255) line += static_cast<char>(data[i]);
    pending = true;
  }
  if (pending) lines.push_back(line);
  return lines;
}

// Columns 1 to 80 of a line as the page buffer holds it.
std::string Columns(const std::string& line) {
  std::string columns = line.substr(0, 80);
  columns.resize(80, ' ');
  return columns;
}

void CheckReadLine(const std::vector<std::string>& expected) {
  TextFile file;
  BindName(file, ScratchPath());
  OpenRead(file);
  Check(TakeIoResult() == 0);
  ShortString<255> text;
  std::size_t count = 0;
  while (!AtEnd(file)) {
    ReadLine(file, text);
    Check(count < expected.size() && text.view() == expected[count]);
    ++count;
  }
  Check(TakeIoResult() == 0 && count == expected.size());
  CloseText(file);
  Check(TakeIoResult() == 0);
}

void CheckBills(const std::vector<std::string>& expected) {
  ResetPageBuffer();
  EscPressed = false;
  BindName(BillingFile, ScratchPath());
  OpenRead(BillingFile);
  Check(TakeIoResult() == 0);
  NextLine = 1;
  AtFirstLine = true;
  std::int64_t nextFirst = 1;
  const auto lineCount = static_cast<std::int64_t>(expected.size());
  while (!AtEnd(BillingFile)) {
    IoCheck();
    ReadingBill = true;
    ReadNextBill();
    Check(!ReadingBill);
    Check(BillFirst == nextFirst && NextLine - 1 <= lineCount);
    Check(BillEnd >= BillFirst - 1 && BillEnd <= NextLine - 1);
    // The bill runs up to the next marker, or to the line before the file's last.
    for (std::int64_t k = BillFirst + 1; k < BillEnd; ++k) {
      const std::string columns = Columns(expected[static_cast<std::size_t>(k - 1)]);
      Check(columns[0] != '\0' && columns[1] != '\0');
    }
    // What the view, the printer and the save file may look at.
    for (std::int64_t k = BillFirst - 1; k <= BillFirst + 17; ++k) {
      bool held = k >= BillFirst && k < NextLine;
      std::string columns = held ? Columns(expected[static_cast<std::size_t>(k - 1)]) : std::string(80, '\0');
      for (int column = 1; column <= 80; ++column) {
        Check(PageBuffer(column, k) == static_cast<std::uint8_t>(columns[static_cast<std::size_t>(column - 1)]));
      }
    }
    nextFirst = BillEnd;
  }
  IoCheck();
  Check(NextLine - 1 == lineCount);
  CloseText(BillingFile);
  Check(TakeIoResult() == 0);
}

// OpenAppend cuts the first 26 of the last 128 bytes with all after it.
void CheckAppend(const std::uint8_t* data, std::size_t size) {
  std::string before(reinterpret_cast<const char*>(data), size);
  std::size_t tail = size > 128 ? size - 128 : 0;
  std::size_t cut = before.find('\x1a', tail);
  if (cut != std::string::npos) before.resize(cut);
  TextFile file;
  BindName(file, ScratchPath());
  OpenAppend(file);
  Check(TakeIoResult() == 0);
  WriteText(file, "XY");
  WriteLineEnd(file);
  CloseText(file);
  Check(TakeIoResult() == 0);
  Check(ReadScratch() == before + "XY\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CaptureExitsForTesting(true);
  TakeIoResult();
  WriteScratch(data, size);
  std::vector<std::string> lines = ModelLines(data, size);
  try {
    CheckReadLine(lines);
    CheckBills(lines);
    CheckAppend(data, size);
  } catch (const ProgramExit&) {
    Check(false);  // no input may make reading or appending fail
  }
  unlink(ScratchPath().c_str());
  return 0;
}
