// The PDF file through the print helper: a print job of the helper's own
// (StartHelperJob with "--pdf" and the path), which writes and waits as the
// printer's jobs do, signals and the helper's stderr included. Errors are
// left pending under the file's path.
#include "platform/pdf_file.h"

#include "platform/printer.h"
#include "platform/text_file.h"

PdfFile::PdfFile(std::string path) : path_(std::move(path)), job_(std::make_unique<PrintJob>()) {}

PdfFile::~PdfFile() { CancelPrintJob(*job_); }

void PdfFile::Write(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  if (!started_) {
    started_ = true;
    const PrintResult result = StartHelperJob(*job_, {"--pdf", path_});
    if (result.number != 0) {
      failed_ = true;
      LeaveIoError(result.number, path_, result.detail);
      return;
    }
  }
  const PrintResult result = WritePrintJob(*job_, bytes);
  if (result.number != 0) {
    failed_ = true;
    LeaveIoError(result.number, path_, result.detail);
  }
}

void PdfFile::Finish() {
  if (failed_ || !started_) return;
  const PrintResult result = FinishPrintJob(*job_);
  if (result.number != 0) {
    failed_ = true;
    LeaveIoError(result.number, path_, result.detail);
  }
}
