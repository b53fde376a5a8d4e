// The PDF file through the print helper: a print job of the helper's own
// (StartHelperJob with "--pdf" and the path), which writes and waits as the
// printer's jobs do, signals and the helper's stderr included. A failure is
// named by the file's path, and every later call gives it back.
#include "platform/files/pdf_file.h"

#include "platform/files/printer.h"

PdfFile::PdfFile(std::string path, std::string paper)
    : path_(std::move(path)), paper_(std::move(paper)), job_(std::make_unique<PrintJob>()) {}

PdfFile::~PdfFile() { CancelPrintJob(*job_); }

IoResult PdfFile::Write(std::string_view bytes) {
  if (failure_.Failed() || bytes.empty()) return failure_;
  if (!started_) {
    started_ = true;
    std::vector<std::string> arguments{"--pdf", path_};
    if (!paper_.empty()) arguments.insert(arguments.end(), {"--paper", paper_});
    if (Failed(StartHelperJob(*job_, std::move(arguments)))) return failure_;
  }
  Failed(WritePrintJob(*job_, bytes));
  return failure_;
}

IoResult PdfFile::Finish() {
  if (failure_.Failed() || !started_) return failure_;
  Failed(FinishPrintJob(*job_));
  return failure_;
}

bool PdfFile::Failed(IoResult result) {
  if (!result.Failed()) return false;
  failure_ = std::move(result);
  failure_.name = path_;
  return true;
}
