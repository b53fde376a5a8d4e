// The page buffer and the bill reader, as one object: the billing file, the
// bill indices and a view of the file's lines as the page buffer. Lines end
// as the file's first line end says (LineEndOf, text_file.h): at a CR (an LF
// right after it belonging to the line end), or at an LF alone. A line whose
// first or second character is NUL (after the file's first line) starts a new
// bill, and the file's last line never belongs to a bill. Buffer line k
// (1-based, 64-bit) is line k of the file, columns 1 to 80.
//
// No bill's text is kept: the reader knows where the current bill starts and
// ends in the file (offset and line number), and reads the lines it is asked
// for from the file, a block at a time. Memory follows neither the file nor a
// bill's length. Going back a bill searches the file backwards from the
// current bill for the marker line before it; finding a text reads the file
// from the next bill on (backwards: the bills before it first), round to the
// current one, which it searches last.
//
// A file that grows while open is read on as one file: a bill that ran to the
// file's end (its last line being the file's last line then) is read on to
// where a fresh read of the grown file ends it, before anything goes past it.
//
// Every read is checked (IoCheck): a failure, or a file that was cut short,
// replaced, or changed where it had been read, throws ProgramExit, which the
// top of the program turns into the run-time error report for a read failure.
// The long reads (reading a bill, going back, finding) look for Ctrl-C
// between blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bills/line_bytes.h"
#include "platform/runtime/short_string.h"
#include "platform/files/text_file.h"

inline constexpr int PageColumns = 80;

// The start of a line in the billing file: its byte offset and line number.
struct LinePosition {
  std::uint64_t offset = 0;
  std::int64_t line = 1;
};

// How a search for a text ended.
enum class FindOutcome { Found, NotFound, Stopped };

class BillReader {
 public:
  BillReader();
  ~BillReader();
  BillReader(const BillReader&) = delete;
  BillReader& operator=(const BillReader&) = delete;

  // The billing file; the main flow hands it to the file-name prompt, which
  // binds and opens it to test the name.
  TextFile BillingFile;
  // Line BillEnd() after PadLine, once the current bill's end is known.
  ShortString<255> LineText;
  // True until the file's first line has been read.
  bool AtFirstLine = true;
  // True while the current bill is still being read (the caller sets it before ReadNextBill).
  bool ReadingBill = true;

  // The current bill is buffer lines BillFirst() to BillEnd() - 1; line
  // BillEnd() is the next bill's first line, or the file's last line.
  // BillFirst is known at once; the bill's end is looked for only when
  // something needs it (BillEnd, NextLine, AtEnd, the next bill, a line
  // past those known to be in the bill), so that a bill's first page costs
  // the same whatever its length.
  std::int64_t BillFirst() const { return first_.line; }
  // Finds the bill's end when it is not known yet (a walk through the rest of the bill).
  std::int64_t BillEnd();
  // True once the current bill's end is known (BillEnd then walks nothing).
  bool BillEndKnown() const { return endKnown_; }
  // One past the furthest line read so far (the current bill's end found first).
  std::int64_t NextLine();
  // True when buffer line `line` is one of the current bill's (BillFirst() to
  // BillEnd() - 1); reads on through the bill only as far as that line.
  bool InBill(std::int64_t line);

  // What the reader asks before it reads the next bill or lists the bills:
  // true stops it (nothing read then). Without one, nothing stops them.
  void StopWhen(std::function<bool()> stop);

