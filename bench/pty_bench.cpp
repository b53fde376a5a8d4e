// The program against less in a pseudo-terminal of 80 x 25 (C.UTF-8), in
// one run. rebill opens NAME.BLL given as its argument, less -f the same
// bills in UTF-8 (NAME.TXT, pty_bills.h), so that both draw the same
// characters; a floor program (pty_floor.cpp), which answers each key with
// one write of a reply of about the same size, runs beside them, so that
// the table shows how far each program is from what the terminal itself
// costs. Every step is one key (or one typed find) followed by a wait for
// the screen that step must show, read back through libvterm and compared
// with the file's own lines; its time runs from the key written to the read
// after which that screen stood. Steps go in turns, one by one: a rebill
// step, a less step, a floor step. Screen positions are libvterm's, counted
// from 0: rebill's view is rows 3 to 19 from column 3, its command field at
// (23, 14); less shows 24 lines from row 0 and its prompt on row 24.
//
// Files (made once in the data folder, pty_bills.h): GEN, about 1 GB
// (REBILL_BENCH_MB) of bills of 20 to 60 lines; LONG, two bills of 5,000
// lines; HUGE, one bill of 10,000,000 lines; SPARSE1, SPARSE4 and SPARSE64,
// sparse files of 1, 4 and 64 GB with a bill at each end, for End and Home
// (which also go through GEN, whose bytes are all lines).
//
// Down also runs on terminals without left and right margins (xterm's kind
// that does not answer the margins question, GNU screen's, tmux's), where
// each of rebill's steps is set against the byte floor of an exact repaint
// of it (byte_floor.h), worked out from the screens before and after it.
//
// Usage:
//   pty_bench measure REBILL FLOOR DATA_FOLDER TABLE_FILE STEPS TITLE
//   pty_bench callgrind REBILL DATA_FOLDER TABLE_FILE DOWNS
// "measure" writes the timing table under the heading TITLE; "callgrind"
// counts the instructions of DOWNS Downs (j in less) in the 5,000-line bill
// under valgrind, as the count of a run with them less that of a run
// without. Both write a Markdown section to TABLE_FILE and standard output.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/billing_file.h"
#include "bench/pty_bills.h"
#include "bench/pty_terminal.h"
#include "platform/runtime/cp437.h"

namespace {

using namespace std::chrono_literals;
using pty_bills::Model;
using pty_bills::Shape;
using pty_terminal::Program;

const std::string Less = "/usr/bin/less";
const std::string Valgrind = "/usr/bin/valgrind";

constexpr auto StepDeadline = 20s;
constexpr auto StartDeadline = 20s;
constexpr auto HugeStartDeadline = 180s;
constexpr int WarmSteps = 10;
constexpr int StartRounds = 20;
constexpr int HugeStartRounds = 20;
constexpr int FindDistance = 10;  // bills from one find's bill to the next's

// rebill's view: 17 rows of 77 characters from (3, 1), the main window's
// whole width; the command field.
constexpr int ViewRow = 3, ViewColumn = 1, ViewRows = 17, ViewWidth = 77;
constexpr int CommandRow = 23, CommandColumn = 14;
// less: 24 lines from row 0, the prompt on row 24.
constexpr int LessRows = 24;

// The terminal a kind of step runs in: its TERM, whether it answers the
// question for left and right margins as one that has them, whether its
// erase takes the pen's colours and it repeats a glyph (terminfo's bce and
// rep), and whether rebill's steps are set against the byte floor of an
// exact repaint (byte_floor.h), the view's rows being the scroll region.
struct TerminalKind {
  TerminalKind(const char* t) : term(t) {}  // NOLINT: a TERM alone is the usual terminal
  TerminalKind(const char* t, bool m, bool xterms, bool floor)
      : term(t), margins(m), backColourErase(xterms), repeat(xterms), byteFloor(floor) {}
  std::string term;
  bool margins = true;
  bool backColourErase = true;
  bool repeat = true;
  bool byteFloor = false;
};

Shape GenShape() { return {"GEN", 20, 60, 0, bench::WantedBytes()}; }
Shape LongShape() { return {"LONG", 5000, 5000, 2, 0}; }
Shape HugeShape() { return {"HUGE", 10'000'000, 10'000'000, 1, 0}; }

// ---- what the screens must show ---------------------------------------------------

// Row text as rebill's view shows a line: the shown bytes (32 to 126 and
// from 128 on), from the first, cut or filled to the view's width.
std::u32string RebillRow(const std::string& line) {
  std::u32string row;
  for (char c : line) {
    const auto ch = static_cast<std::uint8_t>(c);
    if (ch < 32 || ch == 127) continue;
    if (row.size() < ViewWidth) row.push_back(UnicodeFromCp437(ch));
  }
  row.resize(ViewWidth, U' ');
  return row;
}

// Row text as less shows a line of the UTF-8 copy: control bytes in caret
// notation, the rest as its glyph, filled to the terminal's width.
std::u32string LessRow(const std::string& line) {
  std::u32string row;
  for (char c : line) {
    const auto ch = static_cast<std::uint8_t>(c);
    if (ch < 32 || ch == 127) {
      row.push_back(U'^');
      row.push_back(ch == 127 ? U'?' : static_cast<char32_t>(ch + 64));
    } else {
      row.push_back(UnicodeFromCp437(ch));
    }
  }
  row.resize(pty_terminal::Columns, U' ');
  return row;
}

std::u32string Ascii(const std::string& text) { return std::u32string(text.begin(), text.end()); }

// rebill's view of bill b from line top (the model's line numbers), the
// command field waiting with the cursor on it.
bool RebillShows(const Program& p, const Model& m, std::size_t b, std::int64_t top) {
  const VTermPos cursor = p.Cursor();
  if (!p.CursorVisible() || cursor.row != CommandRow || cursor.col != CommandColumn ||
      p.At(CommandRow, CommandColumn) != U'\u2591') {
    return false;
  }
  const std::int64_t end = m.BillEnd(b);
  // The last row first: it is written last.
  for (int r = ViewRows - 1; r >= 0; --r) {
    const std::int64_t k = top + r;
    const std::u32string row = k < end ? RebillRow(m.lines.at(static_cast<std::size_t>(k)))
                                       : std::u32string(ViewWidth, U' ');
    if (!p.RowShows(ViewRow + r, ViewColumn, row)) return false;
  }
  return true;
}

// Where rebill shows bill b from line `line`: as far down as scrolling goes.
std::int64_t RebillTop(const Model& m, std::size_t b, std::int64_t line) {
  return std::max(m.billStarts[b], std::min(line, m.BillEnd(b) - ViewRows));
}

// less showing the lines from top, its prompt (":", or the file's name on
// the first screen) below them.
bool LessShows(const Program& p, const Model& m, std::int64_t top, const std::string& prompt) {
  if (!p.RowShows(LessRows, 0, Ascii(prompt))) return false;
  if (prompt == ":" && p.At(LessRows, 1) != U' ') return false;
  for (int r = LessRows - 1; r >= 0; --r) {
    if (!p.RowShows(r, 0, LessRow(m.lines.at(static_cast<std::size_t>(top + r))))) return false;
  }
  return true;
}

std::string FloorKey(long n) {
  char text[32];
  std::snprintf(text, sizeof text, "KEY %07ld", n);
  return text;
}

// ---- the three programs of a step kind ----------------------------------------------

struct Samples {
  std::vector<double> ms;
  std::vector<double> bytes;
  long peakKb = 0;
};

// One program taking part in a kind of step: how it starts, what its step k
// types and what the screen shows after it (k = -1: its first screen).
struct Side {
  std::string what;
  std::vector<std::string> argv;
  std::function<void(Program&, int)> press;
  std::function<bool(const Program&, int)> shows;
  std::function<void(Program&)> setUp;  // after the first screen, before any step (may be empty)
  std::chrono::milliseconds startDeadline = StartDeadline;
};

[[noreturn]] void Fail(const std::string& what, const Program& p) {
  throw std::runtime_error(what + "; the screen:\n" + p.Dump());
}

// A side running: its program, and the byte count at its last step's key,
// so that what arrives after a step's screen stood still counts for it.
class Running {
 public:
  Running(const Side& side, const std::string& folder, const TerminalKind& terminal)
      : side_(side), program_(side.argv, folder, terminal.term, terminal.margins) {
    kind_.backColourErase = terminal.backColourErase;
    kind_.repeat = terminal.repeat;
    kind_.regionTop = ViewRow;
    kind_.regionBottom = ViewRow + ViewRows - 1;
    if (!program_.WaitFor([&](const Program& p) { return side_.shows(p, -1); },
                          side.startDeadline)) {
      Fail(side_.what + ": no first screen", program_);
    }
    if (side_.setUp) side_.setUp(program_);
  }

