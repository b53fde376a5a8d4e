// The billing file of a run: the two names made from its base name, and the
// reader bound to the first. Names are as the program opens them, relative
// to the current folder.
#include "bills/bill_file.h"

#include <string>

#include "platform/files/read_ahead.h"
#include "platform/files/text_file.h"

namespace {

constexpr std::string_view BillingExtension = ".BLL";
constexpr std::string_view SaveExtension = ".DBL";

}  // namespace

void BillFile::SetBaseName(std::string_view base) {
  billingName_ = base;
  billingName_.append(BillingExtension);
  saveName_ = base;
  saveName_.append(SaveExtension);
}

void StartReadingBillingFile(std::string_view base) {
  std::string name(base);
  name += BillingExtension;
  static_cast<void>(StartReadingAhead(name, NextFileAheadBytes));
}

void BillFile::ClearNames() {
  billingName_.clear();
  saveName_.clear();
}

IoResult BillFile::OpenBillingFile() {
  BindName(reader_.BillingFile, billingName_);
  return OpenRead(reader_.BillingFile);
}

void BillFile::RollBackUnfinishedSave() {
  TextFile saveFile;
  BindName(saveFile, saveName_);
  RollBackUnfinishedWrite(saveFile);
}

void BillFile::Start() { reader_.Start(billingName_); }

LineWalk CurrentBillLines(BillReader& reader) {
  // The bill's end is looked for before anything is written, so that a
  // read failure on the way comes before the destination is opened.
  static_cast<void>(reader.BillEnd());
  return {[&reader](LineRunVisit visit) { static_cast<void>(reader.VisitBillLines(visit)); }};
}

bool HoldsNoBill(BillFile& bills) {
  BillReader& reader = bills.Reader();
  bills.Start();
  const bool atEnd = reader.AtEnd();
  IoCheck(IoResultOf(reader.BillingFile));
  if (atEnd) return false;
  reader.ReadingBill = true;
  reader.ReadNextBill();
  // The first bill runs to the line before the file's last line: no line
  // at all when that is line 1.
  return !reader.InBill(reader.BillFirst());
}
