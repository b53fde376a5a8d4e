// The sinks that written bills go to. They work on bytes of the print image
// (code page 437, CR LF line ends, form feeds) as the writer hands them over,
// a block at a time: the printer, the save file and the PDF drawing through
// the platform's print job, text file and PDF file, standard output through
// the C library's stream, and the UTF-8 text of --show, made a block at a
// time by the shown-text kernel (line_format.h), which takes a line of plain
// characters (32 to 126), most of a bill, as a whole.
#include "bills/bill_sinks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bills/line_format.h"
#include "platform/runtime/cp437.h"
#include "platform/runtime/dos_errors.h"

namespace {

constexpr std::size_t StandardOutputBlock = 64 * 1024;

// Prints the bill, of either form, as one job on the printer.
template <typename Lines>
IoResult PrintAsOneJob(const Lines& bill, bool& once, const PrintDestination& destination,
                       const PrintJobInfo& info, PrintWaitWatch watch) {
  PrintSink printer(destination, info, std::move(watch));
  if (IoResult opened = printer.Open(); opened.Failed()) return opened;
  if (IoResult written = WriteBill(printer, bill, once); written.Failed()) return written;
  return printer.Finish();
}

}  // namespace

IoResult StringSink::Write(std::string_view written) {
  bytes.append(written);
  return {};
}

IoResult StringSink::Finish() { return {}; }

PrintSink::PrintSink(PrintDestination destination, PrintJobInfo info, PrintWaitWatch watch)
    : destination_(std::move(destination)), info_(std::move(info)), watch_(std::move(watch)) {}

IoResult PrintSink::Open() { return printer_.Start(destination_, info_, watch_); }

IoResult PrintSink::Write(std::string_view bytes) { return printer_.Write(bytes); }

IoResult PrintSink::Finish() { return printer_.Finish(); }

IoResult PrintBillLines(const LineSource& bill, bool& once, const PrintDestination& destination,
                        const PrintJobInfo& info, PrintWaitWatch watch) {
  return PrintAsOneJob(bill, once, destination, info, std::move(watch));
}

IoResult PrintBillLines(const LineWalk& bill, bool& once, const PrintDestination& destination,
                        const PrintJobInfo& info, PrintWaitWatch watch) {
  return PrintAsOneJob(bill, once, destination, info, std::move(watch));
}

SaveSink::SaveSink(std::string_view name, LockMode mode) {
  BindName(file_, name);
  SetLockMode(file_, mode);
}

IoResult SaveSink::Open() {
  IoResult opened = OpenAppend(file_);
  if (opened.number == DosError::FileNotFound) opened = OpenWrite(file_);
  return opened;
}

IoResult SaveSink::Write(std::string_view bytes) { return WriteText(file_, bytes); }

IoResult SaveSink::Finish() { return CloseText(file_); }

PdfSink::PdfSink(std::string path, std::string paper) : pdf_(std::move(path), std::move(paper)) {}

std::string PrintJobTitle(std::string_view billingName, std::int64_t number,
                          const std::uint8_t* columns) {
  // What IPP takes for a name.
  constexpr std::size_t NameLimit = 255;
  std::string title(billingName);
  if (number > 0) title += " bill " + std::to_string(number);
  std::string words;
  bool blank = false;
  for (int i = 0; columns != nullptr && i < 80; ++i) {
    const std::uint8_t b = columns[i];
    if (b <= 32 || b == 127 || b == 255) {
      blank = !words.empty();
      continue;
    }
    if (blank) words += ' ';
    blank = false;
    AppendUtf8(words, UnicodeFromCp437(b));
  }
  if (!words.empty()) title += ": " + words;
  if (title.size() > NameLimit) {
    std::size_t cut = NameLimit;
    // Back to the start of the character that the limit falls in.
    while (cut > 0 && (static_cast<std::uint8_t>(title[cut]) & 0xC0) == 0x80) --cut;
    title.resize(cut);
  }
  return title;
}

IoResult PdfSink::Write(std::string_view bytes) { return pdf_.Write(bytes); }

IoResult PdfSink::Finish() { return pdf_.Finish(); }

StandardOutputSink::StandardOutputSink() { pending_.reserve(StandardOutputBlock); }

StandardOutputSink::~StandardOutputSink() {
  // However the run ends, what was written goes out; a failure now has no one to tell.
  static_cast<void>(Drain());
}

IoResult StandardOutputSink::Write(std::string_view bytes) {
  if (failure_.Failed()) return failure_;
  if (pending_.empty() && bytes.size() >= StandardOutputBlock) {
    // A block's worth or more with nothing collected goes out as it is.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      error_ = errno;
      failure_ = IoFailure(DosError::DiskWriteError, "standard output", std::strerror(error_));
    }
    return failure_;
  }
  pending_.append(bytes);
  if (pending_.size() >= StandardOutputBlock) return Drain();
  return {};
}

IoResult StandardOutputSink::Finish() {
  if (IoResult drained = Drain(); drained.Failed()) return drained;
  if (std::fflush(stdout) != 0) {
    error_ = errno;
    failure_ = IoFailure(DosError::DiskWriteError, "standard output", std::strerror(error_));
  }
  return failure_;
}

IoResult StandardOutputSink::Drain() {
  if (!failure_.Failed() && !pending_.empty() &&
      std::fwrite(pending_.data(), 1, pending_.size(), stdout) != pending_.size()) {
    error_ = errno;
    failure_ = IoFailure(DosError::DiskWriteError, "standard output", std::strerror(error_));
  }
  pending_.clear();
  return failure_;
}

ShownTextSink::ShownTextSink(BillSink& next) : next_(next) {}

IoResult ShownTextSink::Write(std::string_view bytes) {
  // Room for three bytes a glyph, and for the last 16-byte store's reach.
  const std::size_t room = 3 * bytes.size() + 16;
  if (room_ < room) {
    text_ = std::make_unique_for_overwrite<char[]>(room);
    room_ = room;
  }
  const std::size_t put = PutShownText(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size(), text_.get(), afterCarriageReturn_);
  if (!bytes.empty()) afterCarriageReturn_ = bytes.back() == '\r';
  return next_.Write(std::string_view(text_.get(), put));
}

IoResult ShownTextSink::Finish() { return next_.Finish(); }