  // Step k: its time goes to ms, its bytes to bytes and the byte floor of
  // an exact repaint of it to floors once the next step or Settle starts
  // (any may be null).
  void Step(int k, std::vector<double>* ms, std::vector<double>* bytes,
            std::vector<double>* floors = nullptr) {
    Settle();
    if (floors != nullptr) before_ = program_.Snapshot();
    side_.press(program_, k);
    if (!program_.WaitFor([&](const Program& p) { return side_.shows(p, k); }, StepDeadline)) {
      Fail(side_.what + ": step " + std::to_string(k) + " showed no screen of its own", program_);
    }
    if (ms != nullptr) ms->push_back(program_.MsSinceKey());
    bytesInto_ = bytes;
    floorsInto_ = floors;
  }

  // Takes in what is left of the last step's output and closes its byte count.
  void Settle() {
    program_.Drain();
    if (bytesInto_ != nullptr)
      bytesInto_->push_back(static_cast<double>(program_.BytesRead() - mark_));
    if (floorsInto_ != nullptr)
      floorsInto_->push_back(
          static_cast<double>(byte_floor::FewestBytes(kind_, before_, program_.Snapshot())));
    bytesInto_ = nullptr;
    floorsInto_ = nullptr;
    mark_ = program_.BytesRead();
  }

  Program& program() { return program_; }

 private:
  const Side& side_;
  Program program_;
  std::uint64_t mark_ = 0;
  std::vector<double>* bytesInto_ = nullptr;
  std::vector<double>* floorsInto_ = nullptr;
  byte_floor::Kind kind_;
  byte_floor::Screen before_;
};

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// The value at fraction q of the sorted samples (nearest rank).
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t half = v.size() / 2;
  return v.size() % 2 != 0 ? v[half] : (v[half - 1] + v[half]) / 2;
}

struct KindResult {
  Samples rebill, less, floor;
  std::vector<double> exactFloor;  // rebill's steps: the byte floor of an exact repaint of each
};

// The floor program answering with replies of about `bytes` bytes; press types its keys.
Side FloorSide(const std::string& floorProgram, double bytes,
               std::function<void(Program&, int)> press) {
  return {"the floor program",
          {floorProgram, std::to_string(std::max(16L, std::lround(bytes)))},
          std::move(press),
          [](const Program& p, int k) { return p.RowShows(0, 0, Ascii(FloorKey(k + 1))); },
          {}};
}

