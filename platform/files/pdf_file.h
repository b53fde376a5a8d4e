// A PDF file drawn from a print image (code page 437 lines ended by CR LF, a
// form feed starting a page) by the print helper, run as rebill-print --pdf
// FILE with the image on its stdin, so that the program itself loads none of
// the drawing libraries. FILE is whole or untouched: the helper draws into a
// file of its own in FILE's folder and renames it to FILE at the end.
// Each call gives back its outcome (io_result.h), as the printer's do: 152
// when the helper cannot be run, 160 with the helper's words when it could
// not draw or write the file; after a failure every call gives it back.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/io_result.h"

struct PrintJob;

class PdfFile {
 public:
  // Nothing runs until the first bytes are written. paper names the paper
  // ("a4", "letter"); empty: the system's (PAPERSIZE, /etc/papersize).
  explicit PdfFile(std::string path, std::string paper = {});
  // A file not finished is dropped: the helper is ended and FILE left as it was.
  ~PdfFile();
  PdfFile(const PdfFile&) = delete;
  PdfFile& operator=(const PdfFile&) = delete;
  // Sends the next bytes of the image.
  IoResult Write(std::string_view bytes);
  // Ends the image and waits until FILE is written.
  IoResult Finish();

 private:
  // Keeps a failure, named by the path; true when result failed.
  bool Failed(IoResult result);

  std::string path_;
  std::string paper_;
  bool started_ = false;
  IoResult failure_;
  std::unique_ptr<PrintJob> job_;
};
