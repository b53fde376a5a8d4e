// Arbitrary bytes as a billing file: read line by line with ReadLine, then
// bill by bill with ReadNextBill (looking at the page buffer as the bill view
// does, and walking each bill's lines as the writer does), back again bill by bill with ReadPreviousBill, searched with FindText
// for a piece of one of its lines, listed as --list lists it, then appended to
// with OpenAppend. Each result is checked against a plain model of the file's
// lines written here from the rules (the file's line end is an LF when its
// first CR or LF is an LF, else a CR; that byte ends a line, an LF right
// after a CR belongs to the line end, the first 26 ends the file, 255
// characters kept); a mismatch traps.
// No error may occur on the way.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bills/bill_reader.h"
#include "fuzz/fuzz_target.h"
#include "platform/runtime/runtime.h"
#include "platform/files/text_file.h"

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
  std::uint8_t lineEnd = 13;
  for (std::size_t i = 0; i < size && data[i] != 26; ++i) {
    if (data[i] == 13 || data[i] == 10) {
      lineEnd = data[i];
      break;
    }
  }
  std::vector<std::string> lines;
  std::string line;
  bool pending = false;
  for (std::size_t i = 0; i < size && data[i] != 26; ++i) {
    if (data[i] == lineEnd) {
      lines.push_back(line);
      line.clear();
      pending = false;
      if (lineEnd == 13 && i + 1 < size && data[i + 1] == 10) ++i;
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
  Check(!OpenRead(file).Failed());
  ShortString<255> text;
  std::size_t count = 0;
  while (!AtEnd(file)) {
    Check(!ReadLine(file, text).Failed());
    Check(count < expected.size() && text.view() == expected[count]);
    ++count;
  }
  Check(!IoResultOf(file).Failed() && count == expected.size());
  Check(!CloseText(file).Failed());
}

using Range = std::pair<std::int64_t, std::int64_t>;

// What the view, the printer and the save file may look at of the current bill.
void CheckBuffer(BillReader& reader, const std::vector<std::string>& expected) {
  for (std::int64_t k = reader.BillFirst() - 1; k <= reader.BillFirst() + 17; ++k) {
    bool held = k >= reader.BillFirst() && k < reader.NextLine();
    std::string columns =
        held ? Columns(expected[static_cast<std::size_t>(k - 1)]) : std::string(80, '\0');
    for (int column = 1; column <= 80; ++column) {
      Check(reader.PageBuffer(column, k) ==
            static_cast<std::uint8_t>(columns[static_cast<std::size_t>(column - 1)]));
    }
  }
}

// The walk through the current bill that the writer takes: each of its
// lines in turn, with the columns the model gives it.
void CheckWalk(BillReader& reader, const std::vector<std::string>& expected) {
  std::int64_t k = reader.BillFirst();
  Check(reader.VisitBillLines([&](const LineRun& run) {
    for (std::size_t i = 0; i < run.count; ++i, ++k) {
      Check(k < reader.BillEnd() && run.ends[i] >= run.starts[i]);
      const std::string columns(reinterpret_cast<const char*>(run.bytes) + run.starts[i],
                                std::min<std::size_t>(run.ends[i] - run.starts[i], 80));
      Check(columns == expected[static_cast<std::size_t>(k - 1)].substr(0, 80));
    }
    return true;
  }));
  Check(k == reader.BillEnd());
}

std::vector<Range> CheckBills(BillReader& reader, const std::vector<std::string>& expected) {
  reader.Start(ScratchPath());
  Check(!IoResultOf(reader.BillingFile).Failed());
  std::vector<Range> bills;
  std::int64_t nextFirst = 1;
  const auto lineCount = static_cast<std::int64_t>(expected.size());
  while (!reader.AtEnd()) {
    reader.ReadingBill = true;
    reader.ReadNextBill();
    Check(!reader.ReadingBill);
    Check(reader.BillFirst() == nextFirst && reader.NextLine() - 1 <= lineCount);
    Check(reader.BillEnd() >= reader.BillFirst() && reader.BillEnd() == reader.NextLine() - 1);
    // The bill runs up to the next marker, or to the line before the file's last.
    for (std::int64_t k = reader.BillFirst() + 1; k < reader.BillEnd(); ++k) {
      const std::string columns = Columns(expected[static_cast<std::size_t>(k - 1)]);
      Check(columns[0] != '\0' && columns[1] != '\0');
    }
    CheckBuffer(reader, expected);
    CheckWalk(reader, expected);
    bills.emplace_back(reader.BillFirst(), reader.BillEnd());
    nextFirst = reader.BillEnd();
  }
  Check(reader.NextLine() - 1 == lineCount);
  // Back to the first bill, each one as it was on the way forward.
  for (std::size_t b = bills.size(); b-- > 1;) {
    Check(reader.ReadPreviousBill());
    Check(reader.BillFirst() == bills[b - 1].first && reader.BillEnd() == bills[b - 1].second);
    CheckBuffer(reader, expected);
  }
  Check(bills.empty() || !reader.ReadPreviousBill());
  return bills;
}

// Whether the non-NUL characters of columns 1 to 80 of line hold text, letters either case
// (a to z, and code page 437's ä ö ü é å æ ñ ç σ φ).
bool Holds(const std::string& line, const std::string& text) {
  auto fold = [](char c) {
    static constexpr unsigned char Pairs[][2] = {{0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A},
                                                 {0x82, 0x90}, {0x86, 0x8F}, {0x91, 0x92},
                                                 {0xA4, 0xA5}, {0x87, 0x80}, {0xE5, 0xE4},
                                                 {0xED, 0xE8}};
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
    for (const auto& pair : Pairs) {
      if (static_cast<unsigned char>(c) == pair[1]) return static_cast<char>(pair[0]);
    }
    return c;
  };
  std::string columns;
  for (char c : line.substr(0, 80)) {
    if (c != '\0') columns += fold(c);
  }
  std::string wanted;
  for (char c : text) wanted += fold(c);
  return columns.find(wanted) != std::string::npos;
}

// From the first bill, a text taken from the data: the bill found (or none)
// must be the first after the current one, round the file to the current
// one last, that holds it.
void CheckFind(BillReader& reader, const std::vector<std::string>& expected,
               const std::vector<Range>& bills, const std::uint8_t* data, std::size_t size) {
  if (bills.size() < 2 || size < 4) return;
  std::size_t length = 1 + data[0] % 6;
  std::size_t at = data[1] % (size - 1);
  std::string text(reinterpret_cast<const char*>(data) + at, std::min(length, size - at));
  if (text.find_first_of(std::string("\0\r\x1a", 3)) != std::string::npos) return;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return;
  std::size_t expectedBill = bills.size();
  std::int64_t expectedLine = 0;
  for (std::size_t step = 1; step <= bills.size() && expectedBill == bills.size(); ++step) {
    const Range& bill = bills[step % bills.size()];
    for (std::int64_t k = bill.first; k < bill.second; ++k) {
      if (Holds(expected[static_cast<std::size_t>(k - 1)], text)) {
        expectedBill = step % bills.size();
        expectedLine = k;
        break;
      }
    }
  }
  std::int64_t line = 0;
  FindOutcome outcome = reader.FindText(text, line);
  if (expectedBill == bills.size()) {
    Check(outcome == FindOutcome::NotFound && reader.BillFirst() == bills[0].first);
  } else {
    Check(outcome == FindOutcome::Found && line == expectedLine);
    Check(reader.BillFirst() == bills[expectedBill].first &&
          reader.BillEnd() == bills[expectedBill].second);
  }
}

// --list's pass: every bill but one that runs to the file's end, with its
// first line's columns and its line count; the bill loop goes on from there
// to the same bills as before.
void CheckList(const std::vector<std::string>& expected, const std::vector<Range>& bills) {
  BillReader reader;
  reader.Start(ScratchPath());
  Check(!IoResultOf(reader.BillingFile).Failed());
  std::size_t listed = 0;
  const std::int64_t count =
      reader.ListBillsOnward([&](const std::uint8_t* columns, std::int64_t lines, std::uint64_t) {
        Check(listed < bills.size());
        const Range& bill = bills[listed++];
        Check(lines == bill.second - bill.first);
        Check(std::string(reinterpret_cast<const char*>(columns), 80) ==
              Columns(expected[static_cast<std::size_t>(bill.first - 1)]));
        return true;
      });
  Check(count == static_cast<std::int64_t>(listed) && listed + 1 >= bills.size());
  for (std::size_t b = listed; b < bills.size(); ++b) {
    Check(!reader.AtEnd());
    reader.ReadingBill = true;
    reader.ReadNextBill();
    Check(reader.BillFirst() == bills[b].first && reader.BillEnd() == bills[b].second);
  }
  Check(reader.AtEnd());
  Check(!CloseText(reader.BillingFile).Failed());
}

// OpenAppend cuts the first 26 of the last 128 bytes with all after it.
void CheckAppend(const std::uint8_t* data, std::size_t size) {
  std::string before(reinterpret_cast<const char*>(data), size);
  std::size_t tail = size > 128 ? size - 128 : 0;
  std::size_t cut = before.find('\x1a', tail);
  if (cut != std::string::npos) before.resize(cut);
  TextFile file;
  BindName(file, ScratchPath());
  Check(!OpenAppend(file).Failed());
  Check(!WriteText(file, "XY").Failed());
  Check(!WriteLineEnd(file).Failed());
  Check(!CloseText(file).Failed());
  Check(ReadScratch() == before + "XY\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CaptureExitsForTesting(true);
  WriteScratch(data, size);
  std::vector<std::string> lines = ModelLines(data, size);
  try {
    CheckReadLine(lines);
    BillReader reader;
    std::vector<Range> bills = CheckBills(reader, lines);
    CheckFind(reader, lines, bills, data, size);
    Check(!CloseText(reader.BillingFile).Failed());
    CheckList(lines, bills);
    CheckAppend(data, size);
  } catch (const ProgramExit&) {
    Check(false);  // no input may make reading or appending fail
  }
  unlink(ScratchPath().c_str());
  return 0;
}