// Runs a kind of step: rebill and less start and take WarmSteps steps in
// turns (not counted: their bytes size the floor's reply), then the floor
// starts, and the three take `steps` steps in turns.
KindResult RunKind(const Side& rebill, const Side& less,
                   const std::function<void(Program&, int)>& floorPress, const std::string& folder,
                   const std::string& floorProgram, const TerminalKind& term, int steps) {
  KindResult result;
  Running r(rebill, folder, term);
  Running l(less, folder, term);
  std::vector<double> warmBytes;
  for (int k = 0; k < WarmSteps; ++k) {
    r.Step(k, nullptr, &warmBytes);
    l.Step(k, nullptr, &warmBytes);
  }
  r.Settle();
  l.Settle();
  const Side floor = FloorSide(floorProgram, Mean(warmBytes), floorPress);
  Running f(floor, folder, term);
  for (int k = 0; k < steps; ++k) {
    r.Step(WarmSteps + k, &result.rebill.ms, &result.rebill.bytes,
           term.byteFloor ? &result.exactFloor : nullptr);
    l.Step(WarmSteps + k, &result.less.ms, &result.less.bytes);
    f.Step(k, &result.floor.ms, &result.floor.bytes);
  }
  for (Running* run : {&r, &l, &f}) run->Settle();
  result.rebill.peakKb = r.program().PeakKilobytes();
  result.less.peakKb = l.program().PeakKilobytes();
  result.floor.peakKb = f.program().PeakKilobytes();
  return result;
}

// One start of side: the time to its first screen, its bytes, its peak memory.
void RunStart(const Side& side, const std::string& folder, Samples& into) {
  Running run(side, folder, "xterm-256color");
  into.ms.push_back(run.program().MsSinceStart());
  run.program().Drain();
  into.bytes.push_back(static_cast<double>(run.program().BytesRead()));
  into.peakKb = std::max(into.peakKb, run.program().PeakKilobytes());
}

// Starts rebill, less and (with floorProgram) the floor `rounds` times in
// turns, the floor's first screen the size of the two programs' first ones.
KindResult RunStarts(const Side& rebill, const Side& less, const std::string& floorProgram,
                     const std::string& folder, int rounds) {
  KindResult result;
  for (int round = 0; round < rounds; ++round) {
    RunStart(rebill, folder, result.rebill);
    RunStart(less, folder, result.less);
    if (!floorProgram.empty()) {
      RunStart(
          FloorSide(floorProgram, (Mean(result.rebill.bytes) + Mean(result.less.bytes)) / 2, {}),
          folder, result.floor);
    }
  }
  return result;
}

// ---- the sides ------------------------------------------------------------------------

std::function<void(Program&, int)> Typing(const std::string& bytes) {
  return [bytes](Program& p, int) { p.Type(bytes); };
}

std::function<void(Program&, int)> Pressing(VTermKey key) {
  return [key](Program& p, int) { p.Press(key); };
}

// How long the first screen of NAME may take: rebill reads a bill whole
// before it shows it.
std::chrono::milliseconds StartDeadlineOf(const std::string& name) {
  return name == HugeShape().name ? HugeStartDeadline : StartDeadline;
}

// rebill on NAME: its first bill from the top, and after step k the bill and line `where` gives.
Side RebillOn(const std::string& rebill, const std::string& name, std::shared_ptr<const Model> m,
              std::function<void(Program&, int)> press,
              std::function<std::pair<std::size_t, std::int64_t>(int)> where) {
  return {"rebill " + name, {rebill, name}, std::move(press),
          [m, where](const Program& p, int k) {
            if (k < 0) return RebillShows(p, *m, 0, m->billStarts[0]);
            const auto [b, top] = where(k);
            return RebillShows(p, *m, b, top);
          },
          {},
          StartDeadlineOf(name)};
}

// less -f on NAME.TXT: its first page, and after step k the page from the line `top` gives.
Side LessOn(const std::string& name, std::shared_ptr<const Model> m,
            std::function<void(Program&, int)> press, std::function<std::int64_t(int)> top) {
  const std::string file = name + ".TXT";
  return {"less " + file,
          {Less, "-f", file},
          std::move(press),
          [m, top, file](const Program& p, int k) {
            return k < 0 ? LessShows(p, *m, 0, file) : LessShows(p, *m, top(k), ":");
          },
          {},
          StartDeadlineOf(name)};
}

// The keys of rebill's find of bill b: F3, the text (30 characters, which
// push out whatever the field held), Enter.
std::string RebillFind(Program& p, std::size_t b) {
  return p.KeyBytes(static_cast<VTermKey>(VTERM_KEY_FUNCTION(3))) + pty_bills::FindText(b) + "\r";
}
std::string LessFind(std::size_t b) {
  std::string keys = "/";
  keys += pty_bills::FindText(b);
  keys += '\r';
  return keys;
}

// Waits in a set-up for what it typed to show.
void AwaitSetUp(Program& p, const std::string& what,
                const std::function<bool(const Program&)>& shows) {
  if (!p.WaitFor(shows, StepDeadline)) Fail(what + ": the set-up showed no screen of its own", p);
}

// ---- End and Home on sparse files, and leaving ----------------------------------------

// The sparse files: SPARSE1, SPARSE4 and SPARSE64 of 1, 4 and 64 GB, a
// bill of SparseBillLines lines at each end and a hole of NULs between (one
// line of gigabytes, a bill of its own in rebill's reading). NAME.BLL for
// rebill, NAME.TXT for less with the same lines but for the bills' marks.
constexpr int SparseBillLines = 30;
constexpr int SparseGigabytes[] = {1, 4, 64};

