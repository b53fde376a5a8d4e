// The billing file a run works on: its name NAME.BLL, the name of its save
// file NAME.DBL, both made from one base name, and the reader of its bills.
// The screen's main flow holds one and hands it to the prompt, the view and
// its boxes; a run from the command line holds its own.
#pragma once

#include <string_view>

#include "bills/bill_reader.h"
#include "bills/bill_writer.h"
#include "platform/runtime/io_result.h"
#include "platform/runtime/short_string.h"

class BillFile {
 public:
  BillFile() = default;
  BillFile(const BillFile&) = delete;
  BillFile& operator=(const BillFile&) = delete;

  // Names the billing file NAME.BLL and the save file NAME.DBL, NAME being base as given.
  void SetBaseName(std::string_view base);
  // Forgets both names: no billing file chosen.
  void ClearNames();
  // NAME.BLL; empty while no name is set.
  const ShortString<255>& BillingName() const { return billingName_; }
  // NAME.DBL; empty while no name is set.
  const ShortString<255>& SaveName() const { return saveName_; }

  // The reader of the billing file's bills.
  BillReader& Reader() { return reader_; }

  // Binds the reader's file to NAME.BLL and opens it for reading, left open,
  // to try the name (Start opens it afresh for the bills).
  [[nodiscard]] IoResult OpenBillingFile();
  // Undoes a save into NAME.DBL that a crash cut short, before anything else
  // reads or writes it (RollBackUnfinishedWrite: no error is left pending).
  void RollBackUnfinishedSave();
  // Opens NAME.BLL afresh from its first line for the reader, no bill read
  // (BillReader::Start: a failed open stays pending on the reader's file).
  void Start();

 private:
  ShortString<255> billingName_;
  ShortString<255> saveName_;
  BillReader reader_;
};

// Asks the system to read the first pages of NAME.BLL, NAME being base, in
// without waiting, for a run that opens it next; one that cannot be opened
// is said when it is opened.
void StartReadingBillingFile(std::string_view base);

// The current bill of reader, BillFirst to BillEnd - 1, as the bill writer
// takes its lines: one walk through them (VisitBillLines), its end found
// at once; valid while the reader stays on that bill.
LineWalk CurrentBillLines(BillReader& reader);

// Opens NAME.BLL afresh (Start) and reads as far as its first bill's first
// line: true when the file is one line alone, the line that ends every
// billing file and belongs to no bill, so that it holds no bill (an empty
// file has no line at all: false). Start again before reading its bills.
bool HoldsNoBill(BillFile& bills);