  // Binds BillingFile to name and opens it afresh from its first line, with
  // no bill read; a failed open stays pending on BillingFile (IoResultOf).
  void Start(std::string_view name);
  // True when no bill follows the current one (before the first: an empty
  // file). A failed read, or one pending from Start, throws ProgramExit (IoCheck).
  bool AtEnd();
  // Makes the bill after the current one (the first, at the start) current,
  // reading its first block; reads nothing while the stop is asked for.
  void ReadNextBill();
  // Makes the bill before the current one current. progress gets how much
  // of the file before the current bill has been searched (0 to 100) about
  // once a block; it returns false to stop. False when nothing changed: on
  // the first bill, or stopped.
  bool ReadPreviousBill(const std::function<bool(int percent)>& progress = {});
  // Searches for a line whose non-NUL characters of columns 1 to 80 hold
  // text (blanks at its end left out, every letter code page 437 has in both
  // cases in either case): forwards, the bills after the
  // current one, then from the first bill on, the current one last;
  // backwards, the nearest bill before the current one that holds it, then
  // the last such bill after it, the current one last. Found: that bill is
  // current and foundLine is its first line holding the text. progress gets
  // how much of the search is done (0 to 100) about once a block, up to the
  // end of the bill found; it returns false to stop the search, with nothing changed.
  FindOutcome FindText(std::string_view text, std::int64_t& foundLine,
                       const std::function<bool(int percent)>& progress = {},
                       bool backwards = false);
  // Searches from the current bill (with fromCurrent) or the one after it to
  // the file's end for the first bill with a line that holds one of texts
  // as FindText matches them. Found: true, that bill current, and passed
  // the number of bills it lies after the one searched from (0: that one).
  // beforeBlock, when given, is called before every block with the offset
  // reached; false from it stops the search (false, nothing changed).
  bool FindBillOnward(const std::vector<std::string>& texts, bool fromCurrent,
                      std::int64_t& passed,
                      const std::function<bool(std::uint64_t offset)>& beforeBlock = {});
  // The line holding the text in the bill that the last search found
  // (FindText, FindBillOnward), until the view moves on (0: none).
  std::int64_t FoundTextLine() const { return hint_.line; }
  // What ListBillsOnward hands each bill to: the columns of its first line
  // (as FirstLineColumns gives them), its line count (BillEnd - BillFirst)
  // and its first line's offset; false stops the list. It may not use the reader.
  using ListedBill =
      std::function<bool(const std::uint8_t* columns, std::int64_t lines, std::uint64_t offset)>;
  // Lists the bills after the current one (from the first, before any) in
  // one pass through the file, for --list: each bill that ends at a marker
  // line goes to list, in file order, until list returns false (none while
  // the stop is asked for). Afterwards the last bill listed is current, as
  // AtEnd and ReadNextBill would have left it; the bill that runs to the
  // file's end is left to them. The number of bills listed.
  std::int64_t ListBillsOnward(const ListedBill& list);
  // Makes the file's first bill current; false when it already was.
  bool ReadFirstBill();
  // Makes the file's last bill current (the last one before the file's last
  // line). progress gets how much of the file after the current bill has
  // been read (0 to 100) now and then; it returns false to stop. False
  // when nothing changed: on the last bill, or stopped.
  bool ReadLastBill(const std::function<bool(int percent)>& progress = {});
  // Counts the file's bills: number is the current bill's, counted from the
  // file's first, total how many there are. progress as for ReadLastBill,
  // over the whole file; false when stopped (number and total unchanged).
  bool CountBills(std::int64_t& number, std::int64_t& total,
                  const std::function<bool(int percent)>& progress = {});
  // When the current bill ran to the file's end and the file has grown since,
  // reads on to where the bill ends now; true when its end moved.
  bool FollowGrowth();

  // The byte offset in the file of the current bill's first line.
  std::uint64_t BillOffset() const { return first_.offset; }

  // Where the current bill is, to come back to after a step that changed it.
  struct Place;
  Place CurrentPlace() const;
  // Makes the bill of place current again, as it was.
  void ReturnTo(const Place& place);

  // Element (column, line) of the page buffer: columns 1..80 of buffer line
  // `line`. Lines before the current bill and lines not read yet read as NUL.
  std::uint8_t PageBuffer(int column, std::int64_t line);
  // Columns 1..80 of buffer line `line` as PageBuffer gives them; valid
  // until the reader's next call.
  const std::uint8_t* BufferLine(std::int64_t line);
  // Columns 1..80 of the current bill's first line, as BufferLine(BillFirst())
  // gives them, taken from the block read last when it holds them; valid
  // until the reader's next call.
  const std::uint8_t* FirstLineColumns();
  // Walks the current bill's lines, BillFirst() to BillEnd() - 1 (its end
  // found first when not known yet), once, in file order, straight from the
  // blocks read, handing them to visit in runs (line_bytes.h) until it
  // returns false (then false); nothing of them is kept. Line BillEnd not
  // where the reader found it ends the run with the read-failure report.
  bool VisitBillLines(LineRunVisit visit);
  // Lengthens a LineText shorter than 80 characters to 86 with spaces.
  void PadLine();

  struct Blocks;  // the block buffers and line cache, made on first use