std::string SparseName(int gigabytes) { return "SPARSE" + std::to_string(gigabytes); }

// Line k (1-based) of the first or the last bill, as shown from its fourth character.
std::string SparseLine(bool last, int k) {
  const std::string which = last ? "LAST" : "FIRST";
  if (k == 1) return which + " BILL HEAD";
  return (last ? "last" : "first") + std::string(" bill, line ") + (k < 10 ? "0" : "") +
         std::to_string(k);
}

void MakeSparseFiles(const std::string& folder) {
  for (int gigabytes : SparseGigabytes) {
    const std::uint64_t size = std::uint64_t(gigabytes) << 30;
    for (const bool forLess : {false, true}) {
      const std::string path = folder + "/" + SparseName(gigabytes) + (forLess ? ".TXT" : ".BLL");
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size) continue;
      const std::string end = forLess ? "\n" : "\r\n";
      const std::string mark = forLess ? "" : std::string("\f\0", 2);
      std::string head, tail = end;
      for (int k = 1; k <= SparseBillLines; ++k) {
        head += (k == 1 ? mark : "") + "   " + SparseLine(false, k) + end;
        tail += (k == 1 ? mark : "") + "   " + SparseLine(true, k) + end;
      }
      head += mark + "   SECOND BILL" + end;
      tail += (forLess ? "" : std::string(1, '\0')) + "   END OF RUN" + end;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 ||
          pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
          pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) !=
              static_cast<ssize_t>(tail.size()) ||
          ::close(fd) != 0) {
        throw std::runtime_error("cannot write " + path);
      }
    }
  }
}

// rebill's view from the first or the last bill's first line, the command field waiting.
bool RebillShowsSparse(const Program& p, bool last) {
  const VTermPos cursor = p.Cursor();
  if (!p.CursorVisible() || cursor.row != CommandRow || cursor.col != CommandColumn) return false;
  return p.RowShows(ViewRow + ViewRows - 1, ViewColumn, Ascii("   " + SparseLine(last, ViewRows))) &&
         p.RowShows(ViewRow, ViewColumn, Ascii("   " + SparseLine(last, 1)));
}

// less's page of the file's first lines, or of its last ones.
bool LessShowsSparse(const Program& p, bool last) {
  if (!last) {
    return p.RowShows(LessRows - 1, 0, Ascii("   " + SparseLine(false, LessRows))) &&
           p.RowShows(0, 0, Ascii("   " + SparseLine(false, 1)));
  }
  return p.RowShows(LessRows - 1, 0, Ascii("   END OF RUN")) &&
         p.RowShows(0, 0, Ascii("   " + SparseLine(true, SparseBillLines - LessRows + 2)));
}

// End then Home, in turns (G then g in less, with -n: no line numbers, which
// less would count through the file's gigabytes), in the sparse file of that size.
KindResult EndAndHome(const std::string& rebill, const std::string& floorProgram,
                      const std::string& folder, int gigabytes, int steps) {
  const std::string name = SparseName(gigabytes);
  auto key = [](int k) { return k % 2 == 0 ? VTERM_KEY_END : VTERM_KEY_HOME; };
  const Side r{"rebill " + name,
               {rebill, name},
               [key](Program& p, int k) { p.Press(key(k)); },
               [](const Program& p, int k) { return RebillShowsSparse(p, k >= 0 && k % 2 == 0); },
               {}};
  const Side l{"less " + name + ".TXT",
               {Less, "-f", "-n", name + ".TXT"},
               [](Program& p, int k) { p.Type(k % 2 == 0 ? "G" : "g"); },
               [](const Program& p, int k) { return LessShowsSparse(p, k >= 0 && k % 2 == 0); },
               {}};
  return RunKind(r, l, [key](Program& p, int k) { p.Press(key(k)); }, folder, floorProgram,
                 "xterm-256color", steps);
}

// rebill's view of GEN's last bill, the command field waiting: its account
// line (the bill's third, inside its frame) on the view's third row, of a bill other than the
// first (its number is the count of the bills, which only a read through
// the file tells).
bool RebillShowsLastOfGen(const Program& p) {
  const VTermPos cursor = p.Cursor();
  if (!p.CursorVisible() || cursor.row != CommandRow || cursor.col != CommandColumn) return false;
  const int at = ViewColumn + 5;  // after the frame's left side
  if (!p.RowShows(ViewRow + 2, at, Ascii("ACCOUNT "))) return false;
  return !p.RowShows(ViewRow + 2, at, Ascii(pty_bills::FindText(0)));
}

// End then Home, in turns (G then g in less, with -n), in GEN, a file of
// about 1 GB of bills with no hole: the last bill, the first.
KindResult EndAndHomeDense(const std::string& rebill, const std::string& floorProgram,
                           const std::string& folder, const std::shared_ptr<const Model>& gen,
                           int steps) {
  auto key = [](int k) { return k % 2 == 0 ? VTERM_KEY_END : VTERM_KEY_HOME; };
  const std::u32string lastLine = LessRow(std::string("\0   END OF RUN", 14));
  const Side r{"rebill GEN",
               {rebill, "GEN"},
               [key](Program& p, int k) { p.Press(key(k)); },
               [gen](const Program& p, int k) {
                 return k >= 0 && k % 2 == 0 ? RebillShowsLastOfGen(p)
                                             : RebillShows(p, *gen, 0, gen->billStarts[0]);
               },
               {}};
  const Side l{"less GEN.TXT",
               {Less, "-f", "-n", "GEN.TXT"},
               [](Program& p, int k) { p.Type(k % 2 == 0 ? "G" : "g"); },
               [gen, lastLine](const Program& p, int k) {
                 if (k >= 0 && k % 2 == 0) return p.RowShows(LessRows - 1, 0, lastLine);
                 return LessShows(p, *gen, 0, k < 0 ? "GEN.TXT" : ":");
               },
               {}};
  return RunKind(r, l, [key](Program& p, int k) { p.Press(key(k)); }, folder, floorProgram,
                 "xterm-256color", steps);
}

