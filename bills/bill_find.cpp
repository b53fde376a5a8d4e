// Finding a bill: the search for a text (F3, Shift-F3, --find).
// Positions are file offsets and 1-based line numbers.
//
// FindText and FindBillOnward search each block, not its lines
// (ScanForTexts); the bill found is then walked to its end. FindText
// searches from the next bill to the file's end, then from the first bill
// through the current one; backwards, the bills before the current one,
// then those after it, keeping the last bill found in each, and the current
// one last. A stopped search changes nothing, as the new bill is only set
// once it is known whole.
#include <algorithm>
#include <string>
#include <vector>

#include "bills/bill_reader.h"
#include "bills/line_walker.h"
#include "bills/text_marks.h"
#include "bills/text_scan.h"

FindOutcome BillReader::FindText(std::string_view text, std::int64_t& foundLine,
                                 const std::function<bool(int percent)>& progress, bool backwards) {
  foundLine = 0;
  // Blanks at the text's end do not count; nothing longer than the 80
  // columns can stand in them.
  text = WithoutEndBlanks(text);
  if (text.empty() || text.size() > static_cast<std::size_t>(PageColumns))
    return FindOutcome::NotFound;
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  // The bills after the current one begin where a fresh read puts them.
  FollowGrowth();
  const std::vector<Pattern> patterns = SearchPatterns({std::string(text)});
  if (patterns.empty()) return FindOutcome::NotFound;
  Blocks& blocks = *blocks_;
  EnsureEnd();
  const std::uint64_t length = CheckedLength(BillingFile);
  // Forwards: from the next bill to the file's end, then from the first bill
  // through the current one. Backwards: from the first bill up to the
  // current one, then from the next bill to the file's end, then the current
  // one. Either way the whole file, the current bill last.
  const std::uint64_t ahead = length > end_.offset ? length - end_.offset : 0;
  const std::uint64_t total = ahead + end_.offset;
  std::uint64_t done = 0;  // bytes of the earlier parts
  std::uint64_t partStart = backwards ? 0 : end_.offset;
  auto report = [&](std::uint64_t offset) {
    if (!progress) return true;
    std::uint64_t searched = done + (offset > partStart ? offset - partStart : 0);
    int percent =
        total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(100, searched * 100 / total));
    return progress(percent);
  };

  // The bill found, the line in it, and where the bill ends.
  struct Match {
    LinePosition bill;
    std::int64_t line = 0;
    LinePosition near;  // a line a block or two before it
    LinePosition end;
    std::uint64_t after = 0;
    bool toFileEnd = false;
  };
  // One part: its first line starts a bill; stops at limit (an offset) or the
  // file's end. Once the text is found, the bill's end is walked to.
  auto searchPart = [&](LinePosition from, std::uint64_t limit, Match& match) {
    const TextScan scan = ScanForTexts(BillingFile, blocks, from, limit, patterns, report);
    if (scan.end == TextScan::End::Stopped) return FindOutcome::Stopped;
    if (scan.end != TextScan::End::Found) return FindOutcome::NotFound;
    const BillEnding ending = EndOfBillFound(scan.hit, report);
    if (ending.stopped) return FindOutcome::Stopped;
    if (!ending.found) return FindOutcome::NotFound;
    match.bill = scan.bill;
    match.line = scan.hit.line;
    match.near = scan.hit;
    match.end = ending.last;
    match.after = ending.after;
    match.toFileEnd = ending.toFileEnd;
    return FindOutcome::Found;
  };

  // The last bill of a part that holds the text: each bill found, the
  // search goes on from the bill after it.
  auto searchPartToLast = [&](LinePosition from, std::uint64_t limit, Match& found) {
    FindOutcome result = FindOutcome::NotFound;
    for (;;) {
      Match next;
      const FindOutcome outcome = searchPart(from, limit, next);
      if (outcome == FindOutcome::Stopped) return outcome;
      if (outcome == FindOutcome::NotFound) return result;
      found = next;
      result = FindOutcome::Found;
      if (next.toFileEnd || next.end.offset >= limit || next.end.offset <= from.offset)
        return result;
      from = next.end;
    }
  };

  Match match;
  FindOutcome outcome = FindOutcome::NotFound;
  if (!backwards) {
    outcome = searchPart(end_, ~std::uint64_t{0}, match);
    if (outcome == FindOutcome::NotFound) {
      done = ahead;
      partStart = 0;
      match = Match{};
      outcome = searchPart(LinePosition{}, end_.offset, match);
    }
  } else {
    if (first_.offset > 0) outcome = searchPartToLast(LinePosition{}, first_.offset, match);
    if (outcome == FindOutcome::NotFound) {
      done = first_.offset;
      partStart = end_.offset;
      match = Match{};
      outcome = searchPartToLast(end_, ~std::uint64_t{0}, match);
    }
    if (outcome == FindOutcome::NotFound) {
      done = first_.offset + ahead;
      partStart = first_.offset;
      match = Match{};
      outcome = searchPart(first_, end_.offset, match);
    }
  }
  if (outcome != FindOutcome::Found) return outcome;
  SetBill(match.bill, match.end, match.after, match.toFileEnd);
  // The view starts near the line found: its lines are walked from there.
  hint_ = match.near;
  foundLine = match.line;
  return FindOutcome::Found;
}

BillReader::BillEnding BillReader::EndOfBillFound(
    LinePosition hit, const std::function<bool(std::uint64_t)>& beforeBlock) {
  // The bill runs on to the line before the next marker line; the file's
  // last line belongs to no bill, and a text there is not found.
  BillEnding ending;
  const Ending walked = FindBillEnd(hit, hit.line, ~std::uint64_t{0}, beforeBlock, &ending.stopped);
  if (ending.stopped) return ending;
  ending.found = !(walked.toFileEnd && walked.last.offset == hit.offset);
  ending.last = walked.last;
  ending.after = walked.after;
  ending.toFileEnd = walked.toFileEnd;
  return ending;
}

bool BillReader::FindBillOnward(const std::vector<std::string>& texts, bool fromCurrent,
                                std::int64_t& passed,
                                const std::function<bool(std::uint64_t)>& beforeBlock) {
  if (AtFirstLine || !blocks_) return false;
  const std::vector<Pattern> patterns = SearchPatterns(texts);
  if (patterns.empty()) return false;
  FollowGrowth();
  EnsureEnd();
  // From the next bill: its first line is line BillEnd.
  const LinePosition from = fromCurrent ? first_ : end_;
  const TextScan scan =
      ScanForTexts(BillingFile, *blocks_, from, ~std::uint64_t{0}, patterns, beforeBlock);
  if (scan.end != TextScan::End::Found) return false;
  const BillEnding ending = EndOfBillFound(scan.hit, beforeBlock);
  if (ending.stopped || !ending.found) return false;
  SetBill(scan.bill, ending.last, ending.after, ending.toFileEnd);
  hint_ = scan.hit;
  passed = scan.markers + (fromCurrent ? 0 : 1);
  return true;
}