 private:
  // True when the stop given to StopWhen asks for it.
  bool StopAsked() const;
  // Makes the bill from first current, its end not looked for yet.
  void BeginBill(LinePosition first);
  // Where a bill ends, walking from its line from: its last line, the offset
  // after it, and whether it runs to the file's end.
  struct Ending {
    LinePosition last;
    std::uint64_t after = 0;
    bool toFileEnd = false;
  };
  // Walks from line from to the line before the next marker line (a marker
  // at line skip is the bill's own first line), or to the file's end; a
  // file now shorter than line from ends the run with the read-failure
  // report. keepFrom, unless ~0, is the line the walk keeps in the block
  // when it reads a line that the block cut again (the bill's first line,
  // when at most a quarter block before: LineWalker::keepFrom); beforeBlock,
  // when given, is called before every block, with passed (when asked for)
  // set to the last line walked so far (from, before the first), and stops
  // the walk (stopped set, the ending not filled) when it returns false.
  Ending FindBillEnd(LinePosition from, std::int64_t skip, std::uint64_t keepFrom,
                     const std::function<bool(std::uint64_t)>& beforeBlock = {},
                     bool* stopped = nullptr, LinePosition* passed = nullptr);
  // The end of the bill in which a search found a text on line hit,
  // walked to with beforeBlock (stopped: the walk was stopped); not found
  // when that line is the file's last, which belongs to no bill.
  struct BillEnding {
    bool stopped = false, found = false;
    LinePosition last;
    std::uint64_t after = 0;
    bool toFileEnd = false;
  };
  BillEnding EndOfBillFound(LinePosition hit,
                            const std::function<bool(std::uint64_t)>& beforeBlock);
  // The last marker line that starts at or after low and before high, looked
  // for backwards from high a block at a time (progress as for
  // ReadPreviousBill): found, its start, and the line ends from there (from
  // low when none) to high; stopped when progress said so.
  struct MarkerBack {
    bool found = false, stopped = false;
    std::uint64_t start = 0;
    std::int64_t lineEnds = 0;
  };
  MarkerBack FindMarkerBack(std::uint64_t high, std::uint64_t low,
                            const std::function<bool(int percent)>& progress);
  // Reads on through the current bill from the lines known to be in it:
  // until line `line` is known to be in it, or its end is found.
  void ReadBillOn(std::int64_t line);
  // Finds the current bill's end when it is not known yet.
  void EnsureEnd();
  // Makes the bill of first current, ending at line end (after it: after).
  void SetBill(LinePosition first, LinePosition end, std::uint64_t after, bool toFileEnd);
  // The current bill ends at line end (after it: after).
  void SetEnd(LinePosition end, std::uint64_t after, bool toFileEnd);
  void ReadLineText(LinePosition line);
  void ResetLines();
  void FillLines(std::int64_t line);

  LinePosition first_;       // line BillFirst
  // Whether the bill's end is known; until it is, lines before known_.line - 1
  // are known to be in the bill, and the walk goes on from known_.
  bool endKnown_ = false;
  LinePosition known_;
  LinePosition end_;         // line BillEnd, once known
  std::uint64_t after_ = 0;  // just after line BillEnd: where the next bill's lines begin
  // True when the bill ran to the file's end: line BillEnd is the file's last
  // line (when read), and after_ the file's end then.
  bool toFileEnd_ = false;
  std::int64_t nextLine_ = 1;  // one past the furthest bill end found
  LinePosition hint_;        // a line of the bill the view is likely to want from (line 0: none)
  std::unique_ptr<Blocks> blocks_;
  std::function<bool()> stop_;
};

struct BillReader::Place {
  LinePosition first, known, end;
  bool endKnown = false;
  std::uint64_t after = 0;
  bool toFileEnd = false;
  std::int64_t nextLine = 1;
  bool atFirstLine = true;
  ShortString<255> lineText;
};

// True when the non-NUL characters of columns (a line's 80 columns as
// BufferLine gives them) hold text as FindText matches it; a text that is
// empty without its end blanks, or longer than 80 characters, is never held.
bool ColumnsHoldText(const std::uint8_t* columns, std::string_view text);
// A byte as FindText compares it: the small letter for a capital of code
// page 437 (A to Z, Ä Ö Ü É Å Æ Ñ Ç Σ Φ), every other byte itself.
std::uint8_t FoldCase(std::uint8_t c);
// text without the blanks at its end, which FindText does not count.
std::string_view WithoutEndBlanks(std::string_view text);
// Where text first stands in within, letters in either case as FoldCase
// folds them (an empty text at 0): its offset, or npos.
std::size_t FindFolded(std::string_view within, std::string_view text);