// Leaving from the first screen: Esc in rebill, q in less, from the key to
// the program's end, `rounds` times each in turns.
KindResult Leaving(const Side& rebill, const Side& less, const std::string& folder, int rounds) {
  KindResult result;
  auto leave = [&](const Side& side, const std::string& key, Samples& into) {
    Running run(side, folder, "xterm-256color");
    run.program().Drain();
    const auto start = pty_terminal::Clock::now();
    run.program().Type(key);
    if (!run.program().WaitForExit(StepDeadline)) Fail(side.what + ": did not end", run.program());
    into.ms.push_back(
        std::chrono::duration<double, std::milli>(pty_terminal::Clock::now() - start).count());
  };
  for (int round = 0; round < rounds; ++round) {
    leave(rebill, "\033", result.rebill);
    leave(less, "q", result.less);
  }
  return result;
}

// ---- the table -------------------------------------------------------------------------

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string WithThousands(long long v) {
  std::string digits = std::to_string(v), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Ratio(double rebill, double less) { return less > 0 ? Fixed(rebill / less, 2) : "-"; }

class Table {
 public:
  // A row of times: less, rebill, their ratio, the floor and each beyond it.
  void Times(const std::string& step, double less, double rebill, std::optional<double> floor) {
    auto ms = [](double v) { return Fixed(v, 3) + " ms"; };
    rows_.push_back({step, ms(less), ms(rebill), Ratio(rebill, less), floor ? ms(*floor) : "-",
                     floor ? ms(less - *floor) : "-", floor ? ms(rebill - *floor) : "-"});
  }
  void TimesOf(const std::string& step, const Samples& less, const Samples& rebill,
               const Samples* floor) {
    Times(step + ", median", Median(less.ms), Median(rebill.ms),
          floor ? std::optional(Median(floor->ms)) : std::nullopt);
    Times(step + ", p90", Quantile(less.ms, 0.9), Quantile(rebill.ms, 0.9),
          floor ? std::optional(Quantile(floor->ms, 0.9)) : std::nullopt);
  }
  void Bytes(const std::string& step, const KindResult& k) {
    rows_.push_back({step, Fixed(Mean(k.less.bytes), 1), Fixed(Mean(k.rebill.bytes), 1),
                     Ratio(Mean(k.rebill.bytes), Mean(k.less.bytes)),
                     k.floor.bytes.empty() ? "-" : Fixed(Mean(k.floor.bytes), 1), "-", "-"});
  }
  void Memory(const std::string& step, long lessKb, long rebillKb) {
    auto mb = [](long kb) { return Fixed(static_cast<double>(kb) / 1024.0, 1) + " MB"; };
    rows_.push_back({step, mb(lessKb), mb(rebillKb),
                     Ratio(static_cast<double>(rebillKb), static_cast<double>(lessKb)), "-", "-",
                     "-"});
  }
  std::string Markdown() const {
    std::ostringstream out;
    out << "| step | less | rebill | ratio | floor | less - floor | rebill - floor |\n"
        << "|---|---|---|---|---|---|---|\n";
    for (const auto& r : rows_) {
      out << "|";
      for (const std::string& cell : r) out << " " << cell << " |";
      out << "\n";
    }
    return out.str();
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

void Publish(const std::string& text, const std::string& path) {
  std::fputs(text.c_str(), stdout);
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

int AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// ---- the runs -------------------------------------------------------------------------

void Measure(const std::string& rebill, const std::string& floorProgram, const std::string& folder,
             const std::string& tablePath, int steps, const std::string& title) {
  const int counted = WarmSteps + steps;
  // GEN's model covers the farthest step: finds go FindDistance bills a step.
  // The long bills' models hold the lines the Down steps reach (the
  // benchmark's own memory is kept small: every start forks it).
  const std::int64_t downLines = counted + LessRows + 1;
  const auto gen = std::make_shared<const Model>(pty_bills::ModelOf(
      GenShape(), FindDistance * (counted + 2), std::numeric_limits<std::int64_t>::max()));
  const auto longBill =
      std::make_shared<const Model>(pty_bills::ModelOf(LongShape(), 1, downLines));
  const auto huge = std::make_shared<const Model>(pty_bills::ModelOf(HugeShape(), 1, downLines));
  if (static_cast<int>(gen->billStarts.size()) < FindDistance * (counted + 2)) {
    throw std::runtime_error(
        "GEN.BLL holds too few bills for the steps (REBILL_BENCH_MB too small)");
  }
  const auto fromTop = [](std::int64_t step) { return [step](int k) { return step * (k + 1); }; };

  // Start: the first screen of GEN and of the 10,000,000-line bill.
  const KindResult starts =
      RunStarts(RebillOn(rebill, "GEN", gen, {}, {}), LessOn("GEN", gen, {}, {}), floorProgram,
                folder, StartRounds);
  const KindResult hugeStarts =
      RunStarts(RebillOn(rebill, "HUGE", huge, {}, {}), LessOn("HUGE", huge, {}, {}), "", folder,
                HugeStartRounds);

  // Next bill against next page.
  const KindResult next = RunKind(RebillOn(rebill, "GEN", gen, Typing("\r"),
                                           [gen](int k) {
                                             const auto b = static_cast<std::size_t>(k + 1);
                                             return std::pair{b, gen->billStarts[b]};
                                           }),
                                  LessOn("GEN", gen, Typing(" "), fromTop(LessRows)), Typing("\r"),
                                  folder, floorProgram, "xterm-256color", steps);

  // Down against j, in the 5,000-line bill and in the 10,000,000-line bill, in both terminals.
  auto down = [&](const std::string& name, const std::shared_ptr<const Model>& m,
                  const TerminalKind& term) {
    return RunKind(RebillOn(rebill, name, m, Pressing(VTERM_KEY_DOWN),
                            [](int k) {
                              return std::pair<std::size_t, std::int64_t>{0, k + 1};
                            }),
                   LessOn(name, m, Typing("j"), fromTop(1)), Pressing(VTERM_KEY_DOWN), folder,
                   floorProgram, term, steps);
  };
  const KindResult downLong = down("LONG", longBill, "xterm-256color");
  const KindResult downHuge = down("HUGE", huge, "xterm-256color");
  const KindResult downLongScreen = down("LONG", longBill, "screen-256color");
  const KindResult downHugeScreen = down("HUGE", huge, "screen-256color");
  // Terminals without left and right margins, rebill against the byte floor:
  // xterm's kind whose terminal does not answer the margins question, GNU
  // screen's and tmux's (neither erases in the pen's colours nor repeats).
  const TerminalKind unmargined[] = {{"xterm-256color", false, true, true},
                                     {"screen-256color", false, false, true},
                                     {"tmux-256color", false, false, true}};
  std::vector<std::pair<std::string, KindResult>> floorRuns;
  for (const TerminalKind& terminal : unmargined) {
    floorRuns.emplace_back("5,000-line bill, TERM=" + terminal.term +
                               (terminal.term == "xterm-256color" ? " without margins" : ""),
                           down("LONG", longBill, terminal));
    floorRuns.emplace_back("10,000,000-line bill, TERM=" + terminal.term +
                               (terminal.term == "xterm-256color" ? " without margins" : ""),
                           down("HUGE", huge, terminal));
  }

  // Find: each step the bill FindDistance bills on.
  auto findTarget = [](int k) { return static_cast<std::size_t>(FindDistance * (k + 1)); };
  const KindResult find = RunKind(
      RebillOn(
          rebill, "GEN", gen,
          [findTarget](Program& p, int k) { p.Type(RebillFind(p, findTarget(k))); },
          [gen, findTarget](int k) {
            const std::size_t b = findTarget(k);
            return std::pair{b, RebillTop(*gen, b, gen->AccountLine(b))};
          }),
      LessOn(
          "GEN", gen, [findTarget](Program& p, int k) { p.Type(LessFind(findTarget(k))); },
          [gen, findTarget](int k) { return gen->AccountLine(findTarget(k)); }),
      [findTarget](Program& p, int k) { p.Type(RebillFind(p, findTarget(k))); }, folder,
      floorProgram, "xterm-256color", steps);

  // PgUp against b, from the bill `far` bills on, found first.
  const std::size_t far = static_cast<std::size_t>(counted + 5);
  Side rebillBack = RebillOn(rebill, "GEN", gen, Pressing(VTERM_KEY_PAGEUP), [gen, far](int k) {
    const std::size_t b = far - static_cast<std::size_t>(k + 1);
    return std::pair{b, gen->billStarts[b]};
  });
  rebillBack.setUp = [gen, far](Program& p) {
    p.Type(RebillFind(p, far));
    AwaitSetUp(p, "rebill GEN", [&](const Program& q) {
      return RebillShows(q, *gen, far, RebillTop(*gen, far, gen->AccountLine(far)));
    });
  };
  Side lessBack = LessOn("GEN", gen, Typing("b"),
                         [gen, far](int k) { return gen->AccountLine(far) - LessRows * (k + 1); });
  lessBack.setUp = [gen, far](Program& p) {
    p.Type(LessFind(far));
    AwaitSetUp(p, "less GEN.TXT",
               [&](const Program& q) { return LessShows(q, *gen, gen->AccountLine(far), ":"); });
  };
  if (gen->AccountLine(far) - LessRows * (counted + 1) < 0)
    throw std::runtime_error("the PgUp steps would reach the file's start");
  const KindResult back = RunKind(rebillBack, lessBack, Pressing(VTERM_KEY_PAGEUP), folder,
                                  floorProgram, "xterm-256color", steps);

  // End and Home in the sparse files; leaving the 10,000,000-line bill and GEN.
  std::vector<KindResult> ends;
  for (int gigabytes : SparseGigabytes)
    ends.push_back(EndAndHome(rebill, floorProgram, folder, gigabytes, steps));
  const KindResult endsDense = EndAndHomeDense(rebill, floorProgram, folder, gen, steps);
  const KindResult leaveHuge =
      Leaving(RebillOn(rebill, "HUGE", huge, {}, {}), LessOn("HUGE", huge, {}, {}), folder,
              HugeStartRounds);
  const KindResult leaveGen = Leaving(RebillOn(rebill, "GEN", gen, {}, {}),
                                      LessOn("GEN", gen, {}, {}), folder, StartRounds);

  Table t;
  t.TimesOf("first screen, GEN (" + WithThousands(bench::SizeOf(folder + "/GEN.BLL") >> 20) +
                " MB of bills), " + std::to_string(StartRounds) + " starts",
            starts.less, starts.rebill, &starts.floor);
  t.TimesOf(
      "first screen, one bill of 10,000,000 lines, " + std::to_string(HugeStartRounds) + " starts",
      hugeStarts.less, hugeStarts.rebill, nullptr);
  t.TimesOf("next bill (Enter) vs next page (Space), GEN", next.less, next.rebill, &next.floor);
  t.TimesOf("Down vs j, 5,000-line bill", downLong.less, downLong.rebill, &downLong.floor);
  t.TimesOf("Down vs j, 10,000,000-line bill", downHuge.less, downHuge.rebill, &downHuge.floor);
  t.TimesOf("find (F3, 30 characters, Enter vs /, 30 characters, Enter), 10 bills on", find.less,
            find.rebill, &find.floor);
  t.TimesOf("PgUp (bill before) vs b (page before), GEN", back.less, back.rebill, &back.floor);
  t.TimesOf("Down vs j, 5,000-line bill, TERM=screen-256color", downLongScreen.less,
            downLongScreen.rebill, &downLongScreen.floor);
  t.TimesOf("Down vs j, 10,000,000-line bill, TERM=screen-256color", downHugeScreen.less,
            downHugeScreen.rebill, &downHugeScreen.floor);
  for (std::size_t k = 0; k < ends.size(); ++k) {
    t.TimesOf("End and Home in turns vs G and g, " + std::to_string(SparseGigabytes[k]) +
                  " GB sparse file, bills at both ends",
              ends[k].less, ends[k].rebill, &ends[k].floor);
  }
  // In turns, End first: the even steps End's (G's), the odd ones Home's (g's).
  auto turns = [](const Samples& all, int parity) {
    Samples some;
    for (std::size_t k = static_cast<std::size_t>(parity); k < all.ms.size(); k += 2)
      some.ms.push_back(all.ms[k]);
    return some;
  };
  const std::string genSize =
      WithThousands(bench::SizeOf(folder + "/GEN.BLL") >> 20) + " MB of bills, no hole";
  for (const int parity : {0, 1}) {
    const Samples less = turns(endsDense.less, parity), own = turns(endsDense.rebill, parity),
                  floor = turns(endsDense.floor, parity);
    t.TimesOf(std::string(parity == 0 ? "End vs G" : "Home vs g") + " (in turns), GEN (" +
                  genSize + ")",
              less, own, &floor);
  }
  t.TimesOf("leaving (Esc vs q) the 10,000,000-line bill, from the key to the end, " +
                std::to_string(HugeStartRounds) + " runs",
            leaveHuge.less, leaveHuge.rebill, nullptr);
  t.TimesOf("leaving (Esc vs q) GEN, from the key to the end, " + std::to_string(StartRounds) +
                " runs",
            leaveGen.less, leaveGen.rebill, nullptr);
  t.Bytes("bytes of the first screen, GEN (mean)", starts);
  t.Bytes("bytes of the first screen, one bill of 10,000,000 lines (mean)", hugeStarts);
  t.Bytes("bytes per next bill vs next page (mean)", next);
  t.Bytes("bytes per Down vs j, 5,000-line bill (mean)", downLong);
  t.Bytes("bytes per Down vs j, 10,000,000-line bill (mean)", downHuge);
  t.Bytes("bytes per Down vs j, 5,000-line bill, TERM=screen-256color (mean)", downLongScreen);
  t.Bytes("bytes per Down vs j, 10,000,000-line bill, TERM=screen-256color (mean)", downHugeScreen);
  t.Bytes("bytes per find (mean)", find);
  t.Bytes("bytes per PgUp vs b (mean)", back);
  t.Memory("peak RSS (VmHWM), first screen of GEN", starts.less.peakKb, starts.rebill.peakKb);
  t.Memory("peak RSS (VmHWM), after the next-bill, find and PgUp steps in GEN",
           std::max({next.less.peakKb, find.less.peakKb, back.less.peakKb}),
           std::max({next.rebill.peakKb, find.rebill.peakKb, back.rebill.peakKb}));
  t.Memory("peak RSS (VmHWM), after the Down steps in the 5,000-line bill", downLong.less.peakKb,
           downLong.rebill.peakKb);
  t.Memory("peak RSS (VmHWM), first screen of the 10,000,000-line bill", hugeStarts.less.peakKb,
           hugeStarts.rebill.peakKb);
  t.Memory("peak RSS (VmHWM), after the Down steps in the 10,000,000-line bill",
           downHuge.less.peakKb, downHuge.rebill.peakKb);

  std::ostringstream text;
  text << "## " << title << "\n\n"
       << AllowedCores() << " cores allowed; " << steps
       << " steps of each kind for each program after " << WarmSteps
       << " not counted, in turns.\n\n"
       << t.Markdown() << "\n"
       << "Bytes per Down (j in less) on terminals without left and right margins, beside the "
          "byte floor of an exact repaint of each of rebill's steps (the fewest bytes that bring "
          "the terminal from the screen before the key to the screen after it, every cell's "
          "glyph and colours exact: bench/byte_floor.h), means:\n\n"
       << "| Down | less | rebill | floor of an exact repaint | rebill / less | floor / less | "
          "rebill / floor |\n|---|---|---|---|---|---|---|\n";
  for (const auto& [what, run] : floorRuns) {
    const double less = Mean(run.less.bytes), own = Mean(run.rebill.bytes),
                 floor = Mean(run.exactFloor);
    text << "| " << what << " | " << Fixed(less, 1) << " | " << Fixed(own, 1) << " | "
         << Fixed(floor, 1) << " | " << Ratio(own, less) << " | " << Ratio(floor, less) << " | "
         << Ratio(own, floor) << " |\n";
  }
  text << "\n";
  Publish(text.str(), tablePath);
}

// The instruction count of a run under callgrind: the program started on
// the 5,000-line bill, `downs` steps, each waited for, then its quit key.
long long Instructions(const std::vector<std::string>& program, const std::string& folder,
                       const Side& side, int downs, const std::string& quit) {
  const std::string out = folder + "/callgrind.out", log = folder + "/callgrind.log";
  std::vector<std::string> argv{Valgrind, "--tool=callgrind", "--callgrind-out-file=" + out,
                                "--log-file=" + log};
  argv.insert(argv.end(), program.begin(), program.end());
  std::remove(out.c_str());
  {
    Program p(argv, folder, "xterm-256color");
    if (!p.WaitFor([&](const Program& q) { return side.shows(q, -1); }, HugeStartDeadline)) {
      Fail(side.what + " under valgrind: no first screen", p);
    }
    for (int k = 0; k < downs; ++k) {
      side.press(p, k);
      if (!p.WaitFor([&](const Program& q) { return side.shows(q, k); }, HugeStartDeadline)) {
        Fail(side.what + " under valgrind: step " + std::to_string(k) +
                 " showed no screen of its own",
             p);
      }
    }
    p.Type(quit);
    if (!p.WaitForExit(HugeStartDeadline)) Fail(side.what + " under valgrind did not end", p);
  }
  std::ifstream in(out);
  std::string line;
  long long total = -1;
  while (std::getline(in, line)) {
    if (line.rfind("summary:", 0) == 0 || (total < 0 && line.rfind("totals:", 0) == 0)) {
      total = std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  if (total < 0) throw std::runtime_error("no instruction count in " + out + " (see " + log + ")");
  return total;
}

void Callgrind(const std::string& rebill, const std::string& folder, const std::string& tablePath,
               int downs) {
  if (access(Valgrind.c_str(), X_OK) != 0)
    throw std::runtime_error(Valgrind + " is missing (Debian package valgrind)");
  const auto longBill =
      std::make_shared<const Model>(pty_bills::ModelOf(LongShape(), 1, downs + LessRows + 1));
  const Side r = RebillOn(rebill, "LONG", longBill, Pressing(VTERM_KEY_DOWN),
                          [](int k) { return std::pair<std::size_t, std::int64_t>{0, k + 1}; });
  const Side l = LessOn("LONG", longBill, Typing("j"), [](int k) { return std::int64_t{k + 1}; });
  auto perDown = [&](const Side& side, const std::string& quit) {
    const long long none = Instructions(side.argv, folder, side, 0, quit);
    const long long some = Instructions(side.argv, folder, side, downs, quit);
    return static_cast<double>(some - none) / downs;
  };
  const double rebillPerDown = perDown(r, "\033");
  const double lessPerDown = perDown(l, "q");
  std::ostringstream text;
  text << "## Instructions per Down (callgrind)\n\n"
       << "Each program run twice under `valgrind --tool=callgrind` on the 5,000-line bill: once "
          "with "
       << downs
       << " Downs (j in less), each waited for, once with none; the difference of the two counts "
          "(Ir) over "
       << downs << ".\n\n"
       << "| step | less | rebill | ratio |\n|---|---|---|---|\n"
       << "| instructions per Down vs j, 5,000-line bill | "
       << WithThousands(std::llround(lessPerDown)) << " | "
       << WithThousands(std::llround(rebillPerDown)) << " | " << Ratio(rebillPerDown, lessPerDown)
       << " |\n\n";
  Publish(text.str(), tablePath);
}

// The files, made when missing, and read once so that they are in the page cache.
void PrepareFiles(const std::string& folder) {
  mkdir(folder.c_str(), 0755);
  for (const Shape& shape : {GenShape(), LongShape(), HugeShape()}) {
    pty_bills::MakeFiles(shape, folder);
    for (const char* extension : {".BLL", ".TXT"})
      bench::ReadPlainly(folder + "/" + shape.name + extension);
  }
  MakeSparseFiles(folder);
}

std::string Absolute(const char* path) {
  char* absolute = realpath(path, nullptr);
  if (absolute == nullptr)
    throw std::runtime_error(std::string(path) + ": " + std::strerror(errno));
  std::string result = absolute;
  std::free(absolute);
  return result;
}

constexpr const char* Usage =
    "usage: pty_bench measure REBILL FLOOR DATA_FOLDER TABLE_FILE STEPS TITLE\n"
    "       pty_bench callgrind REBILL DATA_FOLDER TABLE_FILE DOWNS\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "measure" && argc == 8) || (mode == "callgrind" && argc == 6))) {
    std::fputs(Usage, stderr);
    return 2;
  }
  try {
    if (access(Less.c_str(), X_OK) != 0)
      throw std::runtime_error(Less + " is missing (Debian package less)");
    // The programs start in the data folder: their paths must not be relative.
    const std::string rebill = Absolute(argv[2]);
    if (mode == "measure") {
      const int steps = std::atoi(argv[6]);
      if (steps <= 0) throw std::runtime_error("STEPS must be a positive number");
      const std::string floor = Absolute(argv[3]);
      PrepareFiles(argv[4]);
      Measure(rebill, floor, Absolute(argv[4]), argv[5], steps, argv[7]);
    } else {
      const int downs = std::atoi(argv[5]);
      if (downs <= 0) throw std::runtime_error("DOWNS must be a positive number");
      PrepareFiles(argv[3]);
      Callgrind(rebill, Absolute(argv[3]), argv[4], downs);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pty_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
