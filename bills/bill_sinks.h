// The destinations of written bills (bill_writer.h's BillSink): the printer
// (one print job), the save file (appended to under its lock and journal),
// the PDF drawing, standard output, the print image turned into UTF-8 text
// for a person, and a string. Every call gives back its outcome
// (io_result.h); after a failure every later call gives it back again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bills/bill_writer.h"
#include "platform/files/pdf_file.h"
#include "platform/files/print_destination.h"
#include "platform/files/printer_output.h"
#include "platform/files/text_file.h"

// The bytes collected in a string.
class StringSink : public BillSink {
 public:
  IoResult Write(std::string_view bytes) override;
  IoResult Finish() override;
  std::string bytes;
};

// One print job on the printer "LPT1", to the destination given (the
// printer setting REBILL_PRINTER overrides it); the bytes go out as written.
class PrintSink : public BillSink {
 public:
  // watch, when given, is looked at while the job waits and may give it up
  // (Finish or Write then give PrintStopped or PrintLeftToPrinter).
  explicit PrintSink(PrintDestination destination = {}, PrintJobInfo info = {},
                     PrintWaitWatch watch = {});
  // Makes the job ready (152 when the printer cannot be reached).
  IoResult Open();
  IoResult Write(std::string_view bytes) override;
  // Ends the job and waits for the printer to take it (160 when refused).
  IoResult Finish() override;

 private:
  PrintDestination destination_;
  PrintJobInfo info_;
  PrintWaitWatch watch_;
  PrinterOutput printer_;
};

// Prints the bill as one job on the printer (Open, WriteBill, Finish),
// using and setting once.
IoResult PrintBillLines(const LineSource& bill, bool& once,
                        const PrintDestination& destination = {}, const PrintJobInfo& info = {},
                        PrintWaitWatch watch = {});
// Prints the lines of the bill's walk as one job, as PrintBillLines prints a LineSource's.
IoResult PrintBillLines(const LineWalk& bill, bool& once, const PrintDestination& destination = {},
                        const PrintJobInfo& info = {}, PrintWaitWatch watch = {});

// A bill's print job's name: "NAME.BLL bill N: " (N left out when 0) and the words of its first
// line (columns, 80 bytes of code page 437, may be null) in UTF-8, blanks
// and control characters between them made one blank; cut, on a whole
// character, to the 255 bytes that the print server takes.
std::string PrintJobTitle(std::string_view billingName, std::int64_t number,
                          const std::uint8_t* columns);

// The save file, appended to as the "S" command appends to it: made when
// missing, locked, journalled before its first byte changes, synced before
// the journal goes; a failed write puts it back as it was. An opening not
// finished (the program ends meanwhile) is undone.
class SaveSink : public BillSink {
 public:
  // The save file of name, its lock taken as mode says.
  SaveSink(std::string_view name, LockMode mode);
  // Opens the file for writing after its end, making it when it is missing.
  // With LockTry, 32 while another program holds it: nothing is open then,
  // and Open may be called again.
  IoResult Open();
  IoResult Write(std::string_view bytes) override;
  // Writes out the rest and syncs the file; only then is its journal removed.
  IoResult Finish() override;

 private:
  TextFile file_;
};

// The PDF file of path, drawn by the print helper from the bytes (a page per
// form feed); the file is whole or untouched (pdf_file.h). Nothing runs
// until the first bytes.
class PdfSink : public BillSink {
 public:
  // paper as pdf_file.h takes it (empty: the system's).
  explicit PdfSink(std::string path, std::string paper = {});
  IoResult Write(std::string_view bytes) override;
  // Ends the drawing and waits until the file is written (nothing when no byte came).
  IoResult Finish() override;

 private:
  PdfFile pdf_;
};

// Standard output: bytes collect in 64 KB and go out in one write. A failed
// write is kept with its errno (a closed pipe among them): nothing more is
// written then. What has collected also goes out when the sink ends.
class StandardOutputSink : public BillSink {
 public:
  StandardOutputSink();
  ~StandardOutputSink() override;
  StandardOutputSink(const StandardOutputSink&) = delete;
  StandardOutputSink& operator=(const StandardOutputSink&) = delete;
  IoResult Write(std::string_view bytes) override;
  // Writes out what has collected and flushes standard output; the sink
  // may be written to again afterwards.
  IoResult Finish() override;
  bool Failed() const { return failure_.Failed(); }
  // The errno of the failed write (0 while none failed).
  int Error() const { return error_; }

 private:
  IoResult Drain();

  std::string pending_;
  IoResult failure_;
  int error_ = 0;
};

// A print image as UTF-8 text for a person, written on to next: every byte
// as its code page 437 glyph, but CR left out and LF and form feed kept. An
// LF is a line end only after a CR; a bare one, inside a line, is its glyph.
class ShownTextSink : public BillSink {
 public:
  explicit ShownTextSink(BillSink& next);
  IoResult Write(std::string_view bytes) override;
  // Finishes next.
  IoResult Finish() override;

 private:
  BillSink& next_;
  std::unique_ptr<char[]> text_;  // room_ bytes, for the text of one write
  std::size_t room_ = 0;
  bool afterCarriageReturn_ = false;  // the last byte written was a CR
};
