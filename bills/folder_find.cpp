// The search of several billing files: each file in its own BillFile, read
// from its first bill with FindBillOnward, one bill found after another,
// the bills passed on the way counted for the bill's number. Nothing of a
// file is kept once its search is over, so memory follows neither the
// number of files nor their length; a read of one that fails on the way
// (the IoCheck of its reader) ends that file's search alone. Positions are
// byte offsets within each file, and progress adds up the bytes of the files
// before it.
#include "bills/folder_find.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bills/bill_file.h"
#include "bills/bill_reader.h"
#include "platform/files/text_file.h"
#include "platform/runtime/runtime.h"

namespace {

// The length of the billing file named by base, or 0 when it does not open.
std::uint64_t FileLength(const std::string& base) {
  BillFile probe;
  probe.SetBaseName(base);
  std::uint64_t length = 0;
  if (probe.OpenBillingFile().Failed()) return 0;
  TextFile& file = probe.Reader().BillingFile;
  if (InputLength(file, length).Failed()) length = 0;
  IoCheck(CloseText(file));
  return length;
}

std::string Columns(const std::uint8_t* columns) {
  return std::string(reinterpret_cast<const char*>(columns), PageColumns);
}

// Searches the billing file named by base from its first bill to its end,
// handing each bill found, and a file that does not open or holds no bill,
// to found (hit filled in); beforeBlock is the reader's progress.
void SearchFile(const std::string& base, const std::vector<std::string>& texts, FolderHit& hit,
                const std::function<void(const FolderHit&)>& found,
                const std::function<bool(std::uint64_t)>& beforeBlock) {
  BillFile bills;
  bills.SetBaseName(base);
  BillReader& reader = bills.Reader();
  // The file is tried as the prompt tries a name: an open that fails,
  // and a file of one line, are said and passed over.
  if (bills.OpenBillingFile().Failed()) {
    hit.kind = FolderHit::Kind::CannotRead;
    found(hit);
    return;
  }
  IoCheck(CloseText(reader.BillingFile));
  bills.RollBackUnfinishedSave();
  if (HoldsNoBill(bills)) {
    hit.kind = FolderHit::Kind::NoBill;
    found(hit);
    return;
  }
  // HoldsNoBill leaves the first bill current (an empty file none).
  if (reader.AtFirstLine) return;
  std::int64_t bill = 1, passed = 0;
  for (bool fromFirst = true; reader.FindBillOnward(texts, fromFirst, passed, beforeBlock);
       fromFirst = false) {
    bill += passed;
    hit.bill = bill;
    hit.line = reader.FoundTextLine();
    hit.firstLine = Columns(reader.FirstLineColumns());
    hit.textLine = Columns(reader.BufferLine(hit.line));
    found(hit);
  }
}

}  // namespace

bool FindInFiles(const std::vector<std::string>& bases, std::string_view text,
                 const std::function<void(const FolderHit&)>& found,
                 const std::function<bool(const FolderProgress&)>& progress) {
  FolderProgress done;
  done.files = bases.size();
  std::vector<std::uint64_t> lengths;
  lengths.reserve(bases.size());
  for (const std::string& base : bases) {
    lengths.push_back(FileLength(base));
    done.bytes += lengths.back();
  }
  const std::vector<std::string> texts{std::string(text)};
  bool stopped = false;
  for (std::size_t k = 0; k < bases.size() && !stopped; ++k) {
    const std::uint64_t before = done.bytesDone;
    // The walk to a found bill's end reads ahead of where the next search
    // starts: the progress stays at the furthest offset reached.
    std::uint64_t reached = 0;
    const auto beforeBlock = [&](std::uint64_t offset) {
      if (!progress) return true;
      reached = std::max(reached, std::min(offset, lengths[k]));
      FolderProgress now = done;
      now.bytesDone = before + reached;
      stopped = !progress(now);
      return !stopped;
    };
    if (!beforeBlock(0)) break;
    // The system reads the next file's first pages in while this one is
    // searched (one that cannot be opened is said when its turn comes).
    if (k + 1 < bases.size()) StartReadingBillingFile(bases[k + 1]);
    FolderHit hit;
    hit.base = bases[k];
    // A failure of the file's read on the way (a file cut short or changed
    // while it is searched) is that file's, said as one that cannot be read
    // after the bills found in it before; a way out thrown by the holder's
    // own calls stays the run's.
    bool inHolder = false;
    const auto tell = [&](const FolderHit& told) {
      inHolder = true;
      found(told);
      inHolder = false;
    };
    const auto blockCheck = [&](std::uint64_t offset) {
      inHolder = true;
      const bool goOn = beforeBlock(offset);
      inHolder = false;
      return goOn;
    };
    try {
      SearchFile(bases[k], texts, hit, tell, blockCheck);
    } catch (const ProgramExit& exit) {
      if (inHolder || exit.ending != ProgramExit::Ending::Report) throw;
      FolderHit failed;
      failed.kind = FolderHit::Kind::CannotRead;
      failed.base = bases[k];
      found(failed);
    }
    done.bytesDone = before + lengths[k];
    ++done.filesDone;
  }
  if (!stopped && progress) stopped = !progress(done);
  return !stopped;
}
